/*
 * Checks a finished run against what the user meant, as the model records it, and returns each
 * disagreement as a line of text, with none when all is well. An Oracle takes the log's not-saved
 * lines once, then checks tags, routines and schedules on the device, and last whether the window
 * shows what the device holds. Each pass marks the device items it has accounted for, so it can
 * end by naming those no one made. The order is needed: checkRoutines fills routineOf, and
 * checkSchedules reads it through routineKey. A user's change may be missing or altered only where
 * a log line tells so; an item the user left alone must match the device exactly.
 */
#include "TavrikCore/Model/TagModels.hpp"
#include "TavrikCore/Support/Text.hpp"
#include "tests/awayroad/AwayRoadWorld.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace tavrik::test {

namespace {

using Model = AwayRoadModel;

// Wraps the name in curly double quotes, the way the window quotes names in its log, so that told
// can find it by plain substring search.
std::string quoted(const std::string& name)
{
    return "\u201c" + name + "\u201d";
}

// The log's lines that say a change was not saved, or may not have been.
std::vector<std::string> notSavedLines(const TavrikBleCentral& controller)
{
    // A log line counts if it contains any of these phrases anywhere. The search is
    // case-sensitive, which is why both capitalisations of the first phrase are listed.
    static const char* const words[]
        = { "not saved", "Not saved", "may not have saved", "did not answer", "no longer on Tavrik" };
    std::vector<std::string> lines;
    for (const TavrikLogEntry& entry : controller.logItems()) {
        if (std::ranges::any_of(words, [&](const char* word) { return entry.text.find(word) != std::string::npos; })) {
            lines.push_back(entry.text);
        }
    }
    return lines;
}

// A change is told when a line says it was not saved and names the item by one of its names,
// quoted as the window quotes it, beside `kind` ("tag", "routine", "schedule").
bool told(const std::vector<std::string>& lines, const std::string& kind, const std::vector<std::string>& names)
{
    return std::ranges::any_of(lines, [&](const std::string& line) {
        // A line with the last phrase tells every change at once, whatever its kind or name.
        if (line.find("no longer on Tavrik") != std::string::npos)
            return true;
        // Otherwise the kind word and one quoted name must both appear. For example, a tag renamed
        // from "A" to "B" has both names in its list, so a line reading tag “A” not saved tells
        // it.
        return line.find(kind) != std::string::npos && std::ranges::any_of(names, [&](const std::string& name) {
            return line.find(quoted(name)) != std::string::npos;
        });
    });
}

// Titles are compared through text::trimmed and text::equalIgnoringCase on both sides, so the
// model's title and the device's may differ in those respects and still match.
bool sameLabel(const std::string& lhs, const std::string& rhs)
{
    return text::equalIgnoringCase(text::trimmed(lhs), text::trimmed(rhs));
}

// A step as the oracle compares it: its instruction, and its tag by UID (every tag's UID is its own).
using StepView = std::pair<std::string, std::string>;

// Keeps its state across the checks, with found and the matched sets only growing. It is built for
// a single faults() call; awayRoadFaults makes a fresh one each time.
class Oracle {
public:
    // Holds references to the model and world, so both must outlive the Oracle. The log is read
    // once here, so entries added later are not seen.
    Oracle(const Model& model, const AwayRoadWorld& world)
        : model(model)
        , world(world)
        , device(world.device->data)
        , lines(notSavedLines(*world.controller))
    {
    }

    // checkRoutines must run before checkSchedules, since schedules are matched by routine through
    // the routineOf map it fills.
    std::vector<std::string> faults()
    {
        checkTags();
        checkRoutines();
        checkSchedules();
        checkWindowShowsDevice();
        return found;
    }

private:
    const Model& model;
    const AwayRoadWorld& world;
    const SyncDataEnvelope& device;
    std::vector<std::string> lines;
    std::vector<std::string> found;
    // The device's items each expectation accounted for, by id.
    std::set<std::uint32_t> matchedTags;
    std::set<std::uint32_t> matchedRoutines;
    std::set<std::uint32_t> matchedSchedules;
    // The model's routine each device routine is, by the device's id.
    std::map<std::uint32_t, std::size_t> routineOf;

    void fault(const std::string& text) { found.push_back(text); }

