#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik {

// Turns free text into one command argument: backslashes doubled first, then quotes escaped, then
// wrapped in double quotes. Nothing else is changed or trimmed.
std::string quotedCommandValue(std::string_view value);
// A command's arguments by name, read back as they are written: `update id=4 name="Garden gate"`
// gives "4" for id and `Garden gate` for name, a quoted value unescaped. The verb is not among them.
std::map<std::string, std::string, std::less<>> commandArguments(std::string_view command);

// The channels whose edits are persisted through the atomic command path.
enum class AtomicCommandChannel {
    schedule,
    tag,
    routine,
    steps,
    groups,
    settings,
};

inline constexpr std::array<AtomicCommandChannel, 6> allAtomicCommandChannels {
    AtomicCommandChannel::schedule,
    AtomicCommandChannel::tag,
    AtomicCommandChannel::routine,
    AtomicCommandChannel::steps,
    AtomicCommandChannel::groups,
    AtomicCommandChannel::settings,
};

std::string_view rawValue(AtomicCommandChannel channel);
// The case whose raw value equals the text exactly; nothing for any other text.
std::optional<AtomicCommandChannel> atomicCommandChannelFromRawValue(std::string_view text);
std::string_view saveFailureMessage(AtomicCommandChannel channel);

} // namespace tavrik
