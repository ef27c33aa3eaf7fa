#include "wifi/daemon/context/wifi_motion_services.h"

#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace kinesia = tessel::kinesia;
namespace runloop = tessel::runloop;

prim::TypeID WiFiManagerMotionServices::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiManagerMotionServices");
    return id;
}

namespace {

enum Alarm { kWalkingStarted, kWalkingEnded, kDrivingStarted, kDrivingEnded };

// The two alarm rings: each alarm sets a state when it fires and arms the
// other alarm of its ring.
struct AlarmRow {
    bool driving;
    int32_t trigger;
    std::atomic<double> WiFiManagerMotionServices::*duration;
    int32_t state;
    Alarm next;
    const char* setupName;
    const char* setupLog;
    const char* firedLog;
};
const AlarmRow kAlarms[] = {
    {false, kWiFiMotionAlarmWalkingStarted, &WiFiManagerMotionServices::walkingStartedAlarmTriggerDuration,
     kWiFiMotionStateWalking, kWalkingEnded, "setupWalkingStartedAlarm",
     "%s: [MOTION] Setting up Walking Started Alarm, dur:%.1fsecs\n",
     "%s: [MOTION] Walking Started alarm triggered, error %@\n"},
    {false, kWiFiMotionAlarmWalkingEnded, &WiFiManagerMotionServices::walkingEndedAlarmTriggerDuration,
     kWiFiMotionStateWalking, kWalkingStarted, "setupWalkingEndedAlarm",
     "%s: [MOTION] Setting up Walking Ended Alarm, dur:%.1fsecs\n",
     "%s: [MOTION] Walking Ended alarm triggered, error %@\n"},
    {true, kWiFiMotionAlarmDrivingStarted, &WiFiManagerMotionServices::drivingStartedAlarmTriggerDuration,
     kWiFiMotionStateDriving, kDrivingEnded, "setupDrivingStartedAlarm",
     "%s: [MOTION] Setting up Driving Started Alarm, dur:%.1fsecs\n",
     "%s: [MOTION] driving started alarm triggered........., error %@\n"},
    {true, kWiFiMotionAlarmDrivingEnded, &WiFiManagerMotionServices::drivingEndedAlarmTriggerDuration,
     kWiFiMotionStateWalking, kDrivingStarted, "setupDrivingEndedAlarm",
     "%s: [MOTION] Setting up Driving Ended Alarm, dur:%.1fsecs\n",
     "%s: [MOTION] Driving ended alarm triggered..........., error %@\n"},
};

} // namespace

void WiFiManagerMotionServices::startMonitoringMotionState() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", "startMonitoringMotionState");
    activityManager = kinesia::MotionActivityManager::create();
    {
        std::lock_guard<std::mutex> g(activityLock_);
        activity_ = kinesia::Activity{};
    }
    motionQ = tessel::dispatch::Queue::create("WiFiManagerMotionServicesQueue");
    auto self = prim::Ref<WiFiManagerMotionServices>::retain(this);
    // The handler keeps the object until updates stop.
    if (!activityManager->startActivityUpdatesToQueue(
            motionQ, [self](const kinesia::Activity* activity) { self->activityUpdate(activity); }))
        WiFiLoggingPrint(kWiFiLogError, "%s: [MOTION] activity updates could not start\n",
                         "startMonitoringMotionState");
}

void WiFiManagerMotionServices::stopMonitoringMotionState() {
    if (activityManager) activityManager->stopActivityUpdates();
}

void WiFiManagerMotionServices::activityUpdate(const kinesia::Activity* activity) {
    if (!activity || activity->confidence != kinesia::kConfidenceHigh) return;
    int32_t state = kWiFiMotionStateMoving;
    if (activity->stationary) {
        const auto previous = copyActivity();
        state = previous && previous->automotive ? kWiFiMotionStateDriving : kWiFiMotionStateStationary;
    }
    if (activity->automotive) state = kWiFiMotionStateDriving;
    if (activity->walking) state = kWiFiMotionStateWalking;
    if (activity->running) state = kWiFiMotionStateRunning;
    motionState = state;
    {
        std::lock_guard<std::mutex> g(activityLock_);
        activity_ = *activity;
    }
    queueDispatch();
}

std::optional<kinesia::Activity> WiFiManagerMotionServices::copyActivity() const {
    std::lock_guard<std::mutex> g(activityLock_);
    return activity_;
}

