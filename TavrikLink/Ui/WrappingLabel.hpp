#pragma once

#include <QLabel>
#include <QTextDocument>

#include <optional>

namespace tavrik {

// A label for text that may hold a word of any length, as what the device, a board or another
// program says may: it wraps between words and, inside a word longer than its width, anywhere, so
// no text of it sets the least width of what holds it. It shows its text literally; made selectable
// with the mouse, it lets the user select and copy it as a label does.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr, const QString& text = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Brings the document up to the label's text, font and alignment.
    void takeText() const;
    // The text laid out `width` wide, or on unwrapped lines when `width` is negative.
    QSizeF textSize(int width) const;
    // Room the margins take around the text.
    QSize margins() const;
    // Where the text stands, laid out at the label's width.
    QPoint textOrigin() const;
    bool selectable() const;
    int positionAt(const QPoint& point) const;
    QString selectedText() const;
    void select(int from, int to);

    // The text as last laid out, laid out again only when the text, its font, its alignment or the
    // width changes: sizing asks for it at several widths. A widget's direction is never Auto, so
    // the first look takes the text.
    mutable QTextDocument document;
    mutable QString laidText;
    mutable QFont laidFont;
    mutable Qt::Alignment laidAlignment;
    mutable Qt::LayoutDirection laidDirection = Qt::LayoutDirectionAuto;
    mutable std::optional<qreal> laidWidth;
    // The selection's ends as positions in the text, equal when nothing is selected; a new text
    // drops the selection.
    mutable int anchor = 0;
    mutable int cursor = 0;
};

} // namespace tavrik
