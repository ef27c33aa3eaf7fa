/*
 * Holds the level table and the arithmetic that turns a reported delay into a speed correction,
 * without any state.
 */
#include "bluetooth/server/audio/a2dp/a2dp_dynamic_latency.h"

namespace kelp {

std::optional<A2DPDynamicLatency::Level> A2DPDynamicLatency::level(uint16_t milliseconds) {
    switch (milliseconds) {
        case 300: return Level{false, 300, false};
        case 150: return Level{false, 200, false};
        case 60: return Level{true, 60, true};
        default: return std::nullopt;
    }
}

// Level 60, delay 100 ms, speed 1.0: 40 less 10 gives 30 at 1.1, "down". The speed isn't clamped
// here; requestDeliverySpeedChange does that.
A2DPDynamicLatency::Correction A2DPDynamicLatency::correction(uint16_t level, uint32_t delayMs, float samplingSpeed) {
    const float step = delayMs >= level ? 0.1f : -0.1f;
    int32_t difference = delayMs >= level ? int32_t(delayMs - level) : int32_t(level - delayMs);
    // The sink's own slack; the middle level is taken as it is.
    if (difference >= 11 && level != 150) difference -= 10;
    return Correction{difference, samplingSpeed + step, samplingSpeed + step > 1.0f};
}

} // namespace kelp
