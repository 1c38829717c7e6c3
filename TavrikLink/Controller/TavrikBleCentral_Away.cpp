/*
 * Tracks what becomes of edits to a Tavrik when its link is loading, lost or switched to another
 * device. It notes which items were edited during a load so the loaded data can be merged with
 * them. It holds unsent and unanswered edits while the device is away, and gives them up with
 * messages when they cannot go. editWords turns each command into readable words, using the
 * current tables and, for deleted items, words saved by noteDeletedItem. Not-saved messages gather
 * per place in notSavedToTell_ and givenUpUntold_ until tellNotSavedEdits shows them, while
 * unsentChanges and unsentAtQuit list what a quit would lose.
 */
#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "TavrikCore/Routine/RoutineEditReplay.hpp"
#include "TavrikCore/Support/Text.hpp"
#include "TavrikLink/Controller/ItemWords.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace tavrik {

namespace {

// Appends word only if it is not already in words, so the list keeps the order in which each text
// was first seen; the search is linear.
void addOnce(std::vector<std::string>& words, std::string word)
{
    if (std::find(words.begin(), words.end(), word) == words.end()) {
        words.push_back(std::move(word));
    }
}

} // namespace

// Records the item an edit touched while a load is running, so keepEditsMadeDuringLoad can keep
// the local version over the loaded one; it does nothing when no load is being tracked.
void TavrikBleCentral::noteEditDuringLoad(AtomicCommandChannel channel, const PersistId& id)
{
    if (!editsDuringLoad_) {
        return;
    }
    std::optional<std::uint32_t> item;
    if (const auto* number = std::get_if<std::uint32_t>(&id)) {
        item = *number;
    } else {
        // A step's or group's key names its routine first: "3:17".
        const std::string& key = std::get<std::string>(id);
        std::uint32_t routine = 0;
        // from_chars stops at the first non-digit, so "3:17" gives routine 3; a key that does not
        // start with a digit leaves item empty, and the edit is then recorded only for settings.
        if (std::from_chars(key.data(), key.data() + key.size(), routine).ec == std::errc {}) {
            item = routine;
        }
    }
    switch (channel) {
    case AtomicCommandChannel::settings:
        editsDuringLoad_->settings = true;
        return;
    case AtomicCommandChannel::tag:
        if (item) {
            editsDuringLoad_->tags.insert(*item);
        }
        return;
    case AtomicCommandChannel::schedule:
        if (item) {
            editsDuringLoad_->schedules.insert(*item);
        }
        return;
    case AtomicCommandChannel::routine:
    // Step and group edits mark their whole routine as edited, because the merge works on
    // routines.
    case AtomicCommandChannel::steps:
    case AtomicCommandChannel::groups:
        if (item) {
            editsDuringLoad_->routines.insert(*item);
        }
        return;
    }
}

