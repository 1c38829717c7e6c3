#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Model/ScheduleCalendar.hpp"
#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "TavrikCore/Routine/RoutineEditReplay.hpp"
#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace tavrik {

namespace {

// The number a command gives its argument `name` ("routineId" of "create routineId=3 ...").
std::optional<std::uint32_t> commandArgument(std::string_view command, std::string_view name)
{
    const std::string key = " " + std::string(name) + "=";
    const std::size_t at = command.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char* begin = command.data() + at + key.size();
    std::uint32_t value = 0;
    if (std::from_chars(begin, command.data() + command.size(), value).ec != std::errc {}) {
        return std::nullopt;
    }
    return value;
}

// The text a command gives its argument `name` ("Garden gate" of `create id=4 name="Garden gate"`).
std::optional<std::string> commandText(std::string_view command, std::string_view name)
{
    const auto arguments = commandArguments(command);
    const auto found = arguments.find(name);
    return found == arguments.end() ? std::nullopt : std::optional(found->second);
}

// The routine a routine, step or group command is about: "routineId=" of a step's or group's
// command, "id=" of the routine's own.
std::optional<std::uint32_t> routineOfCommand(AtomicCommandChannel channel, std::string_view command)
{
    if (channel == AtomicCommandChannel::routine) {
        return commandItemId(command);
    }
    return commandArgument(command, "routineId");
}

// Why a held edit of an item was not saved.
std::string goneFromDevice(AtomicCommandChannel channel, std::uint32_t id)
{
    return std::string(rawValue(channel)) + " " + std::to_string(id) + " is no longer on Tavrik";
}

template <class Item>
std::optional<Item> itemWithId(const std::vector<Item>& items, std::uint32_t id)
{
    const auto found = std::find_if(items.begin(), items.end(), [id](const Item& item) { return item.id == id; });
    return found == items.end() ? std::nullopt : std::optional<Item>(*found);
}

std::string inQuotes(std::string_view text)
{
    return "\u201c" + std::string(text) + "\u201d";
}

std::string tagWords(const TagInfo& tag)
{
    return "tag " + inQuotes(tag.name);
}

std::string scheduleWords(const ScheduledRoutine& schedule)
{
    return "schedule of " + inQuotes(schedule.routineName()) + " at " + schedule.timeText();
}

std::string routineWords(std::string_view label)
{
    return "routine " + inQuotes(label);
}

// Where a held edit of the item `id` goes on the device: an added item's to where the replay brought
// it, and nowhere when the device could not take it.
std::optional<std::uint32_t> onDevice(const std::shared_ptr<HeldEdits::NewItem>& added, std::uint32_t id)
{
    if (!added) {
        return id;
    }
    return added->brought ? added->onDevice : std::nullopt;
}

bool sameText(std::string_view lhs, std::string_view rhs)
{
    return text::equalIgnoringCase(text::trimmed(lhs), text::trimmed(rhs));
}

// The tag the device holds is the one the window added: the same name read from the same UID.
bool sameTag(const TagInfo& lhs, const TagInfo& rhs)
{
    return sameText(lhs.name, rhs.name) && tagUidKey(lhs.uid) == tagUidKey(rhs.uid);
}

// Two schedules that say the same, whatever ids they were given: the device gives a new schedule
// an id of its own.
bool sameSchedule(const ScheduledRoutine& lhs, const ScheduledRoutine& rhs)
{
    return lhs.routineId == rhs.routineId && lhs.hour == rhs.hour && lhs.minute == rhs.minute && lhs.days == rhs.days
        && lhs.enabled == rhs.enabled && lhs.isOneTime() == rhs.isOneTime() && lhs.runAt == rhs.runAt;
}

// The schedule a create makes, under the id the window gave it.
ScheduledRoutine createdSchedule(std::uint32_t id, std::string_view command)
{
    const auto number = [&](std::string_view name) { return commandArgument(command, name).value_or(0); };
    ScheduledRoutine schedule;
    schedule.id = id;
    schedule.routineId = number("routineId");
    schedule.type = commandText(command, "type").value_or("recurring");
    schedule.hour = number("hour");
    schedule.minute = number("minute");
    schedule.days = static_cast<std::int64_t>(number("days"));
    schedule.enabled = number("enabled") != 0;
    return schedule;
}

void addOnce(std::vector<std::string>& words, std::string word)
{
    if (std::find(words.begin(), words.end(), word) == words.end()) {
        words.push_back(std::move(word));
    }
}

} // namespace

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
    case AtomicCommandChannel::steps:
    case AtomicCommandChannel::groups:
        if (item) {
            editsDuringLoad_->routines.insert(*item);
        }
        return;
    }
}

