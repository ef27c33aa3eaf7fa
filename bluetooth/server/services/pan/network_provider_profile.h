// The network provider's PAN profile: the phone as a network access point
// for remote PAN users (PSM 0x000F), sharing its connection over one
// shared interface of role 1 ("Bluetooth PAN-NAP", instance 2) through the
// internet-sharing client; every link is one Bluetooth host of the
// sharing service. It only accepts.
#pragma once

#include "bluetooth/server/services/pan/pan_profile.h"

namespace kelp {

inline constexpr int32_t kPanProviderInstance = 2;

class NetworkProviderProfile : public PanProfile {
public:
    static NetworkProviderProfile* instance();

    uint32_t maxConnections() override { return 7; }
    bool canConnectOutgoing(Device*) override { return false; }
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    void incomingConnection(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole);

protected:
    const PAN_CONNECTION_CALLBACKS* connectionCallbacks() override;
    // Each link is one host of the sharing service.
    int32_t linkEstablished() override;
    void linkEnded() override;

private:
    NetworkProviderProfile();
};

} // namespace kelp
