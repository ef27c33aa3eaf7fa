// L2CAP channel data: the single write entry that cuts an owner's buffer
// chain into the frames its channel's mode needs and hands them to the
// transmit queues, the one write in progress per channel and its
// completion, and delivery of received payloads to channel owners.
// Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_MBUF;

// ---- Write ------------------------------------------------------------------------------

// 0 when accepted (the callback, if any, runs once the frames left the
// queues, never before this returns); 404 no record or channel not open;
// 410 a write in progress; 472 MTU exceeded; otherwise the writer's status.
// With `reportImmediate`, data the queues took at once answers 412 and no
// callback follows. `connection` is the link of a fixed channel.
ZB_STATUS ZB_L2CAP_WriteMBUF(ZB_L2CAP_WRITE_COMPLETE_CB writeCompleteCb, uint16_t cid,
                             ZB_HCI_CONNECTION* connection, ZB_MBUF* mbuf, bool reportImmediate);
// A plain buffer; `address` names the ACL (classic fixed channels) or is
// null. The callback gets `buffer` back (as the chain argument) and its
// length. 101 without callback, buffer or length; 122 for an address without
// ACL.
ZB_STATUS ZB_L2CAP_WriteMBUFToAddr(ZB_L2CAP_WRITE_COMPLETE_CB writeCompleteCb, uint16_t cid,
                                   const uint8_t* address, const uint8_t* buffer, uint16_t length);

// The mode writers (ZB_L2CAP_WriteMBUF picks one).
ZB_STATUS ZB_ConnectMan_WriteMBUF(ZB_L2CAP_CHANNEL* channel, ZB_MBUF* mbuf);
ZB_STATUS LE_L2CAP_FragmentWriteMBUF(ZB_L2CAP_CHANNEL* channel, ZB_MBUF* mbuf);
ZB_STATUS ZB_L2CAP_SegmentWriteMBUF(ZB_L2CAP_CHANNEL* channel, ZB_MBUF* mbuf);
ZB_STATUS ZB_ConnectMan_WriteFixedMBUF(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* connection,
                                       ZB_MBUF* mbuf);

// Ends the write in progress: clears it, counts its bytes and calls the
// owner's callback with status 0. The CID's status when it has no record.
ZB_STATUS ZB_ChanMan_CompleteWrite(uint16_t cid);
void ZB_ChanMan_ClearPendingWrite(uint16_t cid);

// ---- Delivery ---------------------------------------------------------------------------

void ZB_L2CAP_DeliverData(uint16_t cid, const uint8_t* data, uint16_t length);
void ZB_L2CAP_DeliverDataEx(uint16_t cid, const uint8_t* data, uint16_t length, void* extra);
void ZB_L2CAP_DeliverFixedData(ZB_HCI_CONNECTION* connection, uint16_t cid, const uint8_t* data,
                               uint16_t length);
// Connectionless data (CID 0x0002): u16 PSM, then the payload.
void ZB_GroupMan_Recv(const uint8_t* data, uint16_t length);
