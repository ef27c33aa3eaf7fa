/*
 * Keeps each thermal value as the state of a system notification, with no copy in this process.
 * Readers and setters register a token for just one call and cancel it on the way out.
 */
#include "platform/thermalnotify/thermalnotify.h"

#include <limits>
#include <string_view>

#include "platform/notify/notify.h"

namespace tessel::thermalnotify {
namespace {

bool readState(std::string_view name, uint64_t* state) {
    int token = 0;
    if (notify::registerCheck(name, &token) != notify::kOK) return false;
    bool ok = notify::getState(token, state) == notify::kOK;
    notify::cancel(token);
    return ok;
}

bool setAndPost(std::string_view name, uint64_t state) {
    int token = 0;
    if (notify::registerCheck(name, &token) != notify::kOK) return false;
    bool ok = notify::setState(token, state) == notify::kOK;
    notify::cancel(token);
    // Posted only once the state is set, so a listener that reads it on waking finds the new
    // value.
    return ok && notify::post(name) == notify::kOK;
}

} // namespace

int64_t currentLevel() {
    uint64_t state = 0;
    if (!readState(kThermalNotification, &state)) return 0;
    return int64_t(state);
}

// Behaviour 8 gives 80. Numbers outside the range give the largest int64_t, so a test of
// currentLevel() >= level fails for every smaller level.
int64_t levelForBehavior(int behavior) {
    // Behaviours start ten levels apart.
    if (behavior < kFirstBehavior || behavior > kLastBehavior) return std::numeric_limits<int64_t>::max();
    return int64_t(behavior) * 10;
}

bool setCurrentLevel(int64_t level) { return setAndPost(kThermalNotification, uint64_t(level)); }
bool setColdPressureState(uint64_t state) { return setAndPost(kColdPressureNotification, state); }
bool setSunlightState(uint64_t state) { return setAndPost(kSunlightStateNotification, state); }

} // namespace tessel::thermalnotify
