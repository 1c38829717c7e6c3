#pragma once

#include <string>
#include <sys/types.h>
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

} // namespace tavrik
