/*
 * Keeps the user's edits for one device while it is out of reach, then hands them back one at a
 * time once it returns. begin claims the device and clears what an earlier period left. hold keeps
 * one edit per key and records each item an edit adds. reshow and startReplay fold the tag UIDs
 * and routine marks of the data they replace into givenTagUids and knownRoutines, so later checks
 * still see them. startReplay switches to replaying and clears the shown data; next then gives
 * edits in order, and take ends either state, returning those not yet applied.
 */
#include "TavrikLink/Controller/HeldEdits.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavrik {

bool HeldEdits::begin(std::string device, Shown shown)
{
    // While holding or replaying, a second begin changes nothing, so one device's edits never mix
    // with another's.
    if (owner) {
        return false;
    }
    owner = std::move(device);
    data = std::move(shown);
    held.clear();
    items.clear();
    givenTagUids.clear();
    knownRoutines.clear();
    return true;
}

void HeldEdits::reshow(Shown shown)
{
    if (holding()) {
        // The UIDs the tags had stay known: the device's tag under an id is the user's by them.
        for (TagInfo& tag : data.tags) {
            // The UIDs are moved out rather than copied: data is replaced just below, so the old
            // tags are not read again.
            givenTagUids[tag.id].insert(std::move(tag.uid));
        }
        for (const auto& [id, routine] : data.routineDetails) {
            knownRoutines[id].add(routine);
        }
        data = std::move(shown);
    }
}

const std::string& HeldEdits::device() const
{
    static const std::string none;
    return owner ? *owner : none;
}

bool HeldEdits::hold(Edit edit)
{
    if (!holding()) {
        return false;
    }
    // The earlier edit of the key is dropped and the new one appended, so the replacement takes
    // the latest place. With keys a, b held, a new edit of a leaves b, a.
    std::erase_if(held, [&](const Edit& earlier) { return earlier.key == edit.key; });
    // This compares the pointers, so a NewItem shared by several edits is listed only once.
    if (edit.adds && std::ranges::find(items, edit.adds) == items.end()) {
        items.push_back(edit.adds);
    }
    held.push_back(std::move(edit));
    return true;
}

std::shared_ptr<HeldEdits::NewItem> HeldEdits::newItem(AtomicCommandChannel channel, std::uint32_t id)
{
    // The serial is incremented first, so the first is 1. take never resets nextSerial, so serials
    // stay distinct across holding periods.
    return std::make_shared<NewItem>(NewItem { channel, id, false, std::nullopt, ++nextSerial });
}

HeldItemTrail HeldEdits::trailOf(const std::string& key) const
{
    const auto edit = std::ranges::find_if(edits(), [&](const Edit& each) { return each.key == key; });
    return edit == edits().end() ? HeldItemTrail() : edit->trail;
}

bool HeldEdits::forget(const std::string& key)
{
    return holding() && std::erase_if(held, [&](const Edit& edit) { return edit.key == key; }) > 0;
}

std::shared_ptr<HeldEdits::NewItem> HeldEdits::added(AtomicCommandChannel channel, std::uint32_t id) const
{
    // The search starts from the end, so when the window gave an id to more than one added item,
    // the newest one is found.
    const auto found = std::ranges::find_if(items.rbegin(), items.rend(),
        [&](const std::shared_ptr<NewItem>& item) { return item->channel == channel && item->id == id; });
    return found == items.rend() ? nullptr : *found;
}

std::optional<std::uint32_t> HeldEdits::deviceIdOf(AtomicCommandChannel channel, std::uint32_t id) const
{
    const std::shared_ptr<NewItem> item = added(channel, id);
    if (!item) {
        // An id that no added item has is the device's own, and it stays where it is.
        return id;
    }
    // This is none both before the replay brings the item and when the device could not take it.
    return item->brought ? item->onDevice : std::nullopt;
}

bool HeldEdits::broughtTo(AtomicCommandChannel channel, std::uint32_t id) const
{
    return std::ranges::any_of(items, [&](const std::shared_ptr<NewItem>& item) {
        return item->channel == channel && item->brought && item->onDevice == id;
    });
}

std::vector<std::uint32_t> HeldEdits::reservedTagIds() const
{
    std::vector<std::uint32_t> ids;
    for (const TagInfo& tag : data.tags) {
        ids.push_back(tag.id);
    }
    for (const std::shared_ptr<NewItem>& item : items) {
        if (item->channel == AtomicCommandChannel::tag) {
            ids.push_back(item->id);
        }
    }
    return ids;
}

std::set<std::string> HeldEdits::tagUids(std::uint32_t id) const
{
    std::set<std::string> uids;
    if (const auto given = givenTagUids.find(id); given != givenTagUids.end()) {
        uids = given->second;
    }
    for (const TagInfo& tag : data.tags) {
        if (tag.id == id) {
            uids.insert(tag.uid);
        }
    }
    return uids;
}

RoutineMarks HeldEdits::routineMarks(std::uint32_t id) const
{
    RoutineMarks marks;
    if (const auto known = knownRoutines.find(id); known != knownRoutines.end()) {
        marks = known->second;
    }
    if (const auto shown = data.routineDetails.find(id); shown != data.routineDetails.end()) {
        marks.add(shown->second);
    }
    return marks;
}

void HeldEdits::noteRoutine(std::uint32_t id, const RoutineDetailModel& routine)
{
    if (holding()) {
        knownRoutines[id].add(routine);
    }
}

void HeldEdits::noteRoutineMarks(std::uint32_t id, const RoutineMarks& marks)
{
    if (holding()) {
        knownRoutines[id].merge(marks);
    }
}

void HeldEdits::noteTagUid(std::uint32_t id, std::string uid)
{
    if (holding()) {
        givenTagUids[id].insert(std::move(uid));
    }
}

void HeldEdits::startReplay(Shown returned)
{
    if (holding()) {
        back = true;
        cameBack = std::move(returned);
        // What was shown served the edits made while away; the device's own data stand now. The
        // UIDs a tag had are kept: the replay checks the device's tag against them.
        for (TagInfo& tag : data.tags) {
            givenTagUids[tag.id].insert(std::move(tag.uid));
        }
        data = {};
    }
}

std::optional<HeldEdits::Edit> HeldEdits::next()
{
    if (!replaying()) {
        return std::nullopt;
    }
    // Once every edit has been given, take returns nothing here. It resets the state, so holding()
    // and replaying() are both false afterwards.
    if (applied == held.size()) {
        take();
        return std::nullopt;
    }
    // The edit is moved out and its slot stays in held; edits() and take skip it through
    // `applied`.
    return std::move(held[applied++]);
}

std::vector<HeldEdits::Edit> HeldEdits::take()
{
    // Only the edits from `applied` on are returned, because next has already moved out the
    // earlier ones.
    std::vector<Edit> edits(std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(applied)),
        std::make_move_iterator(held.end()));
    held.clear();
    applied = 0;
    items.clear();
    givenTagUids.clear();
    knownRoutines.clear();
    back = false;
    owner.reset();
    data = {};
    cameBack = {};
    return edits;
}

} // namespace tavrik
