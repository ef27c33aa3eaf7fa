// Helpers shared by the runtime's tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/stack/transport/transport.h"

namespace kelp_rt_test {

// Makes the device an internal (or release) build.
void setInternalBuild(bool internal);

// Log lines go to stderr too, so death tests can match them.
void mirrorLogToStderr();

// A driver whose triggerCapture counts its calls (and prints "capture <reason>"
// to stderr), installed as the selected driver.
extern std::atomic<int> captureCount;
void installCaptureDriver();

} // namespace kelp_rt_test
