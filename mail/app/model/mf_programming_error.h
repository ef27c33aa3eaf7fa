// Programming errors of the application: a failed check is logged as a
// fault and stops the process (tests use death tests).
#pragma once

#include <string_view>

#include "platform/foundation/gnd_thread.h"

namespace tessel::quillon {

// Logs "Invalid parameter not satisfying: <expression>" and aborts.
[[noreturn]] void MFInvalidParameter(std::string_view expression);
// Logs the message and aborts.
[[noreturn]] void MFProgrammingError(std::string_view message);

} // namespace tessel::quillon

#define MF_PARAMETER_ASSERT(cond)                                                                   \
    do {                                                                                            \
        if (!(cond)) ::tessel::quillon::MFInvalidParameter(#cond);                                  \
    } while (0)

#define MF_MAIN_THREAD_ASSERT()                                                                     \
    do {                                                                                            \
        if (!::tessel::gnd::GndThread::isMainThread())                                              \
            ::tessel::quillon::MFProgrammingError("[GndThread isMainThread]: This method must be called on the main thread"); \
    } while (0)
