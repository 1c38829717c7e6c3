/*
 * Tests the controller's local link to the simulator, which runs over files in a temporary
 * directory rather than over Bluetooth. The fixture creates a LocalLinkSimulator over a "Tavrik
 * Simulator/Local Link" directory holding two tags, and builds the controller with that directory
 * and a polling flag. Each exchange lets the simulator answer what it has read, then advances the
 * scheduler by one poll interval. The controller connects to an advertised session under a client
 * name of its own, and the tests show the link dropped when the session changes, the advertisement
 * lapses or the simulator sends its goodbye. Backlogs, the missing-directory case, the polling
 * rate, the review demo, eject and quit are also covered.
 */
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/qt/LocalLinkSimulator.hpp"

#include <QTemporaryDir>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

class ControllerLocalLinkTest : public ControllerTest {
protected:
    // QTemporaryDir removes its directory and contents when the fixture is destroyed, so each test
    // starts with no link files.
    QTemporaryDir temporary;
    std::unique_ptr<LocalLinkSimulator> simulator;

    void SetUp() override
    {
        ASSERT_TRUE(temporary.isValid());
        simulator = std::make_unique<LocalLinkSimulator>(directory());
        // The load test compares the controller's tags with exactly these two entries.
        simulator->data.tags = { TagInfo { 1, "04 11 22 33 44 55 66", "Start" }, TagInfo { 2, "04 21 22", "Coffee" } };
    }

    std::filesystem::path directory() const
    {
        return std::filesystem::path(temporary.path().toStdString()) / "Tavrik Simulator" / "Local Link";
    }

    TavrikBleCentral& makeLinkedController(bool poll = true)
    {
        // The link directory and the polling flag are the parts of the environment that these
        // tests change.
        controller = std::make_unique<TavrikBleCentral>(
            TavrikBleCentral::Environment { central, scheduler, clock, random, defaults, directory(), poll, {} });
        // Lets the controller run whatever it scheduled at construction before the test looks at
        // it.
        settle();
        return *controller;
    }

    // Fake-clock time in seconds since the epoch; advertisements are stamped with it, so advancing
    // the clock alone ages an advertisement.
    double nowSeconds() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
    void advertise(const std::string& session = "S1") { simulator->advertise(session, nowSeconds()); }

    // One turn of the link: the simulator answers what it read, then the application polls.
    void exchange()
    {
        simulator->pump();
        // One poll interval is what lets the controller read the simulator's answers.
        scheduler.advance(LocalLinkTransport::pollInterval);
        settle();
    }

    void loadOverLink()
    {
        advertise();
        makeLinkedController();
        controller->beginSession(SyncMode::load);
        exchange();
        ASSERT_TRUE(controller->hasLoadedData());
        ASSERT_TRUE(controller->virtualTavrikConnected());
    }

    // One raw line exactly as the simulator would write it for this session and client, carrying a
    // log_line message and ending in a newline, so many of them can be appended at once.
    std::string logLine(const std::string& text) const
    {
        return LocalLinkSimulator::line(simulator->session(), controller->localLink().client(),
                   dumpJson(Json { { "type", "log_line" }, { "message", text } }))
            + "\n";
    }

    // Size of the file the simulator writes, which is the file the controller reads; the backlog
    // test expects the controller's read offset to reach it.
    std::uint64_t inboundSize() const { return std::filesystem::file_size(simulator->outboundFile()); }
};

TEST_F(ControllerLocalLinkTest, AFreshSimulatorWaitsForASessionAndThenConnectsAtOnce)
{
    advertise();
    makeLinkedController();
    EXPECT_EQ(controller->localLink().session(), "S1");
    EXPECT_FALSE(controller->virtualTavrikConnected());
    // Before a session begins the controller writes nothing to the simulator.
    EXPECT_TRUE(simulator->pump().empty());

    const int scansBefore = central.scanCount;
    controller->beginSession(SyncMode::load);
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_TRUE(controller->isConnected());
    // The load connects over the advertised session at once, with no Bluetooth scan.
    EXPECT_EQ(central.scanCount, scansBefore);
    EXPECT_TRUE(logContains("Found Tavrik Simulator (local connection; Bluetooth security is not simulated)"));

    const auto lines = simulator->pump();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].session, "S1");
    EXPECT_EQ(lines[0].client, controller->localLink().client());
    EXPECT_EQ(lines[0].flags, 0);
    const Json start = parseJson(lines[0].text());
    EXPECT_EQ(start.at("type"), "sync_start");
    EXPECT_EQ(start.at("mode"), "load");
    EXPECT_EQ(start.at("code"), *probe().syncCode());
    EXPECT_FALSE(start.contains("delivery"));
    // The log reports the byte count of the payload that was written.
    EXPECT_TRUE(logContains("[virtual:data] -> " + std::to_string(lines[0].payload.size()) + " bytes"));
}

