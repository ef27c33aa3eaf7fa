#include "platform/kinesia/kinesia.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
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
        seen.alarms.push_back(e ? e->domain() + ": " + e->message() : "none");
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
    EXPECT_EQ(seen.alarms[0], "com.corvex.kinesia: sensor busy");
}

TEST(Kinesia, AnAlarmFiredWithoutErrorTextHasNoError) {
    auto q = dispatch::Queue::create("kinesia.alarm.test");
    Seen seen;
    auto alarm = ActivityAlarm::create(7, 30, q, [&](const prim::Error* e) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.alarms.push_back(e ? e->message() : "none");
    });
    ASSERT_TRUE(alarm);
    ASSERT_TRUE(fireAlarm(7, "old text"));  // an earlier firing's error
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.alarmCount() == 1; }));
    auto again = ActivityAlarm::create(7, 30, q, [&](const prim::Error* e) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.alarms.push_back(e ? e->message() : "none");
    });
    ASSERT_TRUE(fireAlarm(7));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.alarmCount() == 2; }));
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.alarms, (std::vector<std::string>{"old text", "none"}));
    EXPECT_FALSE(ActivityAlarm::create(7, 30, q, nullptr)) << "no handler";
    EXPECT_FALSE(ActivityAlarm::create(7, 30, nullptr, [](const prim::Error*) {})) << "no queue";
}

TEST(Kinesia, EachFlagIsItsOwnAndOnlyActivitiesFromTheStartAreHandedOnOnceInOrder) {
    auto q = dispatch::Queue::create("kinesia.test");
    Activity before;
    before.confidence = 0;
    ASSERT_TRUE(postActivity(before)); // recorded before the start: not handed on
    Seen seen;
    auto manager = MotionActivityManager::create();
    EXPECT_FALSE(manager->startActivityUpdatesToQueue(q, nullptr));
    EXPECT_FALSE(manager->startActivityUpdatesToQueue(nullptr, [](const Activity*) {}));
    ASSERT_TRUE(manager->startActivityUpdatesToQueue(q, [&](const Activity* a) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.activities.push_back(a ? std::optional<Activity>(*a) : std::nullopt);
    }));
    // Posted while the queue waits: the notifications come together.
    std::vector<Activity> posted(4);
    for (size_t i = 0; i < posted.size(); ++i) posted[i].confidence = int64_t(i % 3);
    posted[0].stationary = true;
    posted[1].automotive = true;
    posted[2].walking = true;
    posted[3].running = true;
    posted[3].startDate = -12.25;
    q->suspend();
    for (const auto& a : posted) ASSERT_TRUE(postActivity(a));
    q->resume();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.activityCount() >= posted.size(); }));
    ASSERT_TRUE(postUnreadableActivity()); // one more, so that any repeat would have come before it
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.activityCount() > posted.size(); }));
    q->sync([] {});
    manager->stopActivityUpdates();
    std::lock_guard<std::mutex> g(seen.lock);
    ASSERT_EQ(seen.activities.size(), posted.size() + 1);
    for (size_t i = 0; i < posted.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(seen.activities[i]);
        const auto& a = *seen.activities[i];
        EXPECT_EQ(a.confidence, posted[i].confidence);
        EXPECT_EQ(a.stationary, posted[i].stationary);
        EXPECT_EQ(a.automotive, posted[i].automotive);
        EXPECT_EQ(a.walking, posted[i].walking);
        EXPECT_EQ(a.running, posted[i].running);
        EXPECT_EQ(a.startDate, posted[i].startDate);
    }
    EXPECT_FALSE(seen.activities.back());
}

TEST(Kinesia, TheStateKeepsTheLast64Activities) {
    Activity a;
    for (int i = 0; i < 70; ++i) {
        a.confidence = i % 3;
        ASSERT_TRUE(postActivity(a));
    }
    auto state = prim::readPlistFile(statePath());
    ASSERT_TRUE(state);
    auto d = prim::cast<prim::Dictionary>(state.value());
    ASSERT_TRUE(d);
    auto list = d->getArray("activities");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 64u);
    const int64_t last = d->getInt("lastActivity").value_or(0);
    for (size_t i = 0; i < list->size(); ++i) {
        auto record = prim::cast<prim::Dictionary>(list->at(i));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getInt("seq").value_or(0), last - 63 + int64_t(i)) << i;
    }
}

} // namespace
