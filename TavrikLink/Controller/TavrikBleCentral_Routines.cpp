/*
 * Keeps the routine data of the BLE central in step with the device, and turns local routine edits
 * into queued device commands. Incoming JSON goes through handleRoutinePayload. That method drops
 * answers that held or still-awaited edits would overwrite, stores details and summaries, rebuilds
 * the routine list and schedule labels, and renews the baseline. Local creates, updates and
 * deletes first pass the group, title and tag-reference checks, then change the stored state and
 * call persist. pendingRoutineDetailSignatures_ and unconfirmedRoutineBases_ link the two paths: a
 * saved routine keeps its local form until a detail with a matching sync signature arrives.
 */
#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Model/RoutineTagReferences.hpp"
#include "TavrikCore/Model/ScheduleCalendar.hpp"
#include "TavrikCore/Model/SyncImportError.hpp"
#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "TavrikCore/Routine/RoutineMutationPlanner.hpp"
#include "TavrikCore/Support/Json.hpp"
#include "TavrikCore/Support/LocalizedOrder.hpp"
#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace tavrik {

namespace {

// Joins ids with commas and no spaces, in the order given, for the startTagIds command value: {3,
// 12} gives "3,12", and an empty list gives an empty string.
std::string joinedIds(const std::vector<std::uint32_t>& ids)
{
    std::string joined;
    for (const std::uint32_t id : ids) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += std::to_string(id);
    }
    return joined;
}

// Title checks go through this, so labels that differ only in the whitespace and newlines
// text::trimmed removes count as the same title.
std::string trimmed(std::string_view value)
{
    return text::trimmed(value, text::TrimSet::whitespacesAndNewlines);
}

// Why a routine with these groups cannot be saved: a time limit out of range, or firmware that knows
// no groups. `savedWithGroups` tells whether the routine as saved holds groups; none for a new one.
template <class Group>
std::optional<std::string> groupsRefusal(
    const std::vector<Group>& groups, bool groupsKnown, std::optional<bool> savedWithGroups)
{
    // With firmware that knows groups, each group's time limit is checked against its mode, and
    // the first bad one refuses the save.
    if (groupsKnown) {
        for (const Group& group : groups) {
            if (!validTimeLimit(group.mode, group.timeLimitSeconds)) {
                return "Invalid group time limit";
            }
        }
    } else if (!savedWithGroups) {
        // A new routine is refused on old firmware only if the draft carries groups.
        if (!groups.empty()) {
            return "Update Tavrik firmware before editing groups.";
        }
    } else if (!groups.empty() || *savedWithGroups) {
        // An existing routine is refused if the draft holds groups or the stored routine does, so
        // an edit on old firmware can neither add groups nor touch a routine that already has
        // them.
        return "Update Tavrik firmware before editing routines containing groups.";
    }
    return std::nullopt;
}

} // namespace

// Each planned step or group command goes through persist with its own channel, key, debounce and
// attribute, in the order the planner returned them.
void TavrikBleCentral::persistNodeCommands(const std::vector<RoutineMutationPlanner::RoutineNodePersistCommand>& commands)
{
    for (const auto& command : commands) {
        persist(command.channel, command.key, { command.command }, command.debounce, command.attribute);
    }
}

