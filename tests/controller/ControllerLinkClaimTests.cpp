/*
 * Checks that each piece of work needing the Bluetooth link (a load, a restore, a Wi-Fi request, a
 * tag scan, a routine start or edit) ends only on its own answer or its own time bound, and that a
 * failed connect or failed discovery reaches the work that waited for it. ControllerLinkClaimTest
 * adds helpers to ControllerTest: deliver plays a message from the device side and settles, while
 * sent and received look through what the device got, by command text or by JSON type. Discovery
 * faults come from a table of scripts that switch one fault on or off on the fake peripheral, so
 * one loop covers both the failure and the recovery. Most tests loop over cases, resetting
 * controller and device each time, with SCOPED_TRACE naming the case.
 */
#include "tests/controller/ControllerTestSupport.hpp"

#include "TavrikCore/Support/Json.hpp"

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// Status text a load fails with when the device stops answering; the stalled load and the
// unanswered restore both expect it.
const std::string stalledLoad = "Tavrik stopped sending data. Enable connection mode on Tavrik and try again.";

WifiCapabilityPayload oneSavedNetwork()
{
    return { 1, 8, { { "Home", 1, 1 } } };
}

// Work that holds the link beside other work: each piece ends on its own answer or its own bound,
// and none ends another's.
class ControllerLinkClaimTest : public ControllerTest {
protected:
    // Device data with Wi-Fi known, no connection open and no device in range.
    void knowWifiWithoutDevice()
    {
        makeController();
        SyncDataEnvelope data;
        data.type = "sync_data";
        data.wifi = oneSavedNetwork();
        // Sync data is applied directly with no device added, so the controller knows about Wi-Fi
        // while any request it makes still has to wait for a link.
        ASSERT_TRUE(controller->applySyncData(data, true, 9));
        ASSERT_TRUE(controller->wifiSupported());
    }

    void deliver(const Json& message)
    {
        device->send(message, false);
        // Settling here means the controller has handled the message before the test's next
        // assertion.
        settle();
    }

    bool sent(const std::string& command) const
    {
        const std::vector<std::string> all = device->receivedCommands();
        // Matches the whole command text, such as "routine:trigger id=1", against every command
        // the device received.
        return std::find(all.begin(), all.end(), command) != all.end();
    }

    std::size_t received(std::string_view type) const
    {
        std::size_t count = 0;
        for (const Json& message : device->receivedJson()) {
            // Counts only messages whose "type" field equals the given type, so several messages
            // of one kind are each counted.
            count += message.value("type", "") == type ? 1 : 0;
        }
        return count;
    }
};

TEST_F(ControllerLinkClaimTest, AWifiRequestTimingOutWhileALoadWaitsLeavesTheLoadWaiting)
{
    knowWifiWithoutDevice();
    controller->beginSession(SyncMode::load);
    controller->scanWifiNetworks();
    settle();
    // Advancing exactly the Wi-Fi bound fails the request on its own, while the load, which has no
    // device yet, keeps waiting and keeps its mode.
    scheduler.advance(TavrikBleCentral::wifiRequestTimeout);
    EXPECT_EQ(controller->wifiSettingsMessage(), "The Wi-Fi request timed out.");
    EXPECT_EQ(controller->syncStage(), SyncStage::waitingForDevice());
    EXPECT_EQ(controller->syncMode(), SyncMode::load);

    // The device wakes: it is loaded, and the timed-out request is not sent.
    addDevice();
    settle();
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_EQ(received("wifi_scan"), 0U);
}

TEST_F(ControllerLinkClaimTest, ARoutineEventEndsNeitherALoadNorARestore)
{
    const Json event { { "type", "routine_event" }, { "event", "trigger" }, { "id", 1 } };

    SCOPED_TRACE("load");
    // stopAfterReady holds the load in the transferring stage, so only the load's own timeout can
    // end it.
    addDevice().stopAfterReady = true;
    loadFromDevice();
    ASSERT_EQ(controller->syncStage(), SyncStage::transferring());
    deliver(event);
    EXPECT_EQ(controller->syncStage(), SyncStage::transferring());
    EXPECT_EQ(controller->syncMode(), SyncMode::load);
    // The routine event in between neither reset nor ended the load: it still fails at its own
    // bound, with no data loaded.
    scheduler.advance(TavrikBleCentral::loadTimeout);
    EXPECT_EQ(controller->syncStage(), SyncStage::failed(stalledLoad));
    EXPECT_FALSE(controller->hasLoadedData());

    SCOPED_TRACE("restore");
    controller.reset();
    // The device leaves the restore unanswered, so the test sends sync_done itself after the
    // event, with the code of the restore the device received.
    addDevice().answerRestore = false;
    loadFromDevice();
    controller->startRestoreSession();
    settle();
    ASSERT_EQ(received("sync_restore"), 1U);
    deliver(event);
    EXPECT_EQ(controller->syncMode(), SyncMode::restore);
    deliver({ { "type", "sync_done" }, { "mode", "restore" }, { "code", device->lastRestore()->code } });
    EXPECT_EQ(controller->syncStage(), SyncStage::completed());
    EXPECT_EQ(controller->statusText(), "Imported data saved");
}

