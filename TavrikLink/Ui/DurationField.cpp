/*
 * Wraps a QLineEdit around a DurationEditorPresenter. Typing and Return go to the presenter, and
 * its textChanged comes back through showText. Focus, show and hide events also report the field's
 * state to the presenter. Every handler reaches the presenter through heard(), so nothing is sent
 * once the field is unbound or the presenter has been deleted.
 */
#include "TavrikLink/Ui/DurationField.hpp"

#include "TavrikLink/Views/DurationEditorPresenter.hpp"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QKeyEvent>

namespace tavrik {

DurationField::DurationField(DurationEditorPresenter& presenter, QWidget* parent)
    : QLineEdit(parent)
    , BoundView(this)
    , duration(&presenter)
{
    setObjectName(QStringLiteral("durationField"));
    setPlaceholderText(DurationEditorPresenter::placeholder());
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFixedWidth(112);
    // setText does not emit textEdited, so neither this seeding nor showText echoes back into
    // editText.
    setText(presenter.text());
    listen(this, &QLineEdit::textEdited, &presenter, &DurationEditorPresenter::editText);
    listen(this, &QLineEdit::returnPressed, &presenter, &DurationEditorPresenter::submit);
    listen(&presenter, &DurationEditorPresenter::textChanged, this, &DurationField::showText);
}

DurationEditorPresenter* DurationField::heard() const
{
    // Null when the binding has been dropped, or when the QPointer was cleared because the
    // presenter was deleted.
    return isBound() ? duration.data() : nullptr;
}

void DurationField::finishEditing()
{
    // Submits only while the presenter records the focus set by focusInEvent. A field that is not
    // being typed in has nothing pending.
    if (auto* presenter = heard(); presenter && presenter->isFocused()) {
        presenter->submit();
    }
}

void DurationField::showText(const QString& text)
{
    // Skipping equal text keeps the cursor and selection where the user left them.
    if (text != this->text()) {
        setText(text);
    }
}

void DurationField::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    // Return commits the duration; it must not also reach the sheet's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
    }
}

void DurationField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (auto* presenter = heard()) {
        presenter->setFocused(true);
    }
}

void DurationField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (auto* presenter = heard()) {
        presenter->setFocused(false);
    }
}

void DurationField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    if (auto* presenter = heard()) {
        presenter->appear();
    }
}

void DurationField::hideEvent(QHideEvent* event)
{
    // Reported before the base hide, mirroring showEvent, which reports after the base show.
    if (auto* presenter = heard()) {
        presenter->disappear();
    }
    QLineEdit::hideEvent(event);
}

} // namespace tavrik
