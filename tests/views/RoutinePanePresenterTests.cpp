/*
 * Tests for the routine pane presenter. They cover its static rules for titles, the new-routine
 * draft, the running-step line and start-tag lists, and then how the pane turns draft edits and
 * device data into saves, selection and shown content. PaneFixture plays the controller: it owns
 * the detail and summary tables the pane's Data points at, records each create, update, delete and
 * trigger, and can make creates or updates refuse. install puts a detail into both tables and
 * calls observe so the pane reacts; show also selects it in the window. LargeRoutineFixture adds a
 * hand-run worker to test routines that are converted away from the window's thread.
 */
#include "TavrikLink/Views/RoutinePanePresenter.hpp"

#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "tests/support/SequenceRandomSource.hpp"
#include "tests/views/PaneQuestionSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrik {
namespace {

using Content = RoutinePanePresenter::Content;
using test::answerWith;
using test::expectAsked;

// A step left at the default parent, with a tag, 60 s and an instruction that names its stepId.
RoutineStepDraft taggedStep(std::uint32_t stepId, std::int64_t position, std::string tagId = "1")
{
    RoutineStepDraft step;
    step.stepId = stepId;
    step.position = position;
    step.tagId = std::move(tagId);
    step.seconds = 60;
    step.instruction = "Step " + std::to_string(stepId);
    return step;
}

// Makes a draft of stepCount steps at positions 0 to n-1 and converts it into the device-side
// detail model, using a fixed random sequence. Every step is then marked as received, so the pane
// does not treat the routine as still loading.
RoutineDetailModel storedDetail(
    std::uint32_t id, const std::string& label, int stepCount, std::vector<std::uint32_t> startTags = {})
{
    std::vector<RoutineStepDraft> steps;
    for (int index = 0; index < stepCount; ++index) {
        steps.push_back(taggedStep(static_cast<std::uint32_t>(index + 1), index));
    }
    test::SequenceRandomSource random;
    RoutineDetailModel detail
        = savedRoutineDetail(id, label, RoutineDraft(id, label, std::move(startTags), std::move(steps), {}), random);
    detail.hasReceivedAllSteps = true;
    return detail;
}

// A summary row with the detail's id, label, step count and start-tag count. The title rule checks
// for duplicates against rows like this.
RoutineSummary summaryOf(const RoutineDetailModel& detail)
{
    return { detail.id, detail.label, static_cast<std::int64_t>(detail.steps.size()), 0,
        static_cast<std::int64_t>(detail.startTagIds.size()) };
}

// One recorded call to createRoutine or updateRoutine, with the draft it was given.
struct Save {
    std::optional<std::uint32_t> id; // absent: created
    RoutineDraft draft;
};

struct PaneFixture : ::testing::Test {
    // The window presenter whose state (selection, signatures, alert queue) the tests check after
    // pane actions. Its Actions are empty unless a test sets one.
    ContentViewPresenter window { ContentViewPresenter::Actions {} };
    // The tables the pane reads, as the controller keeps them.
    std::map<std::uint32_t, RoutineDetailModel> details;
    std::vector<RoutineSummary> summaries;
    RoutinePanePresenter::Data data;
    std::vector<Save> saves;
    std::vector<std::uint32_t> deleted;
    std::vector<std::uint32_t> triggered;
    // The value updateRoutine returns; setting it to false makes updates refuse.
    bool acceptUpdates = true;
    // The id createRoutine returns; resetting it to nullopt makes creates fail.
    std::optional<std::uint32_t> createdId = 50;
    std::unique_ptr<RoutinePanePresenter> pane;

    PaneFixture()
    {
        // The pane is built before data is filled in; it only sees data when observe is called,
        // directly or through install.
        pane = std::make_unique<RoutinePanePresenter>(window, operations());
        data.routineDetails = &details;
        data.routineSummaries = &summaries;
        // Version 9 is the value that turns group editing on (see
        // GroupEditingNeedsDataVersionAboveEight).
        data.deviceSyncDataVersion = 9;
        data.routineStartTagsSupported = true;
        // The device's data are on screen; a test of a load says otherwise.
        data.hasLoadedData = true;
        data.tags = { { 1, "04A1", "Kitchen" }, { 2, "04A2", "door" }, { 3, "04A3", "Bed" } };
    }

    void install(const RoutineDetailModel& detail)
    {
        // Overwrites the stored detail and replaces its summary row rather than adding a second
        // one, then calls observe so the pane sees the new tables.
        details[detail.id] = detail;
        std::erase_if(summaries, [&](const RoutineSummary& summary) { return summary.id == detail.id; });
        summaries.push_back(summaryOf(detail));
        pane->observe(data);
    }

    void show(const RoutineDetailModel& detail)
    {
        install(detail);
        // The detail is installed before the selection changes, so the selected id is already in
        // the tables.
        window.selectRoutine(detail.id);
    }