// Dispatches one routine payload by its envelope type: routines_state, routine_detail,
// routine_steps_state, routine_event and error. Any other type is parsed and then left without
// effect.
void TavrikBleCentral::handleRoutinePayload(const Data& payload)
{
    RoutineEnvelope envelope;
    try {
        envelope = routineEnvelopeFromJson(parseJson(payload));
    } catch (const std::exception&) {
        // An unparsable payload cannot be matched to any request, so the routine exchange ends and
        // the command connection is freed.
        setRoutineError("Invalid routine payload");
        claims_.release(LinkClaim::commandConnection);
        endRoutineExchange();
        return;
    }

    // State, detail and step answers mark the routine channel's request answered, and events mark
    // the routine-start request answered; an error marks neither here.
    if (envelope.type == "routines_state" || envelope.type == "routine_detail" || envelope.type == "routine_steps_state") {
        commandPath_.answered(AtomicCommandChannel::routine);
    } else if (envelope.type == "routine_event") {
        commandPath_.answered(CommandPath::Request::routineStart);
    }
    if (holdsEditsOnScreen() && (envelope.type == "routines_state" || envelope.type == "routine_detail")) {
        // A late answer to what came before the edits held since: they go over the data read again.
        return;
    }
    if (envelope.type == "routines_state") {
        if (envelope.routines) {
            // Works on a copy, so the summaries are published once through setRoutineSummaries
            // after every override.
            std::vector<RoutineSummary> summaries = *envelope.routines;
            // A routine added or deleted here since the edit this answers stays as the window has it.
            keepShownItems(summaries, routineSummaries_,
                [&](std::uint32_t id) { return commandPath_.isAwaitingAnswer(AtomicCommandChannel::routine, id); });
            // A routine saved here keeps the local summary until the device confirms the save.
            for (RoutineSummary& summary : summaries) {
                if (!pendingRoutineDetailSignatures_.contains(summary.id)) {
                    continue;
                }
                // If this routine has no local summary, the device's summary stands even though a
                // save is pending.
                if (const RoutineSummary* local = routineSummary(summary.id)) {
                    summary = *local;
                }
            }
            setRoutineSummaries(std::move(summaries));
        }
        std::optional<ActiveRoutineContext> context;
        // The device's reported active routine becomes a running context at its step; with no
        // active routine, the context is cleared.
        if (envelope.active) {
            context = makeActiveRoutineContext(envelope.active->id, envelope.active->step, true);
        }
        publish(activeRoutineContext_, std::move(context), &TavrikBleCentral::activeRoutineContextChanged);
        clearErrorAnswered(AtomicCommandChannel::routine);
        // The list and schedules are rebuilt before renewBaseline is called, so it sees them
        // rebuilt.
        refreshRoutineDefinitions();
        renewBaseline();
    } else if (envelope.type == "routine_detail") {
        // A detail without an id or a label cannot be stored, so it is dropped.
        if (!envelope.id || !envelope.label) {
            clearErrorAnswered(AtomicCommandChannel::routine);
            return;
        }
        RoutineDetailModel detail;
        detail.id = *envelope.id;
        detail.label = *envelope.label;
        detail.steps = routineStepModels(envelope.steps.value_or(std::vector<RoutineStepPayload> {}));
        detail.groups = routineGroupModels(envelope.groups.value_or(std::vector<RoutineGroupPayload> {}));
        // The device's counts win; without them the lengths received are used, e.g. 4 steps
        // received and no stepCount gives 4.
        detail.expectedStepCount = envelope.stepCount.value_or(static_cast<std::int64_t>(detail.steps.size()));
        detail.expectedGroupCount = envelope.groupCount.value_or(static_cast<std::int64_t>(detail.groups.size()));
        detail.startTagIds = envelope.startTagIds.value_or(std::vector<std::uint32_t> {});
        // Marked complete because a detail arrives whole, as the routine_steps_state branch notes.
        detail.hasReceivedAllSteps = true;

        // The answer to an older edit of a routine changed, deleted or added anew here since: what
        // the window shows stands until the answer to the last of them.
        if (commandPath_.isAwaitingAnswer(AtomicCommandChannel::routine, detail.id)) {
            clearErrorAnswered(AtomicCommandChannel::routine);
            return;
        }
        if (const auto pending = pendingRoutineDetailSignatures_.find(detail.id);
            pending != pendingRoutineDetailSignatures_.end()) {
            if (pending->second != detail.syncSignature()) {
                // The device's state from before the local save: the save stands.
                clearErrorAnswered(AtomicCommandChannel::routine);
                return;
            }
            // A matching signature confirms the local save: the pending signature and the pre-save
            // base are dropped, and the device's detail is stored.
            pendingRoutineDetailSignatures_.erase(pending);
            unconfirmedRoutineBases_.erase(detail.id);
        }
        storeRoutineDetail(detail);

        // The summary prefers the device's counts. The start-tag count falls back to the size of
        // the received id list, or 0 when neither was sent.
        const RoutineSummary summary { detail.id, detail.label,
            envelope.stepCount.value_or(static_cast<std::int64_t>(detail.steps.size())),
            envelope.groupCount.value_or(static_cast<std::int64_t>(detail.groups.size())),
            envelope.startTagCount.value_or(
                envelope.startTagIds ? static_cast<std::int64_t>(envelope.startTagIds->size()) : 0) };
        std::vector<RoutineSummary> summaries = routineSummaries_;
        const auto existing = std::find_if(
            summaries.begin(), summaries.end(), [&](const RoutineSummary& entry) { return entry.id == detail.id; });
        // Updating in place keeps the summary's position in the list; an id not yet listed is
        // appended at the end.
        if (existing != summaries.end()) {
            *existing = summary;
        } else {
            summaries.push_back(summary);
        }
        setRoutineSummaries(std::move(summaries));
        refreshRoutineDefinitions();
        renewBaseline();
        clearErrorAnswered(AtomicCommandChannel::routine);
    } else if (envelope.type == "routine_steps_state") {
        // Details arrive whole; a step page only confirms that the device is fine.
        clearErrorAnswered(AtomicCommandChannel::routine);
    } else if (envelope.type == "routine_event") {
        if (!envelope.event || !envelope.id) {
            return;
        }
        const std::string& event = *envelope.event;
        // trigger and resume set a running context at the reported step, or at step 0 when none is
        // given.
        if (event == "trigger" || event == "resume") {
            publish(activeRoutineContext_,
                std::optional(makeActiveRoutineContext(*envelope.id, envelope.step.value_or(0), true)),
                &TavrikBleCentral::activeRoutineContextChanged);
            clearErrorAnswered(AtomicCommandChannel::routine);
        } else if (event == "stop" || event == "complete") {
            // stop and complete clear the active context.
            publish(activeRoutineContext_, std::nullopt, &TavrikBleCentral::activeRoutineContextChanged);
            clearErrorAnswered(AtomicCommandChannel::routine);
        } else if (event == "escape_required") {
            // escape_required only sets an error; the active context is left as it is.
            setRoutineError("Strict escape armed on Tavrik. Hold the A button to begin.");
        }
        // The event ends the routine-control exchange only: a load, a restore or a Wi-Fi request
        // beside it goes on and keeps the link.
        endRoutineExchange();
        finishControlSessionIfIdle();
    } else if (envelope.type == "error") {
        // The device refused the routine start (a refused edit is the router's).
        const std::string message = envelope.message.value_or("Routine error");
        setRoutineError(message);
        endRoutineExchange();
        // A refused edit does not end a load or restore (such as the one that brings back the
        // device's values after a refusal): those report their own failures. With data loaded the
        // refusal shows where the edit was made, and the link stays free for other work.
        const bool syncing = sessionMode_ == SyncMode::load || sessionMode_ == SyncMode::restore;
        // Only with no load or restore under way and no loaded data does the refusal fail the
        // whole session and free the command connection.
        if (!syncing && !hasLoadedData_) {
            setSyncStage(SyncStage::failed(message));
            clearSessionFields();
            claims_.release(LinkClaim::commandConnection);
        } else {
            finishControlSessionIfIdle();
        }
    }
}

