/*
 * Drives the whole content window over a device fixture that answers on the scheduler's virtual
 * time, typing into fields key by key while those answers arrive. SetUp builds the presenters over
 * the fixture's controller, then the view over the presenters, and waits until the window is shown
 * and active so that clicks, Tab and focus act as they do for a user. Each test then checks the
 * fake device's data and the field's text.
 */
#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Views/AppQuitPresenter.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/TavrikViewCommands.hpp"
#include "TavrikLink/Views/WindowPresenters.hpp"
#include "tests/controller/LateAnsweringDevice.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// Every chooser returns no path, so any save or open request from the window gets no file back.
struct NoFilePanel : BackupFilePanel {
    std::optional<QString> chooseSaveLocation(const SaveRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const OpenRequest&) override { return std::nullopt; }
};

// The whole window over a device that answers each edit 300 ms later with its list as it then
// stands, keeping names without their outer blanks; the user types at two keys a second.
class TypingWhileTheDeviceAnswersTest : public LateAnsweringDeviceTest {
protected:
    // This is longer than the device's 300 ms delay, so each key's answer arrives before the next
    // key: a key at 0 ms is answered at 300 ms, and the next key comes at 500 ms.
    static constexpr std::chrono::milliseconds keyInterval { 500 };

    NoFilePanel panel;
    AppQuitPresenter quit { scheduler, [](int) {} };
    TavrikViewCommands commands;
    std::unique_ptr<WindowPresenters> presenters;
    std::unique_ptr<ContentView> view;

    void SetUp() override
    {
        LateAnsweringDeviceTest::SetUp();
        // Stops SetUp if the base fixture failed fatally, since everything after this builds on
        // its controller.
        ASSERT_FALSE(HasFatalFailure());
        presenters = std::make_unique<WindowPresenters>(
            WindowPresenters::Environment { *controller, scheduler, quit, panel, nullptr });
        view = std::make_unique<ContentView>(ContentView::Environment { *presenters, commands, clock });
        view->resize(900, 648);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle();
    }

    void TearDown() override
    {
        // Torn down in the reverse of the order SetUp made them, because the view was built over
        // the presenters.
        view.reset();
        presenters.reset();
    }

    // After changing the presenter's state, the fixture settles and Qt events are processed, so
    // the widgets show the change before the test inspects them.
    void show(const std::function<void(ContentViewPresenter::State&)>& change)
    {
        presenters->window().modify(change);
        settle();
        QCoreApplication::processEvents();
    }

    // Each key, then half a second on the device's clock.
    void typeSlowly(QWidget* field, const QString& text)
    {
        // One character per click makes each key its own edit. The advance after it delivers the
        // device's answer to that key before the next one.
        for (const QChar key : text) {
            QTest::keyClicks(field, QString(key));
            scheduler.advance(keyInterval);
        }
    }
};

TEST_F(TypingWhileTheDeviceAnswersTest, TheMinuteTypedAfterTabIsTheMinuteSaved)
{
    // Starts from a known minute of 30 that the typed 45 must replace. One second is more than the
    // device's delay.
    controller->setScheduleMinute(1, 30);
    scheduler.advance(1s);
    ASSERT_EQ(device->data.schedules.at(0).minute, 30);
    show([](ContentViewPresenter::State& state) { state.selectedRoutineId = 1; });
    auto* row = view->findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow1"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->editButton(), Qt::LeftButton);
    ASSERT_NE(row->editor(), nullptr);
    QLineEdit* hour = row->hourField();
    QLineEdit* minute = row->minuteField();
    QTest::mouseClick(hour, Qt::LeftButton);
    // Ctrl+A selects the hour so that "7" replaces it instead of being appended.
    QTest::keyClick(hour, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(hour, QStringLiteral("7"));
    QTest::keyClick(hour, Qt::Key_Tab);
    ASSERT_TRUE(minute->hasFocus());
    ASSERT_EQ(minute->selectedText(), minute->text()) << "Tab selects the minute to type over";

    // The device's answer to the hour lands before the first key.
    scheduler.advance(1s);
    ASSERT_EQ(device->data.schedules.at(0).hour, 7);
    // The first key types over the selected minute, so the field reads "4" and then "45", with the
    // device answering between the keys.
    typeSlowly(minute, QStringLiteral("45"));
    EXPECT_EQ(minute->text(), QStringLiteral("45"));
    QTest::keyClick(minute, Qt::Key_Tab);
    scheduler.advance(1s);

    EXPECT_EQ(device->data.schedules.at(0).hour, 7);
    EXPECT_EQ(device->data.schedules.at(0).minute, 45);
    EXPECT_EQ(controller->schedules().at(0).minute, 45);
    EXPECT_EQ(minute->text(), QStringLiteral("45"));
    EXPECT_EQ(hour->text(), QStringLiteral("7"));
}

// While " front door mat " is typed, the device answers with names that lack the trailing blank.
// The field keeps the user's blanks while it has focus and shows the trimmed name only once focus
// leaves.
TEST_F(TypingWhileTheDeviceAnswersTest, ANameBeingTypedIsNotRewrittenByTheAnswersAndShowsTheDevicesOnceLeft)
{
    // Chosen in the sidebar.
    presenters->window().selectTag(controller->tags().at(0));
    show([](ContentViewPresenter::State&) {});
    auto* pane = view->findChild<TagPaneView*>();
    ASSERT_NE(pane, nullptr);
    QLineEdit* name = pane->nameField();
    ASSERT_EQ(name->text(), QStringLiteral("Hall"));
    QTest::mouseClick(name, Qt::LeftButton);
    // End puts the cursor after "Hall", so the typed text is appended.
    QTest::keyClick(name, Qt::Key_End);

    // Each blank typed goes to the device, which keeps the name without it and says so.
    typeSlowly(name, QStringLiteral(" front door mat "));
    EXPECT_EQ(name->text(), QStringLiteral("Hall front door mat "));
    scheduler.advance(1s);
    EXPECT_EQ(device->data.tags.at(0).name, "Hall front door mat");
    EXPECT_EQ(name->text(), QStringLiteral("Hall front door mat ")) << "the field is still the user's";

    QTest::keyClick(name, Qt::Key_Tab);
    settle();
    EXPECT_EQ(name->text(), QStringLiteral("Hall front door mat")) << "left, it shows what the device keeps";
}

} // namespace
} // namespace tavrik::test
