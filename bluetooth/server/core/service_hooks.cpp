#include "bluetooth/server/core/service_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

void SetCoreServiceHooks(CoreServiceHooks hooks) { Installed<CoreServiceHooks>().set(std::move(hooks)); }

void CoreServices::make() {
    if (auto h = InstalledHook(&CoreServiceHooks::make)) h();
}

void CoreServices::addListener(ServiceEventListener* listener) {
    if (auto h = InstalledHook(&CoreServiceHooks::addListener)) h(listener);
}

void CoreServices::removeListener(ServiceEventListener* listener) {
    if (auto h = InstalledHook(&CoreServiceHooks::removeListener)) h(listener);
}

uint32_t CoreServices::supportedServices(Device* device) {
    auto h = InstalledHook(&CoreServiceHooks::supportedServices);
    return h ? h(device) : 0;
}

bool CoreServices::supportsService(Device* device, uint32_t mask) {
    auto h = InstalledHook(&CoreServiceHooks::supportsService);
    return h && h(device, mask);
}

bool CoreServices::eirData(uint8_t* buffer, uint16_t* length, size_t capacity) {
    auto h = InstalledHook(&CoreServiceHooks::eirData);
    return h && h(buffer, length, capacity);
}

void CoreServices::startConnectServices(Device* device, bool profileFastConnectAllowed) {
    if (auto h = InstalledHook(&CoreServiceHooks::startConnectServices)) h(device, profileFastConnectAllowed);
}

void CoreServices::fastConnectProcessNextConnection(Device* device, int32_t result) {
    if (auto h = InstalledHook(&CoreServiceHooks::fastConnectProcessNextConnection)) h(device, result);
}

void CoreServices::gattFastConnectStarted(Device* device) {
    if (auto h = InstalledHook(&CoreServiceHooks::gattFastConnectStarted)) h(device);
}

void CoreServices::connectedDevices(std::vector<Device*>& out) {
    if (auto h = InstalledHook(&CoreServiceHooks::connectedDevices)) h(out);
}

void CoreServices::connectingDevices(std::vector<Device*>& out) {
    if (auto h = InstalledHook(&CoreServiceHooks::connectingDevices)) h(out);
}

bool CoreServices::hasConnections() {
    auto h = InstalledHook(&CoreServiceHooks::hasConnections);
    return h && h();
}

void CoreServices::addConnectionListener(ConnectionEventListener* listener) {
    if (auto h = InstalledHook(&CoreServiceHooks::addConnectionListener)) h(listener);
}

void CoreServices::removeConnectionListener(ConnectionEventListener* listener) {
    if (auto h = InstalledHook(&CoreServiceHooks::removeConnectionListener)) h(listener);
}

} // namespace kelp
