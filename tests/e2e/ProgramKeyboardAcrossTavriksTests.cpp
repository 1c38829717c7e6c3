#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/WifiSettingsSection.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"
#include "tests/support/ScheduleRecords.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// The control of Settings or of a schedule the user last worked with on Tavrik A: Mute, the saved
// Wi-Fi networks, Wi-Fi's Check Now, or in the schedule's editor its hour or Enabled.
enum class Control { mute, wifiList, wifiCheck, scheduleHour, scheduleEnabled };
// What comes after A goes out of reach: another Tavrik, B, is found and loaded, or A comes back.
enum class Next { another, sameBack };

struct KeyboardCase {
    std::string name;
    Control control;
    Next next;
};

void PrintTo(const KeyboardCase& value, std::ostream* out)
{
    *out << value.name;
}

// A holds schedule 1 of Morning at 07:00 and the Wi-Fi network Home; B holds under the same ids
// Workshop's schedule at 21:30 and the network Garage.
class KeyboardAcrossTavriksTest : public TwoTavrikTest, public ::testing::WithParamInterface<KeyboardCase> {
protected:
    KeyboardAcrossTavriksTest()
    {
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        simulator.data.schedules = { recurringSchedule(1, 1, 7, 0, 127) };
        simulator.data.wifi = WifiCapabilityPayload { 1, 3, { { "Home", 1, 1 } } };
        other = simulator.data;
        other.routines[0].label = "Workshop";
        other.routines[1].label = "Garden";
        other.schedules = { recurringSchedule(1, 1, 21, 30, 127) };
        other.wifi = WifiCapabilityPayload { 1, 3, { { "Garage", 1, 0 } } };
    }

    WifiSettingsSection* wifiSection() { return content().findChild<WifiSettingsSection*>(); }
    ScheduleCompactRow* scheduleRow()
    {
        return content().findChild<ScheduleCompactRow*>(QStringLiteral("scheduleRow1"));
    }

    // The control as the user left it on A: clicked, and for the hour "8" typed over with Return.
    void useOnA()
    {
        const Control control = GetParam().control;
        if (control == Control::mute) {
            tickMute();
            ASSERT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=1"));
            return;
        }
        if (control == Control::wifiList || control == Control::wifiCheck) {
            clickSidebarRow("Settings");
            ASSERT_NE(wifiSection(), nullptr);
            QListWidget* list = wifiSection()->list();
            if (control == Control::wifiList) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
                ASSERT_EQ(window().state().selectedWifiCredentialSsid, std::optional<std::string>("Home"));
            } else {
                QTest::mouseClick(wifiSection()->checkButton(), Qt::LeftButton);
            }
            return;
        }
        clickSidebarRow("Morning");
        ScheduleCompactRow* row = scheduleRow();
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->editButton(), Qt::LeftButton);
        ASSERT_NE(active(row->editor()), nullptr);
        if (control == Control::scheduleHour) {
            typeOver(row->hourField(), QStringLiteral("8"));
            QTest::keyClick(row->hourField(), Qt::Key_Return);
        } else {
            QCheckBox* enabled = row->enabledToggle();
            QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(4, enabled->height() / 2));
        }
        ASSERT_TRUE(processEventsUntil([&] { return !editsTo("window").empty(); }, deadlineMs));
    }

    // The widget the control is.
    QWidget* control()
    {
        auto* settings = content().findChild<SettingsPane*>();
        switch (GetParam().control) {
        case Control::mute:
            return settings ? settings->muteToggle() : nullptr;
        case Control::wifiList:
            return wifiSection() ? wifiSection()->list() : nullptr;
        case Control::wifiCheck:
            return wifiSection() ? wifiSection()->checkButton() : nullptr;
        case Control::scheduleHour:
            return scheduleRow() ? scheduleRow()->hourField() : nullptr;
        case Control::scheduleEnabled:
            return scheduleRow() ? scheduleRow()->enabledToggle() : nullptr;
        }
        return nullptr;
    }

    // Where a key pressed now goes: an open popover takes it, into the control it last gave the
    // keyboard to, before the window does.
    QWidget* keysGoTo()
    {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            return popup->focusWidget() ? popup->focusWidget() : popup;
        }
        return keyTarget(&app->mainWindow());
    }

    // The key the user presses next: digits and Return in the hour, else Space.
    void pressKey()
    {
        if (GetParam().control == Control::scheduleHour) {
            QTest::keyClicks(keysGoTo(), QStringLiteral("9"));
            QTest::keyClick(keysGoTo(), Qt::Key_Return);
        } else {
            QTest::keyClick(keysGoTo(), Qt::Key_Space);
        }
    }

    // The control of the Settings or routine pane (its schedules' editors included) that holds the
    // keyboard, or that the window would hand it back to, if one does.
    QWidget* paneKeyboard()
    {
        const auto inPane = [](QWidget* widget) {
            for (; widget; widget = widget->parentWidget()) {
                if (qobject_cast<SettingsPane*>(widget) || qobject_cast<RoutinePane*>(widget)) {
                    return true;
                }
            }
            return false;
        };
        for (QWidget* keyboard : { keysGoTo(), app->mainWindow().focusWidget() }) {
            if (inPane(keyboard)) {
                return keyboard;
            }
        }
        return nullptr;
    }

    // A goes; what the window let go of meanwhile is deleted, as main()'s event loop does (the
    // test's own look at the link has no loop around it).
    void aGoes()
    {
        goAway();
        ASSERT_FALSE(HasFatalFailure());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // As the desktop gives the window its keyboard back.
    void activate()
    {
        app->mainWindow().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    }
};

