#include "TavrikLink/Views/SettingsPanePresenter.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

namespace tavrik::test {
namespace {

// Settings over a loaded device with kill-switch support whose reader waits for a tag.
class SettingsKillSwitchScanEndTest : public ControllerTest {
protected:
    void SetUp() override
    {
        addDevice().data.settings = SyncSettingsPayload(false, std::string());
        device->answerCommand = [](const std::string& channel, const std::string& command) {
            return channel == "tag" && command.starts_with("scan") ? std::vector<Json> { { { "type", "scan_pending" } } }
                                                                   : std::vector<Json> {};
        };
        loadFromDevice();
        ASSERT_TRUE(controller->killSwitchSupported());
    }
};

// A backup imported while the kill-switch scan waits for a tag takes the link for its restore: the
// scan ends, and Settings lets the user scan again rather than wait with Scan Tag greyed.
TEST_F(SettingsKillSwitchScanEndTest, AnImportDuringTheScanLeavesScanTagReady)
{
    SettingsPanePresenter settings(*controller);
    settings.beginKillSwitchScan();
    settle();
    ASSERT_EQ(controller->tagScanState(), TagScanState::pending());
    ASSERT_TRUE(settings.killSwitchScanActive());

    controller->importSyncData(controller->exportSyncData());
    settle();
    ASSERT_EQ(controller->syncMode(), std::optional<SyncMode>());
    EXPECT_FALSE(controller->tagScanSessionActive());
    EXPECT_FALSE(settings.killSwitchScanActive());
    EXPECT_TRUE(settings.scanButtonEnabled());
    EXPECT_FALSE(settings.statusRowVisible()) << settings.killSwitchScanStatusText().toStdString();
}

} // namespace
} // namespace tavrik::test
