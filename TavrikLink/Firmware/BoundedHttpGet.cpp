/*
 * Performs one HTTP/1.1 GET over a plain or TLS socket, directly or through a proxy (a forwarded
 * request for http, a CONNECT tunnel for https), and streams the reply to the caller's handlers
 * while bounding total bytes, header bytes, header line count and line length. The constructor
 * builds and wires the socket and queues connectSocket; the connected or encrypted signal then
 * writes the request, after a CONNECT when tunnelling. readSocket feeds pending into parse, a
 * state machine over stage that passes the head to handlers.head and body bytes to handlers.body.
 * It ends in finish or fail, which both set ended, move stage to done and close the socket before
 * calling their handler, and every handler call is followed by an ended check because the handler
 * may abort.
 */
#include "TavrikLink/Firmware/BoundedHttpGet.hpp"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace tavrik {

namespace {

// Each read takes at most 64 KiB, and the reply limit is checked per read, before the block is
// kept.
constexpr qint64 readBlock = 65536;
// A chunk-size line is a few hex digits, perhaps with an extension nobody sends.
constexpr std::int64_t chunkLineLimit = 1024;

bool isHttps(const QUrl& url)
{
    return url.scheme() == QLatin1String("https");
}

// The URL's host as a request names it: an IPv6 address in brackets.
QByteArray hostText(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = "[" + host + "]";
    }
    return host;
}

QByteArray proxyAuthorization(const HttpProxy& proxy)
{
    return proxy.authorization.isEmpty() ? QByteArray() : "Proxy-Authorization: " + proxy.authorization + "\r\n";
}

// Only bare ASCII digits pass, with no sign or spaces; at most 18 digits keeps the value below
// 10^18, so the int64 arithmetic cannot overflow.
std::optional<std::int64_t> decimal(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        value = value * 10 + (digit - '0');
    }
    return value;
}

// The status of an HTTP/1.x status line ("HTTP/1.1 200 OK"), a proxy's or the server's.
std::optional<int> statusOf(const QByteArray& line)
{
    // The status field must be exactly three digits: "HTTP/1.1 200 OK" gives 200, while a double
    // space leaves parts[1] empty and the line is rejected.
    const QList<QByteArray> parts = line.split(' ');
    const std::optional<std::int64_t> status = parts.size() >= 2 ? decimal(parts[1]) : std::nullopt;
    if (!line.startsWith("HTTP/1.") || !status || parts[1].size() != 3) {
        return std::nullopt;
    }
    return static_cast<int>(*status);
}

std::optional<std::int64_t> hexadecimal(const QByteArray& text)
{
    // Up to 15 hex digits keeps the value below 2^60; a result that parses as negative is refused
    // as well.
    if (text.isEmpty() || text.size() > 15) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 16);
    if (!ok || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

BoundedHttpGet::BoundedHttpGet(const QUrl& url, std::int64_t replyLimit, Handlers handlers, QObject* parent)
    : QObject(parent)
    , target(url)
    , replyLimit(replyLimit)
    , handlers(std::move(handlers))
{
    // A proxy lookup that throws is not raised from the constructor; connectSocket reports it
    // through the failed handler once the caller holds the request.
    try {
        proxy = HttpProxy::forUrl(url);
    } catch (const std::exception& error) {
        proxyError = error.what();
    }
    if (isHttps(url)) {
        auto* secure = new QSslSocket(this);
        socket = secure;
        connect(secure, &QSslSocket::encrypted, this, &BoundedHttpGet::sendRequest);
        if (proxy) {
            // Through a proxy, an https request first parses the proxy's answer to CONNECT;
            // encryption, and with it the GET, follows only after that.
            stage = Stage::tunnelStatusLine;
            connect(secure, &QSslSocket::connected, this, &BoundedHttpGet::sendTunnelRequest);
        }
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, &BoundedHttpGet::sendRequest);
    }
    // The proxy is this request's own choice (above); the socket adds none of its own.
    socket->setProxy(QNetworkProxy::NoProxy);
    // What the socket holds unread is bounded too; the rest waits in the system until read.
    socket->setReadBufferSize(readBlock);
    connect(socket, &QTcpSocket::readyRead, this, &BoundedHttpGet::readSocket);
    connect(socket, &QTcpSocket::disconnected, this, &BoundedHttpGet::connectionEnded);
    connect(socket, &QTcpSocket::errorOccurred, this, &BoundedHttpGet::connectionFailed);
    // Connecting at the next turn: whatever the socket reports, even at once, reaches a caller that
    // already holds the request.
    QMetaObject::invokeMethod(this, &BoundedHttpGet::connectSocket, Qt::QueuedConnection);
}

