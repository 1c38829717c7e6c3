/*
 * Checks that each kind of message from a loaded device reaches the right part of the controller,
 * and that unusable payloads end up only in the log. The fixture's SetUp adds a fake device and
 * loads from it, so every test starts connected and with data. deliver sends a JSON message from
 * that device and settles. Some cases skip the device and feed raw envelopes through
 * probe().handleDataEnvelope, then read the newest log item.
 */
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

class ControllerRoutingTest : public ControllerTest {
protected:
    void SetUp() override
    {
        addDevice();
        loadFromDevice();
        // ASSERT in SetUp stops the test here, so no test body runs against a controller that
        // failed to load.
        ASSERT_TRUE(controller->hasLoadedData());
    }

    void deliver(const Json& message)
    {
        device->send(message);
        // Settling after the send lets the handlers run before the caller's expectations read
        // controller state.
        settle();
    }
};

TEST_F(ControllerRoutingTest, EveryStateMessageReachesItsHandler)
{
    // Each message type feeds its own list: state carries schedules, tags_state carries tags and
    // routines_state carries routines. Reading back the single element shows which list took the
    // message.
    deliver({ { "type", "state" },
        { "schedules",
            Json::array({ { { "id", 7 }, { "routineId", 1 }, { "hour", 8 }, { "minute", 0 }, { "days", 127 } } }) } });
    ASSERT_EQ(controller->schedules().size(), 1u);
    EXPECT_EQ(controller->schedules()[0].id, 7u);

    deliver(
        { { "type", "tags_state" }, { "tags", Json::array({ { { "id", 2 }, { "uid", "0A" }, { "name", "Gym" } } }) } });
    ASSERT_EQ(controller->tags().size(), 1u);
    EXPECT_EQ(controller->tags()[0].name, "Gym");

    deliver({ { "type", "routines_state" }, { "routines", Json::array({ { { "id", 3 }, { "label", "Morning" } } }) } });
    ASSERT_EQ(controller->routineSummaries().size(), 1u);
    EXPECT_EQ(controller->routineSummaries()[0].label, "Morning");
}

TEST_F(ControllerRoutingTest, DeviceErrorGoesToTheLastCommandsChannel)
{
    // With no command sent it answers nothing the window waits for: the device's word, under no pane.
    deliver({ { "type", "error" }, { "message", "first" } });
    EXPECT_TRUE(logContains("Tavrik refused: first"));
    EXPECT_EQ(controller->tagError(), std::nullopt);

    // For each channel, persisting a command first makes it the last channel commanded. The error
    // that follows must then show up through that channel's own getter.
    const std::vector<ChannelErrorCase> cases = channelErrorCases();
    for (const ChannelErrorCase& test : cases) {
        const std::string text = "refused " + std::string(rawValue(test.channel));
        probe().persist(test.channel, std::uint32_t { 1 }, { "delete id=1" }, false, std::nullopt);
        settle();
        deliver({ { "type", "error" }, { "message", text } });
        EXPECT_EQ(test.error(*controller), text);
    }

    // The errors are snapshotted before delivery so the test can show that a settings failure is
    // only logged and leaves the tag and routine errors as they were.
    probe().persist(AtomicCommandChannel::settings, std::string("device"), { "set mute=1" }, false, std::nullopt);
    settle();
    const auto tagError = controller->tagError();
    const auto routineError = controller->routineError();
    deliver({ { "type", "error" }, { "message", "no" } });
    EXPECT_TRUE(logContains("Settings update failed"));
    EXPECT_EQ(controller->tagError(), tagError);
    EXPECT_EQ(controller->routineError(), routineError);
}

TEST_F(ControllerRoutingTest, UnusablePayloadsAreLogged)
{
    device->sendPayload({ 0x7B, 0xFF, 0xFE, 0x7D });
    settle();
    EXPECT_TRUE(logContains("[ble:data] binary payload not supported"));

    // Payloads missing "type" or with a non-string "type" count as invalid JSON. An unknown string
    // type is logged as unhandled, and "Sync_Data" shows that type names are case-sensitive.
    const struct {
        std::string payload;
        std::string logPrefix;
    } cases[] = {
        { "not json", "[ble:data] invalid JSON: " },
        { R"({"kind":"state"})", "[ble:data] invalid JSON: " },
        { R"({"type":7})", "[ble:data] invalid JSON: " },
        { R"({"type":"Sync_Data"})", "[ble:data] unhandled payload type Sync_Data" },
        { R"({"type":"mystery","extra":1})", "[ble:data] unhandled payload type mystery" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.payload);
        probe().handleDataEnvelope(1, dataFromString(test.payload));
        ASSERT_FALSE(controller->logItems().empty());
        // rfind(prefix, 0) == 0 is a starts-with test on the newest log line.
        EXPECT_EQ(controller->logItems().back().text.rfind(test.logPrefix, 0), 0u) << controller->logItems().back().text;
    }
}

