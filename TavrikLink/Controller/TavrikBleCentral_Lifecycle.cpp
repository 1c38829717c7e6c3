#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Support/Text.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace tavrik {

void TavrikBleCentral::recordUserInteraction()
{
    linkEnd_.restart();
}

void TavrikBleCentral::showIdleCountdown(std::optional<int> seconds)
{
    publish(idleDisconnectSecondsRemaining_, seconds, &TavrikBleCentral::idleDisconnectSecondsRemainingChanged);
}

bool TavrikBleCentral::shouldScheduleIdleDisconnect() const
{
    return isConnected_ && hasLoadedData_ && !localLink_->attached();
}

bool TavrikBleCentral::isLinkHeldByWork() const
{
    // A firmware download does not use the link yet, and an open time-sync notice may still send;
    // both keep the link for what follows.
    return claims_.any() || isFirmwareBusy() || timeSyncNotice_.has_value() || pendingClockCommand_.has_value();
}

void TavrikBleCentral::giveUpRefusedEdits()
{
    // Edits the link keeps refusing must not hold it for ever: one more try, then they are given up.
    if (!sessionMode_ && !commandPath_.queued().empty() && isDeviceAttached()) {
        deliverQueuedCommands();
        dropQueuedCommands();
        claims_.set(LinkClaim::commandConnection, pendingRoutineCommand_ || pendingClockCommand_);
    }
}

void TavrikBleCentral::disconnectAndReturnToLoad(std::string_view command, const std::string& logMessage)
{
    if (linkEnd_.isLettingGo()) {
        return;
    }
    appendLog(logMessage, true);
    linkEnd_.stop();
    // After the idle minute the same device comes back; after an eject maybe another one.
    const UnsentEdits edits = command == "eject" ? UnsentEdits::givenUp : UnsentEdits::kept;
    letGoOfDevice(
        command, LinkEnd::disconnectGrace, [this, edits](const std::vector<CommandPath::Unanswered>& leftUnanswered) {
            resetLocalData(true, edits, leftUnanswered);
            if (isReviewDemo_) {
                beginReviewDemo();
            } else {
                beginSession(SyncMode::load);
            }
        });
}

void TavrikBleCentral::letGoOfDevice(std::string_view command, std::chrono::milliseconds grace,
    std::function<void(const std::vector<CommandPath::Unanswered>&)> then)
{
    sendWaitingEdits();
    const bool accepted = link().sendCommand("system", command);
    // Only a link that is up reports its end; a connect still pending is given up without a word.
    if (targetPeripheral_ && isConnected_) {
        isExpectingResetDisconnect_ = true;
    }
    // A settings change past its bound stands, as at any time; any other command is waited for
    // until its bound, and one past it is told as unanswered once the wait is over.
    commandPath_.settleSettingsPastBound();
    afterLettingGo_ = std::move(then);
    // A device that did not take the command answers nothing more: the link is cut at once.
    const std::chrono::milliseconds now = scheduler.now();
    const std::chrono::milliseconds bound = accepted
        ? std::max(commandPath_.lastAnswerDue().value_or(now) - now, std::chrono::milliseconds::zero())
        : std::chrono::milliseconds(0);
    linkEnd_.letGo(
        accepted ? grace : std::chrono::milliseconds(0), bound, [this](LinkEnd::Settled how) { finishLettingGo(how); });
}

void TavrikBleCentral::finishLettingGo(LinkEnd::Settled how)
{
    // Letting go of the link, the device answered or took everything sent before. Past the bound or
    // with the link lost, what it left unanswered may not have reached it; a settings change, which
    // it answers only to refuse, stands once the grace has passed without a refusal.
    // A refusal held until now is placed here, and told with those of the wait.
    placingLastRefusals_ = true;
    std::vector<CommandPath::Unanswered> unanswered
        = commandPath_.takeUnanswered(how != LinkEnd::Settled::lostWithinGrace);
    placingLastRefusals_ = false;
    if (how == LinkEnd::Settled::answered || how == LinkEnd::Settled::letGo) {
        // What is left are settings changes the device took without a word.
        unanswered.clear();
    }
    const auto then = std::exchange(afterLettingGo_, {});
    if (then) {
        then(unanswered);
    }
}

