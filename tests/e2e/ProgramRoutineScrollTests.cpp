#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"
#include "TavrikLink/Views/RoutinePanePresenter.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/support/DeviceStore.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

namespace tavrik::test {
namespace {

// How the user scrolls the steps down.
enum class Way { wheel, pageDown, end };

// Long routines on a Tavrik on the local link that keeps what it is told, in the window as main()
// builds it: two of plain steps numbered alike, and one of groups, all open. The two plain ones run
// on schedules, so the pane scrolls on down to them under the steps.
class ProgramRoutineScrollTest : public ProgramWindowTest {
protected:
    static constexpr std::uint32_t stepCount = 300;

    // The next command starting so is refused once, and the device's data are read again after it.
    std::string refused;

    ProgramRoutineScrollTest()
    {
        RoutinePayload trays { 3, "Trays", {}, {}, {} };
        for (std::uint32_t group = 1; group <= 6; ++group) {
            trays.groups.push_back(
                { 1000 + group, group - 1, "Tray " + std::to_string(group), RoutineGroupMode::timebox, 600 });
            for (std::uint32_t step = 1; step <= 40; ++step) {
                trays.steps.push_back(
                    { group * 100 + step, step - 1, 1000 + group, "3", 60, "Bake " + std::to_string(step), 0 });
            }
        }
        simulator.data.routines = { plain(1, "Mixes", "Mix"), plain(2, "Stirs", "Stir"), trays };
        simulator.data.tags.push_back({ 5, "04 A3", "Oven" });
        simulator.data.routines[0].startTagIds = { 3, 4 };
        simulator.data.routines[1].startTagIds = { 5 };
        for (std::uint32_t schedule = 1; schedule <= 8; ++schedule) {
            simulator.data.schedules.push_back(recurringSchedule(schedule, schedule <= 5 ? 1 : 2, 5 + schedule, 30, 62));
        }
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (!refused.empty() && (channel + ":" + command).starts_with(refused)) {
                refused.clear();
                return std::vector<Json> { { { "type", "error" }, { "message", "Tavrik is busy" } } };
            }
            // A routine written in the window is created as it is told.
            if (channel == "routine" && command.starts_with("create ")) {
                const auto words = DeviceStore::arguments(command);
                simulator.data.routines.push_back(
                    { static_cast<std::uint32_t>(std::stoul(words.at("id"))), words.at("label"), {}, {}, {} });
                return std::vector<Json> { DeviceStore::routineDetail(simulator.data.routines.back()) };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
    }

    static RoutinePayload plain(
        std::uint32_t id, const std::string& label, const std::string& title, std::uint32_t steps = stepCount)
    {
        RoutinePayload routine { id, label, {}, {}, {} };
        for (std::uint32_t step = 1; step <= steps; ++step) {
            routine.steps.push_back({ step, step - 1, 0, "3", 60, title + " " + std::to_string(step), 0 });
        }
        return routine;
    }

    void start()
    {
        launch(false, defaults);
        controller->dismissTimeSyncNotice();
    }

    RoutineHierarchyView& list() { return *routineEditor()->hierarchyView(); }
    RoutineHierarchyModel& rows()
    {
        return static_cast<RoutineHierarchyModel&>(*static_cast<QAbstractItemView&>(list()).model());
    }
    QScrollBar& bar() { return *list().verticalScrollBar(); }
    QScrollArea& pane() { return *content().findChild<RoutinePane*>()->scrollArea(); }
    QScrollBar& paneBar() { return *pane().verticalScrollBar(); }

    // Whether the widget is whole where the user sees the pane.
    bool inPaneSight(QWidget* widget)
    {
        QWidget* viewport = pane().viewport();
        return widget && widget->isVisible()
            && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
    }

    // The wheel over the pane, below the steps, until the pane shows its end: the schedules.
    void scrollPaneDown()
    {
        QWidget* viewport = pane().viewport();
        const QPoint low(viewport->width() / 2, viewport->height() - 10);
        for (int turn = 0; turn < 100 && paneBar().value() < paneBar().maximum(); ++turn) {
            QWheelEvent event(low, viewport->mapToGlobal(low), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        }
        settle();
    }

    // Chooses the routine in the sidebar and waits until its steps are all in the list.
    void open(const std::string& label)
    {
        clickSidebarRow(label);
        shows(label);
    }

    // Chooses the routine from the keyboard: the sidebar takes the focus, Home, Down to its row, Return.
    void openByKeys(const std::string& label)
    {
        SidebarView* view = content().sidebar();
        view->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view, Qt::Key_Home);
        const auto current = [&] {
            const int row = view->currentIndex().row();
            return row >= 0 && row < static_cast<int>(view->rows().size())
                ? view->rows()[static_cast<std::size_t>(row)].label
                : std::string();
        };
        for (std::size_t key = 0; key < view->rows().size() && current() != label; ++key) {
            QTest::keyClick(view, Qt::Key_Down);
        }
        ASSERT_EQ(current(), label);
        QTest::keyClick(view, Qt::Key_Return);
        shows(label);
    }

    // Waits until the editor shows the routine, all its steps in the list.
    void shows(const std::string& label)
    {
        const auto routine = std::ranges::find(simulator.data.routines, label, &RoutinePayload::label);
        ASSERT_NE(routine, simulator.data.routines.end());
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const RoutineDetailEditor* editor = routineEditor();
                return editor && editor->isVisible() && rows().draft().id == routine->id
                    && rows().draft().steps.size() == routine->steps.size();
            },
            deadlineMs))
            << label;
        settle();
    }

