#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/support/DeviceStore.hpp"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <csignal>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// How the user quits from the window.
enum class QuitRoad { ctrlQInTheSheet, ctrlQ, closeButton, fileMenu };

struct QuitRoadCase {
    const char* name;
    QuitRoad road;
};

void PrintTo(const QuitRoadCase& value, std::ostream* out)
{
    *out << value.name;
}

// A step's duration changed while the device is away waits for its return; a quit from the window
// says so first.
class DeviceAwayQuitTest : public DeviceAwayTest {
protected:
    static constexpr const char* question = "Quit Without Saving Changes on Tavrik?";
    static constexpr const char* lost
        = "Quitting with changes that have not reached Tavrik: routine \u201cMorning\u201d";

    // Types the step's new duration into its sheet, the device goes away, and the sheet is left open
    // or closed by Done.
    void changeTheStepWhileAway(bool done)
    {
        clickSidebarRow("Morning");
        openHierarchyRow(0);
        sheet = active(routineEditor()->stepSheet());
        ASSERT_NE(sheet, nullptr);
        typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        if (done) {
            QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
            settle();
        }
    }

    void quit(QuitRoad road)
    {
        TavrikLinkMainWindow& main = app->mainWindow();
        switch (road) {
        case QuitRoad::ctrlQInTheSheet:
            if (sheet && sheet->isVisible()) {
                QTest::keyClick(keyTarget(sheet), Qt::Key_Q, Qt::ControlModifier);
                break;
            }
            [[fallthrough]];
        case QuitRoad::ctrlQ:
            // As the desktop gives the window its focus back once a sheet over it has closed.
            main.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
            QTest::keyClick(keyTarget(&main), Qt::Key_Q, Qt::ControlModifier);
            break;
        case QuitRoad::closeButton:
            EXPECT_FALSE(main.close());
            break;
        case QuitRoad::fileMenu: {
            QMenuBar* bar = main.menuBar();
            QMenu* file = find<QMenu>(&main, "fileMenu");
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
            QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(main.quitAction()).center());
            break;
        }
        }
        settle();
    }

    QPointer<QDialog> sheet;
};

class DeviceAwayQuitRoadTest : public DeviceAwayQuitTest, public ::testing::WithParamInterface<QuitRoadCase> { };

// The question names the change; Cancel keeps the program and the change, and a later quit asks
// again; Quit Anyway quits, and the device keeps what it held.
TEST_P(DeviceAwayQuitRoadTest, AQuitWithAChangeWaitingForTheDeviceAsksFirst)
{
    const QuitRoad road = GetParam().road;
    start();
    ASSERT_FALSE(HasFatalFailure());
    changeTheStepWhileAway(road != QuitRoad::ctrlQInTheSheet);
    ASSERT_FALSE(HasFatalFailure());

    for (const QString& answer : { QStringLiteral("Cancel"), QStringLiteral("Quit Anyway") }) {
        SCOPED_TRACE(answer.toStdString());
        quit(road);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(exits.empty());
        QMessageBox* box = shownQuestion();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), question);
        EXPECT_EQ(box->informativeText().toStdString(),
            "These changes have not reached Tavrik and will be lost:\nroutine \u201cMorning\u201d");
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
        EXPECT_FALSE(sheet && sheet->isVisible()) << "what was typed is committed first";
        press(answer);
        ASSERT_FALSE(HasFatalFailure());
        if (answer == QStringLiteral("Cancel")) {
            EXPECT_TRUE(exits.empty());
            EXPECT_EQ(shownQuestion(), nullptr);
            EXPECT_TRUE(app->mainWindow().isVisible());
            EXPECT_EQ(window().state().routineDetailDraft->steps.front().seconds, 165);
            EXPECT_FALSE(logged(lost));
        }
    }
    expectExit();
    endProgram();
    EXPECT_TRUE(logged(lost));
    EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 120);
}

INSTANTIATE_TEST_SUITE_P(Program, DeviceAwayQuitRoadTest,
    ::testing::Values(QuitRoadCase { "CtrlQInTheOpenSheet", QuitRoad::ctrlQInTheSheet },
        QuitRoadCase { "CtrlQAfterDone", QuitRoad::ctrlQ }, QuitRoadCase { "CloseButton", QuitRoad::closeButton },
        QuitRoadCase { "FileMenuQuit", QuitRoad::fileMenu }),
    [](const auto& info) { return std::string(info.param.name); });

