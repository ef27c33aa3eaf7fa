// What L2CAP, RFCOMM and SDP use of the classic device and policy
// managers: ACL references on behalf of a requester, forced disconnection,
// link supervision time-out writes, the policy entry of a channel, and the
// link-event callbacks.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// Requesters of ZB_LP_ConnectReq.
inline constexpr uint8_t ZB_LP_REQUESTER_TS = 0;
inline constexpr uint8_t ZB_LP_REQUESTER_L2CAP = 1;
inline constexpr uint8_t ZB_LP_REQUESTER_VOICE = 2;
inline constexpr uint8_t ZB_LP_REQUESTER_DBG = 3;
inline constexpr uint8_t ZB_LP_REQUESTER_GROUP = 4;
inline constexpr uint8_t ZB_LP_REQUESTER_GAP = 5;

// Reason of ZB_DEVMGR_ForceDisconnectUserTerminated.
inline constexpr uint8_t ZB_DEVMGR_REASON_USER_TERMINATED = 0x13;

// ---- ACL references ----------------------------------------------------------------------

typedef void (*ZB_LP_CONNECT_CB)(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl);
// Queues an ACL connect request; the callback runs later on the stack
// thread, exactly once: 0 with the link (which then holds one reference for
// the requester), or the failure without one. Requests are taken one at a
// time: a link that is up is shared, one being set up or taken down is
// waited for (a request older than its lifetime fails with 118, one that
// never started with 1334), a page that times out (704) fails every request
// queued for the device. 103 before the device manager is initialised, 101
// without callback or address, 106 without memory; the dispatcher's status.
ZB_STATUS ZB_LP_ConnectReq(ZB_LP_CONNECT_CB callback, const uint8_t* address, uint8_t requester);
// A further user of a link that is up takes a reference: 0; 601 while the
// link is being created, accepted or disconnected; 103 before initialisation.
ZB_STATUS ZB_LP_ConnectionAdded(ZB_HCI_CONNECTION* acl);
// A user gives its reference back. The last one of a link that is up starts
// the disconnect delay (1 s by default), after which the link is
// disconnected with the reason unless a user came back or the security
// manager works on it; the last one of a link that went down gives the
// record back. 1310 while the link is being created or accepted; 0 for a
// record already released.
ZB_STATUS ZB_LP_DisconnectReq(ZB_HCI_CONNECTION* acl, uint8_t reason);
// The reference count primitives; the count saturates at 255 and then
// stays. Adding to a link without users stops its idle timer.
void ZB_DEVMGR_AddConnectionRef(ZB_HCI_CONNECTION* acl);
void ZB_DEVMGR_ReleaseConnectionRef(ZB_HCI_CONNECTION* acl);
// Disconnects the ACL (and SCO) links of an address at once, whatever the
// references; 1310 when none, 103 before initialisation.
ZB_STATUS ForceDisconnect(const uint8_t* address, uint8_t reason);
ZB_STATUS ZB_DEVMGR_ForceDisconnectUserTerminated(const uint8_t* address);
// 0, 101 without output, 1301 for a record that is neither ACL nor SCO.
ZB_STATUS ZB_HCI_GetConnectionAddr(const ZB_HCI_CONNECTION* connection, uint8_t address[6]);
// Stores the time-out (slots) and writes it to the controller; 1301 for a
// record that is not an ACL.
ZB_STATUS ZB_DEVMGR_WriteLinkSupervisionTimeout(ZB_HCI_CONNECTION* acl, uint16_t slots);
// Link activity: a pending idle or disconnect timer of a link without users
// starts again from now with the idle time-out. The dispatcher's status.
ZB_STATUS ZB_DEVMGR_RestartIdleTimer(ZB_HCI_CONNECTION* acl);

// ---- Policy entries ----------------------------------------------------------------------

struct ZB_DEVMGR_POWER_POLICY;

