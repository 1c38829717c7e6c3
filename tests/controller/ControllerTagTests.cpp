/*
 * Checks the controller's tag editing and tag scanning against a fake Tavrik on virtual time. The
 * fixture loads three saved tags from a device that takes every create, update and delete. The
 * edit tests call create, update and delete, then check the local list, tagError, the commands the
 * device received once debounces run out, and the baseline snapshot. The scan tests feed device
 * messages through sendTagMessage and advance the scheduler to count keep-alives. routine() builds
 * the routine payloads for the tests that need tags to be in use.
 */
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// Builds a routine whose startTags name tags by id and whose stepTags each become one step
// carrying that text, so routine(2, "a", {"3", "7"}) yields two steps that refer to tags 3 and 7.
RoutinePayload routine(
    std::uint32_t id, std::string label, std::vector<std::string> stepTags, std::vector<std::uint32_t> startTags = {})
{
    RoutinePayload payload { id, std::move(label), {}, {}, std::move(startTags) };
    // Step ids count from 1 and the second field is one less, so the steps come out as 1/0, 2/1
    // and so on, in the order given.
    std::uint32_t stepId = 1;
    for (std::string& tag : stepTags) {
        payload.steps.push_back({ stepId, static_cast<std::int64_t>(stepId - 1), 0, std::move(tag), 30, "Step", 0 });
        ++stepId;
    }
    return payload;
}

// A loaded device with a few saved tags.
class ControllerTagTest : public ControllerTest {
protected:
    void SetUp() override
    {
        // It takes each edit and answers, as a Tavrik does; a test that needs otherwise says so.
        addDevice().answerCommand = [](const std::string& channel, const std::string& command) {
            // Only edit commands get the taken answer; scan and keep-alive commands get none, so
            // the scan tests drive the scan state themselves with sendTagMessage.
            const bool edit
                = command.starts_with("create ") || command.starts_with("update ") || command.starts_with("delete ");
            return edit ? takenEditAnswer(channel) : std::vector<Json> {};
        };
        // The create test relies on tag 5's trailing blank: a UID that differs only by that blank
        // and by case still counts as the same tag.
        device->data.tags = {
            { 3, "04 1A 22 33 44 55 66", "Kitchen" },
            { 5, "04 AA BB CC DD EE FF ", "Desk" },
            { 7, "04 01 02 03 04 05 06", "Door" },
        };
        // loadFromDevice makes the controller only when there is none, so every test here starts
        // from a controller that has fully loaded these three tags.
        loadFromDevice();
        ASSERT_TRUE(controller->hasLoadedData());
    }

    std::vector<std::string> commands() const { return device->receivedCommands(); }

    // Counts every keep-alive the device has received since setup, so the tests compare running
    // totals.
    std::size_t keepalives() const
    {
        const std::vector<std::string> sent = commands();
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), "tag:keepalive"));
    }

    // Lets every debounce run out and the device read what was sent.
    void flush()
    {
        // Advancing by loadTimeout runs out every pending debounce, and settle then runs the
        // writes and answers that fall due at that moment.
        scheduler.advance(TavrikBleCentral::loadTimeout);
        settle();
    }

    void sendTagMessage(const Json& message)
    {
        device->send(message);
        settle();
    }

    std::vector<std::uint32_t> ids() const
    {
        std::vector<std::uint32_t> result;
        for (const TagInfo& tag : controller->tags()) {
            result.push_back(tag.id);
        }
        return result;
    }
};

