/*
 * Wraps a given input widget with an error caption below it. The caption is a small red wrapping
 * label, hidden until setMessage receives a message, which also draws a red border around the
 * field.
 */
#include "TavrikLink/Ui/ValidatedField.hpp"

#include "TavrikLink/Ui/WrappingLabel.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrik {

ValidatedField::ValidatedField(QWidget* field, QWidget* parent)
    : QWidget(parent)
    , content(field)
    , label(new WrappingLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    // The field is reparented here, so this widget owns it from now on.
    content->setParent(this);
    layout->addWidget(content);
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    label->setFont(caption);
    label->setStyleSheet(QStringLiteral("color: #d70015;"));
    label->hide();
    layout->addWidget(label);
}

void ValidatedField::setMessage(const std::optional<std::string>& message)
{
    const QString text = message ? QString::fromStdString(*message) : QString();
    if (label->text() != text) {
        label->setText(text);
    }
    label->setVisible(message.has_value());
    // Caption and border both follow has_value, so nullopt removes them together.
    setBorder(content, message.has_value());
}

void ValidatedField::setBorder(QWidget* field, bool shown)
{
    const QString style
        = shown ? QStringLiteral("border: 1px solid #d70015; border-radius: 5px; padding: 2px;") : QString();
    // Compared first, so an unchanged state does not reset the style sheet and restyle the field.
    if (field->styleSheet() != style) {
        field->setStyleSheet(style);
    }
}

} // namespace tavrik
