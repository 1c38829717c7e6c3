// The simulated board names a member `emit`: it comes before any Qt header.
#include "tests/support/usbboard/OtherProgram.hpp"
#include "tests/support/usbboard/SimulatedSysfs.hpp"
#include "tests/support/usbboard/SimulatedUsbBoard.hpp"
#include "tests/usbe2e/InProcessHelper.hpp"

#include "TavrikCore/Firmware/FirmwareIntegrity.hpp"
#include "TavrikLink/Firmware/FirmwareManifestLoader.hpp"
#include "TavrikLink/Usb/UsbOnboardingService.hpp"
#include "TavrikLink/Usb/UsbSerialPorts.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/UsbSetupPresenter.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/ManualScheduler.hpp"
#include "tests/support/qt/LoopbackHttpServer.hpp"
#include "tests/support/qt/QtTestSupport.hpp"
#include "tests/usbflasher/BoardImages.hpp"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace tavrik::test {
namespace {

using Phase = UsbFlashStatus::Phase;
using Check = UsbOnboardingCheckState;
using namespace std::chrono_literals;

// Loader command bytes: they are compared with a board's romRequests() and chosen as the
// faultCommand a SimulatedFault applies to.
constexpr std::uint8_t opMemBegin = 0x05;
constexpr std::uint8_t opReadReg = 0x0A;

// The onboarding service with the live process runner and the real helper, pointed at a simulated
// board instead of /dev, and the controller's kind of download from a loopback server. Virtual
// time moves only while no helper or download runs, so the pauses between helper runs pass at
// once and nothing real is ever timed out by the test.
class UsbOnboardingEndToEnd : public ::testing::Test {
protected:
    // Virtual time for the service and the loader, moved only by waitFor.
    ManualScheduler scheduler;
    // Its zone, set in start(), decides the local time expected in set-time and the timezone sent
    // with configure.
    ManualClock clock;
    LoopbackHttpServer server;
    // The loader's time-outs run on the virtual scheduler, so downloads are counted in `running`.
    FirmwareManifestLoader loader { scheduler };
    // A temporary folder for probe images and monitor links, and, in subclasses, for port aliases
    // and a made-up dev and sys.
    QTemporaryDir files;
    // Returned as they stand by the environment's serialPorts in the base SetUp; tests set them
    // directly.
    std::vector<std::string> ports;
    // The arguments of every helper run, in the order started. The front is the subcommand, and
    // index 2 is the port that portsProbed() and portsOf() read.
    std::vector<std::vector<std::string>> helperRuns;
    // Helper runs and downloads started but not yet completed; waitFor moves virtual time only
    // while it is zero.
    int running = 0;
    std::vector<std::string> logs;
    // The release the service is offered. It stays empty until publish() is called.
    std::optional<FirmwareAsset> asset;
    std::unique_ptr<UsbOnboardingService> service;

    void SetUp() override
    {
        // The live environment on virtual time: the port list is the test's own, and device
        // monitoring is off.
        UsbOnboardingEnvironment environment = UsbOnboardingEnvironment::live(scheduler, clock);
        environment.serialPorts = [this] { return ports; };
        environment.monitorDeviceChanges = false;
        start(std::move(environment));
    }

    // The service on `environment`, whose helper runs are counted as running work.
    void start(UsbOnboardingEnvironment environment)
    {
        // An ASSERT here returns from start() alone, so callers go on and see the failure only
        // through the test's state.
        ASSERT_TRUE(files.isValid());
        clock.zone = "Europe/Amsterdam";
        environment.helperPath = [] { return std::string(TAVRIK_USB_FLASHER); };
        environment.labelFontPath = [] { return std::string(TAVRIK_LINK_RESOURCES) + "/Fonts/OpenGorton-Regular.otf"; };
        // The original run is copied before it is replaced. The wrapper calls that copy, not
        // itself.
        const auto run = environment.run;
        environment.run = [this, run](const std::string& executable, const std::vector<std::string>& arguments,
                              std::optional<Data> input, UsbRunCompletion completion) {
            // Counted before the run begins. The wrapped completion lowers the count before
            // passing the outcome on, so a completion that starts the next run leaves `running` at
            // 1, not 2.
            started(arguments);
            return run(executable, arguments, std::move(input), [this, completion](UsbRunOutcome outcome) {
                --running;
                completion(std::move(outcome));
            });
        };
        const auto runStreaming = environment.runStreaming;
        environment.runStreaming = [this, runStreaming](const std::string& executable,
                                       const std::vector<std::string>& arguments, UsbLineCallback onLine,
                                       UsbRunCompletion completion) {
            started(arguments);
            return runStreaming(executable, arguments, std::move(onLine), [this, completion](UsbRunOutcome outcome) {
                --running;
                completion(std::move(outcome));
            });
        };
        // A probe image is written per target: "t-embed-cc1101" gets an esp32s3 image, and any
        // other target an esp32 one. For example, "m5stick-c" becomes probe-m5stick-c.bin.
        environment.probeImagePath = [this](const std::string& target) -> std::optional<std::string> {
            return write("probe-" + target + ".bin",
                probeImage(target == "t-embed-cc1101" ? ImageChip::esp32s3 : ImageChip::esp32));
        };
        // The service gets the asset provider, a download function, a log sink and the
        // environment, in that order.
        service = std::make_unique<UsbOnboardingService>([this] { return asset; },
            [this](const Url& url, std::int64_t size, const std::string& sha256,
                std::function<void(UsbOnboardingService::DownloadResult)> completion) -> UsbCancel {
                // A download counts as running work: its time-out must not fire on virtual time.
                ++running;
                // The loader checks the download against the given size and sha256. An absent
                // error is passed on as an empty string.
                const auto handle = loader.validatedData(url, size, sha256, [this, completion = std::move(completion)](FirmwareManifestLoader::DataResult result) {
                    --running;
                    completion({ std::move(result.data), result.error ? result.error->description : std::string() });
                });
                // Cancelling the service's download cancels the loader's request by its handle.
                return [this, handle] { loader.cancel(handle); };
            },
            [this](const std::string& line) { logs.push_back(line); }, std::move(environment));
    }

    void started(const std::vector<std::string>& arguments)
    {
        ++running;
        helperRuns.push_back(arguments);
    }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        // An existing file of that name is overwritten; the full path is returned.
        const std::string path = files.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Publishes the factory image of `target` and makes it the release's only one.
    void publish(const std::string& target, const std::vector<std::uint8_t>& image)
    {
        // The body is served at /factory/<target>.bin on the loopback server. The manifest entry
        // carries the exact byte count and sha256, so the service's check of the download passes.
        const QString path = QString::fromStdString("/factory/" + target + ".bin");
        server.routeBody(
            path, QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())));
        FirmwareAsset release;
        release.version = "1.4.0";
        release.factoryAssets[target] = FirmwareFactoryAsset { *Url::parse(server.url(path).toStdString()),
            target + "-factory.bin", static_cast<std::int64_t>(image.size()), FirmwareIntegrity::sha256(image) };
        // The whole asset is replaced, so a target published before is no longer offered.
        asset = release;
    }

    // Runs the event loop; virtual time moves only between helper runs.
    bool waitFor(const std::function<bool()>& condition, int limitMs = 60000)
    {
        // Each time the event loop checks the condition, an idle test moves virtual time by 100
        // ms, so timers between runs fire at once. While a run or download is going, only tasks
        // already due run. limitMs bounds the real time.
        return processEventsUntil(
            [&] {
                if (running == 0) {
                    scheduler.advance(std::chrono::milliseconds(100));
                } else {
                    scheduler.runDue();
                }
                // A one-second pause therefore takes ten idle checks.
                return condition();
            },
            limitMs);
    }

    // Each recorded run must have at least one argument, because front() is read.
    std::vector<std::string> subcommands() const
    {
        std::vector<std::string> names;
        for (const auto& run : helperRuns) {
            names.push_back(run.front());
        }
        return names;
    }

    // Lets `span` of virtual time pass, only while no helper runs.
    void pass(std::chrono::milliseconds span)
    {
        // From now 1000 ms, a span of 1 s waits until 2000 ms. Time stands still while any run is
        // going, so the wait also outlasts such runs.
        const auto until = scheduler.now() + span;
        ASSERT_TRUE(waitFor([&] { return scheduler.now() >= until; }));
    }
};

