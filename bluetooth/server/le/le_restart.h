// How the LE managers restart the daemon when their state is in doubt:
// the daemon installs its state dump's restart; without one the restart is
// only logged.
#pragma once

#include <cstdint>
#include <functional>

namespace kelp {

void SetLeManagersRestartHandler(std::function<void(int32_t reason)> handler);
// `what` names the state in doubt in the log line of a missing handler.
void RestartDaemonFromLeManager(int32_t reason, const char* what);

} // namespace kelp
