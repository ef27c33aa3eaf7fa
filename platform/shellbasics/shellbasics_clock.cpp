/*
 * Finds the wait by subtracting the time already spent in the current minute from a whole minute.
 */
#include "platform/shellbasics/shellbasics_clock.h"

namespace tessel::shellbasics {

std::chrono::nanoseconds timeUntilNextClockMinuteFrom(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto sinceEpoch = duration_cast<nanoseconds>(now.time_since_epoch());
    auto intoMinute = sinceEpoch % minutes(1);
    // The remainder takes the sign of the dividend: -10 s stays -10 s, becomes 50 s here and
    // leaves 10 s to wait.
    if (intoMinute < nanoseconds::zero()) intoMinute += minutes(1);
    return minutes(1) - intoMinute;
}

std::chrono::nanoseconds timeUntilNextClockMinute() {
    return timeUntilNextClockMinuteFrom(std::chrono::system_clock::now());
}

} // namespace tessel::shellbasics
