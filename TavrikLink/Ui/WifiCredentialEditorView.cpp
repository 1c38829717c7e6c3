/*
 * Edits a Wi-Fi network name and password as a sheet driven by a WifiSettingsPresenter. build
 * creates every control once and routes each user action to a single presenter call. The
 * presenter's changed signal, plus one call at the end of build, runs redraw, which rewrites all
 * controls from the presenter's state, inputs and derived queries. Only one of three name rows
 * shows at a time, chosen by the presenter's network choice, and a failure block takes the place
 * of the Cancel and Save row while a failure is shown. showEvent ties dismissing the host dialog
 * to the presenter's cancel.
 */
#include "TavrikLink/Ui/WifiCredentialEditorView.hpp"

#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/WifiSettingsPresenter.hpp"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrik {

namespace {

// Both name rows use this refresh button; redraw sets their enabled states together from
// canScanAgain.
QToolButton* scanButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("scanAgain"));
    button->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    button->setToolTip(QStringLiteral("Scan again"));
    return button;
}

// Returns the row widget and hands its margin-free layout back through the reference, so callers
// can fill it.
QWidget* row(QWidget* parent, QHBoxLayout*& layout)
{
    auto* widget = new QWidget(parent);
    layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

// Writes only a changed value, because setText moves the cursor to the end and would disturb
// typing when redraw echoes back what was just typed.
void setText(QLineEdit* field, const std::string& text)
{
    const QString value = QString::fromStdString(text);
    if (field->text() != value) {
        field->setText(value);
    }
}

} // namespace

WifiCredentialEditorView::WifiCredentialEditorView(WifiSettingsPresenter* model, QWidget* parent)
    : QWidget(parent)
    , BoundView(this)
    , wifi(model)
{
    // The presenter becomes a Qt child of the view, so destroying the view deletes it.
    wifi->setParent(this);
    build();
}

