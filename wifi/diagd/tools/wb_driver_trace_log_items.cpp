// Driver traces and Wi-Fi logs.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddDriverTraceLogCollectors(WBLogCollectorTable&) {}

} // namespace tessel::brisance
