#pragma once

#include "TavrikCore/Support/Scheduler.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavrik {

// The orderly quit: every request (menu, window close, SIGTERM/SIGINT) first lets the shutdown the
// window installed run (closing the device session), then exits with status 0. Requests while one is under way are
// ignored, and a shutdown that never reports back cannot keep the program alive past `waitLimit`.
// A request from the window may first be answered by the window itself (what would be lost), and
// the user may stay; a signal never waits for anyone.
class AppQuitPresenter {
public:
    // The controller's own shutdown lets the device answer what it was sent, within ten seconds of
    // the last command, waits at least 300 ms after "disconnect" and stops a running USB probe;
    // fifteen seconds covers that with room to spare and still ends inside a logout's patience.
    static constexpr std::chrono::milliseconds defaultWaitLimit { 15000 };

    enum class State { running, waitingForShutdown, quitting };

    // Starts the shutdown and calls the completion once it has ended, possibly before returning.
    using PrepareForTermination = std::function<void(std::function<void()> completion)>;
    // Lets the quit go on by calling `proceed`, at once, later (once the user has said so) or never
    // (the user stays).
    using ConfirmQuit = std::function<void(std::function<void()> proceed)>;

    AppQuitPresenter(Scheduler& scheduler, std::function<void(int status)> exit,
        std::chrono::milliseconds waitLimit = defaultWaitLimit);
    ~AppQuitPresenter();

    AppQuitPresenter(const AppQuitPresenter&) = delete;
    AppQuitPresenter& operator=(const AppQuitPresenter&) = delete;

    // What must finish before the program may quit; the window installs it while it is shown.
    void setPrepareForTermination(PrepareForTermination operation) { prepare = std::move(operation); }
    void clearPrepareForTermination() { prepare.reset(); }
    const std::optional<PrepareForTermination>& prepareForTermination() const { return prepare; }
    // What a quit from the window asks first; the window installs it with its shutdown.
    void setConfirmQuit(ConfirmQuit operation) { confirm = std::move(operation); }
    void clearConfirmQuit() { confirm = {}; }

    // A quit that asks no one: a signal's.
    void requestQuit();
    // Ctrl+Q, the menu's Quit, the window's close button.
    void requestQuitFromWindow();
    State state() const { return current; }
    // True when the exit went ahead because the shutdown had not finished within the limit.
    bool gaveUpWaiting() const { return timedOut; }

private:
    void finish(bool afterTimeout);

    Scheduler& scheduler;
    std::optional<PrepareForTermination> prepare;
    ConfirmQuit confirm;
    std::function<void(int)> exit;
    std::chrono::milliseconds waitLimit;
    State current = State::running;
    bool timedOut = false;
    Scheduler::Handle limitHandle = Scheduler::invalidHandle;
    // A completion that arrives after this presenter is gone must not touch it.
    std::shared_ptr<AppQuitPresenter*> self;
};

} // namespace tavrik
