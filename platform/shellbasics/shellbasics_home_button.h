// ShellBasics stand-in: the device's home-button type, from the device
// trait "HomeButtonType" (0 when missing): 0 a mechanical button, 1 a
// solid-state one, 2 none (the device is navigated by gestures).
#pragma once

#include <cstdint>

namespace tessel::shellbasics {

inline constexpr const char* kHomeButtonTypeTrait = "HomeButtonType";
enum : int64_t { kHomeButtonTypeMechanical = 0, kHomeButtonTypeSolidState = 1, kHomeButtonTypeNone = 2 };

// The type the platform object reports.
int64_t homeButtonType();

} // namespace tessel::shellbasics
