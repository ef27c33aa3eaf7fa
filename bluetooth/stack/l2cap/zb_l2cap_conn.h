// L2CAP connection manager: opens, accepts, refuses and closes
// connection-oriented channels on classic ACL links. Drives the ACL through
// the device manager, asks the peer for its extended features once per
// link, runs the policy manager before a channel is used, exchanges the
// Connection Request and Response, hands the channel to configuration
// (zb_l2cap_config.h) and ends every dynamic channel in one close routine
// that notifies the owner exactly once. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// ---- Channel states (dynamic part `state`) and set-up phases ------------------------------

inline constexpr uint8_t ZB_L2CAP_STATE_SETUP = 0;
inline constexpr uint8_t ZB_L2CAP_STATE_WAIT_CONNECT_RSP = 1;
inline constexpr uint8_t ZB_L2CAP_STATE_WAIT_ACCEPT = 2;
// 3 configuring, 4 open, 5 reconfiguring: zb_l2cap_config.h
inline constexpr uint8_t ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP = 6;

inline constexpr uint8_t ZB_L2CAP_PHASE_NONE = 0;
inline constexpr uint8_t ZB_L2CAP_PHASE_WAIT_ACL = 1;
inline constexpr uint8_t ZB_L2CAP_PHASE_WAIT_POLICY = 2;
inline constexpr uint8_t ZB_L2CAP_PHASE_RESPONSE_DONE = 3;

// Connection Response results.
inline constexpr uint16_t ZB_L2CAP_CONNECT_RESULT_SUCCESS = 0;
inline constexpr uint16_t ZB_L2CAP_CONNECT_RESULT_PENDING = 1;
inline constexpr uint16_t ZB_L2CAP_CONNECT_RESULT_PSM_NOT_SUPPORTED = 2;
inline constexpr uint16_t ZB_L2CAP_CONNECT_RESULT_SECURITY_BLOCK = 3;
inline constexpr uint16_t ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES = 4;
inline constexpr uint16_t ZB_L2CAP_CONNECT_STATUS_AUTHENTICATION_PENDING = 1;

// Reason of the ACL references L2CAP drops.
inline constexpr uint8_t ZB_L2CAP_ACL_RELEASE_REASON = 0x13;

// ---- Connect parameters ---------------------------------------------------------------------

// Null means all defaults.
struct ZB_L2CAP_CONNECT_PARAMS {
    uint16_t inMtu;          // 128 to the stack's maximum receive MTU
    uint16_t flushTimeout;   // ms; 0xFFFF infinite; at most 1279 otherwise
    uint16_t linkTimeout;    // ms; 0: no wish (stored as 0xFFFE)
    uint8_t queueLimit;      // 0: 4
    uint8_t queuePriority;   // 0: 5
    uint32_t queueServiceInterval; // ms; 0: none
    uint8_t mode;            // wanted channel mode (ZB_L2CAP_MODE_*)
    uint8_t modeMandatory;   // non-zero: fail rather than fall back to basic
    const ZB_L2CAP_PARAM_SET* ertmParams; // optional
    uint8_t fcs;
};

inline constexpr uint16_t ZB_L2CAP_MIN_CONNECT_MTU = 128;
inline constexpr uint16_t ZB_L2CAP_MAX_FLUSH_TIMEOUT = 1279;

// ---- Owner interfaces ------------------------------------------------------------------------

// securityRequirement: two words (ZB_L2CAP_SECURITY_REQUIREMENT), kept by
// reference for the channel's life. 101 for missing arguments or an invalid
// PSM; the failing step's status otherwise.
ZB_STATUS ZB_L2CAP_Connect(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb, ZB_L2CAP_DISCONNECT_CB disconnectCb,
                           ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t psm, const uint8_t* address,
                           const ZB_L2CAP_CONNECT_PARAMS* params, uint16_t* cid,
                           const uint32_t* securityRequirement);
// The owner's answer to a connect indication (accept 0 refuses).
ZB_STATUS ZB_L2CAP_Accept(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb, ZB_L2CAP_DISCONNECT_CB disconnectCb,
                          ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t cid, const ZB_L2CAP_CONNECT_PARAMS* params,
                          uint8_t accept, const uint32_t* securityRequirement);
// 404 no record, 0 when already closed, 408 unless open (4 or 5); 403 for
// fixed channels.
ZB_STATUS ZB_L2CAP_Disconnect(uint16_t cid);
// A channel opened without signalling, for the fast-connect manager.
ZB_STATUS ZB_L2CAP_createChannelForFastConnect(uint16_t psm, const ZB_L2CAP_CONNECT_PARAMS* params,
                                               const uint8_t* address,
                                               ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb,
                                               ZB_L2CAP_DISCONNECT_CB disconnectCb,
                                               ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t* cid,
                                               const uint32_t* securityRequirement);