TEST_F(ControllerLinkClaimTest, ARoutineStartWithoutAnswerLetsGoOfTheLinkAfterItsBound)
{
    addDevice();
    loadFromDevice();
    controller->triggerRoutine(1);
    settle();
    ASSERT_TRUE(sent("routine:trigger id=1"));
    EXPECT_FALSE(idleMinuteEndsLink()) << "the start holds the link while it waits";
    // The start's bound is one millisecond away here, so the checks on either side of the next 1
    // ms step show that the bound alone ends the wait.
    scheduler.advance(TavrikBleCentral::routineStartTimeout - 60s - 1ms);
    EXPECT_FALSE(controller->routineError());

    scheduler.advance(1ms);
    EXPECT_EQ(controller->routineError(), "The routine request timed out.");
    EXPECT_TRUE(idleMinuteEndsLink());
}

// A tag scan the device never answers, or leaves pending, is bounded like a Wi-Fi request: then the
// scan fails with its text, its keep-alives stop and the link is free for the next task.
TEST_F(ControllerLinkClaimTest, ATagScanWithoutAnswerLetsGoOfTheLinkAfterItsBound)
{
    struct Case {
        const char* name;
        TagScanPurpose purpose;
        // The device said the scan is pending this long after the request, and nothing more.
        std::optional<std::chrono::milliseconds> pendingAfter;
    };
    const std::vector<Case> cases {
        { "never answered", TagScanPurpose::generic, std::nullopt },
        { "kill-switch scan never answered", TagScanPurpose::killSwitch, std::nullopt },
        { "left pending", TagScanPurpose::generic, 30s },
    };
    // Counts the tag keep-alive commands the device has received so far.
    const auto keepAlives = [this] {
        const std::vector<std::string> all = device->receivedCommands();
        return std::count(all.begin(), all.end(), std::string("tag:keepalive"));
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        controller.reset();
        addDevice();
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        controller->beginTagScan(test.purpose);
        settle();
        ASSERT_EQ(controller->tagScanState(), TagScanState::requesting());
        // Time spent before the pending message, added to the bound when the keep-alives are
        // counted.
        std::chrono::milliseconds waited {};
        if (test.pendingAfter) {
            scheduler.advance(*test.pendingAfter);
            deliver({ { "type", "scan_pending" } });
            ASSERT_EQ(controller->tagScanState(), TagScanState::pending());
            waited = *test.pendingAfter;
        }
        // In the pending case the bound is counted again from the scan_pending message, so the 30
        // s before it do not shorten the scan.
        scheduler.advance(TavrikBleCentral::wifiRequestTimeout - 1ms);
        EXPECT_TRUE(controller->tagScanSessionActive());
        EXPECT_FALSE(controller->tagScanState().isFailed());

        scheduler.advance(1ms);
        EXPECT_EQ(controller->tagScanState(), TagScanState::failed("The tag scan timed out."));
        EXPECT_FALSE(controller->tagScanSessionActive());
        const auto sentKeepAlives = keepAlives();
        // At least one keep-alive per 3 s of the whole scan, less one; a scan that lasted 60 s,
        // for example, must have sent at least 19.
        EXPECT_GE(sentKeepAlives, (TavrikBleCentral::wifiRequestTimeout + waited) / 3s - 1);
        scheduler.advance(10s);
        // Once the scan has failed, no further keep-alive goes out in the next 10 s.
        EXPECT_EQ(keepAlives(), sentKeepAlives) << "the keep-alives go on";
        controller->triggerRoutine(5);
        settle();
        // A routine start right after the failure is neither refused as busy nor held back: it
        // reaches the device.
        EXPECT_NE(controller->routineError(), "Finish the current Bluetooth task first");
        EXPECT_TRUE(sent("routine:trigger id=5"));
    }
}

// A connection whose services cannot be used ends as a failed connect: released, and tried again
// by a load under the same rules as a connect that failed outright.
struct DiscoveryFault {
    // Also serves as the trace name for the case.
    const char* status;
    // Called with true to put the fault on the peripheral and with false to take it off again, so
    // one entry drives both halves of a test.
    std::function<void(FakeBlePeripheral&, bool faulty)> script;
};

