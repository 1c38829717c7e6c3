#include "TavrikUSBFlasher/UsbPortIdentity.hpp"
#include "tests/support/usbboard/OtherProgram.hpp"
#include "tests/support/usbboard/SimulatedBoardLink.hpp"
#include "tests/support/usbboard/SimulatedSysfs.hpp"
#include "tests/usbflasher/BoardImages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// The helper's own units run in this process against a simulated board whose reset wiring gets the
// modem lines, with a made-up sysfs tree telling the port's USB ids.
namespace {

using namespace tavrik;
using namespace tavrik::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint8_t opChangeBaudRate = 0x0F;

struct UsbDevice {
    std::uint16_t vendorId;
    std::uint16_t productId;
    // usb-serial drivers (ttyUSB) put the tty one level below the USB interface; cdc_acm (ttyACM)
    // on the interface itself.
    bool usbSerialDriver = false;
};

class UsbFlasherOnAWiredBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tavrik-usbreset-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        sysfs_ = std::make_unique<SimulatedSysfs>(directory_ + "/sys");
    }

    void TearDown() override { fs::remove_all(directory_); }

    std::string sysfs() const { return sysfs_->root(); }

    // What a kernel shows for the board behind `port` (a link to the terminal).
    void plugIn(const std::string& port, const UsbDevice& device)
    {
        sysfs_->plugIn(port, device.vendorId, device.productId, device.usbSerialDriver);
    }

    void unplugAll() { sysfs_->unplugAll(); }

    std::string writeImage(const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = directory_ + "/factory.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs "flash"; the failure text, or empty on success.
    std::string flash(SimulatedUsbBoard& board, const std::string& target, const std::vector<std::uint8_t>& image,
        bool modemLines = true)
    {
        std::ostringstream output;
        const FlasherEnvironment environment = simulatedBoardEnvironment(board, output, sysfs(), modemLines);
        try {
            const auto arguments = FlasherArguments::parse(
                { "flash", "--port", board.portPath(), "--image", writeImage(image), "--verified-target", target });
            EXPECT_EQ(runFlasherCommand(arguments, environment), 0);
        } catch (const std::exception& error) {
            return error.what();
        }
        EXPECT_NE(output.str().find("Tavrik firmware installed over USB."), std::string::npos) << output.str();
        return {};
    }

    std::string directory_;
    std::unique_ptr<SimulatedSysfs> sysfs_;
};

struct Board {
    SimulatedChip chip;
    ImageChip imageChip;
    const char* target;
};

const Board esp32 { SimulatedChip::esp32, ImageChip::esp32, "m5stick-c" };
const Board esp32s3 { SimulatedChip::esp32s3, ImageChip::esp32s3, "t-embed-cc1101" };

SimulatedUsbBoardOptions wiredBoard(const Board& board, SimulatedResetWiring wiring, const std::string& alias)
{
    SimulatedUsbBoardOptions options;
    options.chip = board.chip;
    options.target = board.target;
    // Running some application: only a reset brings up the loader.
    options.mode = SimulatedBoardMode::application;
    options.resetWiring = wiring;
    options.portAlias = alias;
    options.reenumerates = wiring == SimulatedResetWiring::usbSerialJtag;
    return options;
}

