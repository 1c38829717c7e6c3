/*
 * Runs one end-to-end case per ExitCase against a simulated device: open an editor, type into it,
 * leave it one way, quit, then check what the device received before its disconnect. The fixture's
 * constructor seeds the simulator before launch. openEditor drives the window to one editor and
 * types into it; leave performs the exit. The test body then quits with Ctrl+Q unless the way out
 * was itself a quit, waits for the exit, and, outside the demo, looks for the expected command
 * among those sent before "system:disconnect".
 */
#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>

namespace tavrik::test {
namespace {

// The editors a user can leave open, with what is typed in each.
enum class Editor {
    // "1:30" is one minute thirty, the 90 seconds that stepSeconds expects for step 11.
    stepSheet, // the step's duration typed as "1:30"
    // The name gets " now" appended, giving "Quick tidy now", and "8:00" becomes the 480 seconds
    // in groupLimit.
    groupSheet, // the group's name and time limit
    addedGroup, // Add Group, then its name
    // Typing "7" is what scheduleHour expects as hour=7 for schedule 7.
    scheduleTime, // the schedule editor's hour
    tagName, // the tag pane's name field
    tagSheet, // Add Tag's sheet, waiting for a scan
    wifiSheet, // a network name and password in the Wi-Fi sheet
    startTagPicker, // the start-tag popover, nothing typed
};

// The ways out of an editor.
enum class Way { done, remove, escape, returnKey, anotherRoutine, ctrlQ, closeButton, sigterm, sighup };

// One parameter of the suite; name also becomes the test's name suffix and is what PrintTo shows.
struct ExitCase {
    const char* name;
    Editor editor;
    Way way;
    // What the device must have received before "system:disconnect" (part of a "channel:command").
    std::optional<std::string> received;
    // Demo cases find rows by the demo's names and ids and skip the device check, since nothing is
    // compared against the simulator.
    bool demo = false;
};

// Found by GoogleTest through argument-dependent lookup, so failure messages show the case name
// instead of the struct's raw bytes.
void PrintTo(const ExitCase& value, std::ostream* out)
{
    *out << value.name;
}

// Each expected text is matched as a substring of a received command, so it need only be a
// distinctive part of it.
constexpr const char* stepSeconds = "steps:update routineId=1 id=11 seconds=90";
constexpr const char* groupLabel = "groups:update routineId=1 id=10 label=\"Quick tidy now\"";
constexpr const char* groupLimit = "groups:update routineId=1 id=10 mode=timebox timeLimitSeconds=480";
// Only the tail of a command, starting with a space, so it matches whatever comes before the label
// in the new group's command.
constexpr const char* addedGroup = " label=\"Laundry\" mode=timebox";
constexpr const char* scheduleHour = "schedule:update id=7 hour=7";
constexpr const char* tagName = "tag:update id=3 name=\"Desk lamp\"";

// These ways end the program by themselves; for any other way the test body sends Ctrl+Q
// afterwards.
bool isQuit(Way way)
{
    return way == Way::ctrlQ || way == Way::closeButton || way == Way::sigterm || way == Way::sighup;
}

class ProgramEditorExitTest : public ProgramWindowTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    // Runs before launch, so the program starts with this data. The ids here (routine 1, step 11,
    // group 10, schedule 7) are the ones in the expected command texts, and routine 2 is the
    // target for anotherRoutine.
    ProgramEditorExitTest()
    {
        simulator.data.routines = {
            RoutinePayload { 1, "Morning",
                { RoutineStepPayload { 11, 0, 0, "3", 60, "Stretch", 0 },
                    RoutineStepPayload { 12, 0, 10, "4", 30, "Sweep", 0 } },
                { RoutineGroupPayload { 10, 1, "Quick tidy", RoutineGroupMode::timebox, 300 } }, { 3 } },
            RoutinePayload { 2, "Evening", { RoutineStepPayload { 21, 0, 0, "4", 120, "Read", 0 } }, {}, {} },
        };
        simulator.data.schedules = { recurringSchedule(7, 1, 8, 30, 62) };
        // Without this Wi-Fi payload the Settings pane's add-network button may not lead to the
        // credential sheet.
        simulator.data.wifi = WifiCapabilityPayload { 1, 3, {} };
    }