TEST_F(ControllerTagTest, CreateRefusesDuplicatesAndSendsTheNewTag)
{
    struct Case {
        std::string name;
        std::string uid;
        std::optional<std::string> error;
    };
    const std::vector<Case> refused {
        { " kitchen ", "04 99", "Tag name already exists" },
        { "KITCHEN\n", "04 99", "Tag name already exists" },
        { "Garage", " 04 1a 22 33 44 55 66\n", "Tag UID already exists" },
        { "Garage", "04 01 02 03 04 05 06", "Tag UID already exists" },
        // Stored as "04 AA BB CC DD EE FF " with a trailing blank: one tag for the device all the same.
        { "Garage", "04 aa bb cc dd ee ff", "Tag UID already exists" },
    };
    // Each refused create must set the error and leave the list as it was; names and UIDs are
    // matched trimmed and without case, as " kitchen " and " 04 1a …" show.
    for (const Case& test : refused) {
        SCOPED_TRACE(test.name + "/" + test.uid);
        const std::vector<TagInfo> before = controller->tags();
        controller->createTag(test.name, test.uid);
        EXPECT_EQ(controller->tagError(), test.error);
        EXPECT_EQ(controller->tags(), before);
    }
    // No refused create reaches the device, even after every debounce has run.
    flush();
    EXPECT_TRUE(commands().empty());

    // The new tag takes id 8, one past the highest loaded id 7, and the counter moves on to 9.
    controller->createTag(" Garage \"2\"", "04 AA BB CC DD EE 00");
    EXPECT_EQ(controller->tags().back(), (TagInfo { 8, "04 AA BB CC DD EE 00", " Garage \"2\"" }));
    EXPECT_EQ(probe().nextLocalTagId(), 9u);
    // A create leaves an earlier error in place.
    EXPECT_EQ(controller->tagError(), "Tag UID already exists");
    // settle alone sends the create, with no debounce, and the quotes in the name go out escaped
    // with backslashes.
    settle();
    EXPECT_EQ(commands(),
        (std::vector<std::string> { "tag:create id=8 uid=\"04 AA BB CC DD EE 00\" name=\" Garage \\\"2\\\"\"" }));
    // Once the device takes the edit, the baseline matches the local list, so no change is left
    // unsaved.
    EXPECT_EQ(probe().baselineSnapshot()->tags, controller->tags());

    // Blank names and UIDs are not compared.
    controller->createTag("  ", "");
    // Both blank tags are accepted and get the next ids, 9 and 10.
    controller->createTag("", " ");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 3, 5, 7, 8, 9, 10 }));
}

TEST_F(ControllerTagTest, RenameAndUidChangeExcludeTheTagItselfAndDebounce)
{
    // A tag may take another case of its own name, since the duplicate check leaves the tag itself
    // out.
    controller->updateTag(3, "KITCHEN");
    controller->updateTag(3, "Kitchen 2");
    EXPECT_EQ(controller->tags()[0].name, "Kitchen 2");
    // "desk" clashes with tag 5 without regard to case, so the rename is refused and "Kitchen 2"
    // stays.
    controller->updateTag(3, "desk");
    EXPECT_EQ(controller->tagError(), "Tag name already exists");
    EXPECT_EQ(controller->tags()[0].name, "Kitchen 2");

    // Tag 5 may take another spelling of its own UID, while tag 7's UID is refused.
    controller->updateTagUid(5, "04 aa bb cc dd ee ff");
    controller->updateTagUid(5, "04 01 02 03 04 05 06");
    EXPECT_EQ(controller->tagError(), "Tag UID already exists");
    EXPECT_EQ(controller->tags()[1].uid, "04 aa bb cc dd ee ff");
    // An unknown id changes nothing, and the sent commands show it sends nothing either.
    controller->updateTag(99, "Nowhere");

    // Nothing has gone out at 199 ms; the test on case-only UIDs shows an update sent by 200 ms.
    scheduler.advance(199ms);
    settle();
    EXPECT_TRUE(commands().empty());
    flush();
    // Each tag sends one update holding only its last value, so "KITCHEN" never reaches the
    // device.
    EXPECT_EQ(commands(),
        (std::vector<std::string> {
            "tag:update id=3 name=\"Kitchen 2\"", "tag:update id=5 uid=\"04 aa bb cc dd ee ff\"" }));
    EXPECT_EQ(probe().baselineSnapshot()->tags, controller->tags());
}

TEST_F(ControllerTagTest, EditThatChangesNothingSendsNothingAndKeepsTheError)
{
    controller->createTag("Door", "04 77");
    ASSERT_EQ(controller->tagError(), "Tag name already exists");
    // Setting a name or UID to the value it already has is not an edit: it sends nothing and
    // leaves the earlier error in place.
    controller->updateTag(3, "Kitchen");
    controller->updateTagUid(7, "04 01 02 03 04 05 06");
    EXPECT_EQ(controller->tagError(), "Tag name already exists");
    flush();
    EXPECT_TRUE(commands().empty());

    // A real change clears it.
    controller->updateTag(3, "Pantry");
    EXPECT_EQ(controller->tagError(), std::nullopt);
}

