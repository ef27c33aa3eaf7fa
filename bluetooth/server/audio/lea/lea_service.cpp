/*
 * Creates the service on first request, hands it the LE audio profile as its profile, and marks a
 * device as not supporting the service, with the current time.
 */
#include "bluetooth/server/audio/lea/lea_service.h"

#include "bluetooth/server/audio/lea/lea_profile.h"
#include "bluetooth/server/services/service_manager.h"

namespace kelp {

LEAService* LEAService::instance() {
    // Allocated on the first call and not deleted here, so callers may keep the pointer.
    static LEAService* service = new LEAService();
    return service;
}

LEAService::LEAService() : Service("LEAService", int32_t(kServiceMaskLEA)) { registerProfile(LEAProfile::instance()); }

LEAService::~LEAService() = default;

void LEAService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(uint32_t(kServiceMaskLEA), kServiceSupportUnsupported, now);
}

} // namespace kelp
