#include "TavrikLink/Firmware/FirmwareManifestLoader.hpp"
#include "TavrikLink/Firmware/HttpProxy.hpp"
#include "tests/firmwareloader/LoopbackProxy.hpp"
#include "tests/firmwareloader/ServedFirmware.hpp"
#include "tests/support/ManualScheduler.hpp"
#include "tests/support/qt/LoopbackHttpServer.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

using Variables = std::map<std::string, QByteArray>;

// Every proxy variable as given here, and unset otherwise, for as long as it lives.
class ProxyVariables {
public:
    explicit ProxyVariables(const Variables& values)
    {
        for (const char* name : names) {
            if (qEnvironmentVariableIsSet(name)) {
                saved[name] = qgetenv(name);
            }
            qunsetenv(name);
        }
        for (const auto& [name, value] : values) {
            qputenv(name.c_str(), value);
        }
    }
    ~ProxyVariables()
    {
        for (const char* name : names) {
            qunsetenv(name);
        }
        for (const auto& [name, value] : saved) {
            qputenv(name.c_str(), value);
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    static constexpr const char* names[]
        = { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" };
    Variables saved;
};

// The self-signed certificate for "firmware.test" (valid from 2000 to 9999) that the proxy's
// tunnels end with, trusted by this process's TLS for as long as this lives.
class TrustedTestCertificate {
public:
    TrustedTestCertificate()
        : previous(QSslConfiguration::defaultConfiguration())
    {
        QFile certificateFile(QStringLiteral(TAVRIK_TEST_FIXTURES "/tls/firmware.test.crt"));
        QFile keyFile(QStringLiteral(TAVRIK_TEST_FIXTURES "/tls/firmware.test.key"));
        EXPECT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(&certificateFile, QSsl::Pem);
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(certificate);
        server.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    ~TrustedTestCertificate() { QSslConfiguration::setDefaultConfiguration(previous); }
    TrustedTestCertificate(const TrustedTestCertificate&) = delete;
    TrustedTestCertificate& operator=(const TrustedTestCertificate&) = delete;

    // What a server presents it with.
    QSslConfiguration server;

private:
    QSslConfiguration previous;
};

const QByteArray& image = servedImage;

// The channel and release manifests and the image, served by `server` and, through the proxy, as
// if from "firmware.test".
struct ProxyFixture {
    ManualScheduler scheduler;
    TrustedTestCertificate certificate;
    LoopbackHttpServer server;
    LoopbackProxy proxy { static_cast<quint16>(QUrl(server.url("/")).port()), certificate.server };
    FirmwareManifestLoader loader { scheduler };

    ProxyFixture() { serveFirmware(server); }

    template <typename Result>
    Result wait(std::optional<Result>& slot)
    {
        return resultOnceArrived(scheduler, slot);
    }

    FirmwareManifestLoader::CatalogResult load(const std::string& channel)
    {
        std::optional<FirmwareManifestLoader::CatalogResult> result;
        loader.load(*Url::parse(channel), [&](FirmwareManifestLoader::CatalogResult r) { result = std::move(r); });
        return wait(result);
    }

    FirmwareManifestLoader::DataResult download(const FirmwareAsset& asset)
    {
        std::optional<FirmwareManifestLoader::DataResult> result;
        loader.validatedData(asset.url, asset.sizeBytes, asset.sha256,
            [&](FirmwareManifestLoader::DataResult r) { result = std::move(r); });
        return wait(result);
    }
};

TEST(FirmwareProxyTests, TheLookupAndTheDownloadGoThroughTheProxyTheEnvironmentNames)
{
    struct Case {
        const char* name;
        // "PROXY" stands for the proxy's address, "SERVER" for the server's.
        Variables variables;
        std::string channel;
        std::vector<QByteArray> requestLines;
        QByteArray authorization;
    };
    const std::vector<QByteArray> tunnels(3, "CONNECT firmware.test:443 HTTP/1.1");
    const std::vector<Case> cases {
        { "https_proxy", { { "https_proxy", "PROXY" }, { "http_proxy", "http://127.0.0.1:9" } },
            "https://firmware.test/channels/stable.json", tunnels, {} },
        { "HTTPS_PROXY", { { "HTTPS_PROXY", "PROXY" } }, "https://firmware.test/channels/stable.json", tunnels, {} },
        { "all_proxy", { { "all_proxy", "PROXY" } }, "https://firmware.test/channels/stable.json", tunnels, {} },
        { "http_proxy with a user", { { "http_proxy", "http://tavrik:s%40cret@PROXY" } },
            "http://firmware.test:8080/channels/stable.json",
            { "GET http://firmware.test:8080/channels/stable.json HTTP/1.1",
                "GET http://firmware.test:8080/releases/1.4.0.json HTTP/1.1",
                "GET http://firmware.test:8080/releases/fw.bin HTTP/1.1" },
            "Basic " + QByteArray("tavrik:s@cret").toBase64() },
        { "no_proxy",
            { { "http_proxy", "PROXY" }, { "https_proxy", "PROXY" }, { "no_proxy", "localhost, .example.com,127.0.0.1" } },
            "SERVER/channels/stable.json", {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyFixture fixture;
        Variables variables;
        for (auto [name, value] : c.variables) {
            value.replace("http://PROXY", fixture.proxy.address()).replace("PROXY", fixture.proxy.address().mid(7));
            variables[name] = value;
        }
        const ProxyVariables environment(variables);
        std::string channel = c.channel;
        if (channel.starts_with("SERVER")) {
            channel.replace(0, 6, fixture.server.url("").toStdString());
        }

        const FirmwareManifestLoader::CatalogResult result = fixture.load(channel);
        ASSERT_TRUE(result.catalog) << (result.error ? result.error->description : "");
        EXPECT_EQ(result.catalog->version, "1.4.0");
        const FirmwareManifestLoader::DataResult downloaded
            = fixture.download(result.catalog->asset(FirmwareHardwareTarget::m5StickC));
        ASSERT_TRUE(downloaded.data) << (downloaded.error ? downloaded.error->description : "");
        EXPECT_EQ(downloaded.data->size(), static_cast<std::size_t>(image.size()));

        EXPECT_EQ(fixture.proxy.requestLines(), c.requestLines);
        if (!c.authorization.isEmpty()) {
            EXPECT_EQ(fixture.proxy.authorizations(), std::vector<QByteArray>(c.requestLines.size(), c.authorization));
        }
    }
}

TEST(FirmwareProxyTests, AProxyIsHeldToTheBoundsOfAServerAndItsRefusalIsTold)
{
    struct Case {
        const char* name;
        LoopbackProxy::Answer answer;
        std::string proxy;
        std::string error;
    };
    const std::string channel = "https://firmware.test/channels/stable.json";
    const std::vector<Case> cases {
        { "refused", LoopbackProxy::Answer::refuse, "PROXY",
            "The proxy PROXY refused the connection to firmware.test:443 (HTTP 407)" },
        { "endless header", LoopbackProxy::Answer::endlessHeader, "PROXY",
            "Firmware server sent an oversized header: " + channel },
        { "not an HTTP proxy", LoopbackProxy::Answer::tunnel, "socks5://127.0.0.1:1080",
            "The proxy in https_proxy is not an HTTP proxy: socks5://127.0.0.1:1080" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyFixture fixture;
        fixture.proxy.answer = c.answer;
        const std::string address = fixture.proxy.address().mid(7).toStdString();
        std::string proxy = c.proxy;
        std::string error = c.error;
        for (std::string* text : { &proxy, &error }) {
            if (const auto at = text->find("PROXY"); at != std::string::npos) {
                text->replace(at, 5, address);
            }
        }
        const ProxyVariables environment({ { "https_proxy", QByteArray::fromStdString(proxy) } });
        const FirmwareManifestLoader::CatalogResult result = fixture.load(channel);
        ASSERT_FALSE(result.catalog);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->description, error);
    }
}

TEST(HttpProxyTests, FollowsTheEnvironmentAsDesktopProgramsDo)
{
    struct Case {
        const char* name;
        Variables variables;
        const char* url;
        std::optional<HttpProxy> proxy;
    };
    const HttpProxy squid { QStringLiteral("proxy.lan"), 3128, {} };
    const Variables both { { "https_proxy", "http://proxy.lan:3128" }, { "http_proxy", "proxy.lan:3128" } };
    const auto withNoProxy = [&](const QByteArray& noProxy) {
        Variables variables = both;
        variables["no_proxy"] = noProxy;
        return variables;
    };
    const std::vector<Case> cases {
        { "nothing set", {}, "https://firmware.test/a", std::nullopt },
        { "https_proxy", both, "https://firmware.test/a", squid },
        { "http_proxy without a scheme", both, "http://firmware.test/a", squid },
        { "http_proxy serves https when nothing else is set", { { "http_proxy", "proxy.lan:3128" } },
            "https://firmware.test/a", squid },
        { "all_proxy before http_proxy for https", { { "http_proxy", "other:1" }, { "all_proxy", "proxy.lan:3128" } },
            "https://firmware.test/a", squid },
        { "HTTP_PROXY is not read", { { "HTTP_PROXY", "proxy.lan:3128" } }, "http://firmware.test/a", std::nullopt },
        { "the specific one first", { { "https_proxy", "proxy.lan:3128" }, { "all_proxy", "other:1" } },
            "https://firmware.test/a", squid },
        { "no port", { { "https_proxy", "http://proxy.lan/" } }, "https://firmware.test/a",
            HttpProxy { QStringLiteral("proxy.lan"), 1080, {} } },
        { "a user", { { "HTTPS_PROXY", "http://me%3Aself:pass@proxy.lan:3128" } }, "https://firmware.test/a",
            HttpProxy { QStringLiteral("proxy.lan"), 3128, "Basic " + QByteArray("me:self:pass").toBase64() } },
        { "no_proxy names the host", withNoProxy("example.com,firmware.test"), "https://firmware.test/a", std::nullopt },
        { "no_proxy names a parent domain", withNoProxy(".test"), "https://updates.firmware.test/a", std::nullopt },
        { "no_proxy is not a suffix of names", withNoProxy("ware.test"), "https://firmware.test/a", squid },
        { "NO_PROXY", { { "https_proxy", "proxy.lan:3128" }, { "NO_PROXY", "*.firmware.test" } },
            "https://cdn.firmware.test/a", std::nullopt },
        { "no_proxy everything", withNoProxy("*"), "http://firmware.test/a", std::nullopt },
        { "no_proxy a network", withNoProxy("10.0.0.0/8"), "http://10.1.2.3/a", std::nullopt },
        { "no_proxy another network", withNoProxy("10.0.0.0/8"), "http://192.168.1.2/a", squid },
        { "no_proxy an IPv6 address", withNoProxy("[::1]"), "http://[::1]:8080/a", std::nullopt },
        { "no_proxy a port", withNoProxy("firmware.test:8443"), "https://firmware.test:8443/a", std::nullopt },
        { "no_proxy another port", withNoProxy("firmware.test:8443"), "https://firmware.test/a", squid },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto environment = [&](const char* name) {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? QByteArray() : found->second;
        };
        EXPECT_EQ(HttpProxy::forUrl(QUrl(QString::fromLatin1(c.url)), environment), c.proxy);
    }

    // A proxy of another kind is never gone around, and its password never shown.
    const Variables socks { { "all_proxy", "socks5h://me:secret@proxy.lan:1080" } };
    try {
        HttpProxy::forUrl(QUrl(QStringLiteral("https://firmware.test/a")),
            [&](const char* name) { return socks.contains(name) ? socks.at(name) : QByteArray(); });
        ADD_FAILURE() << "a SOCKS proxy was taken for an HTTP one";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The proxy in all_proxy is not an HTTP proxy: socks5h://proxy.lan:1080");
    }
}

} // namespace
} // namespace tavrik::test