    RoutinePanePresenter::Operations operations()
    {
        RoutinePanePresenter::Operations operations;
        // Logs a create with no id and returns createdId; nullopt stands for a refused create.
        operations.createRoutine = [this](const RoutineDraft& draft) {
            saves.push_back({ std::nullopt, draft });
            return createdId;
        };
        // Logs the update under its id and returns acceptUpdates.
        operations.updateRoutine = [this](std::uint32_t id, const RoutineDraft& draft) {
            saves.push_back({ id, draft });
            return acceptUpdates;
        };
        operations.deleteRoutine = [this](std::uint32_t id) { deleted.push_back(id); };
        operations.triggerRoutine = [this](std::uint32_t id) { triggered.push_back(id); };
        return operations;
    }

    // A copy of the pane's current draft with one change applied, passed to editDraft as the
    // user's edit.
    RoutineDraft edited(const std::function<void(RoutineDraft&)>& change) const
    {
        RoutineDraft draft = pane->draft();
        change(draft);
        return draft;
    }
};

// Titles are compared after trimming blanks (spaces, tabs, newlines, no-break spaces) and folding
// case, and the routine's own id is skipped. An all-blank title is not reported as a duplicate.
TEST(RoutinePaneRules, TitleRuleIgnoresCaseBlanksAndTheRoutineItself)
{
    const std::vector<RoutineSummary> summaries { { 1, "Morning", 0, 0, 0 }, { 2, "  Evening\n", 0, 0, 0 },
        { 3, "\u212Aitchen", 0, 0, 0 }, { 4, "Caf\u00E9", 0, 0, 0 }, { 5, "Nap\t", 0, 0, 0 } };
    struct Case {
        std::optional<std::uint32_t> id;
        std::string label;
        bool duplicate;
    };
    const std::vector<Case> cases {
        { std::nullopt, "  morning ", true },
        { std::nullopt, "EVENING", true },
        { std::nullopt, "Mornings", false },
        { std::nullopt, "   ", false },
        { 1, "morning", false }, // its own title
        { 2, "Morning", true },
        // Titles beyond ASCII fold as the desktop's text folds them.
        { std::nullopt, "kitchen", true }, // the Kelvin sign folds to "k"
        { std::nullopt, "CAF\u00C9", true },
        { std::nullopt, "cafe", false },
        { std::nullopt, "\u00A0nap", true }, // a no-break space is a blank too
        { std::nullopt, "Nap Time", false },
    };
    for (const Case& c : cases) {
        RoutineDraft draft;
        draft.id = c.id;
        draft.label = c.label;
        // A duplicate returns the fixed message below; anything else returns nullopt.
        const auto message = RoutinePanePresenter::routineTitleValidationMessage(draft, summaries);
        EXPECT_EQ(message.has_value(), c.duplicate) << c.label;
        if (message) {
            EXPECT_EQ(*message, "A routine with this title already exists.");
        }
    }
}

TEST(RoutinePaneRules, NewRoutineDraftIsShownWhileBegunOrHoldingAnything)
{
    struct Case {
        std::string name;
        std::function<void(ContentViewPresenter::State&)> setup;
        bool shown;
    };
    // A snapshot signature of -1 marks a draft the user began, and any content also makes the
    // draft show. A selected routine, or a draft that carries an id, means a stored routine is
    // shown instead.
    const std::vector<Case> cases {
        { "begun and empty", [](auto& s) { s.routineDetailSnapshotSignature = -1; }, true },
        { "empty, never begun", [](auto&) {}, false },
        { "a title typed", [](auto& s) { s.routineDetailDraft.edit().label = "M"; }, true },
        { "a start tag", [](auto& s) { s.routineDetailDraft.edit().startTagIds = { 4 }; }, true },
        { "a step", [](auto& s) { s.routineDetailDraft.edit().appendRootStep(); }, true },
        { "a group", [](auto& s) { s.routineDetailDraft.edit().appendGroup(); }, true },
        { "a routine selected",
            [](auto& s) {
                s.routineDetailSnapshotSignature = -1;
                s.selectedRoutineId = 3;
            },
            false },
        { "a draft with an id",
            [](auto& s) {
                s.routineDetailSnapshotSignature = -1;
                s.routineDetailDraft.edit().id = 3;
            },
            false },
    };
    for (const Case& c : cases) {
        ContentViewPresenter::State state;
        c.setup(state);
        EXPECT_EQ(RoutinePanePresenter::showingNewRoutineDraft(state), c.shown) << c.name;
    }
}

TEST(RoutinePaneRules, RunningStepLine)
{
    struct Case {
        std::optional<std::string> instruction;
        std::optional<std::string> tag;
        std::string line;
    };
    // An instruction of "scan", in any case, merges with the tag into "Scan Door". Any other
    // instruction gets a separate "Tag:" part, and empty parts are dropped. Without a tag, a scan
    // instruction shows nothing beyond the count.
    const std::vector<Case> cases {
        { "sCaN", "Door", "Step 2/5 \u2022 Scan Door" },
        { "Wash", "Door", "Step 2/5 \u2022 Wash \u2022 Tag: Door" },
        { "", "Door", "Step 2/5 \u2022 Tag: Door" },
        { "Wash", "", "Step 2/5 \u2022 Wash" },
        { std::nullopt, std::nullopt, "Step 2/5" },
        { "scan", std::nullopt, "Step 2/5" },
    };
    for (const Case& c : cases) {
        ActiveRoutineContext context;
        // stepIndex counts from zero, so index 1 of 5 reads "Step 2/5".
        context.stepIndex = 1;
        context.stepCount = 5;
        context.stepInstruction = c.instruction;
        context.stepTag = c.tag;
        EXPECT_EQ(RoutinePanePresenter::activeStepLine(context), c.line);
    }
}

TEST(RoutinePaneRules, StartTagListsAreSortedByNameAndSkipTakenTags)
{
    // Tag id 1 is listed twice, as Door and as Shadow; only Door ever appears in the results.
    const std::vector<TagInfo> tags { { 5, "", "kitchen" }, { 1, "", "Door" }, { 7, "", "bed" }, { 9, "", "Attic" },
        { 1, "", "Shadow" } };
    RoutineDraft draft;
    draft.id = 10;
    // Id 42 is not in the tag list, so it is left out of the assigned list.
    draft.startTagIds = { 5, 1, 42 };
    std::map<std::uint32_t, RoutineDetailModel> details;
    details[10].id = 10;
    details[10].startTagIds = { 7 }; // the routine's own stored start tag does not count as taken
    details[11].id = 11;
    details[11].startTagIds = { 9 };

    auto names = [](const std::vector<TagInfo>& list) {
        std::vector<std::string> result;
        for (const TagInfo& tag : list) {
            result.push_back(tag.name);
        }
        return result;
    };
    // Assigned tags are the draft's own, sorted by name without regard to case, so "Door" comes
    // before "kitchen".
    EXPECT_EQ(names(RoutinePanePresenter::assignedRoutineStartTags(draft, tags, "en_US")),
        (std::vector<std::string> { "Door", "kitchen" }));
    // Available tags leave out the draft's tags (5 and 1) and other routines' stored ones (9),
    // which leaves 7. The routine's own stored tag 7 still counts as available.
    EXPECT_EQ(names(RoutinePanePresenter::availableRoutineStartTags(draft, tags, details, "en_US")),
        (std::vector<std::string> { "bed" }));
}

TEST_F(PaneFixture, AddStartTagHelpNamesWhatIsMissing)
{
    show(storedDetail(10, "Morning", 1));
    std::map<std::uint32_t, RoutineDetailModel> withOther = details;
    // Routine 11 holds all three tags, so none is free for routine 10.
    withOther[11] = storedDetail(11, "Other", 1, { 1, 2, 3 });
    struct Case {
        std::string name;
        std::function<void(RoutinePanePresenter::Data&)> setup;
        std::string help;
        bool enabled;
    };
    const std::vector<Case> cases {
        { "old firmware", [](auto& d) { d.routineStartTagsSupported = false; },
            "Upgrade Tavrik firmware to add routine start tags.", false },
        { "no tags", [](auto& d) { d.tags.clear(); }, "Create a saved tag first.", false },
        { "tags free", [](auto&) {}, "Choose a saved tag that will start this routine when scanned.", true },
        { "all taken", [&](auto& d) { d.routineDetails = &withOther; },
            "Every saved tag is already assigned to this or another routine.", false },
    };
    // Each case starts from the unchanged base data, so one case's change does not carry into the
    // next.
    const RoutinePanePresenter::Data base = data;
    for (const Case& c : cases) {
        RoutinePanePresenter::Data next = base;
        c.setup(next);
        pane->observe(next);
        EXPECT_EQ(pane->addRoutineStartTagHelp(), c.help) << c.name;
        EXPECT_EQ(pane->canAddRoutineStartTag(), c.enabled) << c.name;
    }

    pane->observe(base);
    // With its only step removed the routine has nothing runnable, and the help switches to that
    // reason even though tags are free.
    pane->removeRoutineStep(pane->draft().steps.front());
    EXPECT_EQ(pane->addRoutineStartTagHelp(), "Add a runnable step or group first.");
    EXPECT_FALSE(pane->canAddRoutineStartTag());
}

TEST_F(PaneFixture, NewRoutineIsCreatedOnceWhenValidAndReplacedByTheDeviceDetail)
{
    RoutinePanePresenter::beginCreatingRoutine(window);
    EXPECT_EQ(pane->content(), Content::newRoutine);
    install(storedDetail(10, "Morning", 1));

    // A duplicate title keeps it unsaved, however valid.
    pane->editDraft(edited([](RoutineDraft& d) { d.label = " morning "; }));
    // " morning " collides with routine 10's "Morning" once trimmed and folded. The new step's row
    // id is kept to check that the saved draft carries the same identity.
    const RoutineStepDraft step = pane->addRoutineStep();
    EXPECT_EQ(pane->draft().steps.size(), 1u);
    pane->editDraft(edited([&](RoutineDraft& d) { d.steps.front().tagId = "2"; }));
    EXPECT_EQ(pane->titleValidationMessage(), "A routine with this title already exists.");
    EXPECT_TRUE(saves.empty());

    // A unique title makes the draft valid, and it is saved at once as a create, with no id. The
    // window then selects the returned id 50 and shows a loading state until the device's detail
    // arrives.
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Evening"; }));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves[0].id);
    EXPECT_EQ(saves[0].draft.steps.front().id, step.id);
    EXPECT_EQ(window.state().selectedRoutineId, 50u);
    EXPECT_EQ(pane->content(), Content::emptyState);
    EXPECT_EQ(pane->emptyStateText(), "Loading routine\u2026");

    // The device's detail of the new routine replaces the draft, and nothing more is saved.
    install(storedDetail(50, "Evening", 1));
    EXPECT_EQ(pane->content(), Content::storedRoutine);
    EXPECT_EQ(pane->draft().id, 50u);
    EXPECT_EQ(pane->draft().label, "Evening");
    // Replacing the draft with the device's detail causes no second save.
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(PaneFixture, RefusedCreateIsTriedAgainOnTheNextChange)
{
    createdId.reset();
    RoutinePanePresenter::beginCreatingRoutine(window);
    // The refused create leaves the draft a new routine. The next edit tries the create again and,
    // once createdId is 51, selects it.
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Walk"; }));
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(pane->content(), Content::newRoutine);
    createdId = 51;
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Walks"; }));
    EXPECT_EQ(saves.size(), 2u);
    EXPECT_EQ(window.state().selectedRoutineId, 51u);
}

TEST_F(PaneFixture, StoredRoutineSavesTitleEditsButNotWhileStepsAreLoading)
{
    RoutineDetailModel detail = storedDetail(10, "Morning", 2);
    detail.hasReceivedAllSteps = false;
    detail.expectedStepCount = 4;
    show(detail);
    // While hasReceivedAllSteps is false, the pane reports the detail's own loading progress and
    // saves no edits.
    EXPECT_EQ(pane->stepLoadStatus(), detail.loadingProgressDescription());
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Morning run"; }));
    EXPECT_TRUE(saves.empty());

    // All steps in: the next title change saves; the same draft again saves nothing.
    detail.hasReceivedAllSteps = true;
    detail.expectedStepCount = 2;
    // Installing the detail again with every step received clears the status.
    install(detail);
    EXPECT_FALSE(pane->stepLoadStatus());
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Morning walk"; }));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].id, 10u);
    EXPECT_EQ(saves[0].draft.label, "Morning walk");
    // A confirmed save records the draft's metadata signature in the window.
    EXPECT_EQ(window.state().routineDetailMetadataSnapshotSignature, pane->draft().metadataSignature());
    pane->editDraft(pane->draft());
    EXPECT_EQ(saves.size(), 1u);

    // An empty title is not valid and is kept on screen unsaved.
    pane->editDraft(edited([](RoutineDraft& d) { d.label.clear(); }));
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(pane->draft().label, "");
}

TEST_F(PaneFixture, LeavingATitleThatCannotBeSavedShowsTheSavedOne)
{
    // Routine 2 holds the title that the typing below ends up duplicating.
    install(storedDetail(2, "Evening reset", 1));
    show(storedDetail(1, "Morning reset", 1));
    // Typed over "Morning reset" key by key: every text up to the duplicate is saved, and the
    // controller shows each save at once.
    const std::string typed = "  evening RESET";
    // Each prefix is typed in turn. Whenever a prefix was saved, the test installs it back as the
    // device would, so the next prefix is compared with the freshly saved title.
    for (std::size_t length = 1; length <= typed.size(); ++length) {
        pane->editDraft(edited([&](RoutineDraft& d) { d.label = typed.substr(0, length); }));
        if (!saves.empty() && saves.back().draft.label == typed.substr(0, length)) {
            install(storedDetail(1, saves.back().draft.label, 1));
        }
    }
    // The last prefix, "  evening RESE", was saved. The full text folds to "evening reset" and
    // collides with routine 2.
    ASSERT_EQ(saves.back().draft.label, "  evening RESE");
    // While the user is still in the field, the text and its message stay.
    EXPECT_EQ(pane->draft().label, typed);
    EXPECT_EQ(pane->titleValidationMessage(), "A routine with this title already exists.");

    const std::size_t saved = saves.size();
    // finishTitleEditing replaces the text that cannot be saved with the last saved title and
    // clears the message, without saving.
    pane->finishTitleEditing();
    EXPECT_EQ(pane->draft().label, "  evening RESE");
    EXPECT_EQ(pane->titleValidationMessage(), std::nullopt);

    // Leaving the pane does the same, for an empty title too; a title that was saved is left alone.
    pane->editDraft(edited([](RoutineDraft& d) { d.label.clear(); }));
    // Switching to the tags pane puts back the saved title in place of the empty one, the same
    // way.
    window.selectPane(ContentViewPresenter::SidebarPane::tags);
    EXPECT_EQ(pane->draft().label, "  evening RESE");
    window.selectPane(ContentViewPresenter::SidebarPane::routines);
    pane->finishTitleEditing();
    EXPECT_EQ(pane->draft().label, "  evening RESE");
    EXPECT_EQ(saves.size(), saved);

    // A new routine has nothing saved to go back to: what was typed stays with its message.
    RoutinePanePresenter::beginCreatingRoutine(window);
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "evening reset"; }));
    pane->finishTitleEditing();
    EXPECT_EQ(pane->draft().label, "evening reset");
    EXPECT_EQ(pane->titleValidationMessage(), "A routine with this title already exists.");
}

