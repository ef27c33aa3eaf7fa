/*
 * Checks the table of behaviour levels, and that values set through the setters can be read back
 * from the system notifications, both by currentLevel and by fresh registrations. The notification
 * state is shared, so the level case sets it back to 0 before it ends.
 */
#include "platform/thermalnotify/thermalnotify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

using namespace tessel;

TEST(ThermalNotify, BehaviourLevelsRiseAndUnknownOnesAreNeverReached) {
    // Stops one short of the last behaviour because each pass compares b with b + 1.
    for (int b = thermalnotify::kFirstBehavior; b < thermalnotify::kLastBehavior; ++b)
        EXPECT_LT(thermalnotify::levelForBehavior(b), thermalnotify::levelForBehavior(b + 1)) << b;
    // -1 and 13 lie just outside the valid range of 0 to 12.
    EXPECT_EQ(thermalnotify::levelForBehavior(-1), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(thermalnotify::levelForBehavior(13), std::numeric_limits<int64_t>::max());
    // Ten levels apart from 0, the last behaviour included.
    const std::pair<int, int64_t> levels[] = {{0, 0}, {1, 10}, {8, 80}, {12, 120}};
    for (auto [behavior, level] : levels) EXPECT_EQ(thermalnotify::levelForBehavior(behavior), level) << behavior;
}

TEST(ThermalNotify, SettingTheLevelIsReadBackAndPosted) {
    std::atomic<int> heard{0};
    int token = 0;
    ASSERT_EQ(notify::registerDispatch(thermalnotify::kThermalNotification, &token,
                                       dispatch::Queue::create("thermal.test"), [&](int) { ++heard; }),
              notify::kOK);
    ASSERT_TRUE(thermalnotify::setCurrentLevel(thermalnotify::levelForBehavior(8)));
    EXPECT_EQ(thermalnotify::currentLevel(), 80);
    // The first post must be heard before the second is made, or the two could arrive as one and
    // the count would stay at 1.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return heard.load() == 1; }));
    ASSERT_TRUE(thermalnotify::setCurrentLevel(0));
    EXPECT_EQ(thermalnotify::currentLevel(), 0);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return heard.load() == 2; }));
    // The handler writes to `heard`, a local of this case, so the registration must not outlive
    // it.
    notify::cancel(token);
}

TEST(ThermalNotify, ColdAndSunlightAreStateValues) {
    ASSERT_TRUE(thermalnotify::setColdPressureState(30));
    ASSERT_TRUE(thermalnotify::setSunlightState(1));
    int token = 0;
    uint64_t v = 0;
    // The setters have already cancelled their own tokens: the value belongs to the name, and a
    // new registration finds it.
    ASSERT_EQ(notify::registerCheck(thermalnotify::kColdPressureNotification, &token), notify::kOK);
    ASSERT_EQ(notify::getState(token, &v), notify::kOK);
    EXPECT_EQ(v, 30u);
    notify::cancel(token);
    ASSERT_EQ(notify::registerCheck(thermalnotify::kSunlightStateNotification, &token), notify::kOK);
    ASSERT_EQ(notify::getState(token, &v), notify::kOK);
    EXPECT_EQ(v, 1u);
    notify::cancel(token);
}