// Merges freshly loaded data with edits made while the load ran, changing the loaded containers in
// place so that each edited item shows the local state.
void TavrikBleCentral::keepEditsMadeDuringLoad(const EditsDuringLoad& edited, std::vector<ScheduledRoutine>& schedules,
    std::vector<TagInfo>& tags, std::optional<SyncSettingsPayload>& settings, ReceivedRoutines& routines)
{
    keepShownItems(schedules, schedules_, [&](std::uint32_t id) { return edited.schedules.contains(id); });
    keepShownItems(tags, tags_, [&](std::uint32_t id) { return edited.tags.contains(id); });
    // Only the settings the user can edit here are copied over; the kill-switch tag is copied only
    // when the loaded settings carry one and the device supports it.
    if (edited.settings && settings) {
        settings->muteNonAlarmSounds = muteNonAlarmSounds_ ? 1 : 0;
        if (settings->killSwitchUid && killSwitchSupported_) {
            settings->killSwitchUid = killSwitchUid_;
        }
    }
    for (const std::uint32_t id : edited.routines) {
        const RoutineSummary* own = routineSummary(id);
        const auto there = std::find_if(routines.summaries.begin(), routines.summaries.end(),
            [id](const RoutineSummary& summary) { return summary.id == id; });
        const auto detail = routineDetails_.find(id);
        // The routine is gone locally, either deleted during the load or never held here, so it is
        // dropped from the loaded data as well.
        if (!own || detail == routineDetails_.end()) {
            if (there != routines.summaries.end()) {
                routines.summaries.erase(there);
            }
            routines.details.erase(id);
            continue;
        }
        const auto before = edited.routinesBefore.find(id);
        const auto loaded = routines.details.find(id);
        // With a snapshot from before the edit, plus a loaded detail and summary, the local edit
        // is replayed onto the loaded routine, so device changes the edit did not touch are kept.
        if (before != edited.routinesBefore.end() && loaded != routines.details.end()
            && there != routines.summaries.end()) {
            // The device takes the commands of those edits after sending these data.
            RoutineDetailModel replayed = replayRoutineEdit(before->second, detail->second, loaded->second).routine;
            *there = { id, replayed.label, static_cast<std::int64_t>(replayed.steps.size()),
                static_cast<std::int64_t>(replayed.groups.size()),
                static_cast<std::int64_t>(replayed.startTagIds.size()) };
            // A signature still waiting for the device's detail is moved to the replayed routine,
            // so the answer is compared with what the screen will now hold.
            if (const auto pending = pendingRoutineDetailSignatures_.find(id);
                pending != pendingRoutineDetailSignatures_.end()) {
                pending->second = replayed.syncSignature();
            }
            loaded->second = std::move(replayed);
            continue;
        }
        // Without a snapshot to replay from, the local summary and detail replace the loaded ones
        // outright, or are added when the load lacked the routine.
        if (there == routines.summaries.end()) {
            routines.summaries.push_back(*own);
        } else {
            *there = *own;
        }
        routines.details.insert_or_assign(id, detail->second);
    }
}

// The simulator link comes first: while it is attached, an attached simulator without a session
// gives no device, even if Bluetooth is also connected.
std::optional<std::string> TavrikBleCentral::attachedDevice() const
{
    if (localLink_->attached()) {
        if (const std::optional<std::string>& session = localLink_->session()) {
            return simulatorDevice(*session);
        }
        return std::nullopt;
    }
    if (isConnected_ && targetPeripheral_) {
        return bluetoothDevice(targetPeripheral_->identifier());
    }
    return std::nullopt;
}

// Switches whose data the window works on; calling it with the current device does nothing.
void TavrikBleCentral::takeDataOf(const std::string& device)
{
    if (dataDevice_ == device) {
        return;
    }
    // The signal goes out only when there was a previous device, before dataDevice_ changes, so
    // listeners still see the old device's data.
    if (dataDevice_) {
        // Sheets left open commit what they hold: made on the old device's data, it is kept for it.
        emit dataDeviceChanging();
    }
    // Ids name other items on another device.
    deletedItemWords_.clear();
    dataDevice_ = device;
}

// Loads may reach any device; every other session, restores included, must reach the device whose
// loaded data are shown, unless nothing has been loaded or its device is unknown.
bool TavrikBleCentral::mayConnectTo(const std::string& device) const
{
    // A load reads whichever Tavrik it reaches. A restore replaces all a device holds: it writes
    // to the Tavrik whose data are on screen, like any other work on them.
    if (sessionMode_ == SyncMode::load || !hasLoadedData_ || !loadedDevice_) {
        return true;
    }
    return *loadedDevice_ == device;
}

