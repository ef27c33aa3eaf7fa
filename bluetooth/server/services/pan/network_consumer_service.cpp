#include "bluetooth/server/services/pan/network_consumer_service.h"

#include "bluetooth/server/services/pan/network_consumer_profile.h"
#include "bluetooth/server/services/pan/pan_user_profile.h"

namespace kelp {

NetworkConsumerService::NetworkConsumerService() : PanNetworkService("NetworkConsumerService", kNetworkConsumerServiceMask, kPanNapServiceClass) {
    registerProfile(NetworkConsumerProfile::instance());
}

NetworkConsumerService* NetworkConsumerService::instance() {
    static NetworkConsumerService* service = new NetworkConsumerService();
    return service;
}

} // namespace kelp