// Staying loses nothing: the change reaches the device once it is back, and a quit then asks nothing.
TEST_F(DeviceAwayQuitTest, StayingKeepsTheChangeForTheDevicesReturn)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    changeTheStepWhileAway(true);
    ASSERT_FALSE(HasFatalFailure());
    quit(QuitRoad::ctrlQ);
    QMessageBox* box = shownQuestion();
    ASSERT_NE(box, nullptr);
    // Ctrl+Q again while asked asks nothing more.
    QTest::keyClick(keyTarget(box), Qt::Key_Q, Qt::ControlModifier);
    settle();
    EXPECT_EQ(shownQuestion(), box);
    EXPECT_EQ(window().alerts().keys().size(), 1u);
    EXPECT_TRUE(exits.empty());
    // Return is Cancel: a reflex loses nothing.
    QTest::keyClick(keyTarget(box), Qt::Key_Return);
    settle();
    EXPECT_EQ(shownQuestion(), nullptr);
    EXPECT_TRUE(exits.empty());

    comeBack();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForCommand("steps:update routineId=1 id=11 seconds=165"))
        << ::testing::PrintToString(simulator.receivedCommands());
    EXPECT_TRUE(processEventsUntil([&] { return deviceRoutine(1).steps.front().seconds == 165; }, deadlineMs));
    quit(QuitRoad::ctrlQ);
    EXPECT_EQ(shownQuestion(), nullptr);
    expectExit();
    endProgram();
    simulator.pump();
    EXPECT_EQ(std::ranges::count(simulator.receivedCommands(), "system:disconnect"), 1);
}

class QuestionOpenOnReturnTest : public DeviceAwayQuitTest, public ::testing::WithParamInterface<bool> { };

// The device comes back while the question is open. Takes the change: the question no longer names
// it, and with nothing left to ask about the quit goes on, the device keeping the change. Refuses it:
// the question names it as refused, and Quit Anyway logs it so.
TEST_P(QuestionOpenOnReturnTest, TheQuestionFollowsWhatTheDeviceDoesWithTheChange)
{
    const bool refuses = GetParam();
    start();
    ASSERT_FALSE(HasFatalFailure());
    changeTheStepWhileAway(true);
    ASSERT_FALSE(HasFatalFailure());
    quit(QuitRoad::ctrlQ);
    ASSERT_NE(shownQuestion(), nullptr);
    EXPECT_EQ(shownQuestion()->informativeText().toStdString(),
        "These changes have not reached Tavrik and will be lost:\nroutine \u201cMorning\u201d");

    if (refuses) {
        simulator.answerCommand = [](const std::string& channel, const std::string&) {
            return channel == "steps" ? std::vector<Json> { { { "type", "error" }, { "message", "Step busy" } } }
                                      : std::vector<Json> {};
        };
    }
    simulator.run("window", std::chrono::milliseconds(100), [] { return std::chrono::system_clock::now(); });
    if (refuses) {
        const std::string named = "routine \u201cMorning\u201d (Tavrik refused it: Step busy)";
        EXPECT_TRUE(processEventsUntil(
            [&] {
                return shownQuestion()
                    && shownQuestion()->informativeText().toStdString()
                    == "These changes have not reached Tavrik and will be lost:\n" + named;
            },
            deadlineMs))
            << (shownQuestion() ? shownQuestion()->informativeText().toStdString() : std::string("(no question)"));
        press(QStringLiteral("Quit Anyway"));
        expectExit();
        endProgram();
        EXPECT_TRUE(logged("Quitting with changes that have not reached Tavrik: " + named));
        EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 120);
        return;
    }
    EXPECT_TRUE(processEventsUntil([&] { return deviceRoutine(1).steps.front().seconds == 165; }, deadlineMs));
    expectExit();
    endProgram();
    EXPECT_FALSE(logged("Quitting with changes"));
    EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 165);
}

INSTANTIATE_TEST_SUITE_P(Program, QuestionOpenOnReturnTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "Refused" : "Taken"); });

