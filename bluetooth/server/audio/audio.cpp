// Least hands-free audio gateway: no device has a hands-free connection.
#include "bluetooth/server/audio/audio.h"

#include <cstdio>

#include "bluetooth/server/devices/devices.h"
#include "platform/log/log.h"

namespace kelp {

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
} // namespace

HandsfreeAudioGateway* HandsfreeAudioGateway::instance() {
    static HandsfreeAudioGateway* gateway = new HandsfreeAudioGateway();
    return gateway;
}

bool HandsfreeAudioGateway::hasHandsfreeConnection(Device*) const { return false; }

HandsfreeDevice* HandsfreeAudioGateway::findDevice(Device*) { return nullptr; }

void HandsfreeAudioGateway::sendVesperStatus(Device* device, const std::string& text) {
    std::string address = "(null)";
    if (device != nullptr) {
        char buf[18];
        const auto& a = device->getAddress();
        snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        address = buf;
    }
    kLog.notice("Sending '%{public}s Vesper status event for device %{public}s", text, address);
    // Sending on the hands-free connection (under the stack lock) comes with
    // the hands-free connections themselves; none exists yet.
}

} // namespace kelp