void TavrikBleCentral::keepEditsMadeDuringLoad(const EditsDuringLoad& edited, std::vector<ScheduledRoutine>& schedules,
    std::vector<TagInfo>& tags, std::optional<SyncSettingsPayload>& settings, ReceivedRoutines& routines)
{
    keepShownItems(schedules, schedules_, [&](std::uint32_t id) { return edited.schedules.contains(id); });
    keepShownItems(tags, tags_, [&](std::uint32_t id) { return edited.tags.contains(id); });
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
        if (!own || detail == routineDetails_.end()) {
            if (there != routines.summaries.end()) {
                routines.summaries.erase(there);
            }
            routines.details.erase(id);
            continue;
        }
        const auto before = edited.routinesBefore.find(id);
        const auto loaded = routines.details.find(id);
        if (before != edited.routinesBefore.end() && loaded != routines.details.end()
            && there != routines.summaries.end()) {
            // The device takes the commands of those edits after sending these data.
            RoutineDetailModel replayed = replayRoutineEdit(before->second, detail->second, loaded->second).routine;
            *there = { id, replayed.label, static_cast<std::int64_t>(replayed.steps.size()),
                static_cast<std::int64_t>(replayed.groups.size()),
                static_cast<std::int64_t>(replayed.startTagIds.size()) };
            if (const auto pending = pendingRoutineDetailSignatures_.find(id);
                pending != pendingRoutineDetailSignatures_.end()) {
                pending->second = replayed.syncSignature();
            }
            loaded->second = std::move(replayed);
            continue;
        }
        if (there == routines.summaries.end()) {
            routines.summaries.push_back(*own);
        } else {
            *there = *own;
        }
        routines.details.insert_or_assign(id, detail->second);
    }
}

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

void TavrikBleCentral::takeDataOf(const std::string& device)
{
    if (dataDevice_ == device) {
        return;
    }
    if (dataDevice_) {
        // Sheets left open commit what they hold: made on the old device's data, it is kept for it.
        emit dataDeviceChanging();
    }
    // Ids name other items on another device.
    deletedItemWords_.clear();
    dataDevice_ = device;
}

bool TavrikBleCentral::mayConnectTo(const std::string& device) const
{
    // A load reads whichever Tavrik it reaches. A restore replaces all a device holds: it writes
    // to the Tavrik whose data are on screen, like any other work on them.
    if (sessionMode_ == SyncMode::load || !hasLoadedData_ || !loadedDevice_) {
        return true;
    }
    return *loadedDevice_ == device;
}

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
        return "the kill-switch tag";
    case AtomicCommandChannel::tag: {
        const std::optional<std::uint32_t> id = commandItemId(command);
        const std::optional<TagInfo> tag = id ? itemWithId(tags_, *id) : std::nullopt;
        if (deletes || !tag) {
            return id ? deletedWords(channel, *id) : "a deleted tag";
        }
        return (creates ? "new " : "") + tagWords(*tag);
    }
    case AtomicCommandChannel::schedule: {
        if (creates) {
            return "new schedule of "
                + inQuotes(routineLabel(commandArgument(command, "routineId")).value_or("a routine"));
        }
        const std::optional<std::uint32_t> id = commandItemId(command);
        const std::optional<ScheduledRoutine> schedule = id ? itemWithId(schedules_, *id) : std::nullopt;
        if (deletes || !schedule) {
            return id ? deletedWords(channel, *id) : "a deleted schedule";
        }
        return scheduleWords(*schedule);
    }
    case AtomicCommandChannel::routine:
    case AtomicCommandChannel::steps:
    case AtomicCommandChannel::groups: {
        const std::optional<std::uint32_t> routine = routineOfCommand(channel, command);
        const std::optional<std::string> label = routineLabel(routine);
        if (!label || (channel == AtomicCommandChannel::routine && deletes)) {
            return routine ? deletedWords(AtomicCommandChannel::routine, *routine) : "a deleted routine";
        }
        return (channel == AtomicCommandChannel::routine && creates ? "new " : "") + routineWords(*label);
    }
    }
    return "a change";
}

