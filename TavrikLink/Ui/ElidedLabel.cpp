#include "TavrikLink/Ui/ElidedLabel.hpp"

#include "TavrikLink/Ui/PlainText.hpp"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace tavrik {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent)
    , mode(mode)
{
    plainText::apply(this);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setTextAndToolTip(const QString& text)
{
    setText(text);
    setToolTip(plainText::toolTip(text));
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), mode, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for a few letters and the ellipsis.
    return { fontMetrics().horizontalAdvance(QStringLiteral("Ab\u2026")), QLabel::minimumSizeHint().height() };
}

bool ElidedLabel::event(QEvent* event)
{
    // A tooltip that repeats the text in full view says nothing: the widget under it may say more.
    if (event->type() == QEvent::ToolTip && shownText() == text() && toolTip() == plainText::toolTip(text())) {
        event->ignore();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
        isEnabled(), shownText(), foregroundRole());
}

} // namespace tavrik
