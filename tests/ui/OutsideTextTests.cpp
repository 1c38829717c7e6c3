/*
 * Checks that words coming from outside the program (board and helper messages, device names and
 * refusals, file names, firmware hosts) reach the screen as plain words in every part of the
 * window, never read as markup or shortcut marks. OutsideTextTest builds the whole application
 * over a fake controller and a scripted USB environment, drives it with clicks, keys and device
 * messages, then paints the widget under test onto DrawnText and compares what was drawn.
 * showsAsItIs checks one widget, labelsShowAsTheyAre checks every visible label holding the words,
 * and toolTipAt raises a tooltip so its label can be checked the same way. Both suites run once
 * per entry of outsideTexts.
 */
#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/DeviceChoiceCard.hpp"
#include "TavrikLink/Ui/FirmwareDetailView.hpp"
#include "TavrikLink/Ui/FirmwarePane.hpp"
#include "TavrikLink/Ui/LegacyUpgradeView.hpp"
#include "TavrikLink/Ui/LogDrawerView.hpp"
#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/ScheduleSectionView.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/StepEditorSheet.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Ui/UsbSetupView.hpp"
#include "TavrikLink/Ui/WifiCredentialEditorView.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "TavrikLink/Views/FirmwarePanePresenter.hpp"
#include "TavrikLink/Views/LogDrawerModel.hpp"
#include "TavrikLink/Views/WindowPanes.hpp"
#include "tests/support/ScheduleRecords.hpp"
#include "tests/ui/DrawnText.hpp"
#include "tests/ui/UiShots.hpp"
#include "tests/ui/WindowTestSupport.hpp"
#include "tests/usb/FakeUsbEnvironment.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// One parameter of the suites: `name` labels the test instance and its printed output, `text` is
// what gets fed into the program.
struct OutsideText {
    const char* name;
    const char* text;
};

// Words from outside the program that a widget left to guess takes for markup: tags that would draw
// a heading, an image or a link instead of themselves, and entities ("&lt;" alone makes Qt guess
// markup; on a button each "&" marks a shortcut letter).
const OutsideText outsideTexts[] = {
    { "heading", "<h1>BIG</h1>" },
    { "image", "<img src=x.png>" },
    { "link", "<a href=#>go</a>" },
    { "entities", "Q&amp;A &lt;3" },
};

// gtest finds this by argument-dependent lookup in the same namespace, so a failing instance
// prints the parameter's name rather than its raw bytes.
void PrintTo(const OutsideText& text, std::ostream* out)
{
    *out << text.name;
}

// Falls back to the class name when no object name was set, so every failure message still names
// some widget.
std::string nameOf(const QWidget* widget)
{
    const QString name = widget->objectName();
    return (name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name).toStdString();
}

// The widget is on screen and draws `words` as they are.
::testing::AssertionResult showsAsItIs(QWidget* widget, const std::string& words)
{
    // A findChild lookup that missed hands in null; this turns it into a failure instead of a
    // crash.
    if (!widget) {
        return ::testing::AssertionFailure() << "no widget";
    }
    // Lets pending shows, hides and layouts land first, so visibility and the painted text reflect
    // the latest state.
    QCoreApplication::processEvents();
    if (!widget->isVisible()) {
        return ::testing::AssertionFailure() << nameOf(widget) << " is not shown";
    }
    // Paints the widget and its children once; only the recorded text is compared, with blanks
    // dropped on both sides.
    const DrawnText drawn(*widget);
    if (drawn.shows(QString::fromStdString(words))) {
        return ::testing::AssertionSuccess();
    }
    // The whole drawn text goes into the message, so a failure shows what markup turned the words
    // into.
    return ::testing::AssertionFailure() << nameOf(widget) << " draws \"" << drawn.text().toStdString() << "\" for \""
                                         << words << "\"";
}

// Each label shown on `root` whose text holds `words` draws them as they are; there is one at least.
::testing::AssertionResult labelsShowAsTheyAre(QWidget* root, const std::string& words)
{
    if (!root) {
        return ::testing::AssertionFailure() << "no widget";
    }
    QCoreApplication::processEvents();
    // Labels are matched on their source text, so a label whose markup draws the words differently
    // is still checked. The first one that fails ends the check, and finding none is a failure, so
    // a test cannot pass by matching nothing.
    int found = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QString::fromStdString(words))) {
            ++found;
            if (auto shown = showsAsItIs(label, words); !shown) {
                return shown;
            }
        }
    }
    if (found == 0) {
        return ::testing::AssertionFailure() << "no label on " << nameOf(root) << " shows \"" << words << "\"";
    }
    return ::testing::AssertionSuccess();
}

