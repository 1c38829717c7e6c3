/*
 * Drives the whole application window end to end, first over a local-link simulator and then over
 * a fake Bluetooth board on virtual time. Each test opens the window with ChosenFilePanel standing
 * in for the file dialogs. It then acts through real widgets (a settings toggle, a tag's name
 * field, the File menu's import) and checks the exact command text the device received. Local-link
 * tests spin the event loop through processEventsUntil, bounded by deadlineMs, while the Bluetooth
 * test advances the scheduler itself. Over the local link the import is expected to be refused
 * with no restore sent; over Bluetooth it must arrive as a restore carrying the edited tag.
 */
#include "TavrikCore/Support/Clock.hpp"
#include "TavrikCore/Support/RandomSource.hpp"
#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "TavrikLink/Views/BackupFileActions.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "TavrikLink/Views/SettingsPanePresenter.hpp"
#include "TavrikLink/Views/WindowPanes.hpp"
#include "TavrikPlatform/Support/QtScheduler.hpp"
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/support/qt/LocalLinkSimulator.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// Ceiling for each wait in milliseconds; processEventsUntil returns false once it passes, and the
// surrounding ASSERT turns that into a failure.
constexpr int deadlineMs = 30000;

// Answers the open dialog with one file and records what was asked.
class ChosenFilePanel final : public BackupFilePanel {
public:
    // The path handed back for every open request, so it must be set before the import is
    // triggered.
    QString file;
    // Counts open requests, so a test can check the dialog was asked exactly once.
    int opened = 0;

    // Every save request is cancelled.
    std::optional<QString> chooseSaveLocation(const SaveRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const OpenRequest&) override
    {
        ++opened;
        return file;
    }
};

// Labels in row order, used both to compare the whole sidebar and to find a row's index by its
// label.
QStringList sidebarLabels(ContentView& view)
{
    QStringList labels;
    for (const auto& row : view.sidebar()->rows()) {
        labels << QString::fromStdString(row.label);
    }
    return labels;
}

// A failed open ends only this helper through ASSERT_TRUE; the calling test keeps running.
void writeFile(const QString& path, const std::string& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

// The program as main() builds it over a device on the local link, with an open dialog that
// answers with a chosen file.
class LocalLinkWindowTest : public ProgramWindowTest {
protected:
    ChosenFilePanel panel;

    // Sets one step-less routine, "Morning", before launch so the simulator serves it. The event
    // pass then lets the loaded data reach the view.
    ContentView& openLoaded()
    {
        simulator.data.routines = { RoutinePayload { 1, "Morning", {}, {}, {} } };
        launch(Launch { .backupFilePanel = &panel }, defaults);
        QCoreApplication::processEvents();
        return *app->contentView();
    }

    // True once the exact command text appears among everything received, counting commands sent
    // before the call as well.
    bool waitForCommand(const std::string& command)
    {
        return processEventsUntil(
            [&] { return std::ranges::count(simulator.receivedCommands(), command) > 0; }, deadlineMs);
    }
};

TEST_F(LocalLinkWindowTest, LoadsIntoTheWindowSendsASettingsEditAndRefusesAnImportMeantForTheSimulator)
{
    ContentView& view = openLoaded();
    ASSERT_TRUE(controller->virtualTavrikConnected());
    EXPECT_EQ(view.mainContent()->objectName(), "navigationSplit");
    EXPECT_EQ(sidebarLabels(view),
        (QStringList { "Routines", "Morning", "Add Routine", "Tags", "Desk", "Door", "Add Tag", "Firmware", "Settings" }));

    SettingsPanePresenter settings(*controller);
    SettingsPane pane(settings);
    pane.show();
    ASSERT_FALSE(pane.muteToggle()->isChecked());
    // The click lands 4 pixels in from the left edge at half the height, where the box itself is
    // drawn.
    QTest::mouseClick(pane.muteToggle(), Qt::LeftButton, {}, QPoint(4, pane.muteToggle()->height() / 2));
    ASSERT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=1"));
    EXPECT_TRUE(controller->muteNonAlarmSounds());

    // The simulator takes backups through its own window; the import says so and sends nothing.
    QTemporaryDir backups;
    panel.file = backups.filePath(QStringLiteral("tavrik-data.json"));
    const Data exported = controller->exportSyncData();
    writeFile(panel.file, std::string(exported.begin(), exported.end()));
    // Everything received from here on belongs to the import or the later edit, and the loop below
    // scans only that.
    const std::size_t before = simulator.received().size();
    // The File menu's "Import Data..." item.
    app->mainWindow().importDataAction()->trigger();
    const BackupFileActions& actions = view.panes().backup();
    // The import's end is marked by a notice being set, so the test waits for that rather than for
    // a fixed time.
    ASSERT_TRUE(processEventsUntil([&] { return actions.dataTransferNotice().has_value(); }, deadlineMs));
    EXPECT_EQ(panel.opened, 1);
    EXPECT_EQ(view.presenter().state().dataTransferNotice->title, "Import Failed");
    EXPECT_EQ(actions.dataTransferNotice()->title, "Import Failed");
    EXPECT_TRUE(actions.dataTransferNotice()->message.contains(
        QStringLiteral("Use Open backup in Tavrik Simulator to import routines and tags.")))
        << actions.dataTransferNotice()->message.toStdString();
    // A later edit marks the point up to which a restore would have arrived.
    QTest::mouseClick(pane.muteToggle(), Qt::LeftButton, {}, QPoint(4, pane.muteToggle()->height() / 2));
    ASSERT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=0"));
    // Any line containing "restore" fails the test, and the line is printed.
    for (std::size_t index = before; index < simulator.received().size(); ++index) {
        EXPECT_EQ(simulator.received()[index].text().find("restore"), std::string::npos)
            << simulator.received()[index].text();
    }
}

TEST_F(LocalLinkWindowTest, ATagRenamedInTheWindowReachesTheSimulator)
{
    ContentView& view = openLoaded();
    ASSERT_TRUE(controller->virtualTavrikConnected());
    // indexOf returns -1 when the label is missing; the cast is needed because it returns
    // qsizetype.
    view.sidebar()->activateRow(static_cast<int>(sidebarLabels(view).indexOf("Door")));
    QLineEdit* name = nullptr;
    // Several fields may carry this object name; the first visible one is taken, and the wait
    // lasts until it shows "Door".
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto fields = view.findChildren<QLineEdit*>(QStringLiteral("tagNameField"));
            const auto shown = std::ranges::find_if(fields, [](QLineEdit* field) { return field->isVisible(); });
            name = shown == fields.end() ? nullptr : *shown;
            return name != nullptr && name->text() == "Door";
        },
        deadlineMs))
        << "the tag pane did not open on the tag";
    name->setFocus();
    // Home and then "Back " turn "Door" into "Back Door". No Tab or Enter follows, so typing alone
    // must be enough to send the rename.
    QTest::keyClick(name, Qt::Key_Home);
    QTest::keyClicks(name, "Back ");
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto commands = simulator.receivedCommands();
            return std::ranges::any_of(commands, [](const std::string& command) {
                // The command must name id=4 and carry the whole new name, not a partial one.
                return command.starts_with("tag:") && command.find("id=4") != std::string::npos
                    && command.find("Back Door") != std::string::npos;
            });
        },
        deadlineMs))
        << "the simulator received no rename";
    EXPECT_TRUE(std::ranges::any_of(controller->tags(), [](const TagInfo& tag) { return tag.name == "Back Door"; }));
}

