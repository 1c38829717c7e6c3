/*
 * A two-level Qt item model over a shared routine draft. Root rows are steps or groups in the
 * draft's root order, and a group row's children are its steps. buildRows derives the rows from
 * the draft, and installRows stores them and indexes group rows by group id. applyDraftChange then
 * repaints, shows a single move through moveOneStep, or resets the model. The drag methods edit
 * the draft live, keep a snapshot from beginDrag so cancelDrag can restore it, and call the commit
 * handler once when a drag that changed something finishes. Collapsed groups are remembered by id
 * and show no children. An expanded empty group shows one placeholder row.
 */
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"

#include "TavrikLink/Views/DurationText.hpp"

#include <algorithm>
#include <utility>

namespace tavrik {

namespace {

// Child rows carry their group's id (plus one, so that 0 stays the mark of a root row): the id keeps
// pointing at the right group while root rows move around it.
quintptr childTag(std::uint32_t groupId)
{
    // For example, group 7 gets tag 8. rootRowOf and parent subtract one and look the group up in
    // m_groupRows to find its current root row.
    return static_cast<quintptr>(groupId) + 1;
}

} // namespace

RoutineHierarchyModel::RoutineHierarchyModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

void RoutineHierarchyModel::setDraft(SharedRoutineDraft draft)
{
    // The same steps in a draft of their own show nothing new.
    const bool same = draft == m_draft;
    // A new routine taking the id the device gave it is still the routine being written.
    const bool otherRoutine = m_draft->id && draft->id != m_draft->id;
    m_draft = std::move(draft);
    if (!same) {
        applyDraftChange(std::nullopt);
    }
    if (otherRoutine) {
        emit otherRoutineShown();
    }
}

void RoutineHierarchyModel::setTags(const std::vector<TagInfo>& tags)
{
    m_tags = TagReferenceLookup(tags);
    refreshAll();
}

void RoutineHierarchyModel::setCommitHandler(std::function<void()> onCommitHierarchyChange)
{
    m_onCommit = std::move(onCommitHierarchyChange);
}

std::vector<RoutineHierarchyModel::RootRow> RoutineHierarchyModel::buildRows() const
{
    const RoutineDraft& draft = *m_draft;
    // This maps each group id to the indices of its steps in draft.steps. Steps with parentId 0
    // are root steps and are left out.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> children;
    for (std::size_t index = 0; index < draft.steps.size(); ++index) {
        if (draft.steps[index].parentId != 0) {
            children[draft.steps[index].parentId].push_back(index);
        }
    }

    // The root entries give the order of the root rows. entry.index is the step's or group's index
    // in the draft's vectors.
    const std::vector<RoutineDraftRootEntry>& entries = m_draft.rootEntries();
    std::vector<RootRow> rows;
    rows.reserve(entries.size());
    for (const RoutineDraftRootEntry& entry : entries) {
        if (entry.node.kind == RoutineDraftRootNode::Kind::step) {
            rows.push_back({ false, entry.node.nodeId, entry.index, {} });
            continue;
        }
        // A group with no steps keeps an empty child list, which later shows as the placeholder
        // row.
        RootRow row { true, entry.node.nodeId, entry.index, {} };
        if (const auto list = children.find(entry.node.nodeId); list != children.end()) {
            row.children = list->second;
            // The draft's own child order: by position, then by node id, list order on full ties.
            std::stable_sort(row.children.begin(), row.children.end(), [&draft](std::size_t lhs, std::size_t rhs) {
                const RoutineStepDraft& left = draft.steps[lhs];
                const RoutineStepDraft& right = draft.steps[rhs];
                // For example, steps at positions 2, 0, 0 with stepIds 9, 5, 3 sort as stepId 3,
                // then 5, then 9.
                return left.position != right.position ? left.position < right.position : left.stepId < right.stepId;
            });
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void RoutineHierarchyModel::installRows(std::vector<RootRow> rows)
{
    m_rows = std::move(rows);
    // m_groupRows is rebuilt on every install, so lookups by group id always match the current row
    // numbers.
    m_groupRows.clear();
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].isGroup) {
            m_groupRows.emplace(m_rows[row].nodeId, static_cast<int>(row));
        }
    }
}

void RoutineHierarchyModel::applyDraftChange(std::optional<std::size_t> movedStep)
{
    // When the rows are equal, the layout is unchanged but text such as titles or tag names may
    // not be, so every visible row repaints.
    std::vector<RootRow> rows = buildRows();
    if (rows == m_rows) {
        refreshAll();
        return;
    }
    // Only a drag preview passes a moved step. Anything that cannot be shown as that one move
    // falls through to a full reset.
    if (movedStep && moveOneStep(*movedStep, rows)) {
        return;
    }
    beginResetModel();
    installRows(std::move(rows));
    endResetModel();
}

namespace {

struct StepPlace {
    int rootRow = -1; // the root row of the step itself, or of its group
    int childRow = -1; // -1 at the root
};

// This searches root rows and every group's children, collapsed groups included. It returns
// nullopt when no row holds the step.
template <class Rows>
std::optional<StepPlace> placeOf(const Rows& rows, std::size_t stepIndex)
{
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (!rows[row].isGroup) {
            if (rows[row].index == stepIndex) {
                return StepPlace { static_cast<int>(row), -1 };
            }
            continue;
        }
        const auto& children = rows[row].children;
        const auto found = std::find(children.begin(), children.end(), stepIndex);
        if (found != children.end()) {
            return StepPlace { static_cast<int>(row), static_cast<int>(found - children.begin()) };
        }
    }
    return std::nullopt;
}

// The rows are taken by value, so the caller's vector is left untouched.
template <class Rows>
Rows without(Rows rows, const StepPlace& place)
{
    if (place.childRow < 0) {
        rows.erase(rows.begin() + place.rootRow);
    } else {
        auto& children = rows[static_cast<std::size_t>(place.rootRow)].children;
        children.erase(children.begin() + place.childRow);
    }
    return rows;
}

} // namespace

