#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Views/RoutineHierarchyModel.hpp"
#include "tests/e2e/ProgramWindow.hpp"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// The program's window over a device on the local link that refuses some commands, answers late or
// never answers, driven as a user drives it: clicks in the sidebar and the panes, keys in the fields.
class ProgramDeviceAnswerTest : public ProgramWindowTest {
protected:
    ProgramDeviceAnswerTest()
    {
        simulator.data.routines = { RoutinePayload { 1, "Morning",
            { RoutineStepPayload { 11, 0, 0, "3", 120, "Stretch", 0 },
                RoutineStepPayload { 12, 0, 10, "4", 30, "Sweep", 0 } },
            { RoutineGroupPayload { 10, 1, "Quick tidy", RoutineGroupMode::timebox, 300 } }, {} } };
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
    }

    SettingsPane* settingsPane() { return qobject_cast<SettingsPane*>(content().detailPane()); }
    TagPaneView* tagPane() { return qobject_cast<TagPaneView*>(content().detailPane()); }

    void clickMute()
    {
        QCheckBox* mute = settingsPane() ? settingsPane()->muteToggle() : nullptr;
        ASSERT_NE(mute, nullptr);
        QTest::mouseClick(mute, Qt::LeftButton, {}, QPoint(4, mute->height() / 2));
    }

    // The error the pane shows, or nothing while it shows none.
    static std::optional<std::string> shownError(QWidget* pane, const char* name)
    {
        auto* label = pane ? pane->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        if (!label || !label->isVisible()) {
            return std::nullopt;
        }
        return label->text().toStdString();
    }

