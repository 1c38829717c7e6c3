/*
 * Records the commands sent for one item that the device has not answered, then judges whether the
 * item the device now holds is the one those commands made, changed or deleted. `add` takes the
 * commands in send order: step and group commands only gather ids, and every other command adds
 * its values to per-attribute lists. `followedBy` joins two such trails as one. The `made*` and
 * `same*` queries compare a held tag, routine or schedule with the gathered values and ids.
 * `markChanged` rewrites an earlier copy of a routine so that every part a command touched differs
 * from anything the window shows. `RoutineMarks` gathers the titles and step ids that
 * `sameRoutine` accepts for a deleted routine.
 */
#include "TavrikLink/Controller/HeldItemTrail.hpp"

#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <charconv>

namespace tavrik {

namespace {

// Parses the whole text as a signed decimal: "17" gives 17, "08" gives 8, while "17a", an empty
// text or an out-of-range number give nullopt.
std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Both sides are trimmed before a case-blind compare, so a title padded at either end still
// matches.
bool sameText(std::string_view lhs, std::string_view rhs)
{
    return text::equalIgnoringCase(text::trimmed(lhs), text::trimmed(rhs));
}

} // namespace

HeldItemTrail::HeldItemTrail(AtomicCommandChannel channel)
    : kind(channel)
{
}

void HeldItemTrail::add(AtomicCommandChannel channel, std::string_view command)
{
    // With no space, `find` returns npos and the verb is the whole command, so a bare "delete"
    // still reads as a delete.
    const std::string_view verb = command.substr(0, command.find(' '));
    auto arguments = commandArguments(command);
    if (channel == AtomicCommandChannel::steps || channel == AtomicCommandChannel::groups) {
        // A step or group the routine's commands added, so one the device may hold of this routine.
        if (const auto id = arguments.find("id"); id != arguments.end()) {
            if (const std::optional<std::int64_t> value = number(id->second)) {
                const auto node = static_cast<std::uint32_t>(*value);
                // A create or add puts the id into the added sets and any other verb puts it into
                // the touched sets; for example, on the steps channel "create routineId=3 id=17"
                // adds 17 to `stepIds`, and a later "delete id=17" adds it to `touchedSteps`.
                const bool step = channel == AtomicCommandChannel::steps;
                (verb == "create" || verb == "add" ? (step ? stepIds : groupIds) : (step ? touchedSteps : touchedGroups))
                    .insert(node);
            }
        }
        // Leaves `adds`, `deleted` and `values` alone, so the item's own first command still
        // counts as the first one.
        any = true;
        return;
    }
    // Only an opening create sets `adds`; a create that follows another command counts as a
    // change.
    if (!any && verb == "create") {
        adds = true;
        createdValues = { arguments.begin(), arguments.end() };
    }
    const bool first = !any;
    any = true;
    // Only the last command decides this: a delete followed by an update leaves it false.
    deleted = verb == "delete";
    // The id is neither a value the item was given nor a change to it.
    arguments.erase("id");
    for (auto& [name, value] : arguments) {
        // The opening create's attributes are not changes, but every later command's attributes
        // are, a second create included.
        if (!(first && adds)) {
            changed.insert(name);
        }
        // Every value is kept in send order, so a label set to "A" and then to "B" matches a held
        // label of either.
        values[name].push_back(std::move(value));
    }
}

HeldItemTrail HeldItemTrail::followedBy(const HeldItemTrail& later) const
{
    // An empty trail yields `later` as it stands, including its channel.
    if (!any) {
        return later;
    }
    // The copy keeps this trail's channel, `adds` and created values; `later` replaces `deleted`
    // only if it holds a command.
    HeldItemTrail both = *this;
    if (later.any) {
        both.deleted = later.deleted;
    }
    for (const auto& [name, given] : later.values) {
        std::vector<std::string>& into = both.values[name];
        into.insert(into.end(), given.begin(), given.end());
    }
    both.changed.insert(later.changed.begin(), later.changed.end());
    // Inside the joined trail, `later`'s create is not the first command, so every name it gave,
    // id included, counts as changed.
    if (later.adds) {
        for (const auto& [name, value] : later.createdValues) {
            both.changed.insert(name);
        }
    }
    both.stepIds.insert(later.stepIds.begin(), later.stepIds.end());
    both.groupIds.insert(later.groupIds.begin(), later.groupIds.end());
    both.touchedSteps.insert(later.touchedSteps.begin(), later.touchedSteps.end());
    both.touchedGroups.insert(later.touchedGroups.begin(), later.touchedGroups.end());
    return both;
}

std::optional<std::string> HeldItemTrail::created(std::string_view attribute) const
{
    const auto found = createdValues.find(attribute);
    return found == createdValues.end() ? std::nullopt : std::optional(found->second);
}

bool HeldItemTrail::changes(std::string_view attribute) const
{
    return changed.contains(attribute);
}

// True when any value given to the attribute matches under `sameText`; an attribute that was never
// given a value is false.
bool HeldItemTrail::gaveText(std::string_view attribute, std::string_view value) const
{
    const auto found = values.find(attribute);
    return found != values.end()
        && std::ranges::any_of(found->second, [&](const std::string& given) { return sameText(given, value); });
}

// Values that do not parse never match, so a garbled hour cannot pass for 0.
bool HeldItemTrail::gaveNumber(std::string_view attribute, std::int64_t value) const
{
    const auto found = values.find(attribute);
    return found != values.end()
        && std::ranges::any_of(found->second, [&](const std::string& given) { return number(given) == value; });
}

// UIDs are compared through `tagUidKey`, first against the UIDs the tag had, then against any that
// the commands gave.
bool HeldItemTrail::sameTag(const TagInfo& held, const std::set<std::string>& uidsBefore) const
{
    const std::string key = tagUidKey(held.uid);
    if (std::ranges::any_of(uidsBefore, [&](const std::string& uid) { return tagUidKey(uid) == key; })) {
        return true;
    }
    const auto given = values.find("uid");
    return given != values.end()
        && std::ranges::any_of(given->second, [&](const std::string& uid) { return tagUidKey(uid) == key; });
}

// Requires an opening create, a matching UID and a name that the commands gave.
bool HeldItemTrail::madeTag(const TagInfo& held, const std::set<std::string>& uidsBefore) const
{
    return adds && sameTag(held, uidsBefore) && gaveText("name", held.name);
}

// A routine with no steps and no groups passes both `all_of` checks, so its title alone decides.
bool HeldItemTrail::madeRoutine(const RoutineDetailModel& held) const
{
    // Its title is one the commands gave, and every step and group it holds one they added: the
    // device's own routine has steps of its own.
    return adds && gaveText("label", held.label)
        && std::ranges::all_of(held.steps, [&](const RoutineStepModel& step) { return stepIds.contains(step.stepId); })
        && std::ranges::all_of(
            held.groups, [&](const RoutineGroupModel& group) { return groupIds.contains(group.groupId); });
}

// Only the title and step ids are kept; groups are not marks.
void RoutineMarks::add(const RoutineDetailModel& routine)
{
    labels.insert(routine.label);
    for (const RoutineStepModel& step : routine.steps) {
        stepIds.insert(step.stepId);
    }
}

// The verb is ignored, so a delete's step id marks the routine as much as a create's does; other
// channels add nothing.
void RoutineMarks::addCommand(AtomicCommandChannel channel, std::string_view command)
{
    const auto arguments = commandArguments(command);
    if (channel == AtomicCommandChannel::routine) {
        if (const auto label = arguments.find("label"); label != arguments.end()) {
            labels.insert(label->second);
        }
    } else if (channel == AtomicCommandChannel::steps) {
        if (const auto id = arguments.find("id"); id != arguments.end()) {
            if (const std::optional<std::int64_t> step = number(id->second)) {
                stepIds.insert(static_cast<std::uint32_t>(*step));
            }
        }
    }
}

void RoutineMarks::merge(const RoutineMarks& other)
{
    labels.insert(other.labels.begin(), other.labels.end());
    stepIds.insert(other.stepIds.begin(), other.stepIds.end());
}

// A title match wins first; otherwise one shared step id, either added here or held by the deleted
// routine, is enough.
bool HeldItemTrail::sameRoutine(const RoutineDetailModel& held, const RoutineMarks& deleted) const
{
    if (gaveText("label", held.label)
        || std::ranges::any_of(deleted.labels, [&](const std::string& label) { return sameText(label, held.label); })) {
        return true;
    }
    return std::ranges::any_of(held.steps, [&](const RoutineStepModel& step) {
        return stepIds.contains(step.stepId) || deleted.stepIds.contains(step.stepId);
    });
}

bool HeldItemTrail::sameSchedule(const ScheduledRoutine& held, const ScheduledRoutine& deleted) const
{
    // Its time may be one the user set and the device never took: the routine must do.
    return held.routineId == deleted.routineId;
}

void HeldItemTrail::markChanged(RoutineDetailModel& before, const RoutineDetailModel& current) const
{
    // No value the window shows is any of these: whatever the window shows there is taken.
    const std::string none = "\x01";
    if (changes("label")) {
        before.label = none;
    }
    // A start list of a single 0 is taken as different from any list the window shows.
    if (changes("startTagIds")) {
        before.startTagIds = { 0 };
    }
    const auto mark = [&](RoutineStepModel& step) {
        step.tagId = none;
        step.seconds = -1;
        step.instruction = none;
        // Negating the flag makes it differ whatever value the step held.
        step.unstoppable = !step.unstoppable;
    };
    for (RoutineStepModel& step : before.steps) {
        if (touchedSteps.contains(step.stepId)) {
            mark(step);
        }
    }
    for (RoutineGroupModel& group : before.groups) {
        if (touchedGroups.contains(group.groupId)) {
            group.label = none;
            group.timeLimitSeconds = -1;
        }
    }
    // A step or group they added or changed, that the device took, is the user's: where the window
    // no longer shows it, it goes. (One added by an earlier save the device answered is not in
    // `before`, which the window keeps until the device echoes the last save.)
    std::set<std::uint32_t> steps = stepIds;
    // Added and touched ids are both candidates: a step made or changed here may be missing from
    // `before`.
    steps.insert(touchedSteps.begin(), touchedSteps.end());
    std::set<std::uint32_t> groups = groupIds;
    groups.insert(touchedGroups.begin(), touchedGroups.end());
    // A placeholder goes in only when `before` lacks the id and `current` still shows it; a step
    // deleted from the window is not brought back.
    for (const std::uint32_t id : steps) {
        if (std::ranges::none_of(before.steps, [&](const RoutineStepModel& step) { return step.stepId == id; })
            && std::ranges::any_of(current.steps, [&](const RoutineStepModel& step) { return step.stepId == id; })) {
            RoutineStepModel step;
            step.stepId = id;
            // Appended after everything else: with 2 steps and 1 group held, the new step gets
            // position 3.
            step.position = static_cast<std::int64_t>(before.steps.size() + before.groups.size());
            mark(step);
            before.steps.push_back(std::move(step));
        }
    }
    for (const std::uint32_t id : groups) {
        if (std::ranges::none_of(before.groups, [&](const RoutineGroupModel& group) { return group.groupId == id; })
            && std::ranges::any_of(current.groups, [&](const RoutineGroupModel& group) { return group.groupId == id; })) {
            RoutineGroupModel group;
            group.groupId = id;
            group.position = static_cast<std::int64_t>(before.steps.size() + before.groups.size());
            group.label = none;
            group.timeLimitSeconds = -1;
            before.groups.push_back(std::move(group));
        }
    }
}

bool HeldItemTrail::madeSchedule(const ScheduledRoutine& held, std::uint32_t routineId) const
{
    // A schedule that the commands did not open with a create, or one on another routine, is not
    // theirs.
    if (!adds || held.routineId != routineId) {
        return false;
    }
    // A one-time moment is given in other words than it is held in: the routine must do.
    if (changes("type") || changes("startsAt")) {
        return true;
    }
    // Hour, minute, days and enabled must each appear among the given values, with enabled
    // compared as 1 or 0.
    return gaveNumber("hour", held.hour) && gaveNumber("minute", held.minute) && gaveNumber("days", held.days)
        && gaveNumber("enabled", held.enabled ? 1 : 0);
}

} // namespace tavrik