class DeviceAwaySignalTest : public DeviceAwayQuitTest, public ::testing::WithParamInterface<bool> { };

// A signal asks no one, also while the window's question is up: it quits and the log names the change.
TEST_P(DeviceAwaySignalTest, ASignalQuitsWithoutAskingAndLogsTheChange)
{
    launch(Launch { .handleSignals = true }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    changeTheStepWhileAway(true);
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam()) {
        quit(QuitRoad::ctrlQ);
        ASSERT_NE(shownQuestion(), nullptr);
    }
    std::raise(SIGTERM);
    expectExit();
    EXPECT_EQ(shownQuestion(), nullptr);
    endProgram();
    EXPECT_TRUE(logged(lost));
    EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 120);
}

INSTANTIATE_TEST_SUITE_P(Program, DeviceAwaySignalTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "WhileTheQuestionIsUp" : "WithNothingAsked"); });

// A schedule added in the moment the device stopped hearing, before the window could tell, is on
// the device once it is back, and the window shows it: the device had never taken it.
TEST_F(DeviceAwayTest, AScheduleAddedAsTheDeviceStopsHearingIsOnItWhenItComesBack)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");
    fading = true;
    QTest::mouseClick(find<QPushButton>(&content(), "addSchedule"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(waitForCommand("schedule:create routineId=1 type=recurring hour=8 minute=0 days=127 enabled=1"));
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    fading = false;
    comeBack();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(processEventsUntil([&] { return simulator.data.schedules.size() == 1; }, deadlineMs));
    settle();
    ASSERT_EQ(controller->schedules().size(), 1u);
    EXPECT_EQ(controller->schedules().front().routineId, 1u);
    EXPECT_EQ(controller->schedules().front().timeText(), "08:00");
    EXPECT_EQ(controller->scheduleError(), std::nullopt);
}

// The editors the user leaves while the device is away.
enum class Editor { stepSheet, groupSheet, tagName, drop };

struct AwayCase {
    const char* name;
    Editor editor;
    // What the device receives once it is back.
    std::string sent;
};

void PrintTo(const AwayCase& value, std::ostream* out)
{
    *out << value.name;
}

class DeviceAwayEditTest : public DeviceAwayTest, public ::testing::WithParamInterface<AwayCase> {
protected:
    // Opens the editor and types into it; gives the editor to leave.
    QWidget* typeIntoEditor()
    {
        switch (GetParam().editor) {
        case Editor::stepSheet: {
            clickSidebarRow("Morning");
            openHierarchyRow(0);
            QDialog* sheet = active(routineEditor()->stepSheet());
            if (sheet) {
                typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
            }
            return sheet;
        }
        case Editor::groupSheet: {
            clickSidebarRow("Morning");
            openHierarchyRow(1);
            QDialog* sheet = active(routineEditor()->groupSheet());
            if (sheet) {
                QLineEdit* name = find<QLineEdit>(sheet, "groupNameField");
                QTest::mouseClick(name, Qt::LeftButton);
                QTest::keyClick(name, Qt::Key_End);
                QTest::keyClicks(name, QStringLiteral(" now"));
            }
            return sheet;
        }
        case Editor::tagName: {
            clickSidebarRow("Desk");
            auto* pane = content().findChild<TagPaneView*>();
            if (pane) {
                typeOver(pane->nameField(), QStringLiteral("Desk lamp"));
            }
            return pane;
        }
        case Editor::drop:
            clickSidebarRow("Morning");
            dragFirstStepToTheEndLosingTheLink();
            return routineEditor();
        }
        return nullptr;
    }

    // The first step is dragged below the group; the link is lost while the row is held, and the
    // row is dropped after.
    void dragFirstStepToTheEndLosingTheLink()
    {
        RoutineHierarchyView* list = routineEditor()->hierarchyView();
        QWidget* viewport = list->viewport();
        const QPoint start = list->visualRect(static_cast<QTreeView*>(list)->model()->index(0, 0)).center();
        list->setDragRunner([&](QDrag& drag) {
            const QPoint end(viewport->width() / 2, viewport->height() - 3);
            QDragEnterEvent enter(start, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &enter);
            QDragMoveEvent move(end, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &move);
            goAway();
            QDropEvent drop(end, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &drop);
        });
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 2));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, start);
        settle();
    }

    // Done on a sheet; a field is left as the connection screen takes the window.
    void leave(QWidget* editor)
    {
        if (GetParam().editor == Editor::stepSheet || GetParam().editor == Editor::groupSheet) {
            QTest::mouseClick(find<QPushButton>(editor, "doneButton"), Qt::LeftButton);
        }
        settle();
    }

    bool deviceHolds()
    {
        switch (GetParam().editor) {
        case Editor::stepSheet:
            return deviceRoutine(1).steps.front().seconds == 165;
        case Editor::groupSheet:
            return deviceRoutine(1).groups.front().label == "Quick tidy now";
        case Editor::tagName:
            return simulator.data.tags.front().name == "Desk lamp";
        case Editor::drop:
            return deviceRoutine(1).groups.front().position == 0 && deviceRoutine(1).steps.front().position == 1;
        }
        return false;
    }

    // What the window shows of the edit.
    void expectShown()
    {
        switch (GetParam().editor) {
        case Editor::stepSheet:
            EXPECT_EQ(window().state().routineDetailDraft->steps.front().seconds, 165);
            EXPECT_EQ(shownInRow(0, RoutineHierarchyModel::DurationTextRole), QStringLiteral("2:45"));
            break;
        case Editor::groupSheet:
            EXPECT_EQ(window().state().routineDetailDraft->groups.front().label, "Quick tidy now");
            EXPECT_EQ(shownInRow(1, RoutineHierarchyModel::TitleRole), QStringLiteral("Quick tidy now"));
            break;
        case Editor::drop:
            EXPECT_EQ(shownInRow(0, RoutineHierarchyModel::TitleRole), QStringLiteral("Quick tidy"));
            EXPECT_EQ(shownInRow(1, RoutineHierarchyModel::TitleRole), QStringLiteral("Stretch"));
            break;
        case Editor::tagName: {
            auto* pane = content().findChild<TagPaneView*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->nameField()->text(), QStringLiteral("Desk lamp"));
            EXPECT_EQ(controller->tags().front().name, "Desk lamp");
            break;
        }
        }
    }

    // Another routine or tag, then back.
    void chooseAnotherAndBack()
    {
        if (GetParam().editor == Editor::tagName) {
            clickSidebarRow("Door");
            clickSidebarRow("Desk lamp");
        } else {
            clickSidebarRow("Evening");
            clickSidebarRow("Morning");
        }
    }
};

