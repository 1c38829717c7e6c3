#pragma once

#include "TavrikLink/Ui/BoundView.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrik {

class TagPanePresenter;
class ValidatedField;

// The tag pane: the controller's tag error, then the selected tag's name and UID fields and its
// delete button, or a prompt when no tag is selected.
class TagPaneView : public QWidget, public BoundView {
    Q_OBJECT
public:
    // Shows the given presenter, which it takes over.
    explicit TagPaneView(TagPanePresenter* presenter, QWidget* parent = nullptr);

    TagPanePresenter& model() const { return *pane; }
    QLineEdit* nameField() const { return name; }
    QLineEdit* uidField() const { return uid; }
    QPushButton* deleteButton() const { return remove; }

    // Leaving a field, as a quit with one being typed in does.
    void finishEditing() override;

private:
    void redraw();

    TagPanePresenter* pane;
    QLabel* error;
    QLabel* prompt;
    QWidget* form;
    QLineEdit* name;
    QLineEdit* uid;
    ValidatedField* nameField_;
    ValidatedField* uidField_;
    QPushButton* remove;
    // The tag the fields show.
    std::optional<std::uint32_t> shownTag;
    // The tag chosen, shown or waiting for the data to be read again.
    std::optional<std::uint32_t> chosenTag;
};

} // namespace tavrik
