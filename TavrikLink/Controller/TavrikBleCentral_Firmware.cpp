/*
 * Looks up published or local firmware for the connected board and decides what the firmware pane
 * offers and says. refreshFirmwareAvailability clears the previous offer and starts a manifest
 * load tagged with a fresh generation. finishFirmwareLookup applies the result only if that
 * generation is still current, then picks the asset for deviceHardwareTarget_ and passes its
 * status on to updateFirmwareNoticeIfNeeded. The notice and status texts depend on OTA channel
 * support, the installed version, development builds and the app-version bounds of the asset.
 * startFirmwareInstall checks each precondition before handing the asset to firmwareUpload_, and
 * keepFirmwareFailure keeps an install failure on screen until a new install starts.
 */
#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Firmware/FirmwareVersion.hpp"
#include "TavrikCore/Support/Text.hpp"

#include <exception>
#include <utility>

namespace tavrik {

namespace {

using Phase = FirmwareUploadStatus::Phase;

// Builds made from a development branch: their version is not a release, so newer releases are not pushed.
bool isDevelopmentFirmware(const std::string& version)
{
    // Trimmed and lowercased first, so " DEV-abc " matches the prefix test and "1.2.0-Dev" matches
    // the suffix test.
    const std::string normalized = text::lowercased(text::trimmed(version));
    return normalized.starts_with("dev-") || normalized.ends_with("dev");
}

constexpr std::string_view noOtaSupport
    = "Bluetooth connect is available, but this Tavrik firmware does not support OTA updates.";

// Where a manifest is, as the pane shows it: its path, or the whole address when it has none.
std::string manifestDescription(const Url& url)
{
    // A URL whose path is empty, such as one naming only a host, is shown whole so the pane never
    // shows an empty manifest description.
    return url.path().empty() ? url.absoluteString() : url.path();
}

} // namespace

void TavrikBleCentral::refreshFirmwareAvailability()
{
    if (firmwareLookupLoad_ != FirmwareManifestLoader::invalidHandle) {
        manifestLoader_->cancel(firmwareLookupLoad_);
        firmwareLookupLoad_ = FirmwareManifestLoader::invalidHandle;
    }
    // Even if the cancelled load still calls back, its captured generation no longer matches and
    // finishFirmwareLookup drops it.
    firmwareLookupGeneration_ = Uuid::random(random);

    // The old offer, notice and version are cleared before the lookup, so nothing from the
    // previous catalog is shown while the pane reads "Checking".
    firmwareCatalog_.reset();
    publish(availableFirmwareAsset_, std::nullopt, &TavrikBleCentral::availableFirmwareAssetChanged);
    publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
    publish(firmwareAvailableVersion_, std::nullopt, &TavrikBleCentral::firmwareAvailableVersionChanged);

    // No load is started in the demo, so firmwareLookupLoad_ stays invalidHandle and
    // firmwareCatalog_ stays empty.
    if (isReviewDemo_) {
        setFirmwareDescriptions("Demo data", "App Review demo", "No firmware lookup in demo mode");
        firmwareUpload_->setFirmwareStatus(Phase::idle, "Firmware installation requires a connected Tavrik.", 0, 0);
        return;
    }

    // These descriptions only hold until the lookup succeeds; finishFirmwareLookup then replaces
    // them with the catalog's own source, channel and manifest URL.
    const Url channelURL = firmwareChannelURL();
    const bool local = channelURL.isFileUrl();
    setFirmwareDescriptions(
        local ? "Local builds" : "Published HTTPS", local ? "dev" : "stable", manifestDescription(channelURL));
    firmwareUpload_->setFirmwareStatus(
        Phase::checking, std::string("Checking ") + (local ? "local" : "published") + " firmware...", 0, 0);

    // The generation is captured by value, so the callback compares the generation this load
    // started with against the current one.
    const Uuid generation = firmwareLookupGeneration_;
    firmwareLookupLoad_
        = manifestLoader_->load(channelURL, [this, generation](FirmwareManifestLoader::CatalogResult result) {
              finishFirmwareLookup(generation, std::move(result));
          });
}

void TavrikBleCentral::finishFirmwareLookup(const Uuid& generation, FirmwareManifestLoader::CatalogResult result)
{
    // A superseded lookup writes nothing, whatever its outcome.
    if (generation != firmwareLookupGeneration_) {
        return;
    }
    // The handle is cleared only by the current lookup, so the next refresh does not cancel a load
    // that has already finished.
    firmwareLookupLoad_ = FirmwareManifestLoader::invalidHandle;

    std::string failure;
    if (result.catalog) {
        const FirmwareCatalog& catalog = *result.catalog;
        firmwareCatalog_ = catalog;
        setFirmwareDescriptions(catalog.sourceDescription(), catalog.channel, manifestDescription(catalog.manifestURL));
        publish(firmwareAvailableVersion_, std::optional<std::string>(catalog.version),
            &TavrikBleCentral::firmwareAvailableVersionChanged);
        // Any std::exception thrown while picking or describing the asset for this target becomes
        // the failure text, and the catalog set above stays.
        try {
            FirmwareAsset asset = catalog.asset(deviceHardwareTarget_);
            // Size and message are read before the asset is moved into publish, which would leave
            // them empty.
            const std::int64_t size = asset.sizeBytes;
            const std::string message = firmwareStatusMessage(asset);
            publish(availableFirmwareAsset_, std::optional<FirmwareAsset>(std::move(asset)),
                &TavrikBleCentral::availableFirmwareAssetChanged);
            firmwareUpload_->setFirmwareStatus(Phase::idle, message, 0, size);
            // The notice is worked out only on this success path; both failure paths below clear
            // it instead.
            updateFirmwareNoticeIfNeeded();
            return;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    } else {
        // With neither a catalog nor an error, the failure still gets a text, "Unknown error".
        failure = result.error ? result.error->description : std::string("Unknown error");
    }
    // The catalog (when one arrived) and the descriptions stay; only the offer goes.
    publish(availableFirmwareAsset_, std::nullopt, &TavrikBleCentral::availableFirmwareAssetChanged);
    publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
    firmwareUpload_->setFirmwareStatus(Phase::failed, "Firmware lookup failed: " + failure, 0, 0);
}

// Emits firmwareDescriptionsChanged once, and only if at least one of the three texts differs.
void TavrikBleCentral::setFirmwareDescriptions(std::string source, std::string channel, std::string manifest)
{
    if (firmwareSourceDescription_ == source && firmwareChannelDescription_ == channel
        && firmwareManifestDescription_ == manifest) {
        return;
    }
    firmwareSourceDescription_ = std::move(source);
    firmwareChannelDescription_ = std::move(channel);
    firmwareManifestDescription_ = std::move(manifest);
    emit firmwareDescriptionsChanged();
}

void TavrikBleCentral::keepFirmwareFailure()
{
    const FirmwareUploadStatus& status = firmwareUpload_->status();
    // std::exchange returns the phase seen on the previous call and records the current one, so
    // each call compares against the call before.
    const Phase before = std::exchange(lastFirmwarePhase_, status.phase);
    // A failure counts as an install failure only after an install phase; a lookup failure
    // (checking to failed) is not kept.
    const bool installing = before == Phase::downloading || before == Phase::waitingForDevice
        || before == Phase::connecting || before == Phase::preparing || before == Phase::uploading
        || before == Phase::finalizing;
    if (status.phase == Phase::failed && installing) {
        appendLog("Firmware update failed: " + status.message, true);
        keptFirmwareFailure_ = status;
        return;
    }
    // Progress phases pass through untouched; the kept failure only replaces idle, checking,
    // failed or completed statuses that differ from it.
    const bool progress = status.phase != Phase::idle && status.phase != Phase::checking
        && status.phase != Phase::failed && status.phase != Phase::completed;
    if (keptFirmwareFailure_ && !progress && status != *keptFirmwareFailure_) {
        // Called again from within: the kept failure is what the pane goes on showing.
        firmwareUpload_->replaceStatus(*keptFirmwareFailure_);
    }
}

void TavrikBleCentral::startFirmwareInstall()
{
    // Cleared first, so the statuses of this attempt are no longer replaced by an older failure.
    keptFirmwareFailure_.reset();
    if (isReviewDemo_) {
        firmwareUpload_->setFirmwareStatus(Phase::failed, "Firmware installation requires a connected Tavrik.");
        return;
    }
    if (!link().supportsFirmwareTransfer()) {
        firmwareUpload_->setFirmwareStatus(Phase::failed, "Firmware installation is unavailable for the simulator.");
        return;
    }
    // Refused while a sync session runs or a tag scan holds the link.
    if (sessionMode_ || claims_.taken(LinkClaim::tagScan)) {
        // The bar keeps the total it showed, so the refusal does not look like lost progress.
        firmwareUpload_->replaceStatus({ Phase::failed, "Finish the current Bluetooth task before uploading firmware.",
            0, firmwareUpload_->status().totalBytes });
        return;
    }
    if (!availableFirmwareAsset_) {
        firmwareUpload_->replaceStatus({ Phase::failed, "No published firmware is available.", 0, 0 });
        return;
    }
    // Copied, so a publish during the checks below cannot change the asset being installed.
    const FirmwareAsset asset = *availableFirmwareAsset_;
    // The asset may have been chosen for another target before the connected board reported its
    // own; an image is never sent to a different target.
    if (asset.target != deviceHardwareTarget_) {
        firmwareUpload_->replaceStatus({ Phase::failed,
            "Firmware target mismatch: connected device is " + std::string(rawValue(deviceHardwareTarget_))
                + ", selected image is " + std::string(rawValue(asset.target)) + ".",
            0, asset.sizeBytes });
        return;
    }
    if (const std::optional<std::string> incompatible = otaCompatibilityError(asset)) {
        firmwareUpload_->replaceStatus({ Phase::failed, *incompatible, 0, asset.sizeBytes });
        return;
    }
    firmwareUpload_->start(asset);
}

bool TavrikBleCentral::lacksFirmwareChannel() const
{
    // True only for an attached device on a link that can carry firmware whose firmware itself
    // reports no support for it.
    return isConnected_ && link().attached() && link().supportsFirmwareTransfer() && !link().supportsFirmware();
}

bool TavrikBleCentral::isFirmwareBusy() const
{
    // The downloading phase counts as busy in addition to whatever isActive reports.
    return firmwareUpload_->isActive() || firmwareUpload_->status().phase == Phase::downloading;
}

void TavrikBleCentral::cancelFirmwareInstall()
{
    firmwareUpload_->cancel(availableFirmwareAsset_);
}

void TavrikBleCentral::dismissFirmwareUpdateNotice()
{
    publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
}

void TavrikBleCentral::setFirmwareChannelURL(const Url& url)
{
    firmwareChannelURL_ = url;
}

const Url& TavrikBleCentral::firmwareChannelURL() const
{
    // Without a URL set by setFirmwareChannelURL, the loader's published channel is used.
    return firmwareChannelURL_ ? *firmwareChannelURL_ : FirmwareManifestLoader::publishedChannelURL();
}

void TavrikBleCentral::handleFirmwarePayload(const Data& payload)
{
    // With no asset selected, the expected size passed on is 0.
    firmwareUpload_->handleFirmwarePayload(payload, availableFirmwareAsset_ ? availableFirmwareAsset_->sizeBytes : 0);
}

void TavrikBleCentral::selectFirmwareAssetForConnectedTarget()
{
    // Without firmware transfer, or in the demo, there is never an offer or notice.
    if (!link().supportsFirmwareTransfer() || isReviewDemo_) {
        publish(availableFirmwareAsset_, std::nullopt, &TavrikBleCentral::availableFirmwareAssetChanged);
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
        return;
    }
    // Without a catalog there is nothing to choose from, and the running lookup picks the asset
    // when it finishes.
    if (!firmwareCatalog_) {
        return;
    }
    try {
        FirmwareAsset asset = firmwareCatalog_->asset(deviceHardwareTarget_);
        const std::int64_t size = asset.sizeBytes;
        const std::string message = firmwareStatusMessage(asset);
        publish(availableFirmwareAsset_, std::optional<FirmwareAsset>(std::move(asset)),
            &TavrikBleCentral::availableFirmwareAssetChanged);
        firmwareUpload_->setFirmwareStatus(Phase::idle, message, 0, size);
    } catch (const std::exception& error) {
        publish(availableFirmwareAsset_, std::nullopt, &TavrikBleCentral::availableFirmwareAssetChanged);
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
        firmwareUpload_->setFirmwareStatus(Phase::failed, std::string(error.what()), 0, 0);
    }
}

void TavrikBleCentral::updateFirmwareNoticeIfNeeded()
{
    // Each early return below clears the notice, so a stale notice never outlives the condition
    // that made it.
    if (!link().supportsFirmwareTransfer() || !availableFirmwareAsset_) {
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
        return;
    }
    const FirmwareAsset asset = *availableFirmwareAsset_;
    // No notice for a board that cannot take an image over the air.
    if (lacksFirmwareChannel()) {
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
        firmwareUpload_->setFirmwareStatus(Phase::idle, std::string(noOtaSupport));
        return;
    }
    // A legacy device gets no notice but a status saying the asset can upgrade it.
    if (legacyFirmwareUpgradeRequired_) {
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
        firmwareUpload_->setFirmwareStatus(Phase::idle,
            "Firmware " + asset.version + " is ready to upgrade this legacy Tavrik over Bluetooth.", 0, asset.sizeBytes);
        return;
    }
    if (const std::optional<std::string> incompatible = otaCompatibilityError(asset)) {
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
        firmwareUpload_->setFirmwareStatus(Phase::idle, *incompatible, 0, asset.sizeBytes);
        return;
    }
    const std::optional<std::string>& installed = deviceFirmwareVersion_;
    // An offer needs a published (non-file) manifest, a known installed version that is not a
    // development build, and a strictly newer asset: asset 1.4.0 over installed 1.3.2 gives a
    // notice, while installed 1.4.0 gives none.
    const bool offer = !asset.manifestURL.isFileUrl() && installed && !isDevelopmentFirmware(*installed)
        && compareVersions(asset.version, *installed) > 0;
    if (offer) {
        // Every raise is a new notice, so the window shows it again even for the same release.
        publish(firmwareUpdateNotice_,
            std::optional<FirmwareUpdateNotice>(FirmwareUpdateNotice(asset.version,
                "Firmware " + asset.version + " is available for Tavrik. Current firmware: " + *installed + ".")),
            &TavrikBleCentral::firmwareUpdateNoticeChanged);
    } else {
        publish(firmwareUpdateNotice_, std::nullopt, &TavrikBleCentral::firmwareUpdateNoticeChanged);
    }
    // Runs after either branch, so the status always matches the current asset and installed
    // version.
    firmwareUpload_->setFirmwareStatus(Phase::idle, firmwareStatusMessage(asset), 0, asset.sizeBytes);
}

std::string TavrikBleCentral::firmwareStatusMessage(const FirmwareAsset& asset) const
{
    // The checks run in a fixed order: missing OTA support, app compatibility, unknown installed
    // version, development build, newer asset, then already current.
    if (lacksFirmwareChannel()) {
        return std::string(noOtaSupport);
    }
    if (std::optional<std::string> incompatible = otaCompatibilityError(asset)) {
        return std::move(*incompatible);
    }
    const std::string target(rawValue(asset.target));
    if (!deviceFirmwareVersion_) {
        return "Firmware " + asset.version + " is available from " + asset.sourceDescription + " for " + target
            + ". Connect Tavrik to compare installed firmware.";
    }
    const std::string& installed = *deviceFirmwareVersion_;
    if (isDevelopmentFirmware(installed)) {
        return "Tavrik is running development firmware " + installed + " for " + target
            + ". Unsolicited update prompts are disabled.";
    }
    if (compareVersions(asset.version, installed) > 0) {
        return "Firmware " + asset.version + " is available from " + asset.sourceDescription + " for " + target
            + ". Tavrik is currently on " + installed + ".";
    }
    return "Tavrik is already on firmware " + installed + " for " + target + ".";
}

std::optional<std::string> TavrikBleCentral::otaCompatibilityError(const FirmwareAsset& asset) const
{
    // Both bounds are inclusive: an app exactly at the minimum or at the maximum passes. With a
    // maximum of 2.0, an app at 2.1 gets the second error.
    if (asset.minimumTavrikLinkVersion && compareVersions(appVersion_, *asset.minimumTavrikLinkVersion) < 0) {
        return "Firmware " + asset.version + " needs Tavrik Link " + *asset.minimumTavrikLinkVersion
            + " or newer for Bluetooth installation.";
    }
    if (asset.maximumTavrikLinkVersion && compareVersions(appVersion_, *asset.maximumTavrikLinkVersion) > 0) {
        return "Firmware " + asset.version + " is not marked compatible with Tavrik Link newer than "
            + *asset.maximumTavrikLinkVersion + ".";
    }
    return std::nullopt;
}

} // namespace tavrik
