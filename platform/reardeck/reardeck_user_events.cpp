#include "platform/reardeck/reardeck_user_events.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cmath>
#include <mutex>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"

namespace tessel::reardeck {

namespace {

using Clock = std::chrono::steady_clock;

// The backlight factor is kept in millionths.
constexpr double kFactorScale = 1e6;

struct IdleTimer {
    std::mutex mu;
    IdleTimerSetting setting;
    Clock::time_point lastUserEvent = Clock::now();
    // Bumped by every change, so that a superseded expiry does nothing.
    uint64_t generation = 0;
    double lastFade = 0;
};

IdleTimer& timer() {
    static IdleTimer t;
    return t;
}

dispatch::QueuePtr timerQueue() {
    static const dispatch::QueuePtr q = dispatch::Queue::create("com.corvex.reardeck.idletimer");
    return q;
}

bool setNamedState(std::string_view name, uint64_t value) {
    int token = 0;
    if (notify::registerCheck(name, &token) != notify::kOK) return false;
    const bool ok = notify::setState(token, value) == notify::kOK;
    notify::cancel(token);
    return ok;
}

std::optional<uint64_t> namedState(std::string_view name) {
    int token = 0;
    if (notify::registerCheck(name, &token) != notify::kOK) return std::nullopt;
    uint64_t value = 0;
    const bool ok = notify::getState(token, &value) == notify::kOK;
    notify::cancel(token);
    if (!ok) return std::nullopt;
    return value;
}

void expire(uint64_t generation) {
    auto& t = timer();
    {
        std::lock_guard lock(t.mu);
        if (generation != t.generation || !t.setting.running) return;
        t.setting.running = false;
        t.setting.idle = true;
    }
    notify::post(kUserEventsIdledNotification);
    notify::post(kUserEventPresenceExpiredNotification);
}

// Schedules the expiry `at`; the caller holds the lock.
void scheduleLocked(IdleTimer& t, Clock::time_point at) {
    const uint64_t generation = ++t.generation;
    t.setting.running = true;
    const auto delay = std::max(Clock::duration::zero(), at - Clock::now());
    timerQueue()->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(delay),
                             [generation] { expire(generation); });
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

} // namespace

bool isSafeToResetIdleTimer() { return namedState(kSafeToSetIdleTimerNotification).value_or(0) != 0; }

bool announceSafeToResetIdleTimer() {
    if (!setNamedState(kSafeToSetIdleTimerNotification, 1)) return false;
    return notify::post(kSafeToSetIdleTimerNotification) == notify::kOK;
}

bool resetUserEventTimer(int32_t mode, double secs) {
    if (mode != kIdleTimerModeOff && mode != kIdleTimerModeFromNow && mode != kIdleTimerModeFromLastUserEvent)
        return false;
    auto& t = timer();
    std::lock_guard lock(t.mu);
    ++t.setting.resets;
    t.setting.mode = mode;
    t.setting.seconds = secs;
    if (mode == kIdleTimerModeOff || secs < 0 || !std::isfinite(secs)) {
        ++t.generation;
        t.setting.running = false;
        return true;
    }
    // A timer set anew counts again; the next expiry says idle again.
    t.setting.idle = false;
    const auto from = mode == kIdleTimerModeFromNow ? Clock::now() : t.lastUserEvent;
    scheduleLocked(t, from + seconds(secs));
    return true;
}

IdleTimerSetting idleTimerSetting() {
    auto& t = timer();
    std::lock_guard lock(t.mu);
    return t.setting;
}

void userEventOccurred() {
    auto& t = timer();
    bool wasIdle = false;
    {
        std::lock_guard lock(t.mu);
        t.lastUserEvent = Clock::now();
        wasIdle = t.setting.idle;
        t.setting.idle = false;
        if (t.setting.running || (wasIdle && t.setting.seconds >= 0 && t.setting.mode != kIdleTimerModeOff))
            scheduleLocked(t, t.lastUserEvent + seconds(t.setting.seconds));
    }
    notify::post(kUserEventOccurredNotification);
    if (wasIdle) notify::post(kUserEventsUnidledNotification);
    notify::post(kUserEventPresentNotification);
}

void setBacklightFactor(float factor, double fadeSeconds, bool third) {
    (void)third;
    const double clamped = std::isfinite(factor) ? std::clamp<double>(factor, 0, 1) : 1;
    {
        auto& t = timer();
        std::lock_guard lock(t.mu);
        t.lastFade = fadeSeconds;
    }
    setNamedState(kBacklightFactorState, static_cast<uint64_t>(std::llround((1 - clamped) * kFactorScale)));
}

float backlightFactor() {
    // Stored as the distance from full, so that never set reads 1.
    const uint64_t off = std::min<uint64_t>(namedState(kBacklightFactorState).value_or(0), kFactorScale);
    return static_cast<float>(1 - off / kFactorScale);
}

double lastBacklightFadeSeconds() {
    auto& t = timer();
    std::lock_guard lock(t.mu);
    return t.lastFade;
}

void setScreenBlanked(bool blanked) { setNamedState(kScreenBlankedState, blanked ? 1 : 0); }

bool isScreenBlanked() { return namedState(kScreenBlankedState).value_or(0) != 0; }

void setHIDUILockedState(bool locked, int32_t options) {
    (void)options;
    setNamedState(kHIDUILockedState, locked ? 1 : 0);
}

bool isHIDUILocked() { return namedState(kHIDUILockedState).value_or(0) != 0; }

void resetUserEventsForTesting() {
    auto& t = timer();
    std::lock_guard lock(t.mu);
    ++t.generation;
    t.setting = IdleTimerSetting();
    t.lastUserEvent = Clock::now();
    t.lastFade = 0;
    setNamedState(kBacklightFactorState, 0);
    setNamedState(kScreenBlankedState, 0);
    setNamedState(kHIDUILockedState, 0);
    setNamedState(kSafeToSetIdleTimerNotification, 0);
}

} // namespace tessel::reardeck
