/*
 * Drives RoutineHierarchyView through mouse drags, edge auto-scroll, painting and the keyboard,
 * and checks the routine the presenter ends up holding. DragFixture owns the draft, a presenter
 * whose host reads and replaces that draft and counts commits, and a shown view. The view's drag
 * runner plays PlayedDrag along `path`, runs `whileHeld`, then drops at the path's last point.
 * Each point is a function called only when it is reached, because the drop preview moves rows
 * during the drag. Tests compare hierarchyOrder() strings such as "root-step:4" or
 * "group-step:10:1", and expect exactly one commit per finished move.
 */
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Views/RoutineDetailEditorPresenter.hpp"
#include "tests/ui/PlayedDrag.hpp"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// Steps made here differ only in id, parent and position; parent 0 puts a step at the root. Root
// steps and groups share one position order, so a step at position 2 follows groups at positions 0
// and 1.
RoutineStepDraft stepOf(std::uint32_t stepId, std::uint32_t parentId, std::int64_t position)
{
    RoutineStepDraft step;
    step.stepId = stepId;
    step.parentId = parentId;
    step.position = position;
    step.seconds = 60;
    step.instruction = "Step " + std::to_string(stepId);
    return step;
}

// Root: group 10 (steps 1, 2), group 20 (step 3), step 4. The list is dragged with the mouse; the
// platform's drag loop is played by the test, which moves the pointer along `path` and drops at
// its end, each point taken when it is reached (the preview moves rows meanwhile).
struct DragFixture : ::testing::Test {
    // The view is shown and exposed before any drag, so visualRect gives real viewport
    // coordinates. The runner replaces the platform's drag loop and runs inside the mouse move
    // that starts the drag. It reads `path` when it is called, and calls path.back() again for the
    // drop so the point is taken where the row is now. Tests that pass an empty path install their
    // own runner first.
    explicit DragFixture(RoutineDraft routine)
        : draft(std::move(routine))
    {
        // The size fixes how many rows fit before the list scrolls.
        view.resize(500, 400);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setDragRunner([this](QDrag& drag) {
            PlayedDrag hand(view.viewport(), drag);
            for (const auto& point : path) {
                hand.moveTo(point());
            }
            if (whileHeld) {
                whileHeld();
            }
            hand.dropAt(path.back()());
        });
    }

    // Matches "step:N" against stepId and "group:N" against groupId by scanning the model's
    // current draft. Steps are checked first, and a step is looked up by its `id` rather than by
    // the number in the name. An entry that matches nothing gives an invalid index.
    QModelIndex rowOf(const std::string& entry)
    {
        RoutineHierarchyModel& model = editor.hierarchy();
        for (const auto& step : model.draft().steps) {
            if ("step:" + std::to_string(step.stepId) == entry) {
                return model.indexOfStep(step.id);
            }
        }
        for (const auto& group : model.draft().groups) {
            if ("group:" + std::to_string(group.groupId) == entry) {
                return model.indexOfGroup(group.groupId);
            }
        }
        return {};
    }

    // A point in the row's middle, or in the thin zone along its top edge.
    std::function<QPoint()> middleOf(std::string entry)
    {
        // `entry` is captured by value and the row is looked up when the lambda runs, so the point
        // follows the row after the preview has moved it.
        return [this, entry] { return view.visualRect(rowOf(entry)).center(); };
    }
    std::function<QPoint()> zoneAbove(std::string entry)
    {
        return [this, entry] {
            const QRect row = view.visualRect(rowOf(entry));
            // One pixel below the row's top edge falls in the thin zone along that edge rather
            // than in the row's body.
            return QPoint(row.center().x(), row.top() + 1);
        };
    }
    std::function<QPoint()> belowTheLastRow()
    {
        // Three pixels above the viewport's bottom. In the 400-pixel fixture the few rows end well
        // above this, so the point lies below the last row.
        return [this] { return QPoint(view.viewport()->width() / 2, view.viewport()->height() - 3); };
    }

