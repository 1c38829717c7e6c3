#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/ProgramWindow.hpp"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view lostText = "Tavrik disconnected during the tag scan.";
// What the window says when the device gives up waiting for a tag without saying why.
constexpr std::string_view deviceTimeOutText = "Kill switch scan timed out";

// Where the user asked for the scan.
enum class ScanPlace { addTagSheet, killSwitch };
// What the device does after it went away.
enum class Fate { comesBack, staysAway };

struct LostScanCase {
    const char* name;
    ScanPlace place;
    Fate fate;
    // The device gave up waiting for a tag before it went away.
    bool timedOutFirst = false;
};

void PrintTo(const LostScanCase& value, std::ostream* out)
{
    *out << value.name;
}

// The program over a Tavrik on the local link that starts reading a tag when asked and never reads
// one, and that the user takes out of range in the middle of it.
class TagScanLinkLostTest : public ProgramWindowTest, public ::testing::WithParamInterface<LostScanCase> {
protected:
    TagScanLinkLostTest()
    {
        // A device with kill-switch support and no kill-switch tag yet.
        simulator.data.settings = SyncSettingsPayload(false, std::string());
        simulator.answerCommand = [](const std::string& channel, const std::string& command) {
            return channel == "tag" && command.starts_with("scan") ? std::vector<Json> { { { "type", "scan_pending" } } }
                                                                   : std::vector<Json> {};
        };
    }

    std::string scanCommand() const
    {
        return GetParam().place == ScanPlace::killSwitch ? "tag:scan purpose=kill_switch" : "tag:scan";
    }

    long scansSent() const { return std::ranges::count(simulator.receivedCommands(), scanCommand()); }

