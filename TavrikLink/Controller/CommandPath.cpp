/*
 * Tracks each edit from the moment it is made until the device answers it. Debounced edits wait
 * per key on their own timer and go to callbacks.due when they fall due. Commands that the link
 * refuses to send wait in a queue for deliverQueued. Sent commands sit in the unanswered list
 * until an answer or refusal removes them. Settings edits get no answer, so a refusal that arrives
 * while one leads the list is held; later answers are counted to decide which command it refused.
 * A timer reports through callbacks.pastBound when the oldest awaited edit has waited for bound.
 */
#include "TavrikLink/Controller/CommandPath.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace tavrik {

CommandPath::CommandPath(Scheduler& scheduler, Callbacks callbacks, std::chrono::milliseconds bound)
    : scheduler(scheduler)
    , callbacks(std::move(callbacks))
    , bound(bound)
{
}

std::string CommandPath::key(AtomicCommandChannel channel, const ItemId& id)
{
    // Numeric and text ids share one key space: numeric 7 and text "7" give the same key.
    const std::string idText = std::holds_alternative<std::uint32_t>(id) ? std::to_string(std::get<std::uint32_t>(id))
                                                                         : std::get<std::string>(id);
    return std::string(rawValue(channel)) + ":" + idText;
}

void CommandPath::debounce(const std::string& key, std::optional<std::string> attribute, AtomicCommandChannel channel,
    std::vector<std::string> commands, std::string device)
{
    // Held edits fall due in the order of their last change, and are flushed in that order too.
    const std::uint64_t order = nextOrder++;
    // A new edit of the same attribute replaces the held one unsent. An edit of a different
    // attribute first releases the held one through due, so both changes reach the device.
    if (const auto held = debounced.find(key); held != debounced.end()) {
        if (held->second.attribute == attribute) {
            debounced.erase(held);
        } else {
            flush(key);
        }
    }
    auto task = std::make_unique<ScheduledTask>(scheduler);
    // The task looks its key up again when it fires, so it does nothing if the entry is gone by
    // then.
    task->schedule(debounceDelay, [this, key] { release(key); });
    debounced[key]
        = Held { std::move(attribute), channel, std::move(commands), std::move(device), std::move(task), order };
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
    // Each pass releases the entry with the lowest order and erases it, so edits go out in
    // last-change order and the loop ends.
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
    // Orders are unique, so sorting the pairs sorts by order alone.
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
            commands.push_back({ held.channel, command, held.device });
        }
    }
    return commands;
}

std::vector<CommandPath::Command> CommandPath::takeDebounced()
{
    std::vector<Command> commands = debouncedCommands();
    // The commands are handed back without calling due.
    debounced.clear();
    return commands;
}

void CommandPath::release(const std::string& key)
{
    const auto entry = debounced.find(key);
    if (entry == debounced.end()) {
        return;
    }
    // The entry is moved out and erased before due runs, so a due callback that debounces the same
    // key again starts a fresh entry.
    const Held held = std::move(entry->second);
    debounced.erase(entry);
    for (const std::string& command : held.commands) {
        callbacks.due({ held.channel, command, held.device });
    }
}

void CommandPath::forgetAllDebounced()
{
    debounced.clear();
}

