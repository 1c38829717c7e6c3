/*
 * Builds an away-road test from two halves: a model of three tags, two routines and one schedule,
 * each with a deleted flag, and a world in which the controller has loaded a fake device seeded
 * with the matching data. The device's answerCommand hook goes through answer, which applies a
 * command to the device's store, holds it in a backlog, or drops it, depending on the hearing set
 * and whether the device is away. setHearing replays the backlog once the device hears again.
 * goAway copies the window's routines into open editors before the link drops, and draftOf and
 * keepDraft use those editors only while away. comeBackAndSettle restores hearing and reach, then
 * runs virtual time until the controller has loaded with nothing pending.
 */
#include "tests/awayroad/AwayRoadWorld.hpp"

#include "tests/controller/ControllerProbe.hpp"
#include "tests/support/DeviceStore.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include <algorithm>

namespace tavrik::test {

using namespace std::chrono_literals;

AwayRoadModel AwayRoadModel::initial()
{
    AwayRoadModel model;
    // The last value of each tag equals the id the device's data give it in the constructor (3, 4,
    // 5), so model index 0 is device tag 3.
    model.tags = {
        { "04 A1", "Desk", { "Desk" }, 3 },
        { "04 A2", "Door", { "Door" }, 4 },
        // No routine of the device's names it: the device may delete it or give its id away.
        { "04 A3", "Shelf", { "Shelf" }, 5 },
    };
    // Steps and start tags name tags by index in tags: Morning's Stretch and Sweep use indexes 0
    // and 1, matching the device steps on tags "3" and "4"; Evening has no start tag.
    model.routines = {
        { "Morning", { "Morning" }, { { "Stretch", 0 }, { "Sweep", 1 } }, 0, 1 },
        { "Evening", { "Evening" }, { { "Read", 1 } }, std::nullopt, 2 },
    };
    // Routine index 0 at 8:30; the 7 matches the device's schedule id 7 built in the constructor.
    model.schedules = { { 0, 8, 30, 7 } };
    return model;
}

// Indexes of tags whose deleted flag is clear, in order; empty once every tag is deleted.
std::vector<std::size_t> AwayRoadModel::usableTags() const
{
    std::vector<std::size_t> usable;
    for (std::size_t tag = 0; tag < tags.size(); ++tag) {
        if (!tags[tag].deleted) {
            usable.push_back(tag);
        }
    }
    return usable;
}

std::vector<std::size_t> AwayRoadModel::liveRoutines() const
{
    std::vector<std::size_t> live;
    for (std::size_t routine = 0; routine < routines.size(); ++routine) {
        if (!routines[routine].deleted) {
            live.push_back(routine);
        }
    }
    return live;
}

// A schedule drops out when either it or its routine is flagged, so schedules of a deleted routine
// vanish even if their own flag was never set; each schedule's routine index must be valid in
// routines.
std::vector<std::size_t> AwayRoadModel::liveSchedules() const
{
    std::vector<std::size_t> live;
    for (std::size_t schedule = 0; schedule < schedules.size(); ++schedule) {
        if (!schedules[schedule].deleted && !routines[schedules[schedule].routine].deleted) {
            live.push_back(schedule);
        }
    }
    return live;
}

// Deleted routines do not count; a live one uses the tag either as its start tag or in any of its
// steps.
bool AwayRoadModel::tagInUse(std::size_t tag) const
{
    return std::ranges::any_of(routines, [&](const Routine& routine) {
        return !routine.deleted
            && (routine.startTag == tag
                || std::ranges::any_of(routine.steps, [&](const Step& step) { return step.tag == tag; }));
    });
}

// Deleted tags are searched too, and a tag matches if the name is any of its names.
bool AwayRoadModel::tagNamed(const std::string& name) const
{
    return std::ranges::any_of(
        tags, [&](const Tag& tag) { return std::ranges::find(tag.names, name) != tag.names.end(); });
}

// Like tagNamed, deleted routines are still searched, so a title once used stays found.
bool AwayRoadModel::routineTitled(const std::string& label) const
{
    return std::ranges::any_of(routines,
        [&](const Routine& routine) { return std::ranges::find(routine.labels, label) != routine.labels.end(); });
}

bool AwayRoadModel::startsRoutine(std::size_t tag) const
{
    return std::ranges::any_of(
        routines, [&](const Routine& routine) { return !routine.deleted && routine.startTag == tag; });
}

// Entries are only flagged, never erased, so indexes stay aligned with tagIds, routineIds and
// scheduleIds.
void AwayRoadModel::deleteRoutine(std::size_t routine)
{
    routines[routine].deleted = true;
    for (Schedule& schedule : schedules) {
        if (schedule.routine == routine) {
            schedule.deleted = true;
        }
    }
}

AwayRoadWorld::AwayRoadWorld()
{
    device = std::make_unique<FakeTavrik>(scheduler, central);
    SyncDataEnvelope& data = device->data;
    data.tags = { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Door" }, { 5, "04 A3", "Shelf" } };
    data.routines = {
        RoutinePayload { 1, "Morning",
            { RoutineStepPayload { 11, 0, 0, "3", 120, "Stretch", 0 },
                RoutineStepPayload { 12, 1, 0, "4", 30, "Sweep", 0 } },
            {}, { 3 } },
        RoutinePayload { 2, "Evening", { RoutineStepPayload { 21, 0, 0, "4", 120, "Read", 0 } }, {}, {} },
    };
    // Schedule id 7 for routine 1 at 8:30, as the model's one schedule states.
    data.schedules = { recurringSchedule(7, 1, 8, 30, 62) };
    // Every command the fake receives is answered through answer, so hearing and isAway decide its
    // fate.
    device->answerCommand
        = [this](const std::string& channel, const std::string& command) { return answer(channel, command); };
    // Index-aligned with the model: tagIds[i] is the device id of model tag i.
    tagIds = { 3, 4, 5 };
    routineIds = { 1, 2 };
    scheduleIds = { 7 };

    controller = std::make_unique<TavrikBleCentral>(TavrikBleCentral::Environment {
        central, scheduler, clock, random, defaults, "/nonexistent/local-link", false, {} });
    // runDue runs what the session start left due before the time-sync notice is dismissed.
    controller->beginSession(SyncMode::load);
    scheduler.runDue();
    controller->dismissTimeSyncNotice();
}

AwayRoadWorld::~AwayRoadWorld()
{
    controller.reset();
    device.reset();
}

// Checked in order: away drops everything; hearing applies and answers; once the takes are used up
// a command is backlogged or lost; otherwise one take is spent, the command applied and its
// answers kept only if answersTaken. Example: {hears=false, takes=2, answersTaken=false,
// loses=false} applies the next two commands silently, then backlogs the rest.
std::vector<Json> AwayRoadWorld::answer(const std::string& channel, const std::string& command)
{
    // Out of reach, nothing reaches it: what the fake radio still hands over went nowhere.
    if (isAway) {
        return {};
    }
    if (hearing.hears) {
        return DeviceStore::apply(device->data, channel, command);
    }
    if (hearing.takes <= 0) {
        if (!hearing.loses) {
            backlog.emplace_back(channel, command);
        }
        return {};
    }
    --hearing.takes;
    std::vector<Json> answers = DeviceStore::apply(device->data, channel, command);
    if (!hearing.answersTaken) {
        answers.clear();
    }
    return answers;
}

void AwayRoadWorld::setHearing(Hearing next)
{
    hearing = next;
    // A device that hears nothing answers no load either.
    device->answerSyncStart = next.hears;
    if (next.hears) {
        // std::exchange empties the backlog before the replay; its answers go out through
        // device->send, since no command is waiting for them now.
        for (const auto& [channel, command] : std::exchange(backlog, {})) {
            for (const Json& answer : DeviceStore::apply(device->data, channel, command)) {
                device->send(answer);
            }
        }
    }
}

// The editors are filled from routineDetails before the link drops, while the window still holds
// what it showed.
void AwayRoadWorld::goAway()
{
    // What the window shows now is what an editor left open on each routine holds.
    openEditors.clear();
    for (const auto& [id, detail] : controller->routineDetails()) {
        openEditors.insert_or_assign(id, RoutineDraft(detail, random));
    }
    isAway = true;
    // What it had not taken yet is lost with the link.
    backlog.clear();
    // The peripheral is removed as well as dropped so the controller cannot reconnect until
    // comeBackAndSettle adds it back.
    central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
    central.removePeripheral(device->peripheral());
    scheduler.runDue();
}

void AwayRoadWorld::comeBackAndSettle()
{
    // Default Hearing hears, so any backlog is replayed and load starts are answered again.
    setHearing({});
    if (isAway) {
        isAway = false;
        central.addPeripheral(device->peripheral());
    }
    // Loaded, nothing held for it any more, and every answer in.
    const auto settled = [&] {
        return controller->hasLoadedData() && !controller->syncMode() && ControllerProbe(*controller).editsAtRest()
            && controller->unsentChanges().empty();
    };
    // At most two rounds of up to 120 half-second steps, 60 s each; settled is checked before
    // every step.
    for (int round = 0; round < 2 && !settled(); ++round) {
        for (int step = 0; step < 120 && !settled(); ++step) {
            scheduler.advance(500ms);
        }
        if (!controller->hasLoadedData() && !controller->syncMode()) {
            // A load that stalled while the device heard nothing: Try Again.
            controller->beginSession(SyncMode::load);
        }
    }
    // Whatever is left to settle on its own (a reload after a refusal, a debounce) does so now.
    scheduler.advance(2s);
}

// Looks for the window's rows with the same routine id, hour and minute; the stored id is kept if
// among them, else replaced by the first and written back. Example: stored 7, window shows only
// row 9, so 9 is stored and returned. No match leaves the stored id as it was.
std::uint32_t AwayRoadWorld::scheduleId(std::size_t schedule, const AwayRoadModel& model)
{
    const AwayRoadModel::Schedule& wanted = model.schedules.at(schedule);
    const std::uint32_t routine = routineIds.at(wanted.routine);
    std::vector<std::uint32_t> alike;
    for (const ScheduledRoutine& shown : controller->schedules()) {
        if (shown.routineId == routine && shown.hour == wanted.hour && shown.minute == wanted.minute) {
            alike.push_back(shown.id);
        }
    }
    std::uint32_t& id = scheduleIds.at(schedule);
    if (!alike.empty() && std::ranges::find(alike, id) == alike.end()) {
        id = alike.front();
    }
    return id;
}

// Throws via at when no editor (while away) or no detail (otherwise) holds that id.
RoutineDraft AwayRoadWorld::draftOf(std::uint32_t id)
{
    if (isAway) {
        return openEditors.at(id);
    }
    return RoutineDraft(controller->routineDetails().at(id), random);
}

// Does nothing while the device is present: then edits go through the controller instead.
void AwayRoadWorld::keepDraft(std::uint32_t id, const RoutineDraft& draft)
{
    if (isAway) {
        openEditors.insert_or_assign(id, draft);
    }
}

namespace {

// One past the largest id, never below least: ids 3, 4, 5 give 6, an empty list gives least.
template <class Item>
std::uint32_t nextFreeId(const std::vector<Item>& items, std::uint32_t least)
{
    std::uint32_t id = least;
    for (const Item& item : items) {
        id = std::max(id, item.id + 1);
    }
    return id;
}

} // namespace

std::uint32_t AwayRoadWorld::freeTagId() const
{
    return nextFreeId(device->data.tags, 1);
}

std::uint32_t AwayRoadWorld::freeRoutineId() const
{
    return nextFreeId(device->data.routines, 1);
}

std::uint32_t AwayRoadWorld::freeScheduleId() const
{
    return nextFreeId(device->data.schedules, 1);
}

} // namespace tavrik::test