    bool logHas(const std::string& text) const
    {
        return std::ranges::any_of(
            controller->logEntries(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // The device's answers to a refusal's reload: the data it loads again have come.
    bool reloadedAfterRefusal() const
    {
        return logHas("Loading Tavrik data again after a refused change") && !controller->syncMode();
    }

    // What the device holds after the edits it took: settings and tag names.
    void take(const std::string& channel, const std::string& command)
    {
        if (channel == "settings" && command.starts_with("update muteNonAlarmSounds=")) {
            simulator.data.settings = SyncSettingsPayload(command.ends_with("=1"), std::nullopt);
        }
        if (channel == "tag" && command.starts_with("update id=3 name=\"")) {
            const std::string name = command.substr(command.find('"') + 1);
            simulator.data.tags.front().name = name.substr(0, name.size() - 1);
        }
    }

    Json tagsState() const
    {
        Json tags = Json::array();
        for (const TagInfo& tag : simulator.data.tags) {
            tags.push_back(toJson(tag));
        }
        return { { "type", "tags_state" }, { "tags", tags } };
    }

    static Json refusal(const std::string& text) { return { { "type", "error" }, { "message", text } }; }

    // The window runs on while this much time passes.
    static void wait(std::chrono::milliseconds span)
    {
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(processEventsUntil([&] { return timer.elapsed() >= span.count(); }, deadlineMs));
    }

    std::size_t logCount(const std::string& text) const
    {
        return static_cast<std::size_t>(std::ranges::count_if(
            controller->logEntries(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // The Add Tag sheet on screen, if any.
    QDialog* tagSheet()
    {
        for (QDialog* dialog : content().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }
};

// Mute ticked in Settings, which the device answers only when it refuses it; a tag renamed right
// after it, which the device answers with its tags. Whose a refusal was follows from what the device
// sends after it, however late it comes.
struct SettingsRoad {
    const char* name;
    std::chrono::milliseconds answerDelay;
    bool tagRenamedBehind;
    // The device takes the settings change without a word and refuses the rename instead.
    bool renameRefused;
};

void PrintTo(const SettingsRoad& road, std::ostream* out)
{
    *out << road.name;
}

class ProgramSettingsRefusalTest : public ProgramDeviceAnswerTest, public ::testing::WithParamInterface<SettingsRoad> { };

TEST_P(ProgramSettingsRefusalTest, ARefusalIsToldWhereItsEditWasMadeAndTheDevicesValueComesBack)
{
    const SettingsRoad& road = GetParam();
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    simulator.answerDelay = road.answerDelay;
    simulator.answerCommand = [&](const std::string& channel, const std::string& command) {
        const bool refused = channel == (road.renameRefused ? "tag" : "settings");
        if (refused) {
            return std::vector<Json> { refusal("Tavrik refused " + channel + ":update") };
        }
        take(channel, command);
        return channel == "tag" ? std::vector<Json> { tagsState() } : std::vector<Json> {};
    };

    clickSidebarRow("Settings");
    clickMute();
    ASSERT_TRUE(controller->muteNonAlarmSounds());
    if (road.tagRenamedBehind) {
        clickSidebarRow("Desk");
        ASSERT_NE(tagPane(), nullptr);
        typeOver(tagPane()->nameField(), QStringLiteral("Desk lamp"));
        QTest::keyClick(tagPane()->nameField(), Qt::Key_Return);
        // The rename goes out behind the settings change, before the device answers either.
        ASSERT_TRUE(processEventsUntil(
            [&] { return std::ranges::count(simulator.receivedCommands(), "tag:update id=3 name=\"Desk lamp\"") == 1; },
            deadlineMs));
        const std::vector<std::string> sent = simulator.receivedCommands();
        EXPECT_LT(std::ranges::find(sent, "settings:update muteNonAlarmSounds=1"),
            std::ranges::find(sent, "tag:update id=3 name=\"Desk lamp\""));
    }
    ASSERT_TRUE(processEventsUntil(
        [&] { return controller->settingsError() || controller->tagError() || reloadedAfterRefusal(); }, deadlineMs))
        << "the refusal was told nowhere";
    EXPECT_TRUE(processEventsUntil([&] { return reloadedAfterRefusal(); }, deadlineMs))
        << "the device's values were not loaded again";
    settle();

    clickSidebarRow("Settings");
    ASSERT_NE(settingsPane(), nullptr);
    clickSidebarRow(controller->tags().front().name);
    ASSERT_NE(tagPane(), nullptr);
    const std::optional<std::string> underTag = shownError(tagPane(), "tagError");
    const QString tagName = tagPane()->nameField()->text();
    clickSidebarRow("Settings");
    const std::optional<std::string> inSettings = shownError(settingsPane(), "settingsError");
    const bool muteShown = settingsPane()->muteToggle()->isChecked();
    if (road.renameRefused) {
        EXPECT_EQ(underTag, "Tavrik refused tag:update");
        EXPECT_EQ(tagName, "Desk");
        EXPECT_EQ(inSettings, std::nullopt);
        EXPECT_TRUE(muteShown) << "the device took it";
    } else {
        EXPECT_EQ(inSettings, "Settings update failed");
        EXPECT_FALSE(muteShown) << "the device's value is shown again";
        EXPECT_EQ(underTag, std::nullopt) << "shown under a tag";
        if (road.tagRenamedBehind) {
            EXPECT_EQ(tagName, "Desk lamp");
        }
    }
    EXPECT_TRUE(logHas("Tavrik refused " + std::string(road.renameRefused ? "tag" : "settings") + ":update"))
        << "the device's text is in the log";
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramSettingsRefusalTest,
    ::testing::Values(SettingsRoad { "RefusedAtOnce", 0ms, false, false },
        SettingsRoad { "RefusedLate", 800ms, false, false },
        SettingsRoad { "RefusedLateWithARenameBehindIt", 800ms, true, false },
        SettingsRoad { "TakenAndTheRenameBehindItRefused", 0ms, true, true },
        SettingsRoad { "TakenAndTheRenameBehindItRefusedLate", 800ms, true, true }),
    [](const auto& info) { return std::string(info.param.name); });

// A step's duration typed in its sheet and Done: the save sends the step's change with the routine's
// moves. The device refuses the change alone and answers every move, in order, after the refusal:
// with a step page, or with the routine as it holds it.
class ProgramStepRefusalTest : public ProgramDeviceAnswerTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(ProgramStepRefusalTest, AStepChangeRefusedInsideASaveIsToldInTheRoutinePaneAndTheStepShowsTheDevicesValue)
{
    const std::string answerType = GetParam();
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    simulator.answerDelay = 300ms;
    simulator.answerCommand = [&](const std::string& channel, const std::string& command) {
        if (channel == "steps" && command.starts_with("update ")) {
            return std::vector<Json> { refusal("Step longer than the group's time") };
        }
        Json answer = { { "type", answerType } };
        if (answerType == "routine_detail") {
            answer = toJson(simulator.data.routines.front());
            answer["type"] = answerType;
        }
        return std::vector<Json> { answer };
    };

    clickSidebarRow("Morning");
    auto* editor = content().findChild<RoutineDetailEditor*>();
    ASSERT_NE(editor, nullptr);
    RoutineHierarchyView* list = editor->hierarchyView();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    QDialog* sheet = editor->stepSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
    QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return std::ranges::count(simulator.receivedCommands(), "steps:update routineId=1 id=11 seconds=165") == 1;
        },
        deadlineMs));
    EXPECT_GE(std::ranges::count_if(simulator.receivedCommands(),
                  [](const std::string& command) { return command.starts_with("steps:move"); }),
        1)
        << "one save of several commands";

    // Every answer has come: the moves' and the reload's.
    ASSERT_TRUE(processEventsUntil([&] { return reloadedAfterRefusal(); }, deadlineMs));
    settle();

    EXPECT_EQ(shownError(content().detailPane(), "routineErrorText"), "Step longer than the group's time");
    QAbstractItemModel* rows = static_cast<QTreeView*>(list)->model();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->index(0, 0).data(RoutineHierarchyModel::DurationTextRole).toString().toStdString(), "2:00")
        << "the step shows what the device holds";
    EXPECT_EQ(controller->routineDetails().at(1).steps.front().seconds, 120);
    EXPECT_TRUE(logHas("Step longer than the group's time")) << "the device's text is in the log";
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramStepRefusalTest, ::testing::Values("routine_steps_state", "routine_detail"),
    [](const auto& info) { return std::string(info.param); });

// Add Tag on a device that never answers the scan: the sheet is there at once, with its Cancel,
// and cancelling gives the link back to the user's next task.
TEST_F(ProgramDeviceAnswerTest, AddTagShowsItsSheetAtOnceAndCancelFreesTheLink)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow("Add Tag");
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::ranges::count(simulator.receivedCommands(), "tag:scan") == 1; }, deadlineMs));
    QDialog* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (QDialog* dialog : content().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
                sheet = dialog->isVisible() ? dialog : sheet;
            }
            return sheet != nullptr;
        },
        2000))
        << "no sheet while the device is asked";
    auto* editor = sheet->findChild<TagEditorView*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->cancelButton()->isVisible());
    for (QLabel* label : app->mainWindow().findChildren<QLabel*>()) {
        EXPECT_FALSE(label->isVisible() && label->text().startsWith(QStringLiteral("Select a routine from the sidebar")))
            << "the pane behind the sheet speaks of routines";
    }

    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(controller->tagScanSessionActive());
    clickSidebarRow("Morning");
    QTest::mouseClick(find<QPushButton>(content().detailPane(), "startRoutineButton"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::ranges::count(simulator.receivedCommands(), "routine:trigger id=1") == 1; }, deadlineMs));
    EXPECT_NE(controller->routineError(), "Finish the current Bluetooth task first");
    EXPECT_EQ(std::ranges::count(simulator.receivedCommands(), "tag:cancel"), 1);
}

