#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/ScheduleSectionView.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/support/DeviceStore.hpp"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// A Tavrik that goes out of reach as the user works: it may hear some of what the window sends
// before it hears nothing, and keeps what it hears, its answers lost.
class HeldReplayTest : public DeviceAwayTest {
protected:
    // The id the window gives a new tag: 3 and 4 are taken.
    static constexpr std::uint32_t gardenGateId = 5;
    // Another tag the device may give Garden gate's id meanwhile.
    const TagInfo shed { gardenGateId, "04 B7", "Shed" };

    HeldReplayTest()
    {
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            // The reader reads "04 A9" when asked.
            if (channel == "tag" && command == "scan") {
                return std::vector<Json> { { { "type", "scan_pending" } },
                    { { "type", "scan_result" }, { "uid", "04 A9" } } };
            }
            if (deaf) {
                return std::vector<Json> {};
            }
            std::vector<Json> answers = DeviceStore::apply(simulator.data, channel, command);
            if (lastHeard && lastHeard(channel + ":" + command)) {
                deaf = true;
            }
            if (fading) {
                answers.clear();
            }
            return answers;
        };
    }

    // Out of reach: it hears nothing.
    bool deaf = false;
    // Going out of reach: the line ("channel:command") after which it hears nothing more.
    std::function<bool(const std::string& line)> lastHeard;

    void goDeaf()
    {
        fading = true;
        deaf = true;
    }

    // It hears up to the first line that starts so, and nothing after; its answers are lost.
    void goDeafAfter(std::string last)
    {
        fading = true;
        lastHeard = [last = std::move(last)](const std::string& line) { return line.starts_with(last); };
    }

    bool waitForCommandStarting(const std::string& start)
    {
        return processEventsUntil(
            [&] {
                return std::ranges::any_of(simulator.receivedCommands(),
                    [&](const std::string& command) { return command.starts_with(start); });
            },
            deadlineMs);
    }

    // Add Tag, the scan answers, "Garden gate" typed and saved as the device stops hearing: before
    // it hears the tag, or `taken` once it has.
    void saveGardenGate(bool taken = false)
    {
        TagEditorView* editor = openAddTag();
        ASSERT_NE(editor, nullptr);
        typeOver(editor->nameField(), QStringLiteral("Garden gate"));
        if (taken) {
            goDeafAfter("tag:create ");
        } else {
            goDeaf();
        }
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForCommand("tag:create id=5 uid=\"04 A9\" name=\"Garden gate\""))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
        // The window takes the keys again once Add Tag's sheet is gone.
        app->mainWindow().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    }

    // Add Routine, and "Lunch" typed as its title.
    void addLunch()
    {
        clickSidebarRow("Add Routine");
        ASSERT_TRUE(processEventsUntil([&] { return routineEditor() && routineEditor()->isVisible(); }, deadlineMs));
        typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Lunch"));
        ASSERT_TRUE(waitForCommandStarting("routine:create id=3 "))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
    }

    // The device goes out of reach (if it has not), and comes back after `meanwhile`; the window has
    // sent what it held once this returns.
    void bringBack(const std::function<void()>& meanwhile = {})
    {
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        if (meanwhile) {
            meanwhile();
        }
        fading = false;
        deaf = false;
        lastHeard = nullptr;
        sentFrom = simulator.receivedCommands().size();
        comeBack();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForEditsToSettle());
    }

    std::vector<std::string> sentSinceItCameBack() const
    {
        const std::vector<std::string> all = simulator.receivedCommands();
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(sentFrom, all.size())), all.end() };
    }

    // The tag the device holds under Garden gate's UID, if it holds one; only one.
    const TagInfo* gardenGateOnTheDevice() const
    {
        const auto& tags = simulator.data.tags;
        if (std::ranges::count(tags, std::string("04 A9"), &TagInfo::uid) != 1) {
            return nullptr;
        }
        return &*std::ranges::find(tags, std::string("04 A9"), &TagInfo::uid);
    }

    // The device's routines titled so.
    std::vector<const RoutinePayload*> routinesTitled(const std::string& label) const
    {
        std::vector<const RoutinePayload*> found;
        for (const RoutinePayload& routine : simulator.data.routines) {
            if (routine.label == label) {
                found.push_back(&routine);
            }
        }
        return found;
    }

    template <class Item>
    static std::vector<Item> byId(std::vector<Item> items)
    {
        std::ranges::sort(items, {}, &Item::id);
        return items;
    }

    static std::string tagText(const TagInfo& tag) { return std::to_string(tag.id) + " " + tag.uid + " " + tag.name; }

    static std::vector<std::string> tagsText(const std::vector<TagInfo>& tags)
    {
        std::vector<std::string> texts;
        for (const TagInfo& tag : byId(tags)) {
            texts.push_back(tagText(tag));
        }
        return texts;
    }

    std::string deviceTag(std::uint32_t id) const
    {
        const auto found = std::ranges::find(simulator.data.tags, id, &TagInfo::id);
        return found == simulator.data.tags.end() ? "(none)" : tagText(*found);
    }

    // The window lists what the device holds: its tags, its routines by id and title, and its schedules.
    void expectTheWindowShowsTheDevice()
    {
        EXPECT_EQ(tagsText(controller->tags()), tagsText(simulator.data.tags));
        std::vector<std::pair<std::uint32_t, std::string>> shown;
        for (const RoutineSummary& routine : controller->routineSummaries()) {
            shown.emplace_back(routine.id, routine.label);
        }
        std::vector<std::pair<std::uint32_t, std::string>> held;
        for (const RoutinePayload& routine : simulator.data.routines) {
            held.emplace_back(routine.id, routine.label);
        }
        std::ranges::sort(shown);
        std::ranges::sort(held);
        EXPECT_EQ(shown, held);
        EXPECT_EQ(timesOf(controller->schedules()), timesOf(simulator.data.schedules));
    }

    // The schedules by id: their routine, time, days and switch.
    static std::vector<std::string> timesOf(const std::vector<ScheduledRoutine>& schedules)
    {
        std::vector<std::string> times;
        for (const ScheduledRoutine& schedule : byId(schedules)) {
            times.push_back(std::to_string(schedule.id) + ": routine " + std::to_string(schedule.routineId) + " at "
                + schedule.timeText() + " on " + std::to_string(schedule.days) + (schedule.enabled ? "" : " off"));
        }
        return times;
    }

    // Everything reached the device: nothing is told as not saved.
    void expectNothingToldAsNotSaved()
    {
        EXPECT_EQ(controller->tagError(), std::nullopt);
        EXPECT_EQ(controller->routineError(), std::nullopt);
        EXPECT_EQ(controller->scheduleError(), std::nullopt);
        EXPECT_EQ(controller->deviceRefusal(), std::nullopt);
        EXPECT_FALSE(logged("Failed to save")) << ::testing::PrintToString(controller->logEntries());
    }

    // The names on the start-tag chips of the routine shown, one line.
    std::string startTagChipNames()
    {
        QStringList names;
        auto* pane = content().findChild<RoutinePane*>();
        if (!pane || !pane->scheduleSection()) {
            return {};
        }
        for (QWidget* chip : pane->scheduleSection()->startTagChips()) {
            for (auto* label : chip->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) {
                    names << label->text();
                }
            }
        }
        return names.join(QStringLiteral(", ")).toStdString();
    }

    std::size_t sentFrom = 0;
};