TEST_F(PaneFixture, RefusedUpdateKeepsTheSignaturesSoTheNextChangeRetries)
{
    show(storedDetail(10, "Morning", 1));
    // The snapshot signature the window holds for the shown routine before any edit.
    const auto confirmed = window.state().routineDetailSnapshotSignature;
    acceptUpdates = false;
    // A refused update still records the attempt but leaves the signature alone, so the draft
    // keeps differing from the snapshot.
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Dawn"; }));
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(window.state().routineDetailSnapshotSignature, confirmed);
    acceptUpdates = true;
    // A later committed action tries the pending save again; on success the signature becomes the
    // draft's syncSignature.
    pane->commitRoutineHierarchyChange();
    EXPECT_EQ(saves.size(), 2u);
    EXPECT_EQ(window.state().routineDetailSnapshotSignature, pane->draft().syncSignature());
}

TEST_F(PaneFixture, StepAndGroupActionsSaveAStoredRoutine)
{
    show(storedDetail(10, "Morning", 3));
    // Step and group changes save through the committed actions only, not as the draft changes.
    const RoutineGroupDraft group = pane->addRoutineGroup();
    pane->editDraft(edited([&](RoutineDraft& d) { d.moveStep(d.steps[0].stepId, group.groupId, 0); }));
    EXPECT_TRUE(saves.empty());
    pane->commitRoutineHierarchyChange();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves.back().draft.childSteps(group.groupId).size(), 1u);

    // Removing the group saves at once. Its step stays in the routine, which leaves three steps
    // and no groups.
    pane->removeRoutineGroup(group);
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_TRUE(saves.back().draft.groups.empty());
    EXPECT_EQ(saves.back().draft.steps.size(), 3u);

    pane->removeRoutineStep(pane->draft().steps[1]);
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(saves.back().draft.steps.size(), 2u);
    std::vector<std::int64_t> positions;
    for (const RoutineStepDraft& step : saves.back().draft.childSteps(0)) {
        positions.push_back(step.position);
    }
    // The remaining root steps are renumbered to the consecutive positions 0 and 1 in the saved
    // draft.
    EXPECT_EQ(positions, (std::vector<std::int64_t> { 0, 1 }));

    // A new step has no tag: the routine is not valid, so its sheet's commit saves nothing yet.
    pane->addRoutineStep();
    pane->saveExistingRoutineDraftIfReady();
    EXPECT_EQ(saves.size(), 3u);
}

