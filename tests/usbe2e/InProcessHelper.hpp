#pragma once

#include "TavrikLink/Usb/UsbOnboardingEnvironment.hpp"

#include <QObject>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrik {
class SimulatedUsbBoard;
}

namespace tavrik::test {

// The USB helper's own code run in the test's process against a simulated board, so that the
// board gets the helper's modem lines (a pseudo-terminal carries none) and the helper reads a
// made-up sysfs. Each run takes a thread of its own; its lines and its end reach the caller from
// the Qt event loop, shaped as the process runner shapes a real helper's.
class InProcessHelper {
public:
    InProcessHelper(SimulatedUsbBoard& board, std::string sysfsRoot);
    // Waits for the runs still going: they end by themselves, a cancel does not stop them.
    ~InProcessHelper();
    InProcessHelper(const InProcessHelper&) = delete;
    InProcessHelper& operator=(const InProcessHelper&) = delete;

    UsbOnboardingEnvironment::Run run();
    UsbOnboardingEnvironment::RunStreaming runStreaming();

private:
    void start(std::vector<std::string> arguments, std::string standardInput, UsbLineCallback onLine,
        UsbRunCompletion completion);

    SimulatedUsbBoard& board;
    std::string sysfsRoot;
    // Where lines and ends are delivered: the thread the helper was made on.
    QObject context;
    std::mutex mutex;
    std::vector<std::thread> threads;
};

} // namespace tavrik::test
