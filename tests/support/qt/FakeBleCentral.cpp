/*
 * Implements in-memory BLE peripherals and an adapter for tests, driven by a ManualScheduler. Test
 * code scripts a peripheral through its public fields and offer calls; the code under test calls
 * the BlePeripheral and BleCentral overrides. Those calls record what was asked, update state at
 * once, and queue the matching delegate callback for a later scheduler turn. The central keeps
 * peripherals in range, pending connects and connected links; queued callbacks recheck that state
 * when they run, so a cancel, drop or stopScan made first suppresses them.
 */
#include "tests/support/qt/FakeBleCentral.hpp"

#include <algorithm>

namespace tavrik::test {

FakeBlePeripheral::FakeBlePeripheral(ManualScheduler& scheduler, std::string identifier, std::optional<std::string> name)
    : scheduler(scheduler)
    , id(std::move(identifier))
    , peripheralName(std::move(name))
{
}

void FakeBlePeripheral::offerProfile(
    TavrikBleProtocolProfile profile, bool withDataCharacteristic, bool withFirmwareCharacteristic)
{
    // The data characteristic supports notify and write and the firmware one supports write
    // without response; both start with isNotifying false.
    const Uuid service = serviceUUID(profile);
    std::vector<BleCharacteristic> characteristics;
    if (withDataCharacteristic) {
        characteristics.push_back({ service, dataCharacteristicUUID(profile), bleNotify | bleWrite, false });
        // Remembered so notify() and failRead() can find the data characteristic without a UUID.
        profileDataCharacteristic = dataCharacteristicUUID(profile);
    }
    if (withFirmwareCharacteristic) {
        characteristics.push_back({ service, firmwareCharacteristicUUID(profile), bleWriteWithoutResponse, false });
    }
    offerService(service, std::move(characteristics));
}

void FakeBlePeripheral::offerService(const Uuid& service, std::vector<BleCharacteristic> characteristics)
{
    // A service offered twice is listed twice for discovery, while its characteristics are
    // replaced by the later call.
    offered.push_back(service);
    offeredCharacteristics[service] = std::move(characteristics);
}

std::optional<BleCharacteristic> FakeBlePeripheral::dataCharacteristic() const
{
    if (!profileDataCharacteristic) {
        return std::nullopt;
    }
    for (const auto& [service, characteristics] : offeredCharacteristics) {
        for (const BleCharacteristic& characteristic : characteristics) {
            if (characteristic.uuid == *profileDataCharacteristic) {
                return characteristic;
            }
        }
    }
    return std::nullopt;
}

void FakeBlePeripheral::later(std::function<void(BlePeripheralDelegate&)> call, std::chrono::milliseconds delay)
{
    // Holding only a weak pointer drops the call if the peripheral is gone by then, and the
    // delegate is read when the call runs, not when it was queued. A peripheral not owned by a
    // shared_ptr has an empty weak_from_this, so its callbacks never arrive.
    scheduler.schedule(delay, [weak = weak_from_this(), call = std::move(call)] {
        if (const auto self = weak.lock(); self && self->delegate) {
            call(*self->delegate);
        }
    });
}

void FakeBlePeripheral::discoverServices(const std::vector<Uuid>& serviceUuids)
{
    requestedServices = serviceUuids;
    // Either script leaves services() empty while the delegate is still told discovery finished;
    // with only reportNoServices set the reported error is none.
    if (serviceDiscoveryError || reportNoServices) {
        discoveredServices.reset();
    } else {
        std::vector<Uuid> found;
        for (const Uuid& service : offered) {
            // An empty filter returns every offered service, in the order they were offered.
            if (serviceUuids.empty()
                || std::find(serviceUuids.begin(), serviceUuids.end(), service) != serviceUuids.end()) {
                found.push_back(service);
            }
        }
        discoveredServices = found;
    }
    later([this](BlePeripheralDelegate& delegate) {
        delegate.peripheralDidDiscoverServices(*this, serviceDiscoveryError);
    });
}

void FakeBlePeripheral::discoverCharacteristics(const std::vector<Uuid>& characteristicUuids, const Uuid& serviceUuid)
{
    // Previous results for the service are dropped first, so a failed or empty rediscovery leaves
    // characteristics() with nothing for it.
    discoveredCharacteristics.erase(serviceUuid);
    if (!characteristicDiscoveryError && !reportNoCharacteristics) {
        std::vector<BleCharacteristic> found;
        // operator[] gives an empty list for a service never offered, so its discovery succeeds
        // with an empty list instead of none.
        for (const BleCharacteristic& characteristic : offeredCharacteristics[serviceUuid]) {
            if (characteristicUuids.empty()
                || std::find(characteristicUuids.begin(), characteristicUuids.end(), characteristic.uuid)
                    != characteristicUuids.end()) {
                found.push_back(characteristic);
            }
        }
        discoveredCharacteristics[serviceUuid] = found;
    }
    later([this, serviceUuid](BlePeripheralDelegate& delegate) {
        delegate.peripheralDidDiscoverCharacteristics(*this, serviceUuid, characteristicDiscoveryError);
    });
}

std::optional<std::vector<BleCharacteristic>> FakeBlePeripheral::characteristics(const Uuid& serviceUuid) const
{
    const auto found = discoveredCharacteristics.find(serviceUuid);
    if (found == discoveredCharacteristics.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FakeBlePeripheral::setNotifyValue(bool enabled, const BleCharacteristic& characteristic)
{
    BleCharacteristic updated = characteristic;
    // Nothing is stored; the copy handed to the delegate carries the new notifying state, which
    // stays false when notifyError is set.
    updated.isNotifying = enabled && !notifyError;
    later([this, updated](BlePeripheralDelegate& delegate) {
        delegate.peripheralDidUpdateNotificationState(*this, updated, notifyError);
    });
}

void FakeBlePeripheral::writeValue(const Data& value, const BleCharacteristic& characteristic, BleWriteType type)
{
    // Every write is recorded, including swallowed ones, so tests can inspect what was sent.
    writes.push_back({ value, characteristic, type });
    if (silent) {
        return;
    }
    // Only writes with response get a completion, after writeAnswerDelay and carrying writeError.
    if (type == BleWriteType::withResponse) {
        later(
            [this, characteristic](BlePeripheralDelegate& delegate) {
                delegate.peripheralDidWriteValue(*this, characteristic, writeError);
            },
            writeAnswerDelay);
    }
    // The device sees the write at once, before its completion arrives; a failing write with
    // response never reaches it, while writes without response always do.
    if (onWrite && !(type == BleWriteType::withResponse && writeError)) {
        onWrite(writes.back());
    }
}

int FakeBlePeripheral::maximumWriteValueLength(BleWriteType) const
{
    return maximumWriteLength;
}

void FakeBlePeripheral::notify(const Data& value, std::optional<Uuid> characteristic)
{
    std::optional<BleCharacteristic> target = dataCharacteristic();
    // When several offered characteristics share the UUID the last one wins; a UUID not offered
    // leaves the data characteristic as the target.
    if (characteristic) {
        for (const auto& [service, characteristics] : offeredCharacteristics) {
            for (const BleCharacteristic& candidate : characteristics) {
                if (candidate.uuid == *characteristic) {
                    target = candidate;
                }
            }
        }
    }
    if (!target) {
        return;
    }
    later([this, value, target](BlePeripheralDelegate& delegate) {
        delegate.peripheralDidUpdateValue(*this, *target, value, std::nullopt);
    });
}

void FakeBlePeripheral::failRead(const BleError& error)
{
    const std::optional<BleCharacteristic> target = dataCharacteristic();
    later([this, error, target](BlePeripheralDelegate& delegate) {
        // Without a data characteristic the failure is reported on a default-constructed
        // characteristic with empty data.
        delegate.peripheralDidUpdateValue(*this, target.value_or(BleCharacteristic {}), {}, error);
    });
}

void FakeBlePeripheral::announceReadyToSend()
{
    later([this](BlePeripheralDelegate& delegate) { delegate.peripheralIsReadyToSendWriteWithoutResponse(*this); });
}

FakeBleCentral::FakeBleCentral(ManualScheduler& scheduler, BleManagerState initialState)
    : scheduler(scheduler)
    , currentState(initialState)
{
}

void FakeBleCentral::later(std::function<void(BleCentralDelegate&)> call)
{
    // Unlike the peripheral, this captures the central itself, so queued calls assume it outlives
    // the scheduler's pending tasks.
    scheduler.schedule(std::chrono::milliseconds(0), [this, call = std::move(call)] {
        if (delegate) {
            call(*delegate);
        }
    });
}

void FakeBleCentral::addPeripheral(std::shared_ptr<FakeBlePeripheral> peripheral, int rssi)
{
    inRange.push_back({ peripheral, rssi });
    // A peripheral added while scanning is reported only if it matches the current scan's filter.
    if (scanning) {
        reportIfScanning(peripheral, rssi);
    }
}

void FakeBleCentral::removePeripheral(const std::shared_ptr<FakeBlePeripheral>& peripheral)
{
    // Only the range list changes; a connection to the peripheral stays up.
    std::erase_if(inRange, [&](const InRange& entry) { return entry.peripheral == peripheral; });
}

void FakeBleCentral::changeState(BleManagerState state)
{
    currentState = state;
    // Leaving poweredOn stops any scan; the delegate is told even when the state is unchanged.
    if (state != BleManagerState::poweredOn) {
        scanning = false;
    }
    later([](BleCentralDelegate& delegate) { delegate.centralDidUpdateState(); });
}

void FakeBleCentral::failNextConnect(std::optional<BleError> error, int times)
{
    // Replaces any earlier script instead of adding to the remaining count.
    failingConnects = times;
    connectError = std::move(error);
}

void FakeBleCentral::completePendingConnects()
{
    // Iterates over a copy because establish erases each peripheral from pending.
    for (const std::shared_ptr<BlePeripheral>& peripheral : std::vector(pending)) {
        establish(peripheral);
    }
}

void FakeBleCentral::establish(const std::shared_ptr<BlePeripheral>& peripheral)
{
    const auto found = std::find(pending.begin(), pending.end(), peripheral);
    if (found == pending.end()) {
        return;
    }
    pending.erase(found);
    connected.push_back(peripheral);
    later([this, peripheral](BleCentralDelegate& delegate) {
        // A cancel or drop before this turn removes the link, and the connect is then never
        // reported.
        if (isConnected(peripheral)) {
            delegate.centralDidConnect(peripheral);
        }
    });
}

void FakeBleCentral::dropLink(const std::shared_ptr<FakeBlePeripheral>& peripheral, std::optional<BleError> error)
{
    // Converted to the base shared_ptr type so it compares equal to the entries stored by connect;
    // a link still pending is not affected.
    const auto found = std::find(connected.begin(), connected.end(), std::shared_ptr<BlePeripheral>(peripheral));
    if (found == connected.end()) {
        return;
    }
    connected.erase(found);
    later([peripheral, error](BleCentralDelegate& delegate) { delegate.centralDidDisconnect(peripheral, error); });
}

bool FakeBleCentral::isConnected(const std::shared_ptr<BlePeripheral>& peripheral) const
{
    return std::find(connected.begin(), connected.end(), peripheral) != connected.end();
}

void FakeBleCentral::scanForPeripherals(const std::vector<Uuid>& serviceUuids)
{
    // Counted and recorded even when the adapter is off, in which case the call returns without
    // scanning.
    ++scanCount;
    lastScanServices = serviceUuids;
    if (currentState != BleManagerState::poweredOn) {
        return;
    }
    scanning = true;
    for (const InRange& entry : inRange) {
        reportIfScanning(entry.peripheral, entry.rssi);
    }
}

void FakeBleCentral::reportIfScanning(const std::shared_ptr<FakeBlePeripheral>& peripheral, int rssi)
{
    const std::vector<Uuid>& offered = peripheral->offeredServices();
    // A peripheral matches when any service it offers is in the scan filter; an empty filter
    // matches none.
    const bool matches = std::any_of(offered.begin(), offered.end(), [&](const Uuid& service) {
        return std::find(lastScanServices.begin(), lastScanServices.end(), service) != lastScanServices.end();
    });
    if (matches) {
        later([this, peripheral, rssi](BleCentralDelegate& delegate) {
            // Rechecked on delivery, so stopScan or a power change before this turn suppresses the
            // discovery.
            if (scanning) {
                delegate.centralDidDiscover(peripheral, rssi);
            }
        });
    }
}

void FakeBleCentral::connect(const std::shared_ptr<BlePeripheral>& peripheral)
{
    ++connectCount;
    // A scripted failure consumes one count, never enters pending and is reported with the stored
    // error.
    if (failingConnects > 0) {
        --failingConnects;
        later([peripheral, error = connectError](
                  BleCentralDelegate& delegate) { delegate.centralDidFailToConnect(peripheral, error); });
        return;
    }
    pending.push_back(peripheral);
    // With connectsHang set the peripheral waits in pending until completePendingConnects or a
    // cancel.
    if (!connectsHang) {
        establish(peripheral);
    }
}

void FakeBleCentral::cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral)
{
    ++cancelCount;
    // A connect still in progress ends quietly.
    std::erase(pending, peripheral);
    const auto found = std::find(connected.begin(), connected.end(), peripheral);
    if (found == connected.end()) {
        return;
    }
    // Only an established link is reported as disconnected, with no error.
    connected.erase(found);
    later([peripheral](BleCentralDelegate& delegate) { delegate.centralDidDisconnect(peripheral, std::nullopt); });
}

} // namespace tavrik::test
