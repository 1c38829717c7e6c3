#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

namespace tavrik::plainText {

// What the window shows of the device, boards, the USB helper, other programs, backups, files and
// firmware hosts is shown as it is. Qt reads a text that merely looks like markup as markup (a
// label's or a tooltip's "<h1>", a button's "&"), so the widgets show their texts through these; the
// program itself shows no markup anywhere.

// A label that shows its text literally.
QLabel* label(QWidget* parent, const QString& text = {});
// Makes a label of another kind show its text literally.
void apply(QLabel* label);
// The alert's title and message, literally (a message box reads both as markup otherwise).
void apply(QMessageBox* box);
// A tooltip showing `text` literally: Qt takes any tooltip that looks like markup for markup.
QString toolTip(const QString& text);
// A button's or menu entry's text showing `text` literally: there "&" marks the shortcut letter.
QString buttonText(const QString& text);

} // namespace tavrik::plainText
