#pragma once

#include "TavrikCore/Model/RoutineModels.hpp"
#include "TavrikCore/Model/RoutinePayloads.hpp"
#include "TavrikCore/Model/ScheduleModels.hpp"
#include "TavrikCore/Model/TagModels.hpp"
#include "TavrikCore/Routine/RoutineDraft.hpp"
#include "TavrikLink/Support/BackgroundWork.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/PaneQuestions.hpp"
#include "TavrikLink/Views/RoutineDetailEditorPresenter.hpp"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrik {

class TavrikBleCentral;

// The routine pane: keeps the window's draft of the routine on screen in step with the device's
// data, saves every accepted change without a Save button, and owns the title and start-tag rules.
// The draft and its confirmed signatures live in the window's state; the pane edits them there.
class RoutinePanePresenter : public QObject {
    Q_OBJECT
public:
    // What the pane reads of the controller.
    struct Data {
        // The routine tables are read where they are kept (the controller's): copying them on
        // every change of one routine would cost as much as all the routines. Never null.
        const std::map<std::uint32_t, RoutineDetailModel>* routineDetails = &noRoutineDetails;
        const std::vector<RoutineSummary>* routineSummaries = &noRoutineSummaries;
        std::vector<TagInfo> tags;
        std::vector<ScheduledRoutine> schedules;
        std::optional<std::string> routineError;
        std::optional<std::int64_t> deviceSyncDataVersion;
        bool routineStartTagsSupported = false;
        // Loaded data lacking the selected routine means it is gone, not still to come.
        bool hasLoadedData = false;
        // Tag lists are sorted for this locale.
        std::string localeId = "en_US";

        bool operator==(const Data&) const = default;
    };

    // The controller operations the pane calls.
    struct Operations {
        std::function<std::optional<std::uint32_t>(const RoutineDraft&)> createRoutine;
        std::function<bool(std::uint32_t, const RoutineDraft&)> updateRoutine;
        std::function<void(std::uint32_t)> deleteRoutine;
        std::function<void(std::uint32_t)> triggerRoutine;
        std::function<void()> syncScheduleSelection;
    };

    static const std::map<std::uint32_t, RoutineDetailModel> noRoutineDetails;
    static const std::vector<RoutineSummary> noRoutineSummaries;

    enum class Content { newRoutine, storedRoutine, emptyState };

    // A routine of more steps and groups than this is brought into the window's draft on a worker,
    // the pane showing "Loading routine…" meanwhile: converting it and working out its signatures
    // would hold the window longer than a frame. Smaller ones are brought in at once.
    static constexpr std::size_t largeRoutineNodeCount = 20000;

    RoutinePanePresenter(ContentViewPresenter& window, Operations operations, QObject* parent = nullptr);
    ~RoutinePanePresenter() override;

    static Data read(const TavrikBleCentral& controller);
    static Operations operationsFor(TavrikBleCentral& controller);
    // A presenter that follows the controller: it calls the controller's operations and reads in
    // every published change the pane shows.
    // Large routines are prepared on Qt's thread pool.
    static std::unique_ptr<RoutinePanePresenter> following(TavrikBleCentral& controller, ContentViewPresenter& window);
    // Where large routines are prepared; without it (as built) they are brought in at once.
    void setBackgroundWork(BackgroundWork::Run run) { m_background = std::move(run); }
    // Whether the shown routine's draft is being prepared away from the window.
    bool isPreparingDraft() const { return m_preparation != nullptr; }
    // The editor whose step and group sheets the pane withdraws when their routine cannot be added.
    void setEditor(RoutineDetailEditorPresenter* editor) { m_editor = editor; }
    // The window's own routine actions (new routine, the sidebar's draft row, the title bar's step line).
    static void connectWindowActions(ContentViewPresenter& window);

    static bool showingNewRoutineDraft(const ContentViewPresenter::State& state);
    static void beginCreatingRoutine(ContentViewPresenter& window);
    static std::optional<std::string> activeStepLine(const ActiveRoutineContext& context);
    static std::optional<std::string> routineTitleValidationMessage(
        const RoutineDraft& draft, const std::vector<RoutineSummary>& summaries);
    static std::vector<TagInfo> assignedRoutineStartTags(
        const RoutineDraft& draft, const std::vector<TagInfo>& tags, const std::string& localeId);
    static std::vector<TagInfo> availableRoutineStartTags(const RoutineDraft& draft, const std::vector<TagInfo>& tags,
        const std::map<std::uint32_t, RoutineDetailModel>& details, const std::string& localeId);

    // Whether an observed change may concern the routines' details (steps, start tags), or only
    // other data: what is gathered from every routine is then kept.
    enum class Details { mayHaveChanged, unchanged };
    // The controller published: the shown routine is brought into line with its detail. The
    // tables may have changed in place, so every call counts as a change.
    void observe(Data next, Details details = Details::mayHaveChanged);
    const Data& data() const { return m_data; }

