#pragma once

#include "TavrikCore/Model/Commands.hpp"
#include "TavrikCore/Model/RoutineModels.hpp"
#include "TavrikCore/Model/ScheduleModels.hpp"
#include "TavrikCore/Model/TagModels.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik {

// What marks a routine as the one the user knew: the titles it had, and its steps (whose ids the
// window draws at random, so that another routine does not share them).
struct RoutineMarks {
    std::set<std::string> labels;
    std::set<std::uint32_t> stepIds;

    void add(const RoutineDetailModel& routine);
    // The title a routine command gives, or the step a step command names.
    void addCommand(AtomicCommandChannel channel, std::string_view command);
    void merge(const RoutineMarks& other);
};

// What the commands sent for one item, that the device did not answer, say of it: whether they add
// it or delete it, and every value they gave each of its attributes. The device took some first
// part of them, maybe none, maybe all: the item it holds under that id is this one when it holds
// only values these commands gave, as once it had taken a first part of them.
class HeldItemTrail {
public:
    HeldItemTrail() = default;
    explicit HeldItemTrail(AtomicCommandChannel channel);

    // Adds a command of the item, in the order it was sent: "create id=3 label=…", a step's
    // "create routineId=3 id=17 …", "update id=3 name=…", "delete id=3".
    void add(AtomicCommandChannel channel, std::string_view command);

    // These commands, then `later`'s: what went for the item in all.
    HeldItemTrail followedBy(const HeldItemTrail& later) const;

    AtomicCommandChannel channel() const { return kind; }
    // The first command adds the item: the device may not hold it at all.
    bool creates() const { return adds; }
    // Its last command deletes it.
    bool deletes() const { return deleted; }
    // The value the create gave `attribute`, if it gave one.
    std::optional<std::string> created(std::string_view attribute) const;
    // Whether a command after the create gave `attribute` a value: the user changed it.
    bool changes(std::string_view attribute) const;

    // Whether the device's item under the id is this one, as its sent commands, or a first part of
    // them, made it. `uids` and `labels` are those the item had before these commands, which the
    // device holds if it took none.
    bool madeTag(const TagInfo& held, const std::set<std::string>& uidsBefore) const;
    bool madeRoutine(const RoutineDetailModel& held) const;
    // `routineId` is where the device holds the schedule's routine.
    bool madeSchedule(const ScheduledRoutine& held, std::uint32_t routineId) const;
    // The routine as it was before these commands, with whatever they changed marked as changed:
    // brought over what the device holds, the window's values go where a command went, also one the
    // user changed and set back, which the device may hold halfway.
    void markChanged(RoutineDetailModel& before, const RoutineDetailModel& current) const;
    // Whether the device's routine or schedule under the id is the one deleted, `deleted` as the
    // window last showed it: its title or a step of its are those it had or was given, or its
    // routine is the schedule's.
    bool sameRoutine(const RoutineDetailModel& held, const RoutineMarks& deleted) const;
    bool sameSchedule(const ScheduledRoutine& held, const ScheduledRoutine& deleted) const;
    // Whether the device's tag under the id is the one these commands were about: one of the UIDs
    // it had or was given.
    bool sameTag(const TagInfo& held, const std::set<std::string>& uidsBefore) const;

private:
    bool gaveText(std::string_view attribute, std::string_view value) const;
    bool gaveNumber(std::string_view attribute, std::int64_t value) const;

    AtomicCommandChannel kind = AtomicCommandChannel::tag;
    bool adds = false;
    bool deleted = false;
    bool any = false;
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::map<std::string, std::string, std::less<>> createdValues;
    std::set<std::string, std::less<>> changed;
    // A routine's steps and groups its commands added.
    std::set<std::uint32_t> stepIds;
    std::set<std::uint32_t> groupIds;
    // The steps and groups they changed, moved or deleted.
    std::set<std::uint32_t> touchedSteps;
    std::set<std::uint32_t> touchedGroups;
};

} // namespace tavrik
