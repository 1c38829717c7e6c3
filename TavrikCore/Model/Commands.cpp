/*
 * Writes and reads the text form of device commands, and maps each atomic command channel to its
 * raw name and its save-failure message. A value written by quotedCommandValue reads back
 * unchanged through commandArguments.
 */
#include "TavrikCore/Model/Commands.hpp"

namespace tavrik {

std::string quotedCommandValue(std::string_view value)
{
    std::string result;
    // The two extra characters are for the surrounding quotes; each escape adds one more. Example:
    // the text a"b becomes "a\"b".
    result.reserve(value.size() + 2);
    result.push_back('"');
    for (const char character : value) {
        if (character == '\\' || character == '"') {
            result.push_back('\\');
        }
        result.push_back(character);
    }
    result.push_back('"');
    return result;
}

std::map<std::string, std::string, std::less<>> commandArguments(std::string_view command)
{
    std::map<std::string, std::string, std::less<>> arguments;
    // The text before the first space is the verb and is skipped; a command with no space yields
    // an empty map.
    std::size_t at = command.find(' ');
    while (at != std::string_view::npos && at + 1 < command.size()) {
        const std::size_t equals = command.find('=', at + 1);
        if (equals == std::string_view::npos) {
            break;
        }
        const std::string_view name = command.substr(at + 1, equals - at - 1);
        std::string value;
        std::size_t next = equals + 1;
        if (next < command.size() && command[next] == '"') {
            for (++next; next < command.size() && command[next] != '"'; ++next) {
                // A backslash takes the next character literally; one at the very end of the text
                // is kept as a plain character.
                if (command[next] == '\\' && next + 1 < command.size()) {
                    ++next;
                }
                value.push_back(command[next]);
            }
            // Steps past the closing quote, or past the end when the quote never closes, which
            // ends the loop.
            ++next;
        } else {
            const std::size_t end = command.find(' ', next);
            value = command.substr(next, end == std::string_view::npos ? std::string_view::npos : end - next);
            next = end;
        }
        // A name given twice keeps its last value.
        arguments.insert_or_assign(std::string(name), std::move(value));
        at = next < command.size() ? next : std::string_view::npos;
    }
    return arguments;
}

std::string_view rawValue(AtomicCommandChannel channel)
{
    switch (channel) {
    case AtomicCommandChannel::schedule:
        return "schedule";
    case AtomicCommandChannel::tag:
        return "tag";
    case AtomicCommandChannel::routine:
        return "routine";
    case AtomicCommandChannel::steps:
        return "steps";
    case AtomicCommandChannel::groups:
        return "groups";
    case AtomicCommandChannel::settings:
        return "settings";
    }
    // An enum value outside the six cases gives an empty view.
    return {};
}

std::optional<AtomicCommandChannel> atomicCommandChannelFromRawValue(std::string_view text)
{
    for (const AtomicCommandChannel channel : allAtomicCommandChannels) {
        if (rawValue(channel) == text) {
            return channel;
        }
    }
    return std::nullopt;
}

std::string_view saveFailureMessage(AtomicCommandChannel channel)
{
    switch (channel) {
    case AtomicCommandChannel::schedule:
        return "Failed to save schedule change";
    case AtomicCommandChannel::tag:
        return "Failed to save tag change";
    case AtomicCommandChannel::routine:
        return "Failed to save routine change";
    case AtomicCommandChannel::steps:
        return "Failed to save routine step change";
    case AtomicCommandChannel::groups:
        return "Failed to save group change";
    case AtomicCommandChannel::settings:
        return "Failed to save settings change";
    }
    return {};
}

} // namespace tavrik
