// ShellBasics' clock helper: how long until the wall clock next reaches a
// whole minute, for a clock that should change exactly then.
#pragma once

#include <chrono>

namespace tessel::shellbasics {

// Time until the next whole minute of the system clock, in (0, 60] seconds.
std::chrono::nanoseconds timeUntilNextClockMinute();
// The same from a given moment (tests).
std::chrono::nanoseconds timeUntilNextClockMinuteFrom(std::chrono::system_clock::time_point now);

} // namespace tessel::shellbasics
