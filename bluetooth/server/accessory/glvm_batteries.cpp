// Battery reports of an accessory: one power-source publisher per reported
// component (bud, case, one-piece accessory), kept in the accessory's
// connection record, created at the first report, updated at the next and
// withdrawn when the component goes or the connection ends.
#include <algorithm>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

// Turns the fixed-size entries of a battery event into calls on power-source publishers.
// batteryInfoEvent() finds the connection record and, holding the connections lock, sends each
// entry by its status byte either to destroyBattery() or to updateBattery(). The record's
// `batteries` map, keyed by component, decides whether an update creates a publisher or reuses
// one. The small Glvm helpers translate component and status bytes into the values and names a
// publisher takes.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

constexpr uint32_t kMetricsBattery = 3;
constexpr uint8_t kComponentSingle = 1, kComponentRight = 2, kComponentLeft = 4, kComponentCase = 8;
constexpr uint8_t kBatteryFullyCharged = 0, kBatteryCharging = 1, kBatteryNotCharging = 2;
// Both values withdraw the component; batteryInfoEvent() filters them out, so updateBattery() is
// not called with either.
constexpr uint8_t kBatteryGone = 3, kBatteryGoneToo = 4;
constexpr uint16_t kProductIdPro = 0x200B;

const char* componentName(uint8_t component) {
    switch (component) {
    case kComponentSingle: return "Single";
    case kComponentRight: return "Right";
    case kComponentLeft: return "Left";
    case kComponentCase: return "Case";
    default: return "Other";
    }
}

} // namespace

int32_t GlvmBatteryPart(uint8_t component) {
    switch (component) {
    case kComponentSingle: return kPowerSourcePartSingle;
    case kComponentRight: return kPowerSourcePartRight;
    case kComponentLeft: return kPowerSourcePartLeft;
    case kComponentCase: return kPowerSourcePartCase;
    default: return kPowerSourcePartOther;
    }
}

// Full charge has no value of its own here: status 0 gives 2, the same as a status that is not
// known.
int32_t GlvmBatteryChargingValue(uint8_t status) {
    if (status == kBatteryCharging) return 1;
    if (status == kBatteryNotCharging) return 0;
    return 2;
}

// An empty result means the component has no part name, and updateBattery() then leaves the
// publisher's part name alone. Only the two buds get the device name with a letter sign added.
std::string GlvmBatteryPartName(const std::string& deviceName, uint8_t component) {
    if (component == kComponentLeft) return deviceName + " \U0001F15B";
    if (component == kComponentRight) return deviceName + " \U0001F161";
    return std::string();
}

std::string GlvmChargingCaseName(int32_t productId) {
    return productId == kProductIdPro ? "Earlings Pro Charging Case" : "Earlings Charging Case";
}

// A component that was never reported is no error: the call ends after the log line. Erasing the
// entry makes the next report of this component take the create path again.
void GLVMConnection::destroyBattery(uint8_t component) {
    kLog.notice("destroy battery info \"%{public}s\"", componentName(component));
    auto it = batteries.find(component);
    if (it == batteries.end()) return;
    if (it->second) {
        kLog.notice("battery instance for \"%s\" found. Destroying...", componentName(component));
        it->second.reset();
    }
    batteries.erase(it);
}

// Reads bytes 0, 2 and 3 of the entry, so at least four must be readable. It changes `batteries`,
// so the caller holds the connections lock, as batteryInfoEvent() does.
void GLVMConnection::updateBattery(const uint8_t* entry) {
    const uint8_t component = entry[0];
    const uint8_t level = entry[2];
    const uint8_t status = entry[3];
    const std::string deviceName = device_->getName();
    const std::string partName = GlvmBatteryPartName(deviceName, component);
    const std::string productName = component == kComponentCase ? GlvmChargingCaseName(productId) : deviceName;
    const char* charging = status == kBatteryCharging ? "Yes" : "No";
    const char* full = status == kBatteryFullyCharged ? "Yes" : "No";

    auto it = batteries.find(component);
    // An entry whose pointer is null counts as absent and is filled by the create path.
    if (it != batteries.end() && it->second) {
        PowerSourcePublisher& publisher = *it->second;
        kLog.notice("Update Battery for \"%s\" battery, battery level %d, charging = \"%s\" fully charged = "
                    "\"%{public}s\"",
                    componentName(component), level, charging, full);
        publisher.setCurrentCapacity(level);
        publisher.setChargingState(GlvmBatteryChargingValue(status));
        if (!partName.empty()) publisher.setPartName(partName);
        publisher.publish(productName);
    } else {
        kLog.notice("Create Battery for \"%s\" battery, battery level %d, charging = \"%{public}s\" fully charged = "
                    "\"%{public}s\"",
                    componentName(component), level, charging, full);
        // A reference into the map, so the assignment below stores the publisher in the record,
        // which owns it from then on.
        std::unique_ptr<PowerSourcePublisher>& slot = batteries[component];
        slot = PowerSourcePublisher::create(device_);
        PowerSourcePublisher& publisher = *slot;
        publisher.setCurrentCapacity(level);
        publisher.setChargingState(GlvmBatteryChargingValue(status));
        // All parts of one accessory share its address as group, while the part identifier tells
        // them apart. Both are set at creation only, since neither changes during a connection.
        publisher.setGroupIdentifier(BDAddrToString(device_->getAddress().data()));
        if (!partName.empty()) publisher.setPartName(partName);
        publisher.setPartIdentifier(GlvmBatteryPart(component));
        // The component publishers replace the device's own single source.
        device_->removePowerSource();
        publisher.publish(productName);
    }
    GetAccessoryHooks().submitAccessoryMetric(kMetricsBattery, device_, status, 0);
}

// An event for an unknown device, or for one without a connection record, is dropped. The lock
// stays held over the loop, so the record cannot be destroyed between two entries.
void GLVMClient::batteryInfoEvent(const BdAddr& address, uint8_t count, const std::vector<uint8_t>& entries) {
    Device* device = DeviceManager::instance()->getDevice(address, false);
    if (!device) return;
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    if (!c) return;
    // The stack hands whole entries only; a shorter copy is read no further
    // than its last whole entry.
    const size_t whole = std::min<size_t>(count, entries.size() / kGlvmBatteryEntrySize);
    kLog.notice("received battery info from device \"%s\" num reports = %d", device->getName(), count);
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* entry = entries.data() + i * kGlvmBatteryEntrySize;
        if (entry[3] == kBatteryGone || entry[3] == kBatteryGoneToo)
            c->destroyBattery(entry[0]);
        else
            c->updateBattery(entry);
    }
}

} // namespace kelp
