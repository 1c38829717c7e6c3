#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/support/DeviceStore.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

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

} // namespace
} // namespace tavrik::test
