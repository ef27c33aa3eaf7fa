// L2CAP channel modes: a channel's mode and parameter sets, the
// retransmission and flow control option our configuration sends and how
// the peer's is answered, and the mode-dependent services the queues, the
// receive path and the writers ask for. The enhanced retransmission engine
// is zb_l2cap_ertm.h, the LE credit machinery zb_l2cap_lefc.h; this layer
// only dispatches to them. Stack thread (or TxLoop), stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_L2CAP_TX_FRAME;

// The retransmission and flow control option (type 0x04) as decoded from,
// or to be encoded into, a configuration packet.
struct ZB_L2CAP_FLOW_OPTION {
    uint8_t mode;
    uint8_t txWindow;
    uint8_t maxTransmit;
    uint16_t retransmissionTimeout; // ms
    uint16_t monitorTimeout;        // ms
    uint16_t maxPduSize;
};

// BT_L2CAP_Flow_BuildOption answers.
inline constexpr int ZB_L2CAP_FLOW_OPTION_OMIT = 0;
inline constexpr int ZB_L2CAP_FLOW_OPTION_SEND = 1;
inline constexpr int ZB_L2CAP_FLOW_OPTION_IMPOSSIBLE = 2;
// BT_L2CAP_Flow_NegotiateMode answers.
inline constexpr int ZB_L2CAP_FLOW_NEGOTIATE_AGREED = 0;
inline constexpr int ZB_L2CAP_FLOW_NEGOTIATE_COUNTER = 1;
inline constexpr int ZB_L2CAP_FLOW_NEGOTIATE_FAILED = 2;

// Bits of the peer's extended feature mask.
inline constexpr uint32_t ZB_L2CAP_FEATURE_FLOW_CONTROL = 1u << 0;
inline constexpr uint32_t ZB_L2CAP_FEATURE_RETRANSMISSION = 1u << 1;
inline constexpr uint32_t ZB_L2CAP_FEATURE_ERTM = 1u << 3;
inline constexpr uint32_t ZB_L2CAP_FEATURE_STREAMING = 1u << 4;
inline constexpr uint32_t ZB_L2CAP_FEATURE_FCS = 1u << 5;
inline constexpr uint32_t ZB_L2CAP_FEATURE_FIXED_CHANNELS = 1u << 7;

// Defaults of an enhanced retransmission channel.
inline constexpr uint8_t ZB_L2CAP_ERTM_DEFAULT_TX_WINDOW = 63;
inline constexpr uint8_t ZB_L2CAP_ERTM_DEFAULT_MAX_TRANSMIT = 16;
inline constexpr uint16_t ZB_L2CAP_ERTM_DEFAULT_RETRANS_TIMEOUT = 2000;
inline constexpr uint16_t ZB_L2CAP_ERTM_DEFAULT_MONITOR_TIMEOUT = 12000;
inline constexpr uint16_t ZB_L2CAP_STACK_MAX_PDU_START = 65527;

// "L2CAP_FLOW_MODE_BASIC" ... ; "L2CAP_FLOW_MODE_UNKNOWN" above 5.
const char* BT_L2CAP_Flow_ModeName(uint8_t mode);

// The maximum PDU size we advertise: the stack's own maximum (65527 at
// start, lowered by every channel set-up to the controller's ACL data packet
// length - 12, never raised) minus 4.
uint16_t BT_L2CAP_Flow_GetAdvertisedMaxPduSize(void);
// Tests: back to 65527.
void BT_L2CAP_Flow_ResetStackMaxPduSizeForTesting(void);

// ---- Mode set-up and release -----------------------------------------------------------

// 0; 490 for modes 1, 2 and above 5; 535 without channel.
ZB_STATUS BT_L2CAP_Flow_InitChannel(ZB_L2CAP_CHANNEL* channel, uint8_t mode, uint8_t mandatory);
// The record is being released: its enhanced retransmission state or LE
// credit record goes with it.
void BT_L2CAP_Flow_FreeChannel(ZB_L2CAP_CHANNEL* channel);

