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

// The turn that takes the returned device's data in applies one slice of the held edits; the rest
// follow at the next turns, named meanwhile as not sent, and all reach the device in order.
TEST_F(ControllerHeldEditReplayTest, TheHeldEditsGoOutASliceATurnInTheOrderTheyWereMade)
{
    renameEveryTagWhileAway();
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t before = device->receivedCommands().size();
    std::vector<std::string> shownMeanwhile;
    std::vector<std::string> unsentMeanwhile;
    inTheTurnAfterTheData([&] {
        shownMeanwhile = shownTagNames();
        unsentMeanwhile = controller->unsentEdits();
    });
    comeBack();

    std::vector<std::string> firstSlice;
    for (std::uint32_t id = 1; id <= heldCount; ++id) {
        firstSlice.push_back(id <= firstSliceCount ? heldName(id) : tagName(id));
    }
    EXPECT_EQ(shownMeanwhile, firstSlice);
    EXPECT_EQ(unsentMeanwhile, wordsOfTheRest());
    EXPECT_EQ(renamesSince(*device, before), everyHeldRename());
    EXPECT_EQ(controller->tags(), device->data.tags);
    EXPECT_TRUE(controller->unsentEdits().empty());
}

// What the user does while the rest still wait first applies the rest, as it would were they
// already out: a later rename of a held tag stands, and a held tag deleted goes after its rename,
// which is not told as lost.
TEST_F(ControllerHeldEditReplayTest, AnEditMadeWhileTheRestWaitComesAfterThem)
{
    const struct {
        const char* name;
        std::function<void()> edit;
        std::function<void()> check;
    } cases[] = {
        { "the last held tag renamed again", [this] { controller->updateTag(heldCount, "Final"); },
            [this] { EXPECT_EQ(device->data.tags.back().name, "Final"); } },
        { "the last held tag deleted", [this] { EXPECT_TRUE(controller->deleteTag(heldCount)); },
            [this] {
                ASSERT_EQ(device->data.tags.size(), heldCount - 1);
                EXPECT_EQ(device->data.tags.back().name, heldName(heldCount - 1));
            } },
    };
    const SyncDataEnvelope original = device->data;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        device->data = original;
        loadFromDevice();
        renameEveryTagWhileAway();
        ASSERT_FALSE(HasFatalFailure());
        inTheTurnAfterTheData(test.edit);
        comeBack();

        test.check();
        for (std::uint32_t id = 1; id < heldCount; ++id) {
            EXPECT_EQ(device->data.tags[id - 1].name, heldName(id));
        }
        EXPECT_EQ(controller->tags(), device->data.tags);
        EXPECT_EQ(controller->tagError(), std::nullopt);
        EXPECT_TRUE(controller->unsentEdits().empty());
    }
}

// The device goes out of range again while the rest wait: they are held again for it, after the
// ones it was sent and did not answer. Once it is back all reach it in the order they were made;
// when another Tavrik is loaded instead, none reaches that one and each is told as not saved.
TEST_F(ControllerHeldEditReplayTest, TheRestOutlastTheDeviceGoingAwayAgain)
{
    for (const bool otherLoaded : { false, true }) {
        SCOPED_TRACE(otherLoaded ? "another Tavrik is loaded" : "the same Tavrik comes back");
        controller.reset();
        SetUp();
        // Out of range until the first one goes away again.
        FakeTavrik other(scheduler, central, TavrikBleProtocolProfile::secureV2, "Tavrik", "AA:BB:CC:DD:EE:02");
        central.removePeripheral(other.peripheral());
        other.data.tags = { { 1, "04 B1", "Garage" } };
        other.answerCommand = [&other](const std::string& channel, const std::string& command) {
            return DeviceStore::apply(other.data, channel, command);
        };
        const SyncDataEnvelope othersOwn = other.data;
        renameEveryTagWhileAway();
        ASSERT_FALSE(HasFatalFailure());
        const std::size_t before = device->receivedCommands().size();
        std::vector<std::string> heldAgain;
        // Lost in the turn after its data came: the rest have not been applied yet.
        asTheEditsBeginToGoOut([&] {
            central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
            central.removePeripheral(device->peripheral());
            if (otherLoaded) {
                central.addPeripheral(other.peripheral());
            }
        });
        central.addPeripheral(device->peripheral());
        scheduler.advance(1s);
        heldAgain = controller->unsentEdits();
        if (!otherLoaded) {
            ASSERT_FALSE(controller->hasLoadedData());
            comeBack();
        }
        scheduler.advance(CommandPath::debounceDelay);
        ASSERT_TRUE(controller->hasLoadedData());

        if (otherLoaded) {
            const std::string told = *controller->tagError();
            EXPECT_TRUE(told.starts_with("Not saved on Tavrik, as it was made on another Tavrik: ")) << told;
            EXPECT_NE(told.find(renameWords(heldCount)), std::string::npos) << told;
            EXPECT_NE(told.find("tag \u201c" + heldName(1) + "\u201d"), std::string::npos) << told;
            EXPECT_EQ(other.data, othersOwn);
            EXPECT_TRUE(renamesSince(other, 0).empty()) << ::testing::PrintToString(renamesSince(other, 0));
        } else {
            EXPECT_EQ(heldAgain.size(), heldCount) << ::testing::PrintToString(heldAgain);
            EXPECT_EQ(renamesSince(*device, before), everyHeldRename());
            EXPECT_EQ(controller->tags(), device->data.tags);
            EXPECT_EQ(controller->tagError(), std::nullopt);
        }
        EXPECT_TRUE(controller->unsentEdits().empty());
        central.removePeripheral(other.peripheral());
    }
}

