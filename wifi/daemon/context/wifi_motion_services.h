// How the user moves (stationary, walking, running, driving, moving), from
// the motion-sensor service (platform/kinesia). Updates and alarms arrive on
// the object's own queues; the manager's callback always runs on the run
// loop of the thread that created the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/dispatch.h"
#include "platform/kinesia/kinesia.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;

enum WiFiMotionState : int32_t {
    kWiFiMotionStateUnknown = 0,
    kWiFiMotionStateStationary = 1,
    kWiFiMotionStateWalking = 2,
    kWiFiMotionStateRunning = 3,
    kWiFiMotionStateDriving = 4,
    kWiFiMotionStateMoving = 5,
};

// Activity alarm trigger codes of the motion-sensor service.
inline constexpr int32_t kWiFiMotionAlarmWalkingEnded = 0;
inline constexpr int32_t kWiFiMotionAlarmWalkingStarted = 2;
inline constexpr int32_t kWiFiMotionAlarmDrivingStarted = 4;
inline constexpr int32_t kWiFiMotionAlarmDrivingEnded = 10;

using WiFiMotionCallback = void (*)(WiFiManager* manager, int32_t motionState, const tessel::prim::Date* date);

struct WiFiManagerMotionServices final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    void startMonitoringMotionState();
    void stopMonitoringMotionState();
    // On the creating thread's run loop: the callback with the state and
    // the stored activity's start date, both read when it runs.
    void dispatchMotionCallback();
    // One activity update as the motion queue receives it (null: none).
    void activityUpdate(const tessel::kinesia::Activity* activity);
    void setupWalkingStartedAlarm();
    void setupWalkingEndedAlarm();
    void setupDrivingStartedAlarm();
    void setupDrivingEndedAlarm();

    std::atomic<int32_t> motionState{kWiFiMotionStateUnknown};
    std::shared_ptr<tessel::kinesia::MotionActivityManager> activityManager;
    tessel::dispatch::QueuePtr motionQ;
    tessel::runloop::RunLoop* skeindMainThread = nullptr;
    std::atomic<WiFiMotionCallback> motionStateChangeCb{nullptr};
    WiFiManager* manager = nullptr; // not owned; handed back to the callback
    tessel::dispatch::QueuePtr serialActivityDispatchQ;
    std::shared_ptr<tessel::kinesia::ActivityAlarm> drivingAlarm;
    std::shared_ptr<tessel::kinesia::ActivityAlarm> walkingAlarm;
    std::atomic<double> drivingStartedAlarmTriggerDuration{0};
    std::atomic<double> drivingEndedAlarmTriggerDuration{0};
    std::atomic<double> walkingStartedAlarmTriggerDuration{0};
    std::atomic<double> walkingEndedAlarmTriggerDuration{0};
    // Set by WiFiManagerMotionServicesEnd: what is still queued does nothing.
    std::atomic<bool> ended{false};

    // The last confident activity (empty before the first one); null until
    // monitoring starts. Written on the motion queue, read on the run loop.
    std::optional<tessel::kinesia::Activity> copyActivity() const;

private:
    // `alarm` indexes the alarm table of the .cpp.
    void setupAlarm(int alarm);
    void alarmFired(int alarm, const tessel::prim::Error* error);
    void queueDispatch();

    mutable std::mutex activityLock_;
    std::optional<tessel::kinesia::Activity> activity_;
};

// A Create, monitoring; null without manager or callback, or on a device
// without motion data (each logged). Call it on the thread whose run loop
// is to receive the callbacks.
WiFiManagerMotionServices* WiFiManagerMotionServicesInitialize(WiFiManager* manager, WiFiMotionCallback callback);
// Stops monitoring and releases `service` (null: logged). No callback runs
// afterwards.
void WiFiManagerMotionServicesEnd(WiFiManagerMotionServices* service);
const char* WiFiMotionStateToString(uint32_t state);
