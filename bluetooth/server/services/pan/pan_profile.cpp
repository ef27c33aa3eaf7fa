#include "bluetooth/server/services/pan/pan_profile.h"

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/service.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PAN");

constexpr int32_t kConnectionStatusBase = 20000;

// Every packet type and every multicast address passes until the peer asks
// for less.
const BNEP_NET_TYPE_RANGE kAllTypes[] = {{0x0000, 0xFFFF}};
const BNEP_MULTICAST_RANGE kAllGroups[] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};

// Stack lock held for all of these.
int gPanuUsers = 0;
PanuIncomingHandler gIncoming = nullptr;

// The stack takes a full table even to refuse; nothing of it runs then.
const PAN_CONNECTION_CALLBACKS kRefusing = {
    [](uint16_t, const uint8_t*, ZB_STATUS) {}, [](PAN_SEND_FROM_HOST) -> ZB_STATUS { return ZB_OK; },
    []() -> ZB_STATUS { return ZB_OK; },        [](const uint8_t*, uint16_t) -> ZB_STATUS { return ZB_OK; },
    []() {},                                    [](uint16_t, ZB_STATUS) {},
};

void panuIncoming(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole) {
    if (gIncoming != nullptr) {
        gIncoming(handle, address, localRole, remoteRole);
        return;
    }
    kLog.notice("Refusing a PAN user connection: nobody takes it");
    (void)ZB_PAN_Accept(handle, PAN_ROLE_PANU, &kRefusing, 0);
}

} // namespace

const PAN_FILTER_LIST kPanDefaultNetTypes = {kAllTypes, 1};
const PAN_FILTER_LIST kPanDefaultMulticast = {kAllGroups, 1};

// The peer's filters are always accepted.
void PanAcceptNetFilter(uint16_t handle, const BNEP_NET_TYPE_RANGE*, uint16_t) {
    if (const ZB_STATUS s = ZB_PAN_NetFilterResponse(handle, ZB_OK); s != ZB_OK)
        kLog.error("Failed to accept packet type filter request - %{bluetooth:ZB_STATUS}u", unsigned(s));
}

void PanAcceptMulticastFilter(uint16_t handle, const BNEP_MULTICAST_RANGE*, uint16_t) {
    if (const ZB_STATUS s = ZB_PAN_MulticastFilterResponse(handle, ZB_OK); s != ZB_OK)
        kLog.error("Failed to accept multicast filter request - %{bluetooth:ZB_STATUS}u", unsigned(s));
}

ZB_STATUS PanuRoleAcquire() {
    if (gPanuUsers == 0) {
        // No extra attributes: the stack publishes no record of its own;
        // the device-to-device profile publishes "Local Network".
        const ZB_STATUS s = ZB_PAN_RegisterPANU(panuIncoming, PanAcceptNetFilter, &kPanDefaultNetTypes,
                                                PanAcceptMulticastFilter, &kPanDefaultMulticast, nullptr, 0, 0);
        if (s != ZB_OK) return s;
    }
    ++gPanuUsers;
    return ZB_OK;
}

ZB_STATUS PanuRoleRelease() {
    if (gPanuUsers == 0) return ZB_STATUS_INVALID_STATE;
    if (gPanuUsers > 1) {
        --gPanuUsers;
        return ZB_OK;
    }
    const ZB_STATUS s = ZB_PAN_Deregister(PAN_ROLE_PANU);
    if (s == ZB_OK) gPanuUsers = 0;
    return s;
}

void PanuRoleSetIncomingHandler(PanuIncomingHandler handler) { gIncoming = handler; }

// ---- PanProfile ----

PanProfile::PanProfile(int32_t kind, int32_t interfaceRole, int32_t interfaceInstance)
    : Profile(kind), interfaceRole_(interfaceRole), interfaceInstance_(interfaceInstance) {}

int32_t PanProfile::initialize() {
    users_ = 0;
    return 0;
}

int32_t PanProfile::cleanup() {
    if (interface_ != nullptr) {
        (void)interface_->stop();
        releaseInterface();
    }
    users_ = 0;
    return 0;
}

void PanProfile::releaseInterface() {
    PanNetworkInterface* gone = interface_;
    interface_ = nullptr;
    if (gone != nullptr) gone->release();
}

Device* PanProfile::deviceFor(const uint8_t* address, bool create) {
    if (address == nullptr) return nullptr;
    BdAddr bd;
    std::copy(address, address + 6, bd.begin());
    return DeviceManager::instance()->getDevice(bd, create);
}

void PanProfile::answerIncoming(uint16_t handle, const uint8_t* address, uint32_t localRole, bool allowed) {
    Device* device = deviceFor(address, true);
    const bool accept = allowed && device != nullptr && canAcceptIncoming(device);
    if (accept) connectionStarted(device, true);
    if (ZB_PAN_Accept(handle, localRole, connectionCallbacks(), accept ? 1 : 0) != ZB_OK) {
        kLog.error("We could not accept the connection. Now What ??");
        (void)ZB_PAN_Disconnect(handle);
    }
}

void PanProfile::connectConfirmed(uint16_t handle, const uint8_t* address, ZB_STATUS status) {
    Device* device = deviceFor(address, false);
    if (device == nullptr) {
        kLog.error("Connection confirmed for an unknown device");
        if (status == ZB_OK) (void)ZB_PAN_Disconnect(handle);
        return;
    }
    if (status != ZB_OK) {
        kLog.error("Connection failed %{bluetooth:ZB_STATUS}u", unsigned(status));
        connectionCompleted(device, MapStackStatus(status, kConnectionStatusBase));
        return;
    }
    setDeviceHandle(device, handle);
    connectionCompleted(device, 0);
    if (interface_ == nullptr || !interface_->linkUp()) {
        kLog.error("Failed to bring the link up");
        (void)ZB_PAN_Disconnect(handle);
        return;
    }
    if (linkEstablished() != 0) (void)ZB_PAN_Disconnect(handle);
}

ZB_STATUS PanProfile::interfaceOpened(PAN_SEND_FROM_HOST send) {
    ++users_;
    if (users_ > 1 && interface_ != nullptr) return ZB_OK;
    if (interface_ == nullptr) interface_ = new PanNetworkInterface(interfaceRole_, interfaceInstance_, getService());
    const int32_t status = interface_->start(send);
    if (status != 0) {
        releaseInterface();
        --users_;
        return ZB_STATUS(status);
    }
    return ZB_OK;
}

ZB_STATUS PanProfile::interfaceClosed() {
    if (users_ > 0) --users_;
    if (users_ == 0 && interface_ != nullptr) {
        (void)interface_->stop();
        releaseInterface();
    }
    return ZB_OK;
}

ZB_STATUS PanProfile::frameFromRemote(const uint8_t* frame, uint16_t length) {
    if (interface_ == nullptr) return ZB_STATUS(kPanNoInterface);
    return ZB_STATUS(interface_->sendToNetwork(frame, length));
}

void PanProfile::stackReady() {
    if (interface_ != nullptr) interface_->stackReady();
}

void PanProfile::disconnected(uint16_t handle, ZB_STATUS reason) {
    Device* device = getDeviceForHandle(handle);
    if (device == nullptr) return;
    linkEnded();
    disconnectionCompleted(device, false, int32_t(reason));
}

} // namespace kelp
