#include "bluetooth/server/services/pan/gaming_service.h"

#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/services/pan/pan_user_profile.h"

namespace kelp {
namespace {

constexpr uint32_t kSleepWakeSeconds = 120;
constexpr int32_t kSleepWakeLeeway = 10;

int32_t platformWake(uint32_t seconds, int32_t leeway) {
    ControllerPlatform* platform = ControllerPlatform::instance();
    return platform != nullptr ? platform->scheduleWake(seconds, leeway) : 1;
}

GamingService::WakeScheduler gWake = platformWake;

} // namespace

GamingService::GamingService() : PanNetworkService("GamingService", kGamingServiceMask, kPanuServiceClass) {
    registerProfile(PanUserProfile::instance());
}

GamingService* GamingService::instance() {
    static GamingService* service = new GamingService();
    return service;
}

void GamingService::setWakeSchedulerForTesting(WakeScheduler scheduler) {
    gWake = scheduler != nullptr ? scheduler : platformWake;
}

int32_t GamingService::prepareForSleep() {
    if (isAnyDeviceConnected()) (void)gWake(kSleepWakeSeconds, kSleepWakeLeeway);
    return 1;
}

int32_t GamingService::updateServiceRecord() { return PanUserProfile::instance()->updateServiceRecord(); }

} // namespace kelp
