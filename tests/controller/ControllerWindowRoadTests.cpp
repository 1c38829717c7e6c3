#include "tests/backup/BackupTestSupport.hpp"
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/DeviceStore.hpp"

#include "TavrikLink/Views/AppQuitPresenter.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"
#include "TavrikLink/Views/WindowPresenters.hpp"

#include <functional>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

const std::string stalledSync = "Tavrik stopped sending data. Enable connection mode on Tavrik and try again.";

struct NoFilePanel : BackupFilePanel {
    std::optional<QString> chooseSaveLocation(const SaveRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const OpenRequest&) override { return std::nullopt; }
};

// A loaded device and the window built over the controller as the program builds it: what the
// user sees is read from the window's own presenters.
class ControllerWindowRoadTest : public ControllerTest {
protected:
    NoFilePanel panel;
    AppQuitPresenter quit { scheduler, [](int) {} };
    std::unique_ptr<WindowPresenters> presenters;
    // Every frame the device took, with the time it was written.
    std::vector<std::chrono::milliseconds> frameTimes;
    // Whether the load overlay covered the window at any moment since the last `watchWindow`, and
    // the title bar's sync texts meanwhile.
    bool overlayShown = false;
    std::vector<std::string> syncTexts;

    void SetUp() override
    {
        addDevice();
        device->data = BackupMigrationPipeline::migrate(backupFixture("v9.json")).envelope;
        load();
        ASSERT_TRUE(controller->hasLoadedData());
        presenters = std::make_unique<WindowPresenters>(
            WindowPresenters::Environment { *controller, scheduler, quit, panel, nullptr });
        QObject::connect(&window(), &ContentViewPresenter::changed, &window(), [this] {
            overlayShown = overlayShown || window().mainContent() == ContentViewPresenter::MainContent::loadOverlay;
            const std::optional<std::string> text = window().titleBarStatus().syncText;
            if (text && (syncTexts.empty() || syncTexts.back() != *text)) {
                syncTexts.push_back(*text);
            }
        });
        const auto device = this->device->peripheral();
        device->onWrite = [this, take = device->onWrite](const FakeBlePeripheral::Write& write) {
            frameTimes.push_back(scheduler.now());
            take(write);
        };
    }

    void TearDown() override { presenters.reset(); }

    ContentViewPresenter& window() { return presenters->window(); }

    // A load whose clock question is answered, so that only what a test does raises an alert.
    void load()
    {
        loadFromDevice();
        controller->dismissTimeSyncNotice();
    }

    void watchWindow()
    {
        overlayShown = false;
        syncTexts.clear();
    }

    // A backup of the device's own tags with `routines` routines of `steps` steps each.
    Data backup(std::uint32_t routines, std::uint32_t steps) const
    {
        SyncDataEnvelope document = device->data;
        document.schedules.clear();
        document.routines.clear();
        const std::string tag = std::to_string(document.tags.front().id);
        for (std::uint32_t routine = 1; routine <= routines; ++routine) {
            RoutinePayload payload { routine, "Imported routine " + std::to_string(routine), {}, {}, {} };
            for (std::uint32_t step = 1; step <= steps; ++step) {
                payload.steps.push_back({ step, step - 1, 0, tag, 45,
                    "Imported step " + std::to_string(step) + " of routine " + std::to_string(routine), 0 });
            }
            document.routines.push_back(std::move(payload));
        }
        return BackupMigrationPipeline::encodeCurrent(document, false);
    }

    // A backup the device does not hold: other tags and routines than its own.
    Data otherData() const
    {
        Json document = Json::parse(backupFixture("v9.json"));
        document["tags"]
            = Json::parse(R"([{"id":1,"name":"Hallway","uid":"04 AA 10"},{"id":2,"name":"Sink","uid":"04 BB"}])");
        document["routines"][0]["label"] = "Imported routine";
        const std::string text = document.dump();
        return Data(text.begin(), text.end());
    }

    // Runs virtual time until the restore ends; gives how long it took.
    std::chrono::milliseconds runRestore()
    {
        const std::chrono::milliseconds start = scheduler.now();
        while (controller->syncMode() == SyncMode::restore && scheduler.now() - start < 10min) {
            scheduler.advance(100ms);
        }
        return scheduler.now() - start;
    }
};