void TavrikBleCentral::showWaitingForAnswers(bool waiting)
{
    publish(awaitingAnswersText_, waiting ? std::optional(std::string(awaitingAnswers)) : std::nullopt,
        &TavrikBleCentral::awaitingAnswersTextChanged);
}

void TavrikBleCentral::settleBeforeQuit(std::function<void()> then)
{
    if (linkEnd_.isLettingGo()) {
        // Disconnect Tavrik or the idle minute lets go of the device already: the quit takes the
        // wait over and asks about what that would have told; should the user stay, it goes on as
        // it would have. A second quit while one waits asks nothing more.
        if (!std::exchange(quitWaitsForLettingGo_, true)) {
            afterLettingGo_ = [this, before = std::move(afterLettingGo_), then = std::move(then)](
                                  const std::vector<CommandPath::Unanswered>& unanswered) {
                askAfterLettingGo(unanswered, [this, before] {
                    if (before) {
                        before({});
                    }
                });
                then();
            };
        }
        return;
    }
    const bool waiting
        = commandPath_.awaitingAnswers(true) || !commandPath_.queued().empty() || commandPath_.debouncedCount() > 0;
    if (isReviewDemo_ || isPreparingForTermination_ || !isDeviceAttached() || !waiting) {
        then();
        return;
    }
    appendLog("Letting Tavrik answer what it was sent before quitting", true);
    linkEnd_.stop();
    quitWaitsForLettingGo_ = true;
    letGoOfDevice("disconnect", LinkEnd::quitGrace,
        [this, then = std::move(then)](const std::vector<CommandPath::Unanswered>& unanswered) {
            askAfterLettingGo(unanswered, [this] {
                resetLocalData(true, UnsentEdits::kept);
                beginSession(SyncMode::load);
            });
            then();
        });
}

void TavrikBleCentral::askAfterLettingGo(
    const std::vector<CommandPath::Unanswered>& unanswered, std::function<void()> stay)
{
    quitWaitsForLettingGo_ = false;
    // What the device did not take is held for it, should the user stay; the data stay on screen
    // behind the question.
    holdEditsWhileAway(std::exchange(unansweredAtLinkEnd_, {}), unanswered);
    resetConnectionState();
    stayAfterQuit_ = std::move(stay);
}

void TavrikBleCentral::resumeAfterQuitQuestion()
{
    const std::function<void()> stay = std::exchange(stayAfterQuit_, {});
    if (stay && !isPreparingForTermination_) {
        stay();
    }
}

bool TavrikBleCentral::canEjectTavrik() const
{
    if (linkEnd_.isLettingGo()) {
        return false;
    }
    return isConnected_ || targetPeripheral_ || claims_.any() || localLink_->attached() || hasLoadedData_;
}

void TavrikBleCentral::ejectTavrik()
{
    if (isReviewDemo_) {
        endReviewDemo();
        return;
    }
    disconnectAndReturnToLoad("eject", "Ejecting Tavrik Bluetooth session");
}

void TavrikBleCentral::prepareForAppTermination(std::function<void()> completion)
{
    // A second quit request while the first runs waits for the same end.
    const bool running = terminationCompletions_ != nullptr;
    if (!running) {
        terminationCompletions_ = std::make_shared<std::vector<std::function<void()>>>();
    }
    if (completion) {
        terminationCompletions_->push_back(std::move(completion));
    }
    if (running) {
        return;
    }
    isPreparingForTermination_ = true;
    appendLog("Preparing Tavrik Bluetooth session for app termination", true);
    firmwareUpload_->resetFirmwareSession();
    const auto completions = terminationCompletions_;
    // The service may answer after the controller is gone.
    usbOnboarding_->prepareForAppTermination([self = QPointer<TavrikBleCentral>(this), this, completions] {
        if (!self) {
            finishAppTermination(*completions);
            return;
        }
        linkEnd_.stopForQuit();
        if (sessionMode_ == SyncMode::restore) {
            // The quit cuts the restore short: the device keeps its own data, which these edits
            // are not about.
            dropEditsOfImportedData();
        }
        const auto quit = [this, completions](const std::vector<CommandPath::Unanswered>& leftUnanswered) {
            if (const std::vector<std::string> unsent = unsentAtQuit(leftUnanswered); !unsent.empty()) {
                appendLog("Quitting with changes that have not reached Tavrik: " + text::joined(unsent, "; "), true);
            }
            releaseLinkForTermination();
            finishAppTermination(*completions);
        };
        // Letting go already: the quit ends it.
        if (linkEnd_.isLettingGo()) {
            afterLettingGo_ = quit;
            return;
        }
        if (link().attached()) {
            letGoOfDevice("disconnect", LinkEnd::quitGrace, quit);
            return;
        }
        quit({});
    });
}