// The setup screens over the service, as the window holds them: what they show, and their buttons.
struct SetupScreens {
    // The firmware provider always gives a default UsbSetupFirmware.
    explicit SetupScreens(UsbOnboardingService& service)
        : setup(service, window, [] { return UsbSetupFirmware {}; })
    {
    }

    // Declared before `setup`, so the window exists when the presenter is built on it.
    ContentViewPresenter window { ContentViewPresenter::Actions {} };
    UsbSetupPresenter setup;
};

TEST_F(UsbOnboardingEndToEnd, AnEmptyBoardIsFoundVerifiedFlashedAndGivenItsClock)
{
    // One row per supported model, each a fresh board flashed through the whole path.
    const struct {
        std::string name;
        SimulatedChip chip;
        ImageChip imageChip;
        UsbOnboardingTarget target;
        std::size_t length;
    } cases[] = {
        { "M5 StickC Plus2", SimulatedChip::esp32, ImageChip::esp32, UsbOnboardingTarget::m5StickCPlus2, 96 * 1024 + 3 },
        { "LILYGO T-Embed CC1101", SimulatedChip::esp32s3, ImageChip::esp32s3, UsbOnboardingTarget::lilyGoTEmbedCc1101,
            64 * 1024 },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Only the Embed goes through the Wi-Fi scan, its verification and configure-wifi-time.
        const bool embed = entry.target == UsbOnboardingTarget::lilyGoTEmbedCc1101;
        SimulatedUsbBoardOptions options;
        options.chip = entry.chip;
        options.target = rawValue(entry.target);
        options.followsResets = true;
        // Two networks: "Home" with password "pass word", and an open "Cafe". The scan must report
        // both, "Home" first.
        options.networks = { { "Home", -48, 6, "wpa2", "pass word" }, { "Cafe", -70, 11, "open", "" } };
        SimulatedUsbBoard board(options);
        const auto image = factoryImage(entry.imageChip, entry.length, 0x5eed);
        publish(rawValue(entry.target), image);
        // Cleared so that subcommands() sees only this row's runs.
        helperRuns.clear();

        // Found on the only port and classified as an empty board.
        ports = { board.portPath() };
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
            << service->usbFlashStatus().message;
        EXPECT_TRUE(service->hasDetectedUsbFlashCandidate());

        // The chosen model is verified by the probe image.
        service->setUsbOnboardingTarget(entry.target);
        // Waiting for `running` to reach zero as well keeps the next step from starting while the
        // probe run is still ending.
        ASSERT_TRUE(waitFor([&] { return service->hasVerifiedUsbOnboardingDevice() && running == 0; }))
            << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::targetSetup);
        if (embed) {
            EXPECT_EQ(board.labels().size(), 3480u);
            service->startUsbWifiScan();
            ASSERT_TRUE(waitFor([&] { return !service->usbWifiScanInProgress(); }));
            ASSERT_EQ(service->usbWifiNetworks().size(), 2u) << service->usbWifiScanMessage().value_or("");
            EXPECT_EQ(service->usbWifiNetworks().front().ssid, "Home");
            // A wrong password must end in failed, and a later right one must still be verified.
            service->verifyUsbWifiCredentials("Home", "wrong");
            ASSERT_TRUE(waitFor(
                [&] { return service->usbWifiVerificationState().kind == UsbWifiVerificationState::Kind::failed; }));
            service->verifyUsbWifiCredentials("Home", "pass word");
            ASSERT_TRUE(waitFor([&] {
                return service->usbWifiVerificationState() == UsbWifiVerificationState::verified();
            })) << service->usbWifiVerificationState().message;
        }

        // Downloaded, flashed and checked, then handed the network and the clock.
        service->startUsbOnboardingFlash(embed ? std::optional<std::string>("Home") : std::nullopt,
            embed ? std::optional<std::string>("pass word") : std::nullopt);
        // The wait ends on any phase but flashing; the next line then requires completed.
        ASSERT_TRUE(waitFor([&] { return service->usbFlashStatus().phase != Phase::flashing; }))
            << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbFlashStatus().phase, Phase::completed) << service->usbFlashStatus().message;
        // The board's flash from offset 0 must hold exactly the published bytes.
        EXPECT_EQ(board.flash(0, image.size()), image);
        EXPECT_EQ(service->usbFlashStatus().bytesTransferred, service->usbFlashStatus().totalBytes);
        // The total may be larger than the image, but the bytes transferred must reach it.
        EXPECT_GE(service->usbFlashStatus().totalBytes, static_cast<std::int64_t>(image.size()));
        EXPECT_EQ(service->usbFlashStatus().message.find("failed"), std::string::npos)
            << service->usbFlashStatus().message;

        const auto names = subcommands();
        const auto flash = std::find(names.begin(), names.end(), "flash");
        ASSERT_NE(flash, names.end());
        // Runs from the first "flash" on must be exactly the expected list, so no run comes after
        // set-time.
        std::vector<std::string> after(flash, names.end());
        const std::vector<std::string> expected = embed
            ? std::vector<std::string> { "flash", "configure-wifi-time", "set-time" }
            : std::vector<std::string> { "flash", "set-time" };
        EXPECT_EQ(after, expected);
        const auto requests = board.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().verb, "set-time");
        // 1,750,000,000 s is 17:06:40 in Amsterdam.
        EXPECT_EQ(requests.back().body.value("time", ""), "2025-06-15 17:06:40");
        if (embed) {
            const auto configure
                = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.verb == "configure"; });
            ASSERT_NE(configure, requests.end());
            EXPECT_EQ(configure->body.value("ssid", ""), "Home");
            EXPECT_EQ(configure->body.value("password", ""), "pass word");
            EXPECT_EQ(configure->body.value("timezone", ""), "CET-1CEST,M3.5.0,M10.5.0/3");
        }
        EXPECT_FALSE(service->isFlashRunning());

        // The row's runs are allowed to end before the board is destroyed at the end of the
        // iteration.
        service->cancelUsbOnboarding();
        ASSERT_TRUE(waitFor([&] { return running == 0; }));
    }
}

TEST_F(UsbOnboardingEndToEnd, ABoardWithTheFirmwareIsRecognisedAndASilentOneFailsWithItsReason)
{
    {
        // A board that already runs the firmware, which reports version 1.4.0 and the M5 model.
        SimulatedUsbBoardOptions options;
        options.mode = SimulatedBoardMode::tavrikFirmware;
        SimulatedUsbBoard board(options);
        ports = { board.portPath() };
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::tavrikAlreadyInstalled; }))
            << service->usbFlashStatus().message;
        ASSERT_TRUE(service->usbOnboardingDevice());
        EXPECT_TRUE(service->usbOnboardingDevice()->hasTavrikFirmware);
        EXPECT_EQ(service->usbOnboardingDevice()->firmwareVersion, "1.4.0");
        EXPECT_EQ(service->usbOnboardingDevice()->target, UsbOnboardingTarget::m5StickCPlus2);
        service->cancelUsbOnboarding();
    }
    {
        SimulatedUsbBoardOptions options;
        // A board that only sends noise. Either verdict is accepted, but the message must begin
        // with the prefix.
        options.fault = SimulatedFault::noise;
        SimulatedUsbBoard board(options);
        ports = { board.portPath() };
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] {
            const Check state = service->usbOnboardingCheckState();
            return running == 0 && (state == Check::unsupportedDevice || state == Check::needsManualWake);
        })) << service->usbFlashStatus().message;
        // rfind from position 0 matches only at the start, so this checks a prefix.
        EXPECT_EQ(service->usbFlashStatus().message.rfind("No USB onboarding device detected. ", 0), 0u)
            << service->usbFlashStatus().message;
    }
}

TEST_F(UsbOnboardingEndToEnd, ASerialMonitorReadingThePortIsNamedWithTryAgainBeforeAModelIsPicked)
{
    // An empty board waiting in its loader, and a terminal program reading its port: the answers
    // that still reach the helper make the board look fine until the model's check loses the rest.
    SimulatedUsbBoardOptions options;
    options.followsResets = true;
    SimulatedUsbBoard board(options);
    // The pid is read while the program runs, because the expected message names it.
    auto monitor = std::make_unique<OtherProgram>(serialMonitor(board.portPath()), board.portPath());
    const pid_t pid = monitor->pid;
    SetupScreens screens(*service);
    ports = { board.portPath() };
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }))
        << service->usbFlashStatus().message;

    const UsbSetupScreen screen = screens.setup.screen();
    EXPECT_EQ(screen.kind, UsbSetupScreen::Kind::hostProblem) << screen.message;
    EXPECT_EQ(screen.message,
        "Cannot open " + board.portPath() + ": the port is in use by another program (serial_monitor (process "
            + std::to_string(pid) + ")). Close that program, then try again.");
    // The helper must send no loader command while the port is held.
    EXPECT_TRUE(board.romRequests().empty()) << "nothing is sent while another program reads the answers";

    // Closed, and Try Again finds the board.
    monitor.reset();
    screens.setup.tryAgain();
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }));
    // With the port free, the check reaches the model picker.
    EXPECT_EQ(screens.setup.screen().kind, UsbSetupScreen::Kind::picker) << service->usbFlashStatus().message;
}

