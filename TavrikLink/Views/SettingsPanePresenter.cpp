/*
 * Drives the settings pane: the mute toggle, the kill switch tag and the tag scan that picks it.
 * Its state is a snapshot of the controller, refreshed on nine change signals when it is built
 * from a controller. Operations go out through action callbacks, and each one is checked for
 * emptiness before it is called. Beside the snapshot it keeps its own scan flag and error, which
 * setState moves as the controller's scan state and result change: a failure or a sessionless idle
 * ends the scan, and a received result becomes the kill switch UID and ends the session.
 */
#include "TavrikLink/Views/SettingsPanePresenter.hpp"

#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include <utility>

namespace tavrik {

// No controller is followed, so state stays default until setState is called, and the direct reads
// through followed are skipped.
SettingsPanePresenter::SettingsPanePresenter(SettingsPaneActions actions, QObject* parent)
    : QObject(parent)
    , actions(std::move(actions))
{
}

// The actions exist before follow runs, so its first refresh can already call them.
SettingsPanePresenter::SettingsPanePresenter(TavrikBleCentral& controller, QObject* parent)
    : SettingsPanePresenter(actionsFor(controller), parent)
{
    follow(controller);
}

SettingsPaneActions SettingsPanePresenter::actionsFor(TavrikBleCentral& controller)
{
    // Braces fill SettingsPaneActions by position, so this order must match its members. Each
    // lambda holds the controller by reference and is valid only while it lives.
    return SettingsPaneActions {
        [&controller](bool value) { controller.setMuteNonAlarmSounds(value); },
        [&controller](const std::string& uid) { controller.setKillSwitchUid(uid); },
        [&controller] { controller.beginTagScan(TagScanPurpose::killSwitch); },
        [&controller] { controller.setTagScanCommandPending(false); },
        [&controller](const std::string& command) { controller.sendTagCommand(command); },
        [&controller] { controller.endTagScanSession(); },
    };
}

SettingsPaneState SettingsPanePresenter::readState(const TavrikBleCentral& controller)
{
    // Positional too: the order must follow SettingsPaneState's members.
    return SettingsPaneState {
        controller.muteNonAlarmSounds(),
        controller.killSwitchSupported(),
        controller.killSwitchUid(),
        controller.tags(),
        controller.tagScanState(),
        controller.tagScanResult(),
        controller.wifiSupported(),
        controller.isConnected(),
        controller.tagScanSessionActive(),
        controller.settingsError(),
    };
}

void SettingsPanePresenter::follow(const TavrikBleCentral& controller)
{
    followed = &controller;
    const auto refresh = [this, &controller] { setState(readState(controller)); };
    for (const auto signal : { &TavrikBleCentral::muteNonAlarmSoundsChanged,
             &TavrikBleCentral::killSwitchSupportedChanged, &TavrikBleCentral::killSwitchUidChanged,
             &TavrikBleCentral::tagsChanged, &TavrikBleCentral::tagScanStateChanged,
             &TavrikBleCentral::tagScanResultChanged, &TavrikBleCentral::wifiSupportedChanged,
             &TavrikBleCentral::isConnectedChanged, &TavrikBleCentral::settingsErrorChanged }) {
        connect(&controller, signal, this, refresh);
    }
    // A read now makes the pane start from the controller's current values instead of defaults.
    refresh();
}

void SettingsPanePresenter::setState(SettingsPaneState state)
{
    // Changes are measured against the old snapshot before it is replaced. Reactions fire only on
    // a change, so a failed state left over from before does not end a scan begun after it.
    const bool stateChanged = state.tagScanState != current.tagScanState;
    const bool resultChanged = state.tagScanResult != current.tagScanResult;
    const bool anyChange = state != current;
    current = std::move(state);

    // The controller may call back into setState while a reaction runs; each reaction reads the
    // values it was triggered by from its own copy.
    if (stateChanged && scanActive && current.tagScanState.isFailed()) {
        // The failure message becomes the pane's scan error, which killSwitchScanStatusText shows
        // first.
        setScan(false, current.tagScanState.failureMessage());
    }
    // The controller closed the scan without a failure (a restore took the link): nothing is left
    // to wait for.
    if (stateChanged && scanActive && current.tagScanState == TagScanState::idle() && !current.tagScanSessionActive) {
        setScan(false, std::nullopt);
    }
    // A new result during a scan is taken as the kill switch tag: the UID is stored, then the scan
    // flag drops before the session ends.
    if (resultChanged && scanActive && current.tagScanResult) {
        const std::string uid = current.tagScanResult->uid;
        if (actions.setKillSwitchUid) {
            actions.setKillSwitchUid(uid);
        }
        setScan(false, std::nullopt);
        if (actions.endTagScanSession) {
            actions.endTagScanSession();
        }
    }
    // changed fires once after the reactions and only when the snapshot differs; setScan signals
    // its own changes separately.
    if (anyChange) {
        emit changed();
    }
}

std::optional<std::string> SettingsPanePresenter::killSwitchTagName() const
{
    // Both sides go through tagUidKey, so two UIDs match when their keys do; an empty key means no
    // kill switch is set.
    const std::string wanted = tagUidKey(current.killSwitchUid);
    if (wanted.empty()) {
        return std::nullopt;
    }
    for (const auto& tag : current.tags) {
        if (tagUidKey(tag.uid) == wanted) {
            return tag.name;
        }
    }
    return std::nullopt;
}

QString SettingsPanePresenter::killSwitchNameText() const
{
    const auto name = killSwitchTagName();
    // Without a saved tag of that UID, a generic title is used.
    return name ? QString::fromStdString(*name) : QStringLiteral("Kill switch tag");
}

QString SettingsPanePresenter::killSwitchUidText() const
{
    return QStringLiteral("UID: ") + QString::fromStdString(current.killSwitchUid);
}

QString SettingsPanePresenter::scanButtonTitle() const
{
    return hasKillSwitchTag() ? QStringLiteral("Replace Tag\u2026") : QStringLiteral("Scan Tag\u2026");
}

QString SettingsPanePresenter::killSwitchScanStatusText() const
{
    // A pane error from a refused or failed scan takes priority over the controller's state.
    if (scanError) {
        return QString::fromStdString(*scanError);
    }
    switch (current.tagScanState.kind()) {
    // Idle shows the same text as waiting for the device.
    case TagScanState::Kind::idle:
    case TagScanState::Kind::waitingForDevice:
        return QStringLiteral("Waiting for Tavrik\u2026");
    case TagScanState::Kind::connecting:
        return QStringLiteral("Connecting to Tavrik\u2026");
    case TagScanState::Kind::requesting:
        return QStringLiteral("Starting tag scan\u2026");
    case TagScanState::Kind::pending:
        return QStringLiteral("Press Tavrik's button and hold the kill switch tag near the reader.");
    case TagScanState::Kind::received:
        return QStringLiteral("Tag received.");
    case TagScanState::Kind::failed:
        break;
    }
    // Only the failed kind reaches here.
    return QString::fromStdString(current.tagScanState.failureMessage());
}

void SettingsPanePresenter::setMuteNonAlarmSounds(bool value)
{
    if (actions.setMuteNonAlarmSounds) {
        actions.setMuteNonAlarmSounds(value);
    }
}

void SettingsPanePresenter::beginKillSwitchScan()
{
    // The flag goes up before the action runs, so state changes that the action causes at once are
    // treated as part of this scan.
    setScan(true, std::nullopt);
    if (actions.beginKillSwitchTagScan) {
        actions.beginKillSwitchTagScan();
    }
    // A connection or load under way refuses the scan without starting it: the pane says so rather
    // than wait for a scan that never comes.
    if (followed && scanActive && !followed->tagScanSessionActive()) {
        setScan(false, std::string(TavrikBleCentral::scanWhileConnectingRefusal));
    }
}

void SettingsPanePresenter::cancelKillSwitchScan()
{
    if (followed) {
        // The two flags are re-read from the controller itself before deciding whether a cancel
        // command may be sent.
        current.tagScanSessionActive = followed->tagScanSessionActive();
        current.isConnected = followed->isConnected();
    }
    setScan(false, std::nullopt);
    if (actions.clearTagScanCommandPending) {
        actions.clearTagScanCommandPending();
    }
    // The device is told to cancel only with an open, connected session; the session is ended
    // either way.
    if (current.tagScanSessionActive && current.isConnected && actions.sendTagCommand) {
        actions.sendTagCommand("cancel");
    }
    if (actions.endTagScanSession) {
        actions.endTagScanSession();
    }
}

void SettingsPanePresenter::removeKillSwitchTag()
{
    // Removal is refused during a scan, whose result would set the UID itself.
    if (scanActive) {
        return;
    }
    if (actions.setKillSwitchUid) {
        // An empty UID clears the kill switch.
        actions.setKillSwitchUid("");
    }
}

void SettingsPanePresenter::selectedPaneChanged(bool settingsPaneShown)
{
    // Leaving the pane cancels a running scan. The final setScan also clears any leftover error.
    if (settingsPaneShown) {
        return;
    }
    if (scanActive) {
        cancelKillSwitchScan();
    }
    setScan(false, std::nullopt);
}

void SettingsPanePresenter::requestWifiSettingsScroll()
{
    // The count rises before the signal, so a handler reading it sees the new value.
    ++scrollRequest;
    emit wifiSettingsScrollRequested();
}

void SettingsPanePresenter::setScan(bool active, std::optional<std::string> error)
{
    // When neither the flag nor the error changes, nothing is emitted.
    if (scanActive == active && scanError == error) {
        return;
    }
    scanActive = active;
    scanError = std::move(error);
    emit changed();
}

} // namespace tavrik
