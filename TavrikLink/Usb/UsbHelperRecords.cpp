/*
 * Decodes the USB helper's JSON answers into the four record types of the matching header. Each
 * decode parses the text, requires a top-level object and reads its fields through the json
 * helpers. decodeObject wraps every reader, so any std::exception from parsing or a field read
 * becomes an empty optional instead of reaching the caller.
 */
#include "TavrikLink/Usb/UsbHelperRecords.hpp"

#include "TavrikCore/Support/Json.hpp"

namespace tavrik {

namespace {

// The reader gets the parsed object and builds the record. Catching std::exception turns a parse
// error and a failed field read alike into nullopt, so callers only see "decoded" or "nothing".
template <class Record, class Read>
std::optional<Record> decodeObject(std::string_view text, Read&& read)
{
    try {
        const Json value = parseJson(text);
        return read(json::requireObject(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Only "state" is required: {"firmwareVersion":"1.2"} alone decodes to nullopt. The braced list is
// positional, so it must follow the struct's member order.
std::optional<UsbTavrikProbeResult> UsbTavrikProbeResult::decode(std::string_view text)
{
    return decodeObject<UsbTavrikProbeResult>(text, [](const Json& object) {
        return UsbTavrikProbeResult {
            json::requiredString(object, "state"),
            json::optionalString(object, "firmwareVersion"),
            json::optionalString(object, "hardwareTarget"),
            json::optionalInt(object, "bleProtocolVersion"),
            json::optionalString(object, "port"),
        };
    });
}

std::optional<UsbHardwareProbeResult> UsbHardwareProbeResult::decode(std::string_view text)
{
    // Named assignments tie each of the thirteen fields to its key. Only "type" is required, so
    // {"type":"x"} decodes with every other field empty.
    return decodeObject<UsbHardwareProbeResult>(text, [](const Json& object) {
        UsbHardwareProbeResult result;
        result.type = json::requiredString(object, "type");
        result.target = json::optionalString(object, "target");
        result.board = json::optionalString(object, "board");
        result.stage = json::optionalString(object, "stage");
        result.result = json::optionalString(object, "result");
        result.instruction = json::optionalString(object, "instruction");
        result.nfcBackend = json::optionalString(object, "nfcBackend");
        result.nfc = json::optionalString(object, "nfc");
        result.button = json::optionalString(object, "button");
        result.sound = json::optionalString(object, "sound");
        result.uid = json::optionalString(object, "uid");
        result.tagType = json::optionalString(object, "tagType");
        result.message = json::optionalString(object, "message");
        return result;
    });
}

std::optional<UsbWifiScanEnvelope> UsbWifiScanEnvelope::decode(std::string_view text)
{
    // Only "type" is required; ssid, rssi, channel and auth may each be absent.
    return decodeObject<UsbWifiScanEnvelope>(text, [](const Json& object) {
        return UsbWifiScanEnvelope {
            json::requiredString(object, "type"),
            json::optionalString(object, "ssid"),
            json::optionalInt(object, "rssi"),
            json::optionalInt(object, "channel"),
            json::optionalString(object, "auth"),
        };
    });
}

std::optional<UsbWifiTestResult> UsbWifiTestResult::decode(std::string_view text)
{
    // "type" and "result" are both required, so an object that has rssi but no "result" fails.
    return decodeObject<UsbWifiTestResult>(text, [](const Json& object) {
        return UsbWifiTestResult {
            json::requiredString(object, "type"),
            json::requiredString(object, "result"),
            json::optionalInt(object, "rssi"),
            json::optionalInt(object, "channel"),
            json::optionalString(object, "auth"),
        };
    });
}

} // namespace tavrik