    // The row at the list's top edge as the user reads it: "12. Mix 12", or a group's title.
    std::string topRow()
    {
        const QModelIndex index = list().indexAt(QPoint(list().viewport()->width() / 2, 1));
        const QString number = index.data(RoutineHierarchyModel::NumberTextRole).toString();
        const QString title = index.data(RoutineHierarchyModel::TitleRole).toString();
        return (number.isEmpty() ? title : number + " " + title).toStdString();
    }

    // Whether the list's first row is whole where the user sees it: in the list, and in the pane.
    bool firstRowInSight()
    {
        RoutineHierarchyView& view = list();
        const QRect row = view.visualRect(rows().index(0, 0));
        QWidget* pane = content().findChild<RoutinePane*>()->scrollArea()->viewport();
        const QRect inPane(view.viewport()->mapTo(pane, row.topLeft()), row.size());
        return view.viewport()->rect().contains(row) && pane->rect().contains(inPane);
    }

    // Scrolls the steps down: the wheel over the list, on past its end; or, the list having the
    // keyboard, a few Page Downs, or End.
    void scrollDown(Way way)
    {
        RoutineHierarchyView& view = list();
        if (way == Way::wheel) {
            const QPoint middle = view.viewport()->rect().center();
            const auto notch = [&] {
                QWheelEvent event(middle, view.viewport()->mapToGlobal(middle), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(view.viewport(), &event);
            };
            for (int turn = 0; turn < 1000 && bar().value() < bar().maximum(); ++turn) {
                notch();
            }
            for (int more = 0; more < 5; ++more) {
                notch();
            }
        } else {
            view.setFocus(Qt::TabFocusReason);
            for (int key = 0; key < (way == Way::end ? 1 : 4); ++key) {
                QTest::keyClick(&view, way == Way::end ? Qt::Key_End : Qt::Key_PageDown);
            }
        }
        settle();
    }
};

class AnotherRoutineTest : public ProgramRoutineScrollTest, public ::testing::WithParamInterface<Way> { };

// Scrolled down, then another routine chosen: it opens at its top, whether its rows are shaped as
// the last one's or not, its groups open, and so does a routine come back to. The keyboard starts
// there too: the row it had in the last routine does not carry the list down again.
TEST_P(AnotherRoutineTest, OpensAtItsTopAndTheKeyboardStartsThere)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    open("Mixes");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::pair<std::string, std::string>> walk {
        { "Stirs", "1. Stir 1" },
        { "Trays", "Tray 1" },
        { "Mixes", "1. Mix 1" },
    };
    for (const auto& [label, first] : walk) {
        SCOPED_TRACE(label);
        scrollDown(GetParam());
        ASSERT_GT(bar().value(), 0) << "the steps scrolled";
        ASSERT_NE(topRow(), first);

        open(label);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(bar().value(), 0);
        EXPECT_EQ(topRow(), first);
        EXPECT_TRUE(firstRowInSight());

        // Back into the list from the keyboard, and one row down.
        list().setFocus(Qt::TabFocusReason);
        QTest::keyClick(&list(), Qt::Key_Down);
        settle();
        EXPECT_EQ(bar().value(), 0);
        EXPECT_EQ(topRow(), first);
        EXPECT_LE(list().currentIndex().row(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(ScrolledBy, AnotherRoutineTest, ::testing::Values(Way::wheel, Way::pageDown, Way::end),
    [](const ::testing::TestParamInfo<Way>& info) {
        return std::string(info.param == Way::wheel ? "Wheel" : info.param == Way::pageDown ? "PageDown" : "End");
    });

// The pane scrolled down to a routine's schedules, then another routine opened, from the sidebar by
// the mouse or the keys, or a new one begun: it opens at its top, its title and first step in sight.
TEST_F(ProgramRoutineScrollTest, AnotherRoutineOpensWithThePaneAtItsTop)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    open("Mixes");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::pair<std::string, std::function<void()>>> walk {
        { "Stirs clicked", [&] { open("Stirs"); } },
        { "Mixes by the keys", [&] { openByKeys("Mixes"); } },
        { "a new routine",
            [&] {
                clickSidebarRow("Add Routine");
                ASSERT_TRUE(processEventsUntil(
                    [&] { return routineEditor()->isVisible() && !rows().draft().id && rows().rowCount() == 0; },
                    deadlineMs));
                settle();
            } },
    };
    for (const auto& [road, take] : walk) {
        SCOPED_TRACE(road);
        scrollPaneDown();
        ASSERT_GT(paneBar().value(), 0) << "the pane scrolled";
        ASSERT_FALSE(inPaneSight(find<QLineEdit>(routineEditor(), "routineTitleField")));

        take();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(paneBar().value(), 0);
        EXPECT_TRUE(inPaneSight(find<QLineEdit>(routineEditor(), "routineTitleField")));
        if (rows().rowCount() > 0) {
            EXPECT_TRUE(firstRowInSight());
        }
    }
}

// A new routine written up to its title, scrolled down: once the title makes it whole, Tavrik takes
// it and gives it its id, and the list and the pane stay where the user was writing.
TEST_F(ProgramRoutineScrollTest, ANewRoutineTakenByTavrikKeepsItsPlace)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Add Routine");
    RoutinePanePresenter& pane = content().findChild<RoutinePane*>()->presenter();
    // A new routine has no schedules yet: in a shorter window its pane scrolls all the same.
    app->mainWindow().resize(TavrikLinkMainWindow::defaultWidth, TavrikLinkMainWindow::defaultHeight / 2);
    // Enough to scroll; each goes to Tavrik in a command of its own.
    constexpr std::uint32_t steps = 60;
    RoutineDraft written = pane.draft();
    for (std::uint32_t step = 1; step <= steps; ++step) {
        written.appendRootStep();
        written.steps.back().tagId = "3";
        written.steps.back().instruction = "Knead " + std::to_string(step);
    }
    pane.editDraft(written);
    ASSERT_TRUE(processEventsUntil([&] { return rows().rowCount() == static_cast<int>(steps); }, deadlineMs));
    settle();
    ASSERT_FALSE(rows().draft().id);
    scrollDown(Way::pageDown);
    const int scrolled = bar().value();
    const std::string top = topRow();
    ASSERT_GT(scrolled, 0);
    // A click on the bar's arrow: the end itself moves up once the lower section says no more
    // that the routine is new.
    paneBar().triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const int paneScrolled = paneBar().value();
    ASSERT_GT(paneScrolled, 0);

    typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Kneads"));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto made = std::ranges::find(simulator.data.routines, "Kneads", &RoutinePayload::label);
            return rows().draft().id && made != simulator.data.routines.end() && made->steps.size() == steps;
        },
        deadlineMs));
    settle();
    EXPECT_EQ(bar().value(), scrolled);
    EXPECT_EQ(topRow(), top);
    EXPECT_EQ(paneBar().value(), paneScrolled);
}

