/*
 * Shows the connection overlay that covers the main content while no board is in use: a centred
 * column holding a back row, an optional USB setup flow and a status block. The status block
 * stacks a Bluetooth problem and its advice, the stage's status line, a Try Again button and a
 * new-board section. The constructor builds everything except the USB setup flow and then calls
 * refresh(). refresh() runs again on every change of the window presenter and only shows, hides,
 * fills and sizes those widgets, building the USB setup flow the first time the presenter asks for
 * it.
 */
#include "TavrikLink/Ui/ConnectionOverlayView.hpp"

#include "TavrikLink/Ui/PaneStyle.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrik {

ConnectionOverlayView::ConnectionOverlayView(DetailPaneContext paneContext, QWidget* parent)
    : QWidget(parent)
    , context(paneContext)
{
    setObjectName(QStringLiteral("loadOverlay"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    // The stretches above and below the column centre it vertically, and AlignHCenter centres it
    // horizontally, whatever the overlay's size.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* column = new QWidget(this);
    column->setFixedWidth(360);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();

    backRow = new QWidget(column);
    auto* backLayout = new QHBoxLayout(backRow);
    backLayout->setContentsMargins(0, 0, 0, 0);
    back = new QToolButton(backRow);
    back->setObjectName(QStringLiteral("usbSetupBackButton"));
    back->setAutoRaise(true);
    back->setIcon(symbolIcon(QStringLiteral("chevron.left")));
    back->setToolTip(QStringLiteral("Back"));
    // The button only clears the presenter's flag; hiding the flow and the back row follows from
    // the changed signal through refresh().
    connect(back, &QToolButton::clicked, this, [this] {
        context.window.modify([](ContentViewPresenter::State& state) { state.showingUsbSetupFlow = false; });
    });
    backLayout->addWidget(back);
    backLayout->addStretch();
    layout->addWidget(backRow);

    // The USB setup flow is built the first time it is shown (see refresh): most starts only wait
    // for a device, and its board pictures are read from disk when it is built.
    columnLayout = layout;

    statusBlock = new QWidget(column);
    auto* statusLayout = new QVBoxLayout(statusBlock);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    status = new WrappingLabel(statusBlock);
    status->setObjectName(QStringLiteral("overlayStatus"));
    status->setAlignment(Qt::AlignCenter);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto wrapped = [](QWidget* parent, const QString& name) {
        auto* label = new WrappingLabel(parent);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    bluetoothProblem = wrapped(statusBlock, QStringLiteral("bluetoothProblem"));
    paneStyle::makeHeadline(bluetoothProblem);
    statusLayout->addWidget(bluetoothProblem);
    bluetoothAdvice = wrapped(statusBlock, QStringLiteral("bluetoothAdvice"));
    paneStyle::makeSecondary(bluetoothAdvice);
    statusLayout->addWidget(bluetoothAdvice);
    // Why nothing connects comes first; the stage's own line follows.
    statusLayout->addWidget(status);
    tryAgain = new QPushButton(QString::fromUtf8(ConnectionOverlayPresenter::tryAgainText), statusBlock);
    tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    tryAgain->setDefault(true);
    connect(tryAgain, &QPushButton::clicked, this, [this] { context.window.tryAgain(); });
    statusLayout->addWidget(tryAgain, 0, Qt::AlignHCenter);
    newBoard = new QWidget(statusBlock);
    auto* newBoardLayout = new QVBoxLayout(newBoard);
    newBoardLayout->setContentsMargins(0, 8, 0, 0);
    auto* divider = new QFrame(newBoard);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    newBoardLayout->addWidget(divider);
    // The copied context keeps the presenters but names newBoard as parent, so the section belongs
    // to newBoard and is hidden with it.
    DetailPaneContext inner = context;
    inner.parent = newBoard;
    newBoardLayout->addWidget(DetailPaneFactory::newBoardSection(inner));
    statusLayout->addWidget(newBoard);
    layout->addWidget(statusBlock);

    // Connected before the first refresh(), so no presenter change made after construction is
    // missed.
    connect(&context.window, &ContentViewPresenter::changed, this, &ConnectionOverlayView::refresh);
    refresh();
}

void ConnectionOverlayView::refresh()
{
    const auto next
        = ConnectionOverlayPresenter::overlay(context.window.controller(), context.window.state().showingUsbSetupFlow);
    // The built flag makes the first call apply everything even when the presenter's first overlay
    // equals the default-constructed shown value.
    if (built && next == shown) {
        return;
    }
    built = true;
    shown = next;
    backRow->setVisible(shown.showsBackRow);
    // Built at most once and kept afterwards, only hidden. It is inserted at statusBlock's index,
    // so it sits above the status block in the column.
    if (shown.showsUsbSetup && !usbSetup) {
        DetailPaneContext inner = context;
        inner.parent = columnLayout->parentWidget();
        usbSetup = DetailPaneFactory::usbSetupContent(inner);
        columnLayout->insertWidget(columnLayout->indexOf(statusBlock), usbSetup);
    }
    if (usbSetup) {
        usbSetup->setVisible(shown.showsUsbSetup);
    }
    // The setup flow and the status block never show together; the flow replaces the whole status
    // block, Try Again and the new-board section included.
    statusBlock->setVisible(!shown.showsUsbSetup);
    status->setText(QString::fromStdString(shown.statusText));
    status->setVisible(!shown.statusText.empty());
    QPalette palette = status->palette();
    // A failure is drawn red; any other status takes the palette's placeholder colour, so it reads
    // as secondary text.
    palette.setColor(QPalette::WindowText,
        shown.statusIsFailure ? QColor(Qt::red) : this->palette().color(QPalette::PlaceholderText));
    status->setPalette(palette);
    bluetoothProblem->setVisible(shown.bluetoothProblem.has_value());
    // Without a problem the text is emptied as well as hidden, so no stale problem shows if it
    // reappears before the next fill.
    bluetoothProblem->setText(QString::fromStdString(shown.bluetoothProblem.value_or(std::string())));
    bluetoothAdvice->setVisible(shown.bluetoothProblem.has_value());
    bluetoothAdvice->setText(QString::fromStdString(shown.bluetoothAdvice));
    // A wrapped label inside a centred column is not given its wrapped height by the layout. Each is
    // measured by what it is to show, also while the overlay itself is still being built.
    const int columnWidth = statusBlock->parentWidget()->width();
    // A hidden label asks for no height at all. A showing one asks for the height its text needs
    // when wrapped to the column's width, which is fixed at 360 and so known before any layout
    // runs. For example, text that wraps to three lines at that width reserves three lines.
    const auto wrap = [columnWidth](QLabel* label, bool showing) {
        label->setMinimumHeight(showing ? label->heightForWidth(columnWidth) : 0);
    };
    wrap(status, !shown.statusText.empty());
    wrap(bluetoothProblem, shown.bluetoothProblem.has_value());
    wrap(bluetoothAdvice, shown.bluetoothProblem.has_value());
    tryAgain->setVisible(shown.showsTryAgain);
    newBoard->setVisible(shown.showsNewBoardSection);
}

} // namespace tavrik
