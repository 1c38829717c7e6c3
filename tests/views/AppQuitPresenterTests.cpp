/*
 * Tests for AppQuitPresenter, which turns a quit request into exactly one call of its exit
 * callback with status 0, first running an optional prepare-for-termination operation and waiting
 * for its completion or for a wait limit scheduled on the ManualScheduler. Quits from the window
 * may first go through a confirm callback that hands back a go-on function, while requestQuit
 * skips that step. The tests move time only through advance and runUntilIdle, and call stored
 * completions and answers by hand to control the order of events.
 */
#include "TavrikLink/Views/AppQuitPresenter.hpp"
#include "tests/support/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tavrik::test {
namespace {

using std::chrono::milliseconds;

struct QuitFixture : ::testing::Test {
    ManualScheduler scheduler;
    std::vector<int> exits;
    // Members are built in declaration order, so scheduler and exits already exist when the
    // presenter is built with them; each exit callback call appends its status, so the vector's
    // size counts exits.
    AppQuitPresenter presenter { scheduler, [this](int status) { exits.push_back(status); } };

    // Installs a shutdown that keeps its completion for the test to call; counts its starts.
    int starts = 0;
    std::function<void()> pendingCompletion;
    void installPendingShutdown()
    {
        presenter.setPrepareForTermination([this](std::function<void()> completion) {
            ++starts;
            pendingCompletion = std::move(completion);
        });
    }
};

TEST_F(QuitFixture, WithoutShutdownQuitsAtOnceWithStatusZero)
{
    presenter.requestQuit();
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    EXPECT_EQ(presenter.state(), AppQuitPresenter::State::quitting);
    // With no shutdown to wait for, no wait limit is left on the scheduler.
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    presenter.requestQuit();
    EXPECT_EQ(exits.size(), 1u) << "a quit already under way is not repeated";
}

TEST_F(QuitFixture, WaitsForTheShutdownAndIgnoresRequestsMeanwhile)
{
    installPendingShutdown();
    presenter.requestQuit();
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(presenter.state(), AppQuitPresenter::State::waitingForShutdown);

    // Ctrl+Q again, the close button, SIGTERM: none starts a second shutdown.
    presenter.requestQuit();
    presenter.requestQuit();
    // Time moves on without the completion being called, so only the repeated requests could have
    // started another shutdown.
    scheduler.advance(milliseconds(4999));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(exits.empty());

    pendingCompletion();
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    EXPECT_FALSE(presenter.gaveUpWaiting());
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the wait limit is withdrawn";

    // The same completion is called a second time after the exit, and runUntilIdle flushes
    // anything still scheduled; exits must stay at one.
    pendingCompletion();
    scheduler.runUntilIdle();
    EXPECT_EQ(exits.size(), 1u);
}

TEST_F(QuitFixture, AShutdownThatNeverEndsIsCutOffAtTheLimit)
{
    installPendingShutdown();
    presenter.requestQuit();
    // One millisecond short of the limit nothing exits; the last millisecond fires the cut-off,
    // which still exits with 0 but sets gaveUpWaiting.
    scheduler.advance(AppQuitPresenter::defaultWaitLimit - milliseconds(1));
    EXPECT_TRUE(exits.empty());
    scheduler.advance(milliseconds(1));
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    EXPECT_TRUE(presenter.gaveUpWaiting());

    pendingCompletion();
    EXPECT_EQ(exits.size(), 1u) << "a late completion quits nothing twice";
}

TEST_F(QuitFixture, ShutdownsThatEndAtOnceOrFailStillQuitOnce)
{
    struct Case {
        const char* name;
        AppQuitPresenter::PrepareForTermination operation;
    };
    // Covers a completion during the call, a double completion, a thrown std::exception, a thrown
    // int after completing, and an empty std::function; each must yield one exit with 0 and no
    // give-up.
    const std::vector<Case> cases {
        { "completes before returning", [](std::function<void()> completion) { completion(); } },
        { "completes twice",
            [](std::function<void()> completion) {
                completion();
                completion();
            } },
        { "throws", [](std::function<void()>) { throw std::runtime_error("device gone"); } },
        { "completes then throws",
            [](std::function<void()> completion) {
                completion();
                throw 42;
            } },
        { "empty operation", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scheduler and presenter per case keep one case's state and timers out of the
        // next.
        ManualScheduler localScheduler;
        std::vector<int> localExits;
        AppQuitPresenter local(localScheduler, [&](int status) { localExits.push_back(status); });
        local.setPrepareForTermination(c.operation);
        local.requestQuit();
        localScheduler.runUntilIdle();
        EXPECT_EQ(localExits, std::vector<int>({ 0 }));
        EXPECT_FALSE(local.gaveUpWaiting());
    }
}

TEST_F(QuitFixture, TheWindowClearingItsShutdownMidwayChangesNothing)
{
    // The operation clears itself from the presenter while running; the completion it already
    // received must still end the quit.
    presenter.setPrepareForTermination([this](std::function<void()> completion) {
        ++starts;
        // The window goes away while its shutdown runs.
        presenter.clearPrepareForTermination();
        pendingCompletion = std::move(completion);
    });
    presenter.requestQuit();
    EXPECT_TRUE(exits.empty());
    pendingCompletion();
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
}

// The window may ask before its quit goes on; the user may stay, and a signal never waits for the
// answer.
TEST_F(QuitFixture, AQuitFromTheWindowGoesOnOnlyWhenTheWindowLetsIt)
{
    installPendingShutdown();
    int asked = 0;
    std::function<void()> proceed;
    // Storing goOn without calling it stands for a question the user has not answered yet.
    presenter.setConfirmQuit([&](std::function<void()> goOn) {
        ++asked;
        proceed = std::move(goOn);
    });

    presenter.requestQuitFromWindow();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(starts, 0);
    // While the window asks, the presenter stays in running, and no shutdown or wait limit starts.
    EXPECT_EQ(presenter.state(), AppQuitPresenter::State::running);
    // The user stayed: a later quit asks again.
    presenter.requestQuitFromWindow();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "no wait limit runs while the window asks";

    proceed();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(presenter.state(), AppQuitPresenter::State::waitingForShutdown);
    // A second answer, and a window quit after it, must neither start another shutdown nor ask
    // again once waitingForShutdown.
    proceed();
    presenter.requestQuitFromWindow();
    EXPECT_EQ(asked, 2) << "a quit under way asks nothing";
    EXPECT_EQ(starts, 1);
    pendingCompletion();
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
}

TEST_F(QuitFixture, ASignalQuitsWithoutAskingEvenWhileTheWindowAsks)
{
    std::function<void()> proceed;
    presenter.setConfirmQuit([&](std::function<void()> goOn) { proceed = std::move(goOn); });
    presenter.requestQuitFromWindow();
    ASSERT_TRUE(proceed);
    EXPECT_TRUE(exits.empty());

    // requestQuit does not wait for the pending answer; with no shutdown installed it exits at
    // once.
    presenter.requestQuit();
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    proceed();
    EXPECT_EQ(exits.size(), 1u) << "the answer that comes after quits nothing twice";
}

TEST_F(QuitFixture, AQuitFromTheWindowThatCannotAskStillQuits)
{
    struct Case {
        const char* name;
        std::function<void(AppQuitPresenter&)> install;
    };
    // Cases where the confirm step is absent, answers at once, was withdrawn, or throws; each must
    // still end in one exit with 0.
    const std::vector<Case> cases {
        { "nothing to ask", [](AppQuitPresenter&) {} },
        { "asked nothing",
            [](AppQuitPresenter& quit) { quit.setConfirmQuit([](const std::function<void()>& goOn) { goOn(); }); } },
        { "asking withdrawn",
            [](AppQuitPresenter& quit) {
                quit.setConfirmQuit([](const std::function<void()>&) {});
                quit.clearConfirmQuit();
            } },
        { "asking throws",
            [](AppQuitPresenter& quit) {
                quit.setConfirmQuit([](const std::function<void()>&) { throw std::runtime_error("no window"); });
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler localScheduler;
        std::vector<int> localExits;
        AppQuitPresenter local(localScheduler, [&](int status) { localExits.push_back(status); });
        c.install(local);
        local.requestQuitFromWindow();
        EXPECT_EQ(localExits, std::vector<int>({ 0 }));
    }
}

// The presenter is destroyed at the end of the inner block while both a go-on answer and a
// shutdown completion are kept outside it.
TEST(AppQuitPresenterLifetimeTests, ACompletionOrAnAnswerAfterThePresenterIsGoneIsHarmless)
{
    ManualScheduler scheduler;
    std::function<void()> kept;
    std::function<void()> proceed;
    int exits = 0;
    {
        AppQuitPresenter presenter(scheduler, [&](int) { ++exits; });
        presenter.setConfirmQuit([&](std::function<void()> goOn) { proceed = std::move(goOn); });
        presenter.requestQuitFromWindow();
        presenter.setPrepareForTermination([&](std::function<void()> completion) { kept = std::move(completion); });
        // Starts the shutdown directly, so kept holds its completion and a wait limit was
        // scheduled before destruction.
        presenter.requestQuit();
    }
    // No pending task is left once the presenter is gone, so its wait limit cannot fire later.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    kept();
    proceed();
    // Calling the kept completion and answer afterwards produces no exit at all.
    EXPECT_EQ(exits, 0);
}

} // namespace
} // namespace tavrik::test
