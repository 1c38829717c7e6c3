/*
 * Turns the device's schedule messages into the window's schedule list and turns the user's
 * schedule edits into local changes plus commands for the device. Each edit method may first hand
 * itself to holdItemEdit and stop. Otherwise it calls takeInArrivedData, finds the schedule by id
 * in schedules_, changes a copy and publishes it sorted. It then records the interaction, takes a
 * new baselineSnapshot_ and persists a command on the schedule channel. One-time schedules keep
 * hour, minute, year, month, day and a run minute together, so hour and minute edits on them go
 * through setScheduleStartsAt. The date is stored there, and leaving one-time clears it again.
 */
#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Model/LocalIds.hpp"
#include "TavrikCore/Model/ScheduleCalendar.hpp"
#include "TavrikCore/Model/ScheduleResolution.hpp"
#include "TavrikCore/Model/SyncImportError.hpp"
#include "TavrikCore/Support/Json.hpp"
#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <limits>

namespace tavrik {

namespace {

// Shown when a one-time date's run minute is too large for the 32 bits a schedule holds; the
// schedule is then left as it was.
constexpr std::string_view invalidOneTimeDate = "Choose a valid date for this one-time schedule";

// A run minute a schedule can hold: absent stays absent; one past 32 bits is refused, never wrapped.
bool fitsRunAt(const std::optional<std::int64_t>& minute)
{
    // Example: 4294967295 fits exactly; 4294967296 is refused rather than cast down to 0.
    return !minute || *minute <= std::int64_t { std::numeric_limits<std::uint32_t>::max() };
}

// Both callers pass only a minute that fitsRunAt has accepted.
std::optional<std::uint32_t> narrowedRunAt(const std::optional<std::int64_t>& minute)
{
    if (!minute) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*minute);
}

// Used whenever a schedule becomes recurring, so a recurring schedule never keeps an old date, run
// minute or last run.
void clearOneTimeFields(ScheduledRoutine& schedule)
{
    schedule.lastRun.reset();
    schedule.runAt.reset();
    schedule.year.reset();
    schedule.month.reset();
    schedule.day.reset();
}

} // namespace

void TavrikBleCentral::handleSchedulePayload(const Data& payload)
{
    ScheduleEnvelope envelope;
    // A message that does not parse only sets the schedule error; lists, baseline and pending
    // commands stay untouched.
    try {
        envelope = scheduleEnvelopeFromJson(parseJson(payload));
    } catch (const std::exception&) {
        setScheduleError("Invalid schedule payload");
        return;
    }
    if (envelope.type == "state") {
        if (envelope.routines) {
            // Routines are published in label order, independent of the order the device sent them
            // in.
            std::vector<ScheduleDefinition> routines = std::move(*envelope.routines);
            sortIntoLabelOrder(routines, clock);
            publish(routines_, std::move(routines), &TavrikBleCentral::routinesChanged);
        }
        if (envelope.schedules) {
            keepUnansweredEdits(AtomicCommandChannel::schedule, *envelope.schedules, schedules_);
            // A routine deleted or added anew here since the edit this answers has the schedules the
            // window shows: one deleted takes its own along, and one given its id has none of those.
            const auto routineAwaited = [&](std::uint32_t routine) {
                return commandPath_.isAwaitingAnswer(AtomicCommandChannel::routine, routine);
            };
            std::erase_if(*envelope.schedules,
                [&](const ScheduledRoutine& schedule) { return routineAwaited(schedule.routineId); });
            // Example: routine 5 awaits an answer, the device sends schedule 3 of routine 5, and
            // the window shows schedules 3 and 7 of routine 5. The device's 3 is dropped above,
            // and the shown 3 and 7 are both put back.
            for (const ScheduledRoutine& shown : schedules_) {
                if (routineAwaited(shown.routineId)
                    && std::ranges::none_of(*envelope.schedules,
                        [&](const ScheduledRoutine& schedule) { return schedule.id == shown.id; })) {
                    envelope.schedules->push_back(shown);
                }
            }
            publishSchedules(std::move(*envelope.schedules));
            refreshRoutineDefinitions();
        } else {
            // A state without schedules still counts as the schedule channel's answer.
            commandPath_.answered(AtomicCommandChannel::schedule);
        }
        clearErrorAnswered(AtomicCommandChannel::schedule);
        renewBaseline();
    } else if (envelope.type == "error") {
        setScheduleError(envelope.message.value_or("Schedule error"));
        recordUserInteraction();
        baselineSnapshot_ = currentSnapshot();
        reloadAfterRefusedChange();
    } else {
        appendLog("[ble:data] unhandled schedule payload " + envelope.type, true);
    }
}

