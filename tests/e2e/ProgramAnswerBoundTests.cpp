#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* quitLogLine = "Quitting with changes that have not reached Tavrik";
constexpr const char* unansweredQuestion = "Tavrik did not answer these changes, so it may not have saved them:\n";
const std::string renameWords = "tag \u201cDesk lamp\u201d";

// Where the window tells what became of a change.
enum class Place { tag, routine, settings };

// Real time goes by with the window at work.
void waitUntil(std::chrono::steady_clock::time_point when)
{
    processEventsUntil([&] { return std::chrono::steady_clock::now() >= when; }, 30000);
}

// Some place of the window calls a change made on another Tavrik.
bool toldAsMadeOnAnother(const TavrikBleCentral& controller)
{
    const auto says = [](const std::optional<std::string>& text) {
        return text && text->find("as it was made on another Tavrik") != std::string::npos;
    };
    return says(controller.tagError()) || says(controller.routineError()) || says(controller.settingsError())
        || says(controller.scheduleError()) || says(controller.deviceRefusal());
}

// A Tavrik on the local link that keeps what it is told and may fall silent while the link stays up,
// under the window as main() builds it with a short answer bound.
class SilentDeviceTest : public DeviceAwayTest {
protected:
    SilentDeviceTest()
    {
        answerBound = 1500ms;
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
    }

    void pressCtrlQ()
    {
        app->mainWindow().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
        QTest::keyClick(keyTarget(&app->mainWindow()), Qt::Key_Q, Qt::ControlModifier);
    }

    // The question's text once it is up; none when the program ended without one.
    std::optional<std::string> askedText()
    {
        EXPECT_TRUE(processEventsUntil([&] { return shownQuestion() != nullptr || !exits.empty(); }, deadlineMs));
        QMessageBox* box = shownQuestion();
        return box ? std::optional(box->informativeText().toStdString()) : std::nullopt;
    }

    // The text the pane of that place shows about its changes, after a click on a row that shows
    // the pane; none when it shows none.
    std::optional<std::string> toldIn(Place place, const std::string& row)
    {
        clickSidebarRow(row);
        const char* name = place == Place::tag ? "tagError"
            : place == Place::routine          ? "routineErrorText"
                                               : "settingsError";
        auto* label = content().findChild<QLabel*>(QString::fromLatin1(name));
        if (!label || !label->isVisible()) {
            return std::nullopt;
        }
        return label->text().toStdString();
    }
};

// The change the user makes.
enum class Change { rename, mute, newRoutine };
// What the device does with it: takes and answers it; or hears nothing from then on, and the road is
// taken half a second later, or once the answer bound has passed.
enum class Age { answered, younger, older };
// What follows: Ctrl+Q, SIGTERM, Disconnect Tavrik, out of reach and back, out of reach and Ctrl+Q
// while it is away, or, the link staying up, the device hearing again.
enum class Road { ctrlQ, sigterm, disconnect, awayAndBack, outOfReachThenCtrlQ, hearsAgain };

struct AnswerBoundCase {
    std::string name;
    Change change;
    Age age;
    Road road;
};

void PrintTo(const AnswerBoundCase& value, std::ostream* out)
{
    *out << value.name;
}

// The answer bound settles nothing: an edit the device never answered is asked about by a quit, logged
// on a signal, told by Disconnect, held over out of reach and sent again on return, however long ago
// it was made. While the link stays up, the window tells it where it was made, reads the device's
// data again and sends it once the device hears. A settings change, which the device answers only
// to refuse, stands once its grace has passed.
class AnswerBoundTest : public SilentDeviceTest, public ::testing::WithParamInterface<AnswerBoundCase> {
protected:
    // Routine ids 1 and 2 are taken: a new routine is numbered 3.
    static constexpr std::uint32_t lunchId = 3;
    const RoutinePayload bedtime { lunchId, "Bedtime", { RoutineStepPayload { 31, 0, 0, "3", 60, "Read book", 0 } }, {},
        {} };

    const AnswerBoundCase& test() const { return GetParam(); }

    // Never answered, and not a settings change: the device may or may not hold it.
    bool doubted() const { return test().change != Change::mute && test().age != Age::answered; }

    bool deviceHoldsAtEnd() const
    {
        if (test().age == Age::answered) {
            return true;
        }
        return test().change != Change::mute && (test().road == Road::awayAndBack || test().road == Road::hearsAgain);
    }

