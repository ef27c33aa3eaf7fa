// The base of the services over a PAN profile (network consumer, network
// provider, gaming): a device supports the service when its SDP records
// hold the record of the service's class with a protocol list, and not
// when it has records without one.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/server/services/service.h"

namespace kelp {

inline constexpr uint32_t kNetworkProviderServiceMask = 0x100;
inline constexpr uint32_t kNetworkConsumerServiceMask = 0x1000;

class PanNetworkService : public Service {
public:
    PanNetworkService(std::string name, uint32_t mask, uint16_t serviceClass);
    // Nothing is recorded without SDP records.
    void updateServiceSupport(Device* device) override;

private:
    uint16_t serviceClass_;
};

} // namespace kelp