void TavrikBleCentral::resetScheduleState()
{
    // Deletions recorded for an earlier device are forgotten with the lists, so none is compared
    // against data loaded later.
    deletedSchedules_.clear();
    publish(schedules_, std::vector<ScheduledRoutine> {}, &TavrikBleCentral::schedulesChanged);
    publish(routines_, std::vector<ScheduleDefinition> {}, &TavrikBleCentral::routinesChanged);
    setScheduleError(std::nullopt);
}

std::uint32_t TavrikBleCentral::createSchedule(std::uint32_t routineId)
{
    // A load still being taken in slices is finished first, so the new id is chosen against the
    // schedules it brings.
    takeInArrivedData();
    std::vector<std::uint32_t> usedIds;
    usedIds.reserve(schedules_.size());
    for (const ScheduledRoutine& schedule : schedules_) {
        usedIds.push_back(schedule.id);
    }
    const auto used = [&](std::uint32_t id) { return std::find(usedIds.begin(), usedIds.end(), id) != usedIds.end(); };
    // The device numbers a new schedule itself, one past the largest it holds once it has taken what
    // went before: the window numbers it alike, so that the id it shows and the edits made on it
    // meanwhile name the schedule the device makes. Never 0; past the largest id, the lowest free one.
    nextLocalScheduleId_ = nextUnusedId(usedIds).value_or(1);
    const std::uint32_t id = nextLocalScheduleId_;
    usedIds.push_back(id);
    // If id + 1 wraps to 0 or is already taken, the next id is searched again with the new id
    // counted as used. Example: id 4294967295 makes id + 1 wrap to 0, so a search follows.
    nextLocalScheduleId_ = id + 1;
    if (nextLocalScheduleId_ == 0 || used(nextLocalScheduleId_)) {
        nextLocalScheduleId_ = nextUnusedId(usedIds).value_or(1);
    }

    // Every field set here is repeated in the create command below, so the window and the device
    // start from the same schedule: 08:00, day mask 127 (all seven low bits), enabled, recurring.
    ScheduledRoutine schedule;
    schedule.id = id;
    schedule.routineId = routineId;
    schedule.hour = 8;
    schedule.minute = 0;
    schedule.days = 127;
    schedule.enabled = true;
    schedule.type = "recurring";
    if (const RoutineSummary* summary = routineSummary(routineId)) {
        schedule.label = summary->label;
    }
    // A copy is changed and published, so observers see the whole new list at once, sorted by
    // publishSchedules.
    std::vector<ScheduledRoutine> schedules = schedules_;
    schedules.push_back(std::move(schedule));
    publishSchedules(std::move(schedules));

    recordUserInteraction();
    baselineSnapshot_ = currentSnapshot();
    // The command is persisted after the window list and baseline are updated.
    persist(AtomicCommandChannel::schedule, id,
        { "create routineId=" + std::to_string(routineId) + " type=recurring hour=8 minute=0 days=127 enabled=1" },
        false, std::nullopt);
    return id;
}

