#include "TavrikCore/Routine/RoutineEditReplay.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrik {

namespace {

// A step or group of a routine, by kind and node id.
struct NodeKey {
    bool group = false;
    std::uint32_t id = 0;

    friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
};

struct NodeKeyHash {
    std::size_t operator()(const NodeKey& key) const noexcept
    {
        return std::hash<std::uint64_t>()((std::uint64_t { key.group } << 32U) | key.id);
    }
};

// Where a node stands: its parent (0 for the root) and its rank among the parent's entries.
struct Place {
    std::uint32_t parent = 0;
    std::size_t rank = 0;
};

// Looked up by key alone: a routine may hold many steps.
using Places = std::unordered_map<NodeKey, Place, NodeKeyHash>;

// Every node's place, ranked by position as the draft orders them: on equal positions a root step
// comes before a group, otherwise list order holds. The first node of a repeated id stands.
Places placesOf(const RoutineDetailModel& routine)
{
    struct Entry {
        NodeKey key;
        std::int64_t position;
    };
    std::map<std::uint32_t, std::vector<Entry>> byParent;
    Places places;
    places.reserve(routine.steps.size() + routine.groups.size());
    for (const RoutineStepModel& step : routine.steps) {
        byParent[step.parentId].push_back({ { false, step.stepId }, step.position });
    }
    for (const RoutineGroupModel& group : routine.groups) {
        byParent[0].push_back({ { true, group.groupId }, group.position });
    }
    for (auto& [parent, entries] : byParent) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& lhs, const Entry& rhs) {
            return lhs.position != rhs.position ? lhs.position < rhs.position : !lhs.key.group && rhs.key.group;
        });
        for (std::size_t rank = 0; rank < entries.size(); ++rank) {
            places.emplace(entries[rank].key, Place { parent, rank });
        }
    }
    return places;
}

// Per parent, the nodes both routines hold, in `routine`'s order.
std::map<std::uint32_t, std::vector<NodeKey>> sharedOrder(const Places& places, const Places& other)
{
    std::map<std::uint32_t, std::vector<std::pair<std::size_t, NodeKey>>> ranked;
    for (const auto& [key, place] : places) {
        if (other.contains(key)) {
            ranked[place.parent].emplace_back(place.rank, key);
        }
    }
    std::map<std::uint32_t, std::vector<NodeKey>> order;
    for (auto& [parent, entries] : ranked) {
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            order[parent].push_back(entry.second);
        }
    }
    return order;
}

template <class Node>
std::unordered_map<std::uint32_t, const Node*> byId(const std::vector<Node>& nodes)
{
    std::unordered_map<std::uint32_t, const Node*> index;
    for (const Node& node : nodes) {
        index.emplace(nodeId(node), &node);
    }
    return index;
}

template <class Node>
bool idsUnique(const std::vector<Node>& nodes)
{
    std::unordered_set<std::uint32_t> ids;
    ids.reserve(nodes.size());
    return std::all_of(nodes.begin(), nodes.end(), [&](const Node& node) { return ids.insert(nodeId(node)).second; });
}

// Whether every node of the routines stands at the same place in the same list order: placesOf
// gives them the same places.
bool samePlaces(const RoutineDetailModel& lhs, const RoutineDetailModel& rhs)
{
    return std::equal(lhs.steps.begin(), lhs.steps.end(), rhs.steps.begin(), rhs.steps.end(),
               [](const RoutineStepModel& left, const RoutineStepModel& right) {
                   return left.stepId == right.stepId && left.parentId == right.parentId
                       && left.position == right.position;
               })
        && std::equal(lhs.groups.begin(), lhs.groups.end(), rhs.groups.begin(), rhs.groups.end(),
            [](const RoutineGroupModel& left, const RoutineGroupModel& right) {
                return left.groupId == right.groupId && left.position == right.position;
            });
}

bool sameContent(const RoutineStepModel& lhs, const RoutineStepModel& rhs)
{
    return lhs.tagId == rhs.tagId && lhs.seconds == rhs.seconds && lhs.instruction == rhs.instruction
        && lhs.unstoppable == rhs.unstoppable;
}

bool sameContent(const RoutineGroupModel& lhs, const RoutineGroupModel& rhs)
{
    return lhs.label == rhs.label && lhs.mode == rhs.mode && lhs.timeLimitSeconds == rhs.timeLimitSeconds;
}

// Each content field the edit changed from `before`, and no other.
template <class Field>
void takeChange(Field& into, const Field& before, const Field& after)
{
    if (before != after) {
        into = after;
    }
}

void takeChanges(RoutineStepModel& into, const RoutineStepModel& before, const RoutineStepModel& after)
{
    takeChange(into.tagId, before.tagId, after.tagId);
    takeChange(into.seconds, before.seconds, after.seconds);
    takeChange(into.instruction, before.instruction, after.instruction);
    takeChange(into.unstoppable, before.unstoppable, after.unstoppable);
}

void takeChanges(RoutineGroupModel& into, const RoutineGroupModel& before, const RoutineGroupModel& after)
{
    takeChange(into.label, before.label, after.label);
    // Mode and limit go together: a limit means something only in its mode.
    if (before.mode != after.mode || before.timeLimitSeconds != after.timeLimitSeconds) {
        into.mode = after.mode;
        into.timeLimitSeconds = after.timeLimitSeconds;
    }
}