    // `path` is stored before the press because the runner reads it while QTest::mouseMove is
    // still running. Moving more than startDragDistance from the press point is what begins the
    // drag. By the time the release is sent, the whole drag has been played and dropped.
    void drag(const std::string& entry, std::vector<std::function<QPoint()>> along)
    {
        path = std::move(along);
        const QPoint start = view.visualRect(rowOf(entry)).center();
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(view.viewport(), start + QPoint(0, QApplication::startDragDistance() + 2));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, start);
    }

    std::vector<std::string> order() { return editor.hierarchy().hierarchyOrder(); }

    // The host's getter returns this draft and its setter replaces it, so every change the
    // presenter makes shows up here.
    SharedRoutineDraft draft;
    // Counts calls to the host callback that increments it. A finished drag or key move is
    // expected to add one, and a move that changes nothing adds none.
    int commits = 0;
    // Declared after `draft` and `commits`, so both exist before the host lambdas that capture
    // `this` can be called.
    RoutineDetailEditorPresenter editor { RoutineDetailEditorPresenter::Host {
        [this]() -> const SharedRoutineDraft& { return draft; },
        [this](SharedRoutineDraft next) { draft = std::move(next); }, {}, {}, {}, {}, [this] { ++commits; }, {}, {}, {},
        {}, {} } };
    // Built on the presenter, so it is declared after `editor`.
    RoutineHierarchyView view { editor };
    std::vector<std::function<QPoint()>> path;
    // What happens while the pointer rests at the path's end, before the drop.
    std::function<void()> whileHeld;
};

struct HierarchyDragTest : DragFixture {
    HierarchyDragTest()
        : DragFixture({ 7, "Morning", {}, { stepOf(1, 10, 0), stepOf(2, 10, 1), stepOf(3, 20, 0), stepOf(4, 0, 2) },
            { RoutineGroupDraft(Uuid::make(), 10, 0, "First", RoutineGroupMode::timebox, 900),
                RoutineGroupDraft(Uuid::make(), 20, 1, "Second", RoutineGroupMode::rotation, 0) } })
    {
    }
};

// A routine long enough to scroll: steps 1 to 300 at the root.
RoutineDraft longRoutine()
{
    // Id 7, name "Morning", and empty remaining fields; steps are added below.
    RoutineDraft routine { 7, "Morning", {}, {}, {} };
    // Steps 1 to 300 take positions 0 to 299, far more rows than the 400-pixel view shows.
    for (std::uint32_t step = 1; step <= 300; ++step) {
        routine.steps.push_back(stepOf(step, 0, step - 1));
    }
    return routine;
}

struct LongRoutineDragTest : DragFixture {
    LongRoutineDragTest()
        : DragFixture(longRoutine())
    {
    }

    int scrolled() { return view.verticalScrollBar()->value(); }

    // Index of "root-step:N" in the current order. Because every step here is at the root, this
    // equals its row. A step that is not found gives the order's size.
    std::int64_t placeOf(std::uint32_t stepId)
    {
        const std::vector<std::string> shown = order();
        return std::ranges::find(shown, "root-step:" + std::to_string(stepId)) - shown.begin();
    }

    std::function<QPoint()> edge(bool bottom, int inset)
    {
        return [this, bottom, inset] {
            // At the bottom, inset 0 is the viewport's last pixel row (height - 1); at the top it
            // is row 0.
            return QPoint(view.viewport()->width() / 2, bottom ? view.viewport()->height() - 1 - inset : inset);
        };
    }
};

TEST_F(HierarchyDragTest, AStepDroppedAboveTheFirstGroupLeadsTheRoutine)
{
    // Step 4 passes over group 20 and step 1 before it reaches the zone above group 10. Only the
    // final point decides where it lands, and the preview moves along the way do not count as
    // commits.
    drag("step:4", { middleOf("group:20"), middleOf("step:1"), zoneAbove("group:10") });
    EXPECT_EQ(order(),
        (std::vector<std::string> {
            "root-step:4", "group:10", "group-step:10:1", "group-step:10:2", "group:20", "group-step:20:3" }));
    EXPECT_EQ(commits, 1);
    // After the drop the model no longer reports a step as dragged.
    EXPECT_FALSE(editor.hierarchy().draggedStepId());
}

TEST_F(HierarchyDragTest, AStepDroppedBetweenTwoGroupsStandsThereAtTheRoot)
{
    // The zone above group 20 puts step 1 at the root between the two groups, not at the end of
    // group 10.
    drag("step:1", { middleOf("step:2"), zoneAbove("group:20") });
    EXPECT_EQ(order(),
        (std::vector<std::string> {
            "group:10", "group-step:10:2", "root-step:1", "group:20", "group-step:20:3", "root-step:4" }));
    EXPECT_EQ(commits, 1);

    // From below, the same zone.
    drag("step:4", { middleOf("step:3"), zoneAbove("group:20") });
    // Step 4 crossed step 3 inside group 20 and then rose to the same zone. It lands at the root
    // after step 1 and before group 20.
    EXPECT_EQ(order(),
        (std::vector<std::string> {
            "group:10", "group-step:10:2", "root-step:1", "root-step:4", "group:20", "group-step:20:3" }));
    EXPECT_EQ(commits, 2);
}

