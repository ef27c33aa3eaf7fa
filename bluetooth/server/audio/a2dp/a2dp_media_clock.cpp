#include "bluetooth/server/audio/a2dp/a2dp_media_clock.h"

namespace kelp {

uint64_t A2DPMediaClock::microsBetween(uint64_t fromTicks, uint64_t toTicks) const {
    if (base_.denominator == 0 || toTicks <= fromTicks) return 0;
    // A packet's span times the numerator fits 64 bits; the 128-bit
    // division (a library call) is only for spans that do not.
    uint64_t scaled = 0;
    if (!__builtin_mul_overflow(toTicks - fromTicks, uint64_t(base_.numerator), &scaled))
        return scaled / base_.denominator / 1000;
    const unsigned __int128 ticks = toTicks - fromTicks;
    return uint64_t(ticks * base_.numerator / base_.denominator / 1000);
}

void A2DPMediaClock::reset() {
    request_.store(0);
    adjusted_.store(0);
    media_.store(0);
}

void A2DPMediaClock::readRequested(uint64_t ticks) { request_.store(ticks); }

void A2DPMediaClock::readDone(uint32_t clock, uint64_t eventTicks) {
    media_.store(0);
    adjusted_.store(clockMicros(clock) + microsBetween(request_.load(), eventTicks));
    request_.store(eventTicks);
    raw_.store(clock);
}

uint64_t A2DPMediaClock::stamp(uint64_t nowTicks, uint64_t* elapsedMicros) {
    uint64_t before = media_.load();
    uint64_t elapsed;
    uint64_t media;
    if (before != 0) {
        elapsed = microsBetween(lastSend_, nowTicks);
        media = before + elapsed;
    } else {
        elapsed = microsBetween(request_.load(), nowTicks);
        media = adjusted_.load() + elapsed;
    }
    // A clock result that reset the time line meanwhile wins: the next
    // packet re-anchors on the new reading.
    media_.compare_exchange_strong(before, media);
    lastSend_ = nowTicks;
    if (elapsedMicros) *elapsedMicros = elapsed;
    return media;
}

} // namespace kelp
