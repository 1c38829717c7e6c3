/*
 * Drives UsbOnboardingService through a test environment whose serial ports, helper runs,
 * scheduler, directory watch and clock the tests control. It checks the flow from waiting for a
 * board, through classification, hardware verification and Wi-Fi checks, to flashing and setting
 * the clock. The fixture builds the service in SetUp with an asset provider that reads the asset
 * field, a downloader that only records requests for a test to answer later, and a logger that
 * collects lines. Each helper run stays pending until a test succeeds or fails it, so the order of
 * those answers drives every transition. Tests that loop over cases call SetUp again for a new
 * service. FileSizeLimit and PrivateTempFolder change process-wide settings so that write failures
 * and leftover folders can be observed.
 */
#include "TavrikCore/Model/WifiOrdering.hpp"
#include "TavrikLink/Usb/UsbOnboardingService.hpp"
#include "tests/usb/FakeUsbEnvironment.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

using namespace tavrik;
using Phase = UsbFlashStatus::Phase;
using Check = UsbOnboardingCheckState;
using Call = test::FakeUsbEnvironment::Call;

namespace {

// The single port most tests plug in; several tests expect it at index 2 of a helper's arguments,
// right after --port.
const std::string port = "/dev/ttyUSB0";
// A pass result naming the raw value of the m5StickCPlus2 target; verify feeds it to that target's
// hardware probe.
const std::string passLine = R"(USB_PROBE_RESULT {"type":"result","result":"pass","target":"m5stick-c"})";
// The matching pass result for the lilyGoTEmbedCc1101 target.
const std::string passLineEmbed = R"(USB_PROBE_RESULT {"type":"result","result":"pass","target":"t-embed-cc1101"})";

// Builds a release with one 2048-byte factory image per onboarding target, keyed by the target's
// raw value; each file name starts with parent-directory steps, so tests can check that only its
// last component is used.
FirmwareAsset makeAsset()
{
    FirmwareAsset asset;
    asset.version = "1.4.0";
    for (const auto target : allUsbOnboardingTargets) {
        asset.factoryAssets[rawValue(target)]
            = FirmwareFactoryAsset { *Url::parse("https://example.com/" + rawValue(target) + ".bin"),
                  "../../escape/" + rawValue(target) + "-factory.bin", 2048, "ab12" };
    }
    return asset;
}

// Keeps one service per test together with everything it reports to, so a test can answer runs and
// downloads by hand and read back logs and state.
class UsbOnboardingServiceTest : public ::testing::Test {
public:
    // Records one download the service asked for; the test later calls completion itself, and
    // cancelled shows whether the service withdrew the request.
    struct DownloadRequest {
        Url url;
        std::int64_t size = 0;
        std::string sha256;
        std::function<void(UsbOnboardingService::DownloadResult)> completion;
        bool cancelled = false;
    };

    test::FakeUsbEnvironment world;
    std::vector<std::string> logs;
    // Tests may reset or edit this between calls; the provider lambda reads it every time the
    // service asks for the asset.
    std::optional<FirmwareAsset> asset = makeAsset();
    std::vector<std::shared_ptr<DownloadRequest>> downloads;
    std::unique_ptr<UsbOnboardingService> service;
    int changes = 0;

    // Builds a new service on each call. Tests call it again mid-test to start from a fresh
    // service; the previous one is destroyed, while the world's ports, calls and flags carry over
    // unless a test clears them.
    void SetUp() override
    {
        // A fixed zone makes the set-time and time-zone arguments the same on every machine.
        world.clock.zone = "Europe/Amsterdam";
        service = std::make_unique<UsbOnboardingService>([this] { return asset; },
            [this](const Url& url, std::int64_t size, const std::string& sha,
                std::function<void(UsbOnboardingService::DownloadResult)> done) {
                // The record is shared by the downloads list and the returned cancel function, so
                // a cancel marks the same record the test inspects.
                auto request = std::make_shared<DownloadRequest>(DownloadRequest { url, size, sha, std::move(done) });
                downloads.push_back(request);
                return [request] { request->cancelled = true; };
            },
            [this](const std::string& line) { logs.push_back(line); }, world.environment());
        // Counts every changed signal of the current service; after another SetUp it counts the
        // new service's signals too.
        QObject::connect(service.get(), &UsbOnboardingService::changed, [this] { ++changes; });
    }

    // Expects exactly one pending helper run with the given subcommand and returns it, which may
    // be null when the expectation failed.
    std::shared_ptr<Call> pendingRun(const std::string& subcommand)
    {
        const auto call = world.onlyPending();
        EXPECT_TRUE(call != nullptr && call->subcommand() == subcommand) << subcommand;
        return call;
    }

    // One board without device firmware, classified.
    void beginWithBoard()
    {
        world.ports = { port };
        service->beginUsbOnboarding();
        // A probe answer of state other means a board with no device firmware, which leads to
        // target selection.
        world.succeed(pendingRun("probe"), R"({"state":"other"})");
        ASSERT_EQ(service->usbOnboardingCheckState(), Check::readyForTargetSelection);
    }

    // Brings a board through target choice: choosing a target probes again, then the hardware
    // probe runs, whose pass line must name the chosen target for the device to count as verified.
    void verify(UsbOnboardingTarget target)
    {
        beginWithBoard();
        service->setUsbOnboardingTarget(target);
        world.succeed(pendingRun("probe"), R"({"state":"other"})");
        world.succeed(
            pendingRun("hardware-probe"), target == UsbOnboardingTarget::m5StickCPlus2 ? passLine : passLineEmbed);
        ASSERT_TRUE(service->hasVerifiedUsbOnboardingDevice());
    }

    // Adds a passing Wi-Fi test to verification, which an installation on this target requires
    // before flashing.
    void verifyEmbedWithWifi()
    {
        verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
        service->verifyUsbWifiCredentials("Home", "secret");
        world.succeed(
            pendingRun("wifi-test"), R"(USB_WIFI_TEST {"type":"wifi-test","result":"pass","rssi":-50,"channel":6})");
        ASSERT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::verified());
    }

    // Answers only the latest download, with bytes of the asset's size and an empty error text.
    void answerDownload(const std::string& bytes = std::string(2048, 'x'))
    {
        ASSERT_FALSE(downloads.empty());
        downloads.back()->completion(UsbOnboardingService::DownloadResult { Data(bytes.begin(), bytes.end()), "" });
    }

    // Matches whole log lines only; a line that merely contains the text does not count.
    bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
};

// While it lives, no file this process writes grows past `bytes`: the kernel cuts a write short and
// then refuses the rest ("File too large"), as a disk that fills up does.
class FileSizeLimit {
public:
    // Saves the current limits and ignores SIGXFSZ, whose default action would end the test
    // process on the first oversize write, then lowers only the soft limit, keeping the hard limit
    // so the saved one can be restored.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited { bytes, saved.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is restored before the old signal action, so no oversize write can raise the
    // signal once its default action is back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // A copy would restore the saved limit and signal action a second time when destroyed.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    // Holds the SIGXFSZ action that was in place before the constructor replaced it.
    void (*previous)(int) = SIG_DFL;
};

// While it lives, the process's temporary folder is a fresh one of its own, so a test can see every
// folder the service leaves behind without counting those of tests running beside it.
class PrivateTempFolder {
public:
    // Records both the old value and whether the variable existed, so the destructor can leave it
    // unset again when it was unset before.
    PrivateTempFolder()
        : saved(qgetenv("TMPDIR"))
        , hadSaved(qEnvironmentVariableIsSet("TMPDIR"))
    {
        // The folder member is declared first, so it is created under the previous TMPDIR before
        // the variable is changed to point into it.
        qputenv("TMPDIR", folder.path().toLocal8Bit());
    }
    ~PrivateTempFolder()
    {
        if (hadSaved) {
            qputenv("TMPDIR", saved);
        } else {
            qunsetenv("TMPDIR");
        }
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Lists the files and folders left in the private folder, without the . and .. entries.
    QStringList leftovers() const { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

private:
    // Declared first, so it is destroyed last, after the destructor has already restored TMPDIR.
    QTemporaryDir folder;
    QByteArray saved;
    bool hadSaved;
};

TEST_F(UsbOnboardingServiceTest, ANewServiceWaitsAndRunsNothing)
{
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::waitingForDevice);
    EXPECT_EQ(
        service->usbFlashStatus(), (UsbFlashStatus { Phase::idle, "Checking for connected Tavrik hardware...", 0, 0 }));
    EXPECT_FALSE(service->usbOnboardingDevice());
    EXPECT_FALSE(service->usbOnboardingTarget());
    EXPECT_TRUE(service->usbWifiNetworks().empty());
    EXPECT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::idle());
    // A board appears but begin was never called, so five seconds of scheduler time must start no
    // probe and no directory watch.
    world.ports = { port };
    world.scheduler.advance(std::chrono::seconds(5));
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(world.watchesStarted, 0);
}