    // UIDs are compared through tagUidKey on both sides, so two spellings that give the same key
    // match. Returns the first such tag, or nullptr if there is none.
    const TagInfo* deviceTagWithUid(const std::string& uid) const
    {
        const auto tag = std::ranges::find_if(
            device.tags, [&](const TagInfo& each) { return tagUidKey(each.uid) == tagUidKey(uid); });
        return tag == device.tags.end() ? nullptr : &*tag;
    }

    // The reference is a device tag id written as text. An empty one means no tag and gives an
    // empty string, the same as uidOfModelTag gives for no tag, so untagged steps compare equal.
    // std::stoul throws if the text is not a number. An id with no tag yields a "missing tag"
    // text, which then shows in the fault.
    std::string uidOfDeviceTag(const std::string& reference) const
    {
        if (reference.empty()) {
            return {};
        }
        const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(reference));
        const auto tag = std::ranges::find_if(device.tags, [&](const TagInfo& each) { return each.id == id; });
        return tag == device.tags.end() ? "missing tag " + reference : tagUidKey(tag->uid);
    }

    std::string uidOfModelTag(std::optional<std::size_t> tag) const
    {
        return tag ? tagUidKey(model.tags[*tag].uid) : std::string();
    }

    // Sorts a copy by position; the stable sort keeps the payload order among equal positions.
    // Model steps need no sort, as their vector order is their order.
    std::vector<StepView> deviceSteps(const RoutinePayload& routine) const
    {
        std::vector<RoutineStepPayload> steps = routine.steps;
        std::ranges::stable_sort(steps, {}, &RoutineStepPayload::position);
        std::vector<StepView> views;
        for (const RoutineStepPayload& step : steps) {
            views.emplace_back(step.instruction, uidOfDeviceTag(step.tagId));
        }
        return views;
    }

    std::vector<StepView> modelSteps(const Model::Routine& routine) const
    {
        std::vector<StepView> views;
        for (const Model::Step& step : routine.steps) {
            views.emplace_back(step.instruction, uidOfModelTag(step.tag));
        }
        return views;
    }

    // Keeps the device's order. The model has at most one start tag, so a device routine with two
    // start tags never compares equal.
    std::vector<std::string> deviceStartTags(const RoutinePayload& routine) const
    {
        std::vector<std::string> uids;
        for (const std::uint32_t id : routine.startTagIds) {
            uids.push_back(uidOfDeviceTag(std::to_string(id)));
        }
        return uids;
    }

    std::vector<std::string> modelStartTags(const Model::Routine& routine) const
    {
        return routine.startTag ? std::vector<std::string> { uidOfModelTag(routine.startTag) }
                                : std::vector<std::string> {};
    }

    // For example, steps ("Stir", "u1") and ("Wait", "") give "[Stir on u1][Wait]".
    static std::string describe(const std::vector<StepView>& steps)
    {
        std::string text;
        for (const auto& [instruction, uid] : steps) {
            text += "[" + instruction + (uid.empty() ? "" : " on " + uid) + "]";
        }
        return text;
    }

