#include "TavrikLink/Ui/ContentView.hpp"

#include "TavrikLink/Ui/AfterFirstFrame.hpp"
#include "TavrikLink/Ui/BoundView.hpp"
#include "TavrikLink/Ui/ConnectionOverlayView.hpp"
#include "TavrikLink/Ui/ElidedLabel.hpp"
#include "TavrikLink/Ui/LegacyUpgradeView.hpp"
#include "TavrikLink/Ui/LogDrawerView.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/UserActivityMonitor.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "TavrikLink/Views/LogDrawerModel.hpp"
#include "TavrikLink/Views/TavrikViewCommands.hpp"
#include "TavrikLink/Views/WindowPanes.hpp"
#include "TavrikLink/Views/WindowPresenters.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tavrik {

namespace {

QFrame* verticalDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(18);
    return line;
}

// The title bar's captions are a little smaller than the window's text.
QFont captionFont(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// As wide as its text where the title bar has room, shortened where it has not: no name, step or
// version the device reports, however long, sets the window's width.
ElidedLabel* caption(QWidget* parent, const QString& name)
{
    auto* label = new ElidedLabel(QString(), Qt::ElideRight, parent);
    label->setObjectName(name);
    label->setFont(captionFont(label->font()));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

// The widest width that, given to every text wider than it, fits them all in `room`; none when they
// fit whole.
int sharedWidth(std::vector<int> widths, int room)
{
    std::ranges::sort(widths);
    for (std::size_t index = 0; index < widths.size(); ++index) {
        const int even = room / static_cast<int>(widths.size() - index);
        if (widths[index] > even) {
            return even;
        }
        room -= widths[index];
    }
    return QWIDGETSIZE_MAX;
}

// The main content asks only for its minimum width, so that the log drawer beside it gets its width
// from the panes and the window keeps the size the user gave it.
class MainContentStack : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override { return { minimumSizeHint().width(), QStackedWidget::sizeHint().height() }; }
};

} // namespace

ContentView::ContentView(Environment env, QWidget* parent)
    : QWidget(parent)
    , environment(env)
    , window(&env.presenters.window())
    , log(&env.presenters.log())
{
    setObjectName(QStringLiteral("contentView"));
    ContentViewPresenter::Actions& actions = window->actions();
    activity = std::make_unique<UserActivityMonitor>([this] { window->recordUserInteraction(); });
    actions.startActivityMonitoring = [this] { activity->start(); };
    actions.stopActivityMonitoring = [this] { activity->stop(); };
    actions.finishEditing = [this] { BoundView::finishEditingBelow(this); };

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    stack = new MainContentStack(this);
    // Each page is built the first time it is shown, once the window appears: a start that looks
    // for a device shows the load page first, a start with data the split view, and building a
    // page the first frame does not show costs a good part of that frame.
    outer->addWidget(stack, 1);
    drawer = new LogDrawerView(*window, *log, this);
    outer->addWidget(drawer);

    alerts = std::make_unique<WindowAlertView>(window->alerts(), this);

    // The View menu's item toggles this window's drawer.
    environment.viewCommands.publish([this] { window->toggleLogDrawer(); }, window->state().logDrawerExpanded);
    shownDataDeviceChanges = window->state().dataDeviceChanges;
    connect(window, &ContentViewPresenter::changed, this, &ContentView::refresh);
    refresh();
}

ContentView::~ContentView()
{
    window->actions().finishEditing = nullptr;
    if (window->hasAppeared()) {
        window->disappear();
    }
    environment.viewCommands.withdraw();
    // The alert view and the panes hold on to the presenter: they go first.
    alerts.reset();
    delete stack;
    stack = nullptr;
    delete drawer;
    drawer = nullptr;
    // The window's user-activity actions point into this view.
    window->actions().startActivityMonitoring = nullptr;
    window->actions().stopActivityMonitoring = nullptr;
}

WindowPanes& ContentView::panes()
{
    return environment.presenters.panes();
}

