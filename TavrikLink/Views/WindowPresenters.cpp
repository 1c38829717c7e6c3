#include "TavrikLink/Views/WindowPresenters.hpp"

#include "TavrikCore/Support/Scheduler.hpp"
#include "TavrikCore/Support/Text.hpp"
#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Support/SettingsKeyValueStore.hpp"
#include "TavrikLink/Views/AppQuitPresenter.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "TavrikLink/Views/ContentViewBinding.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/LogDrawerModel.hpp"
#include "TavrikLink/Views/RoutinePanePresenter.hpp"
#include "TavrikLink/Views/ScheduleSectionPresenter.hpp"
#include "TavrikLink/Views/TagEditorPresenter.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"
#include "TavrikLink/Views/UsbSetupPresenter.hpp"
#include "TavrikLink/Views/WifiSettingsPresenter.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"
#include "TavrikLink/Views/WindowPanes.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavrik {

namespace {

constexpr const char* unsentChangesQuestionKey = "quitWithUnsentChanges";

// What the question says of the changes: "will be lost" only of those that certainly did not reach
// Tavrik; those it did not answer it may hold.
std::string unsentChangesMessage(const TavrikBleCentral::UnsentChanges& unsent)
{
    std::vector<std::string> parts;
    if (!unsent.lost.empty()) {
        parts.push_back("These changes have not reached Tavrik and will be lost:\n" + text::joined(unsent.lost, "\n"));
    }
    if (!unsent.unanswered.empty()) {
        parts.push_back("Tavrik did not answer these changes, so it may not have saved them:\n"
            + text::joined(unsent.unanswered, "\n"));
    }
    return text::joined(parts, "\n\n");
}

// Quit Anyway runs `quitAnyway`; Cancel (also Return and Escape) keeps the program running and runs
// `stay`.
WindowAlertQueue::Alert unsentChangesQuestion(
    const TavrikBleCentral::UnsentChanges& unsent, std::function<void()> quitAnyway, std::function<void()> stay)
{
    using Role = WindowAlertQueue::Button::Role;
    return { unsentChangesQuestionKey, "Quit Without Saving Changes on Tavrik?", unsentChangesMessage(unsent),
        { { "Quit Anyway", Role::destructive, std::move(quitAnyway) }, { "Cancel", Role::cancel, std::move(stay) } },
        WindowAlertQueue::Kind::warning };
}

} // namespace

WindowPresenters::WindowPresenters(Environment environment)
    : controller(environment.controller)
    , settings(environment.settings)
    , windowPresenter(std::make_unique<ContentViewPresenter>(ContentViewPresenter::Actions {}))
    , logModel(std::make_unique<LogDrawerModel>())
{
    ContentViewPresenter::Actions& actions = windowPresenter->actions();
    Scheduler* scheduler = &environment.scheduler;
    actions.defer = [scheduler](std::function<void()> work) {
        scheduler->schedule(std::chrono::milliseconds(0), std::move(work));
    };
    // While the window is shown, a quit first commits what the user is typing, then lets the
    // controller send it with every other waiting edit and shut the device session down, before
    // any of the window is torn down. A quit from the window first lets the device answer what it
    // was sent; changes that did not reach Tavrik (it is away, refused them or did not answer)
    // are named first and the user may stay, as with an unsaved document.
    AppQuitPresenter* quit = &environment.quit;
    ContentViewPresenter* window = windowPresenter.get();
    actions.installTerminationHandler = [this, quit, window] {
        quit->setConfirmQuit([this, window](std::function<void()> proceed) {
            window->finishEditing();
            askBeforeQuit(std::move(proceed));
        });
        quit->setPrepareForTermination([this, window](std::function<void()> completion) {
            // A signal while the question is up quits without its answer.
            window->alerts().withdraw(unsentChangesQuestionKey);
            quitAfterQuestion = {};
            window->finishEditing();
            controller.prepareForAppTermination(std::move(completion));
        });
    };
    actions.removeTerminationHandler = [quit] {
        quit->clearConfirmQuit();
        quit->clearPrepareForTermination();
    };
    RoutinePanePresenter::connectWindowActions(*windowPresenter);
    // Nothing opened on one device's data is answered over another's.
    QObject::connect(&controller, &TavrikBleCentral::dataDeviceChanging, windowPresenter.get(),
        [window] { window->withdrawFromData(); });
    QObject::connect(&controller, &TavrikBleCentral::unsentChangesMayHaveChanged, windowPresenter.get(),
        [this] { followUnsentChanges(); });
    QObject::connect(&controller, &TavrikBleCentral::heldItemMoved, windowPresenter.get(),
        [window](AtomicCommandChannel channel, std::uint32_t from, std::optional<std::uint32_t> to) {
            window->followMovedItem(channel, from, to);
        });

    shared = std::make_unique<WindowPanes>(
        controller, *windowPresenter, environment.backupFilePanel, std::move(environment.ownPanel));
    shared->connectActions();
    binding = std::make_unique<ContentViewBinding>(controller, *windowPresenter, *logModel);

    if (settings) {
        settings->onProblem([this](const std::string& message) {
            controller.appendLog(message, true);
            using Role = WindowAlertQueue::Button::Role;
            windowPresenter->alerts().raise({ "settingsFile", "Settings Not Saved", message,
                { { "OK", Role::normal, {} } }, WindowAlertQueue::Kind::warning });
        });
    }
}