// A new routine written without a title, scrolled down, then left for a stored one: that one opens at
// its top. So does one chosen after a new routine Tavrik took, and then another begun.
TEST_F(ProgramRoutineScrollTest, ARoutineChosenAfterANewOneOpensAtItsTop)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    app->mainWindow().resize(TavrikLinkMainWindow::defaultWidth, TavrikLinkMainWindow::defaultHeight / 2);
    RoutinePanePresenter& pane = content().findChild<RoutinePane*>()->presenter();
    const auto writeNew = [&](const QString& title) {
        clickSidebarRow("Add Routine");
        RoutineDraft written = pane.draft();
        for (std::uint32_t step = 1; step <= 20; ++step) {
            written.appendRootStep();
            written.steps.back().tagId = "3";
            written.steps.back().instruction = "Knead " + std::to_string(step);
        }
        pane.editDraft(written);
        ASSERT_TRUE(processEventsUntil([&] { return rows().rowCount() == 20; }, deadlineMs));
        if (!title.isEmpty()) {
            typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), title);
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    const auto made
                        = std::ranges::find(simulator.data.routines, title.toStdString(), &RoutinePayload::label);
                    return rows().draft().id && made != simulator.data.routines.end() && made->steps.size() == 20;
                },
                deadlineMs));
        }
        settle();
        scrollPaneDown();
        ASSERT_GT(paneBar().value(), 0) << "the pane scrolled";
    };
    const auto opensAtItsTop = [&](const std::string& label) {
        open(label);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(paneBar().value(), 0);
        EXPECT_TRUE(inPaneSight(find<QLineEdit>(routineEditor(), "routineTitleField")));
    };

    {
        SCOPED_TRACE("left without a title");
        writeNew({});
        ASSERT_FALSE(HasFatalFailure());
        opensAtItsTop("Stirs");
    }
    {
        SCOPED_TRACE("the one Tavrik took, after another was begun");
        writeNew(QStringLiteral("Kneads"));
        ASSERT_FALSE(HasFatalFailure());
        writeNew({});
        ASSERT_FALSE(HasFatalFailure());
        opensAtItsTop("Kneads");
    }
}

