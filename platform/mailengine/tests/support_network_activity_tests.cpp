// The engine's network use as the application hears it: the first start and
// the last end of each monitor's use, to every observer until it is removed.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mailengine/mf_activity_monitor.h"

using namespace tessel;

namespace {

// Turns what network activity observers are told into lines such as "a started fetch" and compares
// them with the calls expected. Observers made from one HeardUses append to one shared list under
// its mutex, so the order of the lines is also the order of the calls. useNetwork makes the
// events: it sets a named monitor as current, opens uses on it and ends them as it returns. Taking
// the list empties it, so an expectation sees just what came since the last take.
class HeardUses {
public:
    // The callbacks keep a copy of the name but a bare pointer to this object, so the observer has
    // to be removed before the object goes.
    mail::MFNetworkActivityObserver observer(const std::string& name) {
        return {[this, name](const std::shared_ptr<mail::MFActivityMonitor>& m) { add(name + " started " + m->taskName()); },
                [this, name](const std::shared_ptr<mail::MFActivityMonitor>& m) { add(name + " ended " + m->taskName()); }};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::move(heard_);
    }

private:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        heard_.push_back(std::move(what));
    }
    std::mutex mutex_;
    std::vector<std::string> heard_;
};

void useNetwork(const std::string& task, int depth) {
    auto monitor = mail::MFActivityMonitor::create();
    monitor->setTaskName(task);
    // Locals go in reverse order: the uses end first, while this monitor is still the current one.
    mail::MFActivityMonitor::Scope current(monitor);
    std::vector<std::unique_ptr<mail::MFNetworkActivityScope>> uses;
    for (int i = 0; i < depth; ++i) uses.push_back(std::make_unique<mail::MFNetworkActivityScope>());
}

} // namespace

TEST(MFNetworkActivity, EachMonitorIsToldOnceAroundNestedUsesUntilTheObserverGoes) {
    HeardUses heard;
    // The expected lines name a before b at both start and end, so they depend on this order of
    // registration.
    const int first = mail::MFAddNetworkActivityObserver(heard.observer("a"));
    const int second = mail::MFAddNetworkActivityObserver(heard.observer("b"));

    useNetwork("fetch", 3);
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"a started fetch", "b started fetch", "a ended fetch", "b ended fetch"}));

    // Another thread's work has a monitor of its own.
    std::thread([] { useNetwork("send", 1); }).join();
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"a started send", "b started send", "a ended send", "b ended send"}));

    mail::MFRemoveNetworkActivityObserver(first);
    mail::MFRemoveNetworkActivityObserver(first); // a second time changes nothing
    useNetwork("fetch", 1);
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"b started fetch", "b ended fetch"}));
    mail::MFRemoveNetworkActivityObserver(second);
    useNetwork("fetch", 1);
    EXPECT_TRUE(heard.take().empty());
}

// The application's observer may hold its last reference while it is
// called, and its end removes the observer from inside the call.
TEST(MFNetworkActivity, AnObserverRemovedFromInsideACallEndsItsCallAndHearsNothingMore) {
    HeardUses heard;
    // The callbacks read both tokens by reference, as neither is known until its registration
    // returns; the first use must come after both.
    int selfToken = 0, laterToken = 0;
    std::vector<std::string> calls;
    selfToken = mail::MFAddNetworkActivityObserver(
        {[&](const std::shared_ptr<mail::MFActivityMonitor>&) {
             calls.push_back("self started");
             mail::MFRemoveNetworkActivityObserver(selfToken);
             mail::MFRemoveNetworkActivityObserver(laterToken);
         },
         [&](const std::shared_ptr<mail::MFActivityMonitor>&) { calls.push_back("self ended"); }});
    laterToken = mail::MFAddNetworkActivityObserver(heard.observer("later"));
    const int other = mail::MFAddNetworkActivityObserver(heard.observer("other"));

    // The list of calls has no lock; the join is what lets this thread read it.
    std::thread([] { useNetwork("fetch", 1); }).join();
    // Its removal came during the start, so the matching end is not told to it.
    EXPECT_EQ(calls, (std::vector<std::string>{"self started"}));
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"other started fetch", "other ended fetch"}))
        << "an observer removed by an earlier call is not called";
    mail::MFRemoveNetworkActivityObserver(other);
}
