#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <csignal>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// The change made right before the device is let go. The last: Mute, then a rename the device
// refuses, whose refusal it may take for the settings change's until what follows shows whose it is.
enum class Change { lateRename, mute, refusedRename, muteThenRefusedRename };
// How it is let go of: Disconnect Tavrik at once, Ctrl+Q at once, or Ctrl+Q or SIGTERM as the device
// stops hearing (it still advertises; nothing sent from then on reaches it).
enum class LetGo { disconnect, quit, quitAsItStopsHearing, signalAsItStopsHearing };

struct LetGoCase {
    std::string name;
    Change change;
    LetGo road;
};

void PrintTo(const LetGoCase& value, std::ostream* out)
{
    *out << value.name;
}

// A Tavrik that keeps what it is told and lets go of the link as soon as it is told to disconnect,
// after answering what came before, as the device does.
class LettingGoTest : public DeviceAwayTest, public ::testing::WithParamInterface<LetGoCase> {
protected:
    LettingGoTest()
    {
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (fading) {
                return std::vector<Json> {};
            }
            if (refuseRenames && channel == "tag" && command.starts_with("update")) {
                return std::vector<Json> { { { "type", "error" }, { "message", "Tag name taken" } } };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
    }

    bool refuseRenames = false;

    bool refused() const
    {
        return GetParam().change == Change::refusedRename || GetParam().change == Change::muteThenRefusedRename;
    }

    // What the device holds of the change.
    bool deviceHoldsTheChange() const
    {
        if (GetParam().change == Change::mute) {
            return simulator.data.settings && simulator.data.settings->muteNonAlarmSounds == 1;
        }
        return simulator.data.tags.front().name == "Desk lamp";
    }

    void makeTheChange()
    {
        const Change change = GetParam().change;
        if (change == Change::mute || change == Change::muteThenRefusedRename) {
            tickMute();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    return std::ranges::count(simulator.receivedCommands(), "settings:update muteNonAlarmSounds=1") == 1;
                },
                deadlineMs));
        }
        if (change == Change::mute) {
            return;
        }
        renameTag("Desk", QStringLiteral("Desk lamp"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(processEventsUntil(
            [&] { return std::ranges::count(simulator.receivedCommands(), "tag:update id=3 name=\"Desk lamp\"") == 1; },
            deadlineMs))
            << ::testing::PrintToString(simulator.receivedCommands());
    }

    // The words the window tells the change by, when the device did not take it.
    std::string words() const
    {
        return GetParam().change == Change::mute ? "Mute non-alarm sounds on" : "tag \u201cDesk lamp\u201d";
    }
};

