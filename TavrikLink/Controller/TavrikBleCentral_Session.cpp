#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Model/RoutinePayloads.hpp"
#include "TavrikCore/Model/SyncControlPolicy.hpp"
#include "TavrikCore/Support/Json.hpp"

namespace tavrik {

namespace {

std::string_view sessionWord(SyncMode mode)
{
    switch (mode) {
    case SyncMode::load:
        return "load";
    case SyncMode::restore:
        return "restore";
    case SyncMode::control:
        return "connection";
    }
    return "load";
}

constexpr std::string_view restoreNeedsV9 = "Update Tavrik firmware before restoring schema v9 backups.";

// The fewest bytes a restore carrying these routines can take: every step is written with all its
// fields, none shorter than its empty value.
std::size_t leastRestoreLength(const std::map<std::uint32_t, RoutineDetailModel>& routines)
{
    static const std::size_t leastStep = dumpJson(toJson(RoutineStepPayload {})).size();
    std::size_t steps = 0;
    for (const auto& [id, routine] : routines) {
        steps += routine.steps.size();
    }
    return steps * leastStep;
}

} // namespace

void TavrikBleCentral::beginSession(SyncMode mode)
{
    resetConnectionState();
    if (mode == SyncMode::load) {
        // Loaded again with edits waiting (trying again after the device was not reached): they
        // are kept and go first once the device is back.
        holdEditsWhileAway();
        giveUpHeldWork(UnsentEdits::kept);
    } else if (mode == SyncMode::restore) {
        giveUpHeldWork();
    }
    endTagScanForNewLoad();
    if (mode == SyncMode::load) {
        // Marked first: no observer takes the tables emptied below for the device's data.
        setHasLoadedData(false);
        resetScheduleState();
        resetTagState();
        resetRoutineState();
        baselineSnapshot_.reset();
        didOfferTimeSyncForCurrentLoad_ = false;
    }
    sessionMode_ = mode;
    setSyncMode(mode);
    syncCode_ = drawSyncCode();
    setSyncStage(SyncStage::waitingForDevice());
    setStatusText("Waiting for Tavrik");
    appendLog("Starting " + std::string(sessionWord(mode)) + " session", true);
    if (mode == SyncMode::load) {
        // Edits still in their debounce join the queue, so that they too go before the load.
        commandPath_.flushAll();
        reportKeptEdits();
    }
    startScanningIfPossible();
}

void TavrikBleCentral::startRestoreSession()
{
    if (isReviewDemo_) {
        renewBaseline();
        updateStatus("App Review demo \u00b7 imported locally");
        return;
    }
    if (!deviceSyncDataVersion_ || *deviceSyncDataVersion_ < 9) {
        setSyncStage(SyncStage::failed(std::string(restoreNeedsV9)));
        return;
    }
    if (link().attached() && !link().supportsRestore()) {
        setSyncStage(SyncStage::failed("Use Open backup in Tavrik Simulator to import data."));
        return;
    }
    giveUpHeldWork();
    deactivateTagScanSession();
    setTagScanState(TagScanState::idle());
    sessionMode_ = SyncMode::restore;
    setSyncMode(SyncMode::restore);
    syncCode_ = isConnected_ && hasLoadedData_ ? std::string() : drawSyncCode();
    if (isConnected_) {
        setSyncStage(SyncStage::connecting());
        setStatusText("Starting restore");
    } else {
        setSyncStage(SyncStage::waitingForDevice());
        setStatusText("Waiting for Tavrik");
    }
    appendLog("Starting restore session", true);
    if (isConnected_ && link().attached()) {
        sendSyncStart();
    } else {
        startScanningIfPossible();
    }
}

void TavrikBleCentral::sendSyncStart()
{
    if (!sessionMode_ || !syncCode_) {
        setSyncStage(SyncStage::failed("Missing connect info"));
        return;
    }
    std::optional<ReliableDeliveryOffer> delivery;
    if (!localLink_->attached() && activeBleProfile_ == TavrikBleProtocolProfile::secureV2) {
        delivery = ReliableDeliveryOffer { 1, bluetoothLink_->channel().reliableSession(), 4 };
    }
    const SyncStartEnvelope envelope(std::string(syncModeText(*sessionMode_)), *syncCode_, delivery);
    const bool accepted = link().sendMessage(toJson(envelope));
    if (!accepted) {
        setSyncStage(SyncStage::failed("Failed to start connection"));
        return;
    }
    setSyncStage(SyncStage::connecting());
    updateStatus("Starting sync");
    if (sessionMode_ == SyncMode::load) {
        editsDuringLoad_ = EditsDuringLoad {};
        loadAnswer_ = LoadAnswer::awaited;
    }
    // A device that never answers must not leave the load or restore waiting for ever.
    if (sessionMode_ == SyncMode::load || sessionMode_ == SyncMode::restore) {
        armSyncBound();
    }
}

void TavrikBleCentral::armSyncBound()
{
    claims_.arm(sessionMode_ == SyncMode::restore ? LinkClaim::restore : LinkClaim::load);
}

void TavrikBleCentral::disarmSyncBound()
{
    claims_.disarm(LinkClaim::load);
    claims_.disarm(LinkClaim::restore);
}

bool TavrikBleCentral::heldElsewhere(LinkClaim claim) const
{
    switch (claim) {
    case LinkClaim::load:
        return sessionMode_ == SyncMode::load;
    case LinkClaim::restore:
        return sessionMode_ == SyncMode::restore;
    case LinkClaim::commandConnection:
        return sessionMode_ == SyncMode::control;
    case LinkClaim::wifiRequest:
        return wifiRequests_.isBusy();
    case LinkClaim::firmwareTransfer:
        return firmwareUpload_->isActive();
    case LinkClaim::routineControl:
    case LinkClaim::tagScan:
        return false;
    }
    return false;
}

void TavrikBleCentral::handleExpiredClaim(LinkClaim claim, const std::string& failure)
{
    switch (claim) {
    case LinkClaim::load: {
        // Data already on screen is not failed by a reload that falls silent: its own guard ends it.
        if (isConnected_ && sessionMode_ == SyncMode::load && !hasLoadedData_) {
            failIncompleteLoad(failure);
        }
        break;
    }
    case LinkClaim::restore:
        if (sessionMode_ == SyncMode::restore) {
            // A device that fell silent is let go of: the data are read again once it is found anew.
            failRestore(failure, false);
        }
        break;
    case LinkClaim::routineControl:
        endRoutineExchange();
        setRoutineError(failure);
        finishControlSessionIfIdle();
        break;
    case LinkClaim::commandConnection:
        failUnreachedCommandConnection(failure);
        break;
    case LinkClaim::tagScan:
        // The scan's view shows why it ended; the keep-alives stop and the link is free again.
        setTagScanState(TagScanState::failed(failure));
        deactivateTagScanSession();
        break;
    case LinkClaim::wifiRequest:
    case LinkClaim::firmwareTransfer:
        break;
    }
}

void TavrikBleCentral::failIncompleteLoad(const std::string& message)
{
    // Data that could not be read already failed the load with a more specific text; it stands.
    const std::string shown
        = syncStage_.kind() == SyncStage::Kind::failed && sessionMode_ ? syncStage_.failureMessage() : message;
    isExpectingResetDisconnect_ = targetPeripheral_ != nullptr && isConnected_;
    resetConnectionState();
    clearSessionFields();
    setSyncStage(SyncStage::failed(shown));
    updateStatus("Sync incomplete");
    appendLog(shown, true);
    deliverWorkHeldBySession();
}

bool TavrikBleCentral::passesOverLoadAnswer(const std::string& type)
{
    const bool ends = type == "sync_done" || type == "sync_error";
    if (loadAnswer_ == LoadAnswer::passedOver) {
        appendLog("Passing over " + type + " of the load the import replaced", true);
        if (ends) {
            loadAnswer_ = LoadAnswer::none;
        }
        return true;
    }
    if (ends) {
        loadAnswer_ = LoadAnswer::none;
    }
    return false;
}

void TavrikBleCentral::handleSyncControl(const Data& payload, const std::string& fallback)
{
    const std::optional<std::string> mode
        = sessionMode_ ? std::optional<std::string>(syncModeText(*sessionMode_)) : std::nullopt;
    const SyncControlOutcome outcome = SyncControlPolicy::evaluate(
        payload, mode, syncCode_, hasLoadedData_, claims_.taken(LinkClaim::commandConnection));
    const bool hadSession = sessionMode_.has_value();
    const auto endSession = [this] {
        renewBaseline();
        clearSessionFields();
    };
    switch (outcome.kind()) {
    case SyncControlOutcome::Kind::failed:
        if (sessionMode_ == SyncMode::restore) {
            failRestore(outcome.failureMessage(), true);
            break;
        }
        setSyncStage(SyncStage::failed(outcome.failureMessage()));
        clearSessionFields();
        break;
    case SyncControlOutcome::Kind::staleError:
        appendLog("Ignoring stale sync error for code " + outcome.staleCode(), true);
        break;
    case SyncControlOutcome::Kind::waiting:
        // The device answered; it now waits for its user and reports its own time-out.
        disarmSyncBound();
        setSyncStage(SyncStage::connecting());
        updateStatus("Starting sync");
        break;
    case SyncControlOutcome::Kind::ready:
        setSyncStage(SyncStage::transferring());
        if (sessionMode_ == SyncMode::load) {
            armSyncBound();
            updateStatus("Loading data");
        } else {
            updateStatus("Connected");
        }
        if (sessionMode_ == SyncMode::control) {
            sendHeldCommands();
        } else if (sessionMode_ == SyncMode::restore) {
            sendSyncRestore();
        }
        break;
    case SyncControlOutcome::Kind::incompleteLoad:
        failIncompleteLoad(
            "Tavrik finished sending, but some data was missing. Enable connection mode on Tavrik and try again.");
        break;
    case SyncControlOutcome::Kind::restored:
        disarmSyncBound();
        setSyncStage(SyncStage::completed());
        updateStatus("Imported data saved");
        endSession();
        break;
    case SyncControlOutcome::Kind::controlPending:
        setSyncStage(SyncStage::transferring());
        break;
    case SyncControlOutcome::Kind::controlCompleted:
        setSyncStage(SyncStage::completed());
        endSession();
        break;
    case SyncControlOutcome::Kind::completed:
        setSyncStage(SyncStage::idle());
        clearSessionFields();
        break;
    case SyncControlOutcome::Kind::confirmationTimedOut:
        appendLog("Sync timed out", true);
        if (sessionMode_ == SyncMode::restore) {
            // The device no longer waits, and the window shows data it never took.
            failRestore("Sync timed out", false);
            break;
        }
        if (!hasLoadedData_) {
            // Nothing was loaded and the device no longer waits: the link is let go of, and the
            // window offers to try again.
            isExpectingResetDisconnect_ = targetPeripheral_ != nullptr && isConnected_;
            resetConnectionState();
            clearSessionFields();
            setSyncStage(SyncStage::failed("Sync timed out"));
            updateStatus("Bluetooth ready");
            break;
        }
        setSyncStage(SyncStage::idle());
        updateStatus("Bluetooth ready");
        clearSessionFields();
        break;
    case SyncControlOutcome::Kind::unknown:
        appendLog("[ble:data] unhandled sync payload " + fallback, true);
        break;
    }
    if (hadSession && !sessionMode_) {
        deliverWorkHeldBySession();
    }
}

void TavrikBleCentral::sendSyncRestore()
{
    if (!deviceSyncDataVersion_ || *deviceSyncDataVersion_ < 9) {
        failRestore(std::string(restoreNeedsV9), true);
        return;
    }
    if (!syncCode_) {
        failRestore("Missing restore code", true);
        return;
    }
    // A restore the link could never carry is refused before it is built: building the message of
    // a very large backup would hold the window for seconds only to have the link refuse it.
    if (const auto limit = link().maximumMessageLength()) {
        if (const std::size_t least = leastRestoreLength(routineDetails_); least > *limit) {
            appendLog("Restore too large to send (at least " + std::to_string(least) + " bytes; at most "
                    + std::to_string(*limit) + " fit in one message)",
                true);
            failRestore("Failed to restore data", true);
            return;
        }
    }
    const SyncSnapshot snapshot = currentSnapshot();
    const SyncRestoreEnvelope envelope(
        *syncCode_, snapshot.settings, storeSnapshot_, snapshot.schedules, snapshot.tags, snapshot.routines);
    const bool accepted = link().sendMessage(toJson(envelope));
    if (!accepted) {
        failRestore("Failed to restore data", true);
        return;
    }
    setSyncStage(SyncStage::transferring());
    updateStatus("Restoring data");
    // From here on every frame the device takes starts the wait again (restoreProgressed).
    armSyncBound();
}

void TavrikBleCentral::restoreProgressed()
{
    // A restore may take far longer to send than one wait over a slow link: the bound runs from
    // the last frame the device took, not from the message.
    if (sessionMode_ == SyncMode::restore && claims_.isArmed(LinkClaim::restore)) {
        armSyncBound();
    }
}

bool TavrikBleCentral::dropEditsOfImportedData()
{
    commandPath_.flushAll();
    const bool dropped = !commandPath_.queued().empty();
    dropQueuedCommands();
    claims_.set(LinkClaim::commandConnection, pendingRoutineCommand_ || pendingClockCommand_);
    return dropped;
}

void TavrikBleCentral::failRestore(const std::string& reason, bool keepLink)
{
    // Edits of the imported data waited for the restore; they go with it.
    const bool editsDropped = dropEditsOfImportedData();
    const std::string told = editsDropped ? reason + " Changes made to the imported data were not saved." : reason;
    // Published while the session is still a restore, so the window tells it as a failed restore.
    setSyncStage(SyncStage::failed(told));
    appendLog("Restore failed: " + reason, true);
    disarmSyncBound();
    clearSessionFields();
    // The window shows imported data the device may not hold: its own data are read again, over
    // the open link when it still serves, else from a fresh start once the device is found again.
    if (keepLink && isDeviceAttached()) {
        updateStatus("Restore failed");
        restoreFailureReload_ = true;
        reloadAfterRefusedChange();
        return;
    }
    readDeviceDataAfresh();
}

void TavrikBleCentral::readDeviceDataAfresh()
{
    isExpectingResetDisconnect_ = targetPeripheral_ != nullptr && isConnected_;
    resetLocalData(true);
    beginSession(SyncMode::load);
}

void TavrikBleCentral::deliverWorkHeldBySession()
{
    if (sessionMode_) {
        return;
    }
    if (!claims_.taken(LinkClaim::commandConnection) && commandPath_.queued().empty() && !pendingRoutineCommand_
        && !pendingClockCommand_ && !wifiRequests_.hasHeld()) {
        return;
    }
    if (!isDeviceAttached()) {
        giveUpHeldWork();
        return;
    }
    startCommandConnection();
    if (claims_.taken(LinkClaim::commandConnection)) {
        finishControlSessionIfIdle();
    }
}

void TavrikBleCentral::giveUpHeldWork(UnsentEdits edits)
{
    if (edits == UnsentEdits::givenUp) {
        dropQueuedCommands();
    }
    claims_.release(LinkClaim::commandConnection);
    endRoutineExchange();
    pendingClockCommand_.reset();
}

void TavrikBleCentral::finishControlSessionIfIdle()
{
    if (pendingRoutineCommand_ || claims_.taken(LinkClaim::routineControl) || pendingClockCommand_
        || wifiRequests_.isBusy()) {
        claims_.take(LinkClaim::commandConnection);
        return;
    }
    claims_.set(LinkClaim::commandConnection, !commandPath_.queued().empty());
    // A load or restore that runs beside the command connection ends on its own answers.
    if (claims_.taken(LinkClaim::commandConnection) || sessionMode_ == SyncMode::load
        || sessionMode_ == SyncMode::restore) {
        return;
    }
    renewBaseline();
    setSyncStage(SyncStage::completed());
    clearSessionFields();
}

} // namespace tavrik
