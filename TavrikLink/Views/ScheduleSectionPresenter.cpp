/*
 * Keeps the schedule part of the routine pane in step with the controller and the window. The
 * constructor takes a first snapshot of the controller's schedules and schedule error, then
 * re-reads both on either change signal, and observe emits changed only when that snapshot really
 * differs. showRoutine, showNewRoutineDraft and setStartTags decide what the section shows, and
 * routineSchedules filters the snapshot down to the stored routine. Row edits go straight to
 * controller calls, but a delete first becomes a keyed question in the pane's alert queue, and
 * that question follows a schedule whose id moves. The static helpers pick the window's selected
 * schedule from a routine's schedules.
 */
#include "TavrikLink/Views/ScheduleSectionPresenter.hpp"

#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include <algorithm>

namespace tavrik {

ScheduleSectionPresenter::ScheduleSectionPresenter(
    TavrikBleCentral& controller, ContentViewPresenter& window, const Clock& clock, QObject* parent)
    : QObject(parent)
    , controller(controller)
    , window(window)
    , calendar(clock)
    , observed(read(controller))
    , questions(window.alerts())
{
    // Both signals lead to the same full re-read; observe then drops the refresh when neither
    // value changed.
    for (auto signal : { &TavrikBleCentral::schedulesChanged, &TavrikBleCentral::scheduleErrorChanged }) {
        // The member is named through this because the constructor parameter of the same name is
        // not captured, and the lambda outlives the constructor.
        connect(&controller, signal, this, [this] { observe(read(this->controller)); });
    }
    connect(&window, &ContentViewPresenter::heldItemMoving, this,
        [this](AtomicCommandChannel channel, std::uint32_t from, std::optional<std::uint32_t> to) {
            // Other channels share this signal; only schedule moves concern the section.
            if (channel == AtomicCommandChannel::schedule) {
                followMovedSchedule(from, to);
            }
        });
}

// The open question is keyed by the old id, so it is withdrawn first. If the move gives a new id,
// it is asked again under that id; an empty `to` drops the question.
void ScheduleSectionPresenter::followMovedSchedule(std::uint32_t from, std::optional<std::uint32_t> to)
{
    // This must match the key askToDeleteSchedule builds: schedule 7 gives "deleteSchedule:7".
    const std::string deleteKey = "deleteSchedule:" + std::to_string(from);
    if (questions.asking(deleteKey)) {
        // Its answer must never delete the device's own schedule of that id.
        questions.withdraw(deleteKey);
        if (to) {
            // Asking again goes through routineSchedules, so nothing is asked if the new id is not
            // yet among the observed schedules of the shown routine.
            askToDeleteSchedule(*to);
        }
    }
}

ScheduleSectionPresenter::Inputs ScheduleSectionPresenter::read(const TavrikBleCentral& controller)
{
    return { controller.schedules(), controller.scheduleError() };
}

void ScheduleSectionPresenter::observe(Inputs inputs)
{
    // The comparison covers every schedule and the error, so a signal that changed nothing causes
    // no redraw.
    if (inputs == observed) {
        return;
    }
    observed = std::move(inputs);
    emit changed();
}

void ScheduleSectionPresenter::showRoutine(std::optional<Routine> routine)
{
    // An empty routine gives Mode::none rather than a stored routine with no data.
    shown = routine ? Mode::storedRoutine : Mode::none;
    current = std::move(routine);
    emit changed();
}

void ScheduleSectionPresenter::showNewRoutineDraft()
{
    shown = Mode::newRoutineDraft;
    // A draft has no id yet, so current is cleared; canAddSchedule then fails and routineSchedules
    // gives nothing.
    current.reset();
    emit changed();
}

void ScheduleSectionPresenter::setStartTags(StartTags startTags)
{
    tags = std::move(startTags);
    emit changed();
}

std::string ScheduleSectionPresenter::startTagIntro() const
{
    // With no current routine the label part is empty, and the sentence ends in "to start .".
    return "With no routine running, scan any of these tags to start " + (current ? current->label : std::string()) + ".";
}

std::string ScheduleSectionPresenter::removeStartTagHelp(const TagInfo& tag)
{
    return "Stop using " + tag.name + " to start this routine";
}

const std::optional<std::string>& ScheduleSectionPresenter::scheduleError() const
{
    return observed.scheduleError;
}

std::vector<ScheduledRoutine> ScheduleSectionPresenter::schedulesOfRoutine(
    const std::vector<ScheduledRoutine>& schedules, std::optional<std::uint32_t> routineId)
{
    std::vector<ScheduledRoutine> result;
    // With no routine id, nothing matches, even when schedules is not empty.
    if (!routineId) {
        return result;
    }
    // copy_if keeps the controller's order among the matching schedules.
    std::copy_if(schedules.begin(), schedules.end(), std::back_inserter(result),
        [&](const ScheduledRoutine& schedule) { return schedule.routineId == *routineId; });
    return result;
}

std::vector<ScheduledRoutine> ScheduleSectionPresenter::routineSchedules() const
{
    // In draft or none mode there is no stored routine, so no schedules are shown.
    if (shown != Mode::storedRoutine || !current) {
        return {};
    }
    return schedulesOfRoutine(observed.schedules, current->id);
}

std::optional<std::uint32_t> ScheduleSectionPresenter::addSchedule()
{
    // canAddSchedule also ensures that current holds a value, which the next line dereferences.
    if (!canAddSchedule()) {
        return std::nullopt;
    }
    const std::uint32_t id = controller.createSchedule(current->id);
    // The controller hands back the id at once, so the new schedule is selected before any
    // schedules signal reaches observe.
    window.modify([&](ContentViewPresenter::State& state) { state.selectedScheduleId = id; });
    return id;
}

ScheduleRowPresenter::Actions ScheduleSectionPresenter::rowActions(std::uint32_t scheduleId)
{
    // Each setter captures a raw controller pointer and the schedule id by value: the actions work
    // after this returns, but only while the controller lives.
    TavrikBleCentral* c = &controller;
    ScheduleRowPresenter::Actions actions;
    actions.onKindChange = [c, scheduleId](ScheduleKind kind) { c->setScheduleKind(scheduleId, kind); };
    actions.onStartsAtChange = [c, scheduleId](Moment date) { c->setScheduleStartsAt(scheduleId, date); };
    actions.onHourChange = [c, scheduleId](std::int64_t hour) { c->setScheduleHour(scheduleId, hour); };
    actions.onMinuteChange = [c, scheduleId](std::int64_t minute) { c->setScheduleMinute(scheduleId, minute); };
    actions.onDaysChange = [c, scheduleId](const std::set<int>& days) { c->setScheduleDays(scheduleId, days); };
    actions.onEnabledChange = [c, scheduleId](bool enabled) { c->setScheduleEnabled(scheduleId, enabled); };
    // Delete captures this and only asks; removal waits for the confirm.
    actions.onDelete = [this, scheduleId] { askToDeleteSchedule(scheduleId); };
    return actions;
}

ScheduleSectionPresenter::Question ScheduleSectionPresenter::deleteQuestion(const ScheduledRoutine& schedule)
{
    return { "Delete Schedule?", "Remove " + schedule.routineName() + " at " + schedule.timeText() + "?", "Delete",
        "Cancel" };
}

void ScheduleSectionPresenter::askToDeleteSchedule(std::uint32_t scheduleId)
{
    // Only the shown stored routine's observed schedules are searched. An id outside them returns
    // without asking.
    const auto schedules = routineSchedules();
    const auto found = std::find_if(schedules.begin(), schedules.end(),
        [&](const ScheduledRoutine& schedule) { return schedule.id == scheduleId; });
    if (found == schedules.end()) {
        return;
    }
    const Question question = deleteQuestion(*found);
    // Only the confirm path gets a callback, and that callback passes true.
    questions.askCarefully("deleteSchedule:" + std::to_string(scheduleId), question.message, question.informativeText,
        question.confirmButton, question.cancelButton, [this, scheduleId] { confirmDeleteSchedule(scheduleId, true); });
}

void ScheduleSectionPresenter::confirmDeleteSchedule(std::uint32_t scheduleId, bool confirmed)
{
    if (!confirmed) {
        return;
    }
    controller.deleteSchedule(scheduleId);
    // Clearing a deleted selection lets syncSelection fall back to the routine's first schedule.
    window.modify([&](ContentViewPresenter::State& state) {
        if (state.selectedScheduleId == scheduleId) {
            state.selectedScheduleId.reset();
        }
    });
    syncSelection();
}

void ScheduleSectionPresenter::syncSelection()
{
    const std::vector<ScheduledRoutine> schedules = routineSchedules();
    const auto next = syncedSelection(window.state().selectedScheduleId, schedules);
    window.modify([&](ContentViewPresenter::State& state) { state.selectedScheduleId = next; });
}

// Example: selected 5 with routine schedules [3, 5] stays 5; selected 9 gives 3; an empty list
// gives none whatever was selected.
std::optional<std::uint32_t> ScheduleSectionPresenter::syncedSelection(
    std::optional<std::uint32_t> selected, const std::vector<ScheduledRoutine>& routineSchedules)
{
    if (selected && std::any_of(routineSchedules.begin(), routineSchedules.end(), [&](const ScheduledRoutine& schedule) {
            return schedule.id == *selected;
        })) {
        return selected;
    }
    if (routineSchedules.empty()) {
        return std::nullopt;
    }
    return routineSchedules.front().id;
}

void ScheduleSectionPresenter::syncScheduleSelection(TavrikBleCentral& controller, ContentViewPresenter& window)
{
    std::optional<std::uint32_t> routineId = window.state().selectedRoutineId;
    // A selected routine whose details the controller doesn't hold counts as none, so it has no
    // schedules and the selection clears.
    if (routineId && !controller.routineDetails().contains(*routineId)) {
        routineId.reset();
    }
    // This is static, so it reads the controller directly instead of an observed snapshot.
    const auto schedules = schedulesOfRoutine(controller.schedules(), routineId);
    const auto next = syncedSelection(window.state().selectedScheduleId, schedules);
    window.modify([&](ContentViewPresenter::State& state) { state.selectedScheduleId = next; });
}

void ScheduleSectionPresenter::installWindowActions(ContentViewPresenter& window, TavrikBleCentral& controller)
{
    // The action is set only once; one already installed is left as it is. The raw pointers need
    // both objects to outlive the window's actions.
    if (!window.actions().syncScheduleSelection) {
        TavrikBleCentral* c = &controller;
        ContentViewPresenter* w = &window;
        window.actions().syncScheduleSelection = [c, w] { syncScheduleSelection(*c, *w); };
    }
}

} // namespace tavrik