// 0 for null; 483, 104 or 484.
ZB_STATUS ZB_ConnectMan_ValidateConnectParams(const ZB_L2CAP_CONNECT_PARAMS* params);
// 101 on a flush time-out conflict with another channel to the device;
// otherwise stores linkTimeout, inMtu and outFlushTimeout; 0.
ZB_STATUS ZB_ConnectMan_handleChannelParamConflicts(ZB_L2CAP_CHANNEL* channel,
                                                    const ZB_L2CAP_CONNECT_PARAMS* params);

// ---- Signalling entry points (from zb_l2cap_sig) ---------------------------------------------

void ZB_ConnectMan_RecvConnectReq(ZB_HCI_CONNECTION* connection, uint16_t psm, uint16_t sourceCid,
                                  uint8_t identifier);
void RecvConnectRsp(ZB_HCI_CONNECTION* connection, uint16_t sourceCid, uint16_t destinationCid,
                    uint16_t result, uint16_t status, uint8_t identifier);
void ZB_ConnectMan_RecvDisconnectReq(ZB_HCI_CONNECTION* connection, uint16_t destinationCid,
                                     uint16_t sourceCid, uint8_t identifier);
void ZB_ConnectMan_RecvDisconnectRsp(ZB_HCI_CONNECTION* connection, uint16_t destinationCid,
                                     uint16_t sourceCid);

// ---- Device manager and security entry points ---------------------------------------------------

void ZB_ConnectMan_AclConnectComplete(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* connection);
// context: 0 for an incoming channel's request, 1 for an outgoing one's.
void infoResponseCallback(const uint8_t* address, void* context, uint16_t infoType, const uint8_t* data,
                          uint16_t length, ZB_STATUS status);
void ZB_ConnectMan_PolicyCB(uint32_t policyHandle, ZB_STATUS status, uint8_t securityFailed);
// reason 0 counts as 430.
void ZB_L2CAP_HandleLinkDown(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);

// ---- Steps (also used by configuration and the LE credit-based layer) ----------------------------

ZB_STATUS ZB_ConnectMan_SendConnectRequest(ZB_L2CAP_CHANNEL* channel);
void ZB_ConnectMan_CompleteIncoming(ZB_L2CAP_CHANNEL* channel, ZB_STATUS status, uint8_t securityFailed);
ZB_STATUS ZB_ConnectMan_SendDisconnect(ZB_L2CAP_CHANNEL* channel, ZB_STATUS reason);
// The only way a dynamic channel ends: frees the record, then notifies the
// owner exactly once.
void ZB_ConnectMan_CloseChannel(ZB_L2CAP_CHANNEL* channel, ZB_STATUS reason);

// ---- Per-ACL L2CAP state (kept in the ACL record) --------------------------------------------------

// The peer's extended feature mask as received (0 when not known).
uint32_t ZB_ConnectMan_GetPeerFeatureMask(const ZB_HCI_CONNECTION* acl);

// ---- Test seams -----------------------------------------------------------------------------------

// What the connection manager asks of the device and policy managers; the
// default table calls zb_link_services.h.
struct ZB_L2CAP_LINK_SERVICES {
    ZB_STATUS (*connectReq)(ZB_LP_CONNECT_CB callback, const uint8_t* address, uint8_t requester);
    ZB_STATUS (*disconnectReq)(ZB_HCI_CONNECTION* acl, uint8_t reason);
    ZB_STATUS (*connectionAdded)(ZB_HCI_CONNECTION* acl);
    ZB_STATUS (*forceDisconnect)(const uint8_t* address, uint8_t reason);
    ZB_STATUS (*policyNewConnection)(ZB_POLICYMGR_RESULT_CB callback, const uint8_t* address,
                                     const uint32_t* requirement, uint32_t* handle, uint8_t incoming);
    void (*policyDisconnect)(uint32_t handle);
    bool (*isSecurityRequired)(ZB_HCI_CONNECTION* acl, const uint32_t* requirement);
};
// Null restores the default table. The table is copied.
void ZB_ConnectMan_SetLinkServicesForTesting(const ZB_L2CAP_LINK_SERVICES* services);
const ZB_L2CAP_LINK_SERVICES* ZB_ConnectMan_LinkServices(void);

// The companion link's transport switch (in the server) as L2CAP reaches
// it, installed by the switch at start-up: the forced disconnect of the
// companion link using `connection`, asked for when a Brindle channel is to
// be disconnected (its status; 122 without a switch), and the news that a
// transmit queue was registered for a Brindle channel on `connection`.
struct ZB_L2CAP_TS_HOOKS {
    ZB_STATUS (*forceDisconnect)(ZB_HCI_CONNECTION* connection);
    void (*channelCreated)(ZB_HCI_CONNECTION* connection);
    // A classic link went down (before its channels are closed, so the
    // switch can move its pipes back to LE); may be null.
    void (*linkDown)(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
};
void ZB_L2CAP_SetTransportSwitchHooks(const ZB_L2CAP_TS_HOOKS* hooks);
// The installed hooks, or null.
const ZB_L2CAP_TS_HOOKS* ZB_L2CAP_TransportSwitchHooks(void);