TEST_F(UsbOnboardingServiceTest, PluggingABoardInIsNoticedByThePollAndTheWatch)
{
    service->beginUsbOnboarding();
    // After begin with no port, the status asks for a board and nothing runs.
    EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::idle, "Connect a supported device over USB.", 0, 0 }));
    EXPECT_TRUE(world.calls.empty());

    world.ports = { port };
    // The first poll falls at 500 ms: at 499 ms nothing has run, and the next millisecond starts
    // the probe.
    world.scheduler.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(world.calls.empty());
    world.scheduler.advance(std::chrono::milliseconds(1));
    auto probe = pendingRun("probe");
    EXPECT_EQ(probe->arguments, (std::vector<std::string> { "probe", "--port", port, "--json" }));
    EXPECT_FALSE(probe->input);
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::checkingCompatibility);
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::probing);
    // Spaces and a trailing newline around the JSON answer do not stop it from being decoded.
    world.succeed(probe, "  {\"state\":\"other\"}\n");
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::readyForTargetSelection);
    EXPECT_EQ(service->usbFlashStatus().message, "Compatible USB device detected. Select its model to continue.");
    // An unverified device uses the port path for all three names and has no target or further
    // details.
    EXPECT_EQ(service->usbOnboardingDevice(), (UsbOnboardingDevice { port, port, port, false, {}, {}, {} }));
    EXPECT_TRUE(logged("USB device classification completed"));

    // Unplugging through the watch; the same set seen again by the poll changes nothing.
    world.ports = {};
    world.fireWatch();
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::waitingForDevice);
    // An unchanged generation after two more seconds of polling shows the poll, seeing the same
    // empty set, started nothing new.
    const Uuid generation = service->currentGeneration();
    world.scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(service->currentGeneration(), generation);
    // Only the first probe was ever run.
    EXPECT_EQ(world.calls.size(), 1u);
}

TEST_F(UsbOnboardingServiceTest, WithoutChangeMonitoringOnlyBeginAndRetryLookAtThePorts)
{
    auto environment = world.environment();
    // With monitoring off, the service neither polls nor watches the ports.
    environment.monitorDeviceChanges = false;
    // Empty callbacks for the asset and downloader are enough here, because this service is never
    // asked to flash.
    UsbOnboardingService quiet(
        {}, {}, [](const std::string&) {}, environment);
    world.ports = {};
    quiet.beginUsbOnboarding();
    EXPECT_FALSE(quiet.isMonitoring());
    world.ports = { port };
    world.scheduler.advance(std::chrono::seconds(5));
    EXPECT_TRUE(world.calls.empty());
    // Retry reads the ports once, on demand, and probes the board that is now present.
    quiet.retryUsbOnboarding();
    world.succeed(pendingRun("probe"), R"({"state":"other"})");
    EXPECT_EQ(quiet.usbOnboardingCheckState(), Check::readyForTargetSelection);
}

TEST_F(UsbOnboardingServiceTest, WhenTheDirectoryCannotBeWatchedThePollStillNotices)
{
    auto environment = world.environment();
    // A watch factory that returns no object means the watch could not be set up; the service must
    // still notice changes by polling.
    environment.watchDeviceChanges = [](std::function<void()>) { return std::unique_ptr<QObject>(); };
    UsbOnboardingService polled(
        {}, {}, [](const std::string&) {}, environment);
    polled.beginUsbOnboarding();
    world.ports = { port };
    world.scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(pendingRun("probe")->arguments[2], port);
}

TEST_F(UsbOnboardingServiceTest, SeveralPortsAskTheUserToLeaveOne)
{
    world.ports = { "/dev/ttyACM0", port };
    service->beginUsbOnboarding();
    // With two ports the service cannot tell which board to check, so it probes nothing and waits
    // for one of them to go.
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::multipleDevices);
    EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::idle, "Multiple USB devices detected.", 0, 0 }));
    EXPECT_TRUE(world.calls.empty());
    world.ports = { port };
    // Once only one port is left, the next poll probes it.
    world.scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(pendingRun("probe")->arguments[2], port);
}

TEST_F(UsbOnboardingServiceTest, ProbeAnswersClassifyTheBoard)
{
    const struct {
        std::string answer;
        Check state;
        std::string message;
    } cases[] = {
        { R"({"state":"tavrik","bleProtocolVersion":2,"hardwareTarget":"m5stick-c"})", Check::tavrikAlreadyInstalled,
            "Tavrik firmware is already installed." },
        { R"({"state":"tavrik","bleProtocolVersion":1,"firmwareVersion":"1.2.0"})", Check::tavrikAlreadyInstalled,
            "Tavrik firmware 1.2.0 is installed. This version is no longer supported. Flash the latest firmware using "
            "the Tavrik development tools." },
        { R"({"state":"tavrik"})", Check::tavrikAlreadyInstalled,
            "Tavrik firmware unknown is installed. This version is no longer supported. Flash the latest firmware "
            "using the Tavrik development tools." },
        { R"({"state":"Other"})", Check::unsupportedDevice,
            "No USB onboarding device detected. Unexpected USB probe response from /dev/ttyUSB0: Other" },
        { R"({"firmwareVersion":"1.0"})", Check::unsupportedDevice,
            "No USB onboarding device detected. Unexpected USB probe response from /dev/ttyUSB0." },
    };
    world.ports = { port };
    for (const auto& entry : cases) {
        // Each begin starts over on the same plugged-in port, so one service classifies every
        // answer in turn.
        service->beginUsbOnboarding();
        world.succeed(pendingRun("probe"), entry.answer);
        EXPECT_EQ(service->usbOnboardingCheckState(), entry.state) << entry.answer;
        EXPECT_EQ(service->usbFlashStatus().message, entry.message);
        EXPECT_EQ(service->hasDetectedInstalledTavrik(), entry.state == Check::tavrikAlreadyInstalled);
    }
    service->beginUsbOnboarding();
    // This hardwareTarget matches no onboarding target, so the device is kept without a target
    // instead of the classification failing.
    world.succeed(pendingRun("probe"), R"({"state":"tavrik","hardwareTarget":"m5stick-s3","bleProtocolVersion":3})");
    EXPECT_FALSE(service->usbOnboardingDevice()->target);
}

TEST_F(UsbOnboardingServiceTest, ABootloaderFailureAsksForAManualWakeOnce)
{
    const std::string failure = "Timed out waiting for the ESP32 bootloader";
    const std::string advice
        = "No USB onboarding device detected. If the device was just flashed, wait for it to finish "
          "rebooting or unplug and reconnect it, then try again.";
    world.ports = { port };
    service->beginUsbOnboarding();
    // Exit code 2 with the bootloader timeout text counts as a board that did not wake; the first
    // time, the user is offered a manual wake.
    world.fail(pendingRun("probe"), 2, failure);
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::needsManualWake);
    EXPECT_TRUE(service->usbOnboardingNeedsWake());
    EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::failed, advice, 0, 0 }));

    // A second identical failure on the same board is reported as unsupported; the advice text
    // stays, but the wake offer is gone.
    service->retryUsbOnboarding();
    world.fail(pendingRun("probe"), 2, failure);
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::unsupportedDevice);
    EXPECT_FALSE(service->usbOnboardingNeedsWake());
    EXPECT_EQ(service->usbFlashStatus().message, advice);

    // A new board (unplug, plug in) is offered the manual wake again.
    world.ports = {};
    // Half a second with no ports, then half a second with the port back, lets the poll see the
    // board leave and return, which makes the manual wake available again.
    world.scheduler.advance(std::chrono::milliseconds(500));
    world.ports = { port };
    world.scheduler.advance(std::chrono::milliseconds(500));
    world.fail(pendingRun("probe"), 2, failure);
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::needsManualWake);
}

