/*
 * Tests replayRoutineEdit. It takes a base routine, an edited copy of it and the routine the
 * device now holds. It returns the current routine with the edit's changes laid over it, plus a
 * count of edited nodes that no longer exist. Each case edits one copy of the fixed Morning
 * routine and changes a second copy as the device would. Both results are rendered by shape into
 * one text, so a whole routine is compared in one assertion.
 */
#include "TavrikCore/Routine/RoutineEditReplay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrik {
namespace {

using Step = RoutineStepModel;
using Group = RoutineGroupModel;

// Morning: a root step, a group holding one step, and a second root step.
RoutineDetailModel morning()
{
    // Step 11 is at root position 0, step 12 is inside group 10, and step 13 is at root position
    // 2, with group 10 at root position 1.
    return RoutineDetailModel { 1, "Morning", 3, 1, { 3 },
        { Step { 11, 0, 0, "3", 120, "Stretch", false }, Step { 12, 0, 10, "4", 30, "Sweep", false },
            Step { 13, 2, 0, "", 60, "Water plants", false } },
        { Group { 10, 1, "Quick tidy", RoutineGroupMode::timebox, 300 } }, true };
}

Step* step(RoutineDetailModel& routine, std::uint32_t id)
{
    const auto found = std::find_if(
        routine.steps.begin(), routine.steps.end(), [id](const Step& candidate) { return candidate.stepId == id; });
    // Returns nullptr for an unknown id. The cases dereference the result directly, so they only
    // name steps that their copy still holds.
    return found == routine.steps.end() ? nullptr : &*found;
}

// The routine as the step list shows it: its title, then each parent's entries in order.
std::string shape(const RoutineDetailModel& routine)
{
    struct Entry {
        std::uint32_t parent;
        std::int64_t position;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const Step& each : routine.steps) {
        entries.push_back({ each.parentId, each.position,
            "step " + std::to_string(each.stepId) + " " + std::to_string(each.seconds) + "s " + each.instruction });
    }
    for (const Group& each : routine.groups) {
        entries.push_back({ 0, each.position, "group " + std::to_string(each.groupId) + " " + each.label });
    }
    // Groups are always entered with parent 0, so root entries sort first by position, followed by
    // each group's children.
    std::sort(entries.begin(), entries.end(), [](const Entry& lhs, const Entry& rhs) {
        return lhs.parent != rhs.parent ? lhs.parent < rhs.parent : lhs.position < rhs.position;
    });
    std::string text = routine.label;
    for (const Entry& entry : entries) {
        text += " | " + (entry.parent ? "in " + std::to_string(entry.parent) + ": " : std::string()) + entry.text;
    }
    return text;
}

TEST(RoutineEditReplay, TakesOverWhatTheEditChangedOntoWhatTheDeviceNowHolds)
{
    struct Case {
        const char* name;
        std::function<void(RoutineDetailModel&)> edit;
        std::function<void(RoutineDetailModel&)> device;
        std::string expected;
        std::size_t lost = 0;
    };
    const std::vector<Case> cases {
        { "a duration, the device unchanged", [](auto& r) { step(r, 11)->seconds = 165; },
            [](auto&) {}, "Morning | step 11 165s Stretch | group 10 Quick tidy | step 13 60s Water plants | in 10: step 12 30s Sweep" },
        { "a duration, another step changed on the device", [](auto& r) { step(r, 11)->seconds = 165; },
            [](auto& r) { step(r, 13)->instruction = "Feed cat"; },
            "Morning | step 11 165s Stretch | group 10 Quick tidy | step 13 60s Feed cat | in 10: step 12 30s Sweep" },
        { "the same step's other field changed on the device", [](auto& r) { step(r, 11)->seconds = 165; },
            [](auto& r) { step(r, 11)->instruction = "Stretch well"; },
            "Morning | step 11 165s Stretch well | group 10 Quick tidy | step 13 60s Water plants | in 10: step 12 30s "
            "Sweep" },
        { "a duration of a step the device deleted", [](auto& r) { step(r, 11)->seconds = 165; },
            [](auto& r) { std::erase_if(r.steps, [](const Step& s) { return s.stepId == 11; }); },
            "Morning | group 10 Quick tidy | step 13 60s Water plants | in 10: step 12 30s Sweep", 1 },
        { "a group's name, the device renamed the routine", [](auto& r) { r.groups[0].label = "Quick tidy now"; },
            [](auto& r) { r.label = "Early"; },
            "Early | step 11 120s Stretch | group 10 Quick tidy now | step 13 60s Water plants | in 10: step 12 30s "
            "Sweep" },
        { "a step dropped first, the device added a step",
            [](auto& r) {
                // Step 13 is dropped to the front by giving it -1 and shifting 11 and the group to
                // 1 and 2. The result keeps that order and places the device's new step 14, at 3,
                // after them.
                step(r, 13)->position = -1;
                step(r, 11)->position = 1;
                r.groups[0].position = 2;
            },
            [](auto& r) {
                r.steps.push_back(Step { 14, 3, 0, "", 10, "Breathe", false });
            },
            "Morning | step 13 60s Water plants | step 11 120s Stretch | group 10 Quick tidy | step 14 10s Breathe | "
            "in 10: step 12 30s Sweep" },
        { "a step dropped into the group the device deleted",
            [](auto& r) {
                step(r, 13)->parentId = 10;
                step(r, 13)->position = 1;
            },
            [](auto& r) {
                // The device removed group 10 and moved its step to the root. The edit's move of
                // 13 into that group has nowhere to land, so 13 stays at the root after 12. lost
                // stays 0, since the step itself still exists.
                r.groups.clear();
                step(r, 12)->parentId = 0;
                step(r, 12)->position = 1;
                step(r, 13)->position = 2;
            },
            "Morning | step 11 120s Stretch | step 12 30s Sweep | step 13 60s Water plants" },
        { "a step deleted, the device changed another",
            [](auto& r) {
                // The edit deletes step 11 and renumbers; the device changes step 12. Both changes
                // appear in the result.
                std::erase_if(r.steps, [](const Step& s) { return s.stepId == 11; });
                r.groups[0].position = 0;
                step(r, 13)->position = 1;
            },
            [](auto& r) { step(r, 12)->seconds = 45; },
            "Morning | group 10 Quick tidy | step 13 60s Water plants | in 10: step 12 45s Sweep" },
        { "a step added, the device changed another",
            [](auto& r) {
                // Step 15 is new to the edit, at root position 3; it is kept alongside the
                // device's change to step 13.
                r.steps.push_back(Step { 15, 3, 0, "", 60, "Stretch again", false });
            },
            [](auto& r) { step(r, 13)->seconds = 90; },
            "Morning | step 11 120s Stretch | group 10 Quick tidy | step 13 90s Water plants | step 15 60s Stretch "
            "again | in 10: step 12 30s Sweep" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const RoutineDetailModel base = morning();
        RoutineDetailModel edited = base;
        test.edit(edited);
        RoutineDetailModel current = base;
        test.device(current);

        const ReplayedRoutineEdit replayed = replayRoutineEdit(base, edited, current);
        EXPECT_EQ(shape(replayed.routine), test.expected);
        EXPECT_EQ(replayed.lostNodes, test.lost);
        // No case edits the start tags, so the result must carry the device's copy of them.
        EXPECT_EQ(replayed.routine.startTagIds, current.startTagIds);
    }
}

TEST(RoutineEditReplay, OntoAnUnchangedRoutineGivesTheEditItself)
{
    const RoutineDetailModel base = morning();
    RoutineDetailModel edited = base;
    // This edit touches the label, the start tags, a step's parent and position, and a group field
    // all at once.
    edited.label = "Morning run";
    edited.startTagIds = { 3, 4 };
    step(edited, 12)->parentId = 0;
    step(edited, 12)->position = 3;
    edited.groups[0].timeLimitSeconds = 600;

    const ReplayedRoutineEdit replayed = replayRoutineEdit(base, edited, base);
    // Compared through syncSignature, the same check the model uses to tell an edited record from
    // a confirmed one.
    EXPECT_EQ(replayed.routine.syncSignature(), edited.syncSignature());
    EXPECT_EQ(replayed.lostNodes, 0u);
}

} // namespace
} // namespace tavrik
