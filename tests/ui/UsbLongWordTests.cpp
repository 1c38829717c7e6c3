#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "tests/ui/WindowTestSupport.hpp"
#include "tests/ui/WordsInSight.hpp"
#include "tests/usb/FakeUsbEnvironment.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// The window as the program builds it, with no Tavrik near and a scripted USB world, on the USB
// set-up at the window's first size.
class UsbLongWordWindow : public ControllerTest {
public:
    FakeUsbEnvironment usb;
    std::unique_ptr<TavrikLinkApplication> app;

    void open()
    {
        controller = std::make_unique<TavrikBleCentral>(TavrikBleCentral::Environment {
            central, scheduler, clock, random, defaults, "/nonexistent/local-link", false, {}, usb.environment() });
        app = std::make_unique<TavrikLinkApplication>(AppOptions {},
            TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")),
                [](int) {}, false, controller.get(), &clock });
        showUntilFirstFrame(*app);
        settleWindow();
        click("setUpNewDeviceButton");
    }

    // The controller goes before the USB world its service runs in.
    void TearDown() override
    {
        app.reset();
        controller.reset();
    }

    // What is due runs, and the window takes it in.
    void settleWindow()
    {
        settle();
        QCoreApplication::processEvents();
    }

    QWidget& window() { return app->mainWindow(); }

    QWidget* control(const char* name) { return window().findChild<QWidget*>(QString::fromLatin1(name)); }

    void click(const char* name)
    {
        auto* button = qobject_cast<QAbstractButton*>(control(name));
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        settleWindow();
    }

    // The helper run waiting for an answer, which must be `subcommand`.
    std::shared_ptr<FakeUsbEnvironment::Call> run(const std::string& subcommand)
    {
        return usb.onlyPendingRunOf(subcommand);
    }

    // A board is plugged in and found to hold no Tavrik: the models to choose from are shown.
    void boardPluggedIn()
    {
        usb.ports = { "/dev/ttyACM0" };
        usb.scheduler.advance(500ms);
        usb.succeed(run("probe"), R"({"state":"other"})");
        settleWindow();
    }

    // The model chosen, each check of the port answered "no Tavrik" and its hardware probe left waiting.
    void choose(const char* card)
    {
        click(card);
        for (const auto& call : usb.pending()) {
            if (call->subcommand() != "hardware-probe") {
                usb.succeed(call, R"({"state":"other"})");
            }
        }
    }
};

// What brings a long word into the USB set-up, and the controls that must stay in sight beside it.
struct UsbLongWordRoad {
    const char* name;
    std::function<void(UsbLongWordWindow&)> bring;
    std::vector<const char*> controls;
};

void PrintTo(const UsbLongWordRoad& road, std::ostream* out)
{
    *out << road.name;
}

class UsbLongWordTest : public UsbLongWordWindow, public ::testing::WithParamInterface<UsbLongWordRoad> { };

// A word of another program's or a board's longer than the window is wide is broken where it meets
// the edge: the window keeps its width and least width and every control stays in sight.
TEST_P(UsbLongWordTest, NeitherWidensTheWindowNorPushesAControlOutOfSight)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(window().size(), QSize(TavrikLinkMainWindow::defaultWidth, TavrikLinkMainWindow::defaultHeight));
    const int least = settledLeastWidth(window());

    GetParam().bring(*this);
    ASSERT_FALSE(HasFatalFailure());
    settleWindow();

    EXPECT_EQ(window().width(), TavrikLinkMainWindow::defaultWidth);
    EXPECT_LE(settledLeastWidth(window()), least);
    EXPECT_LE(window().minimumWidth(), least);
    EXPECT_TRUE(inSightAcross(control("usbSetupBackButton")));
    for (const char* name : GetParam().controls) {
        EXPECT_TRUE(inSightAcross(control(name))) << name;
    }
    EXPECT_TRUE(showsWordInSight(window(), longWord()));
}

INSTANTIATE_TEST_SUITE_P(Roads, UsbLongWordTest,
    ::testing::Values(UsbLongWordRoad { "ProgramHoldingThePort",
                          [](UsbLongWordWindow& test) {
                              test.usb.ports = { "/dev/ttyACM0" };
                              test.usb.scheduler.advance(500ms);
                              test.usb.fail(test.run("probe"), 3,
                                  "Cannot open /dev/ttyACM0: the port is in use by another program (" + longWord()
                                      + " (process 812)). Close that program, then try again.");
                          },
                          { "usbCheckAgainButton" } },
        UsbLongWordRoad { "BoardRefusesItsProbe",
            [](UsbLongWordWindow& test) {
                test.boardPluggedIn();
                test.choose("deviceCard-m5stick-c");
                test.usb.fail(test.run("hardware-probe"), 1, longWord());
            },
            { "usbTryAgainButton" } },
        UsbLongWordRoad { "BoardsWifiTestFails",
            [](UsbLongWordWindow& test) {
                test.boardPluggedIn();
                test.choose("deviceCard-t-embed-cc1101");
                test.usb.succeed(test.run("hardware-probe"),
                    R"(USB_PROBE_RESULT {"type":"result","result":"pass","target":"t-embed-cc1101"})");
                test.usb.succeed(test.run("wifi-scan"),
                    R"(USB_WIFI_SCAN {"type":"network","ssid":"Home","rssi":-50,"channel":6,"auth":"wpa2"})"
                    "\nUSB_WIFI_SCAN {\"type\":\"done\"}\n");
                test.settleWindow();
                QTest::keyClicks(
                    test.window().findChild<QLineEdit*>(QStringLiteral("usbWifiPassword")), QStringLiteral("secret"));
                test.click("usbSaveWifiButton");
                test.usb.fail(test.run("wifi-test"), 1, longWord());
            },
            { "usbSaveWifiButton", "usbWifiPassword", "usbWifiScanButton", "usbWifiNetworkPicker" } }),
    [](const ::testing::TestParamInfo<UsbLongWordRoad>& info) { return std::string(info.param.name); });

// What a board said may be copied from the window: dragged over from its first letter to its last,
// broken over lines, it is copied whole.
TEST_F(UsbLongWordWindow, ABoardsRefusalIsSelectedAndCopiedWhole)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    boardPluggedIn();
    choose("deviceCard-m5stick-c");
    const std::string refusal = "The board says: " + longWord() + " (code 7)";
    usb.fail(run("hardware-probe"), 1, refusal);
    settleWindow();
    auto* message = qobject_cast<QLabel*>(control("usbFailureMessage"));
    ASSERT_TRUE(message && message->isVisible());
    ASSERT_TRUE(message->text().endsWith(QString::fromStdString(refusal))) << message->text().toStdString();
    ASSERT_GT(message->height(), 2 * message->fontMetrics().height()) << "the word is broken over lines";

    QGuiApplication::clipboard()->clear();
    QTest::mousePress(message, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(message, QPoint(message->width() / 2, message->height() / 2));
    QTest::mouseMove(message, QPoint(message->width() - 1, message->height() - 1));
    QTest::mouseRelease(message, Qt::LeftButton, {}, QPoint(message->width() - 1, message->height() - 1));
    QTest::keyClick(message, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message->text());
}

} // namespace
} // namespace tavrik::test
