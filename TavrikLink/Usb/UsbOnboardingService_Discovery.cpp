/*
 * Discovery side of the service: finds the single board on the serial ports, classifies it, and
 * with a chosen model verifies it, turning each outcome into a check state and a status line. Port
 * changes arrive from a 500 ms poll and, where the environment offers one, a device-change
 * watcher; both lead to handleUsbSerialPortChange, which compares the port set with
 * observedUsbSerialPorts. A check holds usbProbeTask while it runs, and its finish closure replays
 * any port change held back meanwhile. Starting over renews generation so that a superseded
 * attempt stays silent, and returningUsbBoardPort lets a board reset by our own run come back
 * under another name without a restart.
 */
#include "TavrikLink/Usb/UsbOnboardingService.hpp"

#include "TavrikCore/Support/Text.hpp"

#include <QObject>

namespace tavrik {

namespace {

// The idle line whenever no serial port is present: after starting over with no ports, after a
// check that found none, and at the start of onboarding.
const std::string connectMessage = "Connect a supported device over USB.";
const std::string checkingMessage = "Checking USB serial devices...";

} // namespace

// Does nothing while probing is suspended or when the environment offers no change monitoring. The
// polling flag and the monitor check make repeated calls harmless, and the poll and the watcher
// may run side by side.
void UsbOnboardingService::startUsbDeviceMonitoring()
{
    if (usbMonitoringSuspended || !environment.monitorDeviceChanges) {
        return;
    }
    if (!polling) {
        polling = true;
        schedulePoll();
    }
    if (!usbDirectoryMonitor && environment.watchDeviceChanges) {
        auto weak = weakSelf();
        // The weak handle makes an event that arrives after the service is gone do nothing; the
        // returned object holds the watch, and stopUsbDeviceMonitoring ends it by dropping that
        // object.
        usbDirectoryMonitor = environment.watchDeviceChanges([weak] {
            if (UsbOnboardingService* service = alive(weak)) {
                service->handleUsbSerialPortChange();
            }
        });
    }
}

void UsbOnboardingService::schedulePoll()
{
    // Each turn handles the port list and then re-arms while polling is still on; the pending
    // check keeps at most one turn queued.
    pollTask->schedule(std::chrono::milliseconds(500), [this] {
        handleUsbSerialPortChange();
        if (polling && !pollTask->isPending()) {
            schedulePoll();
        }
    });
}

// Leaves the suspension flags and observedUsbSerialPorts as they are, so a later start compares
// against the last set that was seen.
void UsbOnboardingService::stopUsbDeviceMonitoring()
{
    usbDirectoryMonitor.reset();
    if (polling) {
        polling = false;
        pollTask->cancel();
    }
}

// The shared entry point for poll turns, watcher events, the end of a board-return wait and the
// end of every check. An unchanged port set is ignored.
void UsbOnboardingService::handleUsbSerialPortChange()
{
    // A check under way handles the change itself when it ends.
    if (usbFlashTask || (usbMonitoringSuspended && !watchingVerifiedBoard) || usbProbeTask) {
        return;
    }
    const auto list = environment.serialPorts();
    const std::set<std::string> ports(list.begin(), list.end());
    // Set comparison: the order of the environment's list does not matter and duplicate entries
    // collapse.
    if (ports == observedUsbSerialPorts) {
        return;
    }
    if (watchingVerifiedBoard) {
        // Nothing may disturb the verified board while it is there. Once it has left, its probe
        // went with it: whatever is plugged in now is a board to check.
        if (device && ports.count(device->portPath) != 0) {
            return;
        }
        appendLog("USB device " + (device ? device->portPath : std::string()) + " left after its hardware check");
        watchingVerifiedBoard = false;
        usbMonitoringSuspended = false;
        // The probe left on the board went with it, so no port is left with a probe to stop.
        usbPersistentProbeRunning = false;
        cancelSetupAndClearState();
    }
    // Taken only when the last set seen was exactly the reset board's port. For example, observed
    // {A}: the board resets and the ports show {}, so we wait; then {B} alone is followed as the
    // same board. Two or more ports fall through and start over.
    if (returningUsbBoardPort && observedUsbSerialPorts == std::set<std::string> { *returningUsbBoardPort }) {
        // Our own reset: the board is away for a moment, and what comes back alone is that board.
        if (ports.empty()) {
            // The board is still away; the observed set stays {port}, so the next turn compares
            // against the same single port until the return timer gives up.
            return;
        }
        if (ports.size() == 1) {
            const std::string from = *returningUsbBoardPort;
            // The wait is forgotten before following, so its timer cannot fire later and start
            // over; followUsbBoard replaces the port in the observed set, so the next turn sees no
            // change. The same port coming back needs no branch: it matches the observed set and
            // is dropped above.
            forgetUsbBoardReturn();
            followUsbBoard(from, *ports.begin());
            return;
        }
    }
    startOverWithPorts(ports);
}

// Everything tied to the old ports goes: the awaited return, the generation, the running check,
// the chosen model and the device. The wake-retry flag is reset, so a new board may be offered the
// manual-wake step once more.
void UsbOnboardingService::startOverWithPorts(const std::set<std::string>& ports)
{
    forgetUsbBoardReturn();
    renewGeneration();
    observedUsbSerialPorts = ports;
    cancelTask(usbProbeTask);
    publish(target, std::optional<UsbOnboardingTarget> {});
    publish(device, std::optional<UsbOnboardingDevice> {});
    // The probe image left on the board it named goes with the selection: no later board is told
    // to stop one it never ran.
    usbPersistentProbeRunning = false;
    publish(notice, std::optional<UsbOnboardingNotice> {});
    publish(needsWake, false);
    usbManualWakeRetryAttempted = false;
    if (!ports.empty()) {
        refreshUsbOnboardingCandidate();
    } else {
        publish(checkState, UsbOnboardingCheckState::waitingForDevice);
        setFlashStatus(UsbFlashStatus::Phase::idle, connectMessage);
    }
}

// Three outcomes: a run whose reset took the board off the bus is awaited rather than judged; a
// port still present means a failure of the board itself, left for the caller to report; a port
// gone means the board was pulled out, so the check starts over with the ports there now.
bool UsbOnboardingService::pulledOutDuringCheck(const BoardWhereabouts& where, const UsbError& error)
{
    if (where.mayBeReturning) {
        awaitUsbBoardReturn(where.port);
        return false;
    }
    const auto list = environment.serialPorts();
    const std::set<std::string> ports(list.begin(), list.end());
    if (ports.count(where.port) != 0) {
        return false;
    }
    // No verdict on a board that is gone: the window asks for a device again, and checks at once
    // whatever is there.
    appendLog("USB device " + where.port + " was unplugged during its check: " + error.description());
    startOverWithPorts(ports);
    return true;
}

// Starts at most one check, and none while flashing or suspended. Its finish closure runs on every
// path of the probe, including verification.
void UsbOnboardingService::refreshUsbOnboardingCandidate()
{
    if (usbFlashTask || usbMonitoringSuspended || usbProbeTask) {
        return;
    }
    publish(checkState, target ? UsbOnboardingCheckState::targetSetup : UsbOnboardingCheckState::checkingCompatibility);
    setFlashStatus(UsbFlashStatus::Phase::probing, checkingMessage);
    auto task = std::make_shared<UsbTask>();
    usbProbeTask = task;
    auto weak = weakSelf();
    probeUsbOnboardingCandidate(task, [weak, task] {
        // Cleared only by the task the handle still names: a check that replaced this one must
        // stay reachable for cancellation, and holds port changes back while it runs.
        if (UsbOnboardingService* service = alive(weak); service != nullptr && service->usbProbeTask == task) {
            service->usbProbeTask = nullptr;
        }
        task->finish();
        // The last step of every road: a port change held back during the check is handled now.
        if (UsbOnboardingService* service = alive(weak); service != nullptr && !task->isCancelled()) {
            service->handleUsbSerialPortChange();
        }
    });
}

// Re-reads the ports and takes them as observed, so every change made before this point belongs to
// this check. Exactly one port is needed: zero gives waitingForDevice, two or more give
// multipleDevices, and both clear the target and device.
void UsbOnboardingService::probeUsbOnboardingCandidate(const UsbTaskHandle& task, const std::function<void()>& finish)
{
    if (usbFlashTask) {
        finish();
        return;
    }
    auto weak = weakSelf();
    setFlashStatus(UsbFlashStatus::Phase::probing, checkingMessage);
    const auto ports = environment.serialPorts();
    observedUsbSerialPorts = std::set<std::string>(ports.begin(), ports.end());
    if (ports.size() != 1) {
        publish(target, std::optional<UsbOnboardingTarget> {});
        publish(device, std::optional<UsbOnboardingDevice> {});
        if (ports.empty()) {
            publish(checkState, UsbOnboardingCheckState::waitingForDevice);
            setFlashStatus(UsbFlashStatus::Phase::idle, connectMessage);
        } else {
            publish(checkState, UsbOnboardingCheckState::multipleDevices);
            setFlashStatus(UsbFlashStatus::Phase::idle, "Multiple USB devices detected.");
        }
        finish();
        return;
    }
    if (task->isCancelled()) {
        finish();
        return;
    }
    // The completion checks liveness, then cancellation, and follows the board to its new port
    // before judging any error, so failure reports and later steps use the name the board has now.
    probeTavrikSerialPort(task, ports.front(),
        [weak, task, probed = ports.front(), finish](
            std::optional<UsbTavrikProbeResult> answer, std::optional<UsbError> error, const BoardWhereabouts& where) {
            UsbOnboardingService* service = alive(weak);
            if (service == nullptr) {
                finish();
                return;
            }
            if (task->isCancelled()) {
                finish();
                return;
            }
            // Reaching the loader may have reset the board; the helper says where it came back.
            const std::string port = where.port;
            service->followUsbBoard(probed, port);
            if (error) {
                if (!service->pulledOutDuringCheck(where, *error)) {
                    service->applyFailureRule(task, error->description(), std::nullopt, usbHostProblemMessage(*error));
                }
                finish();
                return;
            }
            // An installation started during the probe owns the board, so the classification is
            // dropped.
            if (service->usbFlashTask) {
                finish();
                return;
            }
            service->publish(service->needsWake, false);
            if (answer->state == "tavrik") {
                // Id, path and display name are all the port, marked as already carrying Tavrik
                // firmware.
                UsbOnboardingDevice installed { port, port, port, true, std::nullopt, answer->firmwareVersion,
                    answer->bleProtocolVersion };
                if (answer->hardwareTarget) {
                    installed.target = usbOnboardingTargetFromRawValue(*answer->hardwareTarget);
                }
                // Support depends on bleProtocolVersion alone: a value of 1, or none, reports the
                // installed version (or "unknown") as no longer supported. Both cases latch
                // tavrikAlreadyInstalled.
                const bool current = answer->bleProtocolVersion && *answer->bleProtocolVersion >= 2;
                const std::string message = current ? std::string("Tavrik firmware is already installed.")
                                                    : "Tavrik firmware " + answer->firmwareVersion.value_or("unknown")
                        + " is installed. This version is no longer supported. Flash the latest firmware using the "
                          "Tavrik development tools.";
                service->latchDetectedUsbOnboardingDevice(installed, message);
                finish();
                return;
            }
            if (answer->state == "other") {
                const UsbOnboardingDevice board { port, port, port, false, std::nullopt, std::nullopt, std::nullopt };
                // Published at once, so the device stays named while the model is chosen or
                // verified.
                service->publish(service->device, std::optional<UsbOnboardingDevice>(board));
                if (!service->target) {
                    service->latchDetectedUsbOnboardingDevice(
                        board, "Compatible USB device detected. Select its model to continue.");
                    finish();
                    return;
                }
                // finish is handed on: usbProbeTask stays set, holding port changes back, until
                // verification has ended.
                service->verifyCandidate(task, port, *service->target, finish);
                return;
            }
            // Any state other than the two above is a failure with no device.
            service->applyFailureRule(
                task, "Unexpected USB probe response from " + port + ": " + answer->state, std::nullopt);
            finish();
        });
}

void UsbOnboardingService::verifyCandidate(
    const UsbTaskHandle& task, const std::string& port, UsbOnboardingTarget chosen, const std::function<void()>& done)
{
    auto weak = weakSelf();
    // Passes only when the probe says "pass" and names the chosen target's raw value: a board that
    // passes as another target fails with the probe's message, or with the mismatch text when it
    // gives none.
    runHardwareProbe(task, port, chosen,
        [weak, task, probed = port, chosen, done](std::optional<UsbHardwareProbeResult> result,
            std::optional<UsbError> error, const BoardWhereabouts& where) {
            UsbOnboardingService* service = alive(weak);
            if (service == nullptr) {
                done();
                return;
            }
            const std::string& port = where.port;
            // A cancelled verification neither follows the board nor checks for a pulled-out
            // board, and applyFailureRule drops cancelled tasks, so it publishes nothing.
            if (!task->isCancelled()) {
                // Reaching the loader resets the board: every later step goes to where it is now.
                service->followUsbBoard(probed, port);
                if (error && service->pulledOutDuringCheck(where, *error)) {
                    done();
                    return;
                }
            }
            // The unverified record for failure reports keeps the board's port on screen.
            const UsbOnboardingDevice board { port, port, port, false, std::nullopt, std::nullopt, std::nullopt };
            if (error) {
                service->applyFailureRule(task, error->description(), board, usbHostProblemMessage(*error));
            } else if (!task->isCancelled()) {
                if (result->result == "pass" && result->target == rawValue(chosen)) {
                    // Display name "Model (port)", the same form followUsbBoard rebuilds when the
                    // port changes.
                    const UsbOnboardingDevice verified { port, port, displayName(chosen) + " (" + port + ")", false,
                        chosen, std::nullopt, std::nullopt };
                    service->latchVerifiedUsbOnboardingDevice(verified, chosen);
                } else {
                    service->applyFailureRule(task,
                        result->message.value_or(
                            "Connected hardware does not match selected target " + displayName(chosen) + "."),
                        board);
                }
            }
            done();
        });
}

// Ignored for a cancelled task or while flashing. The cases are checked in order: a host problem
// first, then a chosen target, then a manual wake (offered once), and otherwise an unsupported
// device.
void UsbOnboardingService::applyFailureRule(const UsbTaskHandle& task, const std::string& failure,
    std::optional<UsbOnboardingDevice> failedDevice, std::optional<std::string> hostMessage)
{
    if (task->isCancelled() || usbFlashTask) {
        return;
    }
    // The helper's own words stay in the log whatever the window makes of them.
    appendLog("USB device check failed: " + failure);
    publish(device, std::move(failedDevice));
    publish(notice, std::optional<UsbOnboardingNotice> {});
    publish(needsWake, false);
    if (hostMessage) {
        // A host problem keeps targetSetup while a target is chosen, so the window stays on the
        // model's screen; the host's message is shown as it is instead of the probe failure text.
        publish(checkState, target ? UsbOnboardingCheckState::targetSetup : UsbOnboardingCheckState::hostProblem);
        setFlashStatus(UsbFlashStatus::Phase::failed, *hostMessage);
        publish(hostProblem, true);
        return;
    }
    if (target) {
        publish(checkState, UsbOnboardingCheckState::targetSetup);
    } else if (usbProbeMayNeedManualWake(failure) && !usbManualWakeRetryAttempted) {
        publish(checkState, UsbOnboardingCheckState::needsManualWake);
        publish(needsWake, true);
    } else {
        publish(checkState, UsbOnboardingCheckState::unsupportedDevice);
    }
    setFlashStatus(UsbFlashStatus::Phase::failed, usbProbeFailureMessage(failure));
}

bool UsbOnboardingService::usbProbeMayNeedManualWake(const std::string& failure)
{
    // A case-insensitive substring match against three bootloader phrases.
    const std::string lower = text::lowercased(failure);
    return lower.find("esp32 bootloader command") != std::string::npos
        || lower.find("failed to synchronize with the esp32 bootloader") != std::string::npos
        || lower.find("timed out waiting for the esp32 bootloader") != std::string::npos;
}

std::optional<std::string> UsbOnboardingService::usbHostProblemMessage(const UsbError& error)
{
    // Exit status helperPortUnavailableStatus: the helper's own description already says what to
    // do.
    if (error.domain() == UsbError::processDomain && error.code() == helperPortUnavailableStatus) {
        return error.description();
    }
    // Process codes of 128 and above are all treated as the helper stopping unexpectedly.
    if (error.domain() == UsbError::processDomain && error.code() >= 128) {
        return std::string("The USB helper of Tavrik Link stopped unexpectedly. Choose Try Again; if it happens "
                           "again, reinstall Tavrik Link.");
    }
    if (error.domain() == UsbError::firmwareDomain && error.code() == 11) {
        return error.description() + " Reinstall Tavrik Link.";
    }
    if (error.domain() == UsbError::usbDomain && error.code() == helperTimeoutCode) {
        return error.description() + " Unplug the device and plug it in again, or choose Try Again.";
    }
    // Any other error counts as a failure of the board.
    return std::nullopt;
}

std::string UsbOnboardingService::usbProbeFailureMessage(const std::string& failure)
{
    // Bootloader failures get reboot advice instead of the helper's raw text, which stays in the
    // log.
    if (usbProbeMayNeedManualWake(failure)) {
        return "No USB onboarding device detected. If the device was just flashed, wait for it to finish rebooting or "
               "unplug and reconnect it, then try again.";
    }
    return "No USB onboarding device detected. " + failure;
}

void UsbOnboardingService::latchDetectedUsbOnboardingDevice(UsbOnboardingDevice detected, const std::string& message)
{
    // The firmware flag picks the state: tavrikAlreadyInstalled or readyForTargetSelection.
    const bool installed = detected.hasTavrikFirmware;
    publish(device, std::optional<UsbOnboardingDevice>(std::move(detected)));
    publish(notice, std::optional<UsbOnboardingNotice> {});
    publish(checkState,
        installed ? UsbOnboardingCheckState::tavrikAlreadyInstalled : UsbOnboardingCheckState::readyForTargetSelection);
    publish(needsWake, false);
    usbManualWakeRetryAttempted = false;
    setFlashStatus(UsbFlashStatus::Phase::idle, message);
    appendLog("USB device classification completed");
}

void UsbOnboardingService::latchVerifiedUsbOnboardingDevice(UsbOnboardingDevice verified, UsbOnboardingTarget chosen)
{
    // Suspension stops new checks, and the verified-board watch lets handleUsbSerialPortChange
    // notice only the board leaving. A probe is taken to be running on the board only for the
    // lilyGoTEmbedCc1101 target.
    usbMonitoringSuspended = true;
    watchingVerifiedBoard = true;
    usbPersistentProbeRunning = chosen == UsbOnboardingTarget::lilyGoTEmbedCc1101;
    publish(target, std::optional<UsbOnboardingTarget>(chosen));
    publish(device, std::optional<UsbOnboardingDevice>(std::move(verified)));
    publish(notice, std::optional<UsbOnboardingNotice> {});
    publish(checkState, UsbOnboardingCheckState::targetSetup);
    publish(needsWake, false);
    setFlashStatus(UsbFlashStatus::Phase::idle, "");
    appendLog("USB hardware verification passed for " + rawValue(chosen) + "; automatic probing suspended");
}

void UsbOnboardingService::followUsbBoard(const std::string& from, const std::string& to)
{
    // The observed set is changed only if it held `from`, and the device only if it was on `from`.
    // For example, moving A to B turns observed {A} into {B}, and a device "Model (A)" into "Model
    // (B)"; a board with firmware or with no model gets the bare port name.
    if (from == to) {
        return;
    }
    if (observedUsbSerialPorts.erase(from) != 0) {
        observedUsbSerialPorts.insert(to);
    }
    if (!device || device->portPath != from) {
        return;
    }
    UsbOnboardingDevice moved = *device;
    moved.id = to;
    moved.portPath = to;
    moved.displayName = moved.target && !moved.hasTavrikFirmware ? displayName(*moved.target) + " (" + to + ")" : to;
    appendLog("USB device " + from + " came back as " + to);
    publish(device, std::optional<UsbOnboardingDevice>(std::move(moved)));
}

UsbOnboardingService::BoardWhereabouts UsbOnboardingService::whereaboutsAfter(
    const std::string& port, const UsbRunOutcome& outcome)
{
    // A USB_RESET line counts only in a failed run; otherwise the USB_PORT line, or the port the
    // run was given.
    if (const auto left = outcome.succeeded() ? std::nullopt : reportedUsbReset(outcome.printed)) {
        return { *left, true };
    }
    return { reportedUsbPort(outcome.printed).value_or(port), false };
}

void UsbOnboardingService::awaitUsbBoardReturn(const std::string& port)
{
    // With no return timer nothing is awaited, and the caller judges the failure as a board
    // failure.
    if (!returnTask) {
        return;
    }
    returningUsbBoardPort = port;
    returnTask->schedule(boardReturnBound, [this] {
        // Gone for longer than a reset takes: whatever the ports show now is a change like any other.
        returningUsbBoardPort.reset();
        // With the wait cleared, the return branch is no longer taken, so an empty set now starts
        // over to waitingForDevice.
        handleUsbSerialPortChange();
    });
}

void UsbOnboardingService::forgetUsbBoardReturn()
{
    returningUsbBoardPort.reset();
    if (returnTask) {
        returnTask->cancel();
    }
}

void UsbOnboardingService::beginUsbOnboarding()
{
    // Refused while flashing; otherwise it drops every selection and suspension and starts
    // monitoring again.
    if (usbFlashTask) {
        return;
    }
    renewGeneration();
    cancelSetupAndClearState();
    forgetUsbBoardReturn();
    usbMonitoringSuspended = false;
    watchingVerifiedBoard = false;
    publish(target, std::optional<UsbOnboardingTarget> {});
    publish(device, std::optional<UsbOnboardingDevice> {});
    publish(checkState, UsbOnboardingCheckState::waitingForDevice);
    usbPersistentProbeRunning = false;
    usbManualWakeRetryAttempted = false;
    setFlashStatus(UsbFlashStatus::Phase::idle, connectMessage);
    startUsbDeviceMonitoring();
    const auto ports = environment.serialPorts();
    observedUsbSerialPorts = std::set<std::string>(ports.begin(), ports.end());
    // A check starts at once only if a port is there already; otherwise monitoring picks up the
    // first board plugged in.
    if (!observedUsbSerialPorts.empty()) {
        refreshUsbOnboardingCandidate();
    }
}

void UsbOnboardingService::cancelUsbOnboarding()
{
    // The generation is kept while flashing, so the installation's progress and result still
    // publish; the flash task is not among the tasks cancelled.
    if (!usbFlashTask) {
        renewGeneration();
    }
    // The handles are copied before they are cleared, so the stop step below can wait for those
    // exact runs.
    std::vector<UsbTaskHandle> taken { usbProbeTask, usbWifiScanTask, usbWifiTestTask, usbStageTask };
    for (auto& task : taken) {
        if (task) {
            task->cancel();
        }
    }
    usbProbeTask = usbWifiScanTask = usbWifiTestTask = usbStageTask = nullptr;
    publish(wifiScanInProgress, false);
    // Only a test under way is reset; a finished verification result stays.
    if (wifiVerificationState.kind == UsbWifiVerificationState::Kind::testing) {
        publish(wifiVerificationState, UsbWifiVerificationState::idle());
    }
    // The stop step runs only while a probe is believed left on the board and a device names its
    // port.
    if (!usbPersistentProbeRunning || !device) {
        return;
    }
    const std::string port = device->portPath;
    // Cleared at once, so a second cancel does not start another stop.
    usbPersistentProbeRunning = false;
    auto cleanup = std::make_shared<UsbTask>();
    usbCleanupTask = cleanup;
    auto weak = weakSelf();
    // The probe on the board holds the port: stop it only after every cancelled run has ended.
    waitForUsbTasks(std::move(taken), [weak, cleanup, port] {
        UsbOnboardingService* service = alive(weak);
        if (service == nullptr) {
            cleanup->finish();
            return;
        }
        service->runHelper(
            cleanup, { "stop-probe", "--port", port }, std::nullopt, [weak, cleanup](UsbRunOutcome outcome) {
                if (UsbOnboardingService* service = alive(weak)) {
                    // The outcome is only logged: a failed stop changes no published state, and
                    // the cleanup task finishes on every path.
                    service->appendLog(outcome.succeeded()
                            ? std::string("Persistent RAM onboarding probe stopped")
                            : "Could not stop persistent RAM onboarding probe: " + outcome.error->description());
                }
                cleanup->finish();
            });
    });
}

void UsbOnboardingService::retryUsbOnboarding()
{
    if (usbFlashTask) {
        return;
    }
    // Marks the one manual-wake retry, so the next bootloader failure is reported as unsupported.
    if (checkState == UsbOnboardingCheckState::needsManualWake) {
        usbManualWakeRetryAttempted = true;
    }
    usbMonitoringSuspended = false;
    watchingVerifiedBoard = false;
    startUsbDeviceMonitoring();
    // A changed port set starts over and begins a check; the refresh below then starts one only if
    // none is running, so an unchanged set is still checked, and never twice.
    handleUsbSerialPortChange();
    refreshUsbOnboardingCandidate();
}

void UsbOnboardingService::setUsbOnboardingTarget(UsbOnboardingTarget chosen)
{
    // Choosing the current target again neither renews nor re-verifies.
    if (target == chosen) {
        return;
    }
    // A running installation keeps its generation and its status line: renewing the one would
    // silence the flash's progress and result, overwriting the other would hide them.
    const bool flashing = usbFlashTask != nullptr;
    if (!flashing) {
        renewGeneration();
        usbMonitoringSuspended = false;
        watchingVerifiedBoard = false;
    }
    cancelSetupAndClearState();
    publish(target, std::optional<UsbOnboardingTarget>(chosen));
    publish(checkState, UsbOnboardingCheckState::targetSetup);
    if (flashing) {
        return;
    }
    // Without a flash running, the board is checked again; with a target set, a board that answers
    // "other" goes straight on to verification.
    setFlashStatus(UsbFlashStatus::Phase::idle, "Verifying " + displayName(chosen) + "...");
    refreshUsbOnboardingCandidate();
}

void UsbOnboardingService::selectUnsupportedUsbOnboardingTarget()
{
    // Refused while flashing. The device stays listed and the suspension flags are left alone;
    // only the target is dropped and the model choice is shown again.
    if (usbFlashTask) {
        return;
    }
    renewGeneration();
    cancelSetupAndClearState();
    publish(target, std::optional<UsbOnboardingTarget> {});
    publish(checkState, UsbOnboardingCheckState::readyForTargetSelection);
    setFlashStatus(UsbFlashStatus::Phase::idle, "As of now Tavrik does not support other devices");
}

} // namespace tavrik
