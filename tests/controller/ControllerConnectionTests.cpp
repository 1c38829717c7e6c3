/*
 * Tests how the controller connects to a Tavrik over Bluetooth, using fakes for the device, its
 * peripheral, the central and the scheduler. Each test builds a controller, drives power changes,
 * scans, connects, discovery, subscriptions, incoming values or dropped links, then reads the
 * controller's status text, sync stage, pane errors and log. It also reads internal state through
 * probe(). settle(), runDue() and advance() move the fake scheduler forward, so each check sees
 * only the callbacks that have run by then. Several tests reset the controller and re-add the
 * device inside a loop, so every case starts from a fresh controller.
 */
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

TEST_F(ControllerTest, SecureLoadRunsFromScanToConnected)
{
    // The assertions below rely on loadFromDevice having carried the load through scan, connect,
    // subscription and data exchange against this fake with one tag.
    FakeTavrik& tavrik = addDevice();
    tavrik.data.tags = { { 3, "04 A1", "Desk" } };
    loadFromDevice();

    ASSERT_TRUE(tavrik.lastSyncStart());
    EXPECT_EQ(tavrik.lastSyncStart()->mode, "load");
    // The sync code sent in sync_start is expected to have exactly four elements.
    EXPECT_EQ(tavrik.lastSyncStart()->code.size(), 4u);
    ASSERT_TRUE(tavrik.offeredDelivery());
    // A secure device is offered reliable delivery: version 1, a window of 4, and the same session
    // the data service holds.
    EXPECT_EQ(tavrik.offeredDelivery()->version, 1);
    EXPECT_EQ(tavrik.offeredDelivery()->window, 4);
    EXPECT_EQ(tavrik.offeredDelivery()->session, probe().dataService().reliableSession());
    // The scan is filtered to the service UUIDs from scanServiceUUIDs(), not left open to every
    // peripheral.
    EXPECT_EQ(central.lastScanServices, scanServiceUUIDs());

    EXPECT_TRUE(controller->isConnected());
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_EQ(controller->statusText(), "Connected");
    EXPECT_EQ(controller->syncStage(), SyncStage::idle());
    // A finished load clears its session mode and sync code, so neither outlives the session.
    EXPECT_FALSE(probe().sessionMode());
    EXPECT_FALSE(probe().syncCode());
    EXPECT_EQ(controller->tags().size(), 1u);
    EXPECT_EQ(controller->deviceHardwareTarget(), FirmwareHardwareTarget::m5StickS3);
    EXPECT_EQ(controller->deviceFirmwareVersion(), "1.4.0");
    EXPECT_EQ(controller->deviceSyncDataVersion(), 9);
    EXPECT_FALSE(controller->legacyFirmwareUpgradeRequired());
    // Right after a load, the baseline equals the current snapshot, so nothing counts as an
    // unsaved edit.
    EXPECT_EQ(probe().baselineSnapshot(), probe().currentSnapshot());
    // Only presence is checked for each log line, not their order.
    for (const char* line : { "Starting load session", "Found Tavrik RSSI -50", "Connected to Tavrik",
             "Using secure BLE v2", "secure BLE v2 channel ready" }) {
        EXPECT_TRUE(logContains(line)) << line;
    }
    // No bound of the finished load outlives it.
    scheduler.advance(TavrikBleCentral::loadTimeout);
    EXPECT_EQ(controller->syncStage(), SyncStage::idle());
    EXPECT_TRUE(controller->isConnected());
}

TEST_F(ControllerTest, LegacyDeviceLoadsWithoutDeliveryOfferOrWifi)
{
    // A legacy device with no hardware target is expected to fall back to m5StickC.
    FakeTavrik& tavrik = addDevice(TavrikBleProtocolProfile::legacyUnencryptedV1);
    tavrik.data.hardwareTarget.reset();
    tavrik.data.wifi = WifiCapabilityPayload { 1, 8, {} };
    loadFromDevice();

    ASSERT_TRUE(tavrik.lastReceived("sync_start"));
    // A legacy sync_start carries no delivery offer.
    EXPECT_FALSE(tavrik.lastReceived("sync_start")->contains("delivery"));
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_TRUE(controller->legacyFirmwareUpgradeRequired());
    EXPECT_EQ(probe().activeBleProfile(), TavrikBleProtocolProfile::legacyUnencryptedV1);
    EXPECT_EQ(controller->deviceHardwareTarget(), FirmwareHardwareTarget::m5StickC);
    EXPECT_FALSE(controller->wifiSupported());
    EXPECT_EQ(controller->wifiCredentialCapacity(), 0);
    EXPECT_TRUE(logContains("Using legacy unencrypted BLE v1"));
}