    void checkTags()
    {
        for (const Model::Tag& tag : model.tags) {
            // Matched by UID rather than by id, because a tag the user added gets its id from the
            // device.
            const TagInfo* there = deviceTagWithUid(tag.uid);
            const bool isTold = told(lines, "tag", tag.names);
            const std::string name = "tag " + quoted(tag.name);
            if (there) {
                // Claimed before any verdict, so the final sweep does not also report it as made
                // by no one.
                matchedTags.insert(there->id);
            }
            // A tag the device deleted must stay gone. A user's edit to it is then lost, and it
            // needs telling.
            if (tag.original && tag.deletedByDevice) {
                if (there) {
                    fault(name + " that the device deleted is back on it");
                }
                if (tag.touched && !isTold) {
                    fault(name + ", which the device deleted, was changed and nothing says it was not saved");
                }
                continue;
            }
            // A tag the user deleted may remain on the device only where the log tells so.
            if (tag.deleted) {
                if (there && !isTold) {
                    fault(name + " was deleted, yet the device holds it and nothing says so");
                }
                continue;
            }
            if (!there) {
                // The first part is true exactly for a first tag the user never touched: that one
                // must be there whatever the log says. A touched or added tag may be missing only
                // if told.
                if (!(tag.touched || !tag.original) || !isTold) {
                    fault(name + " is not on the device and nothing says it was not saved");
                }
                continue;
            }
            // A first tag keeps the device's id even when renamed.
            if (tag.original && there->id != *tag.original) {
                fault(name + " moved from id " + std::to_string(*tag.original) + " to " + std::to_string(there->id));
            }
            // The user's name wins if the tag was touched or added; otherwise the device's own
            // rename stands. For example, an untouched first tag "Salt" that the device renamed
            // "Sea salt" is wanted as "Sea salt".
            const std::string wanted = tag.touched || !tag.original ? tag.name : tag.renamedByDevice.value_or(tag.name);
            if (there->name != wanted) {
                // A wrong name on an untouched first tag is always a fault; on a changed or added
                // one, only if untold.
                if (!tag.touched && tag.original) {
                    fault(name + ", which the user did not change, is named " + quoted(there->name)
                        + " on the device, not " + quoted(wanted));
                } else if (!isTold) {
                    fault(name + " is named " + quoted(there->name) + " on the device and nothing says it was not saved");
                }
            }
        }
        // Tags the device made of its own must be unchanged in UID, id and name.
        for (const TagInfo& own : world.ownTags) {
            const TagInfo* there = deviceTagWithUid(own.uid);
            if (!there || there->id != own.id || there->name != own.name) {
                fault("the device's own tag " + quoted(own.name) + " (id " + std::to_string(own.id) + ") changed"
                    + (there ? " into " + quoted(there->name) + " (id " + std::to_string(there->id) + ")" : ": gone"));
            }
            if (there) {
                matchedTags.insert(there->id);
            }
        }
        // Whatever no pass claimed is an extra tag.
        for (const TagInfo& tag : device.tags) {
            if (!matchedTags.contains(tag.id)) {
                fault("the device holds tag " + quoted(tag.name) + " (id " + std::to_string(tag.id) + ", UID " + tag.uid
                    + ") that no one made");
            }
        }
    }

    const RoutinePayload* deviceRoutine(std::uint32_t id) const
    {
        const auto found
            = std::ranges::find_if(device.routines, [&](const RoutinePayload& each) { return each.id == id; });
        return found == device.routines.end() ? nullptr : &*found;
    }

    // Compares what the device holds of the routine with what the user meant.
    void compareRoutine(const Model::Routine& routine, const RoutinePayload& there, bool isTold)
    {
        const std::string name = "routine " + quoted(routine.label);
        // The same rule as for tag names. The user's title wins if it was touched or the routine
        // was added; otherwise the device's rename, if any.
        const std::string wantedLabel = routine.labelTouched || !routine.original
            ? routine.label
            : routine.renamedByDevice.value_or(routine.label);
        std::vector<std::string> wrong;
        if (!sameLabel(there.label, wantedLabel)) {
            wrong.push_back("is titled " + quoted(there.label));
        }
        if (deviceSteps(there) != modelSteps(routine)) {
            wrong.push_back("has steps " + describe(deviceSteps(there)) + " instead of " + describe(modelSteps(routine)));
        }
        // Start tags are compared as ordered UID lists.
        if (deviceStartTags(there) != modelStartTags(routine)) {
            wrong.push_back("has other start tags");
        }
        if (wrong.empty()) {
            return;
        }
        const std::string text = name + " (id " + std::to_string(there.id) + ") " + text::joined(wrong, ", ");
        // Any difference on an untouched first routine is a fault; on a changed or added one, only
        // if untold.
        if (!routine.touched() && routine.original) {
            fault(text + ", though the user did not change it");
        } else if (!isTold) {
            fault(text + ", and nothing says it was not saved");
        }
    }

    void checkRoutines()
    {
        // The device's own first, by id; then those the user added, by title (each title the model
        // gives is new), as the window may give a new routine the id of one deleted; then the
        // device's first routines, by id, among the rest.
        for (const RoutinePayload& own : world.ownRoutines) {
            const RoutinePayload* there = deviceRoutine(own.id);
            // The device's own routines are checked to still have their title and no steps or
            // start tags.
            if (!there || there->label != own.label || !there->steps.empty() || !there->startTagIds.empty()) {
                fault("the device's own routine " + quoted(own.label) + " (id " + std::to_string(own.id) + ") changed"
                    + (there ? " into " + quoted(there->label) + " with steps " + describe(deviceSteps(*there))
                             : ": gone"));
            }
            // Claimed even when changed or gone, so a changed one is not reported a second time as
            // made by no one.
            matchedRoutines.insert(own.id);
        }
        // Added routines are matched before first ones. A new routine may have been given a
        // deleted routine's id, and claiming it by title here keeps checkFirstRoutine from taking
        // it, as that function skips claimed ids.
        for (std::size_t index = 0; index < model.routines.size(); ++index) {
            if (!model.routines[index].original) {
                checkAddedRoutine(index);
            }
        }
        for (std::size_t index = 0; index < model.routines.size(); ++index) {
            if (model.routines[index].original) {
                checkFirstRoutine(index);
            }
        }
        for (const RoutinePayload& routine : device.routines) {
            if (!matchedRoutines.contains(routine.id)) {
                fault("the device holds routine " + quoted(routine.label) + " (id " + std::to_string(routine.id)
                    + ") that no one made");
            }
        }
    }

