#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/ui/UiShots.hpp"
#include "tests/ui/WordsInSight.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::test {
namespace {

// A Tavrik on the local link that keeps what it is told, in the window as main() builds it: its
// "Desk" tag is the kill switch and starts "Morning", and it may be made to refuse one edit.
class ProgramLongWordTest : public DeviceAwayTest {
public:
    using DeviceAwayTest::active;
    using DeviceAwayTest::clickSidebarRow;
    using DeviceAwayTest::comeBack;
    using DeviceAwayTest::content;
    using DeviceAwayTest::deadlineMs;
    using DeviceAwayTest::find;
    using DeviceAwayTest::goAway;
    using DeviceAwayTest::keyTarget;
    using DeviceAwayTest::openHierarchyRow;
    using DeviceAwayTest::renameTag;
    using DeviceAwayTest::routineEditor;
    using DeviceAwayTest::shownQuestion;
    using DeviceAwayTest::simulator;
    using DeviceAwayTest::typeOver;
    using DeviceAwayTest::waitForCommand;

    // The next edit on this channel is refused with this message.
    std::string refusedChannel;
    std::string refusal;

    ProgramLongWordTest()
    {
        simulator.data.routines[0].startTagIds = { 3 };
        simulator.data.settings = SyncSettingsPayload(false, "04 A1");
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            if (!refusal.empty() && channel == refusedChannel && command.starts_with("update")) {
                const std::string message = std::exchange(refusal, {});
                return std::vector<Json> { { { "type", "error" }, { "message", message } } };
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
    }

    QWidget& window() { return app->mainWindow(); }

    // Waits until a label in the pane beside the sidebar shows the words.
    void shows(const std::string& words)
    {
        const QString text = QString::fromStdString(words);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const auto labels = content().detailPane()->findChildren<QLabel*>();
                return std::ranges::any_of(
                    labels, [&](QLabel* label) { return label->isVisible() && label->text().contains(text); });
            },
            deadlineMs))
            << words;
        settle();
    }

    // The shown tag renamed so in its pane, which Tavrik refuses in these words.
    void renameRefused(const QString& name, const std::string& words)
    {
        refusedChannel = "tag";
        refusal = "Tag name taken: " + words;
        QLineEdit* field = content().findChild<TagPaneView*>()->nameField();
        typeOver(field, name);
        QTest::keyClick(field, Qt::Key_Tab);
        shows(words);
    }

    // The shown routine's title edited so, which Tavrik refuses in these words.
    void retitleRefused(const QString& title, const std::string& words)
    {
        refusedChannel = "routine";
        refusal = "Title taken: " + words;
        QLineEdit* field = routineEditor()->titleField();
        typeOver(field, title);
        QTest::keyClick(field, Qt::Key_Return);
        shows(words);
    }

    // The routine's title row, its start tags and schedules, and each step's delete button at the
    // right end of its row.
    std::vector<std::pair<QWidget*, QRect>> routineControls()
    {
        std::vector<std::pair<QWidget*, QRect>> spots;
        for (const char* name : { "startRoutineButton", "deleteRoutineButton", "addStartTag", "addSchedule" }) {
            spots.emplace_back(find<QWidget>(&content(), name), QRect());
        }
        QTreeView* list = routineEditor()->hierarchyView();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            spots.emplace_back(list->viewport(), list->visualRect(list->model()->index(row, 0)));
        }
        return spots;
    }
};

// Where a long word comes to the window: what the device holds from the start, what the window
// shows first (with ordinary words where the long one will come), what brings the word, and the
// controls that must stay in sight beside it.
struct LongWordRoad {
    const char* name;
    std::function<void(SyncDataEnvelope&)> data;
    std::function<void(ProgramLongWordTest&)> before;
    std::function<void(ProgramLongWordTest&)> bring;
    std::function<std::vector<std::pair<QWidget*, QRect>>(ProgramLongWordTest&)> controls;
};

void PrintTo(const LongWordRoad& road, std::ostream* out)
{
    *out << road.name;
}

class LongWordTest : public ProgramLongWordTest, public ::testing::WithParamInterface<LongWordRoad> { };

