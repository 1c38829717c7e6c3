/*
 * Builds the settings section that lists the saved Wi-Fi networks of a WifiSettingsPresenter and
 * offers add, remove, edit and check buttons. The presenter holds the state: build wires the
 * list's selection and each button to presenter calls. The presenter's changed signal drives
 * redraw, which discards and rebuilds every row and then re-derives the selection, button states
 * and message line. The redrawing flag separates the two directions, so selection changes that
 * redraw itself causes are not sent back to the presenter.
 */
#include "TavrikLink/Ui/WifiSettingsSection.hpp"

#include "TavrikLink/Ui/ElidedLabel.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/WifiSettingsPresenter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrik {

namespace {

// Uses the view's explicit length, so the text need not end in a null byte.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Scales the point size, e.g. a 13-point base becomes 11.05 points.
QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// One list row: a network symbol, the name above a smaller status line, and a closing mark whose
// icon follows the same status as the line.
QWidget* savedNetworkRow(const WifiCredentialSummary& credential, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(8);
    const QColor secondary = row->palette().color(QPalette::PlaceholderText);
    auto* symbol = plainText::label(row);
    symbol->setPixmap(symbolIcon(QStringLiteral("wifi"), secondary).pixmap(16, 16));
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The device's name for the network: shortened to the row, whole in its tooltip.
    auto* ssid = new ElidedLabel(QString(), Qt::ElideRight, row);
    ssid->setTextAndToolTip(QString::fromStdString(credential.ssid));
    ssid->setObjectName(QStringLiteral("wifiSsid"));
    texts->addWidget(ssid);
    // Worked out once, so the status line and the mark cannot disagree.
    const auto status = WifiSettingsPresenter::status(credential);
    auto* line = plainText::label(row, qs(WifiSettingsPresenter::statusLine(status)));
    line->setObjectName(QStringLiteral("wifiStatusLine"));
    line->setFont(captionFont(line->font()));
    line->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    auto* mark = plainText::label(row);
    // Each of the three statuses gets its own symbol; the verified one shares the muted colour of
    // the network symbol.
    switch (status) {
    case WifiSettingsPresenter::SavedStatus::lastSuccessful:
        mark->setPixmap(symbolIcon(QStringLiteral("checkmark.circle.fill"), QColor(0x28, 0xa7, 0x45)).pixmap(16, 16));
        break;
    case WifiSettingsPresenter::SavedStatus::verified:
        mark->setPixmap(symbolIcon(QStringLiteral("checkmark.circle"), secondary).pixmap(16, 16));
        break;
    case WifiSettingsPresenter::SavedStatus::unverified:
        mark->setPixmap(symbolIcon(QStringLiteral("exclamationmark.circle"), QColor(0xff, 0x95, 0x00)).pixmap(16, 16));
        break;
    }
    layout->addWidget(mark);
    return row;
}

} // namespace

// Parents the presenter to the section, so Qt deletes it with the section; model must not be null.
WifiSettingsSection::WifiSettingsSection(WifiSettingsPresenter* model, QWidget* parent)
    : QWidget(parent)
    , wifi(model)
{
    wifi->setParent(this);
    build();
}

