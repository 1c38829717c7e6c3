#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/support/DeviceStore.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// What the user adds as the device goes: a tag through Add Tag, a routine by its title, or a
// schedule of "Morning" whose hour is then changed.
enum class Added { tag, routine, schedule };
// What became of the device meanwhile.
enum class Meanwhile {
    // Another companion gave it an item of its own under the id the window gave the new one.
    gainedItsOwn,
    // Nothing: it holds nothing under that id.
    nothing,
    // It took the new item as it went out of reach, and its answer was lost.
    tookOurs,
    // It took the new schedule, then stopped hearing before its hour changed.
    tookItsCreate,
};

struct HeldNewItemCase {
    const char* name;
    Added added;
    Meanwhile meanwhile;
};

void PrintTo(const HeldNewItemCase& value, std::ostream* out)
{
    *out << value.name;
}

// A tag saved in the Add Tag sheet while the device is away, or a routine written as the device
// goes out of reach, is held for the device. Meanwhile the device may have given the id the window
// gave it to an item of its own: once the device is back, the new item is created anew under a
// free id, and the device's own item stays as it is.
class HeldNewItemTest : public DeviceAwayTest, public ::testing::WithParamInterface<HeldNewItemCase> {
protected:
    // The device's next ids: tags 3 and 4, routines 1 and 2 are taken.
    static constexpr std::uint32_t newTagId = 5;
    static constexpr std::uint32_t newRoutineId = 3;
    // The device holds no schedule: the window numbers the new one 1, as the device would.
    static constexpr std::uint32_t newScheduleId = 1;

