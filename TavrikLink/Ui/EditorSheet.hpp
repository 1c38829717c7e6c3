#pragma once

#include "TavrikLink/Ui/BoundView.hpp"
#include "TavrikLink/Views/EditorSheetPresenter.hpp"

#include <QDialog>
#include <QPointer>

class QBoxLayout;

namespace tavrik {

// A routine editor's detail sheet (step or group): Delete and Done across the top, closed only by
// its host after Done or Delete; Escape and the window's close button leave it open. The presenter
// is held by a guarded pointer: its host may delete it before the sheet.
class EditorSheet : public QDialog, public BoundView {
    Q_OBJECT
public:
    // Closes the sheet for good (after Done or Delete).
    void finish();
    void reject() override;
    // Done, as a quit with the sheet open commits it.
    void finishEditing() override;

protected:
    EditorSheet(EditorSheetPresenter& presenter, const QString& title, QWidget* parent);

    void closeEvent(QCloseEvent* event) override;
    // The header with Delete and Done.
    QBoxLayout* header() const { return top; }

private:
    QPointer<EditorSheetPresenter> sheet;
    QBoxLayout* top = nullptr;
    bool finishing = false;
};

} // namespace tavrik
