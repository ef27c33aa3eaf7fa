// The network consumer's PAN profile: the phone as a PAN user of a remote
// network access point (PSM 0x000F), over one shared interface of role 0
// ("Bluetooth PAN", instance 0). It only connects outwards and shares the
// PANU role registration with the device-to-device profile.
#pragma once

#include "bluetooth/server/services/pan/pan_profile.h"

namespace kelp {

inline constexpr uint16_t kPanNetworkAccessPsm = 0x000F;
inline constexpr uint16_t kPanNapServiceClass = 0x1116;
inline constexpr int32_t kPanConsumerInstance = 0;

class NetworkConsumerProfile : public PanProfile {
public:
    static NetworkConsumerProfile* instance();

    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

protected:
    const PAN_CONNECTION_CALLBACKS* connectionCallbacks() override;

private:
    NetworkConsumerProfile();
};

// Ends a PAN link of a profile's device (both PAN profiles' disconnect):
// 1 when the device has no handle or the stack refuses.
int32_t DisconnectPanLink(uint32_t handle);

} // namespace kelp