TEST_F(ControllerLocalLinkTest, AWholeLoadAndAnEditRunThroughTheFiles)
{
    simulator->answerCommand = [this](const std::string& channel, const std::string& command) {
        std::vector<Json> answers;
        // Only this exact rename is answered, with the full tag list in which tag 2 is renamed.
        if (channel == "tag" && command == "update id=2 name=\"Tea\"") {
            answers.push_back({ { "type", "tags_state" },
                { "tags",
                    Json::array({ { { "id", 1 }, { "uid", "04 11 22 33 44 55 66" }, { "name", "Start" } },
                        { { "id", 2 }, { "uid", "04 21 22" }, { "name", "Tea" } } }) } });
        }
        return answers;
    };
    loadOverLink();
    EXPECT_EQ(controller->tags(), simulator->data.tags);
    EXPECT_EQ(controller->deviceFirmwareVersion(), "1.4.0");
    EXPECT_EQ(controller->syncStage(), SyncStage::idle());

    probe().persist(AtomicCommandChannel::tag, std::uint32_t { 2 }, { "update id=2 name=\"Tea\"" }, true, "name");
    scheduler.advance(200ms);
    // After 200 ms and one exchange the simulator has the command and the controller shows the
    // name from the simulator's answer.
    exchange();
    EXPECT_EQ(simulator->receivedCommands(), (std::vector<std::string> { "tag:update id=2 name=\"Tea\"" }));
    EXPECT_TRUE(logContains("[virtual:data] -> tag:update id=2 name=\"Tea\""));
    ASSERT_EQ(controller->tags().size(), 2U);
    EXPECT_EQ(controller->tags()[1].name, "Tea");
    // Written once: the next turn of the link has nothing left to write.
    exchange();
    EXPECT_EQ(simulator->receivedCommands().size(), 1U);

    // No idle disconnect on the local link.
    scheduler.advance(90s);
    // The local link reports no idle countdown at all, and after 90 s nothing has been sent or
    // cut.
    EXPECT_EQ(controller->idleDisconnectSecondsRemaining(), std::nullopt);
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_EQ(simulator->receivedCommands().size(), 1U);
}

TEST_F(ControllerLocalLinkTest, ANewSimulatorSessionDropsTheLinkAndConnectsAnew)
{
    loadOverLink();
    const std::string firstClient = controller->localLink().client();
    // Reads away what is pending, so the next pump holds only lines from the new connection.
    simulator->pump();
    advertise("S2");
    // One poll after a new session appears is enough to drop the old link and connect anew under a
    // different client name.
    scheduler.advance(200ms);
    settle();
    EXPECT_TRUE(logContains("Tavrik disconnected; starting load session"));
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_EQ(controller->localLink().session(), "S2");
    EXPECT_NE(controller->localLink().client(), firstClient);
    const auto lines = simulator->pump();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].session, "S2");
    EXPECT_EQ(parseJson(lines[0].text()).at("type"), "sync_start");
    // The old client's lines are read again and skipped; the new load completes.
    scheduler.advance(200ms);
    exchange();
    EXPECT_TRUE(controller->hasLoadedData());
}

TEST_F(ControllerLocalLinkTest, ALapsedAdvertisementEndsTheLink)
{
    loadOverLink();
    // Only the clock moves here, without a new advertisement, so the session goes stale; the next
    // poll ends the link, clears the session, the loaded data and the read offset, and keeps a
    // load waiting.
    clock.advance(3s);
    scheduler.advance(200ms);
    EXPECT_FALSE(controller->virtualTavrikConnected());
    EXPECT_EQ(controller->localLink().session(), std::nullopt);
    EXPECT_FALSE(controller->hasLoadedData());
    EXPECT_EQ(probe().sessionMode(), SyncMode::load);
    EXPECT_EQ(controller->localLink().inboundOffset(), 0U);
    scheduler.advance(1s);
    // With no session advertised, the waiting load does not connect.
    EXPECT_FALSE(controller->virtualTavrikConnected());
}

TEST_F(ControllerLocalLinkTest, TheSimulatorsGoodbyeEndsTheLinkAndANewLoadStarts)
{
    loadOverLink();
    const std::string firstClient = controller->localLink().client();
    simulator->pump();
    // The goodbye comes while the simulator still advertises its session, so the load that follows
    // finds it again.
    simulator->send({ { "type", "simulator_disconnected" } });
    scheduler.advance(200ms);
    EXPECT_TRUE(logContains("Tavrik disconnected; starting load session"));
    EXPECT_FALSE(controller->hasLoadedData());
    // The simulator still advertises, so the new load finds it again, as a new client.
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_NE(controller->localLink().client(), firstClient);
    EXPECT_EQ(simulator->pump().size(), 1U);
}

