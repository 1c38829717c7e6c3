/*
 * Runs the flasher's command line. Signal handling is installed first. A FlasherEnvironment then
 * gets callbacks for opening a serial port at 115200 with a deadline, reading standard input and
 * reading files. runFlasherProgram gets the arguments and the error stream, and its result becomes
 * the exit code.
 */
#include "TavrikUSBFlasher/FlasherCommands.hpp"
#include "TavrikUSBFlasher/PosixSerialPort.hpp"

#include <cerrno>
#include <iostream>

#include <unistd.h>

namespace {

std::string readStandardInput()
{
    std::string text;
    char buffer[4096];
    while (true) {
        // Reads until end of input, or until a read fails with something other than EINTR; either
        // way the collected text is returned.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return text;
        }
        // Checked after every read, including an interrupted one, so a termination signal ends the
        // wait rather than looping on.
        tavrik::PosixSerialPort::throwIfTerminationRequested();
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tavrik;
    PosixSerialPort::installSignalHandling();
    FlasherEnvironment environment;
    environment.openPort = [](const std::string& port, std::chrono::seconds limit, const std::string& message,
                               std::chrono::seconds appearWithin) {
        auto link = std::make_unique<PosixSerialPort>(port, 115200, appearWithin);
        // The deadline counts from the moment the port is open, so the wait for the port to appear
        // is not part of it.
        link->setDeadline(link->now() + limit, message);
        return std::unique_ptr<SerialLink>(std::move(link));
    };
    environment.readStandardInput = readStandardInput;
    environment.readFile = [](const std::string& path, std::uint64_t limit, const std::string& tooLarge) {
        Data bytes = readFileBytes(path, limit, tooLarge);
        // Checked after the read, so a termination request made during a long read still stops the
        // program.
        PosixSerialPort::throwIfTerminationRequested();
        return bytes;
    };
    environment.output = &std::cout;
    // argv + 1 leaves out the program's own name.
    return runFlasherProgram(std::vector<std::string>(argv + 1, argv + argc), environment, std::cerr);
}
