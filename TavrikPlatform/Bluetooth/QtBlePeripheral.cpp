/*
 * Wraps one BLE device for the delegate API. A connect first asks BlueZ over D-Bus for the
 * device's object path and calls its Connect, then hands the link to a Qt QLowEnergyController,
 * with a scheduler timer bounding the whole attempt. linkGeneration and gattGeneration are bumped
 * whenever the link or GATT state is torn down, so D-Bus replies from an earlier state are dropped
 * in callBluez. Delegate callbacks are queued through the event queue, while linkEvents callbacks
 * run at once. Services come from the controller, and each service's characteristics come from a
 * QLowEnergyService object plus the matching BlueZ object paths.
 */
#include "TavrikPlatform/Bluetooth/QtBlePeripheral.hpp"

#include "TavrikPlatform/Bluetooth/BluezObjects.hpp"
#include "TavrikPlatform/Bluetooth/QtBleUuid.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLowEnergyDescriptor>

#include <algorithm>

namespace tavrik {

namespace {

// NoError and UnknownError leave the switch without returning, so they get the generic text at the
// end.
std::string controllerErrorText(QLowEnergyController::Error error)
{
    switch (error) {
    case QLowEnergyController::UnknownRemoteDeviceError:
        return "The device is no longer known to Bluetooth";
    case QLowEnergyController::NetworkError:
        return "Bluetooth I/O error";
    case QLowEnergyController::InvalidBluetoothAdapterError:
        return "Bluetooth adapter not available";
    case QLowEnergyController::ConnectionError:
        return "Connection error";
    case QLowEnergyController::AdvertisingError:
        return "Advertising error";
    case QLowEnergyController::RemoteHostClosedError:
        return "The device closed the connection";
    case QLowEnergyController::AuthorizationError:
        return "Bluetooth authorization failed";
    case QLowEnergyController::MissingPermissionsError:
        return "Bluetooth permission missing";
    case QLowEnergyController::NoError:
    case QLowEnergyController::UnknownError:
        break;
    }
    return "Unknown Bluetooth error";
}

} // namespace

// Every error built here has code 0; controllerError gives a remote close its own code afterwards.
BleError QtBlePeripheral::failure(const std::string& description)
{
    return BleError { description, 0 };
}

QtBlePeripheral::QtBlePeripheral(
    const QBluetoothDeviceInfo& info, Scheduler& scheduler, std::shared_ptr<BleEventQueue> events, Logger logger)
    : info(info)
    , scheduler(scheduler)
    , events(std::move(events))
    , logger(std::move(logger))
{
}

QtBlePeripheral::~QtBlePeripheral()
{
    // The timer's callback captures this, so it is cancelled before the object goes away.
    scheduler.cancel(connectTimer);
    releaseController();
}

std::string QtBlePeripheral::identifier() const
{
    return info.address().toString().toStdString();
}

std::optional<std::string> QtBlePeripheral::name() const
{
    if (info.name().isEmpty()) {
        return std::nullopt;
    }
    return info.name().toStdString();
}

void QtBlePeripheral::setDelegate(BlePeripheralDelegate* newDelegate)
{
    delegate = newDelegate;
}

void QtBlePeripheral::updateInfo(const QBluetoothDeviceInfo& newInfo)
{
    // Only an idle peripheral takes new info, so the address used for the BlueZ lookup and the
    // controller stays fixed for a whole attempt.
    if (link == Link::idle) {
        info = newInfo;
    }
}

void QtBlePeripheral::setLinkEvents(LinkEvents newEvents)
{
    linkEvents = std::move(newEvents);
}

void QtBlePeripheral::post(std::function<void(BlePeripheralDelegate&)> call)
{
    // The delegate is checked when the queued call runs, not when it is posted, so clearing it
    // with setDelegate(nullptr) drops calls still waiting in the queue.
    events->post(lifetime, [this, call = std::move(call)] {
        if (delegate) {
            call(*delegate);
        }
    });
}

// Link

void QtBlePeripheral::callBluez(const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments, std::function<void(const QDBusMessage&)> handle, bool untilLinkChanges)
{
    auto call = QDBusMessage::createMethodCall(bluezService, path, interface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    // Generations are captured now and compared when the reply lands. For example, if closeLink
    // raises linkGeneration from 3 to 4 before the reply arrives, handle never runs.
    const int link = linkGeneration;
    const int gatt = gattGeneration;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, watcher, link, gatt, untilLinkChanges, handle = std::move(handle)] {
            // The watcher is deleted later because this runs inside its own finished signal.
            watcher->deleteLater();
            // With untilLinkChanges, a reply survives resetGatt and is dropped only by a new link
            // generation.
            if (link == linkGeneration && (untilLinkChanges || gatt == gattGeneration)) {
                handle(watcher->reply());
            }
        });
}

