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

BBFC* BBFC::instance() {
    static BBFC* bbfc = new BBFC();
    return bbfc;
}

void BBFC::setTimeLogging(bool on) {
    timeLogging_ = on;
    kLog.notice("BBFC TimeLogging is %s", on ? "enabled" : "disabled");
}

} // namespace kelp
