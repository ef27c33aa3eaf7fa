// What the status monitors share: a serial queue that knows when it is the
// current one, a callback slot set on that queue, idempotent start and stop
// of event monitoring that keep the monitor alive while on, and the status
// event they hand to the status manager.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/status/queue_sync.h"
#include "wifi/diagd/status/wifi_interface.h"

namespace brisance::status {

// Seconds since the reference date, the time every status event carries.
double statusEventTime();
// A status event stamped now; `info` may be null (no info).
WiFiStatusEvent makeStatusEvent(int64_t eventID, tessel::prim::Ref<tessel::prim::Dictionary> info = nullptr);

// The daemon's diagnostic log line "### (file:line) text" (WBLogLine),
// written from the main queue, at the debug level unless the daemon's
// debug-log switch is on (WBSetDebugLogSwitch).
void diagnosticLog(const char* file, int line, std::string text);
#define BRISANCE_DIAG_LOG(text) ::brisance::status::diagnosticLog(__FILE__, __LINE__, (text))

// A serial queue marked with itself, so code can tell whether it already
// runs there.
class MonitorQueue {
public:
    // False when the queue cannot be made.
    bool create(std::string label);
    const std::string& label() const { return label_; }
    const tessel::dispatch::QueuePtr& queue() const { return queue_; }
    bool onQueue() const;
    void async(tessel::dispatch::Block block) const { queue_->async(std::move(block)); }

    // Runs `f` on the queue and waits; directly when already there.
    template <class F>
    auto sync(F&& f) const {
        return syncOnQueue(queue_, onQueue(), std::forward<F>(f));
    }

private:
    std::string label_;
    tessel::dispatch::QueuePtr queue_;
};

using StatusEventCallback = std::function<void(const WiFiStatusEvent&)>;

// One event receiver, read and written only on its monitor's queue: the
// setter assigns directly when already there and otherwise waits for it.
class EventSlot {
public:
    explicit EventSlot(const MonitorQueue& queue) : queue_(queue) {}
    void set(StatusEventCallback callback) {
        queue_.sync([&] { callback_ = std::move(callback); });
    }
    StatusEventCallback get() const {
        return queue_.sync([&] { return callback_; });
    }
    // On the queue.
    bool isSet() const { return callback_ != nullptr; }
    // On the queue: passes the event when a receiver is set.
    void __deliver(const WiFiStatusEvent& event) const {
        if (callback_) callback_(event);
    }

private:
    const MonitorQueue& queue_;
    StatusEventCallback callback_;
};

// Start and stop of event monitoring, both asynchronous on the monitor's
// queue and idempotent: while on, the monitor holds one reference to
// itself, so its owner may let go of it.
template <class Self>
class EventMonitoring : public std::enable_shared_from_this<Self> {
public:
    virtual ~EventMonitoring() = default;

    void startEventMonitoring() {
        auto self = this->shared_from_this();
        monitorQueue().async([self] {
            auto& m = static_cast<EventMonitoring&>(*self);
            if (m.isMonitoringEvents_) return;
            m.isMonitoringEvents_ = true;
            m.keepAlive_ = self;
            m.__startEventMonitoring();
        });
    }
    void stopEventMonitoring() {
        auto self = this->shared_from_this();
        monitorQueue().async([self] {
            auto& m = static_cast<EventMonitoring&>(*self);
            if (!m.isMonitoringEvents_) return;
            m.isMonitoringEvents_ = false;
            m.__stopEventMonitoring();
            m.keepAlive_.reset();
        });
    }
    bool isMonitoringEvents() const {
        return monitorQueue().sync([&] { return isMonitoringEvents_; });
    }
    // Whether the monitor holds its extra reference (tests).
    bool holdsItself() const {
        return monitorQueue().sync([&] { return keepAlive_ != nullptr; });
    }
    // Waits until what is queued on the monitor's queue has run (tests).
    void waitForQueue() const {
        monitorQueue().sync([] {});
    }

protected:
    virtual const MonitorQueue& monitorQueue() const = 0;
    // On the queue, when monitoring turns on / off.
    virtual void __startEventMonitoring() = 0;
    virtual void __stopEventMonitoring() = 0;

private:
    bool isMonitoringEvents_ = false;
    std::shared_ptr<Self> keepAlive_;
};

// Waits for the monitor's queue before the monitor goes, unless the last
// reference goes on that queue.
void drainBeforeRelease(const MonitorQueue& queue);

} // namespace brisance::status
