/*
 * Simulates the device side of the sync protocol for tests by applying one "channel:command" line
 * to an in-memory SyncDataEnvelope and building the JSON answers the device would send. apply
 * splits off the verb, parses the name=value words once, and sends the routine, steps and groups
 * channels to applyToRoutine and the schedule channel to applyToSchedules. Tag and settings
 * commands are handled in apply itself. Every routine edit ends with renumber, so sibling
 * positions stay 0..n-1 after each create, move or delete.
 */
#include "tests/support/DeviceStore.hpp"

#include "TavrikCore/Model/Commands.hpp"
#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <sstream>

namespace tavrik::test {

namespace {

// Linear search by id; with duplicate ids the first match is returned, and the pointer is valid
// only until the vector changes size.
template <class Item>
Item* withId(std::vector<Item>& items, std::uint32_t id)
{
    const auto found = std::find_if(items.begin(), items.end(), [id](const Item& item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

// A missing word reads as 0, so a command with no "id" targets id 0; a value that is not a number
// makes std::stoul throw.
std::uint32_t number(const std::map<std::string, std::string>& words, const std::string& name)
{
    const auto found = words.find(name);
    return found == words.end() ? 0 : static_cast<std::uint32_t>(std::stoul(found->second));
}

// Leaves the field untouched when the word is absent, which is how partial updates keep their
// other fields.
template <class Field>
void take(const std::map<std::string, std::string>& words, const std::string& name, Field& field)
{
    const auto found = words.find(name);
    if (found == words.end()) {
        return;
    }
    // Text values are trimmed; any other field type is parsed as a signed 64-bit number and cast,
    // so a flag such as "unstoppable=1" becomes true.
    if constexpr (std::is_same_v<Field, std::string>) {
        field = text::trimmed(found->second);
    } else {
        field = static_cast<Field>(std::stoll(found->second));
    }
}

// Places the node among its siblings and numbers them 0, 1, 2, ... as the device keeps them.
void renumber(RoutinePayload& routine)
{
    // Each entry points back at the live position so the sorted order can be written straight into
    // the payloads.
    struct Entry {
        std::int64_t* position;
        std::int64_t order;
    };
    std::map<std::uint32_t, std::vector<Entry>> byParent;
    for (RoutineStepPayload& step : routine.steps) {
        byParent[step.parentId].push_back({ &step.position, step.position });
    }
    for (RoutineGroupPayload& group : routine.groups) {
        // Groups sit under parent 0 and so share one position sequence with top-level steps.
        byParent[0].push_back({ &group.position, group.position });
    }
    for (auto& [parent, entries] : byParent) {
        // A stable sort keeps ties in vector order: at an equal position a step stays ahead of a
        // group, and an older node ahead of a newer one.
        std::stable_sort(
            entries.begin(), entries.end(), [](const Entry& lhs, const Entry& rhs) { return lhs.order < rhs.order; });
        for (std::size_t index = 0; index < entries.size(); ++index) {
            *entries[index].position = static_cast<std::int64_t>(index);
        }
    }
}

// A node moved to `position` under `parent` goes before the sibling that held it.
void moveTo(RoutinePayload& routine, const void* node, std::uint32_t parent, std::int64_t& position, std::int64_t to)
{
    // Siblings at or after the target shift up by one to free the slot; renumber closes the gap
    // afterwards. Moving C from 2 to 0 among A0, B1, C2 gives A1, B2, C0, which renumber keeps as
    // C0, A1, B2.
    for (RoutineStepPayload& step : routine.steps) {
        if (&step != node && step.parentId == parent && step.position >= to) {
            ++step.position;
        }
    }
    for (RoutineGroupPayload& group : routine.groups) {
        // Groups only share positions with top-level nodes, so they shift only when the move is to
        // parent 0.
        if (&group != node && parent == 0 && group.position >= to) {
            ++group.position;
        }
    }
    position = to;
}

Json refusal(const std::string& message)
{
    return { { "type", "error" }, { "message", message } };
}

// Routine commands name their routine by "id"; step and group commands name it by "routineId" and
// use "id" for the step or group.
std::vector<Json> applyToRoutine(SyncDataEnvelope& data, const std::string& channel, const std::string& verb,
    const std::map<std::string, std::string>& words)
{
    // A create for an id already held falls through and behaves as an update of that routine.
    if (channel == "routine" && verb == "create" && !withId(data.routines, number(words, "id"))) {
        data.routines.push_back({ number(words, "id"), {}, {}, {}, {} });
    }
    RoutinePayload* routine = withId(data.routines, number(words, channel == "routine" ? "id" : "routineId"));
    if (!routine) {
        return { refusal("Routine not found") };
    }
    if (channel == "routine" && verb == "delete") {
        // Its schedules go with it; the device answers with its routine list.
        const std::uint32_t id = routine->id;
        std::erase_if(data.routines, [id](const RoutinePayload& each) { return each.id == id; });
        std::erase_if(data.schedules, [id](const ScheduledRoutine& each) { return each.routineId == id; });
        Json list = Json::array();
        for (const RoutinePayload& each : data.routines) {
            // The list answer carries per-routine counts of steps, groups and start tags, not the
            // routines' contents.
            list.push_back(toJson(RoutineSummary { each.id, each.label, static_cast<std::int64_t>(each.steps.size()),
                static_cast<std::int64_t>(each.groups.size()), static_cast<std::int64_t>(each.startTagIds.size()) }));
        }
        return { { { "type", "routines_state" }, { "routines", list } } };
    }
    const std::uint32_t id = number(words, "id");
    if (channel == "routine") {
        take(words, "label", routine->label);
        // The given list replaces the old one completely; empty items are skipped, so "3,,5"
        // yields 3 and 5 and an empty value clears the list.
        if (const auto startTags = words.find("startTagIds"); startTags != words.end()) {
            routine->startTagIds.clear();
            std::istringstream ids(startTags->second);
            for (std::string id; std::getline(ids, id, ',');) {
                if (!text::trimmed(id).empty()) {
                    routine->startTagIds.push_back(static_cast<std::uint32_t>(std::stoul(id)));
                }
            }
        }
    } else if (channel == "steps") {
        if (verb == "create") {
            RoutineStepPayload step;
            step.id = id;
            take(words, "parentId", step.parentId);
            take(words, "tagId", step.tagId);
            take(words, "seconds", step.seconds);
            take(words, "instruction", step.instruction);
            take(words, "unstoppable", step.unstoppable);
            // Position is read as a number rather than through take, so a missing position becomes
            // 0 and the new step goes first once renumbered. Fields without a word keep the
            // payload's default values.
            step.position = number(words, "position");
            routine->steps.push_back(step);
        } else {
            RoutineStepPayload* step = withId(routine->steps, id);
            if (!step) {
                return { refusal("Step not found") };
            }
            if (verb == "delete") {
                std::erase_if(routine->steps, [id](const RoutineStepPayload& each) { return each.id == id; });
            } else if (verb == "move") {
                // The new parent is read before the move, so moveTo shifts the siblings under the
                // parent the step is joining.
                take(words, "parentId", step->parentId);
                moveTo(*routine, step, step->parentId, step->position, number(words, "position"));
            } else {
                take(words, "tagId", step->tagId);
                take(words, "seconds", step->seconds);
                take(words, "instruction", step->instruction);
                take(words, "unstoppable", step->unstoppable);
            }
        }
    } else if (verb == "add") {
        RoutineGroupPayload group;
        group.id = id;
        take(words, "label", group.label);
        take(words, "timeLimitSeconds", group.timeLimitSeconds);
        group.position = number(words, "position");
        routine->groups.push_back(group);
    } else {
        RoutineGroupPayload* group = withId(routine->groups, id);
        if (!group) {
            return { refusal("Group not found") };
        }
        if (verb == "delete") {
            std::erase_if(routine->groups, [id](const RoutineGroupPayload& each) { return each.id == id; });
        } else if (verb == "move") {
            moveTo(*routine, group, 0, group->position, number(words, "position"));
        } else {
            take(words, "label", group->label);
            take(words, "timeLimitSeconds", group->timeLimitSeconds);
            if (const auto mode = words.find("mode"); mode != words.end()) {
                // An unrecognised mode keeps the current one rather than failing the command.
                group->mode = routineGroupModeFromRawValue(mode->second).value_or(group->mode);
            }
        }
    }
    // Runs after every create, delete, move and edit; a delete leaves a gap that this closes.
    renumber(*routine);
    return { DeviceStore::routineDetail(*routine) };
}

std::vector<Json> applyToSchedules(
    SyncDataEnvelope& data, const std::string& verb, const std::map<std::string, std::string>& words)
{
    if (verb == "create") {
        // The device numbers a new schedule itself.
        std::uint32_t id = 1;
        for (const ScheduledRoutine& schedule : data.schedules) {
            id = std::max(id, schedule.id + 1);
        }
        ScheduledRoutine schedule;
        schedule.id = id;
        schedule.routineId = number(words, "routineId");
        schedule.type = "recurring";
        take(words, "hour", schedule.hour);
        take(words, "minute", schedule.minute);
        take(words, "days", schedule.days);
        take(words, "enabled", schedule.enabled);
        data.schedules.push_back(schedule);
    } else if (verb == "update" || verb == "delete") {
        const std::uint32_t id = number(words, "id");
        ScheduledRoutine* schedule = withId(data.schedules, id);
        if (!schedule) {
            return { refusal("Schedule not found") };
        }
        if (verb == "delete") {
            std::erase_if(data.schedules, [id](const ScheduledRoutine& each) { return each.id == id; });
        } else {
            take(words, "hour", schedule->hour);
            take(words, "minute", schedule->minute);
            take(words, "days", schedule->days);
            take(words, "enabled", schedule->enabled);
        }
    } else {
        // Verbs other than create, update and delete get no answer and change nothing.
        return {};
    }
    Json list = Json::array();
    for (const ScheduledRoutine& schedule : data.schedules) {
        list.push_back(toJson(schedule));
    }
    // Every successful schedule command answers with the whole schedule list.
    return { { { "type", "state" }, { "schedules", list } } };
}

} // namespace

std::map<std::string, std::string> DeviceStore::arguments(const std::string& command)
{
    const auto arguments = commandArguments(command);
    // With a repeated name the map keeps its first value, since range construction does not
    // overwrite existing keys.
    return { arguments.begin(), arguments.end() };
}

std::vector<Json> DeviceStore::apply(SyncDataEnvelope& data, const std::string& channel, const std::string& command)
{
    // The verb is the text before the first space, or the whole command when it has no arguments.
    const std::string verb = command.substr(0, command.find(' '));
    const std::map<std::string, std::string> words = arguments(command);
    if (channel == "tag") {
        if (verb != "update" && verb != "create" && verb != "delete") {
            return {};
        }
        const std::uint32_t id = number(words, "id");
        if (verb == "create") {
            TagInfo tag { id, {}, {} };
            take(words, "uid", tag.uid);
            take(words, "name", tag.name);
            data.tags.push_back(tag);
        } else if (TagInfo* tag = withId(data.tags, id); !tag) {
            return { refusal("Tag not found") };
        } else if (verb == "delete") {
            std::erase_if(data.tags, [id](const TagInfo& each) { return each.id == id; });
        } else {
            take(words, "name", tag->name);
            take(words, "uid", tag->uid);
        }
        return { tagsState(data.tags) };
    }
    if (channel == "schedule") {
        return applyToSchedules(data, verb, words);
    }
    if (channel == "settings") {
        if (const auto mute = words.find("muteNonAlarmSounds"); mute != words.end()) {
            // Absent settings start from a default payload, so the first mute command creates
            // them; only muteNonAlarmSounds is ever changed.
            SyncSettingsPayload settings = data.settings.value_or(SyncSettingsPayload {});
            settings.muteNonAlarmSounds = std::stoll(mute->second);
            data.settings = settings;
        }
        return {};
    }
    if (channel == "routine" || channel == "steps" || channel == "groups") {
        return applyToRoutine(data, channel, verb, words);
    }
    return {};
}

Json DeviceStore::routineDetail(const RoutinePayload& routine)
{
    Json detail = toJson(routine);
    detail["type"] = "routine_detail";
    detail["stepCount"] = routine.steps.size();
    detail["groupCount"] = routine.groups.size();
    return detail;
}

Json DeviceStore::tagsState(const std::vector<TagInfo>& tags)
{
    Json list = Json::array();
    for (const TagInfo& tag : tags) {
        list.push_back(toJson(tag));
    }
    return { { "type", "tags_state" }, { "tags", list } };
}

} // namespace tavrik::test
