/*
 * Simulates the device end of a BLE link for tests. Writes on the fake peripheral go either to a
 * real BleDataChannel (data characteristic) or to the firmware chunk handler (firmware
 * characteristic). Each decoded payload is recorded, queued and taken one at a time. `take`
 * dispatches on the JSON "type", or on a "channel:command" text. Answers leave through `send`,
 * which chooses plain channel framing or reliable frames notified directly, based on the delivery
 * offered by the last "sync_start". Firmware state (`firmwareBegin`, `image`, `chunksReceived`)
 * carries over from begin through chunks to commit.
 */
#include "tests/support/qt/FakeTavrik.hpp"

#include "tests/support/ReceivedMessages.hpp"
#include "tests/support/ReliableFrames.hpp"

#include "TavrikCore/Link/BleDataFrame.hpp"

namespace tavrik::test {

// The device's side of the data characteristic: each frame it writes becomes a notification, and
// the write is answered on the next turn.
class FakeTavrik::NotifyTransport final : public BleDataTransport {
public:
    NotifyTransport(ManualScheduler& scheduler, FakeBlePeripheral& radio, BleDataChannel& channel)
        : scheduler(scheduler)
        , radio(radio)
        , channel(channel)
    {
    }

    // Both report false, so this transport offers only writes with response, and `write`
    // acknowledges each of those itself.
    bool supportsWriteWithoutResponse() const override { return false; }
    bool canSendWriteWithoutResponse() const override { return false; }
    int maximumWriteValueLength(BleWriteType) const override { return radio.maximumWriteLength; }
    void write(const Data& data, BleWriteType type) override
    {
        radio.notify(data);
        if (type == BleWriteType::withResponse) {
            // A device replaced or gone before the answer is due answers nothing.
            scheduler.schedule(std::chrono::milliseconds(0), [this, token = alive] {
                if (*token) {
                    channel.handleWriteResponse();
                }
            });
        }
    }