// Stores a received or created detail. The baseline is told and a change is emitted only when the
// detail differs from the stored one. The active context is rebuilt whenever it shows this
// routine, since its name, instruction and step count come from the detail.
void TavrikBleCentral::storeRoutineDetail(const RoutineDetailModel& detail)
{
    const auto stored = routineDetails_.find(detail.id);
    if (stored == routineDetails_.end() || !(stored->second == detail)) {
        // beforeDataChange is called before the map changes, and the cached tag-check result is
        // dropped because the stored routines no longer match what was checked.
        baselineSnapshot_.beforeDataChange();
        routineReferencesCheckedWith_.reset();
        routineDetails_[detail.id] = detail;
        emit routineDetailsChanged();
    }
    if (activeRoutineContext_ && activeRoutineContext_->routineId == detail.id) {
        publish(activeRoutineContext_,
            std::optional(
                makeActiveRoutineContext(detail.id, activeRoutineContext_->stepIndex, activeRoutineContext_->isRunning)),
            &TavrikBleCentral::activeRoutineContextChanged);
    }
}

// Works like storeRoutineDetail but moves the detail in and returns what it replaced: the old
// routine on a change, a copy of the stored one when they are equal, and nothing for a new id.
std::optional<RoutineDetailModel> TavrikBleCentral::replaceRoutineDetail(RoutineDetailModel detail)
{
    const std::uint32_t id = detail.id;
    std::optional<RoutineDetailModel> previous;
    const auto stored = routineDetails_.find(id);
    if (stored == routineDetails_.end() || !(stored->second == detail)) {
        baselineSnapshot_.beforeDataChange();
        routineReferencesCheckedWith_.reset();
        if (stored == routineDetails_.end()) {
            routineDetails_.emplace(id, std::move(detail));
        } else {
            previous = std::exchange(stored->second, std::move(detail));
        }
        emit routineDetailsChanged();
    } else {
        previous = stored->second;
    }
    if (activeRoutineContext_ && activeRoutineContext_->routineId == id) {
        publish(activeRoutineContext_,
            std::optional(
                makeActiveRoutineContext(id, activeRoutineContext_->stepIndex, activeRoutineContext_->isRunning)),
            &TavrikBleCentral::activeRoutineContextChanged);
    }
    return previous;
}

