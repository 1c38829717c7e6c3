/*
 * Exercises ContentViewPresenter, which takes controller snapshots through observe, changes to its
 * own window state through modify, and user commands through methods such as selectPane, eject and
 * tryAgain. It answers by calling the functions of its Actions struct and by queueing alerts in a
 * WindowAlertQueue. The fixture turns every action into a recorded name, so most checks compare
 * the exact sequence of calls one step caused. Reactions are expected only when a watched value
 * really changes, start-up and shutdown steps run in a fixed order, and deferred work waits for
 * runDeferred.
 */
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

using Pane = ContentViewPresenter::SidebarPane;
using State = ContentViewPresenter::State;
using Controller = ContentViewPresenter::ControllerState;

// A presenter whose every action writes its name into `calls`.
struct WindowFixture : ::testing::Test {
    // Action names in call order; actions with arguments append them, as in "beginSession:load".
    // takeCalls empties it, so each check sees only what the latest step caused.
    std::vector<std::string> calls;
    // Work given to actions.defer waits here instead of running, so a check can see that a menu
    // command does nothing until runDeferred.
    std::vector<std::function<void()>> deferred;
    // Held by pointer so makeWindow can swap in a fresh presenter between table rows.
    std::unique_ptr<ContentViewPresenter> window;

    WindowFixture() { makeWindow(); }

    // Clears both logs, then builds a new Actions set and moves it into the new presenter, so each
    // window gets its own. Every closure captures the fixture, which owns and outlives the
    // presenter.
    void makeWindow()
    {
        calls.clear();
        deferred.clear();
        ContentViewPresenter::Actions actions;
        // Each recorded action holds its own copy of the name, so the closure stays valid after
        // record returns.
        auto record = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
        actions.recordUserInteraction = record("recordUserInteraction");
        actions.beginSession
            = [this](SyncMode mode) { calls.push_back("beginSession:" + std::string(syncModeText(mode))); };
        actions.beginReviewDemo = record("beginReviewDemo");
        actions.refreshFirmwareAvailability = record("refreshFirmwareAvailability");
        actions.ejectTavrik = record("ejectTavrik");
        actions.installTerminationHandler = record("installTerminationHandler");
        actions.removeTerminationHandler = record("removeTerminationHandler");
        actions.startActivityMonitoring = record("startActivityMonitoring");
        actions.stopActivityMonitoring = record("stopActivityMonitoring");
        actions.syncScheduleSelection = record("syncScheduleSelection");
        actions.syncTagSelection = record("syncTagSelection");
        actions.updateUsbMonitoring = record("updateUsbMonitoring");
        actions.stopUsbDeviceMonitoring = record("stopUsbDeviceMonitoring");
        actions.beginUsbOnboarding = record("beginUsbOnboarding");
        actions.cancelUsbOnboarding = record("cancelUsbOnboarding");
        actions.startUsbWifiScan = record("startUsbWifiScan");
        actions.invalidateUsbWifiVerification = record("invalidateUsbWifiVerification");
        actions.startUsbOnboardingFlash = [this](const std::string& ssid, const std::string& password) {
            calls.push_back("startUsbOnboardingFlash:" + ssid + "/" + password);
        };
        actions.clearUsbOnboardingNotice = record("clearUsbOnboardingNotice");
        actions.importTavrikData = record("importTavrikData");
        actions.restoreLegacyMigrationBackup = record("restoreLegacyMigrationBackup");
        actions.endLegacyUpgrade = record("endLegacyUpgrade");
        actions.startFirmwareInstall = record("startFirmwareInstall");
        actions.clearFirmwareUpdateNotice = record("clearFirmwareUpdateNotice");
        actions.clearWifiConnectionNotice = record("clearWifiConnectionNotice");
        actions.acceptTimeSyncNotice = record("acceptTimeSyncNotice");
        actions.dismissTimeSyncNotice = record("dismissTimeSyncNotice");
        actions.clearLog = record("clearLog");
        actions.cancelTagEdit = record("cancelTagEdit");
        actions.defer = [this](std::function<void()> work) { deferred.push_back(std::move(work)); };
        window = std::make_unique<ContentViewPresenter>(std::move(actions));
    }

    // The queue is swapped out before any item runs. Work deferred during the run waits for the
    // next call, and the loop never walks a vector that is growing.
    void runDeferred()
    {
        auto work = std::exchange(deferred, {});
        for (auto& item : work) {
            item();
        }
    }

    // Starts from the snapshot the presenter last saw, so only the fields the lambda touches
    // differ; this is how a check isolates the reaction to one field.
    void observe(const std::function<void(Controller&)>& change)
    {
        Controller next = window->controller();
        change(next);
        window->observe(next);
    }

    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
};

// A snapshot with only hasLoadedData set: data on screen and no session.
Controller loaded()
{
    Controller controller;
    controller.hasLoadedData = true;
    return controller;
}

