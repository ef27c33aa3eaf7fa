/*
 * Keeps the on/off and pause state of the connection monitor, with every read and write of it made
 * on one serial queue. Changes are queued and return at once, while the queries wait for their
 * turn and so see the changes queued before them. Monitoring and paused are separate flags:
 * starting does not end a pause, and resuming does not start monitoring.
 */
#include "wifi/diagd/engine/wb_wifi_connection_monitor.h"

#include <chrono>

#include "wifi/diagd/engine/wb_status_source.h"

namespace tessel::brisance {

std::unique_ptr<WBIdleConnectionMonitor> WBIdleConnectionMonitor::create(std::shared_ptr<WBStatusSource> status,
                                                                         WBDiagnosticsService* diagnostics) {
    // Both arguments are required, and the caller must handle a null result; `diagnostics` is only
    // tested, not kept.
    if (!status || !diagnostics) return nullptr;
    return std::unique_ptr<WBIdleConnectionMonitor>(new WBIdleConnectionMonitor(std::move(status)));
}

WBIdleConnectionMonitor::WBIdleConnectionMonitor(std::shared_ptr<WBStatusSource> status)
    : status_(std::move(status)), queue_("com.corvex.wifibrisance.connection-monitor") {}

void WBIdleConnectionMonitor::setCallback(WBEventCallback callback) { callback_.set(std::move(callback)); }
WBEventCallback WBIdleConnectionMonitor::callback() const { return callback_.get(); }

void WBIdleConnectionMonitor::startMonitoring() {
    // The block holds the state itself rather than `this`, so it does not depend on the monitor's
    // lifetime.
    queue_.queue()->async([state = state_] { state->monitoring = true; });
}

void WBIdleConnectionMonitor::stopMonitoring() {
    queue_.queue()->async([state = state_] { state->monitoring = false; });
}

void WBIdleConnectionMonitor::pauseMonitoring() {
    queue_.queue()->async([state = state_] {
        state->paused = true;
        // A new generation makes any resume timer already running out of date.
        ++state->pauseGeneration;
    });
}

void WBIdleConnectionMonitor::resumeMonitoringAfter(double seconds) {
    auto queue = queue_.queue();
    std::weak_ptr<State> weak = state_;
    queue->async([queue, weak, seconds] {
        auto state = weak.lock();
        if (!state) return;
        // The timer ends the pause only if no later pause or resume came. Pause gives 1, resume
        // after 5 seconds gives 2, another pause at 3 seconds gives 3; at 5 seconds the timer
        // finds 3 instead of 2 and the pause stays.
        const uint64_t generation = ++state->pauseGeneration;
        const auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
        // A weak reference, so a long delay does not keep the state alive; once the state is gone
        // the timer does nothing.
        queue->asyncAfter(delay, [weak, generation] {
            auto s = weak.lock();
            if (s && generation == s->pauseGeneration) s->paused = false;
        });
    });
}

bool WBIdleConnectionMonitor::isMonitoring() const {
    bool out = false;
    queue_.onQueue([&] { out = state_->monitoring; });
    return out;
}

bool WBIdleConnectionMonitor::isPaused() const {
    bool out = false;
    queue_.onQueue([&] { out = state_->paused; });
    return out;
}

// Lets the queued blocks finish before the members go. Resume timers still waiting are not
// included; they rely on their weak reference.
WBIdleConnectionMonitor::~WBIdleConnectionMonitor() { queue_.drain(); }

} // namespace tessel::brisance
