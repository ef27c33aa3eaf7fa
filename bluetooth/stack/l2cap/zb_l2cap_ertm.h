// Enhanced retransmission mode engine of classic channels: numbering of
// outgoing I-frames, the list of sent and unacknowledged I-frames, the
// acknowledgement of received ones (piggybacked or by RR), the
// retransmission, monitor and acknowledgement timers, REJ and SREJ
// recovery, SDU reassembly, and the receive state machine. 6-bit sequence
// numbers (standard control field only). Frames leave through the transmit
// queues (zb_l2cap_txq.h); received PDUs come from the mode layer with the
// basic header and FCS already removed. Stack thread or TxLoop, stack lock
// held; no lock of its own.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_L2CAP_TX_FRAME;

// txState
inline constexpr uint8_t ZB_L2CAP_ERTM_TX_WAIT_F = 0;
inline constexpr uint8_t ZB_L2CAP_ERTM_TX_XMIT = 1;
// rxState
inline constexpr uint8_t ZB_L2CAP_ERTM_RX_RECV = 0;
inline constexpr uint8_t ZB_L2CAP_ERTM_RX_REJ = 1;
inline constexpr uint8_t ZB_L2CAP_ERTM_RX_SREJ = 2;
// S-frame types (S bits)
inline constexpr uint8_t ZB_L2CAP_SFRAME_RR = 0;
inline constexpr uint8_t ZB_L2CAP_SFRAME_REJ = 1;
inline constexpr uint8_t ZB_L2CAP_SFRAME_RNR = 2;
inline constexpr uint8_t ZB_L2CAP_SFRAME_SREJ = 3;

inline constexpr uint16_t ZB_L2CAP_ERTM_SEQ_MODULO = 64;
inline constexpr uint16_t ZB_L2CAP_ERTM_ACK_TIMEOUT_MS = 100;

// One received I-frame.
struct ZB_L2CAP_ERTM_RX_FRAME {
    uint16_t cid;
    uint16_t txSeq;
    uint8_t sar;
    uint16_t sduLength; // start segments only, else 0
    uint8_t* payload;   // own copy
    uint16_t payloadLength;
};

struct ZB_L2CAP_ERTM_STATE {
    uint16_t cid;
    uint8_t txState;
    uint8_t rxState;
    uint16_t nextTxSeq;
    uint16_t expectedACKSeq;
    uint16_t expectedTxSeq;
    uint16_t bufferSeq;
    uint16_t unackedRxCount;
    uint8_t pendingFinal;
    uint8_t remoteBusy;
    uint8_t localbusy; // never set in this system
    uint16_t sRejList[63];
    uint16_t sRejListSize;
    uint8_t retryCount;
    uint8_t rnrSent;
    uint8_t rejActioned;
    uint8_t srejActioned;
    uint8_t sRejSaveReqSeq;
    uint8_t sendRej;
    uint16_t bufferSeqSrej;
    uint16_t framesSent;
    uint8_t timersEnabled;
    uint32_t retransmissionTimer;
    uint32_t monitorTimer;
    uint32_t ackTimer;
    ZB_Queue* retransmissionList; // ZB_L2CAP_TX_FRAME*, oldest first
    ZB_L2CAP_ERTM_RX_FRAME* rxSlots[64];
    uint8_t* sduBuffer;
    uint32_t sduPosition;
    uint16_t sduLength; // size of sduBuffer
};

// The channel's state, or null.
ZB_L2CAP_ERTM_STATE* BT_L2CAP_Ertm_GetState(ZB_L2CAP_CHANNEL* channel);

// ---- Life cycle ------------------------------------------------------------------------

// Creates (or resets) the state; 0, or 106 without memory.
ZB_STATUS BT_L2CAP_Ertm_InitState(ZB_L2CAP_CHANNEL* channel);
void BT_L2CAP_Ertm_FreeState(ZB_L2CAP_CHANNEL* channel);

// ---- Receive ----------------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Ertm_RecvData(ZB_L2CAP_CHANNEL* channel, const uint8_t* pdu, uint16_t length);

// ---- Transmit side ---------------------------------------------------------------------

