#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <string>

namespace tavrik::test {
namespace {

// What the user left open on Tavrik A's data: a sheet, a question or a quit with a sheet open.
enum class Open { stepDone, stepDelete, groupDone, deleteRoutine, deleteSchedule, addTagSave, sigterm, ctrlQ };
// When it is answered: while A is away and another Tavrik, B, is loaded after; once B is loaded; or
// A comes back instead.
enum class When { whileAwayThenB, afterBIsLoaded, aComesBack };

struct OpenCase {
    std::string name;
    Open open;
    When when;
};

void PrintTo(const OpenCase& value, std::ostream* out)
{
    *out << value.name;
}

// Two Tavriks whose ids meet: A's routine 1 "Morning" and B's routine 1 "Workshop" each have steps
// 11 and 12 and group 10, each has a schedule 1 and tags 3 and 4. A's reader reads tag "04 A9" when
// asked.
class OpenOnAnotherTavrikTest : public TwoTavrikTest, public ::testing::WithParamInterface<OpenCase> {
protected:
    OpenOnAnotherTavrikTest()
    {
        simulator.data.schedules = { schedule(1, 1, 7, 0) };
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        other.tags = { { 3, "04 B1", "Garage" }, { 4, "04 B2", "Gate" } };
        other.routines = {
            RoutinePayload { 1, "Workshop",
                { RoutineStepPayload { 11, 0, 0, "3", 60, "Oil chain", 0 },
                    RoutineStepPayload { 12, 0, 10, "4", 45, "Sweep bench", 0 } },
                { RoutineGroupPayload { 10, 1, "Bench", RoutineGroupMode::timebox, 300 } }, {} },
        };
        other.schedules = { schedule(1, 1, 21, 30) };
        other.settings = SyncSettingsPayload(false, std::nullopt);
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (channel == "tag" && command == "scan") {
                return std::vector<Json> { { { "type", "scan_pending" } },
                    { { "type", "scan_result" }, { "uid", "04 A9" } } };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
        aOwn = simulator.data;
    }

    SyncDataEnvelope aOwn;
    QPointer<QDialog> sheet;

    static ScheduledRoutine schedule(std::uint32_t id, std::uint32_t routine, std::int64_t hour, std::int64_t minute)
    {
        ScheduledRoutine made;
        made.id = id;
        made.routineId = routine;
        made.hour = hour;
        made.minute = minute;
        made.days = 127;
        made.enabled = true;
        made.type = "recurring";
        return made;
    }

    // Opens it on A's data and types into it, as the user does.
    void open()
    {
        switch (GetParam().open) {
        case Open::stepDone:
        case Open::stepDelete:
        case Open::sigterm:
        case Open::ctrlQ:
            clickSidebarRow("Morning");
            openHierarchyRow(0);
            sheet = active(routineEditor()->stepSheet());
            ASSERT_NE(sheet, nullptr);
            if (GetParam().open != Open::stepDelete) {
                typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
            }
            return;
        case Open::groupDone: {
            clickSidebarRow("Morning");
            openHierarchyRow(1);
            sheet = active(routineEditor()->groupSheet());
            ASSERT_NE(sheet, nullptr);
            typeOver(find<QLineEdit>(sheet, "groupNameField"), QStringLiteral("Quick tidy now"));
            return;
        }
        case Open::deleteRoutine:
            clickSidebarRow("Morning");
            QTest::mouseClick(find<QPushButton>(&content(), "deleteRoutineButton"), Qt::LeftButton);
            settle();
            ASSERT_NE(shownQuestion(), nullptr);
            EXPECT_EQ(shownQuestion()->text().toStdString(), "Delete Routine?");
            return;
        case Open::deleteSchedule:
            clickSidebarRow("Morning");
            QTest::mouseClick(find<QToolButton>(&content(), "deleteSchedule"), Qt::LeftButton);
            settle();
            ASSERT_NE(shownQuestion(), nullptr);
            EXPECT_EQ(shownQuestion()->text().toStdString(), "Delete Schedule?");
            return;
        case Open::addTagSave: {
            TagEditorView* editor = openAddTag();
            ASSERT_NE(editor, nullptr);
            sheet = tagSheet();
            typeOver(editor->nameField(), QStringLiteral("Lamp"));
            return;
        }
        }
    }

    // Whether what was opened is still there to be answered.
    bool stillOpen()
    {
        switch (GetParam().open) {
        case Open::deleteRoutine:
        case Open::deleteSchedule:
            return shownQuestion() != nullptr;
        default:
            return sheet && sheet->isVisible();
        }
    }

    // The user's answer: Done, Delete, Save, or the quit.
    void answer()
    {
        switch (GetParam().open) {
        case Open::stepDone:
        case Open::groupDone:
            QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
            break;
        case Open::stepDelete:
            QTest::mouseClick(find<QPushButton>(sheet, "deleteButton"), Qt::LeftButton);
            break;
        case Open::deleteRoutine:
        case Open::deleteSchedule:
            press(QStringLiteral("Delete"));
            break;
        case Open::addTagSave:
            QTest::mouseClick(sheet->findChild<TagEditorView*>()->saveButton(), Qt::LeftButton);
            break;
        case Open::sigterm:
            std::raise(SIGTERM);
            expectExit();
            return;
        case Open::ctrlQ: {
            QWidget* target = sheet.data();
            if (!stillOpen()) {
                // As the desktop gives the window its focus back once a sheet over it has closed.
                target = &app->mainWindow();
                target->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(target));
            }
            QTest::keyClick(keyTarget(target), Qt::Key_Q, Qt::ControlModifier);
            settle();
            // With the change waiting for a Tavrik that is away, the window asks first.
            if (processEventsUntil([&] { return !exits.empty() || shownQuestion() != nullptr; }, deadlineMs)
                && exits.empty()) {
                press(QStringLiteral("Quit Anyway"));
            }
            expectExit();
            return;
        }
        }
        settle();
    }

