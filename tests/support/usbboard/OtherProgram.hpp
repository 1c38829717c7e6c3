#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tavrik {

// Another program with a board's port open, as a serial monitor left running. Its output goes to
// the null device; it and whatever it started end with this object.
class OtherProgram {
public:
    // Starts `command` (looked up on PATH) and returns once it holds `port` open.
    OtherProgram(std::vector<std::string> command, const std::string& port);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    pid_t pid = 0;
};

// The command of a serial monitor that reads `port`, as a terminal program does: without a lock,
// taking the bytes it reads from anyone else reading the port. Its process is "serial_monitor".
std::vector<std::string> serialMonitor(const std::string& port);
// The same monitor started through a link named `name` in `directory`, so that its process bears
// that name as the kernel keeps it: its first 15 bytes, whatever they are.
std::vector<std::string> serialMonitor(const std::string& port, const std::string& directory, const std::string& name);

// Names for that monitor that are no UTF-8 as the kernel keeps them, each with the text that tells
// it, every bad sequence shown as U+FFFD: a long Cyrillic name cut inside a letter, and a name
// holding a byte no text has.
std::vector<std::pair<std::string, std::string>> namesThatAreNoText();

} // namespace tavrik