// A change the device took is never told as lost; one it did not take is told in words that say
// why: in its pane after Disconnect, in the question of a quit from the window.
TEST_P(LettingGoTest, OnlyWhatTheDeviceDidNotTakeIsTold)
{
    const Change change = GetParam().change;
    const LetGo road = GetParam().road;
    simulator.answerDelay = change == Change::mute ? 0ms : 500ms;
    refuseRenames = refused();
    launch(Launch { .handleSignals = road == LetGo::signalAsItStopsHearing }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    // A device that stops hearing never gets the change; the refused one it gets, and refuses, and
    // hears nothing after.
    const bool stopsHearing = road == LetGo::quitAsItStopsHearing || road == LetGo::signalAsItStopsHearing;
    fading = stopsHearing && !refused();
    makeTheChange();
    ASSERT_FALSE(HasFatalFailure());
    fading = stopsHearing;

    if (road == LetGo::disconnect) {
        QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
        ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
        settle();
        if (change == Change::mute) {
            clickSidebarRow("Settings");
            auto* pane = content().findChild<SettingsPane*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_TRUE(pane->muteToggle()->isChecked());
            EXPECT_EQ(controller->settingsError(), std::nullopt);
            EXPECT_TRUE(deviceHoldsTheChange());
            return;
        }
        if (change == Change::muteThenRefusedRename) {
            EXPECT_TRUE(simulator.data.settings->muteNonAlarmSounds == 1);
            EXPECT_EQ(controller->settingsError(), std::nullopt) << "the refusal was the rename's";
        }
        clickSidebarRow(refused() ? "Desk" : "Desk lamp");
        auto* pane = content().findChild<TagPaneView*>();
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(deviceHoldsTheChange(), !refused());
        if (refused()) {
            EXPECT_EQ(controller->tagError(), "Not saved on Tavrik, as it refused it: " + words() + " (Tag name taken).");
        } else {
            EXPECT_EQ(controller->tagError(), std::nullopt);
        }
        return;
    }

    const std::string why = refused() ? " (Tavrik refused it: Tag name taken)" : " (Tavrik did not answer)";
    // A settings change no refusal answered within the grace stands, whether the device heard it or
    // not: the window cannot tell.
    const bool taken = !refused() && (road == LetGo::quit || change == Change::mute);
    if (road == LetGo::signalAsItStopsHearing) {
        // A signal asks no one: it waits for the answers within their bound all the same, and the
        // log names what did not reach the device.
        std::raise(SIGTERM);
        expectExit();
        endProgram();
        EXPECT_EQ(logged("Quitting with changes that have not reached Tavrik: " + words() + why), !taken);
        EXPECT_FALSE(deviceHoldsTheChange());
        return;
    }
    app->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Q, Qt::ControlModifier);
    if (stopsHearing && !taken && !refused()) {
        // The title says what the window waits for.
        auto* status = content().findChild<QLabel*>(QStringLiteral("syncStatus"));
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(processEventsUntil(
            [&] { return status->isVisible() && status->text() == QStringLiteral("Waiting for Tavrik to answer"); },
            deadlineMs));
    }
    ASSERT_TRUE(processEventsUntil([&] { return !exits.empty() || shownQuestion() != nullptr; }, deadlineMs));
    if (taken) {
        EXPECT_EQ(shownQuestion(), nullptr);
        expectExit();
        endProgram();
        EXPECT_EQ(deviceHoldsTheChange(), !stopsHearing);
        EXPECT_FALSE(logged("Quitting with changes"));
        return;
    }
    QMessageBox* box = shownQuestion();
    ASSERT_NE(box, nullptr);
    // Only what certainly did not reach the device will be lost; it may hold what it did not answer.
    EXPECT_EQ(box->informativeText().toStdString(),
        refused() ? "These changes have not reached Tavrik and will be lost:\n" + words() + why
                  : "Tavrik did not answer these changes, so it may not have saved them:\n" + words());
    press(QStringLiteral("Quit Anyway"));
    expectExit();
    endProgram();
    EXPECT_TRUE(logged("Quitting with changes that have not reached Tavrik: " + words() + why));
    EXPECT_FALSE(deviceHoldsTheChange());
}

// Cancel in that question keeps the program and the change: the device's data are read again once
// it hears, the change goes to it, and the next quit asks nothing.
class StayingAfterTheQuestionTest : public LettingGoTest { };

TEST_P(StayingAfterTheQuestionTest, TheChangeTheDeviceDidNotAnswerReachesItOnceItHears)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    fading = true;
    makeTheChange();
    ASSERT_FALSE(HasFatalFailure());
    app->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return shownQuestion() != nullptr; }, deadlineMs));
    fading = false;
    press(QStringLiteral("Cancel"));
    settle();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(processEventsUntil([&] { return deviceHoldsTheChange() && controller->hasLoadedData(); }, deadlineMs))
        << ::testing::PrintToString(simulator.receivedCommands());
    settle();
    EXPECT_EQ(controller->tagError(), std::nullopt);
    EXPECT_EQ(controller->settingsError(), std::nullopt);
    EXPECT_TRUE(controller->unsentEdits().empty());
    // The user looks: the pane shows the change the device now holds.
    clickSidebarRow(GetParam().change == Change::mute ? "Settings" : "Desk lamp");
    if (GetParam().change == Change::mute) {
        auto* pane = content().findChild<SettingsPane*>();
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->muteToggle()->isChecked());
    }

    // As the desktop gives the window its keyboard back once the question has closed: the keys
    // come through the window, as the platform delivers them.
    app->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    QTest::keyClick(app->mainWindow().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    processEventsUntil([&] { return !exits.empty(); }, deadlineMs);
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    EXPECT_EQ(shownQuestion(), nullptr);
}

// A Mute sent as the device stops hearing stands once the grace has passed, so no question asks
// about it: the table above has that road.
INSTANTIATE_TEST_SUITE_P(Program, StayingAfterTheQuestionTest,
    ::testing::Values(LetGoCase { "Rename", Change::lateRename, LetGo::quitAsItStopsHearing }),
    [](const auto& info) { return info.param.name; });

