// The collectors of brisanced's numbered log items, by group. Each group
// adds its items to the table the log manager's dispatcher picks from; an
// id that no group adds is collected by the dispatcher's default (an empty
// receipt).
#pragma once

#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

// Status, scan, diagnostics, history, leaky access-point and Hailnet items
// (26, 28, 44 to 49, 51).
void WBAddStatusLogCollectors(WBLogCollectorTable& table);
// The three ping items (2, 42, 43).
void WBAddPingLogCollectors(WBLogCollectorTable& table);
// System-tool items and the packet-trace pair (1, 3, 4, 6 to 18, 24, 25, 27).
void WBAddSystemToolLogCollectors(WBLogCollectorTable& table);
// Driver traces and Wi-Fi logs (19 to 23, 33, 34, 37 to 40).
void WBAddDriverTraceLogCollectors(WBLogCollectorTable& table);
// System, crash, log-archive, event-history, additional-log, credential-store and
// test-tool items (29 to 32, 35, 36, 41, 50, 52, 57, 58).
void WBAddSystemLogCollectors(WBLogCollectorTable& table);
// The Wi-Fi statistics pair (61, 62).
void WBAddWiFiStatsLogCollectors(WBLogCollectorTable& table);
// The composite item "Multiple" (53).
void WBAddMultipleLogCollector(WBLogCollectorTable& table);

// Every group's collectors.
WBLogCollectorTable WBMakeLogCollectorTable();

} // namespace tessel::brisance
