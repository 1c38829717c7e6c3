/*
 * Builds the step details sheet on EditorSheet and connects a tag chooser, a duration field, an
 * instruction box and an unstoppable toggle to a StepEditorSheetPresenter. Edits go to the
 * presenter through listen connections. The presenter's changed signal runs refresh, which updates
 * the tag menu label and the tag message. fitInstruction sizes the instruction box whenever its
 * document's size changes, and both it and refresh refit the sheet afterwards.
 */
#include "TavrikLink/Ui/StepEditorSheet.hpp"

#include "TavrikLink/Ui/DurationField.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SheetSupport.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Views/StepEditorSheetPresenter.hpp"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrik {

StepEditorSheet::StepEditorSheet(StepEditorSheetPresenter& presenter, QWidget* parent)
    : EditorSheet(presenter, StepEditorSheetPresenter::title(), parent)
    , step(&presenter)
{
    setObjectName(QStringLiteral("stepEditorSheet"));
    setMinimumWidth(420);
    // The static_cast does not check the type, so it assumes that the layout EditorSheet set up is
    // a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->setSpacing(16);

    auto* tagAndDuration = new QHBoxLayout();
    tagAndDuration->setSpacing(12);
    auto* tagColumn = new QVBoxLayout();
    tagColumn->setSpacing(3);
    // Only one of tagMenu and tagField is built and the other stays null, which is why refresh
    // tests tagMenu before using it.
    if (presenter.usesTagMenu()) {
        tagMenu = new QToolButton(this);
        tagMenu->setObjectName(QStringLiteral("tagMenu"));
        tagMenu->setIcon(symbolIcon(QStringLiteral("tag")));
        tagMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tagMenu->setPopupMode(QToolButton::InstantPopup);
        tagMenu->setFixedWidth(180);
        auto* menu = new QMenu(tagMenu);
        const QStringList items = presenter.tagMenuItems();
        // Each action captures its index, so chooseTag receives a position in the tagMenuItems
        // list rather than the item's text. The QPointer check skips the call once the presenter
        // is gone.
        for (int index = 0; index < items.size(); ++index) {
            listen(menu->addAction(plainText::buttonText(items[index])), &QAction::triggered, this, [this, index] {
                if (step) {
                    step->chooseTag(index);
                }
            });
        }
        tagMenu->setMenu(menu);
        tagColumn->addWidget(tagMenu);
    } else {
        tagField = new QLineEdit(this);
        tagField->setObjectName(QStringLiteral("tagIdField"));
        tagField->setPlaceholderText(StepEditorSheetPresenter::tagFieldTitle());
        tagField->setFixedWidth(180);
        tagField->setText(QString::fromStdString(presenter.step().tagId));
        // textEdited fires only when the user types, so the setText above is not sent back to the
        // presenter.
        listen(tagField, &QLineEdit::textEdited, &presenter, &StepEditorSheetPresenter::setTagId);
        tagColumn->addWidget(tagField);
    }
    tagMessage = validationLabel(this);
    tagColumn->addWidget(tagMessage);
    tagAndDuration->addLayout(tagColumn);
    auto* duration = new DurationField(presenter.durationEditor(), this);
    tagAndDuration->addWidget(duration, 0, Qt::AlignTop);
    tagAndDuration->addStretch();
    layout->addLayout(tagAndDuration);

    instruction = new QPlainTextEdit(this);
    instruction->setObjectName(QStringLiteral("instructionField"));
    instruction->setPlaceholderText(StepEditorSheetPresenter::instructionFieldTitle());
    instruction->setPlainText(QString::fromStdString(presenter.step().instruction));
    instruction->setTabChangesFocus(true);
    // This is connected after setPlainText because textChanged also fires for text set by code,
    // and would otherwise send the loaded text back to the presenter.
    listen(instruction, &QPlainTextEdit::textChanged, this, [this] {
        if (step) {
            step->setInstruction(instruction->toPlainText());
        }
    });
    // The box grows with its lines, wrapped ones too, and the sheet with it.
    listen(instruction->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        &StepEditorSheet::fitInstruction);
    layout->addWidget(instruction);

    unstoppable = new QCheckBox(StepEditorSheetPresenter::unstoppableTitle(), this);
    unstoppable->setObjectName(QStringLiteral("unstoppableToggle"));
    unstoppable->setChecked(presenter.step().unstoppable);
    listen(unstoppable, &QCheckBox::toggled, &presenter, &StepEditorSheetPresenter::setUnstoppable);
    layout->addWidget(unstoppable);

    listen(&presenter, &StepEditorSheetPresenter::changed, this, &StepEditorSheet::refresh);
    refresh();
    fitInstruction();
}

void StepEditorSheet::fitInstruction()
{
    // A plain text document measures its height in lines.
    const auto lines = static_cast<int>(instruction->document()->documentLayout()->documentSize().height());
    // For example, 14 lines clamp to 10: the box becomes 10 line spacings plus margins and frame,
    // and the scroll bar is allowed. A text of one line or less gets a height of one line and no
    // scroll bar.
    const int shown = std::clamp(lines, 1, maximumInstructionLines);
    // The margin and the frame are each counted at the top and the bottom. The margin is rounded
    // up so that a fractional margin never clips the last line.
    const int height = shown * instruction->fontMetrics().lineSpacing()
        + 2 * static_cast<int>(std::ceil(instruction->document()->documentMargin())) + 2 * instruction->frameWidth();
    instruction->setVerticalScrollBarPolicy(lines > shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Resizing only on a real change avoids refitting the sheet after edits that keep the same
    // line count.
    if (height != instruction->height()) {
        instruction->setFixedHeight(height);
        fitSheetToContent(this);
    }
}

void StepEditorSheet::refresh()
{
    if (!step) {
        return;
    }
    if (tagMenu) {
        tagMenu->setText(plainText::buttonText(step->tagMenuLabel()));
    }
    // With no message the label is cleared and hidden. The sheet is then refitted because its
    // height may have changed.
    const auto message = step->shownTagValidationMessage();
    tagMessage->setText(message.value_or(QString()));
    tagMessage->setVisible(message.has_value());
    fitSheetToContent(this);
}

} // namespace tavrik