// The 360-wide drawer here is also the width the drag test resets to before each row.
TEST_F(WindowFixture, ANewWindowStartsWithTheDefaultState)
{
    const State& state = window->state();
    EXPECT_EQ(state.selectedPane, Pane::routines);
    EXPECT_TRUE(state.routinesExpanded);
    EXPECT_TRUE(state.tagsExpanded);
    EXPECT_FALSE(state.logDrawerExpanded);
    EXPECT_EQ(state.logDrawerWidth, 360);
    EXPECT_FALSE(state.selectedRoutineId);
    EXPECT_EQ(state.routineDetailDraft, RoutineDraft().normalizedHierarchy());
    EXPECT_EQ(state.wifiSettingsScrollRequest, 0);
    EXPECT_EQ(window->mainContent(), ContentViewPresenter::MainContent::loadOverlay);
}

// appear must clear usbOtherDeviceSelected and run five set-up actions in this order. It starts a
// load only for an idle window without data. The demo starts the review demo instead, and a
// waiting, failed or loaded window starts nothing. The firmware lookup is not part of appear; it
// waits for frameDrawn.
TEST_F(WindowFixture, AppearingRunsTheStartUpInOrderAndStartsTheFirstLoadOnlyWhenIdle)
{
    struct Case {
        const char* name;
        Controller controller;
        std::vector<std::string> start;
    };
    Controller demo;
    demo.isReviewDemo = true;
    Controller waiting;
    waiting.syncStage = SyncStage::waitingForDevice();
    Controller failed;
    failed.syncStage = SyncStage::failed("Bluetooth not available");
    const std::vector<Case> cases {
        { "idle without data", {}, { "beginSession:load" } },
        { "demo", demo, { "beginReviewDemo" } },
        { "already loading", waiting, {} },
        { "failed", failed, {} },
        { "data loaded", loaded(), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeWindow();
        window->observe(c.controller);
        // Drops the reactions to the observed snapshot so that only appear's calls are compared.
        calls.clear();
        window->modify([](State& state) { state.usbOtherDeviceSelected = true; });
        window->appear();
        EXPECT_FALSE(window->state().usbOtherDeviceSelected);
        std::vector<std::string> expected { "installTerminationHandler", "startActivityMonitoring",
            "syncScheduleSelection", "syncTagSelection", "updateUsbMonitoring" };
        expected.insert(expected.end(), c.start.begin(), c.start.end());
        EXPECT_EQ(takeCalls(), expected);
        // The firmware lookup follows the window's first frame.
        window->frameDrawn();
        EXPECT_EQ(takeCalls(), std::vector<std::string> { "refreshFirmwareAvailability" });
    }
}

// frameDrawn before any appear looks nothing up. After appear, two frames give one lookup, since
// only an appearance's first frame counts. An appearance that ends before its first frame is
// spent, and the next appear arms the lookup again.
TEST_F(WindowFixture, EachAppearanceLooksUpFirmwareOnceAtItsFirstFrame)
{
    const std::vector<std::string> lookup { "refreshFirmwareAvailability" };
    window->observe(loaded());
    takeCalls();
    window->frameDrawn();
    EXPECT_TRUE(takeCalls().empty()) << "not shown";

    window->appear();
    takeCalls();
    window->frameDrawn();
    window->frameDrawn();
    EXPECT_EQ(takeCalls(), lookup);

    // Hidden again before its first frame: that appearance looks up nothing.
    window->disappear();
    window->appear();
    window->disappear();
    takeCalls();
    window->frameDrawn();
    EXPECT_TRUE(takeCalls().empty());

    window->appear();
    takeCalls();
    window->frameDrawn();
    EXPECT_EQ(takeCalls(), lookup);
}

// A second appear must not start another activity monitor. The first disappear undoes three steps,
// the second only two: with no monitor running there is nothing to stop, and isMonitoringActivity
// reports false.
TEST_F(WindowFixture, ReappearingKeepsOneActivityMonitorAndDisappearingUndoesTheStartUp)
{
    window->observe(loaded());
    window->appear();
    takeCalls();
    window->appear();
    const auto again = takeCalls();
    EXPECT_EQ(std::count(again.begin(), again.end(), "startActivityMonitoring"), 0);
    window->disappear();
    EXPECT_EQ(takeCalls(),
        (std::vector<std::string> { "removeTerminationHandler", "stopUsbDeviceMonitoring", "stopActivityMonitoring" }));
    window->disappear();
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "removeTerminationHandler", "stopUsbDeviceMonitoring" }));
    EXPECT_FALSE(window->isMonitoringActivity());
}

