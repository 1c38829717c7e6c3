#include "TavrikLink/Ui/TagPaneView.hpp"
#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QLabel>

#include <chrono>
#include <optional>
#include <string>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// A Tavrik that keeps the link and its advertisement but hears no edit for longer than the answer
// bound: the window stops showing the rename as saved, and keeps saying so while its data are read
// again and the rename goes again unheard; once it hears, the rename is delivered and the words go.
TEST_F(DeviceAwayTest, ARenameASilentDeviceLeavesUnansweredIsToldUntilItIsDelivered)
{
    answerBound = 1500ms;
    start();
    ASSERT_FALSE(HasFatalFailure());
    fading = true;
    renameTag("Desk", QStringLiteral("Desk lamp"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(processEventsUntil([&] { return logged("Tavrik has not answered for"); }, deadlineMs));
    const std::string told = "Tavrik has not answered, so it may not have saved: tag \u201cDesk lamp\u201d.";
    // Its data read again, the rename brought over them and sent again, still unheard.
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::ranges::count(simulator.receivedCommands(), "tag:update id=3 name=\"Desk lamp\"") == 2; },
        deadlineMs));
    settle();
    auto* shown = content().findChild<QLabel*>(QStringLiteral("tagError"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text().toStdString(), told);
    EXPECT_EQ(simulator.data.tags.front().name, "Desk");

    fading = false;
    ASSERT_TRUE(processEventsUntil([&] { return simulator.data.tags.front().name == "Desk lamp"; }, deadlineMs));
    EXPECT_TRUE(waitForEditsToSettle());
    EXPECT_TRUE(processEventsUntil([&] { return !controller->tagError(); }, deadlineMs)) << *controller->tagError();
    EXPECT_EQ(controller->tags().front().name, "Desk lamp");
    EXPECT_FALSE(logged("Failed to save"));
}

} // namespace
} // namespace tavrik::test