TEST_F(ControllerRoutingTest, DeviceLogLinesAreShownOnceInARow)
{
    deliver({ { "type", "log_line" }, { "message", "button pressed" } });
    deliver({ { "type", "log_line" }, { "message", "button pressed" } });
    const auto texts = logTexts();
    const auto count = std::count(texts.begin(), texts.end(), std::string("button pressed"));
    // The transfer lines sit between the two, so the second one is not a repeat of the newest line.
    EXPECT_GE(count, 1);
    // Of these four envelopes, only the first adds a line. The second repeats it, and the last two
    // have a missing or non-string message, so the log grows by exactly one.
    const std::size_t before = controller->logItems().size();
    probe().handleDataEnvelope(1, dataFromString(R"({"type":"log_line","message":"same"})"));
    probe().handleDataEnvelope(2, dataFromString(R"({"type":"log_line","message":"same"})"));
    probe().handleDataEnvelope(3, dataFromString(R"({"type":"log_line"})"));
    probe().handleDataEnvelope(4, dataFromString(R"({"type":"log_line","message":5})"));
    EXPECT_EQ(controller->logItems().size(), before + 1);
}

TEST_F(ControllerRoutingTest, SimulatorDisconnectOverBluetoothIsIgnored)
{
    // Over Bluetooth this message changes nothing: the link stays up and no load session is
    // started.
    deliver({ { "type", "simulator_disconnected" } });
    EXPECT_TRUE(controller->isConnected());
    EXPECT_FALSE(logContains("Tavrik disconnected; starting load session"));
}

TEST_F(ControllerRoutingTest, UnreadableSyncDataFailsTheStageButKeepsTheData)
{
    // The tags are snapshotted first, then sync_data arrives with "tags" as a string. The stage
    // fails with the generic text, the old tags are kept and the decode failure is logged.
    const auto tags = controller->tags();
    deliver({ { "type", "sync_data" }, { "dataVersion", 9 }, { "tags", "not a list" } });
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Connect data invalid"));
    EXPECT_EQ(controller->tags(), tags);
    const auto& texts = logTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
        [](const std::string& text) { return text.rfind("Sync data decode failed: ", 0) == 0; }));
}

TEST_F(ControllerRoutingTest, LegacyDeviceNamesTheDecodeFailure)
{
    // The controller is reset so that a device with the legacy profile can be added.
    // stopAfterReady keeps its load session open after the bad data arrives.
    controller.reset();
    addDevice(TavrikBleProtocolProfile::legacyUnencryptedV1).stopAfterReady = true;
    loadFromDevice();
    deliver({ { "type", "sync_data" }, { "dataVersion", 9 }, { "tags", "not a list" } });
    // The session and its time-out keep running, and the time-out keeps the more specific text.
    EXPECT_EQ(probe().sessionMode(), SyncMode::load);
    ASSERT_TRUE(controller->syncStage().isFailed());
    const std::string failure = controller->syncStage().failureMessage();
    EXPECT_EQ(failure.rfind("Legacy data could not be prepared: ", 0), 0u) << failure;
    // Running the scheduler through the whole load timeout ends the session, but the stage keeps
    // the legacy failure text instead of the time-out text.
    scheduler.advance(TavrikBleCentral::loadTimeout);
    EXPECT_FALSE(probe().sessionMode());
    EXPECT_EQ(controller->syncStage(), SyncStage::failed(failure));
}

TEST_F(ControllerRoutingTest, UnversionedSyncDataReportsDataVersionZero)
{
    controller.reset();
    // The sync_data has no "dataVersion" key. The load still succeeds, the version reads as 0 and
    // routine start tags are reported as unsupported.
    addDevice().syncDataJson = Json { { "type", "sync_data" }, { "schedules", Json::array() },
        { "tags", Json::array() }, { "routines", Json::array() } };
    loadFromDevice();
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_EQ(controller->deviceSyncDataVersion(), 0);
    EXPECT_FALSE(controller->routineStartTagsSupported());
}

} // namespace
} // namespace tavrik::test