// The name comes from the stored detail, then from the summary; with neither, id 7 reads "Routine
// 7".
ActiveRoutineContext TavrikBleCentral::makeActiveRoutineContext(
    std::uint32_t routineId, std::int64_t stepIndex, bool isRunning) const
{
    ActiveRoutineContext context;
    context.routineId = routineId;
    context.stepIndex = stepIndex;
    context.isRunning = isRunning;

    const auto detail = routineDetails_.find(routineId);
    const RoutineSummary* summary = routineSummary(routineId);
    if (detail != routineDetails_.end()) {
        context.routineName = detail->second.label;
    } else if (summary) {
        context.routineName = summary->label;
    } else {
        context.routineName = "Routine " + std::to_string(routineId);
    }

    if (detail != routineDetails_.end()) {
        const std::vector<RoutineStepModel>& steps = detail->second.steps;
        // Steps are matched by their position field, not by vector index, so the step shown is the
        // one whose position equals stepIndex.
        const auto step = std::find_if(
            steps.begin(), steps.end(), [&](const RoutineStepModel& entry) { return entry.position == stepIndex; });
        if (step != steps.end()) {
            if (!step->instruction.empty()) {
                context.stepInstruction = step->instruction;
            }
            if (!step->tagId.empty()) {
                const std::optional<TagInfo> tag = tagForIdReference(step->tagId);
                // A step tag that no longer resolves to a known tag reads "Unlinked tag".
                context.stepTag = tag ? tag->name : std::string("Unlinked tag");
            }
        }
        // A positive expected count wins, then the number of steps held; a detail with neither
        // leaves stepCount unset. Without a detail, the summary's count is used.
        if (detail->second.expectedStepCount > 0) {
            context.stepCount = detail->second.expectedStepCount;
        } else if (!steps.empty()) {
            context.stepCount = static_cast<std::int64_t>(steps.size());
        }
    } else if (summary) {
        context.stepCount = summary->stepCount;
    }
    return context;
}

void TavrikBleCentral::refreshActiveRoutineContextIfNeeded(std::optional<std::uint32_t> routineId)
{
    // Only a context already showing this routine is rebuilt, keeping its step and running state.
    if (!routineId || !activeRoutineContext_ || activeRoutineContext_->routineId != *routineId) {
        return;
    }
    publish(activeRoutineContext_,
        std::optional(
            makeActiveRoutineContext(*routineId, activeRoutineContext_->stepIndex, activeRoutineContext_->isRunning)),
        &TavrikBleCentral::activeRoutineContextChanged);
}

void TavrikBleCentral::refreshRoutineDefinitions(std::optional<std::uint32_t> relabelledOnly)
{
    // With relabelledOnly, only that routine is moved into place; a full sort runs when no id is
    // given or the move is refused.
    if (!relabelledOnly || !moveRoutineDefinition(*relabelledOnly)) {
        publish(routines_, sortedRoutineDefinitions(routineSummaries_, clock), &TavrikBleCentral::routinesChanged);
    }

    // Only the routines that have schedules are looked up: a pass over the summaries, nothing copied.
    std::unordered_map<std::uint32_t, const std::string*> labels;
    for (const ScheduledRoutine& schedule : schedules_) {
        // Each scheduled id starts without a label, and the first summary with that id fills it
        // in.
        labels.emplace(schedule.routineId, nullptr);
    }
    for (const RoutineSummary& summary : routineSummaries_) {
        if (const auto label = labels.find(summary.id); label != labels.end() && !label->second) {
            label->second = &summary.label;
        }
    }
    std::vector<ScheduledRoutine> schedules = schedules_;
    for (ScheduledRoutine& schedule : schedules) {
        // A schedule whose routine has no summary keeps the label it had.
        if (const auto label = labels.find(schedule.routineId); label != labels.end() && label->second) {
            schedule.label = *label->second;
        }
    }
    sortIntoScheduleOrder(schedules, clock);
    publish(schedules_, std::move(schedules), &TavrikBleCentral::schedulesChanged);
    updateNextLocalIds();
}

// Returns false, leaving the full sort to the caller, when the routine has no summary, is not
// listed, or the list and the summaries differ in length.
bool TavrikBleCentral::moveRoutineDefinition(std::uint32_t id)
{
    // The list was in label order before this routine's label changed: the routine alone moves, so
    // a key press in a title does not sort every routine again.
    const RoutineSummary* summary = routineSummary(id);
    const auto entry = std::find_if(
        routines_.begin(), routines_.end(), [&](const ScheduleDefinition& definition) { return definition.id == id; });
    if (!summary || entry == routines_.end() || routines_.size() != routineSummaries_.size()) {
        return false;
    }
    std::vector<ScheduleDefinition> routines = routines_;
    const auto oldIndex = entry - routines_.begin();
    routines.erase(routines.begin() + oldIndex);
    const LocalizedCaseInsensitiveOrder order(clock.localeId());
    const std::string& label = summary->label;
    // lower and upper bound the run of labels equal to this one under the locale's
    // case-insensitive order; with no ties, the routine goes at upper.
    const auto lower = std::lower_bound(routines.begin(), routines.end(), label,
        [&](const ScheduleDefinition& definition, const std::string& value) { return order(definition.label, value); });
    const auto upper = std::upper_bound(lower, routines.end(), label,
        [&](const std::string& value, const ScheduleDefinition& definition) { return order(value, definition.label); });
    auto place = upper;
    if (lower != upper) {
        // Routines of the same label stay in the summaries' order, as the stable sort leaves them.
        const auto position = [&](std::uint32_t routineId) {
            const RoutineSummary* listed = routineSummary(routineId);
            // An id with no summary ranks after every summary.
            return listed ? listed - routineSummaries_.data() : std::ssize(routineSummaries_);
        };
        const auto own = summary - routineSummaries_.data();
        // Example: summaries A (id 5), B (id 9) and C (id 2) share one title. Moving B places it
        // before C, the first tie whose summary comes after B's.
        place = std::find_if(
            lower, upper, [&](const ScheduleDefinition& definition) { return position(definition.id) > own; });
    }
    routines.insert(place, ScheduleDefinition { id, label });
    publish(routines_, std::move(routines), &TavrikBleCentral::routinesChanged);
    return true;
}