TEST_F(ControllerTagTest, DeleteRefusesATagThatRoutinesUse)
{
    // The old controller is dropped so that loadFromDevice builds a new one, which loads these
    // routines.
    controller.reset();
    // "B" uses tag 7 as a start tag and "a" uses it as a step tag; tag 5 is used only by a step of
    // "Cleanup".
    device->data.routines = {
        routine(1, "B", {}, { 7 }),
        routine(2, "a", { "3", "7" }),
        routine(3, "Cleanup", { "5" }),
    };
    loadFromDevice();

    EXPECT_FALSE(controller->deleteTag(7));
    // "a" is listed before "B" although "B" has the lower id, and two routines get the plural
    // wording, against the singular below.
    EXPECT_EQ(controller->tagError(),
        "Can't delete Door: it is used by routines \u201c"
        "a\u201d, \u201c"
        "B\u201d. Remove it from the routines first.");
    EXPECT_FALSE(controller->deleteTag(5));
    EXPECT_EQ(controller->tagError(),
        "Can't delete Desk: it is used by routine \u201c"
        "Cleanup\u201d. Remove it from the routine first.");
    // An unknown id is refused as well, and no delete is ever sent.
    EXPECT_FALSE(controller->deleteTag(42));
    EXPECT_EQ(controller->tags().size(), 3u);
    flush();
    EXPECT_TRUE(commands().empty());
}

TEST_F(ControllerTagTest, DeleteRemovesTheTagAndSendsAtOnce)
{
    // The rename of tag 7 is still waiting out its debounce when the delete comes.
    controller->updateTag(7, "Front door");
    controller->createTag("", "04 55");
    EXPECT_TRUE(controller->deleteTag(7));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 3, 5, 8 }));
    EXPECT_EQ(controller->tagError(), std::nullopt);
    // The create goes out first, then the delete; the rename to "Front door" never does.
    flush();
    // The pending rename of the deleted tag is dropped.
    EXPECT_EQ(commands(), (std::vector<std::string> { "tag:create id=8 uid=\"04 55\" name=\"\"", "tag:delete id=7" }));
    EXPECT_EQ(probe().baselineSnapshot()->tags, controller->tags());
}

TEST_F(ControllerTagTest, TagReferencesReadAsDecimalIds)
{
    // 4294967303 is 2^32 + 7, so wrapping it into 32 bits would find tag 7, yet it must be
    // refused; "9" is well formed but names no tag.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases {
        { "7", 7 },
        { "+7", 7 },
        { " 7\n", 7 },
        { "007", 7 },
        { "3", 3 },
        { "7a", std::nullopt },
        { "-7", std::nullopt },
        { "", std::nullopt },
        { "  ", std::nullopt },
        { "9", std::nullopt },
        { "4294967303", std::nullopt },
    };
    for (const auto& [reference, id] : cases) {
        SCOPED_TRACE(reference);
        const std::optional<TagInfo> tag = controller->tagForIdReference(reference);
        EXPECT_EQ(tag ? std::optional<std::uint32_t>(tag->id) : std::nullopt, id);
    }
}

TEST_F(ControllerTagTest, NormalisedTagsGetFreshIdsWithoutTakingKeptOnes)
{
    struct Case {
        std::string name;
        std::vector<TagInfo> tags;
        std::vector<std::uint32_t> ids;
    };
    const std::vector<Case> cases {
        { "repeated and missing ids", { { 3, "A", "a" }, { 3, "B", "b" }, { 0, "C", "c" } }, { 3, 1, 2 } },
        // The device knows both by their ids; a UID alone never renumbers a tag.
        { "same UID in other case with a blank", { { 4, "04 aa", "a" }, { 5, "04 AA ", "b" } }, { 4, 5 } },
        { "repeated id and UID", { { 4, "04 aa", "a" }, { 4, "04 aa", "a" } }, { 4, 1 } },
        // The second tag keeps its id 1, so the first does not take it.
        { "kept ids are reserved", { { 0, "A", "a" }, { 1, "B", "b" } }, { 2, 1 } },
    };
    // Clearing the tag state and recomputing leaves the counter at 1, so fresh ids in these cases
    // start there.
    probe().resetTagState();
    probe().updateNextLocalIds();
    ASSERT_EQ(probe().nextLocalTagId(), 1u);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each call starts again from 1: the third case gets id 1 after the first case used 1 and
        // 2, so normalising does not move the counter.
        const std::vector<TagInfo> normalized = probe().normalizedTags(test.tags);
        std::vector<std::uint32_t> normalizedIds;
        for (std::size_t index = 0; index < normalized.size(); ++index) {
            normalizedIds.push_back(normalized[index].id);
            EXPECT_EQ(normalized[index].uid, test.tags[index].uid);
            EXPECT_EQ(normalized[index].name, test.tags[index].name);
        }
        EXPECT_EQ(normalizedIds, test.ids);
    }
}