// What names the held new tag.
enum class Naming {
    // A step of "Lunch", a routine added as the device goes, its tag chosen in the step's sheet.
    lunchsStep,
    // "Morning"'s start tag, chosen in Add Start Tag's list with the keyboard.
    morningsStartTag,
};

// When the reference is made.
enum class Made {
    // Sent unheard as the device goes.
    asTheLinkDrops,
    // Done in the step's sheet with the device away. (Add Start Tag's list closes as it goes.)
    whileAway,
};

struct NamedTagCase {
    const char* name;
    Naming naming;
    Made made;
    // What became of Garden gate's id meanwhile.
    enum class Id {
        // Free: the device heard nothing of the tag.
        free,
        // The device gave it to a tag of its own, "Shed".
        shed,
        // The device took the tag, its answer lost, before it heard nothing.
        gardenGate,
    } id;
};

void PrintTo(const NamedTagCase& value, std::ostream* out)
{
    *out << value.name;
}

// "Garden gate", a tag saved in Add Tag as the device stops hearing, is named by a step or a start tag
// before the device is back. Once it is, the tag is on the device before anything that names it, and
// every reference follows it to the id the device holds it under: never onto the device's own tag of
// the id the window first gave it.
class HeldNewTagNamedTest : public HeldReplayTest, public ::testing::WithParamInterface<NamedTagCase> {
protected:
    void addLunchWithAGardenGateStep()
    {
        addLunch();
        ASSERT_FALSE(HasFatalFailure());
        QTest::mouseClick(find<QPushButton>(routineEditor(), "addStepButton"), Qt::LeftButton);
        settle();
        QDialog* sheet = active(routineEditor()->stepSheet());
        ASSERT_NE(sheet, nullptr);
        bool chosen = false;
        for (QAction* tag : find<QToolButton>(sheet, "tagMenu")->menu()->actions()) {
            if (tag->text() == QStringLiteral("Garden gate")) {
                tag->trigger();
                chosen = true;
            }
        }
        ASSERT_TRUE(chosen) << "the sheet offers the tag just added";
        auto* instruction = find<QPlainTextEdit>(sheet, "instructionField");
        QTest::mouseClick(instruction->viewport(), Qt::LeftButton);
        QTest::keyClicks(instruction, QStringLiteral("Open the gate"));
        if (GetParam().made == Made::whileAway) {
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(sheet->isVisible()) << "the sheet stays over the connection screen";
        }
        QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
        if (GetParam().made == Made::asTheLinkDrops) {
            ASSERT_TRUE(waitForCommandStarting("steps:create routineId=3 "))
                << ::testing::PrintToString(simulator.receivedCommands());
        }
        settle();
    }

