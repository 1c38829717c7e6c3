/*
 * Tests for the routine detail editor and the start-tag picker. The editor tests build the
 * presenter around a Host of lambdas: they read and replace a draft that the fixture owns, log
 * each request as a call name, and queue deferred work for the test to run when it chooses. Each
 * test can then check both the resulting draft and exactly which host actions fired, and in what
 * order. The picker tests drive StartTagPickerPresenter with either a fixed tag list or a provider
 * function, plus a callback that receives the chosen tag id.
 */
#include "TavrikLink/Views/RoutineDetailEditorPresenter.hpp"
#include "TavrikLink/Views/StartTagPickerPresenter.hpp"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tavrik {
namespace {

// Builds a step at the given place in the hierarchy (parentId 0 is the root) with the given
// duration, and gives every step tag "1" so it starts with a tag.
RoutineStepDraft step(std::uint32_t stepId, std::uint32_t parentId, std::int64_t position, std::int64_t seconds = 60)
{
    RoutineStepDraft result;
    result.stepId = stepId;
    result.parentId = parentId;
    result.position = position;
    result.seconds = seconds;
    result.tagId = "1";
    return result;
}

// Root: step 1, group 100 (steps 2, 3), step 4, empty group 200.
RoutineDraft sampleDraft()
{
    // Root positions interleave steps and groups: step 1 at 0, group 100 at 1, step 4 at 2 and
    // group 200 at 3. Steps 2 and 3 sit at positions 0 and 1 inside group 100.
    return RoutineDraft(7, "Morning", {}, { step(1, 0, 0), step(2, 100, 0), step(3, 100, 1), step(4, 0, 2) },
        { RoutineGroupDraft(Uuid::make(), 100, 1, "Chores", RoutineGroupMode::timebox, 900),
            RoutineGroupDraft(Uuid::make(), 200, 3, "Empty", RoutineGroupMode::rotation, 0) });
}

// The editor with a host that records what it is asked to do.
struct EditorFixture : ::testing::Test {
    // This is the only copy the editor sees: host.draft hands it out by reference and
    // host.setDraft replaces it, so tests assert on this field directly.
    SharedRoutineDraft draft = sampleDraft();
    std::vector<std::string> calls;
    // Work the editor hands to host.defer waits here until runDeferred, so a test can look at the
    // state between a sheet closing and the change it asked for.
    std::deque<std::function<void()>> deferred;
    std::unique_ptr<RoutineDetailEditorPresenter> editor;

    EditorFixture()
    {
        RoutineDetailEditorPresenter::Host host;
        host.draft = [this]() -> const SharedRoutineDraft& { return draft; };
        host.setDraft = [this](SharedRoutineDraft next) { draft = std::move(next); };
        // Both add hooks log the request, append to the draft themselves and return what they
        // appended.
        host.onAddStep = [this] {
            calls.push_back("addStep");
            return draft.edit().appendRootStep();
        };
        host.onAddGroup = [this] {
            calls.push_back("addGroup");
            return draft.edit().appendGroup();
        };
        // Deletion matches by the row Uuid, not by stepId, and then calls normalizeHierarchy on
        // the edited draft.
        host.onDeleteStep = [this](const RoutineStepDraft& s) {
            calls.push_back("deleteStep " + std::to_string(s.stepId));
            std::erase_if(draft.edit().steps, [&](const RoutineStepDraft& c) { return c.id == s.id; });
            draft.edit().normalizeHierarchy();
        };
        host.onDeleteGroup = [this](const RoutineGroupDraft& g) {
            calls.push_back("deleteGroup " + std::to_string(g.groupId));
            draft.edit().removeGroup(g.groupId);
        };
        host.onCommitHierarchyChange = [this] { calls.push_back("commitHierarchy"); };
        host.onCommitStepEdit = [this] { calls.push_back("commitEdit"); };
        host.onTrigger = [this] { calls.push_back("trigger"); };
        host.onDeleteRoutine = [this] { calls.push_back("deleteRoutine"); };
        host.defer = [this](std::function<void()> work) { deferred.push_back(std::move(work)); };
        editor = std::make_unique<RoutineDetailEditorPresenter>(std::move(host));
        // Starts with no tags and with group editing on; the three trailing inputs stay empty.
        editor->setInputs({ {}, true, std::nullopt, std::nullopt, std::nullopt });
    }

    void runDeferred()
    {
        // The loop re-checks the queue rather than walking a snapshot, so work queued by deferred
        // work also runs. Each item is moved out and popped before it runs.
        while (!deferred.empty()) {
            auto work = std::move(deferred.front());
            deferred.pop_front();
            work();
        }
    }