void WifiCredentialEditorView::build()
{
    setObjectName(QStringLiteral("wifiCredentialEditor"));
    setMinimumWidth(382);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    title = plainText::label(this);
    title->setObjectName(QStringLiteral("wifiEditorTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);

    // One of three rows, each its own height (a stacked widget would give all the tallest one's).
    choice = new QWidget(this);
    auto* choiceLayout = new QVBoxLayout(choice);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    // Disabled name field shown for the editing choice, where the network is not picked or typed.
    fixedName = new QLineEdit(choice);
    fixedName->setObjectName(QStringLiteral("fixedNetworkName"));
    fixedName->setPlaceholderText(QStringLiteral("Network name"));
    fixedName->setEnabled(false);
    choiceLayout->addWidget(fixedName);

    pickerPage = new QWidget(choice);
    auto* pickerLayout = new QVBoxLayout(pickerPage);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* pickerRowLayout = nullptr;
    QWidget* pickerRow = row(pickerPage, pickerRowLayout);
    auto* pickerLabel = plainText::label(pickerRow, QStringLiteral("Network"));
    pickerRowLayout->addWidget(pickerLabel);
    picker = new QComboBox(pickerRow);
    picker->setObjectName(QStringLiteral("networkPicker"));
    pickerLabel->setBuddy(picker);
    pickerRowLayout->addWidget(picker, 1);
    pickerScan = scanButton(pickerRow);
    pickerRowLayout->addWidget(pickerScan);
    pickerLayout->addWidget(pickerRow);
    other = new QPushButton(QStringLiteral("Other Network\u2026"), pickerPage);
    other->setObjectName(QStringLiteral("otherNetwork"));
    other->setFlat(true);
    other->setCursor(Qt::PointingHandCursor);
    // Styled as a left-aligned link in the palette's link colour instead of a framed button.
    other->setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); text-align: left; border: none; padding: 0; }"));
    pickerLayout->addWidget(other, 0, Qt::AlignLeft);
    choiceLayout->addWidget(pickerPage);

    QHBoxLayout* typedLayout = nullptr;
    // Typed-name row with its own scan button, so a scan can start from either the picker or the
    // typed row.
    typedPage = row(choice, typedLayout);
    typedName = new QLineEdit(typedPage);
    typedName->setObjectName(QStringLiteral("networkNameField"));
    typedName->setPlaceholderText(QStringLiteral("Network name"));
    typedLayout->addWidget(typedName, 1);
    typedScan = scanButton(typedPage);
    typedLayout->addWidget(typedScan);
    choiceLayout->addWidget(typedPage);
    layout->addWidget(choice);

    QHBoxLayout* passwordLayout = nullptr;
    passwordRow = row(this, passwordLayout);
    password = new QLineEdit(passwordRow);
    password->setObjectName(QStringLiteral("wifiPasswordField"));
    password->setPlaceholderText(QStringLiteral("Wi-Fi password"));
    passwordLayout->addWidget(password, 1);
    reveal = new QToolButton(passwordRow);
    reveal->setObjectName(QStringLiteral("revealPassword"));
    reveal->setAutoRaise(true);
    passwordLayout->addWidget(reveal);
    layout->addWidget(passwordRow);

    QHBoxLayout* activityLayout = nullptr;
    activityRow = row(this, activityLayout);
    activityLayout->setSpacing(6);
    activitySpinner = new QProgressBar(activityRow);
    auto* spinner = activitySpinner;
    // A 0–0 range makes the bar indeterminate, so it serves as a small busy indicator next to the
    // activity text.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    activityLayout->addWidget(spinner);
    activity = new WrappingLabel(activityRow);
    activity->setObjectName(QStringLiteral("wifiEditorActivity"));
    QFont caption = activity->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    activity->setFont(caption);
    // Uses the placeholder role to give the activity text a secondary colour.
    activity->setForegroundRole(QPalette::PlaceholderText);
    activityLayout->addWidget(activity, 1);
    layout->addWidget(activityRow);

    failureBlock = new QWidget(this);
    auto* failureLayout = new QVBoxLayout(failureBlock);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    // Shares the smaller caption font with the activity label.
    failure = new WrappingLabel(failureBlock);
    failure->setObjectName(QStringLiteral("wifiValidationFailure"));
    failure->setFont(caption);
    failure->setStyleSheet(QStringLiteral("color: #d70015;"));
    failureLayout->addWidget(failure);
    // Try Again, Save Anyway and Cancel exist only in the failure block, which redraw swaps with
    // the normal Cancel/Save row.
    auto* failureButtons = new QHBoxLayout;
    tryAgain = new QPushButton(QStringLiteral("Try Again"), failureBlock);
    saveAnyway = new QPushButton(QStringLiteral("Save Anyway"), failureBlock);
    saveAnyway->setObjectName(QStringLiteral("saveAnyway"));
    failureCancel = new QPushButton(QStringLiteral("Cancel"), failureBlock);
    failureButtons->addWidget(tryAgain);
    failureButtons->addWidget(saveAnyway);
    failureButtons->addWidget(failureCancel);
    failureButtons->addStretch();
    failureLayout->addLayout(failureButtons);
    layout->addWidget(failureBlock);

    QHBoxLayout* normalLayout = nullptr;
    normalRow = row(this, normalLayout);
    normalLayout->addStretch();
    cancel = new QPushButton(QStringLiteral("Cancel"), normalRow);
    cancel->setObjectName(QStringLiteral("wifiEditorCancel"));
    normalLayout->addWidget(cancel);
    save = new QPushButton(QStringLiteral("Save"), normalRow);
    save->setObjectName(QStringLiteral("wifiEditorSave"));
    save->setDefault(true);
    normalLayout->addWidget(save);
    layout->addWidget(normalRow);
    // Extra height goes below the content, never between its rows.
    layout->addStretch();

    // redrawing is true while redraw refills the combo, so nothing that happens during a redraw
    // reaches chooseNetwork; the item's data holds the SSID.
    listen(picker, &QComboBox::activated, this, [this](int index) {
        if (!redrawing) {
            wifi->chooseNetwork(picker->itemData(index).toString().toStdString());
        }
    });
    listen(pickerScan, &QToolButton::clicked, this, [this] { wifi->scanAgain(); });
    listen(typedScan, &QToolButton::clicked, this, [this] { wifi->scanAgain(); });
    listen(other, &QPushButton::clicked, this, [this] { wifi->chooseOtherNetwork(); });
    // textEdited fires only for user edits, so redraw's setText calls do not feed back into the
    // presenter.
    listen(typedName, &QLineEdit::textEdited, this,
        [this](const QString& text) { wifi->typeNetworkName(text.toStdString()); });
    listen(password, &QLineEdit::textEdited, this,
        [this](const QString& text) { wifi->typePassword(text.toStdString()); });
    listen(reveal, &QToolButton::clicked, this, [this] { wifi->togglePasswordVisible(); });
    listen(save, &QPushButton::clicked, this, [this] { wifi->save(); });
    listen(cancel, &QPushButton::clicked, this, [this] { wifi->cancel(); });
    listen(tryAgain, &QPushButton::clicked, this, [this] { wifi->tryAgain(); });
    listen(saveAnyway, &QPushButton::clicked, this, [this] { wifi->saveAnyway(); });
    // Both Cancel buttons map to the same presenter call.
    listen(failureCancel, &QPushButton::clicked, this, [this] { wifi->cancel(); });
    // Every presenter change redraws the whole sheet; the direct call after it fills the sheet
    // before it is first shown.
    listen(wifi, &WifiSettingsPresenter::changed, this, &WifiCredentialEditorView::redraw);
    redraw();
}

