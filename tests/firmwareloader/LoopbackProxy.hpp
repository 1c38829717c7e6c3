#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <vector>

namespace tavrik::test {

// An HTTP proxy on 127.0.0.1 in front of one test server on 127.0.0.1 (`upstreamPort`), whatever
// host a request names. It takes "CONNECT host:port" and then ends the TLS itself, with `tls`'s
// certificate, and takes a plain request in absolute form ("GET http://host/path"), handing the
// server the path. It records each request line and Proxy-Authorization it was sent; `answer`
// makes it refuse a CONNECT instead, or answer one with a header that never ends.
class LoopbackProxy final : public QObject {
public:
    enum class Answer { tunnel, refuse, endlessHeader };

    LoopbackProxy(quint16 upstreamPort, QSslConfiguration tls)
        : upstreamPort(upstreamPort)
        , tls(std::move(tls))
    {
        server.setProxy(QNetworkProxy::NoProxy);
        server.onConnection = [this](QSslSocket* client) { accept(client); };
        server.listen(QHostAddress::LocalHost, 0);
    }

    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(server.serverPort()); }
    const std::vector<QByteArray>& requestLines() const { return lines; }
    const std::vector<QByteArray>& authorizations() const { return credentials; }
    // Bytes of never-ending headers written before the client hung up.
    qint64 endlessBytesWritten() const { return endless; }

    Answer answer = Answer::tunnel;

private:
    // Hands out its connections as TLS sockets, still plain, so a tunnel can start TLS on them.
    class Server final : public QTcpServer {
    public:
        std::function<void(QSslSocket*)> onConnection;

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            auto* client = new QSslSocket(this);
            if (client->setSocketDescriptor(descriptor)) {
                onConnection(client);
            } else {
                delete client;
            }
        }
    };

    void accept(QSslSocket* client)
    {
        auto* head = new QByteArray;
        connect(client, &QObject::destroyed, this, [head] { delete head; });
        connect(client, &QSslSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QSslSocket::readyRead, this, [this, client, head] {
            if (client->property("piped").toBool()) {
                return;
            }
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end >= 0) {
                requestArrived(client, head->left(end + 4), head->mid(end + 4));
            }
        });
    }

    void requestArrived(QSslSocket* client, QByteArray head, const QByteArray& rest)
    {
        client->setProperty("piped", true);
        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        lines.push_back(requestLine);
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("proxy-authorization:")) {
                credentials.push_back(line.mid(line.indexOf(':') + 1).trimmed());
            }
        }
        if (requestLine.startsWith("CONNECT ")) {
            if (answer == Answer::refuse) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                              "realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            if (answer == Answer::endlessHeader) {
                client->write("HTTP/1.1 200 Connection established\r\n");
                connect(client, &QSslSocket::bytesWritten, this, [this, client] {
                    if (endless < (qint64 { 8 } << 20)) {
                        const QByteArray filler = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
                        endless += client->write(filler.repeated(16));
                    }
                });
                client->write("X-Filler: a\r\n");
                return;
            }
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            client->setSslConfiguration(tls);
            client->startServerEncryption();
            pipe(client, {});
            return;
        }
        // "GET http://host[:port]/path HTTP/1.1": the server is handed the path.
        const QList<QByteArray> parts = requestLine.split(' ');
        QByteArray target = parts.value(1);
        const qsizetype path = target.indexOf('/', target.indexOf("://") + 3);
        target = path < 0 ? QByteArray("/") : target.mid(path);
        head.replace(0, requestLine.size(), parts.value(0) + " " + target + " " + parts.value(2));
        pipe(client, head + rest);
    }

    void pipe(QSslSocket* client, const QByteArray& first)
    {
        auto* upstream = new QTcpSocket(client);
        upstream->setProxy(QNetworkProxy::NoProxy);
        const QPointer<QSslSocket> guard(client);
        connect(upstream, &QTcpSocket::connected, upstream, [upstream, first] { upstream->write(first); });
        connect(client, &QSslSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [guard] {
            if (guard) {
                guard->disconnectFromHost();
            }
        });
        upstream->connectToHost(QHostAddress::LocalHost, upstreamPort);
    }

    Server server;
    quint16 upstreamPort;
    QSslConfiguration tls;
    std::vector<QByteArray> lines;
    std::vector<QByteArray> credentials;
    qint64 endless = 0;
};

} // namespace tavrik::test
