#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/primlib/future.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::prim;
using namespace std::chrono_literals;

namespace {

constexpr auto kLong = 10s; // generous: only reached when something is broken

// Records, thread-safely, what callbacks saw and on which queue they ran.
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

} // namespace

TEST(PrimFuture, FinishedFromAnotherThread) {
    Promise<std::string> p;
    auto f = p.future();
    EXPECT_FALSE(f.isFinished());
    std::thread producer([p] { p.succeed(std::string("done")); });
    EXPECT_TRUE(f.wait(kLong));
    producer.join();
    ASSERT_TRUE(f.result());
    EXPECT_EQ(f.result().value(), "done");
    EXPECT_TRUE(f.isFinished());
    EXPECT_FALSE(f.isCancelled());
}

TEST(PrimFuture, WaitTimesOutWhenUnfinished) {
    Promise<int> p;
    EXPECT_FALSE(p.future().wait(20ms));
    EXPECT_FALSE(p.future().isFinished());
}

TEST(PrimFuture, CallbacksRunOnTheChosenQueueOnce) {
    auto queue = dispatch::Queue::create("com.corvex.test.future");
    Promise<int> p;
    auto f = p.future();
    Log log;
    std::atomic<int> offQueue{0};
    auto record = [&](std::string what) {
        if (!queue->isCurrent()) ++offQueue;
        log.add(std::move(what));
    };
    f.onComplete(queue, [&](const Result<int>& r) { record("complete " + std::to_string(r.value())); });
    f.onSuccess(queue, [&](int v) { record("success " + std::to_string(v)); });
    f.onFailure(queue, [&](const Ref<Error>&) { record("failure"); });
    std::thread producer([p] { p.succeed(7); });
    producer.join();
    // Added after completion: still runs, once, on its queue.
    f.onSuccess(queue, [&](int v) { record("late " + std::to_string(v)); });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return log.size() >= 3; }, kLong));
    queue->sync([] {}); // everything queued before this has run
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"complete 7", "success 7", "late 7"}));
    EXPECT_EQ(offQueue.load(), 0);
}

TEST(PrimFuture, FinishesExactlyOnce) {
    Promise<int> p;
    auto f = p.future();
    EXPECT_TRUE(p.succeed(1));
    EXPECT_FALSE(p.succeed(2));
    EXPECT_FALSE(p.fail(makeError("d", 1, "late")));
    EXPECT_FALSE(f.cancel());
    EXPECT_EQ(f.result().value(), 1);

    // Racing finishers: one wins, every callback sees the winner, once.
    for (int round = 0; round < 20; ++round) {
        Promise<int> race;
        std::atomic<int> wins{0}, calls{0}, seen{-1};
        race.future().onComplete(nullptr, [&](const Result<int>& r) {
            seen = r.value();
            ++calls;
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                if (race.succeed(t)) ++wins;
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(wins.load(), 1);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return calls.load() == 1; }, kLong));
        EXPECT_EQ(seen.load(), race.future().result().value());
    }
}

TEST(PrimFuture, CancelFinishesWithTheCancellationError) {
    auto queue = dispatch::Queue::create("com.corvex.test.cancel");
    Promise<int> p;
    auto f = p.future();
    std::atomic<bool> failed{false}, succeeded{false};
    f.onFailure(queue, [&](const Ref<Error>& e) { failed = isCancellation(e); });
    f.onSuccess(queue, [&](int) { succeeded = true; });
    EXPECT_TRUE(f.cancel());
    EXPECT_FALSE(f.cancel());
    EXPECT_TRUE(f.isCancelled());
    EXPECT_TRUE(p.isCancelled()); // the producer can see it and stop
    EXPECT_FALSE(p.succeed(3));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return failed.load(); }, kLong));
    queue->sync([] {});
    EXPECT_FALSE(succeeded.load());
    EXPECT_TRUE(f.result().error()->is(kFutureErrorDomain, kFutureCancelled));
}