void QtBlePeripheral::connectLink(std::chrono::milliseconds timeout)
{
    // A call while connecting or connected does nothing, so a running attempt and its timer are
    // never restarted.
    if (link != Link::idle) {
        return;
    }
    link = Link::connecting;
    linkError.reset();
    // Any reply still pending from an earlier attempt is ignored from here on.
    ++linkGeneration;
    // BlueZ may never resolve a connection and Qt has no bound of its own.
    connectTimer = scheduler.schedule(timeout, [this] {
        // The handle is cleared first, so the cancel inside closeLink is given no stale handle.
        connectTimer = Scheduler::invalidHandle;
        connectTimedOut();
    });
    // BlueZ is asked first, so that a refusal keeps its name (a lost pairing must be told apart).
    callBluez(
        QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"),
        {},
        [this](const QDBusMessage& reply) {
            // The device path is looked up by address in BlueZ's object list; an empty path means
            // BlueZ no longer lists the device.
            bluezDevice = bluezDevicePath(readManagedObjectsReply(reply), info.address().toString());
            if (bluezDevice.isEmpty()) {
                failConnect(failure("The device is no longer known to Bluetooth"));
                return;
            }
            // This lets closeLink tell BlueZ to disconnect if the attempt is abandoned before
            // Connect answers.
            bluezConnectPending = true;
            callBluez(
                bluezDevice, bluezDeviceInterface, QStringLiteral("Connect"), {},
                [this](const QDBusMessage& connected) { connectionRequested(connected); }, true);
        },
        true);
}

void QtBlePeripheral::connectionRequested(const QDBusMessage& reply)
{
    // Connect has answered, so there is nothing left for closeLink to undo, whatever the link
    // state is now.
    bluezConnectPending = false;
    if (link != Link::connecting) {
        return;
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The BlueZ error name is kept, so a refusal such as a lost pairing can be told apart.
        failConnect(bleErrorFromBluez(reply.errorName(), reply.errorMessage()));
        return;
    }
    startQtConnection();
}

// BlueZ holds the link (or will once services resolve): Qt takes it over from here.
void QtBlePeripheral::startQtConnection()
{
    // The controller is parented to this, and every signal is wired before connectToDevice so that
    // none is missed.
    controller = QLowEnergyController::createCentral(info, this);
    connect(controller, &QLowEnergyController::connected, this, &QtBlePeripheral::controllerConnected);
    connect(controller, &QLowEnergyController::disconnected, this, &QtBlePeripheral::controllerDisconnected);
    connect(controller, &QLowEnergyController::errorOccurred, this, &QtBlePeripheral::controllerError);
    connect(controller, &QLowEnergyController::discoveryFinished, this, &QtBlePeripheral::servicesDiscovered);
    controller->connectToDevice();
}

void QtBlePeripheral::failConnect(const BleError& error)
{
    // The link is idle before the callback runs, so the callback may call connectLink again.
    closeLink();
    if (linkEvents.failedToConnect) {
        linkEvents.failedToConnect(error);
    }
}