    // The routine with the step, the group, the schedule and the start tag.
    void chooseMorning() { clickSidebarRow(GetParam().demo ? "Morning reset" : "Morning"); }

    // The open sheet or popover, with the text typed into it.
    QWidget* openEditor(Editor editor)
    {
        // The demo's data numbers its schedule row 1 where the simulator's has 7.
        const bool demo = GetParam().demo;
        switch (editor) {
        case Editor::stepSheet: {
            chooseMorning();
            // Row 0 of the hierarchy opens the step sheet and row 1 the group sheet; which sheet
            // appears is checked through active, which can give null.
            openHierarchyRow(0);
            QDialog* sheet = active(routineEditor()->stepSheet());
            if (sheet) {
                typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("1:30"));
            }
            return sheet;
        }
        case Editor::groupSheet: {
            chooseMorning();
            openHierarchyRow(1);
            QDialog* sheet = active(routineEditor()->groupSheet());
            if (sheet) {
                QLineEdit* name = find<QLineEdit>(sheet, "groupNameField");
                // Click, then End, so the typed text lands after the existing name instead of
                // replacing it.
                QTest::mouseClick(name, Qt::LeftButton);
                QTest::keyClick(name, Qt::Key_End);
                QTest::keyClicks(name, QStringLiteral(" now"));
                typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("8:00"));
            }
            return sheet;
        }
        case Editor::addedGroup: {
            chooseMorning();
            QTest::mouseClick(find<QPushButton>(routineEditor(), "addGroupButton"), Qt::LeftButton);
            // The sheet is only looked up after events have run, since the click alone does not
            // show it yet.
            settle();
            QDialog* sheet = active(routineEditor()->groupSheet());
            if (sheet) {
                typeOver(find<QLineEdit>(sheet, "groupNameField"), QStringLiteral("Laundry"));
            }
            return sheet;
        }
        case Editor::scheduleTime: {
            chooseMorning();
            auto* row = content().findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow%1").arg(demo ? 1 : 7));
            // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns
            // a value; the null return then stops the test at its ASSERT_NE.
            EXPECT_NE(row, nullptr);
            if (!row) {
                return nullptr;
            }
            QTest::mouseClick(row->editButton(), Qt::LeftButton);
            settle();
            // The hour is typed only if the editor opened, but the editor is returned either way,
            // so the test's visibility check reports a closed one.
            if (active(row->editor())) {
                typeOver(row->hourField(), QStringLiteral("7"));
            }
            return row->editor();
        }
        case Editor::tagName: {
            clickSidebarRow("Desk");
            auto* pane = content().findChild<TagPaneView*>();
            EXPECT_NE(pane, nullptr);
            if (pane) {
                typeOver(pane->nameField(), QStringLiteral("Desk lamp"));
            }
            return pane;
        }
        // Any "tag" command starting with "scan" gets a single scan_pending reply and nothing
        // else, so the sheet stays open waiting for a tag.
        case Editor::tagSheet:
            // The device starts reading; the sheet waits for a tag.
            simulator.answerCommand = [](const std::string& channel, const std::string& command) {
                return channel == "tag" && command.starts_with("scan")
                    ? std::vector<Json> { { { "type", "scan_pending" } } }
                    : std::vector<Json> {};
            };
            clickSidebarRow("Add Tag");
            // Events are processed until the sheet exists, since it appears only after the
            // simulated reply arrives.
            processEventsUntil([&] { return content().findChild<QDialog*>(QStringLiteral("tagEditorSheet")); });
            return active(content().findChild<QDialog*>(QStringLiteral("tagEditorSheet")));
        case Editor::wifiSheet: {
            clickSidebarRow("Settings");
            QTest::mouseClick(find<QToolButton>(content().detailPane(), "addWifiNetwork"), Qt::LeftButton);
            settle();
            auto* sheet = active(content().findChild<QDialog*>(QStringLiteral("wifiCredentialEditorSheet")));
            if (sheet) {
                // The other-network button is clicked only when it is shown, so the name field can
                // be typed in either layout.
                if (auto* other = sheet->findChild<QPushButton*>(QStringLiteral("otherNetwork"));
                    other && other->isVisible()) {
                    QTest::mouseClick(other, Qt::LeftButton);
                }
                typeOver(find<QLineEdit>(sheet, "networkNameField"), QStringLiteral("Home"));
                typeOver(find<QLineEdit>(sheet, "wifiPasswordField"), QStringLiteral("secret-pass"));
            }
            return sheet;
        }
        case Editor::startTagPicker: {
            chooseMorning();
            auto* button = find<QToolButton>(content().detailPane(), "addStartTag");
            // A missing button gives null, and the test stops at its ASSERT_NE instead of clicking
            // nothing.
            if (!button) {
                return nullptr;
            }
            QTest::mouseClick(button, Qt::LeftButton);
            settle();
            return active(content().findChild<QWidget*>(QStringLiteral("startTagPopover")));
        }
        }
        // Reached only for a value outside the listed enumerators.
        return nullptr;
    }

    // Performs one way out. The editor is not checked for null here; the test only calls this
    // after asserting it is not null.
    void leave(Way way, QWidget* editor)
    {
        switch (way) {
        case Way::done:
            QTest::mouseClick(find<QPushButton>(editor, "doneButton"), Qt::LeftButton);
            break;
        case Way::remove:
            QTest::mouseClick(find<QPushButton>(editor, "deleteButton"), Qt::LeftButton);
            break;
        case Way::escape:
            // Keys go to keyTarget(editor), the widget chosen to receive keys for that editor.
            QTest::keyClick(keyTarget(editor), Qt::Key_Escape);
            break;
        case Way::returnKey:
            QTest::keyClick(keyTarget(editor), Qt::Key_Return);
            break;
        case Way::anotherRoutine:
            clickSidebarRow(GetParam().demo ? "Evening reset" : "Evening");
            break;
        case Way::ctrlQ:
            QTest::keyClick(keyTarget(editor), Qt::Key_Q, Qt::ControlModifier);
            break;
        case Way::closeButton:
            // close() returning false means the close was refused; the program must keep its
            // window until it has told the device, then leave on its own.
            EXPECT_FALSE(app->mainWindow().close()) << "the window stays until the device is told";
            break;
        case Way::sigterm:
            // raise delivers the signal to this process at once; the launch set handleSignals, so
            // the program's handler takes it instead of the default action ending the test
            // process.
            std::raise(SIGTERM);
            break;
        case Way::sighup:
            std::raise(SIGHUP);
            break;
        }
    }

    // The "channel:command" texts the device had received when it was let go.
    std::vector<std::string> receivedBeforeDisconnect()
    {
        // Pumped first so commands still in flight are recorded before the list is read.
        simulator.pump();
        std::vector<std::string> commands = simulator.receivedCommands();
        // Everything from the first "system:disconnect" on is dropped; if none came, end equals
        // commands.end(), nothing is erased and the EXPECT fails.
        const auto end = std::ranges::find(commands, "system:disconnect");
        EXPECT_NE(end, commands.end()) << "the device was told of the quit";
        commands.erase(end, commands.end());
        return commands;
    }
};

