// The ping items.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddPingLogCollectors(WBLogCollectorTable&) {}

} // namespace tessel::brisance