void QtBlePeripheral::closeLink()
{
    scheduler.cancel(connectTimer);
    connectTimer = Scheduler::invalidHandle;
    // Only a Connect sent but not yet answered is undone; once it answers, the controller owns the
    // link.
    if (bluezConnectPending && !bluezDevice.isEmpty()) {
        // Qt never saw this connect: BlueZ is told to give it up.
        auto call = QDBusMessage::createMethodCall(
            bluezService, bluezDevice, bluezDeviceInterface, QStringLiteral("Disconnect"));
        // This call is fire-and-forget: its reply is not watched.
        QDBusConnection::systemBus().asyncCall(call);
    }
    bluezConnectPending = false;
    bluezDevice.clear();
    // The generation is bumped before the controller is released, so callbacks of D-Bus calls
    // still in flight never see the half-torn state.
    ++linkGeneration;
    releaseController();
    resetGatt();
    link = Link::idle;
}

void QtBlePeripheral::connectTimedOut()
{
    // The callback is ignored unless the link is still connecting.
    if (link != Link::connecting) {
        return;
    }
    logger("Bluetooth connection to " + identifier() + " timed out");
    failConnect(failure("Connection timed out"));
}

void QtBlePeripheral::controllerConnected()
{
    if (link != Link::connecting) {
        return;
    }
    scheduler.cancel(connectTimer);
    connectTimer = Scheduler::invalidHandle;
    link = Link::connected;
    // GATT state is cleared at the start of each link, and the later bump of gattGeneration drops
    // replies from an earlier link's GATT calls.
    resetGatt();
    // The empty path matches PropertiesChanged from any BlueZ object; releaseController removes
    // the match with the same arguments, so the two calls must stay identical.
    QDBusConnection::systemBus().connect(bluezService, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this, SLOT(bluezPropertiesChanged(QDBusMessage)));
    readMtu();
    if (linkEvents.connected) {
        linkEvents.connected();
    }
}

void QtBlePeripheral::controllerError(QLowEnergyController::Error controllerError)
{
    const auto text = controllerErrorText(controllerError);
    logger("Bluetooth error from " + identifier() + ": " + text);
    // While connecting, an error ends the attempt at once; once connected, it only becomes the
    // reason the disconnect carries.
    if (link == Link::connecting) {
        failConnect(failure(text));
    } else if (link == Link::connected) {
        // The disconnect that follows carries it.
        linkError = failure(text);
        if (controllerError == QLowEnergyController::RemoteHostClosedError) {
            // A remote close gets bleErrorPeripheralDisconnected instead of code 0.
            linkError->code = bleErrorPeripheralDisconnected;
        }
        // If the controller is already unconnected, the disconnect is handled here. closeLink then
        // disconnects the controller's signals, so no second disconnect runs.
        if (controller && controller->state() == QLowEnergyController::UnconnectedState) {
            controllerDisconnected();
        }
    }
}

void QtBlePeripheral::controllerDisconnected()
{
    if (link == Link::connecting) {
        failConnect(failure("The device closed the connection"));
        return;
    }
    if (link != Link::connected) {
        return;
    }
    // The reason is nullopt when no error came before the disconnect, because connectLink resets
    // linkError for each attempt.
    const auto reason = linkError;
    closeLink();
    if (linkEvents.disconnected) {
        linkEvents.disconnected(reason);
    }
}

void QtBlePeripheral::releaseController()
{
    QDBusConnection::systemBus().disconnect(bluezService, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this, SLOT(bluezPropertiesChanged(QDBusMessage)));
    // Service objects are disconnected from this first, so none of their signals reach this object
    // while they wait for deleteLater.
    for (auto& [uuid, state] : serviceStates) {
        if (state.object) {
            state.object->disconnect(this);
            state.object->deleteLater();
        }
    }
    serviceStates.clear();
    if (!controller) {
        return;
    }
    // The controller's signals are cut before disconnectFromDevice, so the disconnect it causes is
    // not handled again here.
    controller->disconnect(this);
    if (controller->state() != QLowEnergyController::UnconnectedState) {
        // Also tells BlueZ to give up a connect still in progress.
        controller->disconnectFromDevice();
    }
    controller->deleteLater();
    controller = nullptr;
}

