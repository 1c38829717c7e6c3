/*
 * Turns the gap between the routine a device holds and an edited routine into text commands, each
 * tagged with a channel, a "routineId:nodeId" key and, for updates and moves, the attribute it
 * touches. Nodes are indexed by id and compared field by field, texts canonically, so a text in
 * another normal form counts as unchanged. routineNodeMutationCommands gives a full plan in a
 * fixed order: group creates, step creates, content updates, moves for root entries and for the
 * children of each group, then step deletes and group deletes. routineNodeUpdateCommands gives
 * only the content updates, and stepsAndGroupsUnchanged tells whether the device already holds
 * exactly the edited nodes.
 */
#include "TavrikCore/Routine/RoutineMutationPlanner.hpp"

#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tavrik {

namespace {

using Command = RoutineMutationPlanner::RoutineNodePersistCommand;

// Maps an id to a node inside a list the caller keeps; the pointers are valid only while that list
// is neither changed nor destroyed.
template <class Node>
using NodesById = std::unordered_map<std::uint32_t, const Node*>;

// emplace keeps the first node of a repeated id, so the index can hold fewer entries than the
// list; sameNodes uses that gap to spot repeats.
NodesById<RoutineStepModel> stepsById(const std::vector<RoutineStepModel>& steps)
{
    NodesById<RoutineStepModel> index;
    index.reserve(steps.size());
    for (const RoutineStepModel& step : steps) {
        index.emplace(step.stepId, &step);
    }
    return index;
}

// As stepsById, for groups: a repeated id maps to its first group.
NodesById<RoutineGroupModel> groupsById(const std::vector<RoutineGroupModel>& groups)
{
    NodesById<RoutineGroupModel> index;
    index.reserve(groups.size());
    for (const RoutineGroupModel& group : groups) {
        index.emplace(group.groupId, &group);
    }
    return index;
}

// Null for an absent id, so callers can test and bind in one if.
template <class Node>
const Node* lookUp(const NodesById<Node>& index, std::uint32_t id)
{
    const auto found = index.find(id);
    return found == index.end() ? nullptr : found->second;
}

// Appends pieces and decimal numbers to one command text.
class CommandText {
public:
    CommandText& operator<<(std::string_view piece)
    {
        text += piece;
        return *this;
    }
    CommandText& operator<<(const char* piece) { return *this << std::string_view(piece); }
    CommandText& operator<<(const std::string& piece) { return *this << std::string_view(piece); }
    // Numbers are written in decimal by std::to_string, so a position of -2 becomes "-2".
    CommandText& operator<<(std::int64_t number)
    {
        text += std::to_string(number);
        return *this;
    }
    CommandText& operator<<(std::uint32_t number)
    {
        text += std::to_string(number);
        return *this;
    }
    // Moves the text out; each builder here makes one command and is taken once.
    std::string take() { return std::move(text); }

private:
    std::string text;
};

// For routine 4 and node 12 this gives "4:12"; a step and a group with the same id get the same
// key, and only the channel tells them apart.
std::string nodeKey(std::uint32_t routineId, std::uint32_t nodeId)
{
    return std::to_string(routineId) + ":" + std::to_string(nodeId);
}

// Every command made here carries false in its fourth member; creates and deletes leave the
// attribute empty.
Command makeCommand(AtomicCommandChannel channel, std::uint32_t routineId, std::uint32_t nodeId, std::string command,
    std::optional<std::string> attribute = std::nullopt)
{
    return { channel, nodeKey(routineId, nodeId), std::move(command), false, std::move(attribute) };
}

// A create carries every group field at once, with the limit in its canonical form for the mode,
// as updates send it.
std::string groupCreateCommand(std::uint32_t routineId, const RoutineGroupModel& group)
{
    return (CommandText() << "add routineId=" << routineId << " id=" << group.groupId << " position=" << group.position
                          << " label=" << quotedCommandValue(group.label) << " mode=" << rawValue(group.mode)
                          << " timeLimitSeconds=" << canonicalTimeLimit(group.mode, group.timeLimitSeconds))
        .take();
}

// A step's fields after its id and its place (position, parent) are its content: a create carries
// them all, an update sends each changed one on its own. The place travels in moves.
constexpr std::size_t firstStepContentField = 3;
// Breaks the build if the field order changes, since creates and updates skip exactly the first
// three fields by index.
static_assert(routineStepFieldNames[0] == "id" && routineStepFieldNames[1] == "position"
    && routineStepFieldNames[2] == "parentId");

std::string commandValue(const std::string& value)
{
    return quotedCommandValue(value);
}

// As a non-template overload this wins for bool over the integral template below, so true is sent
// as "1".
std::string commandValue(bool value)
{
    return value ? "1" : "0";
}

// Any other integral field, e.g. 90 seconds, is sent as "90".
std::string commandValue(std::integral auto value)
{
    return std::to_string(value);
}

// Byte-equal texts skip the canonical comparison.
bool sameText(std::string_view lhs, std::string_view rhs)
{
    return lhs == rhs || text::canonicallyEqual(lhs, rhs);
}

// Texts compare canonically, so a device that stores another normal form is not sent an update.
bool sameValue(const std::string& lhs, const std::string& rhs)
{
    return sameText(lhs, rhs);
}

// Non-text fields compare with ==; a std::string picks the non-template overload above.
template <class Value>
bool sameValue(const Value& lhs, const Value& rhs)
{
    return lhs == rhs;
}

// Calls visit(index, name, lhsValue, rhsValue) for each field of two steps, in field order.
template <class Visit>
void forEachStepFieldPair(const RoutineStepModel& lhs, const RoutineStepModel& rhs, Visit&& visit)
{
    const auto lhsFields = lhs.fields();
    const auto rhsFields = rhs.fields();
    // The comma fold calls visit once per tuple element, left to right, so output follows field
    // order; visit must be generic, since each field has its own type.
    [&]<std::size_t... Index>(std::index_sequence<Index...>)
    {
        (visit(Index, routineStepFieldNames[Index], std::get<Index>(lhsFields), std::get<Index>(rhsFields)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(lhsFields)>>());
}

std::string stepCreateCommand(std::uint32_t routineId, const RoutineStepModel& step)
{
    CommandText command;
    command << "create routineId=" << routineId << " id=" << step.stepId << " parentId=" << step.parentId
            << " position=" << step.position;
    // The step is passed as both sides because only one value is used; content fields follow the
    // hand-written id, parentId and position.
    forEachStepFieldPair(step, step, [&](std::size_t index, std::string_view name, const auto& value, const auto&) {
        if (index >= firstStepContentField) {
            command << " " << name << "=" << commandValue(value);
        }
    });
    return command.take();
}

// The attribute is the field's name, so each changed field is its own command under the same node
// key.
Command stepUpdateCommand(
    std::uint32_t routineId, std::uint32_t stepId, std::string_view attribute, std::string_view value)
{
    std::string command
        = (CommandText() << "update routineId=" << routineId << " id=" << stepId << " " << attribute << "=" << value).take();
    return makeCommand(AtomicCommandChannel::steps, routineId, stepId, std::move(command), std::string(attribute));
}

// Stable sort by position of pointers into a model list; equal positions keep their given order.
template <class Node>
void sortByPosition(std::vector<const Node*>& nodes)
{
    // E.g. nodes A, B, C at positions 2, 0, 2 come out as B, A, C.
    std::stable_sort(
        nodes.begin(), nodes.end(), [](const Node* lhs, const Node* rhs) { return lhs->position < rhs->position; });
}

// Compared as the plan compares them, plus the place: a node whose position or parent changed is not the same.
bool sameNode(const RoutineStepModel& lhs, const RoutineStepModel& rhs)
{
    // The visitor still runs for every field, but once a field differs sameValue is no longer
    // called; id, position and parentId are compared too.
    bool same = true;
    forEachStepFieldPair(lhs, rhs, [&](std::size_t, std::string_view, const auto& left, const auto& right) {
        same = same && sameValue(left, right);
    });
    return same;
}

bool sameNode(const RoutineGroupModel& lhs, const RoutineGroupModel& rhs)
{
    // Mode and limit compare raw here; only the label compares canonically.
    return lhs.groupId == rhs.groupId && lhs.position == rhs.position && lhs.mode == rhs.mode
        && lhs.timeLimitSeconds == rhs.timeLimitSeconds && sameText(lhs.label, rhs.label);
}

// Whether the device already holds exactly these nodes, whatever their list order. With a repeated id
// the lists must match in order, since the first node with an id would otherwise stand for the others.
template <class Node>
bool sameNodes(const std::vector<Node>& oldNodes, const NodesById<Node>& oldIndex, const std::vector<Node>& newNodes,
    const NodesById<Node>& newIndex)
{
    // Lists of different sizes never match.
    if (oldNodes.size() != newNodes.size()) {
        return false;
    }
    // A repeated id leaves an index smaller than its list.
    if (oldIndex.size() != oldNodes.size() || newIndex.size() != newNodes.size()) {
        return std::equal(oldNodes.begin(), oldNodes.end(), newNodes.begin(),
            [](const Node& lhs, const Node& rhs) { return sameNode(lhs, rhs); });
    }
    // With equal sizes and unique ids on both sides, finding each new node's equal by id proves
    // the sets match; old [A, B] and new [B, A] with the same fields count as unchanged.
    return std::all_of(newNodes.begin(), newNodes.end(), [&](const Node& node) {
        const auto found = oldIndex.find(nodeId(node));
        return found != oldIndex.end() && sameNode(*found->second, node);
    });
}

// The updates of what `group` says against what `previous` said.
void appendGroupUpdates(std::vector<Command>& commands, std::uint32_t routineId, const RoutineGroupModel& previous,
    const RoutineGroupModel& group)
{
    if (!sameText(group.label, previous.label)) {
        commands.push_back(makeCommand(AtomicCommandChannel::groups, routineId, group.groupId,
            (CommandText() << "update routineId=" << routineId << " id=" << group.groupId
                           << " label=" << quotedCommandValue(group.label))
                .take(),
            "label"));
    }
    // Mode and limit travel together; the stored values decide, the canonical limit is sent.
    if (group.mode != previous.mode || group.timeLimitSeconds != previous.timeLimitSeconds) {
        // Changing only the limit still sends one command with both mode and limit, under the
        // single attribute "modeAndTimeLimit".
        commands.push_back(makeCommand(AtomicCommandChannel::groups, routineId, group.groupId,
            (CommandText() << "update routineId=" << routineId << " id=" << group.groupId
                           << " mode=" << rawValue(group.mode)
                           << " timeLimitSeconds=" << canonicalTimeLimit(group.mode, group.timeLimitSeconds))
                .take(),
            "modeAndTimeLimit"));
    }
}

// The updates of what `step` says against what `previous` said; places are not looked at.
void appendStepUpdates(std::vector<Command>& commands, std::uint32_t routineId, const RoutineStepModel& previous,
    const RoutineStepModel& step)
{
    // The new step goes first, so `value` is the one written into the command.
    forEachStepFieldPair(
        step, previous, [&](std::size_t index, std::string_view name, const auto& value, const auto& previousValue) {
            // Indices below the first content field (id, position, parentId) are skipped.
            if (index >= firstStepContentField && !sameValue(value, previousValue)) {
                commands.push_back(stepUpdateCommand(routineId, step.stepId, name, commandValue(value)));
            }
        });
}

} // namespace

bool RoutineMutationPlanner::stepsAndGroupsUnchanged(const RoutineDetailModel& old, const RoutineDetailModel& updated)
{
    // Only steps and groups are compared; the title and start tags are not looked at.
    return sameNodes(old.steps, stepsById(old.steps), updated.steps, stepsById(updated.steps))
        && sameNodes(old.groups, groupsById(old.groups), updated.groups, groupsById(updated.groups));
}

std::vector<Command> RoutineMutationPlanner::routineNodeMutationCommands(
    std::uint32_t routineId, const std::optional<RoutineDetailModel>& old, const RoutineDetailModel& updated)
{
    // Empty lists stand in when there is no old routine: every node is then created and moved, and
    // nothing is updated or deleted.
    static const std::vector<RoutineStepModel> noSteps;
    static const std::vector<RoutineGroupModel> noGroups;
    const std::vector<RoutineStepModel>& oldSteps = old ? old->steps : noSteps;
    const std::vector<RoutineGroupModel>& oldGroups = old ? old->groups : noGroups;
    const std::vector<RoutineStepModel>& newSteps = updated.steps;
    const std::vector<RoutineGroupModel>& newGroups = updated.groups;

    const auto oldStepIndex = stepsById(oldSteps);
    const auto newStepIndex = stepsById(newSteps);
    const auto oldGroupIndex = groupsById(oldGroups);
    const auto newGroupIndex = groupsById(newGroups);

    std::vector<Command> commands;
    // A starting capacity for a create and a move per new node and a delete per old node; content
    // updates may grow the list past it.
    commands.reserve(2 * (newSteps.size() + newGroups.size()) + oldSteps.size() + oldGroups.size());

    // Groups are created before any step that may name one as its parent.
    std::vector<const RoutineGroupModel*> groupsByPosition;
    groupsByPosition.reserve(newGroups.size());
    for (const RoutineGroupModel& group : newGroups) {
        groupsByPosition.push_back(&group);
    }
    // Stable, so groups with equal positions are created in list order.
    sortByPosition(groupsByPosition);
    for (const RoutineGroupModel* group : groupsByPosition) {
        // A group the device already holds is never recreated; its changes go out as updates.
        if (!oldGroupIndex.contains(group->groupId)) {
            commands.push_back(makeCommand(
                AtomicCommandChannel::groups, routineId, group->groupId, groupCreateCommand(routineId, *group)));
        }
    }

    // Root steps first, then the children of the group with the smallest id, and so on.
    std::vector<const RoutineStepModel*> stepsByParent;
    stepsByParent.reserve(newSteps.size());
    for (const RoutineStepModel& step : newSteps) {
        stepsByParent.push_back(&step);
    }
    std::stable_sort(
        stepsByParent.begin(), stepsByParent.end(), [](const RoutineStepModel* lhs, const RoutineStepModel* rhs) {
            return lhs->parentId != rhs->parentId ? lhs->parentId < rhs->parentId : lhs->position < rhs->position;
        });
    for (const RoutineStepModel* step : stepsByParent) {
        // A step the device already holds is not recreated even when its parent changed; its move
        // places it.
        if (!oldStepIndex.contains(step->stepId)) {
            commands.push_back(
                makeCommand(AtomicCommandChannel::steps, routineId, step->stepId, stepCreateCommand(routineId, *step)));
        }
    }

    // Group updates precede step updates, each in the new list's order; nodes just created carry
    // their content already and get none.
    for (const RoutineGroupModel& group : newGroups) {
        if (const RoutineGroupModel* previous = lookUp(oldGroupIndex, group.groupId)) {
            appendGroupUpdates(commands, routineId, *previous, group);
        }
    }
    // Position and parent changes are carried by the moves below.
    for (const RoutineStepModel& step : newSteps) {
        if (const RoutineStepModel* previous = lookUp(oldStepIndex, step.stepId)) {
            appendStepUpdates(commands, routineId, *previous, step);
        }
    }

    // Every root entry gets its move, by its index in the root order rather than its stored position.
    struct RootNode {
        // Exactly one of step and group is set.
        const RoutineStepModel* step;
        const RoutineGroupModel* group;
        std::int64_t position;
    };
    std::vector<RootNode> root;
    root.reserve(newSteps.size() + newGroups.size());
    for (const RoutineStepModel& step : newSteps) {
        if (step.parentId == 0) {
            root.push_back({ &step, nullptr, step.position });
        }
    }
    for (const RoutineGroupModel& group : newGroups) {
        root.push_back({ nullptr, &group, group.position });
    }
    // Stable, and root steps are pushed before groups, so at equal positions steps come first: a
    // group at 1 with steps at 1 and 0 gives the steps places 0 and 1 and the group place 2.
    std::stable_sort(
        root.begin(), root.end(), [](const RootNode& lhs, const RootNode& rhs) { return lhs.position < rhs.position; });
    // Every root entry is sent, moved or not, with places numbered densely from 0.
    for (std::size_t index = 0; index < root.size(); ++index) {
        const auto place = static_cast<std::int64_t>(index);
        if (root[index].group != nullptr) {
            const std::uint32_t groupId = root[index].group->groupId;
            commands.push_back(makeCommand(AtomicCommandChannel::groups, routineId, groupId,
                (CommandText() << "move routineId=" << routineId << " id=" << groupId << " position=" << place).take(),
                "position"));
        } else {
            const std::uint32_t stepId = root[index].step->stepId;
            commands.push_back(makeCommand(AtomicCommandChannel::steps, routineId, stepId,
                (CommandText() << "move routineId=" << routineId << " id=" << stepId << " parentId=0 position=" << place)
                    .take(),
                "position"));
        }
    }

    // A step whose parent names no group of the new routine gets no move.
    std::unordered_map<std::uint32_t, std::vector<const RoutineStepModel*>> childrenByParent;
    for (const RoutineStepModel& step : newSteps) {
        if (step.parentId != 0) {
            childrenByParent[step.parentId].push_back(&step);
        }
    }
    // Children are moved group by group in the new group list's order, renumbered 0, 1, 2 within
    // their group whatever their stored positions.
    for (const RoutineGroupModel& group : newGroups) {
        const auto found = childrenByParent.find(group.groupId);
        if (found == childrenByParent.end()) {
            continue;
        }
        std::vector<const RoutineStepModel*> children = found->second;
        sortByPosition(children);
        for (std::size_t index = 0; index < children.size(); ++index) {
            const std::uint32_t stepId = children[index]->stepId;
            commands.push_back(makeCommand(AtomicCommandChannel::steps, routineId, stepId,
                (CommandText() << "move routineId=" << routineId << " id=" << stepId << " parentId=" << group.groupId
                               << " position=" << static_cast<std::int64_t>(index))
                    .take(),
                "position"));
        }
    }

    // Deletes come last, steps before the groups that may hold them.
    for (const RoutineStepModel& step : oldSteps) {
        if (!newStepIndex.contains(step.stepId)) {
            commands.push_back(makeCommand(AtomicCommandChannel::steps, routineId, step.stepId,
                (CommandText() << "delete routineId=" << routineId << " id=" << step.stepId).take()));
        }
    }
    for (const RoutineGroupModel& group : oldGroups) {
        if (!newGroupIndex.contains(group.groupId)) {
            commands.push_back(makeCommand(AtomicCommandChannel::groups, routineId, group.groupId,
                (CommandText() << "delete routineId=" << routineId << " id=" << group.groupId).take()));
        }
    }
    return commands;
}

// Content changes only, between nodes both routines hold: no creates, moves or deletes, and a node
// on one side only gets nothing.
std::vector<Command> RoutineMutationPlanner::routineNodeUpdateCommands(
    std::uint32_t routineId, const RoutineDetailModel& old, const RoutineDetailModel& updated)
{
    std::vector<Command> commands;
    // Each node of the edit against the one standing where it stands: nothing needs looking up.
    if (sameIdsInOrder(old.groups, updated.groups) && sameIdsInOrder(old.steps, updated.steps)) {
        for (std::size_t index = 0; index < updated.groups.size(); ++index) {
            appendGroupUpdates(commands, routineId, old.groups[index], updated.groups[index]);
        }
        for (std::size_t index = 0; index < updated.steps.size(); ++index) {
            appendStepUpdates(commands, routineId, old.steps[index], updated.steps[index]);
        }
        return commands;
    }
    // Otherwise nodes pair by id; a repeated old id pairs with its first node.
    const auto oldGroupIndex = groupsById(old.groups);
    for (const RoutineGroupModel& group : updated.groups) {
        if (const RoutineGroupModel* previous = lookUp(oldGroupIndex, group.groupId)) {
            appendGroupUpdates(commands, routineId, *previous, group);
        }
    }
    const auto oldStepIndex = stepsById(old.steps);
    for (const RoutineStepModel& step : updated.steps) {
        if (const RoutineStepModel* previous = lookUp(oldStepIndex, step.stepId)) {
            appendStepUpdates(commands, routineId, *previous, step);
        }
    }
    return commands;
}

} // namespace tavrik