// A restore goes on as long as the device takes its frames, however slowly the link answers; only an
// end the device leaves unanswered fails, a full wait after the last frame.
TEST_F(ControllerWindowRoadTest, ARestoreIsBoundedByItsProgressNotByItsLength)
{
    struct Size {
        const char* name;
        std::uint32_t routines;
        std::uint32_t steps;
    };
    const Size sizes[] = { { "a few steps", 1, 3 }, { "1,000 steps", 40, 25 } };
    for (const Size& size : sizes) {
        const Data file = backup(size.routines, size.steps);
        for (const std::chrono::milliseconds pace : { 15ms, 30ms, 50ms }) {
            SCOPED_TRACE(std::string(size.name) + " at " + std::to_string(pace.count()) + " ms a write");
            load();
            device->peripheral()->writeAnswerDelay = pace;
            frameTimes.clear();
            controller->importSyncData(file);
            const std::chrono::milliseconds took = runRestore();

            ASSERT_TRUE(device->lastRestore());
            EXPECT_EQ(device->lastRestore()->routines.size(), size.routines);
            EXPECT_EQ(controller->syncStage(), SyncStage::completed());
            EXPECT_EQ(controller->statusText(), "Imported data saved");
            EXPECT_TRUE(controller->isConnected());
            EXPECT_EQ(window().state().dataTransferNotice, std::nullopt);
            // The slow link really made the large restore outlast one wait.
            if (size.steps * size.routines >= 1000 && pace >= 30ms) {
                EXPECT_GT(took, TavrikBleCentral::loadTimeout);
            }
            device->peripheral()->writeAnswerDelay = 0ms;
        }
    }

    // The device takes every frame and never answers: the restore fails a full wait after the last one.
    for (const std::chrono::milliseconds pace : { 15ms, 50ms }) {
        SCOPED_TRACE("unanswered end at " + std::to_string(pace.count()) + " ms a write");
        load();
        device->answerRestore = false;
        device->peripheral()->writeAnswerDelay = pace;
        frameTimes.clear();
        const std::size_t received = device->receivedTexts().size();
        controller->importSyncData(backup(40, 25));
        // The message is whole on the device once its last frame is written; that write is answered
        // a pace later.
        const auto restoreArrived = [&] {
            const std::vector<std::string>& texts = device->receivedTexts();
            return texts.size() > received && texts.back().find("\"sync_restore\"") != std::string::npos;
        };
        while (!restoreArrived() && scheduler.now() < 10min) {
            scheduler.advance(5ms);
        }
        ASSERT_TRUE(restoreArrived());
        const std::chrono::milliseconds lastAnswer = frameTimes.back() + pace;
        ASSERT_LT(scheduler.now(), lastAnswer + TavrikBleCentral::loadTimeout);
        scheduler.advance(lastAnswer + TavrikBleCentral::loadTimeout - 1ms - scheduler.now());
        EXPECT_EQ(controller->syncMode(), SyncMode::restore);
        scheduler.advance(1ms);
        EXPECT_NE(controller->syncMode(), SyncMode::restore);
        ASSERT_TRUE(window().state().dataTransferNotice);
        EXPECT_EQ(window().state().dataTransferNotice->title, "Restore Failed");
        EXPECT_EQ(window().state().dataTransferNotice->message, stalledSync);
        window().alerts().answer(0);
        device->answerRestore = true;
        device->peripheral()->writeAnswerDelay = 0ms;
    }
}

