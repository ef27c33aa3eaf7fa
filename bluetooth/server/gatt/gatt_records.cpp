#include "bluetooth/server/gatt/gatt_records.h"

#include <algorithm>

namespace kelp {

GattGateway* GattGateway::instance() {
    static GattGateway* gateway = new GattGateway();
    return gateway;
}

bool GattGateway::isRestrictedService(const UuidValue& uuid) const {
    std::lock_guard<std::mutex> lock(mu_);
    return std::any_of(restricted_.begin(), restricted_.end(), [&](const UuidValue& u) { return u.isSameUuid(uuid); });
}

void GattGateway::setRestrictedServices(std::vector<UuidValue> services) {
    std::lock_guard<std::mutex> lock(mu_);
    restricted_ = std::move(services);
}

GattServer* GattServer::instance() {
    static GattServer* server = new GattServer();
    return server;
}

uint16_t GattServer::getMtuForDevice(const LePeerId& /*device*/) const { return kDefaultMtu; }

} // namespace kelp
