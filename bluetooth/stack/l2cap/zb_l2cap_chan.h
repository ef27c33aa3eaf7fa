// L2CAP channel table and channel manager: the single store of channel
// state. Every endpoint (fixed, dynamic classic, LE credit-based, companion
// link) is one record found by its local CID. All functions run on the stack
// thread with the stack lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;   // HCI connection record (owned by HCI)
struct ZB_MBUF;             // buffer chain (support library)
struct ZB_L2CAP_TX_QUEUE;   // transmit queue (zb_l2cap_txq.h)

// ---- Kinds and modes -------------------------------------------------------------

inline constexpr uint32_t ZB_L2CAP_CHANNEL_FREE = 0;
inline constexpr uint32_t ZB_L2CAP_CHANNEL_GROUP = 1; // reserved, never allocated
inline constexpr uint32_t ZB_L2CAP_CHANNEL_CO = 2;    // classic dynamic, or LE credit-based (mode 5)
inline constexpr uint32_t ZB_L2CAP_CHANNEL_FIXED = 3; // CID below 64
inline constexpr uint32_t ZB_L2CAP_CHANNEL_BRINDLE = 4; // dynamic, owned by the companion link

inline constexpr uint8_t ZB_L2CAP_MODE_BASIC = 0;
inline constexpr uint8_t ZB_L2CAP_MODE_RETRANSMIT = 1;
inline constexpr uint8_t ZB_L2CAP_MODE_FLOW_CONTROL = 2;
inline constexpr uint8_t ZB_L2CAP_MODE_ERTM = 3;
inline constexpr uint8_t ZB_L2CAP_MODE_STREAMING = 4;
inline constexpr uint8_t ZB_L2CAP_MODE_LE_CREDIT = 5;

// Fixed CIDs of the stack.
inline constexpr uint16_t ZB_L2CAP_CID_SIGNALLING = 0x0001;
inline constexpr uint16_t ZB_L2CAP_CID_CONNECTIONLESS = 0x0002;
inline constexpr uint16_t ZB_L2CAP_CID_ATT = 0x0004;
inline constexpr uint16_t ZB_L2CAP_CID_LE_SIGNALLING = 0x0005;
inline constexpr uint16_t ZB_L2CAP_CID_LE_SMP = 0x0006;
inline constexpr uint16_t ZB_L2CAP_CID_DYNAMIC_FIRST = 0x0040; // below: fixed
inline constexpr uint16_t ZB_L2CAP_CID_CLASSIC_FIRST = 0x0100; // generation 1, index 0

// Defaults of a new dynamic channel.
inline constexpr uint16_t ZB_L2CAP_DEFAULT_IN_MTU = 1024;
inline constexpr uint16_t ZB_L2CAP_DEFAULT_OUT_MTU = 672;
inline constexpr uint16_t ZB_L2CAP_DEFAULT_FIXED_MTU = 672;
inline constexpr uint16_t ZB_L2CAP_FLUSH_TIMEOUT_INFINITE = 0xFFFF;
inline constexpr uint16_t ZB_L2CAP_DEFAULT_LINK_TIMEOUT = 5000;
inline constexpr uint16_t ZB_L2CAP_LINK_TIMEOUT_NONE = 0xFFFE;
inline constexpr uint16_t ZB_L2CAP_MIN_MTU = 48;
inline constexpr uint32_t ZB_L2CAP_NO_SERVICE_INTERVAL = 0xFFFFFFFF;

// Default and largest table size (the CID scheme keeps the index in 8 bits;
// LE credit-based CIDs 0x40 + index need at most 64 records).
inline constexpr uint32_t ZB_L2CAP_DEFAULT_CHANNEL_COUNT = 64;
inline constexpr uint32_t ZB_L2CAP_MAX_CHANNEL_COUNT = 256;
inline constexpr uint32_t ZB_L2CAP_MAX_LE_CHANNEL_COUNT = 64;

// Fixed-part link mask.
inline constexpr uint8_t ZB_L2CAP_LINK_MASK_ACL = 0x01;
inline constexpr uint8_t ZB_L2CAP_LINK_MASK_LE = 0x02;

// ---- Owner callbacks -----------------------------------------------------------------

typedef void (*ZB_L2CAP_WRITE_COMPLETE_CB)(uint16_t cid, ZB_MBUF* buffer, uint16_t length,
                                           ZB_STATUS status);
typedef void (*ZB_L2CAP_RECEIVE_CB)(uint16_t cid, const uint8_t* data, uint16_t length);
typedef void (*ZB_L2CAP_RECEIVE_EX_CB)(uint16_t cid, const uint8_t* data, uint16_t length,
                                       void* extra);
typedef void (*ZB_L2CAP_FLUSH_CB)(uint16_t cid);
typedef void (*ZB_L2CAP_DISCONNECT_CB)(uint16_t cid, ZB_STATUS reason);
typedef void (*ZB_L2CAP_CONNECT_COMPLETE_CB)(uint16_t cid, uint16_t inMtu, uint16_t outMtu,
                                             ZB_STATUS status);