// Observing an equal snapshot, or setting the pane already selected, must neither emit changed nor
// call anything.
TEST_F(WindowFixture, ReactionsRunOnlyWhenTheWatchedValueReallyChanges)
{
    window->observe(loaded());
    takeCalls();
    QSignalSpy changes(window.get(), &ContentViewPresenter::changed);

    // The same values again: nothing runs and nothing redraws.
    window->observe(loaded());
    window->modify([](State& state) { state.selectedPane = Pane::routines; });
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(changes.count(), 0);

    struct Case {
        const char* name;
        std::function<void(Controller&)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases {
        { "schedules",
            [](Controller& c) {
                ScheduledRoutine schedule;
                schedule.id = 4;
                schedule.routineId = 1;
                c.schedules = { schedule };
            },
            { "syncScheduleSelection" } },
        { "tags",
            [](Controller& c) {
                c.tags = { { 7, "04 11", "Desk" } };
            },
            { "syncTagSelection" } },
        { "unrelated value", [](Controller& c) { c.virtualTavrikConnected = true; }, {} },
        // The tags are emptied while the data are read again, and come before the data count as
        // loaded: the selection is settled then too.
        { "data read again", [](Controller& c) { c.hasLoadedData = false; }, { "updateUsbMonitoring" } },
        { "data loaded again", [](Controller& c) { c.hasLoadedData = true; },
            { "syncTagSelection", "updateUsbMonitoring" } },
    };
    // Each change is applied twice; the second time the value is already there, so the log must
    // stay empty. Clearing hasLoadedData gives updateUsbMonitoring alone, while setting it back
    // also settles the tag selection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observe(c.change);
        EXPECT_EQ(takeCalls(), c.expected);
        observe(c.change); // applying the same change again changes nothing
        EXPECT_TRUE(takeCalls().empty());
    }

    // Routines is already the pane: only the routine's own reaction runs.
    window->selectRoutine(3);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "syncScheduleSelection" }));
    // Selecting the routine already selected is no change.
    window->selectRoutine(3);
    EXPECT_TRUE(takeCalls().empty());
}

// Moving to settings first makes every pane in the loop differ from the one before it, so each
// step is a real change and must call updateUsbMonitoring exactly once.
TEST_F(WindowFixture, EveryPaneChangeUpdatesUsbMonitoring)
{
    window->selectPane(Pane::settings);
    takeCalls();
    for (const Pane pane : { Pane::firmware, Pane::tags, Pane::settings }) {
        window->selectPane(pane);
        EXPECT_EQ(takeCalls(), (std::vector<std::string> { "updateUsbMonitoring" }));
    }
    // The same pane again is no change.
    window->selectPane(Pane::settings);
    EXPECT_TRUE(takeCalls().empty());
}

// Fields set while the flow is closed simply stay. Opening it clears the board choice, network
// name, password and visibility. Emptying both texts costs one invalidateUsbWifiVerification, not
// two, and it comes before beginUsbOnboarding. After that, each password edit invalidates the
// check again.
TEST_F(WindowFixture, TheUsbSetupFlowStartsCleanAndIsCancelledWhenClosedOrWhenTheOverlayGoes)
{
    window->modify([](State& state) {
        state.usbOtherDeviceSelected = true;
        state.usbWifiSsid = "Home";
        state.usbWifiPassword = "secret";
        state.usbWifiPasswordVisible = true;
    });
    takeCalls();
    window->modify([](State& state) { state.showingUsbSetupFlow = true; });
    const State& state = window->state();
    EXPECT_FALSE(state.usbOtherDeviceSelected);
    EXPECT_EQ(state.usbWifiSsid, "");
    EXPECT_EQ(state.usbWifiPassword, "");
    EXPECT_FALSE(state.usbWifiPasswordVisible);
    // Emptying the network name and password invalidates the check once, then onboarding begins.
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "invalidateUsbWifiVerification", "beginUsbOnboarding" }));

    window->modify([](State& s) { s.usbWifiPassword = "x"; });
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "invalidateUsbWifiVerification" }));

    // Data arrives: the overlay goes, and with it the USB setup screen.
    window->observe(loaded());
    EXPECT_FALSE(window->state().showingUsbSetupFlow);
    // Loading data closes the flow and gives four calls in this order: the tag selection is
    // settled, onboarding is cancelled, and USB monitoring is updated twice.
    EXPECT_EQ(takeCalls(),
        (std::vector<std::string> {
            "syncTagSelection", "cancelUsbOnboarding", "updateUsbMonitoring", "updateUsbMonitoring" }));

    // A control session brings the overlay back; the USB screen stays closed.
    observe([](Controller& c) { c.syncMode = SyncMode::control; });
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "updateUsbMonitoring" }));
    EXPECT_FALSE(window->state().showingUsbSetupFlow);
}

