#include "TavrikLink/Ui/PlainText.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/ui/WordsInSight.hpp"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>

#include <functional>
#include <ostream>
#include <string>

namespace tavrik::test {
namespace {

const std::string washing = "Take the washing out of the machine, shake each piece and hang it on the rack by the "
                            "bathroom window, shirts first";

// 300 letters, with what looks like markup.
std::string longTitle()
{
    std::string title = "<b>Laundry</b> & ironing:";
    while (title.size() < 300) {
        title += " sheets";
    }
    return title.substr(0, 300);
}

// The tooltip that comes up while the pointer rests on the widget; empty when none does.
std::string toolTipOver(QWidget* widget)
{
    const auto shown = []() -> QLabel* {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
                return qobject_cast<QLabel*>(top);
            }
        }
        return nullptr;
    };
    if (QLabel* earlier = shown()) {
        earlier->hide();
    }
    const QPoint middle = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &event);
    QLabel* tip = shown();
    return tip ? tip->text().toStdString() : std::string();
}

// A Tavrik on the local link whose routines run, in the window as main() builds it.
class ProgramTitleBarTest : public ProgramWindowTest {
public:
    ProgramTitleBarTest()
    {
        simulator.data.firmwareVersion = "1.4.0";
        simulator.data.routines = {
            RoutinePayload { 1, "Laundry",
                { RoutineStepPayload { 11, 0, 0, "3", 60, "Load", 0 },
                    RoutineStepPayload { 12, 1, 0, "3", 600, washing, 0 },
                    RoutineStepPayload { 13, 2, 0, "4", 60, "Fold", 0 } },
                {}, {} },
            RoutinePayload { 2, longTitle(), { RoutineStepPayload { 21, 0, 0, "4", 60, "Iron", 0 } }, {}, {} },
        };
    }

    QLabel* label(const char* name) { return find<QLabel>(content().titleBarStatus(), name); }

    // Tavrik says the routine runs at that step, as when a tag or a schedule starts it, and the title
    // bar shows it.
    void runs(std::uint32_t routine, int step, const std::string& line)
    {
        simulator.send({ { "type", "routine_event" }, { "event", "trigger" }, { "id", routine }, { "step", step } });
        ASSERT_TRUE(processEventsUntil(
            [&] { return label("activeRoutineLine")->text().toStdString().starts_with(line); }, deadlineMs))
            << line;
        settle();
    }

    // The same Tavrik, its firmware updated, found and read again.
    void updated(const std::string& version)
    {
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        simulator.data.firmwareVersion = version;
        comeBack();
        ASSERT_TRUE(processEventsUntil(
            [&] { return label("deviceFirmwareStatus")->text().toStdString() == "Tavrik " + version; }, deadlineMs));
        settle();
    }
};

// What brings a long text into the title bar, the label that shows it and the whole text.
struct LongText {
    const char* name;
    std::function<void(ProgramTitleBarTest&)> show;
    const char* label;
    std::string whole;
};

void PrintTo(const LongText& text, std::ostream* out)
{
    *out << text.name;
}

class LongTitleBarTextTest : public ProgramTitleBarTest, public ::testing::WithParamInterface<LongText> { };

// A short step running sets the window's width and least width; a long text in the title bar then
// changes neither: it is shortened, whole in its tooltip, and never read as markup.
TEST_P(LongTitleBarTextTest, NeverWidensTheWindow)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    runs(1, 0, "Step 1/3 \u2022 Load");
    ASSERT_FALSE(HasFatalFailure());
    QWidget& window = app->mainWindow();
    const int width = window.width();
    const int least = settledLeastWidth(window);
    ASSERT_EQ(width, TavrikLinkMainWindow::defaultWidth);

    GetParam().show(*this);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(window.width(), width);
    EXPECT_LE(settledLeastWidth(window), least);
    EXPECT_LE(window.minimumWidth(), least);
    QLabel* shown = label(GetParam().label);
    const QString whole = QString::fromStdString(GetParam().whole);
    EXPECT_EQ(shown->text().toStdString(), GetParam().whole);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->toolTip().toStdString(), plainText::toolTip(whole).toStdString());
    EXPECT_LT(shown->width(), shown->fontMetrics().horizontalAdvance(whole)) << "shortened";
    EXPECT_EQ(toolTipOver(shown), plainText::toolTip(whole).toStdString());
    // A text in full view needs no tooltip to repeat it.
    EXPECT_EQ(toolTipOver(label("simulatorStatus")), "");
    QWidget* bar = content().titleBarStatus();
    EXPECT_TRUE(bar->rect().contains(QRect(shown->mapTo(bar, QPoint(0, 0)), shown->size())));
    // The long text gives way: the short ones beside it stay whole.
    for (QLabel* other : bar->findChildren<QLabel*>()) {
        if (other != shown && other->isVisible()) {
            EXPECT_GE(other->width(), other->sizeHint().width()) << other->text().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, LongTitleBarTextTest,
    ::testing::Values(
        // Step by step, the sentence-long one last.
        LongText { "StepInstruction",
            [](ProgramTitleBarTest& test) {
                for (const auto& [step, line] : std::vector<std::pair<int, std::string>> {
                         { 1, "Step 2/3" }, { 2, "Step 3/3" }, { 1, "Step 2/3" } }) {
                    test.runs(1, step, line);
                }
            },
            "activeRoutineLine", "Step 2/3 \u2022 " + washing + " \u2022 Tag: Desk" },
        LongText { "RoutineTitle", [](ProgramTitleBarTest& test) { test.runs(2, 0, "Step 1/1"); }, "activeRoutineName",
            longTitle() },
        LongText { "FirmwareVersion", [](ProgramTitleBarTest& test) { test.updated("1.5.0-" + std::string(200, 'x')); },
            "deviceFirmwareStatus", "Tavrik 1.5.0-" + std::string(200, 'x') }),
    [](const ::testing::TestParamInfo<LongText>& info) { return std::string(info.param.name); });

// A refusal of Tavrik's own beside a sentence-long step: the two share the room there is.
TEST_F(ProgramTitleBarTest, ARefusalBesideALongStepKeepsHalfTheRoom)
{
    launch(false, defaults);
    ASSERT_FALSE(HasFatalFailure());
    controller->dismissTimeSyncNotice();
    runs(1, 1, "Step 2/3");
    ASSERT_FALSE(HasFatalFailure());
    const std::string refused = "The routine store is full and no more schedules can be saved until one is deleted";
    simulator.send({ { "type", "error" }, { "message", refused } });
    QLabel* refusal = label("deviceRefusalStatus");
    ASSERT_TRUE(processEventsUntil(
        [&] { return refusal->isVisible() && refusal->text().toStdString().ends_with(refused); }, deadlineMs));
    settle();

    EXPECT_EQ(app->mainWindow().width(), TavrikLinkMainWindow::defaultWidth);
    EXPECT_GE(refusal->width(), label("activeRoutineLine")->width());
    EXPECT_LT(refusal->width(), refusal->sizeHint().width()) << "shortened";
}

} // namespace
} // namespace tavrik::test