    // Meanwhile the device gives the new routine's id to a routine of its own.
    bool gainsBedtime() const
    {
        return test().change == Change::newRoutine && test().age == Age::older && test().road == Road::awayAndBack;
    }

    std::string words() const
    {
        switch (test().change) {
        case Change::rename:
            return renameWords;
        case Change::mute:
            return "Mute non-alarm sounds on";
        case Change::newRoutine:
            return "new routine \u201cLunch\u201d";
        }
        return {};
    }

    Place place() const
    {
        return test().change == Change::rename ? Place::tag
            : test().change == Change::mute    ? Place::settings
                                               : Place::routine;
    }

    const std::optional<std::string>& controllerError() const
    {
        return place() == Place::tag    ? controller->tagError()
            : place() == Place::routine ? controller->routineError()
                                        : controller->settingsError();
    }

    // The device hears nothing: what the window sends is lost, a read of its data too; or, when it
    // will hear again with the link up, the read waits for it.
    void stopHearing()
    {
        fading = true;
        if (test().road == Road::hearsAgain) {
            simulator.holdSyncStart = true;
        } else {
            simulator.answerSyncStart = false;
        }
    }

    void hearAgain()
    {
        fading = false;
        simulator.answerSyncStart = true;
        simulator.holdSyncStart = false;
    }

    bool deviceHolds() const
    {
        switch (test().change) {
        case Change::rename:
            return simulator.data.tags.front().name == "Desk lamp";
        case Change::mute:
            return simulator.data.settings && simulator.data.settings->muteNonAlarmSounds == 1;
        case Change::newRoutine:
            return std::ranges::count(simulator.data.routines, std::string("Lunch"), &RoutinePayload::label) == 1;
        }
        return false;
    }

    static std::vector<std::string> sorted(std::vector<std::string> names)
    {
        std::ranges::sort(names);
        return names;
    }

    std::vector<std::string> deviceRoutines() const
    {
        std::vector<std::string> names;
        for (const RoutinePayload& routine : simulator.data.routines) {
            names.push_back(routine.label);
        }
        return sorted(names);
    }

    std::vector<std::string> shownRoutines() const
    {
        std::vector<std::string> names;
        for (const RoutineSummary& routine : controller->routineSummaries()) {
            names.push_back(routine.label);
        }
        return sorted(names);
    }

    // The window shows what the device holds of the change.
    bool showsTheDevice() const
    {
        switch (test().change) {
        case Change::rename:
            return controller->tags() == simulator.data.tags;
        case Change::mute:
            return simulator.data.settings
                && controller->muteNonAlarmSounds() == (simulator.data.settings->muteNonAlarmSounds == 1);
        case Change::newRoutine:
            return shownRoutines() == deviceRoutines();
        }
        return false;
    }

    // The change made, and sent: it has reached the device's end of the link.
    void makeTheChange()
    {
        switch (test().change) {
        case Change::rename:
            renameTag("Desk", QStringLiteral("Desk lamp"));
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(waitForCommand("tag:update id=3 name=\"Desk lamp\""));
            break;
        case Change::mute:
            tickMute();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=1"));
            break;
        case Change::newRoutine:
            clickSidebarRow("Add Routine");
            ASSERT_TRUE(processEventsUntil([&] { return routineEditor() && routineEditor()->isVisible(); }, deadlineMs));
            typeOver(find<QLineEdit>(routineEditor(), "routineTitleField"), QStringLiteral("Lunch"));
            // Created with its first letter, then renamed as the title is typed.
            ASSERT_TRUE(waitForCommand("routine:update id=3 label=\"Lunch\""))
                << ::testing::PrintToString(simulator.receivedCommands());
            break;
        }
        settle();
    }

    // The pane of the change's place, through a row the window shows now.
    std::optional<std::string> toldAtItsPlace()
    {
        switch (place()) {
        case Place::tag: {
            const bool renamed = std::ranges::count(controller->tags(), std::string("Desk lamp"), &TagInfo::name) == 1;
            return toldIn(Place::tag, renamed ? "Desk lamp" : "Desk");
        }
        case Place::settings:
            return toldIn(Place::settings, "Settings");
        case Place::routine:
            return toldIn(Place::routine, "Morning");
        }
        return std::nullopt;
    }

