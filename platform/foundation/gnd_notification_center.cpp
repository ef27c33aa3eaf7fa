/*
 * Keeps a list of observations under one mutex and delivers each posted notification to those that
 * match. Posting copies the matching entries under the lock, then calls or queues their handlers
 * after releasing it, so a handler may itself post, add or remove. Removal takes the entry off the
 * list and clears its live flag, which reaches copies already taken by a delivery in progress.
 */
#include "platform/foundation/gnd_notification_center.h"

#include <atomic>

namespace tessel::gnd {

// Shared between the list and the deliveries under way, so that handler and flag outlast removal
// from the list.
struct GndNotificationCenter::Observation {
    GndObserverToken token = 0;
    const void* owner = nullptr;
    std::string name;
    const void* object = nullptr;
    dispatch::QueuePtr queue;
    GndNotificationHandler handler;
    // Cleared on removal, so that a delivery already queued (or a
    // synchronous one running on another thread) does not call it again.
    std::atomic<bool> live{true};

    // An empty name or null object in the observation matches anything; an observation with an
    // object does not match a notification posted with a null one.
    bool matches(const GndNotification& n) const {
        return (name.empty() || name == n.name) && (!object || object == n.object);
    }
};

GndNotificationCenter& GndNotificationCenter::defaultCenter() {
    static GndNotificationCenter* center = new GndNotificationCenter; // outlives static destructors
    return *center;
}

GndNotificationCenter::GndNotificationCenter() = default;
GndNotificationCenter::~GndNotificationCenter() = default;

GndObserverToken GndNotificationCenter::addObserverForName(const std::string& name, const void* object,
                                                           const dispatch::QueuePtr& queue,
                                                           GndNotificationHandler handler) {
    // With no owner, the observation can be removed only by its token.
    return addObserver(nullptr, name, object, std::move(handler), queue);
}

GndObserverToken GndNotificationCenter::addObserver(const void* owner, const std::string& name, const void* object,
                                                    GndNotificationHandler handler, const dispatch::QueuePtr& queue) {
    // The 0 returned here is ignored by removeObserver, so callers need not check it before
    // removing.
    if (!handler) return 0;
    auto o = std::make_shared<Observation>();
    o->owner = owner;
    o->name = name;
    o->object = object;
    o->queue = queue;
    o->handler = std::move(handler);
    std::lock_guard lock(mu_);
    // Numbered under the same lock as the append, so list order and token order agree.
    o->token = next_++;
    observations_.push_back(o);
    return o->token;
}

void GndNotificationCenter::removeObserver(GndObserverToken token) {
    if (!token) return;
    std::lock_guard lock(mu_);
    std::erase_if(observations_, [&](const auto& o) {
        if (o->token != token) return false;
        // The flag must be cleared as well as the entry erased, because a post may already hold
        // this observation in its own copy of the list.
        o->live = false;
        return true;
    });
}

void GndNotificationCenter::removeObserver(const void* owner) {
    if (!owner) return;
    std::lock_guard lock(mu_);
    std::erase_if(observations_, [&](const auto& o) {
        if (o->owner != owner) return false;
        o->live = false;
        return true;
    });
}

void GndNotificationCenter::removeObserver(const void* owner, const std::string& name, const void* object) {
    if (!owner) return;
    std::lock_guard lock(mu_);
    std::erase_if(observations_, [&](const auto& o) {
        // The name is compared exactly: an empty one selects only observations registered for
        // every name, not all of the owner's. A null object selects whatever object was
        // registered.
        if (o->owner != owner || o->name != name || (object && o->object != object)) return false;
        o->live = false;
        return true;
    });
}

void GndNotificationCenter::postNotification(const GndNotification& notification) {
    std::vector<std::shared_ptr<Observation>> targets;
    {
        std::lock_guard lock(mu_);
        for (const auto& o : observations_)
            if (o->matches(notification)) targets.push_back(o);
    }
    for (const auto& o : targets) {
        // Skips an observation that an earlier handler of this same post has removed.
        if (!o->live) continue;
        if (o->queue) {
            // The block holds its own copy of the notification, since the poster's may be gone
            // when it runs. The object in it is a bare address and is not kept alive.
            o->queue->async([o, notification] {
                // Checked again because removal may come between queueing and running.
                if (o->live) o->handler(notification);
            });
        } else {
            o->handler(notification);
        }
    }
}

void GndNotificationCenter::postNotificationName(const std::string& name, const void* object,
                                                 prim::Ref<prim::Dictionary> userInfo) {
    postNotification(GndNotification{name, object, std::move(userInfo)});
}

size_t GndNotificationCenter::observerCount() const {
    std::lock_guard lock(mu_);
    return observations_.size();
}

} // namespace tessel::gnd
