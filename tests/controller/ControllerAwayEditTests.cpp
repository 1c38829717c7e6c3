/*
 * Tests what the controller does with routine, tag, schedule and settings edits made while a
 * loaded fake device is out of range, or sent just before it went and left unanswered. The fixture
 * seeds the device, and its answerCommand hook applies commands to the device's store unless
 * hearing says they are lost or their answers are dropped. goAway drops and removes the
 * peripheral, and comeBack adds it again and waits out a load and a debounce. Each table-driven
 * test restores the device data from a copy, reloads, makes the edit, changes the device's data
 * meanwhile, brings it back, then checks the edits received since a mark, the error text shown and
 * the held state.
 */
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/DeviceStore.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include "TavrikCore/Routine/RoutineDraft.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// A loaded Tavrik that keeps what it is told, goes out of range and comes back: what the user
// edited meanwhile is applied over what it then holds, or told as not saved.
class ControllerAwayEditTest : public ControllerTest {
protected:
    // What becomes of the commands the device is sent: taken and answered, lost on the way, or
    // taken with the answer lost.
    enum class Hearing { answered, none, unanswered };
    // Read by the answer hook at every command, so a test can switch it between the edit, the time
    // away and the return.
    Hearing hearing = Hearing::answered;

    void SetUp() override
    {
        FakeTavrik& tavrik = addDevice();
        // Tags 3, 4, 5 named Desk, Door and Shelf; tests refer to them by these ids, and the last
        // one (Shelf, id 5) by back().
        tavrik.data.tags = { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Door" }, { 5, "04 A3", "Shelf" } };
        // Morning has group 10, holding step 12, as the later parentId=10 moves show; Evening uses
        // tag 4 only.
        tavrik.data.routines = {
            RoutinePayload { 1, "Morning",
                { RoutineStepPayload { 11, 0, 0, "3", 120, "Stretch", 0 },
                    RoutineStepPayload { 12, 0, 10, "4", 30, "Sweep", 0 } },
                { RoutineGroupPayload { 10, 1, "Quick tidy", RoutineGroupMode::timebox, 300 } }, {} },
            RoutinePayload { 2, "Evening", { RoutineStepPayload { 21, 0, 0, "4", 120, "Read", 0 } }, {}, {} },
        };
        // Schedule 7 for routine 1, which the routine-deleted cases must clear as well.
        tavrik.data.schedules = { recurringSchedule(7, 1, 8, 30, 62) };
        tavrik.answerCommand = [this](const std::string& channel, const std::string& command) {
            // Lost on the way: nothing applied, nothing answered.
            if (hearing == Hearing::none) {
                return std::vector<Json> {};
            }
            std::vector<Json> answers = DeviceStore::apply(device->data, channel, command);
            // Taken but the answer lost: the store already holds the change.
            if (hearing == Hearing::unanswered) {
                answers.clear();
            }
            return answers;
        };
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        // Every test starts from a loaded controller; a failed load stops it here.
        ASSERT_TRUE(controller->hasLoadedData());
    }

    // ASSERT here only leaves this helper, so callers follow it with HasFatalFailure.
    void goAway()
    {
        central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
        central.removePeripheral(device->peripheral());
        settle();
        ASSERT_FALSE(controller->hasLoadedData());
    }

    void comeBack()
    {
        central.addPeripheral(device->peripheral());
        // One second for the reconnect and reload; the load must be done by then.
        scheduler.advance(1s);
        EXPECT_TRUE(controller->hasLoadedData());
        // Sent by the time an edit's debounce is over.
        scheduler.advance(CommandPath::debounceDelay);
    }

    // The edits the device received from the `from`th command on.
    std::vector<std::string> editsSince(std::size_t from) const
    {
        const std::vector<std::string> all = device->receivedCommands();
        std::vector<std::string> edits;
        // Commands on the system: and clock: channels are left out, so only edits remain; from
        // must not exceed the count received.
        std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), std::back_inserter(edits),
            [](const std::string& command) { return !command.starts_with("system:") && !command.starts_with("clock:"); });
        return edits;
    }

    // A set makes the comparison ignore order and duplicate rows.
    static std::set<std::uint32_t> scheduleIds(const std::vector<ScheduledRoutine>& schedules)
    {
        std::set<std::uint32_t> ids;
        for (const ScheduledRoutine& schedule : schedules) {
            ids.insert(schedule.id);
        }
        return ids;
    }

    static std::vector<std::string> routineLabels(const std::vector<RoutinePayload>& routines)
    {
        std::vector<std::string> labels;
        for (const RoutinePayload& routine : routines) {
            labels.push_back(routine.label);
        }
        return labels;
    }

    RoutinePayload& deviceRoutine(std::uint32_t id)
    {
        // Callers pass only ids the device holds; there is no check for a missing one.
        return *std::ranges::find_if(device->data.routines, [id](const RoutinePayload& r) { return r.id == id; });
    }
};

