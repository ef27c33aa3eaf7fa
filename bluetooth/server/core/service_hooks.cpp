#include "bluetooth/server/core/service_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

InstalledHooks<CoreServiceHooks>& installed() {
    static InstalledHooks<CoreServiceHooks> hooks;
    return hooks;
}
CoreServiceHooks hooks() { return installed().get(); }

} // namespace

void SetCoreServiceHooks(CoreServiceHooks hooks) { installed().set(std::move(hooks)); }

void CoreServices::make() {
    if (auto h = hooks().make) h();
}

void CoreServices::addListener(ServiceEventListener* listener) {
    if (auto h = hooks().addListener) h(listener);
}

void CoreServices::removeListener(ServiceEventListener* listener) {
    if (auto h = hooks().removeListener) h(listener);
}

uint32_t CoreServices::supportedServices(Device* device) {
    auto h = hooks().supportedServices;
    return h ? h(device) : 0;
}

bool CoreServices::supportsService(Device* device, uint32_t mask) {
    auto h = hooks().supportsService;
    return h && h(device, mask);
}

bool CoreServices::eirData(uint8_t* buffer, uint16_t* length, size_t capacity) {
    auto h = hooks().eirData;
    return h && h(buffer, length, capacity);
}

void CoreServices::startConnectServices(Device* device, bool profileFastConnectAllowed) {
    if (auto h = hooks().startConnectServices) h(device, profileFastConnectAllowed);
}

void CoreServices::fastConnectProcessNextConnection(Device* device, int32_t result) {
    if (auto h = hooks().fastConnectProcessNextConnection) h(device, result);
}

void CoreServices::gattFastConnectStarted(Device* device) {
    if (auto h = hooks().gattFastConnectStarted) h(device);
}

void CoreServices::connectedDevices(std::vector<Device*>& out) {
    if (auto h = hooks().connectedDevices) h(out);
}

void CoreServices::connectingDevices(std::vector<Device*>& out) {
    if (auto h = hooks().connectingDevices) h(out);
}

bool CoreServices::hasConnections() {
    auto h = hooks().hasConnections;
    return h && h();
}

void CoreServices::addConnectionListener(ConnectionEventListener* listener) {
    if (auto h = hooks().addConnectionListener) h(listener);
}

void CoreServices::removeConnectionListener(ConnectionEventListener* listener) {
    if (auto h = hooks().removeConnectionListener) h(listener);
}

} // namespace kelp
