/*
 * Tests the controller's routine editing and routine control against a fake device loaded with
 * three tags, two routines and two schedules. Each test drives createRoutine, updateRoutine,
 * deleteRoutine or triggerRoutine, or delivers device messages. It then checks the commands the
 * device received, the controller's summaries, details, routine list and schedules, the routine
 * error, and the probe's baseline and awaited-echo state. The fixture's load() rebuilds the
 * controller for a chosen data version, and sent() settles before reading the commands. Table
 * tests reload inside their loop, so each case starts from the device's data rather than from the
 * previous case's edits.
 */
#include "tests/controller/ControllerTestSupport.hpp"

#include "TavrikCore/Model/SyncImportError.hpp"
#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "TavrikCore/Routine/RoutineDraft.hpp"

#include <functional>

namespace tavrik::test {
namespace {

// Only id, position, tag id and instruction vary; by the field order detailMessage uses, the fixed
// values are parent 0, 30 seconds and unstoppable 0.
RoutineStepPayload stepPayload(std::uint32_t id, std::int64_t position, std::string tagId, std::string instruction = "")
{
    return { id, position, 0, std::move(tagId), 30, std::move(instruction), 0 };
}

// The minute is left at its default, so schedules differ only by hour; the rename test relies on
// that for their 07:00 and 21:00 order.
ScheduledRoutine schedule(std::uint32_t id, std::uint32_t routineId, std::int64_t hour, std::string label)
{
    ScheduledRoutine schedule;
    schedule.id = id;
    schedule.routineId = routineId;
    schedule.hour = hour;
    schedule.days = 127;
    schedule.enabled = true;
    schedule.label = std::move(label);
    return schedule;
}

// Step id 0 is allowed here; the create test shows such a step being given an id by the
// controller.
RoutineStepDraft stepDraft(std::uint32_t stepId, std::int64_t position, std::string tagId, std::uint32_t parentId = 0)
{
    RoutineStepDraft step;
    step.stepId = stepId;
    step.position = position;
    step.parentId = parentId;
    step.tagId = std::move(tagId);
    step.seconds = 30;
    return step;
}

// A device with three tags and two routines: Morning (one step, start tag 9, one schedule) and
// Evening (two steps, one schedule).
class ControllerRoutineTest : public ControllerTest {
protected:
    // The locale is set before the first load so the label ordering of routineList is computed
    // under it from the start.
    void SetUp() override
    {
        clock.locale = "en_US";
        addDevice();
        device->data.tags = { { 7, "04 01", "Desk" }, { 9, "04 02", "Door" }, { 12, "04 03", "Bed" } };
        // Evening's steps use tags 12 and 7, and Morning owns start tag 9; the refusal and
        // reference-check tests build their errors on these ids.
        device->data.routines = {
            { 1, "Morning", { stepPayload(1, 0, "7", "Stretch") }, {}, { 9 } },
            { 2, "Evening", { stepPayload(1, 0, "12", "Read"), stepPayload(2, 1, "7") }, {}, {} },
        };
        // Schedule 1 belongs to Evening at 21 and schedule 2 to Morning at 7, so the schedule
        // order is the reverse of the id order.
        device->data.schedules = { schedule(1, 2, 21, "Evening"), schedule(2, 1, 7, "Morning") };
        load();
    }

    // Before version 9 the device sends groups as "timeboxes"; there Evening holds one.
    void load(std::int64_t dataVersion = 9)
    {
        // Dropping the controller first means every load starts with no routine error, no awaited
        // echoes and a fresh local id counter.
        controller.reset();
        device->data.dataVersion = dataVersion;
        // Cleared on every load, so a JSON rewrite made for an older version never leaks into a
        // later load at version 9.
        device->syncDataJson.reset();
        // Below version 9, the sync data are sent as raw JSON in which each routine's groups key
        // is replaced by an empty timeboxes array.
        if (dataVersion < 9) {
            Json data = toJson(device->data);
            for (Json& routine : data["routines"]) {
                routine.erase("groups");
                routine["timeboxes"] = Json::array();
            }
            // Index 1 is Evening, which gets one timebox; this is why saving Evening on version 8
            // is refused even after its groups are cleared from the draft.
            data["routines"][1]["timeboxes"].push_back(
                { { "id", 30 }, { "position", 2 }, { "label", "Box" }, { "timeLimitSeconds", 600 } });
            device->syncDataJson = data;
        }
        loadFromDevice();
        ASSERT_TRUE(controller->hasLoadedData());
        // Confirms the controller took the version from the device, since several refusals depend
        // on it.
        ASSERT_EQ(controller->deviceSyncDataVersion(), dataVersion);
    }

    // at() throws when the routine has no detail, so this is only for routines whose detail was
    // loaded or saved.
    RoutineDraft draftOf(std::uint32_t id) const { return RoutineDraft(controller->routineDetails().at(id)); }

    // No id makes this a draft for createRoutine; a missing step list gives a routine with no
    // steps, which awaits no echo.
    static RoutineDraft newDraft(
        std::string label, std::vector<RoutineStepDraft> steps = {}, std::vector<std::uint32_t> startTags = {})
    {
        return RoutineDraft(std::nullopt, std::move(label), std::move(startTags), std::move(steps), {});
    }

    // Settling first lets queued commands reach the fake device before the list is read.
    std::vector<std::string> sent()
    {
        settle();
        return device->receivedCommands();
    }

    std::vector<std::string> sentSince(std::size_t count)
    {
        const std::vector<std::string> all = sent();
        // The count is clamped to the list size, so a stale count yields an empty list instead of
        // an iterator past the end.
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end() };
    }

    void deliver(const Json& message)
    {
        device->send(message);
        settle();
    }