TEST_F(ControllerAwayEditTest, AnEditMadeWhileAwayLandsOnWhatTheDeviceHoldsOrIsToldAsNotSaved)
{
    // Each case describes one edit and its outcome.
    struct Case {
        const char* name;
        // The user's edit while the device is away.
        std::function<void(const RoutineDetailModel& shownMorning)> edit;
        // What changed on the device meanwhile.
        std::function<void()> meanwhile;
        // A command the device must receive, or none when nothing may reach it.
        std::optional<std::string> sent;
        // Reads the pane error of the edited kind; told is the exact text expected there, or none.
        std::function<std::optional<std::string>()> error;
        std::optional<std::string> told;
        std::function<void()> check;
    };
    // Works from the Morning shown before the device went, not from the controller's current
    // state, as an editor left open would.
    const auto stepSeconds = [this](const RoutineDetailModel& shown) {
        RoutineDraft draft(shown, random);
        std::ranges::find_if(draft.steps, [](const RoutineStepDraft& s) { return s.stepId == 11; })->seconds = 165;
        EXPECT_TRUE(controller->updateRoutine(1, draft));
    };
    const auto routineError = [this] { return controller->routineError(); };
    // Nothing is sent for an item the device no longer holds; when one of several edited steps
    // survives, its edit goes and the rest is told as one step not saved.
    const std::vector<Case> cases {
        { "a step's duration, the device unchanged", stepSeconds, [] {}, "steps:update routineId=1 id=11 seconds=165",
            routineError, std::nullopt,
            [this] {
                // Both sides hold 165: the device took the command, and the window shows it.
                EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 165);
                EXPECT_EQ(controller->routineDetails().at(1).steps.front().seconds, 165);
            } },
        { "a step's duration, its instruction changed on the device", stepSeconds,
            [this] { deviceRoutine(1).steps.front().instruction = "Stretch well"; },
            "steps:update routineId=1 id=11 seconds=165", routineError, std::nullopt,
            [this] {
                // The device's own change to another field of the same step survives beside the
                // user's duration.
                const RoutineStepModel& shown = controller->routineDetails().at(1).steps.front();
                EXPECT_EQ(shown.seconds, 165);
                EXPECT_EQ(shown.instruction, "Stretch well");
                EXPECT_EQ(deviceRoutine(1).steps.front().instruction, "Stretch well");
            } },
        { "a step the device deleted", stepSeconds,
            [this] { std::erase_if(deviceRoutine(1).steps, [](const auto& s) { return s.id == 11; }); }, std::nullopt,
            routineError,
            "Not saved on Tavrik, as it no longer holds 1 edited step or group of routine \u201cMorning\u201d.",
            [this] { EXPECT_EQ(controller->routineDetails().at(1).steps.size(), 1u); } },
        { "a step the device deleted, beside one it still holds",
            [this](const RoutineDetailModel& shown) {
                // Step 11 gets 165 and step 12 gets 45; with 11 deleted on the device only step
                // 12's update can be sent, and the message counts 1 step.
                RoutineDraft draft(shown, random);
                for (RoutineStepDraft& step : draft.steps) {
                    step.seconds = step.stepId == 11 ? 165 : 45;
                }
                EXPECT_TRUE(controller->updateRoutine(1, draft));
            },
            [this] { std::erase_if(deviceRoutine(1).steps, [](const auto& s) { return s.id == 11; }); },
            "steps:update routineId=1 id=12 seconds=45", routineError,
            "Not saved on Tavrik, as it no longer holds 1 edited step or group of routine \u201cMorning\u201d.",
            [this] { EXPECT_EQ(controller->routineDetails().at(1).steps.front().seconds, 45); } },
        { "a routine the device deleted", stepSeconds,
            [this] {
                // Schedule 7 refers to routine 1, so deleting the routine clears the schedules as
                // well.
                std::erase_if(device->data.routines, [](const auto& r) { return r.id == 1; });
                device->data.schedules.clear();
            },
            std::nullopt, routineError,
            "Not saved on Tavrik, as it no longer holds the routine: routine \u201cMorning\u201d.",
            [this] { EXPECT_FALSE(controller->routineDetails().contains(1)); } },
        { "a tag's name", [this](const auto&) { controller->updateTag(5, "Top shelf"); }, [] {},
            "tag:update id=5 name=\"Top shelf\"", [this] { return controller->tagError(); }, std::nullopt,
            [this] { EXPECT_EQ(controller->tags().back().name, "Top shelf"); } },
        { "a tag the device deleted", [this](const auto&) { controller->updateTag(5, "Top shelf"); },
            [this] { device->data.tags.pop_back(); }, std::nullopt, [this] { return controller->tagError(); },
            "Not saved on Tavrik, as it no longer holds the tag: tag \u201cShelf\u201d renamed \u201cTop shelf\u201d.",
            [this] { EXPECT_EQ(controller->tags(), device->data.tags); } },
        { "a schedule's hour", [this](const auto&) { controller->setScheduleHour(7, 6); }, [] {},
            "schedule:update id=7 hour=6", [this] { return controller->scheduleError(); }, std::nullopt,
            [this] { EXPECT_EQ(controller->schedules().front().hour, 6); } },
    };
    // Each case starts from this copy, since the cases change the device's data.
    const SyncDataEnvelope original = device->data;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        device->data = original;
        // Reloading lets each case start from the restored data, not from the previous case's
        // leftovers.
        loadFromDevice();
        // Taken while loaded, before the device goes, as the view an open editor holds.
        const RoutineDetailModel shownMorning = controller->routineDetails().at(1);

        // Edits are counted only from this mark, so earlier loads do not count.
        const std::size_t before = device->receivedCommands().size();
        goAway();
        // Stops the case when goAway's assertion failed.
        ASSERT_FALSE(HasFatalFailure());
        test.edit(shownMorning);
        test.meanwhile();
        // The edit and the device's own change are both made while it is away; comeBack then shows
        // what the controller does with them.
        comeBack();

        const std::vector<std::string> sent = editsSince(before);
        if (test.sent) {
            // Only membership is checked, so other edits (such as moves) may be sent beside it.
            EXPECT_NE(std::ranges::find(sent, *test.sent), sent.end()) << ::testing::PrintToString(sent);
        } else {
            // With no expected command, no edit at all may reach the device.
            EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(sent);
        }
        EXPECT_EQ(test.error(), test.told);
        test.check();
    }
}

