/*
 * Covers the life of a sync session on TavrikBleCentral: its code, load time-outs, restore,
 * control sessions and the replies that come outside a normal run. Most tests add a fake device,
 * build the controller and begin a session, then use settle to let the device exchange finish.
 * scheduler.advance drives the time-outs. Edits persisted through the probe before a device is
 * ready are held and sent once it is.
 */
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerTest, SessionCodeIsFourDigits)
{
    // A random source that yields 7 gives the code "0007", which shows the code is padded with
    // zeros to four digits.
    SequenceRandomSource sevens { { 7 } };
    TavrikBleCentral pinned(
        TavrikBleCentral::Environment { central, scheduler, clock, sevens, defaults, "/none", false, {} });
    pinned.beginSession(SyncMode::load);
    EXPECT_EQ(ControllerProbe(pinned).syncCode(), "0007");
    EXPECT_EQ(pinned.syncStage(), SyncStage::waitingForDevice());
    EXPECT_EQ(pinned.statusText(), "Scanning\u2026");
    EXPECT_EQ(pinned.syncMode(), SyncMode::load);
}

TEST_F(ControllerTest, SyncDoneBeforeDataFailsTheLoadQuietly)
{
    // With sendSyncData false the device says it is done without sending data. The load fails with
    // the "data missing" text, the session and code are cleared, and the link is dropped.
    addDevice().sendSyncData = false;
    makeController();
    controller->beginSession(SyncMode::load);
    // The scan count is taken after beginSession, so only a scan started by the disconnect would
    // change it.
    const int scans = central.scanCount;
    settle();
    const std::string message
        = "Tavrik finished sending, but some data was missing. Enable connection mode on Tavrik and try again.";
    EXPECT_EQ(controller->syncStage(), SyncStage::failed(message));
    EXPECT_EQ(controller->statusText(), "Sync incomplete");
    EXPECT_TRUE(logContains(message));
    EXPECT_FALSE(probe().sessionMode());
    EXPECT_FALSE(probe().syncCode());
    // The cut connection was ours: no new session starts.
    EXPECT_FALSE(logContains("Tavrik disconnected; starting load session"));
    EXPECT_EQ(central.scanCount, scans);
    EXPECT_FALSE(central.isConnected(device->peripheral()));
}

TEST_F(ControllerTest, LoadTimesOutFifteenSecondsAfterReady)
{
    // The device goes quiet after ready. At 14999 ms the stage is still transferring and one more
    // millisecond fails it, so the time-out is 15000 ms counted from ready.
    addDevice().stopAfterReady = true;
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    EXPECT_EQ(controller->syncStage(), SyncStage::transferring());
    EXPECT_EQ(controller->statusText(), "Loading data");
    scheduler.advance(14999ms);
    EXPECT_EQ(controller->syncStage(), SyncStage::transferring());
    scheduler.advance(1ms);
    settle();
    EXPECT_EQ(controller->syncStage(),
        SyncStage::failed("Tavrik stopped sending data. Enable connection mode on Tavrik and try again."));
    EXPECT_EQ(controller->statusText(), "Sync incomplete");
    EXPECT_FALSE(logContains("Tavrik disconnected; starting load session"));
}

TEST_F(ControllerTest, InboundChunksKeepALoadAlive)
{
    addDevice().stopAfterReady = true;
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    // Each round waits 14 s, under the time-out, and then a log_line arrives. Three rounds make 42
    // s after ready, well past one time-out, yet the stage stays transferring.
    for (int round = 0; round < 3; ++round) {
        scheduler.advance(14s);
        device->send({ { "type", "log_line" }, { "message", "still busy " + std::to_string(round) } });
        settle();
        EXPECT_EQ(controller->syncStage(), SyncStage::transferring());
    }
    // Outgoing traffic does not count.
    probe().dataService().sendCommand("tag", "noop");
    scheduler.advance(14999ms);
    EXPECT_EQ(controller->syncStage(), SyncStage::transferring());
    scheduler.advance(1ms);
    EXPECT_TRUE(controller->syncStage().isFailed());
}

TEST_F(ControllerTest, RestoreWhileConnectedSendsTheAppsDataWithAnEmptyCode)
{
    FakeTavrik& tavrik = addDevice();
    // The device is seeded with tags and settings that the load copies into the app. The restore
    // then has to send those same values back, with data version 9 and an empty code.
    tavrik.data.tags = { { 4, "AA", "Door" } };
    tavrik.data.settings = SyncSettingsPayload(true, std::string("11 22"));
    loadFromDevice();
    controller->startRestoreSession();
    EXPECT_EQ(controller->statusText(), "Starting sync");
    settle();

    ASSERT_TRUE(tavrik.lastSyncStart());
    EXPECT_EQ(tavrik.lastSyncStart()->mode, "restore");
    EXPECT_EQ(tavrik.lastSyncStart()->code, "");
    ASSERT_TRUE(tavrik.lastRestore());
    EXPECT_EQ(tavrik.lastRestore()->code, "");
    EXPECT_EQ(tavrik.lastRestore()->dataVersion, 9);
    EXPECT_EQ(tavrik.lastRestore()->tags, controller->tags());
    EXPECT_EQ(tavrik.lastRestore()->settings, SyncSettingsPayload(true, std::string("11 22")));
    EXPECT_EQ(controller->syncStage(), SyncStage::completed());
    EXPECT_EQ(controller->statusText(), "Imported data saved");
    EXPECT_FALSE(probe().sessionMode());
    EXPECT_TRUE(logContains("Starting restore session"));
}

