// The process notification centre: named in-process notifications with an
// object and a user-info dictionary, observed by name and/or object.
//
//   auto& nc = gnd::GndNotificationCenter::defaultCenter();
//   auto token = nc.addObserverForName("MailApplicationDidFinishLaunching", nullptr, nullptr,
//                                      [](const gnd::GndNotification& n) { ... });
//   nc.postNotificationName("MailApplicationDidFinishLaunching", app.get());
//   nc.removeObserver(token);
//
// Objects are compared by address only: a poster passes the address of the
// object it speaks for (or null), an observer the address it wants to hear
// about (null: any). Observers registered with a `owner` address can all be
// removed at once with removeObserver(owner), as an object does in its
// destructor.
//
// Delivery: without a queue, synchronously on the posting thread, in the
// order of registration. With a queue, asynchronously on it (the main
// queue stands for the main operation queue). Observers added or removed
// while a notification is being delivered take effect for the next one; a
// token removed before its queued delivery runs is not called.
// Every member is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::gnd {

struct GndNotification {
    std::string name;
    const void* object = nullptr;
    prim::Ref<prim::Dictionary> userInfo; // may be null
};

using GndNotificationHandler = std::function<void(const GndNotification&)>;
// 0 is never issued.
using GndObserverToken = uint64_t;

class GndNotificationCenter {
public:
    static GndNotificationCenter& defaultCenter();

    GndNotificationCenter();
    ~GndNotificationCenter();
    GndNotificationCenter(const GndNotificationCenter&) = delete;
    GndNotificationCenter& operator=(const GndNotificationCenter&) = delete;

    // `name` empty: every name. `object` null: any poster. `queue` null:
    // synchronous delivery on the posting thread.
    GndObserverToken addObserverForName(const std::string& name, const void* object,
                                        const dispatch::QueuePtr& queue, GndNotificationHandler handler);
    // The same, remembered under `owner` for removeObserver(owner).
    GndObserverToken addObserver(const void* owner, const std::string& name, const void* object,
                                 GndNotificationHandler handler, const dispatch::QueuePtr& queue = nullptr);

    void removeObserver(GndObserverToken token);
    // Every observation registered with this owner.
    void removeObserver(const void* owner);
    // The owner's observations of one name (and object, when given).
    void removeObserver(const void* owner, const std::string& name, const void* object = nullptr);

    void postNotification(const GndNotification& notification);
    void postNotificationName(const std::string& name, const void* object = nullptr,
                              prim::Ref<prim::Dictionary> userInfo = nullptr);

    // Observations currently registered (tests and diagnostics).
    size_t observerCount() const;

private:
    struct Observation;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Observation>> observations_;
    GndObserverToken next_ = 1;
};

} // namespace tessel::gnd
