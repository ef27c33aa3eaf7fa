// Configuration options and enhanced retransmission PDUs from a peer: the
// option parser, the answers to Configuration Requests and Responses on a
// basic and an enhanced retransmission channel, and the enhanced
// retransmission receive machine.
//
// Input: a sequence of records [kind, length, bytes]. kind & 3: 0 a
// Configuration Request's options (bit 2: continuation; bit 3: the ERTM
// channel), 1 a Configuration Response (first byte the result, then the
// options; bits as for 0), 2 an enhanced retransmission PDU, 3 resets both
// channels to configuring (bit 2: open). length is one byte.
#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}
ZB_STATUS noSend(ZB_L2CAP_CHANNEL*, const ZB_L2CAP_CONFIG_PDU* pdu) {
    // Touch what would be encoded so that a dangling option shows.
    volatile uint32_t x = pdu->remoteCid;
    if (pdu->mtu) x = x + *pdu->mtu;
    if (pdu->flushTimeout) x = x + *pdu->flushTimeout;
    if (pdu->flow) x = x + pdu->flow->maxPduSize;
    if (pdu->fcs) x = x + *pdu->fcs;
    return ZB_OK;
}
void noDisconnect(uint16_t, ZB_STATUS) {}
ZB_STATUS noLsto(ZB_HCI_CONNECTION*, uint16_t) { return ZB_OK; }
void sink(uint16_t, const uint8_t* data, uint16_t length, void*) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x = static_cast<uint8_t>(x ^ data[i]);
}

ZB_HCI_CONNECTION* g_acl;
ZB_L2CAP_CHANNEL* g_channels[2]; // basic, enhanced retransmission

void reset(uint8_t state) {
    for (int i = 0; i < 2; ++i) {
        ZB_L2CAP_CHANNEL* ch = g_channels[i];
        ZB_L2CAP_DYNAMIC_INFO* d = ch->dynamicPart;
        d->modeAttempts = 0;
        d->ertmParams = {};
        BT_L2CAP_Flow_FreeChannel(ch);
        BT_L2CAP_Flow_InitChannel(ch, i == 0 ? ZB_L2CAP_MODE_BASIC : ZB_L2CAP_MODE_ERTM, 0);
        BT_L2CAP_Queue_SyncMode(ch->cid);
        BT_L2CAP_Queue_Flush(ch->cid);
        d->inMtu = 1024;
        d->outMtu = 672;
        d->fcs = 0;
        d->connectPhase = 3;
        d->state = 3;
        ZB_ConnectMan_StartConfig(ch);
        d->state = state;
    }
}

bool setUp() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    ZB_ConnectMan_SetConfigSendHookForTesting(noSend);
    ZB_ConnectMan_SetDisconnectHookForTesting(noDisconnect);
    ZB_L2CAP_SetLinkSupervisionHookForTesting(noLsto);
    const uint8_t a[6] = {0, 0x1B, 0xDC, 0, 0, 1};
    g_acl = ZB_HCI_AllocAclConnection(a, ZB_HCI_CONN_CONNECTED);
    if (g_acl == nullptr) return false;
    g_acl->acl.l2capExtendedFeatures[0] = uint8_t(ZB_L2CAP_FEATURE_ERTM | ZB_L2CAP_FEATURE_FCS);
    for (int i = 0; i < 2; ++i) {
        ZB_L2CAP_CHANNEL* ch = nullptr;
        if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, false) != ZB_OK) return false;
        ch->dynamicPart->connection = g_acl;
        ch->dynamicPart->remoteCid = uint16_t(0x0040 + i);
        ch->receiveCbEx = sink;
        if (BT_L2CAP_Flow_InitChannel(ch, i == 0 ? ZB_L2CAP_MODE_BASIC : ZB_L2CAP_MODE_ERTM, 0) != ZB_OK) return false;
        if (BT_L2CAP_Queue_Register(ch->cid, 8, 5, nullptr, &ch->txQueue, ZB_L2CAP_TX_NO_SERVICE_INTERVAL) != ZB_OK)
            return false;
        g_channels[i] = ch;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) return 0;
    reset(3);
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const size_t length = data[at + 1];
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        // An exact copy so that reading one byte too far is caught.
        std::vector<uint8_t> bytes(data + at, data + at + n);
        at += n;
        ZB_L2CAP_CHANNEL* ch = g_channels[(kind >> 3) & 1];
        const uint8_t continuation = (kind >> 2) & 1;
        switch (kind & 3) {
        case 0: {
            ZB_L2CAP_CONFIG_REQUEST request{};
            if (ZB_L2CAP_ParseConfigOptions(bytes.data(), uint16_t(bytes.size()), &request, nullptr) == ZB_OK)
                ZB_ConnectMan_RecvConfigReq(g_acl, 1, ch->cid, continuation, &request);
            break;
        }
        case 1: {
            if (bytes.empty()) break;
            ZB_L2CAP_CONFIG_REQUEST r{};
            if (ZB_L2CAP_ParseConfigOptions(bytes.data() + 1, uint16_t(bytes.size() - 1), &r, nullptr) != ZB_OK) break;
            ch->dynamicPart->localConfig = ZB_L2CAP_LOCAL_CONFIG_SENT;
            ZB_ConnectMan_RecvConfigRsp(g_acl, 1, ch->cid, continuation, (r.present & ZB_L2CAP_CFG_HAS_MTU) ? &r.mtu : nullptr,
                                        (r.present & ZB_L2CAP_CFG_HAS_QOS) ? &r.qosServiceType : nullptr,
                                        (r.present & ZB_L2CAP_CFG_HAS_FLUSH) ? &r.flushTimeout : nullptr,
                                        (r.present & ZB_L2CAP_CFG_HAS_FLOW) ? &r.flow : nullptr,
                                        (r.present & ZB_L2CAP_CFG_HAS_FCS) ? &r.fcs : nullptr, bytes[0] & 3);
            break;
        }
        case 2: {
            ZB_L2CAP_CHANNEL* ertm = g_channels[1];
            if (ertm->dynamicPart->mode != ZB_L2CAP_MODE_ERTM) break;
            ertm->dynamicPart->state = 4;
            ertm->dynamicPart->fcs = continuation;
            BT_L2CAP_Flow_RecvData(ertm->cid, bytes.data(), uint16_t(bytes.size()));
            break;
        }
        default:
            reset(continuation ? 4 : 3);
            break;
        }
    }
    ZB_Dispatch_Run();
    return 0;
}
