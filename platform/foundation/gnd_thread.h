// Main-thread checks of the application frameworks.
#pragma once

#include "platform/runloop/runloop.h"

namespace tessel::gnd {

struct GndThread {
    // The thread that marked itself main (RunLoop::main() or markMainThread).
    static bool isMainThread() { return runloop::RunLoop::isMainThread(); }
};

} // namespace tessel::gnd
