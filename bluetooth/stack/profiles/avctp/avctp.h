// AVCTP, the transport of the remote-control profile: profiles register by
// their 16-bit profile identifier (PID); one connection record per remote
// device, shared by the profiles through a reference count, carries a
// signalling channel (PSM 0x17) and an optional browsing channel (PSM 0x1B).
// Messages are cut to the channel's outgoing MTU and put together again on
// receipt. Stack thread, stack lock held; every call answers a ZB_STATUS and
// 408 means no profile is registered.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint16_t ZB_AVCTP_PSM_SIGNALLING = 0x17;
inline constexpr uint16_t ZB_AVCTP_PSM_BROWSING = 0x1B;
inline constexpr uint16_t ZB_AVCTP_PID_AVRCP = 0x110E;

inline constexpr uint8_t ZB_AVCTP_COMMAND = 1;
inline constexpr uint8_t ZB_AVCTP_RESPONSE = 2;

// Packet types in bits 3..2 of the header byte.
inline constexpr uint8_t ZB_AVCTP_PACKET_SINGLE = 0;
inline constexpr uint8_t ZB_AVCTP_PACKET_START = 1;
inline constexpr uint8_t ZB_AVCTP_PACKET_CONTINUE = 2;
inline constexpr uint8_t ZB_AVCTP_PACKET_END = 3;

typedef void (*ZB_AVCTP_CONNECT_IND)(const uint8_t* address);
typedef void (*ZB_AVCTP_CONNECT_CFM)(const uint8_t* address, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
typedef void (*ZB_AVCTP_DISCONNECT_IND)(const uint8_t* address, ZB_STATUS reason);
// (address, transaction label, message type, IPID flag, payload, length)
typedef void (*ZB_AVCTP_RECV_IND)(const uint8_t* address, uint8_t label, uint8_t type, uint8_t ipid,
                                  const uint8_t* payload, uint16_t length);
// (address, PID, label, type, payload, length, status)
typedef void (*ZB_AVCTP_SEND_CFM)(const uint8_t* address, uint16_t pid, uint8_t label, uint8_t type,
                                  uint8_t* payload, uint16_t length, ZB_STATUS status);

struct ZB_AVCTP_CALLBACKS {
    ZB_AVCTP_CONNECT_IND connectInd;
    ZB_AVCTP_CONNECT_CFM connectCfm;
    ZB_AVCTP_DISCONNECT_IND disconnectInd;
    ZB_AVCTP_RECV_IND recvInd;
    ZB_AVCTP_SEND_CFM sendCfm;
    ZB_AVCTP_CONNECT_CFM browseConnectCfm; // outgoing MTU minus 3
    ZB_AVCTP_DISCONNECT_IND browseDisconnectInd;
    ZB_AVCTP_RECV_IND browseRecvInd;
    ZB_AVCTP_SEND_CFM browseSendCfm;
};

// 104 when the module's state or the profile record cannot be allocated;
// 119 for a PID already registered; an L2CAP registration failure.
ZB_STATUS ZB_AVCTP_Register(uint16_t pid, const ZB_AVCTP_CALLBACKS* callbacks);
ZB_STATUS ZB_AVCTP_Deregister(uint16_t pid);
ZB_STATUS ZB_AVCTP_Connect(const uint8_t* address, uint16_t pid, const ZB_L2CAP_CONNECT_PARAMS* params,
                           uint8_t browsingWanted);
ZB_STATUS ZB_AVCTP_Accept(const uint8_t* address, uint8_t accept, uint8_t browsingWanted);
ZB_STATUS ZB_AVCTP_Disconnect(const uint8_t* address);
// The payload stays the caller's and comes back in sendCfm.
ZB_STATUS ZB_AVCTP_SendMessage(const uint8_t* address, uint16_t pid, uint8_t label, uint8_t type,
                               uint8_t* payload, uint16_t length);
// On success the payload (from ZB_Malloc) passes to this module, which frees
// it after browseSendCfm; on failure it stays the caller's.
ZB_STATUS ZB_AVCTP_SendBrowsingMessage(const uint8_t* address, uint16_t pid, uint8_t label, uint8_t type,
                                       uint8_t* payload, uint16_t length);
// Opens the browsing channel of a connected record: 133 when it exists.
ZB_STATUS ZB_AVCTP_ConnectBrowsing(const uint8_t* address, uint16_t pid);

// Fast connect: the signalling channel rebuilt without signalling; *cid
// holds the stored channel id on entry and the new one on return.
ZB_STATUS ZB_AVCTP_createAVRCPChannels(const uint8_t* address, const ZB_L2CAP_CONNECT_PARAMS* params, uint16_t* cid);
void ZB_AVCTP_SetFastConnectMTU(uint16_t cid, uint16_t inMtu, uint16_t outMtu);
void ZB_AVCTP_SetFastConnectBrowsingMTU(uint16_t cid, uint16_t mtu);
ZB_STATUS ZB_AVCTP_cleanFastConnectAVRCP(const uint8_t* address, uint16_t signallingCid, uint16_t browsingCid);

// Drops every profile and record without callbacks and gives the PSMs
// back (stack termination, and tests between stack runs).
void ZB_AVCTP_Shutdown(void);


// ---- Packet arithmetic (shared by sending and its tests) --------------------------------
// A message of `length` bytes on a channel of outgoing MTU `mtu`: how many
// packets it takes (1 when it fits a single packet); 0 when the count does
// not fit its byte or the MTU is too small to fragment.
uint32_t ZB_AVCTP_PacketCount(uint16_t length, uint16_t mtu);
// Payload bytes of packet `index` (0-based) of such a message.
uint16_t ZB_AVCTP_PacketPayload(uint16_t length, uint16_t mtu, uint32_t index);
