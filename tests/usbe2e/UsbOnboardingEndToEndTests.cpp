// The simulated board names a member `emit`: it comes before any Qt header.
#include "tests/support/usbboard/OtherProgram.hpp"
#include "tests/support/usbboard/SimulatedSysfs.hpp"
#include "tests/support/usbboard/SimulatedUsbBoard.hpp"
#include "tests/usbe2e/InProcessHelper.hpp"

#include "TavrikCore/Firmware/FirmwareIntegrity.hpp"
#include "TavrikLink/Firmware/FirmwareManifestLoader.hpp"
#include "TavrikLink/Usb/UsbOnboardingService.hpp"
#include "TavrikLink/Usb/UsbSerialPorts.hpp"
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
#include <fstream>

namespace tavrik::test {
namespace {

using Phase = UsbFlashStatus::Phase;
using Check = UsbOnboardingCheckState;

// The onboarding service with the live process runner and the real helper, pointed at a simulated
// board instead of /dev, and the controller's kind of download from a loopback server. Virtual
// time moves only while no helper or download runs, so the pauses between helper runs pass at
// once and nothing real is ever timed out by the test.
class UsbOnboardingEndToEnd : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ManualClock clock;
    LoopbackHttpServer server;
    FirmwareManifestLoader loader { scheduler };
    QTemporaryDir files;
    std::vector<std::string> ports;
    std::vector<std::vector<std::string>> helperRuns;
    int running = 0;
    std::vector<std::string> logs;
    std::optional<FirmwareAsset> asset;
    std::unique_ptr<UsbOnboardingService> service;

    void SetUp() override
    {
        UsbOnboardingEnvironment environment = UsbOnboardingEnvironment::live(scheduler, clock);
        environment.serialPorts = [this] { return ports; };
        environment.monitorDeviceChanges = false;
        start(std::move(environment));
    }

    // The service on `environment`, whose helper runs are counted as running work.
    void start(UsbOnboardingEnvironment environment)
    {
        ASSERT_TRUE(files.isValid());
        clock.zone = "Europe/Amsterdam";
        environment.helperPath = [] { return std::string(TAVRIK_USB_FLASHER); };
        environment.labelFontPath = [] { return std::string(TAVRIK_LINK_RESOURCES) + "/Fonts/OpenGorton-Regular.otf"; };
        const auto run = environment.run;
        environment.run = [this, run](const std::string& executable, const std::vector<std::string>& arguments,
                              std::optional<Data> input, UsbRunCompletion completion) {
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
        environment.probeImagePath = [this](const std::string& target) -> std::optional<std::string> {
            return write("probe-" + target + ".bin",
                probeImage(target == "t-embed-cc1101" ? ImageChip::esp32s3 : ImageChip::esp32));
        };
        service = std::make_unique<UsbOnboardingService>([this] { return asset; },
            [this](const Url& url, std::int64_t size, const std::string& sha256,
                std::function<void(UsbOnboardingService::DownloadResult)> completion) -> UsbCancel {
                // A download counts as running work: its time-out must not fire on virtual time.
                ++running;
                const auto handle = loader.validatedData(url, size, sha256, [this, completion = std::move(completion)](FirmwareManifestLoader::DataResult result) {
                    --running;
                    completion({ std::move(result.data), result.error ? result.error->description : std::string() });
                });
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
        const std::string path = files.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Publishes the factory image of `target` and makes it the release's only one.
    void publish(const std::string& target, const std::vector<std::uint8_t>& image)
    {
        const QString path = QString::fromStdString("/factory/" + target + ".bin");
        server.routeBody(
            path, QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())));
        FirmwareAsset release;
        release.version = "1.4.0";
        release.factoryAssets[target] = FirmwareFactoryAsset { *Url::parse(server.url(path).toStdString()),
            target + "-factory.bin", static_cast<std::int64_t>(image.size()), FirmwareIntegrity::sha256(image) };
        asset = release;
    }

    // Runs the event loop; virtual time moves only between helper runs.
    bool waitFor(const std::function<bool()>& condition, int limitMs = 60000)
    {
        return processEventsUntil(
            [&] {
                if (running == 0) {
                    scheduler.advance(std::chrono::milliseconds(100));
                } else {
                    scheduler.runDue();
                }
                return condition();
            },
            limitMs);
    }

    std::vector<std::string> subcommands() const
    {
        std::vector<std::string> names;
        for (const auto& run : helperRuns) {
            names.push_back(run.front());
        }
        return names;
    }
};

TEST_F(UsbOnboardingEndToEnd, AnEmptyBoardIsFoundVerifiedFlashedAndGivenItsClock)
{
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
        const bool embed = entry.target == UsbOnboardingTarget::lilyGoTEmbedCc1101;
        SimulatedUsbBoardOptions options;
        options.chip = entry.chip;
        options.target = rawValue(entry.target);
        options.followsResets = true;
        options.networks = { { "Home", -48, 6, "wpa2", "pass word" }, { "Cafe", -70, 11, "open", "" } };
        SimulatedUsbBoard board(options);
        const auto image = factoryImage(entry.imageChip, entry.length, 0x5eed);
        publish(rawValue(entry.target), image);
        helperRuns.clear();

        // Found on the only port and classified as an empty board.
        ports = { board.portPath() };
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] { return service->usbOnboardingCheckState() == Check::readyForTargetSelection; }))
            << service->usbFlashStatus().message;
        EXPECT_TRUE(service->hasDetectedUsbFlashCandidate());

