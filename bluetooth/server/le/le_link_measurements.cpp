// The connection manager's measurements of live links and the controller's
// events about them: RSSI reads merged per device, the companion-link time
// sync, sleep-state and RSSI-threshold events, and the LE channel map.
// Results go to every listener (high-priority list first); a listener picks
// its own out by the requester value.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Connection");

constexpr uint64_t kRssiFollowUpMs = 1000;
// Read RSSI's value when the controller has none.
constexpr int8_t kRssiUnavailable = 127;

constexpr int32_t kReadNotSent = 7;
constexpr int32_t kTimeSyncPending = 10;
constexpr int32_t kTimeSyncLocalMaster = 409;
constexpr int32_t kAfhMapNotSent = 1;
constexpr int32_t kAfhMapNotConnected = 3;

// The stack's answers of a time-sync request.
constexpr ZB_STATUS kStackPending = 116;       // ZB_STATUS_PENDING
constexpr ZB_STATUS kStackInvalidHandle = 414; // the local side is master

std::string uuidText(const LeDeviceUuid& uuid) { return LeDeviceUuidString(uuid); }

// The manager whose last measurement request is in flight: the stack's
// completions carry no context. The daemon has one manager; a test that
// makes its own gets its own completions.
std::atomic<LeConnectionManager*> gMeasuring{nullptr};

void rssiReadCallback(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int32_t value) {
    LeConnectionManager* manager = gMeasuring.load();
    if (manager == nullptr) return;
    const int8_t rssi = int8_t(value);
    GetShoalkitQueue()->async([=] { manager->handleRssiResult(status, connection, rssi); });
}

uint64_t timeValueOf(const uint32_t words[2]) { return uint64_t(words[0]) << 32 | words[1]; }

void clockSyncCallback(ZB_HCI_CONNECTION* connection, const uint32_t t1[2], const uint32_t m2[2],
                       const uint32_t m1[2], const uint32_t correction[2], int32_t gmtDelta, void* context) {
    LeConnectionManager* manager = gMeasuring.load();
    if (manager == nullptr) return;
    // The companion link hands each value as {high, low} words; listeners
    // take whole 64-bit values.
    const std::array<uint64_t, 4> times{timeValueOf(t1), timeValueOf(m2), timeValueOf(m1), timeValueOf(correction)};
    const uint64_t requester = uint64_t(reinterpret_cast<uintptr_t>(context));
    GetShoalkitQueue()->async([=] {
        manager->handleClockSyncResult(connection, times.data(), uint32_t(gmtDelta), requester);
    });
}

void hostChannelClassificationCallback(ZB_STATUS status) {
    kLog.notice("Set AFH status=%{bluetooth:ZB_STATUS}u", unsigned(status));
}
} // namespace

// ---- Environment -----------------------------------------------------------------------------

ZB_STATUS LeConnectionManager::Environment::readRssi(ZB_HCI_CONNECTION* connection) {
    gMeasuring.store(owner_);
    StackLockGuard lock;
    return ZB_HCI_ReadRSSI(&rssiReadCallback, connection);
}

ZB_STATUS LeConnectionManager::Environment::setHostChannelClassification(const uint8_t map[5]) {
    StackLockGuard lock;
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_HOST_CHANNEL_CLASSIFICATION,
                              ZB_HCI_CB(&hostChannelClassificationCallback), map);
}

// A link without a companion-link peer answers the stack's 122.
ZB_STATUS LeConnectionManager::Environment::requestClockSync(ZB_HCI_CONNECTION* connection, uint64_t context) {
    gMeasuring.store(owner_);
    StackLockGuard lock;
    return BT_CL_RequestTimeInfo(connection, &clockSyncCallback, reinterpret_cast<void*>(uintptr_t(context)));
}

// ---- Channel map -----------------------------------------------------------------------------

int32_t LeConnectionManager::setConnectionAFHMap(const LeDeviceUuid& device, const uint8_t map[5]) {
    MutexGuard guard(mutex_);
    const std::string name = uuidText(device);
    kLog.notice("setConnectionAFHMap for device \"%s\" with map %02x%02x%02x%02x%02x", name.c_str(), map[0], map[1],
                map[2], map[3], map[4]);
    if (connected_.count(device) == 0) {
        kLog.error("Failed to set connection AFH Map for device \"%s\" as it isn't connected", name.c_str());
        return kAfhMapNotConnected;
    }
    const ZB_STATUS status = env_->setHostChannelClassification(map);
    if (status != 0) {
        kLog.error("Failed to set connection AFH Map status=%{bluetooth:ZB_STATUS}u", unsigned(status));
        return kAfhMapNotSent;
    }
    return 0;
}

// ---- RSSI ------------------------------------------------------------------------------------