// Takes over the content changes, additions and removals of one kind of node; gives the changes
// that found no node to land on; `resized` is set when the result gains or loses a node.
template <class Node>
std::size_t replayNodes(
    const std::vector<Node>& base, const std::vector<Node>& edited, std::vector<Node>& result, bool& resized)
{
    // The lists name the same nodes in the same order, each once, as when no side added, removed or
    // reordered any: each node is its own counterpart, and nothing needs looking up.
    if (sameIdsInOrder(base, edited) && sameIdsInOrder(base, result) && idsUnique(base)) {
        for (std::size_t index = 0; index < edited.size(); ++index) {
            if (!sameContent(base[index], edited[index])) {
                takeChanges(result[index], base[index], edited[index]);
            }
        }
        return 0;
    }
    const auto baseIndex = byId(base);
    const auto editedIndex = byId(edited);
    // By place, not address: the nodes the edit added are appended. A routine may hold many steps.
    std::unordered_map<std::uint32_t, std::size_t> resultIndex;
    for (std::size_t place = 0; place < result.size(); ++place) {
        resultIndex.emplace(nodeId(result[place]), place);
    }
    std::size_t lost = 0;
    for (const Node& node : edited) {
        const auto before = baseIndex.find(nodeId(node));
        const auto target = resultIndex.find(nodeId(node));
        if (before == baseIndex.end()) {
            if (target != resultIndex.end()) {
                takeChanges(result[target->second], result[target->second], node);
            } else {
                resultIndex.emplace(nodeId(node), result.size());
                result.push_back(node);
                resized = true;
            }
        } else if (!sameContent(*before->second, node)) {
            if (target != resultIndex.end()) {
                takeChanges(result[target->second], *before->second, node);
            } else {
                ++lost;
            }
        }
    }
    std::unordered_set<std::uint32_t> removed;
    for (const Node& node : base) {
        if (!editedIndex.contains(nodeId(node))) {
            removed.insert(nodeId(node));
        }
    }
    if (std::erase_if(result, [&](const Node& node) { return removed.contains(nodeId(node)); }) > 0) {
        resized = true;
    }
    return lost;
}

} // namespace

ReplayedRoutineEdit replayRoutineEdit(
    const RoutineDetailModel& base, const RoutineDetailModel& edited, const RoutineDetailModel& current)
{
    ReplayedRoutineEdit replayed { current, 0 };
    RoutineDetailModel& result = replayed.routine;
    if (edited.label != base.label) {
        result.label = edited.label;
    }
    if (edited.startTagIds != base.startTagIds) {
        result.startTagIds = edited.startTagIds;
    }
    bool resized = false;
    replayed.lostNodes = replayNodes(base.groups, edited.groups, result.groups, resized)
        + replayNodes(base.steps, edited.steps, result.steps, resized);

    // The order: the edit's where it moved nodes, else the device's; nodes the other side added
    // follow, in their own order. An edit that left every node where it stood moved none.
    if (samePlaces(base, edited)) {
        replayed.placesKept = !resized;
        return replayed;
    }
    const Places basePlaces = placesOf(base);
    const Places editedPlaces = placesOf(edited);
    const bool moved = sharedOrder(basePlaces, editedPlaces) != sharedOrder(editedPlaces, basePlaces);
    const bool reshaped = std::any_of(editedPlaces.begin(), editedPlaces.end(),
                              [&](const auto& entry) { return !basePlaces.contains(entry.first); })
        || std::any_of(basePlaces.begin(), basePlaces.end(),
            [&](const auto& entry) { return entry.first.group && !editedPlaces.contains(entry.first); });
    if (!moved && !reshaped) {
        // The device's places stand as it keeps them.
        replayed.placesKept = !resized;
        return replayed;
    }
    const Places currentPlaces = placesOf(current);
    const Places& leading = moved ? editedPlaces : currentPlaces;
    const Places& following = moved ? currentPlaces : editedPlaces;
    const std::size_t after = basePlaces.size() + editedPlaces.size() + currentPlaces.size() + 1;
    const auto heldGroups = byId(result.groups);
    const auto groupHeld = [&](std::uint32_t groupId) { return groupId == 0 || heldGroups.contains(groupId); };
    const auto placeOf = [&](const NodeKey& key) -> std::pair<std::uint32_t, std::size_t> {
        const auto lead = leading.find(key);
        const Place place = lead != leading.end() ? lead->second : following.at(key);
        const std::size_t rank = lead != leading.end() ? place.rank : after + place.rank;
        return { groupHeld(place.parent) ? place.parent : 0, rank };
    };
    struct Entry {
        std::int64_t* position;
        std::size_t rank;
        bool group;
    };
    std::map<std::uint32_t, std::vector<Entry>> byParent;
    for (RoutineStepModel& step : result.steps) {
        const auto [parent, rank] = placeOf({ false, step.stepId });
        step.parentId = parent;
        byParent[parent].push_back({ &step.position, rank, false });
    }
    for (RoutineGroupModel& group : result.groups) {
        byParent[0].push_back({ &group.position, placeOf({ true, group.groupId }).second, true });
    }
    for (auto& [parent, entries] : byParent) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& lhs, const Entry& rhs) {
            return lhs.rank != rhs.rank ? lhs.rank < rhs.rank : !lhs.group && rhs.group;
        });
        for (std::size_t index = 0; index < entries.size(); ++index) {
            *entries[index].position = static_cast<std::int64_t>(index);
        }
    }
    return replayed;
}

} // namespace tavrik
