#include "TavrikLink/Ui/TagPaneView.hpp"

#include "TavrikLink/Ui/FieldText.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/ValidatedField.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrik {

TagPaneView::TagPaneView(TagPanePresenter* presenter, QWidget* parent)
    : QWidget(parent)
    , BoundView(this)
    , pane(presenter)
{
    pane->setParent(this);
    setObjectName(QStringLiteral("tagPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    error = new WrappingLabel(this);
    error->setObjectName(QStringLiteral("tagError"));
    error->setStyleSheet(QStringLiteral("color: #d70015;"));
    layout->addWidget(error);

    prompt = new WrappingLabel(
        this, QString::fromUtf8(TagPanePresenter::emptyPrompt.data(), TagPanePresenter::emptyPrompt.size()));
    prompt->setObjectName(QStringLiteral("tagPrompt"));
    prompt->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(prompt);

    form = new QWidget(this);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(12);
    // Each field keeps its title beside it, so a filled field still says what it holds.
    auto* fields = new QFormLayout;
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(12);
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto addField = [&](QLineEdit* field, const QString& title, const char* name) {
        field->setObjectName(QString::fromLatin1(name));
        field->setPlaceholderText(title);
        field->setAccessibleName(title);
        auto* validated = new ValidatedField(field, form);
        auto* label = plainText::label(form, title);
        label->setBuddy(field);
        // Level with the field, whatever the message under it.
        label->setFixedHeight(field->sizeHint().height());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        fields->addRow(label, validated);
        return validated;
    };
    name = new QLineEdit;
    nameField_ = addField(name, QStringLiteral("Name"), "tagNameField");
    uid = new QLineEdit;
    uid->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    uidField_ = addField(uid, QStringLiteral("UID"), "tagUidField");
    formLayout->addLayout(fields);
    auto* buttons = new QHBoxLayout;
    remove = new QPushButton(QStringLiteral("Delete"), form);
    remove->setObjectName(QStringLiteral("deleteTagButton"));
    remove->setStyleSheet(QStringLiteral("color: #d70015;"));
    buttons->addWidget(remove);
    buttons->addStretch();
    formLayout->addLayout(buttons);
    layout->addWidget(form);
    layout->addStretch();

    // Only the user's own edits reach the model; refills from the data do not.
    listen(name, &QLineEdit::textEdited, this, [this](const QString& text) { pane->editName(text.toStdString()); });
    listen(uid, &QLineEdit::textEdited, this, [this](const QString& text) { pane->editUid(text.toStdString()); });
    listen(uid, &QLineEdit::returnPressed, this, [this] { pane->submitUid(); });
    listen(name, &QLineEdit::editingFinished, this, [this] { pane->finishEditing(); });
    listen(uid, &QLineEdit::editingFinished, this, [this] { pane->finishEditing(); });
    listen(remove, &QPushButton::clicked, this, [this] { pane->deleteSelectedTag(); });
    listen(pane, &TagPanePresenter::changed, this, &TagPaneView::redraw);
    redraw();
}

void TagPaneView::finishEditing()
{
    if (name->hasFocus() || uid->hasFocus()) {
        pane->finishEditing();
    }
}

void TagPaneView::redraw()
{
    const auto& tagError = pane->tagError();
    error->setVisible(tagError.has_value());
    error->setText(QString::fromStdString(tagError.value_or(std::string())));
    // Another tag chosen, or none (the one chosen is gone, another Tavrik's data came): whatever
    // the pane had the keyboard in gives it up, also where the window would hand it back when the
    // pane shows again, so that keys never go on into another tag. The same tag's data read again
    // keep it, as does a tag added while Tavrik was away that it holds under another id.
    if (const std::optional<std::uint32_t> chosen = pane->selectedTagId(); chosen != chosenTag) {
        const bool followed = pane->followedTag(chosenTag, chosen);
        chosenTag = chosen;
        if (QWidget* keyboard = focusWidget(); keyboard && !followed) {
            keyboard->clearFocus();
        }
    }
    const auto selected = pane->selectedTag();
    prompt->setVisible(!selected);
    form->setVisible(selected.has_value());
    const std::optional<std::uint32_t> tag = selected ? std::optional(selected->id) : std::nullopt;
    const bool sameTag = tag == shownTag || pane->followedTag(shownTag, tag);
    shownTag = tag;
    showInField(name, QString::fromStdString(pane->name()), sameTag);
    showInField(uid, QString::fromStdString(pane->uid()), sameTag);
    nameField_->setMessage(pane->nameValidationMessage());
    uidField_->setMessage(pane->uidValidationMessage());
}

} // namespace tavrik