        // The chosen model is verified by the probe image.
        service->setUsbOnboardingTarget(entry.target);
        ASSERT_TRUE(waitFor([&] { return service->hasVerifiedUsbOnboardingDevice() && running == 0; }))
            << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbOnboardingCheckState(), Check::targetSetup);
        if (embed) {
            EXPECT_EQ(board.labels().size(), 3480u);
            service->startUsbWifiScan();
            ASSERT_TRUE(waitFor([&] { return !service->usbWifiScanInProgress(); }));
            ASSERT_EQ(service->usbWifiNetworks().size(), 2u) << service->usbWifiScanMessage().value_or("");
            EXPECT_EQ(service->usbWifiNetworks().front().ssid, "Home");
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
        ASSERT_TRUE(waitFor([&] { return service->usbFlashStatus().phase != Phase::flashing; }))
            << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbFlashStatus().phase, Phase::completed) << service->usbFlashStatus().message;
        EXPECT_EQ(board.flash(0, image.size()), image);
        EXPECT_EQ(service->usbFlashStatus().bytesTransferred, service->usbFlashStatus().totalBytes);
        EXPECT_GE(service->usbFlashStatus().totalBytes, static_cast<std::int64_t>(image.size()));
        EXPECT_EQ(service->usbFlashStatus().message.find("failed"), std::string::npos)
            << service->usbFlashStatus().message;

        const auto names = subcommands();
        const auto flash = std::find(names.begin(), names.end(), "flash");
        ASSERT_NE(flash, names.end());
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

        service->cancelUsbOnboarding();
        ASSERT_TRUE(waitFor([&] { return running == 0; }));
    }
}

TEST_F(UsbOnboardingEndToEnd, ABoardWithTheFirmwareIsRecognisedAndASilentOneFailsWithItsReason)
{
    {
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
        options.fault = SimulatedFault::noise;
        SimulatedUsbBoard board(options);
        ports = { board.portPath() };
        service->beginUsbOnboarding();
        ASSERT_TRUE(waitFor([&] {
            const Check state = service->usbOnboardingCheckState();
            return running == 0 && (state == Check::unsupportedDevice || state == Check::needsManualWake);
        })) << service->usbFlashStatus().message;
        EXPECT_EQ(service->usbFlashStatus().message.rfind("No USB onboarding device detected. ", 0), 0u)
            << service->usbFlashStatus().message;
    }
}

TEST_F(UsbOnboardingEndToEnd, ASerialMonitorOnThePortIsNamedWithTryAgain)
{
    // The board's loader cannot be reached; a monitor left open on the port, without a lock, is
    // what the helper finds to blame.
    SimulatedUsbBoardOptions options;
    options.mode = SimulatedBoardMode::application;
    options.bootLoopText = "invalid header: 0xffffffff\r\n";
    SimulatedUsbBoard board(options);
    OtherProgram monitor({ "sh", "-c", "exec sleep 60 < " + board.portPath() }, board.portPath());
    ports = { board.portPath() };
    service->beginUsbOnboarding();
    ASSERT_TRUE(waitFor([&] { return running == 0 && service->usbFlashStatus().phase == Phase::failed; }))
        << service->usbFlashStatus().message;

    const std::string& message = service->usbFlashStatus().message;
    EXPECT_NE(message.find("Another program has " + board.portPath() + " open (sleep (process "
                  + std::to_string(monitor.pid) + ")) and takes the board's answers; close it, then try again."),
        std::string::npos)
        << message;
    EXPECT_EQ(service->usbOnboardingCheckState(), Check::hostProblem);
    EXPECT_TRUE(service->usbOnboardingHostProblem());
    UsbSetupInputs inputs;
    inputs.checkState = service->usbOnboardingCheckState();
    inputs.flashStatus = service->usbFlashStatus();
    inputs.hostProblem = service->usbOnboardingHostProblem();
    const UsbSetupScreen screen = UsbSetupPresenter::screen(inputs);
    EXPECT_EQ(screen.kind, UsbSetupScreen::Kind::hostProblem);
    EXPECT_EQ(screen.message, message);
}

