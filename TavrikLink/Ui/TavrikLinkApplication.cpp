#include "TavrikLink/Ui/TavrikLinkApplication.hpp"

#include "TavrikCore/Support/Clock.hpp"
#include "TavrikLink/Ui/AfterFirstFrame.hpp"
#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/QtBackupFilePanel.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "TavrikLink/Ui/UnixSignalNotifier.hpp"
#include "TavrikLink/Views/WindowPresenters.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>

#include <csignal>
#include <functional>

namespace tavrik {

namespace {
// The icon beside the program is worn at once.
void setBundledApplicationIcon(const TavrikResources& resources)
{
    const QString path = resources.applicationIconPath();
    if (QFileInfo(path).isFile()) {
        const QIcon icon(path);
        if (!icon.isNull()) {
            QApplication::setWindowIcon(icon);
        }
    }
}

// Lays out `root`'s shown widgets from the innermost outwards, as the loop would a level a turn.
// Widgets made since the last turn are polished first: a button asks for its layout again once
// polished.
void settleLayouts(QWidget* root)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
    const std::function<void(QWidget*)> settle = [&settle](QWidget* widget) {
        for (QObject* child : widget->children()) {
            auto* inner = qobject_cast<QWidget*>(child);
            if (inner && !inner->isHidden() && !inner->isWindow()) {
                settle(inner);
            }
        }
        if (QLayout* layout = widget->layout()) {
            layout->activate();
        }
    };
    settle(root);
}

} // namespace

TavrikLinkApplication::TavrikLinkApplication(AppOptions options, Environment environment, QObject* parent)
    : QObject(parent)
    , appOptions(options)
    , environment(std::move(environment))
    , quitPresenter(this->environment.scheduler, this->environment.exit)
{
    // Closing the window is a quit request like Ctrl+Q, answered only after the shutdown.
    QApplication::setQuitOnLastWindowClosed(false);
    setBundledApplicationIcon(this->environment.resources);

    window = std::make_unique<TavrikLinkMainWindow>(commands);
    // The desktop's installed icon, when its theme has ours, takes over once the window has drawn its
    // first frame: the theme's first search reads all its folders, and neither the map nor the first
    // frame needs the icon.
    afterFirstFrame(window.get(), window.get(), [] {
        const QIcon themed = QIcon::fromTheme(QStringLiteral("tavrik-link"));
        if (!themed.isNull()) {
            QApplication::setWindowIcon(themed);
        }
    });
    connect(window.get(), &TavrikLinkMainWindow::quitRequested, this, [this] { quitPresenter.requestQuitFromWindow(); });
    if (this->environment.controller) {
        // Without a panel of the caller's, the desktop's file dialogs over the window are used.
        std::unique_ptr<BackupFilePanel> dialogs;
        if (!this->environment.backupFilePanel) {
            dialogs = std::make_unique<QtBackupFilePanel>(window.get());
        }
        BackupFilePanel& panel = dialogs ? *dialogs : *this->environment.backupFilePanel;
        presenters = std::make_unique<WindowPresenters>(WindowPresenters::Environment { *this->environment.controller,
            this->environment.scheduler, quitPresenter, panel, std::move(dialogs), this->environment.settings });
        content = new ContentView(
            { *presenters, commands, this->environment.clock ? *this->environment.clock : systemClock() });
        window->setRootView(content);
        connect(window.get(), &TavrikLinkMainWindow::importDataCommand, content, &ContentView::importDataCommand);
        connect(window.get(), &TavrikLinkMainWindow::exportDataCommand, content, &ContentView::exportDataCommand);
    }

    if (this->environment.handleTerminationSignals) {
        signalNotifier = std::make_unique<UnixSignalNotifier>(std::vector<int> { SIGTERM, SIGINT, SIGHUP });
        // Nobody may be at the window to answer a question: a signal quits without asking.
        connect(signalNotifier.get(), &UnixSignalNotifier::signalReceived, this,
            [this](int) { quitPresenter.requestQuit(); });
    }
}

TavrikLinkApplication::~TavrikLinkApplication() = default;

void TavrikLinkApplication::show()
{
    if (!content || window->isVisible()) {
        window->show();
        return;
    }
    // The window goes to the screen first; its content appears, builds its first page and is laid
    // out before the loop draws the first frame. Laid out by the loop instead, a level a turn from
    // the page's buttons up to the window, it would be drawn again after that frame for each level.
    content->hide();
    window->show();
    content->show();
    settleLayouts(window.get());
}

} // namespace tavrik