    HeldNewItemTest()
    {
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            // The reader reads "04 A9" when asked.
            if (channel == "tag" && command == "scan") {
                return std::vector<Json> { { { "type", "scan_pending" } },
                    { { "type", "scan_result" }, { "uid", "04 A9" } } };
            }
            if (silent) {
                return std::vector<Json> {};
            }
            std::vector<Json> answers = DeviceStore::apply(simulator.data, channel, command);
            if (fading) {
                answers.clear();
            }
            return answers;
        };
    }

    // Out of reach with the device hearing nothing; `fading` alone: it takes what it hears, its
    // answers lost.
    bool silent = false;

    // Add Tag, the scan answers, "Garden gate" typed; Save while the device is away, or as it goes
    // when it takes the tag.
    void addTag()
    {
        TagEditorView* editor = openAddTag();
        ASSERT_NE(editor, nullptr);
        QDialog* sheet = tagSheet();
        typeOver(editor->nameField(), QStringLiteral("Garden gate"));
        if (GetParam().meanwhile == Meanwhile::tookOurs) {
            fading = true;
            QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
            ASSERT_TRUE(waitForCommand("tag:create id=5 uid=\"04 A9\" name=\"Garden gate\""))
                << ::testing::PrintToString(simulator.receivedCommands());
            goAway();
        } else {
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(sheet->isVisible()) << "the sheet stays open over the connection screen";
            QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        }
        settle();
    }

    // "Lunch" written as the title of a new routine as the device goes out of reach: what the
    // window sends reaches nothing, or is taken with its answers lost.
    void addRoutine()
    {
        clickSidebarRow("Add Routine");
        ASSERT_TRUE(processEventsUntil([&] { return routineEditor() && routineEditor()->isVisible(); }, deadlineMs));
        fading = true;
        silent = GetParam().meanwhile != Meanwhile::tookOurs;
        typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Lunch"));
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const auto commands = simulator.receivedCommands();
                return std::ranges::any_of(
                    commands, [](const std::string& command) { return command.starts_with("routine:create id=3 "); });
            },
            deadlineMs))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
        goAway();
    }

    // A schedule added to "Morning" and its hour changed to 7 as the device goes out of reach.
    void addSchedule()
    {
        clickSidebarRow("Morning");
        fading = true;
        silent = GetParam().meanwhile != Meanwhile::tookOurs && GetParam().meanwhile != Meanwhile::tookItsCreate;
        QTest::mouseClick(find<QPushButton>(&content(), "addSchedule"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(waitForCommand("schedule:create routineId=1 type=recurring hour=8 minute=0 days=127 enabled=1"));
        if (GetParam().meanwhile == Meanwhile::tookItsCreate) {
            silent = true;
        }
        auto* row = content().findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow%1").arg(newScheduleId));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->editButton(), Qt::LeftButton);
        settle();
        typeOver(row->hourField(), QStringLiteral("7"));
        QTest::keyClick(row->hourField(), Qt::Key_Return);
        ASSERT_TRUE(waitForCommand("schedule:update id=1 hour=7"))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
        goAway();
    }

    // What another companion did meanwhile.
    void changeTheDeviceMeanwhile()
    {
        if (GetParam().meanwhile != Meanwhile::gainedItsOwn) {
            return;
        }
        if (GetParam().added == Added::tag) {
            simulator.data.tags.push_back({ newTagId, "04 B7", "Shed" });
        } else if (GetParam().added == Added::schedule) {
            simulator.data.schedules.push_back(recurringSchedule(newScheduleId, 2, 21, 30, 62));
        } else {
            simulator.data.routines.push_back(RoutinePayload {
                newRoutineId, "Bedtime", { RoutineStepPayload { 31, 0, 0, "3", 60, "Read book", 0 } }, {}, {} });
        }
    }

    // The names a list holds, in alphabetical order.
    template <class Item, class Name>
    static std::vector<std::string> namesOf(const std::vector<Item>& items, Name name)
    {
        std::vector<std::string> names;
        for (const Item& item : items) {
            names.push_back(std::invoke(name, item));
        }
        std::ranges::sort(names);
        return names;
    }

    // The device holds the new item once, and its own item of that id as it was.
    bool deviceHoldsBoth()
    {
        const bool gained = GetParam().meanwhile == Meanwhile::gainedItsOwn;
        if (GetParam().added == Added::tag) {
            const auto& tags = simulator.data.tags;
            const auto made = std::ranges::count_if(
                tags, [](const TagInfo& tag) { return tag.name == "Garden gate" && tag.uid == "04 A9"; });
            const auto own = std::ranges::find(tags, newTagId, &TagInfo::id);
            return made == 1 && own != tags.end() && own->name == (gained ? "Shed" : "Garden gate");
        }
        if (GetParam().added == Added::schedule) {
            const auto& schedules = simulator.data.schedules;
            const auto made = std::ranges::count_if(schedules, [](const ScheduledRoutine& schedule) {
                return schedule.routineId == 1 && schedule.timeText() == "07:00";
            });
            const auto own = std::ranges::find(schedules, newScheduleId, &ScheduledRoutine::id);
            if (made != 1 || own == schedules.end()) {
                return false;
            }
            return gained ? *own == recurringSchedule(newScheduleId, 2, 21, 30, 62) : own->timeText() == "07:00";
        }
        const auto& routines = simulator.data.routines;
        const auto made = std::ranges::count(routines, std::string("Lunch"), &RoutinePayload::label);
        const auto own = std::ranges::find(routines, newRoutineId, &RoutinePayload::id);
        if (made != 1 || own == routines.end()) {
            return false;
        }
        if (!gained) {
            return own->label == "Lunch";
        }
        return own->label == "Bedtime" && own->steps.size() == 1 && own->steps.front().instruction == "Read book";
    }

    // A schedule by its routine and time.
    static std::string scheduleName(const ScheduledRoutine& schedule)
    {
        return std::to_string(schedule.routineId) + " " + schedule.timeText();
    }

    std::vector<std::string> shownNames()
    {
        if (GetParam().added == Added::tag) {
            return namesOf(controller->tags(), &TagInfo::name);
        }
        if (GetParam().added == Added::schedule) {
            return namesOf(controller->schedules(), &HeldNewItemTest::scheduleName);
        }
        return namesOf(controller->routineSummaries(), &RoutineSummary::label);
    }

    std::vector<std::string> deviceNames()
    {
        if (GetParam().added == Added::tag) {
            return namesOf(simulator.data.tags, &TagInfo::name);
        }
        if (GetParam().added == Added::schedule) {
            return namesOf(simulator.data.schedules, &HeldNewItemTest::scheduleName);
        }
        return namesOf(simulator.data.routines, &RoutinePayload::label);
    }

    // The commands the device received from the `from`th on.
    std::vector<std::string> receivedSince(std::size_t from)
    {
        const std::vector<std::string> all = simulator.receivedCommands();
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end() };
    }
};

