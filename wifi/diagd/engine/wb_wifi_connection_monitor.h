// How the engine reaches the dropped-connection monitor. The diagnostics
// register the real one (WBSetManagerFactories); without it the engine
// gets WBIdleConnectionMonitor, which raises no events but keeps the
// switch, pause and resume states so the engine's decisions can be seen.
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBStatusSource;
class WBDiagnosticsService;

class WBConnectionMonitorService {
public:
    virtual ~WBConnectionMonitorService() = default;
    virtual void setCallback(WBEventCallback callback) = 0;
    virtual WBEventCallback callback() const = 0;
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    virtual void pauseMonitoring() = 0;
    // Resumes a paused monitor after `seconds`, unless paused again meanwhile.
    virtual void resumeMonitoringAfter(double seconds) = 0;
    virtual bool isMonitoring() const = 0;
    virtual bool isPaused() const = 0;
};

class WBIdleConnectionMonitor final : public WBConnectionMonitorService {
public:
    ~WBIdleConnectionMonitor() override;
    // Null when either manager is missing.
    static std::unique_ptr<WBIdleConnectionMonitor> create(std::shared_ptr<WBStatusSource> status,
                                                           WBDiagnosticsService* diagnostics);

    void setCallback(WBEventCallback callback) override;
    WBEventCallback callback() const override;
    void startMonitoring() override;
    void stopMonitoring() override;
    void pauseMonitoring() override;
    void resumeMonitoringAfter(double seconds) override;

    bool isMonitoring() const override;
    bool isPaused() const override;

private:
    explicit WBIdleConnectionMonitor(std::shared_ptr<WBStatusSource> status);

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