// Builds the words naming an edit in messages, from the command text and the current tables; items
// that are deleted or not found fall back to deletedWords.
std::string TavrikBleCentral::editWords(AtomicCommandChannel channel, std::string_view command) const
{
    const bool creates = command.starts_with("create ");
    const bool deletes = command.starts_with("delete ");
    const auto routineLabel = [this](std::optional<std::uint32_t> id) -> std::optional<std::string> {
        const RoutineSummary* summary = id ? routineSummary(*id) : nullptr;
        return summary ? std::optional(summary->label) : std::nullopt;
    };
    switch (channel) {
    case AtomicCommandChannel::settings:
        if (command.find("muteNonAlarmSounds=") != std::string_view::npos) {
            return std::string("Mute non-alarm sounds ") + (muteNonAlarmSounds_ ? "on" : "off");
        }
        // Any settings command without the mute key is taken to be a kill-switch change.
        return "the kill-switch tag";
    case AtomicCommandChannel::tag: {
        const std::optional<std::uint32_t> id = commandItemId(command);
        const std::optional<TagInfo> tag = id ? itemWithId(tags_, *id) : std::nullopt;
        if (deletes || !tag) {
            return id ? deletedWords(channel, *id) : "a deleted tag";
        }
        return (creates ? "new " : "") + ItemWords::tag(*tag);
    }
    case AtomicCommandChannel::schedule: {
        // A new schedule has no id of its own yet, so it is named by its routine's label, or "a
        // routine" when none is found.
        if (creates) {
            return "new schedule of "
                + ItemWords::quoted(
                    routineLabel(commandRoutineId(AtomicCommandChannel::steps, command)).value_or("a routine"));
        }
        const std::optional<std::uint32_t> id = commandItemId(command);
        const std::optional<ScheduledRoutine> schedule = id ? itemWithId(schedules_, *id) : std::nullopt;
        if (deletes || !schedule) {
            return id ? deletedWords(channel, *id) : "a deleted schedule";
        }
        return ItemWords::schedule(*schedule);
    }
    case AtomicCommandChannel::routine:
    case AtomicCommandChannel::steps:
    case AtomicCommandChannel::groups: {
        const std::optional<std::uint32_t> routine = commandRoutineId(channel, command);
        const std::optional<std::string> label = routineLabel(routine);
        // Steps and groups of a deleted routine are named as the deleted routine, under the
        // routine place.
        if (!label || (channel == AtomicCommandChannel::routine && deletes)) {
            return routine ? deletedWords(AtomicCommandChannel::routine, *routine) : "a deleted routine";
        }
        return (channel == AtomicCommandChannel::routine && creates ? "new " : "") + ItemWords::routine(*label);
    }
    }
    // Reached only by a channel value outside the listed cases.
    return "a change";
}

// Saves the words of an item about to be deleted, keyed by its error place and id, so later
// messages can name it after it leaves the tables.
void TavrikBleCentral::noteDeletedItem(AtomicCommandChannel channel, std::uint32_t id)
{
    const std::pair key(errorPlace(channel), id);
    // While the device is away its data are off screen: the item is as they were last shown.
    const HeldEdits::Shown& shown = heldEdits_.shown();
    std::optional<std::string> words;
    if (key.first == AtomicCommandChannel::tag) {
        std::optional<TagInfo> tag = itemWithId(tags_, id);
        // The live table is searched first, then the snapshot held while the device was away.
        if (!tag) {
            tag = itemWithId(shown.tags, id);
        }
        words = tag ? std::optional(ItemWords::tag(*tag)) : std::nullopt;
    } else if (key.first == AtomicCommandChannel::schedule) {
        std::optional<ScheduledRoutine> schedule = itemWithId(schedules_, id);
        if (!schedule) {
            schedule = itemWithId(shown.schedules, id);
        }
        words = schedule ? std::optional(ItemWords::schedule(*schedule)) : std::nullopt;
    } else if (const RoutineSummary* summary = routineSummary(id)) {
        words = ItemWords::routine(summary->label);
    } else if (const auto routine = shown.routineDetails.find(id); routine != shown.routineDetails.end()) {
        words = ItemWords::routine(routine->second.label);
    }
    if (words) {
        deletedItemWords_.insert_or_assign(key, std::move(*words));
    } else {
        deletedItemWords_.erase(key);
    }
}

