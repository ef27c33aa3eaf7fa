#include "platform/activityscheduler/activityscheduler.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dispatch/dispatch.h"

namespace tessel::activityscheduler {

namespace {

// A century at most: longer times would not fit the timer's clock.
constexpr int64_t kLongest = 100LL * 365 * 24 * 3600;

dispatch::QueuePtr schedulerQueue() {
    static auto* queue = new dispatch::QueuePtr(dispatch::Queue::create("com.tessel.activityscheduler"));
    return *queue;
}

std::mutex& registryMutex() {
    static auto* m = new std::mutex; // lives as long as the process: handlers may run at exit
    return *m;
}

int64_t seconds(const prim::Dictionary* criteria, const char* key) {
    return criteria->getInt(key).value_or(0);
}

// One registered activity. Plain activities come with their criteria and a
// state handler; check-in activities get criteria from their handler.
class Entry final : public Activity, public std::enable_shared_from_this<Entry> {
public:
    Entry(std::string identifier, Handler handler) : identifier_(std::move(identifier)), handler_(std::move(handler)) {}
    Entry(std::string identifier, CheckInHandler handler)
        : identifier_(std::move(identifier)), checkIn_(std::move(handler)) {}

    const std::string& identifier() const override { return identifier_; }
    State state() const override {
        std::lock_guard<std::mutex> lock(mu_);
        return state_;
    }
    prim::Ref<prim::Dictionary> copyCriteria() const override {
        std::lock_guard<std::mutex> lock(mu_);
        return criteria_ ? prim::cast<prim::Dictionary>(criteria_->deepCopy()) : nullptr;
    }
    void setCriteria(const prim::Dictionary* criteria) override {
        if (!criteria) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (criteria_ && criteria_->isEqual(*criteria)) return;
        criteria_ = prim::cast<prim::Dictionary>(criteria->deepCopy());
        if (checkIn_) armCheckInLocked();
    }

    // Plain activities: the criteria were checked by the caller.
    void armPlain(const prim::Dictionary* criteria) {
        std::lock_guard<std::mutex> lock(mu_);
        criteria_ = prim::cast<prim::Dictionary>(criteria->deepCopy());
        const auto every = std::chrono::seconds(seconds(criteria, kCriteriaInterval));
        const bool repeating = criteria->getBool(kCriteriaRepeating).value_or(false);
        armLocked(every, repeating ? every : dispatch::Duration::zero(),
                  std::chrono::seconds(seconds(criteria, kCriteriaGracePeriod)));
    }

    // Runs the handler unless the activity was unregistered (or replaced)
    // after the call was asked for. On the scheduler's queue.
    void deliver(State state) {
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            if (!registered_) return;
        }
        if (handler_) {
            handler_(state);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            state_ = state;
        }
        checkIn_(shared_from_this());
        std::lock_guard<std::mutex> lock(mu_);
        state_ = kStateWait;
    }

    // Guarded by the registry's mutex.
    void retire() {
        registered_ = false;
        std::lock_guard<std::mutex> lock(mu_);
        if (timer_) timer_->cancel();
        timer_ = nullptr;
    }

private:
    void armCheckInLocked() {
        const int64_t interval = seconds(criteria_.get(), kCriteriaInterval);
        const int64_t grace = std::max<int64_t>(0, std::min(seconds(criteria_.get(), kCriteriaGracePeriod), kLongest));
        if (criteria_->get(kCriteriaInterval)) {
            if (interval < 1 || interval > kLongest) return disarmLocked();
            const auto every = std::chrono::seconds(interval);
            return armLocked(every, every, std::chrono::seconds(grace));
        }
        if (criteria_->get(kCriteriaDelay)) {
            const int64_t delay = seconds(criteria_.get(), kCriteriaDelay);
            if (delay < 0 || delay > kLongest) return disarmLocked();
            return armLocked(std::chrono::seconds(delay), dispatch::Duration::zero(), std::chrono::seconds(grace));
        }
        disarmLocked();
    }
    void disarmLocked() {
        if (timer_) timer_->cancel();
        timer_ = nullptr;
    }
    void armLocked(dispatch::Duration first, dispatch::Duration repeat, dispatch::Duration leeway) {
        disarmLocked();
        timer_ = dispatch::Source::createTimer(schedulerQueue());
        std::weak_ptr<Entry> weak = shared_from_this();
        timer_->setEventHandler([weak] {
            if (auto a = weak.lock()) a->deliver(kStateRun);
        });
        timer_->setTimer(dispatch::timeFromNow(first), repeat, leeway);
        timer_->activate();
    }

    const std::string identifier_;
    const Handler handler_;
    const CheckInHandler checkIn_;
    mutable std::mutex mu_;
    prim::Ref<prim::Dictionary> criteria_;
    State state_ = kStateWait;
    dispatch::SourcePtr timer_;
    bool registered_ = true; // guarded by the registry's mutex
};
using EntryPtr = std::shared_ptr<Entry>;

struct Registry {
    std::map<std::string, EntryPtr, std::less<>> activities;
    std::set<std::string, std::less<>> deferred;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void install(const EntryPtr& entry) {
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto [it, inserted] = registry().activities.try_emplace(entry->identifier(), entry);
        if (!inserted) {
            it->second->retire();
            it->second = entry;
        }
    }
    schedulerQueue()->async([entry] { entry->deliver(kStateCheckIn); });
}

EntryPtr find(std::string_view identifier) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().activities.find(identifier);
    return it == registry().activities.end() ? nullptr : it->second;
}

bool validIdentifier(std::string_view identifier) { return !identifier.empty() && identifier.size() <= 255; }

} // namespace

bool registerActivity(std::string_view identifier, const prim::Dictionary* criteria, Handler handler) {
    if (!validIdentifier(identifier) || !handler || !criteria) return false;
    const int64_t interval = seconds(criteria, kCriteriaInterval);
    const int64_t grace = seconds(criteria, kCriteriaGracePeriod);
    if (interval <= 0 || grace < 0 || interval > kLongest || grace > kLongest) return false;
    auto entry = std::make_shared<Entry>(std::string(identifier), std::move(handler));
    entry->armPlain(criteria);
    install(entry);
    return true;
}

bool registerCheckInActivity(std::string_view identifier, CheckInHandler handler) {
    if (!validIdentifier(identifier) || !handler) return false;
    install(std::make_shared<Entry>(std::string(identifier), std::move(handler)));
    return true;
}

bool unregisterActivity(std::string_view identifier) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().activities.find(identifier);
    if (it == registry().activities.end()) return false;
    it->second->retire();
    registry().activities.erase(it);
    return true;
}

std::vector<std::string> registeredActivities() {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<std::string> names;
    for (const auto& [name, activity] : registry().activities) names.push_back(name);
    return names;
}

prim::Ref<prim::Dictionary> copyCriteria(std::string_view identifier) {
    auto entry = find(identifier);
    return entry ? entry->copyCriteria() : nullptr;
}

bool shouldDefer(std::string_view identifier) {
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry().deferred.find(identifier) != registry().deferred.end();
}

void setShouldDefer(std::string_view identifier, bool defer) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& deferred = registry().deferred;
    if (defer) deferred.emplace(identifier);
    else if (auto it = deferred.find(identifier); it != deferred.end()) deferred.erase(it);
}

bool runActivityNow(std::string_view identifier) {
    auto entry = find(identifier);
    if (!entry) return false;
    schedulerQueue()->sync([&] { entry->deliver(kStateRun); });
    return true;
}

} // namespace tessel::activityscheduler
