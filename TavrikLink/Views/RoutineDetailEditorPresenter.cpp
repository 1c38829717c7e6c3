/*
 * Connects one routine's editing view to a host that owns the draft. Each edit copies draft() into
 * a new RoutineDraft, changes the copy and hands it to the host's setDraft. refresh() then points
 * the hierarchy model at whatever draft the host now holds. Step and group sheets are created on
 * demand, at most one of each at a time. Their Done and Delete actions come back here to write the
 * edited copy into the draft or to ask the host to delete the item. When a host callback is empty,
 * its action does nothing.
 */
#include "TavrikLink/Views/RoutineDetailEditorPresenter.hpp"

#include "TavrikLink/Views/DurationText.hpp"

#include <utility>

namespace tavrik {

RoutineDetailEditorPresenter::RoutineDetailEditorPresenter(Host host, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
{
    // The list starts on the host's own draft, so refresh() finds the two shared and does nothing
    // until the host replaces it.
    m_hierarchy.setDraft(m_host.draft());
    // Drags and keyboard moves that the list finishes reach the host's commit action through this
    // handler.
    m_hierarchy.setCommitHandler([this] {
        if (m_host.onCommitHierarchyChange) {
            m_host.onCommitHierarchyChange();
        }
    });
    // A drag preview moves the step in the list's draft; the host keeps it.
    connect(&m_hierarchy, &RoutineHierarchyModel::draftChanged, this, [this] {
        // A draftChanged that leaves the contents equal to the host's draft is not written back.
        if (m_host.setDraft && !(m_hierarchy.sharedDraft() == m_host.draft())) {
            m_host.setDraft(m_hierarchy.sharedDraft());
        }
    });
}

RoutineDetailEditorPresenter::~RoutineDetailEditorPresenter()
{
    // The sheet pointers are QPointers and become null once a sheet is deleted, so only sheets
    // still alive are deleted here.
    delete m_stepEditor;
    delete m_groupEditor;
}

namespace {

std::string summaryOf(const RoutineDraft& draft, std::int64_t totalSeconds)
{
    // The group count is not made singular: one group reads "1 groups".
    return std::to_string(draft.steps.size()) + " steps \u2022 " + std::to_string(draft.groups.size())
        + " groups \u2022 " + formattedDuration(totalSeconds);
}

} // namespace

std::string RoutineDetailEditorPresenter::summaryLine(const RoutineDraft& draft)
{
    return summaryOf(draft, draft.totalSeconds());
}

std::string RoutineDetailEditorPresenter::summaryLine() const
{
    const SharedRoutineDraft& shown = m_host.draft();
    return summaryOf(*shown, shown.totalSeconds());
}

void RoutineDetailEditorPresenter::setInputs(Inputs inputs)
{
    // Equal inputs still refresh, because the host's draft may have changed on its own. changed
    // fires here only when the inputs differ.
    if (inputs == m_inputs) {
        refresh();
        return;
    }
    // Tags go to the hierarchy only when they differ, because setTags repaints every row.
    const bool tagsChanged = inputs.tags != m_inputs.tags;
    m_inputs = std::move(inputs);
    if (tagsChanged) {
        m_hierarchy.setTags(m_inputs.tags);
    }
    refresh();
    emit changed();
}

void RoutineDetailEditorPresenter::refresh()
{
    // The host's draft changed elsewhere (device data, a deleted step): the list shows it.
    if (m_hierarchy.sharedDraft().sharesWith(m_host.draft())) {
        return;
    }
    const bool changedElsewhere = !(m_hierarchy.sharedDraft() == m_host.draft());
    m_hierarchy.setDraft(m_host.draft());
    if (changedElsewhere) {
        emit changed();
    }
}

bool RoutineDetailEditorPresenter::isReadOnly() const
{
    // Both conditions are needed. A routine without groups stays editable even on firmware that
    // cannot edit groups.
    return !m_inputs.groupEditingEnabled && !draft().groups.empty();
}

void RoutineDetailEditorPresenter::setTitle(const std::string& title)
{
    // Writing back the current title, or having no setDraft, pushes no new draft.
    if (title == draft().label || !m_host.setDraft) {
        return;
    }
    RoutineDraft next = draft();
    next.label = title;
    m_host.setDraft(std::move(next));
}

void RoutineDetailEditorPresenter::finishTitleEditing()
{
    if (m_host.onFinishTitleEditing) {
        m_host.onFinishTitleEditing();
    }
}

void RoutineDetailEditorPresenter::trigger()
{
    if (m_host.onTrigger) {
        m_host.onTrigger();
    }
}

void RoutineDetailEditorPresenter::deleteRoutine()
{
    if (m_host.onDeleteRoutine) {
        m_host.onDeleteRoutine();
    }
}

void RoutineDetailEditorPresenter::addStep()
{
    if (!canAddStep() || !m_host.onAddStep) {
        return;
    }
    // The host creates the step and returns it. refresh shows it in the list before the sheet
    // opens on it.
    const RoutineStepDraft step = m_host.onAddStep();
    refresh();
    beginEditingStep(step);
}

void RoutineDetailEditorPresenter::addGroup()
{
    if (!canAddGroup() || !m_host.onAddGroup) {
        return;
    }
    const RoutineGroupDraft group = m_host.onAddGroup();
    refresh();
    beginEditingGroup(group);
}

void RoutineDetailEditorPresenter::beginEditingStep(const RoutineStepDraft& step)
{
    // Any open step sheet is closed without saving before the new one opens.
    closeStepEditor();
    m_editingStepId = step.id;
    m_stepEditor = new StepEditorSheetPresenter(
        step, m_inputs.tags, [this] { commitStepEditAndClose(); }, [this] { deleteEditedStep(); }, true, this);
    emit stepEditorChanged();
}

void RoutineDetailEditorPresenter::beginEditingGroup(const RoutineGroupDraft& group)
{
    closeGroupEditor();
    m_editingGroupId = group.id;
    m_groupEditor = new GroupEditorSheetPresenter(
        group, [this] { commitGroupEditAndClose(); }, [this] { deleteEditedGroup(); }, this);
    emit groupEditorChanged();
}

void RoutineDetailEditorPresenter::deleteStep(const RoutineStepDraft& step)
{
    if (m_host.onDeleteStep) {
        m_host.onDeleteStep(step);
    }
    refresh();
}

void RoutineDetailEditorPresenter::deleteGroup(const RoutineGroupDraft& group)
{
    if (m_host.onDeleteGroup) {
        m_host.onDeleteGroup(group);
    }
    refresh();
}

void RoutineDetailEditorPresenter::commitStepEditAndClose()
{
    // The sheet's copy replaces the step with the recorded id. If that id is no longer in the
    // draft, the draft is written back unchanged. The sheet closes and the host's commit runs
    // either way.
    if (m_stepEditor && m_editingStepId && m_host.setDraft) {
        const RoutineStepDraft copy = m_stepEditor->step();
        RoutineDraft next = draft();
        for (RoutineStepDraft& step : next.steps) {
            if (step.id == *m_editingStepId) {
                step = copy;
                break;
            }
        }
        m_host.setDraft(std::move(next));
    }
    closeStepEditor();
    if (m_host.onCommitStepEdit) {
        m_host.onCommitStepEdit();
    }
    refresh();
}

void RoutineDetailEditorPresenter::commitGroupEditAndClose()
{
    if (m_groupEditor && m_editingGroupId && m_host.setDraft) {
        const RoutineGroupDraft copy = m_groupEditor->group();
        RoutineDraft next = draft();
        for (RoutineGroupDraft& group : next.groups) {
            if (group.id == *m_editingGroupId) {
                group = copy;
                break;
            }
        }
        // Unlike the step commit, the group commit normalizes the draft's hierarchy before handing
        // it to the host.
        next.normalizeHierarchy();
        m_host.setDraft(std::move(next));
    }
    closeGroupEditor();
    // Both commits end with the host's onCommitStepEdit.
    if (m_host.onCommitStepEdit) {
        m_host.onCommitStepEdit();
    }
    refresh();
}

void RoutineDetailEditorPresenter::deleteEditedStep()
{
    if (!m_stepEditor) {
        return;
    }
    // The step is copied before closing, because closing nulls the pointer and schedules the
    // sheet's deletion.
    const RoutineStepDraft copy = m_stepEditor->step();
    closeStepEditor();
    // The sheet is gone before the list changes.
    later([this, copy] { deleteStep(copy); });
}

void RoutineDetailEditorPresenter::deleteEditedGroup()
{
    if (!m_groupEditor) {
        return;
    }
    const RoutineGroupDraft copy = m_groupEditor->group();
    closeGroupEditor();
    later([this, copy] { deleteGroup(copy); });
}

std::vector<std::string> RoutineDetailEditorPresenter::withdrawSheets()
{
    // Each open sheet is named in curly quotes. A step uses its instruction, or "a step" when the
    // instruction is empty. A group always uses its label, even an empty one. Both sheets then
    // close.
    const auto quoted = [](const std::string& text) { return "\u201c" + text + "\u201d"; };
    std::vector<std::string> given;
    if (m_stepEditor) {
        const std::string& instruction = m_stepEditor->step().instruction;
        given.push_back(instruction.empty() ? std::string("a step") : "step " + quoted(instruction));
    }
    if (m_groupEditor) {
        given.push_back("group " + quoted(m_groupEditor->group().label));
    }
    closeStepEditor();
    closeGroupEditor();
    return given;
}

void RoutineDetailEditorPresenter::closeStepEditor()
{
    // The id is cleared even when no sheet is open.
    m_editingStepId.reset();
    if (m_stepEditor) {
        // The sheet may be calling us from one of its own actions.
        m_stepEditor->deleteLater();
        m_stepEditor = nullptr;
        emit stepEditorChanged();
    }
}

void RoutineDetailEditorPresenter::closeGroupEditor()
{
    m_editingGroupId.reset();
    if (m_groupEditor) {
        m_groupEditor->deleteLater();
        m_groupEditor = nullptr;
        emit groupEditorChanged();
    }
}

void RoutineDetailEditorPresenter::later(std::function<void()> work)
{
    // With defer, the work runs on a later turn, and only if this presenter still exists: the
    // QPointer becomes null when the presenter is destroyed. Without defer, the work runs before
    // this call returns.
    if (m_host.defer) {
        QPointer<RoutineDetailEditorPresenter> self(this);
        m_host.defer([self, work = std::move(work)] {
            if (self) {
                work();
            }
        });
    } else {
        work();
    }
}

} // namespace tavrik