TEST_F(ControllerTest, DeviceOfferingBothServicesIsUsedSecurely)
{
    FakeTavrik& tavrik = addDevice(TavrikBleProtocolProfile::legacyUnencryptedV1);
    // The peripheral now offers both profiles, and the secure one is expected to win.
    tavrik.peripheral()->offerProfile(TavrikBleProtocolProfile::secureV2);
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    EXPECT_EQ(probe().activeBleProfile(), TavrikBleProtocolProfile::secureV2);
    EXPECT_TRUE(logContains("Using secure BLE v2"));
}

TEST_F(ControllerTest, ScanningWaitsForWorkAndForPower)
{
    addDevice();
    makeController();
    // Building the controller alone starts no scan.
    EXPECT_EQ(central.scanCount, 0);

    central.changeState(BleManagerState::poweredOn);
    settle();
    EXPECT_EQ(controller->statusText(), "Bluetooth ready");
    EXPECT_EQ(central.scanCount, 0);
    // Power alone does not scan: with no session waiting, startScanningIfPossible only reports
    // idle.
    probe().startScanningIfPossible();
    EXPECT_EQ(controller->statusText(), "Bluetooth idle");
    EXPECT_EQ(central.scanCount, 0);

    central.changeState(BleManagerState::poweredOff);
    settle();
    EXPECT_EQ(controller->statusText(), "Bluetooth is powered off");
    EXPECT_TRUE(logContains("Bluetooth powered off"));
    // A session begun while powered off reports "Bluetooth not available" and does not scan, but
    // it is kept: the power-on below scans and completes the load.
    controller->beginSession(SyncMode::load);
    EXPECT_EQ(controller->statusText(), "Bluetooth not available");
    EXPECT_EQ(central.scanCount, 0);

    central.changeState(BleManagerState::poweredOn);
    settle();
    EXPECT_GE(central.scanCount, 1);
    EXPECT_TRUE(controller->hasLoadedData());
}

TEST_F(ControllerTest, StateChangesShowTheirTexts)
{
    makeController();
    // Each non-powered state maps to its own status text.
    const std::vector<std::pair<BleManagerState, std::string>> cases {
        { BleManagerState::unknown, "Bluetooth unknown" },
        { BleManagerState::resetting, "Resetting Bluetooth" },
        { BleManagerState::unsupported, "Unsupported on this computer" },
        { BleManagerState::unauthorized, "Bluetooth access denied" },
    };
    for (const auto& [state, status] : cases) {
        probe().handleStateChange(state);
        EXPECT_EQ(controller->statusText(), status);
    }
    // Only the unsupported and unauthorized states are also checked in the log.
    EXPECT_TRUE(logContains("Bluetooth unsupported"));
    EXPECT_TRUE(logContains("Bluetooth unauthorized"));
}

TEST_F(ControllerTest, UnnamedPeripheralIsDeviceWhenFoundAndClockWhenConnecting)
{
    // The peripheral has no name, so the log calls it "device" when found and "clock" when
    // connected.
    device = std::make_unique<FakeTavrik>(scheduler, central, TavrikBleProtocolProfile::secureV2, std::nullopt);
    makeController();
    controller->beginSession(SyncMode::load);
    // runDue runs only the tasks due now, which is enough to reach discovery and connect.
    scheduler.runDue();
    EXPECT_TRUE(logContains("Found device RSSI -50"));
    EXPECT_TRUE(logContains("Connected to clock"));
}

