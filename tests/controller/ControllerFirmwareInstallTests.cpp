/*
 * These tests follow the controller's firmware install from a published offer to the board.
 * startFirmwareInstall downloads the image, finds or reuses a connection, sends firmware_begin,
 * streams chunks on the secureV2 firmware characteristic and ends with firmware_commit. Progress
 * and failures are read back through uploadStatus(). The fixture below adds a helper that makes
 * the offer, a byte copy of the image, a test for a finished transfer and a filter over the fake
 * peripheral's write log. Other tests cover chunk sizes against the link's write length, flow
 * control, a lost link, refusals, cancellation, checksum mismatch and status messages that arrive
 * with no offer.
 */
#include "tests/controller/ControllerFirmwareFixture.hpp"

#include <algorithm>

namespace tavrik::test {
namespace {

using Phase = FirmwareUploadStatus::Phase;

class ControllerFirmwareInstallTest : public ControllerFirmwareTest {
protected:
    // A board on 1.4.0 that has been offered release 1.5.0.
    void offerUpdate(Release release = {})
    {
        // publish() makes the release available and loadAndLookUp loads the board and looks it up,
        // so the controller knows both the board and the offer before any install is started.
        loadAndLookUp(publish(release));
        ASSERT_TRUE(controller->availableFirmwareAsset());
    }

    // The expected image as Data, in the same type the fake device reports from firmwareImage(),
    // so the two can be compared directly.
    Data imageBytes() const { return Data(image.begin(), image.end()); }

    // A successful install moves on from completed to idle, so a wait on completed alone could
    // miss it. Idle counts as ended too.
    bool transferEnded() const
    {
        const Phase phase = uploadStatus().phase;
        return phase == Phase::completed || phase == Phase::failed || phase == Phase::idle;
    }

