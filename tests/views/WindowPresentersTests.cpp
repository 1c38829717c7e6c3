/*
 * Builds all of the window's presenters over a controller and a fake device, with no widget. The
 * tests check what the window, the log and the tag pane show from the controller's state. They
 * also check how the quit presenter depends on the window being shown. In the first case, the quit
 * waits for the controller's shutdown. In the second case, with edits the device has not received,
 * it asks first.
 */
#include "TavrikLink/Views/WindowPresenters.hpp"

#include "TavrikLink/Views/AppQuitPresenter.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/LogDrawerModel.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrik::test {
namespace {

// This panel answers every file choice with nothing, as if the user cancelled.
struct NoFilePanel : BackupFilePanel {
    std::optional<QString> chooseSaveLocation(const SaveRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const OpenRequest&) override { return std::nullopt; }
};

using WindowPresentersTest = ControllerTest;

// The window's presenters are built over the controller with no widget at all: what the window,
// its log and a pane show comes from the controller, and the window's quit waits for its shutdown.
TEST_F(WindowPresentersTest, WindowPresentersFollowTheControllerWithoutAWidget)
{
    FakeTavrik& tavrik = addDevice();
    tavrik.data.tags = { { 5, "04 C3 D4", "Desk" } };
    loadFromDevice();
    ASSERT_TRUE(controller->hasLoadedData());

    NoFilePanel panel;
    AppQuitPresenter termination(scheduler, [](int) {});
    WindowPresenters presenters({ *controller, scheduler, termination, panel, nullptr });
    ContentViewPresenter& window = presenters.window();
    EXPECT_TRUE(window.controller().hasLoadedData);
    // The log rows mirror the controller's log items one for one.
    EXPECT_EQ(presenters.log().rowCount(), static_cast<int>(controller->logItems().size()));

    window.modify([](ContentViewPresenter::State& state) { state.selectedTagId = 5; });
    // The pane comes back owned by the caller and is released at the end of the test.
    std::unique_ptr<TagPanePresenter> tags(presenters.tagPane());
    ASSERT_TRUE(tags->selectedTag());
    EXPECT_EQ(tags->selectedTag()->name, "Desk");

    // Only a shown window holds the quit back for the controller's shutdown.
    EXPECT_FALSE(termination.prepareForTermination());
    window.appear();
    ASSERT_TRUE(termination.prepareForTermination());
    bool shutDown = false;
    (*termination.prepareForTermination())([&] { shutDown = true; });
    settle();
    const auto commands = tavrik.receivedCommands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "system:disconnect"), commands.end());
    scheduler.advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(shutDown);
    window.disappear();
    EXPECT_FALSE(termination.prepareForTermination());
}

// A quit from the shown window while a change waits for a device that is away names the change and
// lets the user stay; Quit Anyway quits, and a quit with nothing waiting asks nothing.
TEST_F(WindowPresentersTest, AQuitFromTheWindowAsksFirstWhileAChangeWaitsForTheDevice)
{
    FakeTavrik& tavrik = addDevice();
    tavrik.data.tags = { { 5, "04 C3 D4", "Desk" } };
    loadFromDevice();
    ASSERT_TRUE(controller->hasLoadedData());
    NoFilePanel panel;
    std::vector<int> exits;
    AppQuitPresenter quit(scheduler, [&](int status) { exits.push_back(status); });
    WindowPresenters presenters({ *controller, scheduler, quit, panel, nullptr });
    ContentViewPresenter& window = presenters.window();
    window.appear();

    // Dropping the link and removing the peripheral leaves the controller without loaded data. The
    // rename that follows therefore stays among the unsent edits.
    central.dropLink(tavrik.peripheral(), BleError { "Connection lost", 7 });
    central.removePeripheral(tavrik.peripheral());
    settle();
    ASSERT_FALSE(controller->hasLoadedData());
    controller->updateTag(5, "Desk lamp");
    settle();

    const WindowAlertQueue& alerts = window.alerts();
    using Role = WindowAlertQueue::Button::Role;
    // On the first pass, the alert is dismissed and the user stays. On the second pass, the same
    // alert is asked again. In both passes, two quit requests must give only one alert.
    for (int ask = 0; ask < 2; ++ask) {
        quit.requestQuitFromWindow();
        quit.requestQuitFromWindow();
        ASSERT_EQ(alerts.keys().size(), 1u) << "asked once, however often the user quits";
        const WindowAlertQueue::Alert& question = *alerts.current();
        EXPECT_EQ(question.title, "Quit Without Saving Changes on Tavrik?");
        EXPECT_EQ(
            question.message, "These changes have not reached Tavrik and will be lost:\ntag \u201cDesk\u201d renamed \u201cDesk lamp\u201d");
        EXPECT_EQ(question.kind, WindowAlertQueue::Kind::warning);
        ASSERT_EQ(question.buttons.size(), 2u);
        EXPECT_EQ(question.buttons[0].text, "Quit Anyway");
        EXPECT_EQ(question.buttons[0].role, Role::destructive);
        EXPECT_EQ(question.buttons[1].text, "Cancel");
        // The default button is Cancel, at index 1, so Return does not quit.
        EXPECT_EQ(WindowAlertQueue::defaultButton(question), 1u) << "Return stays";
        EXPECT_TRUE(exits.empty());
        if (ask == 0) {
            window.alerts().dismiss();
            settle();
            EXPECT_TRUE(exits.empty());
            EXPECT_EQ(quit.state(), AppQuitPresenter::State::running);
            EXPECT_FALSE(controller->unsentEdits().empty()) << "staying loses nothing";
        }
    }
    // Index 0 is Quit Anyway. It exits with status 0 and writes the lost changes to the log.
    window.alerts().answer(0);
    settle();
    EXPECT_EQ(exits, std::vector<int>({ 0 }));
    EXPECT_EQ(alerts.current(), nullptr);
    const auto logged = std::ranges::find_if(controller->logItems(), [](const TavrikLogEntry& entry) {
        return entry.text
            == "Quitting with changes that have not reached Tavrik: tag \u201cDesk\u201d renamed \u201cDesk lamp\u201d";
    });
    EXPECT_NE(logged, controller->logItems().end());
    window.disappear();
}

} // namespace
} // namespace tavrik::test
