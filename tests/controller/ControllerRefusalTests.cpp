#include "tests/backup/BackupTestSupport.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

#include <functional>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// A loaded device (a routine, two tags, a one-time schedule and both settings) that refuses every
// command on one channel with an "error" answer.
class ControllerRefusalTest : public ControllerTest {
protected:
    SyncDataEnvelope stored;

    void SetUp() override
    {
        addDevice();
        device->data = BackupMigrationPipeline::migrate(backupFixture("v9.json")).envelope;
        stored = device->data;
        loadFromDevice();
        ASSERT_TRUE(controller->hasLoadedData());
    }

    void refuse(const std::string& refusedChannel, const std::string& message)
    {
        device->answerCommand = [refusedChannel, message](const std::string& channel, const std::string&) {
            return channel == refusedChannel ? std::vector<Json> { { { "type", "error" }, { "message", message } } }
                                             : std::vector<Json> {};
        };
    }

    // Lets every debounced edit go out and the device answer.
    void flush()
    {
        scheduler.advance(200ms);
        settle();
    }

    std::size_t loadRequests() const
    {
        std::size_t count = 0;
        for (const Json& message : device->receivedJson()) {
            count += message.value("type", "") == "sync_start" && message.value("mode", "") == "load";
        }
        return count;
    }
};

TEST_F(ControllerRefusalTest, ARefusedChangeKeepsItsErrorAndTheDevicesValuesComeBack)
{
    struct Case {
        std::string name;
        std::string channel;
        std::function<void(TavrikBleCentral&)> edit;
        // The refusal where the edit was made.
        std::function<std::optional<std::string>(const TavrikBleCentral&)> error;
        std::string shown;
    };
    const std::vector<Case> cases {
        { "schedule", "schedule", [](TavrikBleCentral& c) { c.setScheduleEnabled(1, true); },
            [](const TavrikBleCentral& c) { return c.scheduleError(); }, "Schedule slots are full" },
        { "tag", "tag", [](TavrikBleCentral& c) { c.updateTag(1, "Front hall"); },
            [](const TavrikBleCentral& c) { return c.tagError(); }, "Tag store is locked" },
        { "routine", "routine",
            [](TavrikBleCentral& c) {
                RoutineDraft draft(c.routineDetails().at(5));
                draft.label = "Tidy up";
                ASSERT_TRUE(c.updateRoutine(5, draft));
            },
            [](const TavrikBleCentral& c) { return c.routineError(); }, "Routine is running" },
        // The device's own text is not shown for settings: the pane has one text for every refusal.
        { "settings", "settings", [](TavrikBleCentral& c) { c.setMuteNonAlarmSounds(false); },
            [](const TavrikBleCentral& c) { return c.settingsError(); }, "Settings update failed" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        loadFromDevice();
        const std::size_t loads = loadRequests();
        refuse(test.channel, test.name == "settings" ? "Busy" : test.shown);
        test.edit(*controller);
        flush();

        EXPECT_EQ(test.error(*controller), test.shown);
        // Loaded again over the open connection, without a new code, and the window shows it.
        EXPECT_EQ(loadRequests(), loads + 1);
        EXPECT_EQ(device->lastSyncStart()->code, "");
        EXPECT_EQ(controller->syncMode(), std::nullopt);
        EXPECT_EQ(controller->syncStage(), SyncStage::idle());
        EXPECT_TRUE(controller->isConnected());
        EXPECT_EQ(controller->schedules(), stored.schedules);
        EXPECT_EQ(controller->tags(), stored.tags);
        EXPECT_EQ(controller->routineDetails().at(5).label, "Tidy");
        EXPECT_EQ(controller->routineSummaries().front().label, "Tidy");
        EXPECT_TRUE(controller->muteNonAlarmSounds());
        EXPECT_TRUE(logContains("Loading Tavrik data again after a refused change"));
    }
    // The settings refusal was also the status line and a log line.
    EXPECT_TRUE(logContains("Settings update failed"));
    // A later settings change clears the settings error.
    device->answerCommand = nullptr;
    controller->setMuteNonAlarmSounds(false);
    EXPECT_EQ(controller->settingsError(), std::nullopt);
}

TEST_F(ControllerRefusalTest, ARefusedNewRoutineGoesAwayAndItsRefusalStays)
{
    // The device refuses the routine and so each of its steps too.
    device->answerCommand = [](const std::string& channel, const std::string&) {
        return channel == "routine" || channel == "steps"
            ? std::vector<Json> { { { "type", "error" }, { "message", "Routine store is full" } } }
            : std::vector<Json> {};
    };
    const std::size_t loads = loadRequests();
    RoutineStepDraft step;
    step.stepId = 1;
    step.tagId = "1";
    step.seconds = 30;
    const std::optional<std::uint32_t> id
        = controller->createRoutine(RoutineDraft(std::nullopt, "Stretch", {}, { step, step }, {}));
    ASSERT_TRUE(id);
    flush();

    EXPECT_EQ(controller->routineError(), "Routine store is full");
    EXPECT_EQ(controller->routineSummaries().size(), 1u);
    EXPECT_FALSE(controller->routineDetails().contains(*id));
    EXPECT_TRUE(probe().pendingRoutineDetailSignatures().empty());
    // Nothing waits: no session, and no command connection holds the link from the idle minute.
    EXPECT_EQ(probe().sessionMode(), std::nullopt);
    EXPECT_EQ(controller->syncStage(), SyncStage::idle());
    EXPECT_TRUE(controller->hasLoadedData());
    // Loaded once again, not once per refused command.
    EXPECT_EQ(loadRequests(), loads + 1);
    // With the reload's clock notice closed, the idle minute ends the link.
    controller->dismissTimeSyncNotice();
    EXPECT_TRUE(idleMinuteEndsLink());
}

TEST_F(ControllerRefusalTest, TheReloadWaitsUntilEveryOtherEditHasGone)
{
    refuse("schedule", "Schedule slots are full");
    controller->setScheduleEnabled(1, true);
    scheduler.advance(150ms);
    controller->updateTag(2, "Basin");
    scheduler.advance(50ms);
    settle();
    // The schedule edit went and was refused; the rename still waits out its debounce.
    ASSERT_EQ(controller->scheduleError(), "Schedule slots are full");
    EXPECT_EQ(controller->syncMode(), std::nullopt);
    const std::size_t loads = loadRequests();

    flush();
    const std::vector<std::string> texts = device->receivedTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "tag:update id=2 name=\"Basin\"");
    EXPECT_TRUE(texts.back().find("\"sync_start\"") != std::string::npos) << texts.back();
    EXPECT_EQ(loadRequests(), loads + 1);
}