    void checkAddedRoutine(std::size_t index)
    {
        const Model::Routine& routine = model.routines[index];
        const bool isTold = told(lines, "routine", routine.labels);
        const std::string name = "routine " + quoted(routine.label);
        // An earlier title of it on the device is the same routine made twice.
        std::vector<const RoutinePayload*> candidates;
        // Any unclaimed device routine whose title matches any title this routine ever had is a
        // candidate.
        for (const RoutinePayload& there : device.routines) {
            if (!matchedRoutines.contains(there.id) && std::ranges::any_of(routine.labels, [&](const std::string& label) {
                    return sameLabel(label, there.label);
                })) {
                candidates.push_back(&there);
            }
        }
        // Every candidate is claimed, even when the routine was deleted or made twice. That keeps
        // the final sweep quiet about them and lets their schedules map to this routine.
        for (const RoutinePayload* there : candidates) {
            matchedRoutines.insert(there->id);
            routineOf[there->id] = index;
        }
        if (routine.deleted) {
            if (!candidates.empty() && !isTold) {
                fault(name + " was added and deleted, yet the device holds it as " + quoted(candidates.front()->label));
            }
            return;
        }
        // For example, a routine titled "Soup 3" and later "Soup 5" that appears under both titles
        // was made twice.
        if (candidates.size() > 1) {
            std::string labels;
            for (const RoutinePayload* there : candidates) {
                labels += " " + quoted(there->label) + " (id " + std::to_string(there->id) + ")";
            }
            fault(name + " is on the device " + std::to_string(candidates.size()) + " times:" + labels);
            return;
        }
        // An added routine may be missing only if told.
        if (candidates.empty()) {
            if (!isTold) {
                fault(name + ", added by the user, is not on the device and nothing says it was not saved");
            }
            return;
        }
        compareRoutine(routine, *candidates.front(), isTold);
    }

    void checkFirstRoutine(std::size_t index)
    {
        const Model::Routine& routine = model.routines[index];
        const bool isTold = told(lines, "routine", routine.labels);
        const std::string name = "routine " + quoted(routine.label);
        // If an added routine already claimed this id, the first routine is treated as gone from
        // the device.
        const RoutinePayload* there
            = matchedRoutines.contains(*routine.original) ? nullptr : deviceRoutine(*routine.original);
        if (there) {
            matchedRoutines.insert(there->id);
            routineOf[there->id] = index;
        }
        if (routine.deletedByDevice) {
            if (there) {
                fault(name + " that the device deleted is back on it");
            }
            // Deleting a routine the device had also deleted needs no telling; only an edit to one
            // that stayed does.
            if (routine.touched() && !routine.deleted && !isTold) {
                fault(name + ", which the device deleted, was changed and nothing says it was not saved");
            }
            return;
        }
        if (routine.deleted) {
            if (there && !isTold) {
                fault(name + " was deleted, yet the device holds it and nothing says so");
            }
            return;
        }
        // Unlike an added routine, a missing first routine is a fault even when the log tells of
        // it.
        if (!there) {
            fault(name + " is gone from the device");
            return;
        }
        compareRoutine(routine, *there, isTold);
    }

    // Who a device schedule's routine is: a routine of the model's, or the device's own.
    std::string routineKey(std::uint32_t deviceRoutineId) const
    {
        // Returns "model N" for a claimed device routine, else "device N". The prefixes keep model
        // index 2 and device id 2 apart.
        if (const auto found = routineOf.find(deviceRoutineId); found != routineOf.end()) {
            return "model " + std::to_string(found->second);
        }
        return "device " + std::to_string(deviceRoutineId);
    }

