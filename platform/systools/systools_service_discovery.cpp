// Service discovery: dns-sd.
#include "platform/systools/systools.h"

namespace tessel::systools {

std::vector<Tool> serviceDiscoveryTools() { return {}; }

} // namespace tessel::systools
