// Companion-link pipes' mode set-up.
#include "bluetooth/stack/l2cap/zb_l2cap_brindle.h"

#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"

ZB_STATUS ZB_L2CAP_SetChannelMode(ZB_L2CAP_CHANNEL* channel, uint8_t mode, uint8_t mandatory) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return ZB_L2CAP_FLOW_INIT_INVALID_CHAN;
    if (mode != ZB_L2CAP_MODE_BASIC && mode != ZB_L2CAP_MODE_ERTM) return ZB_L2CAP_INVALID_FLOW_CONTROL;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->mode = mode;
    d->configuredMode = mode;
    d->modeMandatory = mandatory;
    return BT_L2CAP_Flow_InitChannel(channel, mode, mandatory);
}

void ZB_L2CAP_SetErtmTimersEnabled(uint16_t cid, bool enabled) { BT_L2CAP_Flow_EnableTimers(cid, enabled); }

uint32_t ZB_L2CAP_BrindleRxBytes(void) { return ZB_ChanMan_GetBrindleBytesReceived(); }
uint32_t ZB_L2CAP_BrindleTxBytes(void) { return ZB_ChanMan_GetBrindleBytesWritten(); }