    ~NotifyTransport() override { *alive = false; }

private:
    ManualScheduler& scheduler;
    FakeBlePeripheral& radio;
    BleDataChannel& channel;
    // Shared with every pending acknowledgement, so the flag outlives the transport that owns it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

FakeTavrik::FakeTavrik(ManualScheduler& scheduler, FakeBleCentral& central, TavrikBleProtocolProfile profile,
    std::optional<std::string> name, std::string address)
    : scheduler(scheduler)
    , profile(profile)
    , radio(std::make_shared<FakeBlePeripheral>(scheduler, std::move(address), std::move(name)))
    , channel([](const std::string&) {}, random)
{
    radio->offerProfile(profile);
    central.addPeripheral(radio);
    // Built only after `radio` exists. It keeps references to `radio` and `channel`, both of which
    // the FakeTavrik owns and outlives it with.
    transport = std::make_shared<NotifyTransport>(scheduler, *radio, channel);
    channel.configure(transport);
    // The channel's message id is ignored; only the payload goes on to `receive`.
    channel.onMessage = [this](std::uint16_t, const Data& payload) { receive(payload); };
    radio->onWrite = [this](const FakeBlePeripheral::Write& write) {
        // `this->` names the member, since the constructor parameter of the same name is not
        // captured. Writes on any other characteristic are dropped.
        if (write.characteristic.uuid == dataCharacteristicUUID(this->profile)) {
            channel.handleIncoming(write.data);
        } else if (write.characteristic.uuid == firmwareCharacteristicUUID(this->profile)) {
            receiveFirmwareChunk(write.data);
        }
    };
    data.dataVersion = 9;
    data.firmwareVersion = "1.4.0";
    data.hardwareTarget = "m5stick-s3";
}

void FakeTavrik::send(const Json& message, std::optional<bool> reliable)
{
    if (silent) {
        return;
    }
    // Unset `reliable` with an offer gives value_or(true), so frames are reliable. `false` always
    // gives plain. `true` without an offer still gives plain, because of `!delivery`.
    if (!reliable.value_or(delivery.has_value()) || !delivery) {
        channel.sendEncodable(message);
        return;
    }
    for (const Data& frame :
        reliableFrames(dumpJson(message), delivery->session, nextReliableId++, radio->maximumWriteLength)) {
        radio->notify(frame);
    }
}

void FakeTavrik::sendPayload(const Data& payload)
{
    if (!silent) {
        // Bypasses the channel's encoding, so the bytes arrive exactly as given; plain ids run on
        // their own counter from 30000.
        radio->notify(makeFrame(BleDataChannel::plainFlags, nextPlainId++, 0, 1, payload));
    }
}

std::vector<Json> FakeTavrik::receivedJson() const
{
    return jsonMessages(texts);
}

std::optional<Json> FakeTavrik::lastReceived(std::string_view type) const
{
    return lastMessageOfType(texts, type);
}

std::vector<std::string> FakeTavrik::receivedCommands() const
{
    std::vector<std::string> commands;
    for (const std::string& text : texts) {
        // Empty texts and anything starting with '{' are skipped; malformed JSON that starts with
        // '{' is not counted as a command.
        if (!text.empty() && text.front() != '{') {
            commands.push_back(text);
        }
    }
    return commands;
}

void FakeTavrik::receive(const Data& payload)
{
    const std::string text = stringFromData(payload);
    // Parsed without exceptions: text that is not JSON yields a non-object rather than throwing.
    const Json message = Json::parse(text, nullptr, false);
    // Acknowledgements are dropped before recording, so they never appear in `texts`.
    if (message.is_object() && message.value("type", "") == "ble_ack") {
        return;
    }
    // Recorded even while silent; `silent` only stops the answering.
    texts.push_back(text);
    if (silent) {
        return;
    }
    // Queued rather than taken at once, so a delayed "sync_start" also holds back everything
    // behind it.
    waiting.push_back(text);
    takeWaiting();
}

void FakeTavrik::takeWaiting()
{
    while (!waiting.empty()) {
        const std::string text = waiting.front();
        const Json message = Json::parse(text, nullptr, false);
        // A front "sync_start" waits until the scheduled task sets `syncAnswerDue`. `isPending`
        // stops repeat calls from rescheduling it. Clearing the flag at the pop makes the next
        // "sync_start" wait its own delay.
        if (syncAnswerDelay.count() > 0 && answerSyncStart && message.is_object()
            && message.value("type", "") == "sync_start" && !syncAnswerDue) {
            if (!syncAnswer.isPending()) {
                syncAnswer.schedule(syncAnswerDelay, [this] {
                    syncAnswerDue = true;
                    takeWaiting();
                });
            }
            return;
        }
        syncAnswerDue = false;
        waiting.pop_front();
        take(text);
    }
}

void FakeTavrik::take(const std::string& text)
{
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) {
        const auto colon = text.find(':');
        // Split at the first colon: "system:disconnect" gives channel "system" and command
        // "disconnect". Text without a colon is recorded but gets no answer.
        if (colon != std::string::npos && answerCommand) {
            for (const Json& answer : answerCommand(text.substr(0, colon), text.substr(colon + 1))) {
                send(answer);
            }
        }
        return;
    }
    const std::string type = message.value("type", "");
    if (type == "sync_start") {
        // `delivery` is retaken from every "sync_start", so later sends follow the latest offer.
        syncStart = syncStartEnvelopeFromJson(message);
        delivery = syncStart->delivery;
        if (answerSyncStart) {
            answerSyncStartMessage(*syncStart);
        }
    } else if (takesFirmware && type.starts_with("firmware_")) {
        receiveFirmwareMessage(type, message);
    } else if (type == "sync_restore") {
        restore = syncRestoreEnvelopeFromJson(message);
        if (answerRestore) {
            send({ { "type", "sync_done" }, { "mode", "restore" }, { "code", restore->code } });
        }
    }
}

void FakeTavrik::answerSyncStartMessage(const SyncStartEnvelope& start)
{
    if (sendWaitingFirst) {
        send({ { "type", "sync_waiting" }, { "mode", start.mode }, { "code", start.code } });
    }
    send({ { "type", "sync_ready" }, { "mode", start.mode }, { "code", start.code } });
    // Only mode "load" goes on to data and "sync_done"; any other mode ends with "sync_ready".
    if (stopAfterReady || start.mode != "load") {
        return;
    }
    if (sendSyncData) {
        send(syncDataJson ? *syncDataJson : Json(toJson(data)));
    }
    send({ { "type", "sync_done" }, { "mode", start.mode }, { "code", start.code } });
}

void FakeTavrik::sendFirmwareStatus(Json status)
{
    Json message = { { "type", "firmware_status" } };
    // Status keys are merged over the base, so a "type" in `status` would replace
    // "firmware_status".
    message.update(status);
    // Status reports go out plain: a transfer may run on a connection that never began a sync.
    send(message, false);
}

void FakeTavrik::receiveFirmwareMessage(const std::string& type, const Json& message)
{
    if (type == "firmware_begin") {
        // Image and count are reset before the target check, so a rejected begin also discards the
        // previous transfer's bytes.
        image.clear();
        chunksReceived = 0;
        if (message.value("hardwareTarget", "") != data.hardwareTarget) {
            firmwareBegin.reset();
            sendFirmwareStatus({ { "state", "error" }, { "message", "Firmware is for another board" } });
            return;
        }
        firmwareBegin = message;
        sendFirmwareStatus({ { "state", "ready" }, { "nextChunkIndex", 0 }, { "ackIntervalChunks", firmwareAckInterval },
            { "expectedBytes", message.value("size", std::int64_t { 0 }) }, { "receivedBytes", 0 } });
    } else if (type == "firmware_commit") {
        // A begin without "size" defaults to -1, which no image length matches, so its commit is
        // always "incomplete".
        if (!firmwareBegin
            || static_cast<std::int64_t>(image.size()) != firmwareBegin->value("size", std::int64_t { -1 })) {
            sendFirmwareStatus({ { "state", "error" }, { "message", "Firmware image incomplete" } });
            return;
        }
        installed = true;
        const std::string version = firmwareInstalledVersion.value_or(firmwareBegin->value("version", ""));
        firmwareBegin.reset();
        data.firmwareVersion = version;
        sendFirmwareStatus({ { "state", "complete" }, { "version", version },
            { "receivedBytes", static_cast<std::int64_t>(image.size()) }, { "chunksReceived", chunksReceived } });
    } else if (type == "firmware_abort") {
        // Abort sends no status and keeps `image`; later chunks are dropped because
        // `firmwareBegin` is empty.
        firmwareBegin.reset();
    }
}

void FakeTavrik::receiveFirmwareChunk(const Data& chunk)
{
    if (silent || !firmwareBegin) {
        return;
    }
    // Reads a little-endian 32-bit word: bytes 02 00 00 00 give 2.
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(chunk[at]) | (static_cast<std::uint32_t>(chunk[at + 1]) << 8)
            | (static_cast<std::uint32_t>(chunk[at + 2]) << 16) | (static_cast<std::uint32_t>(chunk[at + 3]) << 24);
    };
    // The 8-byte header holds the chunk index, then its byte offset. After two 100-byte chunks,
    // the next must carry 2 and 200. The size test runs first, so `word` never reads past the end;
    // an 8-byte chunk with no data is rejected.
    if (chunk.size() <= 8 || word(0) != chunksReceived || word(4) != image.size()) {
        firmwareBegin.reset();
        sendFirmwareStatus({ { "state", "error" }, { "message", "Firmware chunk out of order" } });
        return;
    }
    image.insert(image.end(), chunk.begin() + 8, chunk.end());
    const std::int64_t index = chunksReceived++;
    if (onFirmwareChunk) {
        onFirmwareChunk(index);
    }
    // Checked again because the callback may have set `silent` or ended the transfer.
    if (silent || !firmwareBegin) {
        return;
    }
    const auto size = static_cast<std::int64_t>(image.size());
    // With interval 4 and a 10-chunk image, acknowledgements go after chunks 4, 8 and 10, the last
    // because its size matches.
    if (chunksReceived % firmwareAckInterval == 0 || size == firmwareBegin->value("size", std::int64_t { -1 })) {
        sendFirmwareStatus({ { "state", "receiving" }, { "nextChunkIndex", chunksReceived }, { "receivedBytes", size },
            { "expectedBytes", firmwareBegin->value("size", std::int64_t { 0 }) } });
    }
}

} // namespace tavrik::test
