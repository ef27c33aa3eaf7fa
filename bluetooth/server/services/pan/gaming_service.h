// The gaming service: device-to-device PAN for games and similar
// peer-to-peer uses, over its PanUserProfile. A device supports it when its
// PANU record names its protocols.
#pragma once

#include <cstdint>

#include "bluetooth/server/services/pan/pan_network_service.h"

namespace kelp {

inline constexpr uint32_t kGamingServiceMask = 0x800;

class GamingService : public PanNetworkService {
public:
    static GamingService* instance();

    // Peers need not be paired.
    bool requiresPairing() override { return false; }
    // A system about to sleep with a link up wakes 120 s later to see to
    // it; always 1.
    int32_t prepareForSleep();
    bool canSystemSleep() override { return prepareForSleep() != 0; }
    // Republishes the "Local Network" record; the service manager's gaming
    // query.
    int32_t updateServiceRecord();

    // Where the wake goes (the controller platform by default).
    using WakeScheduler = int32_t (*)(uint32_t seconds, int32_t leeway);
    static void setWakeSchedulerForTesting(WakeScheduler scheduler);

private:
    GamingService();
};

} // namespace kelp