// Whatever ends a restore before the device saved it, the window says so and shows the device's own
// data again: nothing imported stays on screen as if it were saved.
TEST_F(ControllerWindowRoadTest, EveryFailedRestoreIsToldAndTheDevicesDataComeBack)
{
    struct Road {
        const char* name;
        // Makes the restore fail; the file is imported after `prepare` and before `fail`.
        std::function<void()> prepare;
        std::function<void()> fail;
        std::function<Data()> file;
        std::string reason;
        // The link was kept: the device's data are read again over it, under the window's data.
        bool linkKept;
    };
    const std::vector<Road> roads {
        { "refused", [this] { device->answerRestore = false; },
            [this] {
                settle();
                device->send({ { "type", "sync_error" }, { "code", device->lastRestore()->code }, { "mode", "restore" },
                    { "message", "Restore rejected" } });
                settle();
            },
            [this] { return otherData(); }, "Restore rejected", true },
        { "link lost", [this] { device->answerRestore = false; },
            [this] {
                settle();
                central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
                settle();
            },
            [this] { return otherData(); }, "Tavrik disconnected while saving imported data", false },
        { "start unanswered", [this] { device->answerSyncStart = false; },
            [this] {
                settle();
                scheduler.advance(TavrikBleCentral::loadTimeout - 1ms);
                // The device is itself again by the time the data are read again.
                device->answerSyncStart = true;
                scheduler.advance(1ms);
            },
            [this] { return otherData(); }, stalledSync, false },
        { "data unanswered", [this] { device->answerRestore = false; },
            [this] {
                settle();
                scheduler.advance(TavrikBleCentral::loadTimeout);
                settle();
            },
            [this] { return otherData(); }, stalledSync, false },
        { "too large for the link", [] {}, [this] { settle(); },
            [this] { return backup(1, static_cast<std::uint32_t>(BleDataChannel::maximumMessageLength / 64)); },
            "Failed to restore data", true },
    };
    const std::vector<TagInfo> deviceTags = device->data.tags;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        load();
        const std::vector<RoutineSummary> deviceRoutines = controller->routineSummaries();
        road.prepare();
        controller->importSyncData(road.file());
        ASSERT_NE(controller->routineSummaries(), deviceRoutines);
        watchWindow();
        road.fail();
        scheduler.advance(1s);

        // Told, with its reason.
        ASSERT_TRUE(window().state().dataTransferNotice);
        EXPECT_EQ(window().state().dataTransferNotice->title, "Restore Failed");
        EXPECT_EQ(window().state().dataTransferNotice->message, road.reason);
        ASSERT_NE(window().alerts().current(), nullptr);
        EXPECT_EQ(window().alerts().current()->title, "Restore Failed");
        EXPECT_TRUE(logContains("Restore failed: " + road.reason));

        // The device's data are on screen again, and nothing of the import.
        EXPECT_TRUE(controller->hasLoadedData());
        EXPECT_EQ(controller->tags(), deviceTags);
        EXPECT_EQ(controller->routineSummaries(), deviceRoutines);
        EXPECT_EQ(controller->syncMode(), std::nullopt);
        EXPECT_EQ(window().mainContent(), ContentViewPresenter::MainContent::split);
        // Read again under the window when the link was kept; found again otherwise.
        EXPECT_EQ(overlayShown, !road.linkKept);
        EXPECT_TRUE(controller->isConnected());

        // The link is free for the next piece of work.
        controller->beginTagScan(TagScanPurpose::generic);
        EXPECT_EQ(controller->tagError(), std::nullopt);
        controller->endTagScanSession();

        window().alerts().answer(0);
        device->answerRestore = true;
    }
}

// The device's values read again after a refused edit come in beneath the window: the panes and an
// open sheet stay, and the title bar tells the reading.
TEST_F(ControllerWindowRoadTest, ARefusedEditIsReadAgainBeneathTheWindow)
{
    const std::vector<TagInfo> deviceTags = device->data.tags;
    device->answerCommand = [](const std::string& channel, const std::string&) {
        return channel == "tag" ? std::vector<Json> { { { "type", "error" }, { "message", "Tag store is locked" } } }
                                : std::vector<Json> {};
    };
    window().selectPane(ContentViewPresenter::SidebarPane::tags);
    watchWindow();
    controller->updateTag(deviceTags.front().id, "Front hall");
    scheduler.advance(1s);

    EXPECT_EQ(controller->tagError(), "Tag store is locked");
    EXPECT_EQ(controller->tags(), deviceTags);
    EXPECT_TRUE(logContains("Loading Tavrik data again after a refused change"));
    EXPECT_FALSE(overlayShown);
    EXPECT_EQ(syncTexts, std::vector<std::string> { "Loading data from Tavrik..." });
    EXPECT_EQ(window().titleBarStatus().syncText, std::nullopt);
    EXPECT_EQ(window().detailContent(), ContentViewPresenter::DetailContent::tags);
}

