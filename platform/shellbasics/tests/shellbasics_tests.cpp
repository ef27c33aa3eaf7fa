/*
 * Exercises the three helpers separately: the sentinel with its own queues and threads, the clock
 * with fixed moments, and the home button through a device description written for each case. The
 * sentinel's blocks run asynchronously, so its tests wait for the run before they check the count.
 */
#include "platform/shellbasics/shellbasics_clock.h"
#include "platform/shellbasics/shellbasics_home_button.h"
#include "platform/shellbasics/shellbasics_sentinel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

using namespace std::chrono;
using namespace tessel;

TEST(ShellBasicsSentinel, RunsOnceAfterTheLastSignal) {
    std::atomic<int> runs{0};
    auto q = dispatch::Queue::create("sentinel.test");
    auto s = shellbasics::BlockSentinel::create(3, q, [&] { ++runs; });
    std::vector<std::thread> threads;
    // Two of the three signals come from other threads; joining them makes the count of 1 left
    // below exact.
    for (int i = 0; i < 2; ++i) threads.emplace_back([s] { s->signal(); });
    for (auto& t : threads) t.join();
    // Waits behind whatever is already queued, so a block queued one signal too early would show
    // in the next check.
    q->sync([] {});
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(s->remaining(), 1u);
    s->signal();
    s->signal(); // beyond the count
    EXPECT_TRUE(tessel::testing::waitFor([&] { return runs.load() == 1; }));
    // The extra signal has returned by now, so a second run would already be queued and is waited
    // for before the count is read again.
    q->sync([] {});
    EXPECT_EQ(runs.load(), 1);
}

TEST(ShellBasicsSentinel, CountOfZeroRunsAtOnce) {
    std::atomic<int> runs{0};
    auto s = shellbasics::BlockSentinel::create(0, dispatch::Queue::create("sentinel.zero"), [&] { ++runs; });
    EXPECT_TRUE(tessel::testing::waitFor([&] { return runs.load() == 1; }));
    // A signal at zero has to return early: decrementing would wrap the unsigned count to a huge
    // value instead of leaving 0.
    s->signal();
    EXPECT_EQ(s->remaining(), 0u);
}

TEST(ShellBasicsClock, TimeUntilTheNextWholeMinute) {
    // Each case is an offset into a minute and the wait it should give: 59 s and 500 ms in leaves
    // 500 ms, while exactly on the minute leaves a full minute, not zero.
    struct Case { seconds intoMinute; milliseconds extra; nanoseconds expected; };
    const Case cases[] = {
        {seconds(0), milliseconds(0), minutes(1)},
        {seconds(59), milliseconds(500), milliseconds(500)},
        {seconds(30), milliseconds(0), seconds(30)},
        {seconds(0), milliseconds(1), seconds(59) + milliseconds(999)},
    };
    // Before 1970 the count since then is negative; the minute still ends on time.
    const auto early = system_clock::time_point(-minutes(1'000));
    for (const auto& c : cases)
        EXPECT_EQ(shellbasics::timeUntilNextClockMinuteFrom(early + c.intoMinute + c.extra), c.expected)
            << "before 1970: " << c.intoMinute.count() << "s " << c.extra.count() << "ms";
    // Both bases are whole minutes, so the same offsets and expected waits hold on either side of
    // the epoch.
    const auto base = system_clock::time_point(minutes(29'000'000));
    for (const auto& c : cases)
        EXPECT_EQ(shellbasics::timeUntilNextClockMinuteFrom(base + c.intoMinute + c.extra), c.expected)
            << c.intoMinute.count() << "s " << c.extra.count() << "ms";
    // The live clock has no fixed answer, so just the range is checked.
    auto now = shellbasics::timeUntilNextClockMinute();
    EXPECT_GT(now, nanoseconds::zero());
    EXPECT_LE(now, minutes(1));
}

TEST(ShellBasicsHomeButton, TheTypeIsTheDevicesTraitAndMechanicalWithoutOne) {
    const struct {
        // The last case holds a string where an integer is expected and must read like a missing
        // trait.
        prim::Ref<prim::Dictionary> traits;
        int64_t expected;
    } cases[] = {
        {prim::dict({}), shellbasics::kHomeButtonTypeMechanical},
        {prim::dict({{shellbasics::kHomeButtonTypeTrait, int64_t(1)}}), shellbasics::kHomeButtonTypeSolidState},
        {prim::dict({{shellbasics::kHomeButtonTypeTrait, int64_t(2)}}), shellbasics::kHomeButtonTypeNone},
        {prim::dict({{shellbasics::kHomeButtonTypeTrait, "two"}}), shellbasics::kHomeButtonTypeMechanical},
    };
    for (const auto& c : cases) {
        // The description is replaced before each query, so this also relies on the type not being
        // remembered between calls.
        ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", c.traits}})).ok());
        EXPECT_EQ(shellbasics::homeButtonType(), c.expected) << "expected " << c.expected;
    }
}
