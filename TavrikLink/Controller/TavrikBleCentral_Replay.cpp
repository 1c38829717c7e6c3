#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Model/ScheduleCalendar.hpp"
#include "TavrikCore/Model/TagReference.hpp"
#include "TavrikCore/Routine/RoutineEditReplay.hpp"
#include "TavrikCore/Support/Text.hpp"
#include "TavrikLink/Controller/HeldItemTrail.hpp"
#include "TavrikLink/Controller/ItemWords.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

namespace tavrik {

namespace {

// Where a held edit of the item `id` goes on the device: an added item's to where the replay brought
// it, and nowhere when the device could not take it.
std::optional<std::uint32_t> onDevice(const std::shared_ptr<HeldEdits::NewItem>& added, std::uint32_t id)
{
    if (!added) {
        return id;
    }
    return added->brought ? added->onDevice : std::nullopt;
}

// The end of the key of an edit of an item the user added, so that it never stands for an edit of
// another item the window gave the same id.
std::string keySuffix(const std::shared_ptr<HeldEdits::NewItem>& added)
{
    return added ? added->keySuffix() : std::string();
}

// The sentences a held change that does not reach the device is told in.
std::string noLongerHeld(std::string_view kind, const std::string& words)
{
    return "Not saved on Tavrik, as it no longer holds the " + std::string(kind) + ": " + words + ".";
}

std::string notAdded(const std::optional<std::string>& reason, const std::string& words)
{
    return "Not saved on Tavrik, as it could not be added" + (reason ? " (" + *reason + ")" : std::string()) + ": "
        + words + ".";
}

} // namespace

void TavrikBleCentral::holdNewItem(const std::shared_ptr<HeldEdits::NewItem>& added, std::string words,
    std::function<void(HeldEdits::NewItem& added)> bring, bool unanswered)
{
    const AtomicCommandChannel channel = added->channel;
    const std::uint32_t id = added->id;
    heldEdits_.hold(
        { channel, "unanswered:new-" + std::string(rawValue(channel)) + ":" + std::to_string(id) + added->keySuffix(),
            std::move(words),
            [this, added, bring = std::move(bring)] {
                added->brought = true;
                bring(*added);
                if (added->onDevice != added->id) {
                    emit heldItemMoved(added->channel, added->id, added->onDevice);
                }
            },
            unanswered, added });
}

std::optional<RoutineDetailModel> TavrikBleCentral::withDeviceTagIds(RoutineDetailModel routine) const
{
    // A tag added while the device was away may be on it under another id than the window gave it,
    // or not at all: its steps and start tags follow it, and cannot go where it could not.
    for (RoutineStepModel& step : routine.steps) {
        const std::string reference = text::trimmed(step.tagId);
        if (reference.empty() || reference.front() == '-') {
            continue;
        }
        const std::optional<std::uint32_t> tag = tagIdFromReference(reference);
        if (!tag) {
            continue;
        }
        const std::optional<std::uint32_t> there = deviceTagId(*tag);
        if (!there) {
            return std::nullopt;
        }
        step.tagId = std::to_string(*there);
    }
    for (std::uint32_t& tag : routine.startTagIds) {
        const std::optional<std::uint32_t> there = deviceTagId(tag);
        if (!there) {
            return std::nullopt;
        }
        tag = *there;
    }
    return routine;
}

std::optional<std::uint32_t> TavrikBleCentral::deviceTagId(std::uint32_t id) const
{
    if (heldEdits_.added(AtomicCommandChannel::tag, id)) {
        return heldEdits_.deviceIdOf(AtomicCommandChannel::tag, id);
    }
    // A tag the device held: still the same one only by its UID, as the device may have deleted it
    // and given its id to another.
    const std::set<std::string> uids = heldEdits_.tagUids(id);
    const std::optional<TagInfo> there = itemWithId(tags_, id);
    if (uids.empty() || (there && HeldItemTrail().sameTag(*there, uids))) {
        return id;
    }
    return std::nullopt;
}

bool TavrikBleCentral::holdRoutineSave(std::uint32_t id, const RoutineDraft& draft)
{
    const auto& shown = heldEdits_.shown().routineDetails;
    const auto base = shown.find(id);
    if (base == shown.end()) {
        return false;
    }
    RoutineDetailModel edited = routineDetail(id, draft.label, draft);
    const std::string key
        = "routine:" + std::to_string(id) + keySuffix(heldEdits_.added(AtomicCommandChannel::routine, id));
    if (edited.syncSignature() == base->second.syncSignature()) {
        // Undone since: a save held before brings nothing back. A sheet closed without any change
        // changes nothing.
        return heldEdits_.forget(key);
    }
    const std::string words = ItemWords::routine(draft.label);
    return holdWhileAway(AtomicCommandChannel::routine, key, words,
        [this, id, words, base = base->second, edited = std::move(edited),
            added = heldEdits_.added(AtomicCommandChannel::routine, id)] {
            // A routine the device could not take was told as such.
            const std::optional<std::uint32_t> at = onDevice(added, id);
            if (!at) {
                return;
            }
            if (!added && !cameBackAs(*at, heldEdits_.routineMarks(id))) {
                tellHeldEditNotSaved(AtomicCommandChannel::routine, noLongerHeld("routine", words));
                leaveReplacedItem(AtomicCommandChannel::routine, id);
                return;
            }
            replayRoutineEditOnDevice(*at, &base, edited, RoutineResend::changes, words);
        });
}

bool TavrikBleCentral::cameBackAs(std::uint32_t at, const RoutineMarks& marks) const
{
    // Where it is gone, the change is told as such where it is applied.
    const auto& returned = heldEdits_.returned().routineDetails;
    const auto came = returned.find(at);
    return came == returned.end() || HeldItemTrail().sameRoutine(came->second, marks);
}

bool TavrikBleCentral::holdItemEdit(AtomicCommandChannel channel, std::uint32_t id, std::string_view attribute,
    const std::string& change, std::function<void(std::uint32_t onDevice)> edit)
{
    // With the data on screen an edit takes its ordinary way, and is held where it would be sent.
    if (!heldEdits_.holding() || hasLoadedData_) {
        return false;
    }
    std::string words;
    const char* kind = channel == AtomicCommandChannel::tag ? "tag" : "schedule";
    if (channel == AtomicCommandChannel::tag) {
        // One added while away is not among those shown then.
        std::optional<TagInfo> tag = itemWithId(heldEdits_.shown().tags, id);
        if (!tag) {
            tag = itemWithId(tags_, id);
        }
        words = tag ? ItemWords::tag(*tag) : "a tag";
    } else {
        const std::optional<ScheduledRoutine> schedule = itemWithId(heldEdits_.shown().schedules, id);
        words = schedule ? ItemWords::schedule(*schedule) : "a schedule";
    }
    if (!change.empty()) {
        words += " " + change;
    }
    return holdWhileAway(channel,
        std::string(rawValue(channel)) + ":" + std::to_string(id) + ":" + std::string(attribute)
            + keySuffix(heldEdits_.added(channel, id)),
        words, [this, channel, id, kind, words, added = heldEdits_.added(channel, id), edit = std::move(edit)] {
            const std::optional<std::uint32_t> at = onDevice(added, id);
            if (!at) {
                // The item it changes could not be added, which was told.
                return;
            }
            bool there = false;
            if (channel == AtomicCommandChannel::tag) {
                // The tag it was made on, known by its UID: another tag the device gave the id to
                // is not changed in its place.
                const std::optional<TagInfo> tag = itemWithId(tags_, *at);
                there = tag && (added || HeldItemTrail().sameTag(*tag, heldEdits_.tagUids(id)));
            } else {
                there = itemWithId(schedules_, *at).has_value();
            }
            if (!there) {
                tellHeldEditNotSaved(channel, noLongerHeld(kind, words));
                if (channel == AtomicCommandChannel::tag && !added) {
                    leaveReplacedItem(AtomicCommandChannel::tag, id);
                }
                return;
            }
            edit(*at);
        });
}

void TavrikBleCentral::replayRoutineEditOnDevice(std::uint32_t id, const RoutineDetailModel* base,
    const RoutineDetailModel& edited, RoutineResend resend, const std::string& words)
{
    const auto current = routineDetails_.find(id);
    if (current == routineDetails_.end()) {
        tellHeldEditNotSaved(AtomicCommandChannel::routine, noLongerHeld("routine", words));
        return;
    }
    std::optional<RoutineDetailModel> wanted = withDeviceTagIds(edited);
    std::optional<RoutineDetailModel> from = base ? withDeviceTagIds(*base) : std::optional(current->second);
    if (!wanted || !from) {
        tellHeldEditNotSaved(
            AtomicCommandChannel::routine, "Not saved on Tavrik, as a tag it names could not be added: " + words + ".");
        return;
    }
    ReplayedRoutineEdit replayed = replayRoutineEdit(*from, *wanted, current->second);
    const std::size_t lost = replayed.lostNodes;
    bool saved = true;
    if (resend == RoutineResend::changes && replayed.placesKept) {
        // Every step and group stays where the device keeps it: what they say goes out, and no
        // move for any of them.
        const bool changed = replayed.routine.syncSignature() != current->second.syncSignature();
        saved = saveRoutineChanges(std::move(replayed.routine)) || !changed;
    } else if (replayed.routine.syncSignature() != current->second.syncSignature()) {
        saved = updateRoutine(id, RoutineDraft(replayed.routine, random));
    }
    if (!saved) {
        tellHeldEditNotSaved(AtomicCommandChannel::routine,
            "Not saved on Tavrik, as it was refused (" + routineError_.value_or("Routine error") + "): " + words + ".");
        return;
    }
    if (lost > 0) {
        tellHeldEditNotSaved(AtomicCommandChannel::steps,
            "Not saved on Tavrik, as it no longer holds " + std::to_string(lost)
                + (lost == 1 ? " edited step or group" : " edited steps or groups") + " of " + words + ".");
    }
}

void TavrikBleCentral::holdUnansweredEdits(const std::vector<CommandPath::Unanswered>& unanswered, bool atBound)
{
    if (!heldEdits_.holding() || unanswered.empty()) {
        return;
    }
    // Each item's commands, in the order they went; the items in the order their first went.
    struct Item {
        AtomicCommandChannel place;
        std::uint32_t id;
        HeldItemTrail trail;
        // A later item has its id: what the window shows under it is that one's, and this one is gone.
        bool superseded = false;
        // The item it adds, or the one added before that it changes.
        std::shared_ptr<HeldEdits::NewItem> added;
        // A command of it went out: the device may hold it.
        bool sent = false;
    };
    std::vector<Item> items;
    std::vector<std::string> settingsWords;
    bool settingsSent = false;
    for (const CommandPath::Unanswered& command : unanswered) {
        std::optional<std::uint32_t> id;
        AtomicCommandChannel place = command.channel;
        switch (command.channel) {
        case AtomicCommandChannel::routine:
        case AtomicCommandChannel::steps:
        case AtomicCommandChannel::groups:
            id = commandRoutineId(command.channel, command.command);
            place = AtomicCommandChannel::routine;
            break;
        case AtomicCommandChannel::tag:
        case AtomicCommandChannel::schedule:
            id = command.id;
            break;
        case AtomicCommandChannel::settings: {
            const std::string words = editWords(command.channel, command.command);
            if (std::ranges::find(settingsWords, words) == settingsWords.end()) {
                settingsWords.push_back(words);
            }
            settingsSent = settingsSent || command.sequence != 0;
            continue;
        }
        }
        if (!id) {
            continue;
        }
        // The last item of that id: one deleted and then added again is two items, the window
        // giving a new one the id of one deleted (or gone with its routine).
        auto item = std::ranges::find_if(
            items.rbegin(), items.rend(), [&](const Item& each) { return each.place == place && each.id == *id; });
        const bool adds = command.command.starts_with("create ") && command.channel == place;
        if (item == items.rend() || item->trail.deletes() || adds) {
            if (item != items.rend()) {
                item->superseded = true;
            }
            items.push_back({ place, *id, HeldItemTrail(place), false, nullptr });
            item = items.rbegin();
        }
        item->trail.add(command.channel, command.command);
        item->sent = item->sent || command.sequence != 0;
    }
    // Each change follows the item added before it under its id, in the order the commands went:
    // an item deleted and the one given its id since are two items.
    for (auto item = items.begin(); item != items.end(); ++item) {
        if (item->trail.creates()) {
            item->added = heldEdits_.newItem(item->place, item->id);
            continue;
        }
        const auto before = std::find_if(std::make_reverse_iterator(item), items.rend(),
            [&](const Item& each) { return each.place == item->place && each.id == item->id; });
        item->added = before != items.rend() ? before->added : heldEdits_.added(item->place, item->id);
    }
    // Brought back in the order their references need: the tags the window shows first, as a
    // routine's steps and start tags may name them; then the routines, which schedules name; then
    // the schedules; and last the tags the window no longer shows, which a routine may have named
    // until its own change.
    const auto rank = [&](const Item& item) {
        switch (item.place) {
        case AtomicCommandChannel::tag:
            return item.trail.deletes() ? 3 : 0;
        case AtomicCommandChannel::routine:
            return 1;
        default:
            return 2;
        }
    };
    std::ranges::stable_sort(items, {}, rank);
    for (Item& item : items) {
        const HeldItem held { item.id, std::move(item.trail), item.superseded, std::move(item.added),
            atBound || item.sent };
        switch (item.place) {
        case AtomicCommandChannel::tag:
            holdUnansweredTag(held);
            break;
        case AtomicCommandChannel::routine:
            holdUnansweredRoutine(held);
            break;
        default:
            holdUnansweredSchedule(held);
            break;
        }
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
            atBound || settingsSent);
    }
}