// A backup imported while the device's data are read again after a refusal replaces them on screen,
// is written to the device, and its end is told: saved, or "Restore Failed" with the device's own
// data back. The link is free for the next piece of work after.
TEST_F(ControllerWindowRoadTest, ABackupImportedWhileTheDataAreReadAgainIsShownWrittenAndTold)
{
    struct Case {
        const char* name;
        bool refuseRestore;
    };
    const std::uint32_t tag = device->data.tags.front().id;
    for (const Case& test : { Case { "saved", false }, Case { "refused", true } }) {
        SCOPED_TRACE(test.name);
        load();
        const std::vector<TagInfo> deviceTags = device->data.tags;
        bool refuseRename = true;
        device->answerCommand = [&](const std::string& channel, const std::string&) {
            if (channel == "tag" && std::exchange(refuseRename, false)) {
                return std::vector<Json> { { { "type", "error" }, { "message", "Tag store is locked" } } };
            }
            return std::vector<Json> {};
        };
        device->answerRestore = !test.refuseRestore;
        device->syncAnswerDelay = 2s;
        controller->updateTag(tag, "Front hall");
        scheduler.advance(CommandPath::debounceDelay);
        ASSERT_EQ(controller->syncMode(), SyncMode::load);

        const Data file = otherData();
        controller->importSyncData(file);
        const std::vector<TagInfo> imported = controller->tags();
        ASSERT_NE(imported, deviceTags);
        scheduler.advance(5s);
        if (test.refuseRestore) {
            ASSERT_TRUE(device->lastRestore());
            device->send({ { "type", "sync_error" }, { "code", device->lastRestore()->code }, { "mode", "restore" },
                { "message", "Restore rejected" } });
        }
        device->syncAnswerDelay = 0ms;
        scheduler.advance(5s);

        ASSERT_TRUE(device->lastRestore());
        EXPECT_EQ(device->lastRestore()->tags, imported);
        EXPECT_EQ(controller->syncMode(), std::nullopt);
        if (test.refuseRestore) {
            ASSERT_TRUE(window().state().dataTransferNotice);
            EXPECT_EQ(window().state().dataTransferNotice->title, "Restore Failed");
            EXPECT_EQ(window().state().dataTransferNotice->message, "Restore rejected");
            EXPECT_EQ(controller->tags(), deviceTags);
            window().alerts().answer(0);
        } else {
            EXPECT_EQ(window().state().dataTransferNotice, std::nullopt);
            EXPECT_EQ(controller->syncStage(), SyncStage::completed());
            EXPECT_EQ(controller->statusText(), "Imported data saved");
            EXPECT_EQ(controller->tags(), imported);
        }
        // Add Tag may start at once.
        controller->beginTagScan(TagScanPurpose::generic);
        EXPECT_EQ(controller->tagError(), std::nullopt);
        EXPECT_EQ(controller->tagScanState(), TagScanState::requesting());
        controller->endTagScanSession();
        device->answerRestore = true;
        device->answerCommand = nullptr;
    }
}

