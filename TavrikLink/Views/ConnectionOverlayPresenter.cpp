/*
 * Maps a snapshot of the controller state to what the connection overlay shows, with no state of
 * its own between calls. Two predicates decide whether the legacy-upgrade card or the load overlay
 * replaces the main content. `overlay` picks the status line for the current sync stage, using the
 * message helpers for the transfer and completion wording. It then adds the back row, the USB
 * setup, the new-board section, Try Again and any Bluetooth problem text. `legacyUpgradeCard`
 * gathers the warnings and the name of the saved backup.
 */
#include "TavrikLink/Views/ConnectionOverlayPresenter.hpp"

#include "TavrikLink/Views/BluetoothAvailabilityText.hpp"

#include <filesystem>

namespace tavrik {

bool ConnectionOverlayPresenter::shouldShowLegacyUpgrade(const ContentViewPresenter::ControllerState& controller)
{
    // The card waits until data has loaded, so a required upgrade with nothing read yet still goes
    // through the load overlay.
    return controller.legacyFirmwareUpgradeRequired && controller.hasLoadedData;
}

bool ConnectionOverlayPresenter::shouldShowLoadOverlay(const ContentViewPresenter::ControllerState& controller)
{
    // A load with data on screen reads the device's values again beneath them: the window stays,
    // and its title bar tells the progress.
    return !controller.hasLoadedData || controller.syncMode == SyncMode::control;
}

std::string ConnectionOverlayPresenter::transferringMessage(const std::optional<SyncMode>& mode)
{
    // An empty mode (no session) matches neither comparison and falls through to the load wording.
    if (mode == SyncMode::control) {
        return "Applying change to Tavrik...";
    }
    if (mode == SyncMode::restore) {
        return "Restoring data to Tavrik...";
    }
    return "Loading data from Tavrik...";
}

std::string ConnectionOverlayPresenter::completedMessage(const std::optional<SyncMode>& mode)
{
    if (mode == SyncMode::control) {
        return "Connected.";
    }
    if (mode == SyncMode::restore) {
        return "Data restored.";
    }
    return "Data loaded.";
}

ConnectionOverlayPresenter::Overlay ConnectionOverlayPresenter::overlay(
    const ContentViewPresenter::ControllerState& controller, bool showingUsbSetupFlow)
{
    Overlay result;
    const bool control = controller.syncMode == SyncMode::control;
    const auto flash = controller.usbFlashPhase;
    // The back row goes with the USB setup flow, except once a flash is under way or done; control
    // sessions never show it.
    result.showsBackRow = showingUsbSetupFlow && !control && flash != UsbFlashStatus::Phase::flashing
        && flash != UsbFlashStatus::Phase::completed;
    // The USB setup replaces the whole status section, so none of the stage text below is built in
    // that case.
    if (showingUsbSetupFlow && !control) {
        result.showsUsbSetup = true;
        return result;
    }
    using Kind = SyncStage::Kind;
    const SyncStage& stage = controller.syncStage;
    switch (stage.kind()) {
    case Kind::idle:
        // Outside a control session, the idle hint also says that the button press is for loading
        // data.
        result.statusText = control ? "Press Tavrik's main button twice to start Bluetooth."
                                    : "To load data, press Tavrik's main button twice to start Bluetooth.";
        break;
    case Kind::waitingForDevice:
        result.statusText = "Push twice on Tavrik to connect.";
        break;
    case Kind::connecting:
        result.statusText = "Connecting to Tavrik...";
        break;
    case Kind::transferring:
        result.statusText = transferringMessage(controller.syncMode);
        break;
    case Kind::completed:
        result.statusText = completedMessage(controller.syncMode);
        break;
    case Kind::failed:
        // Only a failed stage carries a message of its own; it is shown as a failure, with Try
        // Again.
        result.statusText = stage.failureMessage();
        result.statusIsFailure = true;
        result.showsTryAgain = true;
        break;
    }
    // The new-board section appears only in idle or waitingForDevice, and never during a control
    // session.
    const bool waiting = stage.kind() == Kind::idle || stage.kind() == Kind::waitingForDevice;
    result.showsNewBoardSection = !control && waiting;
    const auto bluetooth = BluetoothAvailabilityText::explain(controller.bluetoothUnavailableReason);
    // Bluetooth text shows only when `explain` returns a reason, the stage is waiting or failed,
    // and neither the demo nor the simulator is connected. In the failed stage the failure message
    // stays alongside it.
    if (bluetooth && (waiting || stage.kind() == Kind::failed) && !controller.isReviewDemo
        && !controller.virtualTavrikConnected) {
        result.bluetoothProblem = bluetooth->problem;
        result.bluetoothAdvice = bluetooth->advice;
        if (waiting) {
            // Pressing Tavrik's button cannot help while this computer's Bluetooth cannot listen;
            // the problem and its advice say what can.
            result.statusText.clear();
        }
    }
    return result;
}

ConnectionOverlayPresenter::LegacyUpgradeCard ConnectionOverlayPresenter::legacyUpgradeCard(
    const ContentViewPresenter::ControllerState& controller, const std::optional<std::string>& legacyMigrationBackupURL)
{
    LegacyUpgradeCard card;
    card.warnings = controller.backupMigrationWarnings;
    if (legacyMigrationBackupURL) {
        // Only the last path component is shown: for example "/home/u/backups/tavrik.json" becomes
        // "tavrik.json".
        card.savedBackupName = std::filesystem::path(*legacyMigrationBackupURL).filename().string();
    }
    return card;
}

} // namespace tavrik
