// The connection manager's parameters of live links: latency classes,
// profile requests, the answer to remote requests, the prioritisation
// threshold.
#include <cmath>
#include <string>

#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Connection");

const LeLatencyClass kClasses[] = {
    {"dwellnet", 30, 30, 0, 2, 8},         {"vantrel", 15, 15, 0, 6, 6},  {"brindle-upgrade", 60, 60, 5, 12, 12},
    {"brindle", 20, 30, 5, 12, 12},        {"midi", 15, 15, 0, 6, 6},     {"low", 10, 30, 0, 2, 12},
    {"medium", 100, 130, 1, 2, 12},        {"high", 290, 320, 1, 2, 12},
};
constexpr uint16_t kClassTimeoutMs = 2000;

// Fixed limits of a remote request, stack units unless named.
constexpr uint16_t kIntervalMin = 6, kIntervalMax = 3200;
constexpr uint16_t kLatencyMax = 500;
constexpr uint16_t kTimeoutMin = 10, kTimeoutMax = 3200;
constexpr float kMinIntervalWithoutRecordMs = 15;
constexpr float kMaxSyncGapMs = 2000;
constexpr uint16_t kLatencyMaxWithoutRecord = 30;
constexpr uint32_t kTimeoutLimitMs = 6000;

constexpr float kUnitMs = 1.25f;
uint16_t toUnits(float ms) { return uint16_t(ms / kUnitMs); }

std::string uuidText(const LeDeviceUuid& uuid) { return LeDeviceUuidString(uuid); }
} // namespace

const LeLatencyClass* LeLatencyClassFor(int number) {
    if (number < kLeLatencyClassFirst || number > kLeLatencyClassLast) return nullptr;
    return &kClasses[number - kLeLatencyClassFirst];
}

const char* LeLatencyClassName(int number) {
    const LeLatencyClass* c = LeLatencyClassFor(number);
    return c != nullptr ? c->name : "unknown";
}

uint8_t LePrioritizationThreshold(uint16_t interval, uint16_t supervisionTimeout) {
    if (interval == 0) return 255;
    const double events = double(supervisionTimeout) * 10.0 * 0.75 / (double(interval) * 1.25);
    return events >= 255.0 ? 255 : uint8_t(events);
}

ConnectionParameters& LeConnectionManager::recordLocked(const LeDeviceUuid& device) {
    return parameterRecords_[device]; // zero-filled when new
}

std::optional<ConnectionParameters> LeConnectionManager::connectionParameters(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    auto it = parameterRecords_.find(device);
    if (it == parameterRecords_.end()) return std::nullopt;
    return it->second;
}

void LeConnectionManager::sendPrioritizationThreshold(ZB_HCI_CONNECTION* connection, const LeDeviceUuid& device,
                                                      const char* occasion) {
    uint16_t interval = 0, latency = 0, timeout = 0;
    env_->linkParameters(connection, &interval, &latency, &timeout);
    const uint8_t events = LePrioritizationThreshold(interval, timeout);
    kLog.notice("%s: setting LE device \"%s\" connection threshold to %d events with interval %d, LSTO %d", occasion,
                uuidText(device).c_str(), int(events), int(interval), int(timeout));
    env_->setPrioritizationThreshold(connection, events);
}