    Content content() const;
    // Whether the selected routine is the new one the user was writing, now that Tavrik took it:
    // still the same routine in the pane, not another one chosen.
    bool selectedIsTakenNewRoutine() const;
    std::string emptyStateText() const;
    // The controller's routine error, and what the pane itself had to give up (a sheet open on a
    // routine that could not be added), until the user's next change.
    std::optional<std::string> errorText() const;
    // Whether the routine shown under `from` is the one under `to` now: a routine added while the
    // device was away, which it holds under another id.
    bool followedRoutine(std::optional<std::uint32_t> from, std::optional<std::uint32_t> to) const;
    const RoutineDraft& draft() const;
    // The same draft, to hand on without copying it.
    const SharedRoutineDraft& sharedDraft() const;
    const RoutineDetailModel* currentRoutineDetail() const;
    std::vector<ScheduledRoutine> selectedRoutineSchedules() const;
    std::vector<TagInfo> assignedRoutineStartTags() const;
    std::vector<TagInfo> availableRoutineStartTags() const;
    // Whether availableRoutineStartTags() has any, without building the list.
    bool hasAvailableRoutineStartTag() const;
    bool canAddRoutineStartTag() const;
    std::string addRoutineStartTagHelp() const;
    std::optional<std::string> titleValidationMessage() const;
    bool groupEditingEnabled() const;
    std::optional<std::string> stepLoadStatus() const;
    std::optional<std::uint32_t> removingRoutineStartTagId() const;

    // The editor wrote the draft (title typed, a drag preview): the new-routine and autosave rules run.
    void editDraft(SharedRoutineDraft next);
    // The user left the title field, or the pane: a stored routine's title that cannot be saved (a
    // duplicate, or empty) gives way to the saved one, so the field never shows what is not saved
    // once the user has moved on. While typing the text and its message stay.
    void finishTitleEditing();
    RoutineStepDraft addRoutineStep();
    RoutineGroupDraft addRoutineGroup();
    void removeRoutineStep(const RoutineStepDraft& step);
    void removeRoutineGroup(const RoutineGroupDraft& group);
    void commitRoutineHierarchyChange();
    void saveExistingRoutineDraftIfReady();
    void saveRoutineDetailDraft();
    void addRoutineStartTag(std::uint32_t tagId);
    void removeRoutineStartTag(std::uint32_t tagId);
    // A start-tag chip asks for its removal; the confirmation answers.
    void requestRemoveRoutineStartTag(std::uint32_t tagId);
    void confirmRemoveRoutineStartTag();
    void cancelRemoveRoutineStartTag();
    void syncRoutineDetailDraft(const RoutineDetailModel& detail);
    // Start and Delete of the editor; nothing for a new routine.
    void triggerShownRoutine();
    void deleteShownRoutine();
    // Asks "Delete Routine?" in the window's alert queue; only "Delete" deletes.
    void confirmDeleteRoutine(const RoutineDetailModel& detail);

signals:
    void changed();

private:
    template <class Change>
    void runAction(Change change);
    void store(SharedRoutineDraft next);
    // What the shown routine's detail does to the window's draft, worked out from values alone, so
    // on any thread; applySync() then does it.
    struct DraftSync;
    static DraftSync syncOf(const RoutineDetailModel& detail, const SharedRoutineDraft& current,
        std::optional<std::int64_t> confirmed, RandomSource& random);
    void applySync(const DraftSync& sync);
    struct Preparation;
    void prepareAway();
    void beginPreparation(const std::shared_ptr<Preparation>& job);
    void finishPreparation(const Preparation& job);
    // The pane shows a stored routine (not a new one) whose detail is loaded.
    bool showsStoredRoutine() const;
    void afterDraftChange();
    void refreshShownRoutine();
    // A selected routine the loaded data no longer holds (the device refused it, or it went
    // elsewhere) is never waited for: the selection is cleared as after a delete.
    void dropVanishedSelection();
    void clearSelection();
    void syncScheduleSelection();
    void deleteRoutine(const RoutineDetailModel& target);
    // The start-tag removal question stays in the queue exactly while the window asks it.
    void syncRemovalQuestion();
    // A routine the user added while the device was away is under `to` on it, or could not be
    // added: what is open on it follows it, or goes and is told.
    void followMovedRoutine(std::uint32_t from, std::optional<std::uint32_t> to);

    ContentViewPresenter& m_window;
    Operations m_operations;
    Data m_data;
    // The detail the editor shows, as last reconciled.
    std::optional<std::uint32_t> m_shownRoutineId;
    std::shared_ptr<const RoutineDetailModel> m_shownDetail;
    // The id Tavrik gave the new routine being written, while it stays selected; gone once another
    // routine, or none, is selected.
    std::optional<std::uint32_t> m_takenNewRoutineId;
    // Set by every observed change that may concern the details, cleared once the shown one is
    // compared: a change of anything else never compares the shown routine step by step.
    bool m_detailsMayHaveChanged = true;
    BackgroundWork::Run m_background;
    std::shared_ptr<Preparation> m_preparation;
    // The draft as the change rules last saw it.
    SharedRoutineDraft m_observedDraft;
    // The start tags of the routines other than the draft's (by the draft's id), until data change.
    mutable std::optional<std::pair<std::optional<std::uint32_t>, std::unordered_set<std::uint32_t>>> m_otherStartTags;
    int m_depth = 0;
    ContentViewPresenter::SidebarPane m_shownPane;
    PaneQuestions m_questions;
    QPointer<RoutineDetailEditorPresenter> m_editor;
    // The last routine that went to another id while shown: from, to.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_followed;
    std::optional<std::string> m_notSaved;
};

} // namespace tavrik