// Edits sent as the device went out of reach got no answer: once it is back, each item they changed
// is brought onto its data as the window showed it, which sends again what it did not take and
// nothing it took; an item it no longer holds is told as not saved.
TEST_F(ControllerAwayEditTest, AnEditLeftUnansweredWhenTheLinkWasLostIsBroughtOntoTheDeviceOnItsReturn)
{
    // Here the edit is made and sent while the device is present, under the case's hearing, and
    // only then is the link lost.
    struct Case {
        const char* name;
        Hearing hearing;
        std::function<void()> edit;
        std::function<void()> meanwhile;
        // The edits the device receives once it is back.
        std::vector<std::string> sent;
        std::function<std::optional<std::string>()> error;
        std::optional<std::string> told;
        std::function<void()> check;
    };
    // Drafts from the controller's current details, since the device is still present when the
    // edit is made.
    const auto stepSeconds = [this] {
        RoutineDraft draft(controller->routineDetails().at(1), random);
        std::ranges::find_if(draft.steps, [](const RoutineStepDraft& s) { return s.stepId == 11; })->seconds = 165;
        EXPECT_TRUE(controller->updateRoutine(1, draft));
    };
    const auto routineError = [this] { return controller->routineError(); };
    const auto tagError = [this] { return controller->tagError(); };
    // Checks that the device and window both hold the new duration.
    const auto heldSeconds = [this] {
        EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 165);
        EXPECT_EQ(controller->routineDetails().at(1).steps.front().seconds, 165);
    };
    // A never-heard routine edit brings the whole Morning back as shown: the duration, then moves
    // putting step 11 first, group 10 second and step 12 inside group 10. An edit taken without
    // its answer sends nothing more.
    const std::vector<Case> cases {
        { "a step's duration the device never heard", Hearing::none, stepSeconds, [] {},
            { "steps:update routineId=1 id=11 seconds=165", "steps:move routineId=1 id=11 parentId=0 position=0",
                "groups:move routineId=1 id=10 position=1", "steps:move routineId=1 id=12 parentId=10 position=0" },
            routineError, std::nullopt, heldSeconds },
        { "a step's duration the device never heard, its routine renamed there meanwhile", Hearing::none, stepSeconds,
            [this] { deviceRoutine(1).label = "Morning run"; },
            { "steps:update routineId=1 id=11 seconds=165", "steps:move routineId=1 id=11 parentId=0 position=0",
                "groups:move routineId=1 id=10 position=1", "steps:move routineId=1 id=12 parentId=10 position=0" },
            routineError, std::nullopt,
            [&] {
                // The rename made on the device meanwhile is kept on both sides; only the shown
                // layout and duration are resent.
                heldSeconds();
                EXPECT_EQ(deviceRoutine(1).label, "Morning run");
                EXPECT_EQ(controller->routineDetails().at(1).label, "Morning run");
            } },
        { "a step's duration the device took without an answer", Hearing::unanswered, stepSeconds, [] {}, {},
            routineError, std::nullopt, heldSeconds },
        { "a step's duration in a routine the device deleted", Hearing::none, stepSeconds,
            [this] {
                std::erase_if(device->data.routines, [](const auto& r) { return r.id == 1; });
                device->data.schedules.clear();
            },
            {}, routineError, "Not saved on Tavrik, as it no longer holds the routine: routine \u201cMorning\u201d.",
            [this] { EXPECT_FALSE(controller->routineDetails().contains(1)); } },
        { "a tag's name", Hearing::none, [this] { controller->updateTag(5, "Top shelf"); }, [] {},
            { "tag:update id=5 name=\"Top shelf\"" }, tagError, std::nullopt,
            [this] {
                // Both the device and window end with the new name.
                EXPECT_EQ(device->data.tags.back().name, "Top shelf");
                EXPECT_EQ(controller->tags().back().name, "Top shelf");
            } },
        { "a tag deleted", Hearing::none, [this] { EXPECT_TRUE(controller->deleteTag(5)); }, [] {},
            { "tag:delete id=5" }, tagError, std::nullopt,
            [this] {
                // Two of the three tags are left once the resent delete lands.
                EXPECT_EQ(device->data.tags.size(), 2u);
                EXPECT_EQ(controller->tags(), device->data.tags);
            } },
        { "a tag created, taken without an answer", Hearing::unanswered,
            [this] { controller->createTag("Lamp", "04 A9"); }, [] {}, {}, tagError, std::nullopt,
            [this] {
                // Taken silently, the create is not sent again, so the device holds exactly one
                // new tag.
                EXPECT_EQ(device->data.tags.size(), 4u);
                EXPECT_EQ(controller->tags(), device->data.tags);
            } },
        { "a tag created, never heard, its id given to the device's own tag meanwhile", Hearing::none,
            [this] { controller->createTag("Lamp", "04 A9"); },
            [this] {
                // The window gave the new tag id 6, one past Shelf's 5; the device takes 6 for its
                // own Bin, so the create goes out as id 7.
                device->data.tags.push_back({ 6, "04 C1", "Bin" });
            },
            { "tag:create id=7 uid=\"04 A9\" name=\"Lamp\"" }, tagError, std::nullopt,
            [this] {
                // Bin keeps id 6 and the window shows the same list, with Lamp at 7.
                EXPECT_EQ(device->data.tags,
                    (std::vector<TagInfo> { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Door" }, { 5, "04 A3", "Shelf" },
                        { 6, "04 C1", "Bin" }, { 7, "04 A9", "Lamp" } }));
                EXPECT_EQ(controller->tags(), device->data.tags);
            } },
        { "a schedule added, never heard", Hearing::none, [this] { controller->createSchedule(2); }, [] {},
            { "schedule:create routineId=2 type=recurring hour=8 minute=0 days=127 enabled=1" },
            [this] { return controller->scheduleError(); }, std::nullopt,
            [this] {
                // Exactly one schedule was added, for routine 2, and the window's ids match the
                // device's, whatever id the device gave it.
                ASSERT_EQ(device->data.schedules.size(), 2u);
                EXPECT_EQ(device->data.schedules.back().routineId, 2u);
                EXPECT_EQ(scheduleIds(controller->schedules()), scheduleIds(device->data.schedules));
            } },
        { "a schedule added, taken without an answer", Hearing::unanswered, [this] { controller->createSchedule(2); },
            [] {}, {}, [this] { return controller->scheduleError(); }, std::nullopt,
            [this] {
                // The silent create is not repeated: two schedules, not three.
                EXPECT_EQ(device->data.schedules.size(), 2u);
                EXPECT_EQ(scheduleIds(controller->schedules()), scheduleIds(device->data.schedules));
            } },
        { "a routine added, never heard", Hearing::none,
            [this] { EXPECT_TRUE(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {}))); }, [] {},
            { "routine:create id=3 label=\"Night\"" }, routineError, std::nullopt,
            [this] {
                // The resent create adds Night as the third routine, and the window lists three.
                ASSERT_EQ(device->data.routines.size(), 3u);
                EXPECT_EQ(device->data.routines.back().label, "Night");
                EXPECT_EQ(controller->routineSummaries().size(), 3u);
            } },
        { "a routine added, taken without an answer", Hearing::unanswered,
            [this] { EXPECT_TRUE(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {}))); }, [] {},
            {}, routineError, std::nullopt,
            [this] {
                // Three routines, not four: the create the device took silently is not sent again.
                ASSERT_EQ(device->data.routines.size(), 3u);
                EXPECT_EQ(controller->routineSummaries().size(), 3u);
            } },
        { "a routine added, never heard, its id given to the device's own routine meanwhile", Hearing::none,
            [this] { EXPECT_TRUE(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {}))); },
            [this] {
                // The window gave Night id 3; the device's own Bedtime takes 3 meanwhile, so the
                // create goes as id 4.
                device->data.routines.push_back(RoutinePayload {
                    3, "Bedtime", { RoutineStepPayload { 31, 0, 0, "3", 60, "Read book", 0 } }, {}, {} });
            },
            { "routine:create id=4 label=\"Night\"" }, routineError, std::nullopt,
            [this] {
                // Bedtime keeps its step: nothing meant for Night reaches it.
                EXPECT_EQ(routineLabels(device->data.routines),
                    (std::vector<std::string> { "Morning", "Evening", "Bedtime", "Night" }));
                EXPECT_EQ(deviceRoutine(3).steps.size(), 1u);
                EXPECT_EQ(controller->routineSummaries().size(), 4u);
            } },
        { "a routine added, its title taken on the device meanwhile", Hearing::none,
            [this] { EXPECT_TRUE(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {}))); },
            [this] { deviceRoutine(2).label = "Night"; }, {},
            routineError, "Not saved on Tavrik, as it could not be added (Routine title already exists): new routine \u201cNight\u201d.",
            [this] { EXPECT_EQ(device->data.routines.size(), 2u); } },
        { "a schedule's hour", Hearing::none, [this] { controller->setScheduleHour(7, 6); }, [] {},
            { "schedule:update id=7 hour=6" }, [this] { return controller->scheduleError(); }, std::nullopt,
            [this] { EXPECT_EQ(controller->schedules().front().hour, 6); } },
        { "Mute", Hearing::none, [this] { controller->setMuteNonAlarmSounds(true); }, [] {},
            { "settings:update muteNonAlarmSounds=1" }, [this] { return controller->settingsError(); }, std::nullopt,
            [this] {
                // Settings resent after the return: the device and window both show Mute on.
                EXPECT_EQ(device->data.settings->muteNonAlarmSounds, 1);
                EXPECT_TRUE(controller->muteNonAlarmSounds());
            } },
        { "Mute taken long before, changed on the device meanwhile", Hearing::answered,
            [this] {
                // Answered with the device present, then left past the answer bound so the change
                // stands as taken.
                controller->setMuteNonAlarmSounds(true);
                scheduler.advance(CommandPath::answerBound);
            },
            [this] { device->data.settings->muteNonAlarmSounds = 0; }, {}, [this] { return controller->settingsError(); },
            std::nullopt, [this] { EXPECT_FALSE(controller->muteNonAlarmSounds()); } },
    };
    // The fixture data carry no settings; the Mute cases need them on the device.
    device->data.settings = SyncSettingsPayload(false, std::nullopt);
    const SyncDataEnvelope original = device->data;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        device->data = original;
        // The reload needs answers; the case's hearing applies only from the edit on.
        hearing = Hearing::answered;
        loadFromDevice();

        hearing = test.hearing;
        test.edit();
        // Lets the debounce pass so the edit is sent before the link goes.
        scheduler.advance(CommandPath::debounceDelay);
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        // Answered again, so the return and reload go through.
        hearing = Hearing::answered;
        test.meanwhile();
        // The mark comes after the device's own changes, so only what the controller sends on
        // return counts.
        const std::size_t before = device->receivedCommands().size();
        comeBack();

        // Exact list and order, so a command sent twice or one extra fails the case.
        EXPECT_EQ(editsSince(before), test.sent);
        EXPECT_EQ(test.error(), test.told);
        test.check();
    }
}