std::vector<LetGoCase> letGoCases()
{
    const std::pair<Change, const char*> changes[]
        = { { Change::lateRename, "RenameAnsweredLate" }, { Change::mute, "MuteTicked" },
              { Change::refusedRename, "RenameRefused" }, { Change::muteThenRefusedRename, "MuteThenRenameRefused" } };
    const std::pair<LetGo, const char*> roads[] = { { LetGo::disconnect, "ThenDisconnectAtOnce" },
        { LetGo::quit, "ThenCtrlQAtOnce" }, { LetGo::quitAsItStopsHearing, "ThenCtrlQAsTheDeviceStopsHearing" },
        { LetGo::signalAsItStopsHearing, "ThenSigtermAsTheDeviceStopsHearing" } };
    std::vector<LetGoCase> cases;
    for (const auto& [change, changeName] : changes) {
        for (const auto& [road, roadName] : roads) {
            cases.push_back({ std::string(changeName) + roadName, change, road });
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Program, LettingGoTest, ::testing::ValuesIn(letGoCases()), [](const auto& info) { return info.param.name; });

// How the user lets go of a device that, told to, answers, lets go and stops offering all at once.
enum class LeaveRoad { ctrlQ, disconnect };

struct LeaveCase {
    std::string name;
    LeaveRoad road;
    LocalLinkSimulator::Leaving leaving;
};

void PrintTo(const LeaveCase& value, std::ostream* out)
{
    *out << value.name;
}

class LeavingAsItLetsGoTest : public DeviceAwayTest, public ::testing::WithParamInterface<LeaveCase> { };

// The device answers the rename, writes its let-go and stops offering in one step, between two of
// the window's polls: what it wrote before it went is read first, so the rename stands as saved and
// nothing is told as not answered.
TEST_P(LeavingAsItLetsGoTest, WhatTheDeviceWroteBeforeItWentSettlesTheRename)
{
    const LeaveCase& test = GetParam();
    start();
    ASSERT_FALSE(HasFatalFailure());
    // The rename waits for its answer until the device is told to let go.
    simulator.holdAnswers = true;
    simulator.leavesAsItLetsGo = test.leaving;
    renameTag("Desk", QStringLiteral("Desk lamp"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForCommand("tag:update id=3 name=\"Desk lamp\""));

    if (test.road == LeaveRoad::disconnect) {
        QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForCommand("system:eject"));
    } else {
        app->mainWindow().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
        QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(waitForCommand("system:disconnect"));
    }
    simulator.holdAnswers = false;
    simulator.pump();
    ASSERT_EQ(simulator.data.tags.front().name, "Desk lamp");

    if (test.road == LeaveRoad::ctrlQ) {
        ASSERT_TRUE(processEventsUntil([&] { return !exits.empty() || shownQuestion() != nullptr; }, deadlineMs));
        if (QMessageBox* box = shownQuestion()) {
            ADD_FAILURE() << "asked: " << box->informativeText().toStdString();
            press(QStringLiteral("Quit Anyway"));
        }
        expectExit();
        endProgram();
        EXPECT_FALSE(logged("Quitting with changes"));
        return;
    }
    ASSERT_TRUE(processEventsUntil(
        [&] { return !controller->hasLoadedData() && !controller->virtualTavrikConnected(); }, deadlineMs));
    comeBack();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Desk lamp");
    ASSERT_FALSE(HasFatalFailure());
    auto* pane = content().findChild<TagPaneView*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->nameField()->text(), QStringLiteral("Desk lamp"));
    auto* told = pane->findChild<QLabel*>(QStringLiteral("tagError"));
    if (told && told->isVisible()) {
        ADD_FAILURE() << "told: " << told->text().toStdString();
    }
    EXPECT_EQ(controller->tagError(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Program, LeavingAsItLetsGoTest,
    ::testing::Values(
        LeaveCase { "CtrlQAsItsAdvertisementIsRemoved", LeaveRoad::ctrlQ, LocalLinkSimulator::Leaving::removed },
        LeaveCase { "CtrlQAsItsAdvertisementLapses", LeaveRoad::ctrlQ, LocalLinkSimulator::Leaving::lapsed },
        LeaveCase { "DisconnectAsItsAdvertisementIsRemoved", LeaveRoad::disconnect, LocalLinkSimulator::Leaving::removed },
        LeaveCase { "DisconnectAsItsAdvertisementLapses", LeaveRoad::disconnect, LocalLinkSimulator::Leaving::lapsed }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tavrik::test