std::vector<DiscoveryFault> discoveryFaults()
{
    return {
        { "Service error",
            [](FakeBlePeripheral& p, bool faulty) {
                p.serviceDiscoveryError = faulty ? std::optional(BleError { "boom", 1 }) : std::nullopt;
            } },
        { "No services", [](FakeBlePeripheral& p, bool faulty) { p.reportNoServices = faulty; } },
        { "Characteristic error",
            [](FakeBlePeripheral& p, bool faulty) {
                p.characteristicDiscoveryError = faulty ? std::optional(BleError { "bad", 2 }) : std::nullopt;
            } },
        { "No characteristics", [](FakeBlePeripheral& p, bool faulty) { p.reportNoCharacteristics = faulty; } },
        { "Data channel unavailable",
            [](FakeBlePeripheral& p, bool faulty) { p.offerProfile(TavrikBleProtocolProfile::secureV2, !faulty); } },
    };
}

TEST_F(ControllerLinkClaimTest, AFailedDiscoveryIsAFailedConnectThatALoadTriesAgain)
{
    for (const DiscoveryFault& fault : discoveryFaults()) {
        SCOPED_TRACE(fault.status);
        controller.reset();
        addDevice();
        fault.script(*device->peripheral(), true);
        // Counts connects from this point, so only the load's own attempts are compared.
        const int connects = central.connectCount;
        loadFromDevice();
        // A failed discovery counts as a failed connect: three attempts, then the load releases
        // the link and waits for the device without having started a sync.
        EXPECT_EQ(central.connectCount - connects, 3) << "three attempts, then a rest";
        EXPECT_FALSE(central.isConnected(device->peripheral()));
        EXPECT_FALSE(controller->isConnected());
        EXPECT_EQ(controller->syncStage(), SyncStage::waitingForDevice());
        EXPECT_FALSE(device->lastSyncStart());

        fault.script(*device->peripheral(), false);
        scheduler.advance(10s);
        // Once the fault is gone the load tries again by itself within 10 s and completes.
        EXPECT_TRUE(controller->hasLoadedData());
    }
}

TEST_F(ControllerLinkClaimTest, AFailedDiscoveryFailsTheWorkThatWaitedForTheLink)
{
    for (const DiscoveryFault& fault : discoveryFaults()) {
        SCOPED_TRACE(fault.status);
        controller.reset();
        addDevice();
        fault.script(*device->peripheral(), true);
        makeController();
        // A routine start that has to open the link receives the connect failure as its own error.
        controller->triggerRoutine(1);
        settle();
        EXPECT_EQ(controller->routineError(), "Connect failed");
        EXPECT_FALSE(central.isConnected(device->peripheral()));
        EXPECT_FALSE(controller->isConnected());
        EXPECT_NE(controller->syncStage(), SyncStage::connecting());
        const int connects = central.connectCount;
        scheduler.advance(60s);
        // Unlike a load, a routine start that failed to connect is not retried: no connect happens
        // in the next minute.
        EXPECT_EQ(central.connectCount, connects) << "nothing tries again without the user";
    }
}

TEST_F(ControllerLinkClaimTest, ARestoreWithoutAnswerFailsAfterOneWaitAndLoadsTheDeviceAfresh)
{
    struct Case {
        const char* name;
        bool answerStart;
    };
    for (const Case test : { Case { "start unanswered", false }, Case { "data unanswered", true } }) {
        SCOPED_TRACE(test.name);
        controller.reset();
        addDevice();
        loadFromDevice();
        // With the start left unanswered the restore waits on its first step; with it answered,
        // only the restore data never comes.
        device->answerSyncStart = test.answerStart;
        device->answerRestore = false;
        controller->startRestoreSession();
        settle();
        // Counts taken before the wait, so the checks below see only what the timeout caused.
        const int cancels = central.cancelCount;
        const std::size_t starts = received("sync_start");
        // A single load timeout bounds the restore: it is still in restore mode one millisecond
        // before that bound.
        scheduler.advance(TavrikBleCentral::loadTimeout - 1ms);
        EXPECT_EQ(controller->syncMode(), SyncMode::restore);
        scheduler.advance(1ms);
        EXPECT_TRUE(logContains("Restore failed: " + stalledLoad));
        // The silent link was let go of, and the device's own data are read from a fresh start.
        EXPECT_GT(central.cancelCount, cancels);
        EXPECT_NE(probe().sessionMode(), SyncMode::restore);
        // Exactly one new sync_start, and in load mode, so the device's own data are read again
        // instead of the restore being retried.
        EXPECT_EQ(received("sync_start"), starts + 1);
        EXPECT_EQ(device->lastReceived("sync_start")->value("mode", ""), "load");
    }
}

