/*
 * Checks the tag pane presenter and its static helpers over a controller loaded from a fake device
 * with three saved tags. Each test changes the window presenter's state, or types into the pane,
 * then checks four things: the window's selection, the pane's fields and messages, the
 * controller's tags, and the commands the device received. The tests share a fixed order. The
 * device is loaded before the window and pane exist, and the window's actions are installed before
 * the pane is built. Deferred work waits in the test scheduler until a test settles or advances
 * it.
 */
#include "TavrikLink/Views/TagEditorPresenter.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

using Mode = ContentViewPresenter::TagEditorMode;
using Create = ContentViewPresenter::TagEditorCreate;
using Rename = ContentViewPresenter::TagEditorRename;

// A loaded device with three saved tags, the window's presenter and the tag pane over both.
class TagPaneTest : public ControllerTest {
protected:
    // The pane is built over this presenter, so it is declared first and is released after the
    // pane.
    std::unique_ptr<ContentViewPresenter> window;
    std::unique_ptr<TagPanePresenter> pane;

    // Any failed ASSERT in SetUp stops the test before its body runs, so the body can assume that
    // loaded data, a window and a pane all exist.
    void SetUp() override
    {
        addDevice();
        // Tag ids 3, 5 and 7 are kept in this order, so tests can use tags()[1] for the tag with
        // id 5 and front() for the first remaining tag.
        device->data.tags = {
            { 3, "04 1A 22 33", "Kitchen" },
            { 5, "04 AA BB CC", "Desk" },
            // Stored by the device with a trailing blank.
            { 7, "04 01 02 03 ", "Door" },
        };
        // The routine's single step refers to "7". This is why the controller later refuses to
        // delete tag 7.
        device->data.routines = { RoutinePayload { 1, "Morning", { { 1, 0, 0, "7", 30, "Step", 0 } }, {}, {} } };
        loadFromDevice();
        ASSERT_TRUE(controller->hasLoadedData());
        ContentViewPresenter::Actions actions;
        // Work the window defers is scheduled at zero delay instead of running inside the call.
        // Its effects therefore appear only after settle() or advance().
        actions.defer
            = [this](std::function<void()> work) { scheduler.schedule(std::chrono::milliseconds(0), std::move(work)); };
        window = std::make_unique<ContentViewPresenter>(std::move(actions));
        // The window's actions must reach the controller before the pane is built, so that saves,
        // cancels and selections made through the window act on the controller.
        TagPanePresenter::installWindowActions(*window, *controller);
        pane = std::make_unique<TagPanePresenter>(*controller, *window);
        // From here on every command gets an empty answer. The device therefore only records what
        // it is sent.
        device->answerCommand = [](const std::string&, const std::string&) { return std::vector<Json> {}; };
    }

    // The pane is released before the window it refers to.
    void TearDown() override
    {
        pane.reset();
        window.reset();
    }

    // Lets the debounce run out so the device has read every command.
    std::vector<std::string> sentCommands()
    {
        // The 500 ms advance is taken to be longer than the debounce. Without it, a pending rename
        // would not yet appear in receivedCommands().
        scheduler.advance(std::chrono::milliseconds(500));
        settle();
        return device->receivedCommands();
    }

    // Looks the tag up by id among the controller's current tags and selects that copy. If the id
    // is absent, ASSERT_NE ends only this helper, and the test goes on with a failure recorded.
    void select(std::uint32_t id)
    {
        const auto& tags = controller->tags();
        const auto found = std::find_if(tags.begin(), tags.end(), [&](const TagInfo& tag) { return tag.id == id; });
        ASSERT_NE(found, tags.end());
        TagPanePresenter::selectTag(*controller, *window, *found);
        // Selection fills the pane through deferred work, so the helper settles before returning.
        settle();
    }
};

