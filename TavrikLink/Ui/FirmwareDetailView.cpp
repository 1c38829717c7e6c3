/*
 * Lays out the firmware detail. From top to bottom: a title and summary, a box of source rows, a
 * box of asset rows or a missing-asset note, a progress bar with status and byte counts, and the
 * Refresh, Install and Cancel buttons. setDetail redraws everything from a FirmwareDetailPresenter
 * snapshot, while button clicks go to the callbacks in FirmwareDetailActions. bind ties both to a
 * FirmwarePanePresenter: it copies the actions once and redraws on every changed signal.
 */
#include "TavrikLink/Ui/FirmwareDetailView.hpp"

#include "TavrikLink/Ui/PaneStyle.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/FirmwarePanePresenter.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrik {
namespace {

// The progress bar's range is 0 to this value, so a fraction of 0.4567 shows as 457 after
// rounding.
constexpr int progressSteps = 1000;

QFrame* makeBox(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("firmwareBox"));
    // A rounded panel in the colour text fields use.
    box->setStyleSheet(QStringLiteral("QFrame#firmwareBox { background-color: palette(base); border-radius: 12px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    return box;
}

void clearLayout(QLayout* layout)
{
    // Deletes each item's widget as well as the item. For a spacer, widget() is null, and deleting
    // null does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

FirmwareDetailView::FirmwareDetailView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firmwareDetailView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* title = plainText::label(this, FirmwareDetailPresenter::title());
    paneStyle::makeTitle(title, 1.3);
    column->addWidget(title);
    auto* summary = new WrappingLabel(this, FirmwareDetailPresenter::summary());
    paneStyle::makeSecondary(summary);
    column->addWidget(summary);

    sourceBox = makeBox(this);
    column->addWidget(sourceBox);
    assetBox = makeBox(this);
    column->addWidget(assetBox);
    missingAsset = new WrappingLabel(this);
    column->addWidget(missingAsset);

    auto* status = new QVBoxLayout;
    status->setSpacing(8);
    progress = new QProgressBar(this);
    progress->setRange(0, progressSteps);
    progress->setTextVisible(false);
    // Hidden without a total, and then it takes no room: the status line sits right under the boxes.
    status->addWidget(progress);
    auto* statusRow = new QHBoxLayout;
    statusMessage = new WrappingLabel(this);
    statusMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(statusMessage, 1);
    byteCounts = plainText::label(this);
    paneStyle::makeSecondary(byteCounts);
    statusRow->addWidget(byteCounts, 0, Qt::AlignTop);
    status->addLayout(statusRow);
    column->addLayout(status);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    refresh = new QPushButton(FirmwareDetailPresenter::refreshTitle(), this);
    // Clicks before setActions or bind find empty callbacks and do nothing.
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (actions.onRefresh) {
            actions.onRefresh();
        }
    });
    install = new QPushButton(this);
    install->setDefault(true);
    connect(install, &QPushButton::clicked, this, [this] {
        if (actions.onInstall) {
            actions.onInstall();
        }
    });
    cancel = new QPushButton(FirmwareDetailPresenter::cancelTitle(), this);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (actions.onCancel) {
            actions.onCancel();
        }
    });
    buttons->addWidget(refresh);
    buttons->addWidget(install);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    // A snapshot built from default values gives every widget its starting state before any
    // presenter is bound.
    setDetail(FirmwareDetailPresenter(FirmwareDetailValues {}));
}

void FirmwareDetailView::setDetail(const FirmwareDetailPresenter& detail)
{
    // Status updates arrive with every acknowledged chunk; the boxes are rebuilt only when their
    // rows change.
    const auto sourceRows = detail.sourceRows();
    // Rebuilding deletes and recreates the selectable value labels, which would drop any text the
    // user has selected. Comparing with the rows last shown avoids that.
    if (shownSourceRows != sourceRows) {
        fillBox(sourceBox, sourceRows);
        shownSourceRows = sourceRows;
    }
    const auto assetRows = detail.assetRows();
    if (shownAssetRows != assetRows) {
        fillBox(assetBox, assetRows);
        shownAssetRows = assetRows;
    }
    // Exactly one of the asset box and the missing-asset note is visible.
    assetBox->setVisible(detail.hasAsset());
    missingAsset->setVisible(!detail.hasAsset());
    missingAsset->setText(detail.missingAssetText());

    // Clamping keeps out-of-range fractions on the bar: 1.2 shows as 1000 and -0.1 as 0.
    progress->setValue(static_cast<int>(std::lround(std::clamp(detail.progress(), 0.0, 1.0) * progressSteps)));
    progress->setVisible(detail.progressVisible());
    statusMessage->setText(detail.statusMessage());
    switch (detail.statusTone()) {
    case FirmwareDetailPresenter::StatusTone::success:
        paneStyle::setTextColor(statusMessage, paneStyle::successColor());
        break;
    case FirmwareDetailPresenter::StatusTone::failure:
        paneStyle::setTextColor(statusMessage, paneStyle::failureColor());
        break;
    case FirmwareDetailPresenter::StatusTone::normal:
        // Gives the label the view's own palette, replacing a colour that an earlier success or
        // failure tone may have set.
        statusMessage->setPalette(palette());
        break;
    }
    const auto counts = detail.byteCountText();
    byteCounts->setVisible(counts.has_value());
    // With no counts the label is hidden, and its old text is cleared.
    byteCounts->setText(counts.value_or(QString()));

    install->setVisible(detail.installVisible());
    install->setText(detail.installTitle());
    install->setEnabled(detail.installEnabled());
    cancel->setVisible(detail.cancelVisible());
}

void FirmwareDetailView::setActions(FirmwareDetailActions newActions)
{
    actions = std::move(newActions);
}

void FirmwareDetailView::bind(FirmwarePanePresenter& presenter)
{
    setActions(presenter.actions());
    // Captures the presenter by reference. Qt drops this connection when either the presenter or
    // this view is destroyed.
    connect(&presenter, &FirmwarePanePresenter::changed, this, [this, &presenter] { setDetail(presenter.detail()); });
    setDetail(presenter.detail());
}

void FirmwareDetailView::fillBox(QFrame* box, const std::vector<FirmwareDetailPresenter::Row>& rows)
{
    // Old cells are removed first. Each row then becomes a secondary caption above a selectable,
    // wrapping value.
    clearLayout(box->layout());
    for (const auto& row : rows) {
        auto* cell = new QWidget(box);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(2);
        auto* label = plainText::label(cell, row.label);
        paneStyle::makeSecondary(label);
        paneStyle::makeCaption(label);
        auto* value = new WrappingLabel(cell, row.value);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cellColumn->addWidget(label);
        cellColumn->addWidget(value);
        box->layout()->addWidget(cell);
    }
}

} // namespace tavrik