void BoundedHttpGet::connectSocket()
{
    // The queued call can arrive after abort or a destructor-free close, so an ended request does
    // nothing.
    if (ended || !socket) {
        return;
    }
    if (!proxyError.empty()) {
        fail(Failure::connection, proxyError);
        return;
    }
    // Without an explicit port the scheme's default applies: 443 for https, 80 otherwise.
    const quint16 port = static_cast<quint16>(target.port(isHttps(target) ? 443 : 80));
    if (proxy) {
        // Plain to the proxy: an https request starts its TLS inside the tunnel.
        socket->connectToHost(proxy->host, proxy->port);
    } else if (auto* secure = qobject_cast<QSslSocket*>(socket.data())) {
        secure->connectToHostEncrypted(target.host(), port);
    } else {
        socket->connectToHost(target.host(), port);
    }
}

BoundedHttpGet::~BoundedHttpGet()
{
    ended = true;
    close();
}

// Ends the request without calling either the finished or the failed handler.
void BoundedHttpGet::abort()
{
    ended = true;
    close();
}

void BoundedHttpGet::sendTunnelRequest()
{
    // The CONNECT authority always carries a port, 443 when the URL names none.
    const QByteArray authority = hostText(target) + ":" + QByteArray::number(target.port(443));
    socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: TavrikLink\r\n"
        + proxyAuthorization(*proxy) + "\r\n");
}

void BoundedHttpGet::sendRequest()
{
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) {
        path = "/";
    }
    if (target.hasQuery()) {
        path += "?" + target.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = hostText(target);
    // The Host header names the port only when the URL states one.
    if (target.port() != -1) {
        host += ":" + QByteArray::number(target.port());
    }
    // Through a proxy without a tunnel, the request names the whole URL.
    const bool forwarded = proxy && !isHttps(target);
    if (forwarded) {
        path = "http://" + host + path;
    }
    // One request per connection and no compression: the body arrives as the manifest states it.
    socket->write("GET " + path + " HTTP/1.1\r\nHost: " + host
        + "\r\nUser-Agent: TavrikLink\r\nAccept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\n"
        + (forwarded ? proxyAuthorization(*proxy) : QByteArray()) + "\r\n");
}

void BoundedHttpGet::readSocket()
{
    while (!ended && socket && socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(readBlock);
        // received counts raw bytes, head included, against replyLimit; the proxy's own reply is
        // later taken off by resetting it to 0.
        received += bytes.size();
        if (received > replyLimit) {
            fail(Failure::oversizedReply, {});
            return;
        }
        pending += bytes;
        if (handlers.activity) {
            handlers.activity();
        }
        // parse returns false once the request has ended or has stopped reading for now, which
        // ends this loop.
        if (ended || !parse()) {
            return;
        }
    }
}

void BoundedHttpGet::connectionEnded()
{
    if (ended) {
        return;
    }
    readSocket();
    if (ended) {
        return;
    }
    // Without a declared length or chunks, the body is whatever came before the host hung up.
    if (stage == Stage::body && remaining < 0) {
        finish();
    } else {
        fail(Failure::connection, "The remote host closed the connection");
    }
}

void BoundedHttpGet::connectionFailed()
{
    if (ended || !socket) {
        return;
    }
    // A remote close reported as an error is handled as an ordinary end, so a close-delimited body
    // still finishes.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        connectionEnded();
        return;
    }
    fail(Failure::connection, socket->errorString().toStdString());
}