// The board choice survives readyForTargetSelection and targetSetup, and checkingCompatibility
// clears it.
TEST_F(WindowFixture, UsbServiceChangesKeepTheSetupChoicesInStep)
{
    window->modify([](State& state) { state.usbOtherDeviceSelected = true; });
    observe([](Controller& c) { c.usbCheckState = UsbOnboardingCheckState::readyForTargetSelection; });
    EXPECT_TRUE(window->state().usbOtherDeviceSelected);
    observe([](Controller& c) { c.usbCheckState = UsbOnboardingCheckState::targetSetup; });
    EXPECT_TRUE(window->state().usbOtherDeviceSelected);
    observe([](Controller& c) { c.usbCheckState = UsbOnboardingCheckState::checkingCompatibility; });
    EXPECT_FALSE(window->state().usbOtherDeviceSelected);
    takeCalls();

    struct Case {
        std::optional<UsbOnboardingTarget> target;
        bool scans;
    };
    for (const Case& c :
        { Case { UsbOnboardingTarget::lilyGoTEmbedCc1101, true }, Case { UsbOnboardingTarget::m5StickCPlus2, false } }) {
        // Clearing the verified flag first makes the next observe a real change in every round.
        // Verifying a LilyGo board starts a Wi-Fi scan; verifying an M5StickC Plus2 starts none.
        observe([](Controller& s) { s.hasVerifiedUsbOnboardingDevice = false; });
        observe([&](Controller& s) {
            s.usbOnboardingTarget = c.target;
            s.hasVerifiedUsbOnboardingDevice = true;
        });
        EXPECT_EQ(takeCalls(), c.scans ? std::vector<std::string> { "startUsbWifiScan" } : std::vector<std::string> {});
    }

    // The chosen network follows the scan: kept when still listed, else the first, empty when none.
    const auto network = [](std::string ssid) { return UsbWifiNetwork { ssid, -50, 1, "wpa2" }; };
    // With no earlier choice, the first listed network is taken: "Office".
    observe([&](Controller& c) { c.usbWifiNetworks = { network("Office"), network("Home") }; });
    EXPECT_EQ(window->state().usbWifiSsid, "Office");
    window->modify([](State& state) { state.usbWifiSsid = "Home"; });
    // "Home" stays because the new list still has it; emptying the list then empties the name.
    observe([&](Controller& c) { c.usbWifiNetworks = { network("Cafe"), network("Home") }; });
    EXPECT_EQ(window->state().usbWifiSsid, "Home");
    observe([&](Controller& c) { c.usbWifiNetworks.clear(); });
    EXPECT_EQ(window->state().usbWifiSsid, "");
}

// With data loaded and the legacy flag set, the legacy view fills the window. saveMigrationBackup
// must call exportTavrikData exactly once, and this test replaces that action through actions()
// after construction.
TEST_F(WindowFixture, TheLegacyUpgradeSavesItsBackupAndTheRestorePromptEndsTheUpgradeEitherWay)
{
    observe([](Controller& c) {
        c.hasLoadedData = true;
        c.legacyFirmwareUpgradeRequired = true;
    });
    EXPECT_EQ(window->mainContent(), ContentViewPresenter::MainContent::legacyUpgrade);

    // "Save Migration Backup…" is the export, which remembers a legacy board's backup itself.
    int exports = 0;
    window->actions().exportTavrikData = [&] {
        ++exports;
        return std::optional<std::string>("/home/user/tavrik-legacy-migration-backup.json");
    };
    window->saveMigrationBackup();
    EXPECT_EQ(exports, 1);

    // Offered after the upgrade: "Keep Current Data" ends the upgrade without restoring, "Restore
    // Backup" restores.
    for (const std::string answer : { "Keep Current Data", "Restore Backup" }) {
        SCOPED_TRACE(answer);
        window->modify([](State& state) { state.showingLegacyRestorePrompt = true; });
        // Setting showingLegacyRestorePrompt queues the prompt. The chosen button is found by its
        // text and answered by index, so nothing assumes a button order. Either answer must clear
        // the flag and make exactly one call.
        ASSERT_NE(window->alerts().current(), nullptr);
        EXPECT_EQ(window->alerts().current()->title, "Restore Migration Backup?");
        takeCalls();
        const auto& buttons = window->alerts().current()->buttons;
        const auto chosen = std::find_if(buttons.begin(), buttons.end(),
            [&](const WindowAlertQueue::Button& button) { return button.text == answer; });
        ASSERT_NE(chosen, buttons.end());
        window->alerts().answer(static_cast<std::size_t>(chosen - buttons.begin()));
        EXPECT_FALSE(window->state().showingLegacyRestorePrompt);
        EXPECT_EQ(takeCalls(),
            (std::vector<std::string> {
                answer == "Restore Backup" ? "restoreLegacyMigrationBackup" : "endLegacyUpgrade" }));
    }
}

TEST_F(WindowFixture, TagScansFillTheNewTagAndLeaveOtherScansAlone)
{
    // A scan the window did not start (the settings pane's kill-switch scan) opens no sheet.
    takeCalls();
    // The window is not in tag-create mode here, so the scan result fills nothing and opens no
    // sheet.
    observe([](Controller& c) { c.tagScanResult = TagScanResult { "04 AA BB CC" }; });
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_FALSE(window->state().showingTagSheet);
    EXPECT_EQ(window->state().tagDraftUid, "");

    // Creating a tag: a pending scan opens the sheet, a result fills the UID.
    window->modify([](State& state) { state.tagMode = ContentViewPresenter::TagEditorCreate {}; });
    // In create mode a pending scan opens the sheet. A later result fills the UID and opens the
    // sheet again even though it was closed in between.
    observe([](Controller& c) {
        c.tagScanResult.reset();
        c.tagScanState = TagScanState::pending();
    });
    EXPECT_TRUE(window->state().showingTagSheet);
    window->modify([](State& state) { state.showingTagSheet = false; });
    observe([](Controller& c) { c.tagScanResult = TagScanResult { "04 11 22 33" }; });
    EXPECT_EQ(window->state().tagDraftUid, "04 11 22 33");
    EXPECT_TRUE(window->state().showingTagSheet);

    // A scan that cannot start (the demo has no reader) says why, and OK gives up the new tag.
    window->modify([](State& state) { state.showingTagSheet = false; });
    // A scan that fails to start closes the sheet and raises an "Add Tag" alert with the failure
    // text, and answering it cancels the tag edit.
    observe([](Controller& c) { c.tagScanState = TagScanState::failed("Scanning tags requires a connected Tavrik."); });
    EXPECT_FALSE(window->state().showingTagSheet);
    ASSERT_NE(window->alerts().current(), nullptr);
    EXPECT_EQ(window->alerts().current()->title, "Add Tag");
    EXPECT_EQ(window->alerts().current()->message, "Scanning tags requires a connected Tavrik.");
    takeCalls();
    window->alerts().answer(0);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "cancelTagEdit" }));

    // Renaming: scans leave the editor alone.
    window->modify([](State& state) {
        state.tagMode = ContentViewPresenter::TagEditorRename { TagInfo { 3, "04 01", "Door" } };
        state.showingTagSheet = false;
        state.tagDraftUid.clear();
    });
    // In rename mode a scan result neither fills the UID nor opens the sheet.
    observe([](Controller& c) { c.tagScanResult = TagScanResult { "04 99" }; });
    EXPECT_EQ(window->state().tagDraftUid, "");
    EXPECT_FALSE(window->state().showingTagSheet);

    // Closing the sheet while a tag is edited cancels the edit.
    window->modify([](State& state) { state.showingTagSheet = true; });
    takeCalls();
    window->tagSheetClosed();
    EXPECT_FALSE(window->state().showingTagSheet);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "cancelTagEdit" }));
}

