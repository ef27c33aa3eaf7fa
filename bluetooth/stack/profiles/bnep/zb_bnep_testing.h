// BNEP's second public header, its test seams (for BNEP's and PAN's tests,
// fuzz target and benchmark, and PAN's own seams): records made as if their
// channel had opened (no L2CAP signalling), the channel events L2CAP would
// deliver, and a look at every frame handed to L2CAP.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/bnep/bnep.h"

// Sees each frame as it is handed to L2CAP (flattened; valid during the call).
typedef void (*ZB_BNEP_WRITE_OBSERVER)(uint16_t handle, const uint8_t* frame, uint16_t length);
void ZB_BNEP_SetWriteObserverForTesting(ZB_BNEP_WRITE_OBSERVER observer);
// An open record on `cid` (0 when the table is full or the address known).
uint16_t ZB_BNEP_OpenForTesting(const uint8_t* address, uint16_t cid, uint16_t localUuid, uint16_t remoteUuid,
                                const ZB_BNEP_CALLBACKS* callbacks);
// An incoming record whose channel just opened: waiting for the set-up request.
uint16_t ZB_BNEP_WaitSetupForTesting(const uint8_t* address, uint16_t cid);
// An outgoing record whose channel `cid` is being opened (state 2); its
// channel event then sends the set-up request.
uint16_t ZB_BNEP_ConnectForTesting(const uint8_t* address, uint16_t cid, uint16_t localUuid, uint16_t remoteUuid,
                                   ZB_BNEP_CONNECT_CFM connectCfm, const ZB_BNEP_CALLBACKS* callbacks);
void ZB_BNEP_ConnectIndForTesting(uint16_t psm, const uint8_t* address, uint16_t cid);
void ZB_BNEP_ChannelEventForTesting(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void ZB_BNEP_ChannelClosedForTesting(uint16_t cid, ZB_STATUS reason);
void ZB_BNEP_ReceiveForTesting(uint16_t cid, const uint8_t* data, uint16_t length);
// A control message as it is (control type first) on an open record, as a
// peer that sends filter requests would: "> 0" once handed on.
ZB_STATUS ZB_BNEP_SendControlForTesting(uint16_t handle, const uint8_t* message, uint16_t length);