int32_t LeConnectionManager::sendReadRssi(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    auto link = connected_.find(device);
    if (link == connected_.end()) return kLeConnectionNotConnected;
    const ZB_STATUS status = env_->readRssi(link->second);
    if (status != 0) {
        kLog.error("Failed to read RSSI for device \"%{public}s\" with result %{bluetooth:ZB_STATUS}u",
                   uuidText(device).c_str(), unsigned(status));
        return kReadNotSent;
    }
    return 0;
}

int32_t LeConnectionManager::readRssi(void* requester, const LeDeviceUuid& device, bool force) {
    MutexGuard guard(mutex_);
    auto entry = rssiRequests_.find(device);
    if (entry != rssiRequests_.end() && !force) {
        entry->second.insert(requester);
        return 0;
    }
    const int32_t result = sendReadRssi(device);
    if (result == 0) rssiRequests_[device].insert(requester);
    return result;
}

void LeConnectionManager::handleRssiResult(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int8_t rssi) {
    std::set<void*> requesters;
    LeDeviceUuid device{};
    {
        MutexGuard guard(mutex_);
        auto found = deviceOfConnectionLocked(connection);
        if (!found) {
            kLog.error("Unable to find device for HCI handle %p", (void*)connection);
            return;
        }
        device = *found;
        auto entry = rssiRequests_.find(device);
        if (entry == rssiRequests_.end()) {
            kLog.error("Unable to find a listener for device \"%{public}s\"", uuidText(device).c_str());
            return;
        }
        requesters.swap(entry->second);
        env_->after(kRssiFollowUpMs, lifetime_.guard([this, device] { continueRssiReads(device); }));
    }
    const bool failed = status != 0 || rssi == kRssiUnavailable;
    const int8_t value = status == 0 && rssi == kRssiUnavailable ? 0 : rssi;
    for (void* requester : requesters)
        notifyListeners([&](LeConnectionManagerListener* l) { l->rssiRead(requester, device, failed, value); });
}

void LeConnectionManager::continueRssiReads(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    auto entry = rssiRequests_.find(device);
    if (entry == rssiRequests_.end()) return;
    if (entry->second.empty()) {
        rssiRequests_.erase(entry);
        return;
    }
    // Those who joined meanwhile; a read that cannot go leaves them waiting
    // no longer.
    if (sendReadRssi(device) != 0) rssiRequests_.erase(device);
}

std::vector<LeDeviceUuid> LeConnectionManager::rssiRequestDevices() {
    MutexGuard guard(mutex_);
    std::vector<LeDeviceUuid> devices;
    for (const auto& entry : rssiRequests_) devices.push_back(entry.first);
    return devices;
}

// ---- Time sync -------------------------------------------------------------------------------

int32_t LeConnectionManager::requestClockSync(uint64_t context, const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    auto link = connected_.find(device);
    if (link == connected_.end()) return kLeConnectionNotConnected;
    switch (env_->requestClockSync(link->second, context)) {
    case 0: return 0;
    case kStackPending: return kTimeSyncPending;
    case kStackInvalidHandle: return kTimeSyncLocalMaster;
    default: return 1;
    }
}

void LeConnectionManager::handleClockSyncResult(ZB_HCI_CONNECTION* connection, const uint64_t times[4],
                                                uint32_t value, uint64_t context) {
    MutexGuard guard(mutex_);
    auto device = deviceOfConnectionLocked(connection);
    if (!device) return;
    notifyListeners([&](LeConnectionManagerListener* l) { l->timeSyncCompleted(context, *device, times, value); });
}

// ---- Controller events -----------------------------------------------------------------------

void LeConnectionManager::handleDeviceSleepState(ZB_HCI_CONNECTION* connection, bool awake) {
    MutexGuard guard(mutex_);
    auto device = deviceOfConnectionLocked(connection);
    if (!device) {
        kLog.notice("Link %p without a device is now %{public}s", (void*)connection, awake ? "awake" : "asleep");
        return;
    }
    kLog.notice("Device %{private}s is now %{public}s", uuidText(*device).c_str(), awake ? "awake" : "asleep");
    notifyListeners([&](LeConnectionManagerListener* l) { l->sleepStateChanged(*device, awake); });
}

void LeConnectionManager::handleRssiThresholdCrossed(ZB_HCI_CONNECTION* connection, bool low, int8_t rssi) {
    MutexGuard guard(mutex_);
    auto device = deviceOfConnectionLocked(connection);
    if (!device) {
        kLog.error("No device for handle!");
        return;
    }
    kLog.notice("Crossed the %{public}s LE RSSI threshold for device %{private}s: %d", low ? "low" : "high",
                uuidText(*device).c_str(), int(rssi));
    notifyListeners([&](LeConnectionManagerListener* l) { l->rssiThresholdCrossed(*device, low, rssi); });
}

} // namespace kelp