TEST_F(UsbOnboardingEndToEnd, AHolderWhoseNameIsNoTextIsStillNamedEachBadByteReplaced)
{
    // Each row pairs a raw program name with the text the message must show for it.
    for (const auto& [name, shown] : namesThatAreNoText()) {
        SCOPED_TRACE(shown);
        SimulatedUsbBoardOptions options;
        options.followsResets = true;
        SimulatedUsbBoard board(options);
        const auto command = serialMonitor(board.portPath(), files.path().toStdString(), name);
        OtherProgram monitor(command, board.portPath());
        // Named, it needs its link no more; a name that is no UTF-8 is more than the folder's own
        // clean-up can remove.
        std::filesystem::remove(command.front());
        SetupScreens screens(*service);
        // Cleared per row, so the log check below sees only this row's lines.
        logs.clear();
        ports = { board.portPath() };
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }))
            << service->usbFlashStatus().message;

        const std::string busy = "Cannot open " + board.portPath() + ": the port is in use by another program (" + shown
            + " (process " + std::to_string(monitor.pid) + ")). Close that program, then try again.";
        const UsbSetupScreen screen = screens.setup.screen();
        EXPECT_EQ(screen.kind, UsbSetupScreen::Kind::hostProblem) << screen.message;
        EXPECT_EQ(screen.message, busy);
        // The log must hold the same message, with "USB device check failed: " in front.
        EXPECT_NE(std::find(logs.begin(), logs.end(), "USB device check failed: " + busy), logs.end())
            << ::testing::PrintToString(logs);
        // Cancelled before the row's board and monitor go out of scope.
        service->cancelUsbOnboarding();
    }
}

TEST_F(UsbOnboardingEndToEnd, TheWindowShowsTheHelpersMessageAloneAndABoardsRefusalIsTheBoards)
{
    // A board whose loader refuses the probe image, and a program that opens its port while the
    // user looks at the model picker.
    SimulatedUsbBoardOptions options;
    options.followsResets = true;
    // The first check passes, but the loader refuses opMemBegin, so the hardware check of a picked
    // model fails.
    options.fault = SimulatedFault::refuseCommand;
    options.faultCommand = opMemBegin;
    SimulatedUsbBoard board(options);
    SetupScreens screens(*service);
    std::vector<std::string> shown;
    // Each change of the status message is recorded once, so that no message shown can carry an
    // internal "USB_" name.
    QObject::connect(service.get(), &UsbOnboardingService::changed, [&] {
        if (shown.empty() || shown.back() != service->usbFlashStatus().message) {
            shown.push_back(service->usbFlashStatus().message);
        }
    });
    ports = { board.portPath() };
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
        << service->usbFlashStatus().message;
    // The port is opened only after the picker is reached, so the first check runs undisturbed.
    auto monitor = std::make_unique<OtherProgram>(
        std::vector<std::string> { "sh", "-c", "exec sleep 60 < " + board.portPath() }, board.portPath());
    const pid_t pid = monitor->pid;

    // EXPECT rather than ASSERT, because ASSERT cannot be used in a lambda that returns a value.
    // With no failure, an empty one is returned, so the checks after it fail instead of reading
    // nothing.
    const auto failedCheck = [&] {
        EXPECT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase == Phase::failed; }))
            << service->usbFlashStatus().message;
        const UsbSetupScreen screen = screens.setup.screen();
        EXPECT_TRUE(screen.targetSetup && screen.targetSetup->failure);
        return screen.targetSetup && screen.targetSetup->failure ? *screen.targetSetup->failure : UsbSetupFailure {};
    };
    screens.setup.chooseTarget(UsbOnboardingTarget::m5StickCPlus2);
    const UsbSetupFailure held = failedCheck();
    EXPECT_EQ(held.title, "USB device check failed.");
    EXPECT_EQ(held.message,
        "Cannot open " + board.portPath() + ": the port is in use by another program (sleep (process "
            + std::to_string(pid) + ")). Close that program, then try again.");
    // While the port is held, the failure is flagged as a problem of this computer.
    EXPECT_TRUE(service->usbOnboardingHostProblem());

    // The program is closed: now the board itself refuses, and nothing blames this computer.
    monitor.reset();
    screens.setup.tryAgain();
    const UsbSetupFailure refused = failedCheck();
    EXPECT_EQ(refused.title, "USB device check failed.");
    EXPECT_EQ(refused.message.rfind("No USB onboarding device detected. ", 0), 0u) << refused.message;
    EXPECT_EQ(refused.message.find("Another program"), std::string::npos) << refused.message;
    EXPECT_FALSE(service->usbOnboardingHostProblem());
    const auto names = subcommands();
    // The second attempt reached the board's hardware check, so the refusal comes from the board.
    EXPECT_NE(std::find(names.begin(), names.end(), "hardware-probe"), names.end());

    for (const std::string& message : shown) {
        EXPECT_EQ(message.find("USB_"), std::string::npos) << message;
    }
}

// Boards behind a USB-UART bridge that the user plugs in and pulls out while the set-up window
// watches the ports, each on a name of its own as a kernel gives ttyUSB0, then ttyUSB1.
class UsbOnboardingWithBoardsComingAndGoing : public UsbOnboardingEndToEnd {
protected:
    // Ordered by name, so listPorts() always lists ttyUSB0 before ttyUSB1.
    std::map<std::string, std::unique_ptr<SimulatedUsbBoard>> boards;
    // Check states in order, each recorded once until it changes.
    std::vector<Check> states;

    void SetUp() override
    {
        UsbOnboardingEnvironment environment = UsbOnboardingEnvironment::live(scheduler, clock);
        environment.serialPorts = [this] { return ports; };
        // The poll alone, on virtual time.
        environment.watchDeviceChanges = nullptr;
        start(std::move(environment));
        // Each change of the check state is recorded once, in order.
        QObject::connect(service.get(), &UsbOnboardingService::changed, [this] {
            if (states.empty() || states.back() != service->usbOnboardingCheckState()) {
                states.push_back(service->usbOnboardingCheckState());
            }
        });
    }

    void TearDown() override
    {
        // The service goes before the boards it may still run against. Both resets are harmless
        // when repeated, since each row calls TearDown() again before the framework does.
        service.reset();
        boards.clear();
    }

    std::string port(const std::string& name) const
    {
        // For example, "ttyUSB0" becomes <temporary folder>/ttyUSB0, the alias the board is given.
        return files.filePath(QString::fromStdString(name)).toStdString();
    }

    SimulatedUsbBoard& plugIn(const std::string& name, SimulatedUsbBoardOptions options)
    {
        options.portAlias = port(name);
        // A board already under that name is replaced and destroyed. The whole port list is then
        // rebuilt from the map.
        auto& board = boards[name] = std::make_unique<SimulatedUsbBoard>(options);
        listPorts();
        return *board;
    }

    // The port goes with the board, and a helper that has it open finds it gone.
    void unplug(const std::string& name)
    {
        // The port leaves the listing before the board object is destroyed.
        ports.erase(std::remove(ports.begin(), ports.end(), port(name)), ports.end());
        boards.erase(name);
    }

    void listPorts()
    {
        ports.clear();
        for (const auto& [name, board] : boards) {
            ports.push_back(port(name));
        }
    }

    // The ports of the "probe" runs, from the run numbered `from` on.
    std::vector<std::string> portsProbed(std::size_t from = 0) const
    {
        // Index 2 of a probe run's arguments is its port. `from` skips the runs recorded before a
        // mark.
        std::vector<std::string> probed;
        for (std::size_t index = from; index < helperRuns.size(); ++index) {
            if (helperRuns[index].front() == "probe") {
                probed.push_back(helperRuns[index].at(2));
            }
        }
        return probed;
    }
};

