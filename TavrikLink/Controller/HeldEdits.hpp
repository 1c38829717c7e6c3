#pragma once

#include "TavrikCore/Model/Commands.hpp"
#include "TavrikCore/Model/RoutineModels.hpp"
#include "TavrikCore/Model/ScheduleModels.hpp"
#include "TavrikCore/Model/TagModels.hpp"
#include "TavrikLink/Controller/HeldItemTrail.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tavrik {

// The user's edits that the device has not taken while it is out of reach, kept for its return.
// They belong to the device whose data they were made on: another device never receives them.
// Holding begins when that device's data leave the screen. Once the device is back they are
// replayed over the data it sends, one at a time and in order, until none is left; those not yet
// applied may be held again when it goes away meanwhile, or told as not saved.
class HeldEdits {
public:
    // A tag, routine or schedule the user added that the device may not hold: the device may have given its
    // id to an item of its own meanwhile. The edits made on it follow it to where the replay brings
    // it, never to the device's own item of the id the window gave it.
    struct NewItem {
        AtomicCommandChannel channel = AtomicCommandChannel::tag;
        // The id the window gave it.
        std::uint32_t id = 0;
        // Set once the replay has brought it onto the device: the id it has there, or none when the
        // device could not take it.
        bool brought = false;
        std::optional<std::uint32_t> onDevice;
        // Tells it from another item the window gave the same id, one deleted before it or added
        // after it: the keys of the edits made on it carry it.
        std::uint64_t serial = 0;

        // "@serial", to end the key of an edit made on the item.
        std::string keySuffix() const { return "@" + std::to_string(serial); }
    };

    struct Edit {
        // Where it is told when it is not saved.
        AtomicCommandChannel channel = AtomicCommandChannel::routine;
        // What it changed ("tag:3:name"); a later edit of the same key replaces it.
        std::string key;
        // What the user did, as the window tells it: "tag “Desk” renamed “Desk lamp”".
        std::string words;
        // Brings the edit onto the device's data as they are now, through the ordinary operations.
        std::function<void()> apply;
        // Sent, and left unanswered by the device: it may hold it or not.
        bool unanswered = false;
        // The item it adds, shared with the edits made on that item after it.
        std::shared_ptr<NewItem> adds;
        // The commands that went for the item and were not answered, where it brings them back: a
        // later edit of its key goes with them.
        HeldItemTrail trail {};
    };

    // The device's data as they were last shown, for the edits made on them meanwhile.
    struct Shown {
        std::map<std::uint32_t, RoutineDetailModel> routineDetails;
        std::vector<TagInfo> tags;
        std::vector<ScheduledRoutine> schedules;
    };

    // Starts holding edits made on `device`'s data; false, changing nothing, when already holding
    // or replaying.
    bool begin(std::string device, Shown shown);
    // The device is away: edits made on its data are held.
    bool holding() const { return owner.has_value() && !back; }
    // The device is back: the held edits are being applied.
    bool replaying() const { return owner.has_value() && back; }
    // The device the edits belong to: its Bluetooth address or the simulator's session.
    const std::string& device() const;
    const Shown& shown() const { return data; }
    // The data as they are shown now, the edits held so far on them: what they are when they leave
    // the screen, held with them on screen.
    void reshow(Shown shown);
    // Holds `edit` in place of an earlier one of its key; false when not holding.
    bool hold(Edit edit);
    // A new item, told from every other one.
    std::shared_ptr<NewItem> newItem(AtomicCommandChannel channel, std::uint32_t id);
    // The commands the held edit of `key` brings back, none when none is held.
    HeldItemTrail trailOf(const std::string& key) const;
    // Forgets the held edit of `key`; false when none is held.
    bool forget(const std::string& key);
    // The item of that id the held edits add, the newest one, if any: it stays known after its
    // edit is applied, for the edits and references that follow it.
    std::shared_ptr<NewItem> added(AtomicCommandChannel channel, std::uint32_t id) const;
    // Where the device holds what the window calls `id`: there, unless it is an item added meanwhile
    // that the replay brought elsewhere; none when that item could not be added, or is not brought
    // yet.
    std::optional<std::uint32_t> deviceIdOf(AtomicCommandChannel channel, std::uint32_t id) const;
    // Whether an item the replay added is on the device under `id`: another added item the window
    // gave that id to is then not the one there.
    bool broughtTo(AtomicCommandChannel channel, std::uint32_t id) const;
    // The ids a tag made while the device is away may not take: the device's as last shown, and
    // those of the tags added meanwhile.
    std::vector<std::uint32_t> reservedTagIds() const;
    // The UIDs the user's tag of that id had, as last shown and as given while the device was away:
    // the device's tag under the id is that tag only when it has one of them.
    std::set<std::string> tagUids(std::uint32_t id) const;
    void noteTagUid(std::uint32_t id, std::string uid);
    // The same of a routine: its titles and steps as last shown, and as the device held it before
    // the changes it left unanswered.
    RoutineMarks routineMarks(std::uint32_t id) const;
    void noteRoutine(std::uint32_t id, const RoutineDetailModel& routine);
    void noteRoutineMarks(std::uint32_t id, const RoutineMarks& marks);
    // Those held, or not yet applied, in the order they were made.
    std::span<const Edit> edits() const { return std::span<const Edit>(held).subspan(applied); }
    // Holding ends: the edits wait to be applied, in order, over `returned`, the device's data as they
    // came back.
    void startReplay(Shown returned);
    // The device's data as they came back, before the replay changed them: what its items were then
    // tells whether one is the item an edit was made on.
    const Shown& returned() const { return cameBack; }
    // The next edit to apply, no longer among those waiting; none once every one is, which ends
    // the replay.
    std::optional<Edit> next();
    // Ends holding or replaying, giving the edits not yet applied in the order they were made.
    std::vector<Edit> take();

private:
    std::optional<std::string> owner;
    bool back = false;
    Shown data;
    Shown cameBack;
    std::vector<Edit> held;
    std::size_t applied = 0;
    // Every item the held edits add, oldest first, until holding or replaying ends.
    std::vector<std::shared_ptr<NewItem>> items;
    // The UIDs given to tags while the device was away, by the window's id.
    std::map<std::uint32_t, std::set<std::string>> givenTagUids;
    std::map<std::uint32_t, RoutineMarks> knownRoutines;
    std::uint64_t nextSerial = 0;
};

} // namespace tavrik
