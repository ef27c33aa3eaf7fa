// LE advertising: the single set of the standard commands ("legacy"), or,
// on a first-family controller with multi-advertising, two instances through
// vendor commands (instance 1 always non-connectable, on its own
// non-resolvable address). GAP's start of one or two instances with the
// flags element, default intervals and the limited-discoverable timeout sits
// in front. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

inline constexpr uint8_t LE_ADV_MAX_INSTANCES = 2;
inline constexpr uint8_t LE_ADV_DATA_MAX = 31;
// Limited-discoverable advertising ends by itself after this many ticks (30 s).
inline constexpr uint16_t LE_ADV_LIMITED_TICKS = 300;

inline constexpr uint8_t LE_ADV_IDLE = 0;
inline constexpr uint8_t LE_ADV_STARTING = 1;
inline constexpr uint8_t LE_ADV_ADVERTISING = 2;
inline constexpr uint8_t LE_ADV_STOPPING = 3;

// (status, context, instance index)
using LE_AdvertisingCompleteCb = void (*)(ZB_STATUS status, void* context, uint8_t instance);
// (status, instance handles, count)
using LE_AdvertisingInstancesCb = void (*)(ZB_STATUS status, const uint8_t* handles, uint8_t count);

struct LE_AdvertisingRecord {
    LE_AdvertisingCompleteCb callback;
    void* context;
    uint16_t intervalMin, intervalMax;
    uint8_t type;
    uint8_t directAddress[7];
    uint8_t channelMap;
    uint8_t filterPolicy;
    uint8_t dataLength;
    uint8_t data[LE_ADV_DATA_MAX];
    uint8_t scanResponseLength;
    uint8_t scanResponse[LE_ADV_DATA_MAX];
    uint8_t state;
};
const LE_AdvertisingRecord* LE_GetAdvertisingRecord(uint8_t index);

struct LE_AdvertisingInstanceParams {
    uint8_t limited;
    uint8_t type;
    uint16_t interval; // 0: default; above 16383 the instance is skipped
    uint8_t includeTxPower;
    uint8_t data[LE_ADV_DATA_MAX];
    uint8_t dataLength;
    uint8_t scanResponse[LE_ADV_DATA_MAX];
    uint8_t scanResponseLength;
};

// ---- The advertising layer -------------------------------------------------------------------
ZB_STATUS LE_StartAdvertising(LE_AdvertisingCompleteCb callback, void* context, uint16_t intervalMin,
                              uint16_t intervalMax, uint8_t type, const uint8_t* directAddress, uint8_t channelMap,
                              uint8_t filterPolicy, uint8_t dataLength, const uint8_t* data,
                              uint8_t scanResponseLength, const uint8_t* scanResponse, uint8_t instance);
ZB_STATUS LE_StopAdvertising(void);
// whiteList: only when record 0 filters by the white list (policy 3).
ZB_STATUS LE_RestartAdvertising(uint8_t whiteList);
// A slave link came up: the controller stopped the set that accepted it.
void LE_AdvertisingStopped(void);
bool LE_IsConnectableAdvertising(void);
bool LE_IsAdvertising(void);
ZB_STATUS LE_CreateAdvertisingInstances(LE_AdvertisingInstancesCb callback, const uint8_t* typedAddr);
ZB_STATUS LE_RemoveAdvertisingInstances(void);
uint8_t LE_GetNumAdvertisingInstances(void);
// The vendor per-instance random address with that instance's handle.
ZB_STATUS LE_SetInstanceRandomAddress(uint8_t instance, const uint8_t* typedAddr);
// The second instance's own non-resolvable address (type 1 first).
const uint8_t* LE_GetNonConnectableAddress(void);
void LE_DumpAdvertisingState(void);
// Forgets every record and the instances without sending anything (LE stops, tests).
void LE_ResetAdvertisingState(void);

// ---- GAP's side -------------------------------------------------------------------------------
ZB_STATUS LE_InitMultipleAdvertising(const LE_AdvertisingInstanceParams* records, uint8_t count,
                                     const uint8_t* directAddress, LE_AdvertisingCompleteCb callback,
                                     void* context);
ZB_STATUS LE_GAP_StopAdvertising(void);
ZB_STATUS LE_GAP_StopAndFreeAdvertising(void);
ZB_STATUS LE_GAP_BuildAdvertisingData(const LE_AdvertisingInstanceParams* record, uint8_t* data, uint8_t* dataLength,
                                      uint8_t* scanResponse, uint8_t* scanResponseLength, uint8_t instance);
uint8_t LE_GAP_GetNumAdvertisingInstances(void);
// GAP's multi-advertising state back to a fresh request (address generation).
void LE_GAP_ResetMultiAdvertising(void);
