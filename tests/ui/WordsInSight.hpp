#pragma once

#include "TavrikLink/Ui/ElidedLabel.hpp"
#include "tests/ui/DrawnText.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QRect>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace tavrik::test {

// One word of 240 letters, looking like markup, as a device, a board or another program may send
// in a name, a title or a refusal.
inline std::string longWord()
{
    std::string letters;
    while (letters.size() < 240) {
        letters += "Kettle";
    }
    return "<b>" + letters.substr(0, 240) + "</b>";
}

// The window's least width once its layouts have taken in every change. A change reaches the
// window's own layout a turn or more after it is made, and asked before, the window answers with the
// least width it last knew.
inline int settledLeastWidth(QWidget& window)
{
    // Each layout that takes in a change asks the one around it on the next turn.
    for (int level = 0; level < 16; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    return window.minimumSizeHint().width();
}

inline std::string nameOf(const QWidget* widget)
{
    const QString name = widget->objectName();
    return (name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name).toStdString();
}

// Whether the user sees the whole width of `area` (the widget's own rectangle when empty): no part
// of it lies beyond the left or right edge of anything that holds it, up to its window, so neither
// off the window nor off the visible part of a pane.
inline ::testing::AssertionResult inSightAcross(QWidget* widget, QRect area = {})
{
    if (!widget || !widget->isVisible()) {
        return ::testing::AssertionFailure() << (widget ? nameOf(widget) : "a widget") << " is not shown";
    }
    if (area.isNull()) {
        area = widget->rect();
    }
    for (QWidget* inside = widget; !inside->isWindow(); inside = inside->parentWidget()) {
        area.translate(inside->pos());
        const QWidget* holder = inside->parentWidget();
        if (area.left() < 0 || area.right() > holder->width() - 1) {
            return ::testing::AssertionFailure() << nameOf(widget) << " spans x " << area.left() << ".." << area.right()
                                                 << " of " << nameOf(holder) << ", " << holder->width() << " wide";
        }
    }
    return ::testing::AssertionSuccess();
}

// The window shows `word` and nothing scrolls sideways for it: each label showing it lies in sight
// and, unless it is a one-line text shortened to its room, has the room it needs and draws the word
// whole and as it is, markup and all.
inline ::testing::AssertionResult showsWordInSight(QWidget& window, const std::string& word)
{
    for (QScrollBar* bar : window.findChildren<QScrollBar*>()) {
        if (bar->orientation() == Qt::Horizontal && bar->isVisible()) {
            return ::testing::AssertionFailure() << nameOf(bar->parentWidget()) << " scrolls sideways";
        }
    }
    const QString words = QString::fromStdString(word);
    int shown = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->text().contains(words)) {
            continue;
        }
        ++shown;
        if (auto seen = inSightAcross(label); !seen) {
            return seen;
        }
        if (qobject_cast<ElidedLabel*>(label)) {
            continue;
        }
        if (label->width() < label->minimumSizeHint().width()) {
            return ::testing::AssertionFailure()
                << nameOf(label) << " is " << label->width() << " wide and needs " << label->minimumSizeHint().width();
        }
        if (label->height() < label->heightForWidth(label->width())) {
            return ::testing::AssertionFailure() << nameOf(label) << " is cut off below";
        }
        if (label->textFormat() != Qt::PlainText || !DrawnText(*label).shows(label->text())) {
            return ::testing::AssertionFailure() << nameOf(label) << " does not draw its text as it is";
        }
    }
    if (shown == 0) {
        return ::testing::AssertionFailure() << "no label shows the word";
    }
    return ::testing::AssertionSuccess();
}

} // namespace tavrik::test
