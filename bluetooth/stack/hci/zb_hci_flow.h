// HCI data flow control: outgoing ACL and LE data within the controller's
// buffer credits (per pool and per link), SCO one packet at a time, links of
// an external transport with its own credits, the Number Of Completed
// Packets event, framing checks of received ACL and SCO data, host-side
// receive flow control and the receive power hold.
//
// All state lives on the stack thread under the stack lock, except the
// three published ready flags, which L2CAP's transmit thread reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

struct ZB_HCI_CONNECTION;
struct ZB_MBUF;

// Link kinds passed to readyToSend.
inline constexpr uint8_t ZB_HCIFLOW_LINK_ACL = 1;
inline constexpr uint8_t ZB_HCIFLOW_LINK_LE = 3;
inline constexpr uint8_t ZB_HCIFLOW_LINK_OTHER = 5;

// Packet-boundary types of ZB_HCIAPI_WriteAclData.
inline constexpr uint8_t ZB_HCIFLOW_PB_FIRST_NON_FLUSHABLE = 0;
inline constexpr uint8_t ZB_HCIFLOW_PB_CONTINUING = 1;
inline constexpr uint8_t ZB_HCIFLOW_PB_FIRST_FLUSHABLE = 2;  // LE: complete
// Broadcast kinds of ZB_HCIAPI_WriteAclData.
inline constexpr uint8_t ZB_HCIFLOW_BC_POINT_TO_POINT = 0;
inline constexpr uint8_t ZB_HCIFLOW_BC_ACTIVE = 1;
inline constexpr uint8_t ZB_HCIFLOW_BC_PICONET = 2;

// Pools of ZB_HCIFlow_GetFreeBuffers.
inline constexpr uint8_t ZB_HCIFLOW_POOL_ACL = 0;
inline constexpr uint8_t ZB_HCIFLOW_POOL_SCO = 1;
inline constexpr uint8_t ZB_HCIFLOW_POOL_LE = 2;

// ZB_HCIFlow_LinkKindOfHandle answers ZB_HCIFLOW_KIND_* (transport/zb_transport.h,
// whose transports ask it).

// Send function of an external transport: (handle, 1 for a first
// non-flushable packet else 0, payload chain, length) -> 0 accepted,
// 625 written at once, or a failure.
using ZB_HCIFlow_ExternalSend = ZB_STATUS (*)(uint16_t handle, uint8_t first, ZB_MBUF* data,
                                              uint16_t length);

struct ZB_HCIFLOW_EXTERNAL {
    uint16_t totalCredits;
    uint16_t freeCredits;
    uint16_t maxPacketLength;
    uint8_t ready;
    uint8_t transportId;
    ZB_HCIFlow_ExternalSend send;
};

struct ZB_HCIFLOW_RX {
    uint16_t lmHandle;               // handle of the last packet counted
    uint16_t numOutstandingReceives;
    uint8_t flowIsPaused;
};

using ZB_HCIFlow_DrainFunc = void (*)(ZB_HCI_CONNECTION* connection);

struct HciFlow {
    uint8_t sharedACLandLEbuffers;
    uint8_t firstFamily;
    uint16_t totalNumOutstandingTransmits;
    uint16_t sniffPacketsOutstanding;
    uint16_t needScoBuffers;
    uint16_t totalNumAclSlots, curNumAclSlotsAvail;
    uint16_t MaxAclDataPacketSize;
    uint8_t aclTransportReady;
    uint16_t totalNumScoSlots;
    uint16_t MaxScoDataPacketSize;
    uint8_t scoTransportReady;
    uint16_t totalNumLeSlots, curNumLeSlotsAvail;
    uint16_t MaxLeDataPacketSize;
    uint8_t leTransportReady;
    ZB_HCIFLOW_EXTERNAL external;
    uint8_t numExternalTransports;  // 0 or 1
    ZB_HCI_CONNECTION* drainWatch;
    ZB_HCIFlow_DrainFunc drainFunc;
    ZB_HCIFLOW_RX aclRx, scoRx, leRx;
    uint32_t powerHoldTimer;        // dispatcher handle, 0 when not armed
    uint32_t powerHoldCount;        // ACL packets since the timer was armed
    uint8_t powerHoldTaken;
};

// Published: data of a kind may be sent now.
extern std::atomic<uint8_t> _ZB_HCIAPI_ReadyToTransmitOther;
extern std::atomic<uint8_t> _ZB_HCIAPI_ReadyToTransmitAcl;
extern std::atomic<uint8_t> _ZB_HCIAPI_ReadyToTransmitLe;
// When set, packets outstanding after the last link is gone are a failed check.
extern uint8_t gAssertOnControllerFlowPRoblems;

