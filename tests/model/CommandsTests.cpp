/*
 * Tests the helpers that write and read the device's text commands and the values that describe
 * synced records. quotedCommandValue wraps a text in double quotes, and commandArguments parses
 * the key=value pairs of a command back out; the round-trip test ties the two together, so a
 * change to one must keep the other able to read its output. The atomic command channels are
 * pinned in their listed order, with their raw names and save-failure messages. Sync signatures
 * must tell content apart by string boundaries and by an empty optional, and compile-time checks
 * fix which record types are SyncedValue.
 */
#include "TavrikCore/Model/Commands.hpp"
#include "TavrikCore/Model/RoutineModels.hpp"
#include "TavrikCore/Model/ScheduleModels.hpp"
#include "TavrikCore/Model/SettingsModels.hpp"
#include "TavrikCore/Model/SyncSignature.hpp"
#include "TavrikCore/Model/TagModels.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

namespace tavrik {
namespace {

TEST(QuotedCommandValue, EscapesBackslashesBeforeQuotes)
{
    // Each pair is an input and its quoted form. Only backslashes and double quotes gain a
    // backslash; spaces, '=', ':' and a newline pass through inside the quotes. For a\"b the
    // backslash must be doubled before the quote is escaped, giving a\\\"b; escaping the quote
    // first would add a backslash that the second pass then doubles as well.
    const std::pair<std::string, std::string> cases[] = {
        { "Morning", "\"Morning\"" },
        { "", "\"\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "a\\b", "\"a\\\\b\"" },
        { "a\\\"b", "\"a\\\\\\\"b\"" },
        { " x=1: \n", "\" x=1: \n\"" },
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(quotedCommandValue(input), expected) << input;
    }
}

// What a command says is read back as written, whatever the quoted texts hold.
TEST(CommandArguments, ReadBackWhatTheCommandWrote)
{
    // These texts hold what a naive splitter would misread: a quote with "x=1" after it, "
    // name=\"" that looks like a new argument, and "zq \" whose trailing backslash puts an escaped
    // backslash right before the closing quote. Each must come back unchanged, with exactly three
    // keys.
    for (const std::string text : { "Garden gate", "say \"hi\" x=1", "back\\slash", "", " name=\"", "zq \\" }) {
        const std::string command
            = "update id=4 name=" + quotedCommandValue(text) + " uid=" + quotedCommandValue("04 A9");
        const auto arguments = commandArguments(command);
        ASSERT_EQ(arguments.size(), 3u) << command;
        EXPECT_EQ(arguments.at("id"), "4") << command;
        EXPECT_EQ(arguments.at("name"), text) << command;
        EXPECT_EQ(arguments.at("uid"), "04 A9") << command;
    }
    // A command with no key=value part gives an empty map, and an unquoted value is read as it
    // stands.
    EXPECT_TRUE(commandArguments("scan").empty());
    EXPECT_EQ(commandArguments("delete id=7").at("id"), "7");
}

TEST(AtomicCommandChannel, RawValuesAndMessages)
{
    struct Case {
        AtomicCommandChannel channel;
        std::string_view raw;
        std::string_view message;
    };
    // The rows follow the order of allAtomicCommandChannels, because the loop below compares the
    // two index by index.
    const Case cases[] = {
        { AtomicCommandChannel::schedule, "schedule", "Failed to save schedule change" },
        { AtomicCommandChannel::tag, "tag", "Failed to save tag change" },
        { AtomicCommandChannel::routine, "routine", "Failed to save routine change" },
        { AtomicCommandChannel::steps, "steps", "Failed to save routine step change" },
        { AtomicCommandChannel::groups, "groups", "Failed to save group change" },
        { AtomicCommandChannel::settings, "settings", "Failed to save settings change" },
    };
    ASSERT_EQ(allAtomicCommandChannels.size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        EXPECT_EQ(allAtomicCommandChannels[index], c.channel) << c.raw;
        EXPECT_EQ(rawValue(c.channel), c.raw);
        EXPECT_EQ(saveFailureMessage(c.channel), c.message) << c.raw;
        EXPECT_EQ(atomicCommandChannelFromRawValue(c.raw), c.channel);
    }
    // Lookup by raw value is exact: another case, a leading or trailing space, an unknown name or
    // an empty text all give nullopt.
    for (const char* text : { "Tag", "steps ", " tag", "system", "clock", "" }) {
        EXPECT_EQ(atomicCommandChannelFromRawValue(text), std::nullopt) << text;
    }
}

TEST(SyncSignature, EqualContentGivesEqualSignatures)
{
    // Feeds two strings and an optional int into the hasher in the same order for every call, so
    // only the values differ between signatures.
    const auto signature = [](std::string_view a, std::string_view b, std::optional<int> c) {
        return makeSyncSignature([&](SyncHasher& hasher) {
            hasher.combine(a);
            hasher.combine(b);
            hasher.combine(c);
        });
    };
    EXPECT_EQ(signature("ab", "c", 1), signature("ab", "c", 1));
    // "ab"+"c" and "a"+"bc" hold the same characters, so the signatures differ only if combining a
    // string keeps where it ends.
    EXPECT_NE(signature("ab", "c", 1), signature("a", "bc", 1));
    EXPECT_NE(signature("ab", "c", 1), signature("ab", "c", std::nullopt));
    // Zero and an empty optional must also differ, so an empty optional is not hashed the same as
    // a zero value.
    EXPECT_NE(signature("ab", "c", 0), signature("ab", "c", std::nullopt));
}

// The records whose edited copies are told from the confirmed ones by signature.
static_assert(SyncedValue<TagInfo>);
static_assert(SyncedValue<ScheduledRoutine>);
static_assert(SyncedValue<SyncSettingsPayload>);
static_assert(SyncedValue<RoutineStepModel>);
static_assert(SyncedValue<RoutineGroupModel>);
static_assert(SyncedValue<RoutineDetailModel>);
// RoutinePayload is checked as the negative case, so the concept cannot simply accept every type.
static_assert(!SyncedValue<RoutinePayload>);

} // namespace
} // namespace tavrik