// The tooltip that comes up while the pointer rests on `widget` at `at`.
QWidget* toolTipAt(QWidget* widget, QPoint at)
{
    // Qt's tooltip is a top-level widget named "qtooltip_label"; only a visible one counts.
    const auto shownTip = []() -> QWidget* {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
                return top;
            }
        }
        return nullptr;
    };
    // A tip left over from an earlier call is hidden first, so it cannot be mistaken for the tip
    // this event raises.
    if (QWidget* earlier = shownTip()) {
        earlier->hide();
    }
    // The help event carries both the widget-local and the global position; if no tip is visible
    // after it is handled, the result is null and showsAsItIs reports "no widget".
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return shownTip();
}

QWidget* toolTipOf(QWidget* widget)
{
    // Uses the centre of the widget's own rectangle.
    return toolTipAt(widget, widget->rect().center());
}

// Answers the backup dialogs with a file of the test's choosing.
struct ChosenFile : BackupFilePanel {
    // The same path answers both the save and the open dialog, so a file exported by a test can be
    // imported back.
    QString path;
    std::optional<QString> chooseSaveLocation(const SaveRequest&) override { return path; }
    std::optional<QString> chooseFileToOpen(const OpenRequest&) override { return path; }
};

// The window as the program builds it, over a controller with a fake Bluetooth adapter and a
// scripted USB world; each test runs once for every text of the table.
class OutsideTextTest : public ControllerTest, public ::testing::WithParamInterface<OutsideText> {
protected:
    // Scripted USB world; the USB setup test answers its helper runs one at a time.
    FakeUsbEnvironment usb;
    ChosenFile files;
    // Holds the files the export and backup steps write, so names taken from outside texts land
    // inside a throwaway folder.
    QTemporaryDir folder;
    // Built in open(); it is handed pointers to the controller, the clock and `files`.
    std::unique_ptr<TavrikLinkApplication> app;

    std::string outside() const { return GetParam().text; }

    ContentView& open()
    {
        // The controller must exist before the application, which is given controller.get().
        controller = std::make_unique<TavrikBleCentral>(TavrikBleCentral::Environment {
            central, scheduler, clock, random, defaults, "/nonexistent/local-link", false, {}, usb.environment() });
        app = std::make_unique<TavrikLinkApplication>(AppOptions {},
            TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")),
                [](int) {}, false, controller.get(), &clock, &files });
        // The window is shown and settled before the content view is handed out, so tests start
        // from a drawn, idle window.
        showUntilFirstFrame(*app);
        settle();
        return *app->contentView();
    }

    // Releases the application while the controller and the fixture members it points to still
    // exist.
    void TearDown() override { app.reset(); }

    // The helper run waiting for an answer, which must be `subcommand`.
    std::shared_ptr<FakeUsbEnvironment::Call> run(const std::string& subcommand)
    {
        return usb.onlyPendingRunOf(subcommand);
    }

    // The first row matching both kind and label is activated, then the window is settled. With no
    // match the failure is recorded, but the test goes on.
    void selectSidebarRow(ContentView& view, SidebarPresenter::RowKind kind, const std::string& label)
    {
        const auto& rows = view.sidebar()->rows();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (rows[index].kind == kind && rows[index].label == label) {
                view.sidebar()->activateRow(static_cast<int>(index));
                settle();
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "no sidebar row " << label;
    }

    // Null when there is no WindowAlertView or it shows no box right now.
    QMessageBox* shownAlert(ContentView& view)
    {
        QCoreApplication::processEvents();
        auto* alerts = view.findChild<WindowAlertView*>();
        return alerts ? alerts->shownBox() : nullptr;
    }

    void answerAlert(ContentView& view)
    {
        QMessageBox* box = shownAlert(view);
        ASSERT_NE(box, nullptr);
        // Clicks whichever button the box lists first.
        box->buttons().front()->click();
        settle();
        QCoreApplication::processEvents();
    }
};

