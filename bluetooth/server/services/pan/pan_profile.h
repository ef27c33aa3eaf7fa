// The base of the PAN profiles of the network and gaming services: one
// shared PanNetworkInterface for all of a profile's links (made by the
// first link that opens it, stopped and released when the last one
// closes), the connection callbacks the stack calls for each link, and the
// PANU role registration that the device-to-device and the network
// consumer profiles share (the stack takes one PANU registration only).
// Every entry runs on the stack's thread with the stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/server/services/pan/pan_network_interface.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/stack/profiles/pan/pan.h"

namespace kelp {

class Device;

// A frame from a remote device while the profile has no interface.
inline constexpr int32_t kPanNoInterface = 3404;

class PanProfile : public Profile {
public:
    // `interfaceRole` and `interfaceInstance` shape the shared interface.
    PanProfile(int32_t kind, int32_t interfaceRole, int32_t interfaceInstance);

    int32_t initialize() override;
    // Stops and releases the interface when there is one.
    int32_t cleanup() override;

    // ---- The connection callbacks (stack lock held) ----
    void connectConfirmed(uint16_t handle, const uint8_t* address, ZB_STATUS status);
    ZB_STATUS interfaceOpened(PAN_SEND_FROM_HOST send);
    ZB_STATUS interfaceClosed();
    ZB_STATUS frameFromRemote(const uint8_t* frame, uint16_t length);
    void stackReady();
    void disconnected(uint16_t handle, ZB_STATUS reason);

    // Links that use the interface; the interface (null while none).
    int32_t interfaceUsers() const { return users_; }
    PanNetworkInterface* networkInterface() const { return interface_; }

protected:
    // After a confirmed link: the role's own step (a sharing host for the
    // access point); a non-zero answer disconnects the link.
    virtual int32_t linkEstablished() { return 0; }
    virtual void linkEnded() {}
    // The callbacks of this profile's links, for ZB_PAN_Connect and
    // ZB_PAN_Accept.
    virtual const PAN_CONNECTION_CALLBACKS* connectionCallbacks() = 0;
    // Looks up (or, for an incoming link, makes) the device of an address.
    static Device* deviceFor(const uint8_t* address, bool create);
    // Answers an incoming link as `localRole`: accepted when `allowed` and
    // the base lets the device in; a failed answer disconnects the handle.
    void answerIncoming(uint16_t handle, const uint8_t* address, uint32_t localRole, bool allowed);

private:
    void releaseInterface();

    const int32_t interfaceRole_;
    const int32_t interfaceInstance_;
    PanNetworkInterface* interface_ = nullptr;
    int32_t users_ = 0;
};

// The callbacks of a profile class P (a singleton with P::instance()).
template <class P>
const PAN_CONNECTION_CALLBACKS* PanCallbacksOf() {
    static const PAN_CONNECTION_CALLBACKS callbacks = {
        [](uint16_t handle, const uint8_t* address, ZB_STATUS status) {
            P::instance()->connectConfirmed(handle, address, status);
        },
        [](PAN_SEND_FROM_HOST send) { return P::instance()->interfaceOpened(send); },
        []() { return P::instance()->interfaceClosed(); },
        [](const uint8_t* frame, uint16_t length) { return P::instance()->frameFromRemote(frame, length); },
        []() { P::instance()->stackReady(); },
        [](uint16_t handle, ZB_STATUS reason) { P::instance()->disconnected(handle, reason); },
    };
    return &callbacks;
}

// The shared PANU registration. Incoming PANU links go to the handler
// installed for them (the device-to-device profile); without one they are
// refused. Stack lock held.
using PanuIncomingHandler = void (*)(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole);
// 0 when registered (or already registered by another user); the stack's
// status otherwise.
ZB_STATUS PanuRoleAcquire();
// The last release deregisters the role; its status (0 while others remain).
ZB_STATUS PanuRoleRelease();
void PanuRoleSetIncomingHandler(PanuIncomingHandler handler);

// The pass-all default filters and the answers that accept every filter
// request of a peer, for the role registrations.
extern const PAN_FILTER_LIST kPanDefaultNetTypes;
extern const PAN_FILTER_LIST kPanDefaultMulticast;
void PanAcceptNetFilter(uint16_t handle, const BNEP_NET_TYPE_RANGE* ranges, uint16_t count);
void PanAcceptMulticastFilter(uint16_t handle, const BNEP_MULTICAST_RANGE* ranges, uint16_t count);

} // namespace kelp
