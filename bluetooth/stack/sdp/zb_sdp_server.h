// The SDP server: answers ServiceSearch, ServiceAttribute and
// ServiceSearchAttribute requests on L2CAP PSM 1 from the local record
// database, with continuation, and everything else with error responses.
// Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

// Configuration module 53.
struct ZB_SdpServerConfig {
    uint8_t maxConnections; // 3; 0: the server counts as running but serves nothing
    uint8_t reserved;
    uint16_t maxResponse;   // 256: largest response PDU
    uint16_t inMtu;         // 256: incoming L2CAP MTU offered
};
static_assert(sizeof(ZB_SdpServerConfig) == 6);

// SDP PDU IDs.
inline constexpr uint8_t ZB_SDP_PDU_ERROR_RESPONSE = 0x01;
inline constexpr uint8_t ZB_SDP_PDU_SERVICE_SEARCH_REQUEST = 0x02;
inline constexpr uint8_t ZB_SDP_PDU_SERVICE_SEARCH_RESPONSE = 0x03;
inline constexpr uint8_t ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST = 0x04;
inline constexpr uint8_t ZB_SDP_PDU_SERVICE_ATTRIBUTE_RESPONSE = 0x05;
inline constexpr uint8_t ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_REQUEST = 0x06;
inline constexpr uint8_t ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_RESPONSE = 0x07;

// Decides whether a peer may connect: non-zero lets it in.
typedef uint8_t (*ZB_SDP_CONNECTION_FILTER)(const uint8_t* address, uint16_t cid);

// A configuration (deprecated) replaces module 53's record. 140 when already
// running; 127 without a module 53 record; 101 for a largest response of 15
// or less; 106 out of memory; otherwise the database's or L2CAP's status.
ZB_STATUS ZB_SDPServer_Init(const void* config);
// 103 before ZB_SDPServer_Init.
ZB_STATUS ZB_SDPServer_SetConnectionFilter(ZB_SDP_CONNECTION_FILTER filter);

// The answer to one request packet as the server composes it for a
// connection whose largest response is `maxResponse`: a response or an error
// response (ZB_Malloc'd into *response, the caller frees it with ZB_Free).
// 0 with a PDU; 0 with *response null when the packet is dropped (shorter
// than a header). The receive path and the fuzz target share it.
ZB_STATUS ZB_SDPServer_ComposeResponse(const uint8_t* request, uint16_t length, uint16_t maxResponse,
                                       uint8_t** response, uint16_t* responseLength);

// L2CAP owner callbacks of PSM 1.
void ZB_SDPServer_ConnectInd(uint16_t psm, const uint8_t* address, uint16_t cid);
void ZB_SDPServer_ConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void ZB_SDPServer_DisconnectInd(uint16_t cid, ZB_STATUS reason);
void ZB_SDPServer_Receive(uint16_t cid, const uint8_t* data, uint16_t length);
