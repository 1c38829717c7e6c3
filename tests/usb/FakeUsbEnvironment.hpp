/*
 * Scripts the USB world for the onboarding code. environment() hands out callbacks that capture
 * this object, so the object must outlive whatever holds them. Each run or streaming run is
 * recorded as a Call and waits until the test answers it with succeed or fail, and pending and
 * onlyPendingRunOf find the runs still waiting. The cancel handle returned for each run acts out a
 * stop request, delivering the failure later through this object's own scheduler.
 */
#pragma once

#include "TavrikLink/Usb/UsbOnboardingEnvironment.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/ManualScheduler.hpp"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrik::test {

// A scripted USB world: the ports present, the helper's runs as they were asked for (each answered
// by the test), a device-directory watch the test can fire, and virtual time.
class FakeUsbEnvironment {
public:
    // One helper run as it was requested, kept after it is answered so that count and the tests
    // can still read it.
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<Data> input;
        bool streaming = false;
        UsbLineCallback onLine;
        UsbRunCompletion completion;
        bool cancelled = false;
        bool answered = false;
        // Requests to stop: the first is SIGTERM, a further one SIGKILL.
        int stopRequests = 0;

        // Arguments must hold at least one element, because count reads this on every recorded
        // call.
        const std::string& subcommand() const { return arguments.front(); }
    };

    ManualScheduler scheduler;
    ManualClock clock;
    std::vector<std::string> ports;
    bool helperMissing = false;
    // Returned for whichever target is asked about; setting it to nullopt leaves no probe image.
    std::optional<std::string> probeImage = std::string(TAVRIK_TEST_FIXTURES) + "/usb/probe-image.bin";
    std::vector<std::shared_ptr<Call>> calls;
    // Only the latest watch's callback is kept, and the test calls it to act as a device change.
    std::function<void()> fireWatch;
    int watchesStarted = 0;
    // Helpers that hang: they ignore SIGTERM and end only when killed.
    bool helpersIgnoreTerminate = false;

    UsbOnboardingEnvironment environment()
    {
        UsbOnboardingEnvironment environment;
        environment.helperPath = [this] {
            if (helperMissing) {
                throw UsbError(
                    UsbError::firmwareDomain, 11, "Tavrik Link could not locate the bundled USB flasher helper.");
            }
            return std::string("/opt/tavrik/TavrikUSBFlasher");
        };
        environment.serialPorts = [this] { return ports; };
        environment.watchDeviceChanges = [this](std::function<void()> onChange) {
            ++watchesStarted;
            fireWatch = onChange;
            // The caller owns the returned object, and dropping it leaves fireWatch set.
            return std::make_unique<QObject>();
        };
        environment.run = [this](const std::string& executable, const std::vector<std::string>& arguments,
                              std::optional<Data> input, UsbRunCompletion completion) {
            // cancelled and answered start false and stopRequests starts at zero; a non-streaming
            // run gets no line callback.
            return record(std::make_shared<Call>(
                Call { executable, arguments, std::move(input), false, {}, std::move(completion) }));
        };
        environment.runStreaming = [this](const std::string& executable, const std::vector<std::string>& arguments,
                                       UsbLineCallback onLine, UsbRunCompletion completion) {
            return record(std::make_shared<Call>(
                Call { executable, arguments, std::nullopt, true, std::move(onLine), std::move(completion) }));
        };
        environment.probeImagePath = [this](const std::string&) { return probeImage; };
        environment.labelFontPath = [] { return std::string(TAVRIK_LINK_RESOURCES) + "/Fonts/OpenGorton-Regular.otf"; };
        environment.scheduler = &scheduler;
        environment.clock = &clock;
        return environment;
    }

    // Runs not answered yet.
    std::vector<std::shared_ptr<Call>> pending() const
    {
        std::vector<std::shared_ptr<Call>> open;
        for (const auto& call : calls) {
            if (!call->answered) {
                open.push_back(call);
            }
        }
        return open;
    }

    std::shared_ptr<Call> onlyPending() const
    {
        const auto open = pending();
        // Returns nullptr when no run is waiting or when several are.
        return open.size() == 1 ? open.front() : nullptr;
    }

    // The one run waiting for an answer, which must be of `subcommand`.
    std::shared_ptr<Call> onlyPendingRunOf(const std::string& subcommand) const
    {
        auto call = onlyPending();
        // The check is non-fatal, so on a miss the caller still gets nullptr back.
        EXPECT_TRUE(call != nullptr) << "expected one run of " << subcommand << ", " << pending().size() << " waiting";
        if (call) {
            EXPECT_EQ(call->subcommand(), subcommand);
        }
        return call;
    }

    // Lines first (as the helper prints them), then the exit.
    void succeed(const std::shared_ptr<Call>& call, const std::string& output, const std::vector<std::string>& lines = {})
    {
        // Lines reach only streaming runs; for a plain run they are dropped.
        for (const auto& line : lines) {
            if (call->onLine) {
                call->onLine(line);
            }
        }
        answer(call, UsbRunOutcome::success(output));
    }

    // `printed`: what the helper wrote on standard output before it failed.
    void fail(const std::shared_ptr<Call>& call, int code, const std::string& text, const std::string& printed = {})
    {
        answer(call, UsbRunOutcome::failure(UsbError(UsbError::processDomain, code, text), printed));
    }

    // Counts answered and waiting runs alike.
    int count(const std::string& subcommand) const
    {
        int found = 0;
        for (const auto& call : calls) {
            found += call->subcommand() == subcommand ? 1 : 0;
        }
        return found;
    }

private:
    UsbCancel record(std::shared_ptr<Call> call)
    {
        calls.push_back(call);
        // The handle holds the call weakly, so it does not keep the call alive on its own.
        std::weak_ptr<Call> weak = call;
        // Like the real runner: a terminated helper still ends, as a failed run.
        return [this, weak] {
            const auto call = weak.lock();
            if (!call || call->answered) {
                return;
            }
            // On the first request stopRequests is 1 and kill is false: nothing happens when
            // helpers ignore SIGTERM, and otherwise the call is marked cancelled. On the second,
            // stopRequests is 2 and kill is true: it is ignored if the first request already
            // cancelled the call, and otherwise it schedules the kill.
            const bool kill = ++call->stopRequests > 1;
            if (call->cancelled || (helpersIgnoreTerminate && !kill)) {
                return;
            }
            call->cancelled = true;
            // The failure is delivered on this object's scheduler, so the completion runs only
            // when the test advances it and never inside the cancel call. The exit codes follow
            // the 128-plus-signal convention: 137 for SIGKILL and 143 for SIGTERM.
            scheduler.schedule(std::chrono::milliseconds(0), [this, call, kill] {
                fail(call, kill ? 128 + 9 : 143, kill ? "" : "Stopped; the serial port was released.");
            });
        };
    }

    void answer(const std::shared_ptr<Call>& call, UsbRunOutcome outcome)
    {
        // A second answer is dropped, so a scheduled stop failure that lands after the test has
        // answered does nothing.
        if (call->answered) {
            return;
        }
        // Set before the completion runs, so a cancel issued from inside the completion finds the
        // call answered and returns.
        call->answered = true;
        // Moved out so the completion and whatever it captured are released after this one call.
        auto completion = std::move(call->completion);
        completion(std::move(outcome));
    }
};

} // namespace tavrik::test