void TavrikBleCentral::setScheduleHour(std::uint32_t id, std::int64_t hour)
{
    // When holdItemEdit takes the edit, nothing changes now; the lambda replays it later under the
    // id it is handed.
    if (holdItemEdit(AtomicCommandChannel::schedule, id, "hour", {},
            [this, hour](std::uint32_t onDevice) { setScheduleHour(onDevice, hour); })) {
        return;
    }
    takeInArrivedData();
    const auto stored = std::find_if(
        schedules_.begin(), schedules_.end(), [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    if (stored == schedules_.end()) {
        return;
    }
    // One-time schedules clamp too: an hour of 25 must not roll the date over to the next day.
    const std::int64_t clamped = std::clamp<std::int64_t>(hour, 0, 23);
    if (stored->isOneTime()) {
        // The clamped hour is combined with the stored minute and date into a new start moment,
        // which also recomputes the run minute.
        setScheduleStartsAt(id, scheduleDate(*stored, clamped, stored->minute, clock));
        return;
    }
    updateSchedule(id, "hour", std::to_string(clamped), [&](ScheduledRoutine& schedule) { schedule.hour = clamped; });
}

void TavrikBleCentral::setScheduleMinute(std::uint32_t id, std::int64_t minute)
{
    if (holdItemEdit(AtomicCommandChannel::schedule, id, "minute", {},
            [this, minute](std::uint32_t onDevice) { setScheduleMinute(onDevice, minute); })) {
        return;
    }
    takeInArrivedData();
    const auto stored = std::find_if(
        schedules_.begin(), schedules_.end(), [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    if (stored == schedules_.end()) {
        return;
    }
    // Example: a minute of 75 becomes 59 and -3 becomes 0, so a one-time start never rolls into
    // the next hour.
    const std::int64_t clamped = std::clamp<std::int64_t>(minute, 0, 59);
    if (stored->isOneTime()) {
        setScheduleStartsAt(id, scheduleDate(*stored, stored->hour, clamped, clock));
        return;
    }
    updateSchedule(id, "minute", std::to_string(clamped), [&](ScheduledRoutine& schedule) { schedule.minute = clamped; });
}

void TavrikBleCentral::setScheduleDays(std::uint32_t id, const std::set<int>& selectedDays)
{
    if (holdItemEdit(AtomicCommandChannel::schedule, id, "days", {},
            [this, selectedDays](std::uint32_t onDevice) { setScheduleDays(onDevice, selectedDays); })) {
        return;
    }
    takeInArrivedData();
    // Choosing days always makes the schedule recurring, even if it was one-time before.
    const std::int64_t mask = daysMask(selectedDays);
    updateSchedule(id, "days", std::to_string(mask), [&](ScheduledRoutine& schedule) {
        schedule.days = mask;
        schedule.type = "recurring";
        clearOneTimeFields(schedule);
    });
}

void TavrikBleCentral::setScheduleEnabled(std::uint32_t id, bool enabled)
{
    if (holdItemEdit(AtomicCommandChannel::schedule, id, "enabled", {},
            [this, enabled](std::uint32_t onDevice) { setScheduleEnabled(onDevice, enabled); })) {
        return;
    }
    takeInArrivedData();
    updateSchedule(id, "enabled", enabled ? "1" : "0", [&](ScheduledRoutine& schedule) { schedule.enabled = enabled; });
}

void TavrikBleCentral::setScheduleKind(std::uint32_t id, ScheduleKind kind)
{
    if (holdItemEdit(AtomicCommandChannel::schedule, id, "type", {},
            [this, kind](std::uint32_t onDevice) { setScheduleKind(onDevice, kind); })) {
        return;
    }
    takeInArrivedData();
    if (kind == ScheduleKind::recurring) {
        updateSchedule(id, "type", "recurring", [](ScheduledRoutine& schedule) {
            schedule.type = "recurring";
            // 128 marks a one-time schedule by itself, so it cannot stay either.
            if (schedule.days == 0 || schedule.days == 128) {
                schedule.days = 127;
            }
            clearOneTimeFields(schedule);
        });
        return;
    }
    const auto stored = std::find_if(
        schedules_.begin(), schedules_.end(), [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    if (stored == schedules_.end()) {
        return;
    }
    // The date the one-time schedule takes comes from oneTimeDate, while the time of day comes
    // from the stored hour and minute. If the run minute does not fit, the error is shown and
    // nothing is sent.
    const Moment date = stored->oneTimeDate(clock);
    const ScheduleDateParts parts = scheduleDateParts(date, clock);
    const std::optional<std::int64_t> runAt = scheduleRunAtMinute(date, stored->hour, stored->minute, clock);
    if (!fitsRunAt(runAt)) {
        setScheduleError(std::string(invalidOneTimeDate));
        return;
    }
    updateSchedule(id, "type", "single", [&](ScheduledRoutine& schedule) {
        schedule.type = "single";
        // Day mask 0 together with type "single" marks the one-time form, and the last run is
        // cleared so the new date can still run.
        schedule.days = 0;
        schedule.year = parts.year;
        schedule.month = parts.month;
        schedule.day = parts.day;
        schedule.runAt = narrowedRunAt(runAt);
        schedule.lastRun.reset();
    });
}

void TavrikBleCentral::setScheduleStartsAt(std::uint32_t id, Moment date)
{
    if (holdItemEdit(AtomicCommandChannel::schedule, id, "startsAt", {},
            [this, date](std::uint32_t onDevice) { setScheduleStartsAt(onDevice, date); })) {
        return;
    }
    takeInArrivedData();
    const auto stored = std::find_if(
        schedules_.begin(), schedules_.end(), [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    if (stored == schedules_.end()) {
        return;
    }
    const ScheduleDateParts parts = scheduleDateParts(date, clock);
    // Here the hour and minute come from the chosen moment itself, not from the stored schedule,
    // and they overwrite it below.
    const std::optional<std::int64_t> runAt = scheduleRunAtMinute(date, parts.hour, parts.minute, clock);
    if (!fitsRunAt(runAt)) {
        setScheduleError(std::string(invalidOneTimeDate));
        return;
    }
    updateSchedule(id, "startsAt", startsAtArgument(date, clock), [&](ScheduledRoutine& schedule) {
        schedule.hour = parts.hour;
        schedule.minute = parts.minute;
        schedule.days = 0;
        schedule.type = "single";
        schedule.year = parts.year;
        schedule.month = parts.month;
        schedule.day = parts.day;
        schedule.runAt = narrowedRunAt(runAt);
        schedule.lastRun.reset();
    });
}

void TavrikBleCentral::deleteSchedule(std::uint32_t id)
{
    takeInArrivedData();
    noteDeletedItem(AtomicCommandChannel::schedule, id);
    // Until the device answers, its schedule of this id is this one only if it is as this was.
    const auto deleted
        = std::ranges::find_if(schedules_, [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    // The copy is kept only if the window still listed the id; a repeated delete of the same id
    // replaces the earlier copy.
    if (deleted != schedules_.end()) {
        deletedSchedules_.insert_or_assign(id, *deleted);
    }
    std::vector<ScheduledRoutine> schedules = schedules_;
    // Removing an id the list does not hold leaves it unchanged, but it is still published and
    // recorded.
    std::erase_if(schedules, [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    publishSchedules(std::move(schedules));
    recordUserInteraction();
    baselineSnapshot_ = currentSnapshot();
    // Sent even for an id the list no longer holds: the device may still have it.
    persist(AtomicCommandChannel::schedule, id, { "delete id=" + std::to_string(id) }, false, std::nullopt);
}

std::vector<ScheduledRoutine> TavrikBleCentral::schedulesResolvedForPersistence() const
{
    return schedulesResolvedForBackup(schedules_, routineSummaries_);
}

void TavrikBleCentral::update(
    AtomicCommandChannel channel, std::uint32_t id, std::string_view attribute, std::string_view value)
{
    const std::string name(attribute);
    // Example: id 3, attribute "hour", value "9" sends "update id=3 hour=9". The attribute name is
    // passed along as well.
    persist(channel, id, { "update id=" + std::to_string(id) + " " + name + "=" + std::string(value) }, true, name);
}

void TavrikBleCentral::updateSchedule(std::uint32_t id, std::string_view attribute, std::string_view value,
    const std::function<void(ScheduledRoutine&)>& mutate)
{
    const auto stored = std::find_if(
        schedules_.begin(), schedules_.end(), [&](const ScheduledRoutine& schedule) { return schedule.id == id; });
    if (stored == schedules_.end()) {
        return;
    }
    ScheduledRoutine edited = *stored;
    mutate(edited);
    // An edit that leaves the sync signature as it was, such as hour 8 on a schedule already at 8,
    // publishes nothing and sends nothing.
    if (edited.syncSignature() == stored->syncSignature()) {
        return;
    }
    std::vector<ScheduledRoutine> schedules = schedules_;
    // The edited copy takes the old one's place by index in the copy of the list; the sort in
    // publishSchedules then moves it wherever its new values belong.
    schedules[static_cast<std::size_t>(stored - schedules_.begin())] = std::move(edited);
    publishSchedules(std::move(schedules));
    recordUserInteraction();
    baselineSnapshot_ = currentSnapshot();
    update(AtomicCommandChannel::schedule, id, attribute, value);
}

void TavrikBleCentral::publishSchedules(std::vector<ScheduledRoutine> schedules)
{
    // Every published schedule list passes through here, so schedules_ is always kept in schedule
    // order.
    sortIntoScheduleOrder(schedules, clock);
    publish(schedules_, std::move(schedules), &TavrikBleCentral::schedulesChanged);
}

} // namespace tavrik
