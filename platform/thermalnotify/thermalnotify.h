// The platform's thermal notification interface: the device's current
// thermal level, the level at which each thermal behaviour starts, and the
// system notifications of the thermal state, the cold-pressure state and
// the sunlight state.
//
//   int token;
//   notify::registerDispatch(thermalnotify::kThermalNotification, &token, queue, ...);
//   if (thermalnotify::currentLevel() >= thermalnotify::levelForBehavior(8)) ...
#pragma once

#include <cstdint>

namespace tessel::thermalnotify {

// Posted at every change of the current level; its state value is the level.
inline constexpr const char* kThermalNotification = "com.corvex.system.thermalnotification";
// State: 20 or 30 while the device is cold (0 otherwise).
inline constexpr const char* kColdPressureNotification = "com.corvex.system.thermalpressurelevel.cold";
// State: non-zero while the device is in sunlight.
inline constexpr const char* kSunlightStateNotification = "com.corvex.system.thermalsunlightstate";

// Behaviour numbers the platform knows, each starting at a higher level.
inline constexpr int kFirstBehavior = 0;
inline constexpr int kLastBehavior = 12;

// The current thermal level (0 when none was ever set or it cannot be read).
int64_t currentLevel();
// The level at which behaviour `behavior` starts; a number that is not a
// behaviour gives a level no device reaches.
int64_t levelForBehavior(int behavior);

// For tests and tools: set the state value and post the name.
bool setCurrentLevel(int64_t level);
bool setColdPressureState(uint64_t state);
bool setSunlightState(uint64_t state);

} // namespace tessel::thermalnotify
