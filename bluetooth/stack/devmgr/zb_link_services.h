// What L2CAP, RFCOMM and SDP use of the classic device and policy
// managers: ACL references on behalf of a requester, forced disconnection,
// link supervision time-out writes, the policy entry of a channel, and the
// link-event callbacks. The managers' own work fills these bodies in; until
// then a request is answered from the links HCI already holds.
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
// Queues an ACL request; the callback runs later on the stack thread. A
// successful request holds one ACL reference. 103 before the device manager
// is initialised, 101 without callback or address; the dispatcher's status.
ZB_STATUS ZB_LP_ConnectReq(ZB_LP_CONNECT_CB callback, const uint8_t* address, uint8_t requester);
// Drops one reference; 1310 while the link is still being set up (or none).
ZB_STATUS ZB_LP_DisconnectReq(ZB_HCI_CONNECTION* acl, uint8_t reason);
// Drops one reference of an ACL record.
void ZB_DEVMGR_ReleaseConnectionRef(ZB_HCI_CONNECTION* acl);
// Disconnects the ACL (and SCO) links of an address at once; 1310 when none.
ZB_STATUS ForceDisconnect(const uint8_t* address, uint8_t reason);
ZB_STATUS ZB_DEVMGR_ForceDisconnectUserTerminated(const uint8_t* address);
// 0, 101 without output, 1301 for a record that is neither ACL nor SCO.
ZB_STATUS ZB_HCI_GetConnectionAddr(const ZB_HCI_CONNECTION* connection, uint8_t address[6]);
// Stores the time-out (slots) and writes it to the controller; 1301 for a
// record that is not an ACL.
ZB_STATUS ZB_DEVMGR_WriteLinkSupervisionTimeout(ZB_HCI_CONNECTION* acl, uint16_t slots);
// Moves a pending idle-disconnect timer of an ACL without users to the idle
// time-out again.
void ZB_DEVMGR_RestartIdleTimer(ZB_HCI_CONNECTION* acl);

// ---- Policy entries ----------------------------------------------------------------------

typedef void (*ZB_POLICYMGR_RESULT_CB)(uint32_t handle, ZB_STATUS status, uint8_t securityFailed);
// Registers a channel or link with the requirement (two words); the result
// callback runs later. 101 for missing arguments, 103 before initialisation.
ZB_STATUS ZB_POLICYMGR_NewConnection(ZB_POLICYMGR_RESULT_CB callback, const uint8_t* address,
                                     const uint32_t* requirement, uint32_t* handle, uint8_t incoming);
void ZB_POLICYMGR_Disconnect(uint32_t handle);
// Requirement word 0 bits.
inline constexpr uint32_t ZB_SECMGR_REQUIRE_AUTHENTICATION = 0x1;
inline constexpr uint32_t ZB_SECMGR_REQUIRE_ENCRYPTION = 0x2;

// ---- Link-event callbacks (one each) ----------------------------------------------------------

typedef void (*ZB_DEVMGR_MODE_CHANGE_CB)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode,
                                         uint16_t interval);
typedef void (*ZB_POLICYMGR_RELEASE_CB)(ZB_HCI_CONNECTION* connection);
ZB_STATUS ZB_DEVMGR_RegisterModeChangeCallback(ZB_DEVMGR_MODE_CHANGE_CB callback);
ZB_STATUS ZB_POLICYMGR_RegisterReleaseCallback(ZB_POLICYMGR_RELEASE_CB callback);
// The registered callbacks (null when none): the managers call them from
// their event handlers.
ZB_DEVMGR_MODE_CHANGE_CB ZB_DEVMGR_GetModeChangeCallback(void);
ZB_POLICYMGR_RELEASE_CB ZB_POLICYMGR_GetReleaseCallback(void);