    // Entries come in summary order, which follows the device's order plus appended creates,
    // unlike routineList below.
    std::vector<std::string> summaryLabels() const
    {
        std::vector<std::string> labels;
        for (const RoutineSummary& summary : controller->routineSummaries()) {
            labels.push_back(std::to_string(summary.id) + ":" + summary.label);
        }
        return labels;
    }

    // Entries come in the controller's display order, which the tests expect to be by label; for
    // example Afternoon, Evening, Morning.
    std::vector<std::string> routineList() const
    {
        std::vector<std::string> labels;
        for (const ScheduleDefinition& routine : controller->routines()) {
            labels.push_back(std::to_string(routine.id) + ":" + routine.label);
        }
        return labels;
    }

    // The device's echo of a stored detail, as a "routine_detail" message.
    static Json detailMessage(const RoutineDetailModel& detail)
    {
        // Counts are taken from the detail's own vectors, and groups are always sent empty; the
        // tests only echo routines without groups.
        Json steps = Json::array();
        for (const RoutineStepModel& step : detail.steps) {
            steps.push_back(toJson(RoutineStepPayload { step.stepId, step.position, step.parentId, step.tagId,
                step.seconds, step.instruction, step.unstoppable ? 1 : 0 }));
        }
        return { { "type", "routine_detail" }, { "id", detail.id }, { "label", detail.label },
            { "stepCount", detail.steps.size() }, { "groupCount", detail.groups.size() },
            { "startTagIds", detail.startTagIds }, { "steps", steps }, { "groups", Json::array() } };
    }
};

TEST_F(ControllerRoutineTest, CreateAppliesAtOnceAndSendsTheRoutineThenItsSteps)
{
    // Routines 1 and 2 are loaded, so the first local id is 3.
    ASSERT_EQ(probe().nextLocalRoutineId(), 3u);
    RoutineStepDraft first = stepDraft(11, 0, " 12 ");
    first.instruction = "Say \"hi\"";
    // The tag " 12 " is trimmed to "12", and start tags {12, 7} are sent sorted as "7,12"; the
    // step given id 0 goes out as id 12.
    const std::optional<std::uint32_t> id
        = controller->createRoutine(newDraft("Afternoon", { first, stepDraft(0, 1, "7") }, { 12, 7 }));

    ASSERT_EQ(id, 3u);
    // Creates of the routine and of each step come first, then a move of every root step to its
    // position.
    EXPECT_EQ(sent(),
        (std::vector<std::string> {
            "routine:create id=3 label=\"Afternoon\" startTagIds=\"7,12\"",
            "steps:create routineId=3 id=11 parentId=0 position=0 tagId=\"12\" seconds=30 instruction=\"Say "
            "\\\"hi\\\"\" "
            "unstoppable=0",
            "steps:create routineId=3 id=12 parentId=0 position=1 tagId=\"7\" seconds=30 instruction=\"\" "
            "unstoppable=0",
            "steps:move routineId=3 id=11 parentId=0 position=0",
            "steps:move routineId=3 id=12 parentId=0 position=1",
        }));
    EXPECT_EQ(summaryLabels(), (std::vector<std::string> { "1:Morning", "2:Evening", "3:Afternoon" }));
    EXPECT_EQ(controller->routineSummaries().back(), (RoutineSummary { 3, "Afternoon", 2, 0, 2 }));
    // Afternoon sorts before Evening and Morning, so the new routine leads the list while it
    // trails the summaries.
    EXPECT_EQ(routineList(), (std::vector<std::string> { "3:Afternoon", "2:Evening", "1:Morning" }));
    const RoutineDetailModel& detail = controller->routineDetails().at(3);
    EXPECT_EQ(detail.startTagIds, (std::vector<std::uint32_t> { 7, 12 }));
    EXPECT_EQ(detail.steps[0].tagId, "12");
    // The create awaits the device's detail echo carrying this exact signature.
    EXPECT_EQ(probe().pendingRoutineDetailSignatures().at(3), detail.syncSignature());
    // The create is taken as saved at once: nothing is left unsaved between baseline and current
    // state.
    EXPECT_EQ(probe().baselineSnapshot(), probe().currentSnapshot());
    EXPECT_EQ(probe().nextLocalRoutineId(), 4u);
    EXPECT_EQ(controller->routineError(), std::nullopt);
}

TEST_F(ControllerRoutineTest, NewRoutineIdsNeverWrapToZero)
{
    // This is the largest 32-bit id; the next ids must not be taken by adding one to it, which
    // would give 0.
    device->data.routines.push_back({ 4294967295U, "Last", {}, {}, {} });
    load();
    // The gap at 3 is used instead, then 4.
    EXPECT_EQ(controller->createRoutine(newDraft("Next")), 3u);
    EXPECT_EQ(controller->createRoutine(newDraft("After")), 4u);
    EXPECT_EQ(sent(),
        (std::vector<std::string> { "routine:create id=3 label=\"Next\"", "routine:create id=4 label=\"After\"" }));
}

TEST_F(ControllerRoutineTest, CreateOfAnEmptyRoutineSendsOnlyTheRoutineAndAwaitsNoEcho)
{
    EXPECT_EQ(controller->createRoutine(newDraft("Blank")), 3u);
    EXPECT_EQ(sent(), (std::vector<std::string> { "routine:create id=3 label=\"Blank\"" }));
    // With no steps there is no detail echo to wait for, yet the detail is still stored locally.
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
    EXPECT_TRUE(controller->routineDetails().contains(3));
}

TEST_F(ControllerRoutineTest, RefusedSavesChangeNothingButTheError)
{
    // Only the limit is set, so the mode stays at the draft's default; the case name calls it a
    // timebox.
    RoutineGroupDraft zeroTimebox;
    zeroTimebox.groupId = 50;
    zeroTimebox.label = "Box";
    zeroTimebox.timeLimitSeconds = 0;
    // A rotation carrying a time limit is refused with the same message as a timebox without one.
    RoutineGroupDraft timedRotation;
    timedRotation.groupId = 50;
    timedRotation.label = "Spin";
    timedRotation.mode = RoutineGroupMode::rotation;
    timedRotation.timeLimitSeconds = 5;
    RoutineGroupDraft validGroup(Uuid::make(), 50, 1, "Box", RoutineGroupMode::timebox, 600);
    const auto withGroup = [](RoutineDraft draft, const RoutineGroupDraft& group) {
        draft.groups.push_back(group);
        return draft;
    };

    struct Case {
        std::string name;
        std::int64_t dataVersion;
        std::optional<std::uint32_t> updating; // nothing: a create
        std::function<RoutineDraft()> draft;
        std::string error;
    };
    // The title checks ignore case and surrounding whitespace: "  morning\n" and "MORNING " both
    // clash with Morning. For a create, step and start-tag errors name the would-be id 3.
    const std::vector<Case> cases {
        { "empty label", 9, std::nullopt, []() { return newDraft(""); }, "Label required" },
        { "empty label on update", 9, 2u,
            [this]() {
                RoutineDraft draft = draftOf(2);
                draft.label.clear();
                return draft;
            },
            "Label required" },
        { "title of another routine", 9, std::nullopt, []() { return newDraft("  morning\n"); },
            "Routine title already exists" },
        { "rename onto another routine", 9, 2u,
            [this]() {
                RoutineDraft draft = draftOf(2);
                draft.label = "MORNING ";
                return draft;
            },
            "Routine title already exists" },
        { "timebox without a limit", 9, std::nullopt, [&]() { return withGroup(newDraft("Grouped"), zeroTimebox); },
            "Invalid group time limit" },
        { "rotation with a limit", 9, 1u, [&]() { return withGroup(draftOf(1), timedRotation); },
            "Invalid group time limit" },
        { "group on old firmware", 8, std::nullopt, [&]() { return withGroup(newDraft("Grouped"), validGroup); },
            "Update Tavrik firmware before editing groups." },
        { "group added on old firmware", 8, 1u, [&]() { return withGroup(draftOf(1), validGroup); },
            "Update Tavrik firmware before editing routines containing groups." },
        { "routine holding a group on old firmware", 8, 2u,
            [this]() {
                RoutineDraft draft = draftOf(2);
                draft.groups.clear();
                draft.label = "Night";
                return draft;
            },
            "Update Tavrik firmware before editing routines containing groups." },
        // The group check comes before the title check.
        { "group and no title on old firmware", 8, std::nullopt, [&]() { return withGroup(newDraft(""), validGroup); },
            "Update Tavrik firmware before editing groups." },
        { "step without a numeric tag", 9, std::nullopt, []() { return newDraft("Tagless", { stepDraft(1, 0, "A1") }); },
            "Routine 3 step 1 must reference a numeric tag id" },
        { "step with a missing tag", 9, 2u,
            [this]() {
                RoutineDraft draft = draftOf(2);
                draft.steps[1].tagId = "44";
                return draft;
            },
            "Routine 2 step 2 references missing tag id 44" },
        { "start tag of another routine", 9, std::nullopt, []() { return newDraft("Door", {}, { 9 }); },
            "Start tag id 9 is assigned to routines 1 and 3" },
        { "repeated start tag", 9, 2u,
            [this]() {
                RoutineDraft draft = draftOf(2);
                draft.startTagIds = { 7, 7 };
                return draft;
            },
            "Routine 2 contains repeated or invalid start tags" },
    };
    // Each case reloads at its own data version, then snapshots everything a save could touch
    // before trying it.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        load(test.dataVersion);
        const auto summaries = controller->routineSummaries();
        const auto details = controller->routineDetails();
        const auto schedules = controller->schedules();
        const auto baseline = probe().baselineSnapshot();
        const std::size_t sentBefore = sent().size();
        const RoutineDraft draft = test.draft();

        if (test.updating) {
            EXPECT_FALSE(controller->updateRoutine(*test.updating, draft));
        } else {
            EXPECT_EQ(controller->createRoutine(draft), std::nullopt);
        }
        EXPECT_EQ(controller->routineError(), test.error);
        EXPECT_EQ(sentSince(sentBefore), std::vector<std::string> {});
        EXPECT_EQ(controller->routineSummaries(), summaries);
        EXPECT_EQ(controller->routineDetails(), details);
        EXPECT_EQ(controller->schedules(), schedules);
        EXPECT_EQ(probe().baselineSnapshot(), baseline);
        EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
        // A refused create does not consume a local id.
        EXPECT_EQ(probe().nextLocalRoutineId(), 3u);
    }
}