TEST_F(UsbFlasherOnAWiredBoard, SysfsTellsTheUsbIdsBehindAPort)
{
    for (const bool usbSerialDriver : { false, true }) {
        SCOPED_TRACE(usbSerialDriver ? "usb-serial" : "cdc_acm");
        const std::string port = directory_ + (usbSerialDriver ? "/ttyUSB3" : "/ttyACM3");
        std::ofstream(port).put('x');
        plugIn(port, { 0x1A86, 0x55D4, usbSerialDriver });
        // Through a stable link to the port, as /dev/serial/by-id gives.
        const std::string byId = directory_ + "/usb-1a86_USB_Single_Serial-if00";
        fs::create_symlink(port, byId);

        EXPECT_EQ(readUsbPortIds(port, sysfs()), (UsbPortIds { 0x1A86, 0x55D4 }));
        EXPECT_EQ(readUsbPortIds(byId, sysfs()), (UsbPortIds { 0x1A86, 0x55D4 }));
        EXPECT_FALSE(readUsbPortIds(directory_ + "/ttyS0", sysfs()));
        fs::remove(byId);
        unplugAll();
    }
    EXPECT_EQ(resetCircuitFor(UsbPortIds { 0x303A, 0x1001 }), ResetCircuit::usbSerialJtag);
    EXPECT_EQ(resetCircuitFor(UsbPortIds { 0x303A, 0x0002 }), ResetCircuit::classicAutoReset);
    EXPECT_EQ(resetCircuitFor(std::nullopt), ResetCircuit::classicAutoReset);
}

TEST_F(UsbFlasherOnAWiredBoard, TheResetFollowsTheUsbIdsAndTheOtherOneCatchesAWrongGuess)
{
    const struct {
        const char* name;
        Board board;
        SimulatedResetWiring wiring;
        const char* portName;
        std::optional<UsbDevice> device;
        bool firstResetMisses;
    } cases[] = {
        { "CH9102 bridge driven by cdc_acm", esp32, SimulatedResetWiring::classicAutoReset, "ttyACM0",
            UsbDevice { 0x1A86, 0x55D4 }, false },
        { "CP2102 bridge", esp32, SimulatedResetWiring::classicAutoReset, "ttyUSB0", UsbDevice { 0x10C4, 0xEA60, true },
            false },
        { "ESP32-S3 on its own USB port", esp32s3, SimulatedResetWiring::usbSerialJtag, "ttyACM1",
            UsbDevice { 0x303A, 0x1001 }, false },
        // Nothing in sysfs says what it is: taken for a bridge first.
        { "S3's own port with unknown ids", esp32s3, SimulatedResetWiring::usbSerialJtag, "ttyACM0", std::nullopt, true },
        { "a bridge that claims the S3's ids", esp32, SimulatedResetWiring::classicAutoReset, "ttyACM0",
            UsbDevice { 0x303A, 0x1001 }, true },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string port = directory_ + "/" + entry.portName;
        SimulatedUsbBoard board(wiredBoard(entry.board, entry.wiring, port));
        if (entry.device) {
            plugIn(port, *entry.device);
        }
        const auto image = factoryImage(entry.board.imageChip, 48 * 1024, 0x77);

        EXPECT_EQ(flash(board, entry.board.target, image), "");
        EXPECT_TRUE(board.flash(0, image.size()) == image);
        EXPECT_EQ(board.startsIntoLoader(), 1U);
        // Besides the reset that starts the new firmware, a wrong guess starts the application.
        if (entry.firstResetMisses) {
            EXPECT_GE(board.startsIntoApplication(), 2U);
        } else {
            EXPECT_EQ(board.startsIntoApplication(), 1U);
        }
        unplugAll();
    }
}

TEST_F(UsbFlasherOnAWiredBoard, ABridgeGetsTheFastestSpeedItsLineCarries)
{
    const struct {
        const char* name;
        Board board;
        int lineLimit;
        int expected;
    } cases[] = {
        // The ESP32 ROM times its UART from a drifting clock: the number sent must make up for it.
        { "ESP32", esp32, 0, 921600 },
        { "ESP32-S3 behind a bridge", esp32s3, 0, 921600 },
        { "a line that carries 460800", esp32, 460800, 460800 },
        { "a line that carries only 115200", esp32s3, 115200, 115200 },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string port = directory_ + "/ttyUSB0";
        SimulatedUsbBoardOptions options = wiredBoard(entry.board, SimulatedResetWiring::classicAutoReset, port);
        options.maximumBaudRate = entry.lineLimit;
        SimulatedUsbBoard board(options);
        const auto image = factoryImage(entry.board.imageChip, 64 * 1024, 0x79);

        EXPECT_EQ(flash(board, entry.board.target, image), "");
        EXPECT_TRUE(board.flash(0, image.size()) == image);
        EXPECT_EQ(board.flashBaudRate(), entry.expected);
    }
}

