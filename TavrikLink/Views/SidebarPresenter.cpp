/*
 * Builds the sidebar's flat list of rows from the window's state, its controller snapshot and its
 * actions, and turns a click on a row into a window call. Rows come in a fixed order: the Routines
 * group with its routines, an optional new-routine row and Add Routine when expanded; the Tags
 * group likewise; then Firmware and Settings. Each row's selection comes from the selected pane
 * and id, and a scheduled routine's row carries a preview caption.
 */
#include "TavrikLink/Views/SidebarPresenter.hpp"

#include "TavrikCore/Support/Clock.hpp"

#include <algorithm>
#include <unordered_set>

namespace tavrik {

std::vector<SidebarPresenter::Row> SidebarPresenter::rows(const ContentViewPresenter& window, const Clock& clock)
{
    using Pane = ContentViewPresenter::SidebarPane;
    const auto& state = window.state();
    const auto& controller = window.controller();
    const auto& actions = window.actions();
    std::vector<Row> result;
    // The extra 8 covers the seven fixed rows at most: two groups, the new-routine row, two add
    // rows, Firmware and Settings.
    result.reserve(controller.routineSummaries.size() + controller.tags.size() + 8);
    // Only routines with schedules have a preview to work out.
    std::unordered_set<std::uint32_t> scheduled;
    // The set is built once, so each routine is checked by a set lookup instead of a scan of every
    // schedule.
    for (const ScheduledRoutine& schedule : controller.schedules) {
        scheduled.insert(schedule.routineId);
    }

    result.push_back(
        { RowKind::routinesGroup, 0, "Routines", {}, "list.clipboard", false, false, state.routinesExpanded });
    if (state.routinesExpanded) {
        for (const RoutineSummary& routine : controller.routineSummaries) {
            result.push_back(routineRow(window, clock, routine, scheduled.contains(routine.id)));
        }
        // The action may be unset; the draft row appears only when it exists and reports true. An
        // empty draft label shows as "New Routine".
        if (actions.showingNewRoutineDraft && actions.showingNewRoutineDraft()) {
            const std::string& label = state.routineDetailDraft->label;
            // The draft row is selected while the routines pane shows and no stored routine is
            // chosen.
            result.push_back({ RowKind::newRoutine, 0, label.empty() ? std::string("New Routine") : label, {}, {},
                state.selectedPane == Pane::routines && !state.selectedRoutineId, true });
        }
        result.push_back({ RowKind::addRoutine, 0, "Add Routine", {}, "plus", false, true });
    }

    result.push_back({ RowKind::tagsGroup, 0, "Tags", {}, "tag", false, false, state.tagsExpanded });
    if (state.tagsExpanded) {
        for (const TagInfo& tag : controller.tags) {
            result.push_back({ RowKind::tag, tag.id, tag.name, {}, {},
                state.selectedPane == Pane::tags && state.selectedTagId == tag.id, true });
        }
        result.push_back({ RowKind::addTag, 0, "Add Tag", {}, "plus", false, true });
    }

    // Firmware and Settings rows carry no id and are selected by pane alone.
    result.push_back(
        { RowKind::firmware, 0, "Firmware", {}, "square.and.arrow.up", state.selectedPane == Pane::firmware });
    result.push_back({ RowKind::settings, 0, "Settings", {}, "gearshape", state.selectedPane == Pane::settings });
    return result;
}

SidebarPresenter::Row SidebarPresenter::routineRow(
    const ContentViewPresenter& window, const Clock& clock, const RoutineSummary& routine, bool scheduled)
{
    const auto& state = window.state();
    Row row { RowKind::routine, routine.id, routine.label, {}, {},
        state.selectedPane == ContentViewPresenter::SidebarPane::routines && state.selectedRoutineId == routine.id,
        true };
    // Unscheduled routines skip the preview, and a preview that gives nothing becomes an empty
    // caption.
    if (scheduled) {
        row.caption
            = RoutineSchedulePreview::text(routine.id, window.controller().schedules, clock).value_or(std::string());
    }
    return row;
}

void SidebarPresenter::activate(ContentViewPresenter& window, const Row& row)
{
    using Pane = ContentViewPresenter::SidebarPane;
    auto& actions = window.actions();
    switch (row.kind) {
    case RowKind::routinesGroup:
        window.setRoutinesExpanded(!window.state().routinesExpanded);
        break;
    case RowKind::tagsGroup:
        window.setTagsExpanded(!window.state().tagsExpanded);
        break;
    case RowKind::routine:
        window.selectRoutine(row.id);
        break;
    // The draft row does nothing when activated.
    case RowKind::newRoutine:
        break;
    case RowKind::addRoutine:
        if (actions.beginCreatingRoutine) {
            actions.beginCreatingRoutine();
        }
        break;
    case RowKind::tag: {
        // The tag is looked up by id in the current tags; a row whose tag has since gone is
        // ignored.
        const auto& tags = window.controller().tags;
        const auto found = std::find_if(tags.begin(), tags.end(), [&](const TagInfo& tag) { return tag.id == row.id; });
        if (found != tags.end()) {
            window.selectTag(*found);
        }
        break;
    }
    case RowKind::addTag:
        if (actions.beginCreatingTag) {
            actions.beginCreatingTag();
        }
        break;
    case RowKind::firmware:
        window.selectPane(Pane::firmware);
        break;
    case RowKind::settings:
        window.selectPane(Pane::settings);
        break;
    }
}

} // namespace tavrik
