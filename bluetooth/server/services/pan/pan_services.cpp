#include "bluetooth/server/services/pan/pan_services.h"

#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/services/pan/gaming_service.h"
#include "bluetooth/server/services/pan/network_consumer_service.h"
#include "bluetooth/server/services/pan/network_provider_service.h"
#include "bluetooth/server/services/service_manager.h"

namespace kelp {

void InstallPanServices() {
    SetPanServiceAccessors({
        []() -> Service* { return NetworkProviderService::instance(); },
        []() -> Service* { return NetworkConsumerService::instance(); },
        []() -> Service* { return GamingService::instance(); },
        []() -> int32_t { return GamingService::instance()->updateServiceRecord(); },
    });
    SetGamingRecordPublisher([]() { return ServiceManager::instance()->queryGamingService() == 0; });
}

} // namespace kelp