// Mute ticked, which the device takes without a word, then an edit tried twice 1.5 s apart, both
// refused: two refusals behind one settings change fit it and the first edit, or the two edits.
// Only the answers that follow can tell, and none follows: each refusal is its own edit's.
struct RetriedEditRoad {
    const char* name;
    // The "channel:command" the device refuses: the edit's commands begin so.
    const char* refused;
    // The user makes the edit, for the given time.
    std::function<void(class ProgramRetriedEditRefusalTest&, int attempt)> attempt;
    // Where the edit was made, what it shows as the refusal.
    std::function<std::optional<std::string>(class ProgramRetriedEditRefusalTest&)> shown;
    // Whether the device's data are read again after the refusal.
    bool reloads;
};

void PrintTo(const RetriedEditRoad& road, std::ostream* out)
{
    *out << road.name;
}

class ProgramRetriedEditRefusalTest : public ProgramDeviceAnswerTest,
                                      public ::testing::WithParamInterface<RetriedEditRoad> {
public:
    void rename(int attempt)
    {
        if (attempt == 1) {
            clickSidebarRow("Desk");
        }
        ASSERT_NE(tagPane(), nullptr);
        typeOver(tagPane()->nameField(), QStringLiteral("Desk lamp %1").arg(attempt));
        QTest::keyClick(tagPane()->nameField(), Qt::Key_Return);
    }

    void addTag(int)
    {
        // A sheet still waiting for its scan is given up first.
        if (QDialog* open = tagSheet()) {
            QTest::mouseClick(open->findChild<TagEditorView*>()->cancelButton(), Qt::LeftButton);
            settle();
        }
        clickSidebarRow("Add Tag");
        ASSERT_TRUE(processEventsUntil([&] { return tagSheet() != nullptr; }, deadlineMs));
    }

    void start(int attempt)
    {
        if (attempt == 1) {
            clickSidebarRow("Morning");
        }
        QTest::mouseClick(find<QPushButton>(content().detailPane(), "startRoutineButton"), Qt::LeftButton);
    }

    // One key at the end of the title: one save.
    void retitle(int attempt)
    {
        if (attempt == 1) {
            clickSidebarRow("Morning");
        }
        ASSERT_NE(routineEditor(), nullptr);
        QLineEdit* title = routineEditor()->titleField();
        QTest::mouseClick(title, Qt::LeftButton);
        QTest::keyClick(title, Qt::Key_End);
        QTest::keyClick(title, Qt::Key_Exclam);
    }

    std::optional<std::string> underTag()
    {
        clickSidebarRow(controller->tags().front().name);
        EXPECT_EQ(tagPane()->nameField()->text(), QStringLiteral("Desk")) << "the tag shows what the device holds";
        return shownError(tagPane(), "tagError");
    }
    // What the sheet says of its scan; then the user closes it.
    std::optional<std::string> inScanSheet()
    {
        QDialog* sheet = tagSheet();
        if (!sheet) {
            return std::nullopt;
        }
        std::optional<std::string> failure = shownError(sheet, "tagEditorScanFailure");
        QTest::mouseClick(sheet->findChild<TagEditorView*>()->cancelButton(), Qt::LeftButton);
        settle();
        clickSidebarRow("Desk");
        EXPECT_EQ(shownError(tagPane(), "tagError"), std::nullopt) << "a scan's refusal under the tags";
        return failure;
    }
    std::optional<std::string> inRoutinePane() { return shownError(content().detailPane(), "routineErrorText"); }
    // The title field keeps what the user is typing; the sidebar shows what the device holds.
    std::optional<std::string> retitledInRoutinePane()
    {
        const auto& rows = content().sidebar()->rows();
        EXPECT_TRUE(std::ranges::any_of(rows, [](const auto& row) { return row.label == "Morning"; }))
            << "the routine shows what the device holds";
        return inRoutinePane();
    }
};