void WifiSettingsSection::build()
{
    setObjectName(QStringLiteral("wifiSettingsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = plainText::label(this, qs(WifiSettingsPresenter::title));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    auto* explanation = new WrappingLabel(this, qs(WifiSettingsPresenter::explanation));
    explanation->setFont(captionFont(explanation->font()));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    networks = new QListWidget(this);
    networks->setObjectName(QStringLiteral("savedWifiNetworks"));
    networks->setMinimumHeight(150);
    networks->setMaximumHeight(240);
    networks->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(networks);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addWifiNetwork"));
    add->setIcon(symbolIcon(QStringLiteral("plus")));
    add->setToolTip(QStringLiteral("Add Wi-Fi network"));
    controls->addWidget(add);
    remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("removeWifiNetwork"));
    remove->setIcon(symbolIcon(QStringLiteral("minus")));
    remove->setToolTip(QStringLiteral("Remove selected Wi-Fi network"));
    controls->addWidget(remove);
    edit = new QPushButton(QStringLiteral("Edit\u2026"), this);
    edit->setObjectName(QStringLiteral("editWifiNetwork"));
    controls->addWidget(edit);
    controls->addStretch();
    check = new QPushButton(QStringLiteral("Check Now"), this);
    check->setObjectName(QStringLiteral("checkWifiNetworks"));
    controls->addWidget(check);
    layout->addLayout(controls);

    messageRow = new QWidget(this);
    auto* messageLayout = new QHBoxLayout(messageRow);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(6);
    progress = new QProgressBar(messageRow);
    // A range of zero to zero makes the bar a busy indicator with no value.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 8);
    messageLayout->addWidget(progress);
    message = new WrappingLabel(messageRow);
    message->setObjectName(QStringLiteral("wifiSettingsMessage"));
    message->setFont(captionFont(message->font()));
    message->setForegroundRole(QPalette::PlaceholderText);
    messageLayout->addWidget(message, 1);
    layout->addWidget(messageRow);
    // Extra height goes below the content, never between its rows.
    layout->addStretch();

    // Follows the selection, not the current row: the list takes a current row of its own when it
    // gets the focus (say, when the button that had it is disabled), which is no choice of the user.
    connect(networks, &QListWidget::itemSelectionChanged, this, [this] {
        // clear and setCurrentRow inside redraw emit this signal; passing those on would clear or
        // reset the presenter's selection while redraw is still reading it.
        if (redrawing) {
            return;
        }
        const auto chosen = networks->selectedItems();
        // The item's row is also the credential's index, because redraw adds one item per saved
        // credential in the same order. E.g. the second row picks saved[1].ssid. On an empty list
        // the only item cannot be selected, and a row out of range selects nothing.
        const int row = chosen.isEmpty() ? -1 : networks->row(chosen.constFirst());
        const auto saved = wifi->inputs().savedWifiCredentials;
        if (row >= 0 && row < static_cast<int>(saved.size())) {
            wifi->select(saved[static_cast<std::size_t>(row)].ssid);
        } else {
            wifi->select(std::nullopt);
        }
    });
    connect(add, &QToolButton::clicked, this, [this] { wifi->beginAddingWifiCredential(); });
    connect(remove, &QToolButton::clicked, this, [this] { wifi->askToRemoveSelectedWifiCredential(); });
    connect(edit, &QPushButton::clicked, this, [this] { wifi->beginEditingSelectedWifiCredential(); });
    connect(check, &QPushButton::clicked, this, [this] { wifi->checkNow(); });
    connect(wifi, &WifiSettingsPresenter::changed, this, &WifiSettingsSection::redraw);
    // Draws once straight away, so the section shows the presenter's state before its first
    // change.
    redraw();
}

// Rebuilds every row and its item widget on each change instead of updating rows in place.
void WifiSettingsSection::redraw()
{
    // Set for the whole rebuild so the selection handler ignores the signals the rebuild causes.
    redrawing = true;
    const auto inputs = wifi->inputs();
    const auto& selected = wifi->state().selectedWifiCredentialSsid;
    networks->clear();
    if (inputs.savedWifiCredentials.empty()) {
        // NoItemFlags makes the placeholder unselectable, so it never yields a row for the
        // presenter.
        auto* item = new QListWidgetItem(qs(WifiSettingsPresenter::emptyListText), networks);
        item->setFlags(Qt::NoItemFlags);
        item->setForeground(palette().color(QPalette::PlaceholderText));
    }
    // Row of the presenter's selected network in the new list, or -1; with a repeated name the
    // last matching row wins, because the loop keeps overwriting it.
    int current = -1;
    for (const auto& credential : inputs.savedWifiCredentials) {
        auto* item = new QListWidgetItem(networks);
        item->setData(Qt::UserRole, QString::fromStdString(credential.ssid));
        QWidget* row = savedNetworkRow(credential, networks);
        // The row asks for no more width than it needs at least: the list gives it its own width,
        // and a long name is shortened rather than scrolled to.
        item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
        networks->setItemWidget(item, row);
        if (selected && *selected == credential.ssid) {
            current = networks->count() - 1;
        }
    }
    // In single-selection mode, setting the current row also selects it; without a match, any
    // leftover selection is cleared.
    if (current >= 0) {
        networks->setCurrentRow(current);
    } else {
        networks->clearSelection();
    }
    // Enablement is decided by the presenter and asked afresh on each redraw.
    add->setEnabled(wifi->canAdd());
    remove->setEnabled(wifi->canRemove());
    edit->setEnabled(wifi->canEdit());
    check->setEnabled(wifi->canCheck());
    const auto text = wifi->sectionMessage();
    // Without a message the whole row, spinner included, is hidden and the label is emptied.
    messageRow->setVisible(text.has_value());
    message->setText(QString::fromStdString(text.value_or(std::string())));
    progress->setVisible(wifi->sectionShowsProgress());
    redrawing = false;
}

} // namespace tavrik
