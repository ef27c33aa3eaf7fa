#include "platform/keepalivelink/keepalivelink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

using namespace tessel;
using keepalivelink::PCPersistentTimer;
using namespace std::chrono_literals;

namespace {

class PersistentTimer : public ::testing::Test {
protected:
    void SetUp() override { keepalivelink::setTimeScaleForTesting(0.001); }
    void TearDown() override { keepalivelink::setTimeScaleForTesting(0); }
    runloop::RunLoop& loop = runloop::RunLoop::main();
};

TEST_F(PersistentTimer, FiresOnceWithItsIdentifierAndPublishesWhilePending) {
    int fired = 0;
    std::string seen;
    auto t = PCPersistentTimer::create(300, "com.corvex.test.timer", [&](PCPersistentTimer& timer) {
        ++fired;
        seen = timer.serviceIdentifier();
        EXPECT_FALSE(timer.isValid());
    });
    t->setMinimumEarlyFireProportion(1.0);
    auto path = keepalivelink::pendingTimerPath("com.corvex.test.timer");
    EXPECT_FALSE(std::filesystem::exists(path)) << "published before it is scheduled";
    t->scheduleInRunLoop(loop);
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(loop.runUntil([&] { return fired > 0; }, 10s));
    EXPECT_EQ(seen, "com.corvex.test.timer");
    EXPECT_FALSE(std::filesystem::exists(path));
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(fired, 1);
}

TEST_F(PersistentTimer, InvalidatedTimerNeverFires) {
    int fired = 0;
    auto t = PCPersistentTimer::create(10, "com.corvex.test.invalidated", [&](PCPersistentTimer&) { ++fired; });
    t->scheduleInRunLoop(loop);
    t->invalidate();
    EXPECT_FALSE(t->isValid());
    EXPECT_FALSE(std::filesystem::exists(keepalivelink::pendingTimerPath("com.corvex.test.invalidated")));
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(fired, 0);
    // Scheduling again after invalidation does nothing.
    t->scheduleInRunLoop(loop);
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(fired, 0);
}

TEST_F(PersistentTimer, NeverFiresBeforeItsDateWithProportionOne) {
    keepalivelink::setTimeScaleForTesting(1);
    bool fired = false;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point at;
    auto t = PCPersistentTimer::create(0.2, "com.corvex.test.ontime", [&](PCPersistentTimer&) {
        fired = true;
        at = std::chrono::steady_clock::now();
    });
    t->setMinimumEarlyFireProportion(1.0);
    t->scheduleInRunLoop(loop);
    ASSERT_TRUE(loop.runUntil([&] { return fired; }, 10s));
    EXPECT_GE(at - start, 200ms);
}

TEST_F(PersistentTimer, ProportionIsClampedAndTheFireDateScaled) {
    auto t = PCPersistentTimer::create(1000, "x", nullptr);
    t->setMinimumEarlyFireProportion(7);
    EXPECT_EQ(t->minimumEarlyFireProportion(), 1.0);
    t->setMinimumEarlyFireProportion(-1);
    EXPECT_EQ(t->minimumEarlyFireProportion(), 0.0);
    // 1000 s at a scale of 0.001: about one second from now.
    auto left = t->fireDate() - std::chrono::system_clock::now();
    EXPECT_LE(left, 2s);
    EXPECT_GE(left, 0s);
}

TEST_F(PersistentTimer, AProportionOfZeroFiresAtOnceHoweverLongTheInterval) {
    keepalivelink::setTimeScaleForTesting(1);
    bool fired = false;
    auto t = PCPersistentTimer::create(3600, "com.corvex.test.early", [&](PCPersistentTimer&) { fired = true; });
    t->setMinimumEarlyFireProportion(0);
    t->scheduleInRunLoop(loop);
    ASSERT_TRUE(loop.runUntil([&] { return fired; }, 10s)) << "an hour's timer that may fire early did not";
}

TEST_F(PersistentTimer, ThePendingRecordHoldsTheFireDateAndTheScaledInterval) {
    auto t = PCPersistentTimer::create(300, "com.corvex.test.record", nullptr);
    t->scheduleInRunLoop(loop);
    auto read = prim::readPlistFile(keepalivelink::pendingTimerPath("com.corvex.test.record"));
    ASSERT_TRUE(read);
    auto record = prim::cast<prim::Dictionary>(*read);
    ASSERT_TRUE(record);
    EXPECT_DOUBLE_EQ(record->getDouble("Interval").value_or(-1), 0.3);
    auto date = record->getDate("FireDate");
    ASSERT_TRUE(date);
    EXPECT_LT(std::chrono::abs(date->timePoint() - t->fireDate()), 1ms);
    t->invalidate();
    EXPECT_FALSE(std::filesystem::exists(keepalivelink::pendingTimerPath("com.corvex.test.record")));
}

TEST_F(PersistentTimer, AnIntervalThatIsNoTimeFromNowIsNow) {
    keepalivelink::setTimeScaleForTesting(1);
    for (double seconds : {-5.0, std::nan(""), -double(INFINITY)}) {
        SCOPED_TRACE(seconds);
        auto t = PCPersistentTimer::create(seconds, "x", nullptr);
        auto left = t->fireDate() - std::chrono::system_clock::now();
        EXPECT_LE(left, 0s);
        EXPECT_GE(left, -2s);
    }
    keepalivelink::setTimeScaleForTesting(std::nan(""));
    keepalivelink::setTimeScaleForTesting(0.5);
    EXPECT_EQ(keepalivelink::timeScale(), 0.5);
    keepalivelink::setTimeScaleForTesting(std::nan("")); // no scale: the environment's, never NaN
    EXPECT_TRUE(std::isfinite(keepalivelink::timeScale()));
    EXPECT_GT(keepalivelink::timeScale(), 0);
    EXPECT_NE(keepalivelink::timeScale(), 0.5);
}

TEST_F(PersistentTimer, UnsafeIdentifierIsNotPublished) {
    bool fired = false;
    auto t = PCPersistentTimer::create(1, "../escape", [&](PCPersistentTimer&) { fired = true; });
    t->scheduleInRunLoop(loop);
    EXPECT_FALSE(std::filesystem::exists(paths::runDir() / "escape.plist"));
    ASSERT_TRUE(loop.runUntil([&] { return fired; }, 10s));
}

} // namespace