TEST_P(HeldNewItemTest, ANewItemHeldForTheDeviceIsCreatedAnewNeverOverItsOwnItem)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    switch (GetParam().added) {
    case Added::tag:
        addTag();
        break;
    case Added::routine:
        addRoutine();
        break;
    case Added::schedule:
        addSchedule();
        break;
    }
    ASSERT_FALSE(HasFatalFailure());
    fading = false;
    silent = false;
    changeTheDeviceMeanwhile();
    const std::size_t before = simulator.receivedCommands().size();
    comeBack();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(processEventsUntil([&] { return deviceHoldsBoth(); }, deadlineMs))
        << ::testing::PrintToString(deviceNames()) << ::testing::PrintToString(simulator.receivedCommands());
    settle();
    const std::vector<std::string> sent = receivedSince(before);
    if (GetParam().meanwhile == Meanwhile::gainedItsOwn) {
        // Nothing of the new item goes to the device's own item of that id.
        const Added added = GetParam().added;
        const std::string own = added == Added::tag ? "tag:" : added == Added::routine ? "routine:" : "schedule:";
        const std::string id = " id="
            + std::to_string(added == Added::tag ? newTagId
                    : added == Added::routine    ? newRoutineId
                                                 : newScheduleId)
            + " ";
        EXPECT_TRUE(std::ranges::none_of(sent, [&](const std::string& command) {
            return command.starts_with(own) && (command + " ").find(id) != std::string::npos;
        })) << ::testing::PrintToString(sent);
    }
    if (GetParam().meanwhile == Meanwhile::tookOurs || GetParam().meanwhile == Meanwhile::tookItsCreate) {
        // Taken already: nothing is created a second time.
        EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& command) {
            return command.find(":create ") != std::string::npos;
        })) << ::testing::PrintToString(sent);
    }
    EXPECT_EQ(shownNames(), deviceNames());
    EXPECT_EQ(controller->tagError(), std::nullopt);
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(controller->scheduleError(), std::nullopt);
    EXPECT_FALSE(logged("Failed to save")) << ::testing::PrintToString(controller->logEntries());
    if (GetParam().added == Added::schedule) {
        return;
    }

    // The window stays on the item the user added, wherever it went: the keys typed next never
    // change the device's own item.
    const auto& state = window().state();
    if (GetParam().added == Added::tag) {
        // Add Tag's Save leaves the list where it was; a tag chosen is the one added.
        if (state.selectedTagId) {
            EXPECT_EQ(std::ranges::find(controller->tags(), *state.selectedTagId, &TagInfo::id)->name, "Garden gate");
        }
    } else {
        const RoutineSummary* selected = state.selectedRoutineId
            ? &*std::ranges::find(controller->routineSummaries(), *state.selectedRoutineId, &RoutineSummary::id)
            : nullptr;
        EXPECT_EQ(selected ? selected->label : std::string("(none)"), "Lunch");
    }
    const SyncDataEnvelope held = simulator.data;
    QTest::keyClicks(keyTarget(&app->mainWindow()), QStringLiteral("zq"));
    ASSERT_TRUE(waitForEditsToSettle());
    if (GetParam().meanwhile == Meanwhile::gainedItsOwn) {
        if (GetParam().added == Added::tag) {
            EXPECT_EQ(*std::ranges::find(simulator.data.tags, newTagId, &TagInfo::id),
                *std::ranges::find(held.tags, newTagId, &TagInfo::id));
        } else {
            EXPECT_EQ(*std::ranges::find(simulator.data.routines, newRoutineId, &RoutinePayload::id),
                *std::ranges::find(held.routines, newRoutineId, &RoutinePayload::id));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Program, HeldNewItemTest,
    ::testing::Values(HeldNewItemCase { "TagTheDeviceGaveItsIdTo", Added::tag, Meanwhile::gainedItsOwn },
        HeldNewItemCase { "TagWithItsIdFree", Added::tag, Meanwhile::nothing },
        HeldNewItemCase { "TagTheDeviceTook", Added::tag, Meanwhile::tookOurs },
        HeldNewItemCase { "RoutineTheDeviceGaveItsIdTo", Added::routine, Meanwhile::gainedItsOwn },
        HeldNewItemCase { "RoutineWithItsIdFree", Added::routine, Meanwhile::nothing },
        HeldNewItemCase { "RoutineTheDeviceTook", Added::routine, Meanwhile::tookOurs },
        HeldNewItemCase { "ScheduleTheDeviceGaveItsIdTo", Added::schedule, Meanwhile::gainedItsOwn },
        HeldNewItemCase { "ScheduleWithItsIdFree", Added::schedule, Meanwhile::nothing },
        HeldNewItemCase { "ScheduleTheDeviceTook", Added::schedule, Meanwhile::tookOurs },
        HeldNewItemCase { "ScheduleTheDeviceTookBeforeItsHourChanged", Added::schedule, Meanwhile::tookItsCreate }),
    [](const auto& info) { return std::string(info.param.name); });

// Two schedules alike, added as the device stops hearing; meanwhile the device gave the first one's
// id to a schedule of its own. Both are created anew beside it: the first, created where the second
// was numbered, is not taken for the second.
TEST_F(DeviceAwayTest, TwoSchedulesAlikeAddedAsTheDeviceGoesAreBothCreatedBesideItsOwn)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");
    fading = true;
    const auto creates = [&] {
        return std::ranges::count(simulator.receivedCommands(),
            std::string("schedule:create routineId=1 type=recurring hour=8 minute=0 days=127 enabled=1"));
    };
    for (int added = 1; added <= 2; ++added) {
        QTest::mouseClick(find<QPushButton>(&content(), "addSchedule"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return creates() == added; }, deadlineMs));
    }
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    const ScheduledRoutine own = recurringSchedule(1, 2, 21, 30, 62);
    simulator.data.schedules.push_back(own);
    fading = false;
    comeBack();
    ASSERT_FALSE(HasFatalFailure());

    const auto ofMorning = [&] {
        return std::ranges::count_if(simulator.data.schedules,
            [](const ScheduledRoutine& schedule) { return schedule.routineId == 1 && schedule.timeText() == "08:00"; });
    };
    EXPECT_TRUE(processEventsUntil([&] { return ofMorning() == 2; }, deadlineMs));
    EXPECT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(ofMorning(), 2);
    ASSERT_EQ(simulator.data.schedules.size(), 3u);
    EXPECT_EQ(*std::ranges::find(simulator.data.schedules, 1u, &ScheduledRoutine::id), own);
    EXPECT_EQ(controller->schedules().size(), 3u);
    EXPECT_EQ(controller->scheduleError(), std::nullopt);
}

