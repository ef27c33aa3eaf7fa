// LE credit-based flow control: one credit record per mode 5 channel (in its
// `modeContext`), the credits both ways, the rule for returning credits to
// the peer and the reassembly of received SDUs from K-frames. The transmit
// queues ask for the credits left and spend one per K-frame sent. Stack
// thread, stack lock held; no lock of its own.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

// Most credits the peer may have granted us at once.
inline constexpr uint32_t LE_L2CAP_MAX_REMOTE_CREDITS = 65535;
// segmentsPerSdu from which the peer's PDU size is refused.
inline constexpr uint8_t LE_L2CAP_SEGMENTS_LIMIT = 16;
// The SDU length field at the start of an SDU's first K-frame.
inline constexpr uint16_t LE_L2CAP_SDU_LENGTH_SIZE = 2;

struct ZB_LE_CREDIT_STATE {
    uint32_t remoteCredits;   // K-frames we may still send
    uint32_t localCredits;    // granted to the peer, not used yet
    uint16_t pdusSinceReturn; // accepted K-frames since credits were last returned
    uint16_t creditThreshold; // 0: never returned automatically
    uint8_t segmentsPerSdu;   // K-frames for an SDU of outMtu
    uint8_t* reassemblyPacket; // SDU being reassembled; null between SDUs
    uint32_t currentPos;
    uint32_t sduSize;
};

// The channel's credit record, or null (none yet, or not a dynamic channel).
ZB_LE_CREDIT_STATE* LE_L2CAP_GetCreditState(ZB_L2CAP_CHANNEL* channel);

// After the peer's request or response is accepted (outMtu and the peer's
// PDU size stored). 104 when an SDU of outMtu needs 16 or more PDUs (the
// values are stored all the same), 106 when the record cannot be had, else 0.
ZB_STATUS LE_L2CAP_InitRemoteParams(ZB_L2CAP_CHANNEL* channel, uint16_t peerCredits);
// Before our request or response is sent. 0, 106 when the record cannot be had.
ZB_STATUS LE_L2CAP_InitLocalParams(ZB_L2CAP_CHANNEL* channel, uint16_t initialCredits,
                                   uint16_t creditThreshold);
uint32_t LE_L2CAP_GetLocalCredits(ZB_L2CAP_CHANNEL* channel);
uint32_t LE_L2CAP_GetRemoteCredits(ZB_L2CAP_CHANNEL* channel);
uint8_t LE_L2CAP_GetSegmentsPerSdu(ZB_L2CAP_CHANNEL* channel);
// One per K-frame handed to HCI. 101 (nothing changes) when n exceeds the
// credits left.
ZB_STATUS LE_L2CAP_ConsumeRemoteCredits(ZB_L2CAP_CHANNEL* channel, uint32_t n);
// An LE Flow Control Credit packet named the channel. 0 credits or a total
// above 65535 disconnect the channel (101); else the transmit queues are
// made ready and 0.
ZB_STATUS LE_L2CAP_IncreaseRemoteCredits(ZB_L2CAP_CHANNEL* channel, uint16_t credits);
// One K-frame of a mode 5 channel (basic header removed). A peer in breach
// is disconnected and the failure answered (408 without credit, 472, 106).
ZB_STATUS LE_L2CAP_Flow_RecvData(ZB_L2CAP_CHANNEL* channel, const uint8_t* data, uint16_t length);
// SDU reassembly of one K-frame; delivers a complete SDU to the owner.
ZB_STATUS LE_L2CAP_Flow_DataIndication(ZB_L2CAP_CHANNEL* channel, const uint8_t* data,
                                       uint16_t length);
// The owner hands the peer more credits. 404 without record, 403 for a
// channel that is not LE credit-based, the send's failure status, else 0.
ZB_STATUS LE_L2CAP_GrantCredits(uint16_t cid, uint16_t credits);
// Frees the reassembly buffer and the record; modeContext becomes null.
void LE_L2CAP_FreeParams(ZB_L2CAP_CHANNEL* channel);