// An edit finished while the device is away is sent once it is back and loaded, and the window
// shows what the device then holds: also after choosing another item and coming back.
TEST_P(DeviceAwayEditTest, AnEditFinishedWhileTheDeviceIsAwayReachesItWhenItComesBack)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    QWidget* editor = typeIntoEditor();
    ASSERT_NE(editor, nullptr);

    goAway();
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam().editor == Editor::stepSheet || GetParam().editor == Editor::groupSheet) {
        EXPECT_TRUE(editor->isVisible()) << "the sheet stays over the connection screen";
    }
    leave(editor);
    comeBack();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(waitForCommand(GetParam().sent)) << ::testing::PrintToString(simulator.receivedCommands());
    EXPECT_TRUE(processEventsUntil([&] { return deviceHolds(); }, deadlineMs));
    settle();
    expectShown();
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(controller->tagError(), std::nullopt);
    chooseAnotherAndBack();
    expectShown();
}

INSTANTIATE_TEST_SUITE_P(Program, DeviceAwayEditTest,
    ::testing::Values(AwayCase { "StepSheetDone", Editor::stepSheet, "steps:update routineId=1 id=11 seconds=165" },
        AwayCase { "GroupSheetDone", Editor::groupSheet, "groups:update routineId=1 id=10 label=\"Quick tidy now\"" },
        AwayCase { "TagNameLeft", Editor::tagName, "tag:update id=3 name=\"Desk lamp\"" },
        AwayCase { "DropWithTheLinkLost", Editor::drop, "groups:move routineId=1 id=10 position=0" }),
    [](const auto& info) { return std::string(info.param.name); });