void TavrikBleCentral::releaseLinkForTermination()
{
    if (targetPeripheral_) {
        central.cancelPeripheralConnection(targetPeripheral_);
    }
    central.stopScan();
    bluetoothLink_->detach();
    terminationCompletions_.reset();
}

void TavrikBleCentral::finishAppTermination(std::vector<std::function<void()>>& completions)
{
    const std::vector<std::function<void()>> pending = std::move(completions);
    completions.clear();
    for (const auto& completion : pending) {
        completion();
    }
}

void TavrikBleCentral::startCommandConnection()
{
    if (isReviewDemo_) {
        return;
    }
    if (isConnected_) {
        sendHeldCommands();
        return;
    }
    claims_.take(LinkClaim::commandConnection);
    // A device that is never found must not leave the edit waiting for ever.
    claims_.arm(LinkClaim::commandConnection);
    clearSessionFields();
    setSyncStage(SyncStage::connecting());
    setStatusText("Connecting to Tavrik");
    startScanningIfPossible();
}

void TavrikBleCentral::failUnreachedCommandConnection(const std::string& failure)
{
    // A session that began meanwhile has the link now.
    if (sessionMode_) {
        return;
    }
    appendLog(failure, true);
    isExpectingResetDisconnect_ = targetPeripheral_ != nullptr && isConnected_;
    resetConnectionState();
    // What waited is not saved, and each pane where it was made says so until it is: the edits stay
    // queued, for trying again to send them.
    for (const AtomicCommand& command : commandPath_.queued()) {
        logNotSent(command);
        refusedSavesWaiting_.insert(command.channel);
    }
    reportKeptEdits();
    giveUpHeldWork(UnsentEdits::kept);
    setSyncStage(SyncStage::failed(failure));
    updateStatus("Tavrik not reached");
}

