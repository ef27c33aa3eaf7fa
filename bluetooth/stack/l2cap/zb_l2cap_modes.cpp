// L2CAP channel modes: set-up, negotiation of the retransmission and flow
// control option, and the mode services other layers dispatch through.
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"

namespace {

uint16_t g_stackMaxPdu = ZB_L2CAP_STACK_MAX_PDU_START;

const ZB_L2capConfig* l2capConfig() {
    return static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
}

bool isDynamicKind(const ZB_L2CAP_CHANNEL* channel) {
    return channel->kind == ZB_L2CAP_CHANNEL_CO || channel->kind == ZB_L2CAP_CHANNEL_BRINDLE;
}

// The dynamic part of a connection-oriented or Brindle channel, or null.
ZB_L2CAP_DYNAMIC_INFO* dynamicOf(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || !isDynamicKind(channel)) return nullptr;
    return channel->dynamicPart;
}

ZB_L2CAP_CHANNEL* channelOf(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK) return nullptr;
    return channel;
}

// Mode of a CID's dynamic channel; 0xFF when there is none.
uint8_t modeOf(uint16_t cid, ZB_L2CAP_CHANNEL** out = nullptr) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (out != nullptr) *out = channel;
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    return d != nullptr ? d->mode : 0xFF;
}

void clearParams(ZB_L2CAP_PARAM_SET* p) {
    p->txWindow = 0;
    p->maxTransmit = 0;
    p->retransmissionTimeout = 0;
    p->monitorTimeout = 0;
    p->maxPduSize = 0;
}

void lowerStackMaxPdu() {
    uint16_t length = 0;
    if (ZB_HCIAPI_GetAclDataPacketLength(&length) != ZB_OK) return;
    if (length > 12 && uint16_t(length - 12) < g_stackMaxPdu) g_stackMaxPdu = uint16_t(length - 12);
}

bool checkParams(const ZB_L2CAP_FLOW_OPTION* option, bool fromRequest) {
    if (option->txWindow < 1 || option->txWindow > 63) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid parameter %s:%d=%d", "checkParams", 539,
                    int(option->txWindow));
        return false;
    }
    if (fromRequest) return true;
    if (option->retransmissionTimeout < 100 || option->retransmissionTimeout > 60000) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid parameter %s:%d=%d", "checkParams", 542,
                    int(option->retransmissionTimeout));
        return false;
    }
    if (option->monitorTimeout < 100 || option->monitorTimeout > 60000) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid parameter %s:%d=%d", "checkParams", 544,
                    int(option->monitorTimeout));
        return false;
    }
    return true;
}

void fillFor(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option) {
    switch (option->mode) {
    case ZB_L2CAP_MODE_BASIC: basicFillOption(channel, forRequest, option); break;
    case ZB_L2CAP_MODE_ERTM: ertmFillOption(channel, forRequest, option); break;
    case ZB_L2CAP_MODE_STREAMING: streamingFillOption(channel, forRequest, option); break;
    default: break;
    }
}

uint16_t withDefault(uint16_t value, uint16_t fallback) { return value == 0 ? fallback : value; }

} // namespace

const char* BT_L2CAP_Flow_ModeName(uint8_t mode) {
    switch (mode) {
    case 0: return "L2CAP_FLOW_MODE_BASIC";
    case 1: return "L2CAP_FLOW_MODE_RETRANSMIT";
    case 2: return "L2CAP_FLOW_MODE_FLOW_CONTROL";
    case 3: return "L2CAP_FLOW_MODE_E_RETRANSMIT_MODE";
    case 4: return "L2CAP_FLOW_MODE_STREAMING_MODE";
    case 5: return "L2CAP_FLOW_MODE_LECREDIT_MODE";
    default: return "L2CAP_FLOW_MODE_UNKNOWN";
    }
}

uint16_t BT_L2CAP_Flow_GetAdvertisedMaxPduSize(void) { return uint16_t(g_stackMaxPdu - 4); }
void BT_L2CAP_Flow_ResetStackMaxPduSizeForTesting(void) { g_stackMaxPdu = ZB_L2CAP_STACK_MAX_PDU_START; }

