// The SDP client: queries the service records of one remote device at a time
// over L2CAP PSM 1, follows continuation states, checks every response, and
// hands attribute results over part by part as sequences of complete items.
// Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/support/support.h"

// Configuration module 52.
struct ZB_SdpClientConfig {
    uint16_t inMtu;              // 256: incoming MTU, also the attribute byte limit
    uint16_t requestBufferLimit; // 256
};
static_assert(sizeof(ZB_SdpClientConfig) == 4);

// Connect confirmation: 0 when the client is connected.
typedef void (*ZB_SDP_CONNECT_CB)(ZB_STATUS status);
// The client's connection is gone (the client is already released).
typedef void (*ZB_SDP_DISCONNECT_CB)(ZB_STATUS reason);
// Result of a request:
//   ServiceSearch: result = const uint32_t* handles, value = number of handles;
//   attribute requests: result = const ZB_DataElement* SEQ of complete items,
//     value = 1 while more is to come (continue with ZB_SDP_ContinueCurrentReq
//     or stop with ZB_SDP_CancelCurrentReq), 0 when the request has ended;
//   errors: result null, value 0, status non-zero.
// What `result` points to is the client's and is freed when the callback
// returns.
typedef void (*ZB_SDP_RESPONSE_CB)(const void* result, uint16_t value, ZB_STATUS status);

// Client states.
inline constexpr uint8_t ZB_SDP_CLIENT_CONNECTING = 0;
inline constexpr uint8_t ZB_SDP_CLIENT_IDLE = 1;
inline constexpr uint8_t ZB_SDP_CLIENT_REQUEST = 2;
inline constexpr uint8_t ZB_SDP_CLIENT_DISCONNECTING = 3;

// Request time-out in dispatcher ticks (7 s).
inline constexpr uint32_t ZB_SDP_REQUEST_TIMEOUT_TICKS = 70;

// 821 while a client exists; 106 out of memory; otherwise L2CAP's status of
// the connect (the connect confirmation follows on 0).
ZB_STATUS ZB_SDPClient_Connect(ZB_SDP_CONNECT_CB connectCb, ZB_SDP_DISCONNECT_CB disconnectCb,
                               const uint8_t* address);
// 810 without a client or while disconnecting.
ZB_STATUS ZB_SDPClient_Disconnect(void);

// 810 not connected, 817 a request in progress, 825 maximum 0, 106 out of
// memory, 816 request too long, 812 attribute IDs out of order, 101 for an ID
// list element that is not a UINT.
ZB_STATUS ZB_SDPClient_ServiceSearchRequest(ZB_SDP_RESPONSE_CB responseCb, uint16_t maxRecords,
                                            const ZB_DataElement* pattern);
ZB_STATUS ZB_SDPClient_ServiceAttributeRequest(ZB_SDP_RESPONSE_CB responseCb, uint32_t handle,
                                               const ZB_DataElement* attributeIdList);
ZB_STATUS ZB_SDPClient_ServiceSearchAttributeRequest(ZB_SDP_RESPONSE_CB responseCb,
                                                     const ZB_DataElement* pattern,
                                                     const ZB_DataElement* attributeIdList);
// After a partial attribute result: 810 not connected, 815 nothing to continue.
ZB_STATUS ZB_SDP_ContinueCurrentReq(void);
ZB_STATUS ZB_SDP_CancelCurrentReq(void);

// The client's state, or 0xFF when no client exists (dumps and tests).
uint8_t ZB_SDPClient_GetState(void);

// Stack termination: the client, whose channel ends with the stack, is
// dropped without callbacks, so that the next start can connect again.
void ZB_SDPClient_Terminate(void);

// How the client reaches L2CAP; tests replace it with a scripted peer.
struct ZB_SDPClient_L2CAP_OPS {
    ZB_STATUS (*connect)(const uint8_t* address, uint16_t inMtu, uint16_t* cid);
    ZB_STATUS (*disconnect)(uint16_t cid);
    ZB_STATUS (*write)(uint16_t cid, const uint8_t* buffer, uint16_t length);
};
// Null restores the real L2CAP.
void ZB_SDPClient_SetL2capOpsForTesting(const ZB_SDPClient_L2CAP_OPS* ops);

// L2CAP owner callbacks of the client's channel.
void ZB_SDPClient_ConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void ZB_SDPClient_DisconnectInd(uint16_t cid, ZB_STATUS reason);
void ZB_SDPClient_Receive(uint16_t cid, const uint8_t* data, uint16_t length);
