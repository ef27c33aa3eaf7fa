// The companion link's public header: the signalling on the LE fixed
// channel 0x3A between two devices of the family (version exchange, the
// service exchange, pipes, time sync), the pipe statistics and idle check,
// and what the transport switch offers the companion link. Every function
// runs on the stack thread with the stack lock held; the module has no lock
// of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)
struct ZB_MBUF;           // buffer chain of the support library

// ---- Constants ------------------------------------------------------------------------

inline constexpr uint16_t BT_CL_SIGNALLING_CID = 0x3A;
inline constexpr uint8_t BT_CL_LOCAL_VERSION = 6;
inline constexpr size_t BT_CL_MAX_PEERS = 16;
inline constexpr size_t BT_CL_MAX_SERVICES = 24;
inline constexpr size_t BT_CL_MAX_NAME = 32;
inline constexpr uint8_t BT_CL_RESERVED_PRIORITY = 13;
inline constexpr uint16_t BT_CL_MTU = 2042;
inline constexpr uint16_t BT_CL_HDR_MTU = 2576;

// Opcodes.
inline constexpr uint8_t BT_CL_OP_SERVICES = 0x01;
inline constexpr uint8_t BT_CL_OP_COMMON = 0x02;
inline constexpr uint8_t BT_CL_OP_CREATE = 0x03;
inline constexpr uint8_t BT_CL_OP_ACCEPT = 0x04;
inline constexpr uint8_t BT_CL_OP_ADDED = 0x05;
inline constexpr uint8_t BT_CL_OP_REMOVED = 0x06;
inline constexpr uint8_t BT_CL_OP_REMOVE_CONFIRM = 0x07;
inline constexpr uint8_t BT_CL_OP_ERROR = 0x08;
inline constexpr uint8_t BT_CL_OP_VERSION = 0x09;
inline constexpr uint8_t BT_CL_OP_TIME_REQ = 0x70;
inline constexpr uint8_t BT_CL_OP_TIME_INFO = 0x71;
inline constexpr uint8_t BT_CL_OP_TIME_CORR = 0x72;

// Feature bits of VERSION.
inline constexpr uint32_t BT_CL_FEATURE_BASE = 0x01;
inline constexpr uint32_t BT_CL_FEATURE_SECURE_CONNECTIONS = 0x02;
inline constexpr uint32_t BT_CL_FEATURE_TS_TIMEOUT = 0x08;
inline constexpr uint32_t BT_CL_FEATURE_HDR = 0x10;

// Service types; a client fits a server, peer-to-peer fits peer-to-peer.
inline constexpr uint32_t BT_CL_SERVICE_CLIENT = 0;
inline constexpr uint32_t BT_CL_SERVICE_SERVER = 1;
inline constexpr uint32_t BT_CL_SERVICE_PEER_TO_PEER = 2;

// Channel entry states.
inline constexpr uint32_t BT_CL_SERVICE_STATE_IDLE = 0;
inline constexpr uint32_t BT_CL_SERVICE_STATE_READY = 1;
inline constexpr uint32_t BT_CL_SERVICE_STATE_REMOVE_START = 2;

// Reasons reported through the error metric.
inline constexpr uint32_t BT_CL_REASON_CHANNEL_ALLOCATION = 609;
inline constexpr uint32_t BT_CL_REASON_QUEUED_SEND = 753;
inline constexpr uint32_t BT_CL_REASON_ERROR_PDU = 2318;

// ---- Services and their callbacks -------------------------------------------------------

// The L2CAP receive callback of every pipe of a service: (pipe id, bytes, length).
typedef void (*BT_CL_DATA_RECEIVED_CB)(uint16_t pipeId, const uint8_t* data, uint16_t length);

struct BT_CL_ServiceCallbacks {
    void (*acceptPipe)(void); // kept for the registrant; never called here
    void (*pipeOpened)(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const uint8_t* name, uint8_t nameLength,
                       uint32_t serviceType, uint8_t priority);
    void (*pipeClosed)(uint16_t pipeId);
    BT_CL_DATA_RECEIVED_CB dataReceived;
    void (*unregistered)(const uint8_t* name, uint8_t nameLength, uint32_t serviceType);
};

// Write completion of BT_CL_SendData (the L2CAP one: pipe id, chain, length, status).
typedef void (*BT_CL_WRITE_COMPLETE_CB)(uint16_t pipeId, ZB_MBUF* buffer, uint16_t length, ZB_STATUS status);