// The selection follows its tag by id: no other tag is chosen in its place, neither when it is gone
// from the device's data nor while those are being read again.
TEST_F(TagPaneTest, SelectionFollowsItsTagByIdAndFillsTheFieldsWithoutSendingARename)
{
    // fieldName and fieldUid are what the pane must show after the sync.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> selectedBefore;
        // The data are being read again: the list is empty until they come.
        bool readingAgain;
        std::optional<std::uint32_t> selectedAfter;
        std::string fieldName;
        std::string fieldUid;
    };
    // The cases run in order on one fixture and depend on each other. The fourth case starts a
    // reload and leaves it unanswered. The fifth case settles that reload first and finds tag 7
    // again. Id 42 is not among the device's tags.
    const std::vector<Case> cases {
        { "a valid selection stays", 7, false, 7, "Door", "04 01 02 03 " },
        { "no selection stays none", std::nullopt, false, std::nullopt, "", "" },
        { "a vanished selection leaves none", 42, false, std::nullopt, "", "" },
        { "a selection waits for the data read again", 7, true, 7, "", "" },
        { "then stays on its tag in them", 7, false, 7, "Door", "04 01 02 03 " },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.readingAgain) {
            // Starting a load session empties the controller's tag list until the device answers.
            controller->beginSession(SyncMode::load);
            ASSERT_TRUE(controller->tags().empty());
        } else if (!controller->hasLoadedData()) {
            settle();
            ASSERT_TRUE(controller->hasLoadedData());
        }
        window->modify([&](ContentViewPresenter::State& state) {
            state.selectedTagId = test.selectedBefore;
            // The editor name is cleared so that a filled field can only come from the sync.
            state.tagEditorName.clear();
        });
        TagPanePresenter::syncTagSelection(*controller, *window);
        // A turn while reading would bring the data.
        if (!test.readingAgain) {
            settle();
        }
        EXPECT_EQ(window->state().selectedTagId, test.selectedAfter);
        EXPECT_EQ(pane->name(), test.fieldName);
        EXPECT_EQ(pane->uid(), test.fieldUid);
        // The sync sets this flag while it fills the fields. The flag is only cleared on a later
        // turn, and during a reload that turn is never run here.
        EXPECT_FALSE(window->state().isSyncingTagEditor) << "the flag is reset on the next turn";
    }
    // Filling the fields went through the same draft fields that edits use. No update command may
    // result from it.
    EXPECT_TRUE(sentCommands().empty()) << "filling the fields is not an edit";
}

TEST_F(TagPaneTest, DeletingMovesTheSelectionAndAnEmptyListLeavesNone)
{
    // Tag 3 is selected, and tag 5 goes next, so the selection must skip past both deletions to
    // reach tag 7.
    select(3);
    for (std::uint32_t id : { 3u, 5u }) {
        // tagForIdReference takes the id as text. The dereference relies on both ids still being
        // present at their turn.
        ASSERT_TRUE(TagPanePresenter::confirmDeleteTag(
            *controller, *window, *controller->tagForIdReference(std::to_string(id))));
    }
    EXPECT_EQ(window->state().selectedTagId, 7u) << "deleting the selected tag selects the first remaining one";
    EXPECT_EQ(pane->name(), "Door");
    // Tag 7 is used by a routine: the controller refuses and nothing moves.
    EXPECT_FALSE(TagPanePresenter::confirmDeleteTag(*controller, *window, controller->tags().front()));
    EXPECT_EQ(window->state().selectedTagId, 7u);
    EXPECT_TRUE(controller->tagError().has_value());

    // An id that matches no tag is set without a sync.
    window->modify([](ContentViewPresenter::State& state) { state.selectedTagId = 99; });
    EXPECT_FALSE(pane->selectedTag().has_value()) << "until the next sync the pane shows the prompt";
    EXPECT_EQ(pane->uid(), "");

    // The device reports an empty tag list, which replaces the controller's list when the test
    // settles.
    device->send({ { "type", "tags_state" }, { "tags", Json::array() } });
    settle();
    TagPanePresenter::syncTagSelection(*controller, *window);
    settle();
    EXPECT_FALSE(window->state().selectedTagId.has_value());
    EXPECT_EQ(pane->name(), "");
    EXPECT_EQ(TagPanePresenter::emptyPrompt, "Select a tag from the sidebar or add a new one.");
}