void WiFiManagerMotionServices::queueDispatch() {
    if (!skeindMainThread) return;
    auto self = prim::Ref<WiFiManagerMotionServices>::retain(this);
    skeindMainThread->perform([self] { self->dispatchMotionCallback(); }, runloop::kCommonModes);
    skeindMainThread->wakeUp();
}

void WiFiManagerMotionServices::dispatchMotionCallback() {
    // Ended meanwhile: the manager may be gone.
    if (ended) return;
    const WiFiMotionCallback callback = motionStateChangeCb;
    if (!callback) {
        WiFiLoggingPrint(kWiFiLogError, "motionStateChangeCb is NULL!\n");
        return;
    }
    const auto activity = copyActivity();
    if (!activity) {
        WiFiLoggingPrint(kWiFiLogError, "activity is NULL!\n");
        return;
    }
    auto start = prim::Date::make(activity->startDate);
    callback(manager, motionState, start.get());
}

void WiFiManagerMotionServices::setupAlarm(int alarm) {
    const AlarmRow& row = kAlarms[alarm];
    if (ended) return;
    if (!kinesia::activityAlarmAvailable()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: [MOTION] activity alarm is not available\n", row.setupName);
        return;
    }
    if (!serialActivityDispatchQ)
        serialActivityDispatchQ = tessel::dispatch::Queue::create("com.corvex.skeind.motionServices.serialQ");
    const double duration = (this->*row.duration).load();
    auto self = prim::Ref<WiFiManagerMotionServices>::retain(this);
    auto& field = row.driving ? drivingAlarm : walkingAlarm;
    field.reset();
    field = kinesia::ActivityAlarm::create(row.trigger, duration, serialActivityDispatchQ,
                                           [self, alarm](const prim::Error* error) { self->alarmFired(alarm, error); });
    WiFiLoggingPrint(kWiFiLogNotice, row.setupLog, row.setupName, duration);
}

void WiFiManagerMotionServices::alarmFired(int alarm, const prim::Error* error) {
    const AlarmRow& row = kAlarms[alarm];
    WiFiLoggingPrint(kWiFiLogNotice, row.firedLog, row.setupName, error);
    motionState = row.state;
    queueDispatch();
    // Armed after this handler returns, which replaces (and frees) its alarm.
    auto self = prim::Ref<WiFiManagerMotionServices>::retain(this);
    const int next = row.next;
    serialActivityDispatchQ->async([self, next] { self->setupAlarm(next); });
}

void WiFiManagerMotionServices::setupWalkingStartedAlarm() { setupAlarm(kWalkingStarted); }
void WiFiManagerMotionServices::setupWalkingEndedAlarm() { setupAlarm(kWalkingEnded); }
void WiFiManagerMotionServices::setupDrivingStartedAlarm() { setupAlarm(kDrivingStarted); }
void WiFiManagerMotionServices::setupDrivingEndedAlarm() { setupAlarm(kDrivingEnded); }

WiFiManagerMotionServices* WiFiManagerMotionServicesInitialize(WiFiManager* manager, WiFiMotionCallback callback) {
    static constexpr const char* kName = "WiFiManagerMotionServicesInitialize";
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", kName);
        return nullptr;
    }
    if (!callback) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null motionStateChangeCb\n", kName);
        return nullptr;
    }
    if (!kinesia::isActivityAvailable()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: [MOTION] this device does not support motion data\n", kName);
        return nullptr;
    }
    auto services = prim::make<WiFiManagerMotionServices>();
    if (!services) {
        WiFiLoggingPrint(kWiFiLogError, "%s: motionServices allocation failed!\n", kName);
        return nullptr;
    }
    services->manager = manager;
    services->motionStateChangeCb = callback;
    services->skeindMainThread = &runloop::RunLoop::current();
    services->startMonitoringMotionState();
    return services.detach();
}

void WiFiManagerMotionServicesEnd(WiFiManagerMotionServices* service) {
    if (!service) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null motionServices\n", "WiFiManagerMotionServicesEnd");
        return;
    }
    service->ended = true;
    service->stopMonitoringMotionState();
    // Their handlers hold the object.
    if (service->serialActivityDispatchQ) service->serialActivityDispatchQ->sync([] {});
    service->walkingAlarm.reset();
    service->drivingAlarm.reset();
    service->release();
}

const char* WiFiMotionStateToString(uint32_t state) {
    switch (state) {
    case kWiFiMotionStateStationary: return "stationary";
    case kWiFiMotionStateWalking: return "walking";
    case kWiFiMotionStateRunning: return "running";
    case kWiFiMotionStateDriving: return "driving";
    case kWiFiMotionStateMoving: return "moving";
    default: return "unknown";
    }
}
