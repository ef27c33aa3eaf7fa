// L2CAP initialisation and the registries upper layers attach through: the
// PSM registry (classic PSMs and LE SPSMs), the fixed-channel information
// callbacks and the group receive table. Stack thread, stack lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

// Connect indication of a classic PSM: psm, peer address (6 bytes), local CID.
typedef void (*ZB_L2CAP_CONNECTION_IND)(uint16_t psm, const uint8_t* address, uint16_t cid);
// Connect indication of an LE SPSM: spsm, typed peer address (7 bytes), local CID.
typedef void (*LE_L2CAP_CONNECTION_IND)(uint16_t spsm, const uint8_t* typedAddress, uint16_t cid);
// A peer's fixed channel information arrived and its map holds `cid`.
typedef void (*ZB_L2CAP_FIXED_CHANNEL_INFO_CB)(const uint8_t* address, uint16_t cid);
// Connectionless data for a PSM.
typedef void (*ZB_L2CAP_GROUP_RECEIVE_CB)(uint16_t psm, const uint8_t* data, uint16_t length);

inline constexpr uint16_t ZB_L2CAP_PSM_SDP = 0x0001;
inline constexpr uint16_t ZB_L2CAP_PSM_RFCOMM = 0x0003;
inline constexpr uint16_t ZB_L2CAP_PSM_ATT = 0x001F;
// Range LE_L2CAP_AllocatePsm hands out from.
inline constexpr uint16_t LE_L2CAP_DYNAMIC_SPSM_FIRST = 0x00C0;
inline constexpr uint16_t LE_L2CAP_DYNAMIC_SPSM_LAST = 0x00FF;

inline constexpr size_t ZB_L2CAP_FIXED_CHANNEL_INFO_SLOTS = 3;

struct ZB_L2CAP_PSM_ENTRY {
    uint16_t psm; // 0: free
    ZB_L2CAP_CONNECTION_IND connectIndicationCb;
    LE_L2CAP_CONNECTION_IND leConnectIndicationCb;
    uint8_t isLe;
};

struct ZB_L2CAP_GROUP_ENTRY {
    uint16_t psm;
    ZB_L2CAP_GROUP_RECEIVE_CB callback;
};

// ---- Initialisation ------------------------------------------------------------------

// Configuration records are deprecated; pass nullptr. 0 at once when already
// initialised; 127 without a configuration record; otherwise the status of
// the first failing step.
ZB_STATUS ZB_L2CAP_Init(const void* config);
bool ZB_L2CAP_IsInitialized(void);
// Module 47's record, or null (a failed check) when none is installed.
const ZB_L2capConfig* ZB_L2CAP_GetConfig(void);
// Drops the registries and the channel table and clears the initialised
// flag, so a restarted stack starts from nothing.
void ZB_L2CAP_Shutdown(void);

// Bit 3 enhanced retransmission and bit 5 FCS as configured, always bits 7
// and 9; little-endian into `mask`. 0.
ZB_STATUS ZB_L2CAP_GetExtendedFeatureMask(uint8_t mask[4]);

// ---- Signalling identifiers and response timer -----------------------------------------
// The shared state the signalling manager (zb_l2cap_sig.*) builds on.

struct ZB_L2CAP_CHANNEL;
struct ZB_DispatchArg;

// Clears the identifier counter and the signalling manager's tracker list
// (ZB_SignalMan_ClearTrackers); 0.
ZB_STATUS ZB_SignalMan_Init(void);
// The next 8-bit identifier of a classic signalling request: after 255
// comes 1, never 0.
uint8_t ZB_SignalMan_NextIdentifier(void);
// Cancels the channel's response timer and arms it again for `ticks` of
// 100 ms (ZB_SignalMan_ResponseTimeout with the record as its argument);
// the dispatcher's status.
ZB_STATUS ZB_SignalMan_StartResponseTimer(ZB_L2CAP_CHANNEL* channel, uint16_t ticks);

// Defined by the signalling manager: drops every command tracker.
void ZB_SignalMan_ClearTrackers(void);
// Defined by the signalling manager: the response timer of a channel fired;
// arg->data holds the ZB_L2CAP_CHANNEL* the timer was armed for.
void ZB_SignalMan_ResponseTimeout(ZB_DispatchArg* arg);

// ---- PSM registry ----------------------------------------------------------------------

// Classic PSM: odd, bit 8 clear, else 482. 402 when registered (either
// kind), 104 when the registry is full.
ZB_STATUS ZB_L2CAP_Register(uint16_t psm, ZB_L2CAP_CONNECTION_IND connectIndicationCb);
// LE SPSM 0x01-0xFF, else 482.
ZB_STATUS LE_L2CAP_Register(uint16_t spsm, LE_L2CAP_CONNECTION_IND leConnectIndicationCb);
ZB_STATUS ZB_L2CAP_RegisterPsm(uint16_t psm, bool isLe, ZB_L2CAP_CONNECTION_IND classicCb,
                               LE_L2CAP_CONNECTION_IND leCb);
// First unregistered LE value from 0xC0 to 0xFF (not registered); 104 when none.
ZB_STATUS LE_L2CAP_AllocatePsm(uint16_t* spsm);
// 120 when not registered; 141 while a channel the peer opened on it is live.
ZB_STATUS ZB_L2CAP_Deregister(uint16_t psm);
ZB_STATUS LE_L2CAP_Deregister(uint16_t spsm);
ZB_STATUS ZB_L2CAP_DeregisterPsm(uint16_t psm, bool isLe);
// Hands a new incoming channel to its PSM's owner; 407 when none.
ZB_STATUS ZB_L2CAP_IndicateConnect(const uint8_t* address, uint16_t cid, uint16_t psm);
ZB_STATUS LE_L2CAP_IndicateConnect(const uint8_t* typedAddress, uint16_t cid, uint16_t spsm);
// The registration of `psm` of that kind, or null.
const ZB_L2CAP_PSM_ENTRY* ZB_L2CAP_FindPsm(uint16_t psm, bool isLe);

// ---- Fixed-channel information callbacks ----------------------------------------------

// Replaces an earlier slot of the same callback; 104 when all slots are taken.
ZB_STATUS ZB_ConnectMan_Register_FixedChannelInfo_callback(ZB_L2CAP_FIXED_CHANNEL_INFO_CB callback,
                                                           uint16_t cid);
// 404 when not registered.
ZB_STATUS ZB_ConnectMan_Deregister_FixedChannelInfo_callback(ZB_L2CAP_FIXED_CHANNEL_INFO_CB callback);
// Runs every slot whose CID is set in the peer's 8-byte fixed channel map.
void ZB_ConnectMan_NotifyFixedChannelInfo(const uint8_t* address, const uint8_t peerMap[8]);

// ---- Group receive table ---------------------------------------------------------------

// 0 or 106.
ZB_STATUS ZB_GroupMan_Init(void);
// The table (psmTableSize entries, *count receives the size); null before init.
ZB_L2CAP_GROUP_ENTRY* ZB_GroupMan_GetTable(uint16_t* count);
