/*
 * Builds routine drafts from loaded details and computes their checks and signatures. The
 * constructors copy a detail's device fields, give each row an identity (fresh from the random
 * source, or carried over from a previous draft by node id) and finish by normalising.
 * syncSignature hashes a normalised copy in the order a complete detail uses, so unsaved content
 * can be compared with loaded content.
 */
#include "TavrikCore/Routine/RoutineDraft.hpp"

#include "TavrikCore/Model/SyncSignature.hpp"
#include "TavrikCore/Support/RandomSource.hpp"
#include "TavrikCore/Support/Text.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrik {

namespace {

void combineSortedTags(SyncHasher& hasher, const std::vector<std::uint32_t>& startTagIds)
{
    // Sorting a copy makes the signature independent of tag order: [9, 3] and [3, 9] feed the same
    // values. The count goes first, so the list's length is hashed too.
    std::vector<std::uint32_t> sorted = startTagIds;
    std::sort(sorted.begin(), sorted.end());
    hasher.combine(sorted.size());
    for (const std::uint32_t tag : sorted) {
        hasher.combine(tag);
    }
}

} // namespace

std::uint32_t makeLocalRoutineNodeId(RandomSource& random)
{
    // The lower bound of 1 keeps 0 free for the root parent.
    return static_cast<std::uint32_t>(random.uniform(1, std::numeric_limits<std::uint32_t>::max()));
}

RoutineGroupDraft::RoutineGroupDraft(Uuid id, std::uint32_t groupId, std::int64_t position, std::string label,
    RoutineGroupMode mode, std::int64_t timeLimitSeconds)
    : id(id)
    , groupId(groupId)
    , position(position)
    , label(std::move(label))
    , mode(mode)
    , timeLimitSeconds(canonicalTimeLimit(mode, timeLimitSeconds))
{
}

std::string RoutineDraftRootNode::id() const
{
    return (kind == Kind::step ? "step:" : "group:") + std::to_string(nodeId);
}

RoutineDraft::RoutineDraft(std::optional<std::uint32_t> id, std::string label, std::vector<std::uint32_t> startTagIds,
    std::vector<RoutineStepDraft> steps, std::vector<RoutineGroupDraft> groups)
    : id(id)
    , label(std::move(label))
    , startTagIds(std::move(startTagIds))
    , steps(std::move(steps))
    , groups(std::move(groups))
{
    // Caller-supplied positions may have gaps, ties or orphaned steps; normalising here gives the
    // draft its invariant from the start.
    normalizeHierarchy();
}

RoutineDraft::RoutineDraft(const RoutineDetailModel& detail, RandomSource& random)
    : id(detail.id)
    , label(detail.label)
    , startTagIds(detail.startTagIds)
{
    steps.reserve(detail.steps.size());
    for (const RoutineStepModel& step : detail.steps) {
        // The row identity is given, so none is first drawn from the process-wide source.
        steps.push_back({ .id = Uuid::random(random), .tagId = {}, .instruction = {} });
        // Assigning one tuple of references to the other copies all seven device fields in order,
        // and the row identity set above is kept.
        steps.back().fields() = step.fields();
    }
    groups.reserve(detail.groups.size());
    for (const RoutineGroupModel& group : detail.groups) {
        groups.emplace_back(
            Uuid::random(random), group.groupId, group.position, group.label, group.mode, group.timeLimitSeconds);
    }
    normalizeHierarchy();
}

RoutineDraft::RoutineDraft(const RoutineDetailModel& detail, const RoutineDraft& previous, RandomSource& random)
    : RoutineDraft(detail, random)
{
    // The first row of the previous draft with a node id lends its identity, and only once: a detail
    // that repeats an id must not show two rows with one identity.
    std::unordered_map<std::uint32_t, Uuid> stepIdentities;
    stepIdentities.reserve(previous.steps.size());
    for (const RoutineStepDraft& step : previous.steps) {
        // emplace keeps the first identity for a repeated stepId. Example: previous rows A and B
        // both have stepId 5, and new rows have 5 and 5. The first new row takes A, the second
        // keeps its fresh identity, and B is never lent.
        stepIdentities.emplace(step.stepId, step.id);
    }
    for (RoutineStepDraft& step : steps) {
        if (const auto found = stepIdentities.find(step.stepId); found != stepIdentities.end()) {
            step.id = found->second;
            stepIdentities.erase(found);
        }
    }

    std::unordered_map<std::uint32_t, Uuid> groupIdentities;
    groupIdentities.reserve(previous.groups.size());
    for (const RoutineGroupDraft& group : previous.groups) {
        groupIdentities.emplace(group.groupId, group.id);
    }
    for (RoutineGroupDraft& group : groups) {
        if (const auto found = groupIdentities.find(group.groupId); found != groupIdentities.end()) {
            group.id = found->second;
            groupIdentities.erase(found);
        }
    }
}

std::int64_t RoutineDraft::totalSeconds() const
{
    std::int64_t total = 0;
    for (const RoutineStepDraft& step : steps) {
        total += step.seconds;
    }
    return total;
}

bool RoutineDraft::isValid() const
{
    // The routine label must be non-empty as written, whereas a group label made only of
    // whitespace is refused below.
    if (label.empty()) {
        return false;
    }
    std::unordered_set<std::uint32_t> groupIds;
    groupIds.reserve(groups.size());
    for (const RoutineGroupDraft& group : groups) {
        groupIds.insert(group.groupId);
    }
    for (const RoutineStepDraft& step : steps) {
        if (step.tagId.empty() || step.seconds < 1) {
            return false;
        }
        // An orphaned parentId makes the draft invalid here, even though normalising would move
        // that step to the root.
        if (step.parentId != 0 && !groupIds.contains(step.parentId)) {
            return false;
        }
    }
    for (const RoutineGroupDraft& group : groups) {
        if (text::trimmed(group.label, text::TrimSet::whitespacesAndNewlines).empty()) {
            return false;
        }
        if (!validTimeLimit(group.mode, group.timeLimitSeconds)) {
            return false;
        }
    }
    return true;
}

std::int64_t RoutineDraft::syncSignature() const
{
    // Normalising a copy settles orphans and position gaps first, so two drafts that normalise
    // alike sign alike, and this draft is left untouched.
    const RoutineDraft normalized = normalizedHierarchy();
    // The feed of a detail that holds this content and has received all of it.
    return makeSyncSignature([&](SyncHasher& hasher) {
        hasher.combine(normalized.id.value_or(0));
        hasher.combine(normalized.label);
        // The values follow RoutineDetailModel's field order: the first two counts stand for its
        // expected counts, then come the start tags, the held counts, and true for a detail that
        // has received everything.
        hasher.combine(normalized.steps.size());
        hasher.combine(normalized.groups.size());
        combineSortedTags(hasher, normalized.startTagIds);
        hasher.combine(normalized.steps.size());
        hasher.combine(normalized.groups.size());
        hasher.combine(true);
        combineRoutineNodes(hasher, normalized.steps, normalized.groups);
    });
}

std::int64_t RoutineDraft::metadataSignature() const
{
    return makeSyncSignature([&](SyncHasher& hasher) {
        hasher.combine(id.value_or(0));
        hasher.combine(label);
        combineSortedTags(hasher, startTagIds);
    });
}

} // namespace tavrik
