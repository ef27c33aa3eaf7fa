// The motion input: the activity rules, the alarm rings, and what reaches
// the manager's callback through the motion-sensor stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/kinesia/kinesia.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_motion_services.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace kinesia = tessel::kinesia;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;

namespace {

struct Report {
    int32_t state;
    double start;
};
std::vector<Report> gReports;
void record(WiFiManager*, int32_t state, const prim::Date* date) {
    gReports.push_back({state, date ? date->secondsSinceReferenceDate() : -1});
}

WiFiManager* fakeManager() {
    static int dummy;
    return reinterpret_cast<WiFiManager*>(&dummy);
}

bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

class MotionServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kinesia::setAvailability(true, true));
        gReports.clear();
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        if (services_) WiFiManagerMotionServicesEnd(services_);
    }
    WiFiManagerMotionServices* start() {
        services_ = WiFiManagerMotionServicesInitialize(fakeManager(), record);
        return services_;
    }
    runloop::RunLoop& loop() { return runloop::RunLoop::current(); }
    WiFiManagerMotionServices* services_ = nullptr;
};

kinesia::Activity activity(int64_t confidence, bool stationary, bool automotive, bool walking, bool running) {
    kinesia::Activity a;
    a.confidence = confidence;
    a.stationary = stationary;
    a.automotive = automotive;
    a.walking = walking;
    a.running = running;
    return a;
}

TEST_F(MotionServicesTest, ActivityRules) {
    const auto none = activity(2, false, false, false, false);
    const auto drive = activity(2, false, true, false, false);
    const auto walk = activity(2, false, false, true, false);
    const auto still = activity(2, true, false, false, false);
    struct Case {
        const char* what;
        std::vector<kinesia::Activity> before; // confident ones, in order
        kinesia::Activity now;
        int32_t state; // the state after `now`
    } cases[] = {
        {"first stationary", {}, still, kWiFiMotionStateStationary},
        {"stationary after automotive", {drive}, still, kWiFiMotionStateDriving},
        {"stationary after walking", {walk}, still, kWiFiMotionStateStationary},
        {"automotive", {}, drive, kWiFiMotionStateDriving},
        {"walking and automotive", {}, activity(2, false, true, true, false), kWiFiMotionStateWalking},
        {"walking and running", {}, activity(2, false, false, true, true), kWiFiMotionStateRunning},
        {"no flag", {}, none, kWiFiMotionStateMoving},
        {"low confidence ignored", {walk}, activity(1, false, true, false, false), kWiFiMotionStateWalking},
        {"no confidence ignored", {walk}, activity(0, true, false, false, false), kWiFiMotionStateWalking},
        {"low confidence first", {}, activity(1, false, true, false, false), kWiFiMotionStateUnknown},
        // A low-confidence activity is not stored: the previous one stays automotive.
        {"stationary after ignored", {drive, activity(0, false, false, true, false)}, still, kWiFiMotionStateDriving},
    };
    for (const auto& c : cases) {
        auto* s = start();
        ASSERT_NE(s, nullptr);
        for (const auto& a : c.before) s->activityUpdate(&a);
        s->activityUpdate(&c.now);
        EXPECT_EQ(s->motionState, c.state) << c.what;
        WiFiManagerMotionServicesEnd(s);
        services_ = nullptr;
    }
    auto* s = start();
    s->activityUpdate(nullptr);
    EXPECT_EQ(s->motionState, kWiFiMotionStateUnknown);
}

TEST_F(MotionServicesTest, StandInActivitiesReachTheCallbackOnTheCreatingLoop) {
    auto* s = start();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(logHas("startMonitoringMotionState"));
    auto drive = activity(2, false, true, false, false);
    drive.startDate = 700000000;
    ASSERT_TRUE(kinesia::postActivity(activity(1, false, false, true, false))); // ignored
    ASSERT_TRUE(kinesia::postUnreadableActivity());                             // ignored
    ASSERT_TRUE(kinesia::postActivity(drive));
    ASSERT_TRUE(loop().runUntil([] { return !gReports.empty(); }, 5s));
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].state, kWiFiMotionStateDriving);
    EXPECT_EQ(gReports[0].start, 700000000);

    // Ended: nothing more arrives, even what was already on its way.
    ASSERT_TRUE(kinesia::postActivity(activity(2, false, false, true, false)));
    WiFiManagerMotionServicesEnd(s);
    services_ = nullptr;
    loop().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(gReports.size(), 1u);
}

