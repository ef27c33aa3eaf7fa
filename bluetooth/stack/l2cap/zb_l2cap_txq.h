// L2CAP transmit queues: one queue per CID, kept in a ring ordered by
// priority, holding the frame descriptors writers hand over. Writers only
// queue; the scheduler (zb_l2cap_sched.h) takes frames out and sends them.
// Everything runs under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_L2CAP_CHANNEL;

inline constexpr uint8_t ZB_L2CAP_MAX_TX_QUEUES = 42;
inline constexpr uint8_t ZB_L2CAP_TX_MAX_PRIORITY = 19;
inline constexpr uint8_t ZB_L2CAP_TX_PROMOTED_PRIORITY = 10;
inline constexpr uint8_t ZB_L2CAP_TX_HIGH_PRIORITY = 10; // above: high-priority channel
inline constexpr uint32_t ZB_L2CAP_TX_NO_SERVICE_INTERVAL = 0xFFFFFFFF;
inline constexpr uint16_t ZB_L2CAP_TX_STALL_TICKS = 300; // 30 s

// Queues registered at start.
inline constexpr uint8_t ZB_L2CAP_SIGNALLING_QUEUE_DEPTH = 48;
inline constexpr uint8_t ZB_L2CAP_SIGNALLING_QUEUE_PRIORITY = 10;
inline constexpr uint8_t ZB_L2CAP_CONNECTIONLESS_QUEUE_DEPTH = 5;
inline constexpr uint8_t ZB_L2CAP_CONNECTIONLESS_QUEUE_PRIORITY = 1;
// Defaults other layers use for their channels.
inline constexpr uint8_t ZB_L2CAP_CO_QUEUE_DEPTH = 4;
inline constexpr uint8_t ZB_L2CAP_CO_QUEUE_PRIORITY = 5;
inline constexpr uint8_t ZB_L2CAP_LE_QUEUE_DEPTH = 15;
inline constexpr uint8_t ZB_L2CAP_LE_QUEUE_PRIORITY = 5;

// frameType
inline constexpr uint8_t ZB_L2CAP_FRAME_I = 0;
inline constexpr uint8_t ZB_L2CAP_FRAME_S = 1;
inline constexpr uint8_t ZB_L2CAP_FRAME_OTHER = 0xFF;

// sendState
inline constexpr uint32_t ZB_L2CAP_SEND_NONE = 0;
inline constexpr uint32_t ZB_L2CAP_SEND_FIRST_SENT = 1;
inline constexpr uint32_t ZB_L2CAP_SEND_DONE = 2;

// broadcastKind
inline constexpr uint32_t ZB_L2CAP_TX_POINT_TO_POINT = 0;
inline constexpr uint32_t ZB_L2CAP_TX_ACTIVE_BROADCAST = 1;
inline constexpr uint32_t ZB_L2CAP_TX_PICONET_BROADCAST = 2;

// packetPosition (SAR of an I-frame)
inline constexpr uint8_t ZB_L2CAP_SAR_UNSEGMENTED = 0;
inline constexpr uint8_t ZB_L2CAP_SAR_START = 1;
inline constexpr uint8_t ZB_L2CAP_SAR_END = 2;
inline constexpr uint8_t ZB_L2CAP_SAR_CONTINUATION = 3;

struct ZB_L2CAP_TX_FRAME {
    uint8_t frameType;
    uint8_t reliable;
    uint32_t sendState;
    ZB_HCI_CONNECTION* handle; // connection or broadcast record
    uint32_t broadcastKind;
    ZB_MBUF* mbuf;             // whole frame; I-frames: header chain built when taken
    uint8_t priority;
    uint8_t packetPosition;
    uint16_t totalSize;
    uint16_t cid;
    uint16_t txSequence;
    ZB_MBUF* payloadMBuf;      // I-frames: payload kept for retransmission
    uint8_t retryCount;
    uint64_t packetAttribute;
    uint8_t numbered;          // I-frames: txSequence given (when first taken for sending)
    uint8_t copyInBlock;       // non-zero: the queued copy (mbuf, or payloadMBuf of an I-frame) is in this block
    ZB_L2CAP_TRANSMIT_HOOK transmitHook; // called once the frame went to the controller
};

struct ZB_L2CAP_TX_QUEUE;

using ZB_L2CAP_STALL_CB = void (*)(uint16_t cid);
using ZB_L2CAP_READY_FOR_TX_FN = bool (*)(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs);
using ZB_L2CAP_PACKET_SENT_FN = void (*)(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME* frame);

struct ZB_L2CAP_TX_QUEUE {
    ZB_Queue* frames;  // I-frames on an enhanced-retransmission queue
    ZB_Queue* sFrames; // only when retransmitEnabled
    uint8_t retransmitEnabled;
    uint32_t queuedRetransmissions;
    uint16_t cid;
    uint8_t maxPackets;
    uint8_t priority;  // changed only by this module's registry and adjustments
    uint8_t transport; // always 0xFF, printed only
    uint8_t stalled;
    uint32_t stallTimer;
    ZB_L2CAP_STALL_CB stallCallback;
    uint64_t lastService;     // ms, monotonic
    uint64_t serviceInterval; // ms; 0xFFFFFFFF: none
    ZB_L2CAP_READY_FOR_TX_FN readyForTx;
    ZB_L2CAP_PACKET_SENT_FN packetSent;
    ZB_L2CAP_TX_QUEUE* nextQueue;
    ZB_L2CAP_TX_QUEUE* previousQueue;
};

