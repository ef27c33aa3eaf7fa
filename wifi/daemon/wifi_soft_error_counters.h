// The soft-error counters record: kept by the soft-error manager, handed
// to clients by the Wi-Fi manager and to metric 0x90054 by the metrics
// manager, so it sits below all three.
#pragma once

#include <atomic>
#include <cstdint>

// In memory only, 0 at start, wrapping at 2^32. Read by the Wi-Fi manager's
// thread while the main queue updates them: every field is stored and
// loaded atomically (std::atomic_ref). The first fourteen fields are the
// 0x90054 payload (WiFiQRMSoftErrorUserFeedbackRecord) as they stand.
struct WiFiSoftErrorCounters {
    uint32_t wifiToggleErrorCount = 0;
    uint32_t noNetworksFoundErrorCount = 0;
    uint32_t slowAutoJoinErrorCount = 0;
    uint32_t txDataStallErrorCount = 0;
    uint32_t rxDataStallErrorCount = 0;
    uint32_t triggerDisconnectCount = 0;
    uint32_t userDisconnectCount = 0;
    uint32_t wifiToggleErrorUserConfirmCount = 0;
    uint32_t noNetworksFoundErrorUserConfirmCount = 0;
    uint32_t slowAutoJoinErrorUserConfirmCount = 0;
    uint32_t txDataStallErrorUserConfirmCount = 0;
    uint32_t rxDataStallErrorUserConfirmCount = 0;
    uint32_t triggerDisconnectUserConfirmCount = 0;
    uint32_t UserDisconnectUserConfirmCount = 0;
    int32_t lastSoftErrorUserFeedbk = 0; // -1 prompt open, 0 declined or none yet, 1 accepted

    // Field `index` (type index) of the detection or confirmation counts.
    uint32_t* instanceCounter(uint8_t index) { return &wifiToggleErrorCount + index; }
    uint32_t* userConfirmCounter(uint8_t index) { return &wifiToggleErrorUserConfirmCount + index; }
};
// An atomic read of one counter.
inline uint32_t WiFiSoftErrorCounterLoad(const uint32_t& field) {
    return std::atomic_ref<const uint32_t>(field).load(std::memory_order_relaxed);
}