TEST_F(UsbOnboardingServiceTest, ProblemsOfThisComputerAreNotTakenForAnUnsupportedBoard)
{
    const std::string permission = "Cannot open /dev/ttyUSB0: permission denied. Your user is not in the \"dialout\" "
                                   "group that may use serial ports. Join it with \"sudo usermod -aG dialout $USER\", "
                                   "log out and log in again (the group counts only from a new login), then try again.";
    const std::string busy = "Cannot open /dev/ttyUSB0: the port is in use by another program (minicom (process "
                             "812)). Close that program, then try again.";
    // In these cases code 3 with a port message, code 128 + 11 for a crash and a missing helper
    // all lead to hostProblem, with advice for the user where it applies; code 1 leads to
    // unsupportedDevice.
    const struct {
        const char* name;
        bool helperMissing;
        int code;
        std::string helperText;
        Check check;
        std::string message;
    } cases[] = {
        { "not in the group", false, 3, permission, Check::hostProblem, permission },
        { "held by another program", false, 3, busy, Check::hostProblem, busy },
        { "helper crashed", false, 128 + 11, "The USB helper of Tavrik Link stopped unexpectedly.", Check::hostProblem,
            "The USB helper of Tavrik Link stopped unexpectedly. Choose Try Again; if it happens again, reinstall "
            "Tavrik Link." },
        { "helper missing", true, 0, "Tavrik Link could not locate the bundled USB flasher helper.", Check::hostProblem,
            "Tavrik Link could not locate the bundled USB flasher helper. Reinstall Tavrik Link." },
        { "a board that is not supported", false, 1, "The board on /dev/ttyUSB0 is no ESP32.", Check::unsupportedDevice,
            "No USB onboarding device detected. The board on /dev/ttyUSB0 is no ESP32." },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        logs.clear();
        world.calls.clear();
        // helperMissing is set before SetUp, so the new service starts in a world where the helper
        // cannot be found.
        world.helperMissing = entry.helperMissing;
        SetUp();
        world.ports = { port };
        service->beginUsbOnboarding();
        if (entry.helperMissing) {
            // A missing helper fails on the next scheduler turn, not inside begin, so runDue
            // delivers that failure.
            world.scheduler.runDue();
        } else {
            world.fail(pendingRun("probe"), entry.code, entry.helperText);
        }
        EXPECT_EQ(service->usbOnboardingCheckState(), entry.check);
        EXPECT_EQ(service->usbFlashStatus().phase, Phase::failed);
        EXPECT_EQ(service->usbFlashStatus().message, entry.message);
        EXPECT_EQ(service->usbOnboardingHostProblem(), entry.check == Check::hostProblem);
        // The log keeps the helper's own text, without the advice added to the user's message.
        EXPECT_TRUE(logged("USB device check failed: " + entry.helperText));

        // Try Again after the user fixed it.
        world.helperMissing = false;
        // Retry after the cause is gone must clear both the host problem and the failed state.
        service->retryUsbOnboarding();
        world.succeed(pendingRun("probe"), R"({"state":"other"})");
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::readyForTargetSelection);
        EXPECT_FALSE(service->usbOnboardingHostProblem());
    }
}

TEST_F(UsbOnboardingServiceTest, AFailedRunsBoardThatLeavesAndComesBackSoonIsTheSameBoard)
{
    // A board on the ESP32-S3's own USB port drops off the bus when a run resets it; a run that
    // failed after such a reset says so, and may end before the board is back, maybe under
    // another name.
    const std::string returned = "/dev/ttyACM1";
    // boardReturnBound is how long the service waits for a board that its own run reset to come
    // back.
    const auto bound = UsbOnboardingService::boardReturnBound;
    // The same rule must hold whether the failed run was the classification probe or the hardware
    // probe of verification.
    const struct {
        const char* name;
        bool verifying;
    } roads[] = { { "classification", false }, { "verification", true } };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        world.calls.clear();
        SetUp();
        world.ports = { port };
        service->beginUsbOnboarding();
        if (road.verifying) {
            world.succeed(pendingRun("probe"), R"({"state":"other"})");
            service->setUsbOnboardingTarget(UsbOnboardingTarget::m5StickCPlus2);
            world.succeed(pendingRun("probe"), R"({"state":"other"})");
        }
        // The printed USB_RESET line naming the port is what tells the service that the run itself
        // reset the board.
        world.fail(pendingRun(road.verifying ? "hardware-probe" : "probe"), 1, "The board was disconnected.",
            "USB_RESET " + port + "\n");
        // The failed state and status are kept so that each can be compared after the board
        // returns.
        const UsbOnboardingCheckState failedState = service->usbOnboardingCheckState();
        const UsbFlashStatus failure = service->usbFlashStatus();
        ASSERT_EQ(failure.phase, Phase::failed);
        const std::size_t runs = world.calls.size();

        // Away, then back under another name within the bound: the failure stays, nothing is probed.
        world.ports = {};
        // Away for half the bound and back under another name, the board counts as the same one:
        // no probe starts and the failure shown stays.
        world.scheduler.advance(bound / 2);
        world.ports = { returned };
        world.scheduler.advance(std::chrono::milliseconds(500));
        EXPECT_EQ(world.calls.size(), runs);
        EXPECT_EQ(service->usbOnboardingCheckState(), failedState);
        EXPECT_EQ(service->usbFlashStatus(), failure);
        EXPECT_EQ(service->usbOnboardingTarget().has_value(), road.verifying);
        // During verification the device record follows the board to its new port, so later runs
        // address it there.
        if (road.verifying) {
            ASSERT_TRUE(service->usbOnboardingDevice());
            EXPECT_EQ(service->usbOnboardingDevice()->portPath, returned);
        }
        // Even after the whole bound has passed, the board that came back is not probed on its
        // own.
        world.scheduler.advance(bound);
        EXPECT_EQ(world.calls.size(), runs);

        // Try Again checks the board where it is now.
        service->retryUsbOnboarding();
        // Try Again probes the port where the board is now, not the port where the run failed.
        EXPECT_EQ(pendingRun("probe")->arguments.at(2), returned);
    }
}

TEST_F(UsbOnboardingServiceTest, ABoardGoneLongerThanAResetTakesIsGone)
{
    // A board gone when its check failed is awaited only when our own reset took it off the bus;
    // one pulled out is gone at once. What is plugged in afterwards is a new board.
    const struct {
        const char* name;
        std::string printed;
        // How long the failure must last before the flow gives the board up; zero means at once.
        std::chrono::milliseconds awaited;
    } roads[] = {
        { "reset by the run", "USB_RESET " + port + "\n", UsbOnboardingService::boardReturnBound },
        { "pulled out", "", std::chrono::milliseconds(0) },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        world.calls.clear();
        SetUp();
        world.ports = { port };
        service->beginUsbOnboarding();
        const auto probe = pendingRun("probe");
        // The ports are emptied before the failure arrives, so the board is already gone when the
        // service looks.
        world.ports = {};
        world.fail(probe, 1, "The board was disconnected.", road.printed);
        // With a reset reported, the failed state holds until one millisecond short of the bound
        // and ends exactly at it.
        if (road.awaited.count() > 0) {
            world.scheduler.advance(road.awaited - std::chrono::milliseconds(1));
            EXPECT_EQ(service->usbOnboardingCheckState(), Check::unsupportedDevice);
            world.scheduler.advance(std::chrono::milliseconds(1));
        }
        // Either way the flow is back to waiting, with the idle connect message.
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::waitingForDevice);
        EXPECT_EQ(
            service->usbFlashStatus(), (UsbFlashStatus { Phase::idle, "Connect a supported device over USB.", 0, 0 }));

        // A board on another port afterwards is probed as a new board at the next poll.
        world.ports = { "/dev/ttyACM1" };
        world.scheduler.advance(std::chrono::milliseconds(500));
        EXPECT_EQ(pendingRun("probe")->arguments.at(2), "/dev/ttyACM1");
    }
}

