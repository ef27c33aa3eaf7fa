// L2CAP channel configuration of classic dynamic channels: the options our
// Configuration Request carries, the values accepted from the peer and the
// answer given, when a channel opens, reconfiguration of an open channel,
// the configuration timer, and the two link settings that follow from
// channel parameters (automatic flush time-out, link supervision
// time-out). The retransmission and flow control option itself is the mode
// layer's (zb_l2cap_modes.h). Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// Dynamic part `state` values used here.
inline constexpr uint8_t ZB_L2CAP_STATE_CONFIGURING = 3;
inline constexpr uint8_t ZB_L2CAP_STATE_OPEN = 4;
inline constexpr uint8_t ZB_L2CAP_STATE_RECONFIGURING = 5;
// `localConfig`
inline constexpr uint8_t ZB_L2CAP_LOCAL_CONFIG_NONE = 0;
inline constexpr uint8_t ZB_L2CAP_LOCAL_CONFIG_SENT = 2;
inline constexpr uint8_t ZB_L2CAP_LOCAL_CONFIG_DONE = 3;
// `remoteConfig`
inline constexpr uint8_t ZB_L2CAP_REMOTE_CONFIG_WAITING = 0;
inline constexpr uint8_t ZB_L2CAP_REMOTE_CONFIG_ANSWERING = 1;
inline constexpr uint8_t ZB_L2CAP_REMOTE_CONFIG_DONE = 3;

// Configuration results.
inline constexpr uint16_t ZB_L2CAP_CONFIG_RESULT_SUCCESS = 0;
inline constexpr uint16_t ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE = 1;
inline constexpr uint16_t ZB_L2CAP_CONFIG_RESULT_UNKNOWN_OPTIONS = 3;

// Present-option flags of a parsed Configuration Request.
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_MTU = 1u << 0;
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_FLUSH = 1u << 1;
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_QOS = 1u << 2;
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_FLOW = 1u << 3;
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_FCS = 1u << 4;
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_EXT_FLOW_SPEC = 1u << 5;
inline constexpr uint8_t ZB_L2CAP_CFG_HAS_EXT_WINDOW = 1u << 6;

// Option types on the wire.
inline constexpr uint8_t ZB_L2CAP_OPT_MTU = 0x01;
inline constexpr uint8_t ZB_L2CAP_OPT_FLUSH = 0x02;
inline constexpr uint8_t ZB_L2CAP_OPT_QOS = 0x03;
inline constexpr uint8_t ZB_L2CAP_OPT_FLOW = 0x04;
inline constexpr uint8_t ZB_L2CAP_OPT_FCS = 0x05;
inline constexpr uint8_t ZB_L2CAP_OPT_EXT_FLOW_SPEC = 0x06;
inline constexpr uint8_t ZB_L2CAP_OPT_EXT_WINDOW = 0x07;
inline constexpr uint8_t ZB_L2CAP_OPT_HINT = 0x80;

inline constexpr uint16_t ZB_L2CAP_MAX_RECEIVE_MTU = 2048; // stack's maximum receive MTU
inline constexpr uint8_t ZB_L2CAP_QOS_BEST_EFFORT = 1;

struct ZB_L2CAP_EXT_FLOW_SPEC {
    uint8_t identifier;
    uint8_t serviceType;
    uint16_t maxSduSize;
    uint32_t sduInterArrivalTime;
    uint32_t accessLatency;
    uint32_t flushTimeout;
};

// A Configuration Request as the signalling manager parsed it.
struct ZB_L2CAP_CONFIG_REQUEST {
    uint8_t present; // ZB_L2CAP_CFG_HAS_*
    uint16_t mtu;
    uint16_t flushTimeout;
    uint8_t qosServiceType;
    ZB_L2CAP_FLOW_OPTION flow;
    uint8_t fcs;
    ZB_L2CAP_EXT_FLOW_SPEC extFlowSpec;
    uint16_t extWindowSize;
};