void TavrikBleCentral::holdUnansweredTag(const HeldItem& held)
{
    const std::uint32_t id = held.id;
    const std::string key = "unanswered:tag:" + std::to_string(id) + keySuffix(held.added);
    // With what was held for it before: a later change of an item held goes with the earlier ones.
    const HeldItemTrail trail = held.trail.creates() ? held.trail : heldEdits_.trailOf(key).followedBy(held.trail);
    const bool gone = held.gone;
    const bool unanswered = held.unanswered;
    // Deleted, whatever the window shows under its id now: a tag added since may have it.
    const std::optional<TagInfo> shown = gone || trail.deletes() ? std::nullopt : itemWithId(tags_, id);
    // The UIDs the tag had before these commands: the device holds one of them if it took none.
    std::set<std::string> uidsBefore;
    if (shown) {
        uidsBefore = heldEdits_.tagUids(id);
        uidsBefore.insert(shown->uid);
    }
    if (const auto before = tagUidsBeforeChange_.find(id); before != tagUidsBeforeChange_.end() && !trail.creates()) {
        uidsBefore.insert(before->second.begin(), before->second.end());
    }
    const std::string words = shown ? (trail.creates() ? "new " : "") + ItemWords::tag(*shown)
                                    : deletedWords(AtomicCommandChannel::tag, id);
    if (trail.creates()) {
        holdNewItem(
            held.added, words,
            [this, id, words, shown, trail, uidsBefore](HeldEdits::NewItem& added) {
                // The device took it, or a first part of what went for it, if it holds under its id a
                // tag those commands made; otherwise its id is free, or the device or the replay gave
                // it to another tag.
                const std::optional<TagInfo> there = itemWithId(tags_, id);
                const bool taken = there && !heldEdits_.broughtTo(AtomicCommandChannel::tag, id)
                    && trail.madeTag(*there, uidsBefore);
                if (!shown) {
                    // Added and deleted since: only the device's own tag of its id stays.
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
                if (!added.onDevice) {
                    tellHeldEditNotSaved(AtomicCommandChannel::tag, notAdded(tagError_, words));
                }
            },
            unanswered);
        return;
    }
    holdWhileAway(
        AtomicCommandChannel::tag, key, words,
        [this, id, words, shown, trail, uidsBefore, added = held.added] {
            const std::optional<std::uint32_t> at = onDevice(added, id);
            if (!at) {
                return;
            }
            // Only the tag the commands were about: another the device gave its id is left alone.
            const std::optional<TagInfo> current = itemWithId(tags_, *at);
            const bool same = current && (added || trail.sameTag(*current, uidsBefore));
            if (!shown) {
                // Deleted: gone already where the device holds it no longer.
                if (same && !deleteTag(*at)) {
                    tellHeldEditNotSaved(AtomicCommandChannel::tag,
                        "Not saved on Tavrik, as a routine there still uses it: " + words + ".");
                }
                return;
            }
            if (!same) {
                tellHeldEditNotSaved(AtomicCommandChannel::tag, noLongerHeld("tag", words));
                if (!added) {
                    leaveReplacedItem(AtomicCommandChannel::tag, id);
                }
                return;
            }
            // What the user changed, and nothing the device changed meanwhile besides.
            if (trail.changes("name")) {
                updateTag(*at, shown->name);
            }
            if (trail.changes("uid")) {
                updateTagUid(*at, shown->uid);
            }
        },
        unanswered, trail);
}

void TavrikBleCentral::holdUnansweredRoutine(const HeldItem& held)
{
    const std::uint32_t id = held.id;
    const std::string key = "unanswered:routine:" + std::to_string(id) + keySuffix(held.added);
    // With what was held for it before: a later change of an item held goes with the earlier ones.
    const HeldItemTrail trail = held.trail.creates() ? held.trail : heldEdits_.trailOf(key).followedBy(held.trail);
    const bool gone = held.gone;
    const bool unanswered = held.unanswered;
    // Deleted, whatever the window shows under its id now: a routine added since may have it.
    const RoutineSummary* summary = gone || trail.deletes() ? nullptr : routineSummary(id);
    const auto detail = routineDetails_.find(id);
    if (summary && detail == routineDetails_.end()) {
        return;
    }
    std::optional<RoutineDetailModel> shown;
    if (summary) {
        shown = detail->second;
    }
    // The routine deleted, as it was: the device's routine of its id is deleted only if it is that one.
    std::optional<RoutineMarks> deleted;
    if (const auto known = deletedRoutines_.find(id); !summary && known != deletedRoutines_.end()) {
        deleted = known->second;
    }
    // The routine as it was before these saves tells what they changed; without it, the window's
    // routine is taken whole.
    std::optional<RoutineDetailModel> base;
    if (const auto before = unconfirmedRoutineBases_.find(id); before != unconfirmedRoutineBases_.end()) {
        // A delete made while the device is away knows the routine by it too.
        heldEdits_.noteRoutine(id, before->second);
        base = before->second;
    }
    const std::string words = summary ? (trail.creates() ? "new " : "") + ItemWords::routine(summary->label)
                                      : deletedWords(AtomicCommandChannel::routine, id);
    if (trail.creates()) {
        holdNewItem(
            held.added, words,
            [this, id, words, trail, shown = std::move(shown)](HeldEdits::NewItem& added) {
                const auto there = routineDetails_.find(id);
                const bool taken = there != routineDetails_.end()
                    && !heldEdits_.broughtTo(AtomicCommandChannel::routine, id) && trail.madeRoutine(there->second);
                if (!shown) {
                    // Added and deleted since: only the device's own routine of its id stays.
                    if (taken) {
                        deleteRoutine(id);
                    }
                    return;
                }
                if (taken) {
                    // What remains of it goes onto the one the device made of a first part of it.
                    added.onDevice = id;
                    replayRoutineEditOnDevice(id, nullptr, *shown, RoutineResend::whole, words);
                    return;
                }
                // It never reached the device, or the device gave its id to a routine of its own:
                // it is created anew, under the id the device's routines now leave for it.
                const std::optional<RoutineDetailModel> wanted = withDeviceTagIds(*shown);
                if (!wanted) {
                    tellHeldEditNotSaved(AtomicCommandChannel::routine,
                        "Not saved on Tavrik, as a tag it names could not be added: " + words + ".");
                    return;
                }
                added.onDevice = createRoutine(RoutineDraft(*wanted, random));
                if (!added.onDevice) {
                    tellHeldEditNotSaved(AtomicCommandChannel::routine, notAdded(routineError_, words));
                }
            },
            unanswered);
        return;
    }
    holdWhileAway(
        AtomicCommandChannel::routine, key, words,
        [this, id, words, trail, shown = std::move(shown), base = std::move(base), deleted = std::move(deleted),
            added = held.added] {
            const std::optional<std::uint32_t> at = onDevice(added, id);
            if (!at) {
                return;
            }
            if (!shown) {
                // Gone already where the device, as it came back, held another routine under its id.
                const auto& returned = heldEdits_.returned().routineDetails;
                const auto came = returned.find(*at);
                // One added meanwhile is where the replay brought it.
                if (routineDetails_.contains(*at)
                    && (added || !deleted || (came != returned.end() && trail.sameRoutine(came->second, *deleted)))) {
                    deleteRoutine(*at);
                }
                return;
            }
            if (!added && !cameBackAs(*at, heldEdits_.routineMarks(id))) {
                tellHeldEditNotSaved(AtomicCommandChannel::routine, noLongerHeld("routine", words));
                leaveReplacedItem(AtomicCommandChannel::routine, id);
                return;
            }
            std::optional<RoutineDetailModel> from = base;
            if (const auto current = routineDetails_.find(*at); from && current != routineDetails_.end()) {
                trail.markChanged(*from, current->second);
            }
            replayRoutineEditOnDevice(*at, from ? &*from : nullptr, *shown, RoutineResend::whole, words);
        },
        unanswered, trail);
}

void TavrikBleCentral::holdUnansweredSchedule(const HeldItem& held)
{
    const std::uint32_t id = held.id;
    const std::string key = "unanswered:schedule:" + std::to_string(id) + keySuffix(held.added);
    // With what was held for it before: a later change of an item held goes with the earlier ones.
    const HeldItemTrail trail = held.trail.creates() ? held.trail : heldEdits_.trailOf(key).followedBy(held.trail);
    const bool gone = held.gone;
    const bool unanswered = held.unanswered;
    // Deleted, whatever the window shows under its id now: a schedule added since may have it.
    const std::optional<ScheduledRoutine> shown = gone || trail.deletes() ? std::nullopt : itemWithId(schedules_, id);
    if (trail.creates()) {
        const std::uint32_t routine = static_cast<std::uint32_t>(std::stoul(trail.created("routineId").value_or("0")));
        const std::string words = shown
            ? editWords(AtomicCommandChannel::schedule, "create routineId=" + std::to_string(routine))
            : deletedWords(AtomicCommandChannel::schedule, id);
        holdNewItem(
            held.added, words,
            [this, id, routine, words, shown, trail](HeldEdits::NewItem& added) {
                // One of a routine added goes with it; one whose routine could not be added was told.
                const std::optional<std::uint32_t> at = heldEdits_.deviceIdOf(AtomicCommandChannel::routine, routine);
                if (!at) {
                    return;
                }
                // The device took it, or a first part of what went for it, if its schedule of that id
                // is one those commands made; otherwise its id is free, or the device gave it to a
                // schedule of its own, or the replay to another one added, which may be alike.
                const std::optional<ScheduledRoutine> there = itemWithId(schedules_, id);
                const bool taken = there && !heldEdits_.broughtTo(AtomicCommandChannel::schedule, id)
                    && trail.madeSchedule(*there, *at);
                if (!shown) {
                    // Added and deleted since: only the device's own schedule of its id stays.
                    if (taken) {
                        deleteSchedule(id);
                    }
                    return;
                }
                if (taken) {
                    added.onDevice = id;
                } else if (!routineSummary(*at)) {
                    tellHeldEditNotSaved(AtomicCommandChannel::schedule, noLongerHeld("routine", words));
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
        return;
    }
    const std::string words = shown ? ItemWords::schedule(*shown) : deletedWords(AtomicCommandChannel::schedule, id);
    std::optional<ScheduledRoutine> deleted;
    if (const auto known = deletedSchedules_.find(id); !shown && known != deletedSchedules_.end()) {
        deleted = known->second;
    }
    holdWhileAway(
        AtomicCommandChannel::schedule, key, words,
        [this, id, words, shown, trail, deleted, added = held.added] {
            const std::optional<std::uint32_t> at = onDevice(added, id);
            if (!at) {
                return;
            }
            const std::optional<ScheduledRoutine> current = itemWithId(schedules_, *at);
            if (!shown) {
                // Gone already where the device, as it came back, held another schedule under its id.
                const std::optional<ScheduledRoutine> came = itemWithId(heldEdits_.returned().schedules, *at);
                if (current && (added || !deleted || (came && trail.sameSchedule(*came, *deleted)))) {
                    deleteSchedule(*at);
                }
            } else if (!current) {
                tellHeldEditNotSaved(AtomicCommandChannel::schedule, noLongerHeld("schedule", words));
            } else {
                ScheduledRoutine wanted = *shown;
                wanted.id = *at;
                wanted.routineId = current->routineId;
                bringScheduleTo(wanted);
            }
        },
        unanswered, trail);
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
    // A replay cut short without being held again goes on here, for its own device alone.
    if ((heldEdits_.holding() || heldEdits_.replaying()) && heldEdits_.device() != loadedDevice_) {
        giveUpHeldEdits(NotSent::anotherDevice);
    }
    if (heldEdits_.holding()) {
        if (!heldEdits_.edits().empty()) {
            appendLog("Sending the changes made while Tavrik was away", true);
        }
        heldEdits_.startReplay({ routineDetails_, tags_, schedules_ });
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

bool TavrikBleCentral::askAgainAfterSilence()
{
    if (linkEnd_.isLettingGo() || sessionMode_ || !isDeviceAttached() || !hasLoadedData_ || isReviewDemo_
        || isPreparingForTermination_ || heldEdits_.holding() || heldEdits_.replaying() || !loadedDevice_) {
        return false;
    }
    // A settings change past its bound stands: only what the device answers is in doubt.
    const std::vector<CommandPath::Unanswered> unanswered = commandPath_.takeUnanswered(true);
    appendLog("Tavrik has not answered for "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(answerBound).count())
            + " seconds; reading its data again",
        true);
    holdEditsWhileAway({}, unanswered);
    // Each item once, as a quit names it: a new routine's title typed after its create is part of it.
    std::map<AtomicCommandChannel, std::vector<std::string>> byPlace;
    for (const HeldEdits::Edit& edit : heldEdits_.edits()) {
        if (!edit.unanswered) {
            continue;
        }
        std::vector<std::string>& words = byPlace[errorPlace(edit.channel)];
        if (std::ranges::find(words, edit.words) == words.end()) {
            words.push_back(edit.words);
        }
    }
    for (const auto& [place, words] : byPlace) {
        // Until its answers come: the change brought once its data are in takes the words away.
        const std::string told = std::string(unansweredYet) + text::joined(words, "; ") + ".";
        setErrorShownFor(place, told);
        silenceWords_[place] = told;
    }
    reloadAfterRefusedChange();
    emit unsentChangesMayHaveChanged();
    return true;
}

void TavrikBleCentral::leaveReplacedItem(AtomicCommandChannel channel, std::uint32_t id)
{
    // A name, title or step being typed on the user's item must not go on over the other one.
    emit heldItemMoved(channel, id, std::nullopt);
}

void TavrikBleCentral::tellHeldEditNotSaved(AtomicCommandChannel channel, const std::string& text)
{
    appendLog(std::string(saveFailureMessage(channel)) + " (" + text + ")", true);
    // Where the edit was made, beside what this replay told there already: the answers to the rest
    // of the replay must not take it away.
    const AtomicCommandChannel place = errorPlace(channel);
    const std::optional<std::string>& shown = errorShownFor(place);
    const bool toldHere = shown && shownRefusals_.contains(place) && shownRefusals_.at(place) == *shown
        && shown->starts_with("Not saved on Tavrik");
    setErrorShownFor(place, toldHere ? *shown + " " + text : text);
    if (place != AtomicCommandChannel::settings) {
        noteShownRefusal(place);
    }
}

} // namespace tavrik
