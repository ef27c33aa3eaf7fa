// Small pieces the service server and the broker share.
#pragma once

#include <cstdio>
#include <string>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/log/log.h"
#include "platform/primlib/error.h"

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

// An error as an exported protocol's reply argument; null for none.
inline prim::Ref<prim::Value> replyErrorValue(const prim::Ref<prim::Error>& error) {
    return error ? prim::Ref<prim::Value>(gnd::GndErrorValue::make(error)) : nullptr;
}

} // namespace tessel::quillon