// An ESP32-S3 on its own USB port, which drops off the bus at every start of the chip and may
// come back under another ttyACM name. The helper's code runs in the test's process so that the
// board gets its modem lines, and both read a made-up /dev and sysfs.
class UsbOnboardingOnANativeUsbBoard : public UsbOnboardingEndToEnd {
protected:
    std::string devices;
    std::unique_ptr<SimulatedSysfs> sysfs;
    std::unique_ptr<SimulatedUsbBoard> board;
    std::unique_ptr<InProcessHelper> helper;
    std::vector<Check> states;

    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        devices = files.filePath(QStringLiteral("dev")).toStdString();
        std::filesystem::create_directories(devices);
        sysfs = std::make_unique<SimulatedSysfs>(files.filePath(QStringLiteral("sys")).toStdString());
    }

    void TearDown() override
    {
        service.reset();
        helper.reset();
        board.reset();
    }

    std::string port(int number) const { return devices + "/ttyACM" + std::to_string(number); }

    // An empty T-Embed on ttyACM0, coming back after each start as the next of `returnNames`.
    void plugIn(const std::vector<int>& returnNames)
    {
        SimulatedUsbBoardOptions options;
        options.chip = SimulatedChip::esp32s3;
        options.target = "t-embed-cc1101";
        options.mode = SimulatedBoardMode::application;
        options.bootLoopText = "invalid header: 0xffffffff\r\n";
        options.resetWiring = SimulatedResetWiring::usbSerialJtag;
        options.reenumerates = true;
        options.portAlias = port(0);
        for (const int number : returnNames) {
            options.returnAliases.push_back(port(number));
        }
        options.networks = { { "Home", -48, 6, "wpa2", "pass word" } };
        board = std::make_unique<SimulatedUsbBoard>(options);
        sysfs->plugIn(board->portPath(), 0x303A, 0x1001);
        helper = std::make_unique<InProcessHelper>(*board, sysfs->root());

        UsbOnboardingEnvironment environment = UsbOnboardingEnvironment::live(scheduler, clock);
        environment.serialPorts = [this] { return UsbSerialPorts::list(devices); };
        environment.watchDeviceChanges
            = [this](std::function<void()> onChange) { return UsbSerialPorts::watch(devices, std::move(onChange)); };
        environment.run = helper->run();
        environment.runStreaming = helper->runStreaming();
        start(std::move(environment));
        QObject::connect(service.get(), &UsbOnboardingService::changed, [this] {
            if (states.empty() || states.back() != service->usbOnboardingCheckState()) {
                states.push_back(service->usbOnboardingCheckState());
            }
        });
    }

    std::size_t resets() const { return board->startsIntoLoader() + board->startsIntoApplication(); }

    std::vector<std::string> portsOf(const std::string& subcommand) const
    {
        std::vector<std::string> used;
        for (const auto& run : helperRuns) {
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
    EXPECT_EQ(portsOf("probe"), std::vector<std::string> { port(0) });
    EXPECT_LE(resets(), 1u);
    EXPECT_EQ(states,
        (std::vector<Check> { Check::waitingForDevice, Check::checkingCompatibility, Check::readyForTargetSelection }));
    ASSERT_TRUE(service->usbOnboardingDevice());
    EXPECT_EQ(service->usbOnboardingDevice()->portPath, UsbSerialPorts::list(devices).at(0));
    EXPECT_TRUE(service->hasDetectedUsbFlashCandidate());
}

TEST_F(UsbOnboardingOnANativeUsbBoard, EveryStepUsesTheNameTheBoardCameBackUnder)
{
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
    EXPECT_TRUE(board->flash(0, image.size()) == image);
    std::vector<std::string> settings;
    for (const auto& request : board->requests()) {
        if (request.verb == "configure" || request.verb == "set-time") {
            settings.push_back(request.verb);
        }
    }
    EXPECT_EQ(settings, (std::vector<std::string> { "configure", "set-time" }));

    const std::string last = UsbSerialPorts::list(devices).at(0);
    EXPECT_EQ(portsOf("configure-wifi-time"), std::vector<std::string> { last });
    EXPECT_EQ(portsOf("set-time"), std::vector<std::string> { last });
    EXPECT_NE(portsOf("flash"), std::vector<std::string> { last });
    ASSERT_TRUE(service->usbOnboardingDevice());
    EXPECT_EQ(service->usbOnboardingDevice()->portPath, last);
    // Each Wi-Fi step went to the name the hardware probe left the board under.
    const auto probed = portsOf("hardware-probe");
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(portsOf("wifi-scan"), std::vector<std::string> { portsOf("flash").at(0) });
    EXPECT_NE(portsOf("wifi-scan").at(0), probed.at(0));
}

} // namespace
} // namespace tavrik::test
