#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// The change made right before the device is let go.
enum class Change { rename, mute };
// What the device does meanwhile: it goes out of reach (stops hearing, and its advertisement lapses
// a moment later), or it hears and, told to disconnect, keeps the link or lets go of it.
enum class Device { outOfReach, keepsLink, letsGo };
// How the user lets go of it.
enum class Road { disconnect, ctrlQ, closeButton, sigterm };

struct LinkEndCase {
    std::string name;
    Change change;
    Device device;
    Road road;
};

void PrintTo(const LinkEndCase& value, std::ostream* out)
{
    *out << value.name;
}

constexpr const char* waitingText = "Waiting for Tavrik to answer";
constexpr const char* quitLogLine = "Quitting with changes that have not reached Tavrik";

// A Tavrik on the local link that keeps what it is told, over the window as main() builds it.
class LinkEndWindowTest : public DeviceAwayTest {
protected:
    LinkEndWindowTest() { simulator.data.settings = SyncSettingsPayload(false, std::nullopt); }

    // The title bar's status shows `text`.
    bool titleSays(const char* text)
    {
        auto* status = content().findChild<QLabel*>(QStringLiteral("syncStatus"));
        return status && status->isVisible() && status->text() == QString::fromUtf8(text);
    }

    void pressCtrlQ()
    {
        app->mainWindow().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
        QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Q, Qt::ControlModifier);
    }

    // The question's text once it is up.
    std::string askedText()
    {
        EXPECT_TRUE(processEventsUntil([&] { return shownQuestion() != nullptr || !exits.empty(); }, deadlineMs));
        QMessageBox* box = shownQuestion();
        return box ? box->informativeText().toStdString() : std::string("(no question)");
    }

    void renameDesk()
    {
        renameTag("Desk", QStringLiteral("Desk lamp"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCommand("tag:update id=3 name=\"Desk lamp\""));
    }

    const std::string renameWords = "tag \u201cDesk lamp\u201d";
};

// Every change Tavrik did not take is told, whatever ends the link while Disconnect or a quit waits
// for Tavrik's answers, and none it took is doubted: a settings change, which Tavrik answers only to
// refuse, counts as taken once the grace has passed (also one sent as the device went out of reach:
// the window cannot tell), and does not hold the wait.
class LinkEndTest : public LinkEndWindowTest, public ::testing::WithParamInterface<LinkEndCase> {
protected:
    LinkEndTest()
    {
        // Well after the device goes out of reach: the loss ends the wait, not the bound.
        answerBound = 6s;
        simulator.letsGo = [this] { return !fading && GetParam().device == Device::letsGo; };
        lapse.setSingleShot(true);
        QObject::connect(&lapse, &QTimer::timeout, [this] {
            simulator.stop();
            simulator.advertise(simulator.session(), std::chrono::system_clock::now() - 10s);
        });
    }

    // The device stops hearing now; its advertisement lapses a moment later, as when it is taken
    // out of range.
    void goOutOfReach()
    {
        fading = true;
        lapse.start(1500ms);
    }

    bool told() const { return GetParam().change == Change::rename && GetParam().device == Device::outOfReach; }
    bool deviceHoldsTheChange() const
    {
        if (GetParam().change == Change::mute) {
            return simulator.data.settings && simulator.data.settings->muteNonAlarmSounds == 1;
        }
        return simulator.data.tags.front().name == "Desk lamp";
    }

    QTimer lapse;
};

