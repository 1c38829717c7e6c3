#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tavrik {

// The HTTP proxy a request goes through, as the environment names it, by the rules command-line
// tools and desktop programs share: https_proxy (or HTTPS_PROXY) for an https URL, http_proxy for
// an http URL, all_proxy (or ALL_PROXY) for either when those are unset, and for https at last
// http_proxy, as Qt's own lookup does; none for a host that
// no_proxy (or NO_PROXY) names. A value is "host:port" or "http://[user:password@]host[:port]",
// port 1080 when none is given.
struct HttpProxy {
    QString host;
    quint16 port = 0;
    // "Basic ..." for a proxy address that carries a user name; empty otherwise.
    QByteArray authorization;

    bool operator==(const HttpProxy&) const = default;

    // The value of an environment variable; empty when unset.
    using Environment = std::function<QByteArray(const char* name)>;
    static QByteArray processEnvironment(const char* name);

    // None: straight to the host. Throws, with the user text, when the variable names a proxy of
    // another kind (SOCKS, or TLS to the proxy): going around it would not reach the network it
    // guards, and could reach one it keeps out.
    static std::optional<HttpProxy> forUrl(const QUrl& url, const Environment& environment = processEnvironment);
};

} // namespace tavrik
