#include "bluetooth/server/core/device_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

// A hook of one device: none for a null device.
template <class F>
F deviceHook(F CoreDeviceHooks::*member, const Device* device) {
    return device ? InstalledHook(member) : F{};
}
// A flag of one device: false without the hook or the device.
bool deviceFlag(std::function<bool(const Device*)> CoreDeviceHooks::*member, const Device* device) {
    auto h = deviceHook(member, device);
    return h && h(device);
}

} // namespace

void SetCoreDeviceHooks(CoreDeviceHooks hooks) { Installed<CoreDeviceHooks>().set(std::move(hooks)); }

Device* CoreDevices::device(const BdAddr& address) {
    auto h = InstalledHook(&CoreDeviceHooks::device);
    return h ? h(address) : nullptr;
}

uint64_t CoreDevices::handleForSession(uint64_t session, Device* device) {
    auto h = deviceHook(&CoreDeviceHooks::handleForSession, device);
    return h ? h(session, device) : 0;
}

void CoreDevices::writeTraceNotes() {
    if (auto h = InstalledHook(&CoreDeviceHooks::writeTraceNotes)) h();
}

void CoreDevices::registerDiscoveryListeners() {
    if (auto h = InstalledHook(&CoreDeviceHooks::registerDiscoveryListeners)) h();
}

void CoreDevices::unregisterDiscoveryListeners() {
    if (auto h = InstalledHook(&CoreDeviceHooks::unregisterDiscoveryListeners)) h();
}

bool CoreDevices::isDiscovering() {
    auto h = InstalledHook(&CoreDeviceHooks::isDiscovering);
    return h && h();
}

void CoreDevices::setFastConnectTimeLogging(bool on) {
    if (auto h = InstalledHook(&CoreDeviceHooks::setFastConnectTimeLogging)) h(on);
}

BdAddr CoreDevices::address(const Device* device) {
    auto h = deviceHook(&CoreDeviceHooks::address, device);
    return h ? h(device) : BdAddr{};
}

std::string CoreDevices::name(const Device* device) {
    auto h = deviceHook(&CoreDeviceHooks::name, device);
    return h ? h(device) : std::string{};
}

bool CoreDevices::isPaired(const Device* device) {
    return deviceFlag(&CoreDeviceHooks::isPaired, device);
}

bool CoreDevices::cachedClassOfDevice(const Device* device, uint32_t* classOfDevice) {
    auto h = deviceHook(&CoreDeviceHooks::cachedClassOfDevice, device);
    return h && h(device, classOfDevice);
}

uint32_t CoreDevices::classOfDevice(Device* device) {
    auto h = deviceHook(&CoreDeviceHooks::classOfDevice, device);
    return h ? h(device) : 0;
}

DeviceIdNumbers CoreDevices::deviceId(const Device* device) {
    auto h = deviceHook(&CoreDeviceHooks::deviceId, device);
    return h ? h(device) : DeviceIdNumbers{};
}

bool CoreDevices::hasCorvexDeviceId(const Device* device) {
    return deviceFlag(&CoreDeviceHooks::hasCorvexDeviceId, device);
}

bool CoreDevices::isMakerAccessory(const Device* device) {
    return deviceFlag(&CoreDeviceHooks::isMakerAccessory, device);
}

bool CoreDevices::supportedFeatures(const Device* device, uint32_t* bits) {
    auto h = deviceHook(&CoreDeviceHooks::supportedFeatures, device);
    return h && h(device, bits);
}

void CoreDevices::setSupportedFeatures(Device* device, uint32_t bits) {
    if (auto h = deviceHook(&CoreDeviceHooks::setSupportedFeatures, device)) h(device, bits);
}

bool CoreDevices::serviceDatabaseState(const Device* device, uint32_t* state) {
    auto h = deviceHook(&CoreDeviceHooks::serviceDatabaseState, device);
    return h && h(device, state);
}

uint8_t CoreDevices::encryptionKeySize(const Device* device) {
    auto h = deviceHook(&CoreDeviceHooks::encryptionKeySize, device);
    return h ? h(device) : 0;
}

} // namespace kelp