QWidget* ContentView::buildSplit()
{
    auto* split = new QSplitter(Qt::Horizontal, stack);
    split->setObjectName(QStringLiteral("navigationSplit"));
    split->setChildrenCollapsible(false);
    sidebarView = new SidebarView(*window, environment.clock, split);
    split->addWidget(sidebarView);
    // Delete on a routine's or tag's row does what that pane's Delete button does, asking first
    // where the button asks.
    connect(sidebarView, &SidebarView::deleteRequested, this, [this](const SidebarPresenter::Row& row) {
        SidebarPresenter::activate(*window, row);
        const bool routine = row.kind == SidebarPresenter::RowKind::routine;
        if (detail) {
            auto* button = detail->findChild<QAbstractButton*>(
                routine ? QStringLiteral("deleteRoutineButton") : QStringLiteral("deleteTagButton"));
            if (button && button->isEnabled()) {
                button->click();
            }
        }
    });

    auto* column = new QWidget(split);
    // The title-bar strip and its rule span the column from the sidebar's edge; only the detail pane
    // keeps 8 points from it.
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    titleBar = new QWidget(column);
    titleBar->setObjectName(QStringLiteral("titleBarStrip"));
    titleBar->setFixedHeight(52);
    auto* bar = new QHBoxLayout(titleBar);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(12);
    bar->addStretch();
    routineStatus = new QWidget(titleBar);
    auto* routineLayout = new QVBoxLayout(routineStatus);
    routineLayout->setContentsMargins(0, 0, 0, 0);
    routineLayout->setSpacing(0);
    routineName = caption(routineStatus, QStringLiteral("activeRoutineName"));
    QFont headline = routineStatus->font();
    headline.setBold(true);
    routineName->setFont(headline);
    routineLine = caption(routineStatus, QStringLiteral("activeRoutineLine"));
    routineLayout->addWidget(routineName);
    routineLayout->addWidget(routineLine);
    bar->addWidget(routineStatus);
    simulator = caption(titleBar, QStringLiteral("simulatorStatus"));
    bar->addWidget(simulator);
    firmwareDivider = verticalDivider(titleBar);
    bar->addWidget(firmwareDivider);
    firmware = caption(titleBar, QStringLiteral("deviceFirmwareStatus"));
    bar->addWidget(firmware);
    syncDivider = verticalDivider(titleBar);
    bar->addWidget(syncDivider);
    syncStatus = caption(titleBar, QStringLiteral("syncStatus"));
    bar->addWidget(syncStatus);
    refusalDivider = verticalDivider(titleBar);
    bar->addWidget(refusalDivider);
    // The device's own words may be long: shortened here, whole in the tooltip and the log; they
    // take the room the others leave.
    refusal = caption(titleBar, QStringLiteral("deviceRefusalStatus"));
    refusal->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refusal->setStyleSheet(QStringLiteral("color: #d70015;"));
    bar->addWidget(refusal, 1);
    countdownDivider = verticalDivider(titleBar);
    bar->addWidget(countdownDivider);
    countdown = caption(titleBar, QStringLiteral("idleCountdownStatus"));
    bar->addWidget(countdown);
    bluetoothDivider = verticalDivider(titleBar);
    bar->addWidget(bluetoothDivider);
    bluetooth = caption(titleBar, QStringLiteral("bluetoothStatus"));
    bar->addWidget(bluetooth);
    bar->addStretch();
    // The icon is looked up in the theme (the first look-up reads all the theme's folders) only when
    // the button is first measured, which is after the window has gone to the screen
    // (TavrikLinkApplication::show).
    disconnect = new QPushButton(symbolIcon(QStringLiteral("eject")), QStringLiteral("Disconnect Tavrik"), titleBar);
    disconnect->setObjectName(QStringLiteral("disconnectButton"));
    connect(disconnect, &QPushButton::clicked, this, [this] { window->eject(); });
    bar->addWidget(disconnect);
    columnLayout->addWidget(titleBar);
    titleBar->installEventFilter(this);
    auto* rule = new QFrame(column);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    columnLayout->addWidget(rule);

    auto* detailArea = new QWidget(column);
    detailHost = new QVBoxLayout(detailArea);
    detailHost->setContentsMargins(8, 8, 0, 8);
    columnLayout->addWidget(detailArea, 1);
    split->addWidget(column);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({ 220, 680 });
    return split;
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == titleBar && event->type() == QEvent::Resize) {
        fitTitleBar();
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::fitTitleBar()
{
    // Short of room, the longest texts give way first, down to a width they share: a layout would
    // take from every text alike, and a long step would squeeze "Tavrik 1.4" to "Ta…".
    QLayout* bar = titleBar->layout();
    const QMargins margins = bar->contentsMargins();
    int room = titleBar->width() - margins.left() - margins.right();
    std::vector<QWidget*> texts;
    std::vector<int> widths;
    int shown = 0;
    for (int index = 0; index < bar->count(); ++index) {
        QLayoutItem* item = bar->itemAt(index);
        if (item->isEmpty()) {
            continue;
        }
        room -= shown++ > 0 ? bar->spacing() : 0;
        QWidget* widget = item->widget();
        if (widget == routineStatus || qobject_cast<ElidedLabel*>(widget)) {
            texts.push_back(widget);
            widths.push_back(widget->sizeHint().width());
        } else {
            room -= item->sizeHint().width();
        }
    }
    const int width = sharedWidth(std::move(widths), room);
    for (QWidget* text : texts) {
        text->setMaximumWidth(std::max(text->minimumSizeHint().width(), width));
    }
}

QWidget* ContentView::mainContent() const
{
    return stack ? stack->currentWidget() : nullptr;
}

void ContentView::refresh()
{
    environment.presenters.panes().windowChanged();
    if (shownOnce) {
        showMainContent();
    }

    // Another device's data took the place of those shown: no control of the pane keeps the
    // keyboard, nor is handed it back when the pane shows again (the stack gives a page back the
    // control it last had), so that no key reaches the other device. The same device's data read
    // again keep it.
    if (const int changes = window->state().dataDeviceChanges; changes != shownDataDeviceChanges) {
        shownDataDeviceChanges = changes;
        if (QWidget* keyboard = detail ? detail->focusWidget() : nullptr) {
            keyboard->clearFocus();
        }
    }

    const auto content = window->detailContent();
    using Detail = ContentViewPresenter::DetailContent;
    const auto routine = [](Detail shown) { return shown == Detail::routinePane || shown == Detail::routineEmptyState; };
    if (splitPage && detail && shownDetail && content != *shownDetail && routine(content) && routine(*shownDetail)) {
        // The routine pane shows its own empty state: choosing a routine, or losing it, keeps the
        // pane, which follows the selection itself.
        shownDetail = content;
        detail->setObjectName(DetailPaneFactory::routinePaneName(content));
    } else if (splitPage && content != shownDetail) {
        shownDetail = content;
        if (detail) {
            detailHost->removeWidget(detail);
            detail->deleteLater();
        }
        detail = DetailPaneFactory::detailPane(content, { environment.presenters, *window, detailHost->parentWidget() });
        detailHost->addWidget(detail);
        // Shown now, in the frame being laid out, rather than queued for a later one.
        detail->show();
    }

    const auto& state = window->state();
    drawer->setVisible(state.logDrawerExpanded);
    drawer->setPreferredWidth(static_cast<int>(state.logDrawerWidth));
    environment.viewCommands.setLogDrawerExpanded(state.logDrawerExpanded);
    refreshTitleBar();
    refreshSheets();
}

void ContentView::showMainContent()
{
    using Main = ContentViewPresenter::MainContent;
    const Main main = window->mainContent();
    QWidget*& page = main == Main::legacyUpgrade ? legacyPage : main == Main::loadOverlay ? overlayPage : splitPage;
    if (!page) {
        const DetailPaneContext context { environment.presenters, *window, stack };
        switch (main) {
        case Main::legacyUpgrade:
            page = new LegacyUpgradeView(context, stack);
            break;
        case Main::loadOverlay:
            page = new ConnectionOverlayView(context, stack);
            break;
        case Main::split:
            page = buildSplit();
            break;
        }
        stack->addWidget(page);
    }
    stack->setCurrentWidget(page);
}

void ContentView::refreshTitleBar()
{
    if (!titleBar) {
        return;
    }
    const auto status = window->titleBarStatus();
    routineName->setVisible(status.routineName.has_value());
    routineName->setTextAndToolTip(QString::fromStdString(status.routineName.value_or(std::string())));
    routineLine->setTextAndToolTip(QString::fromStdString(status.routineLine));
    simulator->setVisible(status.simulatorText.has_value());
    simulator->setTextAndToolTip(QString::fromStdString(status.simulatorText.value_or(std::string())));
    firmwareDivider->setVisible(status.firmwareText.has_value());
    firmware->setVisible(status.firmwareText.has_value());
    firmware->setTextAndToolTip(QString::fromStdString(status.firmwareText.value_or(std::string())));
    syncDivider->setVisible(status.syncText.has_value());
    syncStatus->setVisible(status.syncText.has_value());
    syncStatus->setTextAndToolTip(QString::fromStdString(status.syncText.value_or(std::string())));
    refusalDivider->setVisible(status.refusalText.has_value());
    refusal->setVisible(status.refusalText.has_value());
    refusal->setTextAndToolTip(QString::fromStdString(status.refusalText.value_or(std::string())));
    countdownDivider->setVisible(status.countdownText.has_value());
    countdown->setVisible(status.countdownText.has_value());
    countdown->setTextAndToolTip(QString::fromStdString(status.countdownText.value_or(std::string())));
    bluetoothDivider->setVisible(status.bluetoothText.has_value());
    bluetooth->setVisible(status.bluetoothText.has_value());
    bluetooth->setText(QString::fromStdString(status.bluetoothText.value_or(std::string())));
    bluetooth->setToolTip(plainText::toolTip(QString::fromStdString(status.bluetoothAdvice)));
    disconnect->setEnabled(window->canEject());
    fitTitleBar();
}

void ContentView::refreshSheets()
{
    const auto& state = window->state();
    auto sync = [this](QDialog*& sheet, bool wanted, const char* name, int width,
                    QWidget* (*content)(const DetailPaneContext&), void (ContentViewPresenter::*closed)()) {
        if (wanted && !sheet) {
            sheet = new QDialog(this);
            sheet->setObjectName(QString::fromLatin1(name));
            sheet->setWindowModality(Qt::WindowModal);
            sheet->setMinimumWidth(width);
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(24, 24, 24, 24);
            layout->setSpacing(14);
            layout->addWidget(content({ environment.presenters, *window, sheet }));
            // Runs long after sync() returned: it holds copies and the member's address, nothing of
            // sync()'s own frame (its parameters included).
            connect(sheet, &QDialog::finished, this, [presenter = window, slot = &sheet, closed](int) {
                QDialog* finished = *slot;
                *slot = nullptr;
                finished->deleteLater();
                (presenter->*closed)();
            });
            sheet->open();
        } else if (!wanted && sheet) {
            QDialog* open = sheet;
            sheet = nullptr;
            open->disconnect(this);
            open->close();
            open->deleteLater();
        }
    };
    sync(tagSheet, state.showingTagSheet, "tagEditorSheet", 360, &DetailPaneFactory::tagEditorSheet,
        &ContentViewPresenter::tagSheetClosed);
    sync(wifiSheet, state.showingWifiCredentialEditor, "wifiCredentialEditorSheet", 430,
        &DetailPaneFactory::wifiCredentialEditorSheet, &ContentViewPresenter::wifiSheetClosed);
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shownOnce) {
        shownOnce = true;
        window->appear();
        // Appearing may have changed nothing the presenter reports; the first page is due either way.
        refresh();
        afterFirstFrame(QWidget::window(), this, [this] { window->frameDrawn(); });
    }
}

void ContentView::importDataCommand()
{
    window->importDataCommand();
}

void ContentView::exportDataCommand()
{
    window->exportDataCommand();
}

} // namespace tavrik