TEST_F(WindowFixture, TheWifiEditorFollowsNearbyNetworksAndClosesWhenItsNetworkIsSaved)
{
    // A network whose last field is 0 is passed over when the editor picks a name, as the "5G
    // only" rows show.
    const auto nearby = [](std::string ssid, int supported) {
        return WifiScannedNetwork { ssid, -40, "wpa2", supported };
    };
    // Closed editor: nothing follows.
    observe([&](Controller& c) { c.nearbyWifiNetworks = { nearby("Lab", 1) }; });
    EXPECT_EQ(window->state().wifiDraftSsid, "");

    window->modify([](State& state) {
        state.showingWifiCredentialEditor = true;
        state.wifiDraftSsid = "Gone";
    });
    // With the editor open, a draft name that is not listed ("Gone") gives way to the first
    // network not passed over.
    observe([&](Controller& c) { c.nearbyWifiNetworks = { nearby("5G only", 0), nearby("Home", 1) }; });
    EXPECT_EQ(window->state().wifiDraftSsid, "Home") << "the first supported network";
    observe([&](Controller& c) { c.nearbyWifiNetworks = { nearby("Cafe", 1), nearby("Home", 1) }; });
    EXPECT_EQ(window->state().wifiDraftSsid, "Home") << "a listed name stays";
    observe([&](Controller& c) { c.nearbyWifiNetworks = { nearby("5G only", 0) }; });
    EXPECT_EQ(window->state().wifiDraftSsid, "") << "no supported network";

    // Editing a saved network or typing another name: the list does not touch the name.
    window->modify([](State& state) {
        state.wifiDraftSsid = "Typed";
        state.wifiDraftUsesOtherNetwork = true;
    });
    observe([&](Controller& c) { c.nearbyWifiNetworks = { nearby("Home", 1) }; });
    EXPECT_EQ(window->state().wifiDraftSsid, "Typed");

    window->modify([](State& state) { state.wifiDraftPassword = "pw"; });
    // Saving a different name leaves the editor open. Saving the drafted name closes it, clears
    // the password and selects that network.
    observe([](Controller& c) { c.wifiLastSavedSsid = "Other"; });
    EXPECT_TRUE(window->state().showingWifiCredentialEditor);
    observe([](Controller& c) { c.wifiLastSavedSsid = "Typed"; });
    EXPECT_FALSE(window->state().showingWifiCredentialEditor);
    EXPECT_EQ(window->state().wifiDraftPassword, "");
    EXPECT_EQ(window->state().selectedWifiCredentialSsid, "Typed");
}

// The same Tavrik's return shows the same items; another Tavrik's data withdraw them.
TEST_F(WindowFixture, EjectKeepsTheSelectionForTheSameTavriksReturn)
{
    window->selectRoutine(5);
    window->modify([](State& state) {
        state.selectedScheduleId = 2;
        state.selectedTagId = 9;
        state.removingRoutineStartTagId = 9;
        state.routineDetailDraft.edit().label = "Morning";
        state.routineDetailSnapshotSignature = 11;
        state.routineDetailMetadataSnapshotSignature = 12;
        state.showingUsbSetupFlow = true;
    });
    takeCalls();
    // eject keeps the routine, schedule, tag, removal target, draft and snapshot signature, so the
    // same Tavrik's return finds them. It closes the USB setup, and ejectTavrik must be the last
    // call made.
    window->eject();
    const State& state = window->state();
    EXPECT_EQ(state.selectedRoutineId, 5u);
    EXPECT_EQ(state.selectedScheduleId, 2u);
    EXPECT_EQ(state.selectedTagId, 9u);
    EXPECT_EQ(state.removingRoutineStartTagId, 9u);
    EXPECT_EQ(state.routineDetailDraft->label, "Morning");
    EXPECT_EQ(state.routineDetailSnapshotSignature, 11);
    EXPECT_FALSE(state.showingUsbSetupFlow);
    const auto made = takeCalls();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), "ejectTavrik");
}