void TavrikBleCentral::noteDeletedItem(AtomicCommandChannel channel, std::uint32_t id)
{
    const std::pair key(errorPlace(channel), id);
    // While the device is away its data are off screen: the item is as they were last shown.
    const HeldEdits::Shown& shown = heldEdits_.shown();
    std::optional<std::string> words;
    if (key.first == AtomicCommandChannel::tag) {
        std::optional<TagInfo> tag = itemWithId(tags_, id);
        if (!tag) {
            tag = itemWithId(shown.tags, id);
        }
        words = tag ? std::optional(tagWords(*tag)) : std::nullopt;
    } else if (key.first == AtomicCommandChannel::schedule) {
        std::optional<ScheduledRoutine> schedule = itemWithId(schedules_, id);
        if (!schedule) {
            schedule = itemWithId(shown.schedules, id);
        }
        words = schedule ? std::optional(scheduleWords(*schedule)) : std::nullopt;
    } else if (const RoutineSummary* summary = routineSummary(id)) {
        words = routineWords(summary->label);
    } else if (const auto routine = shown.routineDetails.find(id); routine != shown.routineDetails.end()) {
        words = routineWords(routine->second.label);
    }
    if (words) {
        deletedItemWords_.insert_or_assign(key, std::move(*words));
    } else {
        deletedItemWords_.erase(key);
    }
}

std::string TavrikBleCentral::deletedWords(AtomicCommandChannel channel, std::uint32_t id) const
{
    const AtomicCommandChannel place = errorPlace(channel);
    if (const auto words = deletedItemWords_.find({ place, id }); words != deletedItemWords_.end()) {
        return "deleted " + words->second;
    }
    return "a deleted " + std::string(rawValue(place));
}

TavrikBleCentral::UnsentChanges TavrikBleCentral::unsentChanges() const
{
    UnsentChanges changes;
    for (const HeldEdits::Edit& edit : heldEdits_.edits()) {
        addOnce(edit.unanswered ? changes.unanswered : changes.lost, edit.words);
    }
    for (const RefusedEdit& refused : refusedWhileLettingGo_) {
        addOnce(
            changes.lost, refused.words + " (Tavrik refused it" + (refused.reason ? ": " + *refused.reason : "") + ")");
    }
    // With the device attached, a quit sends these first.
    if (!isDeviceAttached()) {
        addWaitingEdits(changes.lost);
    }
    return changes;
}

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

void TavrikBleCentral::tellRefusedWhileLettingGo()
{
    std::map<AtomicCommandChannel, std::vector<std::string>> byPlace;
    for (const RefusedEdit& refused : std::exchange(refusedWhileLettingGo_, {})) {
        addOnce(
            byPlace[errorPlace(refused.channel)], refused.words + (refused.reason ? " (" + *refused.reason + ")" : ""));
    }
    for (const auto& [place, words] : byPlace) {
        toTell(place, "Not saved on Tavrik, as it refused it: " + text::joined(words, "; ") + ".");
    }
}

void TavrikBleCentral::toTell(AtomicCommandChannel place, const std::string& text)
{
    std::string& told = notSavedToTell_[place];
    told += (told.empty() ? "" : " ") + text;
}

void TavrikBleCentral::holdEditsWhileAway(const std::vector<CommandPath::Unanswered>& unanswered,
    const std::vector<CommandPath::Unanswered>& unansweredAtBound)
{
    if (heldEdits_.holding() || !hasLoadedData_ || isReviewDemo_ || isPreparingForTermination_ || !loadedDevice_) {
        return;
    }
    // A replay cut short: the edits it had not applied yet are held again, after those it sent.
    std::vector<HeldEdits::Edit> notApplied = heldEdits_.take();
    heldEdits_.begin(*loadedDevice_, { routineDetails_, tags_, schedules_ });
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
    holdUnansweredEdits(untaken);
    holdUnansweredEdits(unansweredAtBound, true);
    for (HeldEdits::Edit& edit : notApplied) {
        heldEdits_.hold(std::move(edit));
    }
}

