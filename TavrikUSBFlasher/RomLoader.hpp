#pragma once

#include "TavrikUSBFlasher/EspImage.hpp"
#include "TavrikUSBFlasher/RomPacket.hpp"
#include "TavrikUSBFlasher/SerialLink.hpp"
#include "TavrikUSBFlasher/Slip.hpp"
#include "TavrikUSBFlasher/UsbPortIdentity.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrik {

// The board never reached a state where its ROM loader answered. Only this error carries the
// phrases the application reads as "the board did not enter its bootloader".
class BootloaderContactError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Talks to the ESP32 / ESP32-S3 ROM serial loader (no RAM stub) over a SerialLink.
class RomLoader {
public:
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // `expected`: how the port's modem lines are thought to reach the chip.
    RomLoader(SerialLink& link, ResetCircuit expected);

    // Resets the board into its loader and sends SYNC until it answers or `window` runs out. The
    // expected circuit's reset goes first and the other one's next when that misses, in turn.
    // Without modem lines (a pseudo-terminal, some adapters) the board must be put there by hand.
    void connect(std::chrono::milliseconds window);
    // One SYNC without a reset: true when the board waits in its loader already, which is then
    // ready for commands. Costs about 100 ms when it does not answer.
    bool synchronizeWithoutReset();
    // How the port's modem lines reach the chip: the circuit whose reset reached the loader, or the
    // expected one when none was needed.
    ResetCircuit circuit() const { return expected_; }
    // A reset of this loader took a board on the S3's own USB port off the bus (as every reset of
    // its chip does), and the board has neither been seen back nor given up on: it may come back
    // later, or under another name.
    bool boardMayBeReturning() const { return boardAway_; }
    EspChip detectChip();
    // SPI_ATTACH and SPI_SET_PARAMS; on an S3 on its own USB port also stops the watchdogs that
    // would reset it mid-flash.
    void prepareFlash(EspChip chip, std::uint32_t flashSize);
    // On an S3 on its own USB port, stops the watchdogs that keep running in download mode and
    // would restart the chip (and drop it off the bus) while it waits there.
    void stopWatchdogs(EspChip chip);
    // True when a reset through a USB-UART bridge reached the loader: the line has a speed worth
    // raising, and a speed the line does not carry can be undone with another reset.
    bool canChangeBaudRate() const;
    // CHANGE_BAUDRATE and the port to match. True when the board answers at the new speed.
    // Otherwise the board is reset and synchronized at the loader's own speed again, its SPI set-up
    // gone, and the answer is false.
    bool changeBaudRate(EspChip chip, int baudRate);
    // Compressed flashing of an image already padded to a multiple of four. Progress is counted in
    // image bytes written (at most `reportedTotal`).
    void writeCompressed(EspChip chip, const Data& paddedImage, std::uint32_t offset, std::uint64_t reportedTotal,
        const Progress& progress);
    std::string flashMd5(std::uint32_t offset, std::uint32_t length);
    // Loads a RAM-only application image and jumps to its entry; the ROM is gone afterwards.
    void loadIntoRam(EspChip chip, const EspAppImage& image);
    // Starts the application. On the S3's own USB port the chip's start drops the port off the
    // bus: it is waited for (up to `comeBack`) and opened again under whatever name it returns
    // with, so the link's name is where the board is now.
    void hardReset(std::chrono::milliseconds comeBack = std::chrono::seconds(10));

    std::uint32_t readRegister(std::uint32_t address);
    void writeRegister(std::uint32_t address, std::uint32_t value);

private:
    // False when the port has no modem lines.
    bool resetIntoLoader(ResetCircuit circuit, bool slowReset);
    // Waits for the board after one of our resets (SerialLink::reconnect), which may have taken it
    // off the bus; meanwhile it may be returning.
    bool awaitBoard(std::chrono::milliseconds vanish, std::chrono::milliseconds comeBack);
    // One SYNC; true when the loader answered (its further answers are drained).
    bool synchronizeOnce();
    std::uint32_t esp32BaudRateValue(int baudRate);
    void forgetInput();
    std::optional<RomResponse> awaitResponse(std::uint8_t opcode, SerialLink::Clock::time_point until);
    void send(RomOpcode opcode, const Data& body, std::uint32_t checksum = 0);
    RomResponse exchange(RomOpcode opcode, const Data& body, std::uint32_t checksum, std::chrono::milliseconds timeout);
    Data command(RomOpcode opcode, const Data& body, std::chrono::milliseconds timeout, std::size_t payloadLength = 0,
        std::uint32_t checksum = 0);
    void sendData(RomOpcode opcode, const std::uint8_t* bytes, std::size_t length, std::uint32_t sequence,
        std::chrono::milliseconds timeout);

    SerialLink& link_;
    ResetCircuit expected_;
    // What the port's USB ids say, whichever reset later reaches the loader.
    bool nativeUsb_;
    bool boardAway_ = false;
    // The circuit whose reset reached the loader; nothing when it was reached without one.
    std::optional<ResetCircuit> resetThrough_;
    SlipDecoder decoder_;
    // Something other than a loader's answer came from the board before the decoder was renewed.
    bool heardBoard_ = false;
    std::deque<Data> frames_;
    // One frame at a time is built here and written in one piece.
    Data frame_;
};

} // namespace tavrik
