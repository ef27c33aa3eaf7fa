#include "wifi/diagd/engine/wb_manager_factories.h"

#include <mutex>

namespace tessel::brisance {

namespace {

std::mutex& factoriesLock() {
    static std::mutex lock;
    return lock;
}

WBManagerFactories& factories() {
    static WBManagerFactories registered;
    return registered;
}

WBManagerFactories registered() {
    std::lock_guard guard(factoriesLock());
    return factories();
}

} // namespace

void WBSetManagerFactories(WBManagerFactories made) {
    std::lock_guard guard(factoriesLock());
    factories() = std::move(made);
}

std::unique_ptr<WBDiagnosticsService> WBMakeDiagnosticsService(std::shared_ptr<WBStatusSource> status) {
    if (!status) return nullptr;
    if (auto make = registered().diagnostics) return make(std::move(status));
    return WBUnavailableDiagnostics::create(std::move(status));
}

std::unique_ptr<WBDebugService> WBMakeDebugService() {
    if (auto make = registered().debug) return make();
    return WBUnavailableDebug::create();
}

std::unique_ptr<WBConnectionMonitorService> WBMakeConnectionMonitor(std::shared_ptr<WBStatusSource> status,
                                                                    WBDiagnosticsService* diagnostics) {
    if (!status || !diagnostics) return nullptr;
    if (auto make = registered().connectionMonitor) return make(std::move(status), diagnostics);
    return WBIdleConnectionMonitor::create(std::move(status), diagnostics);
}

std::unique_ptr<WBPerfService> WBMakePerfService() {
    if (auto make = registered().perf) return make();
    return WBUnavailablePerf::create();
}

std::unique_ptr<WBLogService> WBMakeLogService(std::shared_ptr<WBStatusSource> status,
                                               WBDiagnosticsService* diagnostics) {
    if (!status || !diagnostics) return nullptr;
    if (auto make = registered().logs) return make(std::move(status), diagnostics);
    return WBUnavailableLogManager::create(std::move(status), diagnostics);
}

std::unique_ptr<WBSniffService> WBMakeSniffService(std::shared_ptr<WBStatusSource> status) {
    if (!status) return nullptr;
    if (auto make = registered().sniff) return make(std::move(status));
    return WBUnavailableSniffManager::create(std::move(status));
}

} // namespace tessel::brisance