    QDialog* tagSheet()
    {
        for (QDialog* dialog : content().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    TagEditorView* tagEditor()
    {
        QDialog* sheet = tagSheet();
        return sheet ? sheet->findChild<TagEditorView*>() : nullptr;
    }

    SettingsPane* settingsPane() { return content().findChild<SettingsPane*>(); }

    // Asks for the scan where the case says, as the user does, and waits for the device to read.
    void askForScan()
    {
        const long before = scansSent();
        if (GetParam().place == ScanPlace::addTagSheet) {
            clickSidebarRow("Add Tag");
        } else {
            clickSidebarRow("Settings");
            ASSERT_NE(settingsPane(), nullptr);
            ASSERT_TRUE(settingsPane()->scanButton()->isEnabled());
            QTest::mouseClick(settingsPane()->scanButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(processEventsUntil(
            [&] { return scansSent() == before + 1 && controller->tagScanState() == TagScanState::pending(); },
            deadlineMs))
            << ::testing::PrintToString(simulator.receivedCommands());
        settle();
        if (GetParam().place == ScanPlace::addTagSheet) {
            ASSERT_NE(tagEditor(), nullptr);
            EXPECT_TRUE(tagEditor()->findChild<QLabel*>(QStringLiteral("tagEditorAwaitingScan"))->isVisible());
        } else {
            EXPECT_EQ(settingsPane()->killSwitchStatusLabel()->text().toStdString(),
                "Press Tavrik's button and hold the kill switch tag near the reader.");
        }
    }

    std::string_view expectedText() const { return GetParam().timedOutFirst ? deviceTimeOutText : lostText; }

    // What the place the scan was asked for says of it.
    std::string told()
    {
        if (GetParam().place == ScanPlace::addTagSheet) {
            TagEditorView* editor = tagEditor();
            auto* failure = editor ? editor->findChild<QLabel*>(QStringLiteral("tagEditorScanFailure")) : nullptr;
            return failure && failure->isVisibleTo(editor) ? failure->text().toStdString() : std::string();
        }
        SettingsPane* pane = settingsPane();
        return pane ? pane->killSwitchStatusLabel()->text().toStdString() : std::string();
    }

    // The sheet stays the new tag's and shows no UID: none was scanned.
    void expectNoUnscannedUid()
    {
        TagEditorView* editor = tagEditor();
        ASSERT_NE(editor, nullptr) << "the sheet is gone before the user saw why";
        EXPECT_FALSE(editor->uidLabel()->isVisibleTo(editor)) << editor->uidLabel()->text().toStdString();
        EXPECT_FALSE(editor->nameField()->isVisibleTo(editor));
        EXPECT_FALSE(editor->saveButton()->isVisibleTo(editor));
        EXPECT_TRUE(editor->cancelButton()->isVisibleTo(editor));
        for (QLabel* label : editor->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->isVisibleTo(editor) && label->text().contains(QStringLiteral("04 A")))
                << label->text().toStdString();
        }
    }

    void expectToldWhereAsked()
    {
        EXPECT_EQ(told(), expectedText());
        if (GetParam().place == ScanPlace::addTagSheet) {
            expectNoUnscannedUid();
        } else {
            SettingsPane* pane = settingsPane();
            ASSERT_NE(pane, nullptr);
            EXPECT_TRUE(pane->scanButton()->isEnabled());
            EXPECT_FALSE(pane->cancelButton()->isVisibleTo(pane));
            EXPECT_EQ(controller->killSwitchUid(), "");
        }
        EXPECT_FALSE(controller->tagScanSessionActive()) << "the scan still holds the link";
    }
};

// A scan the lost link cut is told where it was asked for, and shows no tag that was not scanned;
// once the device is back and loaded, the user scans again as before.
TEST_P(TagScanLinkLostTest, AScanCutByALostLinkIsToldWhereItWasAskedForAndCanBeAskedAgain)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    askForScan();
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam().timedOutFirst) {
        simulator.send({ { "type", "scan_timeout" } });
        ASSERT_TRUE(processEventsUntil([&] { return told() == deviceTimeOutText; }, deadlineMs)) << told();
    }

    goAway();
    ASSERT_FALSE(HasFatalFailure());
    expectToldWhereAsked();

    if (GetParam().fate == Fate::comesBack) {
        comeBack();
        ASSERT_FALSE(HasFatalFailure());
        expectToldWhereAsked();
    }

    if (GetParam().place == ScanPlace::addTagSheet) {
        QTest::mouseClick(tagEditor()->cancelButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(tagSheet(), nullptr);
    }
    EXPECT_FALSE(controller->tagScanSessionActive());
    if (GetParam().fate == Fate::staysAway) {
        return;
    }
    askForScan();
}

INSTANTIATE_TEST_SUITE_P(Program, TagScanLinkLostTest,
    ::testing::Values(LostScanCase { "AddTagComesBack", ScanPlace::addTagSheet, Fate::comesBack },
        LostScanCase { "AddTagStaysAway", ScanPlace::addTagSheet, Fate::staysAway },
        LostScanCase { "KillSwitchComesBack", ScanPlace::killSwitch, Fate::comesBack },
        LostScanCase { "KillSwitchStaysAway", ScanPlace::killSwitch, Fate::staysAway },
        LostScanCase { "AddTagTimedOutThenComesBack", ScanPlace::addTagSheet, Fate::comesBack, true },
        LostScanCase { "KillSwitchTimedOutThenComesBack", ScanPlace::killSwitch, Fate::comesBack, true }),
    [](const auto& info) { return std::string(info.param.name); });

// The kill-switch scan in Settings and the title bar's Disconnect Tavrik, and Scan Tag pressed while
// the data are read again after a refused rename.
class KillSwitchScanRoadTest : public ProgramWindowTest {
protected:
    bool refuseRename = false;

    KillSwitchScanRoadTest()
    {
        simulator.data.settings = SyncSettingsPayload(false, std::string());
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (channel == "tag" && command.starts_with("scan")) {
                return std::vector<Json> { { { "type", "scan_pending" } } };
            }
            if (refuseRename && channel == "tag" && command.starts_with("update")) {
                return std::vector<Json> { { { "type", "error" }, { "message", "Tavrik is busy" } } };
            }
            return std::vector<Json> {};
        };
    }

    SettingsPane* settingsPane() { return content().findChild<SettingsPane*>(); }

    long killSwitchScansSent() const
    {
        return std::ranges::count(simulator.receivedCommands(), "tag:scan purpose=kill_switch");
    }

    void clickScanTag()
    {
        clickSidebarRow("Settings");
        ASSERT_NE(settingsPane(), nullptr);
        ASSERT_TRUE(settingsPane()->scanButton()->isEnabled());
        QTest::mouseClick(settingsPane()->scanButton(), Qt::LeftButton);
        settle();
    }

    std::string status() { return settingsPane()->killSwitchStatusLabel()->text().toStdString(); }

    // The device refuses a rename; the data it is then asked for again wait until the test lets them
    // come.
    void readAgainAfterARefusedRename()
    {
        launch(false, defaults);
        ASSERT_FALSE(HasFatalFailure());
        controller->dismissTimeSyncNotice();
        simulator.holdSyncStart = true;
        refuseRename = true;
        clickSidebarRow("Desk");
        auto* tags = content().findChild<TagPaneView*>();
        ASSERT_NE(tags, nullptr);
        typeOver(tags->nameField(), QStringLiteral("Desk lamp"));
        QTest::keyClick(tags->nameField(), Qt::Key_Tab);
        ASSERT_TRUE(processEventsUntil([&] { return controller->syncMode() == SyncMode::load; }, deadlineMs));
    }

    void letTheDataCome()
    {
        simulator.holdSyncStart = false;
        ASSERT_TRUE(processEventsUntil([&] { return !controller->syncMode(); }, deadlineMs));
        settle();
    }
};

// Disconnect Tavrik while the kill-switch scan waits for a tag ends the scan, told in Settings; the
// device found again, Scan Tag scans.
TEST_F(KillSwitchScanRoadTest, DisconnectTavrikDuringTheScanEndsItToldAndScanTagWorksOnceReloaded)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    clickScanTag();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return controller->tagScanState() == TagScanState::pending(); }, deadlineMs));

    QTest::mouseClick(find<QPushButton>(&app->mainWindow(), "disconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->hasLoadedData(); }, deadlineMs));
    ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
    settle();
    ASSERT_NE(settingsPane(), nullptr);
    EXPECT_EQ(status(), lostText);
    EXPECT_FALSE(controller->tagScanSessionActive());

    const long before = killSwitchScansSent();
    clickScanTag();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(processEventsUntil([&] { return killSwitchScansSent() == before + 1; }, deadlineMs));
    EXPECT_TRUE(processEventsUntil(
        [&] { return status() == "Press Tavrik's button and hold the kill switch tag near the reader."; }, deadlineMs))
        << status();
}

// Scan Tag pressed while the data are read again after a refused rename does not leave Settings
// waiting: it says why no scan runs, and Scan Tag scans once the data are in.
TEST_F(KillSwitchScanRoadTest, ScanTagWhileTheDataAreReadAgainSaysWhyAndScansOnceTheyAreIn)
{
    readAgainAfterARefusedRename();
    ASSERT_FALSE(HasFatalFailure());

    clickScanTag();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(status(), "Finish connecting before scanning tags");
    EXPECT_TRUE(settingsPane()->scanButton()->isEnabled());
    letTheDataCome();
    ASSERT_FALSE(HasFatalFailure());

    const long before = killSwitchScansSent();
    clickScanTag();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(processEventsUntil([&] { return killSwitchScansSent() == before + 1; }, deadlineMs));
}

// Add Tag pressed while the data are read again cannot scan yet; the kill-switch scan asked for in
// Settings afterwards stays Settings' own and opens no new tag's sheet.
TEST_F(KillSwitchScanRoadTest, AnAddTagThatCouldNotScanLeavesNoSheetForTheKillSwitchScan)
{
    readAgainAfterARefusedRename();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Add Tag");
    EXPECT_EQ(controller->tagError(), "Finish connecting before scanning tags");
    letTheDataCome();
    ASSERT_FALSE(HasFatalFailure());

    clickScanTag();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return controller->tagScanState() == TagScanState::pending(); }, deadlineMs));
    settle();
    for (QDialog* dialog : content().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
        EXPECT_FALSE(dialog->isVisible()) << "a new tag's sheet opened for the kill-switch scan";
    }
    EXPECT_EQ(status(), "Press Tavrik's button and hold the kill switch tag near the reader.");
}

} // namespace
} // namespace tavrik::test
