/*
 * Makes widgets show text literally, either by giving them Qt::PlainText or by escaping the text
 * itself.
 */
#include "TavrikLink/Ui/PlainText.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace tavrik::plainText {

// The format is set before the text, so not even the first text is read as markup.
QLabel* label(QWidget* parent, const QString& text)
{
    auto* made = new QLabel(parent);
    apply(made);
    made->setText(text);
    return made;
}

void apply(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
}

void apply(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    // The message box passes its format on to the title only.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        apply(label);
    }
}

QString toolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// Each "&" is doubled: "A&B" becomes "A&&B", which shows as A&B.
QString buttonText(const QString& text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace tavrik::plainText
