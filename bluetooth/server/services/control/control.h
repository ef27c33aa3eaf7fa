// The daemon's two control entry points, called by the daemon core with
// its own session handle: SIGUSR1 re-reads the debug settings, SIGUSR2 and
// the platform's state request write the server state dump.
#pragma once

#include <cstdint>

namespace kelp {

// 0, or 7 (BT_ERROR_INVALID_HANDLE) when no session owns the handle; then
// nothing is reloaded. The settings are re-read on their own queue, so
// they may not be in force yet when this returns.
int32_t BTReloadDebugSettings(uint64_t session);
// 0 after the whole dump (reason 3700, the driver's logs following when
// the firmware log stream is on), or 7 when no session owns the handle;
// then nothing is dumped.
int32_t BTDumpServerState(uint64_t session);

} // namespace kelp