TEST_F(ControllerRoutineTest, TagReferenceCheckCoversEveryRoutineWithTheGivenOnesInPlace)
{
    // validateRoutineTagReferences reports a failure by throwing SyncImportError; this helper
    // turns that into its message, or into an empty string on success.
    const auto refusal = [&](const std::vector<RoutineDetailModel>& details) -> std::string {
        try {
            probe().validateRoutineTagReferences(details);
        } catch (const SyncImportError& error) {
            return error.what();
        }
        return "";
    };
    RoutineDetailModel morning = controller->routineDetails().at(1);
    RoutineDetailModel evening = controller->routineDetails().at(2);
    RoutineDetailModel added;
    added.id = 3;
    added.label = "Added";
    // A new routine with no steps or start tags passes next to the loaded ones.
    EXPECT_EQ(refusal({ added }), "");
    evening.startTagIds = { 9 };
    // The given Evening replaces the loaded one while Morning keeps tag 9, so the clash names both
    // routines.
    EXPECT_EQ(refusal({ evening }), "Start tag id 9 is assigned to routines 1 and 2");
    morning.startTagIds.clear();
    // With both given, the cleared Morning replaces the loaded one and tag 9 is Evening's alone.
    EXPECT_EQ(refusal({ evening, morning }), "");
    const auto details = controller->routineDetails();

    // A broken routine the device sent refuses the save of another one.
    Json broken = detailMessage(details.at(2));
    // The second step of Evening now points at tag 99, which no loaded tag has.
    broken["steps"][1]["tagId"] = "99";
    deliver(broken);
    // The create itself is valid but is refused because Evening, taken from the device, now fails
    // the check.
    EXPECT_EQ(controller->createRoutine(newDraft("Fine", { stepDraft(1, 0, "7") })), std::nullopt);
    EXPECT_EQ(controller->routineError(), "Routine 2 step 2 references missing tag id 99");
}

