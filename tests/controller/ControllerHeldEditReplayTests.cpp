#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/DeviceStore.hpp"

#include "TavrikCore/Routine/RoutineDraft.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// A loaded Tavrik that keeps what it is told goes out of range while the user renames more of its
// tags than one turn applies; once it is back, the renames go out a slice at a turn. Whatever
// happens meanwhile, none is lost, none reaches another Tavrik, and they go out in the order they
// were made, before anything the user does next.
class ControllerHeldEditReplayTest : public ControllerTest {
protected:
    static constexpr std::uint32_t heldCount = TavrikBleCentral::loadSlice.steps + 6;
    static constexpr std::uint32_t firstSliceCount = TavrikBleCentral::loadSlice.steps;

    void SetUp() override
    {
        FakeTavrik& tavrik = addDevice();
        for (std::uint32_t id = 1; id <= heldCount; ++id) {
            char uid[8];
            std::snprintf(uid, sizeof uid, "04 %02X", static_cast<unsigned>(id));
            tavrik.data.tags.push_back({ id, uid, tagName(id) });
        }
        tavrik.data.routines = {
            RoutinePayload { 1, "Morning",
                { RoutineStepPayload { 11, 0, 0, "1", 120, "Stretch", 0 },
                    RoutineStepPayload { 12, 0, 10, "2", 30, "Sweep", 0 } },
                { RoutineGroupPayload { 10, 1, "Quick tidy", RoutineGroupMode::timebox, 300 } }, {} },
        };
        tavrik.answerCommand = [this](const std::string& channel, const std::string& command) {
            return DeviceStore::apply(device->data, channel, command);
        };
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        ASSERT_TRUE(controller->hasLoadedData());
    }

    static std::string tagName(std::uint32_t id) { return "Tag " + std::to_string(id); }
    static std::string heldName(std::uint32_t id) { return "Held " + std::to_string(id); }
    static std::string renameCommand(std::uint32_t id, const std::string& name)
    {
        return "tag:update id=" + std::to_string(id) + " name=\"" + name + "\"";
    }
    // A held rename in the words the window tells it.
    static std::string renameWords(std::uint32_t id)
    {
        return "tag \u201c" + tagName(id) + "\u201d renamed \u201c" + heldName(id) + "\u201d";
    }

    void goAway()
    {
        central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
        central.removePeripheral(device->peripheral());
        settle();
        ASSERT_FALSE(controller->hasLoadedData());
    }

    // Every tag renamed while the device is away, in id order.
    void renameEveryTagWhileAway()
    {
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        for (std::uint32_t id = 1; id <= heldCount; ++id) {
            controller->updateTag(id, heldName(id));
        }
        ASSERT_EQ(controller->unsentEdits().size(), heldCount);
    }

    // Runs `action` as the returned device's data are taken in and its held edits begin to go out.
    void asTheEditsBeginToGoOut(std::function<void()> action)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(
            controller.get(), &TavrikBleCentral::logChanged, [this, connection, action = std::move(action)] {
                if (controller->logItems().back().text == "Sending the changes made while Tavrik was away") {
                    QObject::disconnect(*connection);
                    action();
                }
            });
    }

    // Runs `action` in the turn after the one that took the returned device's data in: a slice of
    // the held edits has been applied, and the rest waits.
    void inTheTurnAfterTheData(std::function<void()> action)
    {
        asTheEditsBeginToGoOut([this, action = std::move(action)] { scheduler.schedule(0ms, action); });
    }

    void comeBack()
    {
        central.addPeripheral(device->peripheral());
        scheduler.advance(1s);
        scheduler.advance(CommandPath::debounceDelay);
    }

    // The tag renames a device received from its `from`th command on.
    static std::vector<std::string> renamesSince(const FakeTavrik& tavrik, std::size_t from)
    {
        const std::vector<std::string> all = tavrik.receivedCommands();
        std::vector<std::string> renames;
        std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(),
            std::back_inserter(renames), [](const std::string& command) { return command.starts_with("tag:update"); });
        return renames;
    }

    // Every held rename, in the order the user made them.
    static std::vector<std::string> everyHeldRename()
    {
        std::vector<std::string> renames;
        for (std::uint32_t id = 1; id <= heldCount; ++id) {
            renames.push_back(renameCommand(id, heldName(id)));
        }
        return renames;
    }

    // The words of the renames the first slice leaves for later turns.
    static std::vector<std::string> wordsOfTheRest()
    {
        std::vector<std::string> words;
        for (std::uint32_t id = firstSliceCount + 1; id <= heldCount; ++id) {
            words.push_back(renameWords(id));
        }
        return words;
    }

    std::vector<std::string> shownTagNames() const
    {
        std::vector<std::string> names;
        for (const TagInfo& tag : controller->tags()) {
            names.push_back(tag.name);
        }
        return names;
    }
};

