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
            [this](const Command& command) { path.send(command); },
            [this](const CommandPath::Unanswered& command, const Data&) {
                told.emplace_back(command.request, command.channel);
            },
            [this] { ++pastBound; } } };
    // The commands refusals were found to answer, in the order they were told.
    std::vector<std::pair<CommandPath::Request, AtomicCommandChannel>> told;
    // How often the oldest edit was past its bound, unanswered.
    int pastBound = 0;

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
// before it, a settings change among them).
TEST_F(CommandPathTest, ARefusalAnswersTheOldestCommandStillAwaitingItsAnswer)
{
    using Request = CommandPath::Request;
    using Refusal = CommandPath::Refusal;
    const auto refusedOne = [&] {
        told.clear();
        const Refusal refusal = path.refuse(dataFromString("{\"type\":\"error\"}"));
        EXPECT_NE(refusal, Refusal::held);
        return refusal == Refusal::told && told.size() == 1 ? std::optional(told.front()) : std::nullopt;
    };
    dropped = { "gated" };
    refused = { "refused" };
    path.send({ AtomicCommandChannel::groups, "gated" });
    path.send({ AtomicCommandChannel::routine, "refused" });
    EXPECT_EQ(refusedOne(), std::nullopt);

    path.send({ AtomicCommandChannel::tag, "update id=1 name=\"A\"" });
    path.send({ AtomicCommandChannel::schedule, "update id=1 hour=7" });
    path.awaitAnswer(Request::tagScan, AtomicCommandChannel::tag);
    EXPECT_EQ(refusedOne(), std::pair(Request::edit, AtomicCommandChannel::tag));
    EXPECT_EQ(refusedOne(), std::pair(Request::edit, AtomicCommandChannel::schedule));
    EXPECT_EQ(refusedOne(), std::pair(Request::tagScan, AtomicCommandChannel::tag));
    EXPECT_EQ(refusedOne(), std::nullopt);

    // An answer settles its command and all sent before it; the routine's kinds answer alike.
    path.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" });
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

    // Past its bound a settings change stands; any other command is unanswered still, however long
    // it waits, and its owner is told when its bound passes and at each bound after while it stays.
    path.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=0" });
    path.send({ AtomicCommandChannel::tag, "delete id=5" });
    scheduler.advance(CommandPath::answerBound - 1ms);
    EXPECT_EQ(pastBound, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(pastBound, 1);
    scheduler.advance(10 * CommandPath::answerBound);
    EXPECT_EQ(pastBound, 11);
    EXPECT_TRUE(path.isAwaitingAnswer(AtomicCommandChannel::tag, 5));
    EXPECT_EQ(refusedOne(), std::pair(Request::edit, AtomicCommandChannel::tag));
    EXPECT_EQ(refusedOne(), std::nullopt);
}

// When the owner cannot ask again at the bound (the link is being let go, a session runs), it is told
// again a bound later; once it asks, taking the edits, nothing is left to tell; and a command the
// link loses is given with the rest, whatever its age, while a
// settings change past its grace stands.
TEST_F(CommandPathTest, AnEditPastItsBoundStaysUnansweredUntilAnAnswerOrTheLinksEnd)
{
    int asked = 0;
    bool canAsk = false;
    CommandPath owner { scheduler,
        { [](const Command&) { return Sent::accepted; }, [](const Command&) {},
            [](const CommandPath::Unanswered&, const Data&) {},
            [&] {
                ++asked;
                if (canAsk) {
                    asked += 100 * static_cast<int>(owner.takeUnanswered(true).size());
                }
            } } };
    owner.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" });
    owner.send({ AtomicCommandChannel::tag, "update id=3 name=\"Desk2\"" });
    scheduler.advance(CommandPath::answerBound);
    EXPECT_EQ(asked, 1);
    scheduler.advance(CommandPath::answerBound);
    EXPECT_EQ(asked, 2);
    canAsk = true;
    scheduler.advance(3 * CommandPath::answerBound);
    EXPECT_EQ(asked, 103) << "asked once more, taking the rename alone";
    EXPECT_FALSE(owner.isAwaitingAnswer(AtomicCommandChannel::tag, 3));

    // Lost with the link: a rename twelve times its bound old, and not the settings change.
    canAsk = false;
    owner.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" });
    owner.send({ AtomicCommandChannel::tag, "update id=3 name=\"Desk2\"" });
    scheduler.advance(12 * CommandPath::answerBound);
    const std::vector<CommandPath::Unanswered> lost = owner.forgetUnanswered(250ms);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost.front().command, "update id=3 name=\"Desk2\"");

    // A settings change younger than the grace is lost with it; one older stands.
    owner.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=0" });
    scheduler.advance(100ms);
    EXPECT_EQ(owner.forgetUnanswered(250ms).size(), 1u);
    owner.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" });
    scheduler.advance(300ms);
    EXPECT_TRUE(owner.forgetUnanswered(250ms).empty());
}