// "Lunch", a routine written as the device stops hearing, whose create reaches nothing. Meanwhile the
// device gives the id the window gave Lunch to a routine of its own.
class HeldNewRoutineTest : public DeviceAwayTest {
protected:
    static constexpr std::uint32_t lunchId = 3;
    const RoutinePayload bedtime { lunchId, "Bedtime", { RoutineStepPayload { 31, 0, 0, "3", 60, "Read book", 0 } }, {},
        {} };
    // A routine of the device's own named "Lunch" too: Lunch cannot be added.
    const RoutinePayload ownLunch { 4, "Lunch", { RoutineStepPayload { 41, 0, 0, "4", 90, "Sandwich", 0 } }, {}, {} };

    // The title typed with the keyboard in the title field, as the device stops hearing.
    void addLunch()
    {
        clickSidebarRow("Add Routine");
        ASSERT_TRUE(processEventsUntil([&] { return routineEditor() && routineEditor()->isVisible(); }, deadlineMs));
        fading = true;
        typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Lunch"));
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return std::ranges::any_of(simulator.receivedCommands(),
                    [](const std::string& command) { return command.starts_with("routine:create id=3 "); });
            },
            deadlineMs))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
    }

    // The device, away, gains its routine 3 (and its own Lunch when `alsoLunch`), and comes back; the
    // window has sent what it held once this returns.
    void bringTheDeviceBack(bool alsoLunch)
    {
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        simulator.data.routines.push_back(bedtime);
        if (alsoLunch) {
            simulator.data.routines.push_back(ownLunch);
        }
        fading = false;
        sentFrom = simulator.receivedCommands().size();
        comeBack();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForEditsToSettle());
    }

    // The routine named Lunch the device holds that is not its own, if any.
    const RoutinePayload* lunchOnTheDevice() const
    {
        for (const RoutinePayload& routine : simulator.data.routines) {
            if (routine.label.starts_with("Lunch") && routine != ownLunch && routine.id != lunchId) {
                return &routine;
            }
        }
        return nullptr;
    }

    // Since the device came back.
    std::vector<std::string> sentSinceItCameBack() const
    {
        const std::vector<std::string> all = simulator.receivedCommands();
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(sentFrom, all.size())), all.end() };
    }

    // Nothing the window sent since names routine 3, the device's own.
    void expectNothingSentToItsOwnRoutine() const
    {
        const std::vector<std::string> sent = sentSinceItCameBack();
        EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& command) {
            return command.find("routineId=3 ") != std::string::npos || command.starts_with("routine:update id=3 ")
                || command.starts_with("routine:delete id=3");
        })) << ::testing::PrintToString(sent);
    }

    std::size_t sentFrom = 0;
};