// A word longer than the window is wide is broken where it meets the edge: the window keeps its
// width and least width, nothing scrolls sideways, every control stays in sight, and each label
// that shows the word shows all of it as it is.
TEST_P(LongWordTest, NeitherWidensTheWindowNorPushesAControlOutOfSight)
{
    if (GetParam().data) {
        GetParam().data(simulator.data);
    }
    start();
    ASSERT_FALSE(HasFatalFailure());
    GetParam().before(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(window().size(), QSize(TavrikLinkMainWindow::defaultWidth, TavrikLinkMainWindow::defaultHeight));
    const int least = settledLeastWidth(window());

    GetParam().bring(*this);
    ASSERT_FALSE(HasFatalFailure());
    shows(longWord());
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(window().width(), TavrikLinkMainWindow::defaultWidth);
    EXPECT_LE(settledLeastWidth(window()), least);
    EXPECT_LE(window().minimumWidth(), least);
    EXPECT_TRUE(inSightAcross(content().disconnectButton()));
    for (const auto& [control, area] : GetParam().controls(*this)) {
        EXPECT_TRUE(inSightAcross(control, area));
    }
    EXPECT_TRUE(showsWordInSight(window(), longWord()));
}

INSTANTIATE_TEST_SUITE_P(Roads, LongWordTest,
    ::testing::Values(LongWordRoad { "TagRenameRefused", {},
                          [](ProgramLongWordTest& test) {
                              test.clickSidebarRow("Desk");
                              test.renameRefused(QStringLiteral("Desk lamp"), "Lamp");
                          },
                          [](ProgramLongWordTest& test) { test.renameRefused(QStringLiteral("Desk light"), longWord()); },
                          [](ProgramLongWordTest& test) {
                              auto* pane = test.content().findChild<TagPaneView*>();
                              return std::vector<std::pair<QWidget*, QRect>> { { pane->nameField(), {} },
                                  { pane->uidField(), {} }, { pane->deleteButton(), {} } };
                          } },
        LongWordRoad { "RoutineTitle",
            [](SyncDataEnvelope& data) {
                data.routines.push_back(
                    { 3, longWord(), { RoutineStepPayload { 31, 0, 0, "3", 60, "Boil", 0 } }, {}, { 4 } });
            },
            [](ProgramLongWordTest& test) { test.clickSidebarRow("Morning"); },
            [](ProgramLongWordTest& test) { test.clickSidebarRow(longWord()); },
            [](ProgramLongWordTest& test) { return test.routineControls(); } },
        LongWordRoad { "RoutineEditRefused", {},
            [](ProgramLongWordTest& test) {
                test.clickSidebarRow("Morning");
                test.retitleRefused(QStringLiteral("Morning walk"), "Walk");
            },
            [](ProgramLongWordTest& test) { test.retitleRefused(QStringLiteral("Morning run"), longWord()); },
            [](ProgramLongWordTest& test) { return test.routineControls(); } },
        LongWordRoad { "KillSwitchRenamedWhileAway", {},
            [](ProgramLongWordTest& test) { test.clickSidebarRow("Settings"); },
            [](ProgramLongWordTest& test) {
                test.goAway();
                test.simulator.data.tags.front().name = longWord();
                test.comeBack();
            },
            [](ProgramLongWordTest& test) {
                auto* pane = test.content().findChild<SettingsPane*>();
                return std::vector<std::pair<QWidget*, QRect>> { { pane->scanButton(), {} },
                    { pane->removeButton(), {} }, { pane->muteToggle(), {} } };
            } },
        LongWordRoad { "SavedNetworkRenamedWhileAway",
            [](SyncDataEnvelope& data) {
                data.wifi = WifiCapabilityPayload { 1, 3, { { "Home", 1, 1 } } };
            },
            [](ProgramLongWordTest& test) { test.clickSidebarRow("Settings"); },
            [](ProgramLongWordTest& test) {
                test.goAway();
                test.simulator.data.wifi->credentials.front().ssid = longWord();
                test.comeBack();
            },
            [](ProgramLongWordTest& test) {
                std::vector<std::pair<QWidget*, QRect>> spots;
                for (const char* name :
                    { "addWifiNetwork", "removeWifiNetwork", "editWifiNetwork", "checkWifiNetworks" }) {
                    spots.emplace_back(test.find<QWidget>(&test.content(), name), QRect());
                }
                return spots;
            } }),
    [](const ::testing::TestParamInfo<LongWordRoad>& info) { return std::string(info.param.name); });

// Where a question brings a long word: what the device holds from the start, and how the user
// comes to the question.
struct LongWordQuestion {
    const char* name;
    std::function<void(SyncDataEnvelope&)> data;
    std::function<void(ProgramLongWordTest&)> ask;
};

void PrintTo(const LongWordQuestion& question, std::ostream* out)
{
    *out << question.name;
}

class LongWordQuestionTest : public ProgramLongWordTest, public ::testing::WithParamInterface<LongWordQuestion> { };

// A question that names a word longer than it is wide breaks the word where it meets the edge:
// every letter of it is in sight, as it is, and the question stays on the screen and no wider
// than the window.
TEST_P(LongWordQuestionTest, ShowsTheWordWholeOnTheScreen)
{
    if (GetParam().data) {
        GetParam().data(simulator.data);
    }
    start();
    ASSERT_FALSE(HasFatalFailure());
    GetParam().ask(*this);
    ASSERT_FALSE(HasFatalFailure());
    const auto named = [&] {
        return shownQuestion() && shownQuestion()->isVisible()
            && shownQuestion()->informativeText().contains(QString::fromStdString(longWord()));
    };
    ASSERT_TRUE(processEventsUntil(named, deadlineMs))
        << (shownQuestion() ? shownQuestion()->informativeText().toStdString() : std::string("(no question)"));
    settle();
    QMessageBox* box = shownQuestion();

    EXPECT_TRUE(showsWordInSight(*box, longWord()));
    const QRect screen = box->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(box->frameGeometry()))
        << box->frameGeometry().width() << "x" << box->frameGeometry().height() << " on " << screen.width() << "x"
        << screen.height();
    EXPECT_LE(box->width(), window().width());
    saveUiShot(box, QStringLiteral("long-word-question-") + QString::fromLatin1(GetParam().name));

    // Dragged over from its first letter to its last, the message is copied whole; the keys then
    // still answer the question, Escape with its cancel button.
    QLabel* message = nullptr;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == box->informativeText()) {
            message = label;
        }
    }
    ASSERT_NE(message, nullptr);
    QGuiApplication::clipboard()->clear();
    QTest::mousePress(message, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(message, QPoint(message->width() / 2, message->height() / 2));
    QTest::mouseMove(message, QPoint(message->width() - 1, message->height() - 1));
    QTest::mouseRelease(message, Qt::LeftButton, {}, QPoint(message->width() - 1, message->height() - 1));
    QTest::keyClick(message, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), box->informativeText());
    QTest::keyClick(message, Qt::Key_Escape);
    settle();
    EXPECT_EQ(shownQuestion(), nullptr);
    EXPECT_TRUE(exits.empty());
}

