/*
 * Shows the queue's current alert in one window-modal message box and turns the user's answer back
 * into a call on the queue. showCurrent runs at construction and whenever the queue's current
 * alert changes. It rewords the open box when the alert's key is unchanged and otherwise replaces
 * the box. The key is cleared once the box is answered, so a later alert with the same key is not
 * mistaken for the answered one.
 */
#include "TavrikLink/Ui/WindowAlertView.hpp"

#include "TavrikLink/Ui/PaneStyle.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace tavrik {

WindowAlertView::WindowAlertView(WindowAlertQueue& queue, QWidget* window)
    : QObject(window)
    , queue(queue)
    , window(window)
{
    connect(&queue, &WindowAlertQueue::currentChanged, this, &WindowAlertView::showCurrent);
    showCurrent();
}

WindowAlertView::~WindowAlertView()
{
    // Disconnected first, so nothing the box emits while being deleted reaches this half-destroyed
    // object or the queue.
    if (box) {
        box->disconnect(this);
        delete box;
    }
}

void WindowAlertView::showCurrent()
{
    const WindowAlertQueue::Alert* alert = queue.current();
    if (box && alert && alert->key == shownKey) {
        // The same alert, reworded: the box stays, with the keyboard where it was.
        box->setMessage(QString::fromStdString(alert->message));
        return;
    }
    if (box) {
        // The alert it showed was answered or withdrawn.
        box->disconnect(this);
        // Closing a dialog emits finished; the disconnect above keeps that from answering or
        // dismissing the alert the queue now shows.
        box->close();
        box->deleteLater();
        box = nullptr;
    }
    shownKey.clear();
    if (!alert) {
        return;
    }
    shownKey = alert->key;
    box = new AlertBox(window);
    box->setObjectName(QStringLiteral("windowAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QString::fromUtf8(WindowAlertQueue::windowTitle));
    using Kind = WindowAlertQueue::Kind;
    // information and warning map to their own icons; every other kind shows the question icon.
    box->setIcon(alert->kind == Kind::information ? QMessageBox::Information
            : alert->kind == Kind::warning        ? QMessageBox::Warning
                                                  : QMessageBox::Question);
    box->setText(QString::fromStdString(alert->title));
    box->setMessage(QString::fromStdString(alert->message));
    plainText::apply(box);
    paneStyle::styleAlert(box);
    QList<QAbstractButton*> buttons;
    for (const auto& button : alert->buttons) {
        using Role = WindowAlertQueue::Button::Role;
        // cancel maps to RejectRole and also answers Escape, destructive maps to DestructiveRole,
        // and anything else maps to AcceptRole.
        const QMessageBox::ButtonRole role = button.role == Role::cancel ? QMessageBox::RejectRole
            : button.role == Role::destructive                           ? QMessageBox::DestructiveRole
                                                                         : QMessageBox::AcceptRole;
        QPushButton* added = box->addButton(QString::fromStdString(button.text), role);
        if (button.role == Role::cancel) {
            box->setEscapeButton(added);
        }
        buttons.push_back(added);
    }
    // An index into the alert's buttons, which is also an index into buttons, since both are
    // filled in the same order.
    const auto chosen = WindowAlertQueue::defaultButton(*alert);
    for (QAbstractButton* button : buttons) {
        // Only the chosen button answers Return, whichever has the focus.
        qobject_cast<QPushButton*>(button)->setAutoDefault(false);
    }
    if (chosen) {
        auto* preferred = qobject_cast<QPushButton*>(buttons.at(static_cast<qsizetype>(*chosen)));
        box->setDefaultButton(preferred);
        preferred->setFocus();
    }
    connect(box, &QMessageBox::finished, this, [this, buttons](int) {
        QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
        // Answered: whatever the queue shows next gets a box of its own.
        shownKey.clear();
        // -1 when the box closed without one of these buttons, e.g. through the window's close
        // control; that dismisses the alert instead of answering it.
        const qsizetype index = buttons.indexOf(clicked);
        if (index < 0) {
            queue.dismiss();
        } else {
            queue.answer(static_cast<std::size_t>(index));
        }
    });
    box->open();
}

} // namespace tavrik
