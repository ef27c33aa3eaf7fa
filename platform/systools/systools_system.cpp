// The system's own reports: sw_vers, top, spindump and the like.
#include "platform/systools/systools.h"

namespace tessel::systools {

std::vector<Tool> systemTools() { return {}; }

} // namespace tessel::systools
