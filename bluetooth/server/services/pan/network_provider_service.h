// The network provider service (mask 0x100): the phone shares its network
// with remote PAN users as their access point. Supported by devices with a
// PANU record.
#pragma once

#include "bluetooth/server/services/pan/pan_network_service.h"

namespace kelp {

class NetworkProviderService : public PanNetworkService {
public:
    static NetworkProviderService* instance();

private:
    NetworkProviderService();
};

} // namespace kelp