bool TavrikBleCentral::holdWhileAway(
    AtomicCommandChannel channel, std::string key, std::string words, std::function<void()> apply, bool unanswered)
{
    return heldEdits_.hold({ channel, std::move(key), std::move(words), std::move(apply), unanswered, nullptr });
}

void TavrikBleCentral::holdNewItem(AtomicCommandChannel channel, std::uint32_t id, std::string words,
    std::function<void(HeldEdits::NewItem& added)> bring, bool unanswered)
{
    auto added = std::make_shared<HeldEdits::NewItem>(HeldEdits::NewItem { channel, id, false, std::nullopt });
    heldEdits_.hold(
        { channel, "unanswered:new-" + std::string(rawValue(channel)) + ":" + std::to_string(id), std::move(words),
            [this, added, bring = std::move(bring)] {
                added->brought = true;
                bring(*added);
                if (added->onDevice != added->id) {
                    emit heldItemMoved(added->channel, added->id, added->onDevice);
                }
            },
            unanswered, added });
}

bool TavrikBleCentral::holdRoutineSave(std::uint32_t id, const RoutineDraft& draft)
{
    const auto& shown = heldEdits_.shown().routineDetails;
    const auto base = shown.find(id);
    if (base == shown.end()) {
        return false;
    }
    RoutineDetailModel edited = routineDetail(id, draft.label, draft);
    // A sheet closed without a change changes nothing.
    if (edited.syncSignature() == base->second.syncSignature()) {
        return false;
    }
    return holdWhileAway(AtomicCommandChannel::routine, "routine:" + std::to_string(id), routineWords(draft.label),
        [this, id, added = heldEdits_.added(AtomicCommandChannel::routine, id), base = base->second,
            edited = std::move(edited)] {
            // A routine the device could not take was told as such.
            if (const std::optional<std::uint32_t> at = onDevice(added, id)) {
                replayRoutineEditOnDevice(*at, &base, edited, RoutineResend::changes);
            }
        });
}

bool TavrikBleCentral::holdItemEdit(AtomicCommandChannel channel, std::uint32_t id, std::string_view attribute,
    const std::string& change, std::function<void(std::uint32_t onDevice)> edit)
{
    if (!heldEdits_.holding()) {
        return false;
    }
    std::string words;
    if (channel == AtomicCommandChannel::tag) {
        // One added while away is not among those shown then.
        std::optional<TagInfo> tag = itemWithId(heldEdits_.shown().tags, id);
        if (!tag) {
            tag = itemWithId(tags_, id);
        }
        words = tag ? tagWords(*tag) : "a tag";
    } else {
        const std::optional<ScheduledRoutine> schedule = itemWithId(heldEdits_.shown().schedules, id);
        words = schedule ? scheduleWords(*schedule) : "a schedule";
    }
    if (!change.empty()) {
        words += " " + change;
    }
    return holdWhileAway(channel,
        std::string(rawValue(channel)) + ":" + std::to_string(id) + ":" + std::string(attribute), std::move(words),
        [this, channel, id, added = heldEdits_.added(channel, id), edit = std::move(edit)] {
            const std::optional<std::uint32_t> at = onDevice(added, id);
            if (!at) {
                // The item it changes could not be added, which was told.
                return;
            }
            const bool there = channel == AtomicCommandChannel::tag ? itemWithId(tags_, *at).has_value()
                                                                    : itemWithId(schedules_, *at).has_value();
            if (!there) {
                tellHeldEditNotSaved(channel, goneFromDevice(channel, *at));
                return;
            }
            edit(*at);
        });
}

