// LE credit-based connections: kind 2 channel records in mode 5 with a CID
// of the LE range (0x0040 + index). One request and one response carry MTU,
// PDU size and initial credits; there is no configuration phase. The LE
// signalling channel (CID 0x0005, le/zb_le_signal.h) frames the commands
// and calls the receive entry points below; it and the LE security manager
// (le/zb_le_smp.h) install what L2CAP asks of them (the tables at the end).
// Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// Largest SDU we accept (the common configuration's maximum receive MTU).
inline constexpr uint16_t LE_L2CAP_MAX_MTU = 2048;
inline constexpr uint16_t LE_L2CAP_CID_FIRST = 0x0040;
inline constexpr uint16_t LE_L2CAP_CID_LAST = 0x007F;
inline constexpr uint16_t LE_L2CAP_SPSM_FIRST = 0x0001;
inline constexpr uint16_t LE_L2CAP_SPSM_LAST = 0x00FF;
// The SDU the peer may send us is capped at this many of its PDUs.
inline constexpr uint16_t LE_L2CAP_MAX_SEGMENTS_PER_SDU = 14;

// Result codes of the LE Credit Based Connection Response.
inline constexpr uint16_t LE_L2CAP_RESULT_SUCCESS = 0;
inline constexpr uint16_t LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED = 2;
inline constexpr uint16_t LE_L2CAP_RESULT_NO_RESOURCES = 4;
inline constexpr uint16_t LE_L2CAP_RESULT_INSUFFICIENT_AUTHENTICATION = 5;
inline constexpr uint16_t LE_L2CAP_RESULT_INSUFFICIENT_AUTHORIZATION = 6;
inline constexpr uint16_t LE_L2CAP_RESULT_INSUFFICIENT_KEY_SIZE = 7;
inline constexpr uint16_t LE_L2CAP_RESULT_INSUFFICIENT_ENCRYPTION = 8;
inline constexpr uint16_t LE_L2CAP_RESULT_INVALID_SOURCE_CID = 9;
inline constexpr uint16_t LE_L2CAP_RESULT_SOURCE_CID_IN_USE = 10;
inline constexpr uint16_t LE_L2CAP_RESULT_UNACCEPTABLE_PARAMS = 11;

// A channel waiting for pairing could not be queued for it.
inline constexpr ZB_STATUS LE_L2CAP_PAIRING_WAIT_NO_MEMORY = 1164;

// Connect parameters of LE_L2CAP_Connect and LE_L2CAP_Accept.
struct ZB_LE_L2CAP_PARAMS {
    uint16_t mtu;  // SDU size we accept; at most 2048 and not below mps
    uint16_t mps;  // PDU payload size we accept
    uint8_t encryptionRequired;
    uint8_t authenticationRequired;
    uint16_t creditThreshold;
    uint16_t initialCredits;
    uint32_t queueServiceInterval; // ms; 0: none
};

// ---- Owner calls ---------------------------------------------------------------------

// 101 without callbacks or out pointer, or an SPSM outside 0x01-0xFF; 414
// when `leConnection` is not an LE connection; the parameter check's status;
// 104 without a free LE record; else 0 with the request sent (or its send
// status, the channel closed).
ZB_STATUS LE_L2CAP_Connect(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb,
                           ZB_L2CAP_DISCONNECT_CB disconnectCb, ZB_L2CAP_RECEIVE_CB receiveCb,
                           uint16_t spsm, ZB_HCI_CONNECTION* leConnection,
                           const ZB_LE_L2CAP_PARAMS* params, uint16_t* cid);
// 104 for an MTU above 2048, 101 for an MTU below the PDU size (or no params).
ZB_STATUS LE_L2CAP_ValidateParams(const ZB_LE_L2CAP_PARAMS* params);
// The owner's answer to an LE connect indication; answers the response's
// send status once the response went out.
ZB_STATUS LE_L2CAP_Accept(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb,
                          ZB_L2CAP_DISCONNECT_CB disconnectCb, ZB_L2CAP_RECEIVE_CB receiveCb,
                          uint16_t cid, const ZB_LE_L2CAP_PARAMS* params, bool accept);
// 404 without record, 403 for fixed and Brindle channels, 0 when already
// closed, 408 unless open (state 4).
ZB_STATUS LE_L2CAP_Disconnect(uint16_t cid);

// ---- Called by the LE signalling channel ------------------------------------------------

void LE_ConnectMan_RecvConnectReq(ZB_HCI_CONNECTION* leConnection, uint16_t spsm, uint16_t sourceCid,
                                  uint16_t mtu, uint16_t mps, uint16_t initialCredits,
                                  uint8_t identifier);
