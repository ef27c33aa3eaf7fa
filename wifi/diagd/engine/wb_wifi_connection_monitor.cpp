#include "wifi/diagd/engine/wb_wifi_connection_monitor.h"

#include <chrono>

#include "wifi/diagd/engine/wb_status_source.h"

namespace tessel::brisance {

std::unique_ptr<WBWiFiConnectionMonitor> WBWiFiConnectionMonitor::create(std::shared_ptr<WBStatusSource> status,
                                                                         WBDiagnosticsManager* diagnostics) {
    if (!status || !diagnostics) return nullptr;
    return std::unique_ptr<WBWiFiConnectionMonitor>(new WBWiFiConnectionMonitor(std::move(status)));
}

WBWiFiConnectionMonitor::WBWiFiConnectionMonitor(std::shared_ptr<WBStatusSource> status)
    : status_(std::move(status)), queue_("com.corvex.wifibrisance.connection-monitor") {}

void WBWiFiConnectionMonitor::setCallback(WBEventCallback callback) { callback_.set(std::move(callback)); }
WBEventCallback WBWiFiConnectionMonitor::callback() const { return callback_.get(); }

void WBWiFiConnectionMonitor::startMonitoring() {
    queue_.queue()->async([state = state_] { state->monitoring = true; });
}

void WBWiFiConnectionMonitor::stopMonitoring() {
    queue_.queue()->async([state = state_] { state->monitoring = false; });
}

void WBWiFiConnectionMonitor::pauseMonitoring() {
    queue_.queue()->async([state = state_] {
        state->paused = true;
        ++state->pauseGeneration;
    });
}

void WBWiFiConnectionMonitor::resumeMonitoringAfter(double seconds) {
    auto queue = queue_.queue();
    std::weak_ptr<State> weak = state_;
    queue->async([queue, weak, seconds] {
        auto state = weak.lock();
        if (!state) return;
        const uint64_t generation = ++state->pauseGeneration;
        const auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
        queue->asyncAfter(delay, [weak, generation] {
            auto s = weak.lock();
            if (s && generation == s->pauseGeneration) s->paused = false;
        });
    });
}

bool WBWiFiConnectionMonitor::isMonitoring() const {
    bool out = false;
    queue_.onQueue([&] { out = state_->monitoring; });
    return out;
}

bool WBWiFiConnectionMonitor::isPaused() const {
    bool out = false;
    queue_.onQueue([&] { out = state_->paused; });
    return out;
}

WBWiFiConnectionMonitor::~WBWiFiConnectionMonitor() { queue_.drain(); }

} // namespace tessel::brisance