    std::vector<FakeBlePeripheral::Write> firmwareWrites() const
    {
        std::vector<FakeBlePeripheral::Write> found;
        for (const FakeBlePeripheral::Write& write : device->peripheral()->writes) {
            // Only writes to the firmware characteristic are kept, so command traffic on the same
            // peripheral is never counted as a chunk.
            if (write.characteristic.uuid == firmwareCharacteristicUUID(TavrikBleProtocolProfile::secureV2)) {
                found.push_back(write);
            }
        }
        return found;
    }
};

TEST_F(ControllerFirmwareInstallTest, AnInstallRunsFromTheManifestToTheBoard)
{
    offerUpdate();
    ASSERT_TRUE(controller->firmwareUpdateNotice());
    std::vector<Phase> phases;
    // Repeated signals within one phase are collapsed, so the list holds only the transitions
    // between phases.
    QObject::connect(controller.get(), &TavrikBleCentral::firmwareUploadChanged, [&] {
        if (phases.empty() || phases.back() != uploadStatus().phase) {
            phases.push_back(uploadStatus().phase);
        }
    });

    controller->startFirmwareInstall();
    // The phase changes to downloading at once when the call is made, with nothing sent and the
    // total already set to the image size.
    EXPECT_EQ(uploadStatus(),
        (FirmwareUploadStatus { Phase::downloading, "Downloading firmware 1.5.0...", 0, image.size() }));
    // Failure also ends the wait, so a broken run stops early and prints its message instead of
    // timing out.
    ASSERT_TRUE(waitFor([&] { return device->firmwareInstalled() || uploadStatus().phase == Phase::failed; }))
        << uploadStatus().message;

    EXPECT_TRUE(device->firmwareInstalled()) << uploadStatus().message;
    EXPECT_EQ(device->firmwareImage(), imageBytes());
    const std::optional<Json> begin = device->lastReceived("firmware_begin");
    ASSERT_TRUE(begin);
    EXPECT_EQ(*begin,
        (Json { { "type", "firmware_begin" }, { "version", "1.5.0" }, { "fileName", "tavrik-m5stick-s3.bin" },
            { "size", image.size() }, { "hardwareTarget", "m5stick-s3" } }));
    EXPECT_TRUE(device->lastReceived("firmware_commit"));
    // Chunks go to the firmware characteristic without response, each within the write length.
    const auto writes = firmwareWrites();
    ASSERT_FALSE(writes.empty());
    for (const FakeBlePeripheral::Write& write : writes) {
        EXPECT_EQ(write.type, BleWriteType::withoutResponse);
        EXPECT_LE(static_cast<int>(write.data.size()), device->peripheral()->maximumWriteLength);
    }
    // Each write to the firmware characteristic must be one chunk that the board counted, with
    // none split or dropped.
    EXPECT_EQ(static_cast<std::int64_t>(writes.size()), device->firmwareChunksReceived());

    EXPECT_EQ(phases,
        (std::vector<Phase> { Phase::downloading, Phase::waitingForDevice, Phase::preparing, Phase::uploading,
            Phase::finalizing, Phase::completed, Phase::idle }));
    // The reported version is the installed one at once; the line and the notice are worked out again.
    EXPECT_EQ(controller->deviceFirmwareVersion(), "1.5.0");
    EXPECT_FALSE(controller->firmwareUpdateNotice());
    // Once the installed version equals the offered one, the status goes back to idle with the
    // up-to-date line, and the total stays at the image size.
    EXPECT_EQ(uploadStatus(),
        (FirmwareUploadStatus { Phase::idle, "Tavrik is already on firmware 1.5.0 for m5stick-s3.", 0, image.size() }));
    EXPECT_FALSE(controller->firmwareUpload().isActive());
}

TEST_F(ControllerFirmwareInstallTest, ChunksFitTheLinksWriteLength)
{
    // These cover a very small, a middle and a large write length, so the chunk arithmetic is
    // checked at sizes far apart.
    for (const int writeLength : { 20, 185, 247 }) {
        SCOPED_TRACE(writeLength);
        // The controller is dropped and the offer is made again, so each write length starts from
        // a fresh install.
        controller.reset();
        offerUpdate();
        // The length is set after the offer but before the install, so the transfer uses it when
        // it sizes its chunks.
        device->peripheral()->maximumWriteLength = writeLength;
        controller->startFirmwareInstall();
        ASSERT_TRUE(waitFor([&] { return transferEnded(); }));
        ASSERT_TRUE(device->firmwareInstalled()) << uploadStatus().message;
        EXPECT_EQ(device->firmwareImage(), imageBytes());
        // Each chunk loses 8 bytes of its write to framing. The count is a ceiling division: a
        // 1500-byte image at length 185 gives a capacity of 177 and 9 chunks, and at length 20 it
        // gives a capacity of 12 and 125 chunks.
        const std::int64_t capacity = writeLength - 8;
        EXPECT_EQ(device->firmwareChunksReceived(), (image.size() + capacity - 1) / capacity);
        for (const FakeBlePeripheral::Write& write : firmwareWrites()) {
            EXPECT_LE(static_cast<int>(write.data.size()), writeLength);
        }
    }
}

TEST_F(ControllerFirmwareInstallTest, ChunksWaitWhileTheLinkCannotTakeWrites)
{
    offerUpdate();
    // While the link refuses writes without response, the transfer must queue its chunks instead
    // of sending them.
    device->peripheral()->canSendWithoutResponse = false;
    controller->startFirmwareInstall();
    // The board is ready, yet nothing may be written until the link says it can take more.
    ASSERT_TRUE(waitFor([&] { return uploadStatus().message == "Tavrik is ready for the firmware upload."; }))
        << uploadStatus().message;
    EXPECT_TRUE(firmwareWrites().empty());
    EXPECT_EQ(device->firmwareChunksReceived(), 0);

    device->peripheral()->canSendWithoutResponse = true;
    // Announcing readiness is what resumes the paused chunks. Setting the flag alone would leave
    // them waiting.
    device->peripheral()->announceReadyToSend();
    ASSERT_TRUE(waitFor([&] { return transferEnded(); }));
    EXPECT_TRUE(device->firmwareInstalled()) << uploadStatus().message;
    EXPECT_EQ(device->firmwareImage(), imageBytes());
}

TEST_F(ControllerFirmwareInstallTest, AnInstallWithoutAConnectionFindsTheBoardFirst)
{
    // The board is added but never loaded, so the lookup below runs with no connection. The
    // install must then find the board itself.
    addDevice().data.hardwareTarget = "m5stick-c";
    device->takesFirmware = true;
    makeController();
    controller->setFirmwareChannelURL(publish({}));
    controller->refreshFirmwareAvailability();
    ASSERT_TRUE(waitFor([&] { return lookupFinished(); }));
    ASSERT_FALSE(controller->isConnected());
    ASSERT_TRUE(controller->availableFirmwareAsset());

    // The scan count before the install. It must grow, which shows the install started a scan for
    // the board.
    const int scans = central.scanCount;
    controller->startFirmwareInstall();
    ASSERT_TRUE(waitFor([&] { return transferEnded(); })) << uploadStatus().message;
    EXPECT_GT(central.scanCount, scans);
    EXPECT_TRUE(device->firmwareInstalled()) << uploadStatus().message;
    EXPECT_EQ(device->firmwareImage(), imageBytes());
    // Only the transfer ran on that connection: no sync session was started.
    EXPECT_FALSE(device->lastSyncStart());
    EXPECT_EQ(controller->deviceFirmwareVersion(), "1.5.0");
}

TEST_F(ControllerFirmwareInstallTest, ALinkLostMidTransferEndsTheInstallWithItsProgress)
{
    offerUpdate();
    // On the fifth chunk the board falls silent and the link drops, so the transfer stops partway
    // with some progress acknowledged.
    device->onFirmwareChunk = [&](std::int64_t index) {
        if (index == 5) {
            device->silent = true;
            central.dropLink(device->peripheral(), BleError { "Link lost", 8 });
        }
    };
    const int scans = central.scanCount;
    controller->startFirmwareInstall();
    ASSERT_TRUE(waitFor([&] { return uploadStatus().phase == Phase::failed; })) << uploadStatus().message;

    // Four chunks were acknowledged before the link went.
    const std::int64_t acknowledged = 4 * (device->peripheral()->maximumWriteLength - 8);
    // With the default write length of 185 the acknowledged count is 4 × 177 = 708. The failed
    // status keeps that count beside the image total.
    EXPECT_EQ(uploadStatus(),
        (FirmwareUploadStatus { Phase::failed,
            "Firmware update connection was interrupted at " + std::to_string(acknowledged) + " of "
                + std::to_string(image.size()) + " bytes. Activate Tavrik and try again.",
            acknowledged, image.size() }));
    EXPECT_EQ(controller->statusText(), "Firmware update interrupted");
    EXPECT_FALSE(controller->firmwareUpload().isActive());
    EXPECT_FALSE(device->firmwareInstalled());
    EXPECT_EQ(controller->deviceFirmwareVersion(), "1.4.0");
    // An unchanged scan count shows that a link lost during the transfer does not start a search
    // for the board.
    EXPECT_EQ(central.scanCount, scans);
}

// An install that fails while the user is away leaves its trace: a line in the log, and its
// failure in the firmware pane after the idle minute ended the link and the board was loaded
// again, until another install starts.
TEST_F(ControllerFirmwareInstallTest, AFailedInstallStaysToldUntilTheNextOne)
{
    // The onChunk hook triggers each failure partway through the transfer, and failure is the text
    // the status and the log must carry.
    struct Case {
        const char* name;
        std::function<void(std::int64_t)> onChunk;
        std::string failure;
        // The link outlives the failure, so the idle minute ends it later.
        bool linkStays;
    };
    // One failure comes from the board, which leaves the link up. The other drops the link. The
    // expected text for the lost link assumes the 1500-byte image and a write length of 185.
    const std::vector<Case> cases {
        { "refused by the board",
            [this](std::int64_t index) {
                if (index == 5) {
                    device->send(
                        { { "type", "firmware_status" }, { "state", "error" }, { "message", "Flash write failed" } },
                        false);
                }
            },
            "Flash write failed", true },
        { "link lost",
            [this](std::int64_t index) {
                if (index == 5) {
                    central.dropLink(device->peripheral(), BleError { "Link lost", 8 });
                }
            },
            "Firmware update connection was interrupted at " + std::to_string(4 * (185 - 8))
                + " of 1500 bytes. "
                  "Activate Tavrik and try again.",
            false },
    };
    // Both cases run on one controller, so the second case also shows that an install can start
    // again after a failure.
    offerUpdate();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        device->onFirmwareChunk = test.onChunk;
        controller->startFirmwareInstall();
        ASSERT_TRUE(waitFor([&] { return uploadStatus().phase == Phase::failed; })) << uploadStatus().message;
        // The hook is cleared before the reload, so reconnecting and the later install are not
        // disturbed.
        device->onFirmwareChunk = nullptr;
        EXPECT_TRUE(logContains("Firmware update failed: " + test.failure));

        // The user is away: the idle minute ends the link, and the board is found and loaded again.
        scheduler.advance(std::chrono::seconds(TavrikBleCentral::idleDisconnectTimeoutSeconds + 1));
        // Only a link that outlived the failure is still there for the idle timeout to close and
        // log.
        if (test.linkStays) {
            EXPECT_TRUE(logContains("Disconnecting Bluetooth after one minute idle"));
        }
        controller->beginSession(SyncMode::load);
        ASSERT_TRUE(waitFor([&] { return controller->hasLoadedData() && controller->isConnected(); }));
        // After a disconnect and a full reload, the earlier failure is still what the firmware
        // status shows.
        EXPECT_EQ(uploadStatus().phase, Phase::failed);
        EXPECT_EQ(uploadStatus().message, test.failure);
    }