TEST_F(UsbOnboardingServiceTest, AVerifiedBoardIsLeftAloneWhileItStaysAndCheckedAgainOnceItLeft)
{
    verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    // A finished scan with one network, kept to check that the list is cleared when the board
    // leaves.
    service->startUsbWifiScan();
    world.succeed(pendingRun("wifi-scan"),
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"Home\",\"rssi\":-50,\"channel\":6,\"auth\":\"wpa2\"}\n");
    // The run count at this point; no later port change may add to it while the verified board
    // stays.
    const auto runs = world.calls.size();

    // Another board beside it, and gone again: the probe on the verified board is not disturbed.
    world.ports = { port, "/dev/ttyUSB1" };
    world.scheduler.advance(std::chrono::seconds(1));
    world.ports = { port };
    world.fireWatch();
    EXPECT_EQ(world.calls.size(), runs);
    EXPECT_TRUE(service->hasVerifiedUsbOnboardingDevice());
    EXPECT_TRUE(service->isPersistentProbeRunning());

    // The verified board leaves, and its probe with it.
    world.ports = {};
    world.fireWatch();
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::waitingForDevice);
    EXPECT_FALSE(service->hasVerifiedUsbOnboardingDevice());
    EXPECT_FALSE(service->isPersistentProbeRunning());
    EXPECT_TRUE(service->usbWifiNetworks().empty());
    EXPECT_TRUE(logged("USB device " + port + " left after its hardware check"));

    // Back: checked at once. Closing the flow then has no probe to stop.
    world.ports = { port };
    world.scheduler.advance(std::chrono::milliseconds(500));
    world.succeed(pendingRun("probe"), R"({"state":"other"})");
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::readyForTargetSelection);
    service->cancelUsbOnboarding();
    world.scheduler.runDue();
    EXPECT_EQ(world.count("stop-probe"), 0);
}

TEST_F(UsbOnboardingServiceTest, APortAddedDuringAProbeIsHandledWhenItEnds)
{
    world.ports = { port };
    service->beginUsbOnboarding();
    auto probe = pendingRun("probe");
    // A second port during the running probe starts nothing; the change is only acted on when the
    // probe ends.
    world.ports = { port, "/dev/ttyUSB1" };
    world.scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(world.calls.size(), 1u);
    // When the probe ends, its result gives way to the two-board state, and no device is kept.
    world.succeed(probe, R"({"state":"other"})");
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::multipleDevices);
    EXPECT_FALSE(service->usbOnboardingDevice());
}

TEST_F(UsbOnboardingServiceTest, VerifyingTheEmbedHandsOverLabelsAndKeepsTheProbeRunning)
{
    beginWithBoard();
    service->setUsbOnboardingTarget(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    // Choosing the target moves to targetSetup at once and runs another classification probe
    // before the hardware probe.
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::targetSetup);
    world.succeed(pendingRun("probe"), R"({"state":"other"})");
    auto probe = pendingRun("hardware-probe");
    // The hardware probe streams its output, so status lines can update the window while it runs.
    ASSERT_TRUE(probe->streaming);
    const auto& arguments = probe->arguments;
    // Eleven arguments: nine fixed ones, then --labels and the path of a label file made for this
    // run.
    ASSERT_EQ(arguments.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 9),
        (std::vector<std::string> { "hardware-probe", "--port", port, "--image", *world.probeImage, "--expected-target",
            "t-embed-cc1101", "--timeout", "90" }));
    EXPECT_EQ(arguments[9], "--labels");
    const QFileInfo labels(QString::fromStdString(arguments[10]));
    // The label file's exact size and name prefix are pinned here, as written by the service.
    EXPECT_EQ(labels.size(), 3480);
    EXPECT_TRUE(labels.fileName().startsWith("tavrik-onboarding-labels-"));
    // The folder holding the labels must give group and others no read access and others no entry.
    EXPECT_EQ(QFileInfo(labels.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_TRUE(service->isPersistentProbeRunning());

    // A known stage replaces the helper's instruction with the service's own text.
    probe->onLine(R"(USB_PROBE_STATUS {"type":"status","stage":"button","instruction":"ignored"})");
    EXPECT_EQ(service->usbFlashStatus().message,
        "You should see an animation on the device. Press its main button once to confirm.");
    // Without a stage, the helper's instruction is shown with its surrounding spaces and newline
    // trimmed.
    probe->onLine(R"(USB_PROBE_STATUS {"type":"status","instruction":"  Hold still \n"})");
    EXPECT_EQ(service->usbFlashStatus().message, "Hold still");
    // With neither a stage nor an instruction, the message names the target being checked.
    probe->onLine(R"(USB_PROBE_STATUS {"type":"status"})");
    EXPECT_EQ(service->usbFlashStatus().message, "Checking LILYGO T-Embed CC1101...");

    // The output holds a fail line, then a pass for the right target, then a malformed record; the
    // run counts as passed, so the malformed line is ignored and the earlier fail does not decide.
    world.succeed(probe,
        "USB_PROBE_RESULT {\"type\":\"result\",\"result\":\"fail\"}\n" + passLineEmbed + "\nUSB_PROBE_RESULT {broken");
    // Ending the run removes both the label file and its folder.
    EXPECT_FALSE(QFileInfo::exists(labels.filePath()) || QFileInfo::exists(labels.path()));
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::targetSetup);
    // The status goes back to idle with an empty message for the setup screen.
    EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::idle, "", 0, 0 }));
    EXPECT_EQ(service->usbOnboardingDevice()->displayName, "LILYGO T-Embed CC1101 (" + port + ")");
    // Nothing probes the board now; the ports are still watched, for the board leaving.
    EXPECT_TRUE(service->isMonitoringSuspended());
    EXPECT_TRUE(service->isMonitoring());
    EXPECT_TRUE(logged("USB hardware verification passed for t-embed-cc1101; automatic probing suspended"));

    // Closing the flow stops the probe on the board once the cancelled scan has ended.
    service->startUsbWifiScan();
    auto scan = pendingRun("wifi-scan");
    service->cancelUsbOnboarding();
    // Nothing is stopped inside cancelUsbOnboarding itself; the stop waits for a later scheduler
    // turn, after the scan's end has been handled.
    EXPECT_EQ(world.count("stop-probe"), 0);
    world.scheduler.runDue();
    EXPECT_TRUE(scan->cancelled);
    auto stop = pendingRun("stop-probe");
    // stop-probe gets only the port, with no timeout or other arguments.
    EXPECT_EQ(stop->arguments, (std::vector<std::string> { "stop-probe", "--port", port }));
    world.succeed(stop, "");
    EXPECT_TRUE(logged("Persistent RAM onboarding probe stopped"));
    EXPECT_FALSE(service->usbWifiScanInProgress());
}

TEST_F(UsbOnboardingServiceTest, VerificationFailuresKeepTheUserOnTargetSetup)
{
    const struct {
        // An empty image means the build has no bundled probe image; output is what the hardware
        // probe prints, and message is the expected failure text.
        std::optional<std::string> image;
        std::string output;
        std::string message;
    } cases[] = {
        { std::nullopt,
            "", "No USB onboarding device detected. Tavrik Link does not include the USB probe image for M5 StickC Plus2." },
        { "fixture", R"(USB_PROBE_RESULT {"type":"result","result":"pass","target":"t-embed-cc1101"})",
            "No USB onboarding device detected. Connected hardware does not match M5 StickC Plus2." },
        { "fixture", R"(USB_PROBE_RESULT {"type":"result","result":"fail","message":"No display answer"})",
            "No USB onboarding device detected. No display answer" },
        { "fixture", "USB_PROBE_STATUS {\"type\":\"status\"}",
            "No USB onboarding device detected. USB hardware probe did not return a result." },
    };
    const auto fixture = world.probeImage;
    for (const auto& entry : cases) {
        world.calls.clear();
        // Clearing probeImage makes the environment report that no probe image is bundled.
        world.probeImage = entry.image ? fixture : std::nullopt;
        beginWithBoard();
        service->setUsbOnboardingTarget(UsbOnboardingTarget::m5StickCPlus2);
        world.succeed(pendingRun("probe"), R"({"state":"other"})");
        // Without an image no hardware probe starts, so only the cases with an image answer one.
        if (entry.image) {
            world.succeed(pendingRun("hardware-probe"), entry.output);
        }
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::targetSetup);
        EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::failed, entry.message, 0, 0 }));
        EXPECT_FALSE(service->hasVerifiedUsbOnboardingDevice());
        // A failed verification leaves automatic probing on, so the board is still watched and can
        // be checked again.
        EXPECT_FALSE(service->isMonitoringSuspended());
    }
}

