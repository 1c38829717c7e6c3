/*
 * These tests drive a RoutinePane over the ControllerTest controller and a fake device using QTest
 * key and mouse events. They check three places: the controller's routine details, the window
 * presenter's state, and the commands the device received. Every SetUp loads routine 9, "Morning",
 * with one step and two tags onto the device; a subclass hook can add more data before that load.
 * Most tests select routine 9 through the window presenter before the pane is shown, so the editor
 * opens on it. An edit reaches the controller at once, but reaches the device only after
 * sentAfterDebounce moves the fake scheduler forward.
 */
#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Ui/ScheduleSectionView.hpp"
#include "TavrikLink/Ui/StepEditorSheet.hpp"
#include "TavrikLink/Views/RoutineDetailEditorPresenter.hpp"
#include "TavrikLink/Views/RoutinePanePresenter.hpp"
#include "TavrikLink/Views/ScheduleSectionPresenter.hpp"
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/ui/UiShots.hpp"

#include <QAction>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// True when at least one text contains part as a substring; an empty vector gives false.
bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(
        texts.begin(), texts.end(), [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// Fixture whose SetUp leaves a loaded controller with routine 9 on it; the window presenter is
// shared by the pane and the test.
class RoutinePaneWidgetTest : public ControllerTest {
protected:
    void SetUp() override
    {
        clock.locale = "en_US";
        addDevice();
        device->data.dataVersion = 9;
        // Tag ids 1 and 2; "Door" is the second, which the step sheet's menu later picks by action
        // index 1.
        device->data.tags = { { 1, "04A1B2C3", "Kitchen" }, { 2, "04A1B2C4", "Door" } };
        RoutinePayload routine { 9, "Morning", {}, {}, {} };
        routine.steps = { { 31, 0, 0, "1", 60, "Stretch", 0 } };
        device->data.routines = { routine };
        // Called after the base data is set and before loadFromDevice, so whatever a subclass adds
        // is part of the first load.
        moreOnTheDevice();
        loadFromDevice();
        // An ASSERT failing in SetUp stops the test before its body runs.
        ASSERT_TRUE(controller->hasLoadedData());
        ASSERT_TRUE(controller->routineDetails().contains(9));
    }

    virtual void moreOnTheDevice() { }

    // The 250 ms advance moves the fake clock past the debounce so pending edits go out. The
    // result is the device's whole command history, not just the new commands, which is why tests
    // record a count first.
    std::vector<std::string> sentAfterDebounce()
    {
        scheduler.advance(250ms);
        settle();
        return device->receivedCommands();
    }

    // The routine pane over the controller, as the window shows it.
    std::unique_ptr<RoutinePane> showPane()
    {
        // The pane follows whatever routine the window presenter has selected, so selecting before
        // this call decides what it shows.
        auto pane = std::make_unique<RoutinePane>(RoutinePanePresenter::following(*controller, window),
            new ScheduleSectionPresenter(*controller, window), window);
        pane->resize(700, 600);
        pane->show();
        return pane;
    }

    // No actions are given, so the presenter here only holds selection and draft state for the
    // pane.
    ContentViewPresenter window { ContentViewPresenter::Actions {} };
};

TEST_F(RoutinePaneWidgetTest, EditsTitleAndAddsAStepThroughTheSheet)
{
    window.selectRoutine(9);
    const auto shown = showPane();
    RoutinePane& pane = *shown;
    RoutineDetailEditor* editor = pane.editor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Morning"));

    // The typed text lands after "Morning", giving "Morning walk". The controller holds it at
    // once, but the device only sees it after the debounce.
    QTest::keyClicks(editor->titleField(), QStringLiteral(" walk"));
    EXPECT_EQ(controller->routineDetails().at(9).label, "Morning walk");
    EXPECT_TRUE(anyContains(sentAfterDebounce(), "Morning walk"));

    // Later command checks look only at what was sent after this count, so the earlier title
    // update cannot satisfy them.
    const auto before = device->receivedCommands().size();
    editor->findChild<QPushButton*>(QStringLiteral("addStepButton"))->click();
    StepEditorSheet* sheet = editor->stepSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());

    // Escape leaves the sheet open; a tag from the menu and Done close it and save the step.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    auto* tagMenu = sheet->findChild<QToolButton*>(QStringLiteral("tagMenu"));
    ASSERT_NE(tagMenu, nullptr);
    // Action 1 is "Door", tag id 2, which is why the saved step's tagId is "2".
    tagMenu->menu()->actions().at(1)->trigger();
    EXPECT_EQ(tagMenu->text(), QStringLiteral("Door"));
    sheet->findChild<QLineEdit*>(QStringLiteral("durationField"))->setFocus();
    sheet->findChild<QPushButton*>(QStringLiteral("doneButton"))->click();
    // Once Done is clicked, the editor hands back no sheet.
    EXPECT_EQ(editor->stepSheet(), nullptr);

    const RoutineDetailModel& detail = controller->routineDetails().at(9);
    ASSERT_EQ(detail.steps.size(), 2u);
    EXPECT_EQ(detail.steps.back().tagId, "2");
    const auto commands = sentAfterDebounce();
    ASSERT_GT(commands.size(), before);
    // Only the slice from before onward is searched, so the word must come from the commands that
    // saved the new step.
    EXPECT_TRUE(anyContains(
        std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()), "tag"));
    // Stretch plus the new step give two top-level rows in the hierarchy.
    EXPECT_EQ(pane.editorPresenter().hierarchy().rowCount(), 2);
}

