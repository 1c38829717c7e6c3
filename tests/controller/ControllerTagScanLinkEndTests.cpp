#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;

// How the link under a scan ends.
enum class Ending { lost, disconnectTavrik };

struct ScanEndCase {
    const char* name;
    TagScanPurpose purpose;
    Ending ending;
    // The device never read a tag, and the scan's bound ran out before the link ended.
    bool timedOutBefore;
    std::string told;
};

void PrintTo(const ScanEndCase& value, std::ostream* out)
{
    *out << value.name;
}

// A loaded device whose reader starts reading when asked and never reads a tag.
class ControllerTagScanLinkEndTest : public ControllerTest, public ::testing::WithParamInterface<ScanEndCase> {
protected:
    void SetUp() override
    {
        addDevice().data.tags = { { 3, "04 A1", "Desk" } };
        device->answerCommand = [](const std::string& channel, const std::string& command) {
            return channel == "tag" && command.starts_with("scan") ? std::vector<Json> { { { "type", "scan_pending" } } }
                                                                   : std::vector<Json> {};
        };
        loadFromDevice();
        controller->dismissTimeSyncNotice();
        ASSERT_TRUE(controller->hasLoadedData());
    }

    long keepalives() const { return std::ranges::count(device->receivedCommands(), "tag:keepalive"); }

    void endLink()
    {
        switch (GetParam().ending) {
        case Ending::lost:
            central.dropLink(device->peripheral(), BleError { "Connection lost", 7 });
            central.removePeripheral(device->peripheral());
            settle();
            break;
        case Ending::disconnectTavrik:
            central.removePeripheral(device->peripheral());
            controller->ejectTavrik();
            scheduler.advance(1s);
            break;
        }
        ASSERT_FALSE(controller->hasLoadedData());
    }
};

// The end of the link ends the scan, told as the scan's own failure; once the device is back and
// loaded nothing of the scan is left: no claim on the link, no keep-alive, the idle minute runs.
TEST_P(ControllerTagScanLinkEndTest, TheLinkEndingEndsTheScanToldAndLeavesNothingOfIt)
{
    controller->beginTagScan(GetParam().purpose);
    settle();
    ASSERT_EQ(controller->tagScanState(), TagScanState::pending());
    if (GetParam().timedOutBefore) {
        scheduler.advance(TavrikBleCentral::wifiRequestTimeout);
        ASSERT_EQ(controller->tagScanState().failureMessage(), "The tag scan timed out.");
    }

    endLink();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(controller->tagScanState().isFailed());
    EXPECT_EQ(controller->tagScanState().failureMessage(), GetParam().told);
    EXPECT_FALSE(controller->tagScanSessionActive());
    EXPECT_EQ(probe().tagScanPurpose(), TagScanPurpose::generic);

    central.addPeripheral(device->peripheral());
    scheduler.advance(1s);
    ASSERT_TRUE(controller->hasLoadedData());
    EXPECT_EQ(controller->tagScanState().failureMessage(), GetParam().told) << "the load wiped what was told";
    const long before = keepalives();
    scheduler.advance(10s);
    EXPECT_EQ(keepalives(), before);
    EXPECT_TRUE(idleMinuteEndsLink());
}

INSTANTIATE_TEST_SUITE_P(Controller, ControllerTagScanLinkEndTest,
    ::testing::Values(ScanEndCase { "NewTagLinkLost", TagScanPurpose::generic, Ending::lost, false,
                          std::string(TavrikBleCentral::scanLinkLostFailure) },
        ScanEndCase { "KillSwitchLinkLost", TagScanPurpose::killSwitch, Ending::lost, false,
            std::string(TavrikBleCentral::scanLinkLostFailure) },
        ScanEndCase { "NewTagDisconnectTavrik", TagScanPurpose::generic, Ending::disconnectTavrik, false,
            std::string(TavrikBleCentral::scanLinkLostFailure) },
        ScanEndCase { "KillSwitchDisconnectTavrik", TagScanPurpose::killSwitch, Ending::disconnectTavrik, false,
            std::string(TavrikBleCentral::scanLinkLostFailure) },
        ScanEndCase {
            "NewTagTimedOutThenLinkLost", TagScanPurpose::generic, Ending::lost, true, "The tag scan timed out." },
        ScanEndCase { "KillSwitchTimedOutThenLinkLost", TagScanPurpose::killSwitch, Ending::lost, true,
            "The tag scan timed out." }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
