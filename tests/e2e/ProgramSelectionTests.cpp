#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// How the data on screen are read again: the same Tavrik back after a short absence, Cancel in the
// quit's question as it stops hearing, Disconnect Tavrik and its return, another Tavrik found
// instead, the same Tavrik refusing the edit, or back without the chosen tag and routine.
enum class Road { absence, quitCancel, disconnect, another, refusal, gone };
// Where the keyboard is as that happens: the name field of a tag, the title field of a routine, or
// the step list on a routine's step; never on the first item.
enum class Pane { tagName, routineTitle, stepList };

struct SelectionCase {
    std::string name;
    Road road;
    Pane pane;
};

void PrintTo(const SelectionCase& value, std::ostream* out)
{
    *out << value.name;
}

// Tavrik A holds tags Desk (3) and Door (4) and routines Morning (1) and Evening (2, two steps, the
// first on Door); another Tavrik, B, holds items under the same ids: tags Garage and Gate, routines
// Workshop and Garden.
class SelectionAcrossReloadTest : public TwoTavrikTest, public ::testing::WithParamInterface<SelectionCase> {
protected:
    SelectionAcrossReloadTest()
    {
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        simulator.data.routines[1].steps.push_back(RoutineStepPayload { 22, 1, 0, "3", 60, "Journal", 0 });
        // Door is Evening's alone, so that both can go from A's data together.
        simulator.data.routines[0].steps[1].tagId = "3";
        other = simulator.data;
        other.tags = { { 3, "04 B1", "Garage" }, { 4, "04 B2", "Gate" } };
        other.routines = {
            RoutinePayload { 1, "Workshop", { RoutineStepPayload { 11, 0, 0, "3", 60, "Oil chain", 0 } }, {}, {} },
            RoutinePayload { 2, "Garden",
                { RoutineStepPayload { 21, 0, 0, "4", 60, "Water", 0 },
                    RoutineStepPayload { 22, 1, 0, "3", 60, "Weed", 0 } },
                {}, {} },
        };
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (fading) {
                return std::vector<Json> {};
            }
            if (!refuse.empty() && (channel + ":" + command).starts_with(refuse)) {
                refuse.clear();
                return std::vector<Json> { { { "type", "error" }, { "message", "Tavrik is busy" } } };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
    }

    // The edit the device refuses, the first time it comes.
    std::string refuse;

    TagPaneView* tagPane() { return content().findChild<TagPaneView*>(); }

    // The user chooses the item that is not the first and puts the keyboard in it: " sink" typed at
    // the end of the tag's name or the routine's title, or the step list on the second step.
    void chooseAndEdit()
    {
        switch (GetParam().pane) {
        case Pane::tagName: {
            clickSidebarRow("Door");
            ASSERT_NE(tagPane(), nullptr);
            QLineEdit* name = tagPane()->nameField();
            QTest::mouseClick(name, Qt::LeftButton);
            QTest::keyClick(name, Qt::Key_End);
            QTest::keyClicks(name, QStringLiteral(" sink"));
            return;
        }
        case Pane::routineTitle: {
            clickSidebarRow("Evening");
            QLineEdit* title = routineEditor()->titleField();
            QTest::mouseClick(title, Qt::LeftButton);
            QTest::keyClick(title, Qt::Key_End);
            QTest::keyClicks(title, QStringLiteral(" sink"));
            return;
        }
        case Pane::stepList: {
            clickSidebarRow("Evening");
            RoutineHierarchyView* list = routineEditor()->hierarchyView();
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Home);
            QTest::keyClick(list, Qt::Key_Down);
            EXPECT_EQ(list->currentIndex().row(), 1);
            return;
        }
        }
    }

    // The edit as the device receives it; none from the step list.
    std::string edit() const
    {
        switch (GetParam().pane) {
        case Pane::tagName:
            return "tag:update id=4 name=\"Door sink\"";
        case Pane::routineTitle:
            return "routine:update id=2 label=\"Evening sink\"";
        case Pane::stepList:
            return {};
        }
        return {};
    }