    void chooseGardenGateAsMorningsStartTag()
    {
        clickSidebarRow("Morning");
        auto* button = find<QToolButton>(content().detailPane(), "addStartTag");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        QWidget* popover = active(content().findChild<QWidget*>(QStringLiteral("startTagPopover")));
        ASSERT_NE(popover, nullptr);
        auto* list = find<QListView>(popover, "startTagList");
        ASSERT_NE(list, nullptr);
        int row = 0;
        while (row < list->model()->rowCount()
            && list->model()->index(row, 0).data().toString() != QStringLiteral("Garden gate")) {
            ++row;
        }
        ASSERT_LT(row, list->model()->rowCount()) << "the list offers the tag just added";
        QTest::keyClick(list, Qt::Key_Home);
        for (int down = 0; down < row; ++down) {
            QTest::keyClick(list, Qt::Key_Down);
        }
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(waitForCommandStarting("routine:update id=1 "))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
    }
};

TEST_P(HeldNewTagNamedTest, WhatNamesItFollowsItToItsIdOnTheDevice)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    saveGardenGate(GetParam().id == NamedTagCase::Id::gardenGate);
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam().naming == Naming::lunchsStep) {
        addLunchWithAGardenGateStep();
    } else {
        chooseGardenGateAsMorningsStartTag();
    }
    ASSERT_FALSE(HasFatalFailure());
    bringBack([&] {
        if (GetParam().id == NamedTagCase::Id::shed) {
            simulator.data.tags.push_back(shed);
        }
    });
    ASSERT_FALSE(HasFatalFailure());

    const TagInfo* gate = gardenGateOnTheDevice();
    ASSERT_NE(gate, nullptr) << ::testing::PrintToString(tagsText(simulator.data.tags))
                             << ::testing::PrintToString(sentSinceItCameBack());
    EXPECT_EQ(gate->name, "Garden gate");
    if (GetParam().id == NamedTagCase::Id::shed) {
        EXPECT_NE(gate->id, gardenGateId);
        EXPECT_EQ(deviceTag(gardenGateId), tagText(shed));
    } else {
        EXPECT_EQ(gate->id, gardenGateId);
    }
    const std::uint32_t gateId = gate->id;
    if (GetParam().naming == Naming::lunchsStep) {
        const std::vector<const RoutinePayload*> lunch = routinesTitled("Lunch");
        ASSERT_EQ(lunch.size(), 1u) << ::testing::PrintToString(sentSinceItCameBack());
        ASSERT_EQ(lunch.front()->steps.size(), 1u) << ::testing::PrintToString(sentSinceItCameBack());
        EXPECT_EQ(lunch.front()->steps.front().tagId, std::to_string(gateId))
            << ::testing::PrintToString(sentSinceItCameBack());
        EXPECT_EQ(lunch.front()->steps.front().instruction, "Open the gate");
        const std::uint32_t lunchOnTheDevice = lunch.front()->id;
        EXPECT_EQ(controller->routineDetails().at(lunchOnTheDevice).steps.front().tagId, std::to_string(gateId));
        clickSidebarRow("Lunch");
        ASSERT_NE(routineEditor(), nullptr);
        EXPECT_EQ(shownInRow(0, RoutineHierarchyModel::TagNameRole).toStdString(), "Garden gate");
    } else {
        EXPECT_EQ(deviceRoutine(1).startTagIds, std::vector<std::uint32_t> { gateId })
            << ::testing::PrintToString(sentSinceItCameBack());
        EXPECT_EQ(controller->routineDetails().at(1).startTagIds, std::vector<std::uint32_t> { gateId });
        clickSidebarRow("Morning");
        EXPECT_EQ(startTagChipNames(), "Garden gate");
    }
    expectTheWindowShowsTheDevice();
    expectNothingToldAsNotSaved();
}