// The check is spared for routines that passed it with the same tags; anything that may have
// broken one of them since (its detail from the device, a new tag list) has it checked again.
TEST_F(ControllerRoutineTest, TagReferenceCheckSeesWhatChangedSinceTheLastSave)
{
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string error;
    };
    const std::vector<Case> cases {
        { "another routine's detail from the device",
            [this] {
                Json broken = detailMessage(controller->routineDetails().at(2));
                broken["steps"][1]["tagId"] = "99";
                deliver(broken);
            },
            "Routine 2 step 2 references missing tag id 99" },
        { "a tag list without a tag another routine uses",
            [this] {
                deliver({ { "type", "tags_state" },
                    { "tags",
                        Json::array(
                            { toJson(TagInfo { 7, "04 01", "Desk" }), toJson(TagInfo { 9, "04 02", "Door" }) }) } });
            },
            "Routine 2 step 1 references missing tag id 12" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        load();
        // Each case reloads and first saves a valid rename, so Morning has passed the check with
        // the current tags.
        RoutineDraft renamed = draftOf(1);
        renamed.label = "Morning walk";
        ASSERT_TRUE(controller->updateRoutine(1, renamed));
        test.change();
        renamed.label = "Morning run";
        // Only the label changed since the passing save, yet the save is refused because the
        // change broke another routine.
        EXPECT_FALSE(controller->updateRoutine(1, renamed));
        EXPECT_EQ(controller->routineError(), test.error);
    }
}

// Renaming moves the routine alone in the list; the list stays what sorting every routine by
// label gives, equal labels (a device may send them) in the order the routines came.
TEST_F(ControllerRoutineTest, RenamesKeepTheRoutineListInLabelOrder)
{
    // Two labels differ only in case, and the ids are out of label order, to test a stable sort
    // that ignores case.
    SyncDataEnvelope data;
    data.dataVersion = 9;
    for (const auto& [id, label] : std::vector<std::pair<std::uint32_t, std::string>> {
             { 5, "beta" }, { 3, "Alpha" }, { 9, "BETA" }, { 1, "gamma" }, { 7, "Epsilon" } }) {
        data.routines.push_back({ id, label, {}, {}, {} });
    }
    // The test loads this data directly instead of through the fake device.
    controller->applySyncData(data, true, 9);
    const std::vector<std::pair<std::uint32_t, std::string>> renames {
        { 1, "Beta 2" }, // right after the two of the same label
        { 3, "Bet" }, // right before them
        { 7, "Aardvark" }, // to the front
        { 5, "zeta" }, // one of the two leaves for the end
        { 9, "alpha" },
        { 1, "b" },
    };
    for (const auto& [id, label] : renames) {
        SCOPED_TRACE(label);
        RoutineDraft draft = draftOf(id);
        draft.label = label;
        ASSERT_TRUE(controller->updateRoutine(id, draft));
        // After each rename, the kept list must match a full sort of the summaries under the test
        // clock.
        EXPECT_EQ(controller->routines(), sortedRoutineDefinitions(controller->routineSummaries(), clock));
        EXPECT_EQ(probe().baselineSnapshot(), probe().currentSnapshot());
    }
}

TEST_F(ControllerRoutineTest, RenameSendsOnlyTheLabelAndRelabelsItsSchedules)
{
    RoutineDraft draft = draftOf(1);
    // Only the case changes, which is not a clash with the routine's own title.
    draft.label = "MORNING";
    EXPECT_TRUE(controller->updateRoutine(1, draft));

    // Steps and start tags are unchanged, so the update carries only the label.
    EXPECT_EQ(sent(), (std::vector<std::string> { "routine:update id=1 label=\"MORNING\"" }));
    EXPECT_EQ(summaryLabels(), (std::vector<std::string> { "1:MORNING", "2:Evening" }));
    EXPECT_EQ(controller->routineDetails().at(1).label, "MORNING");
    // Schedules stay in schedule order (07:00 before 21:00) and carry the new name.
    ASSERT_EQ(controller->schedules().size(), 2u);
    // The Morning schedule at 07:00 stays first and takes the new label.
    EXPECT_EQ(controller->schedules()[0].label, "MORNING");
    EXPECT_EQ(controller->schedules()[1].label, "Evening");
    EXPECT_EQ(probe().pendingRoutineDetailSignatures().at(1), controller->routineDetails().at(1).syncSignature());
    EXPECT_EQ(probe().baselineSnapshot(), probe().currentSnapshot());
}

TEST_F(ControllerRoutineTest, StartTagChangesGoInTheUpdateSortedOrEmpty)
{
    RoutineDraft draft = draftOf(1);
    // The tags are sent sorted, whatever order the draft holds them in.
    draft.startTagIds = { 12, 7 };
    EXPECT_TRUE(controller->updateRoutine(1, draft));
    draft.startTagIds.clear();
    draft.label = "Dawn";
    EXPECT_TRUE(controller->updateRoutine(1, draft));
    // The second save carries the label and the start tags, both changed; a cleared list goes out
    // as an empty quoted string.
    EXPECT_EQ(sent(),
        (std::vector<std::string> {
            "routine:update id=1 startTagIds=\"7,12\"",
            "routine:update id=1 label=\"Dawn\" startTagIds=\"\"",
        }));
    EXPECT_EQ(controller->routineSummaries()[0], (RoutineSummary { 1, "Dawn", 1, 0, 0 }));
}

