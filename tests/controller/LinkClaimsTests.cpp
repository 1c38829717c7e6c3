#include "TavrikLink/Controller/LinkClaims.hpp"
#include "TavrikLink/Controller/LinkEnd.hpp"

#include "tests/support/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

class LinkClaimsTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    std::set<LinkClaim> elsewhere;
    std::vector<std::pair<LinkClaim, std::string>> expired;
    int restsOver = 0;
    LinkClaims claims { scheduler,
        { [this](LinkClaim claim) { return elsewhere.contains(claim); },
            [this](LinkClaim claim, const std::string& failure) { expired.emplace_back(claim, failure); },
            [this] { ++restsOver; } } };
};

TEST_F(LinkClaimsTest, EachBoundedClaimEndsWithItsOwnTextAfterItsBound)
{
    struct Case {
        LinkClaim claim;
        std::chrono::milliseconds bound;
        std::string failure;
    };
    const std::string stalled = "Tavrik stopped sending data. Enable connection mode on Tavrik and try again.";
    const std::vector<Case> cases {
        { LinkClaim::load, 15s, stalled },
        { LinkClaim::restore, 15s, stalled },
        { LinkClaim::routineControl, 65s, "The routine request timed out." },
        { LinkClaim::tagScan, 65s, "The tag scan timed out." },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.claim));
        expired.clear();
        claims.take(test.claim);
        claims.arm(test.claim);
        scheduler.advance(test.bound - 1ms);
        EXPECT_TRUE(expired.empty());
        EXPECT_TRUE(claims.any());

        // An answer starts the bound afresh.
        claims.arm(test.claim);
        scheduler.advance(test.bound - 1ms);
        EXPECT_TRUE(expired.empty());
        scheduler.advance(1ms);
        ASSERT_EQ(expired.size(), 1U);
        EXPECT_EQ(expired[0], std::make_pair(test.claim, test.failure));
        EXPECT_FALSE(claims.holds(test.claim));
        EXPECT_FALSE(claims.any());
    }
}

TEST_F(LinkClaimsTest, ReleasingOrPausingAClaimStopsOnlyItsOwnBound)
{
    for (const LinkClaim claim : { LinkClaim::routineControl, LinkClaim::restore, LinkClaim::load }) {
        claims.take(claim);
        claims.arm(claim);
    }
    // The device waits for its user: the restore stays, unbounded. The load is over.
    claims.disarm(LinkClaim::restore);
    claims.release(LinkClaim::load);
    scheduler.advance(65s);
    ASSERT_EQ(expired.size(), 1U);
    EXPECT_EQ(expired[0].first, LinkClaim::routineControl);
    EXPECT_TRUE(claims.holds(LinkClaim::restore));
    EXPECT_FALSE(claims.isArmed(LinkClaim::restore));
    EXPECT_FALSE(claims.holds(LinkClaim::load));
}

TEST_F(LinkClaimsTest, TheLinkIsFreeOnlyWhenNoClaimIsHeldHereOrElsewhere)
{
    EXPECT_FALSE(claims.any());
    for (const LinkClaim claim : { LinkClaim::load, LinkClaim::restore, LinkClaim::commandConnection,
             LinkClaim::routineControl, LinkClaim::wifiRequest, LinkClaim::firmwareTransfer, LinkClaim::tagScan }) {
        SCOPED_TRACE(static_cast<int>(claim));
        elsewhere = { claim };
        EXPECT_TRUE(claims.any());
        EXPECT_TRUE(claims.holds(claim));
        elsewhere.clear();
        claims.take(claim);
        EXPECT_TRUE(claims.any());
        claims.release(claim);
        EXPECT_FALSE(claims.any());
    }
    // Claims without a bound here never expire.
    claims.take(LinkClaim::wifiRequest);
    claims.arm(LinkClaim::wifiRequest);
    scheduler.advance(24h);
    EXPECT_TRUE(expired.empty());
    EXPECT_TRUE(claims.holds(LinkClaim::wifiRequest));
}