typedef void (*ZB_L2CAP_FIXED_RECEIVE_CB)(ZB_HCI_CONNECTION* connection, const uint8_t* data,
                                          uint16_t length);
// Told, on the stack thread, that a PDU carrying the hook has been handed to
// the controller on `connection`.
typedef void (*ZB_L2CAP_TRANSMIT_HOOK)(ZB_HCI_CONNECTION* connection);

// ---- Records ---------------------------------------------------------------------------

// Security requirement handed to the security and policy managers: the
// channel's service UUID as the policy manager takes it (a data element's
// header in word 0, a 16- or 32-bit value in word 1), or all zero for a
// channel that names no service and so asks no security level.
struct ZB_L2CAP_SECURITY_REQUIREMENT {
    uint32_t words[2];
};
// The requirement naming a service; the security database says which
// level it needs on each device.
inline constexpr ZB_L2CAP_SECURITY_REQUIREMENT ZB_L2CAP_ServiceRequirement(uint32_t uuid) {
    return {{ZB_POLICYMGR_RequirementHeader(uuid > 0xFFFF ? 4 : 2), uuid}};
}

// Values of a retransmission mode. Defined here because the channel record
// holds three of them by value; the mode layer (zb_l2cap_modes.h) owns their
// meaning.
struct ZB_L2CAP_PARAM_SET {
    uint8_t txWindow;
    uint8_t maxTransmit;
    uint16_t retransmissionTimeout; // ms
    uint16_t monitorTimeout;        // ms
    uint16_t maxPduSize;
    uint16_t reserved; // copied along, never read
};

struct ZB_L2CAP_DYNAMIC_INFO {
    ZB_HCI_CONNECTION* connection; // null until known
    uint16_t remoteCid;
    uint8_t address[6];
    uint8_t state;
    uint8_t closed;
    ZB_STATUS closeReason;
    uint8_t incoming;
    uint8_t connectPhase;
    uint8_t localConfig;
    uint8_t remoteConfig;
    uint8_t identifier;
    uint8_t peerIdentifier;
    uint8_t reconnectTried;
    uint8_t mtuSent;
    uint16_t outMtu;
    uint16_t remoteFlushTimeout;
    uint16_t inMtu;
    uint16_t outFlushTimeout;
    uint16_t linkTimeout;
    // Mode state (zb_l2cap_modes.h).
    ZB_L2CAP_PARAM_SET ertmParams;
    uint8_t configuredMode;
    ZB_L2CAP_PARAM_SET localParams;
    uint8_t mode;
    uint8_t modeMandatory;
    ZB_L2CAP_PARAM_SET peerParams;
    uint8_t modeAttempts;
    uint8_t fcs;
    // The FCS options of our last Configuration Request and of the peer's,
    // each its value + 1 (0: that request had none); `fcs` follows from both.
    uint8_t fcsSent;
    uint8_t fcsReceived;
    uint32_t configTimer;   // dispatcher handle, 0 when not running
    uint32_t responseTimer; // dispatcher handle, 0 when not running
    ZB_L2CAP_DISCONNECT_CB disconnectCb;
    ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb;
    uint8_t typedAddress[7];
    void* modeContext; // ERTM state or LE credit record
};

struct ZB_L2CAP_FIXED_INFO {
    uint16_t mtu;
    uint16_t flushTimeout;
    uint8_t linkMask;
    uint8_t mode;
    ZB_L2CAP_FIXED_RECEIVE_CB receiveCb;
};

struct ZB_L2CAP_GROUP_INFO; // kind 1: never used in this system

struct ZB_L2CAP_CHANNEL {
    uint32_t kind;
    uint16_t cid;
    uint16_t psm; // PSM or SPSM; 0 for fixed channels
    ZB_L2CAP_WRITE_COMPLETE_CB writeCompleteCb; // null when no write is pending
    ZB_MBUF* pendingMbuf;
    uint16_t pendingLength;
    ZB_L2CAP_RECEIVE_CB receiveCb;
    ZB_L2CAP_RECEIVE_EX_CB receiveCbEx; // used instead of receiveCb when set
    uint8_t* reassemblyBuffer; // stack-zone memory, freed with the record
    const ZB_L2CAP_SECURITY_REQUIREMENT* securityRequirement;
    uint32_t policyHandle;
    uint32_t queueServiceInterval;
    uint32_t bytesWritten;
    uint32_t bytesReceived;
    uint32_t flushCount;
    ZB_L2CAP_TX_QUEUE* txQueue;
    ZB_L2CAP_GROUP_INFO* groupPart;
    ZB_L2CAP_DYNAMIC_INFO* dynamicPart;
    ZB_L2CAP_FIXED_INFO* fixedPart;
    uint64_t packetAttribute; // one-shot, cleared once handed to the queue
    ZB_L2CAP_FLUSH_CB flushCallback;
    // One-shot: handed to the next PDU written on the channel, called once
    // that PDU has been transmitted (the companion link's time sync).
    ZB_L2CAP_TRANSMIT_HOOK transmitHook;
};

// ---- Core operations -------------------------------------------------------------------

