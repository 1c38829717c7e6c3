#include "TavrikLink/Controller/CommandPath.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace tavrik {

CommandPath::CommandPath(Scheduler& scheduler, Callbacks callbacks)
    : scheduler(scheduler)
    , callbacks(std::move(callbacks))
{
}

std::string CommandPath::key(AtomicCommandChannel channel, const ItemId& id)
{
    const std::string idText = std::holds_alternative<std::uint32_t>(id) ? std::to_string(std::get<std::uint32_t>(id))
                                                                         : std::get<std::string>(id);
    return std::string(rawValue(channel)) + ":" + idText;
}

void CommandPath::debounce(const std::string& key, std::optional<std::string> attribute, AtomicCommandChannel channel,
    std::vector<std::string> commands)
{
    // Held edits fall due in the order of their last change, and are flushed in that order too.
    const std::uint64_t order = nextOrder++;
    if (const auto held = debounced.find(key); held != debounced.end()) {
        if (held->second.attribute == attribute) {
            debounced.erase(held);
        } else {
            flush(key);
        }
    }
    auto task = std::make_unique<ScheduledTask>(scheduler);
    task->schedule(debounceDelay, [this, key] { release(key); });
    debounced[key] = Held { std::move(attribute), channel, std::move(commands), std::move(task), order };
}

void CommandPath::forget(const std::string& key)
{
    debounced.erase(key);
}

void CommandPath::flush(const std::string& key)
{
    release(key);
}

void CommandPath::flushAll()
{
    while (!debounced.empty()) {
        const auto first = std::min_element(debounced.begin(), debounced.end(),
            [](const auto& lhs, const auto& rhs) { return lhs.second.order < rhs.second.order; });
        release(first->first);
    }
}

std::vector<std::string> CommandPath::debouncedKeys() const
{
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    ordered.reserve(debounced.size());
    for (const auto& [key, held] : debounced) {
        ordered.emplace_back(held.order, key);
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> keys;
    keys.reserve(ordered.size());
    for (auto& entry : ordered) {
        keys.push_back(std::move(entry.second));
    }
    return keys;
}

std::vector<CommandPath::Command> CommandPath::debouncedCommands() const
{
    std::vector<Command> commands;
    for (const std::string& key : debouncedKeys()) {
        const Held& held = debounced.at(key);
        for (const std::string& command : held.commands) {
            commands.push_back({ held.channel, command });
        }
    }
    return commands;
}

std::vector<CommandPath::Command> CommandPath::takeDebounced()
{
    std::vector<Command> commands = debouncedCommands();
    debounced.clear();
    return commands;
}

void CommandPath::release(const std::string& key)
{
    const auto entry = debounced.find(key);
    if (entry == debounced.end()) {
        return;
    }
    const Held held = std::move(entry->second);
    debounced.erase(entry);
    for (const std::string& command : held.commands) {
        callbacks.due({ held.channel, command });
    }
}

void CommandPath::forgetAllDebounced()
{
    debounced.clear();
}

std::optional<std::uint32_t> commandItemId(std::string_view command)
{
    const std::size_t space = command.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view argument = command.substr(space + 1);
    if (!argument.starts_with("id=")) {
        return std::nullopt;
    }
    argument.remove_prefix(3);
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), id);
    if (error != std::errc {} || (end != argument.data() + argument.size() && *end != ' ')) {
        return std::nullopt;
    }
    return id;
}

void CommandPath::forgetUnansweredPastBound()
{
    // A held refusal keeps every command it may answer: its own bound decides it.
    if (held) {
        return;
    }
    const std::chrono::milliseconds now = scheduler.now();
    std::erase_if(unanswered, [&](const Unanswered& command) { return now - command.sentAt >= answerBound; });
}

namespace {

// The routine's own command and those of its steps and groups are answered alike.
bool sameAnswer(AtomicCommandChannel lhs, AtomicCommandChannel rhs)
{
    const auto routine = [](AtomicCommandChannel channel) {
        return channel == AtomicCommandChannel::routine || channel == AtomicCommandChannel::steps
            || channel == AtomicCommandChannel::groups;
    };
    return lhs == rhs || (routine(lhs) && routine(rhs));
}

// The device says nothing when it takes a settings change.
bool takenSilently(const CommandPath::Unanswered& command)
{
    return command.request == CommandPath::Request::edit && command.channel == AtomicCommandChannel::settings;
}

} // namespace

std::vector<std::size_t> CommandPath::answerable() const
{
    std::vector<std::size_t> places;
    for (std::size_t place = 0; place < unanswered.size(); ++place) {
        if (!takenSilently(unanswered[place])) {
            places.push_back(place);
        }
    }
    return places;
}

void CommandPath::answeredFirst(const std::function<bool(const Unanswered&)>& matches)
{
    if (held) {
        answerWhileHeld(matches);
        if (held) {
            return;
        }
    }
    forgetUnansweredPastBound();
    const auto oldest = std::find_if(unanswered.begin(), unanswered.end(), matches);
    if (oldest != unanswered.end()) {
        unanswered.erase(unanswered.begin(), std::next(oldest));
    }
}

