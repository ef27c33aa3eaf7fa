// The server's state dump and the daemon's two ways out after a fault.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/core/session_hooks.h"

namespace kelp {

class StateDump {
public:
    // Reason of a dump asked for by a client or a signal.
    static constexpr int kReasonDebugDump = kStateDumpReasonDebugDump;
    static constexpr int kReasonAbort = kStateDumpReasonAbort;

    // The managers whose dumps come first, in the order they are written.
    static const std::vector<std::string>& managerOrder();

    // Writes the whole server state dump as "statedump:" lines: every
    // manager's dump, a diagnostic capture request, the daemon's and the
    // debug preference domains, the stack's dump and, when asked for and
    // enabled, the driver's logs.
    static void dumpServerState(int reason, bool driverLogs);
    static void dump(int reason) { dumpServerState(reason, false); }

    // On internal builds first dumps; then logs the restart and ends the
    // process with exit status 0 so that the launcher starts it again.
    [[noreturn]] static void dumpAndRestart(int reason, const std::string& context);
    // Dumps (reason 3705, with driver logs) when `dump` is set, asks the
    // driver for a diagnostic capture, then ends the process abnormally.
    [[noreturn]] static void dumpAndAbort(bool dump);

    // A manager's dump, written in managerOrder() (names not in it after
    // those, in the order added); the manager writes its own lines. Returns
    // a token for removeManagerDump.
    static int addManagerDump(std::string manager, std::function<void()> dump);
    static void removeManagerDump(int token);

    // The debug settings' firmware log stream: whether it is on, and the
    // writer of the driver's logs under a file name part.
    static void setDriverLogHooks(std::function<bool()> enabled, std::function<void(const std::string&)> dumpLogs);

    // Replaces the process's end (for tests): called instead of exit(0) and
    // abort(); must not return.
    static void setExitHandlerForTesting(std::function<void(int status)> handler);
};

} // namespace kelp
