/*
 * Runs the idle countdown and the wait after the device is told to let go. `restart` and `step`
 * tick a one-second task down from `idleSeconds`, and `runOut` either starts it over or reports
 * the link idle. `letGo` arms a grace task and a bound task; answers, the device letting go and
 * link losses all end in `settle`, which clears the wait before calling its `then` once.
 * `settleAtNextTurn` reuses the grace task for its zero-delay turn.
 */
#include "TavrikLink/Controller/LinkEnd.hpp"

#include <algorithm>
#include <utility>

namespace tavrik {

LinkEnd::LinkEnd(Scheduler& scheduler, Callbacks callbacks)
    : callbacks(std::move(callbacks))
    , minute(scheduler)
    , graceTask(scheduler)
    , boundTask(scheduler)
{
}

void LinkEnd::restart()
{
    stop();
    // When the minute may not run, it stays stopped with its countdown cleared.
    if (!callbacks.mayRun()) {
        return;
    }
    step(idleSeconds);
}

void LinkEnd::stop()
{
    minute.cancel();
    callbacks.countdown(std::nullopt);
}

void LinkEnd::step(int remaining)
{
    // The countdown is a promise that the link ends: while work holds the link the minute runs out
    // unseen and starts again.
    const bool shown = remaining <= countdownVisibleSeconds && !callbacks.heldByWork();
    callbacks.countdown(shown ? std::optional<int>(remaining) : std::nullopt);
    // Each tick schedules the next one; from 60, the count first shows at 30 and the link is
    // judged when 1 runs out.
    minute.schedule(std::chrono::seconds(1), [this, remaining] {
        if (remaining > 1) {
            step(remaining - 1);
            return;
        }
        callbacks.countdown(std::nullopt);
        runOut();
    });
}

void LinkEnd::runOut()
{
    callbacks.givingUp();
    // A link that is down or held by work only starts the minute over.
    if (!callbacks.linkUp() || callbacks.heldByWork()) {
        restart();
        return;
    }
    callbacks.idle();
}

void LinkEnd::letGo(std::chrono::milliseconds grace, std::chrono::milliseconds bound, std::function<void(Settled)> then)
{
    // A new wait replaces any earlier one.
    wait = Wait { std::move(then), false, false };
    graceTask.schedule(grace, [this] {
        wait->graceOver = true;
        answered();
    });
    // The bound never fires before the grace: a 250 ms grace with a 100 ms bound settles at 250
    // ms.
    boundTask.schedule(std::max(grace, bound), [this] { settle(Settled::bound); });
}

void LinkEnd::takeOver(std::function<void(Settled)> then)
{
    if (wait) {
        wait->then = std::move(then);
    }
}

void LinkEnd::answered()
{
    // Answers within the grace are ignored; the grace task calls this itself once the grace is
    // over.
    if (!wait || !wait->graceOver) {
        return;
    }
    if (callbacks.awaitingAnswers()) {
        if (!wait->shown) {
            wait->shown = true;
            callbacks.waiting(true);
        }
        return;
    }
    settle(Settled::answered);
}

void LinkEnd::deviceLetGo()
{
    settleAtNextTurn(Settled::letGo);
}

void LinkEnd::linkLost()
{
    // A loss before the grace is over is reported apart, as `lostWithinGrace`.
    settleAtNextTurn(wait && wait->graceOver ? Settled::lost : Settled::lostWithinGrace);
}

void LinkEnd::linkEndedUnexplained()
{
    settleAtNextTurn(Settled::lost);
}

void LinkEnd::settleAtNextTurn(Settled how)
{
    if (!wait) {
        return;
    }
    // On a turn of its own: the link's end is still being handled.
    boundTask.cancel();
    graceTask.schedule(std::chrono::milliseconds(0), [this, how] { settle(how); });
}

void LinkEnd::settle(Settled how)
{
    graceTask.cancel();
    boundTask.cancel();
    if (!wait) {
        return;
    }
    // `then` is moved out and the wait cleared before the call, so `then` may begin a new wait.
    const std::function<void(Settled)> then = std::move(wait->then);
    const bool shown = wait->shown;
    wait.reset();
    if (shown) {
        callbacks.waiting(false);
    }
    then(how);
}

void LinkEnd::stopForQuit()
{
    stop();
}

} // namespace tavrik