    void checkSchedules()
    {
        // Each device schedule can answer at most one expectation; what stays here at the end is
        // reported.
        std::vector<const ScheduledRoutine*> unmatched;
        for (const ScheduledRoutine& schedule : device.schedules) {
            unmatched.push_back(&schedule);
        }
        // Removes and returns the first schedule that matches, so two expectations never share one
        // device schedule.
        const auto take = [&](const std::function<bool(const ScheduledRoutine&)>& matches) -> const ScheduledRoutine* {
            const auto found
                = std::ranges::find_if(unmatched, [&](const ScheduledRoutine* each) { return matches(*each); });
            if (found == unmatched.end()) {
                return nullptr;
            }
            const ScheduledRoutine* schedule = *found;
            unmatched.erase(found);
            return schedule;
        };
        // Pads the minute to two digits: 8 and 5 give "8:05".
        const auto timeText = [](std::int64_t hour, std::int64_t minute) {
            std::ostringstream text;
            text << hour << ":" << (minute < 10 ? "0" : "") << minute;
            return text.str();
        };
        // The device's own schedules must stay with the same id, routine and time.
        for (const ScheduledRoutine& own : world.ownSchedules) {
            if (!take([&](const ScheduledRoutine& each) {
                    return each.id == own.id && each.routineId == own.routineId && each.hour == own.hour
                        && each.minute == own.minute;
                })) {
                fault("the device's own schedule " + std::to_string(own.id) + " at " + timeText(own.hour, own.minute)
                    + " changed or went");
            }
        }
        const auto keyOf = [](std::size_t routine) { return "model " + std::to_string(routine); };
        const auto schedulePlace = [&](const Model::Schedule& schedule) {
            const Model::Routine& routine = model.routines[schedule.routine];
            // A schedule change is told by a line with the word schedule and any title its routine
            // ever had.
            return std::pair(told(lines, "schedule", routine.labels),
                "the schedule of " + quoted(routine.label) + " at " + timeText(schedule.hour, schedule.minute));
        };
        // The device's first schedules that stand, by id.
        for (const Model::Schedule& schedule : model.schedules) {
            const Model::Routine& routine = model.routines[schedule.routine];
            // Only first schedules that the user kept and whose routine still stands are expected
            // here.
            if (!schedule.original || schedule.deleted || routine.deleted || routine.deletedByDevice) {
                continue;
            }
            const auto [isTold, name] = schedulePlace(schedule);
            // Taken by id alone, so a moved or retimed one is still found and then compared.
            const ScheduledRoutine* there
                = take([&](const ScheduledRoutine& each) { return each.id == *schedule.original; });
            if (!there) {
                fault(name + " is gone from the device");
                continue;
            }
            // The routine is compared by key, so a schedule now pointing at another routine, or at
            // a routine the device made of its own, shows as a difference.
            if (routineKey(there->routineId) != keyOf(schedule.routine) || there->hour != schedule.hour
                || there->minute != schedule.minute) {
                const std::string text = name + " is at " + timeText(there->hour, there->minute) + " of "
                    + routineKey(there->routineId) + " on the device";
                if (!schedule.touched) {
                    fault(text + ", though the user did not change it");
                } else if (!isTold) {
                    fault(text + ", and nothing says it was not saved");
                }
            }
        }
        // Those the user added, by routine and time: the device numbers them itself.
        for (const Model::Schedule& schedule : model.schedules) {
            const Model::Routine& routine = model.routines[schedule.routine];
            if (schedule.original || schedule.deleted || routine.deleted || routine.deletedByDevice) {
                continue;
            }
            const auto [isTold, name] = schedulePlace(schedule);
            // Added schedules are matched by routine and time. Two added at the same routine and
            // time need two device schedules.
            if (!take([&](const ScheduledRoutine& each) {
                    return routineKey(each.routineId) == keyOf(schedule.routine) && each.hour == schedule.hour
                        && each.minute == schedule.minute;
                })
                && !isTold) {
                fault(name + ", added by the user, is not on the device and nothing says it was not saved");
            }
        }
        // The first ones that are gone, and those whose routine is: still there as they were?
        for (const Model::Schedule& schedule : model.schedules) {
            const Model::Routine& routine = model.routines[schedule.routine];
            if (!schedule.original || !(schedule.deleted || routine.deleted || routine.deletedByDevice)) {
                continue;
            }
            const auto [isTold, name] = schedulePlace(schedule);
            const ScheduledRoutine* there = take([&](const ScheduledRoutine& each) {
                // Requires the same id and the same routine. A leftover with that id on another
                // routine stays unmatched for the last sweep.
                return each.id == *schedule.original && routineKey(each.routineId) == keyOf(schedule.routine);
            });
            if (routine.deletedByDevice) {
                if (there) {
                    fault(name + ", whose routine the device deleted, is on it");
                }
                // As with routines, a schedule that the user deleted under a routine the device
                // deleted needs no telling.
                if (schedule.touched && !schedule.deleted && !isTold) {
                    fault(name + ", whose routine the device deleted, was changed and nothing says so");
                }
            } else if (there && !isTold) {
                fault(name + " was deleted, yet the device holds it and nothing says so");
            }
        }
        for (const ScheduledRoutine* schedule : unmatched) {
            // One the user added and the window could not bring as it is may be there as it was
            // once, where the window told so.
            const auto routine = routineOf.find(schedule->routineId);
            // A leftover schedule of a model routine is excused where the log tells a schedule
            // change for that routine.
            if (routine != routineOf.end() && told(lines, "schedule", model.routines[routine->second].labels)) {
                continue;
            }
            fault("the device holds a schedule (id " + std::to_string(schedule->id) + ") of "
                + routineKey(schedule->routineId) + " at " + timeText(schedule->hour, schedule->minute)
                + " that no one set");
        }
    }