TEST_F(ControllerRefusalTest, ADeviceThatDoesNotAnswerTheReloadFreesTheWindow)
{
    refuse("schedule", "Schedule slots are full");
    device->answerSyncStart = false;
    controller->setScheduleEnabled(1, true);
    flush();
    ASSERT_EQ(controller->syncMode(), SyncMode::load);

    scheduler.advance(TavrikBleCentral::loadTimeout);
    settle();
    EXPECT_EQ(controller->syncMode(), std::nullopt);
    EXPECT_EQ(controller->syncStage(), SyncStage::idle());
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_EQ(controller->scheduleError(), "Schedule slots are full");
    EXPECT_TRUE(logContains("Tavrik did not send its data again"));
}

// A save sends several commands and the device refuses one of them, then answers the others a
// moment later: those answers are to commands sent before the refusal came, so the refusal stays
// where the edit was made (with the device's words in the log) until an answer to a later command.
TEST_F(ControllerRefusalTest, TheRestOfASaveAnsweredAfterItsRefusalLeavesTheRefusalShown)
{
    struct Case {
        std::string name;
        // The command the device refuses: "channel:command" begins so.
        std::string refused;
        std::function<void(TavrikBleCentral&)> save;
        std::function<std::optional<std::string>(const TavrikBleCentral&)> error;
        // An edit sent after the refusal came, which the device takes.
        std::function<void(TavrikBleCentral&)> later;
    };
    const auto routineSave = [](const std::function<void(RoutineDraft&)>& change) {
        return [change](TavrikBleCentral& c) {
            RoutineDraft draft(c.routineDetails().at(5));
            change(draft);
            ASSERT_TRUE(c.updateRoutine(5, draft));
        };
    };
    const std::vector<Case> cases {
        { "a step's duration among the routine's moves",
            "steps:update routineId=5 id=3 seconds=", routineSave([](RoutineDraft& draft) {
                const auto step
                    = std::ranges::find_if(draft.steps, [](const RoutineStepDraft& each) { return each.stepId == 3; });
                step->seconds = 95;
            }),
            [](const TavrikBleCentral& c) { return c.routineError(); },
            routineSave([](RoutineDraft& draft) { draft.label = "Tidy up"; }) },
        { "a tag's name beside another tag's", "tag:update id=1 ",
            [](TavrikBleCentral& c) {
                c.updateTag(1, "Front hall");
                c.updateTag(2, "Basin");
            },
            [](const TavrikBleCentral& c) { return c.tagError(); },
            [](TavrikBleCentral& c) { c.updateTag(2, "Sink basin"); } },
        { "a schedule's switch beside its hour", "schedule:update id=1 enabled=",
            [](TavrikBleCentral& c) {
                c.setScheduleEnabled(1, true);
                c.setScheduleHour(1, 7);
            },
            [](const TavrikBleCentral& c) { return c.scheduleError(); },
            [](TavrikBleCentral& c) { c.setScheduleHour(1, 9); } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        device->answerCommand = [&](const std::string& channel, const std::string& command) {
            const bool refuse = (channel + ":" + command).starts_with(test.refused);
            const Json answer = refuse ? Json { { "type", "error" }, { "message", "Refused by Tavrik" } }
                                       : takenEditAnswer(channel).at(0);
            scheduler.schedule(50ms, [this, answer] { device->send(answer); });
            return std::vector<Json> {};
        };
        const std::size_t commands = device->receivedCommands().size();
        test.save(*controller);
        flush();
        ASSERT_GE(device->receivedCommands().size(), commands + 2) << "one save of several commands";
        scheduler.advance(1s);

        EXPECT_EQ(test.error(*controller), "Refused by Tavrik");
        EXPECT_TRUE(std::ranges::any_of(logTexts(), [&](const std::string& line) {
            return line.starts_with("Tavrik refused " + test.refused) && line.ends_with(": Refused by Tavrik");
        })) << ::testing::PrintToString(logTexts());

        // An answer to an edit made after the refusal clears it.
        test.later(*controller);
        flush();
        scheduler.advance(1s);
        EXPECT_EQ(test.error(*controller), std::nullopt);
    }
}

// The device answers every command a moment after it took it, in the order they came: its refusal
// is shown where the refused command was made and nowhere else, whatever went out beside it, and a
// refused scan is over.
TEST_F(ControllerRefusalTest, ARefusalIsShownWhereTheRefusedCommandWasMade)
{
    enum class Kind { schedule, tag, routine, settings, scan, killSwitchScan };
    struct Place {
        const char* name;
        Kind kind;
        std::function<void(TavrikBleCentral&, int)> make;
        std::function<std::optional<std::string>(const TavrikBleCentral&)> shown;
    };
    const auto scanFailure = [](const TavrikBleCentral& c) {
        return c.tagScanState().isFailed() ? std::optional(c.tagScanState().failureMessage()) : std::nullopt;
    };
    const std::vector<Place> places {
        { "schedule", Kind::schedule,
            [](TavrikBleCentral& c, int) { c.setScheduleEnabled(1, !c.schedules().front().enabled); },
            [](const TavrikBleCentral& c) { return c.scheduleError(); } },
        { "tag", Kind::tag, [](TavrikBleCentral& c, int n) { c.updateTag(1, "Front hall " + std::to_string(n)); },
            [](const TavrikBleCentral& c) { return c.tagError(); } },
        { "routine", Kind::routine,
            [](TavrikBleCentral& c, int n) {
                RoutineDraft draft(c.routineDetails().at(5));
                draft.label = "Tidy up " + std::to_string(n);
                ASSERT_TRUE(c.updateRoutine(5, draft));
            },
            [](const TavrikBleCentral& c) { return c.routineError(); } },
        { "settings", Kind::settings, [](TavrikBleCentral& c, int) { c.setMuteNonAlarmSounds(!c.muteNonAlarmSounds()); },
            [](const TavrikBleCentral& c) { return c.settingsError(); } },
        { "tag scan", Kind::scan, [](TavrikBleCentral& c, int) { c.beginTagScan(TagScanPurpose::generic); }, scanFailure },
        { "kill-switch scan", Kind::killSwitchScan,
            [](TavrikBleCentral& c, int) { c.beginTagScan(TagScanPurpose::killSwitch); }, scanFailure },
    };
    const auto isScan = [](Kind kind) { return kind == Kind::scan || kind == Kind::killSwitchScan; };
    const auto kindOf = [](const std::string& channel, const std::string& command) {
        if (channel == "tag") {
            return command.starts_with("scan") ? Kind::scan : Kind::tag;
        }
        return channel == "schedule" ? Kind::schedule : channel == "settings" ? Kind::settings : Kind::routine;
    };
    std::optional<Kind> refused;
    device->answerCommand = [&](const std::string& channel, const std::string& command) {
        if (channel == "system" || command == "keepalive" || command == "cancel") {
            return std::vector<Json> {};
        }
        const Kind kind = kindOf(channel, command);
        const bool refuse = refused && (kind == *refused || (kind == Kind::scan && isScan(*refused)));
        std::vector<Json> answers = refuse
            ? std::vector<Json> { { { "type", "error" }, { "message", "Refused by Tavrik" } } }
            : kind == Kind::scan ? std::vector<Json> { { { "type", "scan_pending" } } }
                                 : takenEditAnswer(channel);
        for (const Json& answer : answers) {
            scheduler.schedule(50ms, [this, answer] { device->send(answer); });
        }
        return std::vector<Json> {};
    };

    int edits = 0;
    for (const Place& refusedPlace : places) {
        for (const Place& other : places) {
            if (other.kind == refusedPlace.kind || isScan(other.kind)) {
                continue;
            }
            SCOPED_TRACE(std::string(refusedPlace.name) + " refused, " + other.name + " edited beside it");
            refused.reset();
            loadFromDevice();
            controller->dismissTimeSyncNotice();
            const std::size_t loads = loadRequests();
            refused = refusedPlace.kind;
            if (isScan(refusedPlace.kind)) {
                // An edit the device took a moment ago, then the scan.
                other.make(*controller, ++edits);
                scheduler.advance(1s);
                refusedPlace.make(*controller, ++edits);
            } else {
                // The refused edit, and another right after it, before the device answered.
                refusedPlace.make(*controller, ++edits);
                other.make(*controller, ++edits);
            }
            scheduler.advance(1s);
            if (isScan(refusedPlace.kind) && other.kind == Kind::settings) {
                // The settings change before the scan gets no answer when taken: the refusal is the
                // scan's once no answer to the scan follows it within the scan's answer bound.
                EXPECT_TRUE(controller->tagScanSessionActive());
                scheduler.advance(CommandPath::answerBound);
            }

            const std::string shown
                = refusedPlace.kind == Kind::settings ? "Settings update failed" : "Refused by Tavrik";
            EXPECT_EQ(refusedPlace.shown(*controller), shown);
            for (const Place& place : places) {
                if (place.kind != refusedPlace.kind && !(isScan(place.kind) && isScan(refusedPlace.kind))) {
                    EXPECT_EQ(place.shown(*controller), std::nullopt) << "shown at " << place.name;
                }
            }
            // Whatever the refusal was placed on, the device's values come back.
            EXPECT_EQ(loadRequests(), loads + 1);
            if (!isScan(refusedPlace.kind)) {
                continue;
            }
            // The scan is over: it holds the link no more.
            EXPECT_FALSE(controller->tagScanSessionActive());
            const std::vector<std::string> before = device->receivedCommands();
            scheduler.advance(10s);
            EXPECT_EQ(device->receivedCommands(), before) << "nothing more for the scan";
            refused.reset();
            controller->triggerRoutine(5);
            EXPECT_EQ(controller->routineError(), std::nullopt);
            EXPECT_EQ(device->receivedCommands().back(), "routine:trigger id=5");
            scheduler.advance(1s);
        }
    }
}

// A settings change the device took without a word, then a scan or a routine start refused and
// asked for again, which the device takes. The two answers fit the change's refusal too: once the
// bound shows whose it was, the refusal of the request given up is told in the log only, and the
// window goes on with what became of the one asked for since.
TEST_F(ControllerRefusalTest, ARefusalOfARequestAskedForAgainLeavesTheNewOneAlone)
{
    struct Case {
        const char* name;
        const char* command;
        std::function<void(TavrikBleCentral&)> ask;
        Json taken;
        std::function<void(const TavrikBleCentral&)> expectGoingOn;
    };
    const std::vector<Case> cases {
        { "tag scan", "tag:scan",
            [](TavrikBleCentral& c) {
                c.endTagScanSession();
                c.beginTagScan(TagScanPurpose::generic);
            },
            { { "type", "scan_pending" } },
            [](const TavrikBleCentral& c) {
                EXPECT_TRUE(c.tagScanSessionActive());
                EXPECT_EQ(c.tagScanState(), TagScanState::pending());
                EXPECT_EQ(c.tagError(), std::nullopt);
            } },
        { "routine start", "routine:trigger id=5", [](TavrikBleCentral& c) { c.triggerRoutine(5); },
            { { "type", "routine_event" }, { "event", "trigger" }, { "id", 5 } },
            [](const TavrikBleCentral& c) {
                EXPECT_TRUE(c.activeRoutineContext());
                EXPECT_EQ(c.routineError(), std::nullopt);
            } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        int asked = 0;
        device->answerCommand = [&](const std::string& channel, const std::string& command) {
            // The device takes the settings change, as the data it sends when read again show.
            if (channel == "settings" && command.starts_with("update muteNonAlarmSounds=")) {
                device->data.settings->muteNonAlarmSounds = command.ends_with("=1") ? 1 : 0;
            }
            if (std::string(channel).append(":").append(command) != test.command) {
                return std::vector<Json> {};
            }
            return ++asked == 1 ? std::vector<Json> { { { "type", "error" }, { "message", "Reader busy" } } }
                                : std::vector<Json> { test.taken };
        };
        controller->setMuteNonAlarmSounds(!controller->muteNonAlarmSounds());
        const bool muted = controller->muteNonAlarmSounds();
        flush();
        test.ask(*controller);
        settle();
        scheduler.advance(1500ms);
        test.ask(*controller);
        settle();
        ASSERT_EQ(asked, 2);
        scheduler.advance(CommandPath::answerBound);
        settle();

        test.expectGoingOn(*controller);
        EXPECT_EQ(controller->settingsError(), std::nullopt);
        EXPECT_EQ(controller->muteNonAlarmSounds(), muted);
        EXPECT_TRUE(logContains("Tavrik refused " + std::string(test.command) + ": Reader busy"));
        controller->endTagScanSession();
        controller->setMuteNonAlarmSounds(!muted);
        flush();
    }
}

// A refusal that comes when no command sent awaits its answer: no pane can say whose it is. It is the
// device's word in the log and the status, and the device's data are read again. A scan the device
// waits on, a routine start still unanswered, or an edit it has not answered however long ago (which
// the window sent again once the device's data were read again past the bound) is where it is told;
// the data are read again then too.
TEST_F(ControllerRefusalTest, ARefusalNothingWaitsForIsTheDevicesWordAndItsDataAreReadAgain)
{
    struct Case {
        const char* name;
        std::function<void(TavrikBleCentral&)> before;
        // Where the refusal is told instead, when something still waits for it.
        std::function<std::optional<std::string>(const TavrikBleCentral&)> toldAt;
    };
    const std::vector<Case> cases {
        { "nothing sent", [](TavrikBleCentral&) {}, nullptr },
        { "a settings change past its bound",
            [](TavrikBleCentral& c) { c.setMuteNonAlarmSounds(!c.muteNonAlarmSounds()); }, nullptr },
        { "a rename past its bound", [](TavrikBleCentral& c) { c.updateTag(1, "Front hall"); },
            [](const TavrikBleCentral& c) { return c.tagError(); } },
        { "a scan the device waits on",
            [this](TavrikBleCentral& c) {
                c.beginTagScan(TagScanPurpose::generic);
                settle();
                device->send({ { "type", "scan_pending" } });
                settle();
            },
            [](const TavrikBleCentral& c) {
                return c.tagScanState().isFailed() ? std::optional(c.tagScanState().failureMessage()) : std::nullopt;
            } },
        { "a routine start past its answer bound", [](TavrikBleCentral& c) { c.triggerRoutine(5); },
            [](const TavrikBleCentral& c) { return c.routineError(); } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        device->answerCommand = nullptr;
        test.before(*controller);
        flush();
        scheduler.advance(CommandPath::answerBound + 1s);
        const std::size_t loads = loadRequests();
        std::vector<std::string> statuses;
        const QMetaObject::Connection watch = QObject::connect(controller.get(), &TavrikBleCentral::statusTextChanged,
            controller.get(), [&] { statuses.push_back(controller->statusText()); });
        device->send({ { "type", "error" }, { "message", "Store locked" } });
        settle();
        QObject::disconnect(watch);

        EXPECT_EQ(controller->settingsError(), std::nullopt);
        EXPECT_EQ(controller->scheduleError(), std::nullopt);
        if (test.toldAt) {
            // Told where it waits, and the device's data are read all the same: it may answer an
            // edit past its bound as well.
            EXPECT_EQ(test.toldAt(*controller), "Store locked");
            controller->endTagScanSession();
            scheduler.advance(1s);
            EXPECT_EQ(loadRequests(), loads + 1);
            continue;
        }
        EXPECT_TRUE(logContains("Tavrik refused: Store locked"));
        EXPECT_EQ(controller->tagError(), std::nullopt);
        EXPECT_EQ(controller->routineError(), std::nullopt);
        EXPECT_EQ(std::ranges::count(statuses, "Tavrik refused: Store locked"), 1) << "not the status";
        scheduler.advance(1s);
        EXPECT_EQ(loadRequests(), loads + 1) << "the device's data are read again";
        EXPECT_EQ(controller->tags(), stored.tags);
        EXPECT_EQ(controller->muteNonAlarmSounds(), stored.settings->isMuteNonAlarmSoundsEnabled());
    }
}

} // namespace
} // namespace tavrik::test
