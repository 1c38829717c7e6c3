/*
 * Sends routine, clock and tag commands over the Bluetooth link, using claims to keep these tasks
 * from overlapping. A routine command is refused while a session, tag scan or firmware upload
 * runs. Otherwise it is held in pendingRoutineCommand_ with the command-connection claim taken,
 * and sent at once if a device is attached or left pending for sendHeldCommands while a connection
 * is started. Accepted routine and scan requests register with commandPath_ to await the device's
 * answer.
 */
#include "TavrikLink/Controller/TavrikBleCentral.hpp"

namespace tavrik {

void TavrikBleCentral::startRoutineControl(const std::string& command)
{
    if (sessionMode_ || claims_.taken(LinkClaim::tagScan) || firmwareUpload_->isActive()) {
        setRoutineError("Finish the current Bluetooth task first");
        return;
    }
    // Clears any earlier error so a stale message does not outlive a new attempt.
    setRoutineError(std::nullopt);
    pendingRoutineCommand_ = command;
    claims_.take(LinkClaim::commandConnection);
    if (isDeviceAttached()) {
        sendPendingRoutineCommand();
        return;
    }
    startCommandConnection();
}

void TavrikBleCentral::sendPendingRoutineCommand()
{
    if (!pendingRoutineCommand_) {
        return;
    }
    // Copied and cleared before sending, so this path sends each held command at most once.
    const std::string command = *pendingRoutineCommand_;
    pendingRoutineCommand_.reset();
    sendRoutineCommand(command);
}

void TavrikBleCentral::sendHeldCommands()
{
    sendAtomicCommandsIfNeeded();
    sendPendingRoutineCommand();
    sendPendingClockCommandIfNeeded();
    sendPendingWifiRequestIfNeeded();
}

void TavrikBleCentral::sendRoutineCommand(const std::string& command)
{
    const bool accepted = link().sendCommand("routine", command);
    if (accepted) {
        commandPath_.awaitAnswer(CommandPath::Request::routineStart, AtomicCommandChannel::routine, command);
        // A device that never answers must not hold the link for ever.
        claims_.take(LinkClaim::routineControl);
        claims_.arm(LinkClaim::routineControl);
        return;
    }
    // On a refused send both claims are released and the command dropped, so the next
    // startRoutineControl starts from a clean state.
    claims_.release(LinkClaim::routineControl);
    setRoutineError("Failed to send routine command");
    claims_.release(LinkClaim::commandConnection);
    pendingRoutineCommand_.reset();
}

void TavrikBleCentral::endRoutineExchange()
{
    pendingRoutineCommand_.reset();
    claims_.release(LinkClaim::routineControl);
}

void TavrikBleCentral::sendPendingClockCommandIfNeeded()
{
    if (!pendingClockCommand_) {
        return;
    }
    // The time is read now, not when the user accepted: the connection may have taken a while.
    const std::string command = currentClockCommand().value_or(*pendingClockCommand_);
    pendingClockCommand_.reset();
    const bool accepted = link().sendCommand("clock", command);
    if (accepted) {
        appendLog("Sent clock update to Tavrik", true);
    } else {
        appendLog("Could not send clock update to Tavrik", true);
        // Kept for a retry; the next attempt reads the time again through currentClockCommand.
        pendingClockCommand_ = command;
    }
    finishControlSessionIfIdle();
}

bool TavrikBleCentral::sendTagCommand(const std::string& command)
{
    const bool accepted = link().sendCommand("tag", command);
    if (accepted) {
        // Only scan commands await an answer and arm a claim; other tag commands just return true.
        if (command.starts_with("scan")) {
            commandPath_.awaitAnswer(CommandPath::Request::tagScan, AtomicCommandChannel::tag, command);
            setTagScanState(TagScanState::requesting());
            // A device that never answers must not hold the link for ever.
            claims_.arm(LinkClaim::tagScan);
        }
        return true;
    }
    setTagScanState(TagScanState::failed("Failed to send tag command"));
    // A kill-switch scan ends its whole session on failure, while other purposes keep it open.
    if (tagScanPurpose_ == TagScanPurpose::killSwitch) {
        deactivateTagScanSession();
    }
    return false;
}

} // namespace tavrik
