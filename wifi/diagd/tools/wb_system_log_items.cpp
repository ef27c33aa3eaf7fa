// System, crash, log-archive, event-history, additional-log, keychain and test-tool items.
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

void WBAddSystemLogCollectors(WBLogCollectorTable&) {}

} // namespace tessel::brisance
