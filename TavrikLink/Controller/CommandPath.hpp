#pragma once

#include "TavrikCore/Model/Commands.hpp"
#include "TavrikCore/Support/Data.hpp"
#include "TavrikCore/Support/ScheduledTask.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik {

// The way of the user's edits to the device: edits of one attribute of one item wait out a short
// debounce, and commands the link refused wait in a queue that keeps their order. What to do with a
// command that falls due, and how one is sent, are the owner's: it passes them in.
class CommandPath {
public:
    struct Command {
        AtomicCommandChannel channel = AtomicCommandChannel::schedule;
        std::string command;
        // The device whose data the edit was made on, the only one it may go to; empty for none.
        std::string device {};
        // The id the window gave the item a create makes, where the command names none: the device
        // numbers a new schedule itself, yet the edits made on it meanwhile name the window's id.
        std::optional<std::uint32_t> adds {};

        friend bool operator==(const Command&, const Command&) = default;
    };
    // An item id as the key shows it: a device id or a planner key such as "3:17".
    using ItemId = std::variant<std::uint32_t, std::string>;
    // What became of one send.
    enum class Sent { accepted, refused, dropped };
    // What a command that went out asks of the device: an edit, or the start of a tag scan or of a
    // routine, which go out beside the path.
    enum class Request { edit, tagScan, routineStart };
    // A command the link took and the device has not answered yet.
    struct Unanswered {
        Request request = Request::edit;
        AtomicCommandChannel channel = AtomicCommandChannel::schedule;
        std::optional<std::uint32_t> id;
        std::chrono::milliseconds sentAt {};
        // The command's text, for the log.
        std::string command;
        // Its place among every command that went out.
        std::uint64_t sequence = 0;
    };
    // What became of the device's refusal.
    enum class Refusal {
        // It answers a command, and `refused` has been told which.
        told,
        // It answers a settings change or the next command after it: what the device sends next tells.
        held,
        // Nothing sent awaits an answer.
        unmatched,
    };

    struct Callbacks {
        // Sends one command on the link now.
        std::function<Sent(const Command&)> send;
        // A debounced edit fell due, or was sent early: the owner sends or queues each command.
        std::function<void(const Command&)> due;
        // The device's refusal (the message it sent) answers `command`: known when it came, or once
        // what followed it showed whose it was.
        std::function<void(const Unanswered& command, const Data& refusal)> refused;
        // The oldest edit still unanswered is past its answer bound: the owner asks again, taking
        // the edits it holds for that. What it leaves unanswered is told again a bound later.
        std::function<void()> pastBound {};
    };

