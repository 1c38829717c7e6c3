/*
 * Drives the routine pane: it reads the controller's data into a Data snapshot (observe), keeps
 * the window's routine draft in step with the device's detail of the selected routine, saves edits
 * on its own, and runs start-tag and deletion questions through the window's alert queue. The
 * draft lives in the window's state, not here; m_observedDraft only remembers the last one seen,
 * so a change can be told apart. Every change goes through runAction, which can nest: only the
 * outermost call drops a vanished selection, refreshes the shown routine, saves, syncs the removal
 * question and emits changed. A large routine's sync is worked out on a worker (prepareAway,
 * beginPreparation, finishPreparation) and applied only if nothing moved meanwhile.
 */
#include "TavrikLink/Views/RoutinePanePresenter.hpp"

#include "TavrikCore/Support/LocalizedOrder.hpp"
#include "TavrikCore/Support/RandomSource.hpp"
#include "TavrikCore/Support/Text.hpp"
#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include <QLocale>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrik {

namespace {

// The removal question's key in the window's alert queue; syncRemovalQuestion asks, looks up and
// withdraws it under this one key, so at most one such question is asked at a time.
const char* const removeStartTagQuestionKey = "removeStartTag";

// True when every byte is below 0x80; an empty string counts as ASCII, since all_of over no bytes
// is true.
bool isAscii(const std::string& value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Both sides become QString and are compared with Qt's case-insensitive comparison, so "Scan"
// equals "SCAN".
bool equalIgnoringCase(const std::string& lhs, const std::string& rhs)
{
    return QString::fromStdString(lhs).compare(QString::fromStdString(rhs), Qt::CaseInsensitive) == 0;
}

// Space, tab and the bytes 0x0A to 0x0D (line feed, vertical tab, form feed, carriage return); a
// label with one of these at either end goes to the full comparison, which trims it.
bool asciiBlank(char c)
{
    return c == ' ' || c == '\t' || (c >= 0x0A && c <= 0x0D);
}

// A title compared with every other routine's on each key press: ASCII titles, which most are, are
// compared in place; anything else goes the full way (trimmed, folded as Qt folds case).
class TitleMatcher {
public:
    // The title is used as given: the only caller passes it already trimmed, which the fast path
    // relies on, since that path compares the label untrimmed.
    explicit TitleMatcher(std::string title)
        : title(std::move(title))
        , ascii(isAscii(this->title))
    {
    }

    bool matches(const std::string& label) const
    {
        // An empty label, or one with a blank byte at either end, leaves the fast path, because
        // trimming could change its length.
        const bool plain = !label.empty() && !asciiBlank(label.front()) && !asciiBlank(label.back());
        // Example: title "morning" and label "Morning": both ASCII, sizes 7 and 7, and the lowered
        // bytes agree, so they match. The label " Morning" is not plain and is trimmed and
        // compared by Qt instead.
        if (ascii && plain && isAscii(label)) {
            // Only A to Z are lowered; every other byte is compared as it is.
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return label.size() == title.size()
                && std::equal(
                    label.begin(), label.end(), title.begin(), [&](char a, char b) { return lower(a) == lower(b); });
        }
        // Non-ASCII text on either side: the label is trimmed and both are compared with Qt's case
        // folding.
        return equalIgnoringCase(text::trimmed(label), title);
    }

private:
    std::string title;
    bool ascii;
};

// A linear search; start-tag lists are short and this does not rely on their order.
bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A stable sort, so tags whose names the collator ranks equal keep the order they came in.
void sortByName(std::vector<TagInfo>& tags, const std::string& localeId)
{
    // Opening a collator costs more than most lists here; one tag or none is already in order.
    if (tags.size() < 2) {
        return;
    }
    const LocalizedCaseInsensitiveOrder order(localeId);
    std::stable_sort(
        tags.begin(), tags.end(), [&](const TagInfo& lhs, const TagInfo& rhs) { return order(lhs.name, rhs.name); });
}

// The start tags of the draft and of every other routine.
std::unordered_set<std::uint32_t> takenStartTagIds(
    const RoutineDraft& draft, const std::map<std::uint32_t, RoutineDetailModel>& details)
{
    // The draft's own start tags count as taken, so a tag already on this routine is not offered
    // again.
    std::unordered_set<std::uint32_t> taken(draft.startTagIds.begin(), draft.startTagIds.end());
    for (const auto& [id, detail] : details) {
        // The stored copy of the draft's own routine is skipped: the draft may have dropped some
        // of its tags, and those are free again. A new draft has no id and skips nothing.
        if (draft.id && id == *draft.id) {
            continue;
        }
        taken.insert(detail.startTagIds.begin(), detail.startTagIds.end());
    }
    return taken;
}

} // namespace

// What syncing the device's detail into the draft decided; syncOf works it out and applySync
// carries it out in the window's state.
struct RoutinePanePresenter::DraftSync {
    enum class Outcome {
        // Local edits the device has not confirmed stand, or the draft already is the detail.
        keep,
        // The device now holds exactly the draft: it becomes the confirmed content.
        confirm,
        // The draft is replaced by `replacement`, which was built from the device's detail.
        replace,
    };
    Outcome outcome = Outcome::keep;
    // The detail's sync signature, recorded as the confirmed snapshot on confirm and replace.
    std::int64_t deviceSignature = 0;
    // The metadata signature recorded along with it; it stays zero on keep.
    std::int64_t metadata = 0;
    // Set only for replace.
    SharedRoutineDraft replacement;
};

// A large routine's sync, worked out on a worker from what the window held when it began.
struct RoutinePanePresenter::Preparation {
    // Shared with m_shownDetail; finishPreparation compares the two pointers to see whether
    // another detail was taken up meanwhile.
    std::shared_ptr<const RoutineDetailModel> detail;
    // The window's draft when the job began; sharesWith against it later tells whether the user
    // edited since.
    SharedRoutineDraft current;
    // The confirmed snapshot signature when the job began, compared again on finish.
    std::optional<std::int64_t> confirmed;
    // Row identities of the new draft, seeded on the window's thread.
    std::unique_ptr<RandomSource> random;
    // Written on the worker and read on the window's thread only in the completion callback.
    DraftSync result;
};

// Empty collections with static storage, so a pointer to them stays valid as long as the program
// runs.
const std::map<std::uint32_t, RoutineDetailModel> RoutinePanePresenter::noRoutineDetails;
const std::vector<RoutineSummary> RoutinePanePresenter::noRoutineSummaries;

// m_observedDraft starts as the window's draft, so afterDraftChange does nothing until the draft
// really changes; m_shownPane lets the change handler see the pane being left.
RoutinePanePresenter::RoutinePanePresenter(ContentViewPresenter& window, Operations operations, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_operations(std::move(operations))
    , m_observedDraft(window.state().routineDetailDraft)
    , m_shownPane(window.state().selectedPane)
    , m_questions(window.alerts())
{
    // Leaving the routines pane finishes title editing, which puts back the stored title if the
    // edited one is empty or taken. Any other window change runs an empty action for its refresh
    // pass, but only when not already inside runAction, so the presenter's own modify calls do not
    // recurse.
    connect(&m_window, &ContentViewPresenter::changed, this, [this] {
        const ContentViewPresenter::SidebarPane pane = m_window.state().selectedPane;
        const bool leftRoutines = m_shownPane == ContentViewPresenter::SidebarPane::routines && pane != m_shownPane;
        m_shownPane = pane;
        if (leftRoutines) {
            finishTitleEditing();
        } else if (m_depth == 0) {
            runAction([] {});
        }
    });
    // Only moves on the routine channel concern this pane.
    connect(&m_window, &ContentViewPresenter::heldItemMoving, this,
        [this](AtomicCommandChannel channel, std::uint32_t from, std::optional<std::uint32_t> to) {
            if (channel == AtomicCommandChannel::routine) {
                followMovedRoutine(from, to);
            }
        });
    // A pane rebuilt while the removal was asked takes the question over once the old pane has
    // taken its own back.
    connect(&m_window.alerts(), &WindowAlertQueue::currentChanged, this, [this] { syncRemovalQuestion(); });
    // A removal already pending in the window's state when this pane is built is asked at once.
    syncRemovalQuestion();
}

RoutinePanePresenter::~RoutinePanePresenter()
{
    // Taking the questions back below changes the queue: this half-gone pane must not hear it.
    disconnect(&m_window.alerts(), nullptr, this, nullptr);
}

// The details and summaries are taken as pointers into the controller, not copies; observe
// compares the details pointer to learn whether they are a new collection. The locale id is the
// default QLocale's name, for example "en_US".
RoutinePanePresenter::Data RoutinePanePresenter::read(const TavrikBleCentral& controller)
{
    Data data;
    data.routineDetails = &controller.routineDetails();
    data.routineSummaries = &controller.routineSummaries();
    data.tags = controller.tags();
    data.schedules = controller.schedules();
    data.routineError = controller.routineError();
    data.deviceSyncDataVersion = controller.deviceSyncDataVersion();
    data.routineStartTagsSupported = controller.routineStartTagsSupported();
    data.hasLoadedData = controller.hasLoadedData();
    data.localeId = QLocale().name().toStdString();
    return data;
}

// The background pool is set before the first observe, so a large routine shown straight away is
// prepared on the worker. Only routineDetailsChanged calls observe without a Details argument; the
// other signals pass Details::unchanged, which keeps the other routines' start-tag cache and skips
// comparing the shown detail again.
std::unique_ptr<RoutinePanePresenter> RoutinePanePresenter::following(
    TavrikBleCentral& controller, ContentViewPresenter& window)
{
    auto presenter = std::make_unique<RoutinePanePresenter>(window, operationsFor(controller));
    RoutinePanePresenter* p = presenter.get();
    p->setBackgroundWork(BackgroundWork::threadPool(*p));
    using C = TavrikBleCentral;
    QObject::connect(&controller, &C::routineDetailsChanged, p, [p, &controller] { p->observe(read(controller)); });
    // Only a change of the details can concern the shown routine's steps and start tags.
    for (auto signal : { &C::routineSummariesChanged, &C::tagsChanged, &C::schedulesChanged, &C::routineErrorChanged,
             &C::deviceSyncDataVersionChanged, &C::routineStartTagsSupportedChanged, &C::hasLoadedDataChanged }) {
        QObject::connect(&controller, signal, p, [p, &controller] { p->observe(read(controller), Details::unchanged); });
    }
    p->observe(read(controller));
    return presenter;
}

// The operations hold a raw pointer to the controller, so it has to outlive them.
RoutinePanePresenter::Operations RoutinePanePresenter::operationsFor(TavrikBleCentral& controller)
{
    TavrikBleCentral* c = &controller;
    Operations operations;
    operations.createRoutine = [c](const RoutineDraft& draft) { return c->createRoutine(draft); };
    operations.updateRoutine = [c](std::uint32_t id, const RoutineDraft& draft) { return c->updateRoutine(id, draft); };
    operations.deleteRoutine = [c](std::uint32_t id) { c->deleteRoutine(id); };
    operations.triggerRoutine = [c](std::uint32_t id) { c->triggerRoutine(id); };
    return operations;
}

// The window's actions capture only the window; they work on its state with no presenter behind
// them.
void RoutinePanePresenter::connectWindowActions(ContentViewPresenter& window)
{
    ContentViewPresenter* w = &window;
    auto& actions = window.actions();
    actions.beginCreatingRoutine = [w] { beginCreatingRoutine(*w); };
    actions.showingNewRoutineDraft = [w] { return showingNewRoutineDraft(w->state()); };
    actions.activeStepLine = [](const ActiveRoutineContext& context) { return activeStepLine(context); };
}

// A new-routine draft is shown when nothing is selected and the draft has no id, and either
// creation was begun (snapshot signature -1) or the draft holds anything: a label, a start tag, a
// step or a group.
bool RoutinePanePresenter::showingNewRoutineDraft(const ContentViewPresenter::State& state)
{
    const RoutineDraft& draft = *state.routineDetailDraft;
    if (state.selectedRoutineId || draft.id) {
        return false;
    }
    return state.routineDetailSnapshotSignature == -1 || !draft.label.empty() || !draft.startTagIds.empty()
        || !draft.steps.empty() || !draft.groups.empty();
}

void RoutinePanePresenter::beginCreatingRoutine(ContentViewPresenter& window)
{
    window.modify([](ContentViewPresenter::State& state) {
        state.selectedPane = ContentViewPresenter::SidebarPane::routines;
        state.selectedRoutineId.reset();
        state.selectedScheduleId.reset();
        state.routineDetailDraft = SharedRoutineDraft();
        // -1 marks creation as begun, which showingNewRoutineDraft reads as a new draft shown even
        // while it is still empty.
        state.routineDetailSnapshotSignature = -1;
        state.routineDetailMetadataSnapshotSignature.reset();
    });
}

// Example: instruction "Scan" and tag "Door" give "<title> • Scan Door"; instruction "Stretch" and
// tag "Mat" give "<title> • Stretch • Tag: Mat". A scan instruction is folded into the tag part,
// and this always returns a line.
std::optional<std::string> RoutinePanePresenter::activeStepLine(const ActiveRoutineContext& context)
{
    std::vector<std::string> parts { context.formattedStepTitle() };
    const bool scanInstruction = context.stepInstruction && equalIgnoringCase(*context.stepInstruction, "scan");
    if (context.stepInstruction && !context.stepInstruction->empty() && !scanInstruction) {
        parts.push_back(*context.stepInstruction);
    }
    if (context.stepTag && !context.stepTag->empty()) {
        parts.push_back((scanInstruction ? "Scan " : "Tag: ") + *context.stepTag);
    }
    std::string line = parts.front();
    for (std::size_t index = 1; index < parts.size(); ++index) {
        line += " \u2022 " + parts[index];
    }
    return line;
}

// An empty or all-blank title has no message; the draft's own routine is skipped among the
// summaries, so keeping its stored title is no clash.
std::optional<std::string> RoutinePanePresenter::routineTitleValidationMessage(
    const RoutineDraft& draft, const std::vector<RoutineSummary>& summaries)
{
    std::string title = text::trimmed(draft.label);
    if (title.empty()) {
        return std::nullopt;
    }
    const TitleMatcher matcher(std::move(title));
    for (const RoutineSummary& summary : summaries) {
        if (draft.id && summary.id == *draft.id) {
            continue;
        }
        if (matcher.matches(summary.label)) {
            return "A routine with this title already exists.";
        }
    }
    return std::nullopt;
}

// Ids with no saved tag are skipped, and the result is sorted by name rather than kept in the
// draft's order.
std::vector<TagInfo> RoutinePanePresenter::assignedRoutineStartTags(
    const RoutineDraft& draft, const std::vector<TagInfo>& tags, const std::string& localeId)
{
    // A shared id must not break the lookup: the first tag with it wins.
    std::unordered_map<std::uint32_t, const TagInfo*> byId;
    for (const TagInfo& tag : tags) {
        byId.emplace(tag.id, &tag);
    }
    std::vector<TagInfo> assigned;
    for (std::uint32_t id : draft.startTagIds) {
        if (const auto found = byId.find(id); found != byId.end()) {
            assigned.push_back(*found->second);
        }
    }
    sortByName(assigned, localeId);
    return assigned;
}

// The tags that neither this draft nor any other stored routine holds, sorted by name.
std::vector<TagInfo> RoutinePanePresenter::availableRoutineStartTags(const RoutineDraft& draft,
    const std::vector<TagInfo>& tags, const std::map<std::uint32_t, RoutineDetailModel>& details,
    const std::string& localeId)
{
    const auto taken = takenStartTagIds(draft, details);
    std::vector<TagInfo> available;
    for (const TagInfo& tag : tags) {
        if (!taken.contains(tag.id)) {
            available.push_back(tag);
        }
    }
    sortByName(available, localeId);
    return available;
}

// A new details collection, or a caller saying the details may have changed, drops the start-tag
// cache and makes refreshShownRoutine compare the shown detail again.
void RoutinePanePresenter::observe(Data next, Details details)
{
    if (details == Details::mayHaveChanged || next.routineDetails != m_data.routineDetails) {
        m_otherStartTags.reset();
        m_detailsMayHaveChanged = true;
    }
    m_data = std::move(next);
    runAction([] {});
}

// newRoutine is checked first; a selection with no detail yet is the empty state, as is a large
// routine whose draft the worker has not yet delivered.
RoutinePanePresenter::Content RoutinePanePresenter::content() const
{
    if (showingNewRoutineDraft(m_window.state())) {
        return Content::newRoutine;
    }
    if (!currentRoutineDetail()) {
        return Content::emptyState;
    }
    // A large routine still being prepared is loading until its draft is in the window.
    return m_preparation && draft().id != m_shownRoutineId ? Content::emptyState : Content::storedRoutine;
}

bool RoutinePanePresenter::showsStoredRoutine() const
{
    return !showingNewRoutineDraft(m_window.state()) && currentRoutineDetail();
}

// With both messages present they are joined: "Connection lost" becomes "Connection lost. Not
// saved…", and an error already ending in "." gets only a space. With one or none of them, that
// one or nothing is returned.
std::optional<std::string> RoutinePanePresenter::errorText() const
{
    if (!m_notSaved || !m_data.routineError) {
        return m_notSaved ? m_notSaved : m_data.routineError;
    }
    const std::string& error = *m_data.routineError;
    return error + (error.ends_with('.') ? " " : ". ") + *m_notSaved;
}

// True only for exactly the last move recorded, from `from` to `to`.
bool RoutinePanePresenter::followedRoutine(std::optional<std::uint32_t> from, std::optional<std::uint32_t> to) const
{
    return m_followed && from == m_followed->first && to == m_followed->second;
}

// A pending delete question for the old id is withdrawn and, when the details hold the routine
// under its new id, asked again for it. When the moved routine is the selected one, a new id is
// recorded for the selection to follow; a routine that got no id on the device has its editor
// sheets withdrawn, and their descriptions are kept as a not-saved message.
void RoutinePanePresenter::followMovedRoutine(std::uint32_t from, std::optional<std::uint32_t> to)
{
    const std::string deleteKey = "deleteRoutine:" + std::to_string(from);
    if (m_questions.asking(deleteKey)) {
        // Its answer must never delete the device's own routine of that id.
        m_questions.withdraw(deleteKey);
        // With no new id, the end iterator stands for "not found".
        const auto moved = to ? m_data.routineDetails->find(*to) : m_data.routineDetails->end();
        if (moved != m_data.routineDetails->end()) {
            confirmDeleteRoutine(moved->second);
        }
    }
    if (m_window.state().selectedRoutineId != from) {
        return;
    }
    if (to) {
        m_followed.emplace(from, *to);
        // The marker of the routine just created follows it to its new id.
        if (m_takenNewRoutineId == from) {
            m_takenNewRoutineId = to;
        }
        return;
    }
    const std::vector<std::string> given = m_editor ? m_editor->withdrawSheets() : std::vector<std::string> {};
    if (given.empty()) {
        return;
    }
    // The draft is still the routine the user added: the device's data hold another under its id.
    std::string told = "Not saved on Tavrik, as routine \u201c" + draft().label
        + "\u201d could not be added to it: " + text::joined(given, "; ") + ".";
    // Added to any not-saved message already there rather than replacing it.
    m_notSaved = m_notSaved ? *m_notSaved + " " + told : told;
}

std::string RoutinePanePresenter::emptyStateText() const
{
    return m_window.state().selectedRoutineId ? "Loading routine\u2026"
                                              : "Select a routine from the sidebar to view details.";
}

const RoutineDraft& RoutinePanePresenter::draft() const
{
    return *m_window.state().routineDetailDraft;
}

const SharedRoutineDraft& RoutinePanePresenter::sharedDraft() const
{
    return m_window.state().routineDetailDraft;
}

// Null when nothing is selected or its detail has not arrived.
const RoutineDetailModel* RoutinePanePresenter::currentRoutineDetail() const
{
    const auto& selected = m_window.state().selectedRoutineId;
    if (!selected) {
        return nullptr;
    }
    const auto found = m_data.routineDetails->find(*selected);
    return found == m_data.routineDetails->end() ? nullptr : &found->second;
}

std::vector<ScheduledRoutine> RoutinePanePresenter::selectedRoutineSchedules() const
{
    std::vector<ScheduledRoutine> schedules;
    if (const RoutineDetailModel* detail = currentRoutineDetail()) {
        std::copy_if(m_data.schedules.begin(), m_data.schedules.end(), std::back_inserter(schedules),
            [&](const ScheduledRoutine& schedule) { return schedule.routineId == detail->id; });
    }
    return schedules;
}

std::vector<TagInfo> RoutinePanePresenter::assignedRoutineStartTags() const
{
    return assignedRoutineStartTags(draft(), m_data.tags, m_data.localeId);
}

std::vector<TagInfo> RoutinePanePresenter::availableRoutineStartTags() const
{
    return availableRoutineStartTags(draft(), m_data.tags, *m_data.routineDetails, m_data.localeId);
}

// The cache is keyed by the draft's id, so showing another routine rebuilds it. The owner draft
// carries only the id, so the cache holds the other routines' tags alone; this draft's own tags
// are checked against its current list on each call.
bool RoutinePanePresenter::hasAvailableRoutineStartTag() const
{
    // The other routines' start tags are gathered once per change of the controller's data, not on
    // every refresh of the pane: a device may hold thousands of routines.
    if (!m_otherStartTags || m_otherStartTags->first != draft().id) {
        RoutineDraft owner;
        owner.id = draft().id;
        m_otherStartTags.emplace(draft().id, takenStartTagIds(owner, *m_data.routineDetails));
    }
    const std::unordered_set<std::uint32_t>& others = m_otherStartTags->second;
    return std::any_of(m_data.tags.begin(), m_data.tags.end(),
        [&](const TagInfo& tag) { return !others.contains(tag.id) && !contains(draft().startTagIds, tag.id); });
}

bool RoutinePanePresenter::canAddRoutineStartTag() const
{
    // The draft needs an id: a routine not yet on the device cannot get start tags.
    return m_data.routineStartTagsSupported && draft().id && draft().hasRootNodes() && hasAvailableRoutineStartTag();
}

std::string RoutinePanePresenter::addRoutineStartTagHelp() const
{
    if (!m_data.routineStartTagsSupported) {
        return "Upgrade Tavrik firmware to add routine start tags.";
    }
    if (!draft().hasRootNodes()) {
        return "Add a runnable step or group first.";
    }
    if (m_data.tags.empty()) {
        return "Create a saved tag first.";
    }
    if (hasAvailableRoutineStartTag()) {
        return "Choose a saved tag that will start this routine when scanned.";
    }
    return "Every saved tag is already assigned to this or another routine.";
}

std::optional<std::string> RoutinePanePresenter::titleValidationMessage() const
{
    return routineTitleValidationMessage(draft(), *m_data.routineSummaries);
}

bool RoutinePanePresenter::groupEditingEnabled() const
{
    // An unknown sync data version disables group editing.
    return m_data.deviceSyncDataVersion && *m_data.deviceSyncDataVersion > 8;
}

// A status only while a stored routine is shown and some, but not all, of its expected steps have
// arrived.
std::optional<std::string> RoutinePanePresenter::stepLoadStatus() const
{
    const RoutineDetailModel* detail = content() == Content::storedRoutine ? currentRoutineDetail() : nullptr;
    if (detail && detail->expectedStepCount >= 1 && !detail->steps.empty() && !detail->hasReceivedAllSteps) {
        return detail->loadingProgressDescription();
    }
    return std::nullopt;
}

std::optional<std::uint32_t> RoutinePanePresenter::removingRoutineStartTagId() const
{
    return m_window.state().removingRoutineStartTagId;
}

// m_depth counts nested calls, and the change runs at every depth, but only the outermost call
// does the refresh pass. That pass runs twice: a save in the first round may select a newly
// created routine, and the second round shows it. The removal question and changed follow only
// once everything has unwound.
template <class Change>
void RoutinePanePresenter::runAction(Change change)
{
    ++m_depth;
    change();
    if (m_depth == 1) {
        dropVanishedSelection();
        // A save may switch the pane to the stored routine, whose detail then replaces the draft.
        for (int round = 0; round < 2; ++round) {
            refreshShownRoutine();
            afterDraftChange();
        }
    }
    --m_depth;
    if (m_depth == 0) {
        syncRemovalQuestion();
        emit changed();
    }
}

// Withdrawn when no removal is pending; not asked again while the queue already holds the key,
// which may be another pane's question.
void RoutinePanePresenter::syncRemovalQuestion()
{
    const std::string key = removeStartTagQuestionKey;
    if (!removingRoutineStartTagId()) {
        m_questions.withdraw(key);
        return;
    }
    if (m_window.alerts().contains(key)) {
        return;
    }
    m_questions.askCarefully(
        key, "Remove this start tag from the routine?", std::string(), "Remove", "Cancel",
        [this] { confirmRemoveRoutineStartTag(); }, [this] { cancelRemoveRoutineStartTag(); },
        WindowAlertQueue::Kind::question);
}

// Any edit clears the not-saved message.
void RoutinePanePresenter::store(SharedRoutineDraft next)
{
    m_notSaved.reset();
    m_window.modify([&](ContentViewPresenter::State& state) { state.routineDetailDraft = std::move(next); });
}

// Nothing is done while the draft equals the one seen last. A new routine is created as soon as it
// is valid with a free title. A stored routine is saved only once all its steps have arrived, when
// it is valid with a free title, and when neither its metadata nor its sync signature equals the
// snapshot last confirmed.
void RoutinePanePresenter::afterDraftChange()
{
    if (sharedDraft() == m_observedDraft) {
        return;
    }
    m_observedDraft = sharedDraft();
    // Held for the whole check: a save below may replace the window's draft.
    const SharedRoutineDraft held = sharedDraft();
    const RoutineDraft& current = *held;
    const Content shown = content();
    if (shown == Content::newRoutine) {
        // A new routine is created the moment it becomes valid.
        if (!current.id && held.isValid() && !titleValidationMessage()) {
            saveRoutineDetailDraft();
        }
        return;
    }
    // A routine still loading is never saved, so a partial draft cannot overwrite the device's
    // copy.
    if (shown != Content::storedRoutine || !currentRoutineDetail()->hasReceivedAllSteps) {
        return;
    }
    if (!current.id || !held.isValid() || titleValidationMessage()) {
        return;
    }
    const auto& state = m_window.state();
    if (state.routineDetailMetadataSnapshotSignature == current.metadataSignature()) {
        return;
    }
    if (state.routineDetailSnapshotSignature == held.syncSignature()) {
        return;
    }
    saveRoutineDetailDraft();
}

bool RoutinePanePresenter::selectedIsTakenNewRoutine() const
{
    return m_takenNewRoutineId && m_window.state().selectedRoutineId == m_takenNewRoutineId;
}

// Drops the created-routine and followed-move markers once the selection has left them, then
// brings the draft in line with the selected routine's detail, unless the detail is unchanged
// since it was last shown.
void RoutinePanePresenter::refreshShownRoutine()
{
    if (m_window.state().selectedRoutineId != m_takenNewRoutineId) {
        m_takenNewRoutineId.reset();
    }
    if (m_followed && m_window.state().selectedRoutineId != m_followed->second) {
        m_followed.reset();
    }
    // While the data are read again the routine shown waits for them: the id of one the user added
    // while the device was away may be the device's own routine's in them, until the routine is
    // brought onto the device and the selection follows it (followMovedRoutine).
    if (!m_data.hasLoadedData && m_shownRoutineId && m_shownRoutineId == m_window.state().selectedRoutineId) {
        return;
    }
    if (!showsStoredRoutine()) {
        m_shownRoutineId.reset();
        m_shownDetail.reset();
        m_preparation.reset();
        return;
    }
    const RoutineDetailModel& detail = *currentRoutineDetail();
    // The editor appearing for a routine, or that routine's detail changing.
    const bool sameRoutine = m_shownRoutineId == detail.id;
    if (sameRoutine && !m_detailsMayHaveChanged) {
        return;
    }
    m_detailsMayHaveChanged = false;
    // A changed-data notice whose detail equals the copy shown needs no sync.
    if (sameRoutine && m_shownDetail && *m_shownDetail == detail) {
        return;
    }
    m_shownRoutineId = detail.id;
    // A routine with more steps plus groups than largeRoutineNodeCount goes to the worker when one
    // is set; the copy is reset and taken again in beginPreparation.
    if (m_background && detail.steps.size() + detail.groups.size() > largeRoutineNodeCount) {
        m_shownDetail.reset();
        prepareAway();
        return;
    }
    // Kept so that the next refresh can compare the detail against it.
    m_shownDetail = std::make_shared<const RoutineDetailModel>(detail);
    m_preparation.reset();
    syncRoutineDetailDraft(*m_shownDetail);
}

// Replacing m_preparation makes every earlier job's callbacks find another job and do nothing.
// With no defer action the job begins at once.
void RoutinePanePresenter::prepareAway()
{
    auto job = std::make_shared<Preparation>();
    m_preparation = job;
    // Begun at the next turn, in a turn of its own: a pane replaced in this one never copies the
    // routine.
    const QPointer<RoutinePanePresenter> self(this);
    const auto begin = [self, job] {
        if (self && self->m_preparation == job) {
            self->beginPreparation(job);
        }
    };
    if (m_window.actions().defer) {
        m_window.actions().defer(begin);
    } else {
        begin();
    }
}

// If the shown routine went or changed before the job began, the job is dropped and an empty
// action refreshes the pane. Otherwise the detail is copied and the random source seeded on this
// thread, and only the job's own copies reach the worker. The completion runs only if the pane
// still exists and the job is still current, and then inside runAction.
void RoutinePanePresenter::beginPreparation(const std::shared_ptr<Preparation>& job)
{
    const RoutineDetailModel* detail = showsStoredRoutine() ? currentRoutineDetail() : nullptr;
    if (!detail || detail->id != m_shownRoutineId) {
        // The routine went, or another was chosen, meanwhile.
        m_preparation.reset();
        runAction([] {});
        return;
    }
    m_shownDetail = std::make_shared<const RoutineDetailModel>(*detail);
    job->detail = m_shownDetail;
    job->current = sharedDraft();
    job->confirmed = m_window.state().routineDetailSnapshotSignature;
    job->random = std::make_unique<SeededRandomSource>(defaultRandomSource());
    const QPointer<RoutinePanePresenter> self(this);
    m_background(
        [job] {
            job->result = syncOf(*job->detail, job->current, job->confirmed, *job->random);
            // Worked out here too, so the window never waits for them.
            job->result.replacement.workOutEverything();
        },
        [self, job] {
            if (self && self->m_preparation == job) {
                self->runAction([&] { self->finishPreparation(*job); });
            }
        });
}

// If the detail, the draft or the confirmed signature changed while the worker ran, the result is
// thrown away and, while a detail is still shown, prepared again.
void RoutinePanePresenter::finishPreparation(const Preparation& job)
{
    m_preparation.reset();
    const auto& state = m_window.state();
    // The user changed the draft while the worker ran: what it prepared no longer applies.
    if (m_shownDetail != job.detail || !sharedDraft().sharesWith(job.current)
        || state.routineDetailSnapshotSignature != job.confirmed) {
        if (m_shownDetail) {
            prepareAway();
        }
        return;
    }
    applySync(job.result);
}

void RoutinePanePresenter::editDraft(SharedRoutineDraft next)
{
    runAction([&] { store(std::move(next)); });
}

// A valid title is left alone; an empty or taken one is replaced by the stored routine's label.
// Nothing happens unless the shown stored routine is the draft's.
void RoutinePanePresenter::finishTitleEditing()
{
    runAction([&] {
        const RoutineDetailModel* saved = currentRoutineDetail();
        if (content() != Content::storedRoutine || draft().id != saved->id) {
            return;
        }
        if (!titleValidationMessage() && !draft().label.empty()) {
            return;
        }
        RoutineDraft next = draft();
        next.label = saved->label;
        store(std::move(next));
    });
}

// Not saved here: the outer runAction's afterDraftChange saves the changed draft if it is ready.
RoutineStepDraft RoutinePanePresenter::addRoutineStep()
{
    RoutineStepDraft step;
    runAction([&] {
        RoutineDraft next = draft();
        step = next.appendRootStep();
        store(std::move(next));
    });
    return step;
}

RoutineGroupDraft RoutinePanePresenter::addRoutineGroup()
{
    RoutineGroupDraft group;
    runAction([&] {
        RoutineDraft next = draft();
        group = next.appendGroup();
        store(std::move(next));
    });
    return group;
}

// Every step with that id is removed, the hierarchy is normalized, and the routine is saved at
// once.
void RoutinePanePresenter::removeRoutineStep(const RoutineStepDraft& step)
{
    runAction([&] {
        RoutineDraft next = draft();
        std::erase_if(next.steps, [&](const RoutineStepDraft& candidate) { return candidate.id == step.id; });
        next.normalizeHierarchy();
        store(std::move(next));
        saveExistingRoutineDraftIfReady();
    });
}

void RoutinePanePresenter::removeRoutineGroup(const RoutineGroupDraft& group)
{
    runAction([&] {
        RoutineDraft next = draft();
        next.removeGroup(group.groupId);
        store(std::move(next));
        saveExistingRoutineDraftIfReady();
    });
}

// Run after a drag that changed the hierarchy; the draft is normalized before it is saved.
void RoutinePanePresenter::commitRoutineHierarchyChange()
{
    runAction([&] {
        store(draft().normalizedHierarchy());
        saveExistingRoutineDraftIfReady();
    });
}

void RoutinePanePresenter::saveExistingRoutineDraftIfReady()
{
    runAction([&] {
        if (draft().id && sharedDraft().isValid() && !titleValidationMessage()) {
            saveRoutineDetailDraft();
        }
    });
}

// Nothing is sent while the title is taken or the draft is invalid. An update records both
// signatures only when the device accepts it, so afterDraftChange and syncOf then treat the draft
// as confirmed; a failed update records nothing and is tried again on the next change.
void RoutinePanePresenter::saveRoutineDetailDraft()
{
    if (titleValidationMessage() || !sharedDraft().isValid()) {
        return;
    }
    const SharedRoutineDraft current = sharedDraft();
    if (current->id) {
        if (!m_operations.updateRoutine || !m_operations.updateRoutine(*current->id, *current)) {
            return;
        }
        m_window.modify([&](ContentViewPresenter::State& state) {
            state.routineDetailSnapshotSignature = current.syncSignature();
            state.routineDetailMetadataSnapshotSignature = current->metadataSignature();
        });
        return;
    }
    // Creation selects the new routine's id and clears both snapshots, so the next sync replaces
    // the draft with the device's detail.
    const auto id = m_operations.createRoutine ? m_operations.createRoutine(*current) : std::nullopt;
    if (!id) {
        return;
    }
    // The draft keeps no id: the device's detail of the new routine replaces it when it comes.
    m_takenNewRoutineId = id;
    m_window.modify([&](ContentViewPresenter::State& state) {
        state.selectedPane = ContentViewPresenter::SidebarPane::routines;
        state.selectedRoutineId = *id;
        state.routineDetailSnapshotSignature.reset();
        state.routineDetailMetadataSnapshotSignature.reset();
    });
}

// Ignored when no tag can be added or the tag is already there; the list is kept sorted ascending.
void RoutinePanePresenter::addRoutineStartTag(std::uint32_t tagId)
{
    runAction([&] {
        if (!canAddRoutineStartTag() || contains(draft().startTagIds, tagId)) {
            return;
        }
        RoutineDraft next = draft();
        next.startTagIds.push_back(tagId);
        std::sort(next.startTagIds.begin(), next.startTagIds.end());
        store(std::move(next));
        saveExistingRoutineDraftIfReady();
    });
}

// Every occurrence of the id is erased.
void RoutinePanePresenter::removeRoutineStartTag(std::uint32_t tagId)
{
    runAction([&] {
        RoutineDraft next = draft();
        std::erase(next.startTagIds, tagId);
        store(std::move(next));
        saveExistingRoutineDraftIfReady();
    });
}

// Only the state is set here; the removal question is asked by syncRemovalQuestion when the outer
// runAction ends.
void RoutinePanePresenter::requestRemoveRoutineStartTag(std::uint32_t tagId)
{
    runAction(
        [&] { m_window.modify([&](ContentViewPresenter::State& state) { state.removingRoutineStartTagId = tagId; }); });
}

// The nested runAction calls change the state but do not refresh; the outer call does that once.
void RoutinePanePresenter::confirmRemoveRoutineStartTag()
{
    runAction([&] {
        if (const auto id = removingRoutineStartTagId()) {
            removeRoutineStartTag(*id);
        }
        cancelRemoveRoutineStartTag();
    });
}

void RoutinePanePresenter::cancelRemoveRoutineStartTag()
{
    runAction(
        [&] { m_window.modify([](ContentViewPresenter::State& state) { state.removingRoutineStartTagId.reset(); }); });
}

// The sync on the window's thread, for routines small enough not to go to the worker.
void RoutinePanePresenter::syncRoutineDetailDraft(const RoutineDetailModel& detail)
{
    applySync(syncOf(detail, sharedDraft(), m_window.state().routineDetailSnapshotSignature, defaultRandomSource()));
}

// With the same routine and a confirmed signature: a draft that differs from the confirmed one is
// kept, or confirmed when the device now holds exactly it; a draft equal to the confirmed one is
// kept when the device agrees. Example: confirmed 5, draft 7, device 5 gives keep; device 7 gives
// confirm; draft 5, device 9 gives replace. For another routine, or when nothing is confirmed, it
// is always replace.
RoutinePanePresenter::DraftSync RoutinePanePresenter::syncOf(const RoutineDetailModel& detail,
    const SharedRoutineDraft& current, std::optional<std::int64_t> confirmed, RandomSource& random)
{
    DraftSync sync;
    sync.deviceSignature = detail.syncSignature();
    const bool sameRoutine = current->id == detail.id;
    if (sameRoutine && confirmed) {
        const std::int64_t draftSignature = current.syncSignature();
        if (draftSignature != *confirmed) {
            // Local edits the device has not confirmed win, until the device holds exactly them.
            if (draftSignature == sync.deviceSignature) {
                sync.outcome = DraftSync::Outcome::confirm;
                sync.metadata = current->metadataSignature();
            }
            return sync;
        }
        if (*confirmed == sync.deviceSignature) {
            return sync;
        }
    }
    // For the same routine the replacement is built with the current draft as well as the detail;
    // for another routine it is built from the detail alone.
    RoutineDraft replacement = sameRoutine ? RoutineDraft(detail, *current, random) : RoutineDraft(detail, random);
    sync.outcome = DraftSync::Outcome::replace;
    sync.metadata = replacement.metadataSignature();
    sync.replacement = std::move(replacement);
    return sync;
}

// keep changes nothing; confirm records the signatures only; replace installs the draft together
// with them.
void RoutinePanePresenter::applySync(const DraftSync& sync)
{
    switch (sync.outcome) {
    case DraftSync::Outcome::keep:
        return;
    case DraftSync::Outcome::confirm:
        m_window.modify([&](ContentViewPresenter::State& s) {
            s.routineDetailSnapshotSignature = sync.deviceSignature;
            s.routineDetailMetadataSnapshotSignature = sync.metadata;
        });
        return;
    case DraftSync::Outcome::replace:
        m_window.modify([&](ContentViewPresenter::State& s) {
            s.routineDetailDraft = sync.replacement;
            s.routineDetailSnapshotSignature = sync.deviceSignature;
            s.routineDetailMetadataSnapshotSignature = sync.metadata;
        });
        return;
    }
}

void RoutinePanePresenter::triggerShownRoutine()
{
    if (content() == Content::storedRoutine && m_operations.triggerRoutine) {
        m_operations.triggerRoutine(currentRoutineDetail()->id);
    }
}

void RoutinePanePresenter::deleteShownRoutine()
{
    if (content() == Content::storedRoutine) {
        confirmDeleteRoutine(*currentRoutineDetail());
    }
}

// The key carries the id, so followMovedRoutine can find the question when the routine moves. The
// lambda's init-capture copies the detail, so the answer does not depend on the map entry
// surviving.
void RoutinePanePresenter::confirmDeleteRoutine(const RoutineDetailModel& detail)
{
    m_questions.askCarefully("deleteRoutine:" + std::to_string(detail.id), "Delete Routine?",
        "Remove " + detail.label + ", its schedules, and its start-tag assignments?", "Delete", "Cancel",
        [this, target = detail] { deleteRoutine(target); });
}

// The selection is cleared only if it shows the deleted routine, and the schedule selection is
// brought in line afterwards.
void RoutinePanePresenter::deleteRoutine(const RoutineDetailModel& target)
{
    runAction([&] {
        if (m_operations.deleteRoutine) {
            m_operations.deleteRoutine(target.id);
        }
        if (m_window.state().selectedRoutineId == target.id) {
            clearSelection();
        }
        syncScheduleSelection();
    });
}

// Nothing is dropped before the data have loaded. A routine still listed in the summaries stays
// selected while its detail is on its way.
void RoutinePanePresenter::dropVanishedSelection()
{
    const auto& selected = m_window.state().selectedRoutineId;
    // The detail is looked up first: it is there on every key press, and the summaries are long.
    if (!selected || !m_data.hasLoadedData || m_data.routineDetails->contains(*selected)) {
        return;
    }
    const std::vector<RoutineSummary>& summaries = *m_data.routineSummaries;
    if (std::any_of(summaries.begin(), summaries.end(),
            [&](const RoutineSummary& summary) { return summary.id == *selected; })) {
        return;
    }
    clearSelection();
    syncScheduleSelection();
}

void RoutinePanePresenter::clearSelection()
{
    m_window.modify(&ContentViewPresenter::forgetRoutineSelection);
}

// The operations' own handler comes first, and the window's action is used only when no such
// handler is set.
void RoutinePanePresenter::syncScheduleSelection()
{
    if (m_operations.syncScheduleSelection) {
        m_operations.syncScheduleSelection();
    } else if (m_window.actions().syncScheduleSelection) {
        m_window.actions().syncScheduleSelection();
    }
}

} // namespace tavrik
