/*
 * Simulates a USB serial board on a pseudo-terminal. A worker thread started by the constructor
 * reads the host's bytes from the master side and answers according to a mode: a ROM loader
 * speaking SLIP-framed binary commands, a probe image or Tavrik firmware speaking "TVK" text
 * lines, or an application that ignores input. Every answer goes through emit into a time-ordered
 * queue that run delivers when due, which models delays, line pacing and speed mismatches. Test
 * threads reach the worker only through the wake pipe and read results through accessors guarded
 * by mutex_. Modem-line changes drive resets through start, and faults from the options change the
 * answers.
 */
#include "tests/support/usbboard/SimulatedUsbBoard.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace tavrik {

namespace {

// Command bytes found in byte 1 of each request frame and echoed in the reply; handleFrame
// dispatches on them.
constexpr std::uint8_t opFlashBegin = 0x02;
constexpr std::uint8_t opMemBegin = 0x05;
constexpr std::uint8_t opMemEnd = 0x06;
constexpr std::uint8_t opMemData = 0x07;
constexpr std::uint8_t opSync = 0x08;
constexpr std::uint8_t opWriteReg = 0x09;
constexpr std::uint8_t opReadReg = 0x0A;
constexpr std::uint8_t opSpiSetParams = 0x0B;
constexpr std::uint8_t opSpiAttach = 0x0D;
constexpr std::uint8_t opChangeBaudRate = 0x0F;
constexpr std::uint8_t opDeflBegin = 0x10;
constexpr std::uint8_t opDeflData = 0x11;
constexpr std::uint8_t opDeflEnd = 0x12;
constexpr std::uint8_t opMd5 = 0x13;
constexpr std::uint8_t opSecurityInfo = 0x14;

// Reason bytes placed by refuse into the reply's second status byte; some refusals pass a bare
// 0x01 instead.
constexpr std::uint8_t errInvalidFormat = 0x05;
constexpr std::uint8_t errChecksum = 0x07;
constexpr std::uint8_t errInflate = 0x0B;
constexpr std::uint8_t errRamAddress = 0x0F;

// Little-endian read; the caller must have checked that offset + 4 fits, as handleFrame does by
// testing body sizes first. The bytes 07 07 12 20 give 0x20120707.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Characters outside the alphabet, including '=' padding and whitespace, are skipped rather than
// rejected, so bad input yields fewer bytes, never an error.
std::vector<std::uint8_t> base64Decode(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char current : text) {
        int value;
        if (current >= 'A' && current <= 'Z')
            value = current - 'A';
        else if (current >= 'a' && current <= 'z')
            value = current - 'a' + 26;
        else if (current >= '0' && current <= '9')
            value = current - '0' + 52;
        else if (current == '+')
            value = 62;
        else if (current == '/')
            value = 63;
        else
            continue;
        // Each character adds six bits; once eight are pending, the top eight go out and the rest
        // stay. "AAAA" gives 24 bits and so three zero bytes.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

// The whole range from begin to end must lie inside one of two windows for the chip; a range that
// straddles them is refused.
bool inRam(SimulatedChip chip, std::uint64_t begin, std::uint64_t end)
{
    if (chip == SimulatedChip::esp32) {
        return (begin >= 0x3FFAE000 && end <= 0x40000000) || (begin >= 0x40080000 && end <= 0x400A0000);
    }
    return (begin >= 0x3FC88000 && end <= 0x3FD00000) || (begin >= 0x40370000 && end <= 0x403E0000);
}

// A flat object as a board's firmware would print it: the bytes of its strings go out as they are,
// valid UTF-8 or not (a Latin-1 network name, say), where the library would refuse them.
std::string bytesAsSent(const nlohmann::ordered_json& body)
{
    std::string text = "{";
    for (const auto& [key, value] : body.items()) {
        if (text.size() > 1) {
            text += ',';
        }
        text += nlohmann::json(key).dump() + ':';
        if (!value.is_string()) {
            text += value.dump();
            continue;
        }
        text += '"';
        for (const char byte : value.get_ref<const std::string&>()) {
            if (byte == '"' || byte == '\\') {
                text += '\\';
                text += byte;
            } else if (static_cast<unsigned char>(byte) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(byte));
                text += escaped;
            } else {
                text += byte;
            }
        }
        text += '"';
    }
    return text + "}";
}

// The speed that every start returns to, and so the one a host must use until a change-baud-rate
// command is answered.
constexpr int romBaudRate = 115200;
// The ESP32 ROM times its UART from an RC clock that runs 1 % fast on this board: it believes its
// crystal runs at 40.4 MHz, and a host that sends the plain speed gets one 1 % off.
constexpr std::uint32_t esp32CalibrationRegister = 0x3FF5F06C;
constexpr std::uint32_t esp32ClockRegister = 0x3FF5A010;
// The values that opReadReg hands out for the two registers above on an ESP32; the S3 returns zero
// for both.
constexpr std::uint32_t esp32Calibration = 1024;
constexpr std::uint32_t esp32Clock = 101;
constexpr double esp32BelievedCrystal = 40.4e6;

// A speed constant not in the table gives 0, which never matches a real baud rate in
// hostSpeedMatches.
int speedOf(speed_t speed)
{
    static const std::pair<speed_t, int> speeds[] = { { B9600, 9600 }, { B19200, 19200 }, { B38400, 38400 },
        { B57600, 57600 }, { B115200, 115200 }, { B230400, 230400 }, { B460800, 460800 }, { B921600, 921600 },
        { B1500000, 1500000 }, { B2000000, 2000000 } };
    for (const auto& [constant, value] : speeds) {
        if (constant == speed) {
            return value;
        }
    }
    return 0;
}

// Ten bits per byte, one start, eight data and one stop, so 256 bytes at 115200 take 22.2 ms.
std::chrono::steady_clock::duration lineTime(std::size_t bytes, int baudRate)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000000 / baudRate);
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// inflater_ is stored untyped; every use casts it back through here.
z_stream* asStream(void* pointer)
{
    return static_cast<z_stream*>(pointer);
}

} // namespace