    bool quits() const { return GetParam().open == Open::sigterm || GetParam().open == Open::ctrlQ; }

    // A holds what the answer changed.
    bool aHoldsTheChange() const
    {
        const SyncDataEnvelope& held = simulator.data;
        const auto morning = std::ranges::find_if(held.routines, [](const RoutinePayload& r) { return r.id == 1; });
        switch (GetParam().open) {
        case Open::stepDone:
        case Open::sigterm:
        case Open::ctrlQ:
            return morning != held.routines.end() && morning->steps.front().seconds == 165;
        case Open::stepDelete:
            return morning != held.routines.end() && morning->steps.size() == 1;
        case Open::groupDone:
            return morning != held.routines.end() && morning->groups.front().label == "Quick tidy now";
        case Open::deleteRoutine:
            return morning == held.routines.end();
        case Open::deleteSchedule:
            return held.schedules.empty();
        case Open::addTagSave:
            return std::ranges::any_of(
                held.tags, [](const TagInfo& tag) { return tag.name == "Lamp" && tag.uid == "04 A9"; });
        }
        return false;
    }

    // The pane where the change was made, and the words it names the change by once it could not
    // reach A; none when nothing was changed.
    std::optional<std::pair<std::optional<std::string>, std::string>> toldOnB()
    {
        const bool answeredOnA = GetParam().when == When::whileAwayThenB;
        switch (GetParam().open) {
        case Open::stepDone:
        case Open::groupDone:
            return std::pair(controller->routineError(), "routine \u201cMorning\u201d");
        case Open::stepDelete:
            // Withdrawn before Delete, the sheet changed nothing.
            return answeredOnA ? std::optional(std::pair(controller->routineError(), "routine \u201cMorning\u201d"))
                               : std::nullopt;
        case Open::deleteRoutine:
            return answeredOnA
                ? std::optional(std::pair(controller->routineError(), "deleted routine \u201cMorning\u201d"))
                : std::nullopt;
        case Open::deleteSchedule:
            // No routine of B is the one it belongs to: the title bar tells it.
            return answeredOnA ? std::optional(
                       std::pair(controller->deviceRefusal(), "deleted schedule of \u201cMorning\u201d at 07:00"))
                               : std::nullopt;
        case Open::addTagSave:
            return answeredOnA ? std::optional(std::pair(controller->tagError(), "new tag \u201cLamp\u201d"))
                               : std::nullopt;
        case Open::sigterm:
        case Open::ctrlQ:
            return std::pair(controller->routineError(), "routine \u201cMorning\u201d");
        }
        return std::nullopt;
    }
};

// Whatever was open on A's data and whenever it is answered, nothing of it reaches B nor changes
// what B holds: answered while A is away, it is held for A, then given up and told as not saved
// once B is loaded; once B is loaded, it is no longer open (a sheet's typing is given up and told);
// and with A back instead, A gets it.
TEST_P(OpenOnAnotherTavrikTest, NothingOpenOnOneTavrikReachesAnother)
{
    const When when = GetParam().when;
    launch(Launch { .handleSignals = GetParam().open == Open::sigterm }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    open();
    ASSERT_FALSE(HasFatalFailure());
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(stillOpen()) << "left open over the connection screen";

    switch (when) {
    case When::whileAwayThenB:
        answer();
        ASSERT_FALSE(HasFatalFailure());
        if (quits()) {
            // Nothing reached A, and the quit named the change.
            endProgram();
            EXPECT_TRUE(logged("Quitting with changes that have not reached Tavrik: routine \u201cMorning\u201d"));
            EXPECT_EQ(simulator.data, aOwn);
            return;
        }
        anotherDeviceAppears();
        break;
    case When::afterBIsLoaded:
        anotherDeviceAppears();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(stillOpen()) << "B's data are on screen: what was open on A's is withdrawn";
        if (quits()) {
            answer();
        } else if (stillOpen()) {
            answer();
        }
        break;
    case When::aComesBack:
        comeBack();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(stillOpen()) << "A's data are back: it stays open";
        answer();
        ASSERT_FALSE(HasFatalFailure());
        if (quits()) {
            endProgram();
            simulator.pump();
        }
        EXPECT_TRUE(processEventsUntil([&] { return aHoldsTheChange(); }, deadlineMs))
            << ::testing::PrintToString(simulator.receivedCommands());
        EXPECT_TRUE(editsTo("other").empty());
        return;
    }
    ASSERT_FALSE(HasFatalFailure());
    // Anything sent has reached B and been answered.
    if (!quits()) {
        EXPECT_TRUE(waitForEditsToSettle());
    }
    if (quits()) {
        endProgram();
        simulator.pump();
    }
    EXPECT_EQ(editsTo("other"), std::vector<std::string> {});
    EXPECT_EQ(simulator.data.routines, other.routines);
    EXPECT_EQ(simulator.data.schedules, other.schedules);
    EXPECT_EQ(simulator.data.tags, other.tags);
    if (quits()) {
        EXPECT_FALSE(logged("Quitting with changes")) << "B has nothing waiting";
        return;
    }
    EXPECT_FALSE(stillOpen());
    EXPECT_EQ(controller->routineSummaries().front().label, "Workshop");
    if (const auto told = toldOnB()) {
        ASSERT_TRUE(told->first.has_value()) << told->second;
        EXPECT_EQ(*told->first, "Not saved on Tavrik, as it was made on another Tavrik: " + told->second + ".");
    } else {
        EXPECT_EQ(controller->routineError(), std::nullopt);
        EXPECT_EQ(controller->scheduleError(), std::nullopt);
        EXPECT_EQ(controller->tagError(), std::nullopt);
    }
}

std::vector<OpenCase> openCases()
{
    const std::pair<Open, const char*> opens[]
        = { { Open::stepDone, "StepDetailsDone" }, { Open::stepDelete, "StepDetailsDelete" },
              { Open::groupDone, "GroupDetailsDone" }, { Open::deleteRoutine, "DeleteRoutineQuestion" },
              { Open::deleteSchedule, "DeleteScheduleQuestion" }, { Open::addTagSave, "AddTagSave" },
              { Open::sigterm, "SigtermWithTheSheetOpen" }, { Open::ctrlQ, "CtrlQWithTheSheetOpen" } };
    const std::pair<When, const char*> whens[] = { { When::whileAwayThenB, "WhileAwayThenAnotherLoaded" },
        { When::afterBIsLoaded, "AfterAnotherIsLoaded" }, { When::aComesBack, "TheSameComesBack" } };
    std::vector<OpenCase> cases;
    for (const auto& [open, openName] : opens) {
        for (const auto& [when, whenName] : whens) {
            cases.push_back({ std::string(openName) + whenName, open, when });
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Program, OpenOnAnotherTavrikTest, ::testing::ValuesIn(openCases()),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tavrik::test