// The edits a user finishes while the device is already out of reach, before the window can tell.
enum class LostEdit { stepSheet, tagName, mute };

struct LostCase {
    const char* name;
    LostEdit edit;
    // What the window sends, and sends again once the device is back.
    std::string sent;
};

void PrintTo(const LostCase& value, std::ostream* out)
{
    *out << value.name;
}

class DeviceFadingEditTest : public DeviceAwayTest, public ::testing::WithParamInterface<LostCase> {
protected:
    void finishEdit()
    {
        switch (GetParam().edit) {
        case LostEdit::stepSheet: {
            clickSidebarRow("Morning");
            openHierarchyRow(0);
            QDialog* sheet = active(routineEditor()->stepSheet());
            ASSERT_NE(sheet, nullptr);
            typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
            QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
            break;
        }
        case LostEdit::tagName:
            renameTag("Desk", QStringLiteral("Desk lamp"));
            break;
        case LostEdit::mute:
            tickMute();
            break;
        }
        settle();
    }

    bool deviceHolds()
    {
        switch (GetParam().edit) {
        case LostEdit::stepSheet:
            return deviceRoutine(1).steps.front().seconds == 165;
        case LostEdit::tagName:
            return simulator.data.tags.front().name == "Desk lamp";
        case LostEdit::mute:
            return simulator.data.settings && simulator.data.settings->muteNonAlarmSounds == 1;
        }
        return false;
    }

    void expectShown()
    {
        switch (GetParam().edit) {
        case LostEdit::stepSheet:
            EXPECT_EQ(shownInRow(0, RoutineHierarchyModel::DurationTextRole).toStdString(), "2:45");
            EXPECT_EQ(controller->routineError(), std::nullopt);
            break;
        case LostEdit::tagName: {
            auto* pane = content().findChild<TagPaneView*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->nameField()->text().toStdString(), "Desk lamp");
            EXPECT_EQ(controller->tagError(), std::nullopt);
            break;
        }
        case LostEdit::mute: {
            auto* pane = content().findChild<SettingsPane*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_TRUE(pane->muteToggle()->isChecked());
            EXPECT_EQ(controller->settingsError(), std::nullopt);
            break;
        }
        }
    }
};

// An edit sent in the seconds the device was out of reach before the window could tell reached
// nothing and got no answer: it is sent again once the device is back, and the window shows it.
TEST_P(DeviceFadingEditTest, AnEditSentAsTheDeviceWentOutOfReachIsSentAgainWhenItComesBack)
{
    simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
    start();
    ASSERT_FALSE(HasFatalFailure());
    fading = true;
    finishEdit();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForCommand(GetParam().sent)) << ::testing::PrintToString(simulator.receivedCommands());
    ASSERT_FALSE(deviceHolds());

    goAway();
    ASSERT_FALSE(HasFatalFailure());
    fading = false;
    comeBack();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(processEventsUntil([&] { return deviceHolds(); }, deadlineMs))
        << ::testing::PrintToString(simulator.receivedCommands());
    settle();
    expectShown();
}

INSTANTIATE_TEST_SUITE_P(Program, DeviceFadingEditTest,
    ::testing::Values(LostCase { "StepSheetDone", LostEdit::stepSheet, "steps:update routineId=1 id=11 seconds=165" },
        LostCase { "TagNameLeft", LostEdit::tagName, "tag:update id=3 name=\"Desk lamp\"" },
        LostCase { "MuteTicked", LostEdit::mute, "settings:update muteNonAlarmSounds=1" }),
    [](const auto& info) { return std::string(info.param.name); });

// Disconnect Tavrik while the device, still listed, is out of reach: the window waits for the
// answer within its bound, then gives the change up, and once the device is back and loaded the
// pane where it was made says in words that the device did not answer. The device keeps what it
// held.
class DisconnectWhileFadingTest : public DeviceAwayTest, public ::testing::WithParamInterface<LostCase> { };