INSTANTIATE_TEST_SUITE_P(Program, HeldNewTagNamedTest,
    ::testing::Values(NamedTagCase { "Step", Naming::lunchsStep, Made::asTheLinkDrops, NamedTagCase::Id::free },
        NamedTagCase { "StepWithItsIdTaken", Naming::lunchsStep, Made::asTheLinkDrops, NamedTagCase::Id::shed },
        NamedTagCase { "StepDoneWhileAwayWithItsIdTaken", Naming::lunchsStep, Made::whileAway, NamedTagCase::Id::shed },
        NamedTagCase { "StepOfATagTheDeviceTook", Naming::lunchsStep, Made::asTheLinkDrops, NamedTagCase::Id::gardenGate },
        NamedTagCase { "StartTag", Naming::morningsStartTag, Made::asTheLinkDrops, NamedTagCase::Id::free },
        NamedTagCase { "StartTagWithItsIdTaken", Naming::morningsStartTag, Made::asTheLinkDrops, NamedTagCase::Id::shed }),
    [](const auto& info) { return std::string(info.param.name); });

// What the device took in part before it heard nothing.
enum class Partly {
    // "Lunch" typed as a new routine's title.
    title,
    // A schedule added to "Morning", then its minute set to 30 and its hour to 7. (One the device took
    // at its create alone is in ProgramHeldNewItemTests.)
    schedule,
};

struct TakenInPartCase {
    const char* name;
    Partly item;
    // The last line the device hears.
    const char* lastHeard;
};

void PrintTo(const TakenInPartCase& value, std::ostream* out)
{
    *out << value.name;
}