// ---- Set-up and release ------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Flow_InitChannel(ZB_L2CAP_CHANNEL* channel, uint8_t mode, uint8_t mandatory) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid channel");
        return ZB_L2CAP_FLOW_INIT_INVALID_CHAN;
    }
    lowerStackMaxPdu();
    const uint16_t advertised = BT_L2CAP_Flow_GetAdvertisedMaxPduSize();
    const bool havePreset = d->ertmParams.maxPduSize != 0;
    switch (mode) {
    case ZB_L2CAP_MODE_BASIC:
        clearParams(&d->localParams);
        clearParams(&d->peerParams);
        break;
    case ZB_L2CAP_MODE_ERTM:
        if (havePreset) {
            if (d->ertmParams.txWindow == 0 || d->ertmParams.maxTransmit == 0) ZB_SoftAssert();
            d->peerParams = d->ertmParams;
            d->localParams = d->ertmParams;
        } else {
            for (ZB_L2CAP_PARAM_SET* p : {&d->localParams, &d->peerParams}) {
                p->txWindow = ZB_L2CAP_ERTM_DEFAULT_TX_WINDOW;
                p->maxTransmit = ZB_L2CAP_ERTM_DEFAULT_MAX_TRANSMIT;
                p->retransmissionTimeout = ZB_L2CAP_ERTM_DEFAULT_RETRANS_TIMEOUT;
                p->monitorTimeout = ZB_L2CAP_ERTM_DEFAULT_MONITOR_TIMEOUT;
                p->maxPduSize = advertised;
            }
        }
        if (BT_L2CAP_Ertm_InitState(channel) != ZB_OK) return ZB_STATUS_OUT_OF_MEMORY;
        break;
    case ZB_L2CAP_MODE_STREAMING:
        if (havePreset) {
            d->peerParams = d->ertmParams;
            d->localParams = d->ertmParams;
        } else {
            for (ZB_L2CAP_PARAM_SET* p : {&d->localParams, &d->peerParams}) {
                p->txWindow = 0;
                p->maxTransmit = 0;
                p->retransmissionTimeout = 0;
                p->monitorTimeout = 0;
                p->maxPduSize = advertised;
            }
        }
        break;
    case ZB_L2CAP_MODE_LE_CREDIT:
        for (ZB_L2CAP_PARAM_SET* p : {&d->localParams, &d->peerParams}) {
            p->txWindow = 0;
            p->maxTransmit = 0;
            p->retransmissionTimeout = 0;
            p->monitorTimeout = 0;
        }
        break;
    default:
        return ZB_L2CAP_INVALID_FLOW_CONTROL;
    }
    d->mode = mode;
    d->modeMandatory = mandatory;
    d->configuredMode = mode;
    return ZB_OK;
}

void BT_L2CAP_Flow_FreeChannel(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return;
    if (d->configuredMode == ZB_L2CAP_MODE_ERTM || d->mode == ZB_L2CAP_MODE_ERTM) {
        BT_L2CAP_Ertm_FreeState(channel);
    } else if (d->mode == ZB_L2CAP_MODE_LE_CREDIT) {
        LE_L2CAP_FreeParams(channel);
    }
}

// ---- Negotiation ---------------------------------------------------------------------------

bool BT_L2CAP_Flow_IsModeSupported(uint8_t mode) {
    switch (mode) {
    case ZB_L2CAP_MODE_BASIC: return true;
    case ZB_L2CAP_MODE_ERTM: {
        const ZB_L2capConfig* config = l2capConfig();
        return config == nullptr || config->ertmSupported != 0;
    }
    case ZB_L2CAP_MODE_RETRANSMIT:
    case ZB_L2CAP_MODE_FLOW_CONTROL:
    case ZB_L2CAP_MODE_STREAMING: return false;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Unknown mode 0x%x.", unsigned(mode));
        return false;
    }
}

uint32_t BT_L2CAP_Flow_PeerFeatureMask(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsAclConnection(connection)) return 0;
    const uint8_t* f = connection->acl.l2capExtendedFeatures;
    return uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
}