TEST_F(UsbOnboardingServiceTest, ChoosingTheSameTargetAgainChangesNothing)
{
    verify(UsbOnboardingTarget::m5StickCPlus2);
    EXPECT_FALSE(service->isPersistentProbeRunning());
    const Uuid generation = service->currentGeneration();
    const auto calls = world.calls.size();
    // Choosing the same target again changes no generation and starts no run, so a verified board
    // is not probed a second time.
    service->setUsbOnboardingTarget(UsbOnboardingTarget::m5StickCPlus2);
    EXPECT_EQ(service->currentGeneration(), generation);
    EXPECT_EQ(world.calls.size(), calls);
}

TEST_F(UsbOnboardingServiceTest, InstallationRefusalsStillStopTheProbe)
{
    const struct {
        // arrange brings the service into one state that blocks installation; ssid is what the
        // flash is asked with, and message the expected refusal.
        std::function<void(UsbOnboardingServiceTest&)> arrange;
        std::optional<std::string> ssid;
        std::string message;
    } cases[] = {
        { [](UsbOnboardingServiceTest&) {}, {}, "No USB device is ready for USB installation." },
        { [](UsbOnboardingServiceTest& test) {
             test.world.ports = { port };
             test.service->beginUsbOnboarding();
             // A board that already carries current device firmware may not be flashed.
             test.world.succeed(test.pendingRun("probe"), R"({"state":"tavrik","bleProtocolVersion":2})");
         },
            {}, "USB onboarding only flashes an empty USB device selected in the setup flow." },
        { [](UsbOnboardingServiceTest& test) { test.beginWithBoard(); }, {},
            "Choose which Tavrik device to initialize before installing firmware." },
        { [](UsbOnboardingServiceTest& test) { test.verify(UsbOnboardingTarget::lilyGoTEmbedCc1101); },
            std::string(" \n"), "Select a Wi-Fi network before setting up LILYGO T-Embed CC1101." },
        { [](UsbOnboardingServiceTest& test) { test.verify(UsbOnboardingTarget::lilyGoTEmbedCc1101); },
            std::string("Home"), "Save and verify the Wi-Fi configuration before setting up LILYGO T-Embed CC1101." },
        { [](UsbOnboardingServiceTest& test) {
             test.verify(UsbOnboardingTarget::m5StickCPlus2);
             // With no asset published, there is nothing to download.
             test.asset.reset();
         },
            {}, "No published firmware is available." },
        { [](UsbOnboardingServiceTest& test) {
             test.verify(UsbOnboardingTarget::m5StickCPlus2);
             // An asset lacking this target's image gets its own refusal.
             test.asset->factoryAssets.erase("m5stick-c");
         },
            {}, "The published firmware does not include a USB onboarding image for M5 StickC Plus2." },
    };
    for (const auto& entry : cases) {
        // Each case gets a new service and a fresh asset, undoing what an earlier case removed or
        // edited.
        SetUp();
        asset = makeAsset();
        entry.arrange(*this);
        service->startUsbOnboardingFlash(entry.ssid, std::string("pw"));
        EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::failed, entry.message, 0, 0 }));
        EXPECT_FALSE(service->isFlashRunning());
        // Every refusal happens before any download is requested.
        EXPECT_TRUE(downloads.empty());
    }

    // A refused request still cancels a running probe.
    SetUp();
    // A new service with a cleared call list, so the only pending run is the probe started below.
    world.calls.clear();
    world.ports = { port };
    service->beginUsbOnboarding();
    auto probe = pendingRun("probe");
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    // A probe still pending when installation is refused is cancelled all the same.
    EXPECT_TRUE(probe->cancelled);
}

TEST_F(UsbOnboardingServiceTest, AnM5InstallationDownloadsFlashesAndSetsTheClock)
{
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    // Starting sets the flashing status at zero of the image size before any byte has arrived.
    EXPECT_EQ(service->usbFlashStatus(),
        (UsbFlashStatus { Phase::flashing, "Flashing Tavrik firmware 1.4.0 for M5 StickC Plus2 over USB...", 0, 2048 }));
    EXPECT_TRUE(logged("Starting USB setup for m5stick-c; USB monitoring suspended"));
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]->url.absoluteString(), "https://example.com/m5stick-c.bin");
    EXPECT_EQ(downloads[0]->size, 2048);
    // The image is written and flashed only after the download answer; before it, no helper runs.
    answerDownload();

    auto flash = pendingRun("flash");
    ASSERT_TRUE(flash->streaming);
    // The image path is read from the call itself, because its folder is made for each run.
    const std::string image = flash->arguments.at(4);
    EXPECT_EQ(flash->arguments,
        (std::vector<std::string> { "flash", "--port", port, "--image", image, "--verified-target", "m5stick-c" }));
    // The manifest's name is cut to its last component, inside a private folder.
    EXPECT_EQ(QFileInfo(QString::fromStdString(image)).fileName(), "m5stick-c-factory.bin");
    EXPECT_EQ(QFileInfo(QString::fromStdString(image)).size(), 2048);
    const QString folder = QFileInfo(QString::fromStdString(image)).path();
    // The image folder gives neither read nor entry rights to group or others.
    EXPECT_EQ(
        QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther), 0);

    const struct {
        // Each line updates the status from the one before: 512 of 2048 is 25%; a zero total gives
        // 0% with the bytes kept; a line with an extra field or a word instead of a number is
        // ignored, leaving 5 of 0; 2047 of 2048 rounds down to 99%.
        std::string line;
        UsbFlashStatus status;
    } progress[] = {
        { "USB_FLASH_PROGRESS 512 2048", { Phase::flashing, "25%", 512, 2048 } },
        { "USB_FLASH_PROGRESS  5  0", { Phase::flashing, "0%", 5, 0 } },
        { "USB_FLASH_PROGRESS 1 2 3", { Phase::flashing, "0%", 5, 0 } },
        { "USB_FLASH_PROGRESS x 2", { Phase::flashing, "0%", 5, 0 } },
        { "USB_FLASH_PROGRESS 2047 2048", { Phase::flashing, "99%", 2047, 2048 } },
    };
    for (const auto& entry : progress) {
        flash->onLine(entry.line);
        EXPECT_EQ(service->usbFlashStatus(), entry.status) << entry.line;
    }
    // Success removes the image folder and starts the clock step one second later: nothing is
    // pending at 999 ms, and set-time is at 1000 ms.
    world.succeed(flash, "Tavrik firmware installed over USB");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(world.pending().empty());
    world.scheduler.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(world.pending().empty());
    world.scheduler.advance(std::chrono::milliseconds(1));
    auto clock = pendingRun("set-time");
    // 1,750,000,000 s is 15:06:40 UTC, 17:06:40 in Amsterdam in June.
    EXPECT_EQ(
        clock->arguments, (std::vector<std::string> { "set-time", "--port", port, "--time", "2025-06-15 17:06:40" }));
    // set-time takes the local time only as an argument, with nothing on standard input.
    EXPECT_FALSE(clock->input);
    world.succeed(clock, "");
    // The flash's standard success sentence is dropped by the completion cleaning, so only the
    // clock step's message is shown, with the full byte count.
    EXPECT_EQ(service->usbFlashStatus(), (UsbFlashStatus { Phase::completed, "Time updated.", 2048, 2048 }));
    EXPECT_FALSE(service->isFlashRunning());
    // Probing stays suspended after installation, so the freshly flashed board is not probed
    // again.
    EXPECT_TRUE(service->isMonitoringSuspended());
    EXPECT_TRUE(logged("USB firmware install completed; automatic USB probing remains suspended"));
    // After the run, a progress line changes nothing.
    flash->onLine("USB_FLASH_PROGRESS 1 2");
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::completed);
}

TEST_F(UsbOnboardingServiceTest, AnEmbedInstallationHandsOverWifiAndZoneOnStandardInput)
{
    verifyEmbedWithWifi();
    // Spaces around the network name are trimmed for the helper; the password is passed exactly as
    // typed.
    service->startUsbOnboardingFlash(std::string("  Home "), std::string("pa ss\\word"));
    answerDownload();
    world.succeed(pendingRun("flash"), "USB_FLASH_VERIFIED done\nWrote 2048 bytes");
    world.scheduler.advance(std::chrono::seconds(1));
    // After the flash, Wi-Fi and time zone go to the board in one run, with the password on
    // standard input and never among the arguments.
    auto wifi = pendingRun("configure-wifi-time");
    EXPECT_EQ(wifi->arguments,
        (std::vector<std::string> { "configure-wifi-time", "--port", port, "--ssid", "Home", "--password-stdin",
            "--timezone", "CET-1CEST,M3.5.0,M10.5.0/3" }));
    const std::string input(wifi->input->begin(), wifi->input->end());
    EXPECT_EQ(input, "pa ss\\word\n");
    // A failed Wi-Fi step does not end the installation; the plain set-time run follows one second
    // later.
    world.fail(wifi, 5, "Board did not answer");
    world.scheduler.advance(std::chrono::seconds(1));
    world.succeed(pendingRun("set-time"), "Tavrik time synced over USB.\n");
    // The final message joins with single spaces the flash's text as printed, the Wi-Fi failure
    // and the clock result.
    EXPECT_EQ(service->usbFlashStatus().message,
        "USB_FLASH_VERIFIED done\nWrote 2048 bytes Wi-Fi time sync setup failed: Board did not answer Time updated.");
}