TEST_F(UsbOnboardingWithBoardsComingAndGoing, AfterAFailedCheckTheBoardPluggedInIsCheckedAtOnce)
{
    // Firmware that takes 60 s to start, so a check on it is still running when the board is
    // pulled out.
    SimulatedUsbBoardOptions startingTavrik;
    startingTavrik.mode = SimulatedBoardMode::tavrikFirmware;
    startingTavrik.firmwareStartDelay = 60s;
    SimulatedUsbBoardOptions tavrik;
    tavrik.mode = SimulatedBoardMode::tavrikFirmware;
    tavrik.firmwareStartDelay = 500ms;
    SimulatedUsbBoardOptions empty;
    empty.followsResets = true;
    // The loader gives a short answer to opReadReg, so the board ends as unsupported.
    SimulatedUsbBoardOptions noChipId = empty;
    noChipId.fault = SimulatedFault::shortReply;
    noChipId.faultCommand = opReadReg;

    const struct {
        const char* name;
        SimulatedUsbBoardOptions first;
        // Another program locked the first board's port.
        bool locked;
        // How the first check ends; nothing: the board is pulled out while it runs.
        std::optional<Check> verdict;
        std::chrono::milliseconds away;
        std::string nextPort;
        SimulatedUsbBoardOptions next;
        Check end;
    } cases[] = {
        { "pulled out during its check and plugged back", startingTavrik, false, std::nullopt, 1000ms, "ttyUSB0",
            tavrik, Check::tavrikAlreadyInstalled },
        { "a locked port, then a Tavrik on the next name", empty, true, Check::hostProblem, 1500ms, "ttyUSB1", tavrik,
            Check::tavrikAlreadyInstalled },
        { "plugged in again right after it cannot be installed", noChipId, false, Check::unsupportedDevice, 500ms,
            "ttyUSB0", empty, Check::readyForTargetSelection },
    };
    // Each row gets a fresh service, with the runs and states of earlier rows cleared.
    for (const auto& road : cases) {
        SCOPED_TRACE(road.name);
        TearDown();
        helperRuns.clear();
        states.clear();
        SetUp();
        SetupScreens screens(*service);
        SimulatedUsbBoard& first = plugIn("ttyUSB0", road.first);
        std::unique_ptr<OtherProgram> holder;
        // flock holds a lock on the port path for as long as sleep runs.
        if (road.locked) {
            holder = std::make_unique<OtherProgram>(
                std::vector<std::string> { "flock", "--close", first.portPath(), "sleep", "60" }, first.portPath());
        }
        service->beginUsbOnboarding();
        if (road.verdict) {
            ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbOnboardingCheckState() == *road.verdict; }))
                << service->usbFlashStatus().message;
        } else {
            // Lines the board ignored show that the check is talking to it while its firmware is
            // still starting.
            ASSERT_TRUE(waitFor([&] { return first.linesIgnored() > 0; }));
        }

        // The lock holder is closed and the board pulled out. Virtual time then passes before the
        // state is checked.
        holder.reset();
        unplug("ttyUSB0");
        pass(road.away);
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::waitingForDevice) << service->usbFlashStatus().message;
        EXPECT_EQ(screens.setup.screen().message, "Connect and activate the device you want to set up");

        plugIn(road.nextPort, road.next);
        EXPECT_TRUE(waitFor([&] { return running == 0 && service->usbOnboardingCheckState() == road.end; }, 20000))
            << service->usbFlashStatus().message;
        ASSERT_FALSE(portsProbed().empty());
        EXPECT_EQ(portsProbed().back(), port(road.nextPort));
        // For example, the first row has no verdict, so it expects waitingForDevice,
        // checkingCompatibility, waitingForDevice, checkingCompatibility and
        // tavrikAlreadyInstalled.
        std::vector<Check> expected { Check::waitingForDevice, Check::checkingCompatibility };
        if (road.verdict) {
            expected.push_back(*road.verdict);
        }
        expected.insert(expected.end(), { Check::waitingForDevice, Check::checkingCompatibility, road.end });
        EXPECT_EQ(states, expected);
    }
}

TEST_F(UsbOnboardingWithBoardsComingAndGoing, ABoardPulledOutAtAnyStepLeavesNoStepWaitingOnItsRun)
{
    enum class Step { check, hardwareCheck, wifi, flash };
    // Empty boards behind a bridge whose loader is slow to answer what the step asks of it.
    SimulatedUsbBoardOptions empty;
    empty.followsResets = true;
    // The 60 s delay on the chip-id read holds the first check long enough for the board to be
    // pulled out mid-run.
    SimulatedUsbBoardOptions slowChipId = empty;
    slowChipId.fault = SimulatedFault::slowReply;
    slowChipId.faultCommand = opReadReg;
    slowChipId.slowDelay = 60s;
    // The same delay on opMemBegin holds the hardware check instead.
    SimulatedUsbBoardOptions slowProbeImage = slowChipId;
    slowProbeImage.faultCommand = opMemBegin;
    SimulatedUsbBoardOptions stallsWhileFlashed = empty;
    stallsWhileFlashed.fault = SimulatedFault::stallAfterBlock;
    SimulatedUsbBoardOptions embed = empty;
    embed.chip = SimulatedChip::esp32s3;
    embed.target = "t-embed-cc1101";
    embed.networks = { { "Home", -48, 6, "wpa2", "pass word" } };
    // The Wi-Fi test answers only after 60 s, so a wifi-test run is still going when the board
    // leaves.
    embed.wifiTestDelay = 60s;
    SimulatedUsbBoardOptions tavrik;
    tavrik.mode = SimulatedBoardMode::tavrikFirmware;
    tavrik.firmwareStartDelay = 500ms;
    // Published under "m5stick-c" so the flash step can download it.
    publish("m5stick-c", factoryImage(ImageChip::esp32, std::size_t { 96 } * 1024, 0x5eed));

    const struct {
        const char* name;
        Step step;
        SimulatedUsbBoardOptions board;
        std::optional<UsbOnboardingTarget> model;
        // The same board when it is plugged back, its check no longer held up.
        SimulatedUsbBoardOptions back;
    } steps[] = {
        { "pulled out during its first check", Step::check, slowChipId, std::nullopt, empty },
        { "pulled out during its hardware check", Step::hardwareCheck, slowProbeImage,
            UsbOnboardingTarget::m5StickCPlus2, empty },
        { "pulled out while its Wi-Fi is tested", Step::wifi, embed, UsbOnboardingTarget::lilyGoTEmbedCc1101, embed },
        { "pulled out while it is flashed", Step::flash, stallsWhileFlashed, UsbOnboardingTarget::m5StickCPlus2, empty },
    };
    // There are four steps, each with and without another board, and each with and without a
    // replug: sixteen rows.
    for (const auto& road : steps) {
        for (const bool other : { false, true }) {
            for (const bool pluggedBack : { false, true }) {
                SCOPED_TRACE(std::string(road.name) + (other ? ", another board plugged in" : ", no other board")
                    + (pluggedBack ? ", then plugged back" : ""));
                TearDown();
                helperRuns.clear();
                SetUp();
                SetupScreens screens(*service);
                // A model still picked is the one the board is checked for.
                const auto settlesOn = [&](Check expected) {
                    EXPECT_TRUE(waitFor(
                        [&] {
                            return running == 0 && service->usbFlashStatus().phase != Phase::probing
                                && service->usbOnboardingCheckState() == expected
                                && (expected != Check::targetSetup || service->hasVerifiedUsbOnboardingDevice());
                        },
                        20000))
                        << service->usbFlashStatus().message;
                    const UsbSetupScreen screen = screens.setup.screen();
                    EXPECT_NE(screen.kind, UsbSetupScreen::Kind::checking) << screen.message;
                    EXPECT_FALSE(screen.targetSetup && screen.targetSetup->statusSpinner);
                    EXPECT_FALSE(service->usbWifiScanInProgress());
                    EXPECT_NE(service->usbWifiVerificationState().kind, UsbWifiVerificationState::Kind::testing);
                };

                // The board is taken to its step, and is busy with the step's run when it goes.
                SimulatedUsbBoard& board = plugIn("ttyUSB0", road.board);
                service->beginUsbOnboarding();
                if (road.model) {
                    ASSERT_TRUE(waitFor([&] {
                        return service->usbOnboardingCheckState() == Check::readyForTargetSelection;
                    })) << service->usbFlashStatus().message;
                    screens.setup.chooseTarget(*road.model);
                }
                // True only while a run is going and the board has received the command, so the
                // step's run is holding the board.
                const auto asked = [&](std::uint8_t command) {
                    const auto requests = board.romRequests();
                    return running > 0 && std::find(requests.begin(), requests.end(), command) != requests.end();
                };
                switch (road.step) {
                case Step::check:
                    ASSERT_TRUE(waitFor([&] { return asked(opReadReg); }));
                    break;
                case Step::hardwareCheck:
                    ASSERT_TRUE(waitFor([&] { return asked(opMemBegin); }));
                    break;
                case Step::wifi:
                case Step::flash:
                    ASSERT_TRUE(waitFor([&] { return service->hasVerifiedUsbOnboardingDevice() && running == 0; }))
                        << service->usbFlashStatus().message;
                    if (road.step == Step::wifi) {
                        screens.setup.scanAgain();
                        ASSERT_TRUE(waitFor([&] { return !service->usbWifiScanInProgress() && running == 0; }));
                        ASSERT_EQ(service->usbWifiNetworks().size(), 1u);
                        screens.setup.setWifiSsid("Home");
                        screens.setup.setWifiPassword("pass word");
                        screens.setup.saveWifiConfig();
                        ASSERT_TRUE(waitFor([&] {
                            const auto requests = board.requests();
                            // The slow Wi-Fi test keeps this run going, so the board leaves during
                            // it.
                            return running > 0 && !requests.empty() && requests.back().verb == "wifi-test";
                        }));
                    } else {
                        service->startUsbOnboardingFlash(std::nullopt, std::nullopt);
                        // The stall after a block holds the flash run once data has arrived.
                        ASSERT_TRUE(waitFor([&] { return board.flashDataBlocks() > 0; }))
                            << service->usbFlashStatus().message;
                    }
                    break;
                }
                if (other) {
                    // The other board is plugged in before the first is pulled out, so its check
                    // starts only after the step's run ends.
                    plugIn("ttyUSB1", tavrik);
                }
                // The marks taken here let the checks below see only what follows the unplug.
                const std::size_t runs = helperRuns.size();
                states = { service->usbOnboardingCheckState() };
                unplug("ttyUSB0");

                if (road.step == Step::flash) {
                    // The installation stops and says so; as it says, no board is probed until Try Again.
                    EXPECT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase == Phase::failed; }))
                        << service->usbFlashStatus().message;
                    const UsbSetupScreen screen = screens.setup.screen();
                    ASSERT_TRUE(screen.targetSetup && screen.targetSetup->failure) << screen.message;
                    EXPECT_EQ(screen.targetSetup->failure->title, "USB install failed.");
                    if (pluggedBack) {
                        plugIn("ttyUSB0", road.back);
                    }
                    pass(1s);
                    // No helper run may start during the pause, even with a board plugged back.
                    EXPECT_EQ(helperRuns.size(), runs);
                    screens.setup.tryAgain();
                    // With both boards the state is multipleDevices, and with only the other it is
                    // tavrikAlreadyInstalled. With only the replugged board the picked model is
                    // checked again (targetSetup), and with neither it is waitingForDevice.
                    settlesOn(other ? (pluggedBack ? Check::multipleDevices : Check::tavrikAlreadyInstalled)
                                    : (pluggedBack ? Check::targetSetup : Check::waitingForDevice));
                    continue;
                }

                // Whatever is left is checked at once: the step's run has ended, and nothing waits on it.
                const Check before = states.front();
                settlesOn(other ? Check::tavrikAlreadyInstalled : Check::waitingForDevice);
                std::vector<Check> expected { before };
                // If the step was the first check, the state is already checkingCompatibility and
                // no new entry appears. For example, Step::check with the other board expects only
                // checkingCompatibility and tavrikAlreadyInstalled.
                if (other && before != Check::checkingCompatibility) {
                    expected.push_back(Check::checkingCompatibility);
                }
                expected.push_back(other ? Check::tavrikAlreadyInstalled : Check::waitingForDevice);
                EXPECT_EQ(states, expected);
                // After the unplug, only the other board's port may be probed, and only once.
                EXPECT_EQ(portsProbed(runs),
                    other ? std::vector<std::string> { port("ttyUSB1") } : std::vector<std::string> {});

                if (pluggedBack) {
                    plugIn("ttyUSB0", road.back);
                    settlesOn(other ? Check::multipleDevices : Check::readyForTargetSelection);
                    // With the other board present, the replug reaches multipleDevices without
                    // probing ttyUSB0. Alone, ttyUSB0 is probed once.
                    EXPECT_EQ(portsProbed(runs), std::vector<std::string> { port(other ? "ttyUSB1" : "ttyUSB0") });
                }
            }
        }
    }
}

