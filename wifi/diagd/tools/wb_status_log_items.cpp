// Status, scan, diagnostics, history, leaky access-point and Hailnet items.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddStatusLogCollectors(WBLogCollectorTable&) {}

} // namespace tessel::brisance
