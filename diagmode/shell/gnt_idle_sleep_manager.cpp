#include "diagmode/shell/gnt_idle_sleep_manager.h"

#include <atomic>
#include <functional>

#include "platform/deviceports/deviceports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/notify/notify.h"
#include "platform/reardeck/reardeck_user_events.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryIdleSleep);
}

std::atomic<double> gIdleTimerSeconds{GNTIdleSleepManager::kIdleTimerSeconds};

// Kept beside the instance, for the whole process.
struct IdleSleepState {
    std::optional<std::set<std::string>> reasons;
    bool assertionHeld = false;
    deviceports::AssertionID assertionId = 0;
    // True at start, so that the first unlock reaches the platform.
    bool hidUILocked = true;
};

IdleSleepState& state() {
    static IdleSleepState s;
    return s;
}

void post(const char* name) { gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, nullptr); }

std::string describe(const std::set<std::string>& reasons) {
    std::string out = "{(";
    bool first = true;
    for (const auto& r : reasons) {
        out += first ? "" : ", ";
        out += r;
        first = false;
    }
    return out + ")}";
}

} // namespace

GNTIdleSleepManager& GNTIdleSleepManager::sharedInstance() {
    static GNTIdleSleepManager* instance = new GNTIdleSleepManager();
    return *instance;
}

GNTIdleSleepManager::GNTIdleSleepManager() {
    logger().notice("Registering idle timer notifications…");
    observeUserEvents_();
    allowIdleTimerToBeReset_ = reardeck::isSafeToResetIdleTimer();
    displayDim_ = false;
    undimDisplay_();
}

GNTIdleSleepManager::~GNTIdleSleepManager() {
    logger().notice("Dealloc was called");
    for (int token : notifyTokens_) notify::cancel(token);
    notifyTokens_.clear();
    alive_.reset();
    cancelTimer_(blankTimer_);
    cancelTimer_(allowIdleSleepTimer_);
    if (powerRegistration_) {
        logger().notice("Deregistering and closing connection");
        powerRegistration_->deregister();
        powerRegistration_.reset();
        rootDomainConnect_ = 0;
    }
}

void GNTIdleSleepManager::observeUserEvents_() {
    struct Observation {
        const char* name;
        const char* log;
        std::function<void(GNTIdleSleepManager&)> action;
    };
    const Observation observations[] = {
        {reardeck::kUserEventsIdledNotification, "User Events Did Idle", [](auto& m) { m.dimDisplay(); }},
        {reardeck::kUserEventsUnidledNotification, "User Events Did UnIdle",
         [](auto& m) { m.resetIdleTimerAndUndim(true); }},
        {reardeck::kUserEventPresentNotification, "User Events Occurred",
         [](auto& m) { m.resetIdleTimerAndUndim(true); }},
        {reardeck::kUserEventPresenceExpiredNotification, "User Events Presence Timer Expired", nullptr},
        {reardeck::kUserEventOccurredNotification, "User Event Notification fired", nullptr},
        {reardeck::kSafeToSetIdleTimerNotification,
         "Received notification that reardeckd is done doing setup work and is ready for the idle timer to be reset",
         [](auto& m) {
             m.allowIdleTimerToBeReset_ = true;
             m.resetIdleTimerAndUndim(true);
         }},
    };
    std::weak_ptr<int> alive = alive_;
    for (const auto& o : observations) {
        int token = 0;
        const char* line = o.log;
        auto action = o.action;
        const auto status = notify::registerDispatch(o.name, &token, dispatch::Queue::main(),
                                                     [this, alive, line, action](int) {
                                                         if (!alive.lock()) return;
                                                         logger().notice("%s", line);
                                                         if (action) action(*this);
                                                     });
        if (status == notify::kOK) notifyTokens_.push_back(token);
        else logger().error("Could not observe %s (%u)", o.name, static_cast<unsigned>(status));
    }
}

void GNTIdleSleepManager::dimDisplay() {
    if (displayDim_) return;
    post(kGNTScreenWillDimNotification);
    logger().notice("Dimming display…");
    reardeck::setBacklightFactor(0, kDimFadeSeconds, true);
    displayDim_ = true;
    preventIdleSleepForNumberOfSeconds_(kIdleSleepDelaySeconds);
    resetIdleTimerAndUndim(false);
    setHIDUILockedState_(true);
    cancelTimer_(blankTimer_);
    blankTimer_ = scheduleTimer_(kBlankDelaySeconds, &GNTIdleSleepManager::screenBlanked_);
    post(kGNTScreenDidDimNotification);
}