TEST_F(ControllerRoutineTest, StepChangesSendOnlyThePlannersCommands)
{
    RoutineDraft draft = draftOf(2);
    draft.steps[0].seconds = 45;
    // Only one step field changed, yet both root steps are moved again after the update.
    EXPECT_TRUE(controller->updateRoutine(2, draft));
    // The planner places every root entry again once anything changed.
    EXPECT_EQ(sent(),
        (std::vector<std::string> { "steps:update routineId=2 id=1 seconds=45",
            "steps:move routineId=2 id=1 parentId=0 position=0", "steps:move routineId=2 id=2 parentId=0 position=1" }));
    EXPECT_EQ(controller->routineDetails().at(2).steps[0].seconds, 45);
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().contains(2));
}

// Every device field of a step, edited in a draft of Evening, must reach the controller's routine and
// the device, as an update of a loaded step and in the create of a new one. A row per field, in the
// records' field order, so a field added to the records without a row here fails.
TEST_F(ControllerRoutineTest, EveryStepFieldTravelsFromTheDraftToTheDevice)
{
    // Each row names a step field, how to edit it in Evening's draft, one command the update must
    // send, and a fragment the create of that step must carry.
    struct Case {
        std::string_view field;
        std::uint32_t stepId; // the edited step, after the edit
        std::function<void(RoutineDraft&)> edit;
        std::string update; // one command an update of Evening sends
        std::string created; // what the create of the step carries
    };
    // It dereferences without a check, so each row's stepId must exist in the draft after its
    // edit.
    const auto stepOf = [](RoutineDraft& draft, std::uint32_t stepId) -> RoutineStepDraft& {
        return *std::find_if(draft.steps.begin(), draft.steps.end(),
            [&](const RoutineStepDraft& step) { return step.stepId == stepId; });
    };
    // Changing a step's id turns the update into a create of step 77. Position 5 is placed after
    // step 2 and sent as 1, and step 2 moved into group 50 is sent at position 0.
    const Case cases[] = {
        { "id", 77, [&](RoutineDraft& draft) { stepOf(draft, 1).stepId = 77; },
            "steps:create routineId=2 id=77 parentId=0 position=0 tagId=\"12\" seconds=30 instruction=\"Read\" "
            "unstoppable=0",
            "id=77" },
        { "position", 1, [&](RoutineDraft& draft) { stepOf(draft, 1).position = 5; },
            "steps:move routineId=2 id=1 parentId=0 position=1", "position=1" },
        { "parentId", 2,
            [&](RoutineDraft& draft) {
                draft.groups.emplace_back(Uuid::make(), 50, 2, "Box", RoutineGroupMode::timebox, 600);
                stepOf(draft, 2).parentId = 50;
            },
            "steps:move routineId=2 id=2 parentId=50 position=0", "parentId=50" },
        { "tagId", 1, [&](RoutineDraft& draft) { stepOf(draft, 1).tagId = "9"; },
            "steps:update routineId=2 id=1 tagId=\"9\"", "tagId=\"9\"" },
        { "seconds", 1, [&](RoutineDraft& draft) { stepOf(draft, 1).seconds = 45; },
            "steps:update routineId=2 id=1 seconds=45", "seconds=45" },
        { "instruction", 1, [&](RoutineDraft& draft) { stepOf(draft, 1).instruction = "Read twice"; },
            "steps:update routineId=2 id=1 instruction=\"Read twice\"", "instruction=\"Read twice\"" },
        { "unstoppable", 1, [&](RoutineDraft& draft) { stepOf(draft, 1).unstoppable = true; },
            "steps:update routineId=2 id=1 unstoppable=1", "unstoppable=1" },
    };
    // The rows must match the field-name list in size and order, so a new step field without a row
    // fails here.
    ASSERT_EQ(std::size(cases), routineStepFieldNames.size());

    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& row = cases[index];
        SCOPED_TRACE(std::string(row.field));
        EXPECT_EQ(row.field, routineStepFieldNames[index]);
        // Each row reloads, so the edits of earlier rows and their copies are gone.
        load();
        const RoutineDetailModel before = controller->routineDetails().at(2);
        RoutineDraft draft = draftOf(2);
        row.edit(draft);
        // Normalizing is what turns the raw position 5 into the position 1 the row expects.
        draft.normalizeHierarchy();
        const std::size_t sentBefore = sent().size();

        ASSERT_TRUE(controller->updateRoutine(2, draft));
        const RoutineDetailModel& after = controller->routineDetails().at(2);
        EXPECT_NE(after, before);
        EXPECT_NE(after.syncSignature(), before.syncSignature());
        // What the controller stored has the same signature as the draft that was saved.
        EXPECT_EQ(after.syncSignature(), draft.syncSignature());
        RoutineDraft stored(after);
        EXPECT_EQ(stepOf(stored, row.stepId).fields(), stepOf(draft, row.stepId).fields());
        const std::vector<std::string> updates = sentSince(sentBefore);
        EXPECT_NE(std::find(updates.begin(), updates.end(), row.update), updates.end())
            << testing::PrintToString(updates);

        // Without an id the same draft becomes a create; the new label avoids the duplicate-title
        // refusal.
        draft.id.reset();
        draft.label = "Copy";
        const std::size_t sentBeforeCreate = sent().size();
        const std::optional<std::uint32_t> created = controller->createRoutine(draft);
        ASSERT_TRUE(created);
        // The trailing space keeps id 7 from matching a command for id 77.
        const std::string createPrefix
            = "steps:create routineId=" + std::to_string(*created) + " id=" + std::to_string(row.stepId) + " ";
        const std::vector<std::string> creates = sentSince(sentBeforeCreate);
        const auto create = std::find_if(creates.begin(), creates.end(),
            [&](const std::string& command) { return command.starts_with(createPrefix); });
        ASSERT_NE(create, creates.end()) << testing::PrintToString(creates);
        EXPECT_NE(create->find(" " + row.created), std::string::npos) << *create;
    }
}