TEST_F(ControllerTest, ConnectFailureReportsToTheWaitingSession)
{
    struct Case {
        std::optional<BleError> error;
        std::string status;
        std::string message;
        std::string logLine;
    };
    // An error with the "Peer removed pairing information" text and code 14 gets the re-pair
    // instructions. Any other error, or none at all, gives "Connect failed", and a missing error
    // is logged as "unknown".
    const std::vector<Case> cases {
        { BleError { "Peer removed pairing information", 14 }, "Pair Tavrik again",
            "Open the Bluetooth settings of your desktop and forget Tavrik, or run bluetoothctl remove "
            "AA:BB:CC:DD:EE:01. Then enable connection mode on Tavrik and reconnect to pair with its six-digit code. "
            "Your routines will not be deleted.",
            "Failed to connect: Peer removed pairing information" },
        { BleError { "Timed out", 6 }, "Connect failed", "Connect failed", "Failed to connect: Timed out" },
        { std::nullopt, "Connect failed", "Connect failed", "Failed to connect: unknown" },
    };
    // A command connection gives up at once (a load keeps looking for the device).
    for (const Case& test : cases) {
        SCOPED_TRACE(test.status);
        // Resetting first lets each case build a new controller against a newly added device.
        controller.reset();
        addDevice();
        makeController();
        central.failNextConnect(test.error);
        // Persisting a tag edit opens a command connection rather than a load.
        probe().persist(AtomicCommandChannel::tag, std::uint32_t { 1 }, { "delete id=1" }, false, std::nullopt);
        settle();
        EXPECT_EQ(controller->statusText(), test.status);
        EXPECT_EQ(controller->routineError(), test.message);
        EXPECT_FALSE(controller->isConnected());
        EXPECT_TRUE(logContains(test.logLine));
    }

    // A lost pairing needs the user, in a load too.
    controller.reset();
    addDevice();
    makeController();
    // Same lost-pairing error, but in a load, which would otherwise keep retrying.
    central.failNextConnect(cases[0].error);
    const int connectsBefore = central.connectCount;
    controller->beginSession(SyncMode::load);
    settle();
    EXPECT_EQ(controller->statusText(), cases[0].status);
    EXPECT_EQ(controller->syncStage(), SyncStage::failed(cases[0].message));
    // Exactly one connect is attempted: the load stops and waits for the user.
    EXPECT_EQ(central.connectCount, connectsBefore + 1);
}

TEST_F(ControllerTest, MissingDataCharacteristicMarksEveryPaneAndLetsGoOfTheLink)
{
    device = std::make_unique<FakeTavrik>(scheduler, central);
    auto bare = std::make_shared<FakeBlePeripheral>(scheduler, "AA:00", "Tavrik");
    bare->offerProfile(TavrikBleProtocolProfile::secureV2, false, true);
    // The fake's own peripheral is removed so only the bare one can be found.
    central.removePeripheral(device->peripheral());
    central.addPeripheral(bare);
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    // All three panes show the same error.
    EXPECT_EQ(controller->scheduleError(), "Data channel unavailable");
    EXPECT_EQ(controller->tagError(), "Data channel unavailable");
    EXPECT_EQ(controller->routineError(), "Data channel unavailable");
    EXPECT_TRUE(logContains("Data characteristic missing"));
    EXPECT_FALSE(controller->isConnected());
    // The controller drops the link itself and forgets the characteristic.
    EXPECT_FALSE(central.isConnected(bare));
    EXPECT_FALSE(probe().dataCharacteristic());
}

TEST_F(ControllerTest, MissingFirmwareCharacteristicOnlyLogs)
{
    device = std::make_unique<FakeTavrik>(scheduler, central);
    central.removePeripheral(device->peripheral());
    auto noFirmware = std::make_shared<FakeBlePeripheral>(scheduler, "AA:01", "Tavrik");
    noFirmware->offerProfile(TavrikBleProtocolProfile::secureV2, true, false);
    central.addPeripheral(noFirmware);
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    EXPECT_TRUE(logContains("Firmware characteristic missing"));
    EXPECT_TRUE(probe().dataCharacteristic());
    EXPECT_FALSE(probe().firmwareCharacteristic());
    // A missing firmware characteristic only logs, and the sync proceeds.
    EXPECT_EQ(controller->statusText(), "Starting sync");
}

TEST_F(ControllerTest, ServiceDiscoveryFailuresStopTheAttempt)
{
    struct Case {
        std::function<void(FakeBlePeripheral&)> script;
        std::string status;
        std::string logLine;
    };
    const std::vector<Case> cases {
        { [](FakeBlePeripheral& p) {
             p.serviceDiscoveryError = BleError { "boom", 1 };
         },
            "Service error", "Service discovery error: boom" },
        { [](FakeBlePeripheral& p) { p.reportNoServices = true; }, "No services", "No services found" },
        { [](FakeBlePeripheral& p) {
             p.characteristicDiscoveryError = BleError { "bad", 2 };
         },
            "Characteristic error", "Characteristic error: bad" },
        { [](FakeBlePeripheral& p) { p.reportNoCharacteristics = true; }, "No characteristics", "No characteristics" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.status);
        controller.reset();
        addDevice();
        // The script runs on the device's peripheral before the controller exists, so the failure
        // is in place for the first discovery.
        test.script(*device->peripheral());
        makeController();
        controller->beginSession(SyncMode::load);
        settle();
        EXPECT_EQ(controller->statusText(), test.status);
        EXPECT_TRUE(logContains(test.logLine));
        // Every failure stops before sync_start reaches the device.
        EXPECT_FALSE(device->lastSyncStart());
    }
}

