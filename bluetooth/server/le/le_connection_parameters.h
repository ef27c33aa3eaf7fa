// The timing of live LE links: the record a device's chosen parameters
// leave behind, the latency classes clients and daemon components choose
// from, and the controller's prioritisation threshold of a link.
#pragma once

#include <cstdint>

namespace kelp {

// One per device, kept for the daemon's life. Only the minimum and
// preferred interval (floating point) and the pairs are read back, by the
// validation of a remote request; the other fields are stored as written.
struct ConnectionParameters {
    uint32_t kind = 0;
    uint8_t firstFlag = 0;
    uint8_t secondFlag = 0;
    uint16_t stepCount = 0;
    uint16_t preferredIntervalWholeMs = 0;
    uint16_t pairs = 0; // CE length
    uint16_t preferredSlaveLatency = 0;
    uint16_t maxSlaveLatency = 0;
    uint16_t supervisionTimeoutMs = 0;
    uint16_t minIntervalWholeMs = 0;
    float minIntervalMs = 0;
    float preferredIntervalMs = 0;
    float maxIntervalMs = 0;
};

struct LeLatencyClass {
    const char* name;
    float minIntervalMs, maxIntervalMs;
    uint16_t slaveLatency;
    uint16_t ceMin, ceMax;
};
inline constexpr int kLeLatencyClassFirst = -5; // "dwellnet"
inline constexpr int kLeLatencyClassLast = 2;   // "high"
inline constexpr int kLeLatencyVantrel = -4;
inline constexpr int kLeLatencyLow = 0;
// Null outside kLeLatencyClassFirst..kLeLatencyClassLast.
const LeLatencyClass* LeLatencyClassFor(int number);
// "unknown" outside the range.
const char* LeLatencyClassName(int number);

// Answers of the latency request besides 0 and 3 (not connected or unknown class).
inline constexpr int32_t kLeConnectionUpdateRefused = 903;

// Connection events the controller may give other traffic on a link before
// it must serve it: three quarters of the supervision timeout in intervals
// (1.25 ms interval and 10 ms timeout units), at most 255.
uint8_t LePrioritizationThreshold(uint16_t interval, uint16_t supervisionTimeout);

} // namespace kelp