TEST_P(ProgramRetriedEditRefusalTest, EachRefusalIsToldWhereItsEditWasMadeAndSettingsKeepWhatTheDeviceTook)
{
    const RetriedEditRoad& road = GetParam();
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    const std::string refusedText = "Tavrik refused " + std::string(road.refused);
    simulator.answerCommand = [&](const std::string& channel, const std::string& command) {
        if ((channel + ":" + command).starts_with(road.refused)) {
            return std::vector<Json> { refusal(refusedText) };
        }
        take(channel, command);
        return channel == "tag" && command.starts_with("update") ? std::vector<Json> { tagsState() }
                                                                 : std::vector<Json> {};
    };

    clickSidebarRow("Settings");
    clickMute();
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::ranges::count(simulator.receivedCommands(), "settings:update muteNonAlarmSounds=1") == 1; },
        deadlineMs));
    const auto refusedSent = [&] {
        return std::ranges::count_if(simulator.receivedCommands(),
            [&](const std::string& command) { return command.starts_with(road.refused); });
    };
    road.attempt(*this, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return refusedSent() == 1; }, deadlineMs))
        << ::testing::PrintToString(simulator.receivedCommands());
    wait(1500ms);
    ASSERT_FALSE(HasFatalFailure());
    road.attempt(*this, 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return refusedSent() == 2; }, deadlineMs))
        << ::testing::PrintToString(simulator.receivedCommands());

    ASSERT_TRUE(processEventsUntil([&] { return logCount(refusedText) >= 2 || controller->settingsError(); }, deadlineMs))
        << "the refusals were not told";
    if (road.reloads) {
        EXPECT_TRUE(processEventsUntil([&] { return reloadedAfterRefusal(); }, deadlineMs))
            << "the device's values were not loaded again";
    }
    settle();

    EXPECT_EQ(road.shown(*this), refusedText) << "not told where the edit was made";
    EXPECT_EQ(logCount("Tavrik refused " + std::string(road.refused)), 2U) << "each refusal is in the log";
    clickSidebarRow("Settings");
    ASSERT_NE(settingsPane(), nullptr);
    EXPECT_EQ(shownError(settingsPane(), "settingsError"), std::nullopt);
    EXPECT_TRUE(settingsPane()->muteToggle()->isChecked()) << "the device took it";
    EXPECT_FALSE(logHas("Settings update failed"));
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramRetriedEditRefusalTest,
    ::testing::Values(RetriedEditRoad { "RenameTwice", "tag:update id=3 ",
                          [](ProgramRetriedEditRefusalTest& test, int attempt) { test.rename(attempt); },
                          [](ProgramRetriedEditRefusalTest& test) { return test.underTag(); }, true },
        RetriedEditRoad { "AddTagTwice", "tag:scan",
            [](ProgramRetriedEditRefusalTest& test, int attempt) { test.addTag(attempt); },
            [](ProgramRetriedEditRefusalTest& test) { return test.inScanSheet(); }, false },
        RetriedEditRoad { "StartTwice", "routine:trigger id=1",
            [](ProgramRetriedEditRefusalTest& test, int attempt) { test.start(attempt); },
            [](ProgramRetriedEditRefusalTest& test) { return test.inRoutinePane(); }, false },
        RetriedEditRoad { "RoutineTitleTwice", "routine:update id=1 ",
            [](ProgramRetriedEditRefusalTest& test, int attempt) { test.retitle(attempt); },
            [](ProgramRetriedEditRefusalTest& test) { return test.retitledInRoutinePane(); }, true }),
    [](const auto& info) { return std::string(info.param.name); });