TEST_F(ControllerRoutineTest, UnchangedSaveSendsNothing)
{
    // A refused create leaves an error, so the next save can show that it clears it.
    controller->createRoutine(newDraft(""));
    ASSERT_TRUE(controller->routineError());
    const auto details = controller->routineDetails();

    // An unchanged save reports false but clears the earlier error and sends nothing.
    EXPECT_FALSE(controller->updateRoutine(2, draftOf(2)));
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(controller->routineDetails(), details);
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
}

TEST_F(ControllerRoutineTest, SavingARoutineWithoutADetailStoresItQuietly)
{
    // Routine 5 arrives only in the summary list, without a detail.
    deliver({ { "type", "routines_state" },
        { "routines",
            Json::array({ { { "id", 1 }, { "label", "Morning" } }, { { "id", 2 }, { "label", "Evening" } },
                { { "id", 5 }, { "label", "Later" } } }) } });
    ASSERT_FALSE(controller->routineDetails().contains(5));

    // Its first save stores a detail locally, with no command sent and no echo awaited.
    EXPECT_TRUE(controller->updateRoutine(5, newDraft("Later")));
    EXPECT_TRUE(controller->routineDetails().contains(5));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
}

TEST_F(ControllerRoutineTest, DeleteRemovesTheRoutineItsSchedulesAndItsAwaitedEcho)
{
    // The rename leaves an awaited echo for routine 1, which the delete must drop.
    RoutineDraft draft = draftOf(1);
    draft.label = "Renamed";
    controller->updateRoutine(1, draft);
    ASSERT_TRUE(probe().pendingRoutineDetailSignatures().contains(1));

    // The delete goes out after the update already queued.
    controller->deleteRoutine(1);
    EXPECT_EQ(sent(), (std::vector<std::string> { "routine:update id=1 label=\"Renamed\"", "routine:delete id=1" }));
    EXPECT_EQ(summaryLabels(), (std::vector<std::string> { "2:Evening" }));
    EXPECT_EQ(routineList(), (std::vector<std::string> { "2:Evening" }));
    EXPECT_FALSE(controller->routineDetails().contains(1));
    ASSERT_EQ(controller->schedules().size(), 1u);
    // The Morning schedule goes with its routine, leaving only Evening's.
    EXPECT_EQ(controller->schedules()[0].routineId, 2u);
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
    EXPECT_EQ(probe().baselineSnapshot(), probe().currentSnapshot());
}

TEST_F(ControllerRoutineTest, TheDevicesEchoDoesNotOverwriteALocalSave)
{
    // The before detail is kept to act as a stale echo later.
    const RoutineDetailModel before = controller->routineDetails().at(1);
    RoutineDraft draft = draftOf(1);
    draft.label = "Sunrise";
    draft.steps[0].seconds = 90;
    ASSERT_TRUE(controller->updateRoutine(1, draft));
    const RoutineDetailModel saved = controller->routineDetails().at(1);

    // The routine list from before the save keeps the local entry; the rest and the order are the device's.
    deliver({ { "type", "routines_state" },
        { "routines",
            Json::array({ { { "id", 4 }, { "label", "Noon" } },
                { { "id", 1 }, { "label", "Morning" }, { "stepCount", 1 } } }) } });
    // Routine 1 keeps its local label Sunrise, while routine 4 and the order come from the
    // device's list.
    EXPECT_EQ(summaryLabels(), (std::vector<std::string> { "4:Noon", "1:Sunrise" }));
    EXPECT_EQ(routineList(), (std::vector<std::string> { "4:Noon", "1:Sunrise" }));

    // A stale detail is dropped whole.
    const auto baseline = probe().baselineSnapshot();
    // The detail from before the save does not match the awaited signature, so it is ignored
    // whole.
    deliver(detailMessage(before));
    EXPECT_EQ(controller->routineDetails().at(1), saved);
    EXPECT_EQ(probe().baselineSnapshot(), baseline);
    EXPECT_EQ(summaryLabels(), (std::vector<std::string> { "4:Noon", "1:Sunrise" }));
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().contains(1));

    // The confirming detail is taken and ends the wait; later device data is taken as sent.
    deliver(detailMessage(saved));
    // The saved detail matched the awaited signature, so nothing is awaited any more.
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
    deliver(detailMessage(before));
    // With nothing awaited, the old detail is taken as the device's and replaces the local save.
    EXPECT_EQ(controller->routineDetails().at(1), before);
    EXPECT_EQ(summaryLabels(), (std::vector<std::string> { "4:Noon", "1:Morning" }));
    EXPECT_EQ(probe().baselineSnapshot(), probe().currentSnapshot());
}

