// Fixture of the configuration, mode and enhanced retransmission tests: the
// transmit fixture (HCI ready over a fake transport, channel table, queues
// without their thread) plus a dispatcher clock the test moves, and the
// configuration PDUs, disconnections and link supervision writes recorded
// instead of sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/txq_sched_support.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"

namespace l2cfg_test {

// A configuration PDU as handed to the signalling manager, values copied.
struct SentPdu {
    uint8_t code;
    uint16_t remoteCid;
    uint16_t flags;
    uint16_t result;
    bool hasMtu;
    uint16_t mtu;
    bool hasFlush;
    uint16_t flush;
    bool hasQos;
    uint8_t qos;
    bool hasFlow;
    ZB_L2CAP_FLOW_OPTION flow;
    bool hasFcs;
    uint8_t fcs;
};

struct Disconnect {
    uint16_t cid;
    ZB_STATUS reason;
};

struct Lsto {
    ZB_HCI_CONNECTION* connection;
    uint16_t slots;
};

inline std::vector<SentPdu> gSent;
inline std::vector<Disconnect> gDisconnects;
inline std::vector<Lsto> gLsto;
inline uint32_t gTick = 1000;

inline ZB_STATUS recordPdu(ZB_L2CAP_CHANNEL*, const ZB_L2CAP_CONFIG_PDU* p) {
    SentPdu s{};
    s.code = p->code;
    s.remoteCid = p->remoteCid;
    s.flags = p->flags;
    s.result = p->result;
    if ((s.hasMtu = p->mtu != nullptr)) s.mtu = *p->mtu;
    if ((s.hasFlush = p->flushTimeout != nullptr)) s.flush = *p->flushTimeout;
    if ((s.hasQos = p->qosServiceType != nullptr)) s.qos = *p->qosServiceType;
    if ((s.hasFlow = p->flow != nullptr)) s.flow = *p->flow;
    if ((s.hasFcs = p->fcs != nullptr)) s.fcs = *p->fcs;
    gSent.push_back(s);
    return ZB_OK;
}
inline void recordDisconnect(uint16_t cid, ZB_STATUS reason) { gDisconnects.push_back({cid, reason}); }
inline ZB_STATUS recordLsto(ZB_HCI_CONNECTION* c, uint16_t slots) {
    gLsto.push_back({c, slots});
    if (ZB_HCI_IsAclConnection(c)) c->acl.supervisionTimeout = slots;
    return ZB_OK;
}
inline void clock(ZB_Time* out) {
    out->seconds = gTick / 10;
    out->milliseconds = uint16_t((gTick % 10) * 100);
}

class Fixture : public l2tx_test::TxFixture {
protected:
    void SetUp() override {
        l2tx_test::TxFixture::SetUp();
        gSent.clear();
        gDisconnects.clear();
        gLsto.clear();
        gTick = 1000;
        ZB_Dispatch_SetClockForTesting(clock);
        ZB_ConnectMan_SetConfigSendHookForTesting(recordPdu);
        ZB_ConnectMan_SetDisconnectHookForTesting(recordDisconnect);
        ZB_L2CAP_SetLinkSupervisionHookForTesting(recordLsto);
        BT_L2CAP_Flow_ResetStackMaxPduSizeForTesting();
        acl = l2tx_test::aclLink(0x01, 0x0040);
        ASSERT_NE(acl, nullptr);
    }
    void TearDown() override {
        ZB_ConnectMan_SetConfigSendHookForTesting(nullptr);
        ZB_ConnectMan_SetDisconnectHookForTesting(nullptr);
        ZB_L2CAP_SetLinkSupervisionHookForTesting(nullptr);
        l2tx_test::TxFixture::TearDown();
    }

    // Moves the dispatcher clock on and runs what fell due.
    void advanceMs(uint32_t ms) {
        for (uint32_t step = 0; step < ms / 100; ++step) {
            ++gTick;
            ZB_Dispatch_Run();
        }
    }

    void setPeerFeatures(uint32_t mask) {
        for (int i = 0; i < 4; ++i) acl->acl.l2capExtendedFeatures[i] = uint8_t(mask >> (8 * i));
    }

    // A classic dynamic channel on `acl` in `state`, its mode set up and its
    // queue registered.
    ZB_L2CAP_CHANNEL* channel(uint8_t mode = ZB_L2CAP_MODE_BASIC, uint8_t state = ZB_L2CAP_STATE_CONFIGURING,
                              uint8_t mandatory = 0) {
        ZB_L2CAP_CHANNEL* c = nullptr;
        if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &c, false) != ZB_OK) return nullptr;
        ZB_L2CAP_DYNAMIC_INFO* d = c->dynamicPart;
        d->connection = acl;
        d->remoteCid = uint16_t(0x0040 + (c->cid & 0xFF));
        d->state = state;
        if (BT_L2CAP_Flow_InitChannel(c, mode, mandatory) != ZB_OK) return nullptr;
        if (BT_L2CAP_Queue_Register(c->cid, 8, 5, nullptr, &c->txQueue, ZB_L2CAP_TX_NO_SERVICE_INTERVAL) != ZB_OK)
            return nullptr;
        return c;
    }

    ZB_HCI_CONNECTION* acl = nullptr;
};

} // namespace l2cfg_test