// Names are compared after trimming and without regard to case, so " desk " and "DOOR" clash with
// Desk and Door. An empty name gets no message, but it is not stored either. Retyping the tag's
// own name "Kitchen" is not a clash. Each accepted name updates the controller at once, while the
// device only sees the debounced last one.
TEST_F(TagPaneTest, NameEditsAreSentOnlyWhenUniqueAndNotEmpty)
{
    select(3);
    struct Case {
        std::string typed;
        std::optional<std::string> message;
        std::string storedName;
    };
    const std::vector<Case> cases {
        { " desk ", "A tag with this title already exists.", "Kitchen" },
        { "DOOR", "A tag with this title already exists.", "Kitchen" },
        { "", std::nullopt, "Kitchen" },
        { "Pantry", std::nullopt, "Pantry" },
        // Blanks are not compared and go to the controller as typed.
        { "   ", std::nullopt, "   " },
        { "Kitchen", std::nullopt, "Kitchen" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("typed '" + test.typed + "'");
        pane->editName(test.typed);
        EXPECT_EQ(pane->nameValidationMessage(), test.message);
        // front() is tag 3, the selected tag.
        EXPECT_EQ(controller->tags().front().name, test.storedName);
    }
    EXPECT_EQ(sentCommands(), (std::vector<std::string> { "tag:update id=3 name=\"Kitchen\"" }))
        << "the debounce keeps only the last rename";
}

// Each row fails for both fields at once. In the first row, "DESK" and a lowercase copy of Desk's
// UID clash. In the second row, both fields are blank. In the third row, " door" clashes, and "04
// 01 02 03" clashes with Door's stored "04 01 02 03 ", because UIDs are compared trimmed.
TEST_F(TagPaneTest, LeavingAFieldThatCannotBeSavedShowsTheSavedValue)
{
    select(3);
    struct Case {
        std::string name;
        std::string uid;
        bool leaveByPane;
    };
    const std::vector<Case> cases {
        { "DESK", "04 aa bb cc", false },
        { "", " \n", false },
        { " door", "04 01 02 03", true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("'" + test.name + "' / '" + test.uid + "'");
        pane->editName(test.name);
        pane->editUid(test.uid);
        // While the user types, the field keeps the text and says why it is not saved.
        EXPECT_EQ(pane->name(), test.name);
        EXPECT_EQ(pane->uid(), test.uid);
        EXPECT_TRUE(pane->uidValidationMessage().has_value());
        if (test.leaveByPane) {
            // Switching the sidebar away from tags counts as leaving the field, just as
            // finishEditing() does.
            window->selectPane(ContentViewPresenter::SidebarPane::settings);
        } else {
            pane->finishEditing();
        }
        settle();
        EXPECT_EQ(pane->name(), "Kitchen");
        EXPECT_EQ(pane->uid(), "04 1A 22 33");
        EXPECT_EQ(pane->nameValidationMessage(), std::nullopt);
        EXPECT_EQ(pane->uidValidationMessage(), std::nullopt);
        // The next row needs the tag pane shown again.
        window->selectPane(ContentViewPresenter::SidebarPane::tags);
    }
    // A valid text stays when the field is left, and nothing was sent for the others.
    pane->editName("Pantry");
    pane->finishEditing();
    EXPECT_EQ(pane->name(), "Pantry");
    EXPECT_EQ(sentCommands(), (std::vector<std::string> { "tag:update id=3 name=\"Pantry\"" }));
}

// UIDs are compared trimmed and without regard to case, and they are required. An accepted UID is
// stored trimmed: "04 " becomes "04". The field still shows exactly what was typed.
TEST_F(TagPaneTest, UidEditsAreCheckedTrimmedAndTheFieldKeepsWhatTheUserTyped)
{
    select(5);
    struct Case {
        std::string typed;
        std::optional<std::string> message;
        std::string storedUid;
    };
    const std::vector<Case> cases {
        { "", "UID is required.", "04 AA BB CC" },
        { "  \n", "UID is required.", "04 AA BB CC" },
        { "04 1a 22 33", "A tag with this UID already exists.", "04 AA BB CC" },
        { "04 01 02 03", "A tag with this UID already exists.", "04 AA BB CC" },
        { "04 ", std::nullopt, "04" },
        { "04 9", std::nullopt, "04 9" },
        { "04 99 ", std::nullopt, "04 99" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("typed '" + test.typed + "'");
        pane->editUid(test.typed);
        EXPECT_EQ(pane->uidValidationMessage(), test.message);
        // tags()[1] is tag 5, which is the selected tag.
        EXPECT_EQ(controller->tags()[1].uid, test.storedUid);
        EXPECT_EQ(pane->uid(), test.typed) << "the controller's echo does not rewrite the field while typing";
    }
    // Only the last accepted UID, trimmed, is sent as a single update.
    pane->submitUid();
    EXPECT_EQ(sentCommands(), (std::vector<std::string> { "tag:update id=5 uid=\"04 99\"" }));

    // A UID changed on the device shows in the field.
    device->send({ { "type", "tags_state" },
        { "tags",
            Json::array({ toJson(TagInfo { 3, "04 1A 22 33", "Kitchen" }), toJson(TagInfo { 5, "04 FE", "Desk" }),
                toJson(TagInfo { 7, "04 01 02 03 ", "Door" }) }) } });
    settle();
    EXPECT_EQ(pane->uid(), "04 FE");
}

TEST_F(TagPaneTest, RedrawsOnlyOnAChangeAndAnErrorAloneLeavesTheDrafts)
{
    select(5);
    int redraws = 0;
    QObject::connect(pane.get(), &TagPanePresenter::changed, [&] { ++redraws; });
    // read() takes a snapshot of the controller. Observing an identical snapshot must not emit
    // changed.
    TagPanePresenter::Inputs now = TagPanePresenter::read(*controller);
    pane->observe(now);
    EXPECT_EQ(redraws, 0) << "the same reading is no change";

    // Another tag's UID is only a draft: nothing is sent.
    pane->editUid("04 1A 22 33");
    // Only the error differs from the last snapshot, which is enough for one redraw.
    now.tagError = "Tavrik refused the tag.";
    redraws = 0;
    pane->observe(now);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(pane->tagError(), now.tagError);
    EXPECT_EQ(pane->uid(), "04 1A 22 33") << "an error alone does not refill the field being typed in";

    // A changed list refills the field from the tag's new UID, and names are checked against it.
    now.tags[1].uid = "04 77";
    now.tags[0].name = "Study";
    pane->observe(now);
    EXPECT_EQ(pane->uid(), "04 77");
    pane->editName("study");
    EXPECT_EQ(pane->nameValidationMessage(), std::string(TagPanePresenter::duplicateNameMessage));
}

TEST_F(TagPaneTest, CreatingByScanNeverTouchesTheSelectedTag)
{
    select(5);
    // Starting a create puts the window into create mode and opens a scan session with the
    // controller.
    TagPanePresenter::beginCreatingTag(*controller, *window);
    settle();
    EXPECT_TRUE(std::holds_alternative<Create>(*window->state().tagMode));
    // The window fills the editor's draft with the scanned UID; the pane keeps its own.
    window->modify([](ContentViewPresenter::State& state) {
        state.tagDraftUid = "04 CA FE";
        state.showingTagSheet = true;
    });
    TagPanePresenter::syncTagSelection(*controller, *window);
    settle();
    EXPECT_EQ(window->state().tagDraftUid, "04 CA FE") << "a refill of the selection leaves the scanned UID alone";
    EXPECT_EQ(pane->uid(), "04 AA BB CC");
    window->modify([](ContentViewPresenter::State& state) { state.tagDraftName = "Garage"; });
    // A save in create mode closes the sheet, leaves editor mode, and creates a new tag from the
    // drafts. The selected tag 5 stays unchanged.
    TagPanePresenter::handleTagSave(*controller, *window);

    EXPECT_FALSE(window->state().showingTagSheet);
    EXPECT_FALSE(window->state().tagMode.has_value());
    EXPECT_EQ(controller->tags()[1], (TagInfo { 5, "04 AA BB CC", "Desk" }));
    EXPECT_EQ(controller->tags().back().uid, "04 CA FE");
    EXPECT_EQ(pane->uid(), "04 AA BB CC");
    const auto sent = sentCommands();
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(), [](const std::string& text) { return text.starts_with("tag:update"); }),
        0);
    // The create command must carry the scanned UID and the draft name. Among the commands sent,
    // no update may appear.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "tag:create id=8 uid=\"04 CA FE\" name=\"Garage\""), sent.end());
}

TEST_F(TagPaneTest, SaveStopsEarlyOnInvalidDraftsAndLeavesTheSheetOpen)
{
    struct Case {
        const char* name;
        Mode mode;
        std::string draftName;
        std::string draftUid;
    };
    // The rename cases start from a copy of tag 5 as it is stored.
    const TagInfo desk { 5, "04 AA BB CC", "Desk" };
    // Name clashes ignore case and blanks, and UID clashes ignore case. In each case the save must
    // stop before the controller is called.
    const std::vector<Case> cases {
        { "create without name", Create {}, "", "04 77" },
        { "create with blank UID", Create {}, "Garage", " " },
        { "create with a taken name", Create {}, " door", "04 77" },
        { "create with a taken UID", Create {}, "Garage", "04 aa bb cc" },
        { "rename to nothing", Rename { desk }, "", "04 AA BB CC" },
        { "rename to another's name", Rename { desk }, "kitchen", "04 AA BB CC" },
        { "rename with another's UID", Rename { desk }, "Desk 2", "04 01 02 03" },
        { "rename with no UID", Rename { desk }, "Desk 2", "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        window->modify([&](ContentViewPresenter::State& state) {
            state.tagMode = test.mode;
            state.tagDraftName = test.draftName;
            state.tagDraftUid = test.draftUid;
            state.showingTagSheet = true;
        });
        // The whole list is compared, so a partial change would also fail the check.
        const auto before = controller->tags();
        TagPanePresenter::handleTagSave(*controller, *window);
        EXPECT_TRUE(window->state().showingTagSheet);
        EXPECT_TRUE(window->state().tagMode.has_value());
        EXPECT_EQ(controller->tags(), before);
    }
    EXPECT_TRUE(sentCommands().empty());

    // A valid rename changes name and UID together. Closing the sheet is what shows that the save
    // went through.
    window->modify([&](ContentViewPresenter::State& state) {
        state.tagMode = Rename { desk };
        state.tagDraftName = "Desk 2";
        state.tagDraftUid = "04 AB";
    });
    TagPanePresenter::handleTagSave(*controller, *window);
    EXPECT_FALSE(window->state().showingTagSheet);
    EXPECT_EQ(controller->tags()[1], (TagInfo { 5, "04 AB", "Desk 2" }));
}