// Each row starts from 360. Dragging -40 gives 400 and 30 gives 330. Dragging 200 would give 160
// but is held at 280, and -1000 would give 1360 but is held at 680. Steps -100, -500 and 20 end at
// 340 because each is measured from the 360 recorded at drag start, not added up.
TEST_F(WindowFixture, TheLogDrawerWidthStaysWithinItsBoundsWhileDragged)
{
    struct Case {
        std::vector<double> translations;
        double width;
    };
    const std::vector<Case> cases {
        { { -40 }, 400 }, // toward the window's leading side widens
        { { 30 }, 330 }, { { 200 }, 280 }, { { -1000 }, 680 },
        { { -100, -500, 20 }, 340 }, // each step measures from where the drag began
    };
    for (const Case& c : cases) {
        window->modify([](State& state) { state.logDrawerWidth = 360; });
        for (double translation : c.translations) {
            window->dragLogDrawer(translation);
        }
        EXPECT_EQ(window->state().logDrawerWidth, c.width);
        EXPECT_EQ(window->state().logDrawerDragStartWidth, 360);
        // The recorded start width stays set for the whole drag, and only endLogDrawerDrag clears
        // it.
        window->endLogDrawerDrag();
        EXPECT_FALSE(window->state().logDrawerDragStartWidth);
    }

    window->toggleLogDrawer();
    EXPECT_TRUE(window->state().logDrawerExpanded);
    const Uuid entry = Uuid::make();
    window->setLogEntryExpanded(entry, true);
    takeCalls();
    // Clearing the log also collapses every expanded entry and calls clearLog once.
    window->clearLog();
    EXPECT_TRUE(window->state().expandedLogEntryIds.empty());
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "clearLog" }));
}

TEST_F(WindowFixture, MenuImportAndExportRunOnTheNextTurnAndImportIsRefusedForALegacyDevice)
{
    int exports = 0;
    window->actions().exportTavrikData = [&]() -> std::optional<std::string> {
        ++exports;
        return std::nullopt;
    };
    // Both menu commands only defer their work: until runDeferred, no action runs and
    // exportTavrikData is not called.
    window->importDataCommand();
    window->exportDataCommand();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(exports, 0);
    runDeferred();
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "importTavrikData" }));
    EXPECT_EQ(exports, 1);

    observe([](Controller& c) { c.legacyFirmwareUpgradeRequired = true; });
    // For a legacy board the deferred import calls nothing. It sets a dataTransferNotice and shows
    // it as an alert, and answering the alert clears the notice.
    window->importDataCommand();
    runDeferred();
    EXPECT_TRUE(takeCalls().empty());
    ASSERT_TRUE(window->state().dataTransferNotice);
    EXPECT_EQ(window->state().dataTransferNotice->title, "Firmware Upgrade Required");
    EXPECT_EQ(window->state().dataTransferNotice->message,
        "Save a migration backup and upgrade this legacy Tavrik before importing data.");
    ASSERT_NE(window->alerts().current(), nullptr);
    EXPECT_EQ(window->alerts().current()->title, "Firmware Upgrade Required");
    window->alerts().answer(0);
    EXPECT_FALSE(window->state().dataTransferNotice);
}

// Loaded data stay on screen during a restore, with no overlay: a restore that fails is told in an
// alert. A failed load shows on its overlay and raises none.
TEST_F(WindowFixture, ARestoreThatFailsIsToldInAnAlert)
{
    window->observe(loaded());
    observe([](Controller& c) {
        c.syncMode = SyncMode::restore;
        c.syncStage = SyncStage::transferring();
    });
    // With data loaded, a restore keeps the split view instead of the overlay.
    ASSERT_EQ(window->mainContent(), ContentViewPresenter::MainContent::split);
    observe([](Controller& c) { c.syncStage = SyncStage::failed("Restore rejected: storage full"); });
    observe([](Controller& c) { c.syncMode.reset(); });
    // Once the stage has failed and the mode is cleared, the notice carries the title "Restore
    // Failed", the stage's message and the failed flag, and answering its alert clears it. A
    // failed load afterwards raises neither.
    ASSERT_TRUE(window->state().dataTransferNotice);
    EXPECT_EQ(window->state().dataTransferNotice->title, "Restore Failed");
    EXPECT_EQ(window->state().dataTransferNotice->message, "Restore rejected: storage full");
    EXPECT_TRUE(window->state().dataTransferNotice->failed);
    ASSERT_NE(window->alerts().current(), nullptr);
    EXPECT_EQ(window->alerts().current()->title, "Restore Failed");
    window->alerts().answer(0);
    EXPECT_FALSE(window->state().dataTransferNotice);

    observe([](Controller& c) {
        c.syncMode = SyncMode::load;
        c.syncStage = SyncStage::transferring();
    });
    observe([](Controller& c) { c.syncStage = SyncStage::failed("Connect data invalid"); });
    EXPECT_FALSE(window->state().dataTransferNotice);
    EXPECT_EQ(window->alerts().current(), nullptr);
}

