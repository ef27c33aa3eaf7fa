// The controller's clock as its program sees it: when it must wake next,
// what fires as time moves on, and what a cancel or a reset takes away.
#include <gtest/gtest.h>

#include <string>

#include "platform/btcontroller/timers.h"

namespace tessel::btc {
namespace {

TEST(Timers, FireWhenDueInDeadlineThenSettingOrder) {
    Timers t;
    std::string fired;
    t.advanceTo(100);
    t.schedule(30, [&] { fired += "c"; });
    t.schedule(10, [&] { fired += "a"; });
    t.schedule(30, [&] { fired += "d"; });
    t.schedule(20, [&] { fired += "b"; });
    EXPECT_EQ(t.nextDeadline(), 110u) << "the earliest, not the last set";
    struct Step {
        uint64_t to;
        const char* fired;
        std::optional<uint64_t> next;
        uint64_t now;
    } steps[] = {
        {109, "", 110, 109}, {110, "a", 120, 110}, {50, "a", 120, 110} /* time never goes back */,
        {129, "ab", 130, 129}, {130, "abcd", std::nullopt, 130},
    };
    for (const auto& s : steps) {
        t.advanceTo(s.to);
        EXPECT_EQ(fired, s.fired) << "at " << s.to;
        EXPECT_EQ(t.nextDeadline(), s.next) << "at " << s.to;
        EXPECT_EQ(t.now(), s.now) << "at " << s.to;
    }
}

TEST(Timers, ACancelledTimerNeverFiresNorWakesTheProgram) {
    Timers t;
    int fired = 0;
    uint64_t early = t.schedule(5, [&] { fired += 1; });
    uint64_t late = t.schedule(50, [&] { fired += 10; });
    ASSERT_NE(early, 0u);
    t.cancel(early);
    EXPECT_EQ(early, 0u);
    EXPECT_EQ(t.nextDeadline(), 50u) << "no wake-up for a cancelled timer";
    t.cancel(early); // twice is harmless
    t.advanceTo(100);
    EXPECT_EQ(fired, 10);
    t.cancel(late); // after it fired: nothing to do
    EXPECT_EQ(late, 0u);
    EXPECT_FALSE(t.nextDeadline());
}

TEST(Timers, ClearForgetsEveryTimerAndKeepsTheTime) {
    Timers t;
    int fired = 0;
    t.advanceTo(40);
    t.schedule(1, [&] { ++fired; });
    t.schedule(2, [&] { ++fired; });
    t.clear();
    EXPECT_FALSE(t.nextDeadline());
    t.advanceTo(1000);
    EXPECT_EQ(fired, 0);
    t.schedule(5, [&] { ++fired; });
    EXPECT_EQ(t.nextDeadline(), 1005u);
}

} // namespace
} // namespace tessel::btc
