/*
 * Builds the pane that edits one routine from a RoutineDetailEditorPresenter. User actions go to
 * the presenter through BoundView's listen. The presenter's changed signal runs refresh, which
 * reads all shown state back from the presenter. Its stepEditorChanged and groupEditorChanged
 * signals close any open step or group sheet and open a new one for the sheet presenter it then
 * offers.
 */
#include "TavrikLink/Ui/RoutineDetailEditor.hpp"

#include "TavrikLink/Ui/FieldText.hpp"
#include "TavrikLink/Ui/GroupEditorSheet.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/SheetSupport.hpp"
#include "TavrikLink/Ui/StepEditorSheet.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/ValidatedField.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/RoutineDetailEditorPresenter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrik {

namespace {

// Uses the same 0.85 font scale as paneStyle::makeCaption, but on a WrappingLabel, with the
// placeholder colour taken from the foreground role.
QLabel* captionLabel(QWidget* parent, const QString& name)
{
    auto* label = new WrappingLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Every control is created before the final refresh, which fills them from the presenter's current
// draft before any signal arrives.
RoutineDetailEditor::RoutineDetailEditor(RoutineDetailEditorPresenter& presenter, QWidget* parent)
    : QWidget(parent)
    , BoundView(this)
    , presenter(presenter)
{
    setObjectName(QStringLiteral("routineDetailEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);

    auto* titleRow = new QHBoxLayout();
    title = new QLineEdit(this);
    title->setObjectName(QStringLiteral("routineTitleField"));
    title->setPlaceholderText(RoutineDetailEditorPresenter::titlePlaceholder());
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    title->setFont(titleFont);
    title->setTextMargins(6, 4, 6, 4);
    // textEdited fires only on the user's typing and not on setText, so refresh writing the title
    // does not echo back into the presenter.
    listen(title, &QLineEdit::textEdited, this,
        [this](const QString& text) { this->presenter.setTitle(text.toStdString()); });
    // editingFinished fires on Return or when the field loses focus.
    listen(title, &QLineEdit::editingFinished, this, [this] {
        this->presenter.finishTitleEditing();
        // Return keeps the focus: the title the user settled on shows at once.
        const QString label = QString::fromStdString(this->presenter.draft().label);
        // The text is replaced only when it differs, because setText moves the cursor to the end.
        if (title->text() != label) {
            title->setText(label);
        }
    });
    titleRow->addWidget(title, 1);
    auto* start = new QPushButton(symbolIcon(QStringLiteral("play.fill")), QStringLiteral("Start"), this);
    start->setObjectName(QStringLiteral("startRoutineButton"));
    listen(start, &QPushButton::clicked, this, [this] { this->presenter.trigger(); });
    titleRow->addWidget(start);
    auto* remove = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Delete"), this);
    remove->setObjectName(QStringLiteral("deleteRoutineButton"));
    QPalette removePalette = remove->palette();
    removePalette.setColor(QPalette::ButtonText, QColor(200, 30, 30));
    remove->setPalette(removePalette);
    listen(remove, &QPushButton::clicked, this, [this] { this->presenter.deleteRoutine(); });
    titleRow->addWidget(remove);
    layout->addLayout(titleRow);
    titleMessage = validationLabel(this);
    titleMessage->setObjectName(QStringLiteral("routineTitleMessage"));
    layout->addWidget(titleMessage);

    summary = plainText::label(this);
    summary->setObjectName(QStringLiteral("routineSummaryLine"));
    summary->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(summary);
    uploadStatus = captionLabel(this, QStringLiteral("routineUploadStatus"));
    layout->addWidget(uploadStatus);
    stepLoadRow = new QWidget(this);
    auto* loadLayout = new QHBoxLayout(stepLoadRow);
    loadLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(stepLoadRow);
    // A range of 0 to 0 makes the bar show a busy indicator instead of progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    loadLayout->addWidget(spinner);
    stepLoadStatus = captionLabel(stepLoadRow, QStringLiteral("routineStepLoadStatus"));
    loadLayout->addWidget(stepLoadStatus, 1);
    layout->addWidget(stepLoadRow);
    firmwareNotice = captionLabel(this, QStringLiteral("groupFirmwareNotice"));
    // The notice text is set once here; refresh only shows or hides it.
    firmwareNotice->setText(RoutineDetailEditorPresenter::firmwareNotice());
    layout->addWidget(firmwareNotice);

    auto* buttons = new QHBoxLayout();
    addStep = new QPushButton(symbolIcon(QStringLiteral("plus")), QStringLiteral("Add Step"), this);
    addStep->setObjectName(QStringLiteral("addStepButton"));
    listen(addStep, &QPushButton::clicked, this, [this] { this->presenter.addStep(); });
    buttons->addWidget(addStep);
    addGroup = new QPushButton(symbolIcon(QStringLiteral("plus")), QStringLiteral("Add Group"), this);
    addGroup->setObjectName(QStringLiteral("addGroupButton"));
    listen(addGroup, &QPushButton::clicked, this, [this] { this->presenter.addGroup(); });
    buttons->addWidget(addGroup);
    buttons->addStretch();
    layout->addLayout(buttons);

    hierarchy = new RoutineHierarchyView(presenter, this);
    layout->addWidget(hierarchy);

    listen(&presenter, &RoutineDetailEditorPresenter::changed, this, &RoutineDetailEditor::refresh);
    listen(&presenter, &RoutineDetailEditorPresenter::stepEditorChanged, this, &RoutineDetailEditor::syncStepSheet);
    listen(&presenter, &RoutineDetailEditorPresenter::groupEditorChanged, this, &RoutineDetailEditor::syncGroupSheet);
    refresh();
}

// Deleting the sheets in the body removes them while the rest of the editor still exists, before
// QWidget's destructor would delete them as children. A QPointer to a sheet that is already gone
// is null, and deleting null does nothing.
RoutineDetailEditor::~RoutineDetailEditor()
{
    delete stepEditor;
    delete groupEditor;
}

void RoutineDetailEditor::refresh()
{
    const auto& inputs = presenter.inputs();
    const std::optional<std::uint32_t> routine = presenter.draft().id;
    // Two empty optionals compare equal, so a draft without an id still counts as the same
    // routine. Going from routine 5 to routine 7 gives false.
    const bool sameRoutine = routine == shownRoutine;
    shownRoutine = routine;
    showInField(title, QString::fromStdString(presenter.draft().label), sameRoutine);
    title->setEnabled(presenter.titleEnabled());
    // An absent message leaves empty text and hides the label. A message that is an empty string
    // still shows the label, because visibility follows has_value.
    titleMessage->setText(QString::fromStdString(inputs.titleValidationMessage.value_or("")));
    titleMessage->setVisible(inputs.titleValidationMessage.has_value());
    ValidatedField::setBorder(title, inputs.titleValidationMessage.has_value());
    summary->setText(QString::fromStdString(presenter.summaryLine()));
    uploadStatus->setText(QString::fromStdString(inputs.uploadStatus.value_or("")));
    uploadStatus->setVisible(inputs.uploadStatus.has_value());
    stepLoadStatus->setText(QString::fromStdString(inputs.stepLoadStatus.value_or("")));
    // The whole row is hidden, spinner included, when there is no load status.
    stepLoadRow->setVisible(inputs.stepLoadStatus.has_value());
    firmwareNotice->setVisible(presenter.showsFirmwareNotice());
    addStep->setEnabled(presenter.canAddStep());
    addGroup->setEnabled(presenter.canAddGroup());
    hierarchy->setEnabled(presenter.hierarchyEnabled());
}

// The sheet is rebuilt on every signal, even when the presenter's sheet is unchanged. deleteLater
// waits for the event loop, so a sheet whose own handler led to this signal is not destroyed while
// that handler is still running. The pointer is cleared at once, so stepSheet() never returns the
// closing sheet.
void RoutineDetailEditor::syncStepSheet()
{
    if (stepEditor) {
        stepEditor->finish();
        stepEditor->deleteLater();
        stepEditor = nullptr;
    }
    if (StepEditorSheetPresenter* sheet = presenter.stepEditor()) {
        stepEditor = new StepEditorSheet(*sheet, this);
        stepEditor->open();
    }
}

// Mirrors syncStepSheet for the group sheet.
void RoutineDetailEditor::syncGroupSheet()
{
    if (groupEditor) {
        groupEditor->finish();
        groupEditor->deleteLater();
        groupEditor = nullptr;
    }
    if (GroupEditorSheetPresenter* sheet = presenter.groupEditor()) {
        groupEditor = new GroupEditorSheet(*sheet, this);
        groupEditor->open();
    }
}

} // namespace tavrik
