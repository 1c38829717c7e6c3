#pragma once

#include <QString>

class QLineEdit;

namespace tavrik {

// Puts a presenter's text into a field. A field with the focus is the user's until it is left: an
// answer from the device never rewrites what is being typed, nor the cursor or the selection, and
// the field shows the presenter's text once it is left. A field that now shows another item
// (`sameItem` false) is rewritten even while it has the focus, so typing never goes to the wrong one.
void showInField(QLineEdit* field, const QString& text, bool sameItem = true);

} // namespace tavrik