INSTANTIATE_TEST_SUITE_P(Questions, LongWordQuestionTest,
    ::testing::Values(LongWordQuestion { "QuitAfterARefusedRename", {},
                          [](ProgramLongWordTest& test) {
                              // The refusal comes once the quit waits for Tavrik's answers.
                              test.simulator.answerDelay = std::chrono::milliseconds(500);
                              test.refusedChannel = "tag";
                              test.refusal = "Tag name taken: " + longWord();
                              test.renameTag("Desk", QStringLiteral("Desk sink"));
                              ASSERT_FALSE(test.HasFatalFailure());
                              ASSERT_TRUE(test.waitForCommand("tag:update id=3 name=\"Desk sink\""));
                              test.window().activateWindow();
                              ASSERT_TRUE(QTest::qWaitForWindowActive(&test.window()));
                              QTest::keyClick(test.keyTarget(&test.window()), Qt::Key_Q, Qt::ControlModifier);
                          } },
        LongWordQuestion { "QuitWhileAwayThenRefusedOnReturn", {},
            [](ProgramLongWordTest& test) {
                // The question names the step's change before Tavrik refuses it, and is reworded then.
                test.clickSidebarRow("Morning");
                test.openHierarchyRow(0);
                QDialog* sheet = test.active(test.routineEditor()->stepSheet());
                ASSERT_NE(sheet, nullptr);
                test.typeOver(test.find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
                test.goAway();
                ASSERT_FALSE(test.HasFatalFailure());
                QTest::mouseClick(test.find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
                test.window().activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&test.window()));
                QTest::keyClick(test.keyTarget(&test.window()), Qt::Key_Q, Qt::ControlModifier);
                ASSERT_TRUE(processEventsUntil([&] { return test.shownQuestion() != nullptr; }, test.deadlineMs));
                test.refusedChannel = "steps";
                test.refusal = "Step busy: " + longWord();
                test.simulator.run(
                    "window", std::chrono::milliseconds(100), [] { return std::chrono::system_clock::now(); });
            } },
        LongWordQuestion { "DeleteRoutine",
            [](SyncDataEnvelope& data) {
                data.routines.push_back({ 3, longWord(), {}, {}, {} });
            },
            [](ProgramLongWordTest& test) {
                test.clickSidebarRow(longWord());
                QTest::mouseClick(test.find<QPushButton>(&test.content(), "deleteRoutineButton"), Qt::LeftButton);
            } },
        LongWordQuestion { "RemoveWifiNetwork",
            [](SyncDataEnvelope& data) {
                data.wifi = WifiCapabilityPayload { 1, 3, { { longWord(), 1, 1 } } };
            },
            [](ProgramLongWordTest& test) {
                test.clickSidebarRow("Settings");
                auto* networks = test.find<QListWidget>(&test.content(), "savedWifiNetworks");
                ASSERT_NE(networks, nullptr);
                QTest::mouseClick(
                    networks->viewport(), Qt::LeftButton, {}, networks->visualItemRect(networks->item(0)).center());
                QTest::mouseClick(test.find<QToolButton>(&test.content(), "removeWifiNetwork"), Qt::LeftButton);
            } }),
    [](const ::testing::TestParamInfo<LongWordQuestion>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
