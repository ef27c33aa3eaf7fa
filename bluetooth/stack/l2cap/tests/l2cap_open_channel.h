// An open connection-oriented channel in basic mode over an ACL link that
// exists, without any signalling, for benchmarks and fuzz targets that
// drive a profile's data path: its transmit queue holds `queueDepth`
// packets and is never serviced on its own. Answers the local channel id,
// or 0 when the channel or its queue could not be made.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"

namespace l2cap_test {

inline uint16_t openBasicChannelForTesting(ZB_HCI_CONNECTION* acl, uint16_t remoteCid, uint16_t mtu,
                                           uint8_t queueDepth) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false) != ZB_OK || channel == nullptr) return 0;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->connection = acl;
    d->state = ZB_L2CAP_STATE_OPEN;
    d->mode = ZB_L2CAP_MODE_BASIC;
    d->remoteCid = remoteCid;
    d->outMtu = mtu;
    d->inMtu = mtu;
    d->outFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    ZB_L2CAP_TX_QUEUE* queue = nullptr;
    if (BT_L2CAP_Queue_Register(channel->cid, queueDepth, 9, nullptr, &queue, ZB_L2CAP_TX_NO_SERVICE_INTERVAL) != ZB_OK)
        return 0;
    return channel->cid;
}

// Puts such a channel in enhanced retransmission mode with `params`, its
// queue following the mode, as a configuration that chose it would.
inline ZB_STATUS switchToErtmForTesting(uint16_t cid, const ZB_L2CAP_PARAM_SET& params) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_STATUS s = ZB_ChanMan_GetChannel(cid, &channel); s != ZB_OK || channel == nullptr) return ZB_FAIL;
    channel->dynamicPart->ertmParams = params;
    if (ZB_STATUS s = BT_L2CAP_Flow_InitChannel(channel, ZB_L2CAP_MODE_ERTM, 0); s != ZB_OK) return s;
    return BT_L2CAP_Queue_SyncMode(cid);
}

} // namespace l2cap_test
