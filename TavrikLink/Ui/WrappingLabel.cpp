/*
 * Draws and sizes a QLabel's text through its own QTextDocument, so wrapping can break inside
 * words and the sizes reported match what is painted. Every sizing and painting path goes through
 * textSize. textSize first lets takeText bring the document up to the label's text, font,
 * alignment and direction, then lays it out again only when the width asked differs from the last
 * one. With mouse selection on, the mouse, key, menu and focus handlers keep their own anchor and
 * cursor positions, painted as a highlight, in place of QLabel's text control.
 */
#include "TavrikLink/Ui/WrappingLabel.hpp"

#include "TavrikLink/Ui/PlainText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QtMath>

#include <algorithm>

namespace tavrik {

WrappingLabel::WrappingLabel(QWidget* parent, const QString& text)
    : QLabel(parent)
{
    plainText::apply(this);
    // QLabel then tells layouts that its height depends on its width.
    setWordWrap(true);
    setText(text);
    // No document margin, so the laid-out text starts exactly at the origin textOrigin computes.
    document.setDocumentMargin(0);
    document.setUndoRedoEnabled(false);
}

QSize WrappingLabel::sizeHint() const
{
    // As a label: about eighty letters wide at most, and narrower while that leaves it few lines.
    const QSize extra = margins();
    // E.g. with 7-pixel letters and no maximum width, widest is 560 less the margins. A one-line
    // text 400 wide is laid again at 280 and ends as two lines. A one-line text 200 wide passes
    // the second test (800 > 560) and is laid at 140. A text 100 wide stays as it is.
    const int widest = std::min(fontMetrics().averageCharWidth() * 80, maximumWidth()) - extra.width();
    const int line = fontMetrics().lineSpacing();
    QSizeF size = textSize(widest);
    if (size.height() < 4 * line && 2 * size.width() > widest) {
        size = textSize(widest / 2);
    }
    if (size.height() < 2 * line && 4 * size.width() > widest) {
        size = textSize(widest / 4);
    }
    return QSize(qCeil(size.width()), qCeil(size.height())) + extra;
}

QSize WrappingLabel::minimumSizeHint() const
{
    // A few letters wide, whatever the text: a longer word is broken rather than widening what
    // holds the label. As tall as its lines unwrapped; layouts ask the height for the width they give.
    const QSizeF unwrapped = textSize(-1);
    // E.g. with 7-pixel letters the width is at most 28 pixels, and narrower only for a shorter
    // unwrapped text.
    const int width = std::min(qCeil(unwrapped.width()), fontMetrics().averageCharWidth() * 4);
    return QSize(width, qCeil(unwrapped.height())) + margins();
}

int WrappingLabel::heightForWidth(int width) const
{
    const QSize extra = margins();
    // A width left at zero or less by the margins is laid out 1 pixel wide instead.
    return qCeil(textSize(std::max(width - extra.width(), 1)).height()) + extra.height();
}

bool WrappingLabel::event(QEvent* event)
{
    if (selectable()) {
        if (event->type() == QEvent::Enter) {
            setCursor(Qt::IBeamCursor);
        }
        // Copy goes to the selection, not to a shortcut of the window's.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Copy is claimed only when something is selected, so otherwise the window's own Copy
            // shortcut still runs; Select All is claimed whether or not.
            if ((key->matches(QKeySequence::Copy) && anchor != cursor) || key->matches(QKeySequence::SelectAll)) {
                event->accept();
                return true;
            }
        }
    }
    return QLabel::event(event);
}

// Replaces QLabel's painting, so what is drawn is the same layout the size hints measured.
void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    painter.translate(textOrigin());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The text takes the colour of the foreground role, as callers set it through
    // setForegroundRole.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    if (anchor != cursor) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(&document);
        selection.cursor.setPosition(anchor);
        selection.cursor.setPosition(cursor, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    document.documentLayout()->draw(&painter, context);
}

void WrappingLabel::mousePressEvent(QMouseEvent* event)
{
    if (!selectable()) {
        QLabel::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press collapses the selection onto the pressed position, which becomes the anchor for a
    // drag.
    const int position = positionAt(event->position().toPoint());
    select(position, position);
}

void WrappingLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!selectable()) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    // Dragging keeps the anchor and moves only the cursor, so the selection may run backwards.
    select(anchor, positionAt(event->position().toPoint()));
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!selectable()) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Where the desktop keeps a selection of its own (a middle click pastes it), it gets this one.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (anchor != cursor && clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

void WrappingLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!selectable() || event->button() != Qt::LeftButton) {
        QLabel::mouseDoubleClickEvent(event);
        return;
    }
    QTextCursor word(&document);
    word.setPosition(positionAt(event->position().toPoint()));
    word.select(QTextCursor::WordUnderCursor);
    // Selects the word under a left double click; other buttons fall through to QLabel.
    select(word.anchor(), word.position());
}

