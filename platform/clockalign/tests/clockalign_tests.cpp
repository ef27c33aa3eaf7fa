#include "platform/clockalign/clockalign.h"

#include <gtest/gtest.h>

#include <cmath>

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
    error.clear();
    EXPECT_EQ(ClockManager::sharedClockManager()->addUserFilteredClock(5, 0, 4, false, &error), kNullClockIdentifier);
    EXPECT_FALSE(error.empty());
}

// The device's clock speeds up by 2 % after the lock. The adaptive clock
// follows the change pair by pair, 1/16 of the way each time (shift 4),
// and converts from its last pair; the fixed one takes the rate over the
// whole span and converts from its first.
TEST(ClockAlign, AnAdaptiveClockFollowsTheRatePairByPairAndTheFixedOneOverTheSpan) {
    std::string error;
    UserFilteredClock adaptive(1000, 1, 4, true), fixed(1000, 1, 4, false);
    for (uint64_t i = 0; i <= 4; ++i) {
        ASSERT_TRUE(adaptive.addTimestamp(1000 * i, i, &error));
        ASSERT_TRUE(fixed.addTimestamp(1000 * i, i, &error));
    }
    for (uint64_t j = 1; j <= 4; ++j) {
        ASSERT_TRUE(adaptive.addTimestamp(4000 + 1020 * j, 4 + j, &error));
        ASSERT_TRUE(fixed.addTimestamp(4000 + 1020 * j, 4 + j, &error));
    }
    ASSERT_EQ(adaptive.lockState(), kLocked);
    ASSERT_EQ(fixed.lockState(), kLocked);
    const double followed = 1000 + 20 * (1 - std::pow(15.0 / 16, 4)); // four steps towards 1020
    EXPECT_NEAR(double(adaptive.convertFromDomainToMachAbsoluteTime(108, 0)), 8080 + 100 * followed, 1.0);
    EXPECT_EQ(fixed.convertFromDomainToMachAbsoluteTime(108, 0), 108u * 1010u); // 8080 host over 8 domain

    // A pair whose domain time does not move on is out of order too.
    EXPECT_FALSE(adaptive.addTimestamp(9000, 8, &error));
}

// A measurement exactly 5 % off the rate still agrees; just past it does not.
TEST(ClockAlign, AgreementReachesExactlyFivePercent) {
    std::string error;
    UserFilteredClock edge(1000, 1, 4, false), past(1000, 1, 4, false);
    for (uint64_t i = 0; i <= UserFilteredClock::kPairsToLock; ++i) {
        ASSERT_TRUE(edge.addTimestamp(1050 * i, i, &error));
        ASSERT_TRUE(past.addTimestamp(1051 * i, i, &error));
    }
    EXPECT_EQ(edge.lockState(), kLocked);
    EXPECT_EQ(past.lockState(), kLocking);
}

} // namespace
} // namespace tessel::clockalign