// ---- Lifecycle and peers ------------------------------------------------------------------

ZB_STATUS BT_CL_Init(uint8_t peripheralSupport, uint8_t automaticPairing);
void BT_CL_Deinit(void);
void BT_CL_EnableBrindle(void);
ZB_STATUS BT_CL_StartPeer(ZB_HCI_CONNECTION* connection);
int32_t BT_CL_FindPeer(ZB_HCI_CONNECTION* connection);
int32_t BT_CL_AddPeer(ZB_HCI_CONNECTION* connection);
void BT_CL_RemovePeer(ZB_HCI_CONNECTION* connection);
bool BT_CL_IsValidConnection(ZB_HCI_CONNECTION* connection);
bool BT_CL_IsMaster(ZB_HCI_CONNECTION* connection);
bool BT_CL_IsEncrypted(ZB_HCI_CONNECTION* connection);
bool BT_CL_PeerSupportsHdr(ZB_HCI_CONNECTION* connection);
bool BT_CL_PeerRequiresTsTimeout(ZB_HCI_CONNECTION* connection);
uint32_t BT_CL_PeerCount(void);

// ---- Signalling ---------------------------------------------------------------------------

ZB_STATUS BT_CL_SendPdu(ZB_HCI_CONNECTION* connection, uint8_t* data, uint16_t length, uint8_t owned);
ZB_STATUS BT_CL_SendVersionInfo(ZB_HCI_CONNECTION* connection);
uint8_t BT_CL_GetLocalVersion(void);
// `identity`: the typed LE address with its 7 bytes in the opposite order (the type last).
ZB_STATUS BT_CL_GetPeerVersion(const uint8_t* identity, uint8_t* version);
bool BT_CL_IsPeerVersionKnown(ZB_HCI_CONNECTION* connection);
// The fixed channel's receive handler.
void BT_CL_ReceivePdu(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t size);
void BT_CL_DumpState(void);
void BT_CL_TraceState(void);

// ---- Pipes --------------------------------------------------------------------------------

ZB_STATUS BT_CL_RegisterService(const uint8_t* name, uint8_t nameLength, uint32_t serviceType, uint8_t priority,
                                uint8_t requiresEncryption, uint8_t unreliable, uint8_t keepsLinkActive,
                                const BT_CL_ServiceCallbacks* callbacks);
ZB_STATUS BT_CL_UnregisterService(const uint8_t* name, uint8_t nameLength, uint32_t serviceType, uint8_t priority);
ZB_STATUS BT_CL_SendData(BT_CL_WRITE_COMPLETE_CB completion, ZB_HCI_CONNECTION* connection, uint16_t pipeId,
                         uint8_t* data, uint16_t size, uint8_t owned);
void BT_CL_UpdateFlushTimeout(ZB_HCI_CONNECTION* connection, uint8_t upgraded);
void BT_CL_SetForceErtm(uint8_t flag);
ZB_STATUS BT_CL_FindPipe(uint16_t pipeId, int32_t* peerIndex, int32_t* channelIndex);
bool BT_CL_HasReservedPriorityService(void);

// ---- Time sync ----------------------------------------------------------------------------

// (connection, t1, m2, m1, correction in ns, GMT delta in seconds, context);
// each time value a {high, low} pair.
typedef void (*BT_CL_TIME_SYNC_CB)(ZB_HCI_CONNECTION* connection, const uint32_t t1[2], const uint32_t m2[2],
                                   const uint32_t m1[2], const uint32_t correction[2], int32_t gmtDelta,
                                   void* context);
ZB_STATUS BT_CL_RequestTimeInfo(ZB_HCI_CONNECTION* connection, BT_CL_TIME_SYNC_CB callback, void* context);
void BT_CL_SendTimeCorrection(ZB_HCI_CONNECTION* connection);
void BT_CL_DeassertPower(ZB_HCI_CONNECTION* connection);

// ---- Statistics and idle check ------------------------------------------------------------

inline constexpr size_t BT_CL_LINK_STATISTICS_LENGTH = 39;
void BT_CL_LogPipeStatistics(uint16_t pipeId);
// `report`: BT_CL_LINK_STATISTICS_LENGTH bytes.
ZB_STATUS BT_CL_ReportLinkStatistics(ZB_HCI_CONNECTION* connection, const uint8_t* report);
bool BT_CL_PipesIdle(ZB_HCI_CONNECTION* connection);