// The sheets the user may leave open on Lunch.
enum class OpenSheet {
    // Add Step, the tag chosen; then 2:45 and "Soup".
    newStep,
    // The same step saved by Done, then opened again.
    savedStep,
    // Add Group; then "Laundry" with a limit of 8:00.
    group,
};

struct OpenSheetCase {
    const char* name;
    OpenSheet sheet;
    // The device holds a Lunch of its own too: Lunch cannot be added.
    bool lunchCannotBeAdded;
};

void PrintTo(const OpenSheetCase& value, std::ostream* out)
{
    *out << value.name;
}

class HeldNewRoutineSheetTest : public HeldNewRoutineTest, public ::testing::WithParamInterface<OpenSheetCase> {
protected:
    QDialog* openTheSheet()
    {
        if (GetParam().sheet == OpenSheet::group) {
            QTest::mouseClick(find<QPushButton>(routineEditor(), "addGroupButton"), Qt::LeftButton);
            settle();
            return active(routineEditor()->groupSheet());
        }
        QTest::mouseClick(find<QPushButton>(routineEditor(), "addStepButton"), Qt::LeftButton);
        settle();
        QDialog* sheet = active(routineEditor()->stepSheet());
        if (!sheet) {
            return nullptr;
        }
        for (QAction* tag : find<QToolButton>(sheet, "tagMenu")->menu()->actions()) {
            if (tag->text() == QStringLiteral("Desk")) {
                tag->trigger();
            }
        }
        if (GetParam().sheet == OpenSheet::savedStep) {
            QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
            EXPECT_TRUE(processEventsUntil(
                [&] {
                    return std::ranges::any_of(simulator.receivedCommands(),
                        [](const std::string& command) { return command.starts_with("steps:create routineId=3 "); });
                },
                deadlineMs))
                << ::testing::PrintToString(simulator.receivedCommands());
            settle();
            openHierarchyRow(0);
            sheet = active(routineEditor()->stepSheet());
        }
        return sheet;
    }

    void typeIntoTheSheet(QDialog* sheet)
    {
        if (GetParam().sheet == OpenSheet::group) {
            typeOver(find<QLineEdit>(sheet, "groupNameField"), QStringLiteral("Laundry"));
            typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("8:00"));
            return;
        }
        typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
        auto* instruction = find<QPlainTextEdit>(sheet, "instructionField");
        QTest::mouseClick(instruction->viewport(), Qt::LeftButton);
        QTest::keyClicks(instruction, QStringLiteral("Soup"));
    }

    // Lunch holds what was typed in the sheet.
    bool lunchHoldsTheSheet() const
    {
        const RoutinePayload* lunch = lunchOnTheDevice();
        if (!lunch) {
            return false;
        }
        if (GetParam().sheet == OpenSheet::group) {
            return lunch->groups.size() == 1 && lunch->groups.front().label == "Laundry"
                && lunch->groups.front().timeLimitSeconds == 480;
        }
        return lunch->steps.size() == 1 && lunch->steps.front().tagId == "3" && lunch->steps.front().seconds == 165
            && lunch->steps.front().instruction == "Soup";
    }
};

