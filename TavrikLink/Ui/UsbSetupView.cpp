/*
 * Builds the USB setup flow as one column of widget groups: install progress, success, a message
 * row, a device picker, and a per-target setup block holding a Wi-Fi form, a failure group and an
 * install button. The constructor creates every group once; afterwards the groups are only shown,
 * hidden and refilled. A UsbSetupPresenter, owned through setup, drives the view: each button or
 * field forwards a single call to it, and its changed signal runs refresh, which reads the
 * presenter's screen and maps each part onto widget visibility and text. refreshWifiForm fills the
 * Wi-Fi controls and rebuilds the notification lines, and event keeps the widget's minimum height
 * equal to what its wrapped texts need. UsbNewDeviceSection is a smaller separate widget with an
 * or-label and a button that starts new-device setup.
 */
#include "TavrikLink/Ui/UsbSetupView.hpp"

#include "TavrikLink/Ui/SymbolIcon.hpp"

#include "TavrikLink/Ui/BusyIndicator.hpp"
#include "TavrikLink/Ui/DeviceChoiceCard.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrik {

namespace {

const QColor green(0x2e, 0xa0, 0x43);
const QColor red(0xd7, 0x26, 0x1e);

// Converts presenter strings for Qt widgets, reading the bytes as UTF-8 as QString::fromStdString
// does.
QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Every text label in the view is a WrappingLabel with an object name, so style sheets and lookups
// by name can address it; content defaults to empty for labels that refresh fills later.
QLabel* label(QWidget* parent, const QString& name, const QString& content = {})
{
    auto* item = new WrappingLabel(parent, content);
    item->setObjectName(name);
    return item;
}

// Sets both the WindowText and Text roles so the colour applies whichever role the widget paints
// its text with; only those two roles of the widget's own palette change.
void setColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Greys secondary text by painting it in the placeholder colour read from the widget's current
// palette.
void dim(QWidget* widget)
{
    setColour(widget, widget->palette().color(QPalette::PlaceholderText));
}

// Multiplies the current point size, so 0.85 on a 13 pt font gives about 11 pt; the weight is
// always replaced, and is Normal unless one is given.
void scaleFont(QWidget* widget, double factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    widget->setFont(font);
}

// Horizontal layout with no margins, used for every inline row so that rows line up with the
// column's edges.
QHBoxLayout* row(QWidget* widget, int spacing)
{
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A filled circle with a white check mark, as the success screen and the verified line show it.
QPixmap checkmarkCircle(int size, const QColor& colour, qreal ratio)
{
    // The pixmap holds size × ratio device pixels, e.g. 144 × 144 for size 72 at ratio 2, and
    // setDevicePixelRatio makes it lay out at 72 logical pixels so it stays sharp on dense
    // screens.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // Starts transparent so that only the circle is painted and the corners show the background.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Insetting by half a pixel keeps the antialiased edge inside the pixmap instead of clipping
    // it.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    QPainterPath check;
    // The check's points are fractions of size, so for 72 the stroke runs (20.16, 37.44) to
    // (31.68, 48.96) to (51.84, 25.92) with a 6.48-wide pen, and the mark scales with the circle.
    check.moveTo(size * 0.28, size * 0.52);
    check.lineTo(size * 0.44, size * 0.68);
    check.lineTo(size * 0.72, size * 0.36);
    painter.setPen(QPen(Qt::white, size * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(check);
    return pixmap;
}

} // namespace

// Builds every group once, in display order, into one vertical layout; refresh then only toggles
// and refills them, so widgets keep their own state across screens. The presenter is moved into
// setup, and every connected lambda reaches it through that member.
UsbSetupView::UsbSetupView(std::unique_ptr<UsbSetupPresenter> model, QWidget* parent)
    : QWidget(parent)
    , setup(std::move(model))
{
    setObjectName(QStringLiteral("usbSetupContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // Determinate bar; refresh swaps it for progressSpinner when the presenter reports progress as
    // indeterminate.
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("usbProgress"));
    progress->setFixedWidth(280);
    progress->setTextVisible(false);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    progressSpinner = new BusyIndicator(BusyIndicator::Size::large, this);
    progressSpinner->setObjectName(QStringLiteral("usbProgressSpinner"));
    layout->addWidget(progressSpinner, 0, Qt::AlignHCenter);

    success = new QWidget(this);
    success->setObjectName(QStringLiteral("usbSuccess"));
    auto* successLayout = new QVBoxLayout(success);
    successLayout->setContentsMargins(0, 0, 0, 0);
    successLayout->setSpacing(16);
    auto* icon = plainText::label(success);
    icon->setObjectName(QStringLiteral("usbSuccessIcon"));
    // Drawn once, at the device pixel ratio the widget has when it is built.
    icon->setPixmap(checkmarkCircle(72, green, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    successLayout->addWidget(icon);
    auto* successTitle
        = label(success, QStringLiteral("usbSuccessTitle"), QString::fromUtf8(UsbSetupPresenter::successText));
    successTitle->setAlignment(Qt::AlignCenter);
    scaleFont(successTitle, 1.45, QFont::DemiBold);
    successLayout->addWidget(successTitle);
    // Filled by refresh from the presenter's message and hidden whenever that message is empty.
    successMessage = label(success, QStringLiteral("usbSuccessMessage"));
    successMessage->setAlignment(Qt::AlignCenter);
    dim(successMessage);
    successLayout->addWidget(successMessage);
    auto* continueButton = new QPushButton(QString::fromUtf8(UsbSetupPresenter::continueText), success);
    continueButton->setObjectName(QStringLiteral("usbContinueButton"));
    continueButton->setDefault(true);
    // Each button forwards exactly one presenter call; the view itself changes only when the
    // presenter then emits changed and refresh runs.
    connect(continueButton, &QPushButton::clicked, this, [this] { setup->continueAfterInstall(); });
    successLayout->addWidget(continueButton, 0, Qt::AlignHCenter);
    layout->addWidget(success);

    // Spinner and text sit between two stretches so the pair is centred as a unit; messageLayout
    // is kept as a member so refresh can change the label's stretch factor.
    messageRow = new QWidget(this);
    messageLayout = row(messageRow, 8);
    messageLayout->addStretch();
    checkingSpinner = new BusyIndicator(BusyIndicator::Size::small, messageRow);
    checkingSpinner->setObjectName(QStringLiteral("usbCheckingSpinner"));
    messageLayout->addWidget(checkingSpinner);
    message = label(messageRow, QStringLiteral("usbMessage"));
    message->setAlignment(Qt::AlignCenter);
    dim(message);
    messageLayout->addWidget(message, 1);
    messageLayout->addStretch();
    layout->addWidget(messageRow);

    // Shared by the manualWake and hostProblem screens; for hostProblem, refresh relabels it with
    // tryAgainText.
    checkAgain = new QPushButton(QString::fromUtf8(UsbSetupPresenter::checkAgainText), this);
    checkAgain->setObjectName(QStringLiteral("usbCheckAgainButton"));
    checkAgain->setDefault(true);
    connect(checkAgain, &QPushButton::clicked, this, [this] { setup->checkAgain(); });
    layout->addWidget(checkAgain, 0, Qt::AlignHCenter);

    picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("usbDevicePicker"));
    auto* pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(12);
    headline = label(picker, QStringLiteral("usbHeadline"), QString::fromUtf8(UsbSetupPresenter::headline));
    headline->setAlignment(Qt::AlignCenter);
    scaleFont(headline, 1.1, QFont::DemiBold);
    pickerLayout->addWidget(headline);
    auto* cardRow = new QWidget(picker);
    auto* cardLayout = row(cardRow, 12);
    // One card per entry of allUsbOnboardingTargets, in that order, with the other-device card
    // last; refresh depends on this order because it matches deviceCards by index against the
    // presenter's picker cards.
    for (UsbOnboardingTarget target : allUsbOnboardingTargets) {
        auto* card = new DeviceChoiceCard(target, false, cardRow);
        // target is captured by value, so each card reports its own choice.
        connect(card, &DeviceChoiceCard::selectRequested, this, [this, target] { setup->chooseTarget(target); });
        deviceCards.push_back(card);
        cardLayout->addWidget(card, 1);
    }
    auto* other = new OtherDeviceChoiceCard(false, cardRow);
    connect(other, &DeviceChoiceCard::selectRequested, this, [this] { setup->chooseOtherDevice(); });
    deviceCards.push_back(other);
    cardLayout->addWidget(other, 1);
    pickerLayout->addWidget(cardRow);
    unsupportedNote
        = label(picker, QStringLiteral("usbUnsupportedNote"), QString::fromUtf8(UsbSetupPresenter::unsupportedNote));
    unsupportedNote->setAlignment(Qt::AlignCenter);
    scaleFont(unsupportedNote, 0.85);
    dim(unsupportedNote);
    pickerLayout->addWidget(unsupportedNote);
    layout->addWidget(picker);

    // Groups the Wi-Fi form, failure, status row and install button, which appear only when the
    // screen carries a targetSetup.
    targetSetup = new QWidget(this);
    targetSetup->setObjectName(QStringLiteral("usbTargetSetup"));
    auto* setupLayout = new QVBoxLayout(targetSetup);
    setupLayout->setContentsMargins(0, 0, 0, 0);
    setupLayout->setSpacing(12);
    wifiForm = buildWifiForm();
    setupLayout->addWidget(wifiForm);

    // Shown in place of the status row and install button whenever the target setup reports a
    // failure.
    failure = new QWidget(targetSetup);
    failure->setObjectName(QStringLiteral("usbFailure"));
    auto* failureLayout = new QVBoxLayout(failure);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    failureLayout->setSpacing(6);
    failureTitle = label(failure, QStringLiteral("usbFailureTitle"));
    failureTitle->setAlignment(Qt::AlignCenter);
    setColour(failureTitle, red);
    failureLayout->addWidget(failureTitle);
    failureMessage = label(failure, QStringLiteral("usbFailureMessage"));
    failureMessage->setAlignment(Qt::AlignCenter);
    // Failure text is selectable so the user can copy the error message.
    failureMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scaleFont(failureMessage, 0.85);
    dim(failureMessage);
    failureLayout->addWidget(failureMessage);
    auto* tryAgain = new QPushButton(QString::fromUtf8(UsbSetupPresenter::tryAgainText), failure);
    tryAgain->setObjectName(QStringLiteral("usbTryAgainButton"));
    tryAgain->setDefault(true);
    connect(tryAgain, &QPushButton::clicked, this, [this] { setup->tryAgain(); });
    failureLayout->addWidget(tryAgain, 0, Qt::AlignHCenter);
    setupLayout->addWidget(failure);

    statusRow = new QWidget(targetSetup);
    auto* statusLayout = row(statusRow, 8);
    statusLayout->addStretch();
    statusSpinner = new BusyIndicator(BusyIndicator::Size::small, statusRow);
    statusSpinner->setObjectName(QStringLiteral("usbStatusSpinner"));
    statusLayout->addWidget(statusSpinner);
    statusMessage = label(statusRow, QStringLiteral("usbStatusMessage"));
    statusMessage->setAlignment(Qt::AlignCenter);
    dim(statusMessage);
    statusLayout->addWidget(statusMessage, 1);
    statusLayout->addStretch();
    setupLayout->addWidget(statusRow);

    installButton = new QPushButton(QString::fromUtf8(UsbSetupPresenter::installText), targetSetup);
    installButton->setObjectName(QStringLiteral("usbInstallButton"));
    installButton->setDefault(true);
    connect(installButton, &QPushButton::clicked, this, [this] { setup->install(); });
    setupLayout->addWidget(installButton, 0, Qt::AlignHCenter);
    layout->addWidget(targetSetup);
    // Spare height goes below the flow, so it keeps its spacing.
    layout->addStretch(1);

    // changed drives refresh. The direct call right after fills the first screen, and refresh
    // applies it even if it equals the default shown value, because built is still false.
    connect(setup.get(), &UsbSetupPresenter::changed, this, &UsbSetupView::refresh);
    refresh();
}

UsbSetupView::~UsbSetupView() = default;

// Builds the Wi-Fi credential controls as a column: the explanation, a network row, a password
// row, and a row with Save plus notification lines. The rows share UsbWifiLayoutMetrics spacing
// and accessory width, so the scan and visibility buttons line up in one column.
QWidget* UsbSetupView::buildWifiForm()
{
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("usbWifiForm"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const int spacing = UsbWifiLayoutMetrics::controlSpacing;
    const int accessory = UsbWifiLayoutMetrics::accessoryWidth;

    auto* explanation
        = label(form, QStringLiteral("usbWifiExplanation"), QString::fromUtf8(UsbSetupPresenter::wifiExplanation));
    scaleFont(explanation, 0.8);
    dim(explanation);
    layout->addWidget(explanation);

    auto* networkRow = new QWidget(form);
    auto* networkLayout = row(networkRow, spacing);
    networkPicker = new QComboBox(networkRow);
    networkPicker->setObjectName(QStringLiteral("usbWifiNetworkPicker"));
    networkPicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With Expanding width and a minimum of eight characters, the combo takes the spare width,
    // stays at least eight characters wide, and long network names do not widen the row.
    networkPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    networkPicker->setMinimumContentsLength(8);
    // activated fires only on a user choice, so index changes made by refreshWifiForm never reach
    // the presenter; the item's stored data, not its shown title, is sent as the SSID.
    connect(networkPicker, &QComboBox::activated, this,
        [this](int index) { setup->setWifiSsid(networkPicker->itemData(index).toString().toStdString()); });
    networkLayout->addWidget(networkPicker, 1);
    scanButton = new QToolButton(networkRow);
    scanButton->setObjectName(QStringLiteral("usbWifiScanButton"));
    scanButton->setAutoRaise(true);
    scanButton->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    scanButton->setFixedWidth(accessory);
    scanButton->setToolTip(QString::fromUtf8(UsbSetupPresenter::scanAgainText));
    scanButton->setAccessibleName(QString::fromUtf8(UsbSetupPresenter::scanAgainText));
    connect(scanButton, &QToolButton::clicked, this, [this] { setup->scanAgain(); });
    networkLayout->addWidget(scanButton);
    layout->addWidget(networkRow);

    passwordRow = new QWidget(form);
    auto* passwordLayout = row(passwordRow, spacing);
    password = new QLineEdit(passwordRow);
    password->setObjectName(QStringLiteral("usbWifiPassword"));
    password->setPlaceholderText(QString::fromUtf8(UsbSetupPresenter::passwordPlaceholder));
    // textEdited, unlike textChanged, is not emitted by setText, so refreshWifiForm writing the
    // presenter's password back does not loop into setWifiPassword.
    connect(password, &QLineEdit::textEdited, this,
        [this](const QString& value) { setup->setWifiPassword(value.toStdString()); });
    passwordLayout->addWidget(password, 1);
    visibilityButton = new QToolButton(passwordRow);
    visibilityButton->setObjectName(QStringLiteral("usbWifiPasswordVisibility"));
    visibilityButton->setAutoRaise(true);
    visibilityButton->setFixedWidth(accessory);
    // The icon, accessible name and tooltip are set on each refresh from the form, since they
    // depend on whether the password is visible.
    connect(visibilityButton, &QToolButton::clicked, this, [this] { setup->toggleWifiPasswordVisible(); });
    passwordLayout->addWidget(visibilityButton);
    layout->addWidget(passwordRow);

    auto* buttonRow = new QWidget(form);
    auto* buttonLayout = row(buttonRow, spacing);
    saveWifi = new QPushButton(QString::fromUtf8(UsbSetupPresenter::saveWifiText), buttonRow);
    saveWifi->setObjectName(QStringLiteral("usbSaveWifiButton"));
    connect(saveWifi, &QPushButton::clicked, this, [this] { setup->saveWifiConfig(); });
    // Top alignment keeps Save level with the first line when several notification lines stack
    // beside it.
    buttonLayout->addWidget(saveWifi, 0, Qt::AlignTop);
    notifications = new QWidget(buttonRow);
    notifications->setObjectName(QStringLiteral("usbWifiNotifications"));
    // Kept as a member so refreshWifiForm can remove and rebuild the notification lines.
    notificationsLayout = new QVBoxLayout(notifications);
    notificationsLayout->setContentsMargins(0, 0, 0, 0);
    notificationsLayout->setSpacing(2);
    buttonLayout->addWidget(notifications, 1);
    // Trailing space equal to the accessory width makes the notifications end in line with the
    // fields above, not under the scan and visibility buttons.
    buttonLayout->addSpacing(accessory);
    layout->addWidget(buttonRow);
    return form;
}

// The base class handles the event first, so the layout already reflects it when the height is
// measured below.
bool UsbSetupView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Wrapped texts take more lines as they change. A host that centres the flow does not ask for
    // heights that depend on the width, so the flow states its own as its minimum (its layout has
    // just been brought up to date when the request arrives here).
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
        fitMessage();
        // Example: if the wrapped texts need 540 pixels at the current width, the minimum becomes
        // 540 and the host cannot squeeze the rows into overlap; the comparison skips setting an
        // unchanged value.
        const int needed = layout()->totalHeightForWidth(width());
        if (needed != minimumHeight()) {
            setMinimumHeight(needed);
        }
    }
    return handled;
}

void UsbSetupView::fitMessage()
{
    // The row of spinner and text does not pass on a height that depends on the width: a long
    // message (what keeps this computer from the port) states its own.
    const bool wraps = shown.kind != UsbSetupScreen::Kind::checking && !message->text().isEmpty();
    // heightForWidth is asked at the view's full width, and the max keeps a negative answer from
    // becoming a minimum height, so it falls back to 0.
    const int needed = wraps ? message->heightForWidth(width()) : 0;
    if (message->minimumHeight() != std::max(needed, 0)) {
        message->setMinimumHeight(std::max(needed, 0));
    }
}

void UsbSetupView::refresh()
{
    // Pulls the whole screen description from the presenter and returns early when it equals the
    // one already shown; built makes the first call apply even if the presenter's screen equals
    // the default-constructed shown.
    const UsbSetupScreen next = setup->screen();
    if (built && next == shown) {
        return;
    }
    built = true;
    shown = next;
    using Kind = UsbSetupScreen::Kind;
    const Kind kind = shown.kind;

    // Exactly one of the bar and the busy spinner shows during installationProgress, and neither
    // shows on any other screen.
    progress->setVisible(kind == Kind::installationProgress && !shown.progressIndeterminate);
    progressSpinner->setVisible(kind == Kind::installationProgress && shown.progressIndeterminate);
    if (kind == Kind::installationProgress && !shown.progressIndeterminate) {
        // Large images do not fit an int: the bar runs in thousandths.
        progress->setRange(0, 1000);
        // Example: 750 MB of 1 GB gives 0.75, shown as 750 of 1000; clamp keeps a count past the
        // total at a full bar.
        const double fraction = double(shown.bytesTransferred) / double(shown.totalBytes);
        progress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
    }
    success->setVisible(kind == Kind::installationSuccess);
    successMessage->setVisible(kind == Kind::installationSuccess && !shown.message.empty());
    // The text is set on every screen, even while hidden, so it is current whenever the success
    // group shows.
    successMessage->setText(text(shown.message));
    // These four screens share the one message row; only checking adds the spinner, and only
    // manualWake and hostProblem add the button below it.
    const bool showsMessage
        = kind == Kind::message || kind == Kind::checking || kind == Kind::manualWake || kind == Kind::hostProblem;
    messageRow->setVisible(showsMessage);
    checkingSpinner->setVisible(kind == Kind::checking);
    // Beside the spinner the short text keeps its own width, so the row's two stretches centre
    // spinner and words together; a wide label would leave the spinner at its far edge.
    message->setText(text(shown.message));
    // For checking, the label gets no stretch and a minimum width of its text's advance plus one
    // pixel (181 for a 180-pixel line), so it stays on one line; on other screens it stretches and
    // wraps, and fitMessage then sizes its height.
    messageLayout->setStretchFactor(message, kind == Kind::checking ? 0 : 1);
    message->setMinimumWidth(kind == Kind::checking ? message->fontMetrics().horizontalAdvance(message->text()) + 1 : 0);
    // Must follow setText, because fitMessage measures the new text.
    fitMessage();
    checkAgain->setVisible(kind == Kind::manualWake || kind == Kind::hostProblem);
    checkAgain->setText(QString::fromUtf8(
        kind == Kind::hostProblem ? UsbSetupPresenter::tryAgainText : UsbSetupPresenter::checkAgainText));

    // The picker and target-setup blocks follow the optional parts of the screen, independently of
    // kind.
    picker->setVisible(shown.picker.has_value());
    if (shown.picker) {
        headline->setVisible(shown.picker->showsHeadline);
        // Cards are matched by position, only up to the shorter of the two lists, so a card the
        // presenter does not describe keeps its previous selection.
        for (std::size_t index = 0; index < deviceCards.size() && index < shown.picker->cards.size(); ++index) {
            deviceCards[index]->setSelected(shown.picker->cards[index].selected);
        }
        unsupportedNote->setVisible(shown.picker->showsUnsupportedNote);
    }

    targetSetup->setVisible(shown.targetSetup.has_value());
    // Without a target setup, the remaining widgets sit inside the hidden targetSetup group, so
    // they are left as they were.
    if (!shown.targetSetup) {
        return;
    }
    const UsbTargetSetup& target = *shown.targetSetup;
    wifiForm->setVisible(target.wifiForm.has_value());
    if (target.wifiForm) {
        refreshWifiForm(*target.wifiForm);
    }
    failure->setVisible(target.failure.has_value());
    if (target.failure) {
        failureTitle->setText(text(target.failure->title));
        failureMessage->setText(text(target.failure->message));
    }
    // A failure replaces both the status row and the install button, whatever statusMessage and
    // showsInstall say.
    statusRow->setVisible(!target.failure && target.statusMessage.has_value());
    statusSpinner->setVisible(target.statusSpinner);
    // A missing status message clears the label, so no stale text remains for the next time the
    // row shows.
    statusMessage->setText(text(target.statusMessage.value_or(std::string())));
    installButton->setVisible(!target.failure && target.showsInstall);
    installButton->setEnabled(target.installEnabled);
}

// Rewrites every Wi-Fi control from the form on each refresh that carries one, but rebuilds the
// notification lines only when their content changes.
void UsbSetupView::refreshWifiForm(const UsbWifiForm& form)
{
    {
        // The combo's signals are blocked while it is cleared and refilled, so its intermediate
        // index changes reach no listener.
        const QSignalBlocker blocker(networkPicker);
        networkPicker->clear();
        for (const UsbWifiNetworkItem& item : form.networks) {
            networkPicker->addItem(text(item.title), text(item.value));
        }
        const int selected = networkPicker->findData(text(form.selectedSsid));
        // Keeps the presenter's SSID selected when it is listed; an SSID not in the list falls
        // back to the first network (index 0), and with no networks, -1 leaves the combo blank.
        networkPicker->setCurrentIndex(selected >= 0 ? selected : (form.networks.empty() ? -1 : 0));
    }
    networkPicker->setEnabled(form.networkPickerEnabled);
    scanButton->setEnabled(form.scanEnabled);
    passwordRow->setEnabled(form.passwordRowEnabled);
    password->setEchoMode(form.passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
    // Only a differing value is written back, because setText would move the cursor to the end
    // while the user is typing in the field.
    if (password->text().toStdString() != form.password) {
        password->setText(text(form.password));
    }
    visibilityButton->setIcon(symbolIcon(QString::fromStdString(form.visibilitySymbol)));
    visibilityButton->setAccessibleName(text(form.visibilityLabel));
    visibilityButton->setToolTip(plainText::toolTip(text(form.visibilityHelp)));
    saveWifi->setEnabled(form.saveEnabled);

    // The count check forces a rebuild whenever the layout holds no lines, as on the first call,
    // even if the notifications compare equal to the stored ones.
    if (form.notifications == shownNotifications && notificationsLayout->count() > 0) {
        return;
    }
    shownNotifications = form.notifications;
    // Removes each layout item and deletes its widget along with it; a rebuild replaces every line
    // rather than patching them.
    while (QLayoutItem* item = notificationsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    using Style = UsbWifiNotification::Style;
    // Each note becomes a right-aligned row: a stretch, then a spinner for progress or a small
    // check circle for verified, then the text, coloured green for verified, red for failed and
    // dimmed otherwise.
    for (const UsbWifiNotification& note : form.notifications) {
        auto* line = new QWidget(notifications);
        auto* lineLayout = row(line, 6);
        lineLayout->addStretch();
        if (note.style == Style::progress) {
            lineLayout->addWidget(new BusyIndicator(BusyIndicator::Size::small, line));
        }
        if (note.style == Style::verified) {
            auto* icon = plainText::label(line);
            icon->setPixmap(checkmarkCircle(14, green, devicePixelRatioF()));
            lineLayout->addWidget(icon);
        }
        auto* words = label(line, QStringLiteral("usbWifiNotification"), text(note.text));
        words->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        scaleFont(words, 0.8);
        if (note.style == Style::verified) {
            setColour(words, green);
        } else if (note.style == Style::failed) {
            setColour(words, red);
        } else {
            dim(words);
        }
        lineLayout->addWidget(words);
        notificationsLayout->addWidget(line);
    }
}

// Separate from UsbSetupView and built on its own UsbSetupPresenter: an or-label above a button
// that starts setting up a new device.
UsbNewDeviceSection::UsbNewDeviceSection(std::unique_ptr<UsbSetupPresenter> model, QWidget* parent)
    : QWidget(parent)
    , setup(std::move(model))
{
    setObjectName(QStringLiteral("newBoardSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* orLabel = label(this, QStringLiteral("usbOrLabel"), QString::fromUtf8(UsbSetupPresenter::orText));
    orLabel->setAlignment(Qt::AlignCenter);
    scaleFont(orLabel, 0.85);
    dim(orLabel);
    layout->addWidget(orLabel);
    setUp = new QPushButton(QString::fromUtf8(UsbSetupPresenter::setUpNewDeviceText), this);
    setUp->setObjectName(QStringLiteral("setUpNewDeviceButton"));
    connect(setUp, &QPushButton::clicked, this, [this] { setup->setUpNewDevice(); });
    layout->addWidget(setUp, 0, Qt::AlignHCenter);
    // The button's enabled state follows setupNewDeviceEnabled; the lambda runs on every changed
    // signal, and once here so the initial state is right.
    const auto refresh = [this] { setUp->setEnabled(setup->setupNewDeviceEnabled()); };
    connect(setup.get(), &UsbSetupPresenter::changed, this, refresh);
    refresh();
}

UsbNewDeviceSection::~UsbNewDeviceSection() = default;

} // namespace tavrik
