/*
 * Keeps a send thread on a fixed beat: prepare() sets the first deadline and the period, then each
 * waitNext() sleeps until one period later.
 */
#include "bluetooth/server/audio/devices/periodic_audio_send_thread.h"

#include <errno.h>
#include <time.h>

namespace kelp {

void PeriodicAudioSendThread::prepare() {
    nextDeadline_ = HostTimeNow();
    period_ = HostTicksFromNanos(intervalMicros() * 1000, timebase_);
    prepared_ = true;
    const uint32_t quarter = static_cast<uint32_t>((period_ / 4) & 0x3FFFFFFF);
    setTimeConstraint(static_cast<uint32_t>(period_), quarter, quarter, false);
}

uint64_t PeriodicAudioSendThread::waitNext() {
    // Advances from the last deadline, not from the present time, so late wake-ups do not add up.
    nextDeadline_ += period_;
    const uint64_t nanos = NanosFromHostTicks(nextDeadline_, timebase_);
    timespec deadline{static_cast<time_t>(nanos / 1'000'000'000ull), static_cast<long>(nanos % 1'000'000'000ull)};
    // The deadline is absolute, so a sleep cut short by a signal is repeated unchanged.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return period_;
}

} // namespace kelp