// A linear search by id. The pointer points into routineSummaries_, so it is only good until that
// vector changes.
const RoutineSummary* TavrikBleCentral::routineSummary(std::uint32_t id) const
{
    const auto found = std::find_if(routineSummaries_.begin(), routineSummaries_.end(),
        [id](const RoutineSummary& summary) { return summary.id == id; });
    return found == routineSummaries_.end() ? nullptr : &*found;
}

std::vector<RoutineStepModel> TavrikBleCentral::routineStepModels(const std::vector<RoutineStepPayload>& steps) const
{
    // Converts received payloads using the central's random source.
    return receivedRoutineStepModels(steps, random);
}

std::vector<RoutineGroupModel> TavrikBleCentral::routineGroupModels(const std::vector<RoutineGroupPayload>& groups) const
{
    return tavrik::routineGroupModels(groups, random);
}

std::vector<RoutinePayload> TavrikBleCentral::buildRoutinePayloads() const
{
    return routinePayloads(routineSummaries_, routineDetails_);
}

void TavrikBleCentral::resetRoutineState()
{
    // Clears the deleted and sent marks, then publishes empty summaries, details and context with
    // no error.
    deletedRoutines_.clear();
    sentRoutineMarks_.clear();
    setRoutineSummaries({});
    publish(routineDetails_, std::map<std::uint32_t, RoutineDetailModel> {}, &TavrikBleCentral::routineDetailsChanged);
    setRoutineError(std::nullopt);
    publish(activeRoutineContext_, std::nullopt, &TavrikBleCentral::activeRoutineContextChanged);
}

void TavrikBleCentral::validateRoutineTagReferences(const std::vector<RoutineDetailModel>& details) const
{
    // Stored routines already checked against these tags can only break together with the one in
    // question: only it is looked at, not every step of every routine again.
    if (details.size() == 1 && routineReferencesCheckedWith_ && *routineReferencesCheckedWith_ == savedTagIds()) {
        checkRoutineTagReferencesWithOneReplaced(tags_, routineDetails_, details.front());
        return;
    }
    // The routines put in place are not copied first: one may hold many steps.
    std::map<std::uint32_t, RoutineDetailModel> routines;
    // Stored routines that are not among the new details are copied, and the details then replace
    // or add their ids.
    for (const auto& stored : routineDetails_) {
        const std::uint32_t id = stored.first;
        if (std::none_of(
                details.begin(), details.end(), [id](const RoutineDetailModel& detail) { return detail.id == id; })) {
            // The end hint is exact because the stored map is walked in key order.
            routines.emplace_hint(routines.end(), id, stored.second);
        }
    }
    for (const RoutineDetailModel& detail : details) {
        routines.insert_or_assign(detail.id, detail);
    }
    checkRoutineTagReferences(tags_, routines);
}