bool BT_L2CAP_Flow_PeerSupportsMode(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return false;
    if (!ZB_HCI_IsAclConnection(d->connection)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Forcing channel mode for non-ACL handle.");
        return d->mode == ZB_L2CAP_MODE_BASIC;
    }
    const uint32_t mask = BT_L2CAP_Flow_PeerFeatureMask(d->connection);
    switch (d->mode) {
    case ZB_L2CAP_MODE_BASIC: return true;
    case ZB_L2CAP_MODE_RETRANSMIT: return (mask & ZB_L2CAP_FEATURE_RETRANSMISSION) != 0;
    case ZB_L2CAP_MODE_FLOW_CONTROL: return (mask & ZB_L2CAP_FEATURE_FLOW_CONTROL) != 0;
    case ZB_L2CAP_MODE_ERTM: return (mask & ZB_L2CAP_FEATURE_ERTM) != 0;
    case ZB_L2CAP_MODE_STREAMING: return (mask & ZB_L2CAP_FEATURE_STREAMING) != 0;
    default: return false;
    }
}

bool BT_L2CAP_Flow_IsFcsSupported(void) {
    const ZB_L2capConfig* config = l2capConfig();
    return config == nullptr || config->fcsSupported != 0;
}

bool BT_L2CAP_Flow_IsModeMandatory(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    return d != nullptr && d->modeMandatory != 0;
}

int BT_L2CAP_Flow_BuildOption(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr || option == nullptr) return ZB_L2CAP_FLOW_OPTION_OMIT;
    std::memset(option, 0, sizeof *option);
    if (BT_L2CAP_Flow_PeerSupportsMode(channel)) {
        option->mode = d->mode;
        fillFor(channel, forRequest, option);
        if (d->mode != ZB_L2CAP_MODE_BASIC) return ZB_L2CAP_FLOW_OPTION_SEND;
        return d->modeMandatory ? ZB_L2CAP_FLOW_OPTION_SEND : ZB_L2CAP_FLOW_OPTION_OMIT;
    }
    if (d->modeMandatory) return ZB_L2CAP_FLOW_OPTION_IMPOSSIBLE;
    option->mode = ZB_L2CAP_MODE_BASIC;
    return ZB_L2CAP_FLOW_OPTION_SEND;
}

int BT_L2CAP_Flow_NegotiateMode(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                                bool fromRequest, ZB_L2CAP_FLOW_OPTION* option) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr || received == nullptr || option == nullptr) return ZB_L2CAP_FLOW_NEGOTIATE_FAILED;
    const uint8_t ours = d->mode;
    const uint8_t theirs = received->mode;
    std::memset(option, 0, sizeof *option);
    uint8_t chosen;
    if (ours == theirs) {
        chosen = ours;
    } else if (fromRequest) {
        if (d->modeMandatory) {
            if (d->modeAttempts != 0) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to negotiate mode.");
                return ZB_L2CAP_FLOW_NEGOTIATE_FAILED;
            }
            if (!BT_L2CAP_Flow_PeerSupportsMode(channel)) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                            "Remote device doesn't support our mandatory mode, can't negotiate.");
                return ZB_L2CAP_FLOW_NEGOTIATE_FAILED;
            }
            chosen = ours;
            ++d->modeAttempts;
        } else if (d->modeAttempts == 0) {
            if (!BT_L2CAP_Flow_PeerSupportsMode(channel)) {
                chosen = ZB_L2CAP_MODE_BASIC;
            } else if (ours < theirs) {
                chosen = ours;
                ++d->modeAttempts;
            } else {
                chosen = theirs;
            }
        } else {
            if (!BT_L2CAP_Flow_IsModeSupported(theirs)) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                            "Remote device requested an unsupported mode a second time, failling negotiation.");
                return ZB_L2CAP_FLOW_NEGOTIATE_FAILED;
            }
            chosen = theirs;
        }
    } else {
        if (d->modeMandatory) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Remote responded with %s, since our mode (%s) is mandatory, failing.",
                        BT_L2CAP_Flow_ModeName(theirs), BT_L2CAP_Flow_ModeName(ours));
            return ZB_L2CAP_FLOW_NEGOTIATE_FAILED;
        }
        if (!BT_L2CAP_Flow_IsModeSupported(theirs)) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP,
                        "Remote device responded with a mode we don't support, falling back to basic.");
            chosen = ZB_L2CAP_MODE_BASIC;
        } else if (ours < theirs) {
            chosen = ours;
            ++d->modeAttempts;
        } else {
            chosen = theirs;
        }
    }
    option->mode = chosen;
    if (chosen != theirs) {
        if (chosen == ours)
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Mode negotiation resulted in using our mode -> using our params.");
        fillFor(channel, fromRequest, option);
        return ZB_L2CAP_FLOW_NEGOTIATE_COUNTER;
    }
    ZB_STATUS status;
    if (theirs == ZB_L2CAP_MODE_BASIC) {
        status = basicApplyOption(channel, received, option);
    } else if (theirs == ZB_L2CAP_MODE_ERTM && checkParams(received, fromRequest)) {
        status = ertmApplyOption(channel, received, option);
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Remote side parameters are invalid, bailing.");
        return ZB_L2CAP_FLOW_NEGOTIATE_FAILED;
    }
    // The queue's flavour may be missing (a channel without queue yet): the
    // agreement itself stands.
    (void)status;
    return ZB_L2CAP_FLOW_NEGOTIATE_AGREED;
}