// ---- Negotiation ----------------------------------------------------------------------

bool BT_L2CAP_Flow_IsModeSupported(uint8_t mode);
bool BT_L2CAP_Flow_PeerSupportsMode(ZB_L2CAP_CHANNEL* channel);
bool BT_L2CAP_Flow_IsFcsSupported(void);
bool BT_L2CAP_Flow_IsModeMandatory(ZB_L2CAP_CHANNEL* channel);
// The peer's extended feature mask as stored for the channel's ACL (0 when
// unknown).
uint32_t BT_L2CAP_Flow_PeerFeatureMask(ZB_HCI_CONNECTION* connection);

// ZB_L2CAP_FLOW_OPTION_OMIT / _SEND / _IMPOSSIBLE.
int BT_L2CAP_Flow_BuildOption(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option);
// ZB_L2CAP_FLOW_NEGOTIATE_AGREED / _COUNTER / _FAILED. fromRequest: the
// peer's Configuration Request is being answered (else its Response).
int BT_L2CAP_Flow_NegotiateMode(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                                bool fromRequest, ZB_L2CAP_FLOW_OPTION* option);

// Fill routines (option->mode set by the caller).
void basicFillOption(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option);
void ertmFillOption(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option);
void streamingFillOption(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option);
// Apply routines; echo may be null.
ZB_STATUS basicApplyOption(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                           ZB_L2CAP_FLOW_OPTION* echo);
ZB_STATUS ertmApplyOption(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                          ZB_L2CAP_FLOW_OPTION* echo);
ZB_STATUS streamingApplyOption(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                               ZB_L2CAP_FLOW_OPTION* echo);

// ---- Mode services (by CID) -----------------------------------------------------------

bool BT_L2CAP_Flow_IsErtm(uint16_t cid);
// The same for a channel already looked up (null: false).
bool BT_L2CAP_Flow_ChannelIsErtm(ZB_L2CAP_CHANNEL* channel);
bool BT_L2CAP_Flow_IsLeCredit(uint16_t cid);
uint32_t BT_L2CAP_Flow_GetTxWindow(uint16_t cid);
bool BT_L2CAP_Flow_MaySendIFrame(uint16_t cid);
// Mode 3: the next TxSeq (advanced); else 0.
uint16_t BT_L2CAP_Flow_NextTxSeq(uint16_t cid);
uint16_t BT_L2CAP_Flow_PeekNextTxSeq(uint16_t cid);
// 0 kept; 534 not in mode 3; 533 without channel.
ZB_STATUS BT_L2CAP_Flow_IFrameSent(uint16_t cid, ZB_L2CAP_TX_FRAME* frame);
uint32_t BT_L2CAP_Flow_UnackedCount(uint16_t cid);
void BT_L2CAP_Flow_EnableTimers(uint16_t cid, bool on);
uint32_t BT_L2CAP_Flow_SegmentsPerSdu(uint16_t cid);
// A received PDU of a mode 3 or 5 channel (header and FCS removed); 536
// without channel.
ZB_STATUS BT_L2CAP_Flow_RecvData(uint16_t cid, const uint8_t* data, uint16_t length);
// After a flush of the link; 537 without channel.
ZB_STATUS BT_L2CAP_Flow_Poll(uint16_t cid);
void BT_L2CAP_Flow_Dump(ZB_L2CAP_CHANNEL* channel);

// Enhanced control fields (little-endian 16 bits into field); answer the
// size written: 2 for modes 3 and 4, else 0.
uint8_t BT_L2CAP_Flow_BuildIFrameControl(ZB_L2CAP_CHANNEL* channel, uint8_t* field, uint8_t sar,
                                         uint16_t txSeq);
uint8_t BT_L2CAP_Flow_BuildSFrameControl(ZB_L2CAP_CHANNEL* channel, uint8_t type, uint8_t poll,
                                         uint8_t final, uint16_t reqSeq, uint8_t* field);
