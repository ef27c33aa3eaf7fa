// The managers that live above the engine register here how they are made:
// the diagnostics manager, the debug-logging manager, the dropped-
// connection monitor, the throughput-test manager, the log manager and the
// packet-capture manager. A factory left empty (or one that is removed)
// gives the engine that manager's stand-in: WBUnavailableDiagnostics,
// WBUnavailableDebug, WBIdleConnectionMonitor, WBUnavailablePerf,
// WBUnavailableLogManager or WBUnavailableSniffManager. A registered factory that
// answers none fails the engine's construction, as the manager's own
// failure would.
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_debug_manager.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_perf_manager.h"
#include "wifi/diagd/engine/wb_wifi_connection_monitor.h"
#include "wifi/diagd/engine/wb_wifi_sniff_manager.h"

namespace tessel::brisance {

class WBStatusSource;

struct WBManagerFactories {
    std::function<std::unique_ptr<WBDiagnosticsService>(std::shared_ptr<WBStatusSource>)> diagnostics;
    std::function<std::unique_ptr<WBDebugService>()> debug;
    std::function<std::unique_ptr<WBConnectionMonitorService>(std::shared_ptr<WBStatusSource>, WBDiagnosticsService*)>
        connectionMonitor;
    std::function<std::unique_ptr<WBPerfService>()> perf;
    std::function<std::unique_ptr<WBLogService>(std::shared_ptr<WBStatusSource>, WBDiagnosticsService*)> logs;
    std::function<std::unique_ptr<WBSniffService>(std::shared_ptr<WBStatusSource>)> sniff;
};

void WBSetManagerFactories(WBManagerFactories factories);

std::unique_ptr<WBDiagnosticsService> WBMakeDiagnosticsService(std::shared_ptr<WBStatusSource> status);
std::unique_ptr<WBDebugService> WBMakeDebugService();
std::unique_ptr<WBConnectionMonitorService> WBMakeConnectionMonitor(std::shared_ptr<WBStatusSource> status,
                                                                    WBDiagnosticsService* diagnostics);
std::unique_ptr<WBPerfService> WBMakePerfService();
std::unique_ptr<WBLogService> WBMakeLogService(std::shared_ptr<WBStatusSource> status,
                                               WBDiagnosticsService* diagnostics);
std::unique_ptr<WBSniffService> WBMakeSniffService(std::shared_ptr<WBStatusSource> status);

} // namespace tessel::brisance