// A new routine or schedule whose create the device took, with a first part of the changes sent after
// it, as it went out of reach; its answers were lost. Once it is back the item is there once, as the
// window shows it: what remains goes onto the item the device holds, never created a second time.
class TakenInPartTest : public HeldReplayTest, public ::testing::WithParamInterface<TakenInPartCase> {
protected:
    void addMorningsSchedule()
    {
        clickSidebarRow("Morning");
        QTest::mouseClick(find<QPushButton>(&content(), "addSchedule"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(waitForCommand("schedule:create routineId=1 type=recurring hour=8 minute=0 days=127 enabled=1"));
        auto* row = content().findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow1"));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->editButton(), Qt::LeftButton);
        settle();
        typeOver(row->minuteField(), QStringLiteral("30"));
        QTest::keyClick(row->minuteField(), Qt::Key_Return);
        ASSERT_TRUE(waitForCommand("schedule:update id=1 minute=30"))
            << ::testing::PrintToString(simulator.receivedCommands());
        typeOver(row->hourField(), QStringLiteral("7"));
        QTest::keyClick(row->hourField(), Qt::Key_Return);
        ASSERT_TRUE(waitForCommand("schedule:update id=1 hour=7"))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
    }
};

TEST_P(TakenInPartTest, ItIsOnTheDeviceOnceAsTheWindowShowsIt)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    goDeafAfter(GetParam().lastHeard);
    if (GetParam().item == Partly::title) {
        addLunch();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCommandStarting("routine:update id=3 label=\"Lunch\""))
            << ::testing::PrintToString(simulator.receivedCommands());
    } else {
        addMorningsSchedule();
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(deaf) << ::testing::PrintToString(simulator.receivedCommands());
    bringBack();
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<std::string> sent = sentSinceItCameBack();
    EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& command) {
        return command.find(":create ") != std::string::npos;
    })) << ::testing::PrintToString(sent);
    if (GetParam().item == Partly::title) {
        EXPECT_EQ(simulator.data.routines.size(), 3u) << ::testing::PrintToString(sent);
        EXPECT_EQ(routinesTitled("Lunch").size(), 1u) << ::testing::PrintToString(sent);
        clickSidebarRow("Lunch");
        ASSERT_NE(routineEditor(), nullptr);
        EXPECT_EQ(find<QLineEdit>(routineEditor(), "routineTitleField")->text(), QStringLiteral("Lunch"));
    } else {
        ASSERT_EQ(simulator.data.schedules.size(), 1u) << ::testing::PrintToString(sent);
        EXPECT_EQ(simulator.data.schedules.front().routineId, 1u);
        EXPECT_EQ(simulator.data.schedules.front().timeText(), "07:30") << ::testing::PrintToString(sent);
        auto* row = content().findChild<ScheduleCompactRow*>(
            QStringLiteral("scheduleRow%1").arg(simulator.data.schedules.front().id));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->model().schedule().timeText(), "07:30");
    }
    expectTheWindowShowsTheDevice();
    expectNothingToldAsNotSaved();
}

INSTANTIATE_TEST_SUITE_P(Program, TakenInPartTest,
    ::testing::Values(TakenInPartCase { "TitleUpToItsCreate", Partly::title, "routine:create id=3 " },
        TakenInPartCase { "TitleUpToLu", Partly::title, "routine:update id=3 label=\"Lu\"" },
        TakenInPartCase { "ScheduleUpToItsMinute", Partly::schedule, "schedule:update id=1 minute=30" }),
    [](const auto& info) { return std::string(info.param.name); });

// What the device holds under Desk's id, 3, when it is back.
enum class UnderDesksId {
    // Desk was deleted, and the device gave its id to "Shed", another tag.
    shed,
    // A tag of another UID, though named "Desk" too.
    deskOfAnotherUid,
};

struct HeldRenameCase {
    const char* name;
    // Sent as the device stops hearing; or still waiting to go, the name being typed, as the
    // connection screen takes the window.
    bool sent;
    UnderDesksId under;
};

void PrintTo(const HeldRenameCase& value, std::ostream* out)
{
    *out << value.name;
}

// Tag "Desk" renamed "Desk lamp" in its pane as the device goes out of reach. Meanwhile the device's
// tag of Desk's id became another tag, of another UID: the rename never reaches it, neither from the
// replay nor from the name field left open on Desk, and the tag pane tells it by name as not saved.
class HeldTagRenameTest : public HeldReplayTest, public ::testing::WithParamInterface<HeldRenameCase> {
protected:
    TagInfo underDesksId() const
    {
        return GetParam().under == UnderDesksId::shed ? TagInfo { 3, "04 B7", "Shed" } : TagInfo { 3, "04 C3", "Desk" };
    }
};