TEST_F(ControllerTest, PeripheralWithoutTavrikServiceIsMissing)
{
    makeController();
    // This peripheral offers only an unrelated service and no Tavrik service.
    auto stranger = std::make_shared<FakeBlePeripheral>(scheduler, "AA:03", "Stranger");
    stranger->offerService(*Uuid::parse("0000180F-0000-1000-8000-00805F9B34FB"));
    // Discovery fills the fake's service list before the handler below reads it.
    stranger->discoverServices({});
    // The handler is called directly, with no connect or session behind it.
    probe().handleServices(*stranger, std::nullopt);
    EXPECT_EQ(controller->statusText(), "Service missing");
    EXPECT_TRUE(logContains("Clock service missing"));
    // No profile is chosen when the service is absent.
    EXPECT_FALSE(probe().activeBleProfile());
}

TEST_F(ControllerTest, SecurePairingFailureCancelsQuietly)
{
    // Failing the notify subscription on a secure device stands in for failed pairing.
    addDevice().peripheral()->notifyError = BleError { "Insufficient encryption", 15 };
    makeController();
    controller->beginSession(SyncMode::load);
    // Scans are counted after beginSession, so any rescan after the failure would show.
    const int scansBefore = central.scanCount;
    settle();
    const std::string message = "Secure Bluetooth pairing failed: Insufficient encryption";
    EXPECT_EQ(controller->syncStage(), SyncStage::failed(message));
    EXPECT_EQ(controller->statusText(), "Pairing failed");
    EXPECT_FALSE(central.isConnected(device->peripheral()));
    // The controller cut the link itself, so the disconnect reports no error and is not taken for
    // the device going away. No new load starts, no rescan happens, and no reset disconnect is
    // expected.
    EXPECT_TRUE(logContains("Disconnected: ok"));
    EXPECT_FALSE(logContains("Tavrik disconnected; starting load session"));
    EXPECT_EQ(central.scanCount, scansBefore);
    EXPECT_FALSE(probe().isExpectingResetDisconnect());
}

TEST_F(ControllerTest, LegacySubscriptionFailureKeepsTheLink)
{
    // The same subscription failure on a legacy device fails the sync but leaves the link up,
    // unlike the secure case.
    addDevice(TavrikBleProtocolProfile::legacyUnencryptedV1).peripheral()->notifyError = BleError { "nope", 3 };
    makeController();
    controller->beginSession(SyncMode::load);
    settle();
    EXPECT_EQ(controller->syncStage(), SyncStage::failed("Legacy Bluetooth connection failed: nope"));
    EXPECT_EQ(controller->statusText(), "Connection failed");
    EXPECT_TRUE(central.isConnected(device->peripheral()));
}

TEST_F(ControllerTest, UnexpectedDisconnectAfterLoadStartsAFreshLoad)
{
    addDevice().data.tags = { { 1, "01", "One" } };
    loadFromDevice();
    ASSERT_TRUE(controller->hasLoadedData());
    // sync_start messages are counted before the drop, so exactly one new load can be shown.
    const int startsBefore
        = static_cast<int>(std::count_if(device->receivedTexts().begin(), device->receivedTexts().end(),
            [](const std::string& text) { return text.find("sync_start") != std::string::npos; }));

    // Changing the device's tags makes the fresh load visible in the controller.
    device->data.tags = { { 2, "02", "Two" } };
    // A drop with an error is an unexpected disconnect.
    central.dropLink(device->peripheral(), BleError { "Connection timed out", 6 });
    scheduler.runDue();

    EXPECT_TRUE(logContains("Disconnected: Connection timed out"));
    EXPECT_TRUE(logContains("Tavrik disconnected; starting load session"));
    const int startsAfter = static_cast<int>(std::count_if(device->receivedTexts().begin(), device->receivedTexts().end(),
        [](const std::string& text) { return text.find("sync_start") != std::string::npos; }));
    EXPECT_EQ(startsAfter, startsBefore + 1);
    // The reloaded tag list replaces the old one instead of merging with it.
    ASSERT_EQ(controller->tags().size(), 1u);
    EXPECT_EQ(controller->tags()[0].name, "Two");
    EXPECT_TRUE(controller->hasLoadedData());
}