bool RoutineHierarchyModel::moveOneStep(std::size_t stepIndex, std::vector<RootRow>& rows)
{
    // from is looked up in the installed rows and to in the new ones.
    const auto from = placeOf(m_rows, stepIndex);
    const auto to = placeOf(rows, stepIndex);
    if (!from || !to) {
        return false;
    }
    // Removing the step from both layouts must leave identical rows. Otherwise more than this step
    // changed, and the caller resets the model.
    std::vector<RootRow> middle = without(m_rows, *from);
    if (middle != without(rows, *to)) {
        return false;
    }

    const auto groupIndexAt = [this](int rootRow) { return createIndex(rootRow, 0, quintptr(0)); };
    // This repaints the group header, whose step-count text may change, and every visible child,
    // whose numbers may change.
    const auto refreshChildren = [this, &groupIndexAt](int rootRow) {
        const QModelIndex group = groupIndexAt(rootRow);
        emit dataChanged(group, group);
        const int count = visibleChildCount(m_rows[static_cast<std::size_t>(rootRow)]);
        if (count > 0) {
            emit dataChanged(index(0, 0, group), index(count - 1, 0, group));
        }
    };

    if (from->childRow < 0 && to->childRow < 0) {
        // Within the root: one row moves, the numbers of the rows it passed change.
        if (!beginMoveRows(
                {}, from->rootRow, from->rootRow, {}, to->rootRow > from->rootRow ? to->rootRow + 1 : to->rootRow)) {
            return false;
        }
        installRows(std::move(rows));
        endMoveRows();
        const int first = std::min(from->rootRow, to->rootRow);
        const int last = std::max(from->rootRow, to->rootRow);
        emit dataChanged(index(first, 0), index(last, 0));
        return true;
    }

    if (from->childRow >= 0 && to->childRow >= 0 && from->rootRow == to->rootRow) {
        const RootRow& group = m_rows[static_cast<std::size_t>(from->rootRow)];
        // A collapsed group shows no children, so the new rows go in without move signals.
        if (m_collapsedGroupIds.contains(group.nodeId)) {
            installRows(std::move(rows));
            return true;
        }
        const QModelIndex parentIndex = groupIndexAt(from->rootRow);
        if (!beginMoveRows(parentIndex, from->childRow, from->childRow, parentIndex,
                to->childRow > from->childRow ? to->childRow + 1 : to->childRow)) {
            return false;
        }
        installRows(std::move(rows));
        endMoveRows();
        refreshChildren(from->rootRow);
        return true;
    }

    // Between the root and a group, or between two groups: take the row out, then put it in.
    if (from->childRow < 0) {
        // After the removal, the installed rows equal the new rows minus the step, so the insert
        // below gives exactly the new layout.
        beginRemoveRows({}, from->rootRow, from->rootRow);
        installRows(std::move(middle));
        endRemoveRows();
    } else {
        const RootRow& group = m_rows[static_cast<std::size_t>(from->rootRow)];
        const bool shown = !m_collapsedGroupIds.contains(group.nodeId);
        // A visible child row disappears only when the group is open and keeps other steps. A
        // collapsed group shows 0 rows, and an emptied open group shows its placeholder, so either
        // way the row count stays the same.
        if (shown && group.children.size() > 1) {
            beginRemoveRows(groupIndexAt(from->rootRow), from->childRow, from->childRow);
            installRows(std::move(middle));
            endRemoveRows();
        } else {
            // The last step's row turns into the placeholder: the row count stays 1.
            installRows(std::move(middle));
        }
        refreshChildren(from->rootRow);
    }

    if (to->childRow < 0) {
        beginInsertRows({}, to->rootRow, to->rootRow);
        installRows(std::move(rows));
        endInsertRows();
    } else {
        const RootRow& group = m_rows[static_cast<std::size_t>(to->rootRow)];
        const bool shown = !m_collapsedGroupIds.contains(group.nodeId);
        // The check uses the group without the step. An open group that was empty already shows
        // its placeholder, which becomes the step's row without an insert.
        if (shown && !group.children.empty()) {
            beginInsertRows(groupIndexAt(to->rootRow), to->childRow, to->childRow);
            installRows(std::move(rows));
            endInsertRows();
        } else {
            installRows(std::move(rows));
        }
        refreshChildren(to->rootRow);
    }
    // Root numbers count groups too, so every root row after either end may show a new number.
    if (!m_rows.empty()) {
        emit dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, 0));
    }
    return true;
}

