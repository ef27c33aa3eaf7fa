/*
 * Stamps status events and gives each monitor queue an identity that code can test. The queue is
 * marked with its own address, and onQueue compares the mark of the current queue with it.
 * MonitorQueue's sync and the drain before release use that answer so as not to wait for the queue
 * they run on.
 */
#include "wifi/diagd/status/monitor_support.h"

#include "wifi/diagd/status/status_manager_support.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;

namespace {
// The queue-specific key: each monitor queue marks itself with itself.
const int kMonitorQueueKey = 0;

} // namespace

double statusEventTime() { return prim::Date::now()->secondsSinceReferenceDate(); }

WiFiStatusEvent makeStatusEvent(int64_t eventID, prim::Ref<prim::Dictionary> info) {
    WiFiStatusEvent event;
    event.eventID = eventID;
    event.timestamp = statusEventTime();
    event.info = std::move(info);
    return event;
}

void diagnosticLog(const char* file, int line, std::string text) { WBLogLine(file, line, std::move(text)); }


bool MonitorQueue::create(std::string label) {
    label_ = std::move(label);
    queue_ = dispatch::Queue::create(label_);
    if (!queue_) return false;
    // The deleter does nothing because the mark is only an address to compare. An owning pointer
    // would make the queue hold itself.
    queue_->setSpecific(&kMonitorQueueKey, std::shared_ptr<void>(queue_.get(), [](void*) {}));
    return true;
}

bool MonitorQueue::onQueue() const {
    return queue_ && dispatch::Queue::currentSpecific(&kMonitorQueueKey).get() == queue_.get();
}

void drainBeforeRelease(const MonitorQueue& queue) {
    // The empty block runs after everything queued before it. A queue that was never made has
    // nothing to wait for.
    if (queue.queue() && !queue.onQueue()) queue.queue()->sync([] {});
}

} // namespace brisance::status