TEST_F(UsbOnboardingServiceTest, AFailedFlashReportsKeepsItsBytesAndFreesTheNextAttempt)
{
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    answerDownload();
    auto flash = pendingRun("flash");
    const QString folder = QFileInfo(QString::fromStdString(flash->arguments.at(4))).path();
    // The last progress, 1024 of 2048, is kept in the failed status.
    flash->onLine("USB_FLASH_PROGRESS 1024 2048");
    world.fail(flash, 2, "Failed to write flash");
    // The failure adds advice to reconnect and retry, because automatic probing stays suspended
    // after a flash.
    EXPECT_EQ(service->usbFlashStatus(),
        (UsbFlashStatus { Phase::failed,
            "USB flashing stopped: Failed to write flash Reconnect the device and choose Try Again; Tavrik Link "
            "will not probe it automatically.",
            1024, 2048 }));
    EXPECT_TRUE(logged("USB firmware install failed; automatic USB probing remains suspended: Failed to write flash"));
    // A failed flash still removes the image folder and frees the service for the next attempt.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(service->isFlashRunning());

    // A helper text that already says what to do is not followed by a second instruction.
    for (const std::string text : { "Timed out waiting for the ESP32 bootloader on /dev/ttyUSB0. Hold the board's BOOT "
                                    "button, tap RESET, then try again.",
             "The firmware did not verify; try again or use another cable." }) {
        // Each retry requests a new download, and answerDownload answers that latest one.
        service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
        answerDownload();
        world.fail(pendingRun("flash"), 1, text);
        EXPECT_EQ(service->usbFlashStatus().message, "USB flashing stopped: " + text);
    }

    // A failed download, and a missing helper, end the same way.
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    // A download that returns an error text instead of bytes fails the flash without any helper
    // run.
    downloads.back()->completion(
        UsbOnboardingService::DownloadResult { std::nullopt, "Firmware checksum does not match the manifest" });
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::failed);
    EXPECT_FALSE(service->isFlashRunning());
    // With the helper missing, the attempt fails on the next scheduler turn without waiting for a
    // download answer.
    world.helperMissing = true;
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    world.scheduler.runDue();
    EXPECT_EQ(service->usbFlashStatus().message,
        "USB flashing stopped: Tavrik Link could not locate the bundled USB flasher helper. Reconnect the device and "
        "choose "
        "Try Again; Tavrik Link will not probe it automatically.");
    EXPECT_FALSE(service->isFlashRunning());
}

// The helper must never flash an image, or show labels, that the disk cut short.
TEST_F(UsbOnboardingServiceTest, AnImageOrLabelPackThatCannotBeWrittenWholeStopsTheSetup)
{
    // Declared first, so it outlives everything the test does and can list every folder the
    // service leaves behind.
    const PrivateTempFolder temp;
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    {
        // Only the write of the 2048-byte image runs under a 1024-byte limit; the limit is lifted
        // before the test checks anything.
        FileSizeLimit limit(1024);
        answerDownload();
    }
    // No flash run starts with an image that was cut short.
    EXPECT_TRUE(world.pending().empty());
    // The failure names the file and the system's error text, and progress stays at zero of the
    // full size.
    EXPECT_EQ(service->usbFlashStatus(),
        (UsbFlashStatus { Phase::failed,
            "USB flashing stopped: Tavrik Link could not write m5stick-c-factory.bin: File too large Reconnect the "
            "device and choose Try Again; Tavrik Link will not probe it automatically.",
            0, 2048 }));
    EXPECT_FALSE(service->isFlashRunning());

    // The display labels of the Embed's probe.
    service->reset();
    beginWithBoard();
    {
        FileSizeLimit limit(1024);
        // The label file is written when the hardware probe would start, right after the
        // classification answer, so both happen under the limit.
        service->setUsbOnboardingTarget(UsbOnboardingTarget::lilyGoTEmbedCc1101);
        world.succeed(pendingRun("probe"), R"({"state":"other"})");
    }
    // Other runs may be pending, but no hardware probe.
    for (const auto& call : world.pending()) {
        EXPECT_NE(call->subcommand(), "hardware-probe");
    }
    EXPECT_FALSE(service->hasVerifiedUsbOnboardingDevice());
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::failed);
    EXPECT_TRUE(service->usbFlashStatus().message.ends_with(": File too large")) << service->usbFlashStatus().message;
    // Neither the image folder nor the label folder is left in the private temporary folder.
    EXPECT_EQ(temp.leftovers(), QStringList());
}

TEST_F(UsbOnboardingServiceTest, ChoosingABoardDuringAFlashLeavesTheFlashAlone)
{
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    answerDownload();
    auto flash = pendingRun("flash");
    // A second request while one runs changes nothing.
    const auto status = service->usbFlashStatus();
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    EXPECT_EQ(downloads.size(), 1u);
    EXPECT_EQ(service->usbFlashStatus(), status);

    // Choosing a target, beginning again and choosing an unsupported target all leave the running
    // flash, and its status, untouched.
    service->setUsbOnboardingTarget(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    service->beginUsbOnboarding();
    service->selectUnsupportedUsbOnboardingTarget();
    EXPECT_EQ(service->usbFlashStatus(), status);
    EXPECT_EQ(world.onlyPending(), flash);
    // Progress from the running flash still reaches the status: 1024 of 2048 shows 50%.
    flash->onLine("USB_FLASH_PROGRESS 1024 2048");
    EXPECT_EQ(service->usbFlashStatus().message, "50%");
    world.succeed(flash, "");
    world.scheduler.advance(std::chrono::seconds(1));
    world.succeed(pendingRun("set-time"), "");
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::completed);
    EXPECT_FALSE(service->isFlashRunning());
}

TEST_F(UsbOnboardingServiceTest, ResetDuringAFlashTerminatesItSilentlyAndFreesTheService)
{
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    answerDownload();
    auto flash = pendingRun("flash");
    const QString folder = QFileInfo(QString::fromStdString(flash->arguments.at(4))).path();
    // reset cancels the flash run right away rather than waiting for it.
    service->reset();
    EXPECT_TRUE(flash->cancelled);
    // Once the cancelled run is handled, the status is that of a fresh service, with no failure
    // shown.
    world.scheduler.runDue();
    EXPECT_EQ(
        service->usbFlashStatus(), (UsbFlashStatus { Phase::idle, "Checking for connected Tavrik hardware...", 0, 0 }));
    EXPECT_FALSE(service->isFlashRunning());
    // The image folder is removed even though the run did not finish on its own.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(world.pending().empty());

    // Cancelled while downloading: the download is stopped and nothing is published.
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
    // The reset during the download withdraws it; the late answer to that withdrawn request starts
    // no flash, so only the earlier flash is counted.
    service->reset();
    EXPECT_TRUE(downloads.back()->cancelled);
    world.scheduler.runDue();
    answerDownload();
    EXPECT_EQ(world.count("flash"), 1);
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::idle);
}