TEST_F(PaneFixture, DeviceDataWaitsForUnconfirmedEditsAndKeepsRowIdentities)
{
    const RoutineDetailModel original = storedDetail(10, "Morning", 3);
    show(original);
    // The first step's row Uuid, checked later to see that it survives a rebuild from device data.
    const Uuid firstRow = pane->draft().steps[0].id;

    // The device changes the routine while the draft matches the last snapshot: rebuilt, rows kept.
    RoutineDetailModel changed = original;
    changed.steps[2].seconds = 90;
    // The draft still matches the last snapshot, so the device's new seconds come through and the
    // row ids are kept.
    install(changed);
    EXPECT_EQ(pane->draft().steps[2].seconds, 90);
    EXPECT_EQ(pane->draft().steps[0].id, firstRow);

    // Local edits the device has not confirmed win over different device data.
    acceptUpdates = false;
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Dawn"; }));
    RoutineDetailModel other = changed;
    other.steps[0].seconds = 30;
    install(other);
    EXPECT_EQ(pane->draft().label, "Dawn");
    EXPECT_EQ(pane->draft().steps[0].seconds, 60);

    // When the device holds exactly the edits, only the signatures move.
    RoutineDetailModel echo = changed;
    echo.label = "Dawn";
    const RoutineDraft before = pane->draft();
    install(echo);
    EXPECT_EQ(pane->draft(), before);
    // The snapshot signature moves to the device's, and the metadata signature to the draft's,
    // while the draft itself stays untouched.
    EXPECT_EQ(window.state().routineDetailSnapshotSignature, echo.syncSignature());
    EXPECT_EQ(window.state().routineDetailMetadataSnapshotSignature, before.metadataSignature());
}