// An edit of the imported data made while the restore runs waits for the device to take the
// restore, and then reaches it. When the restore fails it goes with the imported data, is never sent
// to the device's own item of the same id, and the "Restore Failed" alert says so.
TEST_F(ControllerWindowRoadTest, AnEditOfImportedDataWaitsForTheRestoreAndGoesWithAFailedOne)
{
    struct Road {
        const char* name;
        std::function<void()> end;
        // Why the restore failed; nothing when the device took it.
        std::optional<std::string> reason;
    };
    const std::vector<Road> roads {
        { "taken",
            [this] {
                // The device now holds the imported data.
                device->data.tags = device->lastRestore()->tags;
                device->data.routines = device->lastRestore()->routines;
                device->data.schedules = device->lastRestore()->schedules;
                device->send({ { "type", "sync_done" }, { "code", device->lastRestore()->code }, { "mode", "restore" } });
            },
            std::nullopt },
        { "refused",
            [this] {
                device->send({ { "type", "sync_error" }, { "code", device->lastRestore()->code }, { "mode", "restore" },
                    { "message", "Restore rejected" } });
            },
            "Restore rejected" },
        { "unanswered", [this] { scheduler.advance(TavrikBleCentral::loadTimeout); }, stalledSync },
    };
    device->answerCommand = [this](const std::string& channel, const std::string& command) {
        return DeviceStore::apply(device->data, channel, command);
    };
    const SyncDataEnvelope deviceData = device->data;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        device->data = deviceData;
        load();
        device->answerRestore = false;
        controller->importSyncData(otherData());
        settle();
        ASSERT_TRUE(device->lastRestore());
        ASSERT_EQ(controller->syncMode(), SyncMode::restore);
        const std::size_t commandsBefore = device->receivedCommands().size();

        // The imported tag 2 is renamed while the restore runs; the device has a tag 2 of its own.
        controller->updateTag(2, "Kitchen sink");
        scheduler.advance(CommandPath::debounceDelay);
        const std::vector<TagInfo> edited = controller->tags();
        ASSERT_EQ(edited.back().name, "Kitchen sink");
        ASSERT_EQ(device->receivedCommands().size(), commandsBefore) << "sent before the restore was taken";
        road.end();
        scheduler.advance(1s);

        const std::vector<std::string> all = device->receivedCommands();
        const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(commandsBefore), all.end());
        if (!road.reason) {
            EXPECT_EQ(sent, std::vector<std::string> { "tag:update id=2 name=\"Kitchen sink\"" });
            EXPECT_EQ(window().state().dataTransferNotice, std::nullopt);
            EXPECT_EQ(controller->tags(), edited);
            EXPECT_EQ(controller->tagError(), std::nullopt);
            continue;
        }
        EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& command) {
            return command.starts_with("tag:");
        })) << ::testing::PrintToString(sent);
        EXPECT_EQ(device->data.tags, deviceData.tags);
        ASSERT_TRUE(window().state().dataTransferNotice);
        EXPECT_EQ(window().state().dataTransferNotice->title, "Restore Failed");
        EXPECT_EQ(window().state().dataTransferNotice->message,
            *road.reason + " Changes made to the imported data were not saved.");
        EXPECT_EQ(controller->tags(), deviceData.tags);
        window().alerts().answer(0);
        device->answerRestore = true;
    }
}

// A quit while the restore runs cuts it short: the device keeps its own data, so an edit of the
// imported data, queued or still in its debounce, is not sent to the device's own item of the same
// id before the link is let go.
class QuitDuringRestoreTest : public ControllerWindowRoadTest, public ::testing::WithParamInterface<bool> { };

TEST_P(QuitDuringRestoreTest, SendsNoEditOfTheImportedData)
{
    device->answerCommand = [this](const std::string& channel, const std::string& command) {
        return DeviceStore::apply(device->data, channel, command);
    };
    const std::vector<TagInfo> deviceTags = device->data.tags;
    device->answerRestore = false;
    controller->importSyncData(otherData());
    settle();
    ASSERT_EQ(controller->syncMode(), SyncMode::restore);
    const std::size_t commandsBefore = device->receivedCommands().size();
    controller->updateTag(2, "Kitchen sink");
    if (GetParam()) {
        scheduler.advance(CommandPath::debounceDelay);
    }

    bool ended = false;
    controller->prepareForAppTermination([&ended] { ended = true; });
    scheduler.advance(1s);
    EXPECT_TRUE(ended);

    const std::vector<std::string> all = device->receivedCommands();
    const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(commandsBefore), all.end());
    EXPECT_EQ(sent, std::vector<std::string> { "system:disconnect" });
    EXPECT_EQ(device->data.tags, deviceTags);
}