// The user quits while the rest wait: the quit names them as not sent, sends what was applied, and
// tells the device to go with nothing after it.
TEST_F(ControllerHeldEditReplayTest, AQuitWhileTheRestWaitNamesThemAndSendsWhatWasApplied)
{
    renameEveryTagWhileAway();
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t before = device->receivedCommands().size();
    std::string words;
    for (const std::string& edit : wordsOfTheRest()) {
        words += (words.empty() ? "" : "; ") + edit;
    }
    std::vector<std::string> namedBeforeTheQuit;
    bool quit = false;
    inTheTurnAfterTheData([&] {
        namedBeforeTheQuit = controller->unsentEdits();
        controller->prepareForAppTermination([&quit] { quit = true; });
    });
    comeBack();
    scheduler.advance(CommandPath::answerBound + 1s);

    EXPECT_TRUE(quit);
    EXPECT_EQ(namedBeforeTheQuit, wordsOfTheRest());
    EXPECT_TRUE(logContains("Quitting with changes that have not reached Tavrik: " + words));
    const std::vector<std::string> all = device->receivedCommands();
    const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto bye = std::find(sent.begin(), sent.end(), "system:disconnect");
    ASSERT_NE(bye, sent.end()) << ::testing::PrintToString(sent);
    std::vector<std::string> applied = everyHeldRename();
    applied.resize(firstSliceCount);
    EXPECT_EQ(renamesSince(*device, before), applied);
    EXPECT_EQ(std::find_if(bye, sent.end(), [](const std::string& command) { return command.starts_with("tag:"); }),
        sent.end());
}

// Disconnect Tavrik, or the demo, while the rest wait: they are given up, and the tag pane and the
// log say which in words; the device receives none of them.
TEST_F(ControllerHeldEditReplayTest, TheRestAreGivenUpInWordsWhenTheWindowLetsGoOfTheDevice)
{
    const struct {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        { "Disconnect Tavrik", [this] { controller->ejectTavrik(); } },
        { "the demo", [this] { controller->beginReviewDemo(); } },
    };
    std::string words;
    for (const std::string& edit : wordsOfTheRest()) {
        words += (words.empty() ? "" : "; ") + edit;
    }
    const std::string told = "Not saved on Tavrik, as it was disconnected first: " + words + ".";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        controller.reset();
        SetUp();
        renameEveryTagWhileAway();
        ASSERT_FALSE(HasFatalFailure());
        const std::size_t before = device->receivedCommands().size();
        inTheTurnAfterTheData(test.leave);
        comeBack();
        scheduler.advance(1s);

        EXPECT_EQ(controller->tagError(), told);
        for (std::uint32_t id = firstSliceCount + 1; id <= heldCount; ++id) {
            const std::vector<std::string> renames = renamesSince(*device, before);
            EXPECT_EQ(std::find(renames.begin(), renames.end(), renameCommand(id, heldName(id))), renames.end());
        }
        EXPECT_TRUE(controller->unsentEdits().empty());
    }
}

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
