/*
 * Builds the tag editor's widgets once, then shows or hides them in redraw to match the
 * presenter's layout and, in create mode, its content. The view reparents the TagEditorPresenter
 * to itself. Name edits, Return, Save and Cancel go straight to the presenter, and each changed
 * signal from it runs redraw again. redraw also tracks the presenter's focus wish so that the name
 * field is focused once for each UID that arrives.
 */
#include "TavrikLink/Ui/TagEditorView.hpp"

#include "TavrikLink/Ui/PaneStyle.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/ValidatedField.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/TagEditorPresenter.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrik {

namespace {

QString qs(std::string_view text)
{
    // Passing the length explicitly means the string_view need not be null-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Scales the label's current point size, so a scale of 1.4 turns a 10-point font into a bold
// 14-point font.
QLabel* titleLabel(QWidget* parent, double scale)
{
    auto* label = new WrappingLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TagEditorView::TagEditorView(TagEditorPresenter* presenter, QWidget* parent)
    : QWidget(parent)
    , BoundView(this)
    , editor(presenter)
{
    // The presenter is dereferenced here, so the constructor needs a non-null one. Once
    // reparented, it is destroyed together with this view.
    editor->setParent(this);
    setObjectName(QStringLiteral("tagEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    title = titleLabel(this, 1.4);
    title->setObjectName(QStringLiteral("tagEditorTitle"));
    layout->addWidget(title);
    subtitle = plainText::label(this, qs(TagEditorPresenter::renameSubtitle));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(subtitle);
    awaiting = titleLabel(this, 1.2);
    awaiting->setObjectName(QStringLiteral("tagEditorAwaitingScan"));
    awaiting->setText(qs(TagEditorPresenter::awaitingScanText));
    awaiting->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(awaiting);
    scanFailure = titleLabel(this, 1.2);
    scanFailure->setObjectName(QStringLiteral("tagEditorScanFailure"));
    paneStyle::setTextColor(scanFailure, paneStyle::failureColor());
    layout->addWidget(scanFailure);
    savedTitle = titleLabel(this, 1.2);
    savedTitle->setText(qs(TagEditorPresenter::alreadySavedTitle));
    layout->addWidget(savedTitle);
    savedText = new WrappingLabel(this);
    savedText->setObjectName(QStringLiteral("tagEditorAlreadySaved"));
    savedText->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(savedText);

    name = new QLineEdit;
    name->setObjectName(QStringLiteral("tagEditorNameField"));
    name->setPlaceholderText(QStringLiteral("Name"));
    name->setAccessibleName(QStringLiteral("Name"));
    // The line edit goes into the layout only through its ValidatedField wrapper, and redraw shows
    // the name's validation message through that wrapper.
    nameField_ = new ValidatedField(name, this);
    layout->addWidget(nameField_);

    uid = new WrappingLabel(this);
    uid->setObjectName(QStringLiteral("tagEditorUid"));
    uid->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    uid->setTextInteractionFlags(Qt::TextSelectableByMouse);
    uid->setForegroundRole(QPalette::PlaceholderText);
    uid->setContentsMargins(10, 8, 10, 8);
    uid->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 31); border-radius: 6px;"));
    layout->addWidget(uid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("tagEditorCancel"));
    buttons->addWidget(cancel);
    save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("tagEditorSave"));
    save->setDefault(true);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    // textEdited is used rather than textChanged, so the setText calls in redraw do not feed back
    // into editName.
    listen(name, &QLineEdit::textEdited, this, [this](const QString& text) { editor->editName(text.toStdString()); });
    listen(name, &QLineEdit::returnPressed, this, [this] {
        // Return saves only when Save is both shown and enabled. The button's own click handler
        // calls save without this check.
        if (editor->showsSave() && editor->canSave()) {
            editor->save();
        }
    });
    listen(save, &QPushButton::clicked, this, [this] { editor->save(); });
    listen(cancel, &QPushButton::clicked, this, [this] { editor->cancel(); });
    listen(editor, &TagEditorPresenter::changed, this, &TagEditorView::redraw);
    redraw();
}

void TagEditorView::redraw()
{
    using Layout = TagEditorPresenter::Layout;
    using Content = TagEditorPresenter::CreateContent;
    // In the rename layout the title, subtitle, name field and UID are shown. In the create layout
    // only the parts for the current content are shown. For example, create with alreadySaved
    // shows savedTitle, savedText and the UID and hides the name field.
    const bool create = editor->layout() == Layout::create;
    const Content content = editor->createContent();
    title->setVisible(!create);
    subtitle->setVisible(!create);
    title->setText(QString::fromStdString(editor->title()));
    awaiting->setVisible(create && content == Content::awaitingScan);
    scanFailure->setVisible(create && content == Content::scanFailed);
    scanFailure->setText(QString::fromStdString(editor->scanFailureText()));
    savedTitle->setVisible(create && content == Content::alreadySaved);
    savedText->setVisible(create && content == Content::alreadySaved);
    savedText->setText(QString::fromStdString(editor->alreadySavedText()));
    nameField_->setVisible(!create || content == Content::nameEntry);
    uid->setVisible(!create || content == Content::alreadySaved || content == Content::nameEntry);
    // The text is rewritten only when it differs, because setText would reset the cursor and
    // selection while the user is typing.
    if (name->text() != QString::fromStdString(editor->name())) {
        name->setText(QString::fromStdString(editor->name()));
    }
    nameField_->setMessage(editor->nameValidationMessage());
    uid->setText(QString::fromStdString(editor->uidText()));
    save->setVisible(editor->showsSave());
    save->setEnabled(editor->canSave());

    // The name field takes the focus once the sheet has laid out, each time a UID arrives.
    const bool wish = editor->wantsNameFocus();
    // Focus is requested when the wish turns on, or when it stays on but the UID differs from the
    // one last focused for. A steady wish for the same UID does nothing.
    if (wish && (!hadNameFocusWish || focusedForUid != editor->uid())) {
        focusedForUid = editor->uid();
        QPointer<QLineEdit> field = name;
        // A zero-delay timer defers the focus until after layout. The QPointer, together with the
        // timer's context object, skips the call if the field or the view is gone.
        QTimer::singleShot(0, this, [field] {
            if (field) {
                field->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    // This is stored on every redraw, so a wish that turns off and then on again counts as a new
    // request even for the same UID.
    hadNameFocusWish = wish;
}

} // namespace tavrik