// Instance names come from the parameter, e.g. "heading", so each run is named by the text it
// feeds in.
INSTANTIATE_TEST_SUITE_P(Markup, OutsideTextTest, ::testing::ValuesIn(outsideTexts),
    [](const ::testing::TestParamInfo<OutsideText>& info) { return std::string(info.param.name); });

TEST_P(OutsideTextTest, TheUsbSetUpShowsWhatOtherProgramsAndBoardsSayAsTheySayIt)
{
    ContentView& view = open();
    QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("setUpNewDeviceButton")), Qt::LeftButton);
    auto* flow = view.findChild<UsbSetupView*>();
    ASSERT_NE(flow, nullptr);
    const auto label = [flow](const char* name) { return flow->findChild<QLabel*>(QString::fromLatin1(name)); };
    const auto click = [flow](const char* name) {
        auto* button = flow->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };

    // A serial monitor of that name holds the port.
    usb.ports = { "/dev/ttyACM0" };
    // Moves the USB scheduler on so the flow sees the new port and starts a probe, which
    // run("probe") then expects to find pending.
    usb.scheduler.advance(500ms);
    // The outside text sits inside a longer sentence; the whole sentence must show, not only the
    // inserted part.
    const std::string busy = "Cannot open /dev/ttyACM0: the port is in use by another program (" + outside()
        + " (process 812)). Close that program, then try again.";
    // The probe exits with status 3 and the busy message as its output.
    usb.fail(run("probe"), 3, busy);
    EXPECT_TRUE(showsAsItIs(label("usbMessage"), busy));

    // The board's own scan names a network so.
    click("usbCheckAgainButton");
    // Each probe answered "other" lets the flow move on; choosing the card starts a fresh probe
    // and then the hardware probe.
    usb.succeed(run("probe"), R"({"state":"other"})");
    click("deviceCard-t-embed-cc1101");
    usb.succeed(run("probe"), R"({"state":"other"})");
    usb.succeed(run("hardware-probe"), R"(USB_PROBE_RESULT {"type":"result","result":"pass","target":"t-embed-cc1101"})");
    // The board's scan reports one network whose SSID is the outside text, followed by a "done"
    // line.
    const Json network { { "type", "network" }, { "ssid", outside() }, { "rssi", -50 }, { "channel", 6 },
        { "auth", "wpa2" } };
    usb.succeed(run("wifi-scan"), "USB_WIFI_SCAN " + network.dump() + "\nUSB_WIFI_SCAN {\"type\":\"done\"}\n");
    EXPECT_TRUE(showsAsItIs(flow->findChild<QComboBox*>(QStringLiteral("usbWifiNetworkPicker")), outside()));

    // Its Wi-Fi test fails with words of the board's.
    QTest::keyClicks(flow->findChild<QLineEdit*>(QStringLiteral("usbWifiPassword")), QStringLiteral("secret"));
    click("usbSaveWifiButton");
    // The board's words alone are the failure; the label is expected to put its own prefix before
    // them.
    usb.fail(run("wifi-test"), 1, outside());
    EXPECT_TRUE(showsAsItIs(label("usbWifiNotification"), "Wi-Fi connection failed: " + outside()));

    // An empty board's probe image dresses its refusal as the program's instruction.
    click("deviceCard-m5stick-c");
    // Every pending run except the hardware probe is answered, so the hardware probe is left as
    // the only run for run() to pick.
    for (const auto& call : usb.pending()) {
        if (call->subcommand() != "hardware-probe") {
            usb.succeed(call, R"({"state":"other"})");
        }
    }
    usb.fail(run("hardware-probe"), 1, outside());
    EXPECT_TRUE(showsAsItIs(label("usbFailureMessage"), outside()));
    // One screenshot per parameter, named after it.
    saveUiShot(&app->mainWindow(), QStringLiteral("outside-text-usb-") + QString::fromLatin1(GetParam().name));
}