void RoutineHierarchyModel::refreshAll()
{
    // Root rows repaint first, then the visible children of each open group.
    if (m_rows.empty()) {
        return;
    }
    emit dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, 0));
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const int count = visibleChildCount(m_rows[row]);
        if (count > 0) {
            const QModelIndex group = index(static_cast<int>(row), 0);
            emit dataChanged(index(0, 0, group), index(count - 1, 0, group));
        }
    }
}

void RoutineHierarchyModel::refreshStepRow(const Uuid& id)
{
    const QModelIndex row = indexOfStep(id);
    if (row.isValid()) {
        // Only DraggingRole changes on a drag start or end.
        emit dataChanged(row, row, { DraggingRole });
    }
}

int RoutineHierarchyModel::visibleChildCount(const RootRow& row) const
{
    if (!row.isGroup || m_collapsedGroupIds.contains(row.nodeId)) {
        return 0;
    }
    // An empty open group counts one row for its placeholder.
    return row.children.empty() ? 1 : static_cast<int>(row.children.size());
}

std::vector<std::string> RoutineHierarchyModel::hierarchyOrder() const
{
    std::vector<std::string> order;
    for (const RootRow& row : m_rows) {
        if (!row.isGroup) {
            // Root steps use their node id, and group children use their step id. For example:
            // "root-step:4", "group:2", "group-step:2:9".
            order.push_back("root-step:" + std::to_string(row.nodeId));
            continue;
        }
        const std::string group = std::to_string(row.nodeId);
        order.push_back("group:" + group);
        for (const std::size_t child : row.children) {
            order.push_back("group-step:" + group + ":" + std::to_string(m_draft->steps[child].stepId));
        }
    }
    return order;
}

bool RoutineHierarchyModel::isExpanded(std::uint32_t groupId) const
{
    return !m_collapsedGroupIds.contains(groupId);
}