std::optional<QByteArray> BoundedHttpGet::takeLine(std::int64_t limit)
{
    // Lines in any header-like stage also count against headerSizeLimit.
    const bool inHeader = stage == Stage::tunnelStatusLine || stage == Stage::tunnelHeaderLines
        || stage == Stage::statusLine || stage == Stage::headerLines || stage == Stage::trailer;
    const qsizetype end = pending.indexOf('\n');
    const std::int64_t length = end < 0 ? pending.size() : end + 1;
    // The length is checked even before a newline arrives, so a line that never ends fails once it
    // passes the limit instead of filling memory: with a limit of 1024, 1025 bytes without '\n'
    // fail.
    if (length > limit || (inHeader && headerBytes + length > headerSizeLimit)) {
        fail(inHeader ? Failure::oversizedHeader : Failure::malformed, {});
        return std::nullopt;
    }
    // nullopt means either wait for more data or a failure just raised; callers tell them apart
    // through ended.
    if (end < 0) {
        return std::nullopt;
    }
    QByteArray line = pending.left(end);
    pending.remove(0, end + 1);
    if (inHeader) {
        headerBytes += end + 1;
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

bool BoundedHttpGet::parse()
{
    while (!ended) {
        switch (stage) {
        case Stage::tunnelStatusLine:
        case Stage::statusLine: {
            const std::optional<QByteArray> line = takeLine(lineSizeLimit);
            if (!line) {
                // True waits for more bytes; false reports that the request ended inside takeLine.
                return !ended;
            }
            const std::optional<int> status = statusOf(*line);
            if (!status) {
                fail(Failure::malformed, {});
                return false;
            }
            if (stage == Stage::tunnelStatusLine) {
                tunnelStatus = *status;
                stage = Stage::tunnelHeaderLines;
            } else {
                head = Head { *status, std::nullopt, {} };
                chunked = false;
                stage = Stage::headerLines;
            }
            break;
        }
        case Stage::tunnelHeaderLines: {
            const std::optional<QByteArray> line = takeLine(lineSizeLimit);
            if (!line) {
                return !ended;
            }
            if (line->isEmpty()) {
                return tunnelHeaderEnded();
            }
            if (!countHeaderLine()) {
                return false;
            }
            break;
        }
        case Stage::headerLines: {
            const std::optional<QByteArray> line = takeLine(lineSizeLimit);
            if (!line) {
                return !ended;
            }
            if (!(line->isEmpty() ? headerEnded() : headerLine(*line))) {
                return false;
            }
            break;
        }
        case Stage::body: {
            if (pending.isEmpty()) {
                return true;
            }
            // With a known length no more than remaining is delivered, so bytes past the declared
            // length never reach the body handler.
            const qsizetype count = remaining < 0 ? pending.size() : std::min<qsizetype>(pending.size(), remaining);
            if (!deliverBody(count)) {
                return false;
            }
            if (remaining >= 0) {
                remaining -= count;
                if (remaining == 0) {
                    finish();
                    // False stops both parse and readSocket once the request has finished.
                    return false;
                }
            }
            break;
        }
        case Stage::chunkSize: {
            const std::optional<QByteArray> line = takeLine(chunkLineLimit);
            if (!line) {
                return !ended;
            }
            // A chunk extension after ';' is ignored: "1a;name=x" gives a chunk of 26 bytes.
            const std::optional<std::int64_t> size = hexadecimal(line->split(';').front().trimmed());
            if (!size) {
                fail(Failure::malformed, {});
                return false;
            }
            remaining = *size;
            // A zero-size chunk ends the data; the trailer lines that follow end at an empty line.
            stage = remaining == 0 ? Stage::trailer : Stage::chunkData;
            break;
        }
        case Stage::chunkData: {
            if (pending.isEmpty()) {
                return true;
            }
            const qsizetype count = std::min<qsizetype>(pending.size(), remaining);
            if (!deliverBody(count)) {
                return false;
            }
            remaining -= count;
            if (remaining == 0) {
                stage = Stage::chunkEnd;
            }
            break;
        }
        case Stage::chunkEnd: {
            const std::optional<QByteArray> line = takeLine(chunkLineLimit);
            if (!line) {
                return !ended;
            }
            // Each chunk's data must be followed by an empty line.
            if (!line->isEmpty()) {
                fail(Failure::malformed, {});
                return false;
            }
            stage = Stage::chunkSize;
            break;
        }
        case Stage::trailer: {
            const std::optional<QByteArray> line = takeLine(lineSizeLimit);
            if (!line) {
                return !ended;
            }
            if (line->isEmpty()) {
                finish();
                return false;
            }
            if (!countHeaderLine()) {
                return false;
            }
            break;
        }
        case Stage::done:
            return false;
        }
    }
    return false;
}

bool BoundedHttpGet::tunnelHeaderEnded()
{
    headerLines = 0;
    // An interim 1xx from the proxy is followed by another status line.
    if (tunnelStatus >= 100 && tunnelStatus <= 199) {
        stage = Stage::tunnelStatusLine;
        return true;
    }
    if (tunnelStatus < 200 || tunnelStatus > 299) {
        fail(Failure::connection,
            "The proxy " + proxy->host.toStdString() + ":" + std::to_string(proxy->port) + " refused the connection to "
                + hostText(target).toStdString() + ":" + std::to_string(target.port(443)) + " (HTTP "
                + std::to_string(tunnelStatus) + ")");
        return false;
    }
    // The proxy says nothing more until the server's TLS begins.
    if (!pending.isEmpty()) {
        fail(Failure::malformed, {});
        return false;
    }
    // The server's answer gets the same bounds as if there were no proxy.
    received = 0;
    headerBytes = 0;
    stage = Stage::statusLine;
    auto* secure = qobject_cast<QSslSocket*>(socket.data());
    secure->setPeerVerifyName(target.host());
    // False stops parsing until the handshake completes; the encrypted signal then sends the GET
    // through the tunnel.
    secure->startClientEncryption();
    return false;
}

bool BoundedHttpGet::countHeaderLine()
{
    if (++headerLines > headerLineLimit) {
        fail(Failure::oversizedHeader, {});
        return false;
    }
    return true;
}

bool BoundedHttpGet::headerLine(const QByteArray& line)
{
    if (!countHeaderLine()) {
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // colon <= 0 covers both a line without a colon and one with an empty field name.
    if (colon <= 0) {
        // A folded continuation or a stray line; neither names a field this client reads.
        return true;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        const std::optional<std::int64_t> length = decimal(value);
        // Repeated Content-Length headers must agree; a differing value fails the request as
        // malformed.
        if (!length || (head.contentLength && *head.contentLength != *length)) {
            fail(Failure::malformed, {});
            return false;
        }
        head.contentLength = length;
    } else if (name == "transfer-encoding") {
        // Any transfer-encoding value containing "chunked" selects chunked reading, and a later
        // such header overrides an earlier one.
        chunked = value.toLower().contains("chunked");
    } else if (name == "location") {
        head.location = value;
    }
    return true;
}

bool BoundedHttpGet::headerEnded()
{
    headerLines = 0;
    if (head.status >= 100 && head.status <= 199) {
        // An interim answer; the real one follows on the same connection.
        stage = Stage::statusLine;
        return true;
    }
    // Chunked framing takes precedence, so the head passed to the handler shows no length.
    if (chunked) {
        head.contentLength.reset();
    }
    if (handlers.head) {
        handlers.head(head);
    }
    if (ended) {
        return false;
    }
    // 204, 304 and an explicit zero length carry no body, so the request finishes right after the
    // head handler.
    if (head.status == 204 || head.status == 304 || (!chunked && head.contentLength == 0)) {
        finish();
        return false;
    }
    if (chunked) {
        stage = Stage::chunkSize;
    } else {
        stage = Stage::body;
        // -1 marks a body that runs until the connection closes.
        remaining = head.contentLength.value_or(-1);
    }
    return true;
}

bool BoundedHttpGet::deliverBody(qsizetype count)
{
    // The bytes leave pending before the handler runs, so a handler that ends the request leaves
    // nothing to be delivered twice.
    const QByteArray bytes = pending.left(count);
    pending.remove(0, count);
    if (handlers.body) {
        handlers.body(bytes);
    }
    return !ended;
}

void BoundedHttpGet::finish()
{
    ended = true;
    stage = Stage::done;
    close();
    // A copy: the handler may end the request's owner, and with it these handlers.
    if (const auto finished = handlers.finished) {
        finished();
    }
}

void BoundedHttpGet::fail(Failure failure, std::string text)
{
    ended = true;
    stage = Stage::done;
    close();
    if (const auto failed = handlers.failed) {
        failed(failure, std::move(text));
    }
}

void BoundedHttpGet::close()
{
    // The member is cleared and the signals disconnected before abort, so the abort's own
    // disconnected or error signal cannot re-enter this object; deleteLater lets close run inside
    // one of the socket's own signals, and a second call finds no socket and does nothing.
    if (QTcpSocket* open = socket) {
        socket = nullptr;
        disconnect(open, nullptr, this, nullptr);
        open->abort();
        open->deleteLater();
    }
}

} // namespace tavrik
