#include "platform/reardeck/reardeck.h"

#include <atomic>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"

namespace tessel::reardeck {
namespace {

class Monitor final : public ApplicationStateMonitor, public std::enable_shared_from_this<Monitor> {
public:
    explicit Monitor(uint32_t states) : states_(states) {}

    bool start(const std::vector<std::string>& bundleIds) {
        std::weak_ptr<Monitor> weak = shared_from_this();
        for (const auto& id : bundleIds) {
            int token = 0;
            if (notify::registerDispatch(notificationName(id), &token, queue_, [weak, id](int t) {
                    if (auto self = weak.lock()) self->deliver(id, t);
                }) != notify::kOK)
                return false;
            tokens_.push_back(token);
        }
        return true;
    }

    void setHandler(Handler handler) override {
        std::lock_guard<std::mutex> lock(m_);
        handler_ = std::move(handler);
    }

    uint32_t applicationStateForApplication(std::string_view bundleId) const override {
        return applicationState(bundleId);
    }

    void invalidate() override {
        if (invalid_.exchange(true)) return;
        for (int t : tokens_) notify::cancel(t);
        // A handler already running finishes first (unless it is the caller),
        // so that none runs once invalidate() has returned.
        std::lock_guard<std::recursive_mutex> calling(call_);
        std::lock_guard<std::mutex> lock(m_);
        handler_ = nullptr;
    }

    ~Monitor() override { invalidate(); }

private:
    void deliver(const std::string& bundleId, int token) {
        if (invalid_) return;
        uint64_t state = 0;
        if (notify::getState(token, &state) != notify::kOK) return;
        if (states_ != kApplicationStateAll && !(uint32_t(state) & states_)) return;
        std::lock_guard<std::recursive_mutex> calling(call_);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_);
            handler = handler_;
        }
        if (!handler || invalid_) return;
        handler(prim::dict({{kApplicationStateDisplayIDKey, bundleId}, {kApplicationStateKey, int64_t(uint32_t(state))}}));
    }

    const uint32_t states_;
    dispatch::QueuePtr queue_ = dispatch::Queue::create("com.corvex.reardeck.monitor");
    std::vector<int> tokens_;
    std::mutex m_;
    std::recursive_mutex call_; // held while the handler runs
    Handler handler_;
    std::atomic<bool> invalid_{false};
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