void TavrikBleCentral::replayRoutineEditOnDevice(
    std::uint32_t id, const RoutineDetailModel* base, const RoutineDetailModel& edited, RoutineResend resend)
{
    const auto current = routineDetails_.find(id);
    if (current == routineDetails_.end()) {
        tellHeldEditNotSaved(AtomicCommandChannel::routine, goneFromDevice(AtomicCommandChannel::routine, id));
        return;
    }
    ReplayedRoutineEdit replayed = replayRoutineEdit(base ? *base : current->second, edited, current->second);
    if (resend == RoutineResend::changes && replayed.placesKept) {
        // Every step and group stays where the device keeps it: what they say goes out, and no
        // move for any of them.
        saveRoutineChanges(std::move(replayed.routine));
    } else if (replayed.routine.syncSignature() != current->second.syncSignature()) {
        updateRoutine(id, RoutineDraft(replayed.routine, random));
    }
    if (replayed.lostNodes > 0) {
        tellHeldEditNotSaved(AtomicCommandChannel::steps,
            std::to_string(replayed.lostNodes) + " edited steps or groups of routine " + std::to_string(id)
                + " are no longer on Tavrik");
    }
}

void TavrikBleCentral::holdUnansweredEdits(const std::vector<CommandPath::Unanswered>& unanswered, bool atBound)
{
    if (!heldEdits_.holding() || unanswered.empty()) {
        return;
    }
    std::set<std::uint32_t> routines;
    std::set<std::uint32_t> tags;
    // Routines and tags added, with what their create sent: what the device holds if it took it.
    std::map<std::uint32_t, std::string> createdRoutines;
    std::map<std::uint32_t, TagInfo> createdTags;
    std::set<std::uint32_t> schedules;
    // Schedules added, by the id the window gave them, with what their create sent.
    std::map<std::uint32_t, ScheduledRoutine> createdSchedules;
    std::vector<std::string> settingsWords;
    for (const CommandPath::Unanswered& command : unanswered) {
        const bool creates = command.command.starts_with("create ");
        switch (command.channel) {
        case AtomicCommandChannel::routine:
        case AtomicCommandChannel::steps:
        case AtomicCommandChannel::groups:
            if (const auto id = routineOfCommand(command.channel, command.command)) {
                routines.insert(*id);
                if (command.channel == AtomicCommandChannel::routine && creates) {
                    createdRoutines.insert_or_assign(*id, commandText(command.command, "label").value_or(""));
                }
            }
            break;
        case AtomicCommandChannel::tag:
            if (command.id) {
                tags.insert(*command.id);
                if (creates) {
                    createdTags.insert_or_assign(*command.id,
                        TagInfo { *command.id, commandText(command.command, "uid").value_or(""),
                            commandText(command.command, "name").value_or("") });
                }
            }
            break;
        case AtomicCommandChannel::schedule:
            if (command.id) {
                schedules.insert(*command.id);
                if (creates) {
                    createdSchedules.insert_or_assign(*command.id, createdSchedule(*command.id, command.command));
                }
            }
            break;
        case AtomicCommandChannel::settings:
            addOnce(settingsWords, editWords(command.channel, command.command));
            break;
        }
    }
    for (const std::uint32_t id : routines) {
        const RoutineSummary* summary = routineSummary(id);
        const bool listed = summary != nullptr;
        const auto detail = routineDetails_.find(id);
        if (listed && detail == routineDetails_.end()) {
            continue;
        }
        std::optional<RoutineDetailModel> shown;
        if (listed) {
            shown = detail->second;
        }
        // The routine as it was before these saves tells what they changed; without it, the window's
        // routine is taken whole.
        std::optional<RoutineDetailModel> base;
        if (const auto before = unconfirmedRoutineBases_.find(id); before != unconfirmedRoutineBases_.end()) {
            base = before->second;
        }
        const auto sent = createdRoutines.find(id);
        const bool created = sent != createdRoutines.end();
        const std::string words = listed ? (created ? "new " : "") + routineWords(summary->label)
                                         : deletedWords(AtomicCommandChannel::routine, id);
        if (created) {
            holdNewItem(
                AtomicCommandChannel::routine, id, words,
                [this, id, label = sent->second, shown = std::move(shown), base = std::move(base)](
                    HeldEdits::NewItem& added) {
                    const RoutineSummary* there = routineSummary(id);
                    const bool taken = there && routineDetails_.contains(id)
                        && (sameText(there->label, label) || (shown && sameText(there->label, shown->label)));
                    if (!shown) {
                        // Added and deleted since: only the device's own routine of its id stays.
                        if (taken) {
                            deleteRoutine(id);
                        }
                        return;
                    }
                    if (taken) {
                        added.onDevice = id;
                        replayRoutineEditOnDevice(id, base ? &*base : nullptr, *shown, RoutineResend::whole);
                        return;
                    }
                    // It never reached the device, or the device gave its id to a routine of its own:
                    // it is created anew, under the id the device's routines now leave for it.
                    added.onDevice = createRoutine(RoutineDraft(*shown, random));
                },
                atBound);
            continue;
        }
        holdWhileAway(
            AtomicCommandChannel::routine, "unanswered:routine:" + std::to_string(id), words,
            [this, id, added = heldEdits_.added(AtomicCommandChannel::routine, id), shown = std::move(shown),
                base = std::move(base)] {
                const std::optional<std::uint32_t> at = onDevice(added, id);
                if (!at) {
                    return;
                }
                if (!shown) {
                    if (routineDetails_.contains(*at)) {
                        deleteRoutine(*at);
                    }
                } else {
                    replayRoutineEditOnDevice(*at, base ? &*base : nullptr, *shown, RoutineResend::whole);
                }
            },
            atBound);
    }
    for (const std::uint32_t id : tags) {
        const std::optional<TagInfo> shown = itemWithId(tags_, id);
        const auto sent = createdTags.find(id);
        const bool created = sent != createdTags.end();
        const std::string words
            = shown ? (created ? "new " : "") + tagWords(*shown) : deletedWords(AtomicCommandChannel::tag, id);
        if (created) {
            holdNewItem(
                AtomicCommandChannel::tag, id, words,
                [this, id, tag = sent->second, shown](HeldEdits::NewItem& added) {
                    const std::optional<TagInfo> there = itemWithId(tags_, id);
                    const bool taken = there && (sameTag(*there, tag) || (shown && sameTag(*there, *shown)));
                    if (!shown) {
                        if (taken) {
                            deleteTag(id);
                        }
                        return;
                    }
                    if (taken) {
                        added.onDevice = id;
                        updateTag(id, shown->name);
                        updateTagUid(id, shown->uid);
                        return;
                    }
                    added.onDevice = createTag(shown->name, shown->uid);
                },
                atBound);
            continue;
        }
        holdWhileAway(
            AtomicCommandChannel::tag, "unanswered:tag:" + std::to_string(id), words,
            [this, id, added = heldEdits_.added(AtomicCommandChannel::tag, id), shown] {
                const std::optional<std::uint32_t> at = onDevice(added, id);
                if (!at) {
                    return;
                }
                const std::optional<TagInfo> current = itemWithId(tags_, *at);
                if (!shown) {
                    if (current) {
                        deleteTag(*at);
                    }
                } else if (!current) {
                    tellHeldEditNotSaved(AtomicCommandChannel::tag, goneFromDevice(AtomicCommandChannel::tag, *at));
                } else {
                    updateTag(*at, shown->name);
                    updateTagUid(*at, shown->uid);
                }
            },
            atBound);
    }
    for (const std::uint32_t id : schedules) {
        const std::optional<ScheduledRoutine> shown = itemWithId(schedules_, id);
        if (const auto sent = createdSchedules.find(id); sent != createdSchedules.end()) {
            holdNewSchedule(sent->second, shown, atBound);
            continue;
        }
        const std::string words = shown ? scheduleWords(*shown) : deletedWords(AtomicCommandChannel::schedule, id);
        holdWhileAway(
            AtomicCommandChannel::schedule, "unanswered:schedule:" + std::to_string(id), words,
            [this, id, added = heldEdits_.added(AtomicCommandChannel::schedule, id), shown] {
                const std::optional<std::uint32_t> at = onDevice(added, id);
                if (!at) {
                    return;
                }
                const std::optional<ScheduledRoutine> current = itemWithId(schedules_, *at);
                if (!shown) {
                    if (current) {
                        deleteSchedule(*at);
                    }
                } else if (!current) {
                    tellHeldEditNotSaved(
                        AtomicCommandChannel::schedule, goneFromDevice(AtomicCommandChannel::schedule, *at));
                } else {
                    ScheduledRoutine wanted = *shown;
                    wanted.id = *at;
                    bringScheduleTo(wanted);
                }
            },
            atBound);
    }
    if (!settingsWords.empty()) {
        holdWhileAway(
            AtomicCommandChannel::settings, "unanswered:settings", text::joined(settingsWords, ", "),
            [this, mute = muteNonAlarmSounds_, uid = killSwitchUid_, hadUid = killSwitchSupported_] {
                // A device whose data say nothing of a setting gets the window's value all the same.
                const bool sent = muteNonAlarmSounds_ != mute;
                setMuteNonAlarmSounds(mute);
                if (!sent) {
                    persist(AtomicCommandChannel::settings, std::string("device"),
                        { std::string("update muteNonAlarmSounds=") + (mute ? "1" : "0") }, true,
                        std::string("muteNonAlarmSounds"));
                }
                if (hadUid) {
                    setKillSwitchUid(uid);
                }
            },
            atBound);
    }
}

