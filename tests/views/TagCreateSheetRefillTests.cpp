#include "TavrikLink/Views/ContentViewBinding.hpp"
#include "TavrikLink/Views/LogDrawerModel.hpp"
#include "TavrikLink/Views/TagEditorPresenter.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// How the device's tag list reaches the window again while a new tag's sheet waits for its scan.
enum class Refill { linkLostAndBack, selectedTagGone };

struct RefillCase {
    const char* name;
    Refill refill;
    // The pane behind the sheet: the tag it stays on and its UID.
    std::optional<std::uint32_t> selected;
    const char* paneUid;
};

void PrintTo(const RefillCase& value, std::ostream* out)
{
    *out << value.name;
}

// The window's presenters bound to a controller over a loaded device whose reader never reads a
// tag, with a saved tag selected.
class TagCreateSheetRefillTest : public ControllerTest, public ::testing::WithParamInterface<RefillCase> {
protected:
    std::unique_ptr<ContentViewPresenter> window;
    LogDrawerModel log;
    std::unique_ptr<ContentViewBinding> binding;
    std::unique_ptr<TagPanePresenter> pane;
    std::unique_ptr<TagEditorPresenter> editor;

    void SetUp() override
    {
        addDevice();
        device->data.tags = { { 3, "04 1A 22 33", "Kitchen" }, { 5, "04 AA BB CC", "Desk" } };
        device->answerCommand = [](const std::string& channel, const std::string& command) {
            return channel == "tag" && command == "scan" ? std::vector<Json> { { { "type", "scan_pending" } } }
                                                         : std::vector<Json> {};
        };
        loadFromDevice();
        ASSERT_TRUE(controller->hasLoadedData());
        ContentViewPresenter::Actions actions;
        actions.defer = [this](std::function<void()> work) { scheduler.schedule(0ms, std::move(work)); };
        window = std::make_unique<ContentViewPresenter>(std::move(actions));
        binding = std::make_unique<ContentViewBinding>(*controller, *window, log);
        pane = std::make_unique<TagPanePresenter>(*controller, *window);
        editor = std::make_unique<TagEditorPresenter>(*controller, *window);
        window->selectTag(controller->tags()[1]);
        settle();
    }

    void TearDown() override
    {
        editor.reset();
        pane.reset();
        binding.reset();
        window.reset();
    }

    void refill()
    {
        switch (GetParam().refill) {
        case Refill::linkLostAndBack:
            central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
            settle();
            scheduler.advance(1s);
            ASSERT_TRUE(controller->hasLoadedData());
            break;
        case Refill::selectedTagGone:
            device->send({ { "type", "tags_state" }, { "tags", Json::array({ toJson(device->data.tags[0]) }) } });
            settle();
            ASSERT_EQ(controller->tags().size(), 1u);
            break;
        }
    }
};

// The sheet of a new tag shows only a UID the device read for it: the list read again moves the
// pane's selection, never the sheet's draft, and the sheet stays the new tag's.
TEST_P(TagCreateSheetRefillTest, ARefilledListNeverPutsASavedTagsUidIntoTheNewTagsSheet)
{
    window->actions().beginCreatingTag();
    settle();
    ASSERT_TRUE(window->state().showingTagSheet);
    ASSERT_EQ(editor->createContent(), TagEditorPresenter::CreateContent::awaitingScan);

    refill();
    ASSERT_FALSE(HasFatalFailure());
    settle();

    EXPECT_TRUE(window->state().showingTagSheet);
    EXPECT_EQ(editor->layout(), TagEditorPresenter::Layout::create);
    EXPECT_EQ(editor->uid(), "");
    EXPECT_EQ(editor->uidText(), "UID: No UID scanned");
    EXPECT_NE(editor->createContent(), TagEditorPresenter::CreateContent::nameEntry);
    EXPECT_FALSE(editor->showsSave());
    // The pane behind the sheet stays on its tag while the list has it, on none once it is gone.
    EXPECT_EQ(window->state().selectedTagId, GetParam().selected);
    EXPECT_EQ(pane->uid(), GetParam().paneUid);

    // The device reads a tag after all: that one is the sheet's.
    if (GetParam().refill == Refill::selectedTagGone) {
        device->send({ { "type", "scan_result" }, { "uid", "04 CA FE" } });
        settle();
        EXPECT_EQ(editor->uid(), "04 CA FE");
        EXPECT_EQ(editor->createContent(), TagEditorPresenter::CreateContent::nameEntry);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, TagCreateSheetRefillTest,
    ::testing::Values(RefillCase { "LinkLostAndBack", Refill::linkLostAndBack, 5, "04 AA BB CC" },
        RefillCase { "SelectedTagGone", Refill::selectedTagGone, std::nullopt, "" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