void TavrikBleCentral::resetLocalData(
    bool preserveExpectedDisconnect, UnsentEdits edits, const std::vector<CommandPath::Unanswered>& leftUnanswered)
{
    // What the device has not taken is held for it, an edit it has not answered by now too; when the
    // window lets go of it, each pane where such an edit was made says so, as it does of a change
    // the device refused as it was let go.
    std::vector<CommandPath::Unanswered> unanswered = std::exchange(unansweredAtLinkEnd_, {});
    for (CommandPath::Unanswered& command : commandPath_.forgetUnanswered(LinkEnd::disconnectGrace)) {
        unanswered.push_back(std::move(command));
    }
    holdEditsWhileAway(unanswered, leftUnanswered);
    tellRefusedWhileLettingGo();
    stayAfterQuit_ = {};
    if (edits == UnsentEdits::givenUp) {
        giveUpHeldEdits(NotSent::disconnected);
    }
    loadedDevice_.reset();
    publish(deviceRefusal_, std::nullopt, &TavrikBleCentral::deviceRefusalChanged);
    resetConnectionState();
    clearSessionFields();
    setSyncStage(SyncStage::idle());

    giveUpHeldWork(edits);
    pendingRoutineDetailSignatures_.clear();
    unconfirmedRoutineBases_.clear();
    tagScanKeepaliveTask_.cancel();
    setStatusText("Bluetooth idle");

    // Marked first: no observer takes the tables emptied below for the device's data.
    setHasLoadedData(false);
    resetScheduleState();
    resetTagState();
    resetRoutineState();
    baselineSnapshot_.reset();
    storeSnapshot_.reset();

    publish(legacyFirmwareUpgradeRequired_, false, &TavrikBleCentral::legacyFirmwareUpgradeRequiredChanged);
    publish(backupMigrationWarnings_, std::vector<std::string> {}, &TavrikBleCentral::backupMigrationWarningsChanged);
    publish(deviceFirmwareVersion_, std::nullopt, &TavrikBleCentral::deviceFirmwareVersionChanged);
    publish(deviceHardwareTarget_, FirmwareHardwareTarget::m5StickC, &TavrikBleCentral::deviceHardwareTargetChanged);
    publish(timeSyncNotice_, std::nullopt, &TavrikBleCentral::timeSyncNoticeChanged);
    publish(wifiSupported_, false, &TavrikBleCentral::wifiSupportedChanged);
    publish(wifiCredentialCapacity_, std::int64_t { 0 }, &TavrikBleCentral::wifiCredentialCapacityChanged);
    publish(savedWifiCredentials_, std::vector<WifiCredentialSummary> {}, &TavrikBleCentral::savedWifiCredentialsChanged);
    publish(killSwitchSupported_, false, &TavrikBleCentral::killSwitchSupportedChanged);
    publish(killSwitchUid_, std::string(), &TavrikBleCentral::killSwitchUidChanged);
    publish(routineStartTagsSupported_, false, &TavrikBleCentral::routineStartTagsSupportedChanged);
    publish(deviceSyncDataVersion_, std::nullopt, &TavrikBleCentral::deviceSyncDataVersionChanged);
    publish(nearbyWifiNetworks_, std::vector<WifiScannedNetwork> {}, &TavrikBleCentral::nearbyWifiNetworksChanged);

    resetWifiRequestState();
    publish(wifiSettingsMessage_, std::nullopt, &TavrikBleCentral::wifiSettingsMessageChanged);
    publish(wifiConnectionNotice_, std::nullopt, &TavrikBleCentral::wifiConnectionNoticeChanged);
    publish(wifiValidationFailure_, std::nullopt, &TavrikBleCentral::wifiValidationFailureChanged);
    publish(wifiLastSavedSsid_, std::nullopt, &TavrikBleCentral::wifiLastSavedSsidChanged);
    failedWifiCandidate_.reset();
    didShowWifiFailureForCurrentSession_ = false;
    didOfferTimeSyncForCurrentLoad_ = false;

    nextLocalScheduleId_ = 1;
    nextLocalRoutineId_ = 1;

    // An install stopped here must not leave its progress text up.
    const bool stopsInstall = isFirmwareBusy();
    if (stopsInstall) {
        firmwareUpload_->cancel(availableFirmwareAsset_);
    } else {
        firmwareUpload_->resetFirmwareSession();
    }
    // The offer was made to the board that is gone: the next board, maybe another one, is offered
    // what a program that has seen no board offers, until its own data is loaded.
    publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
    if (firmwareCatalog_) {
        const FirmwareUploadStatus stopped = firmwareUpload_->status();
        selectFirmwareAssetForConnectedTarget();
        if (stopsInstall) {
            firmwareUpload_->replaceStatus(stopped);
        }
    } else {
        publish(availableFirmwareAsset_, std::nullopt, &TavrikBleCentral::availableFirmwareAssetChanged);
    }
    linkEnd_.stop();
    if (!preserveExpectedDisconnect) {
        isExpectingResetDisconnect_ = false;
    }
    usbOnboarding_->reset();
}

void TavrikBleCentral::resetConnectionState()
{
    loadAnswer_ = LoadAnswer::none;
    cancelSlicedLoad();
    commandPath_.forgetUnanswered();
    disarmSyncBound();
    claims_.resetConnectFailures();
    if (targetPeripheral_) {
        central.cancelPeripheralConnection(targetPeripheral_);
    }
    central.stopScan();
    targetPeripheral_.reset();
    activeBleProfile_.reset();
    bluetoothLink_->detach();
    localLink_->disconnect();
    setIsConnected(false);
}

void TavrikBleCentral::updateStatus(const std::string& text)
{
    setStatusText(text);
}

} // namespace tavrik