// A message in the middle of a backlog that ends the link ends its delivery there: nothing after it
// reaches the next connection, whose own lines are read from the start of the file again.
TEST_F(ControllerLocalLinkTest, ABacklogEndsWhereTheLinkEnds)
{
    loadOverLink();
    const std::string firstClient = controller->localLink().client();
    std::string bytes;
    // 600 lines go before the goodbye and 600 after it, all addressed to the first client, so
    // everything is in the file before the controller reads.
    for (int index = 0; index < 600; ++index) {
        bytes += logLine("before goodbye");
    }
    simulator->appendRaw(bytes);
    simulator->send({ { "type", "simulator_disconnected" } }, firstClient);
    bytes.clear();
    for (int index = 0; index < 600; ++index) {
        bytes += logLine("after goodbye");
    }
    simulator->appendRaw(bytes);
    simulator->pump();
    // Without an advertisement the controller cannot reconnect at once, so the goodbye leaves it
    // unconnected.
    simulator->removeAdvertisement();

    // A single read of the inbound file handles the backlog up to the goodbye and delivers none of
    // the lines after it.
    controller->localLink().pollInbound();
    settle();
    ASSERT_TRUE(logContains("Tavrik disconnected; starting load session"));
    EXPECT_FALSE(controller->virtualTavrikConnected());
    EXPECT_FALSE(logContains("after goodbye"));

    // The simulator is back: the new client reads the file from its start and loads.
    advertise();
    scheduler.advance(200ms);
    ASSERT_NE(controller->localLink().client(), firstClient);
    exchange();
    EXPECT_TRUE(controller->hasLoadedData());
    EXPECT_FALSE(logContains("after goodbye"));
    // The new connection reads the whole file from its start, skips the old client's lines, and
    // ends with its offset at the end of the file.
    EXPECT_EQ(controller->localLink().inboundOffset(), inboundSize());
}

TEST_F(ControllerLocalLinkTest, TheApplicationNeverCreatesTheDirectoryOrItsFiles)
{
    const std::filesystem::path missing = directory() / "not there";
    controller = std::make_unique<TavrikBleCentral>(
        TavrikBleCentral::Environment { central, scheduler, clock, random, defaults, missing, true, {} });
    controller->beginSession(SyncMode::load);
    scheduler.advance(1s);
    EXPECT_FALSE(controller->virtualTavrikConnected());
    // Nothing is created in a missing directory, and no connection comes of it.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ControllerLocalLinkTest, PollingRunsEvery200MillisecondsOnlyWhenAskedAndNotInTheDemo)
{
    // With polling off, an advertised session goes unnoticed even after a second.
    makeLinkedController(false);
    advertise();
    scheduler.advance(1s);
    EXPECT_EQ(controller->localLink().session(), std::nullopt);

    // The advertisement is removed and then made again, so the second controller sees a fresh one
    // only after its first poll at 200 ms.
    simulator->removeAdvertisement();
    makeLinkedController(true);
    advertise();
    scheduler.advance(199ms);
    EXPECT_EQ(controller->localLink().session(), std::nullopt);
    scheduler.advance(1ms);
    EXPECT_EQ(controller->localLink().session(), "S1");

    controller->beginReviewDemo();
    // The review demo stops polling, so the session S2 advertised during it is not seen.
    EXPECT_FALSE(controller->localLink().isPolling());
    advertise("S2");
    scheduler.advance(1s);
    EXPECT_EQ(controller->localLink().session(), "S1");

    controller->endReviewDemo();
    EXPECT_TRUE(controller->localLink().isPolling());
    // Ending the demo begins a load, which finds the simulator at once.
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_EQ(controller->localLink().session(), "S2");
}

TEST_F(ControllerLocalLinkTest, EjectAndQuitTellTheSimulatorOnItsFiles)
{
    // A simulator that keeps its link after them: the controller cuts it once the grace is over.
    simulator->letsGo = [] { return false; };
    loadOverLink();
    simulator->pump();
    controller->ejectTavrik();
    simulator->pump();
    // Eject is sent over the files as a system command.
    EXPECT_EQ(simulator->receivedCommands(), (std::vector<std::string> { "system:eject" }));
    scheduler.advance(250ms);
    settle();
    // The reset keeps the advertised session, so the new load connects again at once.
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_EQ(probe().sessionMode(), SyncMode::load);
    exchange();
    ASSERT_TRUE(controller->hasLoadedData());

    bool done = false;
    // Preparing for termination writes system:disconnect, and its completion is reported only
    // after time has passed, not as soon as the command is written.
    controller->prepareForAppTermination([&] { done = true; });
    simulator->pump();
    EXPECT_EQ(simulator->receivedCommands(), (std::vector<std::string> { "system:eject", "system:disconnect" }));
    EXPECT_FALSE(done);
    scheduler.advance(300ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(controller->virtualTavrikConnected());
    EXPECT_TRUE(controller->hasLoadedData());
}

} // namespace
} // namespace tavrik::test