TEST_F(UsbOnboardingWithBoardsComingAndGoing, AfterABoardLeavesDuringItsCheckTheBoardsThereNowAreChecked)
{
    SimulatedUsbBoardOptions empty;
    empty.followsResets = true;
    SimulatedUsbBoardOptions slowChipId = empty;
    slowChipId.fault = SimulatedFault::slowReply;
    slowChipId.faultCommand = opReadReg;
    slowChipId.slowDelay = 60s;
    SimulatedUsbBoardOptions tavrik;
    tavrik.mode = SimulatedBoardMode::tavrikFirmware;
    tavrik.firmwareStartDelay = 500ms;
    SimulatedUsbBoardOptions startingTavrik = tavrik;
    startingTavrik.firmwareStartDelay = 60s;

    enum class Then { otherPulledDuringItsCheck, otherPulledFirst, pluggedBackDuringTheOthersCheck };
    const struct {
        const char* name;
        SimulatedUsbBoardOptions other;
        Then then;
        Check end;
        // The ports probed once the first board was pulled out.
        std::vector<std::string> probed;
    } roads[] = {
        { "both pulled out, the other during its own check", startingTavrik, Then::otherPulledDuringItsCheck,
            Check::waitingForDevice, { "ttyUSB1" } },
        { "the other pulled out first", tavrik, Then::otherPulledFirst, Check::waitingForDevice, {} },
        { "plugged back while the other is checked", tavrik, Then::pluggedBackDuringTheOthersCheck,
            Check::multipleDevices, { "ttyUSB1" } },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        TearDown();
        helperRuns.clear();
        SetUp();
        SetupScreens screens(*service);
        // The first board's chip-id read is held, so its check is still running when the other
        // board arrives.
        SimulatedUsbBoard& first = plugIn("ttyUSB0", slowChipId);
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] {
            const auto requests = first.romRequests();
            return running > 0 && std::find(requests.begin(), requests.end(), opReadReg) != requests.end();
        }));
        SimulatedUsbBoard& other = plugIn("ttyUSB1", road.other);
        // Runs recorded from here on belong to what follows the other board's arrival.
        const std::size_t runs = helperRuns.size();
        // True once the only port probed since the mark is ttyUSB1 and a run is still going.
        const auto othersCheckRuns
            = [&] { return portsProbed(runs) == std::vector<std::string> { port("ttyUSB1") } && running > 0; };
        switch (road.then) {
        case Then::otherPulledDuringItsCheck:
            unplug("ttyUSB0");
            // The other board's firmware is still starting, so its check is mid-run when it is
            // pulled out too.
            ASSERT_TRUE(waitFor([&] { return othersCheckRuns() && other.linesIgnored() > 0; }, 20000))
                << service->usbFlashStatus().message;
            unplug("ttyUSB1");
            break;
        case Then::otherPulledFirst:
            // Both go before the held check ends, so nothing is left to probe.
            unplug("ttyUSB1");
            unplug("ttyUSB0");
            break;
        case Then::pluggedBackDuringTheOthersCheck:
            unplug("ttyUSB0");
            ASSERT_TRUE(waitFor(othersCheckRuns, 20000)) << service->usbFlashStatus().message;
            // The first board comes back as an empty one while the other is being checked, so both
            // are present at the end.
            plugIn("ttyUSB0", empty);
            break;
        }

        // Whatever the road, the check must settle with no run left and no probe phase shown.
        EXPECT_TRUE(waitFor(
            [&] {
                return running == 0 && service->usbFlashStatus().phase != Phase::probing
                    && service->usbOnboardingCheckState() == road.end;
            },
            20000))
            << service->usbFlashStatus().message;
        EXPECT_NE(screens.setup.screen().kind, UsbSetupScreen::Kind::checking);
        std::vector<std::string> probed;
        for (const std::string& name : road.probed) {
            probed.push_back(port(name));
        }
        // Compared with the full port paths of the road's expected list.
        EXPECT_EQ(portsProbed(runs), probed);
    }
}