// A step's or group's sheet left open on Lunch follows it to the id it is created under when the
// device is back: its Done reaches Lunch there, never the device's own routine 3. Where Lunch cannot
// be added, the sheet goes, and what it held is told as not saved.
TEST_P(HeldNewRoutineSheetTest, ASheetOpenOnItFollowsIt)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    addLunch();
    ASSERT_FALSE(HasFatalFailure());
    // The sheet is deleted once it closes.
    const QPointer<QDialog> sheet = openTheSheet();
    ASSERT_NE(sheet, nullptr);
    bringTheDeviceBack(GetParam().lunchCannotBeAdded);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<RoutinePayload> back = simulator.data.routines;

    if (GetParam().lunchCannotBeAdded) {
        EXPECT_TRUE(processEventsUntil([&] { return !sheet || !sheet->isVisible(); }, deadlineMs))
            << "the sheet of a routine that could not be added goes";
        settle();
        auto* told = find<QLabel>(&content(), "routineErrorText");
        ASSERT_NE(told, nullptr);
        EXPECT_TRUE(told->isVisible());
        const std::string words = told->text().toStdString();
        EXPECT_NE(words.find("Not saved on Tavrik"), std::string::npos) << words;
        EXPECT_NE(words.find(GetParam().sheet == OpenSheet::group ? "group \u201cGroup\u201d" : "a step"), std::string::npos)
            << words;
        EXPECT_NE(words.find("\u201cLunch\u201d"), std::string::npos) << words;
        EXPECT_EQ(simulator.data.routines, back);
        return;
    }

    ASSERT_NE(lunchOnTheDevice(), nullptr) << ::testing::PrintToString(simulator.receivedCommands());
    ASSERT_TRUE(sheet && sheet->isVisible());
    typeIntoTheSheet(sheet);
    QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return lunchHoldsTheSheet(); }, deadlineMs))
        << ::testing::PrintToString(sentSinceItCameBack());
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_EQ(deviceRoutine(lunchId), bedtime);
    expectNothingSentToItsOwnRoutine();
    EXPECT_EQ(controller->routineError(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Program, HeldNewRoutineSheetTest,
    ::testing::Values(OpenSheetCase { "NewStepsSheet", OpenSheet::newStep, false },
        OpenSheetCase { "SavedStepsSheet", OpenSheet::savedStep, false },
        OpenSheetCase { "GroupSheet", OpenSheet::group, false },
        OpenSheetCase { "NewStepsSheetOfARoutineThatCannotBeAdded", OpenSheet::newStep, true },
        OpenSheetCase { "SavedStepsSheetOfARoutineThatCannotBeAdded", OpenSheet::savedStep, true },
        OpenSheetCase { "GroupSheetOfARoutineThatCannotBeAdded", OpenSheet::group, true }),
    [](const auto& info) { return std::string(info.param.name); });

// The keyboard stays in Lunch's title field where the device holds it now: what is typed next
// renames Lunch, never the device's own routine 3.
TEST_F(HeldNewRoutineTest, TheTitleBeingTypedFollowsIt)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    addLunch();
    ASSERT_FALSE(HasFatalFailure());
    bringTheDeviceBack(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(lunchOnTheDevice(), nullptr) << ::testing::PrintToString(simulator.receivedCommands());

    QTest::keyClicks(keyTarget(&app->mainWindow()), QStringLiteral(" box"));
    EXPECT_TRUE(
        processEventsUntil([&] { return lunchOnTheDevice() && lunchOnTheDevice()->label == "Lunch box"; }, deadlineMs))
        << ::testing::PrintToString(sentSinceItCameBack());
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(deviceRoutine(lunchId), bedtime);
    expectNothingSentToItsOwnRoutine();
}

// "Delete Routine?" asked of Lunch and answered once the device is back deletes Lunch where the
// device holds it, never the device's own routine 3.
TEST_F(HeldNewRoutineTest, ItsDeleteQuestionFollowsIt)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    addLunch();
    ASSERT_FALSE(HasFatalFailure());
    QTest::mouseClick(find<QPushButton>(routineEditor(), "deleteRoutineButton"), Qt::LeftButton);
    settle();
    ASSERT_NE(shownQuestion(), nullptr);
    bringTheDeviceBack(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(lunchOnTheDevice(), nullptr) << ::testing::PrintToString(simulator.receivedCommands());

    press(QStringLiteral("Delete"));
    EXPECT_TRUE(processEventsUntil([&] { return lunchOnTheDevice() == nullptr; }, deadlineMs))
        << ::testing::PrintToString(sentSinceItCameBack());
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(deviceRoutine(lunchId), bedtime);
    expectNothingSentToItsOwnRoutine();
}

// "Garden gate", a tag saved in Add Tag as the device stops hearing, whose create reaches nothing.
// Meanwhile the device gives the id the window gave it to a tag of its own.
class HeldNewTagTest : public DeviceAwayTest {
protected:
    static constexpr std::uint32_t gardenGateId = 5;
    const TagInfo shed { gardenGateId, "04 B7", "Shed" };

    HeldNewTagTest()
    {
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (channel == "tag" && command == "scan") {
                return std::vector<Json> { { { "type", "scan_pending" } },
                    { { "type", "scan_result" }, { "uid", "04 A9" } } };
            }
            return fading ? std::vector<Json> {} : DeviceStore::apply(simulator.data, channel, command);
        };
    }

    // The tag the device holds under Garden gate's UID, if any.
    const TagInfo* gardenGateOnTheDevice() const
    {
        const auto found = std::ranges::find(simulator.data.tags, std::string("04 A9"), &TagInfo::uid);
        return found == simulator.data.tags.end() ? nullptr : &*found;
    }
};