void TavrikBleCentral::bringScheduleTo(const ScheduledRoutine& shown)
{
    // Through the ordinary edits, each of which sends only what differs.
    const std::uint32_t id = shown.id;
    if (shown.isOneTime()) {
        setScheduleStartsAt(id, scheduleDate(shown, shown.hour, shown.minute, clock));
    } else {
        const auto current = itemWithId(schedules_, id);
        if (current && current->isOneTime()) {
            setScheduleKind(id, ScheduleKind::recurring);
        }
        std::set<int> days;
        for (int day = 0; day < 7; ++day) {
            if ((shown.days >> day) & 1) {
                days.insert(day);
            }
        }
        setScheduleDays(id, days);
        setScheduleHour(id, shown.hour);
        setScheduleMinute(id, shown.minute);
    }
    setScheduleEnabled(id, shown.enabled);
}

void TavrikBleCentral::holdNewSchedule(
    const ScheduledRoutine& sent, const std::optional<ScheduledRoutine>& shown, bool unanswered)
{
    const std::string words = shown
        ? editWords(AtomicCommandChannel::schedule, "create routineId=" + std::to_string(sent.routineId))
        : deletedWords(AtomicCommandChannel::schedule, sent.id);
    holdNewItem(
        AtomicCommandChannel::schedule, sent.id, words,
        [this, sent, shown, routine = heldEdits_.added(AtomicCommandChannel::routine, sent.routineId)](
            HeldEdits::NewItem& added) {
            // One of a routine added goes with it; one whose routine could not be added was told.
            const std::optional<std::uint32_t> at = onDevice(routine, sent.routineId);
            if (!at) {
                return;
            }
            // The device took it if it holds it as it was sent or as the window shows it; otherwise
            // its id is free, or the device gave it to a schedule of its own or the replay to
            // another one added, which may be alike.
            std::optional<ScheduledRoutine> there = itemWithId(schedules_, sent.id);
            if (heldEdits_.broughtTo(AtomicCommandChannel::schedule, sent.id)) {
                there.reset();
            }
            const auto holds = [&](ScheduledRoutine schedule) {
                schedule.routineId = *at;
                return sameSchedule(*there, schedule);
            };
            const bool taken = there && (holds(sent) || (shown && holds(*shown)));
            if (!shown) {
                // Added and deleted since: only the device's own schedule of its id stays.
                if (taken) {
                    deleteSchedule(sent.id);
                }
                return;
            }
            if (taken) {
                added.onDevice = sent.id;
            } else if (!routineSummary(*at)) {
                tellHeldEditNotSaved(AtomicCommandChannel::schedule, goneFromDevice(AtomicCommandChannel::routine, *at));
                return;
            } else {
                added.onDevice = createSchedule(*at);
            }
            ScheduledRoutine wanted = *shown;
            wanted.id = *added.onDevice;
            wanted.routineId = *at;
            bringScheduleTo(wanted);
        },
        unanswered);
}