int32_t LeConnectionManager::setConnectionLatency(const LeDeviceUuid& device, int latencyClass, bool asPeripheral) {
    const std::string name = uuidText(device);
    kLog.notice("setConnectionLatency %{public}s to device \"%s\"", LeLatencyClassName(latencyClass), name.c_str());
    MutexGuard guard(mutex_);
    auto link = connected_.find(device);
    if (link == connected_.end()) {
        kLog.error("Failed to set connection interval for device \"%s\" as it isn't connected", name.c_str());
        return 3;
    }
    const LeLatencyClass* c = LeLatencyClassFor(latencyClass);
    if (c == nullptr) {
        kLog.error("Unknown connection latency");
        return 3;
    }
    // A central's class is not applied by a peripheral, nor the reverse.
    if (asPeripheral != env_->isSlave(link->second)) return 0;
    kLog.notice("Setting connection latency to \"%{public}s\" for device \"%s\"", c->name, name.c_str());
    const bool fresh = parameterRecords_.count(device) == 0;
    ConnectionParameters& r = recordLocked(device);
    if (fresh) {
        r.kind = 2;
        r.stepCount = 6;
        r.preferredIntervalWholeMs = 30;
        r.pairs = 6;
        r.maxSlaveLatency = 4;
        r.minIntervalWholeMs = uint16_t(c->minIntervalMs);
    }
    r.firstFlag = 0;
    r.secondFlag = 1;
    r.preferredSlaveLatency = c->slaveLatency;
    r.supervisionTimeoutMs = kClassTimeoutMs;
    r.minIntervalMs = c->minIntervalMs;
    r.preferredIntervalMs = c->maxIntervalMs;
    r.maxIntervalMs = c->maxIntervalMs;
    const uint16_t minUnits = toUnits(c->minIntervalMs), maxUnits = toUnits(c->maxIntervalMs);
    kLog.notice("Trying to update connection parameters for device \"%s\" minInterval:%d maxInterval:%d "
                "slaveLtency:%d minCE=%d maxCE=%d timeout:%d",
                name.c_str(), int(minUnits), int(maxUnits), int(c->slaveLatency), int(c->ceMin), int(c->ceMax),
                int(kClassTimeoutMs));
    const ZB_STATUS status = env_->updateConnectionParameters(link->second, minUnits, maxUnits, c->slaveLatency,
                                                              kClassTimeoutMs / 10, c->ceMin, c->ceMax);
    if (status != 0) {
        kLog.error("Failed to update connection parameters with interval=(%d/%d) slaveLatency=%d, timeout=%d, "
                   "status=%{bluetooth:ZB_STATUS}u",
                   int(minUnits), int(maxUnits), int(c->slaveLatency), int(kClassTimeoutMs / 10), unsigned(status));
        return kLeConnectionUpdateRefused;
    }
    return 0;
}

void LeConnectionManager::setProfileConnectionParameters(const LeDeviceUuid& device, uint16_t pairs,
                                                         uint16_t preferredSlaveLatency, uint16_t maxSlaveLatency,
                                                         uint16_t timeoutMs, uint8_t, float minIntervalMs,
                                                         float preferredIntervalMs, float maxIntervalMs) {
    if (minIntervalMs == 0 || maxIntervalMs == 0 || timeoutMs == 0) return;
    MutexGuard guard(mutex_);
    auto link = connected_.find(device);
    if (link == connected_.end()) return;
    ConnectionParameters& r = recordLocked(device);
    r.kind = 2;
    r.firstFlag = 1;
    r.secondFlag = 1;
    r.stepCount = 5;
    r.preferredIntervalWholeMs = uint16_t(preferredIntervalMs);
    r.pairs = pairs;
    r.preferredSlaveLatency = preferredSlaveLatency;
    r.maxSlaveLatency = maxSlaveLatency;
    r.supervisionTimeoutMs = timeoutMs;
    r.minIntervalMs = minIntervalMs;
    r.preferredIntervalMs = preferredIntervalMs;
    r.maxIntervalMs = maxIntervalMs;
    kLog.notice("Got a profile request to update parameters to %dms->%dms, %d pairs, %d latency, and %d timeout",
                int(minIntervalMs), int(maxIntervalMs), int(pairs), int(preferredSlaveLatency), int(timeoutMs));
    const ZB_STATUS status =
        env_->updateConnectionParameters(link->second, toUnits(minIntervalMs), toUnits(preferredIntervalMs),
                                         preferredSlaveLatency, uint16_t((timeoutMs + 9) / 10), pairs, pairs);
    if (status != 0) kLog.error("Failed to update connection parameters with status=%{bluetooth:ZB_STATUS}u", unsigned(status));
    env_->markHighPriorityLink(link->second);
}