TEST_F(MotionServicesTest, MissingArgumentsOrServiceGiveNoServicesAndALogLine) {
    EXPECT_EQ(WiFiManagerMotionServicesInitialize(nullptr, record), nullptr);
    EXPECT_TRUE(logHas("WiFiManagerMotionServicesInitialize: null manager"));
    EXPECT_EQ(WiFiManagerMotionServicesInitialize(fakeManager(), nullptr), nullptr);
    EXPECT_TRUE(logHas("WiFiManagerMotionServicesInitialize: null motionStateChangeCb"));
    ASSERT_TRUE(kinesia::setAvailability(false, true));
    EXPECT_EQ(WiFiManagerMotionServicesInitialize(fakeManager(), record), nullptr);
    EXPECT_TRUE(logHas("WiFiManagerMotionServicesInitialize: [MOTION] this device does not support motion data"));
    WiFiManagerMotionServicesEnd(nullptr);
    EXPECT_TRUE(logHas("WiFiManagerMotionServicesEnd: null motionServices"));
}

TEST_F(MotionServicesTest, DispatchWithoutCallbackLogsAtErrorLevel) {
    auto* s = start();
    s->motionStateChangeCb = nullptr;
    s->dispatchMotionCallback();
    EXPECT_TRUE(logHas("motionStateChangeCb is NULL!"));
    EXPECT_TRUE(gReports.empty());
}

TEST_F(MotionServicesTest, AlarmRingsSetTheirStatesAndArmTheNextAlarm) {
    auto* s = start();
    s->walkingStartedAlarmTriggerDuration = 30;
    s->setupWalkingStartedAlarm();
    EXPECT_TRUE(logHas("setupWalkingStartedAlarm: [MOTION] Setting up Walking Started Alarm, dur:30.0secs"));
    ASSERT_TRUE(s->walkingAlarm);
    EXPECT_EQ(s->walkingAlarm->trigger(), kWiFiMotionAlarmWalkingStarted);
    s->setupDrivingStartedAlarm();
    ASSERT_TRUE(kinesia::fireAlarm(kWiFiMotionAlarmDrivingStarted));
    ASSERT_TRUE(loop().runUntil([] { return gReports.size() == 1; }, 5s));
    EXPECT_EQ(gReports[0].state, kWiFiMotionStateDriving);
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Setting up Driving Ended Alarm"); }, 5s));
    s->serialActivityDispatchQ->sync([] {});
    EXPECT_EQ(s->drivingAlarm->trigger(), kWiFiMotionAlarmDrivingEnded);
    EXPECT_EQ(s->walkingAlarm->trigger(), kWiFiMotionAlarmWalkingStarted); // the other ring is untouched

    // Driving ended sets walking, with the alarm's error only logged.
    ASSERT_TRUE(kinesia::fireAlarm(kWiFiMotionAlarmDrivingEnded, "sensor reset"));
    ASSERT_TRUE(loop().runUntil([] { return gReports.size() == 2; }, 5s));
    EXPECT_EQ(gReports[1].state, kWiFiMotionStateWalking);
    EXPECT_TRUE(logHas("Driving ended alarm triggered..........., error"));
    EXPECT_TRUE(logHas("sensor reset"));
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Setting up Driving Started Alarm"); }, 5s));

    WiFiLoggingResetBuffer();
    ASSERT_TRUE(kinesia::setAvailability(true, false));
    s->setupWalkingEndedAlarm();
    EXPECT_TRUE(logHas("setupWalkingEndedAlarm: [MOTION] activity alarm is not available"));
    EXPECT_EQ(s->walkingAlarm->trigger(), kWiFiMotionAlarmWalkingStarted); // left as it was
}

TEST(MotionStateNames, EveryValue) {
    const std::pair<uint32_t, const char*> names[] = {{0, "unknown"}, {1, "stationary"}, {2, "walking"},
                                                      {3, "running"}, {4, "driving"},    {5, "moving"},
                                                      {6, "unknown"}, {0xFFFFFFFF, "unknown"}};
    for (const auto& [state, name] : names) EXPECT_STREQ(WiFiMotionStateToString(state), name) << state;
}

} // namespace