// A routine the user added while the device was away may find its id given to one of the device's
// own in the data read again: the draft waits for them, then follows the routine to the id the device
// holds it under, its rows keeping their identities (a sheet may be open on one) and nothing saved.
TEST_F(PaneFixture, TheDraftWaitsForTheDataReadAgainAndFollowsItsRoutineToAnotherId)
{
    show(storedDetail(3, "Lunch", 1));
    const Uuid step = pane->draft().steps.front().id;

    // A reload begins: the tables are emptied and hasLoadedData is false. While it runs, a detail
    // under id 3 with other contents does not replace the draft.
    data.hasLoadedData = false;
    details.clear();
    summaries.clear();
    pane->observe(data);
    install(storedDetail(3, "Bedtime", 2));
    EXPECT_EQ(pane->draft().label, "Lunch");

    // The reloaded data holds the routine under id 4. followMovedItem tells the window it moved
    // from 3 to 4 before the load completes.
    install(storedDetail(4, "Lunch", 1));
    window.followMovedItem(AtomicCommandChannel::routine, 3, 4);
    data.hasLoadedData = true;
    pane->observe(data);
    EXPECT_EQ(window.state().selectedRoutineId, 4u);
    EXPECT_EQ(pane->content(), Content::storedRoutine);
    EXPECT_EQ(pane->draft().id, 4u);
    EXPECT_EQ(pane->draft().label, "Lunch");
    ASSERT_EQ(pane->draft().steps.size(), 1u);
    EXPECT_EQ(pane->draft().steps.front().id, step);
    EXPECT_TRUE(saves.empty());
}

