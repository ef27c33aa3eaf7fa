// Kinesia, the motion-sensor service: motion-activity updates and activity
// alarms. The state is a property list under TESSEL_ROOT that the sensor
// side (tests, tools) writes before it posts a notification; every process
// of one root sees the same activities and alarms.
//
//   auto manager = kinesia::MotionActivityManager::create();
//   manager->startActivityUpdatesToQueue(queue, [](const kinesia::Activity* a) { ... });
//   auto alarm = kinesia::ActivityAlarm::create(2, 60.0, queue, [](const prim::Error* e) { ... });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"

namespace tessel::kinesia {

// Posted after a new activity is recorded.
inline constexpr const char* kActivityNotification = "com.corvex.kinesia.activity";
// Prefix of the name posted when the alarm of a trigger code fires
// (the code in decimal follows).
inline constexpr const char* kAlarmNotificationPrefix = "com.corvex.kinesia.alarm.";
// The highest confidence.
inline constexpr int64_t kConfidenceHigh = 2;

struct Activity {
    int64_t confidence = 0; // 0 low, 1 medium, 2 high
    bool stationary = false;
    bool automotive = false;
    bool walking = false;
    bool running = false;
    double startDate = 0; // seconds since the reference date
};

// Whether the device has activity data, and activity alarms. Both are
// true unless the sensor side recorded otherwise.
bool isActivityAvailable();
bool activityAlarmAvailable();

class MotionActivityManager {
public:
    static std::shared_ptr<MotionActivityManager> create();
    // `handler` gets each new activity on `queue`, or null when the recorded
    // one cannot be read. False when the notification hub cannot be reached.
    virtual bool startActivityUpdatesToQueue(dispatch::QueuePtr queue,
                                             std::function<void(const Activity*)> handler) = 0;
    // No handler that has not started yet runs afterwards.
    virtual void stopActivityUpdates() = 0;
    virtual ~MotionActivityManager() = default;
};

// Fires once, on `queue`, when the sensor side reports the trigger code;
// the handler gets the alarm's error or null. Released before it fires, it
// never does. Null when the hub cannot be reached.
class ActivityAlarm {
public:
    static std::shared_ptr<ActivityAlarm> create(int32_t trigger, double duration, dispatch::QueuePtr queue,
                                                 std::function<void(const prim::Error*)> handler);
    virtual int32_t trigger() const = 0;
    virtual double duration() const = 0;
    virtual ~ActivityAlarm() = default;
};

// The sensor side (tests, tools).
bool setAvailability(bool activity, bool alarms);
bool postActivity(const Activity& activity);
// Records an activity record that is not one (no confidence) and posts it.
bool postUnreadableActivity();
// Fires every pending alarm of `trigger`; a non-empty `error` is handed to
// them as an error of domain "com.corvex.kinesia".
bool fireAlarm(int32_t trigger, const std::string& error = {});

// <runDir>/kinesia/state.plist.
std::filesystem::path statePath();

} // namespace tessel::kinesia