TEST_P(HeldTagRenameTest, ItNeverReachesAnotherTagOfItsId)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam().sent) {
        goDeaf();
        renameTag("Desk", QStringLiteral("Desk lamp"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCommand("tag:update id=3 name=\"Desk lamp\""))
            << ::testing::PrintToString(simulator.receivedCommands());
    } else {
        clickSidebarRow("Desk");
        auto* pane = content().findChild<TagPaneView*>();
        ASSERT_NE(pane, nullptr);
        typeOver(pane->nameField(), QStringLiteral("Desk lamp"));
    }
    settle();
    const TagInfo other = underDesksId();
    bringBack([&] { *std::ranges::find(simulator.data.tags, 3u, &TagInfo::id) = other; });
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<std::string> sent = sentSinceItCameBack();
    EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& command) { return command.starts_with("tag:"); }))
        << ::testing::PrintToString(sent);
    EXPECT_EQ(deviceTag(3), tagText(other));
    expectTheWindowShowsTheDevice();
    EXPECT_EQ(controller->tagError(), "Not saved on Tavrik, as it no longer holds the tag: tag \u201cDesk lamp\u201d.");
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(controller->scheduleError(), std::nullopt);
    EXPECT_EQ(controller->deviceRefusal(), std::nullopt);

    // Told in the tag pane; and the keys typed next change no tag the user did not choose.
    QTest::keyClicks(keyTarget(&app->mainWindow()), QStringLiteral("zq"));
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(deviceTag(3), tagText(other));
    clickSidebarRow("Door");
    auto* pane = content().findChild<TagPaneView*>();
    ASSERT_NE(pane, nullptr);
    auto* told = find<QLabel>(pane, "tagError");
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isVisible());
    EXPECT_EQ(told->text().toStdString(), controller->tagError().value_or(""));
}

INSTANTIATE_TEST_SUITE_P(Program, HeldTagRenameTest,
    ::testing::Values(HeldRenameCase { "SentWithShedInItsPlace", true, UnderDesksId::shed },
        HeldRenameCase { "SentWithADeskOfAnotherUid", true, UnderDesksId::deskOfAnotherUid },
        HeldRenameCase { "WaitingToGoWithShedInItsPlace", false, UnderDesksId::shed },
        HeldRenameCase { "WaitingToGoWithADeskOfAnotherUid", false, UnderDesksId::deskOfAnotherUid }),
    [](const auto& info) { return std::string(info.param.name); });

// Morning's title typed as the device goes deaf; meanwhile the device deletes Morning and gives its
// id to a routine of its own. The title is told as not saved, never brought onto that routine, and
// the title field lets go of it: the keys typed next change nothing there.
TEST_F(HeldReplayTest, AHeldTitleNeverReachesAnotherRoutineOfItsId)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");
    goDeaf();
    typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Morning run"));
    ASSERT_TRUE(waitForCommand("routine:update id=1 label=\"Morning run\""))
        << ::testing::PrintToString(simulator.receivedCommands());
    settle();
    const RoutinePayload bedtime { 1, "Bedtime", { RoutineStepPayload { 31, 0, 0, "3", 60, "Read book", 0 } }, {}, {} };
    bringBack([&] { *std::ranges::find(simulator.data.routines, 1u, &RoutinePayload::id) = bedtime; });
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<std::string> sent = sentSinceItCameBack();
    EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& command) { return command.starts_with("routine:"); }))
        << ::testing::PrintToString(sent);
    EXPECT_EQ(deviceRoutine(1), bedtime);
    expectTheWindowShowsTheDevice();
    EXPECT_EQ(controller->routineError(),
        "Not saved on Tavrik, as it no longer holds the routine: routine \u201cMorning run\u201d.");

    QTest::keyClicks(keyTarget(&app->mainWindow()), QStringLiteral("zq"));
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(deviceRoutine(1), bedtime);
}

} // namespace
} // namespace tavrik::test