// Decodes the options of a configuration packet (the bytes after the CID,
// flags and, for a response, result). 0, or 411 when an option runs past
// the end. Unrecognised options (and known ones shorter than their layout):
// hint set skipped; otherwise counted in *unknownCount (may be null) and
// skipped.
ZB_STATUS ZB_L2CAP_ParseConfigOptions(const uint8_t* data, uint16_t length,
                                      ZB_L2CAP_CONFIG_REQUEST* out, uint16_t* unknownCount);

// ---- Interfaces ---------------------------------------------------------------------------

// State 5 when it was 4, else 3; both config fields 0; the configuration
// timer armed (configTimer).
ZB_STATUS ZB_ConnectMan_StartConfig(ZB_L2CAP_CHANNEL* channel);
// Our Configuration Request. rfcOption and fcs may be null (none).
ZB_STATUS ConfigReqHelper(ZB_L2CAP_CHANNEL* channel, uint16_t inMtu, uint16_t flushTimeout,
                          uint16_t linkTimeout, const ZB_L2CAP_FLOW_OPTION* rfcOption,
                          const uint8_t* fcs);
// From the signalling manager.
void ZB_ConnectMan_RecvConfigReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t destinationCid,
                                 uint8_t continuation, const ZB_L2CAP_CONFIG_REQUEST* request);
// Option pointers are null when absent.
void ZB_ConnectMan_RecvConfigRsp(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t sourceCid,
                                 uint8_t continuation, const uint16_t* mtu, const uint8_t* qos,
                                 const uint16_t* flushTimeout, const ZB_L2CAP_FLOW_OPTION* rfcOption,
                                 const uint8_t* fcs, uint16_t result);
// Dispatcher function of the configuration timer; its argument is the u16 CID.
void ZB_ConnectMan_ConfigTimeout(ZB_DispatchArg* arg);
ZB_STATUS ZB_L2CAP_UpdateLinkSupervisionTimeout(ZB_HCI_CONNECTION* aclConnection);

// ---- Test seams -----------------------------------------------------------------------------

// What configuration hands the signalling manager: the command code (0x04
// request, 0x05 response), identifier (0: the signalling manager picks a
// new one), the peer's CID, flags, result (responses) and the options.
struct ZB_L2CAP_CONFIG_PDU {
    uint8_t code;
    uint8_t identifier;
    uint16_t remoteCid;
    uint16_t flags;
    uint16_t result;
    const uint16_t* mtu;
    const uint8_t* qosServiceType;
    const uint16_t* flushTimeout;
    const ZB_L2CAP_FLOW_OPTION* flow;
    const uint8_t* fcs;
};
// hook answers the send status; null restores the signalling manager.
using ZB_L2CAP_CONFIG_SEND_HOOK = ZB_STATUS (*)(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_CONFIG_PDU* pdu);
void ZB_ConnectMan_SetConfigSendHookForTesting(ZB_L2CAP_CONFIG_SEND_HOOK hook);
// Disconnections requested by configuration and the mode layers go here
// instead (cid, reason); null restores the connection manager.
using ZB_L2CAP_DISCONNECT_HOOK = void (*)(uint16_t cid, ZB_STATUS reason);
void ZB_ConnectMan_SetDisconnectHookForTesting(ZB_L2CAP_DISCONNECT_HOOK hook);
// Link supervision time-out writes (connection, slots); null restores the
// device manager's writer.
using ZB_L2CAP_LSTO_HOOK = ZB_STATUS (*)(ZB_HCI_CONNECTION* connection, uint16_t slots);
void ZB_L2CAP_SetLinkSupervisionHookForTesting(ZB_L2CAP_LSTO_HOOK hook);

// Disconnects a channel on behalf of configuration or the mode layers:
// 436 goes through ZB_L2CAP_Disconnect, any other reason through the
// connection manager's ZB_ConnectMan_SendDisconnect. Answers the status.
ZB_STATUS ZB_L2CAP_ConfigDisconnect(ZB_L2CAP_CHANNEL* channel, ZB_STATUS reason);
