// The Wi-Fi statistics pair.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddWiFiStatsLogCollectors(WBLogCollectorTable&) {}

} // namespace tessel::brisance
