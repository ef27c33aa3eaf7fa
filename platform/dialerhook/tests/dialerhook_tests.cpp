// The DialerHook stand-in: calls listed in order, each change delivered to
// every observer on its queue, none after the delegate is cleared.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/dialerhook/dialerhook.h"

namespace dh = tessel::dialerhook;

namespace {

struct Recorder : dh::DHCallObserverDelegate {
    std::vector<std::pair<int64_t, bool>> seen; // on the test's queue only
    void callObserverCallChanged(dh::DHCallObserver&, const dh::DHCall& call) override {
        seen.emplace_back(call.identifier, call.hasEnded);
    }
};

TEST(DialerHook, CallsAndTheirChangesReachTheObserverOnItsQueue) {
    dh::dialer::reset();
    auto queue = tessel::dispatch::Queue::create("dialer.test");
    auto observer = dh::DHCallObserver::create();
    ASSERT_TRUE(observer);
    Recorder r;
    observer->setDelegateQueue(&r, queue);
    const auto a = dh::dialer::startCall();
    const auto b = dh::dialer::startCall();
    dh::dialer::endCall(a);
    dh::dialer::endCall(a); // already ended: nothing
    dh::dialer::touchCall(b);
    queue->sync([] {});
    EXPECT_EQ(r.seen, (std::vector<std::pair<int64_t, bool>>{{a, false}, {b, false}, {a, true}, {b, false}}));
    const auto calls = observer->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].hasEnded);
    EXPECT_FALSE(calls[1].hasEnded);
    observer->setDelegateQueue(nullptr, nullptr);
    dh::dialer::endCall(b);
    queue->sync([] {});
    EXPECT_EQ(r.seen.size(), 4u);
    dh::dialer::reset();
}

TEST(DialerHook, EachObserverHearsOnItsOwnAndNoneAfterItGoes) {
    dh::dialer::reset();
    auto queue = tessel::dispatch::Queue::create("dialer.test");
    auto silent = dh::DHCallObserver::create(); // no delegate yet
    auto gone = dh::DHCallObserver::create();
    auto kept = dh::DHCallObserver::create();
    ASSERT_TRUE(silent && gone && kept);
    Recorder goneSeen, keptSeen;
    gone->setDelegateQueue(&goneSeen, queue);
    kept->setDelegateQueue(&keptSeen, queue);
    gone.reset(); // without clearing its delegate first
    const auto a = dh::dialer::startCall();
    queue->sync([] {});
    EXPECT_TRUE(goneSeen.seen.empty()) << "an observer that went hears nothing";
    EXPECT_EQ(keptSeen.seen, (std::vector<std::pair<int64_t, bool>>{{a, false}}))
        << "an observer without a delegate keeps none of the others from hearing";

    // A change already queued is not delivered once the delegate is cleared.
    queue->suspend();
    dh::dialer::endCall(a);
    kept->setDelegateQueue(nullptr, nullptr);
    queue->resume();
    queue->sync([] {});
    EXPECT_EQ(keptSeen.seen.size(), 1u);
    dh::dialer::reset();
}

TEST(DialerHook, AMissingClassGivesNoObserver) {
    dh::dialer::setAvailable(false);
    EXPECT_FALSE(dh::DHCallObserver::classAvailable());
    EXPECT_FALSE(dh::DHCallObserver::create());
    dh::dialer::reset();
    EXPECT_TRUE(dh::DHCallObserver::classAvailable());
}

} // namespace
