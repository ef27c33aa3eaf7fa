#include "platform/reardeck/reardeck.h"

#include <atomic>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"

namespace tessel::reardeck {
namespace {

// What a monitor's deliveries share with it. Deliveries hold this, never the
// monitor itself: a delivery that held the last reference would destroy the
// monitor, and with it its queue, on that queue's own thread.
struct MonitorState {
    explicit MonitorState(uint32_t s) : states(s) {}

    void deliver(const std::string& bundleId, int token) {
        if (invalid) return;
        uint64_t state = 0;
        if (notify::getState(token, &state) != notify::kOK) return;
        if (states != kApplicationStateAll && !(uint32_t(state) & states)) return;
        std::lock_guard<std::recursive_mutex> calling(call);
        ApplicationStateMonitor::Handler handler;
        {
            std::lock_guard<std::mutex> lock(m);
            handler = this->handler;
        }
        if (!handler || invalid) return;
        handler(prim::dict({{kApplicationStateDisplayIDKey, bundleId}, {kApplicationStateKey, int64_t(uint32_t(state))}}));
    }

    const uint32_t states;
    std::mutex m;
    std::recursive_mutex call; // held while the handler runs
    ApplicationStateMonitor::Handler handler;
    std::atomic<bool> invalid{false};
};

class Monitor final : public ApplicationStateMonitor {
public:
    explicit Monitor(uint32_t states) : state_(std::make_shared<MonitorState>(states)) {}

    bool start(const std::vector<std::string>& bundleIds) {
        for (const auto& id : bundleIds) {
            int token = 0;
            if (notify::registerDispatch(notificationName(id), &token, queue_,
                                         [state = state_, id](int t) { state->deliver(id, t); }) != notify::kOK)
                return false;
            tokens_.push_back(token);
        }
        return true;
    }

    void setHandler(Handler handler) override {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->handler = std::move(handler);
    }

    uint32_t applicationStateForApplication(std::string_view bundleId) const override {
        return applicationState(bundleId);
    }

    void invalidate() override {
        if (state_->invalid.exchange(true)) return;
        for (int t : tokens_) notify::cancel(t);
        // A handler already running finishes first (unless it is the caller),
        // so that none runs once invalidate() has returned.
        std::lock_guard<std::recursive_mutex> calling(state_->call);
        std::lock_guard<std::mutex> lock(state_->m);
        state_->handler = nullptr;
    }

    ~Monitor() override { invalidate(); }

private:
    std::shared_ptr<MonitorState> state_;
    dispatch::QueuePtr queue_ = dispatch::Queue::create("com.corvex.reardeck.monitor");
    std::vector<int> tokens_;
};

} // namespace

bool isValidBundleIdentifier(std::string_view bundleId) {
    return !bundleId.empty() && bundleId.size() <= 255 && bundleId.find('\0') == std::string_view::npos;
}

std::string notificationName(std::string_view bundleId) {
    return "com.corvex.reardeck.applicationState." + std::string(bundleId);
}

bool setApplicationState(std::string_view bundleId, uint32_t state) {
    if (!isValidBundleIdentifier(bundleId)) return false;
    const std::string name = notificationName(bundleId);
    int token = 0;
    if (notify::registerCheck(name, &token) != notify::kOK) return false;
    const bool ok = notify::setState(token, state) == notify::kOK;
    notify::cancel(token);
    return ok && notify::post(name) == notify::kOK;
}

uint32_t applicationState(std::string_view bundleId) {
    if (!isValidBundleIdentifier(bundleId)) return kApplicationStateUnknown;
    int token = 0;
    if (notify::registerCheck(notificationName(bundleId), &token) != notify::kOK) return kApplicationStateUnknown;
    uint64_t state = 0;
    if (notify::getState(token, &state) != notify::kOK) state = 0;
    notify::cancel(token);
    return uint32_t(state);
}

std::shared_ptr<ApplicationStateMonitor> ApplicationStateMonitor::create(const std::vector<std::string>& bundleIds,
                                                                         uint32_t states) {
    for (const auto& id : bundleIds)
        if (!isValidBundleIdentifier(id)) return nullptr;
    auto monitor = std::make_shared<Monitor>(states);
    if (!monitor->start(bundleIds)) return nullptr;
    return monitor;
}

} // namespace tessel::reardeck
