#include "bluetooth/server/services/pan/network_provider_service.h"

#include "bluetooth/server/services/pan/network_provider_profile.h"
#include "bluetooth/server/services/pan/pan_user_profile.h"

namespace kelp {

NetworkProviderService::NetworkProviderService() : PanNetworkService("NetworkProviderService", kNetworkProviderServiceMask, kPanuServiceClass) {
    registerProfile(NetworkProviderProfile::instance());
}

NetworkProviderService* NetworkProviderService::instance() {
    static NetworkProviderService* service = new NetworkProviderService();
    return service;
}

} // namespace kelp
