/*
 * Declares the Qt widget, also a BoundView, that edits one Wi-Fi credential for a
 * WifiSettingsPresenter. Its fields hold several parts: a network-name area (a fixed name, a
 * picker page with a scan button and an "other" button, or a typed-name page with its own scan
 * button), a password row with a reveal button, an activity row, a failure block with its own
 * buttons, and a cancel and save row. The public accessors hand those controls to callers.
 */
#pragma once

#include "TavrikLink/Ui/BoundView.hpp"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tavrik {

class WifiSettingsPresenter;

// The sheet that adds a Wi-Fi network or replaces a saved network's password.
class WifiCredentialEditorView : public QWidget, public BoundView {
    Q_OBJECT
public:
    // Shows the given model, which it takes over.
    explicit WifiCredentialEditorView(WifiSettingsPresenter* model, QWidget* parent = nullptr);

    // Dereferences the pointer unchecked, so wifi must not be null while the view lives.
    WifiSettingsPresenter& model() const { return *wifi; }
    QComboBox* networkPicker() const { return picker; }
    QLineEdit* networkNameField() const { return typedName; }
    QLineEdit* passwordField() const { return password; }
    QPushButton* saveButton() const { return save; }
    QPushButton* cancelButton() const { return cancel; }
    QPushButton* otherNetworkButton() const { return other; }
    QLabel* failureLabel() const { return failure; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void redraw();

    WifiSettingsPresenter* wifi;
    QLabel* title = nullptr;
    QWidget* choice = nullptr;
    QLineEdit* fixedName = nullptr;
    QWidget* pickerPage = nullptr;
    QComboBox* picker = nullptr;
    QToolButton* pickerScan = nullptr;
    QPushButton* other = nullptr;
    QWidget* typedPage = nullptr;
    QLineEdit* typedName = nullptr;
    QToolButton* typedScan = nullptr;
    QWidget* passwordRow = nullptr;
    QLineEdit* password = nullptr;
    QToolButton* reveal = nullptr;
    QWidget* activityRow = nullptr;
    QProgressBar* activitySpinner = nullptr;
    QLabel* activity = nullptr;
    QWidget* failureBlock = nullptr;
    QLabel* failure = nullptr;
    QPushButton* tryAgain = nullptr;
    QPushButton* saveAnyway = nullptr;
    QPushButton* failureCancel = nullptr;
    QWidget* normalRow = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
    // A QPointer turns null by itself once its dialog is destroyed, so checking it never touches a
    // freed sheet.
    QPointer<QDialog> hostSheet;
    bool redrawing = false;
};

} // namespace tavrik