void TavrikBleCentral::applyHeldEdits()
{
    // A replay cut short without being held again goes on here, for its own device alone.
    if ((heldEdits_.holding() || heldEdits_.replaying()) && heldEdits_.device() != loadedDevice_) {
        giveUpHeldEdits(NotSent::anotherDevice);
    }
    if (heldEdits_.holding()) {
        if (!heldEdits_.edits().empty()) {
            appendLog("Sending the changes made while Tavrik was away", true);
        }
        heldEdits_.startReplay();
    }
    // The first slice within this turn, before the window shows the device's data: a field filled
    // from them would keep the device's value over the edit that follows.
    if (!heldEdits_.replaying() || replayHeldEdits()) {
        tellNotSavedEdits();
    }
    emit unsentChangesMayHaveChanged();
}

void TavrikBleCentral::replayHeldEditsAtNextTurn()
{
    loadWork_.start(
        [this] {
            // Each edit goes through the ordinary operations, which first take in arrived data: with
            // the work let go of, none of them applies the rest within its own.
            loadWork_.stop();
            if (replayHeldEdits()) {
                // Told once the edits are applied: their saves must not take it away.
                tellNotSavedEdits();
            }
            emit unsentChangesMayHaveChanged();
            deliverHeldMessages();
            return false;
        },
        SlicedWork::Start::nextTurn);
}