TEST_F(UsbOnboardingWithBoardsComingAndGoing, AnEmbedPulledOutDuringItsHardwareCheckTakesItsProbeAlong)
{
    // The probe image the check loads would stay in the Embed's RAM; the board took it along.
    SimulatedUsbBoardOptions embed;
    embed.followsResets = true;
    embed.chip = SimulatedChip::esp32s3;
    embed.target = "t-embed-cc1101";
    // The hardware check's opMemBegin is held, so the probe image is being loaded when the board
    // is pulled out.
    embed.fault = SimulatedFault::slowReply;
    embed.faultCommand = opMemBegin;
    embed.slowDelay = 60s;
    SimulatedUsbBoardOptions tavrik;
    tavrik.mode = SimulatedBoardMode::tavrikFirmware;
    tavrik.firmwareStartDelay = 500ms;
    SetupScreens screens(*service);
    SimulatedUsbBoard& board = plugIn("ttyUSB0", embed);
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
        << service->usbFlashStatus().message;
    screens.setup.chooseTarget(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    ASSERT_TRUE(waitFor([&] {
        const auto requests = board.romRequests();
        return running > 0 && std::find(requests.begin(), requests.end(), opMemBegin) != requests.end();
    }));
    // The firmware board is plugged in first, so it is checked as soon as the Embed's run ends.
    plugIn("ttyUSB1", tavrik);
    unplug("ttyUSB0");
    ASSERT_TRUE(waitFor(
        [&] { return running == 0 && service->usbOnboardingCheckState() == Check::tavrikAlreadyInstalled; }, 20000))
        << service->usbFlashStatus().message;

    // The window is closed: nothing is sent to the Tavrik that was checked after it.
    const std::size_t runs = helperRuns.size();
    service->cancelUsbOnboarding();
    pass(1s);
    // On failure, the last run's subcommand and port are printed.
    EXPECT_EQ(helperRuns.size(), runs) << helperRuns.back().front() << " " << helperRuns.back().at(2);
}

// An ESP32-S3 on its own USB port, which drops off the bus at every start of the chip and may
// come back under another ttyACM name. The helper's code runs in the test's process so that the
// board gets its modem lines, and both read a made-up /dev and sysfs.
class UsbOnboardingOnANativeUsbBoard : public UsbOnboardingEndToEnd {
protected:
    // The made-up /dev folder that the service lists and watches.
    std::string devices;
    std::unique_ptr<SimulatedSysfs> sysfs;
    // At most one board at a time, with its own helper.
    std::unique_ptr<SimulatedUsbBoard> board;
    std::unique_ptr<InProcessHelper> helper;
    std::vector<Check> states;
    // The window of a table's row.
    std::unique_ptr<SetupScreens> rowScreens;

    // No service is made here; the first plugIn() makes it.
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        devices = files.filePath(QStringLiteral("dev")).toStdString();
        std::filesystem::create_directories(devices);
        sysfs = std::make_unique<SimulatedSysfs>(files.filePath(QStringLiteral("sys")).toStdString());
    }

    void TearDown() override
    {
        // Screens go before the service they show, and the service before the helper its
        // environment calls. The helper goes before the board, because destroying the helper joins
        // runs that still use the board.
        rowScreens.reset();
        service.reset();
        helper.reset();
        board.reset();
        if (sysfs) {
            sysfs->unplugAll();
        }
    }

    // For example, 1 gives <dev>/ttyACM1.
    std::string port(int number) const { return devices + "/ttyACM" + std::to_string(number); }

    // An empty T-Embed on ttyACM0, coming back after each start as the next of `returnNames`.
    void plugIn(
        const std::vector<int>& returnNames, const std::function<void(SimulatedUsbBoardOptions&)>& adjust = nullptr)
    {
        SimulatedUsbBoardOptions options;
        options.chip = SimulatedChip::esp32s3;
        options.target = "t-embed-cc1101";
        options.mode = SimulatedBoardMode::application;
        options.bootLoopText = "invalid header: 0xffffffff\r\n";
        options.resetWiring = SimulatedResetWiring::usbSerialJtag;
        // After each start the board comes back under the next alias of returnAliases, in order.
        options.reenumerates = true;
        options.portAlias = port(0);
        for (const int number : returnNames) {
            options.returnAliases.push_back(port(number));
        }
        options.networks = { { "Home", -48, 6, "wpa2", "pass word" } };
        if (adjust) {
            adjust(options);
        }
        board = std::make_unique<SimulatedUsbBoard>(options);
        // The board's port is entered in the made-up sysfs under the two given ids.
        sysfs->plugIn(board->portPath(), 0x303A, 0x1001);
        // Made on the test's thread, so its lines and ends reach the test's event loop.
        helper = std::make_unique<InProcessHelper>(*board, sysfs->root());
        // Once the service exists, only the board and helper are replaced. The environment's calls
        // read `helper` at call time, so they reach the new one.
        if (service) {
            return;
        }

        // Each run goes to the helper of the board plugged in at the time.
        UsbOnboardingEnvironment environment = UsbOnboardingEnvironment::live(scheduler, clock);
        // Ports are found and watched in the made-up /dev, so a board's new name is seen as it
        // appears.
        environment.serialPorts = [this] { return UsbSerialPorts::list(devices); };
        environment.watchDeviceChanges
            = [this](std::function<void()> onChange) { return UsbSerialPorts::watch(devices, std::move(onChange)); };
        environment.run
            = [this](const std::string& executable, const std::vector<std::string>& arguments, std::optional<Data> input,
                  UsbRunCompletion completion) { return helper->run()(executable, arguments, input, completion); };
        environment.runStreaming = [this](const std::string& executable, const std::vector<std::string>& arguments,
                                       UsbLineCallback onLine, UsbRunCompletion completion) {
            return helper->runStreaming()(executable, arguments, onLine, completion);
        };
        start(std::move(environment));
        QObject::connect(service.get(), &UsbOnboardingService::changed, [this] {
            if (states.empty() || states.back() != service->usbOnboardingCheckState()) {
                states.push_back(service->usbOnboardingCheckState());
            }
        });
    }

    // The board is pulled out while no run uses it: its port goes, and its RAM with it.
    void unplug()
    {
        // Waits for the runs to end, so the helper's destruction joins no run still talking to the
        // board.
        ASSERT_TRUE(waitFor([&] { return running == 0; }));
        helper.reset();
        board.reset();
        sysfs->unplugAll();
    }

    // The board is pulled out while a run talks to it; the run finds it gone.
    void pullOut()
    {
        // The board object stays alive for the helper's running thread, but its port is gone.
        board->pullOut();
        sysfs->unplugAll();
    }

    // Starts of either kind count, so a start into the application is a reset too.
    std::size_t resets() const { return board->startsIntoLoader() + board->startsIntoApplication(); }

    // One row of a table on a fresh window and board: the check begins and, when a model is given,
    // it is picked once the picker offers it.
    void beginRow(const std::function<void(SimulatedUsbBoardOptions&)>& adjust, std::optional<UsbOnboardingTarget> model)
    {
        // An ASSERT here returns from beginRow() alone, so each row checks HasFatalFailure() after
        // it.
        TearDown();
        helperRuns.clear();
        SetUp();
        // The board comes back first as ttyACM1, then as ttyACM2.
        plugIn({ 1, 2 }, adjust);
        rowScreens = std::make_unique<SetupScreens>(*service);
        service->beginUsbOnboarding();
        if (model) {
            ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
                << service->usbFlashStatus().message;
            rowScreens->setup.chooseTarget(*model);
        }
    }

    std::vector<std::string> portsOf(const std::string& subcommand) const
    {
        std::vector<std::string> used;
        for (const auto& run : helperRuns) {
            // Index 2 of a run's arguments is its port.
            if (run.front() == subcommand) {
                used.push_back(run.at(2));
            }
        }
        return used;
    }
};

TEST_F(UsbOnboardingOnANativeUsbBoard, AnEmptyBoardIsProbedOnceAndStaysOnTheModelPicker)
{
    plugIn({ 1, 2 });
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }, 15000))
        << service->usbFlashStatus().message << " after " << portsOf("probe").size() << " probes, " << resets()
        << " resets";

    // Long past the time a board takes to come back after a reset, and past the bound for it.
    waitFor([] { return false; }, 2000);
    // One probe, on the name the board was first plugged in under, and no second probe after it
    // came back.
    EXPECT_EQ(portsOf("probe"), std::vector<std::string> { port(0) });
    EXPECT_LE(resets(), 1u);
    EXPECT_EQ(states,
        (std::vector<Check> { Check::waitingForDevice, Check::checkingCompatibility, Check::readyForTargetSelection }));
    ASSERT_TRUE(service->usbOnboardingDevice());
    // The device is kept under the name the board has now, the only one listed.
    EXPECT_EQ(service->usbOnboardingDevice()->portPath, UsbSerialPorts::list(devices).at(0));
    EXPECT_TRUE(service->hasDetectedUsbFlashCandidate());
}

