// L2CAP signalling manager: the classic signalling channel (CID 0x0001) of
// every ACL link. Builds and sends every signalling command, parses every
// command received and hands channel requests to the connection manager
// (zb_l2cap_conn.h) and configuration (zb_l2cap_config.h), guards requests
// with response timers, and answers Echo and Information Requests itself.
// Echo and Information Requests the stack originates live in command
// trackers. The identifier counter and the channel response timer are
// zb_l2cap_init.h's. Stack thread, stack lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_L2CAP_CONFIG_PDU; // zb_l2cap_config.h

// ---- Command codes -------------------------------------------------------------------

inline constexpr uint8_t ZB_L2CAP_SIG_COMMAND_REJECT = 0x01;
inline constexpr uint8_t ZB_L2CAP_SIG_CONNECT_REQ = 0x02;
inline constexpr uint8_t ZB_L2CAP_SIG_CONNECT_RSP = 0x03;
inline constexpr uint8_t ZB_L2CAP_SIG_CONFIG_REQ = 0x04;
inline constexpr uint8_t ZB_L2CAP_SIG_CONFIG_RSP = 0x05;
inline constexpr uint8_t ZB_L2CAP_SIG_DISCONNECT_REQ = 0x06;
inline constexpr uint8_t ZB_L2CAP_SIG_DISCONNECT_RSP = 0x07;
inline constexpr uint8_t ZB_L2CAP_SIG_ECHO_REQ = 0x08;
inline constexpr uint8_t ZB_L2CAP_SIG_ECHO_RSP = 0x09;
inline constexpr uint8_t ZB_L2CAP_SIG_INFO_REQ = 0x0A;
inline constexpr uint8_t ZB_L2CAP_SIG_INFO_RSP = 0x0B;
inline constexpr uint8_t ZB_L2CAP_SIG_CREATE_CHANNEL_REQ = 0x0C;
inline constexpr uint8_t ZB_L2CAP_SIG_CREATE_CHANNEL_RSP = 0x0D;
inline constexpr uint8_t ZB_L2CAP_SIG_MOVE_CHANNEL_REQ = 0x0E;
inline constexpr uint8_t ZB_L2CAP_SIG_MOVE_CHANNEL_RSP = 0x0F;
inline constexpr uint8_t ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM = 0x10;
inline constexpr uint8_t ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM_RSP = 0x11;

// Command Reject reasons.
inline constexpr uint16_t ZB_L2CAP_REJECT_NOT_UNDERSTOOD = 0;
inline constexpr uint16_t ZB_L2CAP_REJECT_MTU_EXCEEDED = 1;
inline constexpr uint16_t ZB_L2CAP_REJECT_INVALID_CID = 2;

// Information Request types and results.
inline constexpr uint16_t ZB_L2CAP_INFO_CONNECTIONLESS_MTU = 1;
inline constexpr uint16_t ZB_L2CAP_INFO_EXTENDED_FEATURES = 2;
inline constexpr uint16_t ZB_L2CAP_INFO_FIXED_CHANNELS = 3;
inline constexpr uint16_t ZB_L2CAP_INFO_RESULT_SUCCESS = 0;
inline constexpr uint16_t ZB_L2CAP_INFO_RESULT_NOT_SUPPORTED = 1;

// Response times in dispatcher ticks of 100 ms.
inline constexpr uint16_t ZB_L2CAP_SIG_RESPONSE_TICKS = 60;           // 6 s
inline constexpr uint16_t ZB_L2CAP_SIG_EXTENDED_RESPONSE_TICKS = 600; // 60 s

// The send buffer: basic header, command header and at most 107 data bytes.
inline constexpr size_t ZB_L2CAP_SIG_MAX_DATA = 107;
inline constexpr size_t ZB_L2CAP_SIG_HEADER = 8;

// Echo data of this length or more goes to the echo hook when one is set.
inline constexpr uint16_t ZB_L2CAP_ECHO_HOOK_MIN = 24;
// Our Echo Responses carry at most this many data bytes.
inline constexpr uint16_t ZB_L2CAP_ECHO_MAX_REPLY = 44;
// Unrecognised configuration options we can collect from one request.
inline constexpr uint16_t ZB_L2CAP_MAX_UNKNOWN_OPTIONS = 93;

// ---- Command trackers ---------------------------------------------------------------------

// (address, context, requestData, requestLength, responseData, responseLength, status)
typedef void (*ZB_L2CAP_ECHO_CB)(const uint8_t* address, void* context, const uint8_t* requestData,
                                 uint16_t requestLength, const uint8_t* responseData,
                                 uint16_t responseLength, ZB_STATUS status);
// (address, context, infoType, data, length, status)
typedef void (*ZB_L2CAP_INFO_CB)(const uint8_t* address, void* context, uint16_t infoType,
                                 const uint8_t* data, uint16_t length, ZB_STATUS status);
// Takes over a received Echo Request of ZB_L2CAP_ECHO_HOOK_MIN or more data
// bytes: (signalling data as received, its total length, echo data length,
// identifier, connection). It answers, if at all, itself.
typedef void (*ZB_L2CAP_ECHO_HOOK)(const uint8_t* data, uint16_t totalLength, uint16_t echoLength,
                                   uint8_t identifier, ZB_HCI_CONNECTION* connection);