void basicFillOption(ZB_L2CAP_CHANNEL*, bool, ZB_L2CAP_FLOW_OPTION*) {}

void ertmFillOption(ZB_L2CAP_CHANNEL* channel, bool forRequest, ZB_L2CAP_FLOW_OPTION* option) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return;
    if (option->mode == d->mode) {
        option->txWindow = ZB_L2CAP_ERTM_DEFAULT_TX_WINDOW;
        option->maxTransmit = ZB_L2CAP_ERTM_DEFAULT_MAX_TRANSMIT;
        option->retransmissionTimeout = forRequest ? 0 : ZB_L2CAP_ERTM_DEFAULT_RETRANS_TIMEOUT;
        option->monitorTimeout = forRequest ? 0 : ZB_L2CAP_ERTM_DEFAULT_MONITOR_TIMEOUT;
        option->maxPduSize = BT_L2CAP_Flow_GetAdvertisedMaxPduSize();
    } else {
        option->txWindow = d->peerParams.txWindow;
        option->maxTransmit = d->peerParams.maxTransmit;
        option->retransmissionTimeout = forRequest ? 0 : d->peerParams.retransmissionTimeout;
        option->monitorTimeout = forRequest ? 0 : d->peerParams.monitorTimeout;
        option->maxPduSize = d->peerParams.maxPduSize;
    }
}

void streamingFillOption(ZB_L2CAP_CHANNEL* channel, bool, ZB_L2CAP_FLOW_OPTION* option) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return;
    option->maxPduSize = option->mode == d->mode ? BT_L2CAP_Flow_GetAdvertisedMaxPduSize() : d->peerParams.maxPduSize;
}

ZB_STATUS basicApplyOption(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received, ZB_L2CAP_FLOW_OPTION*) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return ZB_L2CAP_FLOW_INIT_INVALID_CHAN;
    d->mode = received->mode;
    return BT_L2CAP_Queue_SyncMode(channel->cid);
}

