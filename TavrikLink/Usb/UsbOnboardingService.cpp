/*
 * Drives USB onboarding by running the helper executable for each step and publishing the
 * resulting device, target, check state, flash status and Wi-Fi state. Each step runs under a task
 * handle; cancelling the task ends its current pause or helper run, and the completion still
 * arrives, reported as a cancellation. Helper runs go through runHelperAt, which lets only one run
 * use a given "--port" value at a time through helperPorts. startHelperRun then arms a deadline
 * from helperRunLimit and repeats a stop request after a grace period. Callbacks hold weak copies
 * of a shared cell that points at the service; the destructor nulls that cell, so late results
 * find no service.
 */
#include "TavrikLink/Usb/UsbOnboardingService.hpp"

#include <algorithm>
#include <filesystem>

namespace tavrik {

// `self` is the shared cell that weakSelf hands out weakly. Without a scheduler, pollTask and
// returnTask stay null.
UsbOnboardingService::UsbOnboardingService(AssetProvider availableFirmwareAsset, Download download, LogSink log,
    UsbOnboardingEnvironment environment, QObject* parent)
    : QObject(parent)
    , availableFirmwareAsset(std::move(availableFirmwareAsset))
    , download(std::move(download))
    , appendLog(std::move(log))
    , environment(std::move(environment))
    , self(std::make_shared<UsbOnboardingService*>(this))
{
    if (this->environment.scheduler != nullptr) {
        pollTask = std::make_unique<ScheduledTask>(*this->environment.scheduler);
        returnTask = std::make_unique<ScheduledTask>(*this->environment.scheduler);
    }
}

UsbOnboardingService::~UsbOnboardingService()
{
    *self = nullptr;
    // The cell is nulled before it is released, so a callback that has already locked it still
    // reads nullptr through alive().
    self.reset();
    usbDirectoryMonitor.reset();
    // Helpers still running are ended; their late results find the service gone.
    for (UsbTaskHandle* task :
        { &usbProbeTask, &usbWifiScanTask, &usbWifiTestTask, &usbFlashTask, &usbStageTask, &usbCleanupTask }) {
        // Each completion still arrives later through the scheduler, and alive() returns null
        // there.
        cancelTask(*task);
    }
}

// Null both when the cell is gone and when the destructor has cleared it.
UsbOnboardingService* UsbOnboardingService::alive(const std::weak_ptr<UsbOnboardingService*>& weak)
{
    const auto locked = weak.lock();
    return locked ? *locked : nullptr;
}

// Null-safe. The field is always cleared, so it never keeps tracking a task whose completion is
// still pending.
void UsbOnboardingService::cancelTask(UsbTaskHandle& task)
{
    if (task) {
        task->cancel();
    }
    task = nullptr;
}

void UsbOnboardingService::setFlashStatus(
    UsbFlashStatus::Phase phase, std::string message, std::int64_t done, std::int64_t total)
{
    // Every status change also clears the host-problem flag, so a new phase never shows a stale
    // host problem.
    publish(hostProblem, false);
    publish(flashStatus, UsbFlashStatus { phase, std::move(message), done, total });
}

void UsbOnboardingService::clearWifiState()
{
    publish(wifiNetworks, std::vector<UsbWifiNetwork> {});
    publish(wifiScanInProgress, false);
    publish(wifiScanMessage, std::optional<std::string> {});
    publish(wifiVerificationState, UsbWifiVerificationState::idle());
}

// usbFlashTask is left running here; reset cancels it separately.
void UsbOnboardingService::cancelSetupAndClearState()
{
    cancelTask(usbStageTask);
    cancelTask(usbProbeTask);
    cancelTask(usbWifiScanTask);
    cancelTask(usbWifiTestTask);
    publish(notice, std::optional<UsbOnboardingNotice> {});
    publish(needsWake, false);
    clearWifiState();
}

void UsbOnboardingService::clearUsbOnboardingNotice()
{
    publish(notice, std::optional<UsbOnboardingNotice> {});
}

bool UsbOnboardingService::hasVerifiedUsbOnboardingDevice() const
{
    // Example: a board with a port, no Tavrik firmware and target X counts only when the chosen
    // target is also X; if no target is chosen, the result is false.
    return device && target && !device->portPath.empty() && !device->hasTavrikFirmware && device->target
        && *device->target == *target;
}

bool UsbOnboardingService::hasDetectedInstalledTavrik() const
{
    return device && device->hasTavrikFirmware;
}

bool UsbOnboardingService::hasDetectedUsbFlashCandidate() const
{
    return device && !device->portPath.empty() && !device->hasTavrikFirmware;
}

void UsbOnboardingService::sleepStep(
    const UsbTaskHandle& task, std::chrono::milliseconds delay, std::function<void()> then)
{
    Scheduler* scheduler = environment.scheduler;
    // `settled` lets the pause proceed once, whether the timer or a cut-short fires first.
    auto settled = std::make_shared<bool>(false);
    auto proceed = std::make_shared<std::function<void()>>([task, settled, then = std::move(then)] {
        if (*settled) {
            return;
        }
        *settled = true;
        task->clearStep();
        then();
    });
    // A task that is already cancelled waits zero milliseconds.
    const auto wait = task->isCancelled() ? std::chrono::milliseconds(0) : delay;
    const Scheduler::Handle handle = scheduler->schedule(wait, [proceed] { (*proceed)(); });
    // A cut-short pause goes on at once, on the next turn of the loop rather than inside cancel().
    task->setStep([scheduler, handle, proceed] {
        scheduler->cancel(handle);
        scheduler->schedule(std::chrono::milliseconds(0), [proceed] { (*proceed)(); });
    });
}

void UsbOnboardingService::runHelper(const UsbTaskHandle& task, const std::vector<std::string>& arguments,
    std::optional<Data> standardInput, UsbRunCompletion completion)
{
    std::string helper;
    try {
        helper = environment.helperPath();
    } catch (const std::exception& error) {
        // A thrown UsbError is kept as it is; any other exception becomes a usbDomain error with
        // code 1 and the exception's text.
        const UsbError failure = dynamic_cast<const UsbError*>(&error) != nullptr
            ? static_cast<const UsbError&>(error)
            : UsbError(UsbError::usbDomain, 1, error.what());
        // Delivered on a later turn, so the completion never runs inside runHelper.
        environment.scheduler->schedule(std::chrono::milliseconds(0),
            [completion = std::move(completion), failure] { completion(UsbRunOutcome::failure(failure)); });
        return;
    }
    runHelperAt(task, helper, arguments, std::move(standardInput), nullptr, std::move(completion));
}

void UsbOnboardingService::runProbeStep(const UsbTaskHandle& task, const std::vector<std::string>& arguments,
    std::optional<Data> standardInput, std::function<void()> end, std::function<void(const UsbError&)> failed,
    std::function<void(UsbOnboardingService&, const std::string& output)> succeeded)
{
    auto weak = weakSelf();
    runHelper(task, arguments, std::move(standardInput),
        [weak, task, end = std::move(end), failed = std::move(failed), succeeded = std::move(succeeded)](
            UsbRunOutcome outcome) {
            // A dead service or a cancelled task ends through `end` and calls neither `failed` nor
            // `succeeded`.
            UsbOnboardingService* service = alive(weak);
            if (service == nullptr || task->isCancelled()) {
                end();
                return;
            }
            if (!outcome.succeeded()) {
                failed(*outcome.error);
                return;
            }
            succeeded(*service, *outcome.output);
        });
}

void UsbOnboardingService::runHelperAt(const UsbTaskHandle& task, const std::string& helper,
    const std::vector<std::string>& arguments, std::optional<Data> standardInput, UsbLineCallback onLine,
    UsbRunCompletion completion)
{
    auto finished = [task, completion = std::move(completion)](UsbRunOutcome outcome) {
        task->clearStep();
        // A task cancelled during the run turns even a successful outcome into a cancellation.
        completion(task->isCancelled() ? UsbRunOutcome::failure(UsbError::cancellation()) : std::move(outcome));
    };
    // No helper starts; the cancellation still arrives on the next turn.
    if (task->isCancelled()) {
        environment.scheduler->schedule(
            std::chrono::milliseconds(0), [finished] { finished(UsbRunOutcome::failure(UsbError::cancellation())); });
        return;
    }
    // Empty when there is no "--port"; such runs skip the per-port queue.
    const std::string port = portArgument(arguments);
    auto weak = weakSelf();
    auto start = [weak, task, helper, arguments, standardInput = std::move(standardInput), onLine = std::move(onLine),
                     finished, port]() mutable {
        UsbOnboardingService* service = alive(weak);
        // `start` may run later from the queue, so it checks again. On bailing out it releases the
        // port so the next queued run can go on.
        if (service == nullptr || task->isCancelled()) {
            if (service != nullptr) {
                service->releaseHelperPort(port);
            }
            finished(UsbRunOutcome::failure(UsbError::cancellation()));
            return;
        }
        service->startHelperRun(
            task, helper, arguments, std::move(standardInput), std::move(onLine), std::move(finished), port);
    };
    // One helper at a time on a port: a run asked for while a stopped one still holds the port
    // starts once that one has ended, so two never talk to one board.
    if (!port.empty()) {
        if (const auto busy = helperPorts.find(port); busy != helperPorts.end()) {
            busy->second.push_back(std::move(start));
            return;
        }
        // Creates an empty waiting queue, which marks the port busy; releaseHelperPort erases it
        // when nobody waits.
        helperPorts[port];
    }
    start();
}

void UsbOnboardingService::startHelperRun(const UsbTaskHandle& task, const std::string& helper,
    const std::vector<std::string>& arguments, std::optional<Data> standardInput, UsbLineCallback onLine,
    UsbRunCompletion finished, const std::string& port)
{
    // Shared by the completion, the stop request and both timers.
    struct Guard {
        UsbCancel stop;
        bool ended = false;
        bool stopping = false;
        bool timedOut = false;
        Scheduler::Handle deadline = Scheduler::invalidHandle;
        Scheduler::Handle kill = Scheduler::invalidHandle;
    };
    auto guard = std::make_shared<Guard>();
    Scheduler* scheduler = environment.scheduler;
    const std::chrono::seconds limit = helperRunLimit(arguments);
    auto weak = weakSelf();
    // Runs once when the helper ends. It cancels both timers, frees the port, and, if the deadline
    // fired and the run failed, replaces the error with the time-out error. A run that succeeded
    // after the deadline keeps its output.
    auto ended = [guard, scheduler, weak, port, limit, finished = std::move(finished)](UsbRunOutcome outcome) {
        guard->ended = true;
        scheduler->cancel(guard->deadline);
        scheduler->cancel(guard->kill);
        if (UsbOnboardingService* service = alive(weak)) {
            service->releaseHelperPort(port);
        }
        if (guard->timedOut && !outcome.succeeded()) {
            outcome = UsbRunOutcome::failure(UsbError(UsbError::usbDomain, helperTimeoutCode,
                "The USB helper did not finish within " + std::to_string(limit.count()) + " seconds and was stopped."));
        }
        finished(std::move(outcome));
    };
    // A helper that ignores the request to stop is killed a little later.
    auto stop = [guard, scheduler] {
        // Acts only on the first call and never after the run ended, so the deadline and the
        // task's cancel can both call it.
        if (guard->ended || guard->stopping) {
            return;
        }
        guard->stopping = true;
        guard->stop();
        // After helperStopGrace a helper still running gets a second stop, which for a
        // ProcessRunner run is a kill.
        guard->kill = scheduler->schedule(helperStopGrace, [guard] {
            if (!guard->ended) {
                guard->stop();
            }
        });
    };
    guard->stop = onLine ? environment.runStreaming(helper, arguments, std::move(onLine), std::move(ended))
                         : environment.run(helper, arguments, std::move(standardInput), std::move(ended));
    // When the deadline fires, `timedOut` is set first, so `ended` reports a time-out instead of
    // the termination.
    guard->deadline = scheduler->schedule(limit, [guard, stop] {
        if (!guard->ended) {
            guard->timedOut = true;
            stop();
        }
    });
    // Cancelling the task calls `stop`.
    task->setStep(stop);
}

void UsbOnboardingService::releaseHelperPort(const std::string& port)
{
    const auto busy = helperPorts.find(port);
    if (busy == helperPorts.end()) {
        return;
    }
    // No one waits, so the port becomes free.
    if (busy->second.empty()) {
        helperPorts.erase(busy);
        return;
    }
    // The entry stays in the map, so the port passes straight to the next queued run and stays
    // busy; that run starts on the next turn.
    auto next = std::move(busy->second.front());
    busy->second.pop_front();
    environment.scheduler->schedule(std::chrono::milliseconds(0), std::move(next));
}

std::string UsbOnboardingService::portArgument(const std::vector<std::string>& arguments)
{
    const auto found = std::find(arguments.begin(), arguments.end(), "--port");
    // Empty when "--port" is missing or is the last argument.
    return found != arguments.end() && found + 1 != arguments.end() ? *(found + 1) : std::string();
}

std::chrono::seconds UsbOnboardingService::helperRunLimit(const std::vector<std::string>& arguments)
{
    // Well past the helper's own time-out for the subcommand, so the helper reports first.
    const std::string subcommand = arguments.empty() ? std::string() : arguments.front();
    // Defaults are 30, 90 or 15 seconds. A readable "--timeout" replaces them, clamped to 1..3600:
    // "--timeout 5000" gives 3600, and an unparsable value keeps the default.
    int timeout = subcommand == "configure-wifi-time" ? 30 : subcommand == "hardware-probe" ? 90 : 15;
    if (const auto found = std::find(arguments.begin(), arguments.end(), "--timeout");
        found != arguments.end() && found + 1 != arguments.end()) {
        try {
            timeout = std::clamp(std::stoi(*(found + 1)), 1, 3600);
        } catch (const std::exception&) {
        }
    }
    // Fixed; "--timeout" has no effect on probe.
    if (subcommand == "probe") {
        return std::chrono::seconds(40);
    }
    if (subcommand == "flash") {
        std::error_code error;
        const auto found = std::find(arguments.begin(), arguments.end(), "--image");
        const std::uintmax_t size = found != arguments.end() && found + 1 != arguments.end()
            ? std::filesystem::file_size(*(found + 1), error)
            : 0;
        // A 3.5 MiB image gives 3 + 1 = 4, so 90 + 480 + 60 = 630 s. Without "--image" the size is
        // 0, which gives 270 s; an unreadable file sets `error` and counts as 16, which gives 2070
        // s.
        const std::uintmax_t mebibytes = error ? 16 : size / 1048576 + 1;
        return std::chrono::seconds(90 + 120 * mebibytes + 60);
    }
    if (subcommand == "hardware-probe") {
        // With the default 90, the limit is 180 s.
        return std::chrono::seconds(timeout + 90);
    }
    // Room for the port to appear and the firmware to answer after a flash.
    return std::chrono::seconds(timeout + 40);
}

// Cancels the flash task and the setup tasks, stops monitoring and clears device and target. It
// ends on an idle status, which also clears the host-problem flag.
void UsbOnboardingService::reset()
{
    renewGeneration();
    cancelTask(usbFlashTask);
    cancelSetupAndClearState();
    stopUsbDeviceMonitoring();
    usbMonitoringSuspended = false;
    watchingVerifiedBoard = false;
    publish(target, std::optional<UsbOnboardingTarget> {});
    publish(device, std::optional<UsbOnboardingDevice> {});
    publish(checkState, UsbOnboardingCheckState::waitingForDevice);
    usbPersistentProbeRunning = false;
    observedUsbSerialPorts.clear();
    forgetUsbBoardReturn();
    usbManualWakeRetryAttempted = false;
    setFlashStatus(UsbFlashStatus::Phase::idle, "Checking for connected Tavrik hardware...");
}

// Cancels every step, waits for the cancelled tasks, then for any cleanup task, and finally, if a
// persistent probe was running, runs "stop-probe" on its port before calling `done`.
void UsbOnboardingService::prepareForAppTermination(std::function<void()> done)
{
    renewGeneration();
    usbMonitoringSuspended = true;
    watchingVerifiedBoard = false;
    stopUsbDeviceMonitoring();
    std::optional<std::string> port;
    // The port is kept only when a persistent probe was running and a device is known.
    if (usbPersistentProbeRunning) {
        if (device) {
            port = device->portPath;
        }
        usbPersistentProbeRunning = false;
    }
    // The handles are copied before the fields are cleared, so waitForUsbTasks can still wait on
    // them. The cleanup task is handled separately below.
    std::vector<UsbTaskHandle> taken { usbProbeTask, usbWifiScanTask, usbWifiTestTask, usbFlashTask, usbStageTask };
    for (auto& task : taken) {
        if (task) {
            task->cancel();
        }
    }
    usbProbeTask = usbWifiScanTask = usbWifiTestTask = usbFlashTask = usbStageTask = nullptr;
    auto weak = weakSelf();
    // Shared, so every exit path of the nested lambdas calls the same `done`.
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    waitForUsbTasks(std::move(taken), [weak, port, finish] {
        UsbOnboardingService* service = alive(weak);
        if (service == nullptr) {
            (*finish)();
            return;
        }
        auto stopProbe = [weak, port, finish] {
            UsbOnboardingService* service = alive(weak);
            if (service == nullptr || !port) {
                (*finish)();
                return;
            }
            std::string helper;
            try {
                helper = service->environment.helperPath();
            } catch (const std::exception&) {
                (*finish)();
                return;
            }
            // Whatever "stop-probe" says, the application quits; nothing is logged. Its run is
            // bounded like any other, so a hanging helper cannot hold the quit.
            service->runHelperAt(std::make_shared<UsbTask>(), helper, { "stop-probe", "--port", *port }, std::nullopt,
                nullptr, [finish](const UsbRunOutcome&) { (*finish)(); });
        };
        UsbTaskHandle cleanup = service->usbCleanupTask;
        if (!cleanup) {
            stopProbe();
            return;
        }
        // The field is cleared only if it still holds this same cleanup task.
        cleanup->whenFinished([weak, cleanup, stopProbe] {
            if (UsbOnboardingService* service = alive(weak); service != nullptr && service->usbCleanupTask == cleanup) {
                service->usbCleanupTask = nullptr;
            }
            stopProbe();
        });
    });
}

} // namespace tavrik
