#include "TavrikLink/Ui/TagEditorView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/support/DeviceStore.hpp"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// What the user adds as the device goes: a tag through Add Tag, or a routine by its title.
enum class Added { tag, routine };
// What became of the device meanwhile.
enum class Meanwhile {
    // Another companion gave it an item of its own under the id the window gave the new one.
    gainedItsOwn,
    // Nothing: it holds nothing under that id.
    nothing,
    // It took the new item as it went out of reach, and its answer was lost.
    tookOurs,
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

    QDialog* tagSheet()
    {
        for (QDialog* dialog : content().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // Add Tag, the scan answers, "Garden gate" typed; Save while the device is away, or as it goes
    // when it takes the tag.
    void addTag()
    {
        clickSidebarRow("Add Tag");
        ASSERT_TRUE(processEventsUntil(
            [&] {
                auto* editor = tagSheet() ? tagSheet()->findChild<TagEditorView*>() : nullptr;
                return editor && editor->nameField()->isVisibleTo(editor);
            },
            deadlineMs));
        QDialog* sheet = tagSheet();
        auto* editor = sheet->findChild<TagEditorView*>();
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

    // What another companion did meanwhile.
    void changeTheDeviceMeanwhile()
    {
        if (GetParam().meanwhile != Meanwhile::gainedItsOwn) {
            return;
        }
        if (GetParam().added == Added::tag) {
            simulator.data.tags.push_back({ newTagId, "04 B7", "Shed" });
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

    std::vector<std::string> shownNames()
    {
        if (GetParam().added == Added::tag) {
            return namesOf(controller->tags(), &TagInfo::name);
        }
        return namesOf(controller->routineSummaries(), &RoutineSummary::label);
    }

    std::vector<std::string> deviceNames()
    {
        if (GetParam().added == Added::tag) {
            return namesOf(simulator.data.tags, &TagInfo::name);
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
    if (GetParam().added == Added::tag) {
        addTag();
    } else {
        addRoutine();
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
        const std::string own = GetParam().added == Added::tag ? "tag:" : "routine:";
        const std::string id = GetParam().added == Added::tag ? " id=5 " : " id=3 ";
        EXPECT_TRUE(std::ranges::none_of(sent, [&](const std::string& command) {
            return command.starts_with(own) && command.find(id) != std::string::npos;
        })) << ::testing::PrintToString(sent);
    }
    if (GetParam().meanwhile == Meanwhile::tookOurs) {
        // Taken already: nothing is created a second time.
        EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& command) {
            return command.find(":create ") != std::string::npos;
        })) << ::testing::PrintToString(sent);
    }
    EXPECT_EQ(shownNames(), deviceNames());
    EXPECT_EQ(controller->tagError(), std::nullopt);
    EXPECT_EQ(controller->routineError(), std::nullopt);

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
        HeldNewItemCase { "RoutineTheDeviceTook", Added::routine, Meanwhile::tookOurs }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