// 0, or 106 when the table cannot be allocated.
ZB_STATUS ZB_ChanMan_Init(void);
// Frees the table and every part still held (tests and stack termination).
void ZB_ChanMan_Shutdown(void);
bool ZB_ChanMan_IsInitialized(void);
uint32_t ZB_ChanMan_GetChannelCount(void);

// 0 or 404.
ZB_STATUS ZB_ChanMan_GetChannel(uint16_t cid, ZB_L2CAP_CHANNEL** out);
// 0 or 104 (table full).
ZB_STATUS ZB_ChanMan_AllocateChannel(uint32_t kind, ZB_L2CAP_CHANNEL** out, bool leRange);
// 0; 718 for link mask 0; 402 for a CID in use; 104 when full; a queue error.
ZB_STATUS ZB_ChanMan_AllocateFixedChannel(uint16_t cid, uint8_t linkMask, uint16_t queueLimit,
                                          uint8_t queuePriority, ZB_L2CAP_CHANNEL** out,
                                          ZB_L2CAP_FIXED_RECEIVE_CB receiveCb);
ZB_STATUS ZB_ChanMan_FreeChannel(ZB_L2CAP_CHANNEL* channel);

ZB_L2CAP_DYNAMIC_INFO* ZB_ChanMan_GetDynamicInfo(ZB_L2CAP_CHANNEL* channel);
ZB_L2CAP_FIXED_INFO* ZB_ChanMan_GetFixedInfo(ZB_L2CAP_CHANNEL* channel);
ZB_L2CAP_GROUP_INFO* ZB_ChanMan_GetGroupInfo(ZB_L2CAP_CHANNEL* channel);
// First record of the table (ZB_ChanMan_GetChannelCount records).
ZB_L2CAP_CHANNEL* ZB_ChanMan_GetChannelTable(void);

// ---- Lookups (first match in index order; 406 when none) -----------------------

ZB_STATUS ZB_ChanMan_FindChannelByIdentifier(ZB_HCI_CONNECTION* aclConnection,
                                             uint8_t identifier, ZB_L2CAP_CHANNEL** out);
ZB_STATUS ZB_ChanMan_FindLeChannelByIdentifier(ZB_HCI_CONNECTION* leConnection,
                                               uint8_t identifier, ZB_L2CAP_CHANNEL** out);
ZB_STATUS ZB_ChanMan_FindLeChannelByRemoteCid(uint16_t remoteCid,
                                              ZB_HCI_CONNECTION* leConnection,
                                              ZB_L2CAP_CHANNEL** out);
ZB_STATUS ZB_ChanMan_FindWaitingChannel(const uint8_t* address, ZB_L2CAP_CHANNEL** out);
// Null when none (or handle 0).
ZB_L2CAP_CHANNEL* ZB_ChanMan_FindChannelByPolicyHandle(uint32_t handle);

// ---- Accessors and small services ---------------------------------------------------

ZB_STATUS ZB_L2CAP_GetConnectionForCid(uint16_t cid, ZB_HCI_CONNECTION** out);
// 0 or 403.
ZB_STATUS ZB_L2CAP_GetRemoteAddress(uint16_t cid, uint8_t* address);
// The peer address of a dynamic channel, under the name the fast-connect
// users know it by.
inline ZB_STATUS ZB_L2CAP_GetChannelParams(uint16_t cid, uint8_t* address) {
    return ZB_L2CAP_GetRemoteAddress(cid, address);
}
// 0 or 404.
ZB_STATUS ZB_L2CAP_getL2CAPChannelInfo(uint16_t cid, uint16_t* psm, uint16_t* inMtu,
                                       uint8_t* configuredMode);
ZB_STATUS ZB_L2CAP_SetDisconnectCallback(uint16_t cid, ZB_L2CAP_DISCONNECT_CB callback);
// 0 or 403.
ZB_STATUS ZB_L2CAP_RegisterFlushCallback(uint16_t cid, ZB_L2CAP_FLUSH_CB callback);

bool ZB_ChanMan_HasFiniteFlushTimeout(const ZB_L2CAP_CHANNEL* channel);
// Largest MTU (inMtu when incoming, else outMtu) over the open dynamic and
// the fixed channels of the connection; never below 48.
uint16_t ZB_ChanMan_GetMaxMtu(const ZB_HCI_CONNECTION* connection, bool incoming);
void ZB_ChanMan_GetFixedChannelMap(uint8_t map[8]);
// Channels whose queue priority is above 10: answers how many lie on
// `connection`; *sameKindCount gets how many lie on connections of its kind.
uint32_t ZB_ChanMan_CountPriorityChannels(const ZB_HCI_CONNECTION* connection,
                                          uint32_t* sameKindCount);
uint32_t ZB_ChanMan_GetBrindleBytesReceived(void);
uint32_t ZB_ChanMan_GetBrindleBytesWritten(void);

// Statedump; nothing before initialisation.
void ZB_L2CAP_DumpChannels(void);
// The text of the channel dump ("L2CAP data dump:\n", one block per record
// in use, "%d channels in use\n").
struct ZB_VarString;
ZB_STATUS ZB_ChanMan_FormatChannels(ZB_VarString* out);