// Adds step 32, "Breathe", with tag "2", so the routine has two root steps, 31 then 32.
class TwoStepRoutinePaneTest : public RoutinePaneWidgetTest {
protected:
    void moreOnTheDevice() override
    {
        device->data.routines.front().steps.push_back({ 32, 1, 0, "2", 60, "Breathe", 0 });
    }
};

TEST_F(TwoStepRoutinePaneTest, AStepMovedFromTheKeyboardReachesTheDevice)
{
    window.selectRoutine(9);
    const auto shown = showPane();
    // The view must be exposed before key events can move its current index.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    ASSERT_NE(shown->editor(), nullptr);
    RoutineHierarchyView* list = shown->editor()->hierarchyView();
    list->setFocus();
    // End makes the last row, Breathe, current, so the Alt+Up that follows moves 32 above 31.
    QTest::keyClick(list, Qt::Key_End);
    ASSERT_EQ(list->currentIndex().row(), 1);
    const auto before = device->receivedCommands().size();
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    // Root steps appear in the order as "root-step:" plus the step id.
    EXPECT_EQ(shown->editorPresenter().hierarchy().hierarchyOrder(),
        (std::vector<std::string> { "root-step:32", "root-step:31" }));

    const auto commands = sentAfterDebounce();
    // A keyboard move has to be saved through the same path as a drag.
    ASSERT_GT(commands.size(), before) << "the move is saved as a drag's is";
    const RoutineDetailModel& detail = controller->routineDetails().at(9);
    ASSERT_EQ(detail.steps.size(), 2u);
    const auto breathe = std::ranges::find_if(detail.steps, [](const auto& step) { return step.stepId == 32; });
    ASSERT_NE(breathe, detail.steps.end());
    // Once the move is saved, Breathe takes position 0 in the controller's details.
    EXPECT_EQ(breathe->position, 0);
}

TEST_F(RoutinePaneWidgetTest, ATitleThatCannotBeSavedGivesWayToTheSavedOneWhenTheFieldIsLeft)
{
    // Two routines named "Morning reset" and "Evening reset" let a typed title collide with the
    // other routine's.
    RoutinePayload evening { 4, "Evening reset", {}, {}, {} };
    evening.steps = { { 41, 0, 0, "2", 60, "Lights", 0 } };
    device->data.routines.front().label = "Morning reset";
    device->data.routines.push_back(evening);
    loadFromDevice();
    window.selectRoutine(9);
    const auto shown = showPane();
    RoutinePane& pane = *shown;
    QLineEdit* title = pane.editor()->titleField();
    auto* message = pane.editor()->findChild<QLabel*>(QStringLiteral("routineTitleMessage"));
    ASSERT_NE(message, nullptr);

    title->setFocus();
    title->selectAll();
    // The typing replaces the selected title one key at a time. The duplicate check ignores case
    // and leading spaces, so "  evening RESE" is savable and the final "T" turns it into a
    // duplicate.
    QTest::keyClicks(title, QStringLiteral("  evening RESET"));
    EXPECT_EQ(title->text(), QStringLiteral("  evening RESET"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("A routine with this title already exists."));
    // The controller keeps the last savable prefix, not the text in the field.
    EXPECT_EQ(controller->routineDetails().at(9).label, "  evening RESE");

    // Return leaves the field, which drops the unsavable text for the saved label and hides the
    // message.
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(title->text(), QStringLiteral("  evening RESE"));
    EXPECT_FALSE(message->isVisible());
    EXPECT_EQ(controller->routineDetails().at(9).label, "  evening RESE");
}

// A title being typed is the user's: the device's data never rewrite it, its text nor its cursor,
// and the field shows them once it is left.
TEST_F(RoutinePaneWidgetTest, ATitleBeingTypedIsNotRewrittenByTheDevicesDataAndShowsThemOnceLeft)
{
    // The window must be active so that focus, and with it "being typed", is real.
    window.selectRoutine(9);
    const auto shown = showPane();
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.get()));
    QLineEdit* title = shown->editor()->titleField();
    title->setFocus();
    // Puts the cursor at the end without selecting, so " wal" makes "Morning wal".
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" wal"));
    settle();

    // Builds a routine_detail message for routine 9 that carries the given label and the same
    // single Stretch step.
    const auto detail = [](const std::string& label) -> Json {
        return { { "type", "routine_detail" }, { "id", 9 }, { "label", label }, { "stepCount", 1 }, { "groupCount", 0 },
            { "startTagIds", Json::array() },
            { "steps", Json::array({ toJson(RoutineStepPayload { 31, 0, 0, "1", 60, "Stretch", 0 }) }) },
            { "groups", Json::array() } };
    };
    // The device took the title, answering each key's edit, then it was renamed there; the device
    // says so.
    for (const std::string& command : device->receivedCommands()) {
        if (command.starts_with("routine:update id=9 label=")) {
            device->send(detail("Morning wal"));
        }
    }
    device->send(detail("Morning run"));
    settle();
    // The window's draft takes the device's label, but the focused field keeps both the typed text
    // and the cursor at its end.
    ASSERT_EQ(window.state().routineDetailDraft->label, "Morning run");
    EXPECT_EQ(title->text(), QStringLiteral("Morning wal"));
    EXPECT_EQ(title->cursorPosition(), title->text().size());

    // Tab leaves the field, and only then does it show the draft's label.
    QTest::keyClick(title, Qt::Key_Tab);
    settle();
    EXPECT_EQ(title->text(), QStringLiteral("Morning run"));
}