TEST_F(WindowFixture, TryAgainRestartsTheDemoInDemoModeAndLoadsOtherwise)
{
    // With no demo running, tryAgain starts a load session; in demo mode it restarts the demo.
    window->tryAgain();
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "beginSession:load" }));
    observe([](Controller& c) { c.isReviewDemo = true; });
    window->tryAgain();
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "beginReviewDemo" }));
}

TEST_F(WindowFixture, TheTitleBarTellsTheRunningRoutineTheLinkTheFirmwareAndTheCountdown)
{
    using Status = ContentViewPresenter::TitleBarStatus;
    // TitleBarStatus is compared whole, in member order. A fresh window sets only the "No routine
    // running" line and an empty string.
    EXPECT_EQ(window->titleBarStatus(),
        (Status { std::nullopt, "No routine running", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, "", std::nullopt }));

    observe([](Controller& c) {
        ActiveRoutineContext running;
        running.routineId = 1;
        running.routineName = "Morning";
        running.isRunning = true;
        c.activeRoutineContext = running;
        c.virtualTavrikConnected = true;
        c.deviceFirmwareVersion = "2.4.1";
        c.idleDisconnectSecondsRemaining = 27;
    });
    // Each value becomes a title-bar phrase: the connected simulator gives "Simulator · Local",
    // version 2.4.1 gives "Tavrik 2.4.1", and 27 seconds left gives "Disconnecting in 27s".
    EXPECT_EQ(window->titleBarStatus(),
        (Status { "Morning", "Routine running", "Simulator \u00b7 Local", "Tavrik 2.4.1", "Disconnecting in 27s",
            std::nullopt, std::nullopt, "", std::nullopt }));

    // A refusal the window could place under no edit is the device's word, in the title bar.
    observe([](Controller& c) { c.deviceRefusal = "Tavrik refused: Store full"; });
    EXPECT_EQ(window->titleBarStatus().refusalText, "Tavrik refused: Store full");
    observe([](Controller& c) { c.deviceRefusal.reset(); });
    EXPECT_EQ(window->titleBarStatus().refusalText, std::nullopt);

    // Once activeStepLine is set, its text takes the place of the routine line.
    window->actions().activeStepLine = [](const ActiveRoutineContext&) { return std::optional<std::string>("Step 2/5"); };
    EXPECT_EQ(window->titleBarStatus().routineLine, "Step 2/5");

    // The device's data read again beneath the window's own: the title bar tells it.
    observe([](Controller& c) {
        c.hasLoadedData = true;
        c.syncMode = SyncMode::load;
        c.syncStage = SyncStage::transferring();
    });
    // A load session over data already on screen gives the title bar the same text as the overlay,
    // and clearing the mode removes it.
    EXPECT_EQ(window->titleBarStatus().syncText, "Loading data from Tavrik...");
    observe([](Controller& c) { c.syncMode.reset(); });
    EXPECT_EQ(window->titleBarStatus().syncText, std::nullopt);
}

TEST_F(WindowFixture, TheWindowShowsTheLegacyViewThenTheOverlayThenTheSplitAndRoutesTheDetail)
{
    using Main = ContentViewPresenter::MainContent;
    using Detail = ContentViewPresenter::DetailContent;
    struct Case {
        const char* name;
        Controller controller;
        Main main;
    };
    Controller legacyLoading;
    legacyLoading.legacyFirmwareUpgradeRequired = true;
    Controller legacy = loaded();
    legacy.legacyFirmwareUpgradeRequired = true;
    legacy.syncMode = SyncMode::load;
    Controller control = loaded();
    control.syncMode = SyncMode::control;
    Controller restore = loaded();
    restore.syncMode = SyncMode::restore;
    Controller reload = loaded();
    reload.syncMode = SyncMode::load;
    // Each row passes a whole snapshot to observe, so nothing carries over between rows. The
    // title-bar strip shows exactly when the main content is the split.
    for (const Case& c : { Case { "nothing loaded", {}, Main::loadOverlay },
             Case { "legacy still loading", legacyLoading, Main::loadOverlay },
             Case { "legacy loaded", legacy, Main::legacyUpgrade },
             Case { "control session", control, Main::loadOverlay }, Case { "restore", restore, Main::split },
             Case { "reload beneath the data", reload, Main::split }, Case { "loaded", loaded(), Main::split } }) {
        SCOPED_TRACE(c.name);
        window->observe(c.controller);
        EXPECT_EQ(window->mainContent(), c.main);
        EXPECT_EQ(window->showsTitleBarStrip(), c.main == Main::split);
    }

    // The routine pane opens only for a selected routine that routineSummaries lists (id 7 is not
    // listed), or for a new-routine draft when nothing is selected. Each other pane has its own
    // detail.
    EXPECT_EQ(window->detailContent(), Detail::routineEmptyState);
    observe([](Controller& c) { c.routineSummaries = { RoutineSummary { 4, "Evening", 0, 0, 0 } }; });
    window->selectRoutine(7);
    EXPECT_EQ(window->detailContent(), Detail::routineEmptyState) << "a routine the device does not list";
    window->selectRoutine(4);
    EXPECT_EQ(window->detailContent(), Detail::routinePane);
    bool creating = false;
    window->actions().showingNewRoutineDraft = [&] { return creating; };
    window->modify([](State& state) { state.selectedRoutineId.reset(); });
    EXPECT_EQ(window->detailContent(), Detail::routineEmptyState);
    creating = true;
    EXPECT_EQ(window->detailContent(), Detail::routinePane);
    for (auto [pane, detail] : { std::pair { Pane::tags, Detail::tags }, std::pair { Pane::firmware, Detail::firmware },
             std::pair { Pane::settings, Detail::settings } }) {
        window->selectPane(pane);
        EXPECT_EQ(window->detailContent(), detail);
    }
}

