#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/DeviceStore.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include "TavrikCore/Routine/RoutineDraft.hpp"

#include <QObject>

#include <algorithm>
#include <functional>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// A loaded Tavrik that keeps what it is told, refuses one tag rename and then takes its time to send
// its data again, answering what came meanwhile after them, in order.
class ControllerReloadEditTest : public ControllerTest {
protected:
    bool refuseNextRename = false;

    void SetUp() override
    {
        FakeTavrik& tavrik = addDevice();
        tavrik.data.tags = { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Door" } };
        tavrik.data.routines
            = { RoutinePayload { 1, "Morning", { RoutineStepPayload { 11, 0, 0, "3", 120, "Stretch", 0 } }, {}, {} } };
        tavrik.data.schedules = { recurringSchedule(7, 1, 8, 30, 62) };
        tavrik.data.settings = SyncSettingsPayload(false, std::nullopt);
        tavrik.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (refuseNextRename && channel == "tag") {
                refuseNextRename = false;
                return std::vector<Json> { { { "type", "error" }, { "message", "Tag store is locked" } } };
            }
            return DeviceStore::apply(device->data, channel, command);
        };
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        ASSERT_TRUE(controller->hasLoadedData());
    }

    // The rename is refused, and the device's data are asked for again; they take a while.
    void refuseARenameAndReadAgainSlowly()
    {
        device->syncAnswerDelay = 2s;
        refuseNextRename = true;
        controller->updateTag(3, "Front desk");
        scheduler.advance(CommandPath::debounceDelay);
        ASSERT_EQ(controller->tagError(), "Tag store is locked");
        ASSERT_EQ(controller->syncMode(), SyncMode::load);
    }

    RoutineDraft morning(const std::string& label)
    {
        RoutineDraft draft(controller->routineDetails().at(1), random);
        draft.label = label;
        return draft;
    }
};

// What the user changes after the data were asked for again stands over the older data they bring:
// the window never goes back to what the device held before, and the device, which takes those
// changes after, ends holding them.
TEST_F(ControllerReloadEditTest, ChangesMadeWhileTheDataAreReadAgainStandOverThem)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        // What the window shows of the changed item.
        std::function<std::string()> shown;
        std::string changed;
        std::function<bool()> held;
    };
    const std::vector<Case> cases {
        { "a routine's title, typed",
            [this] {
                controller->updateRoutine(1, morning("K"));
                scheduler.advance(50ms);
                controller->updateRoutine(1, morning("Ki"));
                scheduler.advance(50ms);
                controller->updateRoutine(1, morning("Kit"));
            },
            [this] {
                return controller->routineDetails().at(1).label + "/" + controller->routineSummaries().front().label;
            },
            "Kit/Kit", [this] { return device->data.routines.front().label == "Kit"; } },
        { "another tag's name", [this] { controller->updateTag(4, "Back door"); },
            [this] { return controller->tags().back().name; }, "Back door",
            [this] { return device->data.tags.back().name == "Back door"; } },
        { "Mute", [this] { controller->setMuteNonAlarmSounds(true); },
            [this] { return std::string(controller->muteNonAlarmSounds() ? "on" : "off"); }, "on",
            [this] { return device->data.settings->muteNonAlarmSounds == 1; } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        loadFromDevice();
        refuseARenameAndReadAgainSlowly();
        ASSERT_FALSE(HasFatalFailure());

        test.change();
        scheduler.advance(CommandPath::debounceDelay);
        ASSERT_EQ(controller->syncMode(), SyncMode::load) << "the data came too soon";
        ASSERT_EQ(test.shown(), test.changed);
        std::vector<std::string> seen;
        QObject context;
        for (auto signal : { &TavrikBleCentral::routineDetailsChanged, &TavrikBleCentral::routineSummariesChanged,
                 &TavrikBleCentral::tagsChanged, &TavrikBleCentral::muteNonAlarmSoundsChanged }) {
            QObject::connect(controller.get(), signal, &context, [&] { seen.push_back(test.shown()); });
        }
        scheduler.advance(5s);

        EXPECT_EQ(controller->syncMode(), std::nullopt);
        EXPECT_EQ(test.shown(), test.changed);
        EXPECT_TRUE(std::ranges::all_of(seen, [&](const std::string& value) { return value == test.changed; }))
            << ::testing::PrintToString(seen);
        EXPECT_TRUE(test.held());
        // The refused rename is the device's name again.
        EXPECT_EQ(controller->tags().front().name, "Desk");
        device->syncAnswerDelay = 0ms;
    }
}

