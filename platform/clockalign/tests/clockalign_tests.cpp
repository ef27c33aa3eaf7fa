#include "platform/clockalign/clockalign.h"

#include <gtest/gtest.h>

namespace tessel::clockalign {
namespace {

// Host ticks of 1 ns; domain units of 1 us; a toggle every 250 ms.
constexpr uint64_t kHostStep = 250000000;
constexpr uint64_t kDomainStep = 250000;

TEST(ClockAlign, LocksOnAgreeingPairsAndConverts) {
    ClockManager* manager = ClockManager::sharedClockManager();
    std::string error;
    const ClockIdentifier id = manager->addUserFilteredClock(kHostStep, kDomainStep, 4, false, &error);
    ASSERT_NE(id, kNullClockIdentifier);
    auto clock = manager->clockWithClockIdentifier(id);
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->lockState(), kUnlocked);
    EXPECT_EQ(clock->convertFromDomainToMachAbsoluteTime(5, 0), 0u) << "nothing before the lock";
    for (uint64_t i = 0; i <= UserFilteredClock::kPairsToLock; ++i) {
        EXPECT_NE(clock->lockState(), kLocked) << i;
        ASSERT_TRUE(clock->addTimestamp(1000 + i * kHostStep, 7 + i * kDomainStep, &error));
    }
    EXPECT_EQ(clock->lockState(), kLocked);
    const uint64_t lastHost = 1000 + UserFilteredClock::kPairsToLock * kHostStep;
    const uint64_t lastDomain = 7 + UserFilteredClock::kPairsToLock * kDomainStep;
    EXPECT_EQ(clock->convertFromDomainToMachAbsoluteTime(lastDomain + 1000, 0), lastHost + 1000000);
    EXPECT_EQ(clock->convertFromDomainToMachAbsoluteTime(lastDomain - 1000, 0), lastHost - 1000000);
    // Out of order: refused, the lock kept.
    EXPECT_FALSE(clock->addTimestamp(lastHost, lastDomain + 1, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(clock->lockState(), kLocked);
    EXPECT_TRUE(manager->removeUserFilteredClock(id, &error));
    EXPECT_FALSE(manager->clockWithClockIdentifier(id));
    EXPECT_FALSE(manager->removeUserFilteredClock(id, &error));
}

TEST(ClockAlign, APairThatDisagreesUnlocks) {
    std::string error;
    UserFilteredClock clock(kHostStep, kDomainStep, 4, false);
    for (uint64_t i = 0; i <= UserFilteredClock::kPairsToLock; ++i) clock.addTimestamp(i * kHostStep + 1, i * kDomainStep + 1, &error);
    ASSERT_EQ(clock.lockState(), kLocked);
    const uint64_t n = UserFilteredClock::kPairsToLock;
    clock.addTimestamp(n * kHostStep + 1 + 2 * kHostStep, n * kDomainStep + 1 + kDomainStep, &error);
    EXPECT_EQ(clock.lockState(), kLocking);
}

TEST(ClockAlign, ZeroIntervalsMakeNoClock) {
    std::string error;
    EXPECT_EQ(ClockManager::sharedClockManager()->addUserFilteredClock(0, 5, 4, false, &error), kNullClockIdentifier);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace tessel::clockalign
