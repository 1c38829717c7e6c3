#pragma once

#include "TavrikCore/Support/ScheduledTask.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace tavrik {

// When the link ends: the idle minute after the user's last touch, and the wait that lets the
// device act on its last command and answer what it was sent before the link is cut. The minute
// runs out unseen while work holds the link; its countdown is shown only when it will really end
// the link.
class LinkEnd {
public:
    static constexpr int idleSeconds = 60;
    static constexpr int countdownVisibleSeconds = 30;
    static constexpr std::chrono::milliseconds disconnectGrace { 250 };
    static constexpr std::chrono::milliseconds quitGrace { 300 };

    // How a wait for the device's answers ended: everything sent was answered, the device let go of
    // the link (which it does only after answering what came before), the bound passed first, or the
    // link was lost (out of reach, battery out), which settles nothing, once the grace was over or
    // within it.
    enum class Settled { answered, letGo, bound, lost, lostWithinGrace };

    struct Callbacks {
        // The idle minute may run: the link is up with the device's data loaded, and may end.
        std::function<bool()> mayRun;
        // The link carries messages.
        std::function<bool()> linkUp;
        // Some work holds the link.
        std::function<bool()> heldByWork;
        // The minute ran out: work that cannot finish gives up before the link is judged idle.
        std::function<void()> givingUp;
        // The seconds shown before the link ends, or none.
        std::function<void(std::optional<int>)> countdown;
        // The minute ran out with nothing holding the link.
        std::function<void()> idle;
        // Something sent still awaits the device's answer.
        std::function<bool()> awaitingAnswers;
        // Whether the window says that it waits for the device's answers.
        std::function<void(bool)> waiting;
    };

    LinkEnd(Scheduler& scheduler, Callbacks callbacks);
    LinkEnd(const LinkEnd&) = delete;
    LinkEnd& operator=(const LinkEnd&) = delete;

    // The user did something: the minute starts again, if it may run.
    void restart();
    // The minute stops and its countdown goes.
    void stop();
    bool isRunning() const { return minute.isPending(); }

    // The device was told to let go: it gets `grace` to act on that, and until `bound` at most to
    // answer what it was sent. `then` runs once, when nothing awaits an answer any more (never
    // before the grace), the device let go, the link was lost, or the bound has passed.
    void letGo(std::chrono::milliseconds grace, std::chrono::milliseconds bound, std::function<void(Settled)> then);
    bool isLettingGo() const { return wait.has_value(); }
    // A quit takes over the wait under way: `then` runs in place of what was to follow it.
    void takeOver(std::function<void(Settled)> then);
    // An answer came: the wait may be over.
    void answered();
    // The device let go of the link, as it does once it has answered what came before.
    void deviceLetGo();
    // The link ended otherwise: nothing more will be answered.
    void linkLost();
    // The link ended without saying how: it may be the device letting go, or a loss. Nothing more
    // will be answered; settled as a loss after the grace.
    void linkEndedUnexplained();
    // Stops the minute; a wait under way goes on, for the quit to take over.
    void stopForQuit();

private:
    void step(int remaining);
    void runOut();
    void settle(Settled how);
    void settleAtNextTurn(Settled how);

    struct Wait {
        std::function<void(Settled)> then;
        bool graceOver = false;
        bool shown = false;
    };

    Callbacks callbacks;
    ScheduledTask minute;
    std::optional<Wait> wait;
    ScheduledTask graceTask;
    ScheduledTask boundTask;
};

} // namespace tavrik