// Connects once per hosting dialog: hostSheet remembers the last one, so showing again in the same
// dialog adds no second connection.
void WifiCredentialEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Escape and the window's close button dismiss the sheet as Cancel does. A sheet closed by the
    // program (after a save) is no longer wanted by then, and nothing is reset.
    auto* sheet = qobject_cast<QDialog*>(window());
    if (sheet && sheet != hostSheet) {
        hostSheet = sheet;
        listen(sheet, &QDialog::rejected, this, [this] {
            // showingWifiCredentialEditor is the check that tells a user's dismissal apart from a
            // close made by the program.
            if (wifi->state().showingWifiCredentialEditor) {
                wifi->cancel();
            }
        });
    }
}

// Rewrites every control from the presenter on each change; the setText helper and the redrawing
// flag keep the rewrite from turning into new user edits.
void WifiCredentialEditorView::redraw()
{
    redrawing = true;
    const auto inputs = wifi->inputs();
    const auto& state = wifi->state();
    const bool saving = wifi->isSaving();
    title->setText(QString::fromStdString(wifi->sheetTitle()));
    using Choice = WifiSettingsPresenter::NetworkChoice;
    const Choice shownChoice = wifi->networkChoice();
    // Exactly one of the three name rows is visible for the editing, picker and typedName choices.
    fixedName->setVisible(shownChoice == Choice::editing);
    pickerPage->setVisible(shownChoice == Choice::picker);
    typedPage->setVisible(shownChoice == Choice::typedName);
    choice->setEnabled(!saving);
    // Both name fields mirror the draft SSID, so switching between rows keeps the name.
    setText(fixedName, state.wifiDraftSsid);
    setText(typedName, state.wifiDraftSsid);

    // The combo is rebuilt from scratch on each redraw from the nearby networks.
    picker->clear();
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    const QColor ink = palette().color(QPalette::WindowText);
    int chosen = -1;
    for (const auto& network : inputs.nearbyWifiNetworks) {
        // Open networks get the plain wifi symbol and secured ones the lock symbol, both tinted
        // with the window text colour.
        const QString symbol
            = WifiSettingsPresenter::isOpen(network) ? QStringLiteral("wifi") : QStringLiteral("lock.wifi");
        picker->addItem(
            symbolIcon(symbol, ink), QString::fromStdString(network.ssid), QString::fromStdString(network.ssid));
        // Networks whose supported value is 0 stay listed but cannot be chosen; the null check
        // skips this when the combo's model is not a QStandardItemModel.
        if (items && network.supported == 0) {
            items->item(picker->count() - 1)->setEnabled(false);
        }
        if (network.ssid == state.wifiDraftSsid) {
            chosen = picker->count() - 1;
        }
    }
    // chosen stays -1 when the draft SSID is not among the nearby networks, which leaves the combo
    // with no selection.
    picker->setCurrentIndex(chosen);
    pickerScan->setEnabled(wifi->canScanAgain());
    typedScan->setEnabled(wifi->canScanAgain());

    passwordRow->setEnabled(!saving);
    setText(password, state.wifiDraftPassword);
    // Echo mode, icon and tooltip all follow wifiDraftPasswordVisible: eye.slash with Hide
    // password when the password is visible, eye with Show password when it is hidden.
    password->setEchoMode(state.wifiDraftPasswordVisible ? QLineEdit::Normal : QLineEdit::Password);
    reveal->setIcon(symbolIcon(state.wifiDraftPasswordVisible ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
    reveal->setToolTip(
        state.wifiDraftPasswordVisible ? QStringLiteral("Hide password") : QStringLiteral("Show password"));

    const auto activityText = wifi->activityText();
    // The activity row shows only while the presenter has activity text; activityShowsProgress
    // toggles the spinner separately.
    activityRow->setVisible(activityText.has_value());
    activitySpinner->setVisible(wifi->activityShowsProgress());
    activity->setText(QString::fromStdString(activityText.value_or(std::string())));

    const auto shown = wifi->shownFailure();
    // The failure block and the normal row are shown one at a time, never together.
    failureBlock->setVisible(shown.has_value());
    normalRow->setVisible(!shown.has_value());
    failure->setText(shown ? QString::fromStdString(shown->message) : QString());
    cancel->setEnabled(!saving);
    save->setEnabled(wifi->canSave());
    // Cleared last, so signals after the redraw count as user actions again.
    redrawing = false;
}

} // namespace tavrik