TEST_F(UsbFlasherOnAWiredBoard, TheSpeedStaysWhereAFailedChangeCouldNotBeUndone)
{
    const struct {
        const char* name;
        Board board;
        SimulatedResetWiring wiring;
        bool modemLines;
        std::optional<UsbDevice> device;
    } cases[] = {
        // Without modem lines the board was put in download mode by hand; a speed it cannot take
        // would need the user again.
        { "no modem lines", esp32, SimulatedResetWiring::none, false, std::nullopt },
        // The S3's own port has no UART: its speed setting means nothing.
        { "S3 on its own USB port", esp32s3, SimulatedResetWiring::usbSerialJtag, true, UsbDevice { 0x303A, 0x1001 } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string port = directory_ + "/ttyACM0";
        SimulatedUsbBoardOptions options = wiredBoard(entry.board, entry.wiring, port);
        if (!entry.modemLines) {
            options.mode = SimulatedBoardMode::romLoader;
        }
        SimulatedUsbBoard board(options);
        if (entry.device) {
            plugIn(port, *entry.device);
        }
        const auto image = factoryImage(entry.board.imageChip, 32 * 1024, 0x7A);

        EXPECT_EQ(flash(board, entry.board.target, image, entry.modemLines), "");
        EXPECT_TRUE(board.flash(0, image.size()) == image);
        const auto requests = board.romRequests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), opChangeBaudRate), 0);
        unplugAll();
    }
}

TEST_F(UsbFlasherOnAWiredBoard, ANativeUsbBoardIsFollowedAndItsNewNameReported)
{
    const auto ttyAcm = [&](int number) { return directory_ + "/ttyACM" + std::to_string(number); };
    const std::string port = ttyAcm(0);
    const std::string returned = ttyAcm(1);
    SimulatedUsbBoardOptions options = wiredBoard(esp32s3, SimulatedResetWiring::usbSerialJtag, port);
    options.bootLoopText = "invalid header: 0xffffffff\r\n";
    options.returnAliases = { returned, ttyAcm(2), ttyAcm(3) };
    SimulatedUsbBoard board(options);
    plugIn(port, { 0x303A, 0x1001 });
    auto probe = [&](const std::string& at) {
        std::ostringstream output;
        EXPECT_EQ(runFlasherCommand(FlasherArguments::parse({ "probe", "--port", at, "--json" }),
                      simulatedBoardEnvironment(board, output, sysfs())),
            0);
        return output.str();
    };

    // An empty board is reset into its loader once and left there, where the next step needs it:
    // starting it again would drop it off the bus once more.
    EXPECT_EQ(probe(port), "{\"state\":\"other\",\"port\":\"" + returned + "\"}\n");
    EXPECT_EQ(board.startsIntoLoader(), 1U);
    EXPECT_EQ(board.startsIntoApplication(), 0U);
    // Found waiting there, it is not reset again.
    EXPECT_EQ(probe(returned), "{\"state\":\"other\"}\n");
    EXPECT_EQ(board.startsIntoLoader(), 1U);

    // The flash resets it into the loader (to ttyACM2) and ends with the firmware started, found
    // again (on ttyACM3) and its port reported for the settings that follow.
    const auto image = factoryImage(esp32s3.imageChip, 48 * 1024, 0x7B);
    std::ostringstream output;
    EXPECT_EQ(runFlasherCommand(FlasherArguments::parse({ "flash", "--port", returned, "--image", writeImage(image),
                                    "--verified-target", esp32s3.target }),
                  simulatedBoardEnvironment(board, output, sysfs())),
        0);
    EXPECT_TRUE(board.flash(0, image.size()) == image);
    const std::string text = output.str();
    EXPECT_NE(text.find("\nUSB_PORT " + ttyAcm(3) + "\nTavrik firmware installed over USB.\n"), std::string::npos)
        << text;
    EXPECT_EQ(board.mode(), SimulatedBoardMode::tavrikFirmware);
}

