#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/support/DeviceStore.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// The program over a Tavrik on the local link that keeps what it is told, refuses one command and
// then is slow to send its data again, until the test lets them come: meanwhile it takes nothing
// else, and answers what the window sent after that, in order, once the data are out.
class RefusedThenLateTest : public ProgramWindowTest {
protected:
    // The command the device refuses, the first time it comes.
    std::string refused;

    RefusedThenLateTest()
    {
        simulator.data.routines = {
            RoutinePayload { 1, "Routine 0001", { RoutineStepPayload { 11, 0, 0, "3", 120, "Stretch", 0 } }, {}, {} },
            RoutinePayload { 2, "Evening", { RoutineStepPayload { 21, 0, 0, "4", 120, "Read", 0 } }, {}, {} },
        };
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (!refused.empty() && (channel + ":" + command).starts_with(refused)) {
                refused.clear();
                return std::vector<Json> { { { "type", "error" }, { "message", "Tavrik is busy" } } };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
    }

    void start()
    {
        launch(false, defaults);
        controller->dismissTimeSyncNotice();
        // The first load is in: the next one, after the refusal, waits for `letTheDataCome`.
        simulator.holdSyncStart = true;
    }

    void letTheDataCome()
    {
        simulator.holdSyncStart = false;
        ASSERT_TRUE(processEventsUntil([&] { return reloadDone(); }, deadlineMs));
    }

    bool received(const std::string& command)
    {
        const auto commands = simulator.receivedCommands();
        return std::ranges::find(commands, command) != commands.end();
    }

    bool reloaded()
    {
        const auto& log = controller->logEntries();
        return std::ranges::any_of(log,
            [](const std::string& line) { return line.ends_with("Loading Tavrik data again after a refused change"); });
    }

    // The reload asked for after the refusal has brought the device's data.
    bool reloadDone() { return reloaded() && !controller->syncMode(); }
};

// A title typed key by key while the data are read again after a refusal: the data, older than the
// keys typed meanwhile, never rewrite the field, and the device ends with exactly the typed title.
TEST_F(RefusedThenLateTest, ATitleTypedWhileTheDataAreReadAgainIsSavedAsTyped)
{
    refused = "routine:update id=1 label=";
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Routine 0001");
    QLineEdit* title = find<QLineEdit>(routineEditor(), "routineTitleField");
    ASSERT_NE(title, nullptr);
    QTest::mouseClick(title, Qt::LeftButton);
    QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);

    const QString typed = QStringLiteral("kitchen timer");
    // The first key is refused and the data are asked for again; they come while the rest is typed.
    const qsizetype dataComeAt = typed.indexOf(' ');
    bool dataCameWhileTyping = false;
    for (qsizetype count = 1; count <= typed.size(); ++count) {
        if (count == dataComeAt) {
            simulator.holdSyncStart = false;
        }
        const bool reading = reloaded() && !reloadDone();
        QTest::keyClick(title, typed.at(count - 1).toLatin1());
        // At the pace the device reads the keys.
        const std::string label = typed.left(count).toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return received("routine:update id=1 label=\"" + label + "\""); }, deadlineMs))
            << label;
        dataCameWhileTyping = dataCameWhileTyping || (reading && reloadDone());
        EXPECT_EQ(title->text(), typed.left(count));
    }
    EXPECT_TRUE(dataCameWhileTyping) << "the data came before or after the typing";

    ASSERT_TRUE(processEventsUntil(
        [&] { return reloadDone() && simulator.data.routines.front().label == "kitchen timer"; }, deadlineMs));
    settle();
    EXPECT_EQ(title->text(), typed);
    EXPECT_EQ(window().state().routineDetailDraft->label, "kitchen timer");
    EXPECT_EQ(controller->routineDetails().at(1).label, "kitchen timer");
    // Every later key was saved: the device holds the whole title.
    EXPECT_EQ(simulator.data.routines.front().label, "kitchen timer");
}