TEST_F(UsbOnboardingServiceTest, TerminationStopsAProbeLeftOnTheBoardAfterEverythingEnded)
{
    verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    service->startUsbWifiScan();
    auto scan = pendingRun("wifi-scan");
    bool done = false;
    // Termination cancels the scan and only then stops the persistent probe, on a later turn; done
    // waits for that stop.
    service->prepareForAppTermination([&] { done = true; });
    EXPECT_EQ(world.count("stop-probe"), 0);
    world.scheduler.runDue();
    EXPECT_TRUE(scan->cancelled);
    auto stop = pendingRun("stop-probe");
    EXPECT_EQ(stop->arguments, (std::vector<std::string> { "stop-probe", "--port", port }));
    EXPECT_FALSE(done);
    const auto logCount = logs.size();
    // A failed stop still calls done, and writes no log line during termination.
    world.fail(stop, 1, "port busy");
    EXPECT_TRUE(done);
    EXPECT_EQ(logs.size(), logCount);

    // Nothing on the board: nothing to stop.
    SetUp();
    world.calls.clear();
    verify(UsbOnboardingTarget::m5StickCPlus2);
    done = false;
    service->prepareForAppTermination([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(world.count("stop-probe"), 0);

    // A reset leaves the probe on the board alone.
    SetUp();
    world.calls.clear();
    verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    // reset forgets the persistent probe without running stop-probe on the board.
    service->reset();
    world.scheduler.runDue();
    EXPECT_EQ(world.count("stop-probe"), 0);
    EXPECT_FALSE(service->isPersistentProbeRunning());
}

TEST_F(UsbOnboardingServiceTest, AHangingHelperIsBoundedKilledAndNeverDoubledOnItsPort)
{
    // Every helper from here on ignores the first request to stop, so only the second request ends
    // it.
    world.helpersIgnoreTerminate = true;
    world.ports = { port };
    service->beginUsbOnboarding();
    const auto first = pendingRun("probe");

    // Back and set-up again while the first helper ignores the request to stop.
    service->cancelUsbOnboarding();
    service->beginUsbOnboarding();
    world.scheduler.runDue();
    EXPECT_EQ(first->stopRequests, 1);
    EXPECT_EQ(world.count("probe"), 1);
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::checkingCompatibility);
    // After the grace period the first helper gets a second stop request, and only then does the
    // second probe start.
    world.scheduler.advance(UsbOnboardingService::helperStopGrace);
    EXPECT_EQ(first->stopRequests, 2);
    const auto second = pendingRun("probe");

    // The new one hangs too: it is stopped at its limit and the window says so.
    world.scheduler.advance(UsbOnboardingService::helperRunLimit(second->arguments));
    EXPECT_EQ(second->stopRequests, 1);
    // One more grace period sends the second request, which ends the run and leaves nothing
    // pending.
    world.scheduler.advance(UsbOnboardingService::helperStopGrace);
    EXPECT_TRUE(world.pending().empty());
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::failed);
    // The failure message states the limit in seconds and tells the user how to start over.
    EXPECT_NE(service->usbFlashStatus().message.find("did not finish within 40 seconds"), std::string::npos)
        << service->usbFlashStatus().message;
    EXPECT_NE(service->usbFlashStatus().message.find("Unplug the device and plug it in again, or choose Try Again."),
        std::string::npos)
        << service->usbFlashStatus().message;

    // Unplugged and plugged in again, as the window says, the board is checked at once.
    world.ports = {};
    world.scheduler.advance(std::chrono::milliseconds(500));
    world.ports = { port };
    world.scheduler.advance(std::chrono::milliseconds(500));
    // The unplug and replug seen by the poll start a check at once, even after a run that timed
    // out.
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::checkingCompatibility);
    const auto replugged = pendingRun("probe");
    // Failing this probe leaves the flow ready for Try Again.
    world.fail(replugged, 2, "The board did not answer.");

    // Quitting while a helper hangs ends it too.
    service->retryUsbOnboarding();
    const auto third = pendingRun("probe");
    bool done = false;
    service->prepareForAppTermination([&] { done = true; });
    // done is called only after the hanging helper has had its second stop request.
    world.scheduler.advance(UsbOnboardingService::helperStopGrace);
    EXPECT_EQ(third->stopRequests, 2);
    EXPECT_TRUE(done);
    EXPECT_TRUE(world.pending().empty());
}

TEST_F(UsbOnboardingServiceTest, WifiScanAndCredentialTestThroughTheProbe)
{
    verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    service->startUsbWifiScan();
    auto scan = pendingRun("wifi-scan");
    EXPECT_EQ(scan->arguments, (std::vector<std::string> { "wifi-scan", "--port", port, "--timeout", "30" }));
    EXPECT_TRUE(service->usbWifiScanInProgress());
    // A credential test asked for while the scan is pending starts no run.
    service->verifyUsbWifiCredentials("Home", "pw");
    EXPECT_EQ(world.count("wifi-test"), 0);
    // Padded names are trimmed and merged with same-named records, keeping the stronger one; a
    // blank name, a record without auth, the done record and a malformed line are all dropped.
    world.succeed(scan,
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\" Home \",\"rssi\":-70,\"channel\":1,\"auth\":\"wpa2\"}\r\n"
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"Home\",\"rssi\":-60,\"channel\":6,\"auth\":\"wpa3\"}\n"
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"b\",\"rssi\":-40,\"channel\":3,\"auth\":\"open\"}\n"
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"B2\",\"rssi\":-70,\"channel\":3,\"auth\":\"open\"}\n"
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"a\",\"rssi\":-70,\"channel\":3,\"auth\":\"open\"}\n"
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"   \",\"rssi\":-10,\"channel\":3,\"auth\":\"open\"}\n"
        "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"NoAuth\",\"rssi\":-10,\"channel\":3}\n"
        "USB_WIFI_SCAN {\"type\":\"done\"}\nUSB_WIFI_SCAN {oops\n");
    // Networks are ordered strongest first; at an equal signal, a comes before B2.
    const std::vector<UsbWifiNetwork> expected { { "b", -40, 3, "open" }, { "Home", -60, 6, "wpa3" },
        { "a", -70, 3, "open" }, { "B2", -70, 3, "open" } };
    EXPECT_EQ(service->usbWifiNetworks(), expected);
    EXPECT_FALSE(service->usbWifiScanInProgress());
    // A successful scan leaves no scan message.
    EXPECT_FALSE(service->usbWifiScanMessage());
    EXPECT_TRUE(logged("RAM-only Wi-Fi scan found 4 network(s)"));

    // The ssid is trimmed for the helper, and the password goes to standard input with a line feed
    // added.
    service->verifyUsbWifiCredentials("  Home ", "pa ss");
    auto test = pendingRun("wifi-test");
    EXPECT_EQ(test->arguments, UsbOnboardingService::usbWifiTestArguments(port, "Home"));
    EXPECT_EQ(std::string(test->input->begin(), test->input->end()), "pa ss\n");
    EXPECT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::testing());
    // Invalidating while a test is running leaves the testing state as it is.
    service->invalidateUsbWifiVerification();
    EXPECT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::testing());
    // The first line passes; the second has another type and is not taken as a result.
    world.succeed(test,
        "USB_WIFI_TEST {\"type\":\"wifi-test\",\"result\":\"pass\",\"rssi\":-61,\"channel\":11}\n"
        "USB_WIFI_TEST {\"type\":\"other\",\"result\":\"fail\"}\n");
    EXPECT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::verified());
    EXPECT_TRUE(logged("RAM Wi-Fi verification passed on channel 11 at RSSI -61"));

    // Changing the entry sends the board back to network selection.
    service->invalidateUsbWifiVerification();
    EXPECT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::idle());
    // probe-stage with a 3-second timeout is the run that sends the board back to network
    // selection.
    auto stage = pendingRun("probe-stage");
    EXPECT_EQ(stage->arguments,
        (std::vector<std::string> { "probe-stage", "--port", port, "--stage", "select-wifi", "--timeout", "3" }));
    world.succeed(stage, "");
    EXPECT_TRUE(logged("RAM onboarding probe returned to Wi-Fi selection"));

    const struct {
        std::string output;
        bool passes;
    } results[] = {
        { "USB_WIFI_TEST {\"type\":\"wifi-test\",\"result\":\"pass\"}\nUSB_WIFI_TEST "
          "{\"type\":\"wifi-test\",\"result\":\"fail\"}",
            false },
        { "USB_WIFI_TEST {\"type\":\"wifi-test\",\"result\":\"PASS\"}", false },
        { "nothing", false },
    };
    for (const auto& entry : results) {
        service->verifyUsbWifiCredentials("Home", "pw");
        world.succeed(pendingRun("wifi-test"), entry.output);
        EXPECT_EQ(service->usbWifiVerificationState(),
            UsbWifiVerificationState::failed("The device could not authenticate to the selected Wi-Fi network."));
    }
    service->verifyUsbWifiCredentials("Home", "pw");
    // A failed run shows the helper's own text instead of the authentication message.
    world.fail(pendingRun("wifi-test"), 4, "Serial port vanished");
    EXPECT_EQ(service->usbWifiVerificationState(), UsbWifiVerificationState::failed("Serial port vanished"));
    EXPECT_TRUE(logged("RAM Wi-Fi verification failed: Serial port vanished"));

    // Only the probe scans: a failed scan sends the user to what brings it back, unless this
    // computer is in the way, whose message says what to do.
    const std::string monitor = "Cannot open " + port
        + ": the port is in use by another program (serial_monitor (process 9)). Close that program, then try again.";
    const struct {
        int code;
        std::string helperText;
        std::string message;
    } scans[] = {
        { 1, "timeout", "Could not scan Wi-Fi networks. Reconnect the device to check it again." },
        { 3, monitor, monitor },
    };
    for (const auto& entry : scans) {
        service->startUsbWifiScan();
        world.fail(pendingRun("wifi-scan"), entry.code, entry.helperText);
        EXPECT_EQ(service->usbWifiScanMessage(), entry.message);
        EXPECT_TRUE(logged("RAM-only Wi-Fi scan failed: " + entry.helperText));
    }
}