// Over Bluetooth (a fake adapter and board on virtual time) the same window takes the import to the
// device as a restore.
class BluetoothWindowTest : public ControllerTest {
protected:
    ChosenFilePanel panel;
    std::unique_ptr<TavrikLinkApplication> app;

    // The controller is built over the fake adapter first. The application then takes the test's
    // scheduler, clock and panel, with an exit callback that does nothing.
    ContentView& open()
    {
        makeController();
        app = std::make_unique<TavrikLinkApplication>(AppOptions {},
            TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")),
                [](int) {}, false, controller.get(), &clock, &panel });
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
        settle();
        return *app->contentView();
    }

    // Releases the window before the base fixture tears down the controller it points to.
    void TearDown() override { app.reset(); }
};

TEST_F(BluetoothWindowTest, SettingsEditAndImportedBackupReachTheDeviceExactly)
{
    FakeTavrik& tavrik = addDevice();
    // Explicit ids and uids let the restore be compared field by field.
    tavrik.data.tags = { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Door" } };
    tavrik.data.routines = { RoutinePayload { 1, "Morning", {}, {}, {} } };
    ContentView& view = open();
    ASSERT_TRUE(controller->hasLoadedData());
    EXPECT_TRUE(sidebarLabels(view).contains("Door"));

    SettingsPanePresenter settings(*controller);
    SettingsPane pane(settings);
    pane.show();
    QTest::mouseClick(pane.muteToggle(), Qt::LeftButton, {}, QPoint(4, pane.muteToggle()->height() / 2));
    // Advancing virtual time by 200 ms lets the scheduled send go out; counting exactly one copy
    // also catches a duplicate send.
    scheduler.advance(200ms);
    settle();
    EXPECT_EQ(std::ranges::count(tavrik.receivedCommands(), "settings:update muteNonAlarmSounds=1"), 1);

    // A backup in which one tag was renamed.
    const Data exported = controller->exportSyncData();
    Json backup = parseJson(std::string(exported.begin(), exported.end()));
    std::string text = dumpJson(backup);
    // Quotes are included so that only the whole "Door" value matches; just the first occurrence
    // is replaced, and the ASSERT below guarantees there is one.
    const std::string from = "\"Door\"";
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "\"Back door\"");
    QTemporaryDir backups;
    panel.file = backups.filePath(QStringLiteral("tavrik-data.json"));
    writeFile(panel.file, text);

    app->mainWindow().importDataAction()->trigger();
    settle();
    const BackupFileActions& actions = view.panes().backup();
    // Waits with the default deadline until the import is no longer running.
    ASSERT_TRUE(processEventsUntil([&] { return !actions.isImporting(); }));
    settle();
    EXPECT_EQ(panel.opened, 1);
    ASSERT_TRUE(actions.dataTransferNotice());
    EXPECT_EQ(actions.dataTransferNotice()->title, "Import Started")
        << actions.dataTransferNotice()->message.toStdString();
    ASSERT_TRUE(tavrik.lastRestore()) << "the device received no restore";
    // Both tags keep their ids and uids; only the renamed one's name differs.
    EXPECT_EQ(tavrik.lastRestore()->tags, (std::vector<TagInfo> { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Back door" } }));
    EXPECT_EQ(controller->statusText(), "Imported data saved");
    // Lets the sidebar take the restored names before it is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidebarLabels(view).contains("Back door"));
}

} // namespace
} // namespace tavrik::test