void LeConnectionManager::updateConnectionParameters(const LeDeviceUuid& peer,
                                                     const LeConnectionParameterRequest& request) {
    {
        MutexGuard guard(mutex_);
        parameterRequests_[peer] = request;
    }
    auto narrow = [](uint64_t v) { return uint16_t(v > 0xFFFF ? 0xFFFF : v); };
    setProfileConnectionParameters(peer, narrow(request.pairs), narrow(request.preferredSlaveLatency),
                                   narrow(request.maxSlaveLatency), narrow(request.timeout), request.maxDeferment,
                                   float(request.minInterval), float(request.preferredInterval),
                                   float(request.maxInterval));
}

std::optional<LeConnectionParameterRequest> LeConnectionManager::requestedConnectionParameters(const LeDeviceUuid& peer) {
    MutexGuard guard(mutex_);
    auto it = parameterRequests_.find(peer);
    if (it == parameterRequests_.end()) return std::nullopt;
    return it->second;
}

bool LeConnectionManager::validateConnectionParameters(uint16_t* minInterval, uint16_t* maxInterval, uint16_t latency,
                                                       uint16_t timeout, const ConnectionParameters* record,
                                                       uint16_t* ceMax) {
    if (*minInterval < kIntervalMin || *minInterval > kIntervalMax) {
        kLog.error("Invalid minimum interval: %u", unsigned(*minInterval));
        return false;
    }
    if (*maxInterval < kIntervalMin || *maxInterval > kIntervalMax) {
        kLog.error("Invalid maximum interval: %u", unsigned(*maxInterval));
        return false;
    }
    if (*maxInterval < *minInterval) {
        kLog.error("Maximum interval is smaller than minimum interval: %u > %u", unsigned(*minInterval),
                   unsigned(*maxInterval));
        return false;
    }
    if (latency > kLatencyMax) {
        kLog.error("Invalid slave latency: %u", unsigned(latency));
        return false;
    }
    if (timeout < kTimeoutMin || timeout > kTimeoutMax) {
        kLog.error("Invalid timeout multiplier: %u", unsigned(timeout));
        return false;
    }
    if (record == nullptr) {
        if (*minInterval * kUnitMs < kMinIntervalWithoutRecordMs) {
            kLog.notice("Remote side wants a min interval smaller than %d ms. Scaling up",
                        int(kMinIntervalWithoutRecordMs));
            *minInterval = toUnits(kMinIntervalWithoutRecordMs);
        }
        const bool both15 = *minInterval * kUnitMs == kMinIntervalWithoutRecordMs &&
                            *maxInterval * kUnitMs == kMinIntervalWithoutRecordMs;
        if (!both15 && (*maxInterval - *minInterval) * kUnitMs < kMinIntervalWithoutRecordMs) {
            kLog.notice("Intervals should be 15 ms apart - increasing the gap");
            *maxInterval = toUnits(*minInterval * kUnitMs + kMinIntervalWithoutRecordMs);
        }
    }
    const float maxMs = *maxInterval * kUnitMs;
    if (maxMs * float(latency + 1) > kMaxSyncGapMs) {
        kLog.error("Remote side wants an interval / latency combination that would provide a poor user experience "
                   "(more than 2 seconds syncups)");
        return false;
    }
    if (record == nullptr && latency > kLatencyMaxWithoutRecord) {
        kLog.error("Remote side wants a slave latency more than %u so we drain our battery and they don't - refusing",
                   unsigned(kLatencyMaxWithoutRecord));
        return false;
    }
    const uint16_t timeoutMs = uint16_t(timeout * 10);
    if (timeoutMs > kTimeoutLimitMs) {
        kLog.error("Remote sides asks for a timeout of more than 6 seconds, this is not very user friendly - refusing");
        return false;
    }
    if (maxMs * 3 * float(latency + 1) > float(timeoutMs)) {
        kLog.error("Remote sides asks for a timeout (%u ms) / latency (%u) / maxInterval (%f ms) that would cause link "
                   "timeouts under bad conditions - refusing",
                   unsigned(timeoutMs), unsigned(latency), double(maxMs));
        return false;
    }
    if (record == nullptr) return true;
    const float minMs = *minInterval * kUnitMs;
    if (minMs < record->minIntervalMs) {
        kLog.error("The min requested is lower that the desired min: %u < %f", unsigned(minMs),
                   double(record->minIntervalMs));
        return false;
    }
    if (minMs <= record->preferredIntervalMs) {
        *maxInterval = toUnits(record->preferredIntervalMs);
        kLog.debug("Using %u as the max interval", unsigned(*maxInterval));
    }
    *ceMax = record->pairs;
    return true;
}