std::vector<int> RoutineHierarchyModel::groupRows() const
{
    // From the groups' own index: a routine may hold many steps and few groups.
    std::vector<int> rows;
    rows.reserve(m_groupRows.size());
    for (const auto& [groupId, row] : m_groupRows) {
        rows.push_back(row);
    }
    // The sort is needed because m_groupRows is unordered.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int RoutineHierarchyModel::shownRowCount() const
{
    int rows = static_cast<int>(m_rows.size());
    for (const auto& [groupId, row] : m_groupRows) {
        rows += visibleChildCount(m_rows[static_cast<std::size_t>(row)]);
    }
    return rows;
}

void RoutineHierarchyModel::toggleExpanded(std::uint32_t groupId)
{
    // For a group not in the rows, only the remembered state flips, without signals. It takes
    // effect when the group appears.
    const auto found = m_groupRows.find(groupId);
    if (found == m_groupRows.end()) {
        // Not shown: only the remembered state changes.
        if (!m_collapsedGroupIds.erase(groupId)) {
            m_collapsedGroupIds.insert(groupId);
        }
        return;
    }
    const QModelIndex group = index(found->second, 0);
    const RootRow& row = m_rows[static_cast<std::size_t>(found->second)];
    // The count is taken from the children, not from visibleChildCount, which returns 0 while the
    // group is collapsed.
    const int count = row.children.empty() ? 1 : static_cast<int>(row.children.size());
    if (isExpanded(groupId)) {
        // The collapsed set changes between begin and end, which is when Qt expects the row count
        // to change.
        beginRemoveRows(group, 0, count - 1);
        m_collapsedGroupIds.insert(groupId);
        endRemoveRows();
    } else {
        beginInsertRows(group, 0, count - 1);
        m_collapsedGroupIds.erase(groupId);
        endInsertRows();
    }
    emit dataChanged(group, group, { ExpandedRole, ExpandButtonLabelRole });
}

const RoutineHierarchyModel::RootRow* RoutineHierarchyModel::rootRowOf(const QModelIndex& index) const
{
    // Indexes from other models are rejected.
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    // A root index's row is its own root row. A child index is found through its tag.
    if (index.internalId() == 0) {
        return &m_rows[static_cast<std::size_t>(index.row())];
    }
    const auto found = m_groupRows.find(static_cast<std::uint32_t>(index.internalId() - 1));
    return found == m_groupRows.end() ? nullptr : &m_rows[static_cast<std::size_t>(found->second)];
}

RoutineHierarchyModel::RowKind RoutineHierarchyModel::rowKind(const QModelIndex& index) const
{
    const RootRow* row = rootRowOf(index);
    if (row == nullptr) {
        // An index that maps to no row reads as a placeholder.
        return RowKind::placeholder;
    }
    if (index.internalId() == 0) {
        return row->isGroup ? RowKind::group : RowKind::step;
    }
    // The only child of an empty group is the placeholder.
    return row->children.empty() ? RowKind::placeholder : RowKind::step;
}

std::optional<RoutineStepDraft> RoutineHierarchyModel::stepAt(const QModelIndex& index) const
{
    const RootRow* row = rootRowOf(index);
    if (row == nullptr || rowKind(index) != RowKind::step) {
        return std::nullopt;
    }
    // A root step uses the row's own step index. A child uses its place in the group's child list.
    const std::size_t stepIndex
        = index.internalId() == 0 ? row->index : row->children[static_cast<std::size_t>(index.row())];
    return m_draft->steps[stepIndex];
}

std::optional<RoutineGroupDraft> RoutineHierarchyModel::groupAt(const QModelIndex& index) const
{
    const RootRow* row = rootRowOf(index);
    if (row == nullptr || rowKind(index) != RowKind::group) {
        return std::nullopt;
    }
    return m_draft->groups[row->index];
}

QModelIndex RoutineHierarchyModel::indexOfStep(const Uuid& id) const
{
    const auto stepIndex = firstStepIndex(id);
    if (!stepIndex) {
        return {};
    }
    const auto place = placeOf(m_rows, *stepIndex);
    if (!place) {
        return {};
    }
    if (place->childRow < 0) {
        return index(place->rootRow, 0);
    }
    const RootRow& group = m_rows[static_cast<std::size_t>(place->rootRow)];
    if (m_collapsedGroupIds.contains(group.nodeId)) {
        return {};
    }
    return createIndex(place->childRow, 0, childTag(group.nodeId));
}

QModelIndex RoutineHierarchyModel::indexOfGroup(std::uint32_t groupId) const
{
    const auto found = m_groupRows.find(groupId);
    return found == m_groupRows.end() ? QModelIndex() : index(found->second, 0);
}

std::optional<RoutineHierarchyModel::DropTarget> RoutineHierarchyModel::dropTargetForRow(const QModelIndex& index) const
{
    const RootRow* row = rootRowOf(index);
    if (row == nullptr) {
        return std::nullopt;
    }
    // Dropping on a group header appends the step to the group. Dropping on a root step takes that
    // step's root position.
    if (index.internalId() == 0) {
        if (row->isGroup) {
            return DropTarget { row->nodeId, static_cast<std::int64_t>(row->children.size()) };
        }
        return DropTarget { 0, index.row() };
    }
    // Dropping on a child takes its place in the group, or position 0 on the placeholder.
    return DropTarget { row->nodeId, row->children.empty() ? 0 : index.row() };
}

RoutineHierarchyModel::DropTarget RoutineHierarchyModel::dropTargetForGap(const QModelIndex& parent, int row) const
{
    const RootRow* group = rootRowOf(parent);
    const bool inGroup = group != nullptr && group->isGroup && parent.internalId() == 0;
    // At the root, negative rows become 0. In a group, the position is clamped to the group's step
    // count.
    DropTarget target { 0, std::max(row, 0) };
    if (inGroup) {
        target = { group->nodeId, std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(group->children.size())) };
    }
    // A position counts the list without the dragged step: coming from a row above the gap, the step
    // must land one place sooner to stand between the gap's two rows.
    const auto stepIndex = m_draggedStepId ? firstStepIndex(*m_draggedStepId) : std::nullopt;
    const auto place = stepIndex ? placeOf(m_rows, *stepIndex) : std::nullopt;
    if (place) {
        // For example, dragging root row 1 to the gap before row 4 gives position 3. Once taken
        // out, the step then sits between old rows 3 and 4. For a group, parent.row() is the
        // group's root row.
        const bool sameList = inGroup ? place->childRow >= 0 && place->rootRow == parent.row() : place->childRow < 0;
        const int from = inGroup ? place->childRow : place->rootRow;
        if (sameList && from < target.position) {
            --target.position;
        }
    }
    return target;
}

