#include "platform/activityscheduler/activityscheduler.h"

#include <map>
#include <set>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace tessel::activityscheduler {

namespace {

struct Activity {
    prim::Ref<prim::Dictionary> criteria;
    Handler handler;
    dispatch::SourcePtr timer;
    bool registered = true; // guarded by the registry's mutex
};
using ActivityPtr = std::shared_ptr<Activity>;

struct Registry {
    std::mutex mutex;
    std::map<std::string, ActivityPtr, std::less<>> activities;
    std::set<std::string, std::less<>> deferred;
    dispatch::QueuePtr queue = dispatch::Queue::create("com.tessel.activityscheduler");
};

Registry& registry() {
    static Registry* r = new Registry; // lives as long as the process: handlers may run at exit
    return *r;
}

// Runs the handler unless the activity was unregistered (or replaced)
// after the run was asked for.
void deliver(const ActivityPtr& activity, State state) {
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (!activity->registered) return;
    }
    activity->handler(state);
}

void retire(const ActivityPtr& activity) {
    activity->registered = false;
    if (activity->timer) activity->timer->cancel();
}

int64_t seconds(const prim::Dictionary* criteria, const char* key) {
    return criteria->getInt(key).value_or(0);
}

} // namespace

bool registerActivity(std::string_view identifier, const prim::Dictionary* criteria, Handler handler) {
    if (identifier.empty() || identifier.size() > 255 || !handler || !criteria) return false;
    const int64_t interval = seconds(criteria, kCriteriaInterval);
    const int64_t grace = seconds(criteria, kCriteriaGracePeriod);
    // A century at most: longer times would not fit the timer's clock.
    constexpr int64_t kLongest = 100LL * 365 * 24 * 3600;
    if (interval <= 0 || grace < 0 || interval > kLongest || grace > kLongest) return false;
    const bool repeating = criteria->getBool(kCriteriaRepeating).value_or(false);

    auto activity = std::make_shared<Activity>();
    activity->criteria = prim::cast<prim::Dictionary>(criteria->deepCopy());
    activity->handler = std::move(handler);
    Registry& r = registry();
    activity->timer = dispatch::Source::createTimer(r.queue);
    std::weak_ptr<Activity> weak = activity;
    activity->timer->setEventHandler([weak] {
        if (auto a = weak.lock()) deliver(a, kStateRun);
    });
    const auto every = std::chrono::seconds(interval);
    activity->timer->setTimer(dispatch::timeFromNow(every), repeating ? every : dispatch::Duration::zero(),
                              std::chrono::seconds(grace));
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto [it, inserted] = r.activities.try_emplace(std::string(identifier), activity);
        if (!inserted) {
            retire(it->second);
            it->second = activity;
        }
    }
    r.queue->async([activity] { deliver(activity, kStateCheckIn); });
    activity->timer->activate();
    return true;
}

bool unregisterActivity(std::string_view identifier) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.activities.find(identifier);
    if (it == r.activities.end()) return false;
    retire(it->second);
    r.activities.erase(it);
    return true;
}

std::vector<std::string> registeredActivities() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, activity] : r.activities) names.push_back(name);
    return names;
}

prim::Ref<prim::Dictionary> copyCriteria(std::string_view identifier) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.activities.find(identifier);
    if (it == r.activities.end()) return nullptr;
    return prim::cast<prim::Dictionary>(it->second->criteria->deepCopy());
}

bool shouldDefer(std::string_view identifier) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.deferred.find(identifier) != r.deferred.end();
}

void setShouldDefer(std::string_view identifier, bool defer) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (defer) r.deferred.emplace(identifier);
    else if (auto it = r.deferred.find(identifier); it != r.deferred.end()) r.deferred.erase(it);
}

bool runActivityNow(std::string_view identifier) {
    Registry& r = registry();
    ActivityPtr activity;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.activities.find(identifier);
        if (it == r.activities.end()) return false;
        activity = it->second;
    }
    r.queue->sync([&] { deliver(activity, kStateRun); });
    return true;
}

} // namespace tessel::activityscheduler