void WrappingLabel::keyPressEvent(QKeyEvent* event)
{
    if (!selectable()) {
        QLabel::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        if (anchor != cursor) {
            QGuiApplication::clipboard()->setText(selectedText());
        }
    } else if (event->matches(QKeySequence::SelectAll)) {
        // characterCount includes the document's closing paragraph separator, so the last text
        // position is one less.
        select(0, document.characterCount() - 1);
    } else {
        event->ignore();
    }
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!selectable()) {
        QLabel::contextMenuEvent(event);
        return;
    }
    // The menu deletes itself when closed, and popup does not block; its shortcuts name the same
    // keys that keyPressEvent handles.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QStringLiteral("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(anchor != cursor);
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(selectedText()); });
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Select All"));
    all->setShortcut(QKeySequence::SelectAll);
    connect(all, &QAction::triggered, this, [this] { select(0, document.characterCount() - 1); });
    menu->popup(event->globalPos());
}

void WrappingLabel::focusInEvent(QFocusEvent* event)
{
    if (!selectable()) {
        QLabel::focusInEvent(event);
        return;
    }
    // Past the label's own, which would hand the event to the text control this label does not draw.
    QFrame::focusInEvent(event); // NOLINT(bugprone-parent-virtual-call)
}

void WrappingLabel::focusOutEvent(QFocusEvent* event)
{
    if (!selectable()) {
        QLabel::focusOutEvent(event);
        return;
    }
    // As a label's: the selection goes when the focus does, but not for the label's own menu or
    // another window taking the focus for a while.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        select(cursor, cursor);
    }
    QFrame::focusOutEvent(event); // NOLINT(bugprone-parent-virtual-call)
}

void WrappingLabel::takeText() const
{
    // visualAlignment turns leading and trailing into left and right for the direction. Only the
    // horizontal part goes to the document, because textOrigin does the vertical placing.
    const Qt::Alignment alignment
        = QStyle::visualAlignment(layoutDirection(), this->alignment()) & Qt::AlignHorizontal_Mask;
    if (text() == laidText && font() == laidFont && alignment == laidAlignment && layoutDirection() == laidDirection) {
        return;
    }
    laidText = text();
    laidFont = font();
    laidAlignment = alignment;
    laidDirection = layoutDirection();
    QTextOption option(alignment);
    option.setTextDirection(laidDirection);
    // Breaks between words, and inside a word only when that word does not fit the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setDefaultFont(laidFont);
    document.setPlainText(laidText);
    // A new text means a new layout: the stored width is dropped and the selection is reset to the
    // start.
    laidWidth.reset();
    anchor = 0;
    cursor = 0;
}

QSizeF WrappingLabel::textSize(int width) const
{
    takeText();
    // A negative width becomes -1, which QTextDocument lays out without wrapping; zero becomes 1.
    const qreal wanted = width < 0 ? -1 : std::max(width, 1);
    if (laidWidth != wanted) {
        document.setTextWidth(wanted);
        laidWidth = wanted;
    }
    if (laidText.isEmpty()) {
        return {};
    }
    // idealWidth is the widest laid-out line, which can be less than the width given.
    return { document.idealWidth(), document.size().height() };
}

QSize WrappingLabel::margins() const
{
    const QMargins inner = contentsMargins();
    return { inner.left() + inner.right() + 2 * margin(), inner.top() + inner.bottom() + 2 * margin() };
}

QPoint WrappingLabel::textOrigin() const
{
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int height = qCeil(textSize(area.width()).height());
    // Placed as QLabel places its text; a text taller than the label keeps its first line in sight.
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    int top = area.top();
    if (vertical & Qt::AlignBottom) {
        top = area.bottom() + 1 - height;
    } else if (vertical & Qt::AlignVCenter) {
        top = area.top() + (area.height() - height) / 2;
    }
    // E.g. a bottom-aligned text 60 high in an area 40 high would start 20 above the area; the max
    // puts its first line at the top.
    return { area.left(), std::max(top, area.top()) };
}

bool WrappingLabel::selectable() const
{
    return textInteractionFlags() & Qt::TextSelectableByMouse;
}

int WrappingLabel::positionAt(const QPoint& point) const
{
    const QPoint origin = textOrigin();
    // hitTest gives -1 where it finds no position, and that becomes the start of the text.
    return std::max(document.documentLayout()->hitTest(point - origin, Qt::FuzzyHit), 0);
}

QString WrappingLabel::selectedText() const
{
    takeText();
    QTextCursor range(&document);
    range.setPosition(anchor);
    range.setPosition(cursor, QTextCursor::KeepAnchor);
    return range.selection().toPlainText();
}

void WrappingLabel::select(int from, int to)
{
    takeText();
    // The ends are clamped into 0 to characterCount - 1, e.g. 0 to 5 for a five-letter text.
    const int end = document.characterCount() - 1;
    anchor = std::clamp(from, 0, end);
    cursor = std::clamp(to, 0, end);
    update();
}

} // namespace tavrik