void WindowPresenters::askBeforeQuit(std::function<void()> proceed)
{
    controller.settleBeforeQuit([this, proceed = std::move(proceed)] {
        const TavrikBleCentral::UnsentChanges unsent = controller.unsentChanges();
        if (unsent.empty()) {
            proceed();
            return;
        }
        quitAfterQuestion = proceed;
        windowPresenter->alerts().raise(unsentChangesQuestion(
            unsent,
            [this] {
                if (const std::function<void()> quit = std::exchange(quitAfterQuestion, {})) {
                    quit();
                }
            },
            [this] {
                quitAfterQuestion = {};
                controller.resumeAfterQuitQuestion();
            }));
    });
}

void WindowPresenters::followUnsentChanges()
{
    if (!quitAfterQuestion || !windowPresenter->alerts().contains(unsentChangesQuestionKey)) {
        return;
    }
    const TavrikBleCentral::UnsentChanges unsent = controller.unsentChanges();
    if (!unsent.empty()) {
        windowPresenter->alerts().reword(unsentChangesQuestionKey, unsentChangesMessage(unsent));
        return;
    }
    // Tavrik took what the question named: the quit goes on as if just asked for, letting Tavrik
    // answer what went out meanwhile.
    windowPresenter->alerts().withdraw(unsentChangesQuestionKey);
    askBeforeQuit(std::exchange(quitAfterQuestion, {}));
}

WindowPresenters::~WindowPresenters()
{
    if (settings) {
        settings->onProblem({});
    }
    // The binding and the panes hold on to the window's presenter and log: they go first.
    binding.reset();
    shared.reset();
}

std::unique_ptr<RoutinePanePresenter> WindowPresenters::routinePane()
{
    return RoutinePanePresenter::following(controller, *windowPresenter);
}

ScheduleSectionPresenter* WindowPresenters::scheduleSection()
{
    return new ScheduleSectionPresenter(controller, *windowPresenter);
}

TagPanePresenter* WindowPresenters::tagPane()
{
    return new TagPanePresenter(controller, *windowPresenter);
}

TagEditorPresenter* WindowPresenters::tagEditor()
{
    return new TagEditorPresenter(controller, *windowPresenter);
}

WifiSettingsPresenter* WindowPresenters::wifiSettings()
{
    return new WifiSettingsPresenter(controller, *windowPresenter);
}

std::unique_ptr<UsbSetupPresenter> WindowPresenters::usbSetup()
{
    return std::make_unique<UsbSetupPresenter>(controller, *windowPresenter);
}

} // namespace tavrik
