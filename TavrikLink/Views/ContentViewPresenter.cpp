/*
 * Holds the window's own State and the last ControllerState snapshot, and turns changes in either
 * into actions, alerts and further state. `modify` applies an edit to State and `observe` replaces
 * the snapshot; both then run their reactions (`react` or `reactToController`) inside a depth
 * counter. Because of that counter, nested `modify` calls made by reactions fold into one
 * `changed` signal, sent when the outermost call ends. Reactions call the injected Actions through
 * `call`, and raise or withdraw WindowAlertQueue entries keyed by the kind strings. Queries such
 * as `mainContent`, `detailContent` and `titleBarStatus` derive view content from both states
 * without changing either. `appear` and `disappear` bracket the window's time on screen.
 */
#include "TavrikLink/Views/ContentViewPresenter.hpp"

#include "TavrikLink/Views/BluetoothAvailabilityText.hpp"
#include "TavrikLink/Views/ConnectionOverlayPresenter.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"

#include <algorithm>
#include <utility>

namespace tavrik {

namespace {

using Button = WindowAlertQueue::Button;
using Role = WindowAlertQueue::Button::Role;

// Notice kinds end with a colon: the notice's id text is appended to form a key for each notice,
// for example "timeSyncNotice:" followed by the id. Prompt kinds are used as keys as they stand.
const std::string usbNoticeKind = "usbOnboardingNotice:";
const std::string firmwareNoticeKind = "firmwareUpdateNotice:";
const std::string usbInstallKind = "usbInstallConfirmation";
const std::string dataNoticeKind = "dataTransferNotice:";
const std::string legacyRestoreKind = "legacyRestorePrompt";
const std::string wifiNoticeKind = "wifiConnectionNotice:";
const std::string timeSyncKind = "timeSyncNotice:";
const std::string tagScanFailureKind = "tagScanFailure";
const std::string linkFailureKind = "linkFailure";

template <class List>
bool containsSsid(const List& networks, const std::string& ssid)
{
    // Matches by exact SSID text only.
    return std::any_of(networks.begin(), networks.end(), [&](const auto& network) { return network.ssid == ssid; });
}

// A notice's alert follows the notice: a new notice replaces the alert of its kind, keyed by the
// notice's id, and a cleared notice takes the alert away.
template <class Notice, class MakeAlert>
void showNotice(WindowAlertQueue& queue, const std::optional<Notice>& before, const std::optional<Notice>& after,
    const std::string& kind, MakeAlert raise)
{
    // An unchanged optional, whether both empty or equal notices, raises nothing, so repeated
    // snapshots never re-raise the same alert.
    if (before == after) {
        return;
    }
    if (!after) {
        queue.withdrawKind(kind);
        return;
    }
    const std::string key = kind + after->id.text();
    // Any alert of this kind is withdrawn first, then the new notice is raised under its own
    // id-based key.
    queue.withdrawKind(kind, key);
    raise(*after, key);
}

// A prompt the window's own state asks for, shown while its flag is set.
template <class MakeAlert>
void showPrompt(WindowAlertQueue& queue, bool before, bool after, const std::string& kind, MakeAlert raise)
{
    // Only the flag's edges act: it is raised when the flag turns on and withdrawn when it turns
    // off.
    if (before == after) {
        return;
    }
    if (after) {
        raise();
    } else {
        // A prompt is raised with its kind string as key, so withdrawing that key removes it.
        queue.withdraw(kind);
    }
}

} // namespace

std::string_view sidebarPaneName(ContentViewPresenter::SidebarPane pane)
{
    switch (pane) {
    case ContentViewPresenter::SidebarPane::routines:
        return "routines";
    case ContentViewPresenter::SidebarPane::tags:
        return "tags";
    case ContentViewPresenter::SidebarPane::firmware:
        return "firmware";
    case ContentViewPresenter::SidebarPane::settings:
        return "settings";
    }
    // Reached only by a value outside the enum; it falls back to the routines pane.
    return "routines";
}

ContentViewPresenter::ContentViewPresenter(Actions actions, QObject* parent)
    : QObject(parent)
    , act(std::move(actions))
    , alertQueue(std::make_unique<WindowAlertQueue>())
{
}

ContentViewPresenter::~ContentViewPresenter() = default;

void ContentViewPresenter::finishChange()
{
    // `changed` is sent only from the outermost level, and only if some change was actually made.
    if (depth == 0 && dirty) {
        dirty = false;
        emit changed();
    }
}

void ContentViewPresenter::modify(const std::function<void(State&)>& change)
{
    // The whole state is copied before the edit. An edit that changes nothing returns here, before
    // the depth or dirty flag is touched, so it neither reacts nor signals.
    const State before = current;
    change(current);
    if (current == before) {
        return;
    }
    dirty = true;
    ++depth;
    // Reactions compare against the value this change produced; later changes react on their own.
    const State after = current;
    react(before, after);
    --depth;
    // This one call sends a single `changed` covering the outer change and every nested one.
    finishChange();
}

void ContentViewPresenter::observe(const ControllerState& next)
{
    // The binding re-reads on every signal; snapshots identical to the last are dropped here.
    if (next == observed) {
        return;
    }
    // The state holds every routine's summary: the old one is moved out, not copied.
    const ControllerState before = std::exchange(observed, next);
    // The dirty flag is set even if no reaction changes State, because the snapshot itself is part
    // of what the view reads.
    dirty = true;
    ++depth;
    reactToController(before, next);
    --depth;
    finishChange();
}

void ContentViewPresenter::react(const State& before, const State& after)
{
    if (before.selectedRoutineId != after.selectedRoutineId) {
        call(act.syncScheduleSelection);
    }
    // The settings pane keeps its kill-switch scan and ends it when it is left (WindowPanes).
    if (before.selectedPane != after.selectedPane) {
        // USB monitoring depends on the pane, so every pane switch asks for it to be re-evaluated.
        call(act.updateUsbMonitoring);
    }
    if (before.showingUsbSetupFlow != after.showingUsbSetupFlow) {
        if (after.showingUsbSetupFlow) {
            // Opening the USB flow starts from a blank Wi-Fi draft. This nested `modify` reacts on
            // its own, which invalidates Wi-Fi verification if the SSID or password had text.
            modify([](State& state) {
                state.usbOtherDeviceSelected = false;
                state.usbWifiSsid.clear();
                state.usbWifiPassword.clear();
                state.usbWifiPasswordVisible = false;
            });
            call(act.beginUsbOnboarding);
        } else {
            // Closing the flow cancels onboarding and then re-evaluates monitoring for the pane
            // now shown.
            call(act.cancelUsbOnboarding);
            call(act.updateUsbMonitoring);
        }
    }
    if (before.usbWifiSsid != after.usbWifiSsid || before.usbWifiPassword != after.usbWifiPassword) {
        call(act.invalidateUsbWifiVerification);
    }
    // State alerts compare the same before and after pair that the checks above used.
    refreshStateAlerts(before, after);
}

void ContentViewPresenter::reactToController(const ControllerState& before, const ControllerState& after)
{
    if (before.schedules != after.schedules) {
        call(act.syncScheduleSelection);
    }
    // The tags come before the data count as loaded: the selection is settled once they do.
    if (before.tags != after.tags || (!before.hasLoadedData && after.hasLoadedData)) {
        call(act.syncTagSelection);
    }
    // Kill-switch scans are the settings pane's own; here only a new tag's scan is followed.
    if (before.tagScanState != after.tagScanState) {
        // Only a tag being created (TagEditorCreate) opens the sheet for a scan; editing an
        // existing tag does not.
        const bool creating = current.tagMode && std::holds_alternative<TagEditorCreate>(*current.tagMode);
        // From the request on the sheet is there, with its Cancel, however long the device takes.
        const TagScanState::Kind kind = after.tagScanState.kind();
        // These four kinds count as under way: any of them keeps the sheet up.
        const bool underWay = kind == TagScanState::Kind::waitingForDevice || kind == TagScanState::Kind::connecting
            || kind == TagScanState::Kind::requesting || kind == TagScanState::Kind::pending;
        if (creating && underWay) {
            modify([](State& state) { state.showingTagSheet = true; });
        } else if (creating && !current.showingTagSheet && after.tagScanState.isFailed()) {
            // "Add Tag" whose scan cannot even start (the demo has no reader): say why, then give up
            // the new tag, rather than leave the click without an answer.
            alertQueue->raise({ tagScanFailureKind, "Add Tag", after.tagScanState.failureMessage(),
                { { "OK", Role::cancel, [this] { call(act.cancelTagEdit); } } }, WindowAlertQueue::Kind::warning });
        }
    }
    // A new scan result fills the draft only in create mode; in any other mode the UID is dropped.
    if (before.tagScanResult != after.tagScanResult && after.tagScanResult) {
        const std::string uid = after.tagScanResult->uid;
        if (current.tagMode && std::holds_alternative<TagEditorCreate>(*current.tagMode)) {
            modify([&](State& state) {
                state.tagDraftUid = uid;
                state.showingTagSheet = true;
            });
        }
    }
    // The other-device choice is reset whenever the check leaves the two states in which a target
    // can be chosen.
    if (before.usbCheckState != after.usbCheckState
        && after.usbCheckState != UsbOnboardingCheckState::readyForTargetSelection
        && after.usbCheckState != UsbOnboardingCheckState::targetSetup) {
        modify([](State& state) { state.usbOtherDeviceSelected = false; });
    }
    // A Wi-Fi scan starts once, when verification first succeeds, and only for the
    // lilyGoTEmbedCc1101 target.
    if (!before.hasVerifiedUsbOnboardingDevice && after.hasVerifiedUsbOnboardingDevice
        && after.usbOnboardingTarget == UsbOnboardingTarget::lilyGoTEmbedCc1101) {
        call(act.startUsbWifiScan);
    }
    if (before.usbWifiNetworks != after.usbWifiNetworks) {
        // An empty list clears the SSID. Otherwise a listed SSID stays; if the SSID is no longer
        // listed, the first network is taken: with networks [A, B] and SSID C, the SSID becomes A.
        if (after.usbWifiNetworks.empty()) {
            modify([](State& state) { state.usbWifiSsid.clear(); });
        } else if (!containsSsid(after.usbWifiNetworks, current.usbWifiSsid)) {
            const std::string first = after.usbWifiNetworks.front().ssid;
            modify([&](State& state) { state.usbWifiSsid = first; });
        }
    }
    // When the overlay goes away, for example because data has loaded, the USB setup flow closes.
    // Monitoring is re-evaluated on either edge.
    const bool overlayBefore = ConnectionOverlayPresenter::shouldShowLoadOverlay(before);
    const bool overlayAfter = ConnectionOverlayPresenter::shouldShowLoadOverlay(after);
    if (overlayBefore != overlayAfter) {
        if (!overlayAfter) {
            modify([](State& state) { state.showingUsbSetupFlow = false; });
        }
        call(act.updateUsbMonitoring);
    }
    // Applies only while the editor is open for a new credential chosen from the list, and only
    // when its SSID has dropped out of the scan. The draft then takes the first network with a
    // nonzero `supported`, or becomes empty if there is none.
    if (before.nearbyWifiNetworks != after.nearbyWifiNetworks && current.showingWifiCredentialEditor
        && !current.editingWifiCredentialSsid && !current.wifiDraftUsesOtherNetwork
        && !containsSsid(after.nearbyWifiNetworks, current.wifiDraftSsid)) {
        const auto supported = std::find_if(after.nearbyWifiNetworks.begin(), after.nearbyWifiNetworks.end(),
            [](const WifiScannedNetwork& network) { return network.supported != 0; });
        const std::string ssid = supported == after.nearbyWifiNetworks.end() ? std::string() : supported->ssid;
        modify([&](State& state) { state.wifiDraftSsid = ssid; });
    }
    // Once the device reports the draft's SSID as saved, the editor closes, the password is
    // cleared and the saved SSID is selected.
    if (before.wifiLastSavedSsid != after.wifiLastSavedSsid && current.showingWifiCredentialEditor
        && after.wifiLastSavedSsid && *after.wifiLastSavedSsid == current.wifiDraftSsid) {
        const std::string saved = *after.wifiLastSavedSsid;
        modify([&](State& state) {
            state.showingWifiCredentialEditor = false;
            state.wifiDraftPassword.clear();
            state.selectedWifiCredentialSsid = saved;
        });
    }
    // No overlay covers loaded data during a restore, so a restore that fails says so where the
    // import was started: in an alert.
    if (before.syncMode == SyncMode::restore && after.syncStage.isFailed() && before.syncStage != after.syncStage) {
        const std::string reason = after.syncStage.failureMessage();
        modify([&](State& state) {
            // Each failure gets a fresh id, so two equal messages still count as different notices
            // and each raises its own alert through `refreshStateAlerts`.
            state.dataTransferNotice = DataTransferNotice { Uuid::make(), "Restore Failed", reason, true };
        });
    }
    // Work without a session (an edit, a routine start) that could not reach the device fails with
    // data on screen, where no overlay shows it: an alert says so and offers to try again.
    if (!before.syncMode && !after.syncMode && after.hasLoadedData && after.syncStage.isFailed()
        && before.syncStage != after.syncStage) {
        alertQueue->raise({ linkFailureKind, "Tavrik Not Reached", after.syncStage.failureMessage(),
            { { ConnectionOverlayPresenter::tryAgainText, Role::normal, [this] { tryAgain(); } },
                { "Cancel", Role::cancel, {} } },
            WindowAlertQueue::Kind::warning });
    }
    // Alerts that follow the controller's notices are refreshed after the state changes above.
    refreshControllerAlerts(before, after);
}

void ContentViewPresenter::refreshStateAlerts(const State& before, const State& after)
{
    WindowAlertQueue& queue = *alertQueue;
    showPrompt(queue, before.showingUsbInstallAlert, after.showingUsbInstallAlert, usbInstallKind, [&] {
        // Each button hides the flag first; the nested `modify` then withdraws the prompt through
        // `showPrompt`.
        const auto hide = [this] { modify([](State& state) { state.showingUsbInstallAlert = false; }); };
        queue.raise({ usbInstallKind, "Install Tavrik Firmware?",
            act.usbInstallAlertMessage ? act.usbInstallAlertMessage() : std::string(),
            { { "Install over USB", Role::destructive,
                  [this, hide] {
                      hide();
                      if (act.startUsbOnboardingFlash) {
                          // The SSID and password are read when the button is clicked, not when
                          // the alert was raised.
                          act.startUsbOnboardingFlash(current.usbWifiSsid, current.usbWifiPassword);
                      }
                  } },
                { "Cancel", Role::cancel, hide } },
            WindowAlertQueue::Kind::warning });
    });
    showNotice(queue, before.dataTransferNotice, after.dataTransferNotice, dataNoticeKind,
        [&](const auto& notice, const std::string& key) {
            // The alert resets the notice only if it is still the one it was raised for, so a
            // newer notice with another id survives a late OK.
            const auto clear = [this, id = notice.id] {
                modify([&](State& state) {
                    if (state.dataTransferNotice && state.dataTransferNotice->id == id) {
                        state.dataTransferNotice.reset();
                    }
                });
            };
            // A failed notice is shown as a warning; any other as information.
            queue.raise({ key, notice.title, notice.message, { { "OK", Role::normal, clear } },
                notice.failed ? WindowAlertQueue::Kind::warning : WindowAlertQueue::Kind::information });
        });
    showPrompt(queue, before.showingLegacyRestorePrompt, after.showingLegacyRestorePrompt, legacyRestoreKind, [&] {
        queue.raise({ legacyRestoreKind, "Restore Migration Backup?",
            "The firmware upgrade is complete. Restore the migration backup to ensure the legacy routines, tags, "
            "and schedules are written in the current format.",
            { { "Restore Backup", Role::normal,
                  [this] {
                      // Either answer clears the flag before acting, which withdraws the prompt.
                      modify([](State& state) { state.showingLegacyRestorePrompt = false; });
                      call(act.restoreLegacyMigrationBackup);
                  } },
                { "Keep Current Data", Role::cancel, [this] {
                     modify([](State& state) { state.showingLegacyRestorePrompt = false; });
                     call(act.endLegacyUpgrade);
                 } } } });
    });
}

void ContentViewPresenter::refreshControllerAlerts(const ControllerState& before, const ControllerState& after)
{
    WindowAlertQueue& queue = *alertQueue;
    showNotice(queue, before.usbOnboardingNotice, after.usbOnboardingNotice, usbNoticeKind,
        [&](const auto& notice, const std::string& key) {
            // Flashing erases the board: the same careful button as the install confirmation.
            queue.raise({ key, "Install Tavrik Firmware?", notice.message,
                { { "Install over USB", Role::destructive,
                      [this] {
                          // The firmware pane is selected before the flash starts. Clearing the
                          // notice afterwards withdraws this alert on the next snapshot, when
                          // `showNotice` sees the notice gone.
                          selectPane(SidebarPane::firmware);
                          if (act.startUsbOnboardingFlash) {
                              act.startUsbOnboardingFlash(current.usbWifiSsid, current.usbWifiPassword);
                          }
                          call(act.clearUsbOnboardingNotice);
                      } },
                    { "Cancel", Role::cancel, [this] { call(act.clearUsbOnboardingNotice); } } },
                WindowAlertQueue::Kind::warning });
        });
    showNotice(queue, before.firmwareUpdateNotice, after.firmwareUpdateNotice, firmwareNoticeKind,
        [&](const auto& notice, const std::string& key) {
            queue.raise({ key, "Firmware Update Available", notice.message,
                { { "Install", Role::normal,
                      [this] {
                          // The same order applies here: show the firmware pane, start the
                          // install, then clear the notice.
                          selectPane(SidebarPane::firmware);
                          call(act.startFirmwareInstall);
                          call(act.clearFirmwareUpdateNotice);
                      } },
                    { "Cancel", Role::cancel, [this] { call(act.clearFirmwareUpdateNotice); } } } });
        });
    showNotice(queue, before.wifiConnectionNotice, after.wifiConnectionNotice, wifiNoticeKind,
        [&](const auto& notice, const std::string& key) {
            queue.raise({ key, "Tavrik couldn\u2019t connect to Wi-Fi", notice.message,
                { { "Open Wi-Fi settings", Role::normal,
                      [this] {
                          selectPane(SidebarPane::settings);
                          // The scroll request is a counter rather than a flag, so every click is
                          // a real change that `modify` does not drop as equal.
                          modify([](State& state) { ++state.wifiSettingsScrollRequest; });
                          call(act.clearWifiConnectionNotice);
                      } },
                    { "Dismiss", Role::cancel, [this] { call(act.clearWifiConnectionNotice); } } },
                WindowAlertQueue::Kind::warning });
        });
    showNotice(queue, before.timeSyncNotice, after.timeSyncNotice, timeSyncKind,
        [&](const auto& notice, const std::string& key) {
            WindowAlertQueue::Alert alert { key, "Update Tavrik Time?", timeSyncMessage(notice),
                { { "Update Time", Role::normal, [this] { call(act.acceptTimeSyncNotice); } },
                    { "Cancel", Role::cancel,
                        [this] {
                            call(act.dismissTimeSyncNotice);
                            // Declining the time update also counts as user activity.
                            call(act.recordUserInteraction);
                        } } },
                WindowAlertQueue::Kind::question };
            queue.raise(std::move(alert));
        });
}

void ContentViewPresenter::appear()
{
    appeared = true;
    // Each appearance starts with no other device selected.
    modify([](State& state) { state.usbOtherDeviceSelected = false; });
    // The termination handler is installed on every appear and removed on every disappear.
    // Activity monitoring is guarded so that it starts only once.
    call(act.installTerminationHandler);
    if (!activityMonitoring) {
        activityMonitoring = true;
        call(act.startActivityMonitoring);
    }
    call(act.syncScheduleSelection);
    call(act.syncTagSelection);
    // The firmware lookup is put off until `frameDrawn`, after the window has appeared.
    firmwareLookupDue = true;
    call(act.updateUsbMonitoring);
    // A first load starts automatically only with no data and an idle stage; the review demo
    // starts the demo instead.
    if (!observed.hasLoadedData && observed.syncStage.kind() == SyncStage::Kind::idle) {
        if (observed.isReviewDemo) {
            call(act.beginReviewDemo);
        } else if (act.beginSession) {
            act.beginSession(SyncMode::load);
        }
    }
}

void ContentViewPresenter::frameDrawn()
{
    // This is one-shot for each appearance: the flag is cleared before the action runs.
    if (appeared && firmwareLookupDue) {
        firmwareLookupDue = false;
        call(act.refreshFirmwareAvailability);
    }
}

void ContentViewPresenter::disappear()
{
    appeared = false;
    // Disappearing cancels a lookup that has not yet run.
    firmwareLookupDue = false;
    call(act.removeTerminationHandler);
    call(act.stopUsbDeviceMonitoring);
    if (activityMonitoring) {
        activityMonitoring = false;
        call(act.stopActivityMonitoring);
    }
}

ContentViewPresenter::MainContent ContentViewPresenter::mainContent() const
{
    // The legacy card takes priority over the load overlay, which takes priority over the split
    // view.
    if (ConnectionOverlayPresenter::shouldShowLegacyUpgrade(observed)) {
        return MainContent::legacyUpgrade;
    }
    if (ConnectionOverlayPresenter::shouldShowLoadOverlay(observed)) {
        return MainContent::loadOverlay;
    }
    return MainContent::split;
}

ContentViewPresenter::DetailContent ContentViewPresenter::detailContent() const
{
    switch (current.selectedPane) {
    case SidebarPane::routines: {
        // The routine pane shows while a new routine is drafted or while the selected id is still
        // among the summaries; a selected id that has vanished shows the empty state.
        const bool creating = act.showingNewRoutineDraft && act.showingNewRoutineDraft();
        const bool selected = current.selectedRoutineId
            && std::any_of(observed.routineSummaries.begin(), observed.routineSummaries.end(),
                [&](const RoutineSummary& summary) { return summary.id == *current.selectedRoutineId; });
        return creating || selected ? DetailContent::routinePane : DetailContent::routineEmptyState;
    }
    case SidebarPane::tags:
        return DetailContent::tags;
    case SidebarPane::firmware:
        return DetailContent::firmware;
    case SidebarPane::settings:
        return DetailContent::settings;
    }
    // Reached only by an out-of-range pane value.
    return DetailContent::routineEmptyState;
}

ContentViewPresenter::TitleBarStatus ContentViewPresenter::titleBarStatus() const
{
    TitleBarStatus status;
    if (observed.activeRoutineContext) {
        status.routineName = observed.activeRoutineContext->routineName;
        std::optional<std::string> line;
        if (act.activeStepLine) {
            line = act.activeStepLine(*observed.activeRoutineContext);
        }
        // If no step line is offered or it returns nothing, the text falls back to "Routine
        // running".
        status.routineLine = line ? *line : std::string("Routine running");
    } else {
        status.routineLine = "No routine running";
    }
    if (observed.virtualTavrikConnected) {
        status.simulatorText = "Simulator \u00b7 Local";
    }
    if (observed.deviceFirmwareVersion) {
        status.firmwareText = "Tavrik " + *observed.deviceFirmwareVersion;
    }
    // A reload over data already shown is reported here, because the load overlay stays hidden in
    // that case.
    if (observed.hasLoadedData && observed.syncMode == SyncMode::load) {
        status.syncText = ConnectionOverlayPresenter::transferringMessage(SyncMode::load);
    }
    if (observed.awaitingAnswers) {
        // Text waiting for answers replaces the reload text when both are present.
        status.syncText = observed.awaitingAnswers;
    }
    status.refusalText = observed.deviceRefusal;
    if (observed.idleDisconnectSecondsRemaining) {
        // For example, 7 seconds remaining reads "Disconnecting in 7s".
        status.countdownText = "Disconnecting in " + std::to_string(*observed.idleDisconnectSecondsRemaining) + "s";
    }
    if (const auto bluetooth = BluetoothAvailabilityText::explain(observed.bluetoothUnavailableReason);
        bluetooth && bluetoothProblemMatters()) {
        status.bluetoothText = bluetooth->brief;
        // The advice text joins the problem and the advice with a single space.
        status.bluetoothAdvice = bluetooth->problem + " " + bluetooth->advice;
    }
    return status;
}

bool ContentViewPresenter::bluetoothProblemMatters() const
{
    return !observed.isReviewDemo && !observed.virtualTavrikConnected;
}

void ContentViewPresenter::finishEditing()
{
    if (act.finishEditing) {
        act.finishEditing();
    }
}

void ContentViewPresenter::forgetRoutineSelection(State& state)
{
    state.selectedRoutineId.reset();
    state.selectedScheduleId.reset();
    // An empty draft and cleared signatures mean the next selection takes a fresh copy.
    state.routineDetailDraft = SharedRoutineDraft();
    state.routineDetailSnapshotSignature.reset();
    state.routineDetailMetadataSnapshotSignature.reset();
}

void ContentViewPresenter::forgetSelection(State& state)
{
    forgetRoutineSelection(state);
    state.selectedTagId.reset();
}

void ContentViewPresenter::followMovedItem(
    AtomicCommandChannel channel, std::uint32_t from, std::optional<std::uint32_t> to)
{
    // What is open on the item hears of it while the window still shows it where it was.
    emit heldItemMoving(channel, from, to);
    if (channel == AtomicCommandChannel::tag) {
        if (current.selectedTagId == from) {
            modify([&](State& state) { state.selectedTagId = to; });
        }
        return;
    }
    if (channel == AtomicCommandChannel::schedule) {
        if (current.selectedScheduleId == from) {
            modify([&](State& state) { state.selectedScheduleId = to; });
        }
        return;
    }
    // For routines, only a move of the selected routine matters.
    if (channel != AtomicCommandChannel::routine || current.selectedRoutineId != from) {
        return;
    }
    modify([&](State& state) {
        // The draft follows only when the routine moves to a new id and the draft belongs to it. A
        // removal (no `to`) or a draft of another routine forgets the selection.
        if (to && state.routineDetailDraft->id == from) {
            followRoutineDraft(state, *to);
        } else {
            forgetRoutineSelection(state);
        }
        state.selectedRoutineId = to;
    });
}

void ContentViewPresenter::followRoutineDraft(State& state, std::uint32_t to)
{
    // The draft is the user's routine wherever the device holds it: its rows keep their identities,
    // so that a sheet open on one of them, and what is being typed, go on there. What the device had
    // confirmed of it stays confirmed; what it had not stays the user's to save.
    const SharedRoutineDraft& draft = state.routineDetailDraft;
    // Both checks are made before the id changes, against the draft as it was.
    const bool confirmed = state.routineDetailSnapshotSignature == draft.syncSignature();
    const bool metadataConfirmed = state.routineDetailMetadataSnapshotSignature == draft->metadataSignature();
    RoutineDraft moved = *draft;
    moved.id = to;
    state.routineDetailDraft = std::move(moved);
    if (confirmed) {
        // Recomputed on the moved draft, so a draft that was confirmed stays matched under its new
        // id.
        state.routineDetailSnapshotSignature = state.routineDetailDraft.syncSignature();
    }
    if (metadataConfirmed) {
        state.routineDetailMetadataSnapshotSignature = state.routineDetailDraft->metadataSignature();
    }
}

void ContentViewPresenter::withdrawFromData()
{
    // Editing ends and alerts about the data are withdrawn before any state is cleared.
    finishEditing();
    alertQueue->withdrawAboutData();
    // A new tag's sheet ends its scan as Cancel would; the Wi-Fi sheet keeps nothing of its own.
    if (current.showingTagSheet || current.tagMode) {
        tagSheetClosed();
    }
    modify([](State& state) {
        forgetSelection(state);
        // The counter records the change of data device as a distinct change on each call.
        ++state.dataDeviceChanges;
        state.showingTagSheet = false;
        state.tagMode.reset();
        state.tagDraftName.clear();
        state.tagDraftUid.clear();
        state.removingRoutineStartTagId.reset();
        state.showingWifiCredentialEditor = false;
        state.editingWifiCredentialSsid.reset();
        state.selectedWifiCredentialSsid.reset();
        state.wifiDraftSsid.clear();
        state.wifiDraftPassword.clear();
    });
}

void ContentViewPresenter::eject()
{
    // The selection stays for the same Tavrik's return; another one's data withdraw it
    // (withdrawFromData).
    modify([](State& state) { state.showingUsbSetupFlow = false; });
    call(act.ejectTavrik);
}

void ContentViewPresenter::toggleLogDrawer()
{
    modify([](State& state) { state.logDrawerExpanded = !state.logDrawerExpanded; });
}

void ContentViewPresenter::beginLogDrawerDrag(double shownWidth)
{
    // The drag starts from the width on screen: the panes may have left the drawer less than it
    // asked for, and the handle must move with the pointer from the first pixel.
    modify([&](State& state) {
        // The shown width is clamped into [logDrawerMinWidth, logDrawerMaxWidth] and becomes the
        // start of the drag.
        state.logDrawerWidth = std::min(std::max(shownWidth, logDrawerMinWidth), logDrawerMaxWidth);
        state.logDrawerDragStartWidth = state.logDrawerWidth;
    });
}

void ContentViewPresenter::dragLogDrawer(double translationX)
{
    modify([&](State& state) {
        // A drag with no begin call starts from the current width.
        if (!state.logDrawerDragStartWidth) {
            state.logDrawerDragStartWidth = state.logDrawerWidth;
        }
        // The handle is on the drawer's leading edge: moving it left widens the drawer.
        state.logDrawerWidth
            = std::min(std::max(*state.logDrawerDragStartWidth - translationX, logDrawerMinWidth), logDrawerMaxWidth);
    });
}

void ContentViewPresenter::endLogDrawerDrag()
{
    modify([](State& state) { state.logDrawerDragStartWidth.reset(); });
}

void ContentViewPresenter::setLogEntryExpanded(const Uuid& id, bool expanded)
{
    modify([&](State& state) {
        if (expanded) {
            // Inserting an id already present, or erasing an absent one, leaves State equal, so no
            // signal is sent.
            state.expandedLogEntryIds.insert(id);
        } else {
            state.expandedLogEntryIds.erase(id);
        }
    });
}

void ContentViewPresenter::clearLog()
{
    // Expanded ids are cleared locally before the controller clears its entries.
    modify([](State& state) { state.expandedLogEntryIds.clear(); });
    call(act.clearLog);
}

void ContentViewPresenter::importDataCommand()
{
    auto run = [this] {
        // The legacy check runs inside `run`, so a deferred run sees the state as it is when it
        // executes.
        if (observed.legacyFirmwareUpgradeRequired) {
            modify([](State& state) {
                state.dataTransferNotice = DataTransferNotice { Uuid::make(), "Firmware Upgrade Required",
                    "Save a migration backup and upgrade this legacy Tavrik before importing data.", true };
            });
        } else {
            call(act.importTavrikData);
        }
    };
    // Runs through `defer` when one is provided, and immediately otherwise.
    act.defer ? act.defer(run) : run();
}

void ContentViewPresenter::exportDataCommand()
{
    auto run = [this] {
        if (act.exportTavrikData) {
            act.exportTavrikData();
        }
    };
    act.defer ? act.defer(run) : run();
}

void ContentViewPresenter::saveMigrationBackup()
{
    // The export remembers a legacy board's backup itself (BackupFileActions).
    if (act.exportTavrikData) {
        act.exportTavrikData();
    }
}

void ContentViewPresenter::tryAgain()
{
    // This makes the same choice as the automatic load in `appear`.
    if (observed.isReviewDemo) {
        call(act.beginReviewDemo);
    } else if (act.beginSession) {
        act.beginSession(SyncMode::load);
    }
}

void ContentViewPresenter::recordUserInteraction()
{
    call(act.recordUserInteraction);
}

void ContentViewPresenter::tagSheetClosed()
{
    modify([](State& state) { state.showingTagSheet = false; });
    // `tagMode` is checked after the sheet has closed, and the edit is cancelled only if one is
    // open.
    if (current.tagMode) {
        call(act.cancelTagEdit);
    }
}

void ContentViewPresenter::wifiSheetClosed()
{
    modify([](State& state) { state.showingWifiCredentialEditor = false; });
}

void ContentViewPresenter::selectPane(SidebarPane pane)
{
    modify([&](State& state) { state.selectedPane = pane; });
}

void ContentViewPresenter::selectRoutine(std::uint32_t routineId)
{
    modify([&](State& state) {
        // Selecting a routine also switches to the routines pane.
        state.selectedPane = SidebarPane::routines;
        state.selectedRoutineId = routineId;
        // The detail editor takes a fresh copy of the routine.
        state.routineDetailSnapshotSignature.reset();
        state.routineDetailMetadataSnapshotSignature.reset();
    });
}

void ContentViewPresenter::selectTag(const TagInfo& tag)
{
    selectPane(SidebarPane::tags);
    // A provided `selectTag` action takes over entirely; without one, only the id is stored.
    if (act.selectTag) {
        act.selectTag(tag);
    } else {
        modify([&](State& state) { state.selectedTagId = tag.id; });
    }
}

void ContentViewPresenter::setRoutinesExpanded(bool expanded)
{
    modify([&](State& state) { state.routinesExpanded = expanded; });
}

void ContentViewPresenter::setTagsExpanded(bool expanded)
{
    modify([&](State& state) { state.tagsExpanded = expanded; });
}

} // namespace tavrik