// Two loaded tags share one UID key, "04 AA " and "04 aa", and both keep their ids, which the
// routine "Evening" uses to name tag 6.
TEST_F(ControllerTest, TagsWhoseUidsDifferOnlyInCaseKeepTheirIdsAcrossLoads)
{
    addDevice();
    device->data.tags = { { 1, "04 AA ", "Hall" }, { 6, "04 aa", "Porch" } };
    device->data.routines = { routine(2, "Evening", { "6" }, { 6 }) };
    loadFromDevice();
    const std::vector<TagInfo> loaded { { 1, "04 AA ", "Hall" }, { 6, "04 aa", "Porch" } };
    ASSERT_EQ(controller->tags(), loaded);

    // The same key refuses a third spelling of that UID, for a new tag and for a changed one.
    controller->createTag("Porch 2", " 04 Aa\n");
    // " 04 Aa\n", once trimmed and compared without case, matches both loaded UIDs, so it is
    // refused.
    EXPECT_EQ(controller->tagError(), "Tag UID already exists");
    controller->createTag("Garage", "04 bb");
    // Id 7 is one past the highest loaded id, 6.
    ASSERT_EQ(controller->tags().back(), (TagInfo { 7, "04 bb", "Garage" }));
    controller->updateTagUid(7, "04 AA");
    EXPECT_EQ(controller->tagError(), "Tag UID already exists");
    controller->updateTag(6, "Back porch");
    // settle sends the create at once; the rename goes out only after the 200 ms advance.
    settle();
    scheduler.advance(200ms);
    settle();
    EXPECT_EQ(device->receivedCommands(),
        (std::vector<std::string> {
            "tag:create id=7 uid=\"04 bb\" name=\"Garage\"", "tag:update id=6 name=\"Back porch\"" }));

    // The device answers with its list; the next load shows the same ids, so routines, exports and
    // later edits still name the tags the device has.
    device->data.tags = { { 1, "04 AA ", "Hall" }, { 6, "04 aa", "Back porch" }, { 7, "04 bb", "Garage" } };
    Json list = Json::array();
    for (const TagInfo& tag : device->data.tags) {
        list.push_back(toJson(tag));
    }
    // The list in tags_state replaces the local one, and neither tag with the shared key is
    // renumbered.
    device->send({ { "type", "tags_state" }, { "tags", list } });
    settle();
    EXPECT_EQ(controller->tags(), device->data.tags);
    // Loading the same list again must give the same ids, and exporting must not throw on the
    // shared key.
    loadFromDevice();
    EXPECT_EQ(controller->tags(), device->data.tags);
    EXPECT_NO_THROW(controller->exportSyncData());
    controller->createTag("Shed", "04 cc");
    // After the device's list, whose highest id is 7, the next create takes 8.
    EXPECT_EQ(controller->tags().back().id, 8u);
}

TEST_F(ControllerTagTest, DeviceTagListReplacesTheLocalOne)
{
    // flush sends these renames so that nothing of the window's own is still waiting when the list
    // arrives.
    controller->updateTag(3, "Pantry");
    controller->updateTag(3, "kitchen");
    controller->createTag("Kitchen", "04 99");
    ASSERT_EQ(controller->tagError(), "Tag name already exists");
    // The renames go out and their answers are past waiting for: nothing of the window's own waits.
    flush();
    sendTagMessage({ { "type", "tags_state" },
        { "tags", Json::array({ toJson(TagInfo { 9, "04 09", "Nine" }), toJson(TagInfo { 9, "04 10", "Ten" }) }) } });
    // The device sent id 9 twice; the second copy takes 8, the counter's value before the list,
    // and the counter then moves to 10, one past the highest kept id.
    EXPECT_EQ(controller->tags(), (std::vector<TagInfo> { { 9, "04 09", "Nine" }, { 8, "04 10", "Ten" } }));
    EXPECT_EQ(controller->tagError(), std::nullopt);
    EXPECT_EQ(probe().nextLocalTagId(), 10u);
    EXPECT_EQ(probe().baselineSnapshot()->tags, controller->tags());

    // Without a list only the error is cleared.
    controller->createTag("nine", "04 77");
    // "nine" clashes with "Nine" and sets the error, which this list-less message then clears.
    sendTagMessage({ { "type", "tags_state" } });
    EXPECT_EQ(controller->tags().size(), 2u);
    EXPECT_EQ(controller->tagError(), std::nullopt);

    const std::string unknown = R"({"type":"tags_renamed"})";
    // A payload of an unknown type is only logged, with its type in the text.
    probe().handleTagPayload(Data(unknown.begin(), unknown.end()));
    EXPECT_TRUE(logContains("[ble:data] unhandled tag payload tags_renamed"));
}