TEST_F(WindowFixture, NoticeAlertsRunTheirButtonsAndANewNoticeShowsAgain)
{
    FirmwareUpdateNotice firmware("2.5.0", "Tavrik 2.5.0 is available.");
    observe([&](Controller& c) { c.firmwareUpdateNotice = firmware; });
    ASSERT_NE(window->alerts().current(), nullptr);
    EXPECT_EQ(window->alerts().current()->title, "Firmware Update Available");
    EXPECT_EQ(window->alerts().current()->message, "Tavrik 2.5.0 is available.");
    takeCalls();
    // The first button selects the firmware pane, and the last two calls must be the install and
    // then the clearing of the notice.
    window->alerts().answer(0);
    EXPECT_EQ(window->state().selectedPane, Pane::firmware);
    auto made = takeCalls();
    EXPECT_EQ(std::vector<std::string>(made.end() - 2, made.end()),
        (std::vector<std::string> { "startFirmwareInstall", "clearFirmwareUpdateNotice" }));
    observe([](Controller& c) { c.firmwareUpdateNotice.reset(); });

    // The Wi-Fi notice: "Open Wi-Fi settings" asks the settings pane to scroll each time.
    for (int round = 1; round <= 2; ++round) {
        // Clearing the notice after each round lets the same notice raise a new alert. Each answer
        // raises the scroll request by one, to 1 and then to 2, so every request differs from the
        // last.
        observe([](Controller& c) { c.wifiConnectionNotice = WifiConnectionNotice("Wrong password"); });
        ASSERT_NE(window->alerts().current(), nullptr);
        EXPECT_EQ(window->alerts().current()->title, "Tavrik couldn\u2019t connect to Wi-Fi");
        window->alerts().answer(0);
        EXPECT_EQ(window->state().selectedPane, Pane::settings);
        EXPECT_EQ(window->state().wifiSettingsScrollRequest, round);
        observe([](Controller& c) { c.wifiConnectionNotice.reset(); });
    }

    // The clock prompt: anything but "Update Time" clears the notice and counts as activity.
    observe([](Controller& c) {
        c.timeSyncNotice = TimeSyncNotice(DeviceClockSnapshot {}, "2025-01-01 10:00", "2025-01-01 10:05", 300);
    });
    ASSERT_NE(window->alerts().current(), nullptr);
    EXPECT_EQ(window->alerts().current()->kind, WindowAlertQueue::Kind::question);
    EXPECT_EQ(window->alerts().current()->title, "Update Tavrik Time?");
    takeCalls();
    // Dismissing the clock prompt clears the notice before it records the user interaction.
    window->alerts().dismiss();
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "dismissTimeSyncNotice", "recordUserInteraction" }));

    // A USB notice that goes away before it is answered takes its alert with it.
    UsbOnboardingNotice usb { Uuid::make(), {}, "Install Tavrik on this board?" };
    observe([&](Controller& c) { c.usbOnboardingNotice = usb; });
    ASSERT_NE(window->alerts().current(), nullptr);
    observe([](Controller& c) { c.usbOnboardingNotice.reset(); });
    EXPECT_EQ(window->alerts().current(), nullptr);
    window->modify([](State& state) {
        state.usbWifiSsid = "Home";
        state.usbWifiPassword = "pw";
    });
    // The network name and password were set while no notice was up; answering Install uses them
    // ("Home/pw"), then clears the notice and selects the firmware pane.
    observe([&](Controller& c) { c.usbOnboardingNotice = usb; });
    // Installing erases the board: Return must not be the way to do it.
    const WindowAlertQueue::Alert& install = *window->alerts().current();
    EXPECT_EQ(install.buttons.at(0).role, WindowAlertQueue::Button::Role::destructive);
    // The destructive Install button is first, yet the default is index 1.
    EXPECT_EQ(WindowAlertQueue::defaultButton(install), 1U);
    EXPECT_EQ(install.kind, WindowAlertQueue::Kind::warning);
    takeCalls();
    window->alerts().answer(0);
    made = takeCalls();
    EXPECT_EQ(window->state().selectedPane, Pane::firmware);
    EXPECT_EQ(std::vector<std::string>(made.end() - 2, made.end()),
        (std::vector<std::string> { "startUsbOnboardingFlash:Home/pw", "clearUsbOnboardingNotice" }));
}

} // namespace
} // namespace tavrik::test
