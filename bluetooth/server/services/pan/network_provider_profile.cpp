#include "bluetooth/server/services/pan/network_provider_profile.h"

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/pan/network_consumer_profile.h"
#include "bluetooth/server/services/service.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PAN");

// What the access point's record says of the network behind it: no
// security, Ethernet-class access of 10 Mb/s.
constexpr uint16_t kSecurityNone = 0;
constexpr uint16_t kNetAccessTypeEthernet = 0x0005;
constexpr uint32_t kMaxNetAccessRate = 10000000;
// The interface's address is not the controller's (instance 2), so the
// access point hands the host every unicast too, not only those addressed
// to the controller's address; the system's stack drops what is not its own.
constexpr uint32_t kDeliverAll = 1;
const ZB_SDPDB_ATTRIBUTE kNapName[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Network Access Point")}};

void napIncoming(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole) {
    NetworkProviderProfile::instance()->incomingConnection(handle, address, localRole, remoteRole);
}

} // namespace

NetworkProviderProfile::NetworkProviderProfile()
    : PanProfile(kProfileKindTethering, kPanRoleAccessPoint, kPanProviderInstance) {}

NetworkProviderProfile* NetworkProviderProfile::instance() {
    static NetworkProviderProfile* profile = new NetworkProviderProfile();
    return profile;
}

const PAN_CONNECTION_CALLBACKS* NetworkProviderProfile::connectionCallbacks() {
    return PanCallbacksOf<NetworkProviderProfile>();
}

int32_t NetworkProviderProfile::registerWithStack() {
    const ZB_STATUS s = ZB_PAN_RegisterNAP(napIncoming, PanAcceptNetFilter, &kPanDefaultNetTypes,
                                           PanAcceptMulticastFilter, &kPanDefaultMulticast, kNapName, 1,
                                           kSecurityNone, kNetAccessTypeEthernet, kMaxNetAccessRate,
                                           kDeliverAll);
    if (s != ZB_OK) {
        kLog.error("Impossible to register PAN NAP role %{bluetooth:ZB_STATUS}u", unsigned(s));
        return 1;
    }
    return 0;
}

int32_t NetworkProviderProfile::deregisterFromStack() {
    if (ZB_PAN_Deregister(PAN_ROLE_NAP) != ZB_OK) {
        kLog.error("Failed to deregister PAN NAP");
        return 1;
    }
    return 0;
}

// The access point never connects outwards.
int32_t NetworkProviderProfile::connectDevice(Device*) { return kServiceNotSupportedByDevice; }

int32_t NetworkProviderProfile::disconnectDevice(Device* device) {
    if (DisconnectPanLink(getDeviceHandle(device)) != 0) return 1;
    disconnectionStarted(device);
    return 0;
}

void NetworkProviderProfile::incomingConnection(uint16_t handle, const uint8_t* address, uint32_t,
                                                uint32_t remoteRole) {
    answerIncoming(handle, address, PAN_ROLE_NAP, remoteRole == PAN_ROLE_PANU);
}

// The interface's own start counts the first link's host; each further
// link adds one, and one goes with each link that ends while others remain.
// The stack closes a link's use of the interface before it tells of the
// link's end, so the users left are the others.
int32_t NetworkProviderProfile::linkEstablished() {
    PanNetworkInterface* net = networkInterface();
    if (net == nullptr) return 1;
    return interfaceUsers() > 1 ? net->addSharingHost() : 0;
}

void NetworkProviderProfile::linkEnded() {
    PanNetworkInterface* net = networkInterface();
    if (net != nullptr && interfaceUsers() > 0) (void)net->removeSharingHost();
}

} // namespace kelp
