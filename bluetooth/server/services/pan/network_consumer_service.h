// The network consumer service (mask 0x1000): the phone joins a remote access
// point's network as a PAN user. Supported by devices with a NAP record.
#pragma once

#include "bluetooth/server/services/pan/pan_network_service.h"

namespace kelp {

class NetworkConsumerService : public PanNetworkService {
public:
    static NetworkConsumerService* instance();

private:
    NetworkConsumerService();
};

} // namespace kelp