void QtBlePeripheral::resetGatt()
{
    // This drops replies from GATT calls made without untilLinkChanges, such as the characteristic
    // path lookup.
    ++gattGeneration;
    wantedServices.clear();
    discoveringServices = false;
    discoveredServices.reset();
    notifying.clear();
    characteristicPaths.clear();
    mtu = 0;
}

// Services and characteristics

void QtBlePeripheral::discoverServices(const std::vector<Uuid>& serviceUuids)
{
    // An empty list asks for every service. The list is stored before the checks, so a discovery
    // already running filters by the latest request.
    wantedServices = serviceUuids;
    if (link != Link::connected || !controller) {
        post([this](BlePeripheralDelegate& d) { d.peripheralDidDiscoverServices(*this, failure("Not connected")); });
        return;
    }
    // If the controller has already discovered services, the result is answered from them without
    // a new discovery.
    if (controller->state() == QLowEnergyController::DiscoveredState) {
        servicesDiscovered();
        return;
    }
    // This flag stops a second discoverServices on the controller while one is already running.
    if (!discoveringServices) {
        discoveringServices = true;
        controller->discoverServices();
    }
}

void QtBlePeripheral::servicesDiscovered()
{
    if (link != Link::connected || !controller) {
        return;
    }
    discoveringServices = false;
    std::vector<Uuid> found;
    for (const auto& service : controller->services()) {
        const auto uuid = fromQtUuid(service);
        // Services are filtered and deduplicated. For example, wanted {A} with services A, B, A
        // gives found {A}.
        if (uuid && (wantedServices.empty() || std::ranges::find(wantedServices, *uuid) != wantedServices.end())
            && std::ranges::find(found, *uuid) == found.end()) {
            found.push_back(*uuid);
        }
    }
    discoveredServices = found;
    post([this](BlePeripheralDelegate& d) { d.peripheralDidDiscoverServices(*this, std::nullopt); });
}

std::optional<std::vector<Uuid>> QtBlePeripheral::services() const
{
    return discoveredServices;
}

void QtBlePeripheral::discoverCharacteristics(const std::vector<Uuid>& characteristicUuids, const Uuid& serviceUuid)
{
    // Only a service reported by discoverServices is accepted.
    if (link != Link::connected || !controller || !discoveredServices
        || std::ranges::find(*discoveredServices, serviceUuid) == discoveredServices->end()) {
        post([this, serviceUuid](BlePeripheralDelegate& d) {
            d.peripheralDidDiscoverCharacteristics(*this, serviceUuid, failure("Unknown service"));
        });
        return;
    }
    auto& state = serviceStates[serviceUuid];
    state.wanted = characteristicUuids;
    // An existing object reports the list it has already built once its details are discovered.
    // Until then, nothing is posted here, and the report comes from serviceStateChanged.
    if (state.object) {
        if (state.object->state() == QLowEnergyService::RemoteServiceDiscovered) {
            reportCharacteristics(serviceUuid, std::nullopt);
        }
        return;
    }
    state.object = controller->createServiceObject(toQtUuid(serviceUuid), this);
    // A null object leaves no entry behind, so a later request can try again.
    if (!state.object) {
        serviceStates.erase(serviceUuid);
        post([this, serviceUuid](BlePeripheralDelegate& d) {
            d.peripheralDidDiscoverCharacteristics(*this, serviceUuid, failure("Unknown service"));
        });
        return;
    }
    auto* service = state.object;
    connect(service, &QLowEnergyService::stateChanged, this,
        [this, serviceUuid](QLowEnergyService::ServiceState newState) { serviceStateChanged(serviceUuid, newState); });
    connect(service, &QLowEnergyService::characteristicChanged, this,
        [this, serviceUuid](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
            characteristicChanged(serviceUuid, characteristic, value);
        });
    connect(service, &QLowEnergyService::errorOccurred, this, &QtBlePeripheral::serviceError);
    // Qt 6.4 stalls a full discovery whose last value read fails, and the values are not needed.
    service->discoverDetails(QLowEnergyService::SkipValueDiscovery);
}