std::optional<std::size_t> RoutineHierarchyModel::firstStepIndex(const Uuid& id) const
{
    // The search is linear, and the first step with this id wins.
    for (std::size_t index = 0; index < m_draft->steps.size(); ++index) {
        if (m_draft->steps[index].id == id) {
            return index;
        }
    }
    return std::nullopt;
}

void RoutineHierarchyModel::beginDrag(const Uuid& stepId)
{
    const std::optional<Uuid> previous = m_draggedStepId;
    // Each beginDrag takes a new snapshot. A previous dragged row is repainted so it loses its
    // dragging look.
    m_hierarchyBeforeDrag = m_draft;
    m_dragChangedHierarchy = false;
    m_draggedStepId = stepId;
    if (previous) {
        refreshStepRow(*previous);
    }
    refreshStepRow(stepId);
}

void RoutineHierarchyModel::previewDraggedStep(const Uuid& id, std::uint32_t parentId, std::int64_t position)
{
    const auto stepIndex = firstStepIndex(id);
    if (!stepIndex) {
        return;
    }
    const RoutineStepDraft& step = m_draft->steps[*stepIndex];
    // Repeated previews over the same spot leave the draft alone.
    if (step.parentId == parentId && step.position == position) {
        return;
    }
    // The model's own draft is moved first. applyDraftChange shows the result as a single move
    // when it can, and draftChanged lets the presenter pass the draft to the host.
    m_draft.edit().moveStep(step.stepId, parentId, position);
    m_dragChangedHierarchy = true;
    applyDraftChange(stepIndex);
    emit draftChanged();
}

bool RoutineHierarchyModel::hierarchyChangedSinceDragBegan() const
{
    if (m_dragChangedHierarchy) {
        return true;
    }
    // Even without a preview move, a draft replaced since beginDrag counts as a change.
    return m_hierarchyBeforeDrag && !(*m_hierarchyBeforeDrag == m_draft);
}