// ---- Set-up -------------------------------------------------------------------------------
ZB_STATUS ZB_HCIFlow_Init(uint16_t aclLength, uint16_t scoLength, uint16_t leLength,
                          uint16_t aclSlots, uint16_t scoSlots, uint16_t leSlots, uint8_t shared);
void ZB_HCIFlow_Reset(void);
void ZB_HCIFlow_Terminate(void);
void ZB_HCIFlow_RegisterExternalTransport(uint8_t transportId, uint16_t credits,
                                          uint16_t maxPacketLength, ZB_HCIFlow_ExternalSend send);
void ZB_HCIFlow_SetFirstFamilyFlag(uint8_t flag);
uint8_t ZB_HCIFlow_IsFirstFamily(void);
void ZB_HCIFlow_EnableAssertOnFlowProblems(void);

// ---- Transmit -----------------------------------------------------------------------------
ZB_STATUS ZB_HCIAPI_WriteAclData(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary,
                                 ZB_MBUF* data, uint8_t broadcast);
ZB_STATUS ZB_HCIFlow_WriteAclRaw(ZB_HCI_CONNECTION* connection, ZB_MBUF* data, uint16_t length);
ZB_STATUS ZB_HCIFlow_WriteScoData(ZB_HCI_CONNECTION* connection, const uint8_t* bytes,
                                  uint16_t length, uint8_t wantSynchronous);
ZB_STATUS ZB_HCIFlow_AclPacketSent(ZB_STATUS status);
ZB_STATUS ZB_HCIFlow_ScoPacketSent(ZB_STATUS status);

// ---- Completion ---------------------------------------------------------------------------
// The whole event (code, length, parameters) as received.
ZB_STATUS ZB_HCIFlow_NumCompletedPackets(const uint8_t* bytes, uint16_t length);
void ZB_HCIFlow_CompletePackets(ZB_HCI_CONNECTION* connection, uint16_t count);
void ZB_HCIFlow_ConnectionAdded(ZB_HCI_CONNECTION* connection);
void ZB_HCIFlow_ConnectionRemoved(ZB_HCI_CONNECTION* connection);
void ZB_HCIFlow_SetDrainedCallback(ZB_HCI_CONNECTION* connection, ZB_HCIFlow_DrainFunc function,
                                   uint8_t enable);

// ---- Receive ------------------------------------------------------------------------------
// Whole packets (header first) as received.
ZB_STATUS ZB_HCIFlow_AclFrame(const uint8_t* bytes, uint16_t length);
ZB_STATUS ZB_HCIFlow_ScoFrame(const uint8_t* bytes, uint16_t length);
uint8_t ZB_HCIFlow_LinkKindOfHandle(uint16_t handleWord);

// ---- Queries ------------------------------------------------------------------------------
uint16_t ZB_HCIAPI_GetTotalNumAclBuffers(void);
uint16_t ZB_HCIAPI_GetTotalNumLeBuffers(void);
uint16_t ZB_HCIAPI_GetTotalNumScoBuffers(void);
bool ZB_HCIAPI_ReadyToTransmitSco(void);
ZB_STATUS ZB_HCIFlow_GetMaxAclLength(uint16_t* length);
// The controller's ACL data packet length; 103 before initialisation.
ZB_STATUS ZB_HCIAPI_GetAclDataPacketLength(uint16_t* length);
ZB_STATUS ZB_HCIFlow_GetMaxScoLength(uint8_t* length);
uint16_t ZB_HCIFlow_MaxAclLength(void);
uint16_t ZB_HCIFlow_GetPacketsInController(const ZB_HCI_CONNECTION* connection);
uint16_t ZB_HCIFlow_GetFreeBuffers(uint8_t pool);
uint16_t ZB_HCIFlow_NeedScoBuffers(void);
// The ACL buffers held back from data while voice needs them: the SCO
// reserve holds two, counted as the voice buffer and the spare.
bool ZB_HCIFlow_IsVoiceBufferReserved(void);
bool ZB_HCIFlow_IsSpareBufferReserved(void);
// LE packets in the controller over all LE links not disconnected.
uint32_t ZB_HCIFlow_GetLeOutstanding(void);

// ---- SCO reserve --------------------------------------------------------------------------
void ZB_HCIFlow_ReserveForSco(void);
void ZB_HCIFlow_ReleaseScoReserve(void);
bool ZB_HCIFlow_AclHasRoom(void);

// ---- Dump and tests -----------------------------------------------------------------------
void ZB_HCIFlow_Dump(void);
const HciFlow* ZB_HCIFlow_GetState(void);