    bool reloadedAfterRefusal() const
    {
        return logged("Loading Tavrik data again after a refused change") && !controller->syncMode();
    }

    void readAgain()
    {
        switch (GetParam().road) {
        case Road::absence:
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            comeBack();
            return;
        case Road::quitCancel:
            // Nothing reaches the device from the edit on; the quit asks once it has waited for it.
            QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Q, Qt::ControlModifier);
            ASSERT_TRUE(processEventsUntil([&] { return shownQuestion() != nullptr; }, deadlineMs));
            fading = false;
            press(QStringLiteral("Cancel"));
            ASSERT_TRUE(processEventsUntil(
                [&] { return controller->hasLoadedData() && !controller->syncMode() && waitForCommand(edit()); },
                deadlineMs));
            settle();
            // As the desktop gives the window its keyboard back once the question has closed.
            app->mainWindow().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
            return;
        case Road::disconnect:
            QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
            ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
            settle();
            return;
        case Road::another:
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            anotherDeviceAppears();
            return;
        case Road::refusal:
            ASSERT_TRUE(processEventsUntil([&] { return reloadedAfterRefusal(); }, deadlineMs));
            settle();
            return;
        case Road::gone:
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            std::erase_if(simulator.data.tags, [](const TagInfo& tag) { return tag.id == 4; });
            std::erase_if(simulator.data.routines, [](const RoutinePayload& routine) { return routine.id == 2; });
            comeBack();
            return;
        }
    }

    // What the user does next from the keyboard: from a field, "zq", Tab, "zq"; in the step list,
    // Delete.
    void typeOn()
    {
        QWidget* target = keyTarget(&app->mainWindow());
        if (GetParam().pane == Pane::stepList) {
            QTest::keyClick(target, Qt::Key_Delete);
        } else {
            QTest::keyClicks(target, QStringLiteral("zq"));
            QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Tab);
            QTest::keyClicks(keyTarget(&app->mainWindow()), QStringLiteral("zq"));
        }
        EXPECT_TRUE(waitForEditsToSettle());
    }

    // Whether the data read again hold nothing the user chose.
    bool nothingChosen() const { return GetParam().road == Road::another || GetParam().road == Road::gone; }

    // The edits received from `from` on that may change an item the user did not choose: any, when
    // the data hold none; else any of A's but Door and Evening (Evening's first step is checked in
    // its data).
    std::vector<std::string> strayEdits(std::size_t from)
    {
        const bool noneChosen = nothingChosen();
        std::vector<std::string> stray;
        const auto commands = simulator.receivedCommands();
        for (std::size_t index = from; index < commands.size(); ++index) {
            const std::string& command = commands[index];
            if (command.starts_with("system:") || command.starts_with("clock:")) {
                continue;
            }
            const std::string channel = command.substr(0, command.find(':'));
            const auto words = DeviceStore::arguments(command.substr(channel.size() + 1));
            const auto is = [&](const char* word, const char* value) {
                const auto found = words.find(word);
                return found != words.end() && found->second == value;
            };
            const bool chosen = !noneChosen
                && ((channel == "tag" && is("id", "4")) || (channel == "routine" && is("id", "2"))
                    || (channel == "steps" && is("routineId", "2")));
            if (!chosen) {
                stray.push_back(command);
            }
        }
        return stray;
    }

    // The widget of the tag or routine pane that holds the keyboard, if one does.
    QWidget* paneKeyboard()
    {
        for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
            if (qobject_cast<TagPaneView*>(widget) || qobject_cast<RoutinePane*>(widget)) {
                return QApplication::focusWidget();
            }
        }
        return nullptr;
    }
};

