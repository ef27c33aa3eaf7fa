// Small pieces the service server and the broker share.
#pragma once

#include <cstdio>
#include <string>

#include "platform/log/log.h"

namespace tessel::quillon {

inline const log::Logger& servicesLogger() {
    static const log::Logger kLog("com.corvex.mail", "CompositionServices");
    return kLog;
}

// An object's address as the log lines show it.
inline std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

} // namespace tessel::quillon
