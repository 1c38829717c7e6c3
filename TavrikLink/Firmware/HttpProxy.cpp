#include "TavrikLink/Firmware/HttpProxy.hpp"

#include <QHostAddress>

#include <stdexcept>

namespace tavrik {

namespace {

constexpr quint16 defaultProxyPort = 1080;

QByteArray firstSet(
    const HttpProxy::Environment& environment, std::initializer_list<const char*> names, const char** chosen = nullptr)
{
    for (const char* name : names) {
        QByteArray value = environment(name).trimmed();
        if (!value.isEmpty()) {
            if (chosen != nullptr) {
                *chosen = name;
            }
            return value;
        }
    }
    return {};
}

// Whether one no_proxy entry names the host: "*" every host, an address or a network
// ("10.0.0.0/8") the addresses in it, a name that host and every host under it (".example.com"
// and "example.com" alike); ":port" limits an entry to that port.
bool excludes(QString entry, const QString& host, int port)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty()) {
        return false;
    }
    if (entry == QLatin1String("*")) {
        return true;
    }
    const QHostAddress address(host);
    if (entry.contains(QLatin1Char('/'))) {
        const auto network = QHostAddress::parseSubnet(entry);
        return network.second >= 0 && !address.isNull() && address.isInSubnet(network);
    }
    // A port, unless the colon belongs to a bare IPv6 address.
    if (const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        colon > 0 && (entry.startsWith(QLatin1Char('[')) || entry.count(QLatin1Char(':')) == 1)) {
        bool numeric = false;
        const int entryPort = entry.mid(colon + 1).toInt(&numeric);
        if (numeric) {
            if (entryPort != port) {
                return false;
            }
            entry.truncate(colon);
        }
    }
    if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']'))) {
        entry = entry.mid(1, entry.size() - 2);
    }
    if (const QHostAddress entryAddress(entry); !entryAddress.isNull()) {
        return !address.isNull() && entryAddress.isEqual(address);
    }
    while (entry.startsWith(QLatin1String("*.")) || entry.startsWith(QLatin1Char('.'))) {
        entry.remove(0, entry.startsWith(QLatin1Char('.')) ? 1 : 2);
    }
    const QString name = host.toLower();
    return name == entry || name.endsWith(QLatin1Char('.') + entry);
}

} // namespace

QByteArray HttpProxy::processEnvironment(const char* name)
{
    return qgetenv(name);
}

std::optional<HttpProxy> HttpProxy::forUrl(const QUrl& url, const Environment& environment)
{
    const bool https = url.scheme() == QLatin1String("https");
    const char* variable = nullptr;
    // Only the lower-case http_proxy: HTTP_PROXY may be set by whoever sends a CGI program a
    // "Proxy:" header.
    QByteArray value = https ? firstSet(environment, { "https_proxy", "HTTPS_PROXY" }, &variable)
                             : firstSet(environment, { "http_proxy" }, &variable);
    if (value.isEmpty()) {
        value = firstSet(environment, { "all_proxy", "ALL_PROXY" }, &variable);
    }
    if (value.isEmpty() && https) {
        // Qt's own proxy lookup, which these lookups went through before, falls back to http_proxy:
        // a desktop that names only that one keeps reaching the release host through it.
        value = firstSet(environment, { "http_proxy" }, &variable);
    }
    if (value.isEmpty()) {
        return std::nullopt;
    }
    const int port = url.port(https ? 443 : 80);
    for (const QByteArray& entry : firstSet(environment, { "no_proxy", "NO_PROXY" }).split(',')) {
        if (excludes(QString::fromLocal8Bit(entry), url.host(), port)) {
            return std::nullopt;
        }
    }

    const QString text = QString::fromLocal8Bit(value);
    const QUrl address(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    if (!address.isValid() || address.host().isEmpty() || address.scheme().toLower() != QLatin1String("http")) {
        // Never the password in a message.
        const QString shown = address.isValid() ? address.toString(QUrl::RemoveUserInfo) : QString();
        throw std::runtime_error("The proxy in " + std::string(variable) + " is not an HTTP proxy"
            + (shown.isEmpty() ? std::string() : ": " + shown.toStdString()));
    }
    HttpProxy proxy { address.host(), static_cast<quint16>(address.port(defaultProxyPort)), {} };
    if (!address.userName().isEmpty()) {
        proxy.authorization = "Basic "
            + (address.userName(QUrl::FullyDecoded) + QLatin1Char(':') + address.password(QUrl::FullyDecoded))
                  .toUtf8()
                  .toBase64();
    }
    return proxy;
}

} // namespace tavrik
