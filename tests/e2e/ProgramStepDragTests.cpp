#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/ui/PlayedDrag.hpp"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// A step dragged with the mouse in the window as main() builds it, over a device on the local link.
class ProgramStepDragTest : public ProgramWindowTest {
protected:
    static constexpr std::uint32_t lastGroup = 50;

    ProgramStepDragTest()
    {
        // "Morning": 40 steps, more than the list shows, then an empty group, last as Add Group puts it.
        RoutinePayload morning { 1, "Morning", {},
            { RoutineGroupPayload { lastGroup, 40, "Later", RoutineGroupMode::timebox, 600 } }, {} };
        for (std::uint32_t step = 1; step <= 40; ++step) {
            morning.steps.push_back({ step, step - 1, 0, "3", 60, "Step " + std::to_string(step), 0 });
        }
        simulator.data.routines = { morning };
    }

    RoutineHierarchyView& list() { return *content().findChild<RoutineDetailEditor*>()->hierarchyView(); }
    RoutineHierarchyModel& rows()
    {
        return static_cast<RoutineHierarchyModel&>(*static_cast<QAbstractItemView&>(list()).model());
    }

    QModelIndex rowOfStep(std::uint32_t stepId)
    {
        const auto& steps = rows().draft().steps;
        const auto step = std::ranges::find_if(steps, [&](const auto& candidate) { return candidate.stepId == stepId; });
        return step == steps.end() ? QModelIndex() : rows().indexOfStep(step->id);
    }

    // Presses on the step's row and moves the pointer past the drag distance, through the window as
    // the desktop delivers it; the drag's loop is `hand`, then the button is let go.
    void dragStep(std::uint32_t stepId, std::function<void(PlayedDrag&)> hand)
    {
        RoutineHierarchyView& view = list();
        view.setDragRunner([&view, &hand](QDrag& drag) {
            PlayedDrag played(view.viewport(), drag);
            hand(played);
        });
        QWidget* viewport = view.viewport();
        QWindow* window = viewport->window()->windowHandle();
        const QPoint start = viewport->mapTo(viewport->window(), view.visualRect(rowOfStep(stepId)).center());
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, QApplication::startDragDistance() + 2));
        QTest::mouseRelease(window, Qt::LeftButton, {}, start);
        view.setDragRunner({});
    }

    std::vector<std::string> moves(const std::vector<std::string>& commands)
    {
        std::vector<std::string> found;
        std::ranges::copy_if(commands, std::back_inserter(found),
            [](const std::string& command) { return command.starts_with("steps:move"); });
        return found;
    }
};

TEST_F(ProgramStepDragTest, AStepHeldAtTheEndThenLetGoOnTheEmptyLastGroupGoesIntoIt)
{
    launch(Launch {}, defaults);
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");
    ASSERT_GT(list().verticalScrollBar()->maximum(), 0) << "the steps scroll";

    dragStep(1, [this](PlayedDrag& hand) {
        RoutineHierarchyView& view = list();
        const QPoint from = view.visualRect(rowOfStep(1)).center();
        // Down to the strip along the list's bottom edge, held there until the list has scrolled to
        // its end, then up onto the group's placeholder, where the user sees it then.
        const QPoint bottom(from.x(), view.viewport()->height() - 1 - RoutineHierarchyView::endZoneHeight / 2);
        hand.glide(from, bottom);
        holdUntilTheListStops(view);
        const QModelIndex placeholder = rows().index(0, 0, rows().indexOfGroup(lastGroup));
        ASSERT_EQ(rows().rowKind(placeholder), RoutineHierarchyModel::RowKind::placeholder);
        const QPoint target = view.visualRect(placeholder).center();
        hand.glide(bottom, target);
        hand.dropAt(target);
    });
    EXPECT_EQ(rows().hierarchyOrder().back(), "group-step:50:1");

    const std::string intoTheGroup = "steps:move routineId=1 id=1 parentId=50 position=0";
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::ranges::count(simulator.receivedCommands(), intoTheGroup) > 0; }, deadlineMs))
        << ::testing::PrintToString(moves(simulator.receivedCommands()));
}

TEST_F(ProgramStepDragTest, ASignalToQuitDuringADragLetsNoMoveFollowTheDisconnect)
{
    launch(Launch { .handleSignals = true }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");

    dragStep(1, [this](PlayedDrag& hand) {
        RoutineHierarchyView& view = list();
        hand.glide(view.visualRect(rowOfStep(1)).center(), view.visualRect(rowOfStep(4)).center());
        ASSERT_EQ(rows().hierarchyOrder().at(3), "root-step:1") << "the step is carried along";
        // The quit runs while the platform's drag loop does, and ends that loop with the others.
        std::raise(SIGTERM);
        ASSERT_TRUE(processEventsUntil([&] { return !exits.empty(); }, deadlineMs));
    });
    // As main() returns once the loop has ended.
    endProgram();

    simulator.pump();
    const std::vector<std::string> commands = simulator.receivedCommands();
    const auto disconnect = std::ranges::find(commands, "system:disconnect");
    ASSERT_NE(disconnect, commands.end()) << "the device was told of the quit";
    EXPECT_EQ(moves({ disconnect, commands.end() }), std::vector<std::string> {});
    // Sent before it, the drop is where the window showed the step.
    const std::vector<std::string> before = moves({ commands.begin(), disconnect });
    if (!before.empty()) {
        EXPECT_EQ(std::ranges::count(before, "steps:move routineId=1 id=1 parentId=0 position=3"), 1)
            << ::testing::PrintToString(before);
    }
}

} // namespace
} // namespace tavrik::test