TEST_P(OutsideTextTest, TheDevicesNamesAndTitlesShowAsTheyAreInEveryPane)
{
    // The same text serves as firmware version, tag names, routine label, step, group and saved
    // network, so each pane has it to show.
    const std::string name = outside();
    FakeTavrik& tavrik = addDevice();
    tavrik.data.dataVersion = 9;
    tavrik.data.firmwareVersion = name;
    // The second tag is named `name` plus " 2" so the two can be told apart in the picker and the
    // tag menu.
    tavrik.data.tags = { { 1, "04 A1", name }, { 2, "04 A2", name + " 2" } };
    RoutinePayload routine { 1, name, {}, {}, { 1 } };
    routine.steps = { { 5, 0, 0, "1", 30, name, 0 } };
    routine.groups = { { 3, 1, name, RoutineGroupMode::timebox, 600 } };
    tavrik.data.routines = { routine };
    tavrik.data.schedules = { recurringSchedule(1, 1, 7, 30, 62) };
    // Settings point at the first tag by its "04 A1" value, so the Settings pane shows that tag's
    // name.
    tavrik.data.settings = SyncSettingsPayload(false, "04 A1");
    tavrik.data.wifi = WifiCapabilityPayload { 1, 3, { { name, 1, 1 } } };
    ContentView& view = open();
    ASSERT_TRUE(controller->hasLoadedData());

    EXPECT_TRUE(showsAsItIs(view.sidebar()->viewport(), name));
    EXPECT_TRUE(labelsShowAsTheyAre(view.titleBarStatus(), "Tavrik " + name));

    selectSidebarRow(view, SidebarPresenter::RowKind::routine, name);
    auto* pane = view.findChild<RoutinePane*>();
    ASSERT_NE(pane, nullptr);
    auto* hierarchy = pane->findChild<RoutineHierarchyView*>();
    ASSERT_NE(hierarchy, nullptr);
    // Drawn text is joined and its blanks are dropped, so the step's text and its tag, both
    // `name`, drawn one after the other, read as name + name.
    EXPECT_TRUE(showsAsItIs(hierarchy->viewport(), name + name)) << "the step and its tag";
    EXPECT_TRUE(showsAsItIs(pane->editor()->titleField(), name));
    auto* schedules = pane->findChild<ScheduleSectionView*>();
    ASSERT_NE(schedules, nullptr);
    // Exactly one start tag chip is expected, the first tag's.
    ASSERT_EQ(schedules->startTagChips().size(), 1u);
    QWidget* chip = schedules->startTagChips().front();
    EXPECT_TRUE(showsAsItIs(chip, name));
    EXPECT_TRUE(showsAsItIs(toolTipOf(chip), name)) << "the chip's tooltip";
    // Each tool button inside the chip is checked for its tooltip.
    for (auto* remove : chip->findChildren<QToolButton*>()) {
        EXPECT_TRUE(showsAsItIs(toolTipOf(remove), name)) << "the remove button's tooltip";
    }

    // The start-tag picker offers the other tag.
    QTest::mouseClick(schedules->addStartTagButton(), Qt::LeftButton);
    // The popover is a top-level widget found by its object name; only a visible one counts.
    QWidget* popover = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("startTagPopover") && top->isVisible()) {
            popover = top;
        }
    }
    ASSERT_NE(popover, nullptr);
    auto* offer = popover->findChild<QListView*>(QStringLiteral("startTagList"));
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(showsAsItIs(offer->viewport(), name + " 2"));
    EXPECT_TRUE(
        showsAsItIs(toolTipAt(offer->viewport(), offer->visualRect(offer->model()->index(0, 0)).center()), name + " 2"))
        << "the offered tag's tooltip";
    // Escape closes the popover before the hierarchy is clicked.
    QTest::keyClick(popover, Qt::Key_Escape);

    // The step's sheet names its tag on the tag button and in its menu.
    const QRect stepRow = hierarchy->visualRect(hierarchy->QTreeView::model()->index(0, 0));
    // Clicks 60 pixels in from the step row's left edge, at its vertical middle, which opens the
    // step's sheet.
    QTest::mouseClick(hierarchy->viewport(), Qt::LeftButton, {}, QPoint(stepRow.left() + 60, stepRow.center().y()));
    StepEditorSheet* sheet = pane->editor()->stepSheet();
    ASSERT_NE(sheet, nullptr);
    auto* tagMenu = sheet->findChild<QToolButton*>(QStringLiteral("tagMenu"));
    ASSERT_NE(tagMenu, nullptr);
    EXPECT_TRUE(showsAsItIs(tagMenu, name));
    // The menu is popped up under the button, because showsAsItIs only checks visible widgets.
    tagMenu->menu()->popup(tagMenu->mapToGlobal(QPoint(0, tagMenu->height())));
    // The menu draws both tags in turn, so the joined text is name followed by name + " 2".
    EXPECT_TRUE(showsAsItIs(tagMenu->menu(), name + name + " 2"));
    tagMenu->menu()->close();
    // Return on the sheet, then settle, before moving to the tag pane.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();

    selectSidebarRow(view, SidebarPresenter::RowKind::tag, name);
    auto* tagPane = view.findChild<TagPaneView*>();
    ASSERT_NE(tagPane, nullptr);
    EXPECT_TRUE(showsAsItIs(tagPane->nameField(), name));

    selectSidebarRow(view, SidebarPresenter::RowKind::settings, "Settings");
    EXPECT_TRUE(labelsShowAsTheyAre(view.detailPane(), name)) << "the kill switch's tag and the saved network";
}

