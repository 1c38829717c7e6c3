/*
 * Checks a firmware image against its manifest entry before it is used. validate compares the
 * hardware target, then the byte count, then a SHA-256 checksum, and throws SyncImportError at the
 * first mismatch. The checksum is built here as lowercase hex and compared without regard to
 * letter case, so a manifest may list it in either case.
 */
#include "TavrikCore/Firmware/FirmwareIntegrity.hpp"

#include "TavrikCore/Model/SyncImportError.hpp"
#include "TavrikCore/Support/Sha256.hpp"

#include <cctype>

namespace tavrik {

namespace {

bool equalIgnoringCase(std::string_view left, std::string_view right)
{
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t index = 0; index < left.size(); ++index) {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(left[index]))
            != std::tolower(static_cast<unsigned char>(right[index]))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string FirmwareIntegrity::sha256(std::span<const std::uint8_t> data)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : sha256Digest(data)) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 0x0F];
    }
    return text;
}

void FirmwareIntegrity::validate(const Data& data, const FirmwareAsset& asset, FirmwareHardwareTarget connectedTarget)
{
    if (asset.target != connectedTarget) {
        throw SyncImportError("Firmware hardware target does not match the connected device");
    }
    if (static_cast<std::int64_t>(data.size()) != asset.sizeBytes) {
        throw SyncImportError("Firmware size does not match the manifest");
    }
    if (!equalIgnoringCase(sha256(data), asset.sha256)) {
        throw SyncImportError("Firmware checksum does not match the manifest");
    }
}

} // namespace tavrik