TEST(PrimFuture, AbandonedPromiseFinishesTheFuture) {
    Future<int> f;
    {
        Promise<int> p;
        f = p.future();
        Promise<int> copy = p; // copies share one promise
    }
    ASSERT_TRUE(f.wait(kLong));
    EXPECT_TRUE(f.result().error()->is(kFutureErrorDomain, kFutureAbandoned));
}

TEST(PrimFuture, MapAndThenChain) {
    auto queue = dispatch::Queue::create("com.corvex.test.chain");
    auto worker = dispatch::Queue::create("com.corvex.test.worker");
    std::atomic<int> offQueue{0};
    Promise<int> p;
    auto doubled = p.future().map(queue, [&](int v) {
        if (!queue->isCurrent()) ++offQueue;
        return v * 2;
    });
    auto text = doubled.map(queue, [](int v) { return std::to_string(v); });
    // then: the next step is itself asynchronous.
    auto fetched = text.then(queue, [&](const std::string& s) {
        Promise<std::string> inner;
        worker->asyncAfter(5ms, [inner, s] { inner.succeed(s + "!"); });
        return inner.future();
    });
    // A step may fail by returning a Result.
    auto checked = p.future().map(queue, [](int v) -> Result<int> {
        if (v > 10) return makeError("com.corvex.test", 9, "too big");
        return v;
    });
    std::atomic<bool> skipped{true};
    auto afterFailure = checked.map(queue, [&](int) {
        skipped = false;
        return 0;
    });
    p.succeed(21);

    ASSERT_TRUE(fetched.wait(kLong));
    EXPECT_EQ(fetched.result().value(), "42!");
    EXPECT_EQ(doubled.result().value(), 42);
    ASSERT_TRUE(afterFailure.wait(kLong));
    EXPECT_TRUE(checked.result().error()->is("com.corvex.test", 9));
    EXPECT_TRUE(afterFailure.result().error()->is("com.corvex.test", 9)); // passed through
    EXPECT_TRUE(skipped.load());
    EXPECT_EQ(offQueue.load(), 0);

    // Errors skip then() steps too, and an empty inner future is an error.
    auto failedThen = Future<int>::ready(makeError("d", 2, "x")).then(queue, [](int) { return Future<int>(); });
    ASSERT_TRUE(failedThen.wait(kLong));
    EXPECT_TRUE(failedThen.result().error()->is("d", 2));
    auto emptyThen = Future<int>::ready(1).then(queue, [](int) { return Future<int>(); });
    ASSERT_TRUE(emptyThen.wait(kLong));
    EXPECT_TRUE(emptyThen.result().error()->is(kFutureErrorDomain, kFutureInvalid));
}

TEST(PrimFuture, CancellingADerivedFutureSkipsItsStep) {
    auto queue = dispatch::Queue::create("com.corvex.test.derived");
    Promise<int> p;
    std::atomic<bool> ran{false};
    auto derived = p.future().map(queue, [&](int v) {
        ran = true;
        return v;
    });
    EXPECT_TRUE(derived.cancel());
    p.succeed(1); // queues the step's block, which must see the cancellation
    queue->sync([] {});
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(derived.isCancelled());
    EXPECT_EQ(p.future().result().value(), 1); // the source is not cancelled
}

TEST(PrimFuture, VoidFutures) {
    auto queue = dispatch::Queue::create("com.corvex.test.void");
    Promise<void> p;
    std::atomic<int> calls{0};
    p.future().onSuccess(queue, [&] { ++calls; });
    auto next = p.future().map(queue, [] { return 5; });
    auto back = next.map(queue, [&](int) { ++calls; });
    static_assert(std::is_same_v<decltype(back), Future<void>>);
    auto chained = back.then(queue, [] { return Future<void>::ready(Result<void>()); });
    EXPECT_TRUE(p.succeed());
    EXPECT_FALSE(p.succeed());
    ASSERT_TRUE(chained.wait(kLong));
    EXPECT_TRUE(chained.result().ok());
    EXPECT_EQ(next.result().value(), 5);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls.load() == 2; }, kLong));

    Promise<void> failing;
    failing.fail(makeError("d", 3, "no"));
    EXPECT_EQ(failing.future().result().error()->code(), 3);
}
