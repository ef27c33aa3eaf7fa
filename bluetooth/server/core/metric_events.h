// Tagged event records that managers hand to the metrics reporter without
// knowing the metrics schema. MetricsReporter::submitEvent turns each type
// into one metric message; a type outside 0..22 is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

// Event types, by producer.
enum MetricsEventType : uint32_t {
    kMetricsEventLeSessionRegister = 0,       // sessionName, valueA, valueB
    kMetricsEventLeSessionUnregister = 1,     // sessionName, valueA
    kMetricsEventLeScanStart = 2,             // sessionName, valueA, services, flag1, flag2
    kMetricsEventLeScanStop = 3,              // sessionName, valueA, valueB
    kMetricsEventLeConnectionRequest = 4,     // sessionName, valueA, peer
    kMetricsEventLeConnectionResult = 5,      // sessionName, valueA, peer, result
    kMetricsEventLeDisconnectionRequest = 6,  // sessionName, valueA, peer
    kMetricsEventLeDisconnectionResult = 7,   // sessionName, valueA, peer, result
    kMetricsEventLeDiscoverServices = 8,      // sessionName, valueA, peer, services
    kMetricsEventLeServicesDiscovered = 9,    // peer, services
    kMetricsEventLeDevicePaired = 10,         // peer, valueA, valueB (8-bit)
    kMetricsEventLeDeviceUnpaired = 11,       // peer
    kMetricsEventBrindleConnection = 12,      // u[0] (32-bit), u[1]
    kMetricsEventBrindleDisconnection = 13,   // u[0..7]
    kMetricsEventBrindleUpgrade = 14,         // u[0..7]
    kMetricsEventBrindleGenericError = 15,    // u[0..2]
    kMetricsEventBrindleState = 16,           // u[0..7]
    kMetricsEventCloudPairingInitiated = 17,  // text[0..3]
    kMetricsEventCloudPairingSendFailure = 18,    // u[0], text[0], u[1]
    kMetricsEventCloudPairingReceiveFailure = 19, // text[0]
    kMetricsEventCloudPairingRoleFailure = 20,    // u[0] (8-bit)
    kMetricsEventCloudPairingPairFailure = 21,    // u[0] (8-bit), text[0], text[1]
    kMetricsEventBrindlePhyStats = 22,        // u[0..4], phy lists
};
inline constexpr uint32_t kMetricsEventTypeCount = 23;

// The generic error that StackManager reports for a controller hardware
// error: u1 = 58, u2 = 1813, u3 = the hardware error code.
inline constexpr uint32_t kMetricsHardwareErrorDomain = 58;
inline constexpr uint32_t kMetricsHardwareErrorSubcode = 1813;

// One PER-versus-RSSI entry of the companion link's PHY statistics.
struct MetricsPerVsRssi {
    uint32_t values[3] = {};
};

// Producers build the record on their stack, submit it and destroy it; the
// reporter only reads it. Fields a type does not use stay at their defaults.
// The u values are stored 64 bits wide; types whose value is narrower in
// the schema (32 or 8 bits) keep only the low bits.
struct MetricsEvent {
    uint32_t type = 0;
    std::string sessionName;
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    // Owned by the producer; null when there is none.
    const std::vector<UuidValue>* services = nullptr;
    bool flag1 = false;
    bool flag2 = false;
    LePeerId peer{};
    int32_t result = 0;
    uint64_t u[8] = {};
    std::string text[4];
    // Type 22 only.
    std::vector<MetricsPerVsRssi> l1, l2, l5, l6;
    std::vector<int32_t> l3, l7;
    std::vector<uint32_t> l4, l8;

    MetricsEvent() = default;
    explicit MetricsEvent(uint32_t eventType) : type(eventType) {}

    // The hardware-error event of StackManager (type 15).
    static MetricsEvent hardwareError(uint32_t code);
};

} // namespace kelp
