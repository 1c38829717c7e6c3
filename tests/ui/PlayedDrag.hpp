#pragma once

#include "TavrikLink/Ui/RoutineHierarchyView.hpp"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace tavrik::test {

// The platform's drag loop, played by a test for a drag begun in a list (set as the list's drag
// runner), as a hand moves the pointer over `target`, the list's viewport: the list hears the pointer
// only while it is over the list, and the window is laid out again between moves.
class PlayedDrag {
public:
    PlayedDrag(QWidget* target, const QDrag& drag)
        : target(target)
        , mime(drag.mimeData())
    {
    }

    void moveTo(const QPoint& at)
    {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!target->rect().contains(at)) {
            if (inside) {
                QDragLeaveEvent leave;
                QApplication::sendEvent(target, &leave);
                inside = false;
            }
            return;
        }
        if (!inside) {
            QDragEnterEvent enter(at, Qt::MoveAction, mime, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            inside = true;
        }
        QDragMoveEvent move(at, Qt::MoveAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &move);
    }

    // From `from` to `to` a few pixels at a time, as a hand moves: over every row between.
    void glide(const QPoint& from, const QPoint& to)
    {
        const QPoint way = to - from;
        const int steps = std::max(1, std::max(std::abs(way.x()), std::abs(way.y())) / 3);
        for (int step = 0; step <= steps; ++step) {
            moveTo(from + way * step / steps);
        }
    }

    // Lets go of the step there; outside the list nothing hears it.
    void dropAt(const QPoint& at)
    {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (inside && target->rect().contains(at)) {
            QDropEvent drop(at, Qt::MoveAction, mime, Qt::LeftButton, {});
            QApplication::sendEvent(target, &drop);
        }
    }

private:
    QWidget* target;
    const QMimeData* mime;
    bool inside = false;
};

// The pointer rests near the list's edge until the list, stepped as its auto-scroll timer steps it,
// has scrolled as far as it goes.
inline void holdUntilTheListStops(RoutineHierarchyView& list)
{
    for (int before = -1, tick = 0; before != list.verticalScrollBar()->value() && tick < 1000; ++tick) {
        before = list.verticalScrollBar()->value();
        list.autoScrollStep();
    }
}

} // namespace tavrik::test
