/*
 * Follows BlueZ over the D-Bus system bus and turns what it learns into a BleManagerState and its
 * reason. The constructor either settles at once when the bus socket is missing or defers watchBus
 * to the event loop. watchBus subscribes to BlueZ's owner changes, object-manager signals and
 * property signals, then refresh asks GetManagedObjects for the full adapter list. Every handler
 * edits the shared adapters map, the answered flag and the unreachable reason, then calls update,
 * which derives the pair through reading and runs onChange only when it differs from the last pair
 * reported.
 */
#include "TavrikPlatform/Bluetooth/BluezAdapterWatcher.hpp"

#include "TavrikPlatform/Bluetooth/BluezObjects.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <tuple>

namespace tavrik {

namespace {
const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Whether the system bus's address is a socket file that is not there, so that D-Bus refuses at
// once, without talking to anything. Addresses of any other kind count as present.
bool systemBusSocketMissing()
{
    QStringList paths;
    // Without the variable, the two usual socket paths are checked.
    if (!qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")) {
        // D-Bus's own default; /var/run is /run on current systems, but not on every one.
        paths = { QStringLiteral("/run/dbus/system_bus_socket"), QStringLiteral("/var/run/dbus/system_bus_socket") };
    } else {
        const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Only a single unix: address is inspected; a list of addresses separated by ';', or any
        // other transport, counts as present.
        if (!address.startsWith("unix:") || address.contains(';')) {
            return false;
        }
        // mid(5) drops "unix:"; of the comma-separated key=value pairs, only path= values are
        // kept, percent-decoded into file names.
        for (const QByteArray& pair : address.mid(5).split(',')) {
            if (pair.startsWith("path=")) {
                paths << QFile::decodeName(QByteArray::fromPercentEncoding(pair.mid(5)));
            }
        }
    }
    // An address with no path= entry (an abstract socket, say) gives an empty list and so counts
    // as present.
    return !paths.isEmpty()
        && std::none_of(paths.begin(), paths.end(), [](const QString& path) { return QFileInfo::exists(path); });
}
} // namespace

BluezAdapterWatcher::BluezAdapterWatcher(std::function<void()> onChange, QObject* parent)
    : QObject(parent)
    , onChange(std::move(onChange))
{
    // Without the bus's socket, D-Bus says at once that there is no bus, and the window shows why
    // from its first frame. The change is still reported from the loop, as BlueZ's answer would be.
    if (systemBusSocketMissing() && !QDBusConnection::systemBus().isConnected()) {
        // answered must be set, or reading would still give unknown instead of the no-bus reason.
        answered = true;
        unreachable = BleUnavailableReason::noSystemBus;
        // current and reason are assigned directly instead of through update, so onChange never
        // runs inside the constructor; the single shot reports it from the loop.
        std::tie(current, reason) = reading();
        QTimer::singleShot(0, this, [this] { this->onChange(); });
        return;
    }
    // Otherwise the system bus is reached from the loop, not here: connecting to it talks D-Bus,
    // which would hold up the program's first window. Until then the state is unknown, as it is
    // while BlueZ's first answer is awaited.
    QTimer::singleShot(0, this, [this] { watchBus(); });
}

void BluezAdapterWatcher::watchBus()
{
    // Held in an optional because the connection is only made here, on the loop.
    bus = QDBusConnection::systemBus();
    if (!bus->isConnected()) {
        // No system bus: nothing to watch.
        answered = true;
        unreachable = BleUnavailableReason::noSystemBus;
        update();
        return;
    }
    serviceWatcher = new QDBusServiceWatcher(bluezService, *bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { refresh(); });
    // bluetoothd going away drops every adapter known so far; its return triggers a fresh refresh.
    connect(serviceWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        forgetAll();
        unreachable = BleUnavailableReason::bluezNotRunning;
        update();
    });
    bus->connect(bluezService, QStringLiteral("/"), objectManagerInterface, QStringLiteral("InterfacesAdded"), this,
        SLOT(interfacesAdded(QDBusMessage)));
    bus->connect(bluezService, QStringLiteral("/"), objectManagerInterface, QStringLiteral("InterfacesRemoved"), this,
        SLOT(interfacesRemoved(QDBusMessage)));
    // Signals from every path of the service arrive here; propertiesChanged keeps only adapter
    // interfaces on known paths.
    bus->connect(bluezService, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(propertiesChanged(QDBusMessage)));
    refresh();
}