TEST_F(ControllerRoutineTest, RoutineDetailOfANewRoutineIsRepairedAndAppended)
{
    controller->createRoutine(newDraft(""));
    // Routine 8 is unknown. Its first step's tag " 7" has a leading space, and the second step
    // repeats id 4, has position -1 and names its tag under "tag".
    deliver({ { "type", "routine_detail" }, { "id", 8 }, { "label", "alpha" }, { "startTagIds", Json::array({ 7 }) },
        { "steps",
            Json::array({ { { "id", 4 }, { "position", 0 }, { "tagId", " 7" }, { "seconds", 5 }, { "instruction", "" } },
                { { "id", 4 }, { "position", -1 }, { "tag", "12" }, { "seconds", 5 }, { "instruction", "" } } }) } });

    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(controller->routineSummaries().back(), (RoutineSummary { 8, "alpha", 2, 0, 1 }));
    EXPECT_EQ(routineList(), (std::vector<std::string> { "8:alpha", "2:Evening", "1:Morning" }));
    const RoutineDetailModel& detail = controller->routineDetails().at(8);
    ASSERT_EQ(detail.steps.size(), 2u);
    // The leading space is trimmed.
    EXPECT_EQ(detail.steps[0].tagId, "7");
    // The repeated id 4 is given 5.
    EXPECT_EQ(detail.steps[1].stepId, 5u);
    // The negative position becomes 1, after the first step.
    EXPECT_EQ(detail.steps[1].position, 1);
    EXPECT_EQ(detail.expectedStepCount, 2);
    // Local ids continue one past the largest known id, 8.
    EXPECT_EQ(probe().nextLocalRoutineId(), 9u);

    // Without an id or a label only the error is cleared.
    controller->createRoutine(newDraft(""));
    // Without an id no routine can be added; the earlier refused create's error is still cleared.
    deliver({ { "type", "routine_detail" }, { "label", "orphan" } });
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(controller->routineSummaries().size(), 3u);
}

TEST_F(ControllerRoutineTest, ActiveRoutineFollowsTheDevice)
{
    // The active entry names routine 2 at step 0; the context fills in the step's instruction and
    // its tag's name from the detail and the tag list.
    deliver({ { "type", "routines_state" },
        { "routines", Json::array({ { { "id", 1 }, { "label", "Morning" } }, { { "id", 2 }, { "label", "Evening" } } }) },
        { "active", { { "id", 2 }, { "step", 0 } } } });
    EXPECT_EQ(controller->activeRoutineContext(),
        (ActiveRoutineContext { 2, "Evening", 0, 2, std::string("Read"), std::string("Bed"), true }));

    // A rename elsewhere reaches the active record at once.
    RoutineDraft draft = draftOf(2);
    draft.label = "Night";
    // "abc" is not a numeric tag id, so this save is refused and the context keeps Evening.
    draft.steps[0].tagId = "abc";
    controller->updateRoutine(2, draft);
    EXPECT_EQ(controller->routineError(), "Routine 2 step 1 must reference a numeric tag id");
    // The padded id is trimmed to 7, so the step is now linked to Desk.
    draft.steps[0].tagId = " 7 ";
    controller->updateRoutine(2, draft);
    EXPECT_EQ(controller->activeRoutineContext(),
        (ActiveRoutineContext { 2, "Night", 0, 2, std::string("Read"), std::string("Desk"), true }));

    // A step whose tag is not saved is shown with an unlinked tag.
    deliver({ { "type", "routine_detail" }, { "id", 3 }, { "label", "Spare" },
        { "steps",
            Json::array({ { { "id", 1 }, { "position", 0 }, { "parentId", 0 }, { "tagId", "99" }, { "seconds", 30 },
                { "instruction", "Sweep" }, { "unstoppable", 0 } } }) } });
    // A trigger event for routine 3 makes it active at step 0; tag 99 is not in the tag list.
    deliver({ { "type", "routine_event" }, { "event", "trigger" }, { "id", 3 } });
    EXPECT_EQ(controller->activeRoutineContext(),
        (ActiveRoutineContext { 3, "Spare", 0, 1, std::string("Sweep"), std::string("Unlinked tag"), true }));

    // An empty routine list clears the active context.
    deliver({ { "type", "routines_state" }, { "routines", Json::array() } });
    EXPECT_EQ(controller->activeRoutineContext(), std::nullopt);
}

TEST_F(ControllerRoutineTest, ResettingRoutineStateLeavesNothingOfTheRoutines)
{
    deliver({ { "type", "routines_state" },
        { "routines", Json::array({ { { "id", 1 }, { "label", "Morning" } }, { { "id", 2 }, { "label", "Evening" } } }) },
        { "active", { { "id", 2 }, { "step", 0 } } } });
    EXPECT_FALSE(controller->createRoutine(newDraft("")));
    ASSERT_TRUE(controller->routineError());
    ASSERT_TRUE(controller->activeRoutineContext());
    ASSERT_FALSE(controller->routineDetails().empty());
    const std::vector<TagInfo> tags = controller->tags();

    int summaryChanges = 0;
    // Counts emissions during the reset; it must be exactly one.
    QObject::connect(controller.get(), &TavrikBleCentral::routineSummariesChanged, [&] { ++summaryChanges; });
    // The reset clears summaries, details, the error and the active context, but leaves tags
    // alone.
    probe().resetRoutineState();
    EXPECT_TRUE(controller->routineSummaries().empty());
    EXPECT_TRUE(controller->routineDetails().empty());
    EXPECT_EQ(controller->routineError(), std::nullopt);
    // The summaries' observer runs before the context goes, so it cannot bring the context back.
    EXPECT_EQ(controller->activeRoutineContext(), std::nullopt);
    // The reset emits the summaries signal once.
    EXPECT_EQ(summaryChanges, 1);
    EXPECT_EQ(controller->tags(), tags);
}

