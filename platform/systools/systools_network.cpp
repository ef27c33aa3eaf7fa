// Network state and packet traces: netstat, ifconfig, arp, ndp, tcpdump.
#include "platform/systools/systools.h"

namespace tessel::systools {

std::vector<Tool> networkTools() { return {}; }

} // namespace tessel::systools