void RoutineHierarchyModel::finishDrag(const Uuid& id, std::uint32_t parentId, std::int64_t position)
{
    // The drop goes through the same preview path. The drag state is cleared before the commit
    // handler runs, so the handler sees no drag in progress.
    previewDraggedStep(id, parentId, position);
    const bool changed = hierarchyChangedSinceDragBegan();
    const std::optional<Uuid> dragged = m_draggedStepId;
    m_hierarchyBeforeDrag.reset();
    m_dragChangedHierarchy = false;
    m_draggedStepId.reset();
    if (dragged) {
        refreshStepRow(*dragged);
    }
    if (changed && m_onCommit) {
        m_onCommit();
    }
}

void RoutineHierarchyModel::cancelDrag()
{
    const std::optional<Uuid> dragged = m_draggedStepId;
    // The snapshot is restored only if a preview moved the step. It is moved, not copied, back
    // into m_draft.
    const bool restore = m_dragChangedHierarchy && m_hierarchyBeforeDrag;
    if (restore) {
        m_draft = std::move(*m_hierarchyBeforeDrag);
    }
    m_hierarchyBeforeDrag.reset();
    m_dragChangedHierarchy = false;
    m_draggedStepId.reset();
    if (restore) {
        // Only the dragged step ever moved, so going back is one move too.
        applyDraftChange(dragged ? firstStepIndex(*dragged) : std::nullopt);
        emit draftChanged();
    } else if (dragged) {
        refreshStepRow(*dragged);
    }
}

bool RoutineHierarchyModel::moveOnePlace(const QModelIndex& index, int direction)
{
    // Moves are refused during a pointer drag, on an invalid index, or with direction 0. Any other
    // direction is reduced to one place.
    if (m_draggedStepId || !index.isValid() || direction == 0) {
        return false;
    }
    direction = direction < 0 ? -1 : 1;
    const int rootCount = static_cast<int>(m_rows.size());
    // A group moves only among root rows, and the move is committed at once.
    if (const auto group = groupAt(index)) {
        const int next = index.row() + direction;
        if (next < 0 || next >= rootCount) {
            return false;
        }
        m_draft.edit().moveRootNode(RoutineDraftRootNode::group(group->groupId), next);
        applyDraftChange(std::nullopt);
        emit draftChanged();
        if (m_onCommit) {
            m_onCommit();
        }
        return true;
    }
    const auto step = stepAt(index);
    if (!step) {
        return false;
    }
    std::optional<DropTarget> target;
    if (const QModelIndex parentIndex = index.parent(); parentIndex.isValid()) {
        const RootRow& group = m_rows[static_cast<std::size_t>(parentIndex.row())];
        const int next = index.row() + direction;
        // Within the group, the step takes its neighbour's place. Leaving the first child upward
        // in a group at root row 2 gives {0, 2}, and leaving the last child downward gives {0, 3}.
        if (next >= 0 && next < static_cast<int>(group.children.size())) {
            target = DropTarget { group.nodeId, next };
        } else {
            // Past the group's first or last step: out, just before or after the group.
            target = DropTarget { 0, parentIndex.row() + (direction > 0 ? 1 : 0) };
        }
    } else {
        const int next = index.row() + direction;
        if (next < 0 || next >= rootCount) {
            return false;
        }
        const RootRow& neighbour = m_rows[static_cast<std::size_t>(next)];
        // Next to a collapsed group or a root step, the step just takes the next root position.
        if (neighbour.isGroup && isExpanded(neighbour.nodeId)) {
            // Into the open group next to it: at its end from below, at its start from above.
            target = DropTarget { neighbour.nodeId,
                direction < 0 ? static_cast<std::int64_t>(neighbour.children.size()) : 0 };
        } else {
            target = DropTarget { 0, next };
        }
    }
    // A keyboard move is a drag begun and finished at once, so it commits through the same
    // handler.
    beginDrag(step->id);
    finishDrag(step->id, target->parentId, target->position);
    return true;
}

void RoutineHierarchyModel::finishDragAtPreviewedLocation(const Uuid& id)
{
    // The drop lands wherever the last preview put the step. With nothing changed, the drag is
    // cancelled instead.
    if (!hierarchyChangedSinceDragBegan()) {
        cancelDrag();
        return;
    }
    const auto stepIndex = firstStepIndex(id);
    if (!stepIndex) {
        cancelDrag();
        return;
    }
    const RoutineStepDraft& step = m_draft->steps[*stepIndex];
    finishDrag(id, step.parentId, step.position);
}