// A tag or routine added as the device went, then changed while it is away: the change follows the
// new item to the id it gets once the device is back, and never reaches the device's own item that
// took its first id meanwhile.
TEST_F(ControllerAwayEditTest, TheEditsOfANewItemFollowItWhereTheDeviceTakesIt)
{
    // Each case adds an item with the device deaf, goes away, then edits the item under the id the
    // window first gave it.
    struct Case {
        const char* name;
        // Adds the item as the device goes, then edits it while the device is away.
        std::function<void()> addAndEdit;
        // The device's own item of the new item's id.
        std::function<void()> meanwhile;
        std::vector<std::string> sent;
        std::function<void()> check;
    };
    // The device's own routine taking id 3, the id the window gave Night.
    const auto addBedtime = [this] {
        device->data.routines.push_back(
            RoutinePayload { 3, "Bedtime", { RoutineStepPayload { 31, 0, 0, "3", 60, "Read book", 0 } }, {}, {} });
    };
    const std::vector<Case> cases {
        { "a tag renamed",
            [this] {
                // Becomes tag 6 in the window; the create is lost, since hearing is none.
                controller->createTag("Lamp", "04 A9");
                goAway();
                // Edits the new tag by the window's id 6, which the device later gives to Bin.
                controller->updateTag(6, "Lamp post");
            },
            [this] {
                device->data.tags.push_back({ 6, "04 C1", "Bin" });
            },
            { "tag:create id=7 uid=\"04 A9\" name=\"Lamp\"", "tag:update id=7 name=\"Lamp post\"" },
            [this] {
                // Beyond the first three tags: Bin untouched at 6, Lamp at 7 carrying the rename.
                EXPECT_EQ(std::vector(device->data.tags.begin() + 3, device->data.tags.end()),
                    (std::vector<TagInfo> { { 6, "04 C1", "Bin" }, { 7, "04 A9", "Lamp post" } }));
            } },
        { "a routine renamed",
            [this] {
                // The window numbers Night 3, one past Evening's 2.
                EXPECT_EQ(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {})), 3u);
                // Copied before the device goes, as an editor left open on Night would hold it.
                const RoutineDetailModel night = controller->routineDetails().at(3);
                goAway();
                RoutineDraft draft(night, random);
                draft.label = "Late night";
                EXPECT_TRUE(controller->updateRoutine(3, draft));
            },
            addBedtime, { "routine:create id=4 label=\"Night\"", "routine:update id=4 label=\"Late night\"" },
            [this] {
                EXPECT_EQ(routineLabels(device->data.routines),
                    (std::vector<std::string> { "Morning", "Evening", "Bedtime", "Late night" }));
            } },
        { "a routine given a schedule",
            [this] {
                EXPECT_EQ(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {})), 3u);
                goAway();
                // A schedule for the window's routine 3 must go out for routine 4 once Night takes
                // that id.
                controller->createSchedule(3);
            },
            addBedtime,
            { "routine:create id=4 label=\"Night\"",
                "schedule:create routineId=4 type=recurring hour=8 minute=0 days=127 enabled=1" },
            [this] {
                // Bedtime, the device's routine 3, is left as it was; the schedule lands on
                // Night's id 4.
                EXPECT_EQ(deviceRoutine(3).label, "Bedtime");
                EXPECT_EQ(device->data.schedules.back().routineId, 4u);
            } },
        { "a routine deleted",
            [this] {
                EXPECT_EQ(controller->createRoutine(RoutineDraft(std::nullopt, "Night", {}, {}, {})), 3u);
                goAway();
                // Deleting 3 in the window must delete 4 on the device, never Bedtime.
                controller->deleteRoutine(3);
            },
            addBedtime, { "routine:create id=4 label=\"Night\"", "routine:delete id=4" },
            [this] {
                EXPECT_EQ(routineLabels(device->data.routines),
                    (std::vector<std::string> { "Morning", "Evening", "Bedtime" }));
                // Bedtime keeps its step, showing the delete passed it by.
                EXPECT_EQ(deviceRoutine(3).steps.size(), 1u);
            } },
    };
    const SyncDataEnvelope original = device->data;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        device->data = original;
        hearing = Hearing::answered;
        loadFromDevice();

        // Deaf while adding, so each create is lost and must be sent again on return.
        hearing = Hearing::none;
        test.addAndEdit();
        ASSERT_FALSE(HasFatalFailure());
        hearing = Hearing::answered;
        test.meanwhile();
        const std::size_t before = device->receivedCommands().size();
        comeBack();

        EXPECT_EQ(editsSince(before), test.sent);
        // Neither pane may tell anything as not saved in these cases.
        EXPECT_EQ(controller->tagError(), std::nullopt);
        EXPECT_EQ(controller->routineError(), std::nullopt);
        test.check();
    }
}