TEST_F(UsbOnboardingOnANativeUsbBoard, EveryStepUsesTheNameTheBoardCameBackUnder)
{
    // Three returns, so the last start brings the board back as ttyACM0.
    plugIn({ 1, 2, 0 });
    const auto image = factoryImage(ImageChip::esp32s3, 64 * 1024, 0x5eed);
    publish("t-embed-cc1101", image);
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
        << service->usbFlashStatus().message;
    service->setUsbOnboardingTarget(UsbOnboardingTarget::lilyGoTEmbedCc1101);
    ASSERT_TRUE(waitFor([&] { return service->hasVerifiedUsbOnboardingDevice() && running == 0; }))
        << service->usbFlashStatus().message;

    // The probe left on the board is reached where the board is now.
    service->startUsbWifiScan();
    ASSERT_TRUE(waitFor([&] { return !service->usbWifiScanInProgress(); }));
    ASSERT_EQ(service->usbWifiNetworks().size(), 1u) << service->usbWifiScanMessage().value_or("");
    service->verifyUsbWifiCredentials("Home", "pass word");
    ASSERT_TRUE(waitFor([&] { return service->usbWifiVerificationState() == UsbWifiVerificationState::verified(); }))
        << service->usbWifiVerificationState().message;

    // Flashed, then the network and the clock reach the firmware under the name it came back with.
    service->startUsbOnboardingFlash(std::string("Home"), std::string("pass word"));
    ASSERT_TRUE(waitFor([&] { return service->usbFlashStatus().phase != Phase::flashing && running == 0; }))
        << service->usbFlashStatus().message;
    EXPECT_EQ(service->usbFlashStatus().phase, Phase::completed) << service->usbFlashStatus().message;
    EXPECT_EQ(service->usbFlashStatus().message, "Wi-Fi time sync configured. Time updated.");
    // Compared with operator== to avoid printing a 64 KiB image on failure.
    EXPECT_TRUE(board->flash(0, image.size()) == image);
    std::vector<std::string> settings;
    for (const auto& request : board->requests()) {
        if (request.verb == "configure" || request.verb == "set-time") {
            settings.push_back(request.verb);
        }
    }
    EXPECT_EQ(settings, (std::vector<std::string> { "configure", "set-time" }));

    const std::string last = UsbSerialPorts::list(devices).at(0);
    // Both settings runs must use the name found last in /dev, which the flash run did not use.
    EXPECT_EQ(portsOf("configure-wifi-time"), std::vector<std::string> { last });
    EXPECT_EQ(portsOf("set-time"), std::vector<std::string> { last });
    EXPECT_NE(portsOf("flash"), std::vector<std::string> { last });
    ASSERT_TRUE(service->usbOnboardingDevice());
    EXPECT_EQ(service->usbOnboardingDevice()->portPath, last);
    // Each Wi-Fi step went to the name the hardware probe left the board under.
    const auto probed = portsOf("hardware-probe");
    ASSERT_EQ(probed.size(), 1u);
    // The scan must use the flash run's port, which is a name other than the one the hardware
    // probe used.
    EXPECT_EQ(portsOf("wifi-scan"), std::vector<std::string> { portsOf("flash").at(0) });
    EXPECT_NE(portsOf("wifi-scan").at(0), probed.at(0));
}

TEST_F(UsbOnboardingOnANativeUsbBoard, AnEmbedPulledOutAtItsWifiStepIsCheckedAgainAndFinishesIt)
{
    // One return name only, so after its first start the board stays on ttyACM1.
    plugIn({ 1 });
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
        << service->usbFlashStatus().message;
    // The Wi-Fi step of the board as the window runs it: verified, then its networks scanned.
    const auto toWifiStep = [&] {
        service->setUsbOnboardingTarget(UsbOnboardingTarget::lilyGoTEmbedCc1101);
        ASSERT_TRUE(waitFor([&] { return service->hasVerifiedUsbOnboardingDevice() && running == 0; }))
            << service->usbFlashStatus().message;
        service->startUsbWifiScan();
        ASSERT_TRUE(waitFor([&] { return !service->usbWifiScanInProgress() && running == 0; }));
        ASSERT_EQ(service->usbWifiNetworks().size(), 1u) << service->usbWifiScanMessage().value_or("");
    };
    toWifiStep();

    // Pulled out, the board leaves its probe behind; the window asks for it again.
    unplug();
    EXPECT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::waitingForDevice; }, 5000))
        << service->usbFlashStatus().message;
    EXPECT_FALSE(service->hasVerifiedUsbOnboardingDevice());

    // Plugged back, it starts without the probe: it is checked at once, and its Wi-Fi step done.
    states.clear();
    // The board is plugged back as a new board, which starts on ttyACM0 and returns as ttyACM2.
    plugIn({ 2 });
    ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }, 15000))
        << service->usbFlashStatus().message;
    toWifiStep();
    service->verifyUsbWifiCredentials("Home", "pass word");
    ASSERT_TRUE(waitFor([&] { return service->usbWifiVerificationState() == UsbWifiVerificationState::verified(); }))
        << service->usbWifiVerificationState().message;
    EXPECT_EQ(states,
        (std::vector<Check> { Check::checkingCompatibility, Check::readyForTargetSelection, Check::targetSetup }));
    const std::string now = UsbSerialPorts::list(devices).at(0);
    ASSERT_TRUE(service->usbOnboardingDevice());
    EXPECT_EQ(service->usbOnboardingDevice()->portPath, now);
    EXPECT_EQ(portsOf("wifi-test"), std::vector<std::string> { now });
}

TEST_F(UsbOnboardingOnANativeUsbBoard, ABoardPulledOutAfterOurResetIsGoneAndCheckedWhenPluggedBack)
{
    // The board stays off the bus for 3 s after a reset.
    const auto away = [](SimulatedUsbBoardOptions& options) { options.reenumerationDelay = 3s; };
    // The loader answers the chip-id read only after 3 s, so the board is back and answering when
    // pulled out.
    const auto slowChipId = [](SimulatedUsbBoardOptions& options) {
        options.fault = SimulatedFault::slowReply;
        options.faultCommand = opReadReg;
        options.slowDelay = 3s;
    };
    const struct {
        const char* name;
        std::function<void(SimulatedUsbBoardOptions&)> board;
        std::optional<UsbOnboardingTarget> model;
        // Pulled out while our reset has it off the bus; otherwise once it is back and answering.
        bool whileAway;
    } roads[] = {
        { "pulled out while away after the probe's reset", away, std::nullopt, true },
        { "pulled out after it came back from the probe's reset", slowChipId, std::nullopt, false },
        { "pulled out while away after the hardware check's reset", away, UsbOnboardingTarget::lilyGoTEmbedCc1101, true },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        beginRow(road.board, road.model);
        ASSERT_FALSE(HasFatalFailure());
        // A row with a model is waiting on its hardware check, and one without on its first probe.
        const auto checkRuns = [&] { return portsOf(road.model ? "hardware-probe" : "probe").size(); };
        const std::size_t resetsBefore = board->startsIntoLoader();
        ASSERT_TRUE(waitFor(
            [&] {
                // A check run must be going and the board must have started into its loader since
                // the mark. A row not away must also have loader commands recorded.
                return checkRuns() > 0 && running > 0 && board->startsIntoLoader() > resetsBefore
                    && (road.whileAway || !board->romRequests().empty());
            },
            15000));
        if (!road.whileAway) {
            const auto requests = board->romRequests();
            // Waits for one more loader command, so the board is answering when it is pulled out.
            ASSERT_TRUE(waitFor([&] { return board->romRequests().size() > requests.size(); }, 15000));
        }

        pullOut();
        bool verdict = false;
        // The flag stays set once any change shows a failed phase, so even a brief failure is
        // caught.
        const auto watch = QObject::connect(service.get(), &UsbOnboardingService::changed,
            [&] { verdict = verdict || service->usbFlashStatus().phase == Phase::failed; });
        ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }, 20000));
        EXPECT_FALSE(verdict) << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::waitingForDevice) << service->usbFlashStatus().message;
        EXPECT_EQ(rowScreens->setup.screen().message, "Connect and activate the device you want to set up");
        QObject::disconnect(watch);

        // Plugged back at once, well within the time a reset takes: it is checked.
        const std::size_t probes = portsOf("probe").size();
        pass(1s);
        plugIn({ 1, 2 });
        EXPECT_TRUE(waitFor(
            [&] { return running == 0 && service->usbOnboardingCheckState() == Check::readyForTargetSelection; }, 15000))
            << service->usbFlashStatus().message;
        const auto probed = portsOf("probe");
        // The probes after the mark must be exactly one, on ttyACM0.
        EXPECT_EQ(std::vector<std::string>(
                      probed.begin() + static_cast<std::ptrdiff_t>(std::min(probes, probed.size())), probed.end()),
            std::vector<std::string> { port(0) });
    }
}

