// L2CAP transmit scheduler: the thread TxLoop and the service pass that
// takes frames out of the transmit queues (zb_l2cap_txq.h) and hands them to
// HCI one ACL packet at a time, by priority, with a starvation guard, a
// share of controller buffers per link and per high-priority channel, and
// the continuation fragments of a frame kept together on its link.
// Everything runs under the stack lock; TxLoop holds it except while it
// waits on its condition.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_L2CAP_TX_QUEUE;
struct ZB_L2CAP_TX_FRAME;

// TxQ state.
inline constexpr int ZB_L2CAP_TXQ_EMPTY = 0; // nothing queued
inline constexpr int ZB_L2CAP_TXQ_HALT = 1;  // queued, nothing could be sent
inline constexpr int ZB_L2CAP_TXQ_READY = 2; // new work: a pass is due

// Resume events.
inline constexpr uint8_t ZB_L2CAP_RESUME_BUFFERS = 0;
inline constexpr uint8_t ZB_L2CAP_RESUME_SECURITY = 1;
inline constexpr uint8_t ZB_L2CAP_RESUME_POLICY = 2;
inline constexpr uint8_t ZB_L2CAP_RESUME_MODE_CHANGE = 3;

// A queue with no interval is due after this long without service.
inline constexpr uint64_t ZB_L2CAP_TX_STARVATION_MS = 4000;
inline constexpr int ZB_L2CAP_TXLOOP_PRIORITY = 63;

// ---- Life cycle --------------------------------------------------------------------------

// 0, or 511 when the thread cannot be created.
ZB_STATUS BT_L2CAP_Queue_Init(void);
// The caller holds the stack lock: TxLoop needs it to leave its wait, and
// this returns only once it has left.
void BT_L2CAP_Queue_Terminate(void);

// ---- Scheduler entries -----------------------------------------------------------------

void BT_L2CAP_Queue_SetReady(void);
// The LE audio path's entry; the same as BT_L2CAP_Queue_SetReady.
void BT_L2CAP_Queue_SetReadyForLeAudio(void);
bool BT_L2CAP_Queue_IsReady(void);
void BT_L2CAP_Queue_Signal(void);
// Controller buffers returned (event 0; acts only in HALT) or a link event
// (1 security, 2 policy released, 3 mode change; acts unless READY): READY
// and a service pass on the calling thread. linkKind is not used.
void BT_L2CAP_Queue_Resume(uint8_t event, uint8_t linkKind);
// Before each ACL packet: activity, sniff exit on data.
void BT_L2CAP_Queue_AclWillSend(ZB_HCI_CONNECTION* connection);
int BT_L2CAP_Queue_GetState(void);
const char* BT_L2CAP_Queue_StateName(int state);

// ---- Pass and its parts (also used by tests) ----------------------------------------

// Sweeps until nothing more can be sent.
void BT_L2CAP_Queue_Service(void);
bool BT_L2CAP_Queue_MaySendOnLink(ZB_HCI_CONNECTION* connection, uint8_t priority);
// True and the frame and its source (queue, or null for fragmentedQueue) when
// the queue gives a frame now.
bool BT_L2CAP_Queue_TakeFrame(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame,
                              ZB_L2CAP_TX_QUEUE** source);

// Flavour routines (readyForTx); nowMs is the pass's clock reading.
bool basicReadyForTx(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs);
bool ertmReadyForTx(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs);
bool leReadyForTx(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs);

// Test seam: the scheduler's clock (null: ZB_Time_NowMs).
void BT_L2CAP_Queue_SetClockForTesting(uint64_t (*nowMs)(void));
uint64_t BT_L2CAP_Queue_NowMs(void);
// Test seam: Init starts no TxLoop thread while false (passes then run only
// when a test calls them).
void BT_L2CAP_Queue_SetThreadEnabledForTesting(bool enabled);
