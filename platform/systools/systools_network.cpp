// Network state and packet traces: netstat, ifconfig, arp, ndp, tcpdump.
#include <cstdio>

#include "platform/systools/systools.h"

namespace tessel::systools {

std::vector<Tool> networkTools() {
    return {
        // Monitor-mode captures ("-I") of the simulated radio; a trace of
        // the interface's own traffic is not run here.
        {"/usr/sbin/tcpdump",
         [](const Args& args) {
             for (const auto& a : args)
                 if (a == "-I") return monitorModeCapture(args);
             std::fprintf(stderr, "tcpdump: only monitor-mode captures (-I) are supported\n");
             return 1;
         }},
    };
}

} // namespace tessel::systools