    static constexpr std::chrono::milliseconds debounceDelay { 200 };
    // A settings change the device has not refused within this stands. Any other command without an
    // answer stays unanswered however long it waits: past this, its owner is told, to ask again.
    static constexpr std::chrono::milliseconds answerBound { 10'000 };

    CommandPath(Scheduler& scheduler, Callbacks callbacks, std::chrono::milliseconds bound = answerBound);

    // "channel:id", the key edits of one item share.
    static std::string key(AtomicCommandChannel channel, const ItemId& id);

    // Holds an edit for the debounce. A later edit of the same key and attribute replaces it; an edit
    // of another attribute sends the held one first.
    void debounce(const std::string& key, std::optional<std::string> attribute, AtomicCommandChannel channel,
        std::vector<std::string> commands, std::string device = {});
    // Forgets the held edit of the key, which a whole-item edit supersedes.
    void forget(const std::string& key);
    // Sends the held edit of the key now.
    void flush(const std::string& key);
    // Sends every held edit now, in the order they would have fallen due.
    void flushAll();
    void forgetAllDebounced();
    std::size_t debouncedCount() const { return debounced.size(); }
    // The held edits' commands in the order they would fall due; `take` forgets them unsent.
    std::vector<Command> debouncedCommands() const;
    std::vector<Command> takeDebounced();

    // Sends one command; a refused one joins the end of the queue.
    Sent send(const Command& command);
    void enqueue(Command command);
    // Sends the queue in order; the first refused command and every later one stay queued, in order.
    void deliverQueued();
    // Empties the queue, giving what it held.
    std::vector<Command> takeQueued();
    const std::vector<Command>& queued() const { return queue; }

    // The device answers the commands it takes in the order they came, an edit with its channel's
    // whole list (or an error); a settings change it answers only to refuse it. An item awaits an
    // answer while an edit of it is held, queued, or sent and unanswered: until then the device's
    // list shows an older state of it than the window's.
    bool isAwaitingAnswer(AtomicCommandChannel channel, std::uint32_t id);
    // The device answered the oldest unanswered edit of the channel (a routine's, its steps' and its
    // groups' answers are alike); what went out before it was answered or taken before it.
    void answered(AtomicCommandChannel channel);
    // A tag scan or a routine start sent beside the path awaits its answer in turn.
    void awaitAnswer(Request request, AtomicCommandChannel channel, std::string command = {});
    // The device answered the oldest unanswered scan or routine start.
    void answered(Request request);
    // Whether the same request went out again after `command` and the last one sent has had its
    // answer: a scan or start asked for since, whose outcome the window shows.
    bool answeredSince(const Unanswered& command) const;
    // The device refused the oldest command still awaiting its answer. When that is a settings
    // change and commands sent after it await their answers too, the refusal is either the change's
    // or, the change taken without a word, the first of those commands': each of them gets exactly
    // one answer, so the answers that follow tell. It is the change's once the answers from it on
    // outnumber those commands (or the next answer fits only that reading), and the command's once
    // the last of them is past its answer bound with no further answer (or the link ends first).
    Refusal refuse(Data refusal);
    // The link is gone: nothing sent will be answered, and a held refusal is the command's after the
    // settings change. Gives the edits that went unanswered, oldest first, whatever their age: the
    // device may never have had them. A settings change sent at least `settingsStand` ago without a
    // refusal stands, as the device answers it only to refuse it.
    std::vector<Unanswered> forgetUnanswered(std::chrono::milliseconds settingsStand = answerBound);
    // A settings change past its answer bound stands: no refusal is awaited for it any more.
    void settleSettingsPastBound();
    // Something sent still awaits its answer, a settings change too when `settingsChanges` (it is
    // answered only when refused), or a refusal waits to be placed.
    bool awaitingAnswers(bool settingsChanges) const;
    // Whether an edit of the channel is still going out (queued, debounced) or awaits its answer; a
    // routine's, its steps' and its groups' edits are alike.
    bool editInFlight(AtomicCommandChannel channel) const;
    // When the last command still awaited is past its answer bound; none when none is awaited.
    std::optional<std::chrono::milliseconds> lastAnswerDue() const;
    // The device is let go: the edits it left unanswered, every one whatever its bound, oldest first.
    // A held refusal is placed first as a link that ends places it. A settings change no refusal
    // answered is among them, unless `settingsChangesStand`: then it was taken, and is forgotten.
    std::vector<Unanswered> takeUnanswered(bool settingsChangesStand = false);

private:
    struct Held {
        std::optional<std::string> attribute;
        AtomicCommandChannel channel = AtomicCommandChannel::schedule;
        std::vector<std::string> commands;
        std::string device;
        std::unique_ptr<ScheduledTask> task;
        // When the held edit last changed, among all held edits.
        std::uint64_t order = 0;
    };
    void release(const std::string& key);
    // A command the link took now awaits its answer.
    void recordSent(Unanswered command);
    // The held edits' keys in the order they would fall due.
    std::vector<std::string> debouncedKeys() const;
    // Forgets the first unanswered command `matches` picks, and every one sent before it.
    void answeredFirst(const std::function<bool(const Unanswered&)>& matches);
    // The unanswered commands the device answers (all but settings changes), by their place.
    std::vector<std::size_t> answerable() const;
    // An answer that `matches` (with the device's message when it is a refusal) came while a
    // refusal is held: it decides whose the refusal was, or counts when either reading explains it.
    // False when it decided without taking the answer, which then answers as any other.
    bool answerWhileHeld(const std::function<bool(const Unanswered&)>& matches, std::optional<Data> refusal);
    // Tells whose the held refusal was, the oldest settings change's or the command's after it, and
    // whose each refusal counted since was.
    void decideHeld(bool settingsChangeRefused);
    // The bound of the last command that awaits its answer behind the held refusal.
    void armHeldBound();
    // The oldest edit still awaiting its answer (a settings change awaits none), if any.
    const Unanswered* oldestAwaitedEdit() const;
    // The bound of the oldest edit awaiting its answer, after which the owner is told.
    void armPastBound();
    void handlePastBound();

    Scheduler& scheduler;
    Callbacks callbacks;
    // This path's answer bound.
    std::chrono::milliseconds bound;
    std::map<std::string, Held> debounced;
    std::uint64_t nextOrder = 0;
    std::vector<Command> queue;
    // Commands the link took, oldest first.
    std::deque<Unanswered> unanswered;
    std::uint64_t sentCount = 0;
    // The sequence of the last command of each request that went out.
    std::map<Request, std::uint64_t> lastSent;
    // A refusal that came while a settings change was the oldest command and others awaited their
    // answers, with the answers that came since and fit either reading: read as the change's refusal
    // they answered the commands from the first answerable one on, read as that command's the ones
    // after it. A refusal among them keeps the device's message.
    struct HeldRefusal {
        std::vector<std::optional<Data>> answers;
    };
    std::optional<HeldRefusal> held;
    // The answer bound of the last command behind the held refusal.
    ScheduledTask heldBound { scheduler };
    ScheduledTask pastBoundTask { scheduler };
};

// The item a command names with its "id=" argument ("update id=3 name=…", "delete id=3"); nothing
// for a command that names none.
std::optional<std::uint32_t> commandItemId(std::string_view command);
// The item a command is about: the one its "id=" names, or the one it adds.
std::optional<std::uint32_t> commandItemId(const CommandPath::Command& command);
// The routine a routine, step or group command is about: "routineId=" of a step's or group's
// command, "id=" of the routine's own.
std::optional<std::uint32_t> commandRoutineId(AtomicCommandChannel channel, std::string_view command);

} // namespace tavrik
