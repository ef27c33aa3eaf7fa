// The battery power-source publisher and the cloud pairing client.
#include "bluetooth/server/accessory/accessory.h"

namespace kelp {

std::unique_ptr<PowerSourcePublisher> PowerSourcePublisher::create(const std::string& device) {
    return std::unique_ptr<PowerSourcePublisher>(new PowerSourcePublisher(device));
}

CloudPairingClient* CloudPairingClient::instance() {
    static CloudPairingClient* client = new CloudPairingClient();
    return client;
}

} // namespace kelp