TEST_P(ProgramEditorExitTest, LeavesTheEditorWithWhatWasTypedAndQuitsCleanly)
{
    const ExitCase& exit = GetParam();
    // Signal handling is turned on so the sigterm and sighup cases test the program's own
    // shutdown.
    launch(Launch { .demo = exit.demo, .handleSignals = true }, defaults);
    // Assertions that fail inside launch return only from launch, so the fixture's fatal-failure
    // flag is checked here.
    ASSERT_FALSE(HasFatalFailure());

    QWidget* editor = openEditor(exit.editor);
    ASSERT_NE(editor, nullptr);
    // An editor that exists but is hidden means opening it failed, such as a schedule editor that
    // did not show.
    ASSERT_TRUE(editor->isVisible());

    leave(exit.way, editor);

    // Done, Delete, Escape, Return and switching routine leave the program running, so a Ctrl+Q is
    // still needed to reach the disconnect.
    if (!isQuit(exit.way)) {
        // Deferred deletes run as the loop would run them, then the user quits: from the sheet or
        // popover still open, or from the window.
        settle();
        // Widgets closed with deleteLater are destroyed here, so the quit below meets the window
        // as a user would after the event loop had run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        // A popup comes before a modal sheet, because a popover sits above any sheet and takes the
        // keys.
        QWidget* over
            = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        QWidget* target = over ? keyTarget(over) : nullptr;
        // With nothing left open, or nothing in it to take keys, Ctrl+Q goes to the main window,
        // which must be active to receive it.
        if (!target) {
            app->mainWindow().activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
            target = &app->mainWindow();
        }
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    }
    expectExit();
    endProgram();
    // The demo has no device, so there are no commands to check.
    if (exit.demo) {
        return;
    }
    const std::vector<std::string> commands = receivedBeforeDisconnect();
    // Cases with no expected text still check that the disconnect was sent, through
    // receivedBeforeDisconnect.
    if (exit.received) {
        EXPECT_TRUE(std::ranges::any_of(
            commands, [&](const std::string& command) { return command.find(*exit.received) != std::string::npos; }))
            << *exit.received << " before the disconnect; received: " << ::testing::PrintToString(commands);
    }
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Program, ProgramEditorExitTest,
    ::testing::Values(
        // The step sheet closes only by Done or Delete; every quit commits it as Done would.
        ExitCase { "StepSheetByDone", Editor::stepSheet, Way::done, stepSeconds },
        ExitCase { "StepSheetByDelete", Editor::stepSheet, Way::remove, "steps:delete routineId=1 id=11" },
        ExitCase { "StepSheetByEscapeThenQuit", Editor::stepSheet, Way::escape, stepSeconds },
        ExitCase { "StepSheetByReturn", Editor::stepSheet, Way::returnKey, stepSeconds },
        ExitCase { "StepSheetByCtrlQ", Editor::stepSheet, Way::ctrlQ, stepSeconds },
        ExitCase { "StepSheetByClosingTheWindow", Editor::stepSheet, Way::closeButton, stepSeconds },
        ExitCase { "StepSheetBySigterm", Editor::stepSheet, Way::sigterm, stepSeconds },
        ExitCase { "StepSheetBySighup", Editor::stepSheet, Way::sighup, stepSeconds },
        ExitCase { "GroupSheetByDone", Editor::groupSheet, Way::done, groupLimit },
        ExitCase { "GroupSheetByDelete", Editor::groupSheet, Way::remove, "groups:delete routineId=1 id=10" },
        ExitCase { "GroupSheetByEscapeThenQuit", Editor::groupSheet, Way::escape, groupLabel },
        ExitCase { "GroupSheetByReturn", Editor::groupSheet, Way::returnKey, groupLabel },
        ExitCase { "GroupSheetByCtrlQ", Editor::groupSheet, Way::ctrlQ, groupLimit },
        ExitCase { "GroupSheetByClosingTheWindow", Editor::groupSheet, Way::closeButton, groupLabel },
        ExitCase { "GroupSheetBySigterm", Editor::groupSheet, Way::sigterm, groupLimit },
        ExitCase { "GroupSheetBySighup", Editor::groupSheet, Way::sighup, groupLabel },
        ExitCase { "AddedGroupByDone", Editor::addedGroup, Way::done, addedGroup },
        ExitCase { "AddedGroupByDelete", Editor::addedGroup, Way::remove, std::nullopt },
        ExitCase { "AddedGroupByReturn", Editor::addedGroup, Way::returnKey, addedGroup },
        ExitCase { "AddedGroupByCtrlQ", Editor::addedGroup, Way::ctrlQ, addedGroup },
        ExitCase { "AddedGroupBySigterm", Editor::addedGroup, Way::sigterm, addedGroup },
        // The schedule editor acts as it goes; leaving the hour commits it.
        ExitCase { "ScheduleHourByEscape", Editor::scheduleTime, Way::escape, scheduleHour },
        ExitCase { "ScheduleHourByReturn", Editor::scheduleTime, Way::returnKey, scheduleHour },
        ExitCase { "ScheduleHourByAnotherRoutine", Editor::scheduleTime, Way::anotherRoutine, scheduleHour },
        ExitCase { "ScheduleHourByCtrlQ", Editor::scheduleTime, Way::ctrlQ, scheduleHour },
        ExitCase { "ScheduleHourByClosingTheWindow", Editor::scheduleTime, Way::closeButton, scheduleHour },
        ExitCase { "ScheduleHourBySigterm", Editor::scheduleTime, Way::sigterm, scheduleHour },
        ExitCase { "ScheduleHourBySighup", Editor::scheduleTime, Way::sighup, scheduleHour },
        // A tag's name goes as it is typed.
        ExitCase { "TagNameByReturn", Editor::tagName, Way::returnKey, tagName },
        ExitCase { "TagNameByAnotherRoutine", Editor::tagName, Way::anotherRoutine, tagName },
        ExitCase { "TagNameByCtrlQ", Editor::tagName, Way::ctrlQ, tagName },
        ExitCase { "TagNameByClosingTheWindow", Editor::tagName, Way::closeButton, tagName },
        ExitCase { "TagNameBySigterm", Editor::tagName, Way::sigterm, tagName },
        ExitCase { "TagNameBySighup", Editor::tagName, Way::sighup, tagName },
        // Add Tag's sheet: Escape cancels the scan.
        ExitCase { "TagSheetByEscape", Editor::tagSheet, Way::escape, "tag:cancel" },
        ExitCase { "TagSheetByCtrlQ", Editor::tagSheet, Way::ctrlQ, std::nullopt },
        ExitCase { "TagSheetBySigterm", Editor::tagSheet, Way::sigterm, std::nullopt },
        // The Wi-Fi sheet saves only through its check with Tavrik: leaving it otherwise cancels.
        ExitCase { "WifiSheetByEscape", Editor::wifiSheet, Way::escape, std::nullopt },
        ExitCase { "WifiSheetByCtrlQ", Editor::wifiSheet, Way::ctrlQ, std::nullopt },
        ExitCase { "WifiSheetByClosingTheWindow", Editor::wifiSheet, Way::closeButton, std::nullopt },
        ExitCase { "WifiSheetBySigterm", Editor::wifiSheet, Way::sigterm, std::nullopt },
        ExitCase { "StartTagPickerByEscape", Editor::startTagPicker, Way::escape, std::nullopt },
        ExitCase { "StartTagPickerByAnotherRoutine", Editor::startTagPicker, Way::anotherRoutine, std::nullopt },
        ExitCase { "StartTagPickerByCtrlQ", Editor::startTagPicker, Way::ctrlQ, std::nullopt },
        ExitCase { "StartTagPickerBySighup", Editor::startTagPicker, Way::sighup, std::nullopt },
        // The demo's group sheet, by every way it closes.
        ExitCase { "DemoGroupSheetByDone", Editor::groupSheet, Way::done, std::nullopt, true },
        ExitCase { "DemoGroupSheetByDelete", Editor::groupSheet, Way::remove, std::nullopt, true },
        ExitCase { "DemoGroupSheetByReturn", Editor::groupSheet, Way::returnKey, std::nullopt, true },
        ExitCase { "DemoGroupSheetBySigterm", Editor::groupSheet, Way::sigterm, std::nullopt, true },
        ExitCase { "DemoAddedGroupByDone", Editor::addedGroup, Way::done, std::nullopt, true },
        ExitCase { "DemoStepSheetBySighup", Editor::stepSheet, Way::sighup, std::nullopt, true },
        ExitCase { "DemoScheduleHourByClosingTheWindow", Editor::scheduleTime, Way::closeButton, std::nullopt, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
