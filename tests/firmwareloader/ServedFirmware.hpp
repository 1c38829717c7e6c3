#pragma once

#include "TavrikCore/Firmware/FirmwareIntegrity.hpp"
#include "TavrikCore/Support/Data.hpp"
#include "tests/support/ManualScheduler.hpp"
#include "tests/support/qt/LoopbackHttpServer.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <QByteArray>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrik::test {

// What the loader's tests serve: a firmware image and the channel and release manifests naming it.
inline const QByteArray servedImage = QByteArray("tavrik firmware image ").repeated(40);

inline std::string servedImageSha256()
{
    const Data bytes(servedImage.begin(), servedImage.end());
    return FirmwareIntegrity::sha256(bytes);
}

inline QByteArray channelManifest(const QByteArray& manifestUrl)
{
    return R"({"channel":"stable","currentVersion":"1.4.0","manifestUrl":")" + manifestUrl + R"("})";
}

inline QByteArray releaseManifest(const QByteArray& binaryUrl = "fw.bin", const std::string& sha256 = servedImageSha256())
{
    return R"({"version":"1.4.0","binaryAssets":{"m5stick-c":{"url":")" + binaryUrl + R"(","sizeBytes":)"
        + QByteArray::number(servedImage.size()) + R"(,"sha256":")" + QByteArray::fromStdString(sha256) + R"("}}})";
}

// Serves the channel manifest, the release manifest it names and the image under the paths those
// name.
inline void serveFirmware(LoopbackHttpServer& server)
{
    server.routeBody("/channels/stable.json", channelManifest("../releases/1.4.0.json"));
    server.routeBody("/releases/1.4.0.json", releaseManifest());
    server.routeBody("/releases/fw.bin", servedImage);
}

// Runs the event loop (and whatever the loader scheduled for now) until the result arrives.
template <typename Result>
Result resultOnceArrived(ManualScheduler& scheduler, std::optional<Result>& slot)
{
    const bool arrived = processEventsUntil([&] {
        scheduler.runDue();
        return slot.has_value();
    });
    EXPECT_TRUE(arrived) << "no result before the deadline";
    return slot.value_or(Result {});
}

} // namespace tavrik::test
