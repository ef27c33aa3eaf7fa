#include "platform/kinesia/kinesia.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::kinesia;

namespace {

struct Seen {
    std::mutex lock;
    std::vector<std::optional<Activity>> activities;
    std::vector<std::string> alarms; // error text, "" for none
    size_t activityCount() {
        std::lock_guard<std::mutex> g(lock);
        return activities.size();
    }
    size_t alarmCount() {
        std::lock_guard<std::mutex> g(lock);
        return alarms.size();
    }
};

TEST(Kinesia, AvailabilityDefaultsToPresentAndFollowsTheSensorSide) {
    EXPECT_TRUE(setAvailability(true, true));
    EXPECT_TRUE(isActivityAvailable());
    EXPECT_TRUE(activityAlarmAvailable());
    ASSERT_TRUE(setAvailability(false, true));
    EXPECT_FALSE(isActivityAvailable());
    EXPECT_TRUE(activityAlarmAvailable());
    ASSERT_TRUE(setAvailability(true, false));
    EXPECT_TRUE(isActivityAvailable());
    EXPECT_FALSE(activityAlarmAvailable());
    ASSERT_TRUE(setAvailability(true, true));
}

TEST(Kinesia, UpdatesCarryTheActivityOrNullAndStopWhenStopped) {
    auto q = dispatch::Queue::create("kinesia.test");
    Seen seen;
    auto manager = MotionActivityManager::create();
    ASSERT_TRUE(manager->startActivityUpdatesToQueue(q, [&](const Activity* a) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.activities.push_back(a ? std::optional<Activity>(*a) : std::nullopt);
    }));
    Activity drive;
    drive.confidence = 2;
    drive.automotive = true;
    drive.startDate = 1000.5;
    ASSERT_TRUE(postActivity(drive));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.activityCount() == 1; }));
    ASSERT_TRUE(postUnreadableActivity());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.activityCount() == 2; }));
    manager->stopActivityUpdates();
    ASSERT_TRUE(postActivity(drive));
    q->sync([] {});
    std::lock_guard<std::mutex> g(seen.lock);
    ASSERT_EQ(seen.activities.size(), 2u);
    ASSERT_TRUE(seen.activities[0]);
    EXPECT_EQ(seen.activities[0]->confidence, 2);
    EXPECT_TRUE(seen.activities[0]->automotive);
    EXPECT_FALSE(seen.activities[0]->walking);
    EXPECT_EQ(seen.activities[0]->startDate, 1000.5);
    EXPECT_FALSE(seen.activities[1]); // no confidence: not an activity
}

TEST(Kinesia, AnAlarmFiresOnceForItsTriggerWithItsError) {
    auto q = dispatch::Queue::create("kinesia.alarm.test");
    Seen seen;
    auto record = [&](const prim::Error* e) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.alarms.push_back(e ? e->message() : "");
    };
    auto walking = ActivityAlarm::create(2, 30, q, record);
    auto driving = ActivityAlarm::create(4, 60, q, record);
    ASSERT_TRUE(walking && driving);
    EXPECT_EQ(walking->trigger(), 2);
    EXPECT_EQ(driving->duration(), 60);
    ASSERT_TRUE(fireAlarm(2, "sensor busy"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.alarmCount() == 1; }));
    ASSERT_TRUE(fireAlarm(2)); // already fired
    driving.reset();           // released before firing: never fires
    ASSERT_TRUE(fireAlarm(4));
    q->sync([] {});
    std::lock_guard<std::mutex> g(seen.lock);
    ASSERT_EQ(seen.alarms.size(), 1u);
    EXPECT_EQ(seen.alarms[0], "sensor busy");
}

} // namespace
