/*
 * Builds a scrolling settings pane from a presenter: an error line, a mute checkbox, a kill-switch
 * section and a slot for a Wi-Fi section, stacked in one column. The constructor creates every
 * widget once and wires each user action straight to a presenter call. refresh then reads the
 * presenter's current state and sets visibility, text, checked and enabled states, so the widgets
 * keep no state of their own. refresh runs once at the end of construction and again on every
 * changed signal. setWifiSection swaps the widget filling the Wi-Fi slot, starting with a
 * placeholder, and scrollToWifiSection jumps there when the presenter asks.
 */
#include "TavrikLink/Ui/SettingsPane.hpp"

#include "TavrikLink/Ui/PaneStyle.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/SettingsPanePresenter.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavrik {
namespace {

// Caps the kill-switch and Wi-Fi sections at this width, so their text stays in a readable column
// in a wide window.
constexpr int sectionMaximumWidth = 560;

// Texts that may run to several lines are all made through this helper, as WrappingLabel.
QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    return new WrappingLabel(parent, text);
}

} // namespace

WifiSettingsSectionPlaceholder::WifiSettingsSectionPlaceholder(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wifiSettingsSectionPlaceholder"));
}

SettingsPane::SettingsPane(SettingsPanePresenter& presenter, QWidget* parent)
    : QScrollArea(parent)
    , presenter(presenter)
{
    setObjectName(QStringLiteral("settingsPane"));
    // A resizable content widget follows the viewport's width; with the horizontal bar always off,
    // wide content reflows instead of scrolling sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 24, 8);
    column->setSpacing(16);

    auto* title = plainText::label(content, SettingsPanePresenter::title());
    paneStyle::makeTitle(title, 1.3);
    column->addWidget(title);

    // Starts empty; refresh fills it and hides it whenever the presenter has no error.
    settingsError = wrappedLabel(QString(), content);
    settingsError->setObjectName(QStringLiteral("settingsError"));
    paneStyle::setTextColor(settingsError, paneStyle::failureColor());
    column->addWidget(settingsError);

    mute = new QCheckBox(SettingsPanePresenter::muteTitle(), content);
    // clicked, not toggled: setChecked in refresh does not emit clicked, so showing the
    // presenter's value never echoes back as a new setting.
    connect(mute, &QCheckBox::clicked, this, [this](bool checked) { this->presenter.setMuteNonAlarmSounds(checked); });
    column->addWidget(mute);

    auto* muteCaption = wrappedLabel(SettingsPanePresenter::muteCaption(), content);
    paneStyle::makeCaption(muteCaption);
    paneStyle::makeSecondary(muteCaption);
    column->addWidget(muteCaption);
    column->addWidget(paneStyle::divider(content));

    auto* killSwitch = new QWidget(content);
    killSwitch->setMaximumWidth(sectionMaximumWidth);
    auto* killSwitchColumn = new QVBoxLayout(killSwitch);
    killSwitchColumn->setContentsMargins(0, 0, 0, 0);
    killSwitchColumn->setSpacing(10);

    auto* killSwitchTitle = plainText::label(killSwitch, SettingsPanePresenter::killSwitchTitle());
    paneStyle::makeHeadline(killSwitchTitle);
    killSwitchColumn->addWidget(killSwitchTitle);
    auto* killSwitchCaption = wrappedLabel(SettingsPanePresenter::killSwitchCaption(), killSwitch);
    paneStyle::makeCaption(killSwitchCaption);
    paneStyle::makeSecondary(killSwitchCaption);
    killSwitchColumn->addWidget(killSwitchCaption);

    // Shown in place of the configured block when the kill switch is unsupported; refresh keeps
    // exactly one of the two visible.
    unsupportedText = wrappedLabel(SettingsPanePresenter::killSwitchUnsupportedText(), killSwitch);
    paneStyle::makeCaption(unsupportedText);
    paneStyle::makeSecondary(unsupportedText);
    killSwitchColumn->addWidget(unsupportedText);

    configured = new QWidget(killSwitch);
    auto* configuredColumn = new QVBoxLayout(configured);
    configuredColumn->setContentsMargins(0, 0, 0, 0);
    configuredColumn->setSpacing(10);

    auto* tagBlock = new QVBoxLayout;
    tagBlock->setSpacing(3);
    // noTagText and the name and UID labels are never shown together; refresh picks by
    // hasKillSwitchTag.
    noTagText = plainText::label(configured, SettingsPanePresenter::noKillSwitchText());
    paneStyle::makeSecondary(noTagText);
    tagBlock->addWidget(noTagText);
    tagName = new WrappingLabel(configured);
    tagBlock->addWidget(tagName);
    tagUid = new WrappingLabel(configured);
    // The UID can be selected with the mouse and copied, and is set in the fixed-pitch system font
    // at 85% of the pane's size.
    tagUid->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.85);
    tagUid->setFont(mono);
    paneStyle::makeSecondary(tagUid);
    tagBlock->addWidget(tagUid);
    configuredColumn->addLayout(tagBlock);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // No text yet: the title depends on the scan state, so refresh sets it every time.
    scan = new QPushButton(configured);
    connect(scan, &QPushButton::clicked, this, [this] { this->presenter.beginKillSwitchScan(); });
    remove = new QPushButton(SettingsPanePresenter::removeTitle(), configured);
    connect(remove, &QPushButton::clicked, this, [this] { this->presenter.removeKillSwitchTag(); });
    cancel = new QPushButton(SettingsPanePresenter::cancelTitle(), configured);
    connect(cancel, &QPushButton::clicked, this, [this] { this->presenter.cancelKillSwitchScan(); });
    buttons->addWidget(scan);
    buttons->addWidget(remove);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    configuredColumn->addLayout(buttons);

    statusRow = new QWidget(configured);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusProgress = new QProgressBar(statusRow);
    // A range of 0 to 0 makes QProgressBar show a busy animation instead of a percentage.
    statusProgress->setRange(0, 0);
    statusProgress->setTextVisible(false);
    // A short busy bar: Qt Widgets has no spinning indicator.
    statusProgress->setFixedSize(56, 8);
    statusLayout->addWidget(statusProgress, 0, Qt::AlignVCenter);
    statusText = wrappedLabel(QString(), statusRow);
    paneStyle::makeCaption(statusText);
    statusLayout->addWidget(statusText, 1);
    configuredColumn->addWidget(statusRow);

    killSwitchColumn->addWidget(configured);
    column->addWidget(killSwitch);

    // Kept as members so refresh can hide the divider and the container together.
    wifiDivider = paneStyle::divider(content);
    column->addWidget(wifiDivider);
    wifiContainer = new QWidget(content);
    wifiContainer->setObjectName(QStringLiteral("wifi-settings"));
    wifiContainer->setMaximumWidth(sectionMaximumWidth);
    wifiLayout = new QVBoxLayout(wifiContainer);
    wifiLayout->setContentsMargins(0, 0, 0, 0);
    wifiLayout->setSpacing(10);
    column->addWidget(wifiContainer);
    // The stretch keeps the sections at the top when the content is shorter than the viewport.
    column->addStretch(1);
    setWidget(content);

    // The placeholder goes in through setWifiSection like any section, so it is removed and
    // deleted when a real one replaces it.
    setWifiSection(new WifiSettingsSectionPlaceholder);

    connect(&presenter, &SettingsPanePresenter::changed, this, &SettingsPane::refresh);
    connect(&presenter, &SettingsPanePresenter::wifiSettingsScrollRequested, this, &SettingsPane::scrollToWifiSection);
    // Sets the initial state before any changed signal arrives.
    refresh();
}