    // With the window still up: it shows what the device holds, tells what it must where the change
    // was made, and nothing else anywhere.
    void expectTheWindowShowsTheDevice(const std::optional<std::string>& told)
    {
        EXPECT_EQ(deviceHolds(), deviceHoldsAtEnd()) << ::testing::PrintToString(simulator.receivedCommands());
        EXPECT_TRUE(showsTheDevice()) << ::testing::PrintToString(shownRoutines())
                                      << ::testing::PrintToString(deviceRoutines());
        EXPECT_EQ(toldAtItsPlace(), told);
        EXPECT_EQ(controllerError(), told);
        for (const auto* error : { &controller->tagError(), &controller->routineError(), &controller->settingsError(),
                 &controller->scheduleError(), &controller->deviceRefusal() }) {
            if (error != &controllerError()) {
                EXPECT_EQ(*error, std::nullopt);
            }
        }
        switch (test().change) {
        case Change::rename: {
            const std::string shown = deviceHolds() ? "Desk lamp" : "Desk";
            clickSidebarRow(shown);
            auto* pane = content().findChild<TagPaneView*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->nameField()->text().toStdString(), shown);
            break;
        }
        case Change::mute: {
            clickSidebarRow("Settings");
            auto* pane = content().findChild<SettingsPane*>();
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->muteToggle()->isChecked(), deviceHolds());
            break;
        }
        case Change::newRoutine:
            if (gainsBedtime()) {
                // Created anew beside the device's own routine of its id, which stays as it was.
                EXPECT_EQ(deviceRoutine(lunchId), bedtime);
                EXPECT_EQ(deviceRoutines(), std::vector<std::string>({ "Bedtime", "Evening", "Lunch", "Morning" }));
            }
            break;
        }
    }
};

TEST_P(AnswerBoundTest, AnEditTheDeviceNeverAnsweredStaysUnansweredAtAnyAge)
{
    launch(Launch { .handleSignals = test().road == Road::sigterm }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    if (test().age != Age::answered) {
        stopHearing();
    }
    makeTheChange();
    ASSERT_FALSE(HasFatalFailure());
    const auto sent = std::chrono::steady_clock::now();

    switch (test().age) {
    case Age::answered:
        ASSERT_TRUE(processEventsUntil([&] { return deviceHolds(); }, deadlineMs));
        if (test().change == Change::mute) {
            // Past the grace in which a refusal would come.
            waitUntil(sent + 500ms);
        } else {
            ASSERT_TRUE(waitForEditsToSettle());
        }
        break;
    case Age::younger:
        waitUntil(sent + 500ms);
        break;
    case Age::older:
        waitUntil(sent + answerBound + 500ms);
        if (test().change == Change::mute) {
            // Nothing is asked again of a settings change.
            EXPECT_FALSE(logged("Tavrik has not answered for"));
            break;
        }
        // Told where it was made while the window waits for the device to hear.
        EXPECT_TRUE(processEventsUntil([&] { return logged("Tavrik has not answered for"); }, 5000));
        settle();
        EXPECT_EQ(toldAtItsPlace(), "Tavrik has not answered, so it may not have saved: " + words() + ".");
        break;
    }
    ASSERT_FALSE(HasFatalFailure());

    const std::string logLine = std::string(quitLogLine) + ": " + words() + " (Tavrik did not answer)";
    // The program ended: the quit logged the change when in doubt, and the device holds what it took.
    const auto expectEnded = [&] {
        expectExit();
        endProgram();
        EXPECT_EQ(logged(logLine), doubted());
        EXPECT_EQ(logged(quitLogLine), doubted());
        EXPECT_EQ(deviceHolds(), deviceHoldsAtEnd());
    };
    switch (test().road) {
    case Road::outOfReachThenCtrlQ:
    case Road::ctrlQ: {
        if (test().road == Road::outOfReachThenCtrlQ) {
            goAway();
            ASSERT_FALSE(HasFatalFailure());
        }
        pressCtrlQ();
        ASSERT_FALSE(HasFatalFailure());
        const std::optional<std::string> asked = askedText();
        EXPECT_EQ(asked, doubted() ? std::optional(unansweredQuestion + words()) : std::nullopt);
        if (asked) {
            press(QStringLiteral("Quit Anyway"));
        }
        expectEnded();
        return;
    }
    case Road::sigterm:
        std::raise(SIGTERM);
        expectEnded();
        return;
    case Road::disconnect:
        // The read that follows may start before the device hears again: it waits for it, unlost.
        simulator.answerSyncStart = true;
        simulator.holdSyncStart = true;
        QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
        hearAgain();
        ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs))
            << ::testing::PrintToString(controller->logEntries());
        settle();
        expectTheWindowShowsTheDevice(doubted()
                ? std::optional(
                    "Tavrik did not answer before it was disconnected, so it may not have saved: " + words() + ".")
                : std::nullopt);
        return;
    case Road::awayAndBack:
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        hearAgain();
        if (gainsBedtime()) {
            simulator.data.routines.push_back(bedtime);
        }
        comeBack();
        ASSERT_FALSE(HasFatalFailure());
        break;
    case Road::hearsAgain:
        hearAgain();
        break;
    }
    if (deviceHoldsAtEnd()) {
        EXPECT_TRUE(processEventsUntil([&] { return deviceHolds(); }, deadlineMs))
            << ::testing::PrintToString(simulator.receivedCommands());
    }
    EXPECT_TRUE(processEventsUntil([&] { return showsTheDevice() && !controllerError(); }, deadlineMs));
    EXPECT_TRUE(waitForEditsToSettle());
    expectTheWindowShowsTheDevice(std::nullopt);
}

