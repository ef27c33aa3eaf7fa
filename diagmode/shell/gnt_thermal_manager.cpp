#include "diagmode/shell/gnt_thermal_manager.h"

#include "diagmode/shell/gnt_app_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/notify/notify.h"
#include "platform/thermalnotify/thermalnotify.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryThermal);
}

constexpr const char* kDiagnosticsBundleID = "com.corvex.Diagnostics";

} // namespace

std::shared_ptr<GNTThermalManager> GNTThermalManager::sharedInstance() {
    static const std::shared_ptr<GNTThermalManager> instance = std::make_shared<GNTThermalManager>();
    return instance;
}

GNTThermalManager::GNTThermalManager() = default;

GNTThermalManager::~GNTThermalManager() {
    logger().notice("Dealloc was called");
    if (coldTempToken_ != -1) notify::cancel(coldTempToken_);
    if (sunlightStateToken_ != -1) notify::cancel(sunlightStateToken_);
    if (thermalToken_ != -1) notify::cancel(thermalToken_);
    if (respondTimer_) respondTimer_->invalidate();
    if (killTimer_) killTimer_->invalidate();
}

bool GNTThermalManager::isUrgentPlatformLevel(int64_t platformLevel) {
    return platformLevel >= thermalnotify::levelForBehavior(8);
}

int64_t GNTThermalManager::shellLevelFor(int64_t p, uint64_t cold) {
    if (p >= thermalnotify::levelForBehavior(9)) return 4;
    if (p >= thermalnotify::levelForBehavior(8)) return 3;
    if (p >= thermalnotify::levelForBehavior(4)) return 2;
    if (p >= thermalnotify::levelForBehavior(2)) return 1;
    if (cold == kGNTColdPressureCold) return -1;
    if (cold == kGNTColdPressureVeryCold) return -2;
    return 0;
}

void GNTThermalManager::startListeningForThermalEvents() {
    logger().notice("Registering thermal notifications…");
    std::weak_ptr<GNTThermalManager> weak = weak_from_this();
    notify::registerDispatch(thermalnotify::kThermalNotification, &thermalToken_, dispatch::Queue::main(),
                             [weak](int) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 logger().notice("Handling thermal notification…");
                                 self->respondToCurrentThermalCondition();
                             });
    notify::registerDispatch(thermalnotify::kColdPressureNotification, &coldTempToken_, dispatch::Queue::main(),
                             [weak](int) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 logger().notice("Thermal state changed");
                                 self->respondToCurrentThermalCondition();
                             });
    respondToCurrentThermalCondition();
    if (notify::registerCheck(thermalnotify::kSunlightStateNotification, &sunlightStateToken_) != notify::kOK) {
        sunlightStateToken_ = -1;
        logger().error("notify_register_check(kSunlightState) failed");
    }
}

bool GNTThermalManager::isThermalBlocked() const {
    bool blocked = isBlockedLevel(level_);
    logger().notice("Thermal blocked %d", int(blocked));
    return blocked;
}

void GNTThermalManager::cancelDelayedRespond_() {
    if (respondTimer_) respondTimer_->invalidate();
    respondTimer_.reset();
}

void GNTThermalManager::performAfter_(std::chrono::milliseconds delay, void (GNTThermalManager::*action)(),
                                      runloop::TimerPtr* slot) {
    std::weak_ptr<GNTThermalManager> weak = weak_from_this();
    auto timer = runloop::Timer::create(runloop::Clock::now() + delay, runloop::Duration::zero(),
                                        [weak, action](runloop::Timer&) {
                                            if (auto self = weak.lock()) ((*self).*action)();
                                        });
    if (*slot) (*slot)->invalidate();
    *slot = timer;
    runloop::RunLoop::main().addTimer(timer, runloop::kCommonModes);
}

void GNTThermalManager::respondToCurrentThermalCondition() {
    logger().notice("Responding to current thermal condition…");
    cancelDelayedRespond_();

    const int64_t p = thermalnotify::currentLevel();
    if (isUrgentPlatformLevel(p)) {
        beginThermalJetsamCPUSampling(p);
    } else if (sampling_) {
        logger().notice("Thermal status level is %d. Canceling CPU usage sampling…", p);
        sampling_ = false;
    }

    uint64_t cold = 0;
    if (coldTempToken_ != -1) notify::getState(coldTempToken_, &cold);
    const int64_t oldLevel = level_;
    const bool oldSunlight = inSunlight_;

    level_ = shellLevelFor(p, cold);

    if (level_ != 0) {
        uint64_t sun = 0;
        if (sunlightStateToken_ == -1 || notify::getState(sunlightStateToken_, &sun) != notify::kOK)
            logger().error("notify_get_state(sunlightStateToken) failed");
        else
            inSunlight_ = sun != 0;
    }

    auto& center = gnd::GndNotificationCenter::defaultCenter();
    if (level_ != oldLevel || inSunlight_ != oldSunlight) {
        logger().notice("Device is at level (%ld) and in sunlight (%d). inPosting thermal conditions did change "
                        "notification",
                        level_, int(inSunlight_));
        center.postNotificationName(kGNTThermalConditionsDidChangeNotification, this);
    }
    if (isBlockedLevel(oldLevel) != isBlockedLevel(level_)) {
        logger().notice("Device is %@blocked. Posting thermal blocked did change notification",
                        std::string(isBlockedLevel(level_) ? "" : "un"));
        center.postNotificationName(kGNTThermalBlockedDidChangeNotification, this);
    }
}

void GNTThermalManager::beginThermalJetsamCPUSampling(int64_t p) {
    logger().notice("Begin thermal jetsam CPU sampling…");
    if (sampling_) {
        logger().notice("We are already sampling for killing…");
        return;
    }
    logger().notice("Thermal status level is urgent (%d). Starting CPU usage sampling…", p);
    sampling_ = true;
    if (sampling_) {
        logger().notice("Let's kill the thermally active application after %f seconds",
                        std::chrono::duration<double>(killDelay_).count());
        performAfter_(killDelay_, &GNTThermalManager::killThermallyActiveApplication, &killTimer_);
    }
}

void GNTThermalManager::killThermallyActiveApplication() {
    killTimer_.reset();
    if (sampling_) {
        logger().notice("We are sampling so we must kill");
        killThermallyActiveDiagnosticsApplication();
    } else {
        logger().notice("We are no longer sampling so no more killing");
    }
}

void GNTThermalManager::killThermallyActiveDiagnosticsApplication() {
    if (sampling_) {
        logger().notice("Thermal status level is urgent (%d). Attempt to kill %@", thermalnotify::currentLevel(),
                        std::string(kDiagnosticsBundleID));
        GNTAppManager::sharedInstance()->terminateAppWithBundleIDReasonReportCrashDescriptionCompletion(
            kDiagnosticsBundleID, foredeck::kTerminationReasonThermal, true, std::nullopt, nullptr);
        performAfter_(reevaluationDelay_, &GNTThermalManager::respondToCurrentThermalCondition, &respondTimer_);
    }
    sampling_ = false;
}

} // namespace gantry