TEST_F(ControllerTagTest, ScanMessagesDriveTheScanState)
{
    const std::string earlier = "Tag name already exists";
    struct Case {
        std::string name;
        Json message;
        TagScanState state;
        std::optional<std::string> error;
    };
    // "earlier" marks the messages that leave the refused create's error alone; nullopt marks
    // those that clear it.
    const std::vector<Case> cases {
        { "pending", { { "type", "scan_pending" } }, TagScanState::pending(), std::nullopt },
        { "result", { { "type", "scan_result" }, { "uid", "04 0A" } }, TagScanState::received(), std::nullopt },
        { "result without UID", { { "type", "scan_result" } }, TagScanState::failed("Scan result missing UID"), earlier },
        { "time-out", { { "type", "scan_timeout" }, { "message", "No tag seen" } }, TagScanState::failed("No tag seen"),
            "No tag seen" },
        { "time-out without text", { { "type", "scan_timeout" } }, TagScanState::failed("Kill switch scan timed out"),
            "Kill switch scan timed out" },
        // A refusal is the scan's alone, and ends it whatever it was for.
        { "device error", { { "type", "error" }, { "message", "Reader busy" } }, TagScanState::failed("Reader busy"),
            earlier },
        { "device error without text", { { "type", "error" } }, TagScanState::failed("Tag error"), earlier },
        { "undecodable", { { "type", "scan_result" }, { "uid", 4 } }, TagScanState::failed("Invalid tag payload"),
            "Invalid tag payload" },
    };
    for (const TagScanPurpose purpose : allTagScanPurposes) {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name + (purpose == TagScanPurpose::killSwitch ? " (kill switch)" : ""));
            // Each round opens a new scan and sets the error again, so every row starts from the
            // same state.
            controller->beginTagScan(purpose);
            ASSERT_TRUE(controller->tagScanSessionActive());
            controller->createTag("Door", "04 77");
            ASSERT_EQ(controller->tagError(), earlier);
            sendTagMessage(test.message);
            EXPECT_EQ(controller->tagScanState(), test.state);
            EXPECT_EQ(controller->tagError(), test.error);
            // Failures end a kill-switch scan at once; a generic scan stays open for its view to end,
            // unless the device refused it.
            const bool refused = test.message.value("type", "") == "error";
            // A scan_timeout, for example, leaves a generic scan open under its own purpose but
            // ends a kill-switch scan, after which the purpose reads generic.
            const bool open = !refused && (purpose == TagScanPurpose::generic || !test.state.isFailed());
            EXPECT_EQ(controller->tagScanSessionActive(), open);
            EXPECT_EQ(probe().tagScanPurpose(), open ? purpose : TagScanPurpose::generic);
            controller->endTagScanSession();
        }
    }
}

TEST_F(ControllerTagTest, ScanResultIsKeptUntilTheViewEndsTheSession)
{
    // With the link already up, the scan goes straight to requesting and its command is not held
    // back.
    controller->beginTagScan(TagScanPurpose::killSwitch);
    EXPECT_EQ(controller->tagScanState(), TagScanState::requesting());
    EXPECT_FALSE(controller->tagScanCommandPending());
    // The result keeps its uid, tagType and name together, and the kill-switch session stays open
    // after it.
    sendTagMessage({ { "type", "scan_result" }, { "uid", "04 0A 0B" }, { "tagType", "NTAG215" }, { "name", "Fob" } });
    EXPECT_EQ(controller->tagScanResult(), (TagScanResult { "04 0A 0B", "NTAG215", "Fob" }));
    EXPECT_TRUE(controller->tagScanSessionActive());

    // The open session sends its first keep-alive at 3 s.
    scheduler.advance(3s);
    settle();
    EXPECT_EQ(keepalives(), 1u);

    // Ending the session clears the state and result, resets the purpose and stops the
    // keep-alives, as the next 10 s show.
    controller->endTagScanSession();
    EXPECT_EQ(controller->tagScanState(), TagScanState::idle());
    EXPECT_EQ(controller->tagScanResult(), std::nullopt);
    EXPECT_FALSE(controller->tagScanSessionActive());
    EXPECT_EQ(probe().tagScanPurpose(), TagScanPurpose::generic);
    scheduler.advance(10s);
    settle();
    EXPECT_EQ(keepalives(), 1u);
    // Loaded data keeps the connection.
    EXPECT_TRUE(controller->isConnected());
    // The load made this link, so ending the scan cancels nothing.
    EXPECT_EQ(central.cancelCount, 0);
}