TEST_P(LinkEndTest, WhatTheDeviceDidNotTakeIsToldAndWhatItTookIsNot)
{
    const LinkEndCase& test = GetParam();
    launch(Launch { .handleSignals = test.road == Road::sigterm }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    if (test.device == Device::outOfReach) {
        goOutOfReach();
    }
    if (test.change == Change::rename) {
        renameDesk();
    } else {
        tickMute();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=1"));
    }
    ASSERT_FALSE(HasFatalFailure());

    const auto began = std::chrono::steady_clock::now();
    switch (test.road) {
    case Road::disconnect:
        QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
        break;
    case Road::ctrlQ:
        pressCtrlQ();
        break;
    case Road::closeButton:
        EXPECT_FALSE(app->mainWindow().close());
        break;
    case Road::sigterm:
        std::raise(SIGTERM);
        break;
    }
    ASSERT_FALSE(HasFatalFailure());

    if (test.road == Road::disconnect) {
        ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
        if (test.device == Device::outOfReach) {
            // Back in reach once it has gone: the window reads its data again.
            ASSERT_TRUE(processEventsUntil(
                [&] { return !lapse.isActive() && !controller->virtualTavrikConnected(); }, deadlineMs));
            fading = false;
            comeBack();
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
            settle();
        }
        ASSERT_FALSE(HasFatalFailure());
        if (test.change == Change::mute) {
            clickSidebarRow("Settings");
            auto* pane = content().findChild<SettingsPane*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->muteToggle()->isChecked(), deviceHoldsTheChange());
            EXPECT_EQ(controller->settingsError(), std::nullopt);
        } else {
            clickSidebarRow(deviceHoldsTheChange() ? "Desk lamp" : "Desk");
            ASSERT_NE(content().findChild<TagPaneView*>(), nullptr);
            EXPECT_EQ(controller->tagError(),
                told() ? std::optional<std::string>(
                    "Tavrik did not answer before it was disconnected, so it may not have saved: " + renameWords + ".")
                       : std::nullopt);
        }
        EXPECT_EQ(deviceHoldsTheChange(), test.device != Device::outOfReach);
        return;
    }

    if (test.road != Road::sigterm && told()) {
        EXPECT_EQ(askedText(), "Tavrik did not answer these changes, so it may not have saved them:\n" + renameWords);
        press(QStringLiteral("Quit Anyway"));
    }
    expectExit();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(shownQuestion(), nullptr);
    endProgram();
    if (told()) {
        EXPECT_TRUE(logged(std::string(quitLogLine) + ": " + renameWords + " (Tavrik did not answer)"));
    } else {
        EXPECT_FALSE(logged(quitLogLine));
        // Nothing held the quit to the answer bound.
        EXPECT_LT(took, answerBound);
    }
    EXPECT_EQ(deviceHoldsTheChange(), test.device != Device::outOfReach);
}

