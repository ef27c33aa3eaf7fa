// System-tool items and the packet-trace pair.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddSystemToolLogCollectors(WBLogCollectorTable&) {}

} // namespace tessel::brisance
