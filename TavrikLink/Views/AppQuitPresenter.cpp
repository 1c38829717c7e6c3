/*
 * Runs a one-shot quit. A request runs the shutdown the window installed, hands it a completion
 * and arms a scheduler timer that limits the wait; `finish` exits with status 0 when either one
 * fires first. The state only moves forward (running, then waitingForShutdown, then quitting), so
 * repeated requests and late callbacks do nothing. Callbacks reach the presenter through a shared
 * pointer to `this`, which the destructor sets to null. A request from the window may first run
 * the confirm hook, which comes back through `requestQuit`.
 */
#include "TavrikLink/Views/AppQuitPresenter.hpp"

#include <QtGlobal>

#include <exception>

namespace tavrik {

AppQuitPresenter::AppQuitPresenter(
    Scheduler& scheduler, std::function<void(int status)> exit, std::chrono::milliseconds waitLimit)
    : scheduler(scheduler)
    , exit(std::move(exit))
    , waitLimit(waitLimit)
    , self(std::make_shared<AppQuitPresenter*>(this))
{
}

AppQuitPresenter::~AppQuitPresenter()
{
    *self = nullptr;
    if (limitHandle != Scheduler::invalidHandle) {
        scheduler.cancel(limitHandle);
    }
}

void AppQuitPresenter::requestQuit()
{
    if (current != State::running) {
        return;
    }
    // With no shutdown installed, or an empty function, the program exits at once and no timer is
    // armed.
    if (!prepare || !*prepare) {
        finish(false);
        return;
    }
    current = State::waitingForShutdown;
    // The timer is armed before the operation runs, so a completion that fires synchronously
    // inside it finds `limitHandle` set and `finish` cancels it.
    limitHandle = scheduler.schedule(waitLimit, [this] {
        // Cleared before `finish` so that `finish` does not try to cancel the handle that is
        // firing right now.
        limitHandle = Scheduler::invalidHandle;
        finish(true);
    });
    std::weak_ptr<AppQuitPresenter*> weak = self;
    auto completion = [weak] {
        if (auto presenter = weak.lock(); presenter && *presenter) {
            (*presenter)->finish(false);
        }
    };
    // Copied so that the window clearing its shutdown while it runs cannot free it mid-call.
    const auto operation = *prepare;
    try {
        operation(completion);
    } catch (const std::exception& error) {
        qWarning("Shutdown before quitting failed: %s", error.what());
        // A throwing shutdown still ends in an exit, and `timedOut` stays false.
        finish(false);
    } catch (...) {
        qWarning("Shutdown before quitting failed");
        finish(false);
    }
}

void AppQuitPresenter::requestQuitFromWindow()
{
    if (current != State::running) {
        return;
    }
    if (!confirm) {
        requestQuit();
        return;
    }
    std::weak_ptr<AppQuitPresenter*> weak = self;
    auto proceed = [weak] {
        if (auto presenter = weak.lock(); presenter && *presenter) {
            (*presenter)->requestQuit();
        }
    };
    // Copied so that the window clearing it while it runs cannot free it mid-call.
    const auto operation = confirm;
    try {
        operation(proceed);
    } catch (const std::exception& error) {
        // The user asked to quit; a question that cannot be asked must not keep the program.
        qWarning("Asking before quitting failed: %s", error.what());
        requestQuit();
    } catch (...) {
        qWarning("Asking before quitting failed");
        requestQuit();
    }
}

void AppQuitPresenter::finish(bool afterTimeout)
{
    // `finish` can be reached from the completion, the timer and the catch blocks; only the first
    // call counts.
    if (current == State::quitting) {
        return;
    }
    current = State::quitting;
    timedOut = afterTimeout;
    if (limitHandle != Scheduler::invalidHandle) {
        scheduler.cancel(limitHandle);
        limitHandle = Scheduler::invalidHandle;
    }
    if (afterTimeout) {
        qWarning("Quitting without waiting further for the device session to shut down");
    }
    // The status is 0 even after a timeout; `gaveUpWaiting` is what tells the two apart.
    exit(0);
}

} // namespace tavrik