// The tag pane open on Garden gate, the keyboard in its name field, follows it to the id it is
// created under when the device is back: what is typed next renames Garden gate there, never the
// device's own tag of the id the window first gave it.
TEST_F(HeldNewTagTest, ThePaneOpenOnItFollowsIt)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    TagEditorView* editor = openAddTag();
    ASSERT_NE(editor, nullptr);
    typeOver(editor->nameField(), QStringLiteral("Garden gate"));
    fading = true;
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCommand("tag:create id=5 uid=\"04 A9\" name=\"Garden gate\""))
        << ::testing::PrintToString(simulator.receivedCommands());
    settle();
    clickSidebarRow("Garden gate");
    // The window takes the keys again once Add Tag's sheet is gone.
    app->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    auto* pane = content().findChild<TagPaneView*>();
    ASSERT_NE(pane, nullptr);
    QTest::mouseClick(pane->nameField(), Qt::LeftButton);
    QTest::keyClick(pane->nameField(), Qt::Key_End);
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    simulator.data.tags.push_back(shed);
    fading = false;
    comeBack();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForEditsToSettle());
    ASSERT_NE(gardenGateOnTheDevice(), nullptr) << ::testing::PrintToString(simulator.receivedCommands());
    ASSERT_NE(gardenGateOnTheDevice()->id, gardenGateId);
    EXPECT_EQ(pane->uidField()->text(), QStringLiteral("04 A9"));

    QTest::keyClicks(keyTarget(&app->mainWindow()), QStringLiteral(" door"));
    EXPECT_TRUE(processEventsUntil(
        [&] { return gardenGateOnTheDevice() && gardenGateOnTheDevice()->name == "Garden gate door"; }, deadlineMs))
        << ::testing::PrintToString(simulator.receivedCommands());
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(*std::ranges::find(simulator.data.tags, gardenGateId, &TagInfo::id), shed);
    EXPECT_EQ(pane->nameField()->text(), QStringLiteral("Garden gate door"));
}

// "Delete Schedule?" asked of a schedule added to "Morning" as the device stops hearing, and
// answered once the device is back. Meanwhile the device gave the id the window gave the schedule to
// a schedule of its own, of Morning too: the answer deletes the schedule the user added where the
// device holds it, never the device's own.
TEST_F(DeviceAwayTest, ADeleteQuestionOfAHeldNewScheduleFollowsIt)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Morning");
    fading = true;
    QTest::mouseClick(find<QPushButton>(&content(), "addSchedule"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(waitForCommand("schedule:create routineId=1 type=recurring hour=8 minute=0 days=127 enabled=1"));
    auto* row = content().findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow1"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(shownQuestion(), nullptr);
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    const ScheduledRoutine own = recurringSchedule(1, 1, 21, 30, 62);
    simulator.data.schedules.push_back(own);
    fading = false;
    comeBack();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForEditsToSettle());
    ASSERT_EQ(simulator.data.schedules.size(), 2u) << ::testing::PrintToString(simulator.receivedCommands());

    press(QStringLiteral("Delete"));
    EXPECT_TRUE(processEventsUntil([&] { return simulator.data.schedules.size() == 1; }, deadlineMs))
        << ::testing::PrintToString(simulator.receivedCommands());
    ASSERT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(simulator.data.schedules, std::vector<ScheduledRoutine> { own })
        << ::testing::PrintToString(simulator.receivedCommands());
}

} // namespace
} // namespace tavrik::test