TEST_F(HierarchyDragTest, AStepDroppedUnderTheLastRowEndsTheRoutine)
{
    // Leaving group 10 through group 20's step 3, step 2 drops into the space below every row and
    // becomes the routine's last root step.
    drag("step:2", { middleOf("step:3"), belowTheLastRow() });
    EXPECT_EQ(order(),
        (std::vector<std::string> {
            "group:10", "group-step:10:1", "group:20", "group-step:20:3", "root-step:4", "root-step:2" }));
    EXPECT_EQ(commits, 1);
}

// Group 10 (steps 1, 2), then the new, empty group 30, last as Add Group puts it; with
// `stepAfter`, step 4 stands after it, else before it.
RoutineDraft withANewGroup(bool stepAfter)
{
    // With `stepAfter`, group 10 is at position 0, group 30 at 1 and step 4 at 2. Without it, step
    // 4 is at 1 and group 30 at 2. Group 30 has no steps, so the model shows a placeholder row as
    // its only child.
    return { 7, "Morning", {}, { stepOf(1, 10, 0), stepOf(2, 10, 1), stepOf(4, 0, stepAfter ? 2 : 1) },
        { RoutineGroupDraft(Uuid::make(), 10, 0, "First", RoutineGroupMode::timebox, 900),
            RoutineGroupDraft(Uuid::make(), 30, stepAfter ? 1 : 2, "New", RoutineGroupMode::timebox, 0) } };
}

// The parameter picks the direction: true drags step 4 up from below the group, false drags step 1
// down out of group 10.
struct NewGroupDragTest : DragFixture, ::testing::WithParamInterface<bool> {
    NewGroupDragTest()
        : DragFixture(withANewGroup(GetParam()))
    {
    }

    // From the step's middle to the placeholder's in small pointer steps, then a little jiggle there
    // as a hand makes before letting go.
    std::vector<std::function<QPoint()>> smallStepsOnto(const std::string& entry)
    {
        // The placeholder is the first child row of group 30.
        const QModelIndex placeholder = editor.hierarchy().index(0, 0, rowOf("group:30"));
        const QPoint from = view.visualRect(rowOf(entry)).center();
        // Both ends are taken once, before the drag begins. The points below are fixed viewport
        // pixels, not rows, so the hand keeps to a straight path even as the preview shifts rows.
        const QPoint to = view.visualRect(placeholder).center();
        std::vector<std::function<QPoint()>> points;
        // Every third pixel between the two ends becomes a point. From y = 30 to y = 100 that
        // gives 30, 33, and so on up to 99, and `to` itself is reached by the jiggle.
        const int direction = to.y() > from.y() ? 1 : -1;
        for (int y = from.y(); y != to.y(); y += direction) {
            if ((y - from.y()) % 3 == 0) {
                points.push_back([x = from.x(), y] { return QPoint(x, y); });
            }
        }
        // The jiggle ends at offset 0, so the path's last point, where the drop happens, is the
        // placeholder's centre.
        for (const int jiggle : { 0, 2, 5, 1, -2, 0 }) {
            points.push_back([to, jiggle] { return to + QPoint(0, jiggle); });
        }
        return points;
    }
};

TEST_P(NewGroupDragTest, AStepDraggedOntoAnEmptyGroupsPlaceholderStaysInIt)
{
    // From below, step 4 fills group 30. From above, step 1 leaves group 10 and fills group 30,
    // which puts root step 4 between the two groups.
    const std::string dragged = GetParam() ? "step:4" : "step:1";
    drag(dragged, smallStepsOnto(dragged));
    const std::vector<std::string> expected = GetParam()
        ? std::vector<std::string> { "group:10", "group-step:10:1", "group-step:10:2", "group:30", "group-step:30:4" }
        : std::vector<std::string> { "group:10", "group-step:10:2", "root-step:4", "group:30", "group-step:30:1" };
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(commits, 1);
}

TEST_P(NewGroupDragTest, DraggedOnBelowThePlaceholderTheStepEndsTheRoutine)
{
    const std::string dragged = GetParam() ? "step:4" : "step:1";
    std::vector<std::function<QPoint()>> path = smallStepsOnto(dragged);
    // The last jiggle point is the placeholder's centre.
    const QPoint placeholder = path.back()();
    // The path continues down past the placeholder in 3-pixel steps for two row heights.
    for (int y = 0; y <= 2 * RoutineHierarchyView::rowHeight; y += 3) {
        path.push_back([placeholder, y] { return placeholder + QPoint(0, y); });
    }
    drag(dragged, path);
    EXPECT_EQ(order().back(), "root-" + dragged);
    EXPECT_EQ(commits, 1);
}