TEST_P(DisconnectWhileFadingTest, AChangeGivenUpByDisconnectIsToldInItsPane)
{
    const LostEdit edit = GetParam().edit;
    start();
    ASSERT_FALSE(HasFatalFailure());
    fading = true;
    if (edit == LostEdit::stepSheet) {
        clickSidebarRow("Morning");
        openHierarchyRow(0);
        QDialog* sheet = active(routineEditor()->stepSheet());
        ASSERT_NE(sheet, nullptr);
        typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
        QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
    } else {
        renameTag("Desk", QStringLiteral("Desk lamp"));
    }
    settle();
    ASSERT_TRUE(waitForCommand(GetParam().sent)) << ::testing::PrintToString(simulator.receivedCommands());

    QPushButton* disconnect = content().disconnectButton();
    ASSERT_TRUE(disconnect->isVisible());
    QTest::mouseClick(disconnect, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
    fading = false;
    ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
    settle();

    QLabel* told = nullptr;
    std::string words;
    if (edit == LostEdit::stepSheet) {
        clickSidebarRow("Morning");
        told = find<QLabel>(&content(), "routineErrorText");
        words = "routine \u201cMorning\u201d";
        EXPECT_EQ(shownInRow(0, RoutineHierarchyModel::DurationTextRole).toStdString(), "2:00");
        EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 120);
    } else {
        clickSidebarRow("Desk");
        told = find<QLabel>(&content(), "tagError");
        words = "tag \u201cDesk lamp\u201d";
        EXPECT_EQ(simulator.data.tags.front().name, "Desk");
    }
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isVisible());
    EXPECT_EQ(told->text().toStdString(),
        "Tavrik did not answer before it was disconnected, so it may not have saved: " + words + ".");
}

INSTANTIATE_TEST_SUITE_P(Program, DisconnectWhileFadingTest,
    ::testing::Values(LostCase { "StepSheetDone", LostEdit::stepSheet, "steps:update routineId=1 id=11 seconds=165" },
        LostCase { "TagNameLeft", LostEdit::tagName, "tag:update id=3 name=\"Desk lamp\"" }),
    [](const auto& info) { return std::string(info.param.name); });

// Disconnect Tavrik at once after an edit to a device in reach: the device takes it, and nothing is
// told as not saved.
TEST_F(DeviceAwayTest, DisconnectRightAfterAnEditToADeviceInReachTellsNothing)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");
    openHierarchyRow(0);
    QDialog* sheet = active(routineEditor()->stepSheet());
    ASSERT_NE(sheet, nullptr);
    typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
    QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
    QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
    ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
    settle();

    clickSidebarRow("Morning");
    EXPECT_EQ(deviceRoutine(1).steps.front().seconds, 165);
    EXPECT_EQ(shownInRow(0, RoutineHierarchyModel::DurationTextRole).toStdString(), "2:45");
    EXPECT_EQ(controller->routineError(), std::nullopt);
}

// What the user left unsent on one Tavrik before another one took its place.
enum class Unsent {
    stepDoneWhileAway,
    tagRenamedWhileAway,
    stepEditUnanswered,
    tagRenameUnanswered,
    tagDeleteUnanswered
};

struct UnsentCase {
    const char* name;
    Unsent edit;
    // The pane's error names the edit in these words.
    std::string words;
};

void PrintTo(const UnsentCase& value, std::ostream* out)
{
    *out << value.name;
}

// Device A is loaded and edited; it goes away and another Tavrik, B, with a session and data of its
// own (whose item ids meet A's, as every device counts from 1), is found and loaded instead.
class AnotherDeviceTest : public TwoTavrikTest, public ::testing::WithParamInterface<UnsentCase> {
protected:
    AnotherDeviceTest()
    {
        simulator.data.tags.push_back({ 5, "04 A3", "Shelf" });
        other.tags = { { 3, "04 B1", "Garage" }, { 4, "04 B2", "Gate" }, { 5, "04 B3", "Shed" } };
        other.routines = {
            RoutinePayload { 1, "Laundry",
                { RoutineStepPayload { 11, 0, 0, "3", 60, "Sort", 0 },
                    RoutineStepPayload { 12, 1, 0, "4", 45, "Fold", 0 } },
                {}, {} },
        };
        other.settings = SyncSettingsPayload(false, std::nullopt);
    }

