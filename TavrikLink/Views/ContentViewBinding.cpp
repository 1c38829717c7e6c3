/*
 * Binds a TavrikBleCentral to a ContentViewPresenter and a LogDrawerModel. Each listed change
 * signal re-reads the whole controller into a fresh ControllerState and passes it to `observe`,
 * which drops snapshots equal to the last one. Log entries go straight from the controller to the
 * log model. Which log entries are expanded goes from the presenter's state to the log model. The
 * constructor also gives the presenter's still-empty actions lambdas that forward to the
 * controller. The tag and schedule presenters install their actions first, and `fill` leaves those
 * in place.
 */
#include "TavrikLink/Views/ContentViewBinding.hpp"

#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Views/LogDrawerModel.hpp"
#include "TavrikLink/Views/ScheduleSectionPresenter.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"

namespace tavrik {

namespace {

// `fill` only assigns an empty slot, so an action set earlier, by the presenter's creator or the
// pane presenters, wins over the default forwarding one.
template <class Function>
void fill(Function& slot, Function value)
{
    if (!slot) {
        slot = std::move(value);
    }
}

} // namespace

ContentViewBinding::ContentViewBinding(
    TavrikBleCentral& controller, ContentViewPresenter& presenter, LogDrawerModel& log, QObject* parent)
    : QObject(parent)
    , controller(controller)
    , presenter(presenter)
    , log(log)
{
    // Order matters here: these run before `connectActions`, so their actions are kept, and
    // `connectActions` only fills the gaps.
    TagPanePresenter::installWindowActions(presenter, controller);
    ScheduleSectionPresenter::installWindowActions(presenter, controller);
    connectActions(presenter.actions(), controller);
    using C = TavrikBleCentral;
    // Every one of these signals triggers a full re-read. Several signals in one turn mean several
    // reads, but `observe` returns early when the snapshot has not changed.
    for (auto signal : { &C::hasLoadedDataChanged, &C::syncModeChanged, &C::syncStageChanged,
             &C::legacyFirmwareUpgradeRequiredChanged, &C::isReviewDemoChanged, &C::backupMigrationWarningsChanged,
             &C::firmwareUploadChanged, &C::routineSummariesChanged, &C::schedulesChanged, &C::tagsChanged,
             &C::tagScanStateChanged, &C::tagScanResultChanged, &C::timeSyncNoticeChanged, &C::firmwareUpdateNoticeChanged,
             &C::wifiConnectionNoticeChanged, &C::nearbyWifiNetworksChanged, &C::wifiLastSavedSsidChanged,
             &C::activeRoutineContextChanged, &C::virtualTavrikConnectedChanged, &C::deviceFirmwareVersionChanged,
             &C::idleDisconnectSecondsRemainingChanged, &C::isConnectedChanged, &C::usbOnboardingChanged,
             &C::bluetoothUnavailableReasonChanged, &C::deviceRefusalChanged, &C::awaitingAnswersTextChanged }) {
        // `refresh` is the only route from the controller's properties into the presenter.
        connect(&controller, signal, this, &ContentViewBinding::refresh);
    }
    // The log bypasses the presenter's state; the model gets the controller's items directly
    // whenever they change.
    connect(&controller, &C::logChanged, this, [this] { this->log.setEntries(this->controller.logItems()); });
    // Expanded ids follow the presenter's state on each `changed`, including changes that do not
    // touch them.
    connect(&presenter, &ContentViewPresenter::changed, this,
        [this] { this->log.setExpandedIds(this->presenter.state().expandedLogEntryIds); });
    // The signals only report later changes, so the log and the presenter are seeded once here
    // with the current values.
    log.setEntries(controller.logItems());
    refresh();
}

void ContentViewBinding::refresh()
{
    presenter.observe(read(controller));
}

ContentViewPresenter::ControllerState ContentViewBinding::read(const TavrikBleCentral& controller)
{
    ContentViewPresenter::ControllerState state;
    state.hasLoadedData = controller.hasLoadedData();
    state.syncMode = controller.syncMode();
    state.syncStage = controller.syncStage();
    state.legacyFirmwareUpgradeRequired = controller.legacyFirmwareUpgradeRequired();
    state.isReviewDemo = controller.isReviewDemo();
    state.backupMigrationWarnings = controller.backupMigrationWarnings();
    // Only the upload phase is copied, so progress within a phase leaves the snapshot equal and
    // `observe` ignores it.
    state.uploadPhase = controller.firmwareUpload().status().phase;
    state.routineSummaries = controller.routineSummaries();
    state.schedules = controller.schedules();
    state.tags = controller.tags();
    state.tagScanState = controller.tagScanState();
    state.tagScanResult = controller.tagScanResult();
    state.timeSyncNotice = controller.timeSyncNotice();
    state.firmwareUpdateNotice = controller.firmwareUpdateNotice();
    state.wifiConnectionNotice = controller.wifiConnectionNotice();
    state.nearbyWifiNetworks = controller.nearbyWifiNetworks();
    state.wifiLastSavedSsid = controller.wifiLastSavedSsid();
    state.activeRoutineContext = controller.activeRoutineContext();
    state.virtualTavrikConnected = controller.virtualTavrikConnected();
    state.deviceFirmwareVersion = controller.deviceFirmwareVersion();
    state.idleDisconnectSecondsRemaining = controller.idleDisconnectSecondsRemaining();
    state.canEjectTavrik = controller.canEjectTavrik();
    // The USB onboarding fields come from the controller's onboarding service, read through the
    // reference it returns.
    const UsbOnboardingService& usb = controller.usbOnboarding();
    state.usbCheckState = usb.usbOnboardingCheckState();
    state.hasVerifiedUsbOnboardingDevice = usb.hasVerifiedUsbOnboardingDevice();
    state.usbOnboardingTarget = usb.usbOnboardingTarget();
    state.usbWifiNetworks = usb.usbWifiNetworks();
    // As with the upload, only the flash phase enters the snapshot.
    state.usbFlashPhase = usb.usbFlashStatus().phase;
    state.usbOnboardingNotice = usb.usbOnboardingNotice();
    state.bluetoothUnavailableReason = controller.bluetoothUnavailableReason();
    state.deviceRefusal = controller.deviceRefusal();
    state.awaitingAnswers = controller.awaitingAnswersText();
    return state;
}

void ContentViewBinding::connectActions(ContentViewPresenter::Actions& actions, TavrikBleCentral& controller)
{
    // The lambdas hold a raw pointer, so the controller must outlive the presenter's actions.
    TavrikBleCentral* c = &controller;
    fill(actions.recordUserInteraction, std::function<void()>([c] { c->recordUserInteraction(); }));
    fill(actions.beginSession, std::function<void(SyncMode)>([c](SyncMode mode) { c->beginSession(mode); }));
    // The USB actions each go through `usbOnboarding()` at call time, not through a reference
    // captured now.
    fill(actions.stopUsbDeviceMonitoring, std::function<void()>([c] { c->usbOnboarding().stopUsbDeviceMonitoring(); }));
    fill(actions.beginUsbOnboarding, std::function<void()>([c] { c->usbOnboarding().beginUsbOnboarding(); }));
    fill(actions.cancelUsbOnboarding, std::function<void()>([c] { c->usbOnboarding().cancelUsbOnboarding(); }));
    fill(actions.startUsbWifiScan, std::function<void()>([c] { c->usbOnboarding().startUsbWifiScan(); }));
    fill(actions.invalidateUsbWifiVerification,
        std::function<void()>([c] { c->usbOnboarding().invalidateUsbWifiVerification(); }));
    fill(actions.startUsbOnboardingFlash,
        std::function<void(const std::string&, const std::string&)>(
            [c](const std::string& ssid, const std::string& password) {
                c->usbOnboarding().startUsbOnboardingFlash(ssid, password);
            }));
    fill(actions.clearUsbOnboardingNotice, std::function<void()>([c] { c->usbOnboarding().clearUsbOnboardingNotice(); }));
    // The presenter's "clear" notice actions map onto the controller's dismiss methods.
    fill(actions.clearWifiConnectionNotice, std::function<void()>([c] { c->dismissWifiConnectionNotice(); }));
    fill(actions.clearLog, std::function<void()>([c] { c->clearLog(); }));
    fill(actions.beginReviewDemo, std::function<void()>([c] { c->beginReviewDemo(); }));
    fill(actions.ejectTavrik, std::function<void()>([c] { c->ejectTavrik(); }));
    fill(actions.acceptTimeSyncNotice, std::function<void()>([c] { c->acceptTimeSyncNotice(); }));
    fill(actions.dismissTimeSyncNotice, std::function<void()>([c] { c->dismissTimeSyncNotice(); }));
    fill(actions.refreshFirmwareAvailability, std::function<void()>([c] { c->refreshFirmwareAvailability(); }));
    fill(actions.startFirmwareInstall, std::function<void()>([c] { c->startFirmwareInstall(); }));
    fill(actions.clearFirmwareUpdateNotice, std::function<void()>([c] { c->dismissFirmwareUpdateNotice(); }));
}

} // namespace tavrik