// The service UUID a channel's security is looked up by, as an SDP data
// element's two words; the policy manager hands it on unread. Word 0 holds
// the element's type in its low byte (3, a UUID) and its size in octets in
// bits 16 to 31: 2 or 4, with the value in word 1; or 16, with word 1
// pointing to the stack's ZB_UUID128 (this 64-bit form only). All zero: the
// channel names no service, and no security level is enforced for it.
struct ZB_POLICYMGR_SECURITY_REQUIREMENT {
    uint64_t words[2];
};
inline constexpr uint32_t ZB_POLICYMGR_UUID_ELEMENT = 3;
inline constexpr uint32_t ZB_POLICYMGR_RequirementHeader(uint16_t size) {
    return ZB_POLICYMGR_UUID_ELEMENT | uint32_t(size) << 16;
}
// Channel policy flags.
inline constexpr uint8_t ZB_POLICYMGR_FORBID_HOLD = 0x01;
inline constexpr uint8_t ZB_POLICYMGR_FORBID_SNIFF = 0x02;
// What a channel asks of its link; copied at registration (the power
// policy is referred to and must outlive the channel).
struct ZB_POLICYMGR_CHANNEL_POLICY {
    ZB_POLICYMGR_SECURITY_REQUIREMENT securityRequirement;
    uint8_t masterRoleRequired;
    uint8_t callerData[6]; // the caller's own, copied and not read
    uint8_t flags;
    const ZB_DEVMGR_POWER_POLICY* powerPolicy; // or none
};

// (handle, status, security flag): the flag is 1 when the security step
// failed or the link went down.
typedef void (*ZB_POLICYMGR_RESULT_CB)(uint32_t handle, ZB_STATUS status, uint8_t securityFailed);
// Registers a channel of the device and enforces its policy: security,
// then the link policy of all the device's channels, then the power-saving
// policy that asks most; one channel at a time, the others waiting in
// 100 ms steps. The callback runs later, once; a failed channel is no
// longer registered. 101 for missing arguments, 103 before initialisation,
// 1301 without a link, 104 with every entry taken; the dispatcher's status.
ZB_STATUS ZB_POLICYMGR_NewConnection(ZB_POLICYMGR_RESULT_CB callback, const uint8_t* address,
                                     const ZB_POLICYMGR_CHANNEL_POLICY* policy, uint32_t* handle, uint8_t incoming);
// The same with only a security requirement given as two 32-bit words
// (L2CAP's and RFCOMM's): a 16- or 32-bit service UUID, or none. 101 for
// a 128-bit one, whose pointer does not fit.
ZB_STATUS ZB_POLICYMGR_NewConnection(ZB_POLICYMGR_RESULT_CB callback, const uint8_t* address,
                                     const uint32_t* requirement, uint32_t* handle, uint8_t incoming);
// Removes a channel; the device's other channels get their link policy
// enforced again.
void ZB_POLICYMGR_Disconnect(uint32_t handle);
// The device's link went down: its channels go, a running enforcement of
// one of them ends with 1500.
void ZB_POLICYMGR_DevmgrDisconnect(const uint8_t* address);
// The link policy the device's channels allow (hold and sniff taken out
// by their flags) and whether one requires the master role.
void ZB_POLICYMGR_GetDevmgrPolicy(const uint8_t* address, uint8_t* masterRequired, uint16_t* linkPolicy);
// The accessory pairing protocol's test: no enforcement starts on a device
// it is busy with.
void ZB_POLICYMGR_SetAccessoryPairingBusyTest(bool (*busyWith)(const uint8_t* address));
// The older requirement form, word 0 bits without a service: only the
// security manager's pending-answer query (ZB_SECMGR_IsSecurityRequired)
// reads them; an enforcement refuses them, since they name no level.
inline constexpr uint32_t ZB_SECMGR_REQUIRE_AUTHENTICATION = 0x1;
inline constexpr uint32_t ZB_SECMGR_REQUIRE_ENCRYPTION = 0x2;

// ---- Link-event callbacks (one each) ----------------------------------------------------------

typedef void (*ZB_DEVMGR_MODE_CHANGE_CB)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode,
                                         uint16_t interval);
typedef void (*ZB_POLICYMGR_RELEASE_CB)(ZB_HCI_CONNECTION* connection);
// The one mode change hook, called before the mode change observers;
// ZB_DEVMGR_RegisterModeChangeCallback sets it too.
void ZB_DEVMGR_SetModeChangeHook(ZB_DEVMGR_MODE_CHANGE_CB hook);
ZB_STATUS ZB_DEVMGR_RegisterModeChangeCallback(ZB_DEVMGR_MODE_CHANGE_CB callback);
// The disconnect notifier: hears the link of every channel removed while
// the link is up. ZB_POLICYMGR_RegisterReleaseCallback sets it too.
void ZB_POLICYMGR_RegisterDisconnectNotifier(ZB_POLICYMGR_RELEASE_CB notifier);
ZB_STATUS ZB_POLICYMGR_RegisterReleaseCallback(ZB_POLICYMGR_RELEASE_CB callback);
// The registered mode-change callback (null when none): the manager calls
// it from its event handler.
ZB_DEVMGR_MODE_CHANGE_CB ZB_DEVMGR_GetModeChangeCallback(void);
