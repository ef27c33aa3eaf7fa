// The rules of dynamic latency: the sink's jitter-buffer levels and what
// each sets on the link, the correction of the buffered audio after the
// sink's delay report, and the media server's delivery speed, kept within
// ±10 %.
#pragma once

#include <cstdint>
#include <optional>

namespace kelp {

struct A2DPDynamicLatency {
    static constexpr uint16_t kPacketTypesLimited2Mbps = 0xEE1C; // 3-Mb/s EDR packets excluded
    static constexpr uint16_t kPacketTypesUnlimited = 0xCC18;
    static constexpr uint32_t kStoppedFlushTimeoutMs = 200;
    static constexpr uint32_t kDelayReportTimeoutMs = 2000;
    static constexpr uint8_t kJitterBufferCommand = 11; // accessory control command type
    static constexpr float kSlowest = 0.9f;
    static constexpr float kFastest = 1.1f;

    struct Level {
        bool lowLatencyMode;
        uint32_t flushTimeoutMs;
        bool limitPacketTypes;
    };
    // What a level (ms) sets; none for a level outside 300, 150 and 60.
    static std::optional<Level> level(uint16_t milliseconds);
    // A flush time-out in the controller's 0.625 ms units.
    static uint32_t flushTimeoutUnits(uint32_t milliseconds) { return milliseconds * 8 / 5; }

    static float clampSpeed(float speed) { return speed < kSlowest ? kSlowest : speed > kFastest ? kFastest : speed; }

    // The correction after a delay report (ms) at a level: the latency
    // change asked of the media server (0: done at once), the speed, and
    // whether the log says "Down" (the speed goes above 1) or "Up".
    struct Correction {
        int32_t target;
        float speed;
        bool down;
    };
    static Correction correction(uint16_t level, uint32_t delayMs, float samplingSpeed);

    // Whether a delivery speed for time synchronisation is only stored:
    // a level change runs, or the 60 ms level leaves no room.
    static bool speedOnlyStored(bool changeInProgress, uint16_t level) { return changeInProgress || level == 60; }
};

} // namespace kelp