// An edit the device refuses a second past the bound within which the window waits for its
// answer: nothing waits for the refusal any more, so no pane can say whose it is. It is the device's
// word in the log and the status, and every pane shows what the device holds once its data are read
// again.
struct LateRefusalRoad {
    const char* name;
    const char* refused;
    bool renameTag;
};

void PrintTo(const LateRefusalRoad& road, std::ostream* out)
{
    *out << road.name;
}

class ProgramLateRefusalTest : public ProgramDeviceAnswerTest, public ::testing::WithParamInterface<LateRefusalRoad> { };

TEST_P(ProgramLateRefusalTest, ARefusalNothingWaitsForIsTheDevicesWordAndItsDataAreReadAgain)
{
    const LateRefusalRoad& road = GetParam();
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    const std::string refusedText = "Simulator refused " + std::string(road.refused);
    simulator.answerCommand = [&](const std::string& channel, const std::string& command) {
        if ((channel + ":" + command).starts_with(road.refused)) {
            return std::vector<Json> { refusal(refusedText) };
        }
        return std::vector<Json> {};
    };

    std::vector<std::string> statuses;
    QObject::connect(controller.get(), &TavrikBleCentral::statusTextChanged, controller.get(),
        [&] { statuses.push_back(controller->statusText()); });

    simulator.answerDelay = answerBound + 1s;
    if (road.renameTag) {
        clickSidebarRow("Desk");
        ASSERT_NE(tagPane(), nullptr);
        typeOver(tagPane()->nameField(), QStringLiteral("Desk lamp"));
        QTest::keyClick(tagPane()->nameField(), Qt::Key_Return);
    } else {
        clickSidebarRow("Settings");
        clickMute();
    }
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return std::ranges::any_of(simulator.receivedCommands(),
                [&](const std::string& command) { return command.starts_with(road.refused); });
        },
        deadlineMs));
    // The refusal is on its way; what the device sends after it comes at once.
    simulator.answerDelay = 0ms;
    ASSERT_TRUE(processEventsUntil([&] { return logHas(refusedText); }, deadlineMs)) << "the refusal never came";
    EXPECT_TRUE(processEventsUntil([&] { return reloadedAfterRefusal(); }, deadlineMs))
        << "the device's values were not loaded again";
    settle();

    EXPECT_TRUE(logHas("Tavrik refused: " + refusedText)) << "the device's text is in the log";
    if (road.renameTag) {
        // By then the window had told the rename as possibly not saved and read the data again: held
        // over them, it goes again, and the device's refusal of it is told where it was made.
        EXPECT_TRUE(processEventsUntil(
            [&] { return std::ranges::count(simulator.receivedCommands(), "tag:update id=3 name=\"Desk lamp\"") == 2; },
            deadlineMs));
        EXPECT_TRUE(processEventsUntil(
            [&] { return controller->tagError() && std::ranges::count(controller->tags(), "Desk", &TagInfo::name) == 1; },
            deadlineMs));
        settle();
        clickSidebarRow("Desk");
        ASSERT_NE(tagPane(), nullptr);
        EXPECT_EQ(shownError(tagPane(), "tagError"), refusedText);
        EXPECT_EQ(tagPane()->nameField()->text(), QStringLiteral("Desk"));
        return;
    }
    EXPECT_EQ(std::ranges::count(statuses, "Tavrik refused: " + refusedText), 1) << "not the status";
    auto* titleBarRefusal = content().findChild<QLabel*>(QStringLiteral("deviceRefusalStatus"));
    ASSERT_NE(titleBarRefusal, nullptr);
    EXPECT_TRUE(titleBarRefusal->isVisible()) << "not in the title bar";
    EXPECT_EQ(titleBarRefusal->text().toStdString(), "Tavrik refused: " + refusedText);
    clickSidebarRow("Settings");
    ASSERT_NE(settingsPane(), nullptr);
    EXPECT_EQ(shownError(settingsPane(), "settingsError"), std::nullopt);
    EXPECT_FALSE(settingsPane()->muteToggle()->isChecked()) << "the device holds it off";
    clickSidebarRow("Desk");
    ASSERT_NE(tagPane(), nullptr);
    EXPECT_EQ(shownError(tagPane(), "tagError"), std::nullopt) << "told under the tags";
    EXPECT_EQ(tagPane()->nameField()->text(), QStringLiteral("Desk"));
    // The user's next change takes it away.
    typeOver(tagPane()->nameField(), QStringLiteral("Desk 2"));
    QTest::keyClick(tagPane()->nameField(), Qt::Key_Return);
    EXPECT_TRUE(processEventsUntil([&] { return !titleBarRefusal->isVisible(); }, deadlineMs));
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramLateRefusalTest,
    ::testing::Values(LateRefusalRoad { "MuteRefusedPastTheBound", "settings:update muteNonAlarmSounds=1", false },
        LateRefusalRoad { "RenameRefusedPastTheBound", "tag:update id=3 ", true }),
    [](const auto& info) { return std::string(info.param.name); });