TEST_F(ControllerTagTest, KeepaliveGoesOutEveryThreeSecondsWhileTheScanIsOpen)
{
    controller->beginTagScan(TagScanPurpose::generic);
    // Keep-alives fall at 3, 6 and 9 s: none at 2999 ms and the first at exactly 3 s.
    scheduler.advance(2999ms);
    settle();
    EXPECT_EQ(keepalives(), 0u);
    scheduler.advance(1ms);
    settle();
    EXPECT_EQ(keepalives(), 1u);
    scheduler.advance(6s);
    settle();
    EXPECT_EQ(keepalives(), 3u);

    // A new scan starts the count again.
    scheduler.advance(2s);
    // The old scan would next send at 12 s; the new one begins at 11 s, so nothing goes out at 13
    // s and the fourth comes at 14 s.
    controller->beginTagScan(TagScanPurpose::generic);
    scheduler.advance(2s);
    settle();
    EXPECT_EQ(keepalives(), 3u);
    scheduler.advance(1s);
    settle();
    EXPECT_EQ(keepalives(), 4u);
}

TEST_F(ControllerTagTest, RefusedKeepaliveFailsTheScanAndEndsAKillSwitchScan)
{
    for (const TagScanPurpose purpose : allTagScanPurposes) {
        SCOPED_TRACE(purpose == TagScanPurpose::killSwitch ? "kill switch" : "generic");
        // The round before left the limit at 4, so each round sets 185 again to let the scan
        // command out.
        device->peripheral()->maximumWriteLength = 185;
        controller->beginTagScan(purpose);
        settle();
        // A 4-byte limit makes the keep-alive's write fail at the 3 s tick.
        device->peripheral()->maximumWriteLength = 4;
        scheduler.advance(3s);
        settle();
        EXPECT_EQ(controller->tagScanState(), TagScanState::failed("Failed to send tag command"));
        // The send failure ends a kill-switch scan but leaves a generic one open until its view
        // ends it.
        EXPECT_EQ(controller->tagScanSessionActive(), purpose == TagScanPurpose::generic);
        controller->endTagScanSession();
    }
}

TEST_F(ControllerTagTest, ScanIsRefusedWhileASyncSessionRuns)
{
    // stopAfterReady holds the load in its transferring stage, so a sync session is running when
    // the scan is asked for.
    device->stopAfterReady = true;
    controller->beginSession(SyncMode::load);
    settle();
    ASSERT_EQ(controller->syncStage(), SyncStage::transferring());
    controller->beginTagScan(TagScanPurpose::generic);
    EXPECT_EQ(controller->tagError(), "Finish connecting before scanning tags");
    EXPECT_FALSE(controller->tagScanSessionActive());
    EXPECT_EQ(controller->tagScanState(), TagScanState::idle());
    // Over the next 5 s the device receives no command at all, neither a scan nor a keep-alive.
    scheduler.advance(5s);
    settle();
    EXPECT_TRUE(commands().empty());
}

TEST_F(ControllerTest, ScanWithoutAConnectionWaitsForTheDeviceAndDropsTheLinkItMade)
{
    addDevice();
    makeController();
    // No load has run, so the scan itself asks for the device: it waits, holds its command and
    // sets the adapter scanning.
    controller->beginTagScan(TagScanPurpose::killSwitch);
    EXPECT_EQ(controller->tagScanState(), TagScanState::waitingForDevice());
    EXPECT_TRUE(controller->tagScanSessionActive());
    EXPECT_TRUE(controller->tagScanCommandPending());
    EXPECT_EQ(probe().tagScanPurpose(), TagScanPurpose::killSwitch);
    EXPECT_TRUE(central.isScanning());
    // Once settled, the device is found and connected and the held scan command goes out.
    settle();
    EXPECT_TRUE(controller->isConnected());
    EXPECT_FALSE(controller->tagScanCommandPending());

    const int cancels = central.cancelCount;
    controller->endTagScanSession();
    // The scan made this link, so ending its session cancels it once, unlike the loaded link in
    // the earlier test.
    EXPECT_EQ(central.cancelCount, cancels + 1);
    EXPECT_EQ(controller->tagScanState(), TagScanState::idle());
    EXPECT_FALSE(controller->tagScanSessionActive());
}

} // namespace
} // namespace tavrik::test