// For example, a tag noted as "tag Home" reads "deleted tag Home"; without a note it reads "a
// deleted " plus the place's raw name.
std::string TavrikBleCentral::deletedWords(AtomicCommandChannel channel, std::uint32_t id) const
{
    const AtomicCommandChannel place = errorPlace(channel);
    if (const auto words = deletedItemWords_.find({ place, id }); words != deletedItemWords_.end()) {
        return "deleted " + words->second;
    }
    return "a deleted " + std::string(rawValue(place));
}

// Lists the changes a quit would lose: those already given up, held edits sorted by whether they
// were sent, refusals during letting go, and, when no device is attached, the queued and debounced
// commands.
TavrikBleCentral::UnsentChanges TavrikBleCentral::unsentChanges() const
{
    UnsentChanges changes = givenUpUntold_;
    for (const HeldEdits::Edit& edit : heldEdits_.edits()) {
        addOnce(edit.unanswered ? changes.unanswered : changes.lost, edit.words);
    }
    for (const RefusedEdit& refused : refusedWhileLettingGo_) {
        addOnce(changes.lost, refusedAtQuit(refused));
    }
    // With the device attached, a quit sends these first.
    if (!isDeviceAttached()) {
        addWaitingEdits(changes.lost);
    }
    return changes;
}

// For example, words "tag Home" with reason "full" give "tag Home (Tavrik refused it: full)";
// without a reason the colon part is left out.
std::string TavrikBleCentral::refusedAtQuit(const RefusedEdit& refused)
{
    return refused.words + " (Tavrik refused it" + (refused.reason ? ": " + *refused.reason : "") + ")";
}

// Lost changes come first, then unanswered ones, each marked with unansweredMark.
std::vector<std::string> TavrikBleCentral::UnsentChanges::named() const
{
    std::vector<std::string> words = lost;
    for (const std::string& change : unanswered) {
        words.push_back(change + std::string(unansweredMark));
    }
    return words;
}

std::vector<std::string> TavrikBleCentral::unsentEdits() const
{
    return unsentChanges().named();
}

void TavrikBleCentral::addWaitingEdits(std::vector<std::string>& words) const
{
    for (const AtomicCommand& command : commandPath_.queued()) {
        addOnce(words, editWords(command.channel, command.command));
    }
    for (const AtomicCommand& command : commandPath_.debouncedCommands()) {
        addOnce(words, editWords(command.channel, command.command));
    }
}

// Adds the commands left unanswered at quit; waiting edits are added here only when a device is
// attached, the case unsentChanges leaves out, so in either case they appear once.
std::vector<std::string> TavrikBleCentral::unsentAtQuit(const std::vector<CommandPath::Unanswered>& unanswered) const
{
    UnsentChanges changes = unsentChanges();
    for (const CommandPath::Unanswered& command : unanswered) {
        addOnce(changes.unanswered, editWords(command.channel, command.command));
    }
    // Nothing more goes out once the device is let go.
    if (isDeviceAttached()) {
        addWaitingEdits(changes.lost);
    }
    return changes.named();
}

// Empties refusedWhileLettingGo_, grouping the refusals per error place into one message each and
// keeping each one among the given-up changes for the quit list.
void TavrikBleCentral::tellRefusedWhileLettingGo()
{
    std::map<AtomicCommandChannel, std::vector<std::string>> byPlace;
    for (const RefusedEdit& refused : std::exchange(refusedWhileLettingGo_, {})) {
        addOnce(
            byPlace[errorPlace(refused.channel)], refused.words + (refused.reason ? " (" + *refused.reason + ")" : ""));
        addOnce(givenUpUntold_.lost, refusedAtQuit(refused));
    }
    for (const auto& [place, words] : byPlace) {
        toTell(place, "Not saved on Tavrik, as it refused it: " + text::joined(words, "; ") + ".");
    }
}

// Messages for the same place are joined with a space until tellNotSavedEdits shows them.
void TavrikBleCentral::toTell(AtomicCommandChannel place, const std::string& text)
{
    std::string& told = notSavedToTell_[place];
    told += (told.empty() ? "" : " ") + text;
}