TEST_F(PaneFixture, StartTagsAreAddedOnceInOrderAndRemovedAfterConfirmation)
{
    show(storedDetail(10, "Morning", 1));
    pane->addRoutineStartTag(3);
    pane->addRoutineStartTag(1);
    // Adding tag 3 a second time changes nothing and saves nothing, so there are two saves in all;
    // the ids end up as {1, 3}.
    pane->addRoutineStartTag(3);
    EXPECT_EQ(pane->draft().startTagIds, (std::vector<std::uint32_t> { 1, 3 }));
    EXPECT_EQ(saves.size(), 2u);
    ASSERT_EQ(pane->availableRoutineStartTags().size(), 1u);
    // Tags 1 and 3 are in use, which leaves tag 2, "door".
    EXPECT_EQ(pane->availableRoutineStartTags()[0].name, "door");

    // The question waits in the window's queue; Escape, "Cancel" and a cancel from elsewhere keep the tag.
    const test::AskedQuestion question { "Remove this start tag from the routine?", "", "Remove", "Cancel",
        WindowAlertQueue::Kind::question };
    // Requesting removal only marks tag 1 and queues the question; the tag stays until "Remove" is
    // answered.
    pane->requestRemoveRoutineStartTag(1);
    EXPECT_EQ(pane->removingRoutineStartTagId(), 1u);
    expectAsked(window.alerts(), question);
    // Asking again while the question is pending adds no second question.
    pane->requestRemoveRoutineStartTag(1);
    EXPECT_EQ(window.alerts().keys().size(), 1u) << "asked once";
    window.alerts().dismiss();
    EXPECT_FALSE(pane->removingRoutineStartTagId());
    pane->requestRemoveRoutineStartTag(1);
    answerWith(window.alerts(), "Cancel");
    EXPECT_FALSE(pane->removingRoutineStartTagId());
    pane->requestRemoveRoutineStartTag(1);
    // cancelRemoveRoutineStartTag withdraws the queued question along with the mark.
    pane->cancelRemoveRoutineStartTag();
    EXPECT_EQ(window.alerts().current(), nullptr) << "the question goes with the request";
    EXPECT_EQ(pane->draft().startTagIds.size(), 2u);
    EXPECT_EQ(saves.size(), 2u);

    pane->requestRemoveRoutineStartTag(1);
    // The confirmed removal leaves {3} and saves once.
    answerWith(window.alerts(), "Remove");
    EXPECT_FALSE(pane->removingRoutineStartTagId());
    EXPECT_EQ(window.alerts().current(), nullptr);
    EXPECT_EQ(pane->draft().startTagIds, (std::vector<std::uint32_t> { 3 }));
    EXPECT_EQ(saves.size(), 3u);
}

TEST_F(PaneFixture, APaneRebuiltWhileAskingTakesTheStartTagQuestionOver)
{
    show(storedDetail(10, "Morning", 1, { 1, 3 }));
    // The old pane queues the question.
    pane->requestRemoveRoutineStartTag(1);

    // The window builds the new pane before the old one goes.
    auto rebuilt = std::make_unique<RoutinePanePresenter>(window, operations());
    // The rebuilt pane observes the same data while the old one still exists. Destroying the old
    // pane leaves the question in place, and the new pane answers it.
    rebuilt->observe(data);
    pane.reset();
    EXPECT_EQ(window.alerts().keys().size(), 1u);
    answerWith(window.alerts(), "Remove");
    EXPECT_EQ(rebuilt->draft().startTagIds, (std::vector<std::uint32_t> { 3 }));
    EXPECT_EQ(saves.back().draft.startTagIds, (std::vector<std::uint32_t> { 3 }));
    EXPECT_EQ(window.alerts().current(), nullptr);
}

