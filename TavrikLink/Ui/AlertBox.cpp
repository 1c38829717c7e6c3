#include "TavrikLink/Ui/AlertBox.hpp"

#include "TavrikLink/Ui/WrappingLabel.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

namespace tavrik {

AlertBox::AlertBox(QWidget* parent)
    : QMessageBox(parent)
    , message(new WrappingLabel(this))
{
    message->setObjectName(QStringLiteral("alertMessage"));
    message->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    message->hide();
}

void AlertBox::setMessage(const QString& text)
{
    message->setText(text);
    setInformativeText(text);
    placeMessage();
    refit();
}

void AlertBox::changeEvent(QEvent* event)
{
    QMessageBox::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::StyleChange || type == QEvent::FontChange || type == QEvent::ApplicationFontChange) {
        placeMessage();
        refit();
    }
}

void AlertBox::showEvent(QShowEvent* event)
{
    placeMessage();
    fitMessageWidth();
    // The message box sizes itself to its layout here, then stands over its window.
    QMessageBox::showEvent(event);
    standing = true;
}

void AlertBox::hideEvent(QHideEvent* event)
{
    standing = false;
    QMessageBox::hideEvent(event);
}

void AlertBox::resizeEvent(QResizeEvent* event)
{
    QMessageBox::resizeEvent(event);
    if (!standing || !event->oldSize().isValid() || !screen()) {
        return;
    }
    // Grown or shrunk for a new message or font: it stays centred where it stood, on the screen.
    const QSize edges = frameGeometry().size() - size();
    const QSize before = event->oldSize() + edges;
    QRect area(QPoint(), size() + edges);
    area.moveCenter(frameGeometry().topLeft() + QPoint(before.width() / 2, before.height() / 2));
    const QRect room = screen()->availableGeometry();
    area.moveLeft(std::max(room.left(), std::min(area.left(), room.right() + 1 - area.width())));
    area.moveTop(std::max(room.top(), std::min(area.top(), room.bottom() + 1 - area.height())));
    move(area.topLeft());
}

void AlertBox::placeMessage()
{
    auto* grid = qobject_cast<QGridLayout*>(layout());
    QLabel* own = nullptr;
    for (QLabel* label : findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        // One it has let go of may wait for its deletion.
        if (grid && grid->indexOf(label) >= 0) {
            own = label;
        }
    }
    if (!own) {
        if (grid) {
            grid->removeWidget(message);
        }
        message->hide();
        return;
    }
    // It neither breaks a word nor shortens it.
    own->hide();
    if (grid->indexOf(message) < 0) {
        int row = 0;
        int column = 0;
        int rows = 1;
        int columns = 1;
        grid->getItemPosition(grid->indexOf(own), &row, &column, &rows, &columns);
        grid->addWidget(message, row, column, rows, columns);
    }
    message->setContentsMargins(own->contentsMargins());
    // Selectable, so that what is too long to read at a glance can be copied.
    message->setTextInteractionFlags(own->textInteractionFlags() | Qt::TextSelectableByMouse);
    message->show();
}

void AlertBox::refit()
{
    if (!isVisible()) {
        return;
    }
    fitMessageWidth();
    // The message box sizes itself to its layout on this request; the layout it has just made anew
    // may not have asked for it.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void AlertBox::fitMessageWidth()
{
    if (message->isHidden() || !layout() || !screen()) {
        return;
    }
    // What the box needs beside the message, from its least width with the message at its least.
    message->setMinimumWidth(0);
    const int least = message->minimumSizeHint().width();
    const int beside = layout()->totalMinimumSize().width() - least + (frameGeometry().width() - width());
    const int room = screen()->availableGeometry().width() - beside;
    // Never so narrow that a sentence breaks every few words, and as wide as the label reads best.
    const int wanted = std::max(fontMetrics().averageCharWidth() * 45, message->sizeHint().width());
    message->setMinimumWidth(std::max(std::min(wanted, room), least));
}

} // namespace tavrik
