/*
 * Builds the group details sheet on top of EditorSheet: a name field with a validation message, a
 * Timebox/Rotation picker, a time-limit duration field and a mode description. User edits go to
 * the presenter. Its changed signal runs refresh, which rewrites the picker, the time limit's
 * visibility, the description and the message, then refits the sheet.
 */
#include "TavrikLink/Ui/GroupEditorSheet.hpp"

#include "TavrikLink/Ui/DurationField.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SheetSupport.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/GroupEditorSheetPresenter.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tavrik {

GroupEditorSheet::GroupEditorSheet(GroupEditorSheetPresenter& presenter, QWidget* parent)
    : EditorSheet(presenter, GroupEditorSheetPresenter::title(), parent)
    , group(&presenter)
{
    setObjectName(QStringLiteral("groupEditorSheet"));
    setMinimumWidth(500);
    // EditorSheet's constructor installs a QVBoxLayout holding the header, so this cast holds and
    // new rows go below Delete and Done.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->setSpacing(18);

    auto* nameColumn = new QVBoxLayout();
    nameColumn->setSpacing(3);
    name = new QLineEdit(this);
    name->setObjectName(QStringLiteral("groupNameField"));
    name->setPlaceholderText(GroupEditorSheetPresenter::nameFieldTitle());
    // Seeded only here, and refresh never rewrites the name, so typing is never overwritten.
    // textEdited fires for user edits only.
    name->setText(QString::fromStdString(presenter.group().label));
    listen(name, &QLineEdit::textEdited, &presenter, &GroupEditorSheetPresenter::setLabel);
    nameColumn->addWidget(name);
    nameMessage = validationLabel(this);
    nameColumn->addWidget(nameMessage);
    layout->addLayout(nameColumn);

    auto* modeRow = new QFormLayout();
    mode = new QComboBox(this);
    mode->setObjectName(QStringLiteral("groupModePicker"));
    // Each item carries its RoutineGroupMode as int data, which both the activated handler and
    // refresh map through.
    mode->addItem(QStringLiteral("Timebox"), static_cast<int>(RoutineGroupMode::timebox));
    mode->addItem(QStringLiteral("Rotation"), static_cast<int>(RoutineGroupMode::rotation));
    // activated fires only for a user's choice, so refresh's setCurrentIndex never sends the mode
    // back to the presenter.
    listen(mode, &QComboBox::activated, this, [this](int index) {
        if (group) {
            group->setMode(static_cast<RoutineGroupMode>(mode->itemData(index).toInt()));
        }
    });
    modeRow->addRow(GroupEditorSheetPresenter::modeFieldTitle(), mode);
    layout->addLayout(modeRow);

    timeLimit = new QWidget(this);
    auto* limitColumn = new QVBoxLayout(timeLimit);
    limitColumn->setContentsMargins(0, 0, 0, 0);
    limitColumn->setSpacing(6);
    auto* limitTitle = plainText::label(timeLimit, GroupEditorSheetPresenter::timeLimitTitle());
    limitTitle->setForegroundRole(QPalette::PlaceholderText);
    limitColumn->addWidget(limitTitle);
    limitColumn->addWidget(new DurationField(presenter.timeLimitEditor(), timeLimit));
    layout->addWidget(timeLimit);

    description = new WrappingLabel(this);
    description->setObjectName(QStringLiteral("groupModeDescription"));
    description->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(description);

    listen(&presenter, &GroupEditorSheetPresenter::changed, this, &GroupEditorSheet::refresh);
    refresh();
}

void GroupEditorSheet::refresh()
{
    // Null once the presenter is deleted. In that case the widgets keep their last state.
    if (!group) {
        return;
    }
    mode->setCurrentIndex(mode->findData(static_cast<int>(group->group().mode)));
    timeLimit->setVisible(group->showsTimeLimit());
    description->setText(group->modeDescription());
    const auto message = group->shownLabelValidationMessage();
    nameMessage->setText(message.value_or(QString()));
    nameMessage->setVisible(message.has_value());
    // Runs last, because the time-limit block and the message may have just appeared or vanished,
    // changing the height the sheet needs.
    fitSheetToContent(this);
}

} // namespace tavrik