TEST_F(PaneFixture, DeleteAsksFirstAndClearsTheSelection)
{
    int scheduleSyncs = 0;
    // Counts the schedule-selection syncs the window is asked for; the count is reset after show,
    // so only the deletion's syncs are counted.
    window.actions().syncScheduleSelection = [&] { ++scheduleSyncs; };
    show(storedDetail(10, "Morning", 1));
    scheduleSyncs = 0;

    const test::AskedQuestion question { "Delete Routine?",
        "Remove Morning, its schedules, and its start-tag assignments?", "Delete", "Cancel" };
    pane->deleteShownRoutine();
    expectAsked(window.alerts(), question);
    // Asked once.
    pane->deleteShownRoutine();
    EXPECT_EQ(window.alerts().keys().size(), 1u) << "asked once";
    window.alerts().dismiss();
    pane->deleteShownRoutine();
    answerWith(window.alerts(), "Cancel");
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(pane->content(), Content::storedRoutine);

    // deleteRoutine runs only on "Delete". The selection is then cleared, the draft becomes an
    // empty normalized draft and the window syncs the schedule selection.
    pane->deleteShownRoutine();
    EXPECT_TRUE(deleted.empty()) << "nothing is deleted before the answer";
    answerWith(window.alerts(), "Delete");
    EXPECT_EQ(deleted, (std::vector<std::uint32_t> { 10 }));
    EXPECT_FALSE(window.state().selectedRoutineId);
    EXPECT_EQ(pane->draft(), RoutineDraft().normalizedHierarchy());
    EXPECT_EQ(pane->content(), Content::emptyState);
    EXPECT_EQ(pane->emptyStateText(), "Select a routine from the sidebar to view details.");
    EXPECT_GE(scheduleSyncs, 1);
    EXPECT_EQ(window.alerts().current(), nullptr);
}

