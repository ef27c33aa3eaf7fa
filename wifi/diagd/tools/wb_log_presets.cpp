// Presets and the composite item.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddMultipleLogCollector(WBLogCollectorTable&) {}

} // namespace tessel::brisance