struct ZB_L2CAP_CMD_TRACKER {
    uint8_t code;       // 0x08 echo, 0x0A information
    uint8_t identifier;
    ZB_HCI_CONNECTION* connection; // once the ACL is up; holds one ACL reference
    void* context;
    uint32_t timer;     // dispatcher handle of the response timer
    uint8_t address[6];
    ZB_L2CAP_CMD_TRACKER* next;
    // echo
    ZB_L2CAP_ECHO_CB echoCb;
    uint8_t* data;      // stack-zone copy of the request data
    uint16_t dataLength;
    // information
    uint16_t infoType;
    ZB_L2CAP_INFO_CB infoCb;
};

// ---- Interfaces ------------------------------------------------------------------------------

// Receive entry for CID 0x0001 data (one basic-frame payload).
void ZB_SignalMan_Recv(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length);

// The one builder of every command the stack sends. Format letters, each
// taking its values from the variable arguments in order:
//   a  u16 (passed as unsigned)       c  u8 (passed as unsigned)
//   d  const uint8_t* and a count (unsigned): raw bytes
//   m  const uint16_t* MTU option, f  const uint16_t* flush time-out option,
//   s  const uint8_t* QoS service type option (null: option left out)
//   r  six pointers: const uint8_t* mode, txWindow, maxTransmit,
//      const uint16_t* retransmission time-out, monitor time-out, max PDU
//      size (mode null: option left out)
//   o  const uint8_t* FCS option
// identifierArg: the 8-bit identifier (an unsigned, so that the variable
// arguments follow a promoted type); 0 takes the next identifier. Requests that belong to a channel
// (0x02, 0x04, 0x06, with `channel`) arm its response timer and store the
// identifier first (104 without sending when the timer cannot be armed).
// 0 when queued; a queue or allocation failure otherwise; 101 for a
// command longer than the send buffer.
ZB_STATUS ZB_SignalMan_SendCommand(const char* format, uint8_t code, ZB_L2CAP_CHANNEL* channel,
                                   ZB_HCI_CONNECTION* connection, unsigned identifierArg, ...);
// Reason 2 carries (localCid, remoteCid), reason 1 the MTU, reason 0 nothing.
ZB_STATUS ZB_SignalMan_SendCommandReject(ZB_HCI_CONNECTION* connection, uint16_t reason, uint16_t mtu,
                                         uint16_t localCid, uint16_t remoteCid, uint8_t identifier);
// Configuration's requests and responses (code 0x04 or 0x05) through the
// builder; pdu->identifier 0 takes a new one.
ZB_STATUS ZB_SignalMan_SendConfigPdu(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_CONFIG_PDU* pdu);
// A finished PDU (basic header included) as a non-flushable one-cell chain
// queued for CID 0x0001; 412 counts as success (0).
ZB_STATUS ZB_SignalMan_SendPdu(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length);

// Cancels the channel's response timer and clears its handle.
void ZB_SignalMan_StopResponseTimer(ZB_L2CAP_CHANNEL* channel);

// Echo Request to a device: 101 without callback or address, 104 when no
// tracker can be allocated, the device manager's status when the ACL cannot
// be asked for. The request goes out once the ACL is up.
ZB_STATUS ZB_SignalMan_EchoRequest(ZB_L2CAP_ECHO_CB callback, void* context, const uint8_t* address,
                                   const uint8_t* data, uint16_t length);
// Information Request of `infoType` to a device; as above.
ZB_STATUS AllocCommandTracker(ZB_L2CAP_INFO_CB callback, void* context, const uint8_t* address,
                              uint16_t infoType);
// The device manager's answer to a tracker's ACL request.
void ZB_SignalMan_TrackerAclComplete(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl);
// Releases the tracker; a status other than 0 reaches its callback while an
// ACL record for its address exists.
void ZB_SignalMan_FreeTracker(ZB_L2CAP_CMD_TRACKER* tracker, ZB_STATUS status);
// Newest first; null when none.
ZB_L2CAP_CMD_TRACKER* ZB_SignalMan_GetTrackers(void);
// The link went down: its trackers go without callback (as their time-out
// would find no link), and their reference, which went with the link, is
// not given back through a record that is being released.
void ZB_SignalMan_LinkDown(ZB_HCI_CONNECTION* connection);

ZB_STATUS ZB_SignalMan_RegisterEchoHook(ZB_L2CAP_ECHO_HOOK hook);
void ZB_SignalMan_DeregisterEchoHook(void);

// ---- Test seams --------------------------------------------------------------------------------

// Every PDU ZB_SignalMan_SendPdu would queue goes to `hook` instead (answer:
// the send status); null restores the transmit queues.
typedef ZB_STATUS (*ZB_L2CAP_SIG_SEND_HOOK)(ZB_HCI_CONNECTION* connection, const uint8_t* pdu,
                                            uint16_t length);
void ZB_SignalMan_SetSendHookForTesting(ZB_L2CAP_SIG_SEND_HOOK hook);