void QtBlePeripheral::serviceStateChanged(const Uuid& serviceUuid, QLowEnergyService::ServiceState newState)
{
    const auto found = serviceStates.find(serviceUuid);
    if (found == serviceStates.end() || !found->second.object) {
        return;
    }
    // The list is built only once per service object, skipping UUIDs that fromQtUuid rejects and
    // any repeats. isNotifying starts false and is filled in on read.
    if (newState == QLowEnergyService::RemoteServiceDiscovered && !found->second.characteristics) {
        std::vector<BleCharacteristic> list;
        for (const auto& characteristic : found->second.object->characteristics()) {
            const auto uuid = fromQtUuid(characteristic.uuid());
            if (!uuid || std::ranges::any_of(list, [&](const auto& known) { return known.uuid == *uuid; })) {
                continue;
            }
            const auto& wanted = found->second.wanted;
            if (wanted.empty() || std::ranges::find(wanted, *uuid) != wanted.end()) {
                list.push_back(
                    { serviceUuid, *uuid, static_cast<std::uint32_t>(characteristic.properties().toInt()), false });
            }
        }
        found->second.characteristics = std::move(list);
        // Their BlueZ objects, for the calls made directly; the list is reported once they are known.
        callBluez(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
            QStringLiteral("GetManagedObjects"), {}, [this, serviceUuid](const QDBusMessage& reply) {
                const auto state = serviceStates.find(serviceUuid);
                // The service may have been invalidated or released while the lookup was pending.
                if (state == serviceStates.end() || !state->second.characteristics) {
                    return;
                }
                const auto objects = readManagedObjectsReply(reply);
                for (const BleCharacteristic& characteristic : *state->second.characteristics) {
                    // Each (service, characteristic) pair maps to its BlueZ path, looked up under
                    // the device path found at connect.
                    characteristicPaths[{ serviceUuid, characteristic.uuid }]
                        = bluezCharacteristicPath(objects, bluezDevice, serviceUuid, characteristic.uuid);
                }
                reportCharacteristics(serviceUuid, std::nullopt);
            });
    } else if (newState == QLowEnergyService::InvalidService && !found->second.characteristics) {
        found->second.object->disconnect(this);
        found->second.object->deleteLater();
        serviceStates.erase(found);
        reportCharacteristics(serviceUuid, failure("Service no longer available"));
    }
}

void QtBlePeripheral::reportCharacteristics(const Uuid& serviceUuid, const std::optional<BleError>& failure)
{
    post([this, serviceUuid, failure](
             BlePeripheralDelegate& d) { d.peripheralDidDiscoverCharacteristics(*this, serviceUuid, failure); });
}

std::optional<std::vector<BleCharacteristic>> QtBlePeripheral::characteristics(const Uuid& serviceUuid) const
{
    const auto found = serviceStates.find(serviceUuid);
    if (found == serviceStates.end() || !found->second.characteristics) {
        return std::nullopt;
    }
    // The stored list is copied so that notify state is merged in without changing the cached
    // entries.
    auto list = *found->second.characteristics;
    for (auto& characteristic : list) {
        characteristic = withNotifyState(characteristic);
    }
    return list;
}

BleCharacteristic QtBlePeripheral::withNotifyState(BleCharacteristic characteristic) const
{
    characteristic.isNotifying = notifying.contains({ characteristic.serviceUuid, characteristic.uuid });
    return characteristic;
}

std::optional<QLowEnergyCharacteristic> QtBlePeripheral::findCharacteristic(const BleCharacteristic& characteristic) const
{
    const auto found = serviceStates.find(characteristic.serviceUuid);
    // Returns nullopt while not connected, for an unknown service, before characteristics are
    // listed, or when Qt has no characteristic with that UUID.
    if (link != Link::connected || found == serviceStates.end() || !found->second.object
        || !found->second.characteristics) {
        return std::nullopt;
    }
    auto qtCharacteristic = found->second.object->characteristic(toQtUuid(characteristic.uuid));
    if (!qtCharacteristic.isValid()) {
        return std::nullopt;
    }
    return qtCharacteristic;
}

} // namespace tavrik
