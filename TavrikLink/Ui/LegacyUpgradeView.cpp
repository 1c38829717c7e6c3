/*
 * Shows the legacy upgrade screen in a scroll area. It holds a warning card with a title,
 * explanation and instruction, an optional block of migration warnings, and a backup button with
 * its status. Below the card sits the legacy firmware section from DetailPaneFactory. The card's
 * contents come from ConnectionOverlayPresenter::legacyUpgradeCard, fed by the window's controller
 * and the backup path in LegacyUpgradeState. refresh recomputes the card on every change of either
 * source and rebuilds only when the result differs from the card shown.
 */
#include "TavrikLink/Ui/LegacyUpgradeView.hpp"

#include "TavrikLink/Ui/PaneStyle.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/LegacyUpgradeState.hpp"
#include "TavrikLink/Views/WindowPanes.hpp"
#include "TavrikLink/Views/WindowPresenters.hpp"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrik {

namespace {

// A wrapping label whose text the mouse can select.
QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new WrappingLabel(parent, text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

LegacyUpgradeView::LegacyUpgradeView(DetailPaneContext paneContext, QWidget* parent)
    : QScrollArea(parent)
    , context(paneContext)
{
    setObjectName(QStringLiteral("legacyUpgradeView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The wrapped texts fit any width the window allows; without this the vertical bar's arrival
    // brings a needless horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new QWidget(this);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(20);

    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("legacyUpgradeCard"));
    // The card and the firmware section below it get the same 760-pixel maximum width.
    card->setMaximumWidth(760);
    card->setStyleSheet(
        QStringLiteral("#legacyUpgradeCard { background: rgba(255, 149, 0, 26); border-radius: 12px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(10);

    const QColor warningColor(0xe6, 0x7e, 0x00);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new WrappingLabel(card, QString::fromUtf8(ConnectionOverlayPresenter::legacyTitle));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(warningColor.name()));
    // The sign as tall as the title's capitals, level with its first line.
    const int signSize = QFontMetrics(titleFont).capHeight() + 6;
    auto* sign = plainText::label(card);
    sign->setObjectName(QStringLiteral("legacyWarningSign"));
    sign->setPixmap(
        symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), warningColor, signSize).pixmap(signSize, signSize));
    // Fixed to one text line's height, so the top-aligned sign sits beside the title's first line
    // even when the title wraps.
    sign->setFixedHeight(QFontMetrics(titleFont).height());
    titleRow->addWidget(sign, 0, Qt::AlignTop);
    titleRow->addWidget(title, 1);
    cardLayout->addLayout(titleRow);
    cardLayout->addWidget(wrapped(QString::fromUtf8(ConnectionOverlayPresenter::legacyExplanation), card));
    auto* instruction = wrapped(QString::fromUtf8(ConnectionOverlayPresenter::legacyInstruction), card);
    instruction->setForegroundRole(QPalette::PlaceholderText);
    cardLayout->addWidget(instruction);

    warningsBlock = new QWidget(card);
    warningsLayout = new QVBoxLayout(warningsBlock);
    warningsLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->addWidget(warningsBlock);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    saveBackup = new QPushButton(QString::fromUtf8(ConnectionOverlayPresenter::saveMigrationBackupText), card);
    saveBackup->setObjectName(QStringLiteral("saveMigrationBackupButton"));
    saveBackup->setDefault(true);
    // The button only asks the window presenter to save. The status shown beside it comes from
    // refresh, which reads the backup path from LegacyUpgradeState.
    connect(saveBackup, &QPushButton::clicked, this, [this] { context.window.saveMigrationBackup(); });
    row->addWidget(saveBackup);
    backupMark = plainText::label(card);
    backupMark->setObjectName(QStringLiteral("migrationBackupMark"));
    backupMark->setPixmap(symbolIcon(QStringLiteral("checkmark.circle.fill"), paneStyle::successColor()).pixmap(16, 16));
    row->addWidget(backupMark);
    backupStatus = new WrappingLabel(card);
    backupStatus->setObjectName(QStringLiteral("migrationBackupStatus"));
    row->addWidget(backupStatus);
    row->addStretch();
    cardLayout->addLayout(row);
    outer->addWidget(card);

    // The context is copied with the scrolled content as the parent, so the firmware section is
    // owned by the content and scrolls with it.
    DetailPaneContext inner = context;
    inner.parent = content;
    QWidget* firmware = DetailPaneFactory::legacyFirmwareSection(inner);
    firmware->setMaximumWidth(760);
    outer->addWidget(firmware);
    outer->addStretch();
    setWidget(content);

    // Both the window and the legacy state feed the card, so a change in either one runs refresh.
    connect(&context.window, &ContentViewPresenter::changed, this, &LegacyUpgradeView::refresh);
    connect(&context.presenters.panes().legacy(), &LegacyUpgradeState::changed, this, &LegacyUpgradeView::refresh);
    refresh();
}

void LegacyUpgradeView::refresh()
{
    // The backup path is passed on as a std::string, or stays empty when none is recorded.
    std::optional<std::string> backup;
    if (context.presenters.panes().legacy().migrationBackupPath()) {
        backup = context.presenters.panes().legacy().migrationBackupPath()->toStdString();
    }
    const auto next = ConnectionOverlayPresenter::legacyUpgradeCard(context.window.controller(), backup);
    // built makes the first call always draw, even if the first card equals the
    // default-constructed shown. Later calls with an equal card return early and leave the layout
    // untouched.
    if (built && next == shown) {
        return;
    }
    built = true;
    shown = next;
    // Each rebuild starts by emptying the warnings layout, deleting each item's widget along with
    // the item.
    while (QLayoutItem* item = warningsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With no warnings the whole block, divider included, is hidden.
    warningsBlock->setVisible(!shown.warnings.empty());
    if (!shown.warnings.empty()) {
        auto* divider = new QFrame(warningsBlock);
        divider->setFrameShape(QFrame::HLine);
        warningsLayout->addWidget(divider);
        auto* headingRow = new QHBoxLayout;
        headingRow->setSpacing(6);
        auto* sign = plainText::label(warningsBlock);
        sign->setObjectName(QStringLiteral("migrationWarningsSign"));
        sign->setPixmap(symbolIcon(QStringLiteral("wrench.and.screwdriver.fill")).pixmap(16, 16));
        headingRow->addWidget(sign);
        auto* heading
            = plainText::label(warningsBlock, QString::fromUtf8(ConnectionOverlayPresenter::legacyWarningsTitle));
        paneStyle::makeHeadline(heading);
        headingRow->addWidget(heading, 1);
        warningsLayout->addLayout(headingRow);
        for (const std::string& warning : shown.warnings) {
            auto* line = wrapped(QString::fromStdString(warning), warningsBlock);
            line->setForegroundRole(QPalette::PlaceholderText);
            warningsLayout->addWidget(line);
        }
    }
    // The check mark shows only when a saved backup's name is present.
    backupMark->setVisible(shown.savedBackupName.has_value());
    if (shown.savedBackupName) {
        backupStatus->setText(QString::fromStdString(*shown.savedBackupName));
        backupStatus->setForegroundRole(QPalette::WindowText);
        paneStyle::setTextColor(backupStatus, paneStyle::successColor());
    } else {
        backupStatus->setText(QString::fromUtf8(ConnectionOverlayPresenter::backupRequiredText));
        // The default palette removes the success colour set in the other branch, and then the
        // placeholder role applies.
        backupStatus->setPalette(QPalette());
        backupStatus->setForegroundRole(QPalette::PlaceholderText);
    }
}

} // namespace tavrik