TEST_P(OutsideTextTest, ARefusalShowsAsTheDeviceWroteItWhereTheEditWasMade)
{
    FakeTavrik& tavrik = addDevice();
    tavrik.data.dataVersion = 9;
    tavrik.data.tags = { { 1, "04 A1", "Desk" } };
    tavrik.data.routines = { RoutinePayload { 1, "Morning", {}, {}, {} } };
    tavrik.data.schedules = { recurringSchedule(1, 1, 7, 30, 62) };
    tavrik.data.wifi = WifiCapabilityPayload { 1, 3, { { "Home", 1, 0 } } };
    ContentView& view = open();
    ASSERT_TRUE(controller->hasLoadedData());
    // From here on, every command gets an error whose message is the outside text, so each edit
    // below is refused in those words.
    tavrik.answerCommand = [this](const std::string&, const std::string&) {
        return std::vector<Json> { { { "type", "error" }, { "message", outside() } } };
    };

    selectSidebarRow(view, SidebarPresenter::RowKind::routine, "Morning");
    auto* pane = view.findChild<RoutinePane*>();
    ASSERT_NE(pane, nullptr);
    QLineEdit* title = pane->editor()->titleField();
    QTest::mouseClick(title, Qt::LeftButton);
    QTest::keyClick(title, Qt::Key_End);
    QTest::keyClicks(title, QStringLiteral(" walk"));
    QTest::keyClick(title, Qt::Key_Return);
    // Moves the fake clock on so the edit is sent and the refusal comes back before the label is
    // checked.
    scheduler.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(labelsShowAsTheyAre(view.detailPane(), outside())) << "the routine pane";

    auto* row = pane->findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow1"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->editButton(), Qt::LeftButton);
    ASSERT_NE(row->editor(), nullptr);
    // Toggling the schedule's enabled state is an edit the device refuses.
    QTest::mouseClick(row->enabledToggle(), Qt::LeftButton);
    scheduler.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsAsItIs(pane->findChild<QLabel*>(QStringLiteral("scheduleError")), outside()));
    QTest::keyClick(row->editor(), Qt::Key_Escape);

    selectSidebarRow(view, SidebarPresenter::RowKind::tag, "Desk");
    auto* tagPane = view.findChild<TagPaneView*>();
    ASSERT_NE(tagPane, nullptr);
    QTest::mouseClick(tagPane->nameField(), Qt::LeftButton);
    QTest::keyClick(tagPane->nameField(), Qt::Key_End);
    QTest::keyClicks(tagPane->nameField(), QStringLiteral(" lamp"));
    QTest::keyClick(tagPane->nameField(), Qt::Key_Return);
    scheduler.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(labelsShowAsTheyAre(view.detailPane(), outside())) << "the tag pane";

    // A Wi-Fi check the device could not make is told in Settings and in an alert, in its words.
    selectSidebarRow(view, SidebarPresenter::RowKind::settings, "Settings");
    QTest::mouseClick(
        view.detailPane()->findChild<QAbstractButton*>(QStringLiteral("checkWifiNetworks")), Qt::LeftButton);
    settle();
    // The device's status reply must carry the request id of the check it answers.
    const std::optional<std::string> check = controller->wifiRequestActivity().requestId;
    ASSERT_TRUE(check);
    tavrik.send({ { "type", "wifi_status" }, { "requestId", *check }, { "operation", "any" }, { "stage", "failed" },
                    { "reason", "radio_fault" }, { "message", outside() } },
        false);
    settle();
    EXPECT_TRUE(showsAsItIs(view.detailPane()->findChild<QLabel*>(QStringLiteral("wifiSettingsMessage")), outside()));
    QMessageBox* notice = shownAlert(view);
    ASSERT_NE(notice, nullptr);
    // The alert is checked on its labels, since the message box draws its text in them.
    EXPECT_TRUE(labelsShowAsTheyAre(notice, outside())) << "the Wi-Fi notice";
    answerAlert(view);

    // Adding a network: the device's scan names it so, and its check fails in its own words.
    QTest::mouseClick(view.detailPane()->findChild<QAbstractButton*>(QStringLiteral("addWifiNetwork")), Qt::LeftButton);
    settle();
    auto* sheet = view.findChild<WifiCredentialEditorView*>();
    ASSERT_NE(sheet, nullptr);
    const std::optional<std::string> scan = controller->wifiRequestActivity().requestId;
    ASSERT_TRUE(scan);
    // The scan result lists one network whose SSID is the outside text.
    const Json network { { "ssid", outside() }, { "rssi", -40 }, { "security", "wpa2" }, { "supported", 1 } };
    tavrik.send(
        { { "type", "wifi_scan_results" }, { "requestId", *scan }, { "networks", Json::array({ network }) } }, false);
    settle();
    EXPECT_TRUE(showsAsItIs(sheet->networkPicker(), outside()));
    QTest::keyClicks(sheet->passwordField(), QStringLiteral("secret"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    // Saving starts a new request; its id is read again, not reused from the scan.
    const std::optional<std::string> validation = controller->wifiRequestActivity().requestId;
    ASSERT_TRUE(validation);
    tavrik.send({ { "type", "wifi_status" }, { "requestId", *validation }, { "operation", "any" },
                    { "stage", "failed" }, { "reason", "radio_fault" }, { "message", outside() } },
        false);
    settle();
    EXPECT_TRUE(showsAsItIs(sheet->failureLabel(), outside()));
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();

    // The log keeps the device's words too.
    app->mainWindow().logDrawerAction()->trigger();
    QListView* log = view.logDrawer()->list();
    // Looks up at most one line whose display text contains "refused routine".
    const QModelIndexList lines = view.logModel().match(
        view.logModel().index(0), Qt::DisplayRole, QStringLiteral("refused routine"), 1, Qt::MatchContains);
    ASSERT_EQ(lines.size(), 1);
    // Scrolled to the top so the line is inside the viewport when it is painted and its tooltip
    // raised.
    log->scrollTo(lines.front(), QAbstractItemView::PositionAtTop);
    EXPECT_TRUE(showsAsItIs(log->viewport(), outside()));
    EXPECT_TRUE(showsAsItIs(toolTipAt(log->viewport(), log->visualRect(lines.front()).center()), outside()))
        << "the line's tooltip";
}

TEST_P(OutsideTextTest, AlertsShowFileNamesAndTheDevicesReasonAsTheyAre)
{
    FakeTavrik& tavrik = addDevice();
    tavrik.data.dataVersion = 9;
    tavrik.data.routines = { RoutinePayload { 1, "Morning", {}, {}, {} } };
    ContentView& view = open();
    ASSERT_TRUE(controller->hasLoadedData());

    // A file name holds no "/"; what is left of the text still reads as markup.
    const std::string fileName = QString::fromStdString(outside()).remove(QLatin1Char('/')).toStdString() + ".json";
    files.path = folder.filePath(QString::fromStdString(fileName));
    app->mainWindow().exportDataAction()->trigger();
    settle();
    QMessageBox* box = shownAlert(view);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(labelsShowAsTheyAre(box, fileName)) << "the export's notice";
    answerAlert(view);

    // The file is read beside the window; its notice follows.
    tavrik.answerRestore = false;
    app->mainWindow().importDataAction()->trigger();
    // Polls, settling each turn, until the "Import Started" box is shown, since the file is read
    // beside the window.
    ASSERT_TRUE(processEventsUntil([&] {
        settle();
        box = shownAlert(view);
        return box && box->text() == QStringLiteral("Import Started");
    }));
    EXPECT_TRUE(labelsShowAsTheyAre(box, fileName)) << "the import's notice";
    answerAlert(view);
    ASSERT_TRUE(tavrik.lastRestore());
    // The error carries the last restore's code, which ties it to that restore.
    tavrik.send({ { "type", "sync_error" }, { "code", tavrik.lastRestore()->code }, { "mode", "restore" },
        { "message", outside() } });
    scheduler.advance(1s);
    box = shownAlert(view);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Restore Failed"));
    EXPECT_TRUE(labelsShowAsTheyAre(box, outside())) << "the restore's reason";
}

TEST_P(OutsideTextTest, TheLoadOverlayShowsTheDevicesReasonAsItIs)
{
    FakeTavrik& tavrik = addDevice();
    // Sync start is left unanswered so the load can be failed with the outside text as its reason.
    tavrik.answerSyncStart = false;
    ContentView& view = open();
    ASSERT_TRUE(tavrik.lastSyncStart());
    tavrik.send({ { "type", "sync_error" }, { "code", tavrik.lastSyncStart()->code }, { "mode", "load" },
        { "message", outside() } });
    settle();
    EXPECT_TRUE(labelsShowAsTheyAre(view.mainContent(), outside()));
}

TEST_P(OutsideTextTest, TheLegacyCardShowsTheBackupsNameAndWhatItCouldNotCarryAsTheyAre)
{
    // The old board's data name a step's tag by text, here one the board no longer has.
    FakeTavrik& tavrik = addDevice(TavrikBleProtocolProfile::legacyUnencryptedV1);
    // A legacy step names its tag by text; here the text is the outside one and no such tag
    // exists, which yields a migration warning.
    const Json step { { "id", 1 }, { "position", 0 }, { "tagId", outside() }, { "seconds", 10 },
        { "instruction", "Wash" } };
    tavrik.syncDataJson = Json { { "type", "sync_data" }, { "dataVersion", 2 }, { "tags", Json::array() },
        { "routines", Json::array({ { { "id", 1 }, { "label", "Chores" }, { "steps", Json::array({ step }) } } }) },
        { "schedules", Json::array() } };
    ContentView& view = open();
    auto* legacy = qobject_cast<LegacyUpgradeView*>(view.mainContent());
    ASSERT_NE(legacy, nullptr);
    ASSERT_FALSE(controller->backupMigrationWarnings().empty());
    EXPECT_TRUE(labelsShowAsTheyAre(legacy, outside()));

    // Same rule as the export test: "/" removed, ".json" added.
    const std::string fileName = QString::fromStdString(outside()).remove(QLatin1Char('/')).toStdString() + ".json";
    files.path = folder.filePath(QString::fromStdString(fileName));
    legacy->saveBackupButton()->click();
    settle();
    EXPECT_TRUE(showsAsItIs(legacy->backupStatusLabel(), fileName));
}

// The firmware pane over its presenter, with what a manifest host, its proxy and the device said.
class OutsideFirmwareTextTest : public ::testing::TestWithParam<OutsideText> { };

INSTANTIATE_TEST_SUITE_P(Markup, OutsideFirmwareTextTest, ::testing::ValuesIn(outsideTexts),
    [](const ::testing::TestParamInfo<OutsideText>& info) { return std::string(info.param.name); });

TEST_P(OutsideFirmwareTextTest, VersionsHostsAndFailuresShowAsTheyAre)
{
    const std::string outside = GetParam().text;
    // The pane's presenter with three no-op actions.
    FirmwarePanePresenter presenter { FirmwarePanePresenter::Flow::firmwarePane, { [] {}, [] {}, [] {} } };
    FirmwarePane pane { presenter };
    pane.resize(900, 700);
    pane.show();
    FirmwareDetailValues values;
    values.asset = FirmwareAsset {};
    values.asset->fileName = outside + ".bin";
    values.asset->version = outside;
    // 1'048'576 bytes, 1 MiB.
    values.asset->sizeBytes = 1'048'576;
    values.deviceFirmwareVersion = outside;
    values.sourceDescription = "https://" + outside;
    values.manifestDescription = outside + "/manifest.json";
    values.status = { FirmwareUploadStatus::Phase::failed, "The proxy answered: " + outside, 0, 0 };
    presenter.setValues(values);
    // Checks four strings: the file name, the source, the manifest and the failure message, each
    // against every visible label that holds it.
    for (const std::string& shown :
        { values.asset->fileName, values.sourceDescription, values.manifestDescription, values.status.message }) {
        EXPECT_TRUE(labelsShowAsTheyAre(&pane, shown));
    }
}

} // namespace
} // namespace tavrik::test