// A red line runs along the top edge of the widget, as a validation border draws it.
bool hasRedBorder(QWidget* widget)
{
    // Samples the middle column across the top three rows of the grabbed image. A pixel counts
    // when red is above 150 and green and blue are below 90, so (200, 40, 40) counts and (150, 40,
    // 40) does not.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < 3; ++y) {
        const QColor colour = image.pixelColor(image.width() / 2, y);
        if (colour.red() > 150 && colour.green() < 90 && colour.blue() < 90) {
            return true;
        }
    }
    return false;
}

TEST_F(RoutinePaneWidgetTest, ADuplicateTitleShowsItsMessageWithTheRedBorderOfTheOtherFields)
{
    // A routine titled "Evening", which " evening " duplicates once case and surrounding spaces
    // are ignored.
    device->data.routines.push_back({ 4, "Evening", {}, {}, {} });
    loadFromDevice();
    window.selectRoutine(9);
    const auto shown = showPane();
    RoutinePane& pane = *shown;
    QLineEdit* title = pane.editor()->titleField();
    EXPECT_FALSE(hasRedBorder(title));
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral(" evening "));
    auto* message = pane.editor()->findChild<QLabel*>(QStringLiteral("routineTitleMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("A routine with this title already exists."));
    EXPECT_TRUE(hasRedBorder(title));
    // " evening s" matches no routine, so the message and the border both clear.
    QTest::keyClicks(title, QStringLiteral("s"));
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(hasRedBorder(title));
}

TEST_F(RoutinePaneWidgetTest, ARefusedNewRoutineLeavesThePaneShowingTheRefusal)
{
    // Every command on the routine or steps channel is answered with an error; all other commands
    // get no answer.
    device->answerCommand = [](const std::string& channel, const std::string&) {
        return channel == "routine" || channel == "steps"
            ? std::vector<Json> { { { "type", "error" }, { "message", "Routine store is full" } } }
            : std::vector<Json> {};
    };
    const auto shown = showPane();
    RoutinePane& pane = *shown;
    // The new draft gets an id and is selected before the device is asked, so the pane already
    // shows a stored routine.
    RoutinePanePresenter::beginCreatingRoutine(window);
    RoutinePanePresenter& presenter = pane.presenter();
    presenter.addRoutineStep();
    RoutineDraft draft = presenter.draft();
    draft.label = "Evening";
    draft.steps.front().tagId = "2";
    presenter.editDraft(draft);
    ASSERT_TRUE(window.state().selectedRoutineId);
    const std::uint32_t id = *window.state().selectedRoutineId;
    ASSERT_EQ(presenter.content(), RoutinePanePresenter::Content::storedRoutine);

    // The device refuses it and its data, loaded again, lacks it.
    sentAfterDebounce();
    EXPECT_FALSE(controller->routineDetails().contains(id));
    EXPECT_FALSE(window.state().selectedRoutineId);
    auto* error = pane.findChild<QLabel*>(QStringLiteral("routineErrorText"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Routine store is full"));
    auto* empty = pane.findChild<QLabel*>(QStringLiteral("routineEmptyState"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("Select a routine from the sidebar to view details."));
}

TEST_F(RoutinePaneWidgetTest, NothingIsBuiltPerTagUntilTheStartTagPickerOpens)
{
    window.selectRoutine(9);
    const auto shown = showPane();
    RoutinePane& pane = *shown;
    // Counts every QObject under the pane, so any widget or action built per tag would raise it.
    const auto objects = [&] { return pane.findChildren<QObject*>().size(); };
    const auto before = objects();

    std::vector<TagInfo> many;
    for (std::uint32_t id = 1; id <= 2000; ++id) {
        // Names run from "Tag 99999" for id 1 down to "Tag 98000" for id 2000. Sorted by name, row
        // 0 is id 2000 and row 1 is "Tag 98001", id 1999.
        many.push_back({ id, "04 " + std::to_string(id), "Tag " + std::to_string(100000 - id) });
    }
    device->data.tags = many;
    loadFromDevice();
    ASSERT_EQ(controller->tags().size(), 2000u);
    // Lets any queued refresh from the reload run before the objects are counted again.
    QCoreApplication::processEvents();
    EXPECT_EQ(objects(), before) << "a refresh builds no widget or action per tag";

    // Opened, the picker lists every tag on offer, by name, in a popover of the given size.
    auto* button = pane.scheduleSection()->addStartTagButton();
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    auto* popover = pane.scheduleSection()->findChild<QFrame*>(QStringLiteral("startTagPopover"));
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->width(), 260);
    auto* list = popover->findChild<QListView*>(QStringLiteral("startTagList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), 240);
    ASSERT_EQ(list->model()->rowCount(), 2000);
    const QModelIndex first = list->model()->index(0, 0);
    EXPECT_EQ(first.data().toString(), QStringLiteral("Tag 98000"));
    EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull()) << "each row has the tag symbol";
    saveUiShot(popover, QStringLiteral("start-tag-picker"));

    // A click on a row closes the popover and adds that tag.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(pane.presenter().draft().startTagIds, (std::vector<std::uint32_t> { 1999 }));
}

TEST_F(RoutinePaneWidgetTest, ShowsTheEmptyStateAndBigRoutinesStayCheapToPreview)
{
    // Built without a selection and never shown unless shots are requested.
    RoutinePane empty(RoutinePanePresenter::following(*controller, window),
        new ScheduleSectionPresenter(*controller, window), window);
    EXPECT_EQ(empty.presenter().content(), RoutinePanePresenter::Content::emptyState);

    // A thousand steps in fifty groups: a preview moves rows instead of rebuilding them.
    RoutineDraft big(9, "Big", {}, {}, {});
    for (int group = 0; group < 50; ++group) {
        // Group g has id 1000 + g and position g, and holds 20 steps with ids g*20 + c + 1. Group
        // 49's last step, for example, is 49*20 + 19 + 1 = 1000.
        big.groups.emplace_back(
            Uuid::make(), 1000 + group, group, "Group " + std::to_string(group), RoutineGroupMode::timebox, 900);
        for (int child = 0; child < 20; ++child) {
            RoutineStepDraft step;
            step.stepId = static_cast<std::uint32_t>(group * 20 + child + 1);
            step.parentId = 1000 + group;
            step.position = child;
            step.tagId = "1";
            step.seconds = 30;
            big.steps.push_back(step);
        }
    }
    window.selectRoutine(9);
    empty.presenter().editDraft(big);
    RoutineHierarchyModel& model = empty.editorPresenter().hierarchy();
    // The 50 groups are the top-level rows; their steps are children.
    ASSERT_EQ(model.rowCount(), 50);
    int resets = 0;
    // Each preview and the finish must move rows; any reset of the 50 groups and 1000 steps would
    // show up here.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // The first step of group 1000 is dragged over group 1049, then to the head of group 1020, and
    // dropped there.
    const Uuid dragged = big.steps.front().id;
    model.beginDrag(dragged);
    model.previewDraggedStep(dragged, 1049, 5);
    model.previewDraggedStep(dragged, 1020, 0);
    model.finishDrag(dragged, 1020, 0);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(empty.presenter().draft().childSteps(1020).front().id, dragged);

    // The screenshot is taken only when TAVRIK_UI_SHOTS names a folder.
    const QString shots = qEnvironmentVariable("TAVRIK_UI_SHOTS");
    if (!shots.isEmpty()) {
        empty.resize(700, 640);
        empty.show();
        empty.editor()->hierarchyView()->scrollTo(model.indexOfStep(dragged));
        QCoreApplication::processEvents();
        empty.grab().save(shots + QStringLiteral("/routine-1000-steps.png"));
    }
}

} // namespace
} // namespace tavrik::test