    // Finds a step's row Uuid by its stepId in the current draft and throws logic_error if no step
    // has that id. The returned reference points into the draft's step list.
    const Uuid& idOf(std::uint32_t stepId) const
    {
        for (const RoutineStepDraft& s : draft->steps) {
            if (s.stepId == stepId) {
                return s.id;
            }
        }
        throw std::logic_error("no such step");
    }

    // Row keys in display order, such as "root-step:1", "group:100" and "group-step:100:3" for the
    // sample draft.
    std::vector<std::string> order() const { return editor->hierarchy().hierarchyOrder(); }
};

// Group durations are not added to the total. The second case sums only its steps, 60 + 90 + 3600
// = 3750 s, shown as 1:02:30, even though its group carries 900. Totals under an hour show as
// m:ss, so 5 s reads 0:05.
TEST(RoutineDetailEditorSummary, CountsEveryStepAndGroupAndTheirTime)
{
    struct Case {
        RoutineDraft draft;
        std::string line;
    };
    const std::vector<Case> cases {
        { RoutineDraft(), "0 steps \u2022 0 groups \u2022 0:00" },
        { RoutineDraft(1, "A", {}, { step(1, 100, 0, 60), step(2, 100, 1, 90), step(3, 100, 2, 3600) },
              { RoutineGroupDraft(Uuid::make(), 100, 0, "G", RoutineGroupMode::timebox, 900) }),
            "3 steps \u2022 1 groups \u2022 1:02:30" },
        { RoutineDraft(1, "A", {}, { step(1, 0, 0, 5) }, {}), "1 steps \u2022 0 groups \u2022 0:05" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoutineDetailEditorPresenter::summaryLine(c.draft), c.line);
    }
}

// Without group editing, a routine with groups becomes fully read-only. A plain routine stays
// editable except for adding groups, and the firmware notice shows in both cases. With group
// editing on, everything is enabled and the notice is hidden.
TEST_F(EditorFixture, OldFirmwareMakesARoutineWithGroupsReadOnly)
{
    struct Case {
        bool groupEditing;
        bool hasGroups;
        bool title, list, addStep, addGroup, notice;
    };
    const std::vector<Case> cases {
        { false, true, false, false, false, false, true },
        { false, false, true, true, true, false, true },
        { true, true, true, true, true, true, false },
    };
    const RoutineDraft withGroups = sampleDraft();
    for (const Case& c : cases) {
        // The draft is swapped through the fixture field the host reads, and setInputs follows so
        // the checks below see the new draft.
        draft = c.hasGroups ? withGroups : RoutineDraft(7, "Plain", {}, { step(1, 0, 0) }, {});
        editor->setInputs({ {}, c.groupEditing, std::nullopt, std::nullopt, std::nullopt });
        EXPECT_EQ(editor->titleEnabled(), c.title);
        EXPECT_EQ(editor->hierarchyEnabled(), c.list);
        EXPECT_EQ(editor->canAddStep(), c.addStep);
        EXPECT_EQ(editor->canAddGroup(), c.addGroup);
        EXPECT_EQ(editor->showsFirmwareNotice(), c.notice);
    }
}

TEST_F(EditorFixture, AddStepOpensItsSheetAndDoneWritesTheCopyBack)
{
    // stepEditorChanged fires once when the sheet opens and once when Done closes it, hence the
    // count of 2.
    QSignalSpy sheets(editor.get(), &RoutineDetailEditorPresenter::stepEditorChanged);
    editor->addStep();
    ASSERT_NE(editor->stepEditor(), nullptr);
    // The new step is appended at the end of the root, both in the draft and as the last row of
    // the list.
    const Uuid added = *editor->editingStepId();
    EXPECT_EQ(draft->steps.back().id, added);
    EXPECT_EQ(order().back(), "root-step:" + std::to_string(draft->steps.back().stepId));

    // Edits stay in the working copy until Done accepts them.
    StepEditorSheetPresenter& sheet = *editor->stepEditor();
    sheet.setInstruction("Brush teeth");
    EXPECT_EQ(draft->steps.back().instruction, "");
    // While the working copy's tag is empty, Done refuses: the sheet stays open and the draft is
    // left untouched.
    sheet.done(); // no tag yet: stays open
    EXPECT_NE(editor->stepEditor(), nullptr);
    sheet.setTagId("12");
    sheet.done();
    EXPECT_EQ(editor->stepEditor(), nullptr);
    EXPECT_FALSE(editor->editingStepId());
    EXPECT_EQ(draft->steps.back().instruction, "Brush teeth");
    EXPECT_EQ(draft->steps.back().tagId, "12");
    // Done sends only commitEdit to the host; the sheet's edits reach the draft as one write.
    EXPECT_EQ(calls, (std::vector<std::string> { "addStep", "commitEdit" }));
    EXPECT_EQ(sheets.count(), 2);
}

TEST_F(EditorFixture, GroupSheetCommitNormalisesAndAddGroupNeedsGroupEditing)
{
    // Done trims the surrounding blanks from the label before writing it back.
    editor->addGroup();
    ASSERT_NE(editor->groupEditor(), nullptr);
    editor->groupEditor()->setLabel("  Evening  ");
    editor->groupEditor()->done();
    EXPECT_EQ(editor->groupEditor(), nullptr);
    EXPECT_EQ(draft->groups.back().label, "Evening");
    EXPECT_EQ(calls.back(), "commitEdit");

    // With group editing off, addGroup returns without asking the host or opening a sheet.
    editor->setInputs({ {}, false, std::nullopt, std::nullopt, std::nullopt });
    calls.clear();
    editor->addGroup();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(editor->groupEditor(), nullptr);
}

TEST_F(EditorFixture, DeletingFromASheetClosesItBeforeTheListChanges)
{
    // A copy of step 2, the first child of group 100, taken because the deletion removes the
    // element it came from.
    const RoutineStepDraft target = draft->steps[1];
    editor->beginEditingStep(target);
    // The sheet closes at once, but the removal waits on host.defer; the host deletes the step
    // only during runDeferred.
    editor->stepEditor()->deleteStep();
    EXPECT_EQ(editor->stepEditor(), nullptr);
    EXPECT_EQ(draft->steps.size(), 4u) << "the step goes on the next turn";
    runDeferred();
    EXPECT_EQ(draft->steps.size(), 3u);
    EXPECT_EQ(calls, (std::vector<std::string> { "deleteStep 2" }));
    EXPECT_EQ(order(),
        (std::vector<std::string> { "root-step:1", "group:100", "group-step:100:3", "root-step:4", "group:200" }));

    editor->beginEditingGroup(draft->groups[0]);
    editor->groupEditor()->deleteGroup();
    EXPECT_EQ(editor->groupEditor(), nullptr);
    runDeferred();
    EXPECT_EQ(calls.back(), "deleteGroup 100");
    // Deleting group 100 does not delete its remaining child. Step 3 moves to the root, at the
    // place the group held.
    EXPECT_EQ(order(), (std::vector<std::string> { "root-step:1", "root-step:3", "root-step:4", "group:200" }));
}

TEST_F(EditorFixture, TitleStartAndDeleteGoToTheHost)
{
    // setTitle writes straight into the draft without any host call; trigger and deleteRoutine
    // pass through to the host in order.
    editor->setTitle("Evening");
    EXPECT_EQ(draft->label, "Evening");
    editor->trigger();
    editor->deleteRoutine();
    EXPECT_EQ(calls, (std::vector<std::string> { "trigger", "deleteRoutine" }));
}

TEST_F(EditorFixture, DragSequencePreviewsLiveAndCommitsOnce)
{
    RoutineHierarchyModel& list = editor->hierarchy();
    const Uuid dragged = idOf(1);
    list.beginDrag(dragged);
    EXPECT_TRUE(list.acceptsDrop());

    // Over its own place: nothing moves.
    list.previewDraggedStep(dragged, 0, 0);
    EXPECT_FALSE(list.hierarchyChangedSinceDragBegan());

    // Hovering rows moves the step in the host's draft at once.
    const auto overGroupChild = list.dropTargetForRow(list.indexOfStep(idOf(3)));
    ASSERT_TRUE(overGroupChild);
    // dropTargetForRow maps a hovered row to a parent and position. Hovering step 3, a child of
    // group 100, targets the inside of group 100, so the group's child count goes from 2 to 3.
    list.previewDraggedStep(dragged, overGroupChild->parentId, overGroupChild->position);
    EXPECT_EQ(draft->childSteps(100).size(), 3u);
    // Hovering the row of an empty group targets the inside of that group, so step 1 leaves group
    // 100 and becomes group 200's only child.
    const auto overEmptyGroup = list.dropTargetForRow(list.indexOfGroup(200));
    ASSERT_TRUE(overEmptyGroup);
    list.previewDraggedStep(dragged, overEmptyGroup->parentId, overEmptyGroup->position);
    EXPECT_EQ(order(),
        (std::vector<std::string> {
            "group:100", "group-step:100:2", "group-step:100:3", "root-step:4", "group:200", "group-step:200:1" }));
    // Previews edit the draft through the host but never commit.
    EXPECT_TRUE(calls.empty());

    // Released outside every target: it stays where the preview put it, committed once.
    list.finishDragAtPreviewedLocation(dragged);
    EXPECT_EQ(calls, (std::vector<std::string> { "commitHierarchy" }));
    EXPECT_FALSE(list.acceptsDrop());
    EXPECT_EQ(draft->childSteps(200).size(), 1u);

    // A drag that ends where it began commits nothing; a cancelled one restores the draft->
    list.beginDrag(idOf(4));
    // After those moves the root holds group 100, step 4 and group 200, so (0, 1) is step 4's
    // current place and finishing there commits nothing.
    list.finishDrag(idOf(4), 0, 1);
    // Snapshot taken before the next beginDrag; cancelDrag must put back exactly this value.
    const RoutineDraft before = *draft;
    list.beginDrag(idOf(2));
    list.previewDraggedStep(idOf(2), 0, 0);
    EXPECT_NE(draft, before);
    list.cancelDrag();
    EXPECT_EQ(draft, before);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(EditorFixture, HostChangesReachTheList)
{
    // Edits the host makes behind the editor's back reach the list only on refresh. Removing step
    // 1 leaves group 100 first.
    RoutineDraft& edited = draft.edit();
    edited.steps.erase(edited.steps.begin());
    edited.normalizeHierarchy();
    editor->refresh();
    EXPECT_EQ(order().front(), "group:100");
    // A tag entry with id 1, named Kitchen, gives step 2 (tag "1") that display name through
    // TagNameRole.
    editor->setInputs({ { { 1, "04", "Kitchen" } }, true, std::nullopt, std::nullopt, std::nullopt });
    EXPECT_EQ(editor->hierarchy().data(editor->hierarchy().indexOfStep(idOf(2)), RoutineHierarchyModel::TagNameRole),
        QStringLiteral("Kitchen"));
}

TEST(StartTagPicker, ListHeightFollowsTheTagsUpToAScroll)
{
    // Each row is 32 high up to seven tags (7 × 32 = 224). From eight tags on, the height stops at
    // 240 and the list scrolls.
    for (const auto& [count, height] :
        std::vector<std::pair<int, int>> { { 0, 0 }, { 3, 96 }, { 7, 224 }, { 8, 240 }, { 10, 240 } }) {
        std::vector<TagInfo> tags;
        for (int index = 0; index < count; ++index) {
            tags.push_back({ static_cast<std::uint32_t>(index + 1), "", "Tag " + std::to_string(index) });
        }
        StartTagPickerPresenter picker(tags, {});
        EXPECT_EQ(picker.listHeight(), height) << count;
    }
}

TEST(StartTagPicker, ChoosingClosesFirstThenReportsTheTag)
{
    std::vector<std::string> events;
    StartTagPickerPresenter* self = nullptr;
    // The callback reads the picker through self, which is set after construction, to record
    // whether the list was still open when the choice was reported.
    StartTagPickerPresenter picker({ { 4, "", "Door" }, { 9, "", "Bed" } }, [&](std::uint32_t id) {
        events.push_back("chose " + std::to_string(id) + (self->isPresented() ? " open" : " closed"));
    });
    self = &picker;
    EXPECT_FALSE(picker.isPresented());
    picker.open();
    EXPECT_TRUE(picker.isPresented());
    // choose takes a row index: row 1 is tag 9, Bed, and it is reported only after the picker has
    // closed.
    picker.choose(1);
    EXPECT_EQ(events, (std::vector<std::string> { "chose 9 closed" }));

    picker.open();
    picker.dismiss();
    // After dismiss the list is closed, and index 5 is out of range for two tags; neither call
    // reports a choice.
    picker.choose(5); // no such row
    EXPECT_FALSE(picker.isPresented());
    EXPECT_EQ(events.size(), 1u);
}

TEST(StartTagPicker, AsksForTheOfferOnlyWhileItsListIsOpen)
{
    int reads = 0;
    std::vector<TagInfo> offer { { 4, "", "Door" } };
    std::vector<std::uint32_t> chosen;
    StartTagPickerPresenter picker(
        [&] {
            ++reads;
            return offer;
        },
        [&](std::uint32_t id) { chosen.push_back(id); });
    // While the list is closed, refresh does not call the provider and the picker holds no tags.
    picker.refresh();
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(picker.tags().empty());

    // Opening reads the offer once; one tag gives a 32-high list.
    picker.open();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(picker.listHeight(), 32);
    offer.push_back({ 9, "", "Bed" });
    // A refresh while the list is open reads again (reads becomes 2) and picks up the second tag.
    picker.refresh();
    EXPECT_EQ(picker.tags(), offer);
    // Row 1 of the refreshed list is tag 9. Choosing it closes the list and drops the copy.
    picker.choose(1);
    EXPECT_EQ(chosen, std::vector<std::uint32_t> { 9 });
    EXPECT_TRUE(picker.tags().empty()) << "a closed list keeps no copy";
    // The list is closed again, so this refresh reads nothing and reads stays at 2.
    picker.refresh();
    EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace tavrik
