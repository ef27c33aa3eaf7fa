// Futures, observables and cancelation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/mailengine/support/mf_future.h"
#include "platform/mailengine/support/mf_observable.h"
#include "platform/primlib/values.h"

namespace tessel::mail {
namespace {

using namespace std::chrono_literals;

// Exercises futures and promises, observables and cancelation tokens through their public calls. A
// future gets its outcome from a block run on a dispatch queue or from a promise, and the first
// outcome stands. An observable passes results to its subscribers in order of subscription until
// it completes or fails, and a subscription is itself a cancelable that a token can hold. Most
// checks run on one thread and rely on callbacks firing before the sending call returns; the queue
// and the concurrent cancel are the exceptions.
TEST(MFFuture, FutureWithBlockCarriesValueOrError) {
    auto queue = dispatch::Queue::create("mf.future.test");
    auto ok = futures::futureWithBlock<int>([] { return prim::Result<int>(42); }, queue);
    auto bad = futures::futureWithBlock<int>(
        [] { return prim::Result<int>(prim::Error::make("com.corvex.mail.test", 7, "no")); });
    ASSERT_TRUE(ok.wait(5s));
    ASSERT_TRUE(bad.wait(5s));
    EXPECT_EQ(ok.result().value(), 42);
    EXPECT_EQ(bad.result().error()->code(), 7);
    // A future cancelled before its block runs skips the block.
    auto held = dispatch::Queue::create("mf.future.held");
    // The queue is suspended before the block is handed over, so the block cannot start before
    // cancel() is called. Without this the test would race the queue.
    held->suspend();
    std::atomic<bool> ran{false};
    auto skipped = futures::futureWithBlock<int>(
        [&] {
            ran = true;
            return prim::Result<int>(1);
        },
        held);
    EXPECT_TRUE(skipped.cancel());
    held->resume();
    // The empty sync waits its turn behind whatever was queued earlier. If the skipped block still
    // ran, it would have set ran by the time this returns.
    held->sync([] {});
    EXPECT_FALSE(ran);
    EXPECT_TRUE(skipped.isCancelled());
}

TEST(MFPromise, FinishesOnceWithResultOrError) {
    MFPromise<prim::Ref<prim::Value>> promise;
    auto f = promise.future();
    // The return value tells whether this call settled the promise. The later error gets false and
    // leaves the result in place.
    EXPECT_TRUE(promise.finishWithResult(prim::null()));
    EXPECT_FALSE(promise.finishWithError(prim::Error::make("d", 1, "late")));
    ASSERT_TRUE(f.wait(1s));
    EXPECT_TRUE(f.result());
    MFPromise<void> v;
    EXPECT_TRUE(v.finishWithError(prim::Error::make("d", 2, "x")));
    EXPECT_FALSE(v.finishWithResult());
    EXPECT_EQ(v.future().result().error()->code(), 2);
    EXPECT_EQ(futures::futureWithResult<int>(5).result().value(), 5);
}

TEST(MFObservable, SendsToSubscribersInOrderUntilCancelledOrEnded) {
    auto obs = MFObservable<bool>::observable();
    std::vector<std::string> log;
    auto a = obs->subscribe(MFObserver<bool>::observerWithResultBlockCompletionBlockFailureBlock(
        [&](bool v) { log.push_back(std::string("a") + (v ? "1" : "0")); }, [&] { log.push_back("a-done"); },
        nullptr));
    auto b = obs->subscribeWithResultBlock([&](bool v) { log.push_back(std::string("b") + (v ? "1" : "0")); });
    obs->observerDidReceiveResult(true);
    b->cancel();
    // Cancelling twice has to be harmless; the log below shows that only b is dropped and a goes
    // on receiving.
    b->cancel();
    obs->observerDidReceiveResult(false);
    obs->observerDidComplete();
    obs->observerDidReceiveResult(true); // after the end: nobody hears it
    // The first result reaches a, then b, in the order they subscribed. b is cancelled before the
    // second, so only "a0" follows, then the completion. The result sent after the end adds
    // nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a0", "a-done"}));
    EXPECT_EQ(obs->subscriberCount(), 0u);
    // A late subscriber hears the end at once.
    bool done = false;
    obs->subscribe(MFObserver<bool>::observerWithResultBlockCompletionBlockFailureBlock(nullptr, [&] { done = true; },
                                                                                       nullptr));
    EXPECT_TRUE(done);
    a->cancel();
}

TEST(MFObservable, SubscriberMayCancelItselfOrFailEndsTheStream) {
    auto obs = MFObservable<int>::observable();
    // Declared ahead of the subscription because the callback captures it by reference. It is
    // assigned when subscribe returns, and no result is sent before that, so the callback finds it
    // set.
    MFCancelablePtr self;
    int calls = 0;
    self = obs->subscribeWithResultBlock([&](int) {
        ++calls;
        self->cancel(); // from inside its own callback
    });
    obs->observerDidReceiveResult(1);
    // Nobody is left to hear this one: the first result raised calls to 1 and removed the
    // subscriber from inside its own callback.
    obs->observerDidReceiveResult(2);
    EXPECT_EQ(calls, 1);
    int64_t failed = 0;
    obs->subscribe(MFObserver<int>::observerWithResultBlockCompletionBlockFailureBlock(
        nullptr, nullptr, [&](const prim::Ref<prim::Error>& e) { failed = e->code(); }));
    obs->observerDidFailWithError(prim::Error::make("d", 9, "broken"));
    EXPECT_EQ(failed, 9);
    int64_t late = 0;
    obs->subscribe(MFObserver<int>::observerWithResultBlockCompletionBlockFailureBlock(
        nullptr, nullptr, [&](const prim::Ref<prim::Error>& e) { late = e->code(); }));
    // The error is kept after the stream ends, so a subscriber that comes later is given the same
    // code 9 during subscribe.
    EXPECT_EQ(late, 9);
    // An observable observing another forwards what it hears.
    auto upstream = MFObservable<int>::observable();
    auto downstream = MFObservable<int>::observable();
    upstream->subscribe(downstream);
    int got = 0;
    downstream->subscribeWithResultBlock([&](int v) { got = v; });
    upstream->observerDidReceiveResult(17);
    EXPECT_EQ(got, 17);
}

TEST(MFCancelationToken, CancelsEverythingOnceAndLateAdditionsAtOnce) {
    MFCancelationToken token;
    int a = 0, b = 0, late = 0;
    token.addCancelationBlock([&] { ++a; });
    auto bc = MFBlockCancelable::cancelableWithBlock([&] { ++b; });
    token.addCancelable(bc);
    EXPECT_FALSE(token.isCanceled());
    token.cancel();
    token.cancel();
    // The token has already run this block. Cancelling the cancelable directly must not run it
    // again, so b stays at 1.
    bc->cancel();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(token.isCanceled());
    token.addCancelationBlock([&] { ++late; });
    // The token is already cancelled, so the block runs inside addCancelationBlock rather than
    // being stored for a cancel that has passed.
    EXPECT_EQ(late, 1);
    // Cancelling a subscription held by a token stops the stream for it.
    auto obs = MFObservable<int>::observable();
    MFCancelationToken subs;
    int heard = 0;
    subs.addCancelable(obs->subscribeWithResultBlock([&](int) { ++heard; }));
    obs->observerDidReceiveResult(1);
    subs.cancel();
    obs->observerDidReceiveResult(2);
    EXPECT_EQ(heard, 1);
}

TEST(MFCancelationToken, ConcurrentCancelRunsEachBlockOnce) {
    for (int round = 0; round < 20; ++round) {
        auto token = std::make_shared<MFCancelationToken>();
        std::atomic<int> runs{0};
        for (int i = 0; i < 50; ++i) token->addCancelationBlock([&] { ++runs; });
        std::vector<std::thread> threads;
        // Four threads race to cancel one token holding 50 blocks. A block run by two of them
        // would push runs past 50, and a lost one would leave it short; the 20 rounds give the
        // race more chances to show.
        for (int t = 0; t < 4; ++t) threads.emplace_back([&] { token->cancel(); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(runs, 50);
    }
}

} // namespace
} // namespace tessel::mail
