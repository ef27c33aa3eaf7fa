#include "bluetooth/server/core/service_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

template <class F>
F hook(F CoreServiceHooks::*member) {
    return InstalledHook(member);
}

} // namespace

void SetCoreServiceHooks(CoreServiceHooks hooks) { Installed<CoreServiceHooks>().set(std::move(hooks)); }

void CoreServices::make() {
    if (auto h = hook(&CoreServiceHooks::make)) h();
}

void CoreServices::addListener(ServiceEventListener* listener) {
    if (auto h = hook(&CoreServiceHooks::addListener)) h(listener);
}

void CoreServices::removeListener(ServiceEventListener* listener) {
    if (auto h = hook(&CoreServiceHooks::removeListener)) h(listener);
}

uint32_t CoreServices::supportedServices(Device* device) {
    auto h = hook(&CoreServiceHooks::supportedServices);
    return h ? h(device) : 0;
}

bool CoreServices::supportsService(Device* device, uint32_t mask) {
    auto h = hook(&CoreServiceHooks::supportsService);
    return h && h(device, mask);
}

bool CoreServices::eirData(uint8_t* buffer, uint16_t* length, size_t capacity) {
    auto h = hook(&CoreServiceHooks::eirData);
    return h && h(buffer, length, capacity);
}

void CoreServices::startConnectServices(Device* device, bool profileFastConnectAllowed) {
    if (auto h = hook(&CoreServiceHooks::startConnectServices)) h(device, profileFastConnectAllowed);
}

void CoreServices::fastConnectProcessNextConnection(Device* device, int32_t result) {
    if (auto h = hook(&CoreServiceHooks::fastConnectProcessNextConnection)) h(device, result);
}

void CoreServices::gattFastConnectStarted(Device* device) {
    if (auto h = hook(&CoreServiceHooks::gattFastConnectStarted)) h(device);
}

void CoreServices::connectedDevices(std::vector<Device*>& out) {
    if (auto h = hook(&CoreServiceHooks::connectedDevices)) h(out);
}

void CoreServices::connectingDevices(std::vector<Device*>& out) {
    if (auto h = hook(&CoreServiceHooks::connectingDevices)) h(out);
}

bool CoreServices::hasConnections() {
    auto h = hook(&CoreServiceHooks::hasConnections);
    return h && h();
}

void CoreServices::addConnectionListener(ConnectionEventListener* listener) {
    if (auto h = hook(&CoreServiceHooks::addConnectionListener)) h(listener);
}

void CoreServices::removeConnectionListener(ConnectionEventListener* listener) {
    if (auto h = hook(&CoreServiceHooks::removeConnectionListener)) h(listener);
}

} // namespace kelp
