/*
 * End-to-end tests of quitting the program, and of a settings file that cannot be written. The
 * quit test runs four cases, demo or device crossed with Ctrl+Q or the close button. Each case
 * launches, opens every detail pane by changing the presenter's state through `open`, and shows
 * the log drawer. It then quits and waits for exactly one exit, with code 0; on a device it also
 * expects one disconnect command at the simulator. The settings test makes the settings path
 * unwritable, toggles mute three times, and expects a single log line and a single window alert.
 */
#include "TavrikLink/Ui/LogDrawerView.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"
#include "tests/e2e/ProgramWindow.hpp"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

enum class QuitBy { ctrlQ, closeButton };

struct QuitCase {
    const char* name;
    bool demo;
    QuitBy way;
};

// Lets gtest name a failing case by its `name` instead of dumping its bytes.
void PrintTo(const QuitCase& value, std::ostream* out)
{
    *out << value.name;
}

class ProgramQuitTest : public ProgramWindowTest, public ::testing::WithParamInterface<QuitCase> {
protected:
    // Applies the change, runs queued events once so the window reacts, then checks both the
    // presenter's chosen detail and that a detail pane widget exists.
    void open(
        const std::function<void(ContentViewPresenter::State&)>& change, ContentViewPresenter::DetailContent expected)
    {
        ContentViewPresenter& window = app->contentView()->presenter();
        window.modify(change);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.detailContent(), expected);
        EXPECT_NE(app->contentView()->detailPane(), nullptr);
    }
};

TEST_P(ProgramQuitTest, OpensEveryPaneThenQuitsAfterTellingTheDevice)
{
    const QuitCase& quit = GetParam();
    launch(quit.demo, defaults);
    ASSERT_FALSE(HasFatalFailure());
    TavrikLinkMainWindow& mainWindow = app->mainWindow();
    ASSERT_FALSE(controller->routineSummaries().empty());
    ASSERT_FALSE(controller->tags().empty());

    using Pane = ContentViewPresenter::SidebarPane;
    using Detail = ContentViewPresenter::DetailContent;
    using State = ContentViewPresenter::State;
    // The asserts just above keep these front() calls off empty lists.
    const std::uint32_t routineId = controller->routineSummaries().front().id;
    const std::uint32_t tagId = controller->tags().front().id;
    open([&](State& state) { state.selectedRoutineId = routineId; }, Detail::routinePane);
    open(
        [&](State& state) {
            state.selectedPane = Pane::tags;
            state.selectedTagId = tagId;
        },
        Detail::tags);
    open([](State& state) { state.selectedPane = Pane::firmware; }, Detail::firmware);
    open([](State& state) { state.selectedPane = Pane::settings; }, Detail::settings);
    open([](State& state) { state.selectedPane = Pane::routines; }, Detail::routinePane);
    // Checked first because QAction::trigger does nothing on a disabled action, which would only
    // surface later as a hidden drawer.
    ASSERT_TRUE(mainWindow.logDrawerAction()->isEnabled());
    mainWindow.logDrawerAction()->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(app->contentView()->logDrawer()->isVisible());

    if (quit.way == QuitBy::ctrlQ) {
        QTest::keyClick(&mainWindow, Qt::Key_Q, Qt::ControlModifier);
    } else {
        // The first close is refused, yet an exit must still follow through the event loop below.
        EXPECT_FALSE(mainWindow.close()) << "the window stays until the device is told";
    }
    ASSERT_TRUE(processEventsUntil([&] { return !exits.empty(); }, deadlineMs));
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    if (!quit.demo) {
        // The disconnect is counted only after pumping the simulator, and must appear exactly once
        // for either way of quitting.
        simulator.pump();
        EXPECT_EQ(std::ranges::count(simulator.receivedCommands(), "system:disconnect"), 1);
    }
    endProgram();
}

// The last argument names each instance after its case, so e.g. DeviceByCtrlQ appears in test
// output.
INSTANTIATE_TEST_SUITE_P(Program, ProgramQuitTest,
    ::testing::Values(QuitCase { "DemoByCtrlQ", true, QuitBy::ctrlQ },
        QuitCase { "DemoByClosingTheWindow", true, QuitBy::closeButton },
        QuitCase { "DeviceByCtrlQ", false, QuitBy::ctrlQ },
        QuitCase { "DeviceByClosingTheWindow", false, QuitBy::closeButton }),
    [](const auto& info) { return std::string(info.param.name); });

// Settings that cannot be saved are said once, in the log and in the window, however often they change.
TEST_F(ProgramWindowTest, ASettingsFileThatCannotBeWrittenIsToldOnceInTheLogAndTheWindow)
{
    // A plain file named "config" takes the place of the settings folder, so the .ini path below
    // it cannot be created.
    QFile blocker(folder.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const QString file = folder.filePath(QStringLiteral("config/Tavrik Link.ini"));
    settingsFile = std::make_unique<SettingsKeyValueStore>(file);
    SettingsKeyValueStore& settings = *settingsFile;
    launch(false, settings, &settings);
    ASSERT_FALSE(HasFatalFailure());

    // Three changes, ending on true; the failure must still be reported once, not three times.
    for (const bool mute : { true, false, true }) {
        controller->setMuteNonAlarmSounds(mute);
        QCoreApplication::processEvents();
    }
    // The in-memory value follows the last change even though nothing reaches disk.
    EXPECT_EQ(settings.boolValue("tavrik.muteNonAlarmSounds"), true) << "kept for the run";
    const std::string told = "Settings: " + file.toStdString() + " cannot be written";
    EXPECT_EQ(std::ranges::count_if(
                  controller->logItems(), [&](const TavrikLogEntry& entry) { return entry.text.starts_with(told); }),
        1);
    const WindowAlertQueue& alerts = app->contentView()->presenter().alerts();
    // One key only: repeated failures reuse the "settingsFile" alert instead of queuing more.
    EXPECT_EQ(alerts.keys(), std::vector<std::string>({ "settingsFile" }));
    ASSERT_NE(alerts.current(), nullptr);
    EXPECT_EQ(alerts.current()->title, "Settings Not Saved");
    EXPECT_TRUE(alerts.current()->message.starts_with(told));
}

} // namespace
} // namespace tavrik::test