INSTANTIATE_TEST_SUITE_P(EditQueuedOrInItsDebounce, QuitDuringRestoreTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Queued" : "InItsDebounce"; });

// With the device's data on screen but no link, an edit or a routine start looks for the device as
// long as a connect may take, not for ever: then it is given up, the window says the device could
// not be reached and offers to try again, and the link is free for the next piece of work. An edit
// stays the user's: its pane says it is not saved until Try Again sends it once the device is back.
TEST_F(ControllerWindowRoadTest, WorkThatCannotReachTheDeviceIsToldAndTryAgainSendsTheEdit)
{
    const std::string unreached = "Tavrik could not be reached. Enable connection mode on Tavrik and try again.";
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<std::optional<std::string>()> shown;
        std::optional<std::string> unsaved;
        // When the device is first looked for: an edit waits out its debounce.
        std::chrono::milliseconds looksAfter;
        // What the device receives on Try Again.
        std::optional<std::string> sent;
    };
    const std::uint32_t tag = device->data.tags.front().id;
    const std::string rename = "tag:update id=" + std::to_string(tag) + " name=\"Front hall\"";
    const std::vector<Case> cases {
        { "tag rename", [&] { controller->updateTag(tag, "Front hall"); }, [this] { return controller->tagError(); },
            "Failed to save tag change", CommandPath::debounceDelay, rename },
        { "routine start", [this] { controller->triggerRoutine(5); }, [this] { return controller->routineError(); },
            std::nullopt, 0ms, std::nullopt },
    };
    device->answerCommand = [this](const std::string& channel, const std::string& command) {
        return DeviceStore::apply(device->data, channel, command);
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        load();
        const SyncDataEnvelope before = device->data;
        // The device goes away with its data still on screen.
        central.removePeripheral(device->peripheral());
        probe().resetConnectionState();
        settle();
        ASSERT_TRUE(controller->hasLoadedData());

        test.act();
        scheduler.advance(test.looksAfter);
        ASSERT_EQ(controller->syncStage(), SyncStage::connecting());
        ASSERT_TRUE(central.isScanning());
        scheduler.advance(TavrikBleCentral::loadTimeout - 1ms);
        EXPECT_EQ(controller->syncStage(), SyncStage::connecting());
        scheduler.advance(1ms);

        EXPECT_EQ(controller->syncStage(), SyncStage::failed(unreached));
        EXPECT_FALSE(central.isScanning());
        EXPECT_EQ(test.shown(), test.unsaved);
        ASSERT_NE(window().alerts().current(), nullptr);
        EXPECT_EQ(window().alerts().current()->title, "Tavrik Not Reached");
        EXPECT_EQ(window().alerts().current()->message, unreached);
        EXPECT_EQ(window().alerts().current()->buttons.front().text, "Try Again");
        EXPECT_EQ(window().mainContent(), ContentViewPresenter::MainContent::split);
        // Nothing holds the link, and the next piece of work may start; an edit not saved stays told.
        EXPECT_FALSE(bluetoothReturningLooksForTheDevice());
        const std::optional<std::string> tagError = controller->tagError();
        controller->beginTagScan(TagScanPurpose::generic);
        EXPECT_EQ(controller->tagScanState(), TagScanState::waitingForDevice());
        EXPECT_EQ(controller->tagError(), tagError);
        controller->endTagScanSession();
        EXPECT_EQ(test.shown(), test.unsaved);

        // Try Again looks for the device, and the edit waits for it, still told as not saved.
        const std::size_t receivedBefore = device->receivedCommands().size();
        window().alerts().answer(0);
        settle();
        EXPECT_EQ(test.shown(), test.unsaved);

        // Once the device is there it gets the edit, and the window shows what it then holds.
        central.addPeripheral(device->peripheral());
        scheduler.advance(1s);
        EXPECT_TRUE(controller->hasLoadedData());
        EXPECT_TRUE(controller->isConnected());
        const std::vector<std::string> received = device->receivedCommands();
        const std::vector<std::string> sent(
            received.begin() + static_cast<std::ptrdiff_t>(receivedBefore), received.end());
        if (test.sent) {
            EXPECT_EQ(sent, std::vector<std::string> { *test.sent });
            EXPECT_EQ(device->data.tags.front().name, "Front hall");
        } else {
            EXPECT_EQ(device->data, before);
        }
        EXPECT_EQ(controller->tags(), device->data.tags);
        EXPECT_EQ(test.shown(), std::nullopt);
    }
}

// An edit waiting for the Tavrik whose data are on screen goes to no other one: the connection made
// for it passes another Tavrik over; when Try Again then loads the other one, that one keeps its
// data and the edit is told as not saved in the tag pane, and when the first one is back instead it
// gets the edit.
class AnotherTavrikRoadTest : public ControllerWindowRoadTest, public ::testing::WithParamInterface<bool> { };