TEST_F(LinkClaimsTest, FailedConnectsInARowRestBeforeTheNextLook)
{
    EXPECT_TRUE(claims.connectFailed());
    EXPECT_TRUE(claims.connectFailed());
    EXPECT_FALSE(claims.connectFailed());
    EXPECT_TRUE(claims.isResting());
    scheduler.advance(LinkClaims::connectRest - 1ms);
    EXPECT_EQ(restsOver, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(restsOver, 1);

    // Still failing: every further failure rests again.
    EXPECT_FALSE(claims.connectFailed());
    // A link that carries messages starts the count afresh and ends the rest.
    claims.resetConnectFailures();
    EXPECT_FALSE(claims.isResting());
    EXPECT_TRUE(claims.connectFailed());
    scheduler.advance(LinkClaims::connectRest);
    EXPECT_EQ(restsOver, 1);
}

class LinkEndTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    bool mayRun = true;
    bool linkUp = true;
    bool held = false;
    // What the work that cannot finish does when it gives up.
    std::function<void()> onGivingUp = [] {};
    std::vector<std::optional<int>> shown;
    int ends = 0;
    // Commands sent and not answered yet; whether the window says it waits for them.
    int awaited = 0;
    std::vector<bool> waitingShown;
    LinkEnd end { scheduler,
        { [this] { return mayRun; }, [this] { return linkUp; }, [this] { return held; }, [this] { onGivingUp(); },
            [this](std::optional<int> seconds) {
                if (shown.empty() || shown.back() != seconds) {
                    shown.push_back(seconds);
                }
            },
            [this] { ++ends; }, [this] { return awaited > 0; },
            [this](bool waiting) {
                if (waitingShown.empty() || waitingShown.back() != waiting) {
                    waitingShown.push_back(waiting);
                }
            } } };

    // What an idle minute shows: nothing, then 30 down to 1, then nothing.
    std::vector<std::optional<int>> countdownFrom30() const
    {
        std::vector<std::optional<int>> expected { std::nullopt };
        for (int second = LinkEnd::countdownVisibleSeconds; second >= 1; --second) {
            expected.emplace_back(second);
        }
        expected.emplace_back(std::nullopt);
        return expected;
    }
};

