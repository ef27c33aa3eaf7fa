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

// Host stamps taken late by a busy host: the expected gap came from one
// late pair (10 % long) and every stamp is up to 12 ms late on a 100 ms
// period. Pair by pair that never agrees within 5 %; over the span it does.
TEST(ClockAlign, AFixedClockLocksThroughTheHostsJitter) {
    constexpr uint64_t kStep = 100000000; // 100 ms in ns, 100000 us of domain
    const uint64_t late[] = {0, 12000000, 1000000, 9000000, 0, 11000000, 3000000, 12000000, 2000000, 7000000};
    std::string error;
    UserFilteredClock clock(kStep + kStep / 10, kStep / 1000, 4, false);
    int lockedAt = -1;
    for (int i = 0; i < 60 && lockedAt < 0; ++i) {
        ASSERT_TRUE(clock.addTimestamp(5000 + uint64_t(i) * kStep + late[i % 10], uint64_t(i) * (kStep / 1000), &error));
        if (clock.lockState() == kLocked) lockedAt = i;
    }
    ASSERT_GE(lockedAt, 0) << "never locked";
    // The conversion lands within the jitter of the true host time (twice
    // the latest stamp, as it reaches a little past the last pair).
    const uint64_t domain = uint64_t(lockedAt + 5) * (kStep / 1000);
    const double expected = 5000.0 + double(lockedAt + 5) * double(kStep);
    EXPECT_NEAR(double(clock.convertFromDomainToMachAbsoluteTime(domain, 0)), expected, 24000000.0);
}

TEST(ClockAlign, ZeroIntervalsMakeNoClock) {
    std::string error;
    EXPECT_EQ(ClockManager::sharedClockManager()->addUserFilteredClock(0, 5, 4, false, &error), kNullClockIdentifier);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace tessel::clockalign