// An edit the device had not taken when it went away waits through a load that fails, and goes first
// when the user tries again and the device answers.
TEST_F(ControllerAwayEditTest, AnEditWaitingForTheDeviceOutlastsALoadThatFails)
{
    // Marked before the rename, so a rename sent on any load attempt is counted.
    const std::size_t before = device->receivedCommands().size();
    // The debounce has not passed when the device goes, so the rename never left.
    controller->updateTag(5, "Top shelf");
    goAway();
    ASSERT_FALSE(HasFatalFailure());

    // The device stays in reach but never answers a load start, so the load runs out.
    device->answerSyncStart = false;
    central.addPeripheral(device->peripheral());
    // One second past the load timeout, the stage must show the failure.
    scheduler.advance(TavrikBleCentral::loadTimeout + 1s);
    ASSERT_TRUE(controller->syncStage().isFailed());
    ASSERT_FALSE(controller->hasLoadedData());

    device->answerSyncStart = true;
    // Try Again, as the user would, now with the load answered.
    controller->beginSession(SyncMode::load);
    scheduler.advance(1s);
    ASSERT_TRUE(controller->hasLoadedData());
    const std::vector<std::string> sent = editsSince(before);
    // Exactly once: the failed load neither lost nor doubled the waiting rename.
    EXPECT_EQ(std::ranges::count(sent, "tag:update id=5 name=\"Top shelf\""), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(device->data.tags.back().name, "Top shelf");
    EXPECT_EQ(controller->tags().back().name, "Top shelf");
    EXPECT_EQ(controller->tagError(), std::nullopt);
}

// Disconnect Tavrik lets the device answer what it was sent first. Only an answer, or the device
// letting go as the link tells it, settles an edit: one it never answered within the bound, or had
// not answered when the link dropped during the wait, is given up, and once a Tavrik's data are on
// screen again the pane where it was made says in words that the device did not answer. A link that
// ends without a word may be the device letting go, which it does only once it has answered what
// came before: an edit it had not answered is told all the same, while a settings change, which it
// answers only to refuse, counts as taken.
TEST_F(ControllerAwayEditTest, DisconnectTellsOnlyWhatTheDeviceDidNotTake)
{
    // Each case makes one change, ejects, optionally ends the link, then waits past the answer
    // bound.
    enum class Change { rename, mute };
    struct Case {
        const char* name;
        Change change;
        Hearing hearing;
        // How the link ends after the eject, if it does before the bound: the device lets go of it
        // (with the error the stack gives, if any).
        std::optional<std::optional<BleError>> linkEnds;
        bool told;
        // The device holds the change.
        bool held;
    };
    // The inner empty value, meaning a link that ends without a word.
    const std::optional<BleError> noError;
    const std::vector<Case> cases {
        { "never answered", Change::rename, Hearing::none, std::nullopt, true, false },
        { "never answered, the link dropped with a time-out during the wait", Change::rename, Hearing::none,
            BleError { "Connection timed out", 6 }, true, false },
        { "taken without an answer, then the link ends without a word", Change::rename, Hearing::unanswered, noError,
            true, true },
        { "taken without an answer, then the device closes the link", Change::rename, Hearing::unanswered,
            BleError { "The device closed the connection", bleErrorPeripheralDisconnected }, false, true },
        { "answered", Change::rename, Hearing::answered, std::nullopt, false, true },
        { "Mute, then the link ends without a word", Change::mute, Hearing::answered, noError, false, true },
        { "Mute, and the device keeps the link", Change::mute, Hearing::answered, std::nullopt, false, true },
        { "Mute, then the link dropped with a time-out within the grace", Change::mute, Hearing::none,
            BleError { "Connection timed out", 6 }, true, false },
    };
    // The Mute cases need settings on the device; the fixture has none.
    device->data.settings = SyncSettingsPayload(false, std::nullopt);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        hearing = Hearing::answered;
        // The device data are not restored from a copy here, so both changes are undone by hand
        // each case.
        device->data.tags.back().name = "Shelf";
        device->data.settings->muteNonAlarmSounds = 0;
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        ASSERT_TRUE(controller->hasLoadedData());
        hearing = test.hearing;
        if (test.change == Change::rename) {
            controller->updateTag(5, "Top shelf");
            scheduler.advance(CommandPath::debounceDelay);
            // The rename has reached the device before the eject, whatever the device then does
            // with it.
            ASSERT_EQ(device->receivedCommands().back(), "tag:update id=5 name=\"Top shelf\"");
        } else {
            controller->setMuteNonAlarmSounds(true);
            scheduler.advance(CommandPath::debounceDelay);
            ASSERT_EQ(device->receivedCommands().back(), "settings:update muteNonAlarmSounds=1");
        }

        // Asks the device to let go, then optionally ends the link the way the case says.
        controller->ejectTavrik();
        if (test.linkEnds) {
            central.dropLink(device->peripheral(), *test.linkEnds);
        }
        // Answered from here so the reconnect and reload succeed.
        hearing = Hearing::answered;
        // Past the answer bound plus one second, by which the data must be loaded again.
        scheduler.advance(CommandPath::answerBound + 1s);
        ASSERT_TRUE(controller->hasLoadedData());
        if (test.change == Change::rename) {
            // Held means the device took the rename, answered or not; the window must show the
            // same.
            const std::string held = test.held ? "Top shelf" : "Shelf";
            EXPECT_EQ(device->data.tags.back().name, held);
            EXPECT_EQ(controller->tags().back().name, held);
            EXPECT_EQ(controller->tagError(),
                test.told ? std::optional<std::string>(
                    "Tavrik did not answer before it was disconnected, so it may not have saved: tag "
                    "\u201cTop shelf\u201d.")
                          : std::nullopt);
        } else {
            // Mute is 1 on the device only where the change was held; the window follows it.
            EXPECT_EQ(device->data.settings->muteNonAlarmSounds, test.held ? 1 : 0);
            EXPECT_EQ(controller->muteNonAlarmSounds(), test.held);
            EXPECT_EQ(controller->settingsError(),
                test.told ? std::optional<std::string>(
                    "Tavrik did not answer before it was disconnected, so it may not have saved: Mute "
                    "non-alarm sounds on.")
                          : std::nullopt);
        }
    }
}

} // namespace
} // namespace tavrik::test
