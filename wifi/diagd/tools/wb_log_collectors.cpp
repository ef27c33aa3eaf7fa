/*
 * Builds the dispatch table by passing one map through every group's add function in turn; each
 * group puts its own collectors into it.
 */
#include "wifi/diagd/tools/wb_log_collectors.h"

namespace tessel::brisance {

WBLogCollectorTable WBMakeLogCollectorTable() {
    WBLogCollectorTable table;
    for (auto add : {WBAddStatusLogCollectors, WBAddPingLogCollectors, WBAddSystemToolLogCollectors,
                     WBAddDriverTraceLogCollectors, WBAddSystemLogCollectors, WBAddWiFiStatsLogCollectors,
                     WBAddMultipleLogCollector}) {
        add(table);
    }
    return table;
}

} // namespace tessel::brisance
