#include "wifi/diagd/status/monitor_support.h"

#include <atomic>
#include <filesystem>

#include "platform/log/log.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;

namespace {
// The queue-specific key: each monitor queue marks itself with itself.
const int kMonitorQueueKey = 0;

std::atomic<bool> diagnosticAtDefaultLevel{false};

const tessel::log::Logger& diagnosticLogger() {
    static const tessel::log::Logger log("com.corvex.brisanced", "status");
    return log;
}
} // namespace

double statusEventTime() { return prim::Date::now()->secondsSinceReferenceDate(); }

WiFiStatusEvent makeStatusEvent(int64_t eventID, prim::Ref<prim::Dictionary> info) {
    WiFiStatusEvent event;
    event.eventID = eventID;
    event.timestamp = statusEventTime();
    event.info = std::move(info);
    return event;
}

void diagnosticLog(const char* file, int line, std::string text) {
    std::string base = std::filesystem::path(file).filename().string();
    dispatch::Queue::main()->async([base = std::move(base), line, text = std::move(text)] {
        const auto level = diagnosticAtDefaultLevel ? tessel::log::Level::Default : tessel::log::Level::Debug;
        // The text is formatted by the caller and carries no secrets.
        diagnosticLogger().log(level, "### (%{public}s:%d) %{public}s", base, line, text);
    });
}

void setDiagnosticLogAtDefaultLevel(bool on) { diagnosticAtDefaultLevel = on; }

bool MonitorQueue::create(std::string label) {
    label_ = std::move(label);
    queue_ = dispatch::Queue::create(label_);
    if (!queue_) return false;
    queue_->setSpecific(&kMonitorQueueKey, std::shared_ptr<void>(queue_.get(), [](void*) {}));
    return true;
}

bool MonitorQueue::onQueue() const {
    return queue_ && dispatch::Queue::currentSpecific(&kMonitorQueueKey).get() == queue_.get();
}

void drainBeforeRelease(const MonitorQueue& queue) {
    if (queue.queue() && !queue.onQueue()) queue.queue()->sync([] {});
}

} // namespace brisance::status