TEST_F(ControllerLinkClaimTest, ARefusedRoutineStartOrEditLeavesTagScansPossible)
{
    struct Case {
        const char* name;
        std::function<void(TavrikBleCentral&, ControllerProbe)> act;
    };
    const std::vector<Case> cases {
        { "routine start", [](TavrikBleCentral& c, ControllerProbe) { c.triggerRoutine(1); } },
        { "routine edit",
            [](TavrikBleCentral&, ControllerProbe p) {
                p.persist(AtomicCommandChannel::routine, std::uint32_t { 1 }, { "update id=1 label=\"Desk\"" }, false,
                    std::nullopt);
            } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        controller.reset();
        // The device answers "Routine busy" to every routine command and nothing to other
        // channels, so only routine work is refused.
        addDevice().answerCommand = [](const std::string& channel, const std::string&) {
            return channel == "routine" ? std::vector<Json> { { { "type", "error" }, { "message", "Routine busy" } } }
                                        : std::vector<Json> {};
        };
        loadFromDevice();
        test.act(*controller, probe());
        settle();
        EXPECT_EQ(controller->routineError(), "Routine busy");

        // After the refusal the link is free: a tag scan goes out at once without a tag error.
        controller->beginTagScan(TagScanPurpose::generic);
        settle();
        EXPECT_FALSE(controller->tagError());
        EXPECT_TRUE(sent("tag:scan"));
    }
}

TEST_F(ControllerLinkClaimTest, ADeviceThatStoppedWaitingForItsUserEndsTheLoadWithTryAgain)
{
    // Without an answer to sync_start the load stays at the device's waiting step, so the test can
    // play sync_waiting and then a timeout sync_error with the controller's own sync code.
    addDevice().answerSyncStart = false;
    loadFromDevice();
    const std::string code = *probe().syncCode();
    deliver({ { "type", "sync_waiting" }, { "mode", "load" }, { "code", code } });
    deliver({ { "type", "sync_error" }, { "mode", "load" }, { "code", code }, { "reason", "timeout" } });
    EXPECT_TRUE(logContains("Sync timed out"));
    EXPECT_EQ(controller->syncStage().kind(), SyncStage::Kind::failed);
    EXPECT_FALSE(central.isConnected(device->peripheral()));
    // The failure also drops the link, both in the fake central and in the controller's view.
    EXPECT_FALSE(controller->isConnected());

    device->answerSyncStart = true;
    controller->beginSession(SyncMode::load);
    settle();
    // The next load, with a device that answers, connects again and completes.
    EXPECT_TRUE(controller->hasLoadedData());
}

TEST_F(ControllerLinkClaimTest, ARoutineEventDoesNotLetTheIdleMinuteCutAWifiRequest)
{
    addDevice().data.wifi = oneSavedNetwork();
    loadFromDevice();
    controller->scanWifiNetworks();
    settle();
    ASSERT_EQ(received("wifi_scan"), 1U);
    // The results below are sent back under the request's own id.
    const std::string id = controller->wifiRequestActivity().requestId.value_or("");
    deliver({ { "type", "routine_event" }, { "event", "trigger" }, { "id", 1 } });
    // The event arrives while the Wi-Fi request is in flight; the request keeps holding the link
    // through the idle minute.
    EXPECT_FALSE(idleMinuteEndsLink());

    deliver({ { "type", "wifi_scan_results" }, { "requestId", id }, { "networks", Json::array() } });
    // Only the request's results free the link for the idle disconnect.
    EXPECT_TRUE(idleMinuteEndsLink());
}

TEST_F(ControllerLinkClaimTest, AFailedConnectReachesEveryPieceOfWaitingWork)
{
    struct Case {
        TagScanPurpose purpose;
        AtomicCommandChannel editChannel;
        std::string edit;
    };
    const std::vector<Case> cases {
        { TagScanPurpose::generic, AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" },
        { TagScanPurpose::killSwitch, AtomicCommandChannel::tag, "delete id=1" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.edit);
        controller.reset();
        addDevice();
        // Connects fail before the controller exists, so the first link attempt, and those after
        // it, fail.
        central.failNextConnect(BleError { "Connection timed out", 0 }, 5);
        makeController();
        controller->beginTagScan(test.purpose);
        // Both the tag scan and the edit are queued before settling, so both wait for the same
        // connect.
        probe().persist(test.editChannel, std::uint32_t { 1 }, { test.edit }, false, std::nullopt);
        settle();
        EXPECT_EQ(controller->tagScanState(), TagScanState::failed("Connect failed"));
        EXPECT_NE(controller->syncStage(), SyncStage::connecting());
        const int connects = central.connectCount;
        scheduler.advance(60s);
        // The failure does not start another connect on its own within a minute.
        EXPECT_EQ(central.connectCount, connects);
    }
}

} // namespace
} // namespace tavrik::test