std::vector<LinkEndCase> linkEndCases()
{
    const std::pair<Change, const char*> changes[] = { { Change::rename, "Rename" }, { Change::mute, "Mute" } };
    const std::pair<Device, const char*> devices[] = { { Device::outOfReach, "AsTheDeviceGoesOutOfReach" },
        { Device::keepsLink, "WithADeviceThatKeepsTheLink" }, { Device::letsGo, "WithADeviceThatLetsGo" } };
    const std::pair<Road, const char*> roads[] = { { Road::disconnect, "ThenDisconnect" }, { Road::ctrlQ, "ThenCtrlQ" },
        { Road::closeButton, "ThenTheCloseButton" }, { Road::sigterm, "ThenSigterm" } };
    std::vector<LinkEndCase> cases;
    for (const auto& [change, changeName] : changes) {
        for (const auto& [device, deviceName] : devices) {
            for (const auto& [road, roadName] : roads) {
                cases.push_back({ std::string(changeName) + deviceName + roadName, change, device, road });
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Program, LinkEndTest, ::testing::ValuesIn(linkEndCases()), [](const auto& info) { return info.param.name; });

// What the device did with the rename: refused it two seconds late, or never answered it.
enum class Answer { refusedLate, none };
// What follows the quit that came during Disconnect's wait.
enum class AfterQuit { quitAnyway, cancel, sigterm };

struct DisconnectThenQuitCase {
    std::string name;
    Answer answer;
    AfterQuit after;
};

void PrintTo(const DisconnectThenQuitCase& value, std::ostream* out)
{
    *out << value.name;
}

// A quit while Disconnect Tavrik waits for the device's answers asks about (or, by signal, logs)
// what Disconnect would have told; staying lets Disconnect go on and tell it in the pane.
class DisconnectThenQuitTest : public LinkEndWindowTest, public ::testing::WithParamInterface<DisconnectThenQuitCase> {
protected:
    DisconnectThenQuitTest()
    {
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (fading) {
                return std::vector<Json> {};
            }
            if (channel == "tag" && command.starts_with("update")) {
                return std::vector<Json> { { { "type", "error" }, { "message", "Tag name taken" } } };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
    }
};

TEST_P(DisconnectThenQuitTest, TheQuitNamesWhatDisconnectWouldTell)
{
    const DisconnectThenQuitCase& test = GetParam();
    const bool refused = test.answer == Answer::refusedLate;
    launch(Launch { .handleSignals = test.after == AfterQuit::sigterm }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    if (refused) {
        simulator.answerDelay = 2s;
    } else {
        fading = true;
    }
    renameDesk();
    ASSERT_FALSE(HasFatalFailure());
    QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return titleSays(waitingText); }, deadlineMs));
    const std::string named = refused ? renameWords + " (Tavrik refused it: Tag name taken)" : renameWords;
    const std::string logLine = std::string(quitLogLine) + ": "
        + (refused ? renameWords + " (Tavrik refused it: Tag name taken)" : renameWords + " (Tavrik did not answer)");

    if (test.after == AfterQuit::sigterm) {
        std::raise(SIGTERM);
        expectExit();
        endProgram();
        EXPECT_TRUE(logged(logLine));
        EXPECT_EQ(simulator.data.tags.front().name, "Desk");
        return;
    }
    pressCtrlQ();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(askedText(),
        refused ? "These changes have not reached Tavrik and will be lost:\n" + named
                : "Tavrik did not answer these changes, so it may not have saved them:\n" + named);
    simulator.answerDelay = 0ms;
    fading = false;
    if (test.after == AfterQuit::quitAnyway) {
        press(QStringLiteral("Quit Anyway"));
        expectExit();
        endProgram();
        EXPECT_TRUE(logged(logLine));
        EXPECT_EQ(simulator.data.tags.front().name, "Desk");
        return;
    }
    press(QStringLiteral("Cancel"));
    EXPECT_TRUE(exits.empty());
    ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
    settle();
    clickSidebarRow("Desk");
    ASSERT_NE(content().findChild<TagPaneView*>(), nullptr);
    EXPECT_EQ(controller->tagError(),
        refused ? "Not saved on Tavrik, as it refused it: " + renameWords + " (Tag name taken)."
                : "Tavrik did not answer before it was disconnected, so it may not have saved: " + renameWords + ".");
    EXPECT_EQ(simulator.data.tags.front().name, "Desk");
    EXPECT_FALSE(logged(quitLogLine));
}

INSTANTIATE_TEST_SUITE_P(Program, DisconnectThenQuitTest,
    ::testing::Values(DisconnectThenQuitCase { "RefusedThenQuitAnyway", Answer::refusedLate, AfterQuit::quitAnyway },
        DisconnectThenQuitCase { "RefusedThenCancel", Answer::refusedLate, AfterQuit::cancel },
        DisconnectThenQuitCase { "RefusedThenSigterm", Answer::refusedLate, AfterQuit::sigterm },
        DisconnectThenQuitCase { "NotAnsweredThenQuitAnyway", Answer::none, AfterQuit::quitAnyway },
        DisconnectThenQuitCase { "NotAnsweredThenCancel", Answer::none, AfterQuit::cancel },
        DisconnectThenQuitCase { "NotAnsweredThenSigterm", Answer::none, AfterQuit::sigterm }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tavrik::test
