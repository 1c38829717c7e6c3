#pragma once

#include "TavrikLink/Ui/BoundView.hpp"

#include <QLineEdit>
#include <QPointer>

namespace tavrik {

class DurationEditorPresenter;

// The duration text field: forwards typing, Return and focus to its presenter and shows its text.
class DurationField : public QLineEdit, public BoundView {
    Q_OBJECT
public:
    DurationField(DurationEditorPresenter& presenter, QWidget* parent = nullptr);

    // Return, as a quit with the field being typed in commits it.
    void finishEditing() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showText(const QString& text);
    // The presenter while the field still hears it.
    DurationEditorPresenter* heard() const;

    QPointer<DurationEditorPresenter> duration;
};

} // namespace tavrik