// Whichever way the data on screen are read again, the keys the user types next change only the item
// they chose: the same Tavrik's data show it still selected; data without it (another Tavrik's, or
// the same one's once it is gone) show nothing selected, and no field or list of the panes keeps the
// keyboard.
TEST_P(SelectionAcrossReloadTest, KeysTypedAfterTheDataAreReadAgainReachOnlyTheChosenItem)
{
    const Road road = GetParam().road;
    const Pane pane = GetParam().pane;
    if (road == Road::refusal) {
        refuse = pane == Pane::tagName ? "tag:update id=4 name=" : "routine:update id=2 label=";
    }
    start();
    ASSERT_FALSE(HasFatalFailure());
    const SyncDataEnvelope aBefore = simulator.data;
    fading = road == Road::quitCancel;
    chooseAndEdit();
    ASSERT_FALSE(HasFatalFailure());
    if (!edit().empty() && road != Road::quitCancel) {
        ASSERT_TRUE(waitForCommand(edit())) << ::testing::PrintToString(simulator.receivedCommands());
    }
    readAgain();
    ASSERT_FALSE(HasFatalFailure());

    const auto& state = window().state();
    if (nothingChosen()) {
        EXPECT_EQ(state.selectedTagId, std::nullopt);
        EXPECT_EQ(state.selectedRoutineId, std::nullopt);
        EXPECT_EQ(paneKeyboard(), nullptr) << "a field or list of the panes keeps the keyboard";
    } else if (pane == Pane::tagName) {
        EXPECT_EQ(state.selectedPane, ContentViewPresenter::SidebarPane::tags);
        EXPECT_EQ(state.selectedTagId, std::optional<std::uint32_t>(4));
        ASSERT_NE(tagPane(), nullptr);
        EXPECT_TRUE(tagPane()->nameField()->text().startsWith(QStringLiteral("Door")))
            << tagPane()->nameField()->text().toStdString();
    } else {
        EXPECT_EQ(state.selectedPane, ContentViewPresenter::SidebarPane::routines);
        EXPECT_EQ(state.selectedRoutineId, std::optional<std::uint32_t>(2));
        EXPECT_TRUE(routineEditor()->titleField()->text().startsWith(QStringLiteral("Evening")))
            << routineEditor()->titleField()->text().toStdString();
    }

    const std::size_t before = simulator.receivedCommands().size();
    typeOn();
    EXPECT_EQ(strayEdits(before), std::vector<std::string> {});
    if (road == Road::another) {
        EXPECT_EQ(editsTo("other"), std::vector<std::string> {});
        EXPECT_EQ(simulator.data.tags, other.tags);
        EXPECT_EQ(simulator.data.routines, other.routines);
        return;
    }
    // A's other items are as they were, and none was made.
    EXPECT_EQ(simulator.data.tags.front(), aBefore.tags.front());
    EXPECT_EQ(deviceRoutine(1), aBefore.routines.front());
    if (road == Road::gone) {
        EXPECT_EQ(simulator.data.tags.size(), 1u);
        EXPECT_EQ(simulator.data.routines.size(), 1u);
        return;
    }
    EXPECT_EQ(deviceRoutine(2).steps.front(), aBefore.routines[1].steps.front());
}

std::vector<SelectionCase> selectionCases()
{
    const std::pair<Road, const char*> roads[]
        = { { Road::absence, "AfterAShortAbsence" }, { Road::quitCancel, "AfterCancelInTheQuitQuestion" },
              { Road::disconnect, "AfterDisconnectAndReturn" }, { Road::another, "WhenAnotherTavrikIsLoaded" },
              { Road::refusal, "AfterARefusal" }, { Road::gone, "WhenItIsGoneOnReturn" } };
    const std::pair<Pane, const char*> panes[]
        = { { Pane::tagName, "TagName" }, { Pane::routineTitle, "RoutineTitle" }, { Pane::stepList, "StepList" } };
    std::vector<SelectionCase> cases;
    for (const auto& [pane, paneName] : panes) {
        for (const auto& [road, roadName] : roads) {
            // A refusal answers an edit; the step list makes none. The quit waits for the device's
            // answer bound in real time: one row per field.
            if ((road == Road::refusal || road == Road::quitCancel) && pane == Pane::stepList) {
                continue;
            }
            cases.push_back({ std::string(paneName) + roadName, road, pane });
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Program, SelectionAcrossReloadTest, ::testing::ValuesIn(selectionCases()),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tavrik::test
