#pragma once

#include "TavrikLink/Ui/BoundView.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"

#include <QPoint>
#include <QTreeView>

#include <functional>
#include <optional>
#include <utility>

class QDrag;
class QTimer;

namespace tavrik {

class RoutineDetailEditorPresenter;

// The steps and groups of the edited routine, one row each. Steps are dragged with a drag of our own
// (the stock item-view move would remove rows behind the live preview): every hover moves the step in
// the model at once, and a drag released outside the list ends where the preview left it.
class RoutineHierarchyView : public QTreeView, public BoundView {
    Q_OBJECT
public:
    RoutineHierarchyView(RoutineDetailEditorPresenter& editor, QWidget* parent = nullptr);

    // A drag under way ends where the preview left the step, as if released outside the list, and
    // the platform's drag is called off: a quit sends the move before it lets the device go.
    void finishEditing() override;

    // Where a step dropped at this viewport point goes; nothing outside every target. The top edge of
    // a root row is the zone before it (at the root, even above a group), and the room under the last
    // row the end of the routine.
    std::optional<RoutineHierarchyModel::DropTarget> dropTargetAt(const QPoint& position) const;
    // Runs the platform's drag loop for a drag begun in the list (tests play it themselves).
    void setDragRunner(std::function<void(QDrag&)> runner);
    // What a click at this viewport point does.
    enum class HitPart { none, row, deleteButton, disclosureButton };
    HitPart hitPart(const QPoint& position) const;

    static constexpr int rowHeight = 34;
    // The band along a root row's top edge that drops before that row.
    static constexpr int rootZoneHeight = 8;
    // Room under the last row: the drop zone at the end of the routine, there too when the rows
    // scroll (the list scrolls that far past its last row).
    static constexpr int endZoneHeight = 12;

    // Dragging a step this near the top or bottom edge scrolls the list that way, faster nearer
    // the edge; a timer steps it while the pointer rests there, and the step rides along.
    static constexpr int autoScrollZone = rowHeight;
    void autoScrollStep();

    // The list is as high as its rows, up to this; beyond it the rows scroll.
    void setMaximumListHeight(int height);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Arrows move between rows, Alt with Up or Down moves the row itself, Return and Space open a
    // step's or group's editor, Delete (never Backspace) does what the row's delete button does, Left
    // and Right close and open a group.
    void keyPressEvent(QKeyEvent* event) override;
    // Wherever the keyboard goes (arrows, Page Up and Down, Home, End, a typed name), its row is
    // brought into view: Return and Delete act on the row the user sees.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void updateGeometries() override;

private:
    void startDrag(const Uuid& stepId);
    // The drag's loop is over: the step stays where the preview put it.
    void endDrag();
    // Moves the dragged step to where a drop at this point would put it.
    void previewAt(const QPoint& position);
    void activate(const QModelIndex& index, HitPart part);
    void bringIntoView(const QModelIndex& index);
    // Another routine opens at its top, with no row of the last one as the keyboard's place.
    void showFromTop();
    // The largest step number the list shows, which the number column is sized for.
    void countNumbers();
    void expandGroups(const QModelIndex& parent, int first, int last);
    void expandAllGroups();
    // The height of every row and the end zone, at most the cap.
    int shownHeight() const;
    // The list's last row as shown (a group's last child when it is open).
    QModelIndex lastShownRow() const;
    void releaseVacatedRow();

    RoutineDetailEditorPresenter& editor;
    RoutineHierarchyModel& model;
    std::optional<QPoint> pressPosition;
    QPersistentModelIndex pressIndex;
    int maximumListHeight = 400;
    std::function<void(QDrag&)> dragRunner;
    bool platformDragRuns = false;
    // Where the pointer is in a drag over the list, for the auto-scroll.
    std::optional<QPoint> dragPosition;
    // While the dragged step, having filled the last group's placeholder from above, is the last
    // row: the placeholder's room under it (top and bottom, in content pixels), which keeps the step
    // in the group and which the list keeps, the end zone still under it.
    std::optional<std::pair<int, int>> vacatedRow;
    QTimer* autoScrollTimer = nullptr;
    int largestNumber = 0;
};

} // namespace tavrik