QModelIndex RoutineHierarchyModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        // Root indexes carry internal id 0.
        return row < static_cast<int>(m_rows.size()) ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    }
    // Only root rows can have children.
    if (parent.internalId() != 0 || parent.model() != this) {
        return {};
    }
    const RootRow& group = m_rows[static_cast<std::size_t>(parent.row())];
    // A collapsed group has no visible children, so every child index comes back invalid.
    return row < visibleChildCount(group) ? createIndex(row, 0, childTag(group.nodeId)) : QModelIndex();
}

QModelIndex RoutineHierarchyModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) {
        return {};
    }
    const auto found = m_groupRows.find(static_cast<std::uint32_t>(child.internalId() - 1));
    // A child's parent is its group's current root row, found by the tag.
    return found == m_groupRows.end() ? QModelIndex() : createIndex(found->second, 0, quintptr(0));
}

int RoutineHierarchyModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return static_cast<int>(m_rows.size());
    }
    // Children and columns other than 0 have no rows.
    if (parent.column() != 0 || parent.internalId() != 0) {
        return 0;
    }
    return visibleChildCount(m_rows[static_cast<std::size_t>(parent.row())]);
}

int RoutineHierarchyModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant RoutineHierarchyModel::data(const QModelIndex& index, int role) const
{
    const RootRow* row = rootRowOf(index);
    if (row == nullptr) {
        return {};
    }
    const RowKind kind = rowKind(index);
    // KindRole is answered for every row, placeholders included.
    if (role == KindRole) {
        return static_cast<int>(kind);
    }
    if (kind == RowKind::placeholder) {
        return role == Qt::DisplayRole || role == TitleRole ? QVariant(QStringLiteral("Drag steps here")) : QVariant();
    }
    if (kind == RowKind::group) {
        const RoutineGroupDraft& group = m_draft->groups[row->index];
        switch (role) {
        case Qt::DisplayRole:
        case TitleRole:
            return group.label.empty() ? QStringLiteral("Untitled group") : QString::fromStdString(group.label);
        case ChildCountTextRole:
            return QString::number(row->children.size()) + QStringLiteral(" steps");
        case ModeTextRole:
            return group.mode == RoutineGroupMode::timebox
                ? QStringLiteral("Timebox \u00B7 ") + QString::fromStdString(formattedDuration(group.timeLimitSeconds))
                : QStringLiteral("Rotation");
        case ExpandedRole:
            return isExpanded(group.groupId);
        case ExpandButtonLabelRole:
            return isExpanded(group.groupId) ? QStringLiteral("Collapse group") : QStringLiteral("Expand group");
        case RowIdRole:
            return QString::fromStdString(group.id.text());
        default:
            return {};
        }
    }
    const std::size_t stepIndex
        = index.internalId() == 0 ? row->index : row->children[static_cast<std::size_t>(index.row())];
    const RoutineStepDraft& step = m_draft->steps[stepIndex];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return step.instruction.empty() ? QStringLiteral("Untitled step") : QString::fromStdString(step.instruction);
    case NumberTextRole:
        // The number is 1-based within the row's own list, so a root step at root row 3 shows "4."
        // because groups take root numbers too.
        return QString::number(index.row() + 1) + QLatin1Char('.');
    case TagNameRole:
        if (const auto name = m_tags.name(step.tagId)) {
            return QString::fromStdString(*name);
        }
        return {};
    case DurationTextRole:
        return QString::fromStdString(formattedDuration(step.seconds));
    case UnstoppableRole:
        return step.unstoppable;
    case DraggingRole:
        return m_draggedStepId == step.id;
    case RowIdRole:
        return QString::fromStdString(step.id.text());
    default:
        return {};
    }
}

Qt::ItemFlags RoutineHierarchyModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        // Qt asks with an invalid index for the top level. Accepting drops there lets steps land
        // between root rows.
        return Qt::ItemIsDropEnabled;
    }
    // Steps and placeholders never hold rows: saying so spares the list asking each of them.
    switch (rowKind(index)) {
    case RowKind::step:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
            | Qt::ItemNeverHasChildren;
    case RowKind::group:
        // A group takes drops and can be selected, but is not a drag source. It lacks
        // ItemNeverHasChildren because it holds steps.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    case RowKind::placeholder:
        return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
    }
    return {};
}

} // namespace tavrik