// Keys the user presses once another Tavrik's data have taken the place of the first's reach nothing
// of it: no control of Settings or of a schedule keeps the keyboard, nor is handed it back, and no
// key changes B's settings or schedules, chooses one of its networks or asks it about Wi-Fi. The
// same Tavrik's data coming back leave the keyboard in the control, and the key goes to that Tavrik.
TEST_P(KeyboardAcrossTavriksTest, KeysReachOnlyTheTavrikTheControlWasUsedOn)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    useOnA();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(keysGoTo(), control());
    aGoes();
    ASSERT_FALSE(HasFatalFailure());

    if (GetParam().next == Next::sameBack) {
        comeBack();
        ASSERT_FALSE(HasFatalFailure());
        activate();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(keysGoTo(), control()) << "the same Tavrik's data keep the keyboard where it was";
        if (GetParam().control == Control::mute) {
            pressKey();
            EXPECT_TRUE(waitForCommand("settings:update muteNonAlarmSounds=0"))
                << ::testing::PrintToString(editsTo("window"));
        }
        return;
    }

    anotherDeviceAppears();
    ASSERT_FALSE(HasFatalFailure());
    activate();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(paneKeyboard(), nullptr) << "a control of the pane keeps the keyboard";
    const std::optional<std::string> wifiMessage = controller->wifiSettingsMessage();
    pressKey();
    // Until what the key sent, if anything, has reached B.
    EXPECT_TRUE(processEventsUntil(
        [&] { return ControllerProbe(*controller).editsAtRest() || !editsTo("other").empty(); }, deadlineMs));
    EXPECT_EQ(paneKeyboard(), nullptr);
    EXPECT_EQ(editsTo("other"), std::vector<std::string> {});
    EXPECT_EQ(simulator.data.settings, other.settings);
    EXPECT_EQ(simulator.data.schedules, other.schedules);
    EXPECT_EQ(window().state().selectedWifiCredentialSsid, std::nullopt) << "a network of B chosen by a key";
    EXPECT_EQ(controller->wifiSettingsMessage(), wifiMessage) << "B asked about its Wi-Fi by a key";
}

std::vector<KeyboardCase> keyboardCases()
{
    const std::pair<Control, const char*> controls[] = { { Control::mute, "MuteWithSpace" },
        { Control::wifiList, "WifiNetworksWithSpace" }, { Control::wifiCheck, "WifiCheckNowWithSpace" },
        { Control::scheduleHour, "ScheduleHourWithDigits" }, { Control::scheduleEnabled, "ScheduleEnabledWithSpace" } };
    std::vector<KeyboardCase> cases;
    for (const auto& [control, name] : controls) {
        cases.push_back({ std::string(name) + "WhenAnotherTavrikIsLoaded", control, Next::another });
    }
    // A schedule's editor closes with its row as Tavrik goes: nothing of it is left to come back to.
    for (const auto& [control, name] : { controls[0], controls[1] }) {
        cases.push_back({ std::string(name) + "WhenTheSameComesBack", control, Next::sameBack });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Program, KeyboardAcrossTavriksTest, ::testing::ValuesIn(keyboardCases()),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tavrik::test
