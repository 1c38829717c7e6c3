#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Model/ScheduleCalendar.hpp"
#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "TavrikCore/Routine/RoutineEditReplay.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace tavrik {

namespace {

// The routine a routine, step or group command is about: "routineId=" of a step's or group's
// command, "id=" of the routine's own.
std::optional<std::uint32_t> routineOfCommand(AtomicCommandChannel channel, std::string_view command)
{
    if (channel == AtomicCommandChannel::routine) {
        return commandItemId(command);
    }
    const std::string_view key = " routineId=";
    const std::size_t at = command.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char* begin = command.data() + at + key.size();
    std::uint32_t id = 0;
    if (std::from_chars(begin, command.data() + command.size(), id).ec != std::errc {}) {
        return std::nullopt;
    }
    return id;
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
        const auto own = std::find_if(routineSummaries_.begin(), routineSummaries_.end(),
            [id](const RoutineSummary& summary) { return summary.id == id; });
        const auto there = std::find_if(routines.summaries.begin(), routines.summaries.end(),
            [id](const RoutineSummary& summary) { return summary.id == id; });
        const auto detail = routineDetails_.find(id);
        if (own == routineSummaries_.end() || detail == routineDetails_.end()) {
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

void TavrikBleCentral::holdEditsWhileAway()
{
    if (away_ || !hasLoadedData_ || isReviewDemo_ || isPreparingForTermination_) {
        return;
    }
    away_ = AwayEdits { routineDetails_, {} };
}

bool TavrikBleCentral::holdWhileAway(AtomicCommandChannel channel, std::string key, std::function<void()> apply)
{
    if (!away_) {
        return false;
    }
    std::vector<HeldEdit>& edits = away_->edits;
    std::erase_if(edits, [&](const HeldEdit& edit) { return edit.key == key; });
    edits.push_back({ channel, std::move(key), std::move(apply) });
    return true;
}

bool TavrikBleCentral::holdRoutineSave(std::uint32_t id, const RoutineDraft& draft)
{
    const auto base = away_->routineDetails.find(id);
    if (base == away_->routineDetails.end()) {
        return false;
    }
    RoutineDetailModel edited = routineDetail(id, draft.label, draft);
    return holdWhileAway(AtomicCommandChannel::routine, "routine:" + std::to_string(id),
        [this, id, base = base->second, edited = std::move(edited)] { replayRoutineEditOnDevice(id, &base, edited); });
}

bool TavrikBleCentral::holdItemEdit(
    AtomicCommandChannel channel, std::uint32_t id, std::string_view attribute, std::function<void()> edit)
{
    return holdWhileAway(channel,
        std::string(rawValue(channel)) + ":" + std::to_string(id) + ":" + std::string(attribute),
        [this, channel, id, edit = std::move(edit)] {
            const bool there = channel == AtomicCommandChannel::tag ? itemWithId(tags_, id).has_value()
                                                                    : itemWithId(schedules_, id).has_value();
            if (!there) {
                tellHeldEditNotSaved(channel, goneFromDevice(channel, id));
                return;
            }
            edit();
        });
}

void TavrikBleCentral::replayRoutineEditOnDevice(
    std::uint32_t id, const RoutineDetailModel* base, const RoutineDetailModel& edited)
{
    const auto current = routineDetails_.find(id);
    if (current == routineDetails_.end()) {
        tellHeldEditNotSaved(AtomicCommandChannel::routine, goneFromDevice(AtomicCommandChannel::routine, id));
        return;
    }
    const ReplayedRoutineEdit replayed = replayRoutineEdit(base ? *base : current->second, edited, current->second);
    if (replayed.routine.syncSignature() != current->second.syncSignature()) {
        updateRoutine(id, RoutineDraft(replayed.routine, random));
    }
    if (replayed.lostNodes > 0) {
        tellHeldEditNotSaved(AtomicCommandChannel::steps,
            std::to_string(replayed.lostNodes) + " edited steps or groups of routine " + std::to_string(id)
                + " are no longer on Tavrik");
    }
}

void TavrikBleCentral::holdUnansweredEdits(const std::vector<CommandPath::Unanswered>& unanswered)
{
    if (!away_) {
        return;
    }
    std::set<std::uint32_t> routines;
    std::set<std::uint32_t> tags;
    std::set<std::uint32_t> createdTags;
    std::set<std::uint32_t> schedules;
    bool settings = false;
    for (const CommandPath::Unanswered& command : unanswered) {
        switch (command.channel) {
        case AtomicCommandChannel::routine:
        case AtomicCommandChannel::steps:
        case AtomicCommandChannel::groups:
            if (const auto id = routineOfCommand(command.channel, command.command)) {
                routines.insert(*id);
            }
            break;
        case AtomicCommandChannel::tag:
            if (command.id) {
                tags.insert(*command.id);
                if (command.command.starts_with("create ")) {
                    createdTags.insert(*command.id);
                }
            }
            break;
        case AtomicCommandChannel::schedule:
            // A new schedule's command names no id: the device gives it one.
            if (command.id) {
                schedules.insert(*command.id);
            }
            break;
        case AtomicCommandChannel::settings:
            settings = true;
            break;
        }
    }
    for (const std::uint32_t id : routines) {
        const bool listed = std::any_of(routineSummaries_.begin(), routineSummaries_.end(),
            [id](const RoutineSummary& summary) { return summary.id == id; });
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
        holdWhileAway(AtomicCommandChannel::routine, "unanswered:routine:" + std::to_string(id),
            [this, id, shown = std::move(shown), base = std::move(base)] {
                if (shown) {
                    replayRoutineEditOnDevice(id, base ? &*base : nullptr, *shown);
                } else if (routineDetails_.contains(id)) {
                    deleteRoutine(id);
                }
            });
    }
    for (const std::uint32_t id : tags) {
        holdWhileAway(AtomicCommandChannel::tag, "unanswered:tag:" + std::to_string(id),
            [this, id, shown = itemWithId(tags_, id), created = createdTags.contains(id)] {
                const std::optional<TagInfo> current = itemWithId(tags_, id);
                if (!shown) {
                    if (current) {
                        deleteTag(id);
                    }
                } else if (!current) {
                    if (created) {
                        createTag(shown->name, shown->uid);
                    } else {
                        tellHeldEditNotSaved(AtomicCommandChannel::tag, goneFromDevice(AtomicCommandChannel::tag, id));
                    }
                } else {
                    updateTag(id, shown->name);
                    updateTagUid(id, shown->uid);
                }
            });
    }
    for (const std::uint32_t id : schedules) {
        holdWhileAway(AtomicCommandChannel::schedule, "unanswered:schedule:" + std::to_string(id),
            [this, id, shown = itemWithId(schedules_, id)] {
                const std::optional<ScheduledRoutine> current = itemWithId(schedules_, id);
                if (!shown) {
                    if (current) {
                        deleteSchedule(id);
                    }
                } else if (!current) {
                    tellHeldEditNotSaved(
                        AtomicCommandChannel::schedule, goneFromDevice(AtomicCommandChannel::schedule, id));
                } else {
                    bringScheduleTo(*shown);
                }
            });
    }
    if (settings) {
        holdWhileAway(AtomicCommandChannel::settings, "unanswered:settings",
            [this, mute = muteNonAlarmSounds_, uid = killSwitchUid_, hadUid = killSwitchSupported_] {
                setMuteNonAlarmSounds(mute);
                if (hadUid) {
                    setKillSwitchUid(uid);
                }
            });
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

void TavrikBleCentral::applyHeldEdits()
{
    if (!away_) {
        return;
    }
    const std::vector<HeldEdit> edits = std::move(away_->edits);
    away_.reset();
    if (!edits.empty()) {
        appendLog("Sending the changes made while Tavrik was away", true);
    }
    for (const HeldEdit& edit : edits) {
        edit.apply();
    }
}

void TavrikBleCentral::giveUpHeldEdits()
{
    if (!away_) {
        return;
    }
    const std::vector<HeldEdit> edits = std::move(away_->edits);
    away_.reset();
    for (const HeldEdit& edit : edits) {
        tellHeldEditNotSaved(edit.channel, "not sent: " + edit.key);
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
