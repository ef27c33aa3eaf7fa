// Least telephony monitor and hands-free audio gateway: no call is active
// and no device has a hands-free connection.
#include "bluetooth/server/audio/audio.h"

#include <algorithm>
#include <cstdio>

#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/devices/devices.h"
#include "platform/log/log.h"

namespace kelp {

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
} // namespace

TelephonyMonitor* TelephonyMonitor::instance() {
    static TelephonyMonitor* monitor = new TelephonyMonitor();
    return monitor;
}

// The monitor's start and stop carry the metrics reporter's.
void TelephonyMonitor::start() { MetricsReporter::instance()->start(); }
void TelephonyMonitor::stop() { MetricsReporter::instance()->stop(); }

void TelephonyMonitor::addListener(TelephonyEventListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listeners_.push_back(listener);
    listeners_.shrink_to_fit();
}

void TelephonyMonitor::removeListener(TelephonyEventListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    listeners_.shrink_to_fit();
}

int TelephonyMonitor::getCallState(uint32_t* callState) {
    if (callState == nullptr) return 1;
    *callState = 0; // no call
    return 0;
}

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
