#include "TavrikPlatform/Bluetooth/BluezAdapterWatcher.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace tavrik::test {
namespace {

// None of these addresses leads to a bus. Only a socket file that is missing is known for one
// before the loop runs (the window's first frame then says why nothing connects); the others are
// asked from the loop. Either way the change is reported from the loop, once.
TEST(BluezAdapterWatcher, WithoutASystemBusTheStateIsKnownAtOnceOnlyWhenItsSocketIsMissing)
{
    QTemporaryDir folder;
    // D-Bus addresses escape their values.
    const QByteArray missing = QFile::encodeName(folder.filePath(QStringLiteral("no system bus"))).toPercentEncoding("/");
    const QByteArray plainFile = QFile::encodeName(folder.filePath(QStringLiteral("not-a-socket")));
    QFile file(QFile::decodeName(plainFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char* name;
        QByteArray address;
        bool knownAtOnce;
    };
    const std::vector<Case> cases {
        { "a missing socket", "unix:path=" + missing, true },
        { "a missing socket and its bus's id", "unix:path=" + missing + ",guid=0123", true },
        { "a file that is no socket", "unix:path=" + plainFile, false },
        { "an abstract socket", "unix:abstract=tavrik-no-system-bus", false },
        { "several addresses", "unix:path=" + missing + ";unix:path=" + missing + "-2", false },
    };
    struct AddressRestorer {
        bool wasSet = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
        QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ~AddressRestorer()
        {
            if (wasSet) {
                qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
            } else {
                qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            }
        }
    } restorer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", c.address);
        int reports = 0;
        BluezAdapterWatcher watcher([&] { ++reports; });
        EXPECT_EQ(reports, 0);
        if (c.knownAtOnce) {
            EXPECT_EQ(watcher.state(), BleManagerState::unsupported);
            EXPECT_EQ(watcher.unavailableReason(), BleUnavailableReason::noSystemBus);
        } else {
            EXPECT_EQ(watcher.state(), BleManagerState::unknown);
        }
        ASSERT_TRUE(processEventsUntil([&] { return reports > 0; }));
        EXPECT_EQ(watcher.state(), BleManagerState::unsupported);
        EXPECT_EQ(watcher.unavailableReason(), BleUnavailableReason::noSystemBus);
        QCoreApplication::processEvents();
        EXPECT_EQ(reports, 1);
    }
}

} // namespace
} // namespace tavrik::test