// Mute ticked while the data are read again after a refusal stays ticked, and reaches the device.
TEST_F(RefusedThenLateTest, MuteTickedWhileTheDataAreReadAgainStaysTickedAndIsSent)
{
    refused = "tag:update id=3 name=";
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Desk");
    auto* tags = content().findChild<TagPaneView*>();
    ASSERT_NE(tags, nullptr);
    typeOver(tags->nameField(), QStringLiteral("Desk lamp"));
    ASSERT_TRUE(processEventsUntil([&] { return reloaded(); }, deadlineMs));

    clickSidebarRow("Settings");
    auto* settings = content().findChild<SettingsPane*>();
    ASSERT_NE(settings, nullptr);
    QCheckBox* mute = settings->muteToggle();
    QTest::mouseClick(mute, Qt::LeftButton, {}, QPoint(4, mute->height() / 2));
    ASSERT_TRUE(mute->isChecked());
    ASSERT_FALSE(reloadDone());

    letTheDataCome();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return received("settings:update muteNonAlarmSounds=1"); }, deadlineMs));
    ASSERT_TRUE(processEventsUntil([&] { return simulator.data.settings->muteNonAlarmSounds == 1; }, deadlineMs));
    settle();
    EXPECT_TRUE(mute->isChecked());
    EXPECT_TRUE(controller->muteNonAlarmSounds());
    // The refused rename is the device's name again.
    EXPECT_EQ(controller->tags().front().name, "Desk");

    // Add Tag asks the device to read a tag at once; the tag pane still says the rename was refused.
    clickSidebarRow("Add Tag");
    EXPECT_TRUE(processEventsUntil([&] { return received("tag:scan"); }, deadlineMs));
    EXPECT_EQ(controller->tagError(), "Tavrik is busy");
}

// A step's instruction is refused; while the data are read again the user opens the step once more,
// where it still shows, and changes its duration. The data that come keep the new duration, which the
// device takes, and show the device's instruction: the refused one is not shown as saved.
TEST_F(RefusedThenLateTest, AStepEditedAgainWhileTheDataAreReadAgainShowsWhatTheDeviceHolds)
{
    refused = "steps:update routineId=1 id=11 instruction=";
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Routine 0001");
    // Opens the step's sheet, types over one of its fields, and presses Done.
    const auto editStep = [&](const char* field, const QString& text) {
        openHierarchyRow(0);
        QDialog* sheet = active(routineEditor()->stepSheet());
        ASSERT_NE(sheet, nullptr);
        QWidget* typed = find<QWidget>(sheet, field);
        ASSERT_NE(typed, nullptr);
        QTest::mouseClick(typed, Qt::LeftButton);
        QTest::keyClick(typed, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(typed, text);
        QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
        settle();
    };
    editStep("instructionField", QStringLiteral("Stretch well"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return reloaded(); }, deadlineMs));

    editStep("durationField", QStringLiteral("2:45"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(reloadDone());
    letTheDataCome();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        processEventsUntil([&] { return simulator.data.routines.front().steps.front().seconds == 165; }, deadlineMs));
    settle();

    const RoutineStepPayload& held = simulator.data.routines.front().steps.front();
    EXPECT_EQ(held.instruction, "Stretch");
    QAbstractItemModel* rows = static_cast<QTreeView*>(routineEditor()->hierarchyView())->model();
    EXPECT_EQ(rows->data(rows->index(0, 0), RoutineHierarchyModel::TitleRole).toString().toStdString(), "Stretch");
    EXPECT_EQ(rows->data(rows->index(0, 0), RoutineHierarchyModel::DurationTextRole).toString().toStdString(), "2:45");
    EXPECT_EQ(controller->routineDetails().at(1).steps.front().instruction, "Stretch");
}

// Add Tag while the data are read again after a refused rename cannot scan yet, and says so in the
// tag pane for that while; once the data are in, the pane says again that the rename was not saved,
// beside the device's name, and a scan may start without taking that away.
TEST_F(RefusedThenLateTest, AddTagWhileTheDataAreReadAgainLeavesTheRefusedRenameTold)
{
    refused = "tag:update id=3 name=";
    start();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Desk");
    auto* tags = content().findChild<TagPaneView*>();
    ASSERT_NE(tags, nullptr);
    typeOver(tags->nameField(), QStringLiteral("Desk lamp"));
    QTest::keyClick(tags->nameField(), Qt::Key_Tab);
    ASSERT_TRUE(processEventsUntil([&] { return reloaded(); }, deadlineMs));

    clickSidebarRow("Add Tag");
    ASSERT_FALSE(reloadDone());
    EXPECT_EQ(controller->tagError(), "Finish connecting before scanning tags");
    letTheDataCome();
    ASSERT_FALSE(HasFatalFailure());
    settle();

    const auto shownError = [&] {
        auto* pane = content().findChild<TagPaneView*>();
        auto* label = pane ? pane->findChild<QLabel*>(QStringLiteral("tagError")) : nullptr;
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    };
    clickSidebarRow("Desk");
    tags = content().findChild<TagPaneView*>();
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->nameField()->text().toStdString(), "Desk");
    EXPECT_EQ(shownError(), "Tavrik is busy");

    // Add Tag now scans; the refused rename is still told behind its sheet, and once it is cancelled.
    clickSidebarRow("Add Tag");
    EXPECT_TRUE(processEventsUntil([&] { return received("tag:scan"); }, deadlineMs));
    EXPECT_EQ(controller->tagError(), "Tavrik is busy");
}

} // namespace
} // namespace tavrik::test
