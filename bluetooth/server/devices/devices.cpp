// Least discovery manager: discovery never runs.
#include "bluetooth/server/devices/devices.h"

#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Devices");

} // namespace

DManager* DManager::instance() {
    static DManager* manager = new DManager();
    return manager;
}

bool DManager::isDiscovering() { return false; }

} // namespace kelp
