#include "TavrikLink/Controller/CommandPath.hpp"
#include "tests/support/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;
using Command = CommandPath::Command;
using Sent = CommandPath::Sent;

// The path alone: a link that takes every command except those the test refuses or drops, and a
// due edit that goes straight to the link.
class CommandPathTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    std::set<std::string> refused;
    std::set<std::string> dropped;
    std::vector<std::string> sent;
    CommandPath path { scheduler,
        { [this](const Command& command) {
             if (dropped.contains(command.command)) {
                 return Sent::dropped;
             }
             if (refused.contains(command.command)) {
                 return Sent::refused;
             }
             sent.push_back(command.command);
             return Sent::accepted;
         },
            [this](const Command& command) { path.send(command); } } };

    std::vector<std::string> queuedTexts() const
    {
        std::vector<std::string> texts;
        for (const Command& command : path.queued()) {
            texts.push_back(command.command);
        }
        return texts;
    }
};

TEST(CommandPathKeyTest, KeysNameTheChannelAndItem)
{
    EXPECT_EQ(CommandPath::key(AtomicCommandChannel::tag, std::uint32_t { 12 }), "tag:12");
    EXPECT_EQ(CommandPath::key(AtomicCommandChannel::settings, std::string("device")), "settings:device");
    EXPECT_EQ(CommandPath::key(AtomicCommandChannel::steps, std::string("3:17")), "steps:3:17");
}

TEST_F(CommandPathTest, AHeldEditIsReplacedByItsAttributesNextEditAndSentFirstByAnotherAttributes)
{
    path.debounce("tag:5", "name", AtomicCommandChannel::tag, { "name A" });
    scheduler.advance(150ms);
    path.debounce("tag:5", "name", AtomicCommandChannel::tag, { "name AB" });
    scheduler.advance(150ms);
    EXPECT_TRUE(sent.empty());
    path.debounce("tag:5", "uid", AtomicCommandChannel::tag, { "uid 01" });
    EXPECT_EQ(sent, (std::vector<std::string> { "name AB" }));
    path.debounce("tag:6", "name", AtomicCommandChannel::tag, { "name B" });
    EXPECT_EQ(path.debouncedCount(), 2U);
    scheduler.advance(CommandPath::debounceDelay);
    EXPECT_EQ(sent, (std::vector<std::string> { "name AB", "uid 01", "name B" }));
    EXPECT_EQ(path.debouncedCount(), 0U);

    path.debounce("tag:5", "name", AtomicCommandChannel::tag, { "forgotten" });
    path.debounce("tag:6", "name", AtomicCommandChannel::tag, { "flushed" });
    path.debounce("tag:7", "name", AtomicCommandChannel::tag, { "forgotten too" });
    path.forget("tag:5");
    path.flush("tag:6");
    path.forgetAllDebounced();
    scheduler.advance(1s);
    EXPECT_EQ(sent.back(), "flushed");
    EXPECT_EQ(sent.size(), 4U);
}

TEST_F(CommandPathTest, TheQueueKeepsItsOrderFromTheFirstRefusal)
{
    for (const char* command : { "1", "2", "3", "4" }) {
        path.enqueue({ AtomicCommandChannel::schedule, command });
    }
    refused = { "2" };
    dropped = { "1" };
    path.deliverQueued();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(queuedTexts(), (std::vector<std::string> { "2", "3", "4" }));

    refused.clear();
    path.deliverQueued();
    EXPECT_EQ(sent, (std::vector<std::string> { "2", "3", "4" }));
    EXPECT_TRUE(path.queued().empty());
}

// The device answers in order, so its refusal answers the oldest command still waiting for an
// answer: never one the link did not take, nor one an answer already settled (nor anything sent
// before it), nor a settings change it let stand.
TEST_F(CommandPathTest, ARefusalAnswersTheOldestCommandStillAwaitingItsAnswer)
{
    using Request = CommandPath::Request;
    const auto refusedOne = [&] {
        const auto refusal = path.takeRefused();
        return refusal ? std::optional(std::pair(refusal->request, refusal->channel)) : std::nullopt;
    };
    dropped = { "gated" };
    refused = { "refused" };
    path.send({ AtomicCommandChannel::groups, "gated" });
    path.send({ AtomicCommandChannel::routine, "refused" });
    EXPECT_EQ(refusedOne(), std::nullopt);

    path.send({ AtomicCommandChannel::tag, "update id=1 name=\"A\"" });
    path.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" });
    path.awaitAnswer(Request::tagScan, AtomicCommandChannel::tag);
    EXPECT_EQ(refusedOne(), std::pair(Request::edit, AtomicCommandChannel::tag));
    EXPECT_EQ(refusedOne(), std::pair(Request::edit, AtomicCommandChannel::settings));
    EXPECT_EQ(refusedOne(), std::pair(Request::tagScan, AtomicCommandChannel::tag));
    EXPECT_EQ(refusedOne(), std::nullopt);

    // An answer settles its command and all sent before it; the routine's kinds answer alike.
    path.send({ AtomicCommandChannel::schedule, "update id=1 hour=7" });
    path.send({ AtomicCommandChannel::steps, "update id=3 seconds=9" });
    path.awaitAnswer(Request::routineStart, AtomicCommandChannel::routine);
    path.answered(AtomicCommandChannel::routine);
    EXPECT_FALSE(path.isAwaitingAnswer(AtomicCommandChannel::schedule, 1));
    EXPECT_EQ(refusedOne(), std::pair(Request::routineStart, AtomicCommandChannel::routine));
    path.send({ AtomicCommandChannel::tag, "delete id=4" });
    path.awaitAnswer(Request::tagScan, AtomicCommandChannel::tag);
    path.answered(Request::tagScan);
    EXPECT_EQ(refusedOne(), std::nullopt);

    // A settings change not refused at once stands; other commands wait for their answer longer.
    path.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=0" });
    path.send({ AtomicCommandChannel::schedule, "update id=2 hour=8" });
    scheduler.advance(CommandPath::settingsRefusalBound);
    EXPECT_EQ(refusedOne(), std::pair(Request::edit, AtomicCommandChannel::schedule));
    path.send({ AtomicCommandChannel::tag, "delete id=5" });
    scheduler.advance(CommandPath::answerBound);
    EXPECT_EQ(refusedOne(), std::nullopt);
}

} // namespace
} // namespace tavrik::test