std::optional<std::uint32_t> commandItemId(std::string_view command)
{
    // Accepts "name id=N", where N is a decimal uint32 followed by the end or a space. For
    // example, "edit id=12 x=1" gives 12, while "edit id=12x" gives none.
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

std::optional<std::uint32_t> commandItemId(const CommandPath::Command& command)
{
    // When adds is set, it is used in place of the id parsed from the text.
    return command.adds ? command.adds : commandItemId(command.command);
}

std::optional<std::uint32_t> commandRoutineId(AtomicCommandChannel channel, std::string_view command)
{
    // A routine command carries the routine id as its own id; step and group commands name it in a
    // routineId argument.
    if (channel == AtomicCommandChannel::routine) {
        return commandItemId(command);
    }
    const auto arguments = commandArguments(command);
    const auto routine = arguments.find("routineId");
    std::uint32_t id = 0;
    if (routine == arguments.end()
        || std::from_chars(routine->second.data(), routine->second.data() + routine->second.size(), id).ec
            != std::errc {}) {
        return std::nullopt;
    }
    return id;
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

bool CommandPath::editInFlight(AtomicCommandChannel channel) const
{
    const auto ofChannel = [channel](const Command& command) { return sameAnswer(command.channel, channel); };
    // An edit is in flight while it is sent and awaited, queued, or still debounced. A sent
    // settings change never counts, since no answer of its own will come.
    return std::ranges::any_of(unanswered,
               [channel](const Unanswered& command) {
                   return command.request == Request::edit && !takenSilently(command)
                       && sameAnswer(command.channel, channel);
               })
        || std::ranges::any_of(queue, ofChannel) || std::ranges::any_of(debouncedCommands(), ofChannel);
}

void CommandPath::settleSettingsPastBound()
{
    // A held refusal keeps every command it may answer: its own bound decides it.
    if (held) {
        return;
    }
    const std::chrono::milliseconds now = scheduler.now();
    // A settings change unanswered for bound is taken as accepted and dropped.
    std::erase_if(
        unanswered, [&](const Unanswered& command) { return takenSilently(command) && now - command.sentAt >= bound; });
}

const CommandPath::Unanswered* CommandPath::oldestAwaitedEdit() const
{
    const auto oldest = std::find_if(unanswered.begin(), unanswered.end(),
        [](const Unanswered& command) { return command.request == Request::edit && !takenSilently(command); });
    return oldest == unanswered.end() ? nullptr : &*oldest;
}

void CommandPath::armPastBound()
{
    const Unanswered* oldest = oldestAwaitedEdit();
    // With no awaited edit or no pastBound callback, the timer is cancelled.
    if (!oldest || !callbacks.pastBound) {
        pastBoundTask.cancel();
        return;
    }
    const std::chrono::milliseconds waited = scheduler.now() - oldest->sentAt;
    // The timer fires when the oldest edit reaches bound. For example, bound 5 s with the edit
    // sent 2 s ago waits 3 s, and an overdue edit fires at once.
    pastBoundTask.schedule(std::max(bound - waited, std::chrono::milliseconds::zero()), [this] { handlePastBound(); });
}

void CommandPath::handlePastBound()
{
    settleSettingsPastBound();
    const auto oldestPastBound = [this] {
        const Unanswered* oldest = oldestAwaitedEdit();
        return oldest && scheduler.now() - oldest->sentAt >= bound;
    };
    if (oldestPastBound()) {
        callbacks.pastBound();
        // The owner could not ask now, or asked and left it here: it is asked about again a bound
        // later, still unanswered.
        if (oldestPastBound()) {
            pastBoundTask.schedule(bound, [this] { handlePastBound(); });
            return;
        }
    }
    armPastBound();
}

std::vector<std::size_t> CommandPath::answerable() const
{
    std::vector<std::size_t> places;
    for (std::size_t place = 0; place < unanswered.size(); ++place) {
        // Holds the places of commands that expect an answer, in send order; the held refusal's
        // counted answers index into this list.
        if (!takenSilently(unanswered[place])) {
            places.push_back(place);
        }
    }
    return places;
}

void CommandPath::answeredFirst(const std::function<bool(const Unanswered&)>& matches)
{
    // While a refusal is held, an answer that fits either reading is counted there instead of
    // clearing commands.
    if (held && answerWhileHeld(matches, std::nullopt)) {
        return;
    }
    settleSettingsPastBound();
    const auto oldest = std::find_if(unanswered.begin(), unanswered.end(), matches);
    if (oldest != unanswered.end()) {
        // The matching command and every one sent before it leave the list; the earlier ones are
        // taken as passed over by the device.
        unanswered.erase(unanswered.begin(), std::next(oldest));
    }
    armPastBound();
}

bool CommandPath::answerWhileHeld(const std::function<bool(const Unanswered&)>& matches, std::optional<Data> refusal)
{
    const std::vector<std::size_t> places = answerable();
    const std::size_t counted = held->answers.size();
    const auto fits = [&](std::size_t index) { return index < places.size() && matches(unanswered[places[index]]); };
    // Read as the change's refusal, the next answer is that of the answerable command at `counted - 1`;
    // read as the first command's, that of the one after it. Past the last command, a reading
    // expects no more answers: so the count decides.
    const bool afterRefusedChange = fits(counted - 1);
    const bool afterRefusedCommand = fits(counted);
    if (afterRefusedChange || afterRefusedCommand) {
        held->answers.push_back(std::move(refusal));
        // The held refusal is decided once exactly one reading fits. Take [settings S, step A,
        // step B] with one refusal held: an answer fitting only A means S was refused, and one
        // fitting only B means A was.
        if (!afterRefusedChange || !afterRefusedCommand) {
            decideHeld(afterRefusedChange);
        }
        return true;
    }
    // Only a later command fits: the device skipped an answer, and fewer are skipped read so.
    if (std::any_of(places.begin() + static_cast<std::ptrdiff_t>(std::min(counted + 1, places.size())), places.end(),
            [&](std::size_t place) { return matches(unanswered[place]); })) {
        decideHeld(false);
        return false;
    }
    // An answer to nothing sent leaves the refusal held.
    return true;
}

void CommandPath::decideHeld(bool settingsChangeRefused)
{
    HeldRefusal refusal = std::move(*held);
    held.reset();
    heldBound.cancel();
    const std::vector<std::size_t> places = answerable();
    // The place of the command each counted answer answered.
    std::vector<std::size_t> answeredPlaces;
    // When the settings change was refused, the first counted answer (the refusal itself) belongs
    // to place 0. Since a refusal is only held behind a silent change at the front, place 0 is
    // that change; the later answers go to answerable commands in order.
    if (settingsChangeRefused) {
        answeredPlaces.push_back(0);
    }
    for (std::size_t index = 0; answeredPlaces.size() < refusal.answers.size() && index < places.size(); ++index) {
        answeredPlaces.push_back(places[index]);
    }
    std::vector<std::pair<Unanswered, Data>> refused;
    for (std::size_t index = 0; index < answeredPlaces.size(); ++index) {
        // Plain answers are stored empty; only counted refusals are reported.
        if (refusal.answers[index]) {
            refused.emplace_back(unanswered[answeredPlaces[index]], std::move(*refusal.answers[index]));
        }
    }
    // The settings changes before the last command answered were taken, or refused as counted.
    unanswered.erase(unanswered.begin(), unanswered.begin() + static_cast<std::ptrdiff_t>(answeredPlaces.back() + 1));
    armPastBound();
    // Refusals are reported after the list and the timer are settled, so a callback sees the path
    // already updated.
    for (const auto& [command, message] : refused) {
        if (callbacks.refused) {
            callbacks.refused(command, message);
        }
    }
}

void CommandPath::armHeldBound()
{
    // held is only set while an answerable command waits. The decision falls due a bound after the
    // last one was sent, and each new answerable send re-arms it.
    const Unanswered& last = unanswered[answerable().back()];
    const std::chrono::milliseconds waited = scheduler.now() - last.sentAt;
    heldBound.schedule(std::max(bound - waited, std::chrono::milliseconds::zero()), [this] {
        if (held) {
            decideHeld(false);
        }
    });
}

bool CommandPath::isAwaitingAnswer(AtomicCommandChannel channel, std::uint32_t id)
{
    settleSettingsPastBound();
    // A debounced edit counts as awaiting its answer even before it is sent.
    if (debounced.contains(key(channel, id))) {
        return true;
    }
    const auto names = [&](AtomicCommandChannel commandChannel, std::optional<std::uint32_t> commandId) {
        return commandChannel == channel && commandId == id;
    };
    return std::any_of(queue.begin(), queue.end(), [&](const Command& command) {
        return names(command.channel, commandItemId(command));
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
    // No item id is recorded for a command sent this way.
    recordSent({ request, channel, std::nullopt, scheduler.now(), std::move(command) });
}

void CommandPath::recordSent(Unanswered command)
{
    // Sequences start at 1 and rise with each send; lastSent keeps the newest sequence per request
    // kind for answeredSince.
    command.sequence = ++sentCount;
    lastSent[command.request] = command.sequence;
    unanswered.push_back(std::move(command));
    if (held && !takenSilently(unanswered.back())) {
        armHeldBound();
    }
    // A timer that is already pending is kept, since it tracks an older command.
    if (!pastBoundTask.isPending()) {
        armPastBound();
    }
}

bool CommandPath::answeredSince(const Unanswered& command) const
{
    const auto last = lastSent.find(command.request);
    // This is true when a later command of the same kind was sent and has already left the
    // unanswered list.
    return last != lastSent.end() && last->second > command.sequence
        && std::none_of(unanswered.begin(), unanswered.end(),
            [&](const Unanswered& waiting) { return waiting.sequence == last->second; });
}

void CommandPath::answered(Request request)
{
    answeredFirst([&](const Unanswered& command) { return command.request == request; });
}

CommandPath::Refusal CommandPath::refuse(Data refusal)
{
    // A refusal answers whatever is next under either reading of the one held.
    if (held) {
        answerWhileHeld([](const Unanswered&) { return true; }, std::move(refusal));
        // held stays set while both readings still fit; the result is told once the refusal is
        // decided.
        return held ? Refusal::held : Refusal::told;
    }
    settleSettingsPastBound();
    if (unanswered.empty()) {
        return Refusal::unmatched;
    }
    // A refusal goes straight to the front command, unless that is a silent settings change with
    // answerable commands behind it; then it may belong to either.
    if (!takenSilently(unanswered.front()) || answerable().empty()) {
        const Unanswered refused = unanswered.front();
        unanswered.pop_front();
        armPastBound();
        if (callbacks.refused) {
            callbacks.refused(refused, refusal);
        }
        return Refusal::told;
    }
    held = HeldRefusal { {} };
    held->answers.emplace_back(std::move(refusal));
    armHeldBound();
    return Refusal::held;
}

std::vector<CommandPath::Unanswered> CommandPath::forgetUnanswered(std::chrono::milliseconds settingsStand)
{
    if (held) {
        decideHeld(false);
    }
    const std::chrono::milliseconds now = scheduler.now();
    std::erase_if(unanswered,
        [&](const Unanswered& command) { return takenSilently(command) && now - command.sentAt >= settingsStand; });
    return takeUnanswered();
}

bool CommandPath::awaitingAnswers(bool settingsChanges) const
{
    return held.has_value() || std::any_of(unanswered.begin(), unanswered.end(), [&](const Unanswered& command) {
        return settingsChanges || !takenSilently(command);
    });
}

std::optional<std::chrono::milliseconds> CommandPath::lastAnswerDue() const
{
    if (unanswered.empty()) {
        return std::nullopt;
    }
    // Entries are appended in send order with the scheduler's time, so the newest send is the last
    // to fall due.
    return unanswered.back().sentAt + bound;
}

std::vector<CommandPath::Unanswered> CommandPath::takeUnanswered(bool settingsChangesStand)
{
    if (held) {
        decideHeld(false);
    }
    std::vector<Unanswered> edits;
    for (Unanswered& command : unanswered) {
        // Only edits are returned; commands of other request kinds are dropped with the rest of
        // the list.
        if (command.request == Request::edit && !(settingsChangesStand && takenSilently(command))) {
            edits.push_back(std::move(command));
        }
    }
    unanswered.clear();
    pastBoundTask.cancel();
    return edits;
}

CommandPath::Sent CommandPath::send(const Command& command)
{
    const Sent sent = callbacks.send(command);
    // Only an accepted send waits for an answer. A refused one joins the queue, and any other
    // result is neither recorded nor queued.
    if (sent == Sent::accepted) {
        recordSent({ Request::edit, command.channel, commandItemId(command), scheduler.now(), command.command });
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
    // The queue is emptied first because send pushes a refused command back onto it. The rest are
    // then appended after it, which keeps the original order.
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