TEST_F(ControllerTest, DisconnectDuringRestoreFailsItAndLoadsTheDeviceAfresh)
{
    addDevice();
    loadFromDevice();
    // The device never answers the restore, so the drop below lands while the restore is still
    // pending.
    device->answerRestore = false;
    controller->startRestoreSession();
    settle();
    ASSERT_EQ(probe().sessionMode(), SyncMode::restore);
    // Removing the device before dropping the link keeps the follow-up load from reconnecting at
    // once.
    central.removePeripheral(device->peripheral());
    central.dropLink(device->peripheral(), std::nullopt);
    settle();
    EXPECT_TRUE(logContains("Restore failed: Tavrik disconnected while saving imported data"));
    // Not the restore again: a load that waits for the device.
    EXPECT_EQ(probe().sessionMode(), SyncMode::load);
    EXPECT_FALSE(controller->hasLoadedData());
    EXPECT_TRUE(central.isScanning());
    EXPECT_FALSE(controller->isConnected());
    // The waiting load holds no target and keeps scanning.
    EXPECT_FALSE(probe().targetPeripheral());
}

TEST_F(ControllerTest, ValuesFromOtherCharacteristicsOrPeripheralsNeverReachTheChannel)
{
    addDevice();
    loadFromDevice();
    const std::size_t lines = controller->logItems().size();
    // A plain frame whose JSON payload has an unknown type, so handling it would leave a log line.
    const Data frame = makeFrame(BleDataChannel::plainFlags, 9, 0, 1, dataFromString(R"({"type":"bogus"})"));
    // Sent on the firmware characteristic, not the data one.
    device->peripheral()->notify(frame, firmwareCharacteristicUUID(TavrikBleProtocolProfile::secureV2));
    auto stranger = std::make_shared<FakeBlePeripheral>(scheduler, "AA:04", "Stranger");
    stranger->offerProfile(TavrikBleProtocolProfile::secureV2);
    // The stranger has no delegate. Its value reaches the controller only because the target's
    // delegate is called directly with the stranger as the source.
    stranger->setDelegate(nullptr);
    static_cast<BlePeripheralDelegate*>(device->peripheral()->currentDelegate())
        ->peripheralDidUpdateValue(*stranger, *stranger->dataCharacteristic(), frame, std::nullopt);
    settle();
    // An unchanged log size shows both values were dropped before the channel.
    EXPECT_EQ(controller->logItems().size(), lines);

    // The same frame on the data characteristic does reach the channel, which proves the frame
    // itself would have been handled.
    device->peripheral()->notify(frame);
    settle();
    EXPECT_TRUE(logContains("[ble:data] unhandled payload type bogus"));
}

TEST_F(ControllerTest, ReadErrorsAreLogged)
{
    addDevice();
    loadFromDevice();
    // A read failure on the connected device must be logged.
    device->peripheral()->failRead(BleError { "Read failed", 4 });
    settle();
    EXPECT_TRUE(logContains("Bluetooth read failed: Read failed"));
}

} // namespace
} // namespace tavrik::test

namespace tavrik::test {
namespace {

// The disconnect of a link the controller cut itself is not the device going away.
TEST_F(ControllerTest, NewSessionWhileConnectedIsNotTakenForALostDevice)
{
    addDevice();
    loadFromDevice();
    // A new session while connected makes the controller cut its own link and reconnect, which is
    // why two connects are counted below.
    controller->beginSession(SyncMode::load);
    settle();
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_TRUE(controller->isConnected());
    EXPECT_FALSE(logContains("Tavrik disconnected; starting load session"));
    EXPECT_EQ(central.connectCount, 2);

    central.removePeripheral(device->peripheral());
    controller->beginSession(SyncMode::load); // nothing in range: the load waits
    // The inverse of the current value is used, so the edit is a real change whatever the loaded
    // setting was.
    const bool mute = !controller->muteNonAlarmSounds();
    controller->setMuteNonAlarmSounds(mute);
    // Starting a control session while the load waits must not count as a lost device either.
    controller->beginSession(SyncMode::control);
    settle();
    EXPECT_EQ(probe().sessionMode(), SyncMode::control);
    EXPECT_FALSE(logContains("Tavrik disconnected; starting load session"));
    // The edit made on the device's data while it was away is kept for it: it gets it once it is
    // back in range and its data are read.
    const std::size_t before = device->receivedCommands().size();
    central.addPeripheral(device->peripheral());
    settle();
    controller->beginSession(SyncMode::load);
    settle();
    // Commands go out only after the debounce delay, so the scheduler is advanced past it.
    scheduler.advance(CommandPath::debounceDelay);
    const std::vector<std::string> commands = device->receivedCommands();
    // Exactly one command follows the reload: the mute edit, with the value set while the device
    // was away.
    EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()),
        (std::vector<std::string> { std::string("settings:update muteNonAlarmSounds=") + (mute ? "1" : "0") }));
}

} // namespace
} // namespace tavrik::test
