// Least LE managers: nothing connects or pairs, and no LE peer is held.
#include "bluetooth/server/le/le_managers.h"

#include "bluetooth/server/le/le_device.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"

#include <algorithm>
#include <random>
#include <cstdio>
#include <cstring>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLeLog("com.corvex.bluetooth", "Server.LE");
} // namespace

LeConnectionManager* LeConnectionManager::instance() {
    static LeConnectionManager* manager = new LeConnectionManager();
    return manager;
}

bool LeConnectionManager::hasConnections() { return false; }

std::vector<LePeerId> LeConnectionManager::getConnectedDeviceUuids() { return {}; }

void LeConnectionManager::addListener(LeConnectionListener* listener, int priority) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : listeners_) {
        if (entry.second == listener) return;
    }
    listeners_.push_back({priority, listener});
    listeners_.shrink_to_fit();
}

void LeConnectionManager::removeListener(LeConnectionListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [listener](const auto& entry) { return entry.second == listener; });
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    listeners_.shrink_to_fit();
}

void LeConnectionManager::deviceSleepStateChanged(uint16_t handle, bool awake) {
    // No LE peer is held yet, so the device is named by its handle.
    char device[16];
    std::snprintf(device, sizeof device, "0x%04x", handle);
    kLeLog.notice("Device %{private}s is now %{public}s", device, awake ? "awake" : "asleep");
}

bool LeConnectionManager::getConnection(const LePeerId& /*peer*/, uint16_t* /*handle*/) { return false; }

bool LeConnectionManager::getUuidForConnection(const void* /*connection*/, LePeerId* /*uuid*/) { return false; }

uint64_t LeConnectionManager::getLocalLeAddress() { return 0; }
uint8_t LeConnectionManager::connectionRole(const LePeerId&) { return 255; }
bool LeConnectionManager::hasDevice(const LePeerId&) { return false; }
bool LeConnectionManager::isLinkEncrypted(const LePeerId&) { return false; }
int32_t LeConnectionManager::setConnectionAFHMap(const LePeerId&, const uint8_t*) { return 1; }
// No LE link is held, so there is nothing to align with.
void LeConnectionManager::updateConnectionParameters(const LePeerId& peer, const LeConnectionParameterRequest& request) {
    kLeLog.notice("Connection parameters asked: interval %.2f-%.2f ms (preferred %.2f), latency %llu (max %llu), "
                  "timeout %llu, deferment %u",
                  request.minInterval, request.maxInterval, request.preferredInterval,
                  (unsigned long long)request.preferredSlaveLatency, (unsigned long long)request.maxSlaveLatency,
                  (unsigned long long)request.timeout, unsigned(request.maxDeferment));
    std::lock_guard<std::mutex> guard(lock_);
    parameterRequests_[peer] = request;
}

std::optional<LeConnectionParameterRequest> LeConnectionManager::requestedConnectionParameters(const LePeerId& peer) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = parameterRequests_.find(peer);
    if (it == parameterRequests_.end()) return std::nullopt;
    return it->second;
}

int32_t LeConnectionManager::pauseConnectionManager() {
    if (!pauseLogged_.exchange(true))
        kLeLog.error("Pausing or resuming LE connections is not available yet: no connection work runs (%d)",
                     int(kLeConnectionManagerInvalidState));
    return kLeConnectionManagerInvalidState;
}

int32_t LeConnectionManager::resumeConnectionManager() { return pauseConnectionManager(); }

int32_t LeConnectionManager::startClockAlignData(const LePeerId&) { return 1; }

void LeConnectionManager::rssiThresholdCrossed(uint16_t handle, bool low, int value) {
    char device[16];
    std::snprintf(device, sizeof device, "0x%04x", handle);
    kLeLog.notice("Crossed the %{public}s LE RSSI threshold for device %{private}s: %d", low ? "low" : "high", device,
                  value);
}

bool LeAddressFromString(const std::string& text, LeAddress* address) {
    uint64_t packed = 0;
    if (!ParseLeAddressText(text, &packed)) return false;
    LeAddress out;
    for (size_t i = 0; i < 6; ++i) out.bytes[i] = uint8_t(packed >> (8 * (5 - i)));
    out.type = LeAddressType(packed);
    if (address) *address = out;
    return true;
}

} // namespace kelp
