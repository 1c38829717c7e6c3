/*
 * Declares the group details sheet. It holds the group presenter by a guarded pointer, and keeps
 * the widgets that refresh rewrites along with the name field, which is written only at
 * construction.
 */
#pragma once

#include "TavrikLink/Ui/EditorSheet.hpp"

#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tavrik {

class GroupEditorSheetPresenter;

// The "Group Details" sheet.
class GroupEditorSheet : public EditorSheet {
    Q_OBJECT
public:
    GroupEditorSheet(GroupEditorSheetPresenter& presenter, QWidget* parent = nullptr);

private:
    void refresh();

    QPointer<GroupEditorSheetPresenter> group;
    QLineEdit* name = nullptr;
    QLabel* nameMessage = nullptr;
    QComboBox* mode = nullptr;
    QWidget* timeLimit = nullptr;
    QLabel* description = nullptr;
};

} // namespace tavrik