ZB_STATUS ertmApplyOption(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                          ZB_L2CAP_FLOW_OPTION* echo) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return ZB_L2CAP_FLOW_INIT_INVALID_CHAN;
    const uint16_t retrans = withDefault(received->retransmissionTimeout, ZB_L2CAP_ERTM_DEFAULT_RETRANS_TIMEOUT);
    const uint16_t monitor = withDefault(received->monitorTimeout, ZB_L2CAP_ERTM_DEFAULT_MONITOR_TIMEOUT);
    d->mode = received->mode;
    d->peerParams.txWindow = received->txWindow;
    d->peerParams.maxTransmit = received->maxTransmit;
    d->peerParams.retransmissionTimeout = retrans;
    d->peerParams.monitorTimeout = monitor;
    d->peerParams.maxPduSize = received->maxPduSize;
    d->configuredMode = received->mode;
    d->localParams.txWindow = ZB_L2CAP_ERTM_DEFAULT_TX_WINDOW;
    d->localParams.maxTransmit = ZB_L2CAP_ERTM_DEFAULT_MAX_TRANSMIT;
    d->localParams.retransmissionTimeout = ZB_L2CAP_ERTM_DEFAULT_RETRANS_TIMEOUT;
    d->localParams.monitorTimeout = ZB_L2CAP_ERTM_DEFAULT_MONITOR_TIMEOUT;
    d->localParams.maxPduSize = BT_L2CAP_Flow_GetAdvertisedMaxPduSize();
    if (echo != nullptr) {
        echo->mode = received->mode;
        echo->txWindow = received->txWindow;
        echo->maxTransmit = received->maxTransmit;
        echo->retransmissionTimeout = retrans;
        echo->monitorTimeout = monitor;
        echo->maxPduSize = received->maxPduSize;
    }
    if (BT_L2CAP_Ertm_InitState(channel) != ZB_OK) return ZB_STATUS_OUT_OF_MEMORY;
    return BT_L2CAP_Queue_SyncMode(channel->cid);
}

ZB_STATUS streamingApplyOption(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_FLOW_OPTION* received,
                               ZB_L2CAP_FLOW_OPTION* echo) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return ZB_L2CAP_FLOW_INIT_INVALID_CHAN;
    d->mode = received->mode;
    d->peerParams.maxPduSize = received->maxPduSize;
    d->configuredMode = received->mode;
    d->localParams.maxPduSize = BT_L2CAP_Flow_GetAdvertisedMaxPduSize();
    if (echo != nullptr) echo->maxPduSize = d->localParams.maxPduSize;
    return BT_L2CAP_Queue_SyncMode(channel->cid);
}

// ---- Mode services ---------------------------------------------------------------------------

bool BT_L2CAP_Flow_IsErtm(uint16_t cid) { return BT_L2CAP_Flow_ChannelIsErtm(channelOf(cid)); }
bool BT_L2CAP_Flow_ChannelIsErtm(ZB_L2CAP_CHANNEL* channel) {
    const ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    return d != nullptr && d->mode == ZB_L2CAP_MODE_ERTM;
}
bool BT_L2CAP_Flow_IsLeCredit(uint16_t cid) { return modeOf(cid) == ZB_L2CAP_MODE_LE_CREDIT; }

uint32_t BT_L2CAP_Flow_GetTxWindow(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const uint8_t mode = modeOf(cid, &channel);
    if (mode == 0xFF || mode == ZB_L2CAP_MODE_BASIC) return 0;
    return channel->dynamicPart->peerParams.txWindow;
}

bool BT_L2CAP_Flow_MaySendIFrame(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (channel == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid channel 0x%x", unsigned(cid));
        return false;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    // A mode 3 channel whose state was never set up has no window to keep.
    if (d != nullptr && d->mode == ZB_L2CAP_MODE_ERTM && BT_L2CAP_Ertm_GetState(channel) != nullptr)
        return BT_L2CAP_Ertm_MaySendIFrame(channel);
    return true;
}

uint16_t BT_L2CAP_Flow_NextTxSeq(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (modeOf(cid, &channel) != ZB_L2CAP_MODE_ERTM) return 0;
    return BT_L2CAP_Ertm_NextTxSeq(channel);
}

uint16_t BT_L2CAP_Flow_PeekNextTxSeq(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (modeOf(cid, &channel) != ZB_L2CAP_MODE_ERTM) return 0;
    return BT_L2CAP_Ertm_PeekNextTxSeq(channel);
}

ZB_STATUS BT_L2CAP_Flow_IFrameSent(uint16_t cid, ZB_L2CAP_TX_FRAME* frame) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const uint8_t mode = modeOf(cid, &channel);
    if (channel == nullptr) return ZB_L2CAP_FLOW_SENT_INVALID_CHANNEL;
    if (mode != ZB_L2CAP_MODE_ERTM) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    return BT_L2CAP_Ertm_IFrameSent(channel, frame);
}

uint32_t BT_L2CAP_Flow_UnackedCount(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (modeOf(cid, &channel) != ZB_L2CAP_MODE_ERTM) return 0;
    return BT_L2CAP_Ertm_UnackedCount(channel);
}