TEST_P(AnotherTavrikRoadTest, AnEditWaitingForOneTavrikNeverReachesAnother)
{
    const bool otherLoaded = GetParam();
    const std::string unreached = "Tavrik could not be reached. Enable connection mode on Tavrik and try again.";
    device->answerCommand = [this](const std::string& channel, const std::string& command) {
        return DeviceStore::apply(device->data, channel, command);
    };
    const std::uint32_t tag = device->data.tags.front().id;
    // The device goes away with its data still on screen, and another one is in range.
    central.removePeripheral(device->peripheral());
    probe().resetConnectionState();
    settle();
    FakeTavrik other(scheduler, central, TavrikBleProtocolProfile::secureV2, "Tavrik", "AA:BB:CC:DD:EE:02");
    other.data.tags = { { tag, "04 B1", "Garage" } };
    other.answerCommand = [&other](const std::string& channel, const std::string& command) {
        return DeviceStore::apply(other.data, channel, command);
    };
    const SyncDataEnvelope othersOwn = other.data;

    controller->updateTag(tag, "Front hall");
    scheduler.advance(CommandPath::debounceDelay + 1s);
    EXPECT_FALSE(controller->isConnected());
    scheduler.advance(TavrikBleCentral::loadTimeout);
    ASSERT_EQ(controller->syncStage(), SyncStage::failed(unreached));

    if (!otherLoaded) {
        central.removePeripheral(other.peripheral());
        central.addPeripheral(device->peripheral());
    }
    window().alerts().answer(0);
    scheduler.advance(1s);
    ASSERT_TRUE(controller->hasLoadedData());
    if (otherLoaded) {
        EXPECT_EQ(controller->tags(), othersOwn.tags);
        EXPECT_EQ(controller->tagError(),
            "Not saved on Tavrik, as it was made on another Tavrik: tag \u201cFront hall\u201d.");
    } else {
        EXPECT_EQ(device->data.tags.front().name, "Front hall");
        EXPECT_EQ(controller->tags(), device->data.tags);
        EXPECT_EQ(controller->tagError(), std::nullopt);
    }
    EXPECT_EQ(other.data, othersOwn);
    std::vector<std::string> edits;
    for (const std::string& command : other.receivedCommands()) {
        if (command.starts_with("tag:")) {
            edits.push_back(command);
        }
    }
    EXPECT_TRUE(edits.empty()) << ::testing::PrintToString(edits);
}

INSTANTIATE_TEST_SUITE_P(ControllerWindowRoad, AnotherTavrikRoadTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "TryAgainLoadsTheOther" : "TheFirstComesBack"); });

// A backup imported while the Tavrik whose data are on screen is away goes to that Tavrik alone:
// another one in range is passed over, and the restore reaches the first once it is back.
class AnotherTavrikRestoreTest : public ControllerWindowRoadTest, public ::testing::WithParamInterface<bool> { };

TEST_P(AnotherTavrikRestoreTest, ARestoreGoesOnlyToTheTavrikWhoseDataAreOnScreen)
{
    const bool firstComesBack = GetParam();
    central.removePeripheral(device->peripheral());
    probe().resetConnectionState();
    settle();
    FakeTavrik other(scheduler, central, TavrikBleProtocolProfile::secureV2, "Tavrik", "AA:BB:CC:DD:EE:02");
    other.data.tags = { { 1, "04 B1", "Garage" } };
    const SyncDataEnvelope othersOwn = other.data;

    controller->importSyncData(otherData());
    scheduler.advance(2s);
    EXPECT_FALSE(other.lastRestore().has_value()) << "the restore went to another Tavrik";
    if (firstComesBack) {
        central.addPeripheral(device->peripheral());
        scheduler.advance(2s);
        ASSERT_TRUE(device->lastRestore().has_value());
    } else {
        scheduler.advance(TavrikBleCentral::loadTimeout + 5s);
    }
    EXPECT_FALSE(other.lastRestore().has_value()) << "the restore went to another Tavrik";
    EXPECT_EQ(other.data, othersOwn);
}

INSTANTIATE_TEST_SUITE_P(ControllerWindowRoad, AnotherTavrikRestoreTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "TheFirstComesBack" : "OnlyAnotherIsInRange"); });

} // namespace
} // namespace tavrik::test
