// Monitor-mode captures (tcpdump -I).
#include "platform/systools/systools.h"

#include <cstdio>

namespace tessel::systools {

int monitorModeCapture(const Args&) {
    std::fprintf(stderr, "tcpdump: monitor mode is not supported here\n");
    return 1;
}

} // namespace tessel::systools