void GNTIdleSleepManager::screenBlanked_() {
    blankTimer_.reset();
    reardeck::setScreenBlanked(true);
}

void GNTIdleSleepManager::undimDisplay() {
    if (!displayDim_) return;
    logger().notice("Display is off. Turning display on…");
    undimDisplay_();
}

void GNTIdleSleepManager::undimDisplay_() {
    post(kGNTScreenWillUndimNotification);
    cancelTimer_(blankTimer_);
    logger().notice("Undimming display…");
    reardeck::setScreenBlanked(false);
    reardeck::setBacklightFactor(1, kUndimFadeSeconds, true);
    displayDim_ = false;
    preventIdleSleep_();
    setHIDUILockedState_(false);
    post(kGNTScreenDidUndimNotification);
}

void GNTIdleSleepManager::setHIDUILockedState_(bool locked) {
    auto& s = state();
    if (locked == s.hidUILocked) return;
    logger().notice("Setting UI locked state to %d", locked);
    reardeck::setHIDUILockedState(locked, 0);
    s.hidUILocked = locked;
}

void GNTIdleSleepManager::resetIdleTimerAndUndim(bool undim) {
    logger().notice("Resetting idle timer and undim %d", undim);
    if (undim) undimDisplay();
    const double duration = nextLockTimeDuration_();
    if (duration < 0) {
        logger().notice("Disabling idle timer…");
        reardeck::resetUserEventTimer(reardeck::kIdleTimerModeOff, duration);
        return;
    }
    logger().notice("Setting next autolock duration to %f%@", duration, std::string(undim ? "" : " retroactively"));
    reardeck::resetUserEventTimer(undim ? reardeck::kIdleTimerModeFromNow : reardeck::kIdleTimerModeFromLastUserEvent,
                                  duration);
}

double GNTIdleSleepManager::nextLockTimeDuration_() {
    double duration = gIdleTimerSeconds.load();
    if (!allowIdleTimerToBeReset_) {
        logger().notice("Not allowing idle timer to be reset");
        duration = -1;
    }
    if (displayDim_) {
        logger().notice("Display is off for idle timer");
        duration = -1;
    }
    if (!idleTimerDisabledReasons_.empty()) {
        logger().notice("Idle timer should be disabled because of the following reasons: %@",
                        describe(idleTimerDisabledReasons_));
        duration = -1;
    }
    return duration;
}

void GNTIdleSleepManager::setIdleTimerDisabledForReason(bool disabled, const std::optional<std::string>& reason) {
    logger().notice("Attempting to set idle timer disabled to %d", disabled);
    if (!reason) {
        logger().notice("Ignoring request since idle timer disabled reason was not specified…");
        return;
    }
    const bool present = idleTimerDisabledReasons_.contains(*reason);
    if (disabled == present) return;
    if (disabled) {
        logger().info("Adding idle timer disabled reason: %@", *reason);
        idleTimerDisabledReasons_.insert(*reason);
    } else {
        logger().info("Removing idle timer disabled reason: %@", *reason);
        idleTimerDisabledReasons_.erase(*reason);
    }
    resetIdleTimerAndUndim(true);
}

void GNTIdleSleepManager::preventIdleSleep_() {
    logger().notice("Preventing idle sleep…");
    cancelTimer_(allowIdleSleepTimer_);
    setPreventIdleSleepForReason(true, std::string(kGNTBacklightIdleSleepReason));
}

void GNTIdleSleepManager::allowIdleSleep_() {
    logger().notice("Allowing idle sleep…");
    cancelTimer_(allowIdleSleepTimer_);
    setPreventIdleSleepForReason(false, std::string(kGNTBacklightIdleSleepReason));
}

void GNTIdleSleepManager::preventIdleSleepForNumberOfSeconds_(double seconds) {
    if (!displayDim_) return;
    logger().notice("Preventing idle sleep for %f seconds…", seconds);
    preventIdleSleep_();
    allowIdleSleepTimer_ = scheduleTimer_(seconds, &GNTIdleSleepManager::allowIdleSleep_);
}