void BT_L2CAP_Flow_EnableTimers(uint16_t cid, bool on) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (modeOf(cid, &channel) != ZB_L2CAP_MODE_ERTM) return;
    BT_L2CAP_Ertm_SetTimersEnabled(channel, on);
}

uint32_t BT_L2CAP_Flow_SegmentsPerSdu(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (modeOf(cid, &channel) != ZB_L2CAP_MODE_LE_CREDIT) return 1;
    // An SDU takes one K-frame at least, also before the peer's values are in.
    const uint32_t segments = LE_L2CAP_GetSegmentsPerSdu(channel);
    return segments != 0 ? segments : 1;
}

ZB_STATUS BT_L2CAP_Flow_RecvData(uint16_t cid, const uint8_t* data, uint16_t length) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (channel == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Unable to get channel from CID=0x%x", unsigned(cid));
        return ZB_L2CAP_FLOW_RECV_INVALID_CHAN;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    const uint8_t mode = d != nullptr ? d->mode : 0xFF;
    switch (mode) {
    case ZB_L2CAP_MODE_ERTM: return BT_L2CAP_Ertm_RecvData(channel, data, length);
    case ZB_L2CAP_MODE_LE_CREDIT: return LE_L2CAP_Flow_RecvData(channel, data, length);
    default: ZB_SoftAssert(); return ZB_OK;
    }
}

ZB_STATUS BT_L2CAP_Flow_Poll(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const uint8_t mode = modeOf(cid, &channel);
    if (channel == nullptr) return ZB_L2CAP_QOS_POKE_INVALID_CHAN;
    if (mode != ZB_L2CAP_MODE_ERTM) return ZB_OK;
    return BT_L2CAP_Ertm_Poll(channel);
}

void BT_L2CAP_Flow_Dump(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr || d->mode != ZB_L2CAP_MODE_ERTM) return;
    if (const ZB_L2CAP_ERTM_STATE* state = BT_L2CAP_Ertm_GetState(channel)) BT_L2CAP_Ertm_DumpState(state);
}

namespace {
void putControl(uint8_t* field, uint16_t value) {
    field[0] = uint8_t(value);
    field[1] = uint8_t(value >> 8);
}

// 2 for modes 3 and 4; 0 for 0 and 5; other modes are a failed check.
uint8_t controlSize(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    const uint8_t mode = d != nullptr ? d->mode : ZB_L2CAP_MODE_BASIC;
    if (mode == ZB_L2CAP_MODE_ERTM || mode == ZB_L2CAP_MODE_STREAMING) return 2;
    if (mode != ZB_L2CAP_MODE_BASIC && mode != ZB_L2CAP_MODE_LE_CREDIT) ZB_SoftAssert();
    return 0;
}
} // namespace

uint8_t BT_L2CAP_Flow_BuildIFrameControl(ZB_L2CAP_CHANNEL* channel, uint8_t* field, uint8_t sar, uint16_t txSeq) {
    if (controlSize(channel) == 0 || field == nullptr) return 0;
    uint8_t final = 0;
    uint16_t reqSeq = 0;
    if (channel->dynamicPart->mode == ZB_L2CAP_MODE_ERTM) {
        final = BT_L2CAP_Ertm_TakeFinal(channel);
        reqSeq = BT_L2CAP_Ertm_ExpectedTxSeq(channel);
    }
    const uint16_t value = uint16_t(((txSeq & 0x3F) << 1) | ((final & 1) << 7) | ((reqSeq & 0x3F) << 8) |
                                    (uint16_t(sar & 3) << 14));
    putControl(field, value);
    return 2;
}

uint8_t BT_L2CAP_Flow_BuildSFrameControl(ZB_L2CAP_CHANNEL* channel, uint8_t type, uint8_t poll, uint8_t final,
                                         uint16_t reqSeq, uint8_t* field) {
    if (controlSize(channel) == 0 || field == nullptr) return 0;
    const uint16_t value =
        uint16_t(1 | ((type & 3) << 2) | ((poll & 1) << 4) | ((final & 1) << 7) | ((reqSeq & 0x3F) << 8));
    putControl(field, value);
    return 2;
}
