// brisanced: the Wi-Fi diagnostics daemon. wardend starts it when a client
// connects to "com.corvex.brisanced"; SIGTERM tears it down in order and
// ends it with status 143.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "wifi/diagd/diagnostics/wb_debug_manager.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_manager.h"
#include "wifi/diagd/diagnostics/wb_environment_tests.h"
#include "wifi/diagd/diagnostics/wb_wifi_connection_monitor.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/wb_hopwire_connection.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_peer_manager.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/probes/wb_connectivity_tests.h"
#include "wifi/diagd/probes/wb_perf_manager.h"
#include "wifi/diagd/probes/wb_probes.h"
#include "wifi/diagd/probes/wb_speed_test_manager.h"
#include "wifi/diagd/probes/wb_speed_tests.h"
#include "wifi/diagd/probes/wb_wifi_sniff_manager.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager_support.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_log_manager.h"

using namespace tessel;
using namespace tessel::brisance;

namespace {

constexpr const char* kVersion = "111";

const log::Logger& startupLog() {
    static const log::Logger logger("com.corvex.wifibrisance", "daemon");
    return logger;
}

std::shared_ptr<WBEngine> gEngine;
dispatch::SourcePtr gTermSource;

// The scratch folder in the temporary directory, made empty at every
// start. On the platform the temporary directory is reached through
// "/private" (its real path); below our root it is "tmp" itself.
void resetScratchDirectory() {
    const auto tmp = WBTemporaryDirectory();
    paths::ensureDirectory(tmp);
    const auto scratch = tmp / kWBScratchFolderName;
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    std::filesystem::create_directory(scratch, ec);
}

// The network service order the diagnostics manager restores, through the
// network preferences; an entry that is not text sets nothing.
bool setNetworkServiceOrder(const prim::Ref<prim::Array>& order) {
    if (!order) return false;
    std::vector<std::string> ids;
    for (const auto& item : *order) {
        auto id = prim::cast<prim::String>(item);
        if (!id) return false;
        ids.push_back(id->value());
    }
    return WBConnectivityProbes::setNetworkServiceOrder(ids);
}

// BRISANCED_LOG_CLEANUP_SECONDS, when set to a positive number, shortens
// the time a finished collection's output is kept (tests): the log
// manager's staging and the engine's output at /var/run alike.
std::optional<double> logCleanupSeconds() {
    const char* text = std::getenv("BRISANCED_LOG_CLEANUP_SECONDS");
    if (!text) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || value <= 0) return std::nullopt;
    return value;
}

WBLogManagerOptions logManagerOptions() {
    WBLogManagerOptions options;
    if (auto seconds = logCleanupSeconds()) options.cleanupDelay = *seconds;
    return options;
}

// The managers above the engine: the diagnostics manager with the tests
// of this system (its speed-test manager made with it: none fails it),
// the debug-logging manager, the dropped-connection monitor, the
// throughput-test manager, the log manager and the packet-capture manager.
void registerManagers() {
    WBManagerFactories factories;
    factories.diagnostics = [](std::shared_ptr<WBStatusSource> source) -> std::unique_ptr<WBDiagnosticsService> {
        auto speed = WBSpeedTestManager::init();
        if (!speed) return nullptr;
        WBDiagnosticsTestOperations operations;
        WBAddConnectivityTests(operations, std::make_shared<WBConnectivityProbes>());
        WBAddEnvironmentTests(operations);
        WBAddSpeedTests(operations, std::move(speed));
        return WBMakeDiagnosticsManager(source, std::move(operations), setNetworkServiceOrder);
    };
    factories.debug = []() -> std::unique_ptr<WBDebugService> { return WBDebugManager::create(); };
    factories.connectionMonitor = [](std::shared_ptr<WBStatusSource> source, WBDiagnosticsService* diagnostics)
        -> std::unique_ptr<WBConnectionMonitorService> {
        return WBWiFiConnectionMonitor::create(std::move(source), diagnostics);
    };
    factories.perf = []() -> std::unique_ptr<WBPerfService> { return WBPerfManager::init(); };
    factories.logs = [](std::shared_ptr<WBStatusSource> source,
                        WBDiagnosticsService* diagnostics) -> std::unique_ptr<WBLogService> {
        return WBLogManager::create(std::move(source), diagnostics, logManagerOptions());
    };
    factories.sniff = [](std::shared_ptr<WBStatusSource> source) -> std::unique_ptr<WBSniffService> {
        return WBWiFiSniffManager::initWithStatusManager(std::move(source));
    };
    WBSetManagerFactories(std::move(factories));
}

} // namespace

int main() {
    runloop::RunLoop::setMainThread();
    startupLog().debug("STARTUP! (v%{public}s)", kVersion);
    resetScratchDirectory();
    dispatch::Queue::main()->async([] { ::brisance::status::WBReadDebugLogSwitch(); });

    // The engine makes its status manager first among its managers.
    ::brisance::status::WBRegisterStatusManager();
    registerManagers();
    WBEngineOptions options;
    if (auto seconds = logCleanupSeconds()) options.logOutputLifetime = *seconds;
    // The user's other devices are reached through the device-messaging
    // service, among the devices signed into this device's account.
    options.makePeerManager = [](dispatch::QueuePtr queue) { return WBMakePeerRelayPeerManager(std::move(queue)); };
    options.extractArchive = [](const std::string& archive, const std::string& folder, dispatch::QueuePtr taskQueue) {
        return WBExtractArchive(archive, folder, taskQueue);
    };
    gEngine = WBEngine::create(options);
    if (!gEngine) {
        startupLog().error("FAILED to initialize WiFiBrisance engine");
        return 0;
    }
    ::signal(SIGTERM, SIG_IGN);
    gTermSource = dispatch::Source::createSignal(SIGTERM, dispatch::Queue::main());
    if (!gTermSource) {
        startupLog().error("FAILED to setup SIGTERM catcher");
        return 0;
    }
    gTermSource->setEventHandler([] {
        if (!gEngine) std::_Exit(1);
        gEngine->terminateAndNotify([] {
            std::_Exit(143);
        });
    });
    gTermSource->activate();
    gEngine->run();
}