// What a writer fills. The chain header is followed by room for three cells
// (ZB_MBUF_Cells relies on the cells following the header directly):
// ZB_MBUF_Init(&request.mbuf, 3).
struct ZB_L2CAP_TX_REQUEST {
    uint8_t reliable;
    ZB_HCI_CONNECTION* connection;
    uint32_t broadcastKind;
    uint16_t cid;
    uint8_t packetPosition;
    uint16_t totalSize;
    uint64_t packetAttribute;
    ZB_L2CAP_TRANSMIT_HOOK transmitHook;
    ZB_MBUF mbuf;
    ZB_MBUF_CELL cells[3];
};
static_assert(offsetof(ZB_L2CAP_TX_REQUEST, cells) ==
              offsetof(ZB_L2CAP_TX_REQUEST, mbuf) + sizeof(ZB_MBUF));

// The one queue system.
struct ZB_L2CAP_QUEUE_SYSTEM {
    uint8_t running;
    uint8_t nbQueues;
    ZB_L2CAP_TX_QUEUE* queues; // head of the ring
    ZB_Queue* fragmentedQueue; // frames whose first fragment went out
};
ZB_L2CAP_QUEUE_SYSTEM* BT_L2CAP_Queue_GetSystem(void);
// Whether a registered queue has a priority above ZB_L2CAP_TX_HIGH_PRIORITY.
bool BT_L2CAP_Queue_AnyHighPriority(void);

// ---- Registry --------------------------------------------------------------------------

// 104 at 42 queues, 119 for a CID that has one, 106 without memory, else 0.
ZB_STATUS BT_L2CAP_Queue_Register(uint16_t cid, uint8_t maxPackets, uint8_t priority,
                                  ZB_L2CAP_STALL_CB stallCallback, ZB_L2CAP_TX_QUEUE** queue,
                                  uint32_t serviceInterval);
ZB_STATUS BT_L2CAP_Queue_Deregister(uint16_t cid);
// Re-chooses the flavour after configuration; 404 without queue.
ZB_STATUS BT_L2CAP_Queue_SyncMode(uint16_t cid);
// Null when the CID has no queue.
ZB_L2CAP_TX_QUEUE* BT_L2CAP_Queue_Find(uint16_t cid);

// ---- Queuing ------------------------------------------------------------------------------

// 414 for a link that is not live or going down; otherwise as Enqueue.
ZB_STATUS BT_L2CAP_Queue_Send(ZB_L2CAP_TX_REQUEST* request, ZB_HCI_CONNECTION* connection,
                              uint32_t broadcastKind, uint16_t cid);
// 0 queued and now full, 412 queued with room left, 410 full (not queued),
// 404 no queue, 106 allocation failed.
ZB_STATUS BT_L2CAP_Queue_Enqueue(ZB_L2CAP_TX_REQUEST* request);
// 0, 509 on a queue without retransmission, 106.
ZB_STATUS BT_L2CAP_Queue_SendSFrame(ZB_L2CAP_TX_REQUEST* request);
// 0, or 510 on a queue without retransmission.
ZB_STATUS BT_L2CAP_Queue_Requeue(ZB_L2CAP_TX_FRAME* frame);

// A writer that hands one frame to several channels in a row (a broadcast
// to every peer) brackets the writes: the queues it fills take one clock
// reading between them, instead of one each. Runs may nest.
void BT_L2CAP_Queue_BeginWriteRun(void);
void BT_L2CAP_Queue_EndWriteRun(void);

// ---- Queries and adjustments -----------------------------------------------------------

bool BT_L2CAP_Queue_HasIFrames(uint16_t cid);
uint32_t BT_L2CAP_Queue_Count(uint16_t cid);
ZB_STATUS BT_L2CAP_Queue_Promote(uint16_t cid);
ZB_STATUS BT_L2CAP_Queue_SetPriority(uint16_t cid, uint8_t priority, uint32_t serviceInterval);
ZB_STATUS BT_L2CAP_Queue_MarkServiced(uint16_t cid);
void BT_L2CAP_Queue_SetStalled(ZB_HCI_CONNECTION* connection, uint16_t exceptCid, bool stalled);
void BT_L2CAP_Queue_MoveConnection(ZB_HCI_CONNECTION* oldConnection,
                                   ZB_HCI_CONNECTION* newConnection, uint16_t exceptCid);
void BT_L2CAP_Queue_Flush(uint16_t cid);
// 0, or 485 on an enhanced-retransmission queue.
ZB_STATUS BT_L2CAP_Queue_DropHead(uint16_t cid);
void BT_L2CAP_Queue_DropConnectionFrames(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* connection);
// The same over fragmentedQueue, all CIDs.
void BT_L2CAP_Queue_DropFragmentedConnectionFrames(ZB_HCI_CONNECTION* connection);

// ---- Removal (scheduler) ---------------------------------------------------------------

// source: a queue record, or null for fragmentedQueue. Removes the head frame
// that was just sent and schedules the room notification; answers it.
ZB_L2CAP_TX_FRAME* BT_L2CAP_Queue_Dequeue(ZB_L2CAP_TX_QUEUE* source);
void BT_L2CAP_Queue_FreeFrame(void* frame);
// Test seam: the room notification calls `hook` (cid) in place of the
// channel manager's write completion; null restores it.
void BT_L2CAP_Queue_SetRoomHookForTesting(void (*hook)(uint16_t cid));

// Flavour routines (packetSent).
void basicPacketSent(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME* frame);
void lePacketSent(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME* frame);
void ertmPacketSent(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME* frame);

// ---- Statedump -------------------------------------------------------------------------

void BT_L2CAP_Queue_DumpAll(void);
void BT_L2CAP_Queue_Dump(uint16_t cid);
void BT_L2CAP_Queue_DumpFrame(const ZB_L2CAP_TX_FRAME* frame);

// The peer's largest PDU on the channel (0: unknown), which the scheduler
// cuts frames to.
uint16_t L2CAP_PeerMaxPdu(ZB_L2CAP_CHANNEL* channel);