// Holds edits when the device goes away: it snapshots the shown data and keeps every edit the
// device has not confirmed, so they can be replayed on the same device or given up.
void TavrikBleCentral::holdEditsWhileAway(const std::vector<CommandPath::Unanswered>& unanswered,
    const std::vector<CommandPath::Unanswered>& unansweredAtBound)
{
    if (heldEdits_.holding() && hasLoadedData_) {
        // Held already, since the device fell silent, with its data on screen: the edits made since
        // are on them, and these leave the screen now.
        heldEdits_.reshow({ routineDetails_, tags_, schedules_ });
        return;
    }
    // Nothing is held without loaded data from a known device, in the review demo or while
    // terminating; if a hold is already running, nothing new begins.
    if (heldEdits_.holding() || !hasLoadedData_ || isReviewDemo_ || isPreparingForTermination_ || !loadedDevice_) {
        return;
    }
    // A replay cut short: the edits it had not applied yet are held again, after those it sent.
    std::vector<HeldEdits::Edit> notApplied = heldEdits_.take();
    // The snapshot is taken before any edit is held, since held edits are judged against the data
    // as shown.
    heldEdits_.begin(*loadedDevice_, { routineDetails_, tags_, schedules_ });
    for (const auto& [id, marks] : sentRoutineMarks_) {
        heldEdits_.noteRoutineMarks(id, marks);
    }
    // Nothing the device has not taken goes out before the device that answers is known to be the
    // one these edits were made on: queued and debounced edits are held like unanswered ones.
    std::vector<CommandPath::Unanswered> untaken = unanswered;
    const auto add = [&](const AtomicCommand& command) {
        untaken.push_back({ CommandPath::Request::edit, command.channel, commandItemId(command), {}, command.command });
    };
    for (const AtomicCommand& command : commandPath_.takeQueued()) {
        add(command);
    }
    for (const AtomicCommand& command : commandPath_.takeDebounced()) {
        add(command);
    }
    // Order matters: first edits sent and unanswered, then queued and debounced ones, then those
    // unanswered at the bound (flagged true), then the edits a broken replay had not applied, so a
    // replay keeps the order in which they were made.
    holdUnansweredEdits(untaken);
    holdUnansweredEdits(unansweredAtBound, true);
    for (HeldEdits::Edit& edit : notApplied) {
        heldEdits_.hold(std::move(edit));
    }
}

// Packs one edit into a held entry; the result is whatever heldEdits_ reports for accepting it.
bool TavrikBleCentral::holdWhileAway(AtomicCommandChannel channel, std::string key, std::string words,
    std::function<void()> apply, bool unanswered, HeldItemTrail trail)
{
    return heldEdits_.hold(
        { channel, std::move(key), std::move(words), std::move(apply), unanswered, nullptr, std::move(trail) });
}

// Deals with a command made on a device other than the one now answering: it is held if a hold for
// that device is running, and otherwise reported as not saved.
void TavrikBleCentral::keepForItsDevice(const AtomicCommand& command)
{
    const CommandPath::Unanswered edit { CommandPath::Request::edit, command.channel, commandItemId(command), {},
        command.command };
    if (heldEdits_.holding() && heldEdits_.device() == command.device) {
        holdUnansweredEdits({ edit });
        return;
    }
    // The tables are another device's when the window shows another's data: they cannot name it.
    const std::string words = dataDevice_ == command.device ? editWords(command.channel, command.command)
                                                            : "a change of " + std::string(rawValue(command.channel));
    const AtomicCommandChannel place = errorPlace(command.channel);
    const std::string told = std::string(notSentReason(NotSent::anotherDevice)) + words + ".";
    appendLog(std::string(saveFailureMessage(place)) + " (" + told + ")", true);
    // Schedule messages go to the title bar; other places show the error at once when data are on
    // screen, or wait in notSavedToTell_ until they are.
    if (place == AtomicCommandChannel::schedule) {
        tellInTitleBar(told);
    } else if (hasLoadedData_) {
        setErrorShownFor(place, told);
        noteShownRefusal(place);
    } else {
        toTell(place, told);
    }
}

