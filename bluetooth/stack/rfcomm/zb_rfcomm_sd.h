// RFCOMM server-channel discovery: finds the RFCOMM server channel of a
// service on a remote device through the SDP client, with the record's
// service name and description. One query at a time. Stack thread, stack
// lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_RFCOMM_SD_QUERY {
    uint8_t address[6]; // first: the record can stand for an address
    uint32_t uuid32;    // 16- or 32-bit service class UUID; 0 with uuid128
    const uint8_t* uuid128; // data-element storage form of a 128-bit UUID
    char serviceName[40];
    char serviceDescription[100];
    uint32_t serverChannel;
    uint32_t status;
};

typedef void (*ZB_RFCOMM_SD_COMPLETE_CB)(ZB_RFCOMM_SD_QUERY* query, ZB_STATUS status);

// 101 without record, completion or UUID; 924 while a query runs; 106 out
// of memory; else the SDP client's connect status (nothing stays allocated).
// The completion is called exactly once per accepted query, after the SDP
// connection has closed.
ZB_STATUS ZB_RFCOMM_SD_Query(ZB_RFCOMM_SD_QUERY* query, uint8_t connectionRetries,
                             ZB_RFCOMM_SD_COMPLETE_CB completion);
bool ZB_RFCOMM_SD_IsQueryRunning(void);
// Stack termination (from ZB_RFCOMM_Terminate): a running query is dropped
// without its completion, and the next query may start.
void ZB_RFCOMM_SD_Terminate(void);

// How discovery reaches the SDP client; tests replace it.
struct ZB_DataElement;
typedef void (*ZB_RFCOMM_SD_CONNECT_CB)(ZB_STATUS status);
typedef void (*ZB_RFCOMM_SD_DISCONNECT_CB)(ZB_STATUS reason);
typedef void (*ZB_RFCOMM_SD_RESPONSE_CB)(const void* result, uint16_t value, ZB_STATUS status);
struct ZB_RFCOMM_SD_SDP_OPS {
    ZB_STATUS (*connect)(ZB_RFCOMM_SD_CONNECT_CB connectCb, ZB_RFCOMM_SD_DISCONNECT_CB disconnectCb,
                         const uint8_t* address);
    ZB_STATUS (*disconnect)(void);
    ZB_STATUS (*searchAttributes)(ZB_RFCOMM_SD_RESPONSE_CB responseCb, const ZB_DataElement* pattern,
                                  const ZB_DataElement* attributeIdList);
    ZB_STATUS (*continueRequest)(void);
    ZB_STATUS (*cancelRequest)(void);
};
// Null restores the SDP client.
void ZB_RFCOMM_SD_SetSdpOpsForTesting(const ZB_RFCOMM_SD_SDP_OPS* ops);
