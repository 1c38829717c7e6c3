/*
 * Writes presenter text into a field unless it already matches, or the user is focused on the same
 * item.
 */
#include "TavrikLink/Ui/FieldText.hpp"

#include <QLineEdit>

namespace tavrik {

void showInField(QLineEdit* field, const QString& text, bool sameItem)
{
    if (field->text() == text || (sameItem && field->hasFocus())) {
        return;
    }
    field->setText(text);
}

} // namespace tavrik