    void checkWindowShowsDevice()
    {
        const TavrikBleCentral& controller = *world.controller;
        // Tags are compared as sets of id, UID key and name, so order does not matter.
        std::set<std::tuple<std::uint32_t, std::string, std::string>> shownTags;
        std::set<std::tuple<std::uint32_t, std::string, std::string>> heldTags;
        for (const TagInfo& tag : controller.tags()) {
            shownTags.emplace(tag.id, tagUidKey(tag.uid), tag.name);
        }
        for (const TagInfo& tag : device.tags) {
            heldTags.emplace(tag.id, tagUidKey(tag.uid), tag.name);
        }
        if (shownTags != heldTags) {
            fault("the window shows other tags than the device holds");
        }
        std::set<std::pair<std::uint32_t, std::string>> shownRoutines;
        std::set<std::pair<std::uint32_t, std::string>> heldRoutines;
        for (const RoutineSummary& routine : controller.routineSummaries()) {
            shownRoutines.emplace(routine.id, routine.label);
        }
        for (const RoutinePayload& routine : device.routines) {
            heldRoutines.emplace(routine.id, routine.label);
            // Steps are compared only for routines whose detail the window holds.
            const auto detail = controller.routineDetails().find(routine.id);
            if (detail == controller.routineDetails().end()) {
                continue;
            }
            std::vector<StepView> shownSteps;
            std::vector<RoutineStepModel> steps = detail->second.steps;
            // Sorted by position, as deviceSteps sorts the device's steps, so both lists are in
            // the same order.
            std::ranges::stable_sort(steps, {}, &RoutineStepModel::position);
            for (const RoutineStepModel& step : steps) {
                shownSteps.emplace_back(step.instruction, uidOfDeviceTag(step.tagId));
            }
            if (shownSteps != deviceSteps(routine)) {
                fault("the window shows routine " + quoted(routine.label) + " with steps " + describe(shownSteps)
                    + ", the device holds " + describe(deviceSteps(routine)));
            }
        }
        if (shownRoutines != heldRoutines) {
            fault("the window shows other routines than the device holds");
        }
        // Schedules are compared as sets of id, routine id, hour and minute.
        std::set<std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t>> shownSchedules;
        std::set<std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t>> heldSchedules;
        for (const ScheduledRoutine& schedule : controller.schedules()) {
            shownSchedules.emplace(schedule.id, schedule.routineId, schedule.hour, schedule.minute);
        }
        for (const ScheduledRoutine& schedule : device.schedules) {
            heldSchedules.emplace(schedule.id, schedule.routineId, schedule.hour, schedule.minute);
        }
        if (shownSchedules != heldSchedules) {
            fault("the window shows other schedules than the device holds");
        }
    }
};

} // namespace

// Builds a fresh Oracle on each call, so the matched sets and faults start empty.
std::vector<std::string> awayRoadFaults(const AwayRoadModel& model, const AwayRoadWorld& world)
{
    return Oracle(model, world).faults();
}

} // namespace tavrik::test
