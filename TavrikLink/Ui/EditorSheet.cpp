/*
 * Builds the frame shared by the step and group sheets: a modal dialog with a Delete and Done
 * header. It stays open until finish() sets the finishing flag that reject and closeEvent check.
 */
#include "TavrikLink/Ui/EditorSheet.hpp"

#include "TavrikLink/Ui/SheetSupport.hpp"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tavrik {

EditorSheet::EditorSheet(EditorSheetPresenter& presenter, const QString& title, QWidget* parent)
    : QDialog(parent)
    , BoundView(this)
    , sheet(&presenter)
{
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // Both header callbacks copy this guarded pointer, so a click after the presenter is deleted
    // does nothing.
    QPointer<EditorSheetPresenter> guarded = sheet;
    top = sheetHeader(
        this, title,
        [guarded] {
            if (guarded) {
                guarded->remove();
            }
        },
        [guarded] {
            if (guarded) {
                guarded->done();
            }
        });
    layout->addLayout(top);
}

void EditorSheet::finish()
{
    // Set first, so that reject and close requests from here on are let through.
    finishing = true;
    QDialog::done(QDialog::Accepted);
}

void EditorSheet::reject()
{
    // Only Done or Delete closes the sheet.
    if (finishing) {
        QDialog::reject();
    }
}

void EditorSheet::finishEditing()
{
    if (sheet && isVisible()) {
        sheet->done();
    }
}

void EditorSheet::closeEvent(QCloseEvent* event)
{
    if (!finishing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace tavrik
