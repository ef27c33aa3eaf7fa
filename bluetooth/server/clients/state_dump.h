// The server's state dump and the daemon's two ways out after a fault.
#pragma once

#include <functional>
#include <string>

namespace kelp {

class StateDump {
public:
    // Reason of a dump asked for by a client or a signal.
    static constexpr int kReasonDebugDump = 3700;
    static constexpr int kReasonAbort = 3705;

    // Writes the whole server state dump: a header with the reason, the
    // stack's dump and every registered section.
    static void dump(int reason);

    // On internal builds first dumps; then logs the restart and ends the
    // process with exit status 0 so that the launcher starts it again.
    [[noreturn]] static void dumpAndRestart(int reason, const std::string& context);
    // Dumps (reason 3705) when `dump` is set, then ends the process abnormally.
    [[noreturn]] static void dumpAndAbort(bool dump);

    // A section of the dump; returns a token for removeSection.
    static int addSection(std::string name, std::function<std::string()> section);
    static void removeSection(int token);

    // Replaces the process's end (for tests): called instead of exit(0) and
    // abort(); must not return.
    static void setExitHandlerForTesting(std::function<void(int status)> handler);
};

} // namespace kelp