// Flash starts fully erased at 0xFF: 8 MiB for the ESP32, 16 MiB for the S3.
SimulatedUsbBoard::SimulatedUsbBoard(SimulatedUsbBoardOptions options)
    : options_(std::move(options))
    , mode_(options_.mode)
    , flash_(options_.chip == SimulatedChip::esp32 ? 8U * 1024 * 1024 : 16U * 1024 * 1024, 0xFF)
{
    // If any pseudo-terminal step fails, the constructor throws before the thread exists, so the
    // destructor never runs on a half-built board.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    portPath_ = ::ptsname(master_);
    // Holding the far end open keeps the terminal alive between runs of the program under test,
    // and raw mode keeps the line discipline from echoing or translating.
    slave_ = ::open(portPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The master is made non-blocking next, so readHost and deliver return at once when nothing
    // can be read or the buffer is full.
    termios settings {};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    // Tells when the host opens the port again after the board came back on the bus.
    openWatch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The board's own open of the far end happened before the watch was added, so only later opens
    // raise IN_OPEN.
    if (openWatch_ < 0 || ::inotify_add_watch(openWatch_, portPath_.c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("cannot watch the pseudo-terminal");
    }
    // Any stale link at the alias path is removed first; with a delay set, the link is made later
    // by run when returnsAt_ passes, not here.
    currentAlias_ = options_.portAlias;
    if (!options_.portAlias.empty()) {
        ::unlink(options_.portAlias.c_str());
        if (options_.aliasAppearsAfter.count() > 0) {
            returnsAt_ = std::chrono::steady_clock::now() + options_.aliasAppearsAfter;
        } else if (::symlink(portPath_.c_str(), options_.portAlias.c_str()) != 0) {
            throw std::runtime_error("cannot link " + options_.portAlias);
        }
    }
    // Tavrik firmware ignores lines until this time passes, as a board still booting would.
    firmwareReadyAt_ = std::chrono::steady_clock::now() + options_.firmwareStartDelay;
    auto* stream = new z_stream {};
    inflater_ = stream;
    // The thread starts last, once every field it reads has been set.
    thread_ = std::thread([this] { run(); });
}

// 'x' makes run return; the join comes before any descriptor or the inflater is freed, so the
// thread never uses them after they are released.
SimulatedUsbBoard::~SimulatedUsbBoard()
{
    const char stop = 'x';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    // inflateEnd only runs when inflateInit succeeded, which inflating_ records.
    if (inflating_) {
        inflateEnd(asStream(inflater_));
    }
    delete asStream(inflater_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(openWatch_);
    ::close(slave_);
    if (master_ >= 0) {
        ::close(master_);
    }
    ::unlink(currentAlias_.c_str());
    // Every alias a re-enumeration may have used is removed, not only the current one.
    for (const std::string& alias : options_.returnAliases) {
        ::unlink(alias.c_str());
    }
}

// Each pass delivers due output, restores a pending alias, finds the earliest time something else
// falls due, and polls until then for host bytes, wake-pipe commands or opens of the port.
void SimulatedUsbBoard::run()
{
    while (true) {
        auto now = std::chrono::steady_clock::now();
        // emit keeps the queue ordered by due time, so checking only the front is enough.
        while (!pending_.empty() && pending_.front().due <= now) {
            deliver(pending_.front());
            pending_.pop_front();
        }
        if (returnsAt_ && *returnsAt_ <= now) {
            returnsAt_.reset();
            (void)!::symlink(portPath_.c_str(), currentAlias_.c_str());
            // The next open of the port seen by the inotify watch clears detached_, as when the
            // host reopens a board back on the bus.
            awaitingOpen_ = true;
        }
        std::optional<std::chrono::steady_clock::time_point> wake;
        // Keeps the earliest of all candidate times; with none, wake stays empty and poll waits
        // without limit.
        auto wakeBy = [&](std::chrono::steady_clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
        // An application with boot-loop text repeats it every 100 ms until a reset changes the
        // mode.
        if (!options_.bootLoopText.empty() && mode() == SimulatedBoardMode::application) {
            if (nextBootLoop_ <= now) {
                emit(bytesOf(options_.bootLoopText));
                nextBootLoop_ = now + std::chrono::milliseconds(100);
            }
            wakeBy(nextBootLoop_);
        }
        if (!pending_.empty()) {
            wakeBy(pending_.front().due);
        }
        if (returnsAt_) {
            wakeBy(*returnsAt_);
        }
        // A paced line takes the host's bytes no faster than the speed allows.
        const bool hostMayWrite = inputFreeAt_ <= now;
        // While the line is still busy with earlier bytes, the master is not polled for input and
        // the loop wakes when it frees.
        if (!hostMayWrite) {
            wakeBy(inputFreeAt_);
        }
        // Rounding up keeps the loop from waking just before the deadline and spinning; a deadline
        // already past gives 0 through the max below.
        const int timeout
            = wake ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count()) : -1;
        // After unplug master_ is -1, and poll ignores a negative descriptor, so the loop then
        // waits only on the pipe and the watch.
        pollfd entries[3] = { { master_, static_cast<short>(hostMayWrite ? POLLIN : 0), 0 }, { wake_[0], POLLIN, 0 },
            { openWatch_, POLLIN, 0 } };
        if (::poll(entries, 3, std::max(timeout, 0)) < 0 && errno != EINTR) {
            return;
        }
        // A single read may hold several commands, so each letter is searched for; any byte, 'm'
        // included, leads to draining the modem-line queue.
        if (entries[1].revents != 0) {
            char commands[64];
            const ssize_t count = ::read(wake_[0], commands, sizeof commands);
            if (count > 0 && std::memchr(commands, 'x', static_cast<std::size_t>(count)) != nullptr) {
                return;
            }
            // The port is closed and its alias removed with no scheduled return, then pullOut's
            // waiter is released.
            if (count > 0 && std::memchr(commands, 'u', static_cast<std::size_t>(count)) != nullptr) {
                unplug();
                ::unlink(currentAlias_.c_str());
                returnsAt_.reset();
                {
                    std::lock_guard lock(mutex_);
                    pulledOut_ = true;
                }
                changed_.notify_all();
            }
            // The lock is dropped while applying, because start takes mutex_ itself; the applied
            // count rises only afterwards, so setModemLines returns after the reset has taken
            // effect.
            while (true) {
                std::pair<bool, bool> lines;
                {
                    std::lock_guard lock(mutex_);
                    if (lineStates_.empty()) {
                        break;
                    }
                    lines = lineStates_.front();
                    lineStates_.pop_front();
                }
                applyModemLines(lines.first, lines.second);
                {
                    std::lock_guard lock(mutex_);
                    ++lineStatesApplied_;
                }
                changed_.notify_all();
            }
        }
        if (entries[2].revents != 0) {
            alignas(inotify_event) char events[4096];
            // Reading drains every queued event, so opens before the alias returned are discarded
            // and do not end a later detachment.
            if (::read(openWatch_, events, sizeof events) > 0 && awaitingOpen_) {
                awaitingOpen_ = false;
                detached_ = false;
            }
        }
        if ((entries[0].revents & POLLIN) != 0) {
            readHost(std::chrono::steady_clock::now());
        }
    }
}

// The bytes are read even when they will be discarded, so the host's writes never back up.
void SimulatedUsbBoard::readHost(std::chrono::steady_clock::time_point now)
{
    // With pacing, at most 256 bytes are taken per read, so the pause after each read stays short
    // enough to model the line.
    std::vector<std::uint8_t> buffer(options_.pacesLine ? 256 : 4096);
    const ssize_t count = ::read(master_, buffer.data(), buffer.size());
    if (count <= 0) {
        return;
    }
    buffer.resize(static_cast<std::size_t>(count));
    if (options_.pacesLine) {
        // Reading 256 bytes at 115200 keeps the master out of the poll set for 22.2 ms after the
        // later of now and the previous free time.
        inputFreeAt_ = std::max(now, inputFreeAt_) + lineTime(buffer.size(), baudRate());
    }
    if (detached_) {
        return;
    }
    // The check uses the board's current speed, so bytes sent before the host follows a baud
    // change are lost and clear every partial frame and line.
    if (!hostSpeedMatches(baudRate())) {
        // Bytes at the wrong speed are noise to the UART: whatever frame or line was under way is lost.
        frame_.clear();
        inFrame_ = false;
        escaping_ = false;
        line_.clear();
        return;
    }
    receive(buffer);
}

// Within 0.5 %: at 115200 the host may be off by up to 576. A maximumBaudRate option makes any
// higher board speed fail whatever the host sets.
bool SimulatedUsbBoard::hostSpeedMatches(int baudRate) const
{
    if (options_.resetWiring == SimulatedResetWiring::usbSerialJtag) {
        return true; // no UART on the S3's own USB port: the speed setting is ignored
    }
    if (options_.maximumBaudRate > 0 && baudRate > options_.maximumBaudRate) {
        return false;
    }
    termios settings {};
    ::tcgetattr(slave_, &settings);
    // Only the output speed of the terminal is compared.
    const int host = speedOf(::cfgetospeed(&settings));
    return std::abs(host - baudRate) * 200 <= baudRate;
}

// The speed recorded at emit time is checked, so a reply queued before a baud change still needs
// the host at the old speed when it goes out.
void SimulatedUsbBoard::deliver(const Pending& pending)
{
    if (master_ < 0 || detached_ || !hostSpeedMatches(pending.baudRate)) {
        return;
    }
    // A full terminal buffer drops bytes, as a UART would overrun.
    (void)!::write(master_, pending.bytes.data(), pending.bytes.size());
}

// emit calls baudRate, which locks mutex_, so no caller may hold mutex_ while emitting.
void SimulatedUsbBoard::emit(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay)
{
    const int speed = baudRate();
    auto due = std::chrono::steady_clock::now() + delay;
    // A shorter delay never overtakes earlier output: due is raised to the last queued time,
    // keeping the queue ordered.
    if (!pending_.empty() && pending_.back().due > due) {
        due = pending_.back().due;
    }
    // With pacing, 100 bytes at 115200 end 8.7 ms after the later of their due time and the end of
    // the previous output.
    if (options_.pacesLine) {
        due = std::max(due, outputFreeAt_) + lineTime(bytes.size(), speed);
        outputFreeAt_ = due;
    }
    pending_.push_back(Pending { due, std::move(bytes), speed });
}

// Runs on the caller's thread: the change is queued under the lock, the worker is woken, and the
// call blocks until the worker has applied every change up to this one.
void SimulatedUsbBoard::setModemLines(bool dtr, bool rts)
{
    std::unique_lock lock(mutex_);
    lineStates_.emplace_back(dtr, rts);
    // Tickets count posts and the worker counts applications in the same order, so reaching the
    // ticket means this change is done.
    const std::size_t ticket = ++lineStatesPosted_;
    const char command = 'm';
    (void)!::write(wake_[1], &command, 1);
    changed_.wait(lock, [&] { return lineStatesApplied_ >= ticket; });
}

// Called only from the worker thread; inReset_ and armed_ persist between calls, so the result
// depends on the sequence of line states.
void SimulatedUsbBoard::applyModemLines(bool dtr, bool rts)
{
    switch (options_.resetWiring) {
    case SimulatedResetWiring::none:
        return;
    case SimulatedResetWiring::classicAutoReset: {
        // RTS without DTR holds the chip in reset; on release, DTR without RTS at that moment
        // gives download mode. So (dtr false, rts true) then (dtr true, rts false) starts the ROM
        // loader.
        const bool enLow = rts && !dtr;
        const bool gpio0Low = dtr && !rts;
        if (enLow) {
            inReset_ = true;
        } else if (inReset_) {
            inReset_ = false;
            start(gpio0Low);
        }
        return;
    }
    // Both lines set arms download mode; RTS alone then holds reset, and on release start uses
    // armed_ before it is cleared. Thus (1,1), (0,1), (0,0) starts the loader and leaves it
    // disarmed.
    case SimulatedResetWiring::usbSerialJtag: {
        const bool holdReset = rts && !dtr;
        if (dtr && rts) {
            armed_ = true;
        }
        if (holdReset) {
            inReset_ = true;
        } else if (inReset_) {
            inReset_ = false;
            start(armed_);
            armed_ = false;
        }
        if (!dtr && !rts) {
            armed_ = false;
        }
        return;
    }
    }
}

// Resets everything a reset clears: the mode, the speed back to 115200, sync, SPI attach, RAM
// loading, partial frames and lines, and undelivered output.
void SimulatedUsbBoard::start(bool downloadMode)
{
    const bool s3 = options_.chip == SimulatedChip::esp32s3;
    {
        std::lock_guard lock(mutex_);
        if (downloadMode) {
            mode_ = SimulatedBoardMode::romLoader;
            ++startsIntoLoader_;
        } else {
            // A normal start runs the firmware once anything has been programmed, otherwise the
            // application the board began with.
            mode_ = options_.mode == SimulatedBoardMode::tavrikFirmware || programmed_ > 0
                ? SimulatedBoardMode::tavrikFirmware
                : SimulatedBoardMode::application;
            ++startsIntoApplication_;
        }
        baudRate_ = romBaudRate;
    }
    firmwareReadyAt_ = std::chrono::steady_clock::now() + options_.firmwareStartDelay;
    synced_ = false;
    attached_ = false;
    // Flash work is limited to 2 MiB until an SPI parameters command sets the real size.
    flashLimit_ = 2 * 1024 * 1024;
    memLoading_ = false;
    ramLoaded_ = 0;
    blockCount_ = 0;
    frame_.clear();
    inFrame_ = false;
    escaping_ = false;
    line_.clear();
    // Output queued before the reset is dropped, so the host never sees it after the banner.
    pending_.clear();
    // A board whose own USB port drops off the bus at reset prints no banner: the alias
    // disappears, the next return alias is chosen in turn, and run restores the link after the
    // re-enumeration delay.
    if (options_.reenumerates && options_.resetWiring == SimulatedResetWiring::usbSerialJtag) {
        ::unlink(currentAlias_.c_str());
        if (!options_.returnAliases.empty()) {
            currentAlias_ = options_.returnAliases[nextReturnAlias_];
            // The return aliases are used in a cycle; with three, the fourth reset uses the first
            // again.
            nextReturnAlias_ = (nextReturnAlias_ + 1) % options_.returnAliases.size();
        }
        detached_ = true;
        returnsAt_ = std::chrono::steady_clock::now() + options_.reenumerationDelay;
        return;
    }
    // The boot text depends on the chip and, below, on whether the start is into download mode.
    const std::string banner
        = s3 ? "ESP-ROM:esp32s3-20210327\r\nBuild:Mar 27 2021\r\n" : "ets Jun  8 2016 00:22:57\r\n\r\n";
    if (downloadMode) {
        emit(bytesOf(banner
            + (s3 ? "rst:0x15 (USB_UART_CHIP_RESET),boot:0x0 (DOWNLOAD(USB/UART0))\r\nwaiting for download\r\n"
                  : "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
                    "waiting for download\r\n")));
    } else {
        emit(bytesOf(banner
            + (s3 ? "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n"
                  : "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n")));
    }
}

// Runs on the worker thread; pending output is discarded since it can no longer be delivered.
void SimulatedUsbBoard::unplug()
{
    ::close(master_);
    master_ = -1;
    pending_.clear();
}

// Blocks until the worker has closed the port and removed the alias.
void SimulatedUsbBoard::pullOut()
{
    std::unique_lock lock(mutex_);
    const char command = 'u';
    (void)!::write(wake_[1], &command, 1);
    changed_.wait(lock, [&] { return pulledOut_; });
}

int SimulatedUsbBoard::flashBaudRate() const
{
    std::lock_guard lock(mutex_);
    return flashBaudRate_;
}

int SimulatedUsbBoard::baudRate() const
{
    std::lock_guard lock(mutex_);
    return baudRate_;
}

std::size_t SimulatedUsbBoard::startsIntoLoader() const
{
    std::lock_guard lock(mutex_);
    return startsIntoLoader_;
}

std::size_t SimulatedUsbBoard::startsIntoApplication() const
{
    std::lock_guard lock(mutex_);
    return startsIntoApplication_;
}

// Runs on the worker thread. The mode is copied locally and refreshed after each handled line or
// frame, since a handler may change it in the middle of the buffer.
void SimulatedUsbBoard::receive(const std::vector<std::uint8_t>& bytes)
{
    if (options_.fault == SimulatedFault::silence || stalled_) {
        return;
    }
    SimulatedBoardMode mode;
    {
        std::lock_guard lock(mutex_);
        mode = mode_;
    }
    // An application reads nothing, only counting the newlines it ignores.
    if (mode == SimulatedBoardMode::application) {
        std::lock_guard lock(mutex_);
        linesIgnored_ += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        return;
    }
    for (const std::uint8_t byte : bytes) {
        // With followsResets, a frame start sent to a probe image means the host reset into the
        // loader; the same byte is then handled below as the start of that frame.
        if (options_.followsResets && mode == SimulatedBoardMode::probeImage && byte == 0xC0) {
            std::lock_guard lock(mutex_);
            mode_ = mode = SimulatedBoardMode::romLoader;
            synced_ = false;
            line_.clear();
        }
        if (mode != SimulatedBoardMode::romLoader) {
            if (byte == '\n') {
                std::string line;
                line.swap(line_);
                handleLine(line);
                std::lock_guard lock(mutex_);
                mode = mode_;
            } else if (line_.size() < 65536) {
                line_.push_back(static_cast<char>(byte));
            }
            continue;
        }
        // 0xC0 ends a non-empty frame and otherwise starts one, so a frame preceded by a doubled
        // delimiter still parses.
        if (byte == 0xC0) {
            if (inFrame_ && !frame_.empty()) {
                std::vector<std::uint8_t> frame;
                frame.swap(frame_);
                inFrame_ = false;
                handleFrame(frame);
                std::lock_guard lock(mutex_);
                mode = mode_;
            } else {
                inFrame_ = true;
            }
            escaping_ = false;
            continue;
        }
        if (!inFrame_) {
            continue;
        }
        if (escaping_) {
            // DB DC gives C0; DB followed by anything else, DD included, gives DB.
            frame_.push_back(byte == 0xDC ? 0xC0 : 0xDB);
            escaping_ = false;
        } else if (byte == 0xDB) {
            escaping_ = true;
        } else {
            frame_.push_back(byte);
        }
    }
}

// Wraps the frame in 0xC0 and escapes C0 as DB DC and DB as DB DD, the inverse of receive.
void SimulatedUsbBoard::sendFrame(std::uint8_t command, std::vector<std::uint8_t> frame)
{
    std::vector<std::uint8_t> out { 0xC0 };
    for (const std::uint8_t byte : frame) {
        if (byte == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (byte == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(0xC0);
    // The slow-reply fault delays only the reply to the chosen command; the ordering in emit then
    // holds back everything after it too.
    const bool slow = options_.fault == SimulatedFault::slowReply && command == options_.faultCommand;
    emit(std::move(out), slow ? options_.slowDelay : std::chrono::milliseconds(0));
}

// Reply layout: direction 0x01, command, body length as two little-endian bytes, a 32-bit value,
// then the body ending in four status bytes. A plain reply has length 4, sent as 04 00.
void SimulatedUsbBoard::reply(std::uint8_t command, std::uint32_t value, const std::vector<std::uint8_t>& payload,
    std::uint8_t status, std::uint8_t reason)
{
    std::vector<std::uint8_t> body = payload;
    // The refuse-command fault replaces any answer to the chosen command with a refusal carrying
    // the configured reason.
    if (options_.fault == SimulatedFault::refuseCommand && command == options_.faultCommand) {
        body.clear();
        status = 1;
        reason = options_.faultReason;
    }
    // Both ROMs append four status bytes: status, reason and two reserved zeros.
    body.push_back(status);
    body.push_back(reason);
    body.push_back(0);
    body.push_back(0);
    // A short reply keeps a header claiming length 1 with a single zero body byte and no status
    // bytes.
    if (options_.fault == SimulatedFault::shortReply && command == options_.faultCommand) {
        body.assign(1, 0);
    }
    std::vector<std::uint8_t> frame { 0x01, command, static_cast<std::uint8_t>(body.size()),
        static_cast<std::uint8_t>(body.size() >> 8) };
    put32(frame, value);
    frame.insert(frame.end(), body.begin(), body.end());
    sendFrame(command, std::move(frame));
}

// The caller must keep address + length within flash_; DEFL_DATA checks this against writeEnd_,
// which DEFL_BEGIN bounded.
void SimulatedUsbBoard::program(std::uint32_t address, const std::uint8_t* bytes, std::size_t length)
{
    std::lock_guard lock(mutex_);
    for (std::size_t index = 0; index < length; ++index) {
        // NOR flash: programming only clears bits.
        flash_[address + index] &= bytes[index];
    }
    programmed_ += length;
    // The corrupt-flash fault flips the low bit of the first byte of the first non-empty write,
    // once per board.
    if (options_.fault == SimulatedFault::corruptFlash && !corrupted_ && length > 0) {
        flash_[address] ^= 0x01;
        corrupted_ = true;
    }
}

// A request needs direction byte 0x00 and the eight-byte header: command, 16-bit length, 32-bit
// checksum. Shorter frames or other directions are dropped unanswered.
void SimulatedUsbBoard::handleFrame(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() < 8 || frame[0] != 0x00) {
        return;
    }
    const std::uint8_t command = frame[1];
    // Length bytes 10 04 give 0x0410.
    const std::size_t size = frame[2] | (frame[3] << 8);
    const std::uint32_t checksum = le32(frame, 4);
    const std::vector<std::uint8_t> body(frame.begin() + 8, frame.end());
    {
        std::lock_guard lock(mutex_);
        // Every well-formed request is recorded, even one dropped before sync or answered with
        // noise.
        romRequests_.push_back(command);
    }
    // The noise fault answers every request with boot text instead of a reply frame.
    if (options_.fault == SimulatedFault::noise) {
        const std::string text
            = "ets Jun  8 2016 00:22:57\r\nrst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
        emit(std::vector<std::uint8_t>(text.begin(), text.end()));
        return;
    }
    // A length mismatch is refused even before sync.
    if (body.size() != size) {
        reply(command, 0, {}, 1, errInvalidFormat);
        return;
    }
    // Sync needs exactly 36 bytes: four fixed bytes, then 32 bytes each 0x55. Anything else is
    // ignored without a reply.
    if (command == opSync) {
        const bool valid = body.size() == 36 && body[0] == 0x07 && body[1] == 0x07 && body[2] == 0x12 && body[3] == 0x20
            && std::all_of(body.begin() + 4, body.end(), [](std::uint8_t byte) { return byte == 0x55; });
        if (valid) {
            synced_ = true;
            // Eight identical replies are sent; their value, 0x20120707, goes out as the same four
            // bytes that begin the request.
            for (int copy = 0; copy < 8; ++copy) {
                reply(opSync, 0x20120707, {});
            }
        }
        return;
    }
    // Until a valid sync, every other command is dropped without a reply.
    if (!synced_) {
        return;
    }
    const bool s3 = options_.chip == SimulatedChip::esp32s3;
    auto refuse = [&](std::uint8_t reason) { reply(command, 0, {}, 1, reason); };
    switch (command) {
    // Addresses not listed here read as zero.
    case opReadReg: {
        if (body.size() != 4) {
            return refuse(errInvalidFormat);
        }
        const std::uint32_t address = le32(body, 0);
        std::uint32_t value = 0;
        if (address == 0x40001000) {
            value = s3 ? 0x00000009 : 0x00F01D83;
        } else if (!s3 && address == esp32CalibrationRegister) {
            value = esp32Calibration << 7;
        } else if (!s3 && address == esp32ClockRegister) {
            value = esp32Clock;
        }
        return reply(command, value, {});
    }
    case opChangeBaudRate: {
        if (body.size() != 8 || le32(body, 0) == 0 || le32(body, 4) != 0) {
            return refuse(errInvalidFormat);
        }
        // Answered at the old speed; the new one holds from the next byte. The ESP32 ROM sets its
        // divider from the crystal it believes in, so a host must scale the number it sends.
        reply(command, 0, {});
        const double requested = le32(body, 0);
        // The ESP32 scales what it is sent: a host asking for 921600 gets 912475 and, at 921600
        // itself, fails the 0.5 % check; asking for 930816 gives exactly 921600.
        const double speed = s3 ? requested : requested * 40e6 / esp32BelievedCrystal;
        std::lock_guard lock(mutex_);
        baudRate_ = static_cast<int>(std::lround(speed));
        return;
    }
    case opWriteReg:
        // The body must hold one or more 16-byte records.
        return body.size() % 16 == 0 && !body.empty() ? reply(command, 0, {}) : refuse(errInvalidFormat);
    case opSecurityInfo: {
        if (!s3) {
            return refuse(errInvalidFormat);
        }
        // Twelve zero bytes, then 9 and 0 as 32-bit words, make a 20-byte payload.
        std::vector<std::uint8_t> info(12, 0);
        put32(info, 9);
        put32(info, 0);
        return reply(command, 0, info);
    }
    case opSpiAttach:
        if (body.size() != 8) {
            return refuse(errInvalidFormat);
        }
        attached_ = true;
        return reply(command, 0, {});
    case opSpiSetParams:
        // The second word is the flash size; it may not exceed the simulated flash, and it becomes
        // the limit for later erases.
        if (body.size() != 24 || le32(body, 4) > flash_.size()) {
            return refuse(0x01);
        }
        flashLimit_ = le32(body, 4);
        return reply(command, 0, {});
    // Body words: erase size, block count, block size (which must be 0x400), offset, plus a fifth
    // word on the S3.
    case opDeflBegin: {
        // What the vendor flashers never send to a ROM is refused: flash work before SPI_ATTACH,
        // the 16-byte form on an S3, a region past the flash size the ROM knows.
        if (!attached_ || body.size() != (s3 ? 20U : 16U)) {
            return refuse(errInvalidFormat);
        }
        const std::uint32_t eraseSize = le32(body, 0);
        const std::uint32_t offset = le32(body, 12);
        if (static_cast<std::uint64_t>(offset) + eraseSize > flashLimit_ || le32(body, 8) != 0x400) {
            return refuse(0x01);
        }
        {
            std::lock_guard lock(mutex_);
            // Erasing rounds out to whole 4 KiB sectors: offset 0x1800 with size 0x2000 erases
            // 0x1000 to 0x4000, capped at the flash end.
            const std::uint32_t first = offset / 0x1000 * 0x1000;
            const std::uint32_t last = std::min<std::uint32_t>(
                (offset + eraseSize + 0xFFF) / 0x1000 * 0x1000, static_cast<std::uint32_t>(flash_.size()));
            std::fill(flash_.begin() + first, flash_.begin() + last, 0xFF);
        }
        if (inflating_) {
            inflateEnd(asStream(inflater_));
        }
        *asStream(inflater_) = z_stream {};
        inflating_ = inflateInit(asStream(inflater_)) == Z_OK;
        blockCount_ = le32(body, 4);
        nextSequence_ = 0;
        writeAddress_ = offset;
        writeEnd_ = offset + eraseSize;
        return reply(command, 0, {});
    }
    case opDeflData:
    case opMemData: {
        if (body.size() < 16) {
            return refuse(errInvalidFormat);
        }
        const std::uint32_t length = le32(body, 0);
        const std::uint32_t sequence = le32(body, 4);
        // The limit is on the bytes carried, so a compressed DEFL_DATA block of 0x400 may program
        // more flash than that.
        const std::uint32_t limit = command == opDeflData ? 0x400 : 0x1800;
        if (length != body.size() - 16 || length > limit || sequence != nextSequence_) {
            return refuse(errInvalidFormat);
        }
        // The checksum is 0xEF XORed with every data byte: data 01 02 gives 0xEC. It is compared
        // with the header's checksum word.
        std::uint8_t sum = 0xEF;
        for (std::size_t index = 16; index < body.size(); ++index) {
            sum ^= body[index];
        }
        if (sum != checksum) {
            return refuse(errChecksum);
        }
        // The sequence advances once the checksum passes, so a block then refused for its address
        // or inflation still uses up its number.
        ++nextSequence_;
        if (command == opMemData) {
            // MEM_DATA needs an earlier MEM_BEGIN and must stay within its range; the bytes are
            // only counted, not stored.
            if (!memLoading_ || memAddress_ + length > memEnd_) {
                return refuse(errRamAddress);
            }
            memAddress_ += length;
            ramLoaded_ += length;
            return reply(command, 0, {});
        }
        // DEFL_DATA needs an earlier DEFL_BEGIN with a non-zero block count.
        if (blockCount_ == 0) {
            return refuse(errInvalidFormat);
        }
        z_stream* stream = asStream(inflater_);
        stream->next_in = const_cast<Bytef*>(body.data() + 16);
        stream->avail_in = length;
        std::vector<std::uint8_t> out(64 * 1024);
        // Inflation continues while a whole 64 KiB buffer was filled, since more output may
        // remain; Z_BUF_ERROR only means no progress and is not a failure.
        do {
            stream->next_out = out.data();
            stream->avail_out = static_cast<uInt>(out.size());
            const int status = inflate(stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                return refuse(errInflate);
            }
            const std::size_t produced = out.size() - stream->avail_out;
            // Output past the erased region is refused; chunks already programmed in this block
            // stay in flash.
            if (writeAddress_ + produced > writeEnd_) {
                return refuse(errInflate);
            }
            program(writeAddress_, out.data(), produced);
            writeAddress_ += static_cast<std::uint32_t>(produced);
        } while (stream->avail_out == 0);
        {
            // flashBaudRate records the speed at which this block arrived, and waitForDataBlocks
            // is woken.
            std::lock_guard lock(mutex_);
            ++dataBlocks_;
            flashBaudRate_ = baudRate_;
        }
        changed_.notify_all();
        // A stall leaves this block unanswered and sets stalled_, which makes receive drop all
        // input.
        if (options_.fault == SimulatedFault::stallAfterBlock) {
            stalled_ = true;
            return;
        }
        if (options_.fault == SimulatedFault::unplugAfterBlock) {
            return unplug();
        }
        return reply(command, 0, {});
    }
    // The payload is the MD5 of the requested flash range as 32 lowercase hex characters.
    case opMd5: {
        if (body.size() != 16) {
            return refuse(errInvalidFormat);
        }
        const std::uint32_t address = le32(body, 0);
        const std::uint32_t length = le32(body, 4);
        if (static_cast<std::uint64_t>(address) + length > flash_.size()) {
            return refuse(0x01);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        {
            std::lock_guard lock(mutex_);
            EVP_Digest(flash_.data() + address, length, digest, &digestLength, EVP_md5(), nullptr);
        }
        std::vector<std::uint8_t> text;
        for (unsigned int index = 0; index < digestLength; ++index) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", digest[index]);
            text.push_back(static_cast<std::uint8_t>(pair[0]));
            text.push_back(static_cast<std::uint8_t>(pair[1]));
        }
        reply(command, 0, text);
        // The check of a written image stands in for the reset that starts it.
        if (options_.followsResets) {
            // With followsResets, a checked image that wrote anything starts as the firmware,
            // after the usual start delay.
            std::lock_guard lock(mutex_);
            if (programmed_ > 0) {
                mode_ = SimulatedBoardMode::tavrikFirmware;
                firmwareReadyAt_ = std::chrono::steady_clock::now() + options_.firmwareStartDelay;
            }
        }
        return;
    }
    // Body words: total size, a word not checked, block size (at most 0x1800), address.
    case opMemBegin: {
        if (body.size() != 16) {
            return refuse(errInvalidFormat);
        }
        const std::uint32_t total = le32(body, 0);
        const std::uint32_t address = le32(body, 12);
        // The range is checked in 64 bits so a total near 2^32 cannot wrap past the window.
        if (!inRam(options_.chip, address, static_cast<std::uint64_t>(address) + total) || le32(body, 8) > 0x1800) {
            return refuse(errRamAddress);
        }
        memLoading_ = true;
        memAddress_ = address;
        memEnd_ = address + total;
        nextSequence_ = 0;
        return reply(command, 0, {});
    }
    case opMemEnd: {
        if (body.size() != 8 || !memLoading_ || ramLoaded_ == 0) {
            return refuse(errInvalidFormat);
        }
        reply(command, 0, {});
        // A zero first word switches to the probe image; any other value leaves the loader
        // running.
        if (le32(body, 0) == 0) {
            std::lock_guard lock(mutex_);
            mode_ = SimulatedBoardMode::probeImage;
        }
        return;
    }
    // Acknowledged without any effect on flash.
    case opFlashBegin:
    case opDeflEnd:
        return reply(command, 0, {});
    default:
        return refuse(errInvalidFormat);
    }
}

// One line: "TVK", the verb, the body as bytesAsSent writes it, and CR LF.
void SimulatedUsbBoard::sendLine(
    const std::string& verb, const nlohmann::ordered_json& body, std::chrono::milliseconds delay)
{
    const std::string line = "TVK " + verb + " " + bytesAsSent(body) + "\r\n";
    emit(std::vector<std::uint8_t>(line.begin(), line.end()), delay);
}

// Trailing carriage returns are removed, so CR LF and LF endings are handled alike. Lines not
// starting with "TVK " are ignored without a record.
void SimulatedUsbBoard::handleLine(const std::string& rawLine)
{
    std::string line = rawLine;
    while (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const auto start = line.find("TVK ");
    if (start != 0) {
        return;
    }
    const auto space = line.find(' ', 4);
    // In "TVK hello {}" the space after the verb is at 9, so the verb is the five bytes from index
    // 4; with no space the verb runs to the end and the body stays an empty object.
    const std::string verb = line.substr(4, space == std::string::npos ? std::string::npos : space - 4);
    nlohmann::json body = nlohmann::json::object();
    if (space != std::string::npos) {
        // Parsing without exceptions yields a discarded value on bad JSON; valid JSON that is not
        // an object is refused the same way.
        body = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            sendLine("error", { { "message", "Malformed request." } });
            return;
        }
    }
    SimulatedBoardMode mode;
    {
        std::lock_guard lock(mutex_);
        mode = mode_;
        // A line arriving while the firmware is still starting counts as ignored and is not
        // recorded as a request.
        if (mode == SimulatedBoardMode::tavrikFirmware && std::chrono::steady_clock::now() < firmwareReadyAt_) {
            ++linesIgnored_;
            return; // still starting: nothing reads the line yet
        }
        requests_.push_back(Request { verb, body });
    }
    // The board's display name depends only on whether the target is "m5stick-c".
    const std::string board = options_.target == "m5stick-c" ? "M5 StickC Plus2" : "LILYGO T-Embed CC1101";
    if (verb == "hello") {
        if (mode == SimulatedBoardMode::tavrikFirmware) {
            sendLine("hello",
                { { "role", "tavrik" }, { "firmwareVersion", options_.firmwareVersion },
                    { "hardwareTarget", options_.target }, { "bleProtocolVersion", options_.bleProtocolVersion } });
        } else {
            sendLine("hello", { { "role", "probe" }, { "target", options_.target } });
        }
        return;
    }
    // The firmware answers only hello, configure and set-time; lines only reach this code in the
    // firmware or probe-image modes.
    if (mode == SimulatedBoardMode::tavrikFirmware) {
        if (verb == "configure" || verb == "set-time") {
            sendLine("ok", nlohmann::ordered_json::object());
        } else {
            sendLine("error", { { "message", "Unknown request " + verb + "." } });
        }
        return;
    }
    if (verb == "labels") {
        const auto data = base64Decode(body.value("data", std::string()));
        {
            std::lock_guard lock(mutex_);
            labels_ = data;
        }
        // The decoded pack is stored even when its size is wrong, so tests can inspect what was
        // sent.
        if (data.size() != 3480) {
            sendLine("error", { { "message", "The label pack has the wrong size." } });
        } else {
            sendLine("ok", nlohmann::ordered_json::object());
        }
    } else if (verb == "start") {
        // One start produces three lines in order: ok, a button status, then a pass or fail result
        // chosen by the probePasses option.
        sendLine("ok", nlohmann::ordered_json::object());
        sendLine("status",
            { { "type", "status" }, { "target", options_.target }, { "board", board }, { "stage", "button" },
                { "instruction", "Press the main button." } });
        if (options_.probePasses) {
            sendLine("result",
                { { "type", "result" }, { "target", options_.target }, { "board", board }, { "stage", "passed" },
                    { "result", "pass" }, { "button", "pressed" } });
        } else {
            sendLine("result",
                { { "type", "result" }, { "target", options_.target }, { "board", board }, { "stage", "failed" },
                    { "result", "fail" }, { "message", "The display did not respond." } });
        }
    } else if (verb == "stage" || verb == "stop") {
        sendLine("ok", nlohmann::ordered_json::object());
        // stop sends the board back to the loader unsynced, so the host must sync again before any
        // ROM command.
        if (verb == "stop") {
            std::lock_guard lock(mutex_);
            mode_ = SimulatedBoardMode::romLoader;
            synced_ = false;
        }
    } else if (verb == "wifi-scan") {
        // Each configured network gets its own line, followed by a done line.
        for (const auto& network : options_.networks) {
            sendLine("network",
                { { "ssid", network.ssid }, { "rssi", network.rssi }, { "channel", network.channel },
                    { "auth", network.auth } });
        }
        sendLine("done", nlohmann::ordered_json::object());
    } else if (verb == "wifi-test") {
        const std::string ssid = body.value("ssid", std::string());
        const std::string password = body.value("password", std::string());
        // The SSID and the password must both match a configured network; a missing key in the
        // body reads as an empty string.
        const auto found = std::find_if(options_.networks.begin(), options_.networks.end(),
            [&](const SimulatedNetwork& network) { return network.ssid == ssid; });
        if (found != options_.networks.end() && found->password == password) {
            sendLine("wifi-test",
                { { "result", "pass" }, { "rssi", found->rssi }, { "channel", found->channel }, { "auth", found->auth } },
                options_.wifiTestDelay);
        } else {
            sendLine("wifi-test", { { "result", "fail" } }, options_.wifiTestDelay);
        }
    } else {
        sendLine("error", { { "message", "Unknown request " + verb + "." } });
    }
}

// The caller must keep offset + length within the flash; nothing here checks it.
std::vector<std::uint8_t> SimulatedUsbBoard::flash(std::size_t offset, std::size_t length) const
{
    std::lock_guard lock(mutex_);
    return std::vector<std::uint8_t>(flash_.begin() + static_cast<std::ptrdiff_t>(offset),
        flash_.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

std::size_t SimulatedUsbBoard::programmedBytes() const
{
    std::lock_guard lock(mutex_);
    return programmed_;
}

std::size_t SimulatedUsbBoard::flashDataBlocks() const
{
    std::lock_guard lock(mutex_);
    return dataBlocks_;
}

std::vector<std::uint8_t> SimulatedUsbBoard::romRequests() const
{
    std::lock_guard lock(mutex_);
    return romRequests_;
}

std::vector<SimulatedUsbBoard::Request> SimulatedUsbBoard::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::uint8_t> SimulatedUsbBoard::labels() const
{
    std::lock_guard lock(mutex_);
    return labels_;
}

std::size_t SimulatedUsbBoard::linesIgnored() const
{
    std::lock_guard lock(mutex_);
    return linesIgnored_;
}

SimulatedBoardMode SimulatedUsbBoard::mode() const
{
    std::lock_guard lock(mutex_);
    return mode_;
}

// Returns false if the count is not reached within the limit; the worker wakes it after each
// DEFL_DATA block.
bool SimulatedUsbBoard::waitForDataBlocks(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return dataBlocks_ >= count; });
}

} // namespace tavrik
