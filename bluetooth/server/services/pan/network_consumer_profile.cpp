#include "bluetooth/server/services/pan/network_consumer_profile.h"

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/service.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PAN");
} // namespace

int32_t DisconnectPanLink(uint32_t handle) {
    if (handle == 0 || ZB_PAN_Disconnect(uint16_t(handle)) != ZB_OK) return 1;
    return 0;
}

NetworkConsumerProfile::NetworkConsumerProfile()
    : PanProfile(kProfileKindTetheringClient, kPanRoleUser, kPanConsumerInstance) {}

NetworkConsumerProfile* NetworkConsumerProfile::instance() {
    static NetworkConsumerProfile* profile = new NetworkConsumerProfile();
    return profile;
}

const PAN_CONNECTION_CALLBACKS* NetworkConsumerProfile::connectionCallbacks() {
    return PanCallbacksOf<NetworkConsumerProfile>();
}

int32_t NetworkConsumerProfile::registerWithStack() {
    if (const ZB_STATUS s = PanuRoleAcquire(); s != ZB_OK) {
        kLog.error("Impossible to register PAN User role %{bluetooth:ZB_STATUS}u", unsigned(s));
        return 1;
    }
    return 0;
}

int32_t NetworkConsumerProfile::deregisterFromStack() {
    if (PanuRoleRelease() != ZB_OK) {
        kLog.error("Failed to deregister PAN User");
        return 1;
    }
    return 0;
}

int32_t NetworkConsumerProfile::connectDevice(Device* device) {
    const ZB_STATUS s = ZB_PAN_Connect(PAN_ROLE_PANU, PAN_ROLE_NAP, device->getAddress().data(), kPanNetworkAccessPsm,
                                       connectionCallbacks());
    if (s != ZB_OK) {
        kLog.error("NetworkConsumerProfile Connection failed with %d!\n", int(s));
        return kServiceConnectionEnded;
    }
    return 0;
}

int32_t NetworkConsumerProfile::disconnectDevice(Device* device) {
    if (DisconnectPanLink(getDeviceHandle(device)) != 0) return 1;
    disconnectionStarted(device);
    return 0;
}

} // namespace kelp