// One way the routine shown comes again: from the device, or from the user's own edit.
struct SameRoutineRoad {
    const char* name;
    std::function<void(class SameRoutineTest&)> take;
};

void PrintTo(const SameRoutineRoad& road, std::ostream* out)
{
    *out << road.name;
}

class SameRoutineTest : public ProgramRoutineScrollTest, public ::testing::WithParamInterface<SameRoutineRoad> {
public:
    // Enough to scroll: an edit sends a move for every step, and the device answers each with them all.
    static constexpr std::uint32_t mixCount = 60;

    SameRoutineTest() { simulator.data.routines.front() = plain(1, "Mixes", "Mix", mixCount); }

    // Waits until `done` holds, the device's answers in.
    void until(const std::function<bool()>& done)
    {
        ASSERT_TRUE(processEventsUntil(done, deadlineMs));
        settle();
    }

    RoutinePayload& mixes() { return simulator.data.routines.front(); }

    std::string titleOfRow(int row)
    {
        return rows().index(row, 0).data(RoutineHierarchyModel::TitleRole).toString().toStdString();
    }

    // The device sends what it holds of the routine, unasked, then a tag renamed, which shows in the
    // steps once the routine before it is in.
    void sentAgain()
    {
        simulator.send(DeviceStore::routineDetail(mixes()));
        simulator.data.tags.front().name = "Shelf";
        simulator.send(DeviceStore::tagsState(simulator.data.tags));
        until([&] { return rows().index(0, 0).data(RoutineHierarchyModel::TagNameRole).toString() == "Shelf"; });
    }