void SettingsPane::setWifiSection(QWidget* section)
{
    // deleteLater defers the deletion to the event loop, so a call made from inside the old
    // section's own signal handler does not destroy it mid-call.
    if (wifiSectionWidget) {
        wifiLayout->removeWidget(wifiSectionWidget);
        wifiSectionWidget->deleteLater();
    }
    // A null section is allowed and leaves the slot empty.
    wifiSectionWidget = section;
    if (section) {
        wifiLayout->addWidget(section);
        // A widget added to a pane already on screen stays hidden unless told otherwise.
        section->show();
    }
}

void SettingsPane::refresh()
{
    settingsError->setVisible(presenter.settingsError().has_value());
    // With no error the label is hidden and its text set to an empty string.
    settingsError->setText(QString::fromStdString(presenter.settingsError().value_or(std::string())));
    mute->setChecked(presenter.muteNonAlarmSounds());

    const bool supported = presenter.killSwitchSupported();
    unsupportedText->setVisible(!supported);
    // Only one of unsupportedText and configured is visible at a time.
    configured->setVisible(supported);
    noTagText->setVisible(!presenter.hasKillSwitchTag());
    tagName->setVisible(presenter.hasKillSwitchTag());
    tagUid->setVisible(presenter.hasKillSwitchTag());
    tagName->setText(presenter.killSwitchNameText());
    tagUid->setText(presenter.killSwitchUidText());

    scan->setText(presenter.scanButtonTitle());
    scan->setEnabled(presenter.scanButtonEnabled());
    remove->setVisible(presenter.removeButtonVisible());
    remove->setEnabled(presenter.removeButtonEnabled());
    cancel->setVisible(presenter.cancelButtonVisible());

    statusRow->setVisible(presenter.statusRowVisible());
    statusProgress->setVisible(presenter.statusShowsProgress());
    statusText->setText(presenter.killSwitchScanStatusText());
    // The colour is set on both branches, so a status that was an error returns to the secondary
    // colour once it no longer is.
    if (presenter.statusIsError()) {
        paneStyle::setTextColor(statusText, paneStyle::failureColor());
    } else {
        paneStyle::makeSecondary(statusText);
    }

    wifiDivider->setVisible(presenter.wifiSectionVisible());
    wifiContainer->setVisible(presenter.wifiSectionVisible());
}

void SettingsPane::scrollToWifiSection()
{
    if (!presenter.wifiSectionVisible()) {
        return;
    }
    // The container's y is its offset inside the scrolled content widget, so this brings its top
    // to the top of the viewport; QScrollBar clamps a value beyond its maximum.
    verticalScrollBar()->setValue(wifiContainer->y());
}

} // namespace tavrik