void BluezAdapterWatcher::refresh()
{
    // Each refresh bumps the generation, so only the latest call's reply is applied. For example,
    // a serviceRegistered arriving while an earlier GetManagedObjects is pending makes the earlier
    // reply stale.
    const int generation = ++refreshGeneration;
    auto call = QDBusMessage::createMethodCall(
        bluezService, QStringLiteral("/"), objectManagerInterface, QStringLiteral("GetManagedObjects"));
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != refreshGeneration) {
            return;
        }
        answered = true;
        const QDBusMessage reply = watcher->reply();
        // The reply replaces the adapter map wholesale rather than merging into it.
        forgetAll();
        unreachable = BleUnavailableReason::none;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // AccessDenied maps to accessDenied; any other error name is taken as BlueZ not
            // running.
            unreachable = reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")
                ? BleUnavailableReason::accessDenied
                : BleUnavailableReason::bluezNotRunning;
        }
        // A reply that is neither an error nor well formed leaves the map empty and unreachable
        // none, which reading reports as noAdapter.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().constFirst().metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto objects = readBluezObjects(reply.arguments().constFirst().value<QDBusArgument>());
            for (auto object = objects.begin(); object != objects.end(); ++object) {
                const auto adapter = object->find(bluezAdapterInterface);
                if (adapter != object->end()) {
                    adapters.insert(object.key(), adapter->value(QStringLiteral("Powered")).toBool());
                }
            }
        }
        update();
    });
}

void BluezAdapterWatcher::forgetAll()
{
    adapters.clear();
}

void BluezAdapterWatcher::interfacesAdded(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(1).metaType() != QMetaType::fromType<QDBusArgument>()) {
        return;
    }
    const auto path = arguments.at(0).value<QDBusObjectPath>().path();
    const auto interfaces = readBluezInterfaces(arguments.at(1).value<QDBusArgument>());
    const auto adapter = interfaces.find(bluezAdapterInterface);
    if (adapter == interfaces.end()) {
        return;
    }
    adapters.insert(path, adapter->value(QStringLiteral("Powered")).toBool());
    // An adapter appearing shows that BlueZ answers, which clears any earlier unreachable reason.
    unreachable = BleUnavailableReason::none;
    update();
}

void BluezAdapterWatcher::interfacesRemoved(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    if (arguments.size() < 2) {
        return;
    }
    const auto path = arguments.at(0).value<QDBusObjectPath>().path();
    // Only the removal of a known adapter path changes the state.
    if (arguments.at(1).toStringList().contains(bluezAdapterInterface) && adapters.remove(path) > 0) {
        update();
    }
}

void BluezAdapterWatcher::propertiesChanged(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != bluezAdapterInterface) {
        return;
    }
    const auto adapter = adapters.find(message.path());
    const auto changed = readPropertyMap(arguments.at(1));
    // Changes for paths not yet in the map, or without Powered, are ignored.
    if (adapter == adapters.end() || !changed.contains(QStringLiteral("Powered"))) {
        return;
    }
    *adapter = changed.value(QStringLiteral("Powered")).toBool();
    update();
}

std::pair<BleManagerState, BleUnavailableReason> BluezAdapterWatcher::reading() const
{
    // Before any answer, the pair stays unknown and none.
    BleManagerState state = BleManagerState::unknown;
    BleUnavailableReason why = BleUnavailableReason::none;
    if (answered && unreachable != BleUnavailableReason::none) {
        why = unreachable;
        // accessDenied gives unauthorized; noSystemBus and bluezNotRunning give unsupported.
        state = why == BleUnavailableReason::accessDenied ? BleManagerState::unauthorized : BleManagerState::unsupported;
    } else if (answered) {
        state = BleManagerState::unsupported;
        why = BleUnavailableReason::noAdapter;
        if (!adapters.isEmpty()) {
            state = BleManagerState::poweredOff;
            why = BleUnavailableReason::adapterOff;
            // Any one powered adapter is enough. For example, {hci0: off, hci1: on} gives
            // poweredOn; all off gives poweredOff/adapterOff; an empty map gives
            // unsupported/noAdapter.
            for (const bool powered : adapters) {
                if (powered) {
                    state = BleManagerState::poweredOn;
                    why = BleUnavailableReason::none;
                }
            }
        }
    }
    return { state, why };
}

void BluezAdapterWatcher::update()
{
    const auto [state, why] = reading();
    // Repeated signals that leave the pair unchanged do not call onChange again.
    if (state == current && why == reason) {
        return;
    }
    current = state;
    reason = why;
    onChange();
}

} // namespace tavrik
