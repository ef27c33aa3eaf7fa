// What the companion link asks of L2CAP for its pipes: channels it sets up
// itself (no connection procedure), so it chooses their mode and switches
// enhanced retransmission's timers directly. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/support/support.h"

// Configures `channel` for mode 0 (basic) or 3 (enhanced retransmission)
// from its dynamic part (the ERTM parameters set there and its FCS flag);
// `mandatory` as for a negotiated mode. 535 without a channel or dynamic
// part, 490 for another mode, else the mode set-up's status.
ZB_STATUS ZB_L2CAP_SetChannelMode(ZB_L2CAP_CHANNEL* channel, uint8_t mode, uint8_t mandatory);
// Switches the retransmission and monitor timers of a channel in enhanced
// retransmission mode on or off; nothing for any other channel.
void ZB_L2CAP_SetErtmTimersEnabled(uint16_t cid, bool enabled);
// The received and transmitted byte counters summed over every
// companion-link pipe of the channel table.
uint32_t ZB_L2CAP_BrindleRxBytes(void);
uint32_t ZB_L2CAP_BrindleTxBytes(void);