TEST_F(ControllerTest, RestoreRefusals)
{
    // With no device loaded, and then with a device at data version 8, restore is refused with the
    // same firmware message, and no session starts.
    makeController();
    controller->startRestoreSession();
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Update Tavrik firmware before restoring schema v9 backups."));
    EXPECT_FALSE(probe().sessionMode());

    addDevice().data.dataVersion = 8;
    loadFromDevice();
    ASSERT_EQ(controller->deviceSyncDataVersion(), 8);
    controller->startRestoreSession();
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Update Tavrik firmware before restoring schema v9 backups."));
}

TEST_F(ControllerTest, ControlSessionKeepsQueuedEditsAndSendsThemInOrder)
{
    makeController();
    controller->beginSession(SyncMode::load); // nothing in range: the load waits
    // Both edits are persisted while the load is still waiting, before any device exists.
    probe().persist(AtomicCommandChannel::tag, std::uint32_t { 1 }, { "delete id=1" }, false, std::nullopt);
    probe().persist(AtomicCommandChannel::schedule, std::uint32_t { 2 }, { "delete id=2" }, false, std::nullopt);

    // Both wait through the control session's start and reach the device once it is ready.
    addDevice();
    controller->beginSession(SyncMode::control);
    EXPECT_TRUE(logContains("Starting connection session"));
    // Nothing has been sent before settling, so the edits wait for the device to be ready.
    EXPECT_TRUE(device->receivedCommands().empty());
    settle();

    EXPECT_EQ(device->lastSyncStart()->mode, "control");
    EXPECT_EQ(device->receivedCommands(), (std::vector<std::string> { "tag:delete id=1", "schedule:delete id=2" }));
    EXPECT_EQ(controller->syncStage(), SyncStage::completed());
    EXPECT_FALSE(probe().sessionMode());
    // Delivered once: the next edit goes out alone, on the link that is still up.
    probe().persist(AtomicCommandChannel::tag, std::uint32_t { 3 }, { "delete id=3" }, false, std::nullopt);
    settle();
    EXPECT_EQ(device->receivedCommands(),
        (std::vector<std::string> { "tag:delete id=1", "schedule:delete id=2", "tag:delete id=3" }));
    EXPECT_EQ(device->lastSyncStart()->mode, "control");
}

TEST_F(ControllerTest, ALoadKeepsQueuedEditsAndSendsThemFirst)
{
    makeController();
    controller->beginSession(SyncMode::load);
    probe().persist(AtomicCommandChannel::tag, std::uint32_t { 1 }, { "delete id=1" }, false, std::nullopt);
    controller->beginSession(SyncMode::load);
    // The device that turns up gets the edit before the load, and nothing holds the link after it.
    addDevice().answerCommand = [](const std::string& channel, const std::string&) { return takenEditAnswer(channel); };
    settle();
    ASSERT_TRUE(controller->hasLoadedData());
    const std::vector<std::string>& received = device->receivedTexts();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], "tag:delete id=1");
    EXPECT_NE(received[1].find("\"sync_start\""), std::string::npos);
    EXPECT_EQ(device->receivedCommands(), std::vector<std::string> { "tag:delete id=1" });
    EXPECT_TRUE(idleMinuteEndsLink());
}

TEST_F(ControllerTest, SyncControlRepliesOutsideTheHappyRoad)
{
    addDevice().stopAfterReady = true;
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    // The session's code is read after settle. The next message deliberately uses a different
    // code, which makes it stale.
    const std::string code = *probe().syncCode();

    device->send({ { "type", "sync_error" }, { "code", code == "1111" ? "2222" : "1111" }, { "message", "old" } });
    settle();
    EXPECT_TRUE(logContains(std::string("Ignoring stale sync error for code ") + (code == "1111" ? "2222" : "1111")));
    EXPECT_EQ(controller->syncStage(), SyncStage::transferring());

    // A sync_waiting message, even with an unknown field, moves the stage back to connecting.
    device->send({ { "type", "sync_waiting" }, { "mystery", true } });
    settle();
    EXPECT_EQ(controller->syncStage(), SyncStage::connecting());

    // A matching code with reason "timeout" fails the stage with "Sync timed out", ends the
    // session and sets the status back to "Bluetooth ready".
    device->send({ { "type", "sync_error" }, { "code", code }, { "reason", "timeout" } });
    settle();
    EXPECT_TRUE(logContains("Sync timed out"));
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Sync timed out"));
    EXPECT_EQ(controller->statusText(), "Bluetooth ready");
    EXPECT_FALSE(probe().sessionMode());

    // Without a session an error carrying no code is still an error.
    const std::string codeless = R"({"type":"sync_error"})";
    probe().handleSyncControl(dataFromString(codeless), codeless);
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Connect error"));
}

TEST_F(ControllerTest, UndecodableSyncControlIsLoggedAsUnhandled)
{
    makeController();
    // "code" is a number here, so the message does not decode and is logged as unhandled together
    // with its raw text.
    const std::string text = R"({"type":"sync_ready","code":5})";
    probe().handleSyncControl(dataFromString(text), text);
    EXPECT_TRUE(logContains("[ble:data] unhandled sync payload " + text));
}

TEST_F(ControllerTest, SyncStartWithoutSessionFails)
{
    makeController();
    // Sending sync_start with no session begun fails with "Missing connect info".
    probe().sendSyncStart();
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Missing connect info"));
}

} // namespace
} // namespace tavrik::test