// A scan asked for while the data are read again is refused, as any scan while a connection is under
// way; once the data are in, that refusal is no longer true, and the next Add Tag scans.
TEST_F(ControllerReloadEditTest, AScanRefusedWhileTheDataAreReadAgainIsNotToldOnceTheyAreIn)
{
    refuseARenameAndReadAgainSlowly();
    controller->beginTagScan(TagScanPurpose::generic);
    EXPECT_EQ(controller->tagError(), "Finish connecting before scanning tags");

    scheduler.advance(3s);
    ASSERT_EQ(controller->syncMode(), std::nullopt);
    EXPECT_NE(controller->tagError(), "Finish connecting before scanning tags");
    controller->beginTagScan(TagScanPurpose::generic);
    EXPECT_EQ(controller->tagScanState(), TagScanState::requesting());
}

// A routine's title is refused, and while the data are read again the user changes a step of that
// routine, on the window's routine that still shows the refused title. The data that come show the
// device's title with the step's change, which the device takes: the refused title is not shown as
// saved, also once the device's answers to the step's change are in.
TEST_F(ControllerReloadEditTest, ARoutineChangedAgainWhileTheDataAreReadAgainKeepsOnlyTheNewChange)
{
    device->syncAnswerDelay = 2s;
    bool refuse = true;
    device->answerCommand = [&](const std::string& channel, const std::string& command) {
        if (channel == "routine" && std::exchange(refuse, false)) {
            return std::vector<Json> { { { "type", "error" }, { "message", "Routine store is locked" } } };
        }
        return DeviceStore::apply(device->data, channel, command);
    };
    controller->updateRoutine(1, morning("Kitchen"));
    scheduler.advance(CommandPath::debounceDelay);
    ASSERT_EQ(controller->routineError(), "Routine store is locked");
    ASSERT_EQ(controller->syncMode(), SyncMode::load);

    RoutineDraft draft(controller->routineDetails().at(1), random);
    ASSERT_EQ(draft.label, "Kitchen");
    draft.steps.front().seconds = 165;
    EXPECT_TRUE(controller->updateRoutine(1, draft));
    scheduler.advance(3s);
    ASSERT_EQ(controller->syncMode(), std::nullopt);

    const RoutinePayload& held = device->data.routines.front();
    EXPECT_EQ(held.label, "Morning");
    EXPECT_EQ(held.steps.front().seconds, 165);
    EXPECT_EQ(controller->routineDetails().at(1).label, "Morning");
    EXPECT_EQ(controller->routineDetails().at(1).steps.front().seconds, 165);
    EXPECT_EQ(controller->routineSummaries().front().label, "Morning");
}

// A refused rename stays told in the tag pane until the user edits a tag again: a scan refused while
// the data are read again stands in for it only meanwhile, and a scan that starts after leaves it.
TEST_F(ControllerReloadEditTest, ARefusedRenameStaysToldThroughTheScansAskedForAfterIt)
{
    refuseARenameAndReadAgainSlowly();
    controller->beginTagScan(TagScanPurpose::generic);
    EXPECT_EQ(controller->tagError(), "Finish connecting before scanning tags");

    scheduler.advance(3s);
    ASSERT_EQ(controller->syncMode(), std::nullopt);
    EXPECT_EQ(controller->tagError(), "Tag store is locked");
    EXPECT_EQ(controller->tags().front().name, "Desk");

    controller->beginTagScan(TagScanPurpose::generic);
    EXPECT_EQ(controller->tagScanState(), TagScanState::requesting());
    EXPECT_EQ(controller->tagError(), "Tag store is locked");
    controller->endTagScanSession();

    controller->updateTag(4, "Back door");
    scheduler.advance(CommandPath::debounceDelay);
    EXPECT_EQ(controller->tagError(), std::nullopt);
}

} // namespace
} // namespace tavrik::test