TEST_F(UsbOnboardingOnANativeUsbBoard, ABoardPluggedBackAfterItsVerdictIsCheckedAgain)
{
    // Checks that end with a verdict once the board is back from our reset: a replug after it is
    // the user's, however soon it comes.
    const auto noChipId = [](SimulatedUsbBoardOptions& options) {
        // A short answer to the chip-id read ends the first check with unsupportedDevice.
        options.fault = SimulatedFault::shortReply;
        options.faultCommand = opReadReg;
    };
    const auto refusesProbeImage = [](SimulatedUsbBoardOptions& options) {
        // The refused opMemBegin fails the hardware check, and the state stays targetSetup.
        options.fault = SimulatedFault::refuseCommand;
        options.faultCommand = opMemBegin;
    };
    const struct {
        const char* name;
        std::function<void(SimulatedUsbBoardOptions&)> board;
        std::optional<UsbOnboardingTarget> model;
        Check verdict;
    } roads[] = {
        { "cannot be installed", noChipId, std::nullopt, Check::unsupportedDevice },
        { "its hardware check failed", refusesProbeImage, UsbOnboardingTarget::lilyGoTEmbedCc1101, Check::targetSetup },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        beginRow(road.board, road.model);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase == Phase::failed; }, 20000))
            << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbOnboardingCheckState(), road.verdict) << service->usbFlashStatus().message;

        const std::size_t probes = portsOf("probe").size();
        unplug();
        // 500 ms of virtual time pass with no board present before it comes back.
        pass(500ms);
        EXPECT_EQ(rowScreens->setup.screen().message, "Connect and activate the device you want to set up");
        plugIn({ 1, 2 });
        EXPECT_TRUE(waitFor(
            [&] { return running == 0 && service->usbOnboardingCheckState() == Check::readyForTargetSelection; }, 15000))
            << service->usbFlashStatus().message;
        const auto probed = portsOf("probe");
        EXPECT_EQ(std::vector<std::string>(
                      probed.begin() + static_cast<std::ptrdiff_t>(std::min(probes, probed.size())), probed.end()),
            std::vector<std::string> { port(0) });
    }
}

TEST_F(UsbOnboardingOnANativeUsbBoard, AMonitorOpenedWhileAStartingTavrikIsProbedIsNamedAndTheTavrikKept)
{
    // A Tavrik still starting, and a terminal program opened on its port once the probe has it:
    // the silence may be the monitor's doing, and a reset would leave the Tavrik in its loader, to
    // be taken for an empty board.
    plugIn({ 1 }, [](SimulatedUsbBoardOptions& options) {
        options.mode = SimulatedBoardMode::tavrikFirmware;
        // The firmware starts only after 7 s, so the probe is still waiting when the monitor
        // opens.
        options.firmwareStartDelay = 7s;
    });
    SetupScreens screens(*service);
    service->beginUsbOnboarding();
    // Lines the starting board ignored show that the probe has the port.
    ASSERT_TRUE(waitFor([&] { return running > 0 && board->linesIgnored() > 0; }, 15000));
    auto monitor = std::make_unique<OtherProgram>(serialMonitor(port(0)), port(0));
    const pid_t pid = monitor->pid;
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }, 15000));

    const UsbSetupScreen screen = screens.setup.screen();
    EXPECT_EQ(screen.kind, UsbSetupScreen::Kind::hostProblem) << screen.message;
    EXPECT_NE(screen.message.find("(serial_monitor (process " + std::to_string(pid) + "))"), std::string::npos)
        << screen.message;
    // No start of the chip was counted, so the firmware board was not reset into its loader.
    EXPECT_EQ(resets(), 0u);

    // Closed, and Try Again finds the Tavrik.
    monitor.reset();
    screens.setup.tryAgain();
    EXPECT_TRUE(waitFor(
        [&] { return running == 0 && service->usbOnboardingCheckState() == Check::tavrikAlreadyInstalled; }, 15000))
        << service->usbFlashStatus().message;
    EXPECT_EQ(resets(), 0u);
}

TEST_F(UsbOnboardingOnANativeUsbBoard, AProgramOpenedOnTheNameTheBoardCameBackUnderIsNamedForLostAnswers)
{
    // A board whose loader answers the chip-id read too late, and a program that opens the port
    // again once the board is back from our reset, under its new name, as a terminal program that
    // follows the board does: while it has the port, the answers may have gone to it.
    plugIn({ 1 }, [](SimulatedUsbBoardOptions& options) {
        options.fault = SimulatedFault::slowReply;
        options.faultCommand = opReadReg;
        // The 4 s late answer keeps the probe running after the board is back under ttyACM1.
        options.slowDelay = 4s;
    });
    SetupScreens screens(*service);
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto requests = board->romRequests();
            return board->startsIntoLoader() > 0
                && std::find(requests.begin(), requests.end(), opReadReg) != requests.end();
        },
        15000));
    auto program
        = std::make_unique<OtherProgram>(std::vector<std::string> { "sh", "-c", "exec sleep 60 < " + port(1) }, port(1));
    const pid_t pid = program->pid;
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }, 20000));
    UsbSetupScreen screen = screens.setup.screen();
    EXPECT_EQ(screen.kind, UsbSetupScreen::Kind::hostProblem) << screen.message;
    EXPECT_NE(screen.message.find("(sleep (process " + std::to_string(pid) + "))"), std::string::npos) << screen.message;

    // Closed: what the board does not answer now is the board's.
    program.reset();
    screens.setup.tryAgain();
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }, 20000));
    screen = screens.setup.screen();
    EXPECT_NE(screen.kind, UsbSetupScreen::Kind::hostProblem) << service->usbFlashStatus().message;
    EXPECT_EQ(service->usbFlashStatus().message.find("Another program"), std::string::npos)
        << service->usbFlashStatus().message;
    // The last probe used the new name.
    EXPECT_EQ(portsOf("probe").back(), port(1));
}

TEST_F(UsbOnboardingOnANativeUsbBoard, AProgramThatTakesThePortTheBoardComesBackOnIsNamed)
{
    // A program that opens the port the board comes back on after our reset before the helper can
    // open it again, as one that follows the board does.
    plugIn({ 1 }, [](SimulatedUsbBoardOptions& options) { options.reenumerationDelay = 2s; });
    // The resolved path the alias points to. The program opens that path directly, and the message
    // is expected to name port(1).
    const std::string node = std::filesystem::canonical(port(0)).string();
    SetupScreens screens(*service);
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return board->startsIntoLoader() > 0; }, 15000));
    auto program
        = std::make_unique<OtherProgram>(std::vector<std::string> { "sh", "-c", "exec sleep 60 < " + node }, node);
    const pid_t pid = program->pid;
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase != Phase::probing; }, 30000));
    const UsbSetupScreen screen = screens.setup.screen();
    EXPECT_EQ(screen.kind, UsbSetupScreen::Kind::hostProblem) << screen.message;
    EXPECT_EQ(screen.message,
        "Cannot open " + port(1) + ": the port is in use by another program (sleep (process " + std::to_string(pid)
            + ")). Close that program, then try again.");

    // Closed, and Try Again finds the board where it came back.
    program.reset();
    screens.setup.tryAgain();
    EXPECT_TRUE(waitFor(
        [&] { return running == 0 && service->usbOnboardingCheckState() == Check::readyForTargetSelection; }, 15000))
        << service->usbFlashStatus().message;
    // Try Again probes the name the board came back under.
    EXPECT_EQ(portsOf("probe").back(), port(1));
}

} // namespace
} // namespace tavrik::test