// Every run of the helper reports a helper that cannot be found as its failure, on the next turn,
// and the work it belonged to ends.
TEST_F(UsbOnboardingServiceTest, AMissingHelperIsAFailedRunWhereverTheHelperIsUsed)
{
    const std::string missing = "Tavrik Link could not locate the bundled USB flasher helper.";
    const struct {
        const char* what;
        std::function<void(UsbOnboardingService&)> start;
        std::function<void(UsbOnboardingServiceTest&)> check;
    } runs[] = {
        { "Wi-Fi scan", [](UsbOnboardingService& s) { s.startUsbWifiScan(); },
            [&](UsbOnboardingServiceTest& t) {
                EXPECT_FALSE(t.service->usbWifiScanInProgress());
                EXPECT_EQ(t.service->usbWifiScanMessage(), missing + " Reinstall Tavrik Link.");
                EXPECT_TRUE(t.logged("RAM-only Wi-Fi scan failed: " + missing));
            } },
        { "Wi-Fi test", [](UsbOnboardingService& s) { s.verifyUsbWifiCredentials("Home", "pw"); },
            [&](UsbOnboardingServiceTest& t) {
                EXPECT_EQ(t.service->usbWifiVerificationState(), UsbWifiVerificationState::failed(missing));
                EXPECT_TRUE(t.logged("RAM Wi-Fi verification failed: " + missing));
            } },
        { "stopping the probe", [](UsbOnboardingService& s) { s.cancelUsbOnboarding(); },
            [&](UsbOnboardingServiceTest& t) {
                EXPECT_TRUE(t.logged("Could not stop persistent RAM onboarding probe: " + missing));
            } },
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        SetUp();
        world.calls.clear();
        // Each run needs a verified board with its persistent probe; the helper goes missing only
        // after that.
        verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
        world.helperMissing = true;
        run.start(*service);
        // Nothing is pending right after the start: the missing helper is reported on the next
        // scheduler turn.
        EXPECT_TRUE(world.pending().empty());
        world.scheduler.runDue();
        run.check(*this);
        world.helperMissing = false;
        // Nothing is left waiting: the same work starts again.
        run.start(*service);
        // A second cancel is not expected to start a run, so only the other two check for one.
        if (std::string(run.what) != "stopping the probe") {
            EXPECT_FALSE(world.pending().empty());
        }
    }
}

TEST_F(UsbOnboardingServiceTest, WifiActionsNeedTheEmbedAndItsRunningProbe)
{
    // A board that needs no Wi-Fi has no persistent probe, so neither Wi-Fi action starts a run or
    // a scan state.
    verify(UsbOnboardingTarget::m5StickCPlus2);
    service->startUsbWifiScan();
    service->verifyUsbWifiCredentials("Home", "pw");
    EXPECT_TRUE(world.pending().empty());
    EXPECT_FALSE(service->usbWifiScanInProgress());
}

TEST_F(UsbOnboardingServiceTest, AScanThatEndsAfterCancelPublishesNothing)
{
    verify(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    service->startUsbWifiScan();
    auto scan = pendingRun("wifi-scan");
    scan->cancelled = true; // The helper ignores the termination and answers late.
    service->cancelUsbOnboarding();
    // The late success after cancel publishes no networks and logs no count.
    world.succeed(
        scan, "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"Late\",\"rssi\":-1,\"channel\":1,\"auth\":\"open\"}");
    EXPECT_TRUE(service->usbWifiNetworks().empty());
    EXPECT_FALSE(logged("RAM-only Wi-Fi scan found 1 network(s)"));
}

TEST(UsbOnboardingModels, DecodingAndNaming)
{
    // Raw target values match case-sensitively.
    EXPECT_FALSE(usbOnboardingTargetFromRawValue("T-Embed-CC1101"));
    EXPECT_EQ(usbOnboardingTargetFromRawValue("t-embed-cc1101"), UsbOnboardingTarget::lilyGoTEmbedCc1101);
    // Decoding needs a state, a version must be a JSON number, and unknown keys are ignored.
    EXPECT_FALSE(UsbTavrikProbeResult::decode(R"({"firmwareVersion":"1"})"));
    EXPECT_FALSE(UsbTavrikProbeResult::decode(R"({"state":"tavrik","bleProtocolVersion":"2"})"));
    EXPECT_EQ(UsbTavrikProbeResult::decode(R"({"state":"other","extra":1})")->state, "other");
    EXPECT_NE(UsbWifiVerificationState::failed("a"), UsbWifiVerificationState::failed("b"));
    // Only the last component after forward or back slashes is kept; a name that is only ..
    // becomes firmware.bin.
    EXPECT_EQ(UsbOnboardingService::safeImageFileName("../../x/y.bin"), "y.bin");
    EXPECT_EQ(UsbOnboardingService::safeImageFileName("a\\..\\b.bin"), "b.bin");
    EXPECT_EQ(UsbOnboardingService::safeImageFileName(".."), "firmware.bin");
    // The standard success sentence is dropped entirely; any other text is trimmed and kept with
    // one leading space for joining.
    EXPECT_EQ(UsbOnboardingService::cleanUsbFlashCompletionMessage(" Tavrik firmware installed over USB.\n"), "");
    EXPECT_EQ(UsbOnboardingService::cleanUsbFlashCompletionMessage("Done\n"), " Done");
}

} // namespace

TEST(UsbWifiNetworkOrder, EqualSignalsSortByNameInTheUsersLocaleAsTheBluetoothListDoes)
{
    // Three networks share one signal and a fourth is weaker, so only the names decide the order
    // of the first three.
    const std::string scan
        = "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"Zeta\",\"rssi\":-60,\"channel\":1,\"auth\":\"open\"}\n"
          "USB_WIFI_SCAN "
          "{\"type\":\"network\",\"ssid\":\"\xC3\x84rger\",\"rssi\":-60,\"channel\":1,\"auth\":\"open\"}\n"
          "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"alpha\",\"rssi\":-60,\"channel\":1,\"auth\":\"open\"}\n"
          "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"weak\",\"rssi\":-90,\"channel\":1,\"auth\":\"open\"}\n";
    const struct {
        const char* locale;
        std::vector<std::string> names;
    } cases[] = {
        { "de_DE", { "alpha", "\xC3\x84rger", "Zeta", "weak" } },
        // Swedish sorts Ä after Z.
        { "sv_SE", { "alpha", "Zeta", "\xC3\x84rger", "weak" } },
    };
    // In each locale the USB list and the Bluetooth list are ordered; the weak network stays last
    // whatever its name, and the two lists must agree.
    for (const auto& each : cases) {
        std::vector<std::string> names;
        std::vector<WifiScannedNetwork> bluetooth;
        for (const auto& network : UsbOnboardingService::parseUsbWifiNetworks(scan, each.locale)) {
            names.push_back(network.ssid);
            // Only name and signal are copied, which is enough for the order compared here.
            WifiScannedNetwork scanned;
            scanned.ssid = network.ssid;
            scanned.rssi = network.rssi;
            bluetooth.push_back(scanned);
        }
        EXPECT_EQ(names, each.names) << each.locale;
        std::vector<std::string> bluetoothNames;
        for (const auto& network : sortedNearbyWifiNetworks(bluetooth, each.locale)) {
            bluetoothNames.push_back(network.ssid);
        }
        EXPECT_EQ(bluetoothNames, names) << each.locale;
    }
}