TEST_F(UsbFlasherOnAWiredBoard, AFailedRunSaysWhereItLeftABoardItsResetTookOffTheBus)
{
    // An S3 flashed with an ESP32's image: the chip is read after the reset into the loader, and
    // the run fails there. Only on the S3's own USB port did that reset take the board off the bus;
    // the run tells whether it saw the board back (and where), gave up on it, or ended before it
    // could know.
    const std::string mismatch = "has an ESP32-S3, but M5 StickC Plus2 has an ESP32. Nothing was written.";
    const UsbDevice ownPort { 0x303A, 0x1001 };
    const std::string port = directory_ + "/ttyACM0";
    const std::string returned = directory_ + "/ttyACM1";
    const struct {
        const char* name;
        SimulatedResetWiring wiring;
        UsbDevice device;
        std::chrono::milliseconds away;
        // How long the run may take.
        std::chrono::seconds limit;
        std::string error;
        std::string printed;
    } cases[] = {
        { "own USB port", SimulatedResetWiring::usbSerialJtag, ownPort, 300ms, 90s, mismatch,
            "USB_PORT " + returned + "\n" },
        { "behind a bridge", SimulatedResetWiring::classicAutoReset, { 0x10C4, 0xEA60, true }, 300ms, 90s, mismatch, "" },
        { "own USB port, not back in time", SimulatedResetWiring::usbSerialJtag, ownPort, 60s, 90s,
            "The board was disconnected.", "" },
        { "own USB port, the run's time up before it is back", SimulatedResetWiring::usbSerialJtag, ownPort, 60s, 2s,
            "did not finish", "USB_RESET " + port + "\n" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        SimulatedUsbBoardOptions options = wiredBoard(esp32s3, entry.wiring, port);
        options.returnAliases = { returned };
        options.reenumerationDelay = entry.away;
        SimulatedUsbBoard board(options);
        plugIn(port, entry.device);
        std::ostringstream output;
        std::ostringstream errors;
        FlasherEnvironment environment = simulatedBoardEnvironment(board, output, sysfs());
        environment.openPort = [&](const std::string& at, std::chrono::seconds, const std::string& message,
                                   std::chrono::seconds appearWithin) -> std::unique_ptr<SerialLink> {
            auto serial = std::make_unique<PosixSerialPort>(at, 115200, appearWithin, sysfs());
            serial->setDeadline(serial->now() + entry.limit, message);
            return std::make_unique<SimulatedBoardLink>(board, std::move(serial));
        };
        EXPECT_EQ(runFlasherProgram(
                      { "flash", "--port", port, "--image", writeImage(factoryImage(ImageChip::esp32, 48 * 1024, 1)),
                          "--verified-target", "m5stick-c" },
                      environment, errors),
            1);
        EXPECT_NE(errors.str().find(entry.error), std::string::npos) << errors.str();
        EXPECT_EQ(output.str(), entry.printed);
        unplugAll();
    }
}

TEST_F(UsbFlasherOnAWiredBoard, AProgramOpenedDuringARunTakesTheBlameOnlyForLostAnswers)
{
    // A program opened on the port after the run did (here one that reads nothing, so what the
    // board says reaches the helper): what the board did not answer may have gone to such a
    // program; what the board refused is the board's own answer.
    const struct {
        const char* name;
        std::chrono::milliseconds startDelay;
        int status;
        std::string text;
    } cases[] = {
        { "refused by the board", 0ms, 1, "Unknown request wifi-scan." },
        { "never answered", 60s, 3, "takes the board's answers; close it, then try again." },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string port = directory_ + "/ttyUSB0";
        SimulatedUsbBoardOptions options = wiredBoard(esp32, SimulatedResetWiring::classicAutoReset, port);
        options.mode = SimulatedBoardMode::tavrikFirmware;
        options.firmwareStartDelay = entry.startDelay;
        SimulatedUsbBoard board(options);
        std::ostringstream output;
        std::ostringstream errors;
        FlasherEnvironment environment = simulatedBoardEnvironment(board, output, sysfs());
        std::unique_ptr<OtherProgram> monitor;
        const auto open = environment.openPort;
        environment.openPort = [&](const std::string& at, std::chrono::seconds limit, const std::string& message,
                                   std::chrono::seconds appearWithin) {
            auto link = open(at, limit, message, appearWithin);
            monitor
                = std::make_unique<OtherProgram>(std::vector<std::string> { "sh", "-c", "exec sleep 60 < " + at }, at);
            return link;
        };

        EXPECT_EQ(
            runFlasherProgram({ "wifi-scan", "--port", port, "--timeout", "1" }, environment, errors), entry.status);
        EXPECT_NE(errors.str().find(entry.text), std::string::npos) << errors.str();
        if (entry.status == 3) {
            EXPECT_NE(errors.str().find("(sleep (process " + std::to_string(monitor->pid) + "))"), std::string::npos)
                << errors.str();
        } else {
            EXPECT_EQ(errors.str().find("Another program"), std::string::npos) << errors.str();
        }
    }
}

TEST_F(UsbFlasherOnAWiredBoard, ATavrikThatStartsSlowlyIsNotResetIntoTheLoader)
{
    // The window probes soon after the port appears; the firmware reads the line only later.
    for (const auto startDelay : { 1000ms, 3000ms }) {
        SCOPED_TRACE(startDelay.count());
        const std::string port = directory_ + "/ttyUSB0";
        SimulatedUsbBoardOptions options = wiredBoard(esp32, SimulatedResetWiring::classicAutoReset, port);
        options.mode = SimulatedBoardMode::tavrikFirmware;
        options.firmwareStartDelay = startDelay;
        SimulatedUsbBoard board(options);
        std::ostringstream output;
        const FlasherEnvironment environment = simulatedBoardEnvironment(board, output, sysfs());

        EXPECT_EQ(runFlasherCommand(FlasherArguments::parse({ "probe", "--port", port, "--json" }), environment), 0);
        EXPECT_EQ(output.str(),
            "{\"state\":\"tavrik\",\"firmwareVersion\":\"1.4.0\",\"hardwareTarget\":\"m5stick-c\","
            "\"bleProtocolVersion\":2}\n");
        EXPECT_EQ(board.startsIntoLoader(), 0U);
        EXPECT_EQ(board.mode(), SimulatedBoardMode::tavrikFirmware);
    }
}

TEST_F(UsbFlasherOnAWiredBoard, AnEmptyBoardsBootLoopIsNotWaitedOutAsAStartingTavrik)
{
    const std::string port = directory_ + "/ttyUSB0";
    SimulatedUsbBoardOptions options = wiredBoard(esp32, SimulatedResetWiring::classicAutoReset, port);
    options.bootLoopText = "invalid header: 0xffffffff\r\n";
    SimulatedUsbBoard board(options);
    std::ostringstream output;
    const FlasherEnvironment environment = simulatedBoardEnvironment(board, output, sysfs());

    EXPECT_EQ(runFlasherCommand(FlasherArguments::parse({ "probe", "--port", port, "--json" }), environment), 0);
    EXPECT_EQ(output.str(), "{\"state\":\"other\"}\n");
    EXPECT_EQ(board.startsIntoLoader(), 1U);
    // Asked once or twice, not through the whole time a starting Tavrik gets.
    EXPECT_LE(board.linesIgnored(), 2U);
}

} // namespace