    // The device sends the routine with a step more at its end.
    void sentWithAStepMore()
    {
        mixes().steps.push_back({ mixCount + 1, mixCount, 0, "3", 60, "Mix more", 0 });
        simulator.send(DeviceStore::routineDetail(mixes()));
        until([&] { return rows().rowCount() == static_cast<int>(mixCount) + 1; });
    }

    // The device sends its routine list in another order.
    void listReordered()
    {
        Json list = Json::array();
        for (auto routine = simulator.data.routines.rbegin(); routine != simulator.data.routines.rend(); ++routine) {
            list.push_back(
                toJson(RoutineSummary { routine->id, routine->label, static_cast<std::int64_t>(routine->steps.size()),
                    static_cast<std::int64_t>(routine->groups.size()), 0 }));
        }
        simulator.send({ { "type", "routines_state" }, { "routines", list } });
        until([&] { return content().sidebar()->rows().front().label != "Mixes"; });
    }

    // The keyboard's row opened in its sheet, its instruction typed over, Done; the device keeps it
    // and answers with the routine.
    void stepEditedInItsSheet()
    {
        const int row = list().currentIndex().row();
        ASSERT_GT(row, 0);
        QTest::keyClick(&list(), Qt::Key_Return);
        settle();
        QDialog* sheet = active(routineEditor()->stepSheet());
        ASSERT_NE(sheet, nullptr);
        QWidget* instruction = find<QWidget>(sheet, "instructionField");
        ASSERT_NE(instruction, nullptr);
        QTest::mouseClick(instruction, Qt::LeftButton);
        QTest::keyClick(instruction, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(instruction, QStringLiteral("Whisk"));
        QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
        until([&] {
            return mixes().steps.at(static_cast<std::size_t>(row)).instruction == "Whisk" && titleOfRow(row) == "Whisk";
        });
    }

    // The routine's title typed over; the device keeps it and answers with the routine.
    void titleTyped()
    {
        typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Mixes and more"));
        until([&] { return mixes().label == "Mixes and more"; });
    }

    // The title's first key is refused, and the device's data are all read again.
    void readAgainAfterARefusal()
    {
        refused = "routine:update id=1 label=";
        typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("X"));
        until([&] {
            const auto& log = controller->logEntries();
            return !controller->syncMode() && std::ranges::any_of(log, [](const std::string& line) {
                return line.ends_with("Loading Tavrik data again after a refused change");
            });
        });
    }
};

// Scrolled down, the routine shown is read again or edited: the list and the pane stay where the
// user left them.
TEST_P(SameRoutineTest, KeepsItsPlace)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    open("Mixes");
    ASSERT_FALSE(HasFatalFailure());
    scrollDown(Way::pageDown);
    const int scrolled = bar().value();
    const std::string top = topRow();
    ASSERT_GT(scrolled, 0);
    scrollPaneDown();
    const int paneScrolled = paneBar().value();
    ASSERT_GT(paneScrolled, 0);

    GetParam().take(*this);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rows().draft().id, 1U);
    EXPECT_EQ(bar().value(), scrolled);
    EXPECT_EQ(topRow(), top);
    EXPECT_EQ(paneBar().value(), paneScrolled);
}

INSTANTIATE_TEST_SUITE_P(Roads, SameRoutineTest,
    ::testing::Values(SameRoutineRoad { "SentAgain", &SameRoutineTest::sentAgain },
        SameRoutineRoad { "SentWithAStepMore", &SameRoutineTest::sentWithAStepMore },
        SameRoutineRoad { "ListReordered", &SameRoutineTest::listReordered },
        SameRoutineRoad { "StepEditedInItsSheet", &SameRoutineTest::stepEditedInItsSheet },
        SameRoutineRoad { "TitleTyped", &SameRoutineTest::titleTyped },
        SameRoutineRoad { "ReadAgainAfterARefusal", &SameRoutineTest::readAgainAfterARefusal }),
    [](const ::testing::TestParamInfo<SameRoutineRoad>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