TEST_F(ControllerRoutineTest, RoutineEventsEndTheControlExchange)
{
    struct Case {
        Json event;
        std::optional<ActiveRoutineContext> context;
        std::optional<std::string> error;
        // Exchanges run first, each a start answered by this event.
        std::vector<Json> earlier {};
    };
    // Routine 77 is unknown, so its context has a built label and no step count, instruction or
    // tag.
    const ActiveRoutineContext unknown { 77, "Routine 77", 0, std::nullopt, std::nullopt, std::nullopt, true };
    const Json resumeAtStep3 { { "event", "resume" }, { "id", 1 }, { "step", 3 } };
    const std::vector<Case> cases {
        { { { "event", "trigger" }, { "id", 77 } }, unknown, std::nullopt },
        { resumeAtStep3, ActiveRoutineContext { 1, "Morning", 3, 1, std::nullopt, std::nullopt, true }, std::nullopt },
        // Keeps the step the resumed routine is at.
        { { { "event", "escape_required" }, { "id", 1 } },
            ActiveRoutineContext { 1, "Morning", 3, 1, std::nullopt, std::nullopt, true },
            "Strict escape armed on Tavrik. Hold the A button to begin.", { resumeAtStep3 } },
        { { { "event", "stop" }, { "id", 1 } }, std::nullopt, std::nullopt },
        { { { "event", "trigger" }, { "id", 1 } },
            ActiveRoutineContext { 1, "Morning", 0, 1, std::string("Stretch"), std::string("Desk"), true }, std::nullopt },
        { { { "event", "complete" }, { "id", 1 } }, std::nullopt, std::nullopt },
        { { { "event", "paused" }, { "id", 1 } }, std::nullopt, std::nullopt },
    };
    // Each exchange is a start of routine 1 answered with the given event.
    const auto startAnsweredBy = [this](Json event) {
        controller->triggerRoutine(1);
        event["type"] = "routine_event";
        deliver(event);
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.event.dump());
        // The escape_required case first runs a resume to step 3, so its context keeps that step.
        for (const Json& event : test.earlier) {
            startAnsweredBy(event);
        }
        startAnsweredBy(test.event);
        // stop, complete and paused clear the context; trigger starts at step 0 with Morning's
        // first step.
        EXPECT_EQ(controller->activeRoutineContext(), test.context);
        EXPECT_EQ(controller->routineError(), test.error);
        EXPECT_EQ(controller->syncStage(), SyncStage::completed());
        EXPECT_EQ(controller->syncMode(), std::nullopt);
        EXPECT_EQ(probe().pendingRoutineCommand(), std::nullopt);
        // The exchange no longer holds the link; the next case starts on the link of the load that follows.
        EXPECT_TRUE(idleMinuteEndsLink());
        // The idle minute ended the link; a second later the fixture's device has been loaded
        // again, so the next case starts connected.
        scheduler.advance(std::chrono::seconds(1));
        ASSERT_TRUE(controller->hasLoadedData());
    }

    // An event without its name or id is ignored entirely: the exchange still holds the link.
    controller->triggerRoutine(1);
    // The first message lacks the id and the second lacks the event name, so neither ends the
    // exchange.
    deliver({ { "type", "routine_event" }, { "event", "stop" } });
    deliver({ { "type", "routine_event" }, { "id", 1 } });
    EXPECT_FALSE(idleMinuteEndsLink());
}

TEST_F(ControllerRoutineTest, DeviceErrorsAndUnreadableMessagesFailTheExchange)
{
    // A device "error" answers the routine start that awaits its answer.
    controller->triggerRoutine(1);
    // An error without a message gives the generic text.
    deliver({ { "type", "error" } });
    EXPECT_EQ(controller->routineError(), "Routine error");
    // With data loaded the refusal shows at the routine only, the window stays connected and the
    // device's data are read again.
    EXPECT_TRUE(controller->isConnected());
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_TRUE(logContains("Loading Tavrik data again after a refused change"));
    // Over: the idle minute ends the link, and the load that follows opens the next one.
    EXPECT_TRUE(idleMinuteEndsLink());
    scheduler.advance(std::chrono::seconds(1));
    ASSERT_TRUE(controller->hasLoadedData());

    controller->triggerRoutine(1);
    // A message in the error is shown as given.
    deliver({ { "type", "error" }, { "message", "Routine busy" } });
    EXPECT_EQ(controller->routineError(), "Routine busy");
    EXPECT_TRUE(controller->isConnected());

    controller->triggerRoutine(1);
    const auto summaries = controller->routineSummaries();
    // A routine list that is not an array is refused; the summaries stay as they were.
    deliver({ { "type", "routines_state" }, { "routines", "not a list" } });
    EXPECT_EQ(controller->routineError(), "Invalid routine payload");
    EXPECT_EQ(controller->routineSummaries(), summaries);

    // A later routine message clears the error shown for the refused payload.
    deliver({ { "type", "routine_steps_state" } });
    EXPECT_EQ(controller->routineError(), std::nullopt);
    // The unreadable answer ended the exchange.
    EXPECT_TRUE(idleMinuteEndsLink());
}

TEST_F(ControllerRoutineTest, TriggerWaitsForOtherBluetoothWork)
{
    // The started load session makes the trigger be refused rather than queued.
    controller->beginSession(SyncMode::load);
    controller->triggerRoutine(2);
    EXPECT_EQ(controller->routineError(), "Finish the current Bluetooth task first");
    EXPECT_EQ(probe().pendingRoutineCommand(), std::nullopt);
    // Once the load is done, nothing of the refused start holds the link or reaches the device.
    settle();
    ASSERT_TRUE(controller->hasLoadedData());
    EXPECT_TRUE(idleMinuteEndsLink());
    const std::vector<std::string> commands = device->receivedCommands();
    // Nothing of the refused trigger was kept to be sent after the load.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "routine:trigger id=2"), 0);
}

TEST_F(ControllerRoutineTest, TriggerWhileConnectedTakesTheCommandAtOnce)
{
    // This create is refused and leaves an error, which the trigger that follows must clear.
    controller->createRoutine(newDraft(""));
    controller->triggerRoutine(2);
    // The start of routine 2 goes out at once, so nothing stays pending.
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(probe().pendingRoutineCommand(), std::nullopt);
    // Open until the device answers.
    EXPECT_FALSE(idleMinuteEndsLink());
}

} // namespace
} // namespace tavrik::test