void GNTIdleSleepManager::setPreventIdleSleepForReason(bool prevent, const std::optional<std::string>& reason) {
    logger().notice("Preventing idle sleep (%d) for reason: %@", prevent, reason.value_or("(null)"));
    auto& s = state();
    bool needed = false;
    if (reason) {
        if (!s.reasons) s.reasons.emplace();
        if (prevent) {
            s.reasons->insert(*reason);
            needed = true;
        } else {
            s.reasons->erase(*reason);
            needed = !s.reasons->empty();
        }
    } else {
        needed = prevent || (s.reasons && !s.reasons->empty());
    }
    if (needed && !s.assertionHeld) {
        logger().notice("Taking out kIOPMAssertionTypeNoIdleSleep assertion");
        deviceports::AssertionID id = 0;
        s.assertionHeld = deviceports::createAssertion(deviceports::kAssertionNoIdleSleep, deviceports::kAssertionLevelOn,
                                                       kGNTNoIdleSleepAssertionName, &id) == deviceports::kReturnSuccess;
        s.assertionId = s.assertionHeld ? id : 0;
    } else if (!needed && s.assertionHeld) {
        logger().notice("Releasing kIOPMAssertionTypeNoIdleSleep assertion");
        deviceports::releaseAssertion(s.assertionId);
        s.assertionHeld = false;
        s.assertionId = 0;
    }
}

void GNTIdleSleepManager::enableIdleSleep() {
    logger().notice("Enabling idle sleep…");
    auto rootDomain = deviceports::entryFromPath(deviceports::kRootDomainPath);
    std::weak_ptr<int> alive = alive_;
    powerRegistration_ = deviceports::registerForSystemPower(
        deviceports::Target::runLoop(runloop::RunLoop::current(), runloop::kDefaultMode),
        [this, alive](uint32_t messageType, uint32_t notificationId) {
            if (!alive.lock()) return;
            powerChangedOnServiceMessageTypeMessageArgument(messageType, notificationId);
        });
    rootDomainConnect_ = powerRegistration_ ? 1 : 0;
    if (!powerRegistration_) logger().error("Could not register for system power messages");
    rootDomain.setProperty("System Boot Complete", true);
    rootDomain.setProperty("System Idle Seconds", static_cast<int64_t>(kSystemIdleSeconds));
    if (deviceports::createAssertion(deviceports::kAssertionEnableIdleSleep, deviceports::kAssertionLevelOn,
                                     kGNTEnableIdleSleepAssertionName,
                                     &enableIdleSleepAssertion_) != deviceports::kReturnSuccess)
        enableIdleSleepAssertion_ = 0;
    setPreventIdleSleepForReason(true, std::nullopt);
    finishedBoot_ = true;
}

void GNTIdleSleepManager::powerChangedOnServiceMessageTypeMessageArgument(uint32_t messageType, uint32_t argument) {
    logger().notice("Received power notification %u", messageType);
    switch (messageType) {
    case deviceports::kMessageCanSystemSleep:
        logger().notice("Received kIOMessageCanSystemSleep");
        if (powerRegistration_) powerRegistration_->allowPowerChange(argument);
        break;
    case deviceports::kMessageSystemWillSleep:
        logger().notice("Received kIOMessageSystemWillSleep");
        if (powerRegistration_) powerRegistration_->allowPowerChange(argument);
        break;
    case deviceports::kMessageSystemWillNotSleep: logger().notice("Received kIOMessageSystemWillNotSleep"); break;
    case deviceports::kMessageSystemHasPoweredOn:
        logger().notice("Received kIOMessageSystemHasPoweredOn");
        post(kGNTDidWakeFromSleepNotification);
        break;
    case deviceports::kMessageSystemWillPowerOn: logger().notice("Received kIOMessageSystemWillPowerOn"); break;
    default: break;
    }
}

void GNTIdleSleepManager::cancelTimer_(runloop::TimerPtr& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

runloop::TimerPtr GNTIdleSleepManager::scheduleTimer_(double seconds, void (GNTIdleSleepManager::*action)()) {
    std::weak_ptr<int> alive = alive_;
    auto timer = runloop::Timer::create(
        runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds)),
        runloop::Duration::zero(), [this, alive, action](runloop::Timer&) {
            if (!alive.lock()) return;
            (this->*action)();
        });
    runloop::RunLoop::main().addTimer(timer, runloop::kCommonModes);
    return timer;
}

std::set<std::string> GNTIdleSleepManager::idleSleepReasons() { return state().reasons.value_or(std::set<std::string>()); }

bool GNTIdleSleepManager::noIdleSleepAssertionHeld() { return state().assertionHeld; }

void GNTIdleSleepManager::setIdleTimerDurationForTesting(std::chrono::milliseconds duration) {
    gIdleTimerSeconds = std::chrono::duration<double>(duration).count();
}

void GNTIdleSleepManager::resetProcessStateForTesting() {
    auto& s = state();
    if (s.assertionHeld) deviceports::releaseAssertion(s.assertionId);
    s = IdleSleepState();
    gIdleTimerSeconds = kIdleTimerSeconds;
}

} // namespace gantry