// A settings change gets no answer unless refused, and every other command exactly one, so a
// refusal that comes while the change is the oldest command, with others outstanding behind it, is
// the change's once the answers from it on outnumber those commands; it is the first command's once
// the last of them is past its bound with no further answer. Refusals that come meanwhile are told
// where their own commands were made.
TEST_F(CommandPathTest, ARefusalBehindASettingsChangeIsToldOnceWhatFollowsSaysWhoseItWas)
{
    struct Case {
        const char* name;
        // "S" a settings change sent, "T" a tag edit, "D" a schedule edit, "scan" a tag scan; "wait"
        // a second passes, "almost" a second less than the answer bound; "error" a refusal; "tags",
        // "state", "scanned" the answers of a tag edit, a schedule edit and a scan; "bound" the answer
        // bound passes; "gone" the link ends.
        std::vector<std::string> events;
        // What each refusal was found to answer, and after which event that was known.
        std::vector<std::string> told;
    };
    const std::vector<Case> cases {
        { "a change refused alone, however late", { "S", "wait", "error" }, { "settings@2" } },
        { "a change refused, the edit behind it answered after", { "S", "T", "error", "tags" }, { "settings@3" } },
        { "the change taken, the edit behind it refused", { "S", "T", "error", "bound" }, { "tag@3" } },
        { "the change taken, the edit behind it refused, the link lost", { "S", "T", "error", "gone" }, { "tag@3" } },
        { "the change taken, the edit refused, the next one answered", { "S", "T", "D", "error", "state" }, { "tag@4" } },
        { "the change and the edit behind it both refused", { "S", "T", "error", "error" }, { "settings@3", "tag@3" } },
        { "two edits of a kind behind the change, the change refused", { "S", "T", "T", "error", "tags", "tags" },
            { "settings@5" } },
        { "two edits of a kind behind the change, the first refused", { "S", "T", "T", "error", "tags", "bound" },
            { "tag@5" } },
        { "the change taken, both edits behind it refused", { "S", "T", "T", "error", "error", "bound" },
            { "tag@5", "tag@5" } },
        { "the change and the first edit refused, the second answered", { "S", "T", "T", "error", "error", "tags" },
            { "settings@5", "tag@5" } },
        { "the change taken, an edit refused, another sent and refused", { "S", "T", "error", "T", "error", "bound" },
            { "tag@5", "tag@5" } },
        { "the change refused, an edit refused, another sent and answered", { "S", "T", "error", "T", "error", "tags" },
            { "settings@5", "tag@5" } },
        { "the change taken, two scans refused", { "S", "scan", "error", "scan", "error", "bound" },
            { "scan@5", "scan@5" } },
        { "the change and the edit refused, then the schedule edit answered",
            { "S", "T", "D", "error", "error", "state" }, { "settings@5", "tag@5" } },
        { "the first edit's bound passed, the last one's not yet",
            { "S", "T", "error", "wait", "T", "almost", "tags", "tags" }, { "settings@7" } },
        { "a change taken once a later command is answered", { "S", "T", "tags", "error" }, {} },
        { "two changes and a scan, a change refused", { "S", "S", "scan", "error", "scanned", "error" },
            { "settings@4" } },
        { "a change and a scan, the scan refused as the link ends", { "S", "scan", "error", "gone" }, { "scan@3" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        told.clear();
        path.forgetUnanswered();
        std::vector<std::string> shown;
        for (std::size_t index = 0; index < test.events.size(); ++index) {
            const std::string& event = test.events[index];
            if (event == "S") {
                path.send({ AtomicCommandChannel::settings, "update muteNonAlarmSounds=1" });
            } else if (event == "T") {
                path.send({ AtomicCommandChannel::tag, "update id=1 name=\"Hall\"" });
            } else if (event == "D") {
                path.send({ AtomicCommandChannel::schedule, "update id=2 hour=8" });
            } else if (event == "scan") {
                path.awaitAnswer(CommandPath::Request::tagScan, AtomicCommandChannel::tag, "scan");
            } else if (event == "wait") {
                scheduler.advance(1s);
            } else if (event == "almost") {
                scheduler.advance(CommandPath::answerBound - 1s);
            } else if (event == "error") {
                path.refuse(dataFromString("{\"type\":\"error\"}"));
            } else if (event == "tags") {
                path.answered(AtomicCommandChannel::tag);
            } else if (event == "state") {
                path.answered(AtomicCommandChannel::schedule);
            } else if (event == "scanned") {
                path.answered(CommandPath::Request::tagScan);
            } else if (event == "bound") {
                scheduler.advance(CommandPath::answerBound);
            } else if (event == "gone") {
                path.forgetUnanswered();
            }
            for (const auto& [request, channel] : told) {
                shown.push_back(
                    (request == CommandPath::Request::tagScan ? std::string("scan") : std::string(rawValue(channel)))
                    + "@" + std::to_string(index));
            }
            told.clear();
        }
        EXPECT_EQ(shown, test.told);
    }
}

} // namespace
} // namespace tavrik::test