bool TavrikBleCentral::replayHeldEdits()
{
    const std::chrono::milliseconds began = scheduler.now();
    for (std::size_t done = 0; heldEdits_.replaying(); ++done) {
        // A link about to end takes no more of them: the rest is held again for the device or
        // given up with its data, and named as not sent meanwhile.
        if (isPreparingForTermination_ || isExpectingResetDisconnect_ || attachedDevice() != heldEdits_.device()) {
            return false;
        }
        if (done > 0 && (done == loadSlice.steps || scheduler.now() - began >= loadSlice.time)) {
            replayHeldEditsAtNextTurn();
            return false;
        }
        const std::optional<HeldEdits::Edit> edit = heldEdits_.next();
        if (!edit) {
            return true;
        }
        edit->apply();
    }
    return false;
}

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

void TavrikBleCentral::giveUpHeldEdits(NotSent why)
{
    if (!heldEdits_.holding() && !heldEdits_.replaying()) {
        return;
    }
    const std::vector<HeldEdits::Edit> edits = heldEdits_.take();
    // By place, then by what became of them: never sent, or sent and left unanswered.
    std::map<AtomicCommandChannel, std::map<bool, std::vector<std::string>>> byPlace;
    for (const HeldEdits::Edit& edit : edits) {
        addOnce(byPlace[errorPlace(edit.channel)][edit.unanswered && why == NotSent::disconnected], edit.words);
    }
    for (const auto& [place, byFate] : byPlace) {
        for (const auto& [unanswered, words] : byFate) {
            const std::string told = std::string(unanswered ? unansweredAtDisconnect : notSentReason(why))
                + text::joined(words, "; ") + ".";
            appendLog(std::string(saveFailureMessage(place)) + " (" + told + ")", true);
            if (why == NotSent::anotherDevice && place == AtomicCommandChannel::schedule) {
                tellInTitleBar(told);
            } else {
                toTell(place, told);
            }
        }
    }
}

void TavrikBleCentral::tellInTitleBar(const std::string& text)
{
    // A schedule's words go under whichever routine is shown: maybe none, and never its own once
    // another Tavrik's data are on screen. The title bar tells them whatever is shown, until the
    // user's next change.
    const std::string told = deviceRefusal_ ? *deviceRefusal_ + " " + text : text;
    publish(deviceRefusal_, std::optional(told), &TavrikBleCentral::deviceRefusalChanged);
}

void TavrikBleCentral::tellNotSavedEdits()
{
    const std::map<AtomicCommandChannel, std::string> told = std::exchange(notSavedToTell_, {});
    for (const auto& [place, text] : told) {
        setErrorShownFor(place, text);
        // The answers to the edits that follow must not take it away.
        noteShownRefusal(place);
    }
}

void TavrikBleCentral::tellHeldEditNotSaved(AtomicCommandChannel channel, const std::string& why)
{
    appendLog(std::string(saveFailureMessage(channel)) + " (" + why + ")", true);
    showSaveFailure(channel);
    if (channel != AtomicCommandChannel::settings) {
        // The answers to the rest of the replay must not take it away.
        noteShownRefusal(channel);
    }
}

void TavrikBleCentral::reportKeptEdits()
{
    for (const AtomicCommandChannel channel : refusedSavesWaiting_) {
        showSaveFailure(channel);
    }
}

} // namespace tavrik
