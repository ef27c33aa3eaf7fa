// The stand-in's state file, shared by its source files (not for callers).
#pragma once

#include <mutex>
#include <string>

#include "platform/primlib/values.h"
#include "platform/telephony/telephony.h"

namespace tessel::telephony::detail {

extern std::mutex gFileLock; // writers of this process; the file itself is replaced atomically
prim::Ref<prim::Dictionary> readState();
bool writeState(const prim::Dictionary& d);
// The error recorded for an operation; (0, 0) when none.
CYError operationError(const prim::Dictionary& state, const std::string& operation);

} // namespace tessel::telephony::detail