// Mute ticked, and Add Tag pressed two seconds later, with a device that answers past the bound and
// refuses the settings change: past the bound the settings change stands, so the refusal is placed on
// the scan, which it ends. Whichever command it was placed on, the device's data are read again, so
// Settings shows the Mute the device holds.
TEST_F(ProgramDeviceAnswerTest, ARefusalPlacedOnALaterScanStillBringsBackWhatTheDeviceHolds)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    const std::string refusedText = "Device refused settings update";
    simulator.answerCommand = [&](const std::string& channel, const std::string&) {
        return channel == "settings" ? std::vector<Json> { refusal(refusedText) } : std::vector<Json> {};
    };
    simulator.answerDelay = answerBound + 1s;
    clickSidebarRow("Settings");
    clickMute();
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::ranges::count(simulator.receivedCommands(), "settings:update muteNonAlarmSounds=1") == 1; },
        deadlineMs));
    wait(2s);
    clickSidebarRow("Add Tag");
    ASSERT_TRUE(processEventsUntil([&] { return logHas(refusedText); }, deadlineMs)) << "the refusal never came";
    simulator.answerDelay = 0ms;
    EXPECT_TRUE(processEventsUntil([&] { return reloadedAfterRefusal(); }, deadlineMs))
        << "the device's values were not loaded again";
    settle();
    EXPECT_FALSE(controller->tagScanSessionActive()) << "the refusal ends the scan it was placed on";
    if (QDialog* sheet = tagSheet()) {
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("tagEditorCancel")), Qt::LeftButton);
        settle();
    }
    clickSidebarRow("Settings");
    ASSERT_NE(settingsPane(), nullptr);
    EXPECT_FALSE(settingsPane()->muteToggle()->isChecked()) << "the device holds it off";
}

} // namespace
} // namespace tavrik::test