void CommandPath::answerWhileHeld(const std::function<bool(const Unanswered&)>& matches)
{
    const std::vector<std::size_t> places = answerable();
    const std::size_t counted = held->answersSince;
    const auto fits = [&](std::size_t index) { return index < places.size() && matches(unanswered[places[index]]); };
    const bool afterRefusedChange = fits(counted);
    const bool afterRefusedCommand = fits(counted + 1);
    if (afterRefusedChange && afterRefusedCommand) {
        ++held->answersSince;
        armHeldBound();
    } else if (afterRefusedChange) {
        decideHeld(true);
    } else if (std::any_of(places.begin() + static_cast<std::ptrdiff_t>(std::min(counted + 1, places.size())),
                   places.end(), [&](std::size_t place) { return matches(unanswered[place]); })) {
        decideHeld(false);
    }
    // An answer to nothing sent leaves the refusal held.
}

void CommandPath::decideHeld(bool settingsChangeRefused)
{
    const HeldRefusal refusal = std::move(*held);
    held.reset();
    heldBound.cancel();
    const std::vector<std::size_t> places = answerable();
    const std::size_t counted = refusal.answersSince;
    Unanswered refused;
    std::size_t settledThrough = 0;
    if (settingsChangeRefused) {
        // The counted answers were those of the answerable commands from the first on.
        refused = unanswered.front();
        settledThrough = counted == 0 ? 0 : places[counted - 1];
    } else {
        // The settings changes before it were taken; the counted answers were those after it.
        refused = unanswered[places.front()];
        settledThrough = places[counted];
    }
    unanswered.erase(unanswered.begin(), unanswered.begin() + static_cast<std::ptrdiff_t>(settledThrough + 1));
    if (callbacks.refused) {
        callbacks.refused(refused, refusal.refusal);
    }
}

void CommandPath::armHeldBound()
{
    const Unanswered& awaited = unanswered[answerable()[held->answersSince]];
    const std::chrono::milliseconds waited = scheduler.now() - awaited.sentAt;
    heldBound.schedule(std::max(answerBound - waited, std::chrono::milliseconds::zero()), [this] {
        if (held) {
            decideHeld(false);
        }
    });
}

bool CommandPath::isAwaitingAnswer(AtomicCommandChannel channel, std::uint32_t id)
{
    forgetUnansweredPastBound();
    if (debounced.contains(key(channel, id))) {
        return true;
    }
    const auto names = [&](AtomicCommandChannel commandChannel, std::optional<std::uint32_t> commandId) {
        return commandChannel == channel && commandId == id;
    };
    return std::any_of(queue.begin(), queue.end(), [&](const Command& command) {
        return names(command.channel, commandItemId(command.command));
    }) || std::any_of(unanswered.begin(), unanswered.end(), [&](const Unanswered& command) {
        return command.request == Request::edit && names(command.channel, command.id);
    });
}

void CommandPath::answered(AtomicCommandChannel channel)
{
    answeredFirst([&](const Unanswered& command) {
        return command.request == Request::edit && sameAnswer(command.channel, channel);
    });
}

void CommandPath::awaitAnswer(Request request, AtomicCommandChannel channel, std::string command)
{
    unanswered.push_back({ request, channel, std::nullopt, scheduler.now(), std::move(command) });
}

void CommandPath::answered(Request request)
{
    answeredFirst([&](const Unanswered& command) { return command.request == request; });
}

CommandPath::Refusal CommandPath::refuse(Data refusal)
{
    // Read as the settings change's, the refusal held before was followed by the next command's
    // answer: this one.
    if (held) {
        decideHeld(true);
    }
    forgetUnansweredPastBound();
    if (unanswered.empty()) {
        return Refusal::unmatched;
    }
    if (!takenSilently(unanswered.front()) || answerable().empty()) {
        const Unanswered refused = unanswered.front();
        unanswered.pop_front();
        if (callbacks.refused) {
            callbacks.refused(refused, refusal);
        }
        return Refusal::told;
    }
    held = HeldRefusal { std::move(refusal), 0 };
    armHeldBound();
    return Refusal::held;
}

std::vector<CommandPath::Unanswered> CommandPath::forgetUnanswered()
{
    if (held) {
        decideHeld(false);
    }
    // Past its bound a settings change stands, and another edit is given up on.
    forgetUnansweredPastBound();
    std::vector<Unanswered> edits;
    for (Unanswered& command : unanswered) {
        if (command.request == Request::edit) {
            edits.push_back(std::move(command));
        }
    }
    unanswered.clear();
    return edits;
}

CommandPath::Sent CommandPath::send(const Command& command)
{
    const Sent sent = callbacks.send(command);
    if (sent == Sent::accepted) {
        unanswered.push_back(
            { Request::edit, command.channel, commandItemId(command.command), scheduler.now(), command.command });
    }
    if (sent == Sent::refused) {
        queue.push_back(command);
    }
    return sent;
}

void CommandPath::enqueue(Command command)
{
    queue.push_back(std::move(command));
}

void CommandPath::deliverQueued()
{
    std::vector<Command> waiting = std::move(queue);
    queue.clear();
    for (auto command = waiting.begin(); command != waiting.end(); ++command) {
        if (send(*command) == Sent::refused) {
            // Refused again: it and every later edit wait, in order, for the next delivery.
            queue.insert(queue.end(), std::next(command), waiting.end());
            return;
        }
    }
}

std::vector<CommandPath::Command> CommandPath::takeQueued()
{
    std::vector<Command> taken = std::move(queue);
    queue.clear();
    return taken;
}

} // namespace tavrik