std::vector<AnswerBoundCase> answerBoundCases()
{
    const std::pair<Change, const char*> changes[]
        = { { Change::rename, "Rename" }, { Change::mute, "Mute" }, { Change::newRoutine, "NewRoutine" } };
    const std::pair<Age, const char*> ages[] = { { Age::answered, "Answered" },
        { Age::younger, "NeverAnsweredYoungerThanTheBound" }, { Age::older, "NeverAnsweredOlderThanTheBound" } };
    const std::pair<Road, const char*> roads[] = { { Road::ctrlQ, "ThenCtrlQ" }, { Road::sigterm, "ThenSigterm" },
        { Road::disconnect, "ThenDisconnect" }, { Road::awayAndBack, "ThenOutOfReachAndBack" },
        { Road::outOfReachThenCtrlQ, "ThenOutOfReachAndCtrlQ" }, { Road::hearsAgain, "ThenTheDeviceHearsAgain" } };
    std::vector<AnswerBoundCase> cases;
    for (const auto& [change, changeName] : changes) {
        for (const auto& [age, ageName] : ages) {
            for (const auto& [road, roadName] : roads) {
                // A device that answered, or a settings change, has nothing to hear again; a device
                // that answered leaves nothing to ask about, away or not.
                if ((road == Road::hearsAgain && (age == Age::answered || change == Change::mute))
                    || (road == Road::outOfReachThenCtrlQ && age == Age::answered)) {
                    continue;
                }
                cases.push_back({ std::string(changeName) + ageName + roadName, change, age, road });
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Program, AnswerBoundTest, ::testing::ValuesIn(answerBoundCases()),
    [](const auto& info) { return info.param.name; });

struct QuitAfterDisconnectCase {
    const char* name;
    bool signal;
};

void PrintTo(const QuitAfterDisconnectCase& value, std::ostream* out)
{
    *out << value.name;
}

class QuitAfterDisconnectTest : public SilentDeviceTest,
                                public ::testing::WithParamInterface<QuitAfterDisconnectCase> { };

// The rename is sent as the device goes out of reach: it stops hearing, Disconnect comes 0.3 s later
// and its advertisement lapses. Disconnect could not tell the rename, with the device's data off
// screen: a quit before the device is back asks about it, a signal logs it.
TEST_P(QuitAfterDisconnectTest, AQuitWithTheDeviceAwayNamesWhatDisconnectGaveUp)
{
    launch(Launch { .handleSignals = GetParam().signal }, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    fading = true;
    renameTag("Desk", QStringLiteral("Desk lamp"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForCommand("tag:update id=3 name=\"Desk lamp\""));
    waitUntil(std::chrono::steady_clock::now() + 300ms);
    QTest::mouseClick(content().disconnectButton(), Qt::LeftButton);
    simulator.stop();
    simulator.advertise(simulator.session(), std::chrono::system_clock::now() - 10s);
    ASSERT_TRUE(processEventsUntil(
        [&] { return !controller->hasLoadedData() && !controller->virtualTavrikConnected(); }, deadlineMs));
    settle();

    const std::string logLine = std::string(quitLogLine) + ": " + renameWords + " (Tavrik did not answer)";
    if (GetParam().signal) {
        std::raise(SIGTERM);
    } else {
        pressCtrlQ();
        ASSERT_FALSE(HasFatalFailure());
        const std::optional<std::string> asked = askedText();
        EXPECT_EQ(asked, unansweredQuestion + renameWords);
        if (asked) {
            press(QStringLiteral("Quit Anyway"));
        }
    }
    expectExit();
    endProgram();
    EXPECT_TRUE(logged(logLine)) << ::testing::PrintToString(controller->logEntries());
    EXPECT_EQ(simulator.data.tags.front().name, "Desk");
}

INSTANTIATE_TEST_SUITE_P(Program, QuitAfterDisconnectTest,
    ::testing::Values(QuitAfterDisconnectCase { "CtrlQ", false }, QuitAfterDisconnectCase { "Sigterm", true }),
    [](const auto& info) { return std::string(info.param.name); });

// A change the first Tavrik took, its answer lost.
enum class Taken { mute, rename };

struct TakenCase {
    const char* name;
    Taken change;
};

void PrintTo(const TakenCase& value, std::ostream* out)
{
    *out << value.name;
}

// Tavrik A takes the change but its answer never comes; A goes away and another Tavrik, B, is loaded.
// Nothing calls the change made on another Tavrik: Mute stands, past its grace, so nothing is told;
// the rename may be saved on A, which B's tag pane says in those words. A, back later, holds it.
class TakenThenAnotherTavrikTest : public TwoTavrikTest, public ::testing::WithParamInterface<TakenCase> {
protected:
    TakenThenAnotherTavrikTest()
    {
        answerBound = 1500ms;
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            std::vector<Json> answers = DeviceStore::apply(simulator.data, channel, command);
            if (fading) {
                answers.clear();
            }
            return answers;
        };
        other.tags = { { 3, "04 B1", "Garage" }, { 4, "04 B2", "Gate" } };
        other.routines = {
            RoutinePayload { 1, "Workshop", { RoutineStepPayload { 11, 0, 0, "3", 60, "Oil chain", 0 } }, {}, {} },
        };
        other.settings = SyncSettingsPayload(false, std::nullopt);
    }

    std::optional<std::string> toldIn(const char* row, const char* label)
    {
        clickSidebarRow(row);
        auto* shown = content().findChild<QLabel*>(QString::fromLatin1(label));
        return shown && shown->isVisible() ? std::optional(shown->text().toStdString()) : std::nullopt;
    }
};

TEST_P(TakenThenAnotherTavrikTest, AChangeTheFirstTavrikTookIsNotToldAsMadeOnAnother)
{
    const bool mute = GetParam().change == Taken::mute;
    start();
    ASSERT_FALSE(HasFatalFailure());
    fading = true;
    if (mute) {
        tickMute();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=1"));
    } else {
        renameTag("Desk", QStringLiteral("Desk lamp"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCommand("tag:update id=3 name=\"Desk lamp\""));
    }
    // Past the grace of a settings change, within the answer bound.
    waitUntil(std::chrono::steady_clock::now() + 500ms);
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    fading = false;
    const SyncDataEnvelope aOwn = simulator.data;
    ASSERT_EQ(mute ? aOwn.settings->muteNonAlarmSounds == 1 : aOwn.tags.front().name == "Desk lamp", true);
    anotherDeviceAppears();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_FALSE(toldAsMadeOnAnother(*controller));
    EXPECT_FALSE(std::ranges::any_of(controller->logItems(), [](const TavrikLogEntry& entry) {
        return entry.text.find("as it was made on another Tavrik") != std::string::npos;
    })) << ::testing::PrintToString(controller->logEntries());
    EXPECT_EQ(toldIn("Settings", "settingsError"), std::nullopt);
    EXPECT_EQ(toldIn("Garage", "tagError"),
        mute ? std::nullopt
             : std::optional("Tavrik did not answer before another Tavrik was loaded, so it may not have saved: "
                 + renameWords + "."));
    EXPECT_EQ(controller->deviceRefusal(), std::nullopt);
    EXPECT_TRUE(editsTo("other").empty()) << ::testing::PrintToString(editsTo("other"));

    // A comes back holding the change, and the window shows it as A holds it.
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    simulator.data = aOwn;
    comeBack();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForEditsToSettle());
    EXPECT_EQ(simulator.data, aOwn);
    EXPECT_EQ(controller->tags(), aOwn.tags);
    EXPECT_EQ(controller->muteNonAlarmSounds(), mute);
    EXPECT_EQ(controller->tagError(), std::nullopt);
    EXPECT_EQ(controller->settingsError(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Program, TakenThenAnotherTavrikTest,
    ::testing::Values(TakenCase { "Mute", Taken::mute }, TakenCase { "Rename", Taken::rename }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