uint16_t BT_L2CAP_Ertm_NextTxSeq(ZB_L2CAP_CHANNEL* channel);
uint16_t BT_L2CAP_Ertm_PeekNextTxSeq(ZB_L2CAP_CHANNEL* channel);
uint16_t BT_L2CAP_Ertm_ExpectedTxSeq(ZB_L2CAP_CHANNEL* channel);
uint32_t BT_L2CAP_Ertm_UnackedCount(ZB_L2CAP_CHANNEL* channel);
uint8_t BT_L2CAP_Ertm_TakeFinal(ZB_L2CAP_CHANNEL* channel);
void BT_L2CAP_Ertm_SetTimersEnabled(ZB_L2CAP_CHANNEL* channel, bool on);
bool BT_L2CAP_Ertm_MaySendIFrame(ZB_L2CAP_CHANNEL* channel);
// A completely sent I-frame joins the retransmission list (taken over).
ZB_STATUS BT_L2CAP_Ertm_IFrameSent(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_TX_FRAME* frame);
void BT_L2CAP_Ertm_MoveConnection(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* oldConnection,
                                  ZB_HCI_CONNECTION* newConnection);
ZB_STATUS BT_L2CAP_Ertm_Poll(ZB_L2CAP_CHANNEL* channel);
// Order of the retransmission list (listed a, new b): positive inserts b
// before a, 0 does not insert.
int BT_L2CAP_Ertm_CompareTxSeq(uint16_t a, uint16_t b, uint16_t nextTxSeq);

void BT_L2CAP_Ertm_DumpState(const ZB_L2CAP_ERTM_STATE* state);

// ---- S-frames ----------------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Ertm_SendRr(ZB_L2CAP_CHANNEL* channel, uint8_t poll, uint8_t final);
ZB_STATUS BT_L2CAP_Ertm_SendRnr(ZB_L2CAP_CHANNEL* channel, uint8_t poll, uint8_t final);
ZB_STATUS BT_L2CAP_Ertm_SendRrOrRnr(ZB_L2CAP_CHANNEL* channel, uint8_t poll, uint8_t final);
ZB_STATUS BT_L2CAP_Ertm_SendRej(ZB_L2CAP_CHANNEL* channel);
ZB_STATUS BT_L2CAP_Ertm_SendSrej(ZB_L2CAP_CHANNEL* channel, uint16_t txSeq, uint8_t final);
ZB_STATUS BT_L2CAP_Ertm_SendSrejTail(ZB_L2CAP_CHANNEL* channel);
ZB_STATUS BT_L2CAP_Ertm_SendSrejs(ZB_L2CAP_CHANNEL* channel, uint16_t txSeq);
ZB_STATUS BT_L2CAP_Ertm_SendAck(ZB_L2CAP_CHANNEL* channel);

// ---- Acknowledgement, retransmission, timers ---------------------------------------------

void BT_L2CAP_Ertm_ProcessReqSeqAndF(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t final);
void BT_L2CAP_Ertm_ProcessF(ZB_L2CAP_CHANNEL* channel, uint8_t final);
void BT_L2CAP_Ertm_SetFinal(ZB_L2CAP_CHANNEL* channel, uint8_t final);
ZB_STATUS BT_L2CAP_Ertm_RetransmitFrom(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t poll);
ZB_STATUS BT_L2CAP_Ertm_RetransmitOne(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t withFinal);
void BT_L2CAP_Ertm_StartRetransTimer(ZB_L2CAP_CHANNEL* channel);
void BT_L2CAP_Ertm_StartMonitorTimer(ZB_L2CAP_CHANNEL* channel);
// Timer expiries (also called by tests in place of the dispatcher).
void BT_L2CAP_Ertm_RetransTimeout(uint16_t cid);
void BT_L2CAP_Ertm_MonitorTimeout(uint16_t cid);
void BT_L2CAP_Ertm_AckTimeout(uint16_t cid);

// ---- Delivery ------------------------------------------------------------------------------

void BT_L2CAP_Ertm_DeliverFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_RX_FRAME* frame);
void BT_L2CAP_Ertm_StoreFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_RX_FRAME* frame);
void BT_L2CAP_Ertm_PopSrej(ZB_L2CAP_CHANNEL* channel);
void BT_L2CAP_Ertm_DeliverStored(ZB_L2CAP_CHANNEL* channel, uint16_t txSeq);
void BT_L2CAP_Ertm_Reassemble(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_RX_FRAME* frame);
