/*
 * Tests the controller's backup export and import against a simulated device. The fixture migrates
 * the v9 backup into the device's data, gives the device one saved Wi-Fi network, and loads all of
 * it into the controller. Each test then exports, imports or both, and checks the log, the
 * controller's state and what the device received. Device data must be set before loadFromDevice,
 * and settle() must run before any check that depends on messages between controller and device.
 */
#include "tests/backup/BackupTestSupport.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

#include "TavrikCore/Model/SyncImportError.hpp"

namespace tavrik::test {
namespace {

// Copies the text byte for byte into the buffer importSyncData and parseJson take, with no
// terminating zero.
Data bytes(const std::string& text)
{
    return Data(text.begin(), text.end());
}

// The text of whatever `run` throws, or a note that it threw nothing.
template <class Run>
std::string errorText(Run&& run)
{
    // Only std::exception is caught, so anything else thrown escapes and fails the test.
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// A device loaded with a full current document: groups, start tags, a schedule, a kill-switch tag
// and a device-store snapshot.
class ControllerBackupTest : public ControllerTest {
protected:
    void SetUp() override
    {
        addDevice();
        // The device's data come from the migrated fixture, so they match what a v9 import of the
        // same file installs.
        device->data = BackupMigrationPipeline::migrate(backupFixture("v9.json")).envelope;
        // ImportKeepsTheDevicesWifi compares against these values: a capacity of 8 and the single
        // network "Home".
        device->data.wifi = WifiCapabilityPayload { 1, 8, { { "Home", 1, 1 } } };
        loadFromDevice();
        // An ASSERT in SetUp stops each test before its body if the load failed.
        ASSERT_TRUE(controller->hasLoadedData());
        ASSERT_EQ(controller->deviceSyncDataVersion(), 9);
    }
};

TEST_F(ControllerBackupTest, ExportAfterLoadWritesTheLoadedDataAsCurrentSchema)
{
    const Data exported = controller->exportSyncData();
    const Json document = parseJson(exported);
    EXPECT_EQ(document["type"], "sync_data");
    EXPECT_EQ(document["dataVersion"], 9);
    // Wi-Fi and clock are left out even though SetUp gave the device Wi-Fi data.
    EXPECT_FALSE(document.contains("wifi"));
    EXPECT_FALSE(document.contains("clock"));
    EXPECT_EQ(document["firmwareVersion"], "3.0.1");
    EXPECT_EQ(document["hardwareTarget"], "t-embed-cc1101");
    EXPECT_EQ(document["settings"], Json::parse(R"({"killSwitchUid":"04 AB CD EF 01 02 03","muteNonAlarmSounds":1})"));

    // Reading the export back applies no migration steps, which shows it is already in the current
    // schema; its lists must equal the device's.
    const BackupMigrationResult read = BackupMigrationPipeline::migrate(exported);
    EXPECT_TRUE(read.appliedSteps.empty());
    EXPECT_EQ(read.envelope.routines, device->data.routines);
    EXPECT_EQ(read.envelope.tags, device->data.tags);
    EXPECT_EQ(read.envelope.schedules, device->data.schedules);
    EXPECT_EQ(read.envelope.storeSnapshot, device->data.storeSnapshot);
}

// Uses the plain fixture, so the expected hardware target and empty routines are those of a device
// from addDevice alone.
TEST_F(ControllerTest, ExportLeavesOutTheKillSwitchOfADeviceWithoutOne)
{
    addDevice();
    // Without a kill-switch the settings drop the killSwitchUid key entirely instead of writing
    // null, and false is written as 0.
    device->data.settings = SyncSettingsPayload(false, std::nullopt);
    loadFromDevice();
    const Json document = parseJson(controller->exportSyncData());
    EXPECT_EQ(document["settings"], Json::parse(R"({"muteNonAlarmSounds":0})"));
    EXPECT_EQ(document["hardwareTarget"], "m5stick-s3");
    EXPECT_EQ(document["routines"], Json::array());
}

TEST_F(ControllerBackupTest, ExportRefusesDataThatWouldNotRestore)
{
    struct Case {
        std::string name;
        Json message;
        std::string error;
    };
    // Each message replaces one part of the device's state and leaves a dangling reference.
    // Keeping only tag 1 breaks step 1 of routine 5, which names tag 2. Keeping only tag 2 breaks
    // step 3, which names tag 1. The error names that first broken reference.
    const std::vector<Case> cases {
        { "step names a deleted tag",
            { { "type", "tags_state" }, { "tags", Json::array({ toJson(TagInfo { 1, "04 10", "Hallway" }) }) } },
            "Routine 5 step 1 references missing tag id 2" },
        { "tag of a later step was deleted",
            { { "type", "tags_state" }, { "tags", Json::array({ toJson(TagInfo { 2, "04 20", "Sink" }) }) } },
            "Routine 5 step 3 references missing tag id 1" },
        { "schedule of an unknown routine",
            { { "type", "state" },
                { "schedules",
                    Json::array({ toJson(
                        ScheduledRoutine { .id = 4, .routineId = 99, .hour = 7, .days = 127, .enabled = true }) }) } },
            "Schedule 4 does not reference a routine in this export" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Reloading before each case starts it from the fixture's full data, not from the previous
        // case's damage.
        loadFromDevice();
        device->send(test.message);
        // Lets the controller apply the device's message before the export is tried.
        settle();
        EXPECT_EQ(errorText([&] { controller->exportSyncData(); }), test.error);
    }
}

TEST_F(ControllerBackupTest, ImportInstallsTheMigratedDataAndRestoresIt)
{
    struct Case {
        std::string file;
        std::size_t steps;
        std::size_t warnings;
    };
    // The step and warning counts pin each fixture's migration path; v9 is current, so it needs no
    // steps.
    const std::vector<Case> cases {
        { "unversioned.json", 8, 0 },
        { "v2-keyed.json", 7, 4 },
        { "v9.json", 0, 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        loadFromDevice();
        const std::string text = backupFixture(test.file);
        const BackupMigrationResult expected = BackupMigrationPipeline::migrate(text);
        ASSERT_EQ(expected.appliedSteps.size(), test.steps);
        ASSERT_EQ(expected.warnings.size(), test.warnings);
        // Only log lines written after this point belong to this import.
        const std::size_t logStart = logTexts().size();

        controller->importSyncData(bytes(text));

        // Expected order: every applied step, then every warning, then the import line. The filter
        // at the loop below ignores other log lines.
        std::vector<std::string> lines;
        for (const std::string& step : expected.appliedSteps) {
            lines.push_back("[backup migration] " + step);
        }
        for (const std::string& warning : expected.warnings) {
            lines.push_back("[backup migration] Warning: " + warning);
        }
        lines.push_back("Imported data from file");
        const std::vector<std::string> all = logTexts();
        std::vector<std::string> added;
        for (std::size_t index = logStart; index < all.size(); ++index) {
            if (all[index].starts_with("[backup migration] ") || all[index] == "Imported data from file") {
                added.push_back(all[index]);
            }
        }
        EXPECT_EQ(added, lines);
        EXPECT_EQ(controller->backupMigrationWarnings(), expected.warnings);
        // These hold before settle(): the file's tags are shown and restore mode is set before the
        // device has answered.
        EXPECT_EQ(controller->tags(), expected.envelope.tags);
        EXPECT_EQ(controller->syncMode(), SyncMode::restore);
        // The device keeps what it reported of itself.
        EXPECT_EQ(controller->deviceSyncDataVersion(), 9);
        EXPECT_EQ(controller->deviceFirmwareVersion(), "3.0.1");
        EXPECT_EQ(controller->deviceHardwareTarget(), FirmwareHardwareTarget::tEmbedCc1101);

        settle();
        ASSERT_TRUE(device->lastRestore());
        EXPECT_EQ(device->lastRestore()->tags, expected.envelope.tags);
        // Schedules are compared with the controller's own list, not the envelope's.
        EXPECT_EQ(device->lastRestore()->schedules, controller->schedules());
        EXPECT_EQ(device->lastRestore()->routines.size(), expected.envelope.routines.size());
        EXPECT_EQ(controller->syncStage(), SyncStage::completed());
        EXPECT_EQ(controller->statusText(), "Imported data saved");
    }
}

// A restore longer than the Bluetooth channel carries in one message is refused before it is built:
// the log says why at once, the device is sent nothing and its own data come back.
TEST_F(ControllerBackupTest, ARestoreTooLongForTheLinkFailsAtOnceAndSaysWhy)
{
    SyncDataEnvelope backup = device->data;
    RoutinePayload routine { 900, "Everything", {}, {}, {} };
    const std::string tagId = std::to_string(backup.tags.front().id);
    // The step count is the limit divided by 64. For example, a 6400-byte limit would give 100
    // steps. Together they exceed the limit even at the smallest size a step can take.
    for (std::uint32_t step = 1; step <= BleDataChannel::maximumMessageLength / 64; ++step) {
        // Each step follows the one before it and names the fixture's first tag, so every
        // reference holds and only the size can fail.
        routine.steps.push_back({ step, step - 1, 0, tagId, 60, "", 0 });
    }
    backup.routines = { routine };
    // Cleared so that no schedule names a routine the backup no longer has.
    backup.schedules.clear();
    // Captured before the import so the test can show the device's own routines come back.
    const std::vector<RoutineSummary> deviceRoutines = controller->routineSummaries();
    controller->importSyncData(BackupMigrationPipeline::encodeCurrent(backup, false));
    settle();
    EXPECT_TRUE(logContains("Restore failed: Failed to restore data"));
    EXPECT_EQ(controller->routineSummaries(), deviceRoutines);
    // The lower bound is the JSON size of an empty step times the number of steps; the log must
    // quote exactly this number.
    const std::size_t least = dumpJson(toJson(RoutineStepPayload {})).size() * routine.steps.size();
    EXPECT_TRUE(logContains("Restore too large to send (at least " + std::to_string(least) + " bytes; at most "
        + std::to_string(BleDataChannel::maximumMessageLength) + " fit in one message)"));
    EXPECT_FALSE(device->lastRestore());
}

TEST_F(ControllerBackupTest, RefusedImportChangesNothing)
{
    std::string unknownTarget = backupFixture("v9.json");
    // 14 is the length of "t-embed-cc1101", so only the target name is swapped.
    unknownTarget.replace(unknownTarget.find("t-embed-cc1101"), 14, "esp-mystery");
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // Errors are matched with starts_with, so "Start tag id " accepts whatever id follows it.
    const std::vector<Case> cases {
        { "not JSON", "{\"type\":", "Backup is not valid JSON (line 1, column 9)" },
        { "schema v1", backupFixture("v1.json"), "Tavrik backup schema v1 was never supported" },
        { "schema v10", backupFixture("v10.json"), "Tavrik backup schema v10 requires a newer Tavrik Link" },
        // The file is at fault, not the device.
        { "unknown hardware", unknownTarget, "Backup is for unsupported hardware target 'esp-mystery'." },
        { "start tag held twice", backupFixture("v9-start-tag-twice.json"), "Start tag id " },
    };
    // A warning of an earlier import stays until the next import that gets through.
    controller->importSyncData(bytes(backupFixture("v2-keyed.json")));
    settle();
    const std::vector<std::string> warnings = controller->backupMigrationWarnings();
    ASSERT_FALSE(warnings.empty());
    // An edit still waiting out its debounce is the window's unsaved work.
    const std::uint32_t renamed = controller->tags().front().id;
    // The rename is debounced and is not sent until the scheduler advances below.
    controller->updateTag(renamed, "Renamed");
    const std::vector<TagInfo> tags = controller->tags();
    const auto details = controller->routineDetails();
    // The baseline snapshot, sync stage and count of received texts are captured so each refused
    // file can be shown to change none of them.
    const std::optional<SyncSnapshot> baseline = probe().baselineSnapshot();
    const SyncStage stage = controller->syncStage();
    const std::size_t received = device->receivedTexts().size();

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::size_t logSize = logTexts().size();
        const std::string error = errorText([&] { controller->importSyncData(bytes(test.text)); });
        EXPECT_TRUE(error.starts_with(test.error)) << error;
        EXPECT_EQ(controller->tags(), tags);
        EXPECT_EQ(controller->routineDetails(), details);
        EXPECT_EQ(probe().baselineSnapshot(), baseline);
        EXPECT_EQ(controller->backupMigrationWarnings(), warnings);
        EXPECT_EQ(controller->syncMode(), std::nullopt);
        EXPECT_EQ(controller->syncStage(), stage);
        // A refused file writes no log line, not even its migration steps.
        EXPECT_EQ(logTexts().size(), logSize);
        EXPECT_EQ(controller->firmwareUpload().status().phase, FirmwareUploadStatus::Phase::idle);
        EXPECT_EQ(device->receivedTexts().size(), received);
    }
    // The edit outlived every refused file: it goes out as it would have, and nothing else does.
    scheduler.advance(std::chrono::milliseconds(200));
    settle();
    EXPECT_EQ(device->receivedCommands().back(), "tag:update id=" + std::to_string(renamed) + " name=\"Renamed\"");
    EXPECT_EQ(device->receivedTexts().size(), received + 1);
}

TEST_F(ControllerBackupTest, BackupWithTagsDifferingOnlyInCaseImportsWithItsOwnIds)
{
    // Steps name tag 2, whose UID repeats tag 1's but for letter case: both keep their ids, so the
    // references hold and the device is given exactly the file's tags.
    Json document = Json::parse(backupFixture("v9.json"));
    // The two UIDs differ only in letter case and a trailing space.
    document["tags"]
        = Json::parse(R"([{"id":1,"name":"Hallway","uid":"04 AA 10"},{"id":2,"name":"Sink","uid":"04 aa 10 "}])");
    const std::vector<TagInfo> fileTags { { 1, "04 AA 10", "Hallway" }, { 2, "04 aa 10 ", "Sink" } };

    controller->importSyncData(bytes(document.dump()));
    EXPECT_EQ(controller->tags(), fileTags);
    EXPECT_EQ(controller->syncMode(), SyncMode::restore);
    settle();
    ASSERT_TRUE(device->lastRestore());
    EXPECT_EQ(device->lastRestore()->tags, fileTags);
    EXPECT_EQ(controller->statusText(), "Imported data saved");
    // The export succeeds, so the imported tag references still resolve.
    EXPECT_NO_THROW(controller->exportSyncData());
}

TEST_F(ControllerBackupTest, ARestoreTheDeviceRefusesBringsTheDevicesDataBack)
{
    const std::vector<TagInfo> deviceTags = controller->tags();
    Json document = Json::parse(backupFixture("v9.json"));
    // The file's tags differ from the device's, so a rollback can be seen.
    document["tags"]
        = Json::parse(R"([{"id":1,"name":"Hallway","uid":"04 AA 10"},{"id":2,"name":"Sink","uid":"04 BB"}])");
    // The device does not answer the restore itself; the test sends the rejection below.
    device->answerRestore = false;
    controller->importSyncData(bytes(document.dump()));
    settle();
    ASSERT_TRUE(device->lastRestore());
    ASSERT_NE(controller->tags(), deviceTags);
    // Counts the sync_start messages the device has received; exactly one more after the rejection
    // means the device's data were requested again.
    const auto starts = [&] {
        const auto all = device->receivedJson();
        return std::count_if(all.begin(), all.end(), [](const Json& m) { return m.value("type", "") == "sync_start"; });
    };
    const auto startsBefore = starts();

    // The code is copied from the received restore so the error matches the pending request.
    device->send({ { "type", "sync_error" }, { "code", device->lastRestore()->code }, { "mode", "restore" },
        { "message", "Restore rejected" } });
    settle();
    EXPECT_TRUE(logContains("Restore failed: Restore rejected"));
    EXPECT_NE(controller->statusText(), "Restoring data");
    EXPECT_EQ(starts(), startsBefore + 1) << "the device's data are loaded again";
    EXPECT_EQ(controller->tags(), deviceTags);
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_FALSE(controller->syncMode());
}

TEST_F(ControllerBackupTest, ImportKeepsTheDevicesWifi)
{
    const std::vector<WifiCredentialSummary> networks { { "Home", 1, 1 } };
    ASSERT_EQ(controller->savedWifiCredentials(), networks);
    // One file without Wi-Fi, as exports are, and one that names other networks.
    Json other = Json::parse(backupFixture("v9.json"));
    // This file claims capacity 2 and a network "Elsewhere", neither of which may replace the
    // device's Wi-Fi.
    other["wifi"] = Json::parse(
        R"({"supported":1,"capacity":2,"credentials":[{"ssid":"Elsewhere","verified":1,"lastSuccessful":0}]})");
    const Data exported = controller->exportSyncData();
    // The first file is the controller's own export, which carries no Wi-Fi.
    for (const std::string& text : { std::string(exported.begin(), exported.end()), other.dump() }) {
        controller->importSyncData(bytes(text));
        settle();
        EXPECT_EQ(controller->syncStage(), SyncStage::completed());
        EXPECT_TRUE(controller->wifiSupported());
        EXPECT_EQ(controller->wifiCredentialCapacity(), 8);
        EXPECT_EQ(controller->savedWifiCredentials(), networks);
    }
}

TEST_F(ControllerTest, ImportNeedsADeviceOfDataVersionNine)
{
    const std::string text = backupFixture("unversioned.json");
    // With no device loaded there is no data version, and the import is refused.
    makeController();
    EXPECT_EQ(errorText([&] { controller->importSyncData(bytes(text)); }),
        "Update Tavrik firmware before restoring schema v9 backups.");

    addDevice();
    // Version 8 is below 9, so the import is refused with the same message and the tags are left
    // as they were.
    device->data.dataVersion = 8;
    loadFromDevice();
    ASSERT_EQ(controller->deviceSyncDataVersion(), 8);
    const std::vector<TagInfo> tags = controller->tags();
    EXPECT_EQ(errorText([&] { controller->importSyncData(bytes(text)); }),
        "Update Tavrik firmware before restoring schema v9 backups.");
    EXPECT_EQ(controller->tags(), tags);
    // The refusal leaves no migration log line, so the file's steps are never logged.
    EXPECT_FALSE(logContains("[backup migration] unversioned \xE2\x86\x92 v2"));
}

} // namespace
} // namespace tavrik::test