    // Another install starts: the failure has had its say.
    controller->startFirmwareInstall();
    // Starting a new install replaces the kept failure at once with the downloading phase.
    EXPECT_EQ(uploadStatus().phase, Phase::downloading);
    ASSERT_TRUE(waitFor([&] { return device->firmwareInstalled() || uploadStatus().phase == Phase::failed; }));
    EXPECT_TRUE(device->firmwareInstalled()) << uploadStatus().message;
}

TEST_F(ControllerFirmwareInstallTest, CancelStopsTheTransferAndTellsTheBoard)
{
    offerUpdate();
    // Cancelling from inside the board's chunk callback puts the cancel in the middle of the
    // transfer.
    device->onFirmwareChunk = [&](std::int64_t index) {
        if (index == 2) {
            controller->cancelFirmwareInstall();
        }
    };
    controller->startFirmwareInstall();
    // The abort reaches the board first. settle() then lets the remaining events run before the
    // state is checked.
    ASSERT_TRUE(waitFor([&] { return device->lastReceived("firmware_abort").has_value(); }));
    settle();

    EXPECT_EQ(uploadStatus(), (FirmwareUploadStatus { Phase::idle, "Firmware upload canceled.", 0, image.size() }));
    EXPECT_FALSE(controller->firmwareUpload().isActive());
    EXPECT_FALSE(device->firmwareInstalled());
    EXPECT_FALSE(device->lastReceived("firmware_commit"));
    EXPECT_EQ(controller->deviceFirmwareVersion(), "1.4.0");
    // Chunks already sent when the cancel ran may still arrive, so the count has an upper bound
    // instead of an exact value.
    EXPECT_LE(device->firmwareChunksReceived(), 4);

    // A cancelled install may be started again and runs to the end.
    device->onFirmwareChunk = nullptr;
    // The same offer installs in full after a cancel, so cancelling leaves no state behind that
    // would block a new transfer.
    controller->startFirmwareInstall();
    ASSERT_TRUE(waitFor([&] { return device->firmwareInstalled() || uploadStatus().phase == Phase::failed; }));
    EXPECT_EQ(device->firmwareImage(), imageBytes());
}

TEST_F(ControllerFirmwareInstallTest, CancelDuringTheDownloadSendsNothingToTheBoard)
{
    offerUpdate();
    // The stalled route never answers, which holds the install in its download phase.
    server.route("/releases/tavrik-m5stick-s3.bin", { 200, {}, {}, LoopbackHttpServer::Response::Mode::stall });
    controller->startFirmwareInstall();
    // The cancel waits until the request has reached the server, so it stops a download that is
    // really in progress.
    ASSERT_TRUE(waitFor([&] {
        const auto& requests = server.requests();
        return std::find(requests.begin(), requests.end(), "/releases/tavrik-m5stick-s3.bin") != requests.end();
    }));
    controller->cancelFirmwareInstall();
    EXPECT_EQ(uploadStatus(), (FirmwareUploadStatus { Phase::idle, "Firmware upload canceled.", 0, image.size() }));

    // Long after the stalled download would have timed out, nothing more happens (the user stays
    // active, so the idle disconnect does not end the connection meanwhile).
    for (int step = 0; step < 4; ++step) {
        // Four steps of 40 seconds pass the download timeout. Each step is shorter than the idle
        // minute, and the interaction after it resets the idle timer.
        scheduler.advance(std::chrono::seconds(40));
        controller->recordUserInteraction();
    }
    QCoreApplication::processEvents();
    settle();
    EXPECT_EQ(uploadStatus().message, "Firmware upload canceled.");
    // No firmware_begin and no firmware_abort: a download cancelled before it finishes sends
    // nothing to the board.
    EXPECT_FALSE(device->lastReceived("firmware_begin"));
    EXPECT_FALSE(device->lastReceived("firmware_abort"));
}

TEST_F(ControllerFirmwareInstallTest, AnImageThatDoesNotMatchItsChecksumNeverReachesTheBoard)
{
    // A manifest digest the image does not hash to, so the checksum check must reject the
    // download.
    offerUpdate({ .sha256 = std::string(64, 'a') });
    controller->startFirmwareInstall();
    ASSERT_TRUE(waitFor([&] { return uploadStatus().phase == Phase::failed; }));
    EXPECT_EQ(uploadStatus().message,
        "Failed to download firmware: Firmware checksum did not match the manifest for tavrik-m5stick-s3.bin.");
    EXPECT_FALSE(device->lastReceived("firmware_begin"));
}

TEST_F(ControllerFirmwareInstallTest, RefusalsComeInOrderWithTheirTexts)
{
    // Nothing offered yet.
    makeController();
    controller->startFirmwareInstall();
    // With nothing offered there is no image size, so the total is 0.
    EXPECT_EQ(uploadStatus(), (FirmwareUploadStatus { Phase::failed, "No published firmware is available.", 0, 0 }));

    // A load in progress comes before everything about the image; the bar keeps its total.
    controller.reset();
    // This offer would be refused for its Tavrik Link version, but the running load must be
    // refused first.
    offerUpdate({ .minimumTavrikLinkVersion = "999999" });
    // stopAfterReady keeps the load session open, so the install finds the Bluetooth task still
    // busy.
    device->stopAfterReady = true;
    controller->beginSession(SyncMode::load);
    settle();
    ASSERT_TRUE(probe().sessionMode());
    // The total as shown before the refusal, which the busy refusal must leave unchanged.
    const std::int64_t total = uploadStatus().totalBytes;
    EXPECT_EQ(total, image.size());
    controller->startFirmwareInstall();
    EXPECT_EQ(uploadStatus(),
        (FirmwareUploadStatus {
            Phase::failed, "Finish the current Bluetooth task before uploading firmware.", 0, total }));

    // With no session, an image this version may not install is refused before any download.
    controller.reset();
    device->stopAfterReady = false;
    // The same demanding offer with no session running. This time the version refusal is the one
    // reported.
    offerUpdate({ .minimumTavrikLinkVersion = "999999" });
    // The server request count before the install. It must stay the same, which shows no download
    // started.
    const auto requests = server.requests().size();
    controller->startFirmwareInstall();
    EXPECT_EQ(uploadStatus(),
        (FirmwareUploadStatus { Phase::failed,
            "Firmware 1.5.0 needs Tavrik Link 999999 or newer for Bluetooth installation.", 0, image.size() }));
    settle();
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_FALSE(device->lastReceived("firmware_begin"));
}

TEST_F(ControllerFirmwareInstallTest, AnImageForAGoneBoardIsNoLongerOnOffer)
{
    offerUpdate();
    ASSERT_EQ(controller->availableFirmwareAsset()->target, FirmwareHardwareTarget::m5StickS3);
    // The link drops and the load that follows stalls: the board is unknown again.
    device->stopAfterReady = true;
    // The drop and the load timeout leave the controller without a loaded board, so the hardware
    // target falls back.
    central.dropLink(device->peripheral(), BleError { "Connection timed out", 6 });
    settle();
    scheduler.advance(TavrikBleCentral::loadTimeout);
    settle();
    ASSERT_FALSE(probe().sessionMode());
    ASSERT_EQ(controller->deviceHardwareTarget(), FirmwareHardwareTarget::m5StickC);

    // Install would take the image of the board the program knows of, not the gone board's.
    ASSERT_TRUE(controller->availableFirmwareAsset());
    // The offered asset follows the fallback target and its URL, not the board that went away.
    EXPECT_EQ(controller->availableFirmwareAsset()->target, FirmwareHardwareTarget::m5StickC);
    EXPECT_EQ(controller->availableFirmwareAsset()->url, url(server.url("/releases/tavrik-m5stick-c.bin")));
    EXPECT_FALSE(controller->firmwareUpdateNotice());
}

TEST_F(ControllerFirmwareInstallTest, ABoardWithoutTheFirmwareCharacteristicIsNeverReady)
{
    // Offered again, the service replaces the first one and lacks the firmware characteristic.
    addDevice().peripheral()->offerProfile(TavrikBleProtocolProfile::secureV2, true, false);
    loadFromDevice();
    ASSERT_TRUE(controller->isConnected());
    // The profile was offered again without the firmware characteristic, so the controller holds
    // none.
    EXPECT_FALSE(probe().firmwareCharacteristic());
    controller->setFirmwareChannelURL(publish({}));
    controller->refreshFirmwareAvailability();
    ASSERT_TRUE(waitFor([&] { return lookupFinished(); }));

    controller->startFirmwareInstall();
    ASSERT_TRUE(waitFor([&] { return uploadStatus().phase == Phase::failed; })) << uploadStatus().message;
    // The engine looked for a connection that can carry the image instead of writing anywhere.
    EXPECT_EQ(uploadStatus().message, "Firmware channel unavailable.");
    EXPECT_FALSE(controller->firmwareUpload().isActive());
    EXPECT_FALSE(device->lastReceived("firmware_begin"));
    EXPECT_TRUE(firmwareWrites().empty());
}

TEST_F(ControllerFirmwareInstallTest, StatusMessagesWithoutAnOfferArePassedOnWithSizeZero)
{
    addDevice();
    loadFromDevice();
    ASSERT_FALSE(controller->availableFirmwareAsset());
    // The board reports an error while no install is running and nothing is offered.
    device->send({ { "type", "firmware_status" }, { "state", "error" }, { "message", "Flash write failed" } });
    settle();
    // The board's own message is passed on as a failure. With no offer there is no total, so the
    // size is 0.
    EXPECT_EQ(uploadStatus(), (FirmwareUploadStatus { Phase::failed, "Flash write failed", 0, 0 }));
}

} // namespace
} // namespace tavrik::test
