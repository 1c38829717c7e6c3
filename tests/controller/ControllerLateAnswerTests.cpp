#include "tests/controller/LateAnsweringDevice.hpp"

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(LateAnsweringDeviceTest, ARenameTypedAtAnOrdinaryPaceIsNeverUndoneAndTheLastAnswerSettlesIt)
{
    // About four keys a second: each key's rename goes out before the next key, and its answer
    // comes after it.
    const std::string typed = "X0123456789 ";
    std::string entered;
    for (const char key : typed) {
        entered.push_back(key);
        controller->updateTag(1, entered);
        scheduler.advance(250ms);
        ASSERT_EQ(controller->tags().at(0).name, entered) << "an answer to an older rename came back";
    }
    scheduler.advance(1s);
    EXPECT_EQ(device->data.tags.at(0).name, "X0123456789");
    // The device keeps the name without its trailing blank: its answer to the last rename says so.
    EXPECT_EQ(controller->tags().at(0).name, "X0123456789");
}

TEST_F(LateAnsweringDeviceTest, AnAnswerToTheHourKeepsTheNewerMinute)
{
    controller->setScheduleHour(1, 9);
    scheduler.advance(400ms); // the hour went out at 200 ms
    controller->setScheduleMinute(1, 30);
    scheduler.advance(150ms); // the device's answer to the hour, with the old minute, while the minute waits
    ASSERT_EQ(device->data.schedules.at(0).minute, 0);
    EXPECT_EQ(controller->schedules().at(0).hour, 9);
    EXPECT_EQ(controller->schedules().at(0).minute, 30);

    scheduler.advance(1s);
    EXPECT_EQ(device->data.schedules.at(0).minute, 30);
    EXPECT_EQ(controller->schedules().at(0).hour, 9);
    EXPECT_EQ(controller->schedules().at(0).minute, 30);

    // With nothing of its own waiting, the window shows what the device says.
    device->data.schedules.at(0).hour = 7;
    answerLater("schedule");
    scheduler.advance(1s);
    EXPECT_EQ(controller->schedules().at(0).hour, 7);
}

} // namespace
} // namespace tavrik::test