// A routine edit made while the device was away sends what it changed: a step's duration or a
// group's name is one update, not a move for every step; moving a step sends the moves.
TEST_F(ControllerHeldEditReplayTest, AHeldRoutineEditSendsWhatItChanged)
{
    // A step by its node id, the first of its device fields, in a draft, the device's or the window's.
    const auto stepOf = [](auto& steps, std::uint32_t id) -> auto&
    {
        return *std::ranges::find_if(steps, [id](const auto& step) { return std::get<0>(step.fields()) == id; });
    };
    const struct {
        const char* name;
        std::function<void(RoutineDraft&)> edit;
        std::vector<std::string> sent;
        // What the device and the window then hold.
        std::function<void(const RoutinePayload&, const RoutineDetailModel&)> check;
    } cases[] = {
        { "a step's duration", [&](RoutineDraft& draft) { stepOf(draft.steps, 11).seconds = 165; },
            { "steps:update routineId=1 id=11 seconds=165" },
            [&](const RoutinePayload& held, const RoutineDetailModel& shown) {
                EXPECT_EQ(stepOf(held.steps, 11).seconds, 165);
                EXPECT_EQ(stepOf(shown.steps, 11).seconds, 165);
            } },
        { "a group's name", [](RoutineDraft& draft) { draft.groups.front().label = "Slow tidy"; },
            { "groups:update routineId=1 id=10 label=\"Slow tidy\"" },
            [](const RoutinePayload& held, const RoutineDetailModel& shown) {
                EXPECT_EQ(held.groups.front().label, "Slow tidy");
                EXPECT_EQ(shown.groups.front().label, "Slow tidy");
            } },
        { "a step moved into the group",
            [&](RoutineDraft& draft) {
                stepOf(draft.steps, 11).parentId = 10;
                stepOf(draft.steps, 11).position = 1;
            },
            { "groups:move routineId=1 id=10 position=0", "steps:move routineId=1 id=12 parentId=10 position=0",
                "steps:move routineId=1 id=11 parentId=10 position=1" },
            [&](const RoutinePayload& held, const RoutineDetailModel& shown) {
                EXPECT_EQ(stepOf(held.steps, 11).parentId, 10u);
                EXPECT_EQ(stepOf(shown.steps, 11).parentId, 10u);
            } },
    };
    const SyncDataEnvelope original = device->data;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        device->data = original;
        loadFromDevice();
        const RoutineDetailModel shown = controller->routineDetails().at(1);
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        RoutineDraft draft(shown, random);
        test.edit(draft);
        EXPECT_TRUE(controller->updateRoutine(1, draft));
        const std::size_t before = device->receivedCommands().size();
        comeBack();

        const std::vector<std::string> all = device->receivedCommands();
        std::vector<std::string> sent;
        std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), std::back_inserter(sent),
            [](const std::string& command) { return command.starts_with("steps:") || command.starts_with("groups:"); });
        EXPECT_EQ(sent, test.sent);
        test.check(device->data.routines.front(), controller->routineDetails().at(1));
        EXPECT_EQ(controller->routineError(), std::nullopt);
        EXPECT_TRUE(controller->unsentEdits().empty());
    }
}

} // namespace
} // namespace tavrik::test
