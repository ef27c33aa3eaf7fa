// The time line of the A2DP media packets: microseconds anchored to the
// controller's piconet clock (read every few hundred packets) and carried
// on between reads by the host clock. The send path (the audio pipe's
// reader thread) and the clock results (the media queue) share it, so its
// anchors are atomics; the last send time is the send path's alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/server/core/host_time.h"

namespace kelp {

class A2DPMediaClock {
public:
    explicit A2DPMediaClock(HostTimebase base = HostTimeBase()) : base_(base) {}

    // Host ticks to microseconds with the time base; 0 without a
    // denominator. A span that runs backwards (another thread moved an
    // anchor under the caller) counts as 0.
    uint64_t microsBetween(uint64_t fromTicks, uint64_t toTicks) const;

    // A start: the time line is derived again from the next clock reading.
    void reset();
    // A clock read was asked for at `ticks`.
    void readRequested(uint64_t ticks);
    // A successful read: the controller clock (312.5 us units) as it was at
    // the event's host time.
    void readDone(uint32_t clock, uint64_t eventTicks);
    // The time line for a packet sent at `nowTicks`, in microseconds;
    // `elapsedMicros` gets the span it moved on by.
    uint64_t stamp(uint64_t nowTicks, uint64_t* elapsedMicros);

    // The controller clock in microseconds, exactly (312.5 us a unit).
    static uint64_t clockMicros(uint32_t clock) { return uint64_t(clock) * 625 / 2; }

    uint64_t adjustedClock() const { return adjusted_.load(); }
    uint64_t mediaTimestamp() const { return media_.load(); }
    uint64_t requestTime() const { return request_.load(); }
    uint32_t rawClock() const { return raw_.load(); }

private:
    HostTimebase base_;
    std::atomic<uint64_t> request_{0};
    std::atomic<uint64_t> adjusted_{0};
    std::atomic<uint64_t> media_{0};
    std::atomic<uint32_t> raw_{0};
    uint64_t lastSend_ = 0;
};

} // namespace kelp