TEST_F(PaneFixture, ASelectedRoutineTheLoadedDataLacksGivesWayToTheSelectionState)
{
    int scheduleSyncs = 0;
    window.actions().syncScheduleSelection = [&] { ++scheduleSyncs; };
    data.hasLoadedData = true;
    install(storedDetail(10, "Morning", 1));

    // A new routine is created, and held at once, as the controller does.
    RoutinePanePresenter::beginCreatingRoutine(window);
    // Creates and selects routine 50, as in the create test.
    pane->addRoutineStep();
    pane->editDraft(edited([](RoutineDraft& d) { d.steps.front().tagId = "2"; }));
    pane->editDraft(edited([](RoutineDraft& d) { d.label = "Evening"; }));
    ASSERT_EQ(window.state().selectedRoutineId, 50u);
    install(storedDetail(50, "Evening", 1));
    ASSERT_EQ(pane->content(), Content::storedRoutine);

    // While a load runs, the selected routine is only waited for.
    data.hasLoadedData = false;
    details.clear();
    summaries.clear();
    pane->observe(data);
    EXPECT_EQ(pane->emptyStateText(), "Loading routine\u2026");
    EXPECT_EQ(window.state().selectedRoutineId, 50u);

    // The device refused it: the data loaded again lacks it, and the refusal is what the pane shows.
    data.hasLoadedData = true;
    data.routineError = "Routine store is full";
    scheduleSyncs = 0;
    install(storedDetail(10, "Morning", 1));
    EXPECT_FALSE(window.state().selectedRoutineId);
    EXPECT_EQ(pane->content(), Content::emptyState);
    EXPECT_EQ(pane->emptyStateText(), "Select a routine from the sidebar to view details.");
    EXPECT_EQ(pane->draft(), RoutineDraft().normalizedHierarchy());
    EXPECT_EQ(pane->data().routineError, "Routine store is full");
    EXPECT_GE(scheduleSyncs, 1);
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(PaneFixture, APaneThatGoesAwayTakesItsQuestionsBack)
{
    show(storedDetail(10, "Morning", 1));
    pane->deleteShownRoutine();
    ASSERT_NE(window.alerts().current(), nullptr);
    // Destroying the pane removes its pending question, so no answer can delete the routine.
    pane.reset();
    EXPECT_EQ(window.alerts().current(), nullptr);
    EXPECT_TRUE(deleted.empty());
}

TEST_F(PaneFixture, StartAndDeleteDoNothingForANewRoutine)
{
    RoutinePanePresenter::beginCreatingRoutine(window);
    // With no stored id, both calls are ignored: nothing is triggered and no question is queued.
    pane->triggerShownRoutine();
    pane->deleteShownRoutine();
    EXPECT_TRUE(triggered.empty());
    EXPECT_EQ(window.alerts().current(), nullptr);

    show(storedDetail(10, "Morning", 1));
    pane->triggerShownRoutine();
    EXPECT_EQ(triggered, (std::vector<std::uint32_t> { 10 }));
}

TEST_F(PaneFixture, GroupEditingNeedsDataVersionAboveEight)
{
    // An absent version turns group editing off, and so does 8; 9 turns it on.
    for (const auto& [version, enabled] : std::vector<std::pair<std::optional<std::int64_t>, bool>> {
             { std::nullopt, false }, { 8, false }, { 9, true } }) {
        data.deviceSyncDataVersion = version;
        pane->observe(data);
        EXPECT_EQ(pane->groupEditingEnabled(), enabled);
    }
}

// Work handed to "another thread", run when the test says.
struct ManualWorker {
    // Each entry pairs the work with its completion, queued in order.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> jobs;

    // The Run handed to the pane only queues the pair; nothing runs until finishAll.
    BackgroundWork::Run run()
    {
        return [this](std::function<void()> work, std::function<void()> done) {
            jobs.emplace_back(std::move(work), std::move(done));
        };
    }
    void finishAll()
    {
        // The jobs are moved out first, so any job queued while these run, including one queued by
        // a done callback, waits for the next finishAll.
        auto taken = std::move(jobs);
        jobs.clear();
        for (auto& [work, done] : taken) {
            // Each job's work runs before its done, both on the test's thread.
            work();
            done();
        }
    }
};

// Returns 1, 2, 3 and so on, and counts the draws, so a test can see how many random values were
// taken while this was the default source.
struct CountingRandomSource final : RandomSource {
    std::uint64_t nextUInt64() override { return ++draws; }
    std::uint64_t draws = 0;
};

struct LargeRoutineFixture : PaneFixture {
    // worker is constructed before this body runs, so its run() can be handed to the pane here.
    LargeRoutineFixture() { pane->setBackgroundWork(worker.run()); }

    ManualWorker worker;
    // One step over largeRoutineNodeCount, so the pane takes the background path.
    const RoutineDetailModel large
        = storedDetail(7, "Everything", static_cast<int>(RoutinePanePresenter::largeRoutineNodeCount) + 1);
};

// A routine too long to bring into the window within a frame is converted on a worker: the pane
// says it is loading meanwhile, and the window's own thread draws no row identity per step.
TEST_F(LargeRoutineFixture, IsPreparedAwayFromTheWindowWhileThePaneSaysItIsLoading)
{
    CountingRandomSource draws;
    {
        // Only the draws made during show, on the test's thread, are counted.
        const ScopedDefaultRandomSource scoped(draws);
        show(large);
    }
    EXPECT_LT(draws.draws, 16u) << "the window's thread converted the steps";
    EXPECT_TRUE(pane->isPreparingDraft());
    EXPECT_EQ(pane->content(), Content::emptyState);
    EXPECT_EQ(pane->emptyStateText(), "Loading routine\u2026");
    // Exactly one job is queued for the conversion.
    ASSERT_EQ(worker.jobs.size(), 1u);

    worker.finishAll();
    EXPECT_FALSE(pane->isPreparingDraft());
    EXPECT_EQ(pane->content(), Content::storedRoutine);
    EXPECT_EQ(pane->draft().id, large.id);
    EXPECT_EQ(pane->draft().steps.size(), large.steps.size());
    EXPECT_EQ(window.state().routineDetailSnapshotSignature, large.syncSignature());
    EXPECT_TRUE(saves.empty()) << "bringing the device's routine in saves nothing";

    // The window's other changes hand the draft on instead of copying its steps.
    const SharedRoutineDraft shown = pane->sharedDraft();
    // After a window state change that has nothing to do with routines, the window's draft shares
    // storage with the pane's rather than holding a copy.
    window.toggleLogDrawer();
    EXPECT_TRUE(window.state().routineDetailDraft.sharesWith(shown));
}

TEST_F(LargeRoutineFixture, ADraftPreparedForARoutineTheUserLeftNeverLands)
{
    const RoutineDetailModel other = storedDetail(8, "Short", 3);
    install(other);
    show(large);
    // Switching away drops the pending preparation at once and shows the short routine.
    window.selectRoutine(other.id);
    EXPECT_FALSE(pane->isPreparingDraft());
    EXPECT_EQ(pane->draft().id, other.id);

    // The stale job's completion leaves the other routine's draft in place.
    worker.finishAll();
    EXPECT_EQ(pane->draft().id, other.id);
    EXPECT_EQ(pane->draft().steps.size(), 3u);
}

// The device changes the shown routine while the user types its title: what the worker made of the
// old draft is not applied over the new one; the sync is worked out again from what the user typed.
TEST_F(LargeRoutineFixture, AnEditMadeWhileTheDevicesChangeIsPreparedStands)
{
    show(large);
    worker.finishAll();
    acceptUpdates = false;
    RoutineDetailModel changed = large;
    // The device changes the last step, which starts a new preparation of the stored routine.
    changed.steps.back().seconds = 90;
    install(changed);
    ASSERT_TRUE(pane->isPreparingDraft());
    // The user edits while that job is pending; the refused update keeps the edit unconfirmed.
    pane->editDraft(edited([](RoutineDraft& draft) { draft.label = "Everything else"; }));

    // The job's completion finds the draft changed in the meantime and queues a fresh job instead
    // of applying its result.
    worker.finishAll();
    EXPECT_TRUE(pane->isPreparingDraft()) << "worked out again";
    worker.finishAll();
    EXPECT_FALSE(pane->isPreparingDraft());
    EXPECT_EQ(pane->draft().label, "Everything else");
}

} // namespace
} // namespace tavrik