// The parameter is named FromBelow or FromAbove in test names.
INSTANTIATE_TEST_SUITE_P(FromAboveAndBelow, NewGroupDragTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FromBelow" : "FromAbove"; });

// `rootSteps` steps at the root, then group 40, last, with `groupSteps` steps (1001, 1002, ...).
RoutineDraft endingInAGroup(std::uint32_t rootSteps, std::uint32_t groupSteps)
{
    // Root steps take positions 0 to rootSteps - 1.
    RoutineDraft routine { 7, "Morning", {}, {}, {} };
    for (std::uint32_t step = 1; step <= rootSteps; ++step) {
        routine.steps.push_back(stepOf(step, 0, step - 1));
    }
    for (std::uint32_t step = 0; step < groupSteps; ++step) {
        // Group steps are numbered from 1001 and take positions 0 upward inside group 40.
        routine.steps.push_back(stepOf(1001 + step, 40, step));
    }
    // Position rootSteps puts group 40 after every root step.
    routine.groups.push_back(RoutineGroupDraft(Uuid::make(), 40, rootSteps, "Last", RoutineGroupMode::timebox, 600));
    return routine;
}

// One case: its test name, how many steps stand at the root and in group 40, and the "step:N"
// entry that is dragged.
struct EndOfRoutineCase {
    const char* name;
    std::uint32_t rootSteps;
    std::uint32_t groupSteps;
    std::string dragged;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const EndOfRoutineCase& value, std::ostream* out)
{
    *out << value.name;
}

// The list in a pane's layout, at the height it asks for (past 300 pixels its rows scroll), as the
// routine pane shows it.
struct EndOfRoutineDragTest : DragFixture, ::testing::WithParamInterface<EndOfRoutineCase> {
    EndOfRoutineDragTest()
        : DragFixture(endingInAGroup(GetParam().rootSteps, GetParam().groupSteps))
    {
        // The list asks for at most 300 pixels of height; beyond that its rows scroll.
        view.setMaximumListHeight(300);
        // The layout belongs to `pane`. The stretch takes the space left over, so the view keeps
        // only the height it asks for at the top.
        auto* layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&view);
        layout->addStretch();
        pane.resize(500, 500);
        pane.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    // `pane` is destroyed before the base's `view`, and a widget deletes its children. Detaching
    // the view first keeps `pane` from deleting an object that is also destroyed as a member.
    ~EndOfRoutineDragTest() override { view.setParent(nullptr); }

    // From the row's middle down to the strip along the list's bottom edge, a few pixels at a time
    // as a hand moves: over every row between.
    std::vector<std::function<QPoint()>> downToTheBottom(const std::string& entry)
    {
        const QPoint from = view.visualRect(rowOf(entry)).center();
        // Halfway into the end zone that runs along the viewport's bottom edge.
        const int to = view.viewport()->height() - 1 - RoutineHierarchyView::endZoneHeight / 2;
        std::vector<std::function<QPoint()>> points;
        for (int y = from.y(); y <= to; y += 3) {
            points.push_back([x = from.x(), y] { return QPoint(x, y); });
        }
        // The exact end point is appended because the 3-pixel steps seldom land on it.
        points.push_back([x = from.x(), to] { return QPoint(x, to); });
        return points;
    }

    QWidget pane;
};

TEST_P(EndOfRoutineDragTest, AStepDroppedUnderTheLastGroupEndsTheRoutine)
{
    const EndOfRoutineCase& drop = GetParam();
    // The cases use 3 or 40 root steps; this checks that only the 40-step lists scroll.
    ASSERT_EQ(view.verticalScrollBar()->maximum() > 0, drop.rootSteps > 20);
    // Held at the bottom edge, the list scrolls as far as it goes.
    whileHeld = [this] {
        for (int tick = 0; tick < 200; ++tick) {
            view.autoScrollStep();
        }
    };
    drag(drop.dragged, downToTheBottom(drop.dragged));
    // For "step:1002", the group's own last step, this expects "root-step:1002".
    EXPECT_EQ(order().back(), "root-" + drop.dragged);
    EXPECT_EQ(commits, 1);
}

// A root step from the top of the list past a group of steps or an empty one, and the group's own
// last step taken out of it downwards.
INSTANTIATE_TEST_SUITE_P(ShortAndScrolling, EndOfRoutineDragTest,
    ::testing::Values(EndOfRoutineCase { "ShortPastAGroup", 3, 2, "step:1" },
        EndOfRoutineCase { "ShortPastAnEmptyGroup", 3, 0, "step:1" },
        EndOfRoutineCase { "ShortGroupsLastStep", 3, 2, "step:1002" },
        EndOfRoutineCase { "ScrollingPastAGroup", 40, 2, "step:1" },
        EndOfRoutineCase { "ScrollingPastAnEmptyGroup", 40, 0, "step:1" },
        EndOfRoutineCase { "ScrollingGroupsLastStep", 40, 2, "step:1002" }),
    [](const auto& info) { return std::string(info.param.name); });

// The last group is empty: held at the bottom until the list stops, the step stands at the end of the
// routine under the group's placeholder, and is moved up onto it.
struct EmptyLastGroupDragTest : EndOfRoutineDragTest { };

TEST_P(EmptyLastGroupDragTest, AStepHeldAtTheEndThenLetGoOnThePlaceholderFillsTheGroup)
{
    const std::string dragged = GetParam().dragged;
    // This runner ignores `path` and plays its own moves, so the drag below is given an empty one.
    view.setDragRunner([this, dragged](QDrag& drag) {
        PlayedDrag hand(view.viewport(), drag);
        for (const auto& point : downToTheBottom(dragged)) {
            hand.moveTo(point());
        }
        // Ticks until the scroll value stops changing, at most 1000 times.
        holdUntilTheListStops(view);
        // The last point depends only on the row's x and the viewport's height, so calling this
        // again gives the same bottom point.
        const QPoint bottom = downToTheBottom(dragged).back()();
        // Looked up after the scroll has stopped, so the glide aims where the placeholder is now
        // shown.
        const QModelIndex placeholder = editor.hierarchy().index(0, 0, rowOf("group:40"));
        ASSERT_EQ(editor.hierarchy().rowKind(placeholder), RoutineHierarchyModel::RowKind::placeholder);
        // Where the user sees the placeholder as the hand sets off.
        const QPoint target = view.visualRect(placeholder).center();
        const int scrolled = view.verticalScrollBar()->value();
        hand.glide(bottom, target);
        // Gliding up from the edge must not scroll further, or the placeholder would no longer be
        // under the target point.
        EXPECT_EQ(view.verticalScrollBar()->value(), scrolled) << "the rows stay under the pointer";
        hand.dropAt(target);
    });
    drag(dragged, {});
    // Both cases drag step 1, which becomes group 40's first step.
    EXPECT_EQ(order().back(), "group-step:40:1");
    EXPECT_EQ(commits, 1);
}

TEST_P(EmptyLastGroupDragTest, TheStepAboveTheGroupDraggedOntoThePlaceholderAtTheEndFillsTheGroup)
{
    // Scrolled to the end first, so the last root step and group 40's placeholder are both in
    // sight.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // The last root step: "step:3" or "step:40".
    const std::string dragged = "step:" + std::to_string(GetParam().rootSteps);
    view.setDragRunner([this, dragged](QDrag& drag) {
        PlayedDrag hand(view.viewport(), drag);
        const QModelIndex placeholder = editor.hierarchy().index(0, 0, rowOf("group:40"));
        const QPoint target = view.visualRect(placeholder).center();
        const int scrolled = view.verticalScrollBar()->value();
        hand.glide(view.visualRect(rowOf(dragged)).center(), target);
        // A hand comes to rest a little unsteadily.
        for (const int jiggle : { 2, 5, 1, -2, 0 }) {
            hand.moveTo(target + QPoint(0, jiggle));
        }
        EXPECT_EQ(view.verticalScrollBar()->value(), scrolled) << "the rows stay under the pointer";
        hand.dropAt(target);
    });
    drag(dragged, {});
    // Rebuilds the expected entry from the dragged one: "step:40" gives "step:" + "40:" + "40", so
    // "group-step:40:40".
    EXPECT_EQ(order().back(), "group-" + dragged.substr(0, 5) + "40:" + dragged.substr(5));
    EXPECT_EQ(commits, 1);
}

// Three root steps fit in the list; forty make it scroll.
INSTANTIATE_TEST_SUITE_P(ShortAndScrolling, EmptyLastGroupDragTest,
    ::testing::Values(EndOfRoutineCase { "Short", 3, 0, "step:1" }, EndOfRoutineCase { "Scrolling", 40, 0, "step:1" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongRoutineDragTest, AStepHeldAtAnEdgeScrollsThatWayAndIsCarriedAlong)
{
    // Towards the bottom: the list scrolls down and the step goes further down with it.
    whileHeld = [this] {
        for (int tick = 0; tick < 20; ++tick) {
            view.autoScrollStep();
        }
    };
    // Twenty ticks at the bottom edge carry step 9 down with the scroll.
    drag("step:9", { middleOf("step:10"), edge(true, 1) });
    EXPECT_GT(scrolled(), 0);
    // The step is expected past position 12, beyond every row shown when the drag began.
    EXPECT_GT(placeOf(9), 12) << "below every row shown when the drag began";
    EXPECT_EQ(commits, 1);

    // Towards the top, from the end of the list.
    view.scrollToBottom();
    const int bottom = scrolled();
    // From the end of the list, step 295 is held at the top edge and is carried up.
    drag("step:295", { middleOf("step:294"), edge(false, 1) });
    EXPECT_LT(scrolled(), bottom);
    EXPECT_LT(placeOf(295), 285);
    EXPECT_EQ(commits, 2);
}

TEST_F(LongRoutineDragTest, TheScrollIsFasterTheNearerThePointerIsToTheEdge)
{
    // Each call recentres row 20, plays a drag of step 22 to a point near the bottom edge, runs a
    // single tick, and reports how far that tick scrolled.
    const auto travelOfOneTick = [this](int inset) {
        view.scrollTo(editor.hierarchy().index(20, 0), QAbstractItemView::PositionAtCenter);
        const int before = scrolled();
        whileHeld = [this] { view.autoScrollStep(); };
        drag("step:22", { edge(true, inset) });
        return scrolled() - before;
    };
    // Just inside the auto-scroll zone the tick should scroll; at the very edge it should scroll
    // further.
    const int far = travelOfOneTick(RoutineHierarchyView::autoScrollZone - 2);
    const int near = travelOfOneTick(0);
    EXPECT_GT(far, 0);
    EXPECT_GT(near, far);
    // Outside the zone nothing scrolls.
    EXPECT_EQ(travelOfOneTick(RoutineHierarchyView::autoScrollZone + 4), 0);
}

// The columns of a row that carry ink (differ from the row's own background), grouped into runs
// that lie less than `gap` pixels apart: the step's number first, then its title.
std::vector<std::pair<int, int>> inkRuns(const QImage& image, const QRect& row, int gap)
{
    // Six pixels in from the left and 8 in from the top and bottom. The right half is left out, so
    // only the number and the start of the title are scanned.
    const QRect inside = row.adjusted(6, 8, -row.width() / 2, -8);
    // The background is sampled 5 pixels in from the row's left edge at its middle, before the
    // scanned area begins.
    const QColor background = image.pixelColor(row.left() + 5, row.center().y());
    const auto inked = [&](int x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts as ink when its red, green and blue differences add up to more than
            // 90. Black on white adds up to 765.
            if (std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green())
                    + std::abs(pixel.blue() - background.blue())
                > 90) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::pair<int, int>> runs;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        if (!inked(x)) {
            continue;
        }
        // Ink closer than `gap` to the last run's end extends that run. With gap 6, columns 10 to
        // 20 then 24 form one run, while 30 would start a new one.
        if (!runs.empty() && x - runs.back().second < gap) {
            runs.back().second = x;
        } else {
            runs.emplace_back(x, x);
        }
    }
    return runs;
}

// How wide `text` is in ink, drawn alone in `font`.
int inkWidth(const QString& text, const QFont& font)
{
    // A white image, with the text drawn from x = 10.
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(10, 0, 190, 60), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    // A gap of 1000 joins all the ink into one run. The 400-pixel row scans x from 6 to 199 and
    // compares against the white pixel at (5, 30).
    const std::vector<std::pair<int, int>> runs = inkRuns(image, QRect(0, 0, 400, 60), 1000);
    // An empty string has no ink and gives 0.
    return runs.empty() ? 0 : runs.front().second - runs.front().first + 1;
}

TEST_F(LongRoutineDragTest, StepNumbersAreDrawnWholeAndTitlesStayInLine)
{
    struct Shown {
        int number;
        int width;
        int titleStart;
    };
    std::vector<Shown> shown;
    // Numbers of one and of three digits.
    for (const int number : { 9, 100, 300 }) {
        // Every step here is at the root, so step N is at row N - 1.
        const QModelIndex index = editor.hierarchy().index(number - 1, 0);
        view.scrollTo(index, QAbstractItemView::PositionAtCenter);
        // Lets the scroll repaint before the viewport is grabbed.
        QApplication::processEvents();
        const QImage image = view.viewport()->grab().toImage();
        const std::vector<std::pair<int, int>> runs = inkRuns(image, view.visualRect(index), 6);
        ASSERT_GE(runs.size(), 2u) << number;
        // The first run is the number and its dot; the second begins the title.
        shown.push_back({ number, runs[0].second - runs[0].first + 1, runs[1].first });
    }
    for (const Shown& row : shown) {
        SCOPED_TRACE(row.number);
        // The same number and dot drawn alone, to compare against what the row showed.
        const int whole = inkWidth(QString::number(row.number) + QLatin1Char('.'), view.font());
        EXPECT_NEAR(row.width, whole, 1) << "no digit is cut";
        EXPECT_EQ(row.titleStart, shown.front().titleStart) << "every title starts where the others do";
    }
}

TEST_F(LongRoutineDragTest, TheFocusedRowIsAlwaysInSight)
{
    view.setFocus();
    // Each key is pressed the given number of times, and the focused row is checked after each
    // group of presses.
    const std::vector<std::pair<Qt::Key, int>> presses { { Qt::Key_Home, 1 }, { Qt::Key_Down, 20 },
        { Qt::Key_PageDown, 2 }, { Qt::Key_End, 1 }, { Qt::Key_Up, 20 }, { Qt::Key_PageUp, 2 }, { Qt::Key_Home, 1 } };
    for (const auto& [key, times] : presses) {
        for (int press = 0; press < times; ++press) {
            QTest::keyClick(&view, key);
        }
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        const QModelIndex current = view.currentIndex();
        ASSERT_TRUE(current.isValid());
        const QRect row = view.visualRect(current);
        // The whole focused row must lie inside the viewport.
        EXPECT_GE(row.top(), 0) << "row " << current.row();
        EXPECT_LE(row.bottom(), view.viewport()->rect().bottom()) << "row " << current.row();
    }
    // The final Home returns focus to the first row.
    EXPECT_EQ(view.currentIndex().row(), 0);
}

TEST_F(HierarchyDragTest, AltWithAnArrowMovesTheFocusedRowAsADragWould)
{
    view.setFocus();
    // Names the focused row the way rowOf's entries are written, or "none".
    const auto current = [this] {
        if (const auto step = editor.hierarchy().stepAt(view.currentIndex())) {
            return "step:" + std::to_string(step->stepId);
        }
        if (const auto group = editor.hierarchy().groupAt(view.currentIndex())) {
            return "group:" + std::to_string(group->groupId);
        }
        return std::string("none");
    };
    struct Move {
        Qt::Key place; // where the keyboard goes first (Key_unknown: it stays)
        Qt::Key arrow;
        std::vector<std::string> order;
        std::string focused;
    };
    const std::vector<Move> moves {
        // Step 4 up into group 20 at its end, past its step, out of it, into group 10.
        { Qt::Key_End, Qt::Key_Up,
            { "group:10", "group-step:10:1", "group-step:10:2", "group:20", "group-step:20:3", "group-step:20:4" },
            "step:4" },
        { Qt::Key_unknown, Qt::Key_Up,
            { "group:10", "group-step:10:1", "group-step:10:2", "group:20", "group-step:20:4", "group-step:20:3" },
            "step:4" },
        { Qt::Key_unknown, Qt::Key_Up,
            { "group:10", "group-step:10:1", "group-step:10:2", "root-step:4", "group:20", "group-step:20:3" }, "step:4" },
        { Qt::Key_unknown, Qt::Key_Up,
            { "group:10", "group-step:10:1", "group-step:10:2", "group-step:10:4", "group:20", "group-step:20:3" },
            "step:4" },
        // And back down out of it.
        { Qt::Key_unknown, Qt::Key_Down,
            { "group:10", "group-step:10:1", "group-step:10:2", "root-step:4", "group:20", "group-step:20:3" }, "step:4" },
        // A group moves among the root's entries, its steps with it.
        { Qt::Key_Home, Qt::Key_Down,
            { "root-step:4", "group:10", "group-step:10:1", "group-step:10:2", "group:20", "group-step:20:3" },
            "group:10" },
        { Qt::Key_unknown, Qt::Key_Down,
            { "root-step:4", "group:20", "group-step:20:3", "group:10", "group-step:10:1", "group-step:10:2" },
            "group:10" },
    };
    int expectedCommits = 0;
    // Each move applies its order on top of the one before, and most moves keep the focus where
    // the previous one left it.
    for (std::size_t index = 0; index < moves.size(); ++index) {
        const Move& move = moves[index];
        SCOPED_TRACE(index);
        if (move.place != Qt::Key_unknown) {
            QTest::keyClick(&view, move.place);
        }
        // Alt with an arrow moves the focused row one place, as dropping it there would.
        QTest::keyClick(&view, move.arrow, Qt::AltModifier);
        EXPECT_EQ(order(), move.order);
        EXPECT_EQ(current(), move.focused) << "the keyboard's place moves with the row";
        // Every move that changes the order is saved once.
        EXPECT_EQ(commits, ++expectedCommits) << "each move is saved as a drag's is";
    }

    // At the top nothing moves and nothing is saved.
    QTest::keyClick(&view, Qt::Key_Home);
    // Home focuses root step 4, the first row after the last move, and Up from the first row has
    // nowhere to go.
    QTest::keyClick(&view, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(order(), moves.back().order);
    EXPECT_EQ(commits, expectedCommits);
}

TEST_F(HierarchyDragTest, TextFromElsewhereIsRefused)
{
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Plain text dropped from outside carries none of the list's own drag data, so the enter event
    // should be refused.
    QDragEnterEvent enter(view.visualRect(rowOf("step:4")).center(), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST(HierarchyKeyboardTest, EveryRowIsReachedAndWorkedFromTheKeyboard)
{
    SharedRoutineDraft draft = RoutineDraft { 7, "Morning", {}, { stepOf(1, 10, 0), stepOf(4, 0, 1) },
        { RoutineGroupDraft(Uuid::make(), 10, 0, "First", RoutineGroupMode::timebox, 900) } };
    std::vector<std::string> deleted;
    RoutineDetailEditorPresenter::Host host;
    host.draft = [&]() -> const SharedRoutineDraft& { return draft; };
    host.setDraft = [&](SharedRoutineDraft next) { draft = std::move(next); };
    host.onDeleteStep = [&](const RoutineStepDraft& step) { deleted.push_back("step:" + std::to_string(step.stepId)); };
    host.onDeleteGroup
        = [&](const RoutineGroupDraft& group) { deleted.push_back("group:" + std::to_string(group.groupId)); };
    RoutineDetailEditorPresenter editor(host);
    RoutineHierarchyView view(editor);
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Strong focus means the list can be reached by Tab as well as by a click.
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
    view.setFocus();
    RoutineHierarchyModel& model = editor.hierarchy();
    const auto current = [&] {
        if (const auto step = model.stepAt(view.currentIndex())) {
            return "step:" + std::to_string(step->stepId);
        }
        if (const auto group = model.groupAt(view.currentIndex())) {
            return "group:" + std::to_string(group->groupId);
        }
        return std::string("none");
    };

    // Home lands on group 10, the first row.
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(current(), "group:10");
    // Left closes the group, Right opens it again.
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_FALSE(model.isExpanded(10));
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(model.isExpanded(10));

    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(current(), "step:1");
    // Return opens the step's editor, as a click on its row does.
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_NE(editor.stepEditor(), nullptr);
    // Closes the step editor before the keyboard continues.
    editor.commitStepEditAndClose();

    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(current(), "step:4");
    // Delete only reports the row through the host callback, and the test records it. The draft is
    // unchanged, so Home still lands on group 10.
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(deleted, (std::vector<std::string> { "step:4", "group:10" }));
}

// Typing a row's first letters finds it; Backspace, pressed to correct them, changes nothing.
TEST(HierarchyKeyboardTest, BackspaceNeverDeletes)
{
    RoutineDraft routine { 7, "Morning", {}, { stepOf(1, 10, 0), stepOf(2, 0, 1), stepOf(3, 0, 2), stepOf(4, 0, 3) },
        { RoutineGroupDraft(Uuid::make(), 10, 0, "Evening", RoutineGroupMode::timebox, 900) } };
    // Instructions Stretch, Coffee and Cold shower, at root positions 1 to 3, give type-ahead rows
    // to find. The group is labelled "Evening".
    routine.steps[1].instruction = "Stretch";
    routine.steps[2].instruction = "Coffee";
    routine.steps[3].instruction = "Cold shower";
    SharedRoutineDraft draft = std::move(routine);
    std::vector<std::string> deleted;
    RoutineDetailEditorPresenter::Host host;
    host.draft = [&]() -> const SharedRoutineDraft& { return draft; };
    host.setDraft = [&](SharedRoutineDraft next) { draft = std::move(next); };
    host.onDeleteStep = [&](const RoutineStepDraft& step) { deleted.push_back(step.instruction); };
    host.onDeleteGroup = [&](const RoutineGroupDraft& group) { deleted.push_back(group.label); };
    RoutineDetailEditorPresenter editor(host);
    RoutineHierarchyView view(editor);
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    const auto current = [&] { return view.currentIndex().data(Qt::DisplayRole).toString().toStdString(); };

    // "co" matches both Coffee and Cold shower; Coffee stands first and is chosen.
    QTest::keyClicks(&view, QStringLiteral("co"));
    ASSERT_EQ(current(), "Coffee");
    QTest::keyClick(&view, Qt::Key_Backspace);
    // On a group too.
    QTest::keyClick(&view, Qt::Key_Home);
    ASSERT_EQ(current(), "Evening");
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_TRUE(deleted.empty());
    // The group, its step and three root steps: five rows, none removed.
    EXPECT_EQ(editor.hierarchy().hierarchyOrder().size(), 5u);

    // Delete, unlike Backspace, reaches the host's delete callback.
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(deleted, std::vector<std::string> { "Evening" });
}

} // namespace
} // namespace tavrik::test
