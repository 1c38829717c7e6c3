/*
 * Plays the device end of a file-based link. It writes the advertisement whole into the directory,
 * reads the application's lines from the inbound file by byte offset, and appends answers as JSON
 * lines with base64 payloads. `pump` is the single step: it sends due late replies, reads complete
 * new lines, records and queues them, then answers the queue in order unless held. `reply` sends
 * at once or queues with a deadline. `leave` changes the advertisement as `leavesAsItLetsGo` says
 * and sets `left`, which the `run` timer checks before doing anything.
 */
#include "tests/support/qt/LocalLinkSimulator.hpp"

#include "TavrikCore/Support/Base64.hpp"

#include <QTimer>

#include <fstream>
#include <iterator>
#include <sstream>

namespace tavrik::test {

namespace {

void writeWhole(const std::filesystem::path& path, const std::string& text)
{
    // Written beside and renamed, so a reader never sees half an advertisement.
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        // Scoped so the stream is closed and flushed before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temporary, path);
}

std::string readFrom(const std::filesystem::path& path, std::uint64_t offset)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as empty, the same as having nothing new.
    if (!in) {
        return {};
    }
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Keeping the QTimer behind a unique_ptr lets `stop()` end the ticking by destroying it.
class LocalLinkSimulator::Ticker {
public:
    QTimer timer;
};

LocalLinkSimulator::~LocalLinkSimulator() = default;

void LocalLinkSimulator::run(const std::string& session, std::chrono::milliseconds interval, Now now)
{
    // Advertised before `now` moves into the timer's callback.
    advertise(session, now());
    // A second `run` replaces the ticker, destroying the earlier timer.
    ticker = std::make_unique<Ticker>();
    ticker->timer.setInterval(interval);
    QObject::connect(&ticker->timer, &QTimer::timeout, [this, session, now = std::move(now)] {
        if (left) {
            return;
        }
        // Re-advertised before pumping, so freshness is written before any answers.
        advertise(session, now());
        pump();
    });
    ticker->timer.start();
}

void LocalLinkSimulator::stop()
{
    ticker.reset();
}

LocalLinkSimulator::LocalLinkSimulator(std::filesystem::path directory)
    : dir(std::move(directory))
{
    std::filesystem::create_directories(dir);
    for (const auto& path : { inboundFile(), outboundFile() }) {
        // Append mode creates each file if absent and leaves existing contents untouched.
        std::ofstream out(path, std::ios::binary | std::ios::app);
    }
    data.dataVersion = 9;
    data.firmwareVersion = "1.4.0";
    data.hardwareTarget = "m5stick-s3";
}

void LocalLinkSimulator::advertise(const std::string& session, double updatedAt, bool enabled)
{
    currentSession = session;
    lastUpdatedAt = updatedAt;
    // Advertising again clears `left`, so a running ticker resumes.
    left = false;
    Json advertisement = Json::object();
    advertisement["enabled"] = enabled;
    advertisement["session"] = session;
    advertisement["updatedAt"] = updatedAt;
    writeWhole(advertisingFile(), dumpJson(advertisement));
}

void LocalLinkSimulator::advertise(
    const std::string& session, std::chrono::system_clock::time_point updatedAt, bool enabled)
{
    // Converted to fractional seconds on the system clock's epoch.
    advertise(session, std::chrono::duration<double>(updatedAt.time_since_epoch()).count(), enabled);
}

void LocalLinkSimulator::writeAdvertisementText(const std::string& text)
{
    writeWhole(advertisingFile(), text);
}

void LocalLinkSimulator::removeAdvertisement()
{
    std::filesystem::remove(advertisingFile());
}

std::vector<LocalLinkSimulator::Received> LocalLinkSimulator::pump()
{
    sendDueReplies();
    const std::string text = readFrom(inboundFile(), readOffset);
    std::vector<Received> lines;
    std::size_t start = 0;
    // Only lines ending in '\n' are consumed. From "A\nB", A is read, `readOffset` advances by 2,
    // and B stays for a later pump.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string lineText = text.substr(start, end - start);
        readOffset += end - start + 1;
        start = end + 1;
        const Json object = parseJson(lineText);
        Received message;
        // A line missing a key or holding invalid base64 throws out of `pump`.
        message.session = object.at("session").get<std::string>();
        message.client = object.at("client").get<std::string>();
        message.flags = object.at("flags").get<std::int64_t>();
        message.payload = base64Decoded(object.at("payload").get<std::string>()).value();
        // The last writer becomes the default addressee of `send`.
        client = message.client;
        lines.push_back(message);
    }
    // Logged and queued only after the whole batch has parsed.
    for (const Received& message : lines) {
        log.push_back(message);
        waiting.push_back(message);
    }
    answerWaiting();
    return lines;
}

void LocalLinkSimulator::answerWaiting()
{
    while (!waiting.empty() && !holdAnswers) {
        const std::string text = waiting.front().text();
        // Holding applies only when `answerSyncStart` is on; otherwise the "sync_start" passes
        // through and gets no answer.
        if (holdSyncStart && answerSyncStart && text.starts_with("{")
            && parseJson(text).value("type", "") == "sync_start") {
            return;
        }
        const Received message = waiting.front();
        waiting.pop_front();
        answer(message);
    }
}

void LocalLinkSimulator::answer(const Received& message)
{
    const std::string text = message.text();
    if (!text.starts_with("{")) {
        const auto colon = text.find(':');
        if (colon != std::string::npos && answerCommand) {
            for (const Json& answer : answerCommand(text.substr(0, colon), text.substr(colon + 1))) {
                reply(answer, message.client);
            }
        }
        // Command answers go out first, and the let-go happens only if `letsGo` is set and returns
        // true.
        if ((text == "system:disconnect" || text == "system:eject") && letsGo && letsGo()) {
            reply({ { "type", "simulator_disconnected" } }, message.client);
            leave();
        }
        return;
    }
    const Json envelope = parseJson(text);
    const std::string type = envelope.value("type", "");
    if (type == "sync_start" && answerSyncStart) {
        // `at` throws when "mode" or "code" is missing.
        const std::string mode = envelope.at("mode").get<std::string>();
        const std::string code = envelope.at("code").get<std::string>();
        reply({ { "type", "sync_ready" }, { "mode", mode }, { "code", code } }, message.client);
        if (mode == "load") {
            reply(syncDataJson ? *syncDataJson : Json(toJson(data)), message.client);
            reply({ { "type", "sync_done" }, { "mode", mode }, { "code", code } }, message.client);
        }
    }
}

void LocalLinkSimulator::leave()
{
    // Copied first, because `advertise` overwrites both; "anotherSession" thus becomes "<session>
    // again".
    const std::string session = currentSession;
    const double updatedAt = lastUpdatedAt;
    switch (leavesAsItLetsGo) {
    case Leaving::stays:
        // Returns before setting `left`, so the ticker keeps advertising and answering.
        return;
    case Leaving::removed:
        removeAdvertisement();
        break;
    case Leaving::lapsed:
        // With updatedAt 1000.0, this is rewritten as 990.0.
        advertise(session, updatedAt - 10.0);
        break;
    case Leaving::disabled:
        advertise(session, updatedAt, false);
        break;
    case Leaving::anotherSession:
        advertise(session + " again", updatedAt);
        break;
    }
    // Set after the switch, because each `advertise` above clears it.
    left = true;
}

void LocalLinkSimulator::reply(const Json& message, const std::string& to)
{
    // Once anything is queued, even zero-delay replies queue behind it, keeping answers in order.
    if (answerDelay == std::chrono::milliseconds::zero() && lateReplies.empty()) {
        send(message, to);
        return;
    }
    lateReplies.push_back({ std::chrono::steady_clock::now() + answerDelay, message, to });
}

void LocalLinkSimulator::sendDueReplies()
{
    const auto now = std::chrono::steady_clock::now();
    // Stops at the first reply not yet due, so replies leave in queue order even if later
    // deadlines are earlier.
    while (!lateReplies.empty() && lateReplies.front().due <= now) {
        const LateReply due = std::move(lateReplies.front());
        lateReplies.pop_front();
        send(due.message, due.client);
    }
}

void LocalLinkSimulator::send(const Json& message, std::optional<std::string> to)
{
    // With no explicit target and no client heard yet, the line is written without a "client" key.
    appendRaw(line(currentSession, to ? to : client, dumpJson(message)) + "\n");
}

void LocalLinkSimulator::appendRaw(const std::string& bytes)
{
    // Opened per call in append mode, so each call's bytes are in the file once it returns.
    std::ofstream out(outboundFile(), std::ios::binary | std::ios::app);
    out << bytes;
}

std::string LocalLinkSimulator::line(
    const std::optional<std::string>& session, const std::optional<std::string>& client, const std::string& payloadText)
{
    // Keys appear only when given; outbound lines carry no "flags".
    Json object = Json::object();
    if (session) {
        object["session"] = *session;
    }
    if (client) {
        object["client"] = *client;
    }
    object["payload"] = base64Encoded(payloadText);
    return dumpJson(object);
}

std::vector<std::string> LocalLinkSimulator::receivedTexts() const
{
    std::vector<std::string> texts;
    for (const Received& message : log) {
        texts.push_back(message.text());
    }
    return texts;
}

std::vector<std::string> LocalLinkSimulator::receivedCommands() const
{
    std::vector<std::string> commands;
    for (const Received& message : log) {
        const std::string text = message.text();
        // An empty payload counts as a command here.
        if (!text.starts_with("{")) {
            commands.push_back(text);
        }
    }
    return commands;
}

std::vector<Json> LocalLinkSimulator::receivedJson() const
{
    std::vector<Json> messages;
    for (const Received& message : log) {
        const std::string text = message.text();
        if (text.starts_with("{")) {
            messages.push_back(parseJson(text));
        }
    }
    return messages;
}

} // namespace tavrik::test
