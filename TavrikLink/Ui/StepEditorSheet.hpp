/*
 * Declares the step details sheet, which holds a guarded pointer to its presenter and raw pointers
 * to the child widgets it builds.
 */
#pragma once

#include "TavrikLink/Ui/EditorSheet.hpp"

#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace tavrik {

class StepEditorSheetPresenter;

// The "Step Details" sheet.
class StepEditorSheet : public EditorSheet {
    Q_OBJECT
public:
    StepEditorSheet(StepEditorSheetPresenter& presenter, QWidget* parent = nullptr);

private:
    void refresh();
    void fitInstruction();

    // Beyond this the instruction scrolls.
    static constexpr int maximumInstructionLines = 10;

    QPointer<StepEditorSheetPresenter> step;
    // Exactly one of tagField and tagMenu is set, chosen by the presenter's usesTagMenu at
    // construction.
    QLineEdit* tagField = nullptr;
    QToolButton* tagMenu = nullptr;
    QLabel* tagMessage = nullptr;
    QPlainTextEdit* instruction = nullptr;
    QCheckBox* unstoppable = nullptr;
};

} // namespace tavrik