// A duplicate is reported only in create mode, and only when the scanned UID equals the draft UID
// and the device gave a non-empty saved name. canSave then combines the mode, the name, the UID,
// that duplicate and the draft's validation message.
TEST_F(TagPaneTest, EditorRulesFollowModeUidAndScanResult)
{
    struct Case {
        const char* name;
        std::optional<Mode> mode;
        std::string draftName;
        std::string uid;
        std::optional<TagScanResult> scan;
        std::optional<std::string> duplicate;
        bool canSave;
    };
    const TagInfo desk { 5, "04 AA BB CC", "Desk" };
    const std::vector<Case> cases {
        { "no mode", std::nullopt, "Any", "04", std::nullopt, std::nullopt, false },
        { "create waits for a UID", Create {}, "Garage", "", std::nullopt, std::nullopt, false },
        { "create with name and UID", Create {}, "Garage", "04 77", std::nullopt, std::nullopt, true },
        { "create reported as saved", Create {}, "Garage", "04 77", TagScanResult { "04 77", std::nullopt, "Fob" },
            "Fob", false },
        { "a saved name for another UID", Create {}, "Garage", "04 77", TagScanResult { "04 78", std::nullopt, "Fob" },
            std::nullopt, true },
        { "an empty saved name", Create {}, "Garage", "04 77", TagScanResult { "04 77", std::nullopt, "" },
            std::nullopt, true },
        { "create with a taken name", Create {}, "desk", "04 77", std::nullopt, std::nullopt, false },
        { "rename keeps its own name", Rename { desk }, "DESK", "", std::nullopt, std::nullopt, true },
        { "rename never reports a duplicate", Rename { desk }, "Desk 2", "04 77",
            TagScanResult { "04 77", std::nullopt, "Fob" }, std::nullopt, true },
        { "rename to nothing", Rename { desk }, "", "04 AA", std::nullopt, std::nullopt, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh state is used for each case, so no case sees the fixture window's drafts.
        ContentViewPresenter::State state;
        state.tagMode = test.mode;
        state.tagDraftName = test.draftName;
        state.tagDraftUid = test.uid;
        const auto duplicate = TagEditorPresenter::duplicateName(test.mode, test.uid, test.scan);
        EXPECT_EQ(duplicate, test.duplicate);
        // The draft is validated against the fixture's three tags, so "desk" clashes in create
        // mode. In rename mode, tag 5's own name is allowed.
        const auto message = TagPanePresenter::tagDraftValidationMessage(controller->tags(), state);
        EXPECT_EQ(TagEditorPresenter::canSave(test.mode, test.draftName, test.uid, duplicate, message), test.canSave);
    }
}

TEST_F(TagPaneTest, CancellingACreateEndsTheScanSessionAndClearsThePendingScan)
{
    TagPanePresenter::beginCreatingTag(*controller, *window);
    settle();
    ASSERT_TRUE(controller->tagScanSessionActive());
    // The device reports that a scan is waiting, which the controller records as a pending scan
    // command.
    device->send({ { "type", "scan_pending" } });
    settle();
    window->modify([](ContentViewPresenter::State& state) { state.showingTagSheet = true; });
    // Cancelling has to end the scan session as well as the pending scan, and reset the scan state
    // to idle. Closing the sheet alone would leave the device scanning.
    TagPanePresenter::cancelTagEdit(*controller, *window);
    settle();
    EXPECT_FALSE(controller->tagScanSessionActive());
    EXPECT_FALSE(controller->tagScanCommandPending());
    EXPECT_EQ(controller->tagScanState(), TagScanState::idle());
    EXPECT_FALSE(window->state().showingTagSheet);
    EXPECT_FALSE(window->state().tagMode.has_value());
}

} // namespace
} // namespace tavrik::test