    // Sent to A as it went and never answered: A may hold it.
    bool unanswered() const
    {
        const Unsent road = GetParam().edit;
        return road == Unsent::stepEditUnanswered || road == Unsent::tagRenameUnanswered
            || road == Unsent::tagDeleteUnanswered;
    }

    void edit()
    {
        const Unsent road = GetParam().edit;
        fading = unanswered();
        switch (road) {
        case Unsent::stepDoneWhileAway:
        case Unsent::stepEditUnanswered: {
            clickSidebarRow("Morning");
            openHierarchyRow(0);
            QDialog* sheet = active(routineEditor()->stepSheet());
            ASSERT_NE(sheet, nullptr);
            typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
            if (road == Unsent::stepDoneWhileAway) {
                goAway();
            }
            QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
            break;
        }
        case Unsent::tagRenamedWhileAway:
        case Unsent::tagRenameUnanswered: {
            clickSidebarRow("Desk");
            auto* pane = content().findChild<TagPaneView*>();
            ASSERT_NE(pane, nullptr);
            typeOver(pane->nameField(), QStringLiteral("Desk lamp"));
            if (road == Unsent::tagRenamedWhileAway) {
                // The field is left as the connection screen takes the window.
                goAway();
            } else {
                QTest::keyClick(pane->nameField(), Qt::Key_Tab);
            }
            break;
        }
        case Unsent::tagDeleteUnanswered:
            clickSidebarRow("Shelf");
            QTest::mouseClick(find<QPushButton>(&content(), "deleteTagButton"), Qt::LeftButton);
            break;
        }
        settle();
        if (unanswered()) {
            ASSERT_TRUE(processEventsUntil([&] { return !editsTo("window").empty(); }, deadlineMs));
            goAway();
        }
        fading = false;
    }

    const std::optional<std::string>& shownError()
    {
        const Unsent road = GetParam().edit;
        return road == Unsent::stepDoneWhileAway || road == Unsent::stepEditUnanswered ? controller->routineError()
                                                                                       : controller->tagError();
    }
};

// The edits made on A reach neither A's place on B nor B's items of the same ids: B shows and keeps
// its own data, and each edit is told where it was made, in words: as not saved, or, sent and never
// answered, as one A may not have saved.
TEST_P(AnotherDeviceTest, EditsMadeOnOneTavrikNeverReachAnotherAndAreToldAsNotSaved)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    edit();
    ASSERT_FALSE(HasFatalFailure());
    anotherDeviceAppears();
    ASSERT_FALSE(HasFatalFailure());

    // A change the user makes now goes to B after anything the window would have sent it before.
    const std::optional<std::string> told = shownError();
    tickMute();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return !editsTo("other").empty(); }, deadlineMs));
    settle();

    EXPECT_EQ(editsTo("other"), std::vector<std::string> { "settings:update muteNonAlarmSounds=1" });
    EXPECT_EQ(simulator.data.tags, other.tags);
    EXPECT_EQ(simulator.data.routines, other.routines);
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(told->starts_with(unanswered()
            ? "Tavrik did not answer before another Tavrik was loaded, so it may not have saved: "
            : "Not saved on Tavrik, as it was made on another Tavrik: "))
        << *told;
    EXPECT_NE(told->find(GetParam().words), std::string::npos) << *told;
    std::vector<std::string> names;
    for (const TagInfo& tag : controller->tags()) {
        names.push_back(tag.name);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "Garage", "Gate", "Shed" }));
}

INSTANTIATE_TEST_SUITE_P(Program, AnotherDeviceTest,
    ::testing::Values(UnsentCase { "StepDoneWhileAway", Unsent::stepDoneWhileAway, "routine \u201cMorning\u201d" },
        UnsentCase { "TagRenamedWhileAway", Unsent::tagRenamedWhileAway, "tag \u201cDesk lamp\u201d" },
        UnsentCase { "StepEditUnanswered", Unsent::stepEditUnanswered, "routine \u201cMorning\u201d" },
        UnsentCase { "TagRenameUnanswered", Unsent::tagRenameUnanswered, "tag \u201cDesk lamp\u201d" },
        UnsentCase { "TagDeleteUnanswered", Unsent::tagDeleteUnanswered, "deleted tag \u201cShelf\u201d" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