void RecvLeConnectRsp(ZB_HCI_CONNECTION* leConnection, uint16_t destinationCid, uint16_t mtu,
                      uint16_t mps, uint16_t initialCredits, uint16_t result, uint8_t identifier);
void LE_ConnectMan_RecvDisconnectReq(ZB_HCI_CONNECTION* leConnection, uint16_t destinationCid,
                                     uint16_t sourceCid, uint8_t identifier);
void LE_ConnectMan_RecvDisconnectRsp(ZB_HCI_CONNECTION* leConnection, uint16_t sourceCid,
                                     uint16_t destinationCid);

// ---- LE security ------------------------------------------------------------------------

// Registers the by-connection and by-address pairing callbacks with the LE
// security manager (L2CAP initialisation); its status.
ZB_STATUS LE_SecurityCbInit(void);
void LE_SecurityCbDeinit(void);
// Pairing ended on `leConnection`: channels waiting for it send their
// request again (status 0) or end with `status` through connectCompleteCb.
void LE_L2CAP_SecurityComplete(ZB_HCI_CONNECTION* leConnection, ZB_STATUS status);

// ---- What L2CAP asks of the LE stack ------------------------------------------------------

// A set of three entries of the LE security manager's state-change
// callbacks and the set's context. The first runs whenever an LE link's
// encryption state changes, with the context the upper layer registered its
// security callbacks with; the second when pairing of a link ended (by
// connection); the third when pairing ended, by the peer's typed address (7
// bytes); both of these with the set's own context. Entries may be null.
struct LE_SMP_STATE_CHANGE_CALLBACKS {
    void (*stateChanged)(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted,
                         void* context);
    void (*pairingComplete)(ZB_HCI_CONNECTION* connection, ZB_STATUS status, void* context);
    void (*pairingCompleteByAddress)(const uint8_t* typedAddress, ZB_STATUS status, void* context);
    void* context;
};

// The LE security manager (le/zb_le_smp.h): a link's security facts,
// starting pairing, the state-change callback sets. Until it is installed
// no LE link counts as encrypted, authenticated or bonded, pairing answers
// 103 and a callback set registers (nothing will call it).
struct ZB_L2CAP_LE_SECURITY {
    bool (*isEncrypted)(ZB_HCI_CONNECTION* connection);
    bool (*isAuthenticated)(ZB_HCI_CONNECTION* connection);
    bool (*isBonded)(ZB_HCI_CONNECTION* connection);
    ZB_STATUS (*getKeySize)(ZB_HCI_CONNECTION* connection, uint8_t* size);
    ZB_STATUS (*startPairing)(ZB_HCI_CONNECTION* connection, uint8_t initiator);
    bool (*isPairingInProgress)(ZB_HCI_CONNECTION* connection);
    ZB_STATUS (*registerStateChangeCallbacks)(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks);
    ZB_STATUS (*unregisterStateChangeCallbacks)(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks);
};
void ZB_L2CAP_SetLeSecurity(const ZB_L2CAP_LE_SECURITY* security);
// The installed table, or the one of no LE security manager.
const ZB_L2CAP_LE_SECURITY& ZB_L2CAP_LeSecurity(void);

// Command Reject reason of the LE signalling channel for an unknown CID.
inline constexpr uint16_t LE_SIGNAL_REJECT_INVALID_CID = 0x0002;

// The commands of LE credit-based connections on the LE signalling channel
// (le/zb_le_signal.h). Until it is installed every send answers 103.
struct ZB_L2CAP_LE_SIGNALLING {
    ZB_STATUS (*sendConnectReq)(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t spsm,
                                uint16_t sourceCid, uint16_t mtu, uint16_t mps, uint16_t initialCredits);
    ZB_STATUS (*sendConnectRsp)(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t destinationCid,
                                uint16_t mtu, uint16_t mps, uint16_t initialCredits, uint16_t result);
    ZB_STATUS (*sendCommandReject)(ZB_HCI_CONNECTION* connection, uint16_t reason, uint16_t mtu,
                                   uint16_t localCid, uint16_t remoteCid, uint8_t identifier);
    ZB_STATUS (*sendDisconnectReq)(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t sourceCid,
                                   uint16_t destinationCid);
    ZB_STATUS (*sendDisconnectRsp)(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t destinationCid,
                                   uint16_t sourceCid);
    ZB_STATUS (*sendFlowControlCredit)(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t cid,
                                       uint16_t credits);
};
void ZB_L2CAP_SetLeSignalling(const ZB_L2CAP_LE_SIGNALLING* signalling);
// The installed table, or the one of no LE signalling channel.
const ZB_L2CAP_LE_SIGNALLING& ZB_L2CAP_LeSignalling(void);
