/*
 * Starts another program that keeps a serial port open and ends it, and anything it started, when
 * the object goes away. The constructor spawns the command with its output sent to the null device
 * and in a process group of its own. It then scans /proc until some process in that group has a
 * descriptor whose link target is the port's canonical path, giving up after 20 seconds without an
 * error. The destructor kills the whole group and reaps the program, so nothing it left behind
 * keeps the port or the runner's output open.
 */
#include "tests/support/usbboard/OtherProgram.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so the program inherits the test runner's environment unchanged.
extern char** environ;

namespace tavrik {

namespace {

// An fd directory that cannot be read, such as that of a process that has just exited, sets error
// and leaves the loop empty, so the result is false.
bool holds(pid_t process, const std::filesystem::path& node)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) == node) {
            return true;
        }
    }
    return false;
}

// Some holders are the child of the program started (flock runs its command in a child).
bool anyHolds(pid_t group, const std::filesystem::path& node)
{
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        // getpgid returns -1 for a process that has exited, which never equals the group, so it is
        // skipped.
        if (::getpgid(pid) == group && holds(pid, node)) {
            return true;
        }
    }
    return false;
}

} // namespace

OtherProgram::OtherProgram(std::vector<std::string> command, const std::string& port)
{
    std::vector<char*> argv;
    for (auto& word : command) {
        // The pointers point into command, which outlives the spawn because it is a by-value
        // parameter of the constructor.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that a child it leaves behind ends with it and never keeps the test
    // runner's output open.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's group id equal to its own pid, which is why anyHolds and the
    // destructor use pid as the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int status = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    // Resolving links turns an alias into the node itself, which is what the /proc descriptor
    // links show.
    const auto node = std::filesystem::canonical(port);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // On timeout the constructor returns normally, so a caller that needs the port held must not
    // rely on an exception.
    while (!anyHolds(pid, node) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
}

std::vector<std::string> serialMonitor(const std::string& port)
{
    return { TAVRIK_SERIAL_MONITOR, port };
}

std::vector<std::string> serialMonitor(const std::string& port, const std::string& directory, const std::string& name)
{
    const std::filesystem::path link = std::filesystem::path(directory) / name;
    std::filesystem::create_symlink(TAVRIK_SERIAL_MONITOR, link);
    return { link.string(), port };
}

std::vector<std::pair<std::string, std::string>> namesThatAreNoText()
{
    return { { "мониторпорта", "монитор\uFFFD" }, { "held\377port", "held\uFFFDport" } };
}

OtherProgram::~OtherProgram()
{
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace tavrik