TEST_F(LinkEndTest, TheIdleMinuteEndsTheLinkOnlyWhenNothingHoldsIt)
{
    struct Case {
        const char* name;
        bool linkUp;
        bool held;
        bool givingUpFreesTheLink;
        bool ends;
        bool countdownShown;
    };
    const std::vector<Case> cases {
        { "idle link", true, false, false, true, true },
        { "work holds the link", true, true, false, false, false },
        { "refused edits given up at the end", true, true, true, true, false },
        { "link already gone", false, false, false, false, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        linkUp = test.linkUp;
        held = test.held;
        onGivingUp = [this, frees = test.givingUpFreesTheLink] {
            if (frees) {
                held = false;
            }
        };
        shown.clear();
        ends = 0;

        end.restart();
        scheduler.advance(std::chrono::seconds(LinkEnd::idleSeconds) - 1ms);
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(shown.size() > 1, test.countdownShown);
        scheduler.advance(1ms);
        EXPECT_EQ(ends, test.ends ? 1 : 0);
        if (test.countdownShown && test.ends) {
            EXPECT_EQ(shown, countdownFrom30());
        }
        // A minute that did not end the link starts again for as long as it may run.
        EXPECT_EQ(end.isRunning(), !test.ends);
        end.stop();
    }
}

TEST_F(LinkEndTest, TheMinuteStartsAgainOnEveryTouchAndNotWhenItMayNotRun)
{
    end.restart();
    scheduler.advance(50s);
    EXPECT_EQ(shown.back(), std::optional<int>(10));
    end.restart();
    EXPECT_EQ(shown.back(), std::nullopt);
    scheduler.advance(59s);
    EXPECT_EQ(ends, 0);
    scheduler.advance(1s);
    EXPECT_EQ(ends, 1);

    mayRun = false;
    end.restart();
    EXPECT_FALSE(end.isRunning());
    scheduler.advance(2min);
    EXPECT_EQ(ends, 1);
}

// Letting go of the device waits its grace, then until what was sent is answered, the device lets go
// of the link or the bound passes, whichever comes first; the window says it waits only once the
// grace is over and something is still awaited.
TEST_F(LinkEndTest, LettingGoWaitsForTheAnswersWithinTheBound)
{
    using Settled = LinkEnd::Settled;
    struct Case {
        const char* name;
        int awaited;
        // What the device does 2 s after the grace, if anything.
        std::function<void()> then;
        std::chrono::milliseconds settledAfter;
        Settled how;
    };
    const std::vector<Case> cases {
        { "nothing awaited", 0, nullptr, LinkEnd::disconnectGrace, Settled::answered },
        { "the last answer comes", 1,
            [this] {
                awaited = 0;
                end.answered();
            },
            LinkEnd::disconnectGrace + 2s, Settled::answered },
        { "an answer to something else", 1, [this] { end.answered(); }, 10s, Settled::bound },
        { "the device lets go", 1, [this] { end.deviceLetGo(); }, LinkEnd::disconnectGrace + 2s, Settled::letGo },
        { "the link is lost", 1, [this] { end.linkLost(); }, LinkEnd::disconnectGrace + 2s, Settled::lost },
        { "the link ends without a word", 1, [this] { end.linkEndedUnexplained(); }, LinkEnd::disconnectGrace + 2s,
            Settled::lost },
        { "no answer", 2, nullptr, 10s, Settled::bound },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        awaited = test.awaited;
        waitingShown.clear();
        std::optional<Settled> settled;
        const std::chrono::milliseconds began = scheduler.now();
        end.letGo(LinkEnd::disconnectGrace, 10s, [&](Settled how) {
            EXPECT_FALSE(settled) << "once";
            settled = how;
            EXPECT_FALSE(end.isLettingGo());
        });
        EXPECT_TRUE(end.isLettingGo());
        scheduler.advance(LinkEnd::disconnectGrace - 1ms);
        EXPECT_FALSE(settled) << "the grace comes first";
        scheduler.advance(1ms);
        if (test.then) {
            scheduler.advance(2s);
            test.then();
        }
        scheduler.advance(std::chrono::milliseconds(0));
        while (!settled && scheduler.now() - began < 20s) {
            scheduler.advance(1ms);
        }
        EXPECT_EQ(settled, test.how);
        EXPECT_EQ(scheduler.now() - began, test.settledAfter);
        EXPECT_EQ(waitingShown, (test.awaited > 0 ? std::vector<bool> { true, false } : std::vector<bool> {}));
        scheduler.advance(20s);
    }

    // A link lost within the grace settles the wait at once, as lost before the grace was over; one
    // that ends without a word is read as the device letting go, whose silent takes stand.
    for (const bool unexplained : { false, true }) {
        std::optional<Settled> early;
        awaited = 1;
        end.letGo(LinkEnd::disconnectGrace, 10s, [&](Settled how) { early = how; });
        scheduler.advance(LinkEnd::disconnectGrace / 2);
        if (unexplained) {
            end.linkEndedUnexplained();
        } else {
            end.linkLost();
        }
        scheduler.advance(0ms);
        EXPECT_EQ(early, unexplained ? Settled::lost : Settled::lostWithinGrace);
    }

    // A quit takes over a wait under way; the device not taking the command settles it at once.
    std::optional<Settled> first;
    std::optional<Settled> quit;
    awaited = 1;
    end.restart();
    end.letGo(LinkEnd::disconnectGrace, 10s, [&](Settled how) { first = how; });
    end.stopForQuit();
    EXPECT_FALSE(end.isRunning());
    end.takeOver([&](Settled how) { quit = how; });
    end.deviceLetGo();
    scheduler.advance(0ms);
    EXPECT_EQ(quit, Settled::letGo);
    EXPECT_FALSE(first);

    std::optional<Settled> refused;
    end.letGo(0ms, 0ms, [&](Settled how) { refused = how; });
    scheduler.advance(0ms);
    EXPECT_EQ(refused, Settled::bound);
}

} // namespace
} // namespace tavrik::test
