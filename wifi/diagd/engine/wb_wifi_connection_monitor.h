// WBWiFiConnectionMonitor: the dropped-connection monitor. Its tests of a
// dropped link are not on this system yet, so it raises no events; the
// switch, pause and resume states are kept so the engine's decisions can
// be seen.
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBStatusSource;
class WBDiagnosticsManager;

class WBWiFiConnectionMonitor {
public:
    ~WBWiFiConnectionMonitor();
    // Null when either manager is missing.
    static std::unique_ptr<WBWiFiConnectionMonitor> create(std::shared_ptr<WBStatusSource> status,
                                                           WBDiagnosticsManager* diagnostics);

    void setCallback(WBEventCallback callback);
    WBEventCallback callback() const;
    void startMonitoring();
    void stopMonitoring();
    void pauseMonitoring();
    // Resumes a paused monitor after `seconds`, unless paused again meanwhile.
    void resumeMonitoringAfter(double seconds);

    bool isMonitoring() const;
    bool isPaused() const;

private:
    explicit WBWiFiConnectionMonitor(std::shared_ptr<WBStatusSource> status);

    std::shared_ptr<WBStatusSource> status_;
    WBManagerQueue queue_;
    WBCallbackSlot<WBEventCallback> callback_{queue_};
    // Shared with the resume timer, which may outlive the monitor.
    struct State {
        bool monitoring = false;
        bool paused = false;
        uint64_t pauseGeneration = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tessel::brisance