std::string_view TavrikBleCentral::notSentReason(NotSent why)
{
    return why == NotSent::anotherDevice ? "Not saved on Tavrik, as it was made on another Tavrik: "
                                         : "Not saved on Tavrik, as it was disconnected first: ";
}

// Drops every held or replaying edit and reports it per error place; it does nothing when neither
// a hold nor a replay is running.
void TavrikBleCentral::giveUpHeldEdits(NotSent why)
{
    if (!heldEdits_.holding() && !heldEdits_.replaying()) {
        return;
    }
    const std::vector<HeldEdits::Edit> edits = heldEdits_.take();
    // Pending silence notes are dropped along with the edits they concerned.
    silenceWords_.clear();
    // By place, then by what became of them: never sent, or sent and left unanswered.
    std::map<AtomicCommandChannel, std::map<bool, std::vector<std::string>>> byPlace;
    for (const HeldEdits::Edit& edit : edits) {
        addOnce(byPlace[errorPlace(edit.channel)][edit.unanswered], edit.words);
    }
    const std::string_view unansweredWords
        = why == NotSent::disconnected ? unansweredAtDisconnect : unansweredAtAnotherDevice;
    // The inner map orders false before true, so in each place the never-sent edits are reported
    // before the unanswered ones.
    for (const auto& [place, byFate] : byPlace) {
        for (const auto& [unanswered, words] : byFate) {
            for (const std::string& change : words) {
                addOnce(unanswered ? givenUpUntold_.unanswered : givenUpUntold_.lost, change);
            }
            const std::string told
                = std::string(unanswered ? unansweredWords : notSentReason(why)) + text::joined(words, "; ") + ".";
            appendLog(std::string(saveFailureMessage(place)) + " (" + told + ")", true);
            if (why == NotSent::anotherDevice && place == AtomicCommandChannel::schedule) {
                tellInTitleBar(told);
            } else {
                toTell(place, told);
            }
        }
    }
}

// Appends to a title-bar message that is already shown, separated by a space, instead of replacing
// it.
void TavrikBleCentral::tellInTitleBar(const std::string& text)
{
    // A schedule's words go under whichever routine is shown: maybe none, and never its own once
    // another Tavrik's data are on screen. The title bar tells them whatever is shown, until the
    // user's next change.
    const std::string told = deviceRefusal_ ? *deviceRefusal_ + " " + text : text;
    publish(deviceRefusal_, std::optional(told), &TavrikBleCentral::deviceRefusalChanged);
}

// Shows every message gathered while nothing was shown and clears the given-up list, since those
// changes are now reported.
void TavrikBleCentral::tellNotSavedEdits()
{
    const std::map<AtomicCommandChannel, std::string> told = std::exchange(notSavedToTell_, {});
    givenUpUntold_ = {};
    for (const auto& [place, text] : told) {
        setErrorShownFor(place, text);
        // The answers to the edits that follow must not take it away.
        noteShownRefusal(place);
    }
    // Brought again and not answered yet: still possibly not saved, until the answer takes it away.
    for (const auto& [place, text] : std::exchange(silenceWords_, {})) {
        // A note is shown only while its place still has an edit in flight, and it is added to the
        // shown error unless the two texts are the same.
        if (!commandPath_.editInFlight(place)) {
            continue;
        }
        const std::optional<std::string>& shown = errorShownFor(place);
        setErrorShownFor(place, shown && *shown != text ? *shown + " " + text : text);
    }
}

// Shows again the save failure of each channel in refusedSavesWaiting_, in that set's order.
void TavrikBleCentral::reportKeptEdits()
{
    for (const AtomicCommandChannel channel : refusedSavesWaiting_) {
        showSaveFailure(channel);
    }
}

} // namespace tavrik