// The same check for one detail, which is moved into the map and handed back to the caller even
// when the check throws.
void TavrikBleCentral::validateRoutineTagReferences(RoutineDetailModel& detail) const
{
    if (routineReferencesCheckedWith_ && *routineReferencesCheckedWith_ == savedTagIds()) {
        checkRoutineTagReferencesWithOneReplaced(tags_, routineDetails_, detail);
        return;
    }
    // Lent to the check and taken back, rather than copied: it may hold many steps.
    const std::uint32_t lentId = detail.id;
    std::map<std::uint32_t, RoutineDetailModel> routines;
    for (const auto& [id, routine] : routineDetails_) {
        if (id != lentId) {
            routines.emplace_hint(routines.end(), id, routine);
        }
    }
    const auto lent = routines.insert_or_assign(lentId, std::move(detail)).first;
    // The failure is caught so the detail can be moved back before the exception is rethrown;
    // otherwise the caller's detail would be left moved-from.
    std::exception_ptr failure;
    try {
        checkRoutineTagReferences(tags_, routines);
    } catch (...) {
        failure = std::current_exception();
    }
    detail = std::move(lent->second);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Ids in tags_ order. The whole list is compared with the cached one, so a reordering of tags also
// turns off the single-routine path.
std::vector<std::uint32_t> TavrikBleCentral::savedTagIds() const
{
    std::vector<std::uint32_t> ids;
    ids.reserve(tags_.size());
    for (const TagInfo& tag : tags_) {
        ids.push_back(tag.id);
    }
    return ids;
}

RoutineDetailModel TavrikBleCentral::routineDetail(std::uint32_t id, const std::string& label, const RoutineDraft& draft)
{
    return savedRoutineDetail(id, label, draft, random);
}

std::optional<std::string> TavrikBleCentral::routineSaveRefusal(
    const RoutineDraft& draft, std::optional<std::uint32_t> updatingId) const
{
    // For an update, savedWithGroups tells whether the stored routine has groups, and is false
    // when none is stored. For a new routine it stays empty.
    std::optional<bool> savedWithGroups;
    if (updatingId) {
        const auto stored = routineDetails_.find(*updatingId);
        savedWithGroups = stored != routineDetails_.end() && !stored->second.groups.empty();
    }
    // Group rules are checked before the title, so a group refusal is the one reported.
    if (std::optional<std::string> refusal = groupsRefusal(draft.groups, routineGroupsKnown(), savedWithGroups)) {
        return refusal;
    }
    return routineTitleRefusal(draft.label, updatingId);
}

bool TavrikBleCentral::routineGroupsKnown() const
{
    // Groups count as known only once a device data version is recorded and reaches
    // routineGroupsSyncDataVersion.
    return deviceSyncDataVersion_ && *deviceSyncDataVersion_ >= routineGroupsSyncDataVersion;
}

std::optional<std::string> TavrikBleCentral::routineTitleRefusal(
    const std::string& label, std::optional<std::uint32_t> updatingId) const
{
    if (label.empty()) {
        return "Label required";
    }
    // Titles compare trimmed and ignoring case, so " Morning " clashes with "morning". The routine
    // being updated is skipped, so it may keep its own title.
    const std::string title = trimmed(label);
    if (!title.empty()) {
        for (const RoutineSummary& summary : routineSummaries_) {
            if (updatingId && summary.id == *updatingId) {
                continue;
            }
            if (text::equalIgnoringCase(trimmed(summary.label), title)) {
                return "Routine title already exists";
            }
        }
    }
    return std::nullopt;
}

// Creates a routine locally under nextLocalRoutineId_, then queues a create command and the node
// commands for its steps and groups. Returns the new id, or nothing when refused.
std::optional<std::uint32_t> TavrikBleCentral::createRoutine(const RoutineDraft& draft)
{
    // Its id is drawn from the device's routines, which are not here while it is away.
    if (heldEdits_.holding() && !hasLoadedData_) {
        return std::nullopt;
    }
    takeInArrivedData();
    if (const std::optional<std::string> refusal = routineSaveRefusal(draft, std::nullopt)) {
        setRoutineError(*refusal);
        return std::nullopt;
    }
    // The counter is advanced only after validation passes, so a refused draft does not use up an
    // id.
    const std::uint32_t id = nextLocalRoutineId_;
    const RoutineDetailModel detail = routineDetail(id, draft.label, draft);
    try {
        validateRoutineTagReferences({ detail });
    } catch (const SyncImportError& error) {
        setRoutineError(error.message());
        return std::nullopt;
    }
    // Never 0: past the largest id the next load or refresh finds the lowest unused one.
    nextLocalRoutineId_ = id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;

    std::vector<RoutineSummary> summaries = routineSummaries_;
    summaries.push_back({ id, draft.label, static_cast<std::int64_t>(draft.steps.size()),
        static_cast<std::int64_t>(draft.groups.size()), static_cast<std::int64_t>(draft.startTagIds.size()) });
    setRoutineSummaries(std::move(summaries));
    storeRoutineDetail(detail);
    routineReferencesCheckedWith_ = savedTagIds();
    refreshRoutineDefinitions();
    recordUserInteraction();
    // The baseline is taken from the whole current state after the create.
    baselineSnapshot_ = currentSnapshot();

    // A routine with no steps, groups or start tags gets no pending signature, so a later
    // routines_state summary replaces its local one at once.
    if (!detail.steps.empty() || !detail.groups.empty() || !detail.startTagIds.empty()) {
        pendingRoutineDetailSignatures_[id] = detail.syncSignature();
    }
    // Example: id 3 gives "create id=3 label=" followed by the quoted label, plus startTagIds only
    // when there are start tags.
    std::string command = "create id=" + std::to_string(id) + " label=" + quotedCommandValue(draft.label);
    if (!detail.startTagIds.empty()) {
        command += " startTagIds=" + quotedCommandValue(joinedIds(detail.startTagIds));
    }
    persist(AtomicCommandChannel::routine, id, { command }, false, std::nullopt);
    persistNodeCommands(RoutineMutationPlanner::routineNodeMutationCommands(id, std::nullopt, detail));
    setRoutineError(std::nullopt);
    return id;
}

// Returns whether the save went through. While edits are held and no data is loaded, the save is
// handed to holdRoutineSave instead.
bool TavrikBleCentral::updateRoutine(std::uint32_t id, const RoutineDraft& draft)
{
    // While the device is away; with its data on screen, the save is held where it is sent.
    if (heldEdits_.holding() && !hasLoadedData_) {
        return holdRoutineSave(id, draft);
    }
    takeInArrivedData();
    if (const std::optional<std::string> refusal = routineSaveRefusal(draft, id)) {
        setRoutineError(*refusal);
        return false;
    }
    // The stored version is kept as it was before this save, as the base the planner diffs
    // against.
    std::optional<RoutineDetailModel> old;
    if (const auto stored = routineDetails_.find(id); stored != routineDetails_.end()) {
        old = stored->second;
    }
    RoutineDetailModel detail = routineDetail(id, draft.label, draft);
    try {
        validateRoutineTagReferences({ detail });
    } catch (const SyncImportError& error) {
        setRoutineError(error.message());
        return false;
    }

    // A rename or start-tag change alone must not resend a move for every step and group.
    std::vector<RoutineMutationPlanner::RoutineNodePersistCommand> commands;
    if (!old || !RoutineMutationPlanner::stepsAndGroupsUnchanged(*old, detail)) {
        commands = RoutineMutationPlanner::routineNodeMutationCommands(id, old, detail);
    }
    return commitRoutineSave(std::move(detail), commands, RoutineListRefresh::always);
}

// Saves an edited stored routine. An unknown id, or no change in title, nodes or start tags,
// returns false with nothing sent.
bool TavrikBleCentral::saveRoutineChanges(RoutineDetailModel changed)
{
    const std::uint32_t id = changed.id;
    const auto stored = routineDetails_.find(id);
    if (stored == routineDetails_.end()) {
        return false;
    }
    const RoutineSummary* summary = routineSummary(id);
    const bool retitled = !summary || summary->label != changed.label;
    std::vector<RoutineMutationPlanner::RoutineNodePersistCommand> commands
        = RoutineMutationPlanner::routineNodeUpdateCommands(id, stored->second, changed);
    if (!retitled && commands.empty() && changed.startTagIds == stored->second.startTagIds) {
        return false;
    }
    // The stored routine's groups decide the old-firmware refusal, as they do for an update.
    std::optional<std::string> refusal
        = groupsRefusal(changed.groups, routineGroupsKnown(), !stored->second.groups.empty());
    // A title the device holds is its own: only a new one is checked against every routine's.
    if (!refusal && retitled) {
        refusal = routineTitleRefusal(changed.label, id);
    }
    if (refusal) {
        setRoutineError(*refusal);
        return false;
    }
    try {
        validateRoutineTagReferences(changed);
    } catch (const SyncImportError& error) {
        setRoutineError(error.message());
        return false;
    }
    return commitRoutineSave(std::move(changed), commands, RoutineListRefresh::whenRetitled);
}

// Applies a save already checked. A no-op clears the error and returns false. Otherwise the
// summary and detail are replaced under a baseline hold, and if anything must be sent, the
// confirmation state is recorded and commands are queued.
bool TavrikBleCentral::commitRoutineSave(RoutineDetailModel detail,
    const std::vector<RoutineMutationPlanner::RoutineNodePersistCommand>& commands, RoutineListRefresh refresh)
{
    const std::uint32_t id = detail.id;
    const auto stored = routineDetails_.find(id);
    const RoutineDetailModel* old = stored == routineDetails_.end() ? nullptr : &stored->second;
    const RoutineSummary* summary = routineSummary(id);
    const bool labelChanged = !summary || summary->label != detail.label;
    const bool startTagsChanged = (old ? old->startTagIds : std::vector<std::uint32_t> {}) != detail.startTagIds;
    // Nothing changed if the label, start tags, node commands and sync signature all match the
    // stored routine.
    if (!labelChanged && !startTagsChanged && commands.empty() && old && old->syncSignature() == detail.syncSignature()) {
        setRoutineError(std::nullopt);
        return false;
    }
    const bool sends = labelChanged || startTagsChanged || !commands.empty();
    // The signature is recorded only inside the sending branch, so the 0 of a save that sends
    // nothing is never stored.
    const std::int64_t signature = sends ? detail.syncSignature() : 0;
    const std::string label = detail.label;
    const std::vector<std::uint32_t> startTagIds = detail.startTagIds;
    // Taken in rather than copied, as is the routine it replaces: either may hold many steps.
    std::optional<RoutineDetailModel> previous;

    // This edit changes the routine and its schedules' labels alone: the baseline follows the data
    // instead of copying every routine on each key press.
    {
        const BaselineSnapshot::Hold hold(baselineSnapshot_);
        // A routine without a summary does not get one here; only its detail is replaced.
        if (summary) {
            replaceRoutineSummary(static_cast<std::size_t>(summary - routineSummaries_.data()),
                { id, detail.label, static_cast<std::int64_t>(detail.steps.size()),
                    static_cast<std::int64_t>(detail.groups.size()),
                    static_cast<std::int64_t>(detail.startTagIds.size()) });
        }
        previous = replaceRoutineDetail(std::move(detail));
        routineReferencesCheckedWith_ = savedTagIds();
        if (labelChanged) {
            std::vector<ScheduledRoutine> schedules = schedules_;
            for (ScheduledRoutine& schedule : schedules) {
                if (schedule.routineId == id) {
                    schedule.label = label;
                }
            }
            publish(schedules_, std::move(schedules), &TavrikBleCentral::schedulesChanged);
        }
        // The routine list and the schedules name routines by their titles alone.
        if (labelChanged || refresh == RoutineListRefresh::always) {
            // Only a relabel of a listed routine tries the single move; any other refresh sorts
            // fully.
            refreshRoutineDefinitions(labelChanged && summary ? std::optional(id) : std::nullopt);
        }
        recordUserInteraction();
        baselineSnapshot_.followCurrent();
    }

    if (sends) {
        // During a load, the version from before the first edit of each routine in that load is
        // kept, and later edits do not replace it.
        if (previous && editsDuringLoad_ && !editsDuringLoad_->routines.contains(id)) {
            editsDuringLoad_->routinesBefore.try_emplace(id, *previous);
        }
        // The pre-save routine becomes the unconfirmed base only when no save is already pending.
        // Across several quick edits it stays the last form the device confirmed, not a local one.
        if (previous && !pendingRoutineDetailSignatures_.contains(id)) {
            unconfirmedRoutineBases_.insert_or_assign(id, std::move(*previous));
        }
        pendingRoutineDetailSignatures_[id] = signature;
        if (labelChanged || startTagsChanged) {
            std::string command = "update id=" + std::to_string(id);
            if (labelChanged) {
                command += " label=" + quotedCommandValue(label);
            }
            if (startTagsChanged) {
                command += " startTagIds=" + quotedCommandValue(joinedIds(startTagIds));
            }
            // Label and start-tag changes go together as one update command under the "metadata"
            // attribute; e.g. renaming id 4 sends "update id=4 label=" and the quoted label.
            persist(AtomicCommandChannel::routine, id, { command }, false, std::string("metadata"));
        }
        persistNodeCommands(commands);
    }
    setRoutineError(std::nullopt);
    return true;
}

void TavrikBleCentral::deleteRoutine(std::uint32_t id)
{
    takeInArrivedData();
    noteDeletedItem(AtomicCommandChannel::routine, id);
    // Until the device answers, its routine of this id is this one only if it is as this was, or as
    // the device held it before the changes it has not answered.
    RoutineMarks marks = heldEdits_.routineMarks(id);
    if (const auto sent = sentRoutineMarks_.find(id); sent != sentRoutineMarks_.end()) {
        marks.merge(sent->second);
    }
    for (const auto* known : { &routineDetails_, &unconfirmedRoutineBases_ }) {
        if (const auto routine = known->find(id); routine != known->end()) {
            marks.add(routine->second);
        }
    }
    // Beside those of a routine deleted before under the same id, whose delete may be unanswered too.
    deletedRoutines_[id].merge(marks);
    // Any awaited confirmation for this id is dropped together with the routine.
    pendingRoutineDetailSignatures_.erase(id);
    unconfirmedRoutineBases_.erase(id);
    std::vector<RoutineSummary> summaries = routineSummaries_;
    std::erase_if(summaries, [&](const RoutineSummary& summary) { return summary.id == id; });
    setRoutineSummaries(std::move(summaries));
    // The detail is erased only if one is held, and the baseline is told before the map changes.
    if (routineDetails_.contains(id)) {
        baselineSnapshot_.beforeDataChange();
        routineDetails_.erase(id);
        emit routineDetailsChanged();
    }
    // The routine's schedules are removed with it.
    std::vector<ScheduledRoutine> schedules = schedules_;
    std::erase_if(schedules, [&](const ScheduledRoutine& schedule) { return schedule.routineId == id; });
    publish(schedules_, std::move(schedules), &TavrikBleCentral::schedulesChanged);
    refreshRoutineDefinitions();
    recordUserInteraction();
    baselineSnapshot_ = currentSnapshot();
    // The delete command is queued last, after the local state and baseline already reflect the
    // delete.
    persist(AtomicCommandChannel::routine, id, { "delete id=" + std::to_string(id) }, false, std::nullopt);
}

void TavrikBleCentral::triggerRoutine(std::uint32_t id)
{
    // In review demo mode starting is refused; otherwise a trigger command goes down the
    // routine-control path.
    if (isReviewDemo_) {
        setRoutineError("Starting routines requires a connected Tavrik.");
        return;
    }
    startRoutineControl("trigger id=" + std::to_string(id));
}

} // namespace tavrik