void LeConnectionManager::handleRemoteConnectionParameterRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                                 uint16_t minInterval, uint16_t maxInterval,
                                                                 uint16_t latency, uint16_t timeout) {
    MutexGuard guard(mutex_);
    uint16_t ceMax = 12;
    bool accept = true;
    const std::optional<LeDeviceUuid> device = deviceOfConnectionLocked(connection);
    if (!allowAllParameterUpdates_) {
        if (env_->parameterUpdatesDisabled()) {
            kLog.notice("Rejecting parameter updates due to override");
            accept = false;
        } else {
            const ConnectionParameters* record = nullptr;
            if (device) {
                auto it = parameterRecords_.find(*device);
                if (it != parameterRecords_.end()) record = &it->second;
            }
            accept = validateConnectionParameters(&minInterval, &maxInterval, latency, timeout, record, &ceMax);
        }
    }
    uint16_t ceMin = 2;
    if (device && (lowLatency_.count(*device) != 0 || devices_->hasTag(*device, "FastConnection"))) {
        ceMin = 6, ceMax = 6;
    } else if (device && devices_->hasTag(*device, "HasTS")) {
        ceMin = 12, ceMax = 12;
    }
    kLog.notice("%{public}s following parameters: min=%u, max=%u, lat=%u, mul=%u, cel=%u",
                accept ? "Accepting" : "Rejecting", unsigned(minInterval), unsigned(maxInterval), unsigned(latency),
                unsigned(timeout), unsigned(ceMax));
    env_->respondToParameterRequest(connection, identifier, accept, minInterval, maxInterval, latency, timeout, ceMin,
                                    ceMax);
}

void LeConnectionManager::handleConnectionParametersUpdated(ZB_HCI_CONNECTION* connection, uint16_t interval,
                                                            uint16_t latency, uint16_t timeout) {
    MutexGuard guard(mutex_);
    const std::optional<LeDeviceUuid> device = deviceOfConnectionLocked(connection);
    if (!device) {
        kLog.error("Unable to find connected device for HCI handle %p", (void*)connection);
        return;
    }
    kLog.notice("Updated connect parameters for %{public}s to %d", uuidText(*device).c_str(), int(interval));
    sendPrioritizationThreshold(connection, *device, "Connection Update");
    const LeDeviceUuid uuid = *device;
    notifyListeners(
        [&](LeConnectionManagerListener* l) { l->connectionParametersUpdated(uuid, interval, latency, timeout); });
}

void LeConnectionManager::setVoicePrioritizationThreshold() {
    MutexGuard guard(mutex_);
    for (const auto& [device, connection] : connected_) {
        if (connection == nullptr) {
            kLog.error("Invalid LE connection handle!!");
            continue;
        }
        sendPrioritizationThreshold(connection, device, "setVoicePrioritizationThreshold");
    }
}

} // namespace kelp