// ---- Queries for tests and dumps ------------------------------------------------------------

// A read-only view of one channel entry of a peer (false when out of range).
struct BT_CL_ChannelView {
    uint8_t name[BT_CL_MAX_NAME];
    uint32_t nameLength, serviceType, serviceId, localState, remoteState;
    uint16_t pipeId;
    uint8_t priority, pendingEncryption, useErtm, useFcs, keepsLinkActive;
    bool hasChannel;
};
uint32_t BT_CL_ChannelCount(int32_t peerIndex);
bool BT_CL_GetChannel(int32_t peerIndex, uint32_t channelIndex, BT_CL_ChannelView* out);
struct BT_CL_ServiceView {
    uint8_t name[BT_CL_MAX_NAME];
    uint8_t nameLength;
    uint32_t serviceType;
    uint16_t serviceId;
    uint8_t priority, requiresEncryption, unpublishing, useErtm, useFcs, unreliable, keepsLinkActive;
};
uint32_t BT_CL_ServiceCount(void);
bool BT_CL_GetService(uint32_t index, BT_CL_ServiceView* out);
// The peer's version and features (false without peer).
bool BT_CL_GetPeerInfo(ZB_HCI_CONNECTION* connection, uint8_t* version, uint32_t* features, bool* active,
                       bool* masterPendingVersion);
uint32_t BT_CL_GetLocalFeatures(void);

// ---- The transport switch as the companion link reaches it ------------------------------------

// The transport switch's error metric (connection or all ones, module id,
// reason, status); none until a switch registers one.
typedef void (*BT_TS_ERROR_METRIC_CB)(ZB_HCI_CONNECTION* connection, uint32_t module, uint32_t reason,
                                      ZB_STATUS status);
void BT_TS_SetErrorMetric(BT_TS_ERROR_METRIC_CB callback);
void BT_TS_ReportError(ZB_HCI_CONNECTION* connection, uint32_t module, uint32_t reason, ZB_STATUS status);
// What the companion link asks of the transport switch (bt_ts_*.cpp).
ZB_STATUS BT_TS_SetForceClassic(ZB_HCI_CONNECTION* connection, uint8_t on);
ZB_STATUS BT_TS_SetFlushTimeout(ZB_HCI_CONNECTION* connection, uint16_t milliseconds);
void BT_TS_TakeBufferAverages(ZB_HCI_CONNECTION* connection, uint32_t* classic, uint32_t* le);
int8_t BT_TS_GetLeRssi(uint32_t peerIndex);
void BT_TS_AddPipeTraffic(ZB_HCI_CONNECTION* connection, uint32_t txBytes, uint32_t rxBytes, uint32_t extra);
// One controller link-statistics report as the transport switch counts it
// (percentages 0..100, RSSI the low bytes of the report's signed fields).
struct BT_TS_LinkSample {
    uint8_t leMode, classicMode;
    uint32_t txBytes, rxBytes;
    uint16_t leCoex, classicCoex;
    uint8_t leTxPct, leRxPct;
    int8_t leRssi;
    uint8_t classicTxPct, classicRxPct;
    int8_t classicRssi;
    uint8_t reportKind;
};
void BT_TS_SetTransportMetrics(ZB_HCI_CONNECTION* connection, const BT_TS_LinkSample* sample);
void BT_TSAlgorithm_DataQueued(ZB_HCI_CONNECTION* connection, uint32_t bytes, uint8_t congested);
void BT_TSAlgorithm_CancelIdleTimers(void);
uint16_t BT_TS_GetAlternateLinkForPipe(uint16_t pipeId);
// L2CAP's hooks (installed at start-up), the stack dump section, and the
// controller's Brindle statistics record (40 bytes; its first 39 are the
// link-statistics report): the peer it names (-1 none), and its handling
// when classic is disabled.
ZB_STATUS BT_TS_ForceDisconnect(ZB_HCI_CONNECTION* connection);
void BT_TS_ChannelCreated(ZB_HCI_CONNECTION* connection);
void BT_TS_Dump(void);
inline constexpr size_t BT_TS_STATISTICS_LENGTH = 40;
int32_t BT_TS_FindStatisticsLink(const uint8_t* record);
void BT_TS_HandleStatistics(const uint8_t* record);
