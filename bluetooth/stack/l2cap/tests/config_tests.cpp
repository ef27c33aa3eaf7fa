// Channel configuration: the answers to the peer's requests, our own
// request, opening and reconfiguration, the configuration timer and the
// link supervision time-out.
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/l2cap/tests/l2cfg_fixture.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"

namespace {

using l2cfg_test::Fixture;
using l2cfg_test::gDisconnects;
using l2cfg_test::gLsto;
using l2cfg_test::gSent;

struct Opened {
    uint16_t cid;
    uint16_t inMtu;
    uint16_t outMtu;
    ZB_STATUS status;
};
std::vector<Opened> gOpened;
void onOpened(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    gOpened.push_back({cid, inMtu, outMtu, status});
}

class Config : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        gOpened.clear();
    }
    ZB_L2CAP_CHANNEL* configuring() {
        ZB_L2CAP_CHANNEL* c = channel();
        if (c == nullptr) return nullptr;
        c->dynamicPart->connectPhase = 3;
        c->dynamicPart->connectCompleteCb = onOpened;
        if (ZB_ConnectMan_StartConfig(c) != ZB_OK) return nullptr;
        return c;
    }
    void peerRequests(ZB_L2CAP_CHANNEL* c, const ZB_L2CAP_CONFIG_REQUEST& r, uint8_t continuation = 0) {
        ZB_ConnectMan_RecvConfigReq(acl, 7, c->cid, continuation, &r);
    }
    void peerAccepts(ZB_L2CAP_CHANNEL* c) {
        ZB_ConnectMan_RecvConfigRsp(acl, 1, c->cid, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
};

ZB_L2CAP_CONFIG_REQUEST withMtu(uint16_t mtu) {
    ZB_L2CAP_CONFIG_REQUEST r{};
    r.present = ZB_L2CAP_CFG_HAS_MTU;
    r.mtu = mtu;
    return r;
}

TEST_F(Config, PeerOptionsAreCheckedAndAnswered) {
    struct Case {
        const char* name;
        ZB_L2CAP_CONFIG_REQUEST request;
        uint16_t result;
        bool hasMtu;
        uint16_t mtu;
        bool hasFlush;
        uint16_t flush;
        bool hasQos;
    } cases[] = {
        {"mtu below 48", withMtu(40), 1, true, 2048, false, 0, false},
        {"mtu 48", withMtu(48), 0, true, 48, false, 0, false},
        {"flush 0", {ZB_L2CAP_CFG_HAS_FLUSH, 0, 0, 0, {}, 0, {}, 0}, 1, true, 672, true, 0xFFFF, false},
        {"flush 100", {ZB_L2CAP_CFG_HAS_FLUSH, 0, 100, 0, {}, 0, {}, 0}, 0, true, 672, false, 0, false},
        {"guaranteed qos", {ZB_L2CAP_CFG_HAS_QOS, 0, 0, 2, {}, 0, {}, 0}, 1, true, 672, false, 0, true},
        {"best effort qos", {ZB_L2CAP_CFG_HAS_QOS, 0, 0, 1, {}, 0, {}, 0}, 0, true, 672, false, 0, false},
        {"no options", {}, 0, true, 672, false, 0, false},
    };
    for (const Case& c : cases) {
        gSent.clear();
        ZB_L2CAP_CHANNEL* ch = configuring();
        ASSERT_NE(ch, nullptr);
        peerRequests(ch, c.request);
        ASSERT_FALSE(gSent.empty()) << c.name;
        const l2cfg_test::SentPdu& rsp = gSent.front();
        EXPECT_EQ(rsp.code, 0x05) << c.name;
        EXPECT_EQ(rsp.remoteCid, ch->dynamicPart->remoteCid) << c.name;
        EXPECT_EQ(rsp.result, c.result) << c.name;
        EXPECT_EQ(rsp.hasMtu, c.hasMtu) << c.name;
        if (c.hasMtu) EXPECT_EQ(rsp.mtu, c.mtu) << c.name;
        EXPECT_EQ(rsp.hasFlush, c.hasFlush) << c.name;
        if (c.hasFlush) EXPECT_EQ(rsp.flush, c.flush) << c.name;
        EXPECT_EQ(rsp.hasQos, c.hasQos) << c.name;
        if (c.hasQos) EXPECT_EQ(rsp.qos, 1) << c.name;
        EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_CONFIGURING) << c.name;
        // Only an accepted final request makes us send our own request.
        EXPECT_EQ(gSent.size(), c.result == 0 ? 2u : 1u) << c.name;
        EXPECT_EQ(ch->dynamicPart->remoteConfig, c.result == 0 ? 3 : 0) << c.name;
    }
}

TEST_F(Config, ContinuedRequestRepeatsTheMtuOnlyOnce) {
    ZB_L2CAP_CHANNEL* ch = configuring();
    ASSERT_NE(ch, nullptr);
    peerRequests(ch, withMtu(500), 1);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].flags, 1);
    EXPECT_TRUE(gSent[0].hasMtu);
    EXPECT_EQ(gSent[0].mtu, 500);
    EXPECT_EQ(ch->dynamicPart->remoteConfig, 0);
    peerRequests(ch, ZB_L2CAP_CONFIG_REQUEST{}, 0);
    ASSERT_GE(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].flags, 0);
    EXPECT_FALSE(gSent[1].hasMtu);
    EXPECT_EQ(ch->dynamicPart->outMtu, 500);
    EXPECT_EQ(ch->dynamicPart->mtuSent, 0);
}

TEST_F(Config, OurRequestLeavesOutTheDefaultMtu) {
    for (uint16_t inMtu : {uint16_t(1024), uint16_t(672)}) {
        gSent.clear();
        ZB_L2CAP_CHANNEL* ch = configuring();
        ASSERT_NE(ch, nullptr);
        ASSERT_EQ(ConfigReqHelper(ch, inMtu, 0xFFFF, 0xFFFF, nullptr, nullptr), ZB_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].code, 0x04);
        EXPECT_EQ(gSent[0].hasMtu, inMtu != 1024) << inMtu;
        EXPECT_FALSE(gSent[0].hasFlush);
        EXPECT_FALSE(gSent[0].hasFlow);
        EXPECT_EQ(ch->dynamicPart->localConfig, ZB_L2CAP_LOCAL_CONFIG_SENT);
    }
}

TEST_F(Config, ChannelOpensOnceBothSidesAreDoneAndReconfiguresWithoutSecondCompletion) {
    ZB_L2CAP_CHANNEL* ch = configuring();
    ASSERT_NE(ch, nullptr);
    const uint32_t timer = ch->dynamicPart->configTimer;
    ASSERT_NE(timer, 0u);
    peerRequests(ch, withMtu(300)); // answered, then our request goes out
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].code, 0x04);
    EXPECT_TRUE(gOpened.empty());
    peerAccepts(ch);
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0].cid, ch->cid);
    EXPECT_EQ(gOpened[0].inMtu, 1024);
    EXPECT_EQ(gOpened[0].outMtu, 300);
    EXPECT_EQ(gOpened[0].status, ZB_OK);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_OPEN);
    EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(timer));
    // A stray answer afterwards changes nothing.
    peerAccepts(ch);
    EXPECT_EQ(gOpened.size(), 1u);

    // The peer reconfigures: lowering its MTU is refused, keeping it is fine.
    gSent.clear();
    peerRequests(ch, withMtu(200));
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_RECONFIGURING);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].result, 1);
    EXPECT_EQ(ch->dynamicPart->outMtu, 300);
    peerRequests(ch, withMtu(300));
    ASSERT_EQ(gSent.size(), 3u); // answer, then our reconfiguration request
    EXPECT_EQ(gSent[1].result, 0);
    EXPECT_EQ(gSent[2].code, 0x04);
    EXPECT_FALSE(gSent[2].hasMtu); // our MTU did not change
    peerAccepts(ch);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_OPEN);
    EXPECT_EQ(gOpened.size(), 1u);
}

TEST_F(Config, IncomingChannelSendsItsRequestAfterTheGraceAndTimesOut) {
    ZB_L2CAP_CHANNEL* ch = configuring();
    ASSERT_NE(ch, nullptr);
    ch->dynamicPart->incoming = 1;
    ASSERT_EQ(ZB_Dispatch_SetFuncTimeout(ch->dynamicPart->configTimer, 1), ZB_OK);
    advanceMs(100);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, 0x04);
    EXPECT_TRUE(gDisconnects.empty());
    advanceMs(9900);
    EXPECT_TRUE(gDisconnects.empty());
    advanceMs(100);
    ASSERT_EQ(gDisconnects.size(), 1u);
    EXPECT_EQ(gDisconnects[0].cid, ch->cid);
    EXPECT_EQ(gDisconnects[0].reason, ZB_L2CAP_CONFIG_FAIL_TIMEOUT);
}

TEST_F(Config, UnexpectedPacketsChangeNothing) {
    ZB_L2CAP_CHANNEL* ch = configuring();
    ASSERT_NE(ch, nullptr);
    // Answer without a request of ours outstanding.
    peerAccepts(ch);
    EXPECT_EQ(ch->dynamicPart->localConfig, 0);
    // Request for another link, and for an unknown CID.
    ZB_HCI_CONNECTION* other = l2tx_test::aclLink(0x02, 0x0041);
    const ZB_L2CAP_CONFIG_REQUEST r = withMtu(100);
    ZB_ConnectMan_RecvConfigReq(other, 1, ch->cid, 0, &r);
    ZB_ConnectMan_RecvConfigReq(acl, 1, 0x7F7F, 0, &r);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(ch->dynamicPart->outMtu, 672);
}

TEST_F(Config, ErtmChoiceOffersFcsWhenBothSidesSupportIt) {
    setPeerFeatures(ZB_L2CAP_FEATURE_ERTM | ZB_L2CAP_FEATURE_FCS);
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(ch, nullptr);
    ch->dynamicPart->connectPhase = 3;
    ASSERT_EQ(ZB_ConnectMan_StartConfig(ch), ZB_OK);
    ZB_L2CAP_CONFIG_REQUEST r{};
    r.present = ZB_L2CAP_CFG_HAS_FLOW;
    r.flow = {3, 8, 3, 0, 0, 400};
    peerRequests(ch, r);
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent[0].result, 0);
    ASSERT_TRUE(gSent[0].hasFlow);
    EXPECT_EQ(gSent[0].flow.retransmissionTimeout, 2000);
    EXPECT_TRUE(gSent[0].hasFcs);
    EXPECT_EQ(gSent[0].fcs, 1);
    EXPECT_EQ(ch->dynamicPart->fcs, 1);
    // FCS 0 asked for on a basic channel: fcs stays off, 0 is repeated.
    gSent.clear();
    setPeerFeatures(0);
    ZB_L2CAP_CHANNEL* basic = configuring();
    ZB_L2CAP_CONFIG_REQUEST f{};
    f.present = ZB_L2CAP_CFG_HAS_FCS;
    f.fcs = 0;
    peerRequests(basic, f);
    ASSERT_FALSE(gSent.empty());
    EXPECT_TRUE(gSent[0].hasFcs);
    EXPECT_EQ(gSent[0].fcs, 0);
    EXPECT_EQ(basic->dynamicPart->fcs, 0);
}

TEST_F(Config, ImpossibleNegotiationDisconnectsWithoutAnswer) {
    setPeerFeatures(0); // the peer lacks enhanced retransmission
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM, ZB_L2CAP_STATE_CONFIGURING, 1);
    ASSERT_NE(ch, nullptr);
    ch->dynamicPart->connectPhase = 3;
    ASSERT_EQ(ZB_ConnectMan_StartConfig(ch), ZB_OK);
    ZB_L2CAP_CONFIG_REQUEST r{};
    r.present = ZB_L2CAP_CFG_HAS_FLOW;
    r.flow = {0, 0, 0, 0, 0, 0};
    peerRequests(ch, r);
    EXPECT_TRUE(gSent.empty());
    ASSERT_EQ(gDisconnects.size(), 1u);
    EXPECT_EQ(gDisconnects[0].cid, ch->cid);
}

TEST_F(Config, LinkSupervisionTimeoutFollowsTheSmallestChannelTimeout) {
    ZB_L2CAP_CHANNEL* a = channel();
    ZB_L2CAP_CHANNEL* b = channel();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->dynamicPart->linkTimeout = 5000;
    b->dynamicPart->linkTimeout = 2000;
    ASSERT_EQ(ZB_L2CAP_UpdateLinkSupervisionTimeout(acl), ZB_OK);
    ASSERT_EQ(gLsto.size(), 1u);
    EXPECT_EQ(gLsto[0].slots, 3200);
    // Unchanged: nothing written.
    ASSERT_EQ(ZB_L2CAP_UpdateLinkSupervisionTimeout(acl), ZB_OK);
    EXPECT_EQ(gLsto.size(), 1u);
    ZB_ChanMan_FreeChannel(a);
    ZB_ChanMan_FreeChannel(b);
    ASSERT_EQ(ZB_L2CAP_UpdateLinkSupervisionTimeout(acl), ZB_OK);
    ASSERT_EQ(gLsto.size(), 2u);
    EXPECT_EQ(gLsto[1].slots, 32000);
    ZB_L2CAP_CHANNEL* none = channel();
    none->dynamicPart->linkTimeout = ZB_L2CAP_LINK_TIMEOUT_NONE;
    ASSERT_EQ(ZB_L2CAP_UpdateLinkSupervisionTimeout(acl), ZB_OK);
    EXPECT_EQ(gLsto.back().slots, 0);
}

TEST_F(Config, OptionParserReadsKnownOptionsAndCountsUnknownOnes) {
    const uint8_t bytes[] = {
        0x01, 2, 0x20, 0x01,                          // MTU 288
        0x82, 2, 0x10, 0x00,                          // flush time-out, hint bit set
        0x04, 9, 3, 10, 4, 0xD0, 0x07, 0xE0, 0x2E, 0xF0, 0x03, // enhanced retransmission
        0x05, 1, 1,                                   // FCS
        0x09, 1, 0xAA,                                // unknown, no hint
        0x89, 1, 0xBB,                                // unknown, hint: skipped
    };
    ZB_L2CAP_CONFIG_REQUEST r{};
    uint16_t unknown = 0;
    ASSERT_EQ(ZB_L2CAP_ParseConfigOptions(bytes, sizeof bytes, &r, &unknown), ZB_OK);
    EXPECT_EQ(r.present, ZB_L2CAP_CFG_HAS_MTU | ZB_L2CAP_CFG_HAS_FLUSH | ZB_L2CAP_CFG_HAS_FLOW | ZB_L2CAP_CFG_HAS_FCS);
    EXPECT_EQ(r.mtu, 288);
    EXPECT_EQ(r.flushTimeout, 16);
    EXPECT_EQ(r.flow.mode, 3);
    EXPECT_EQ(r.flow.txWindow, 10);
    EXPECT_EQ(r.flow.retransmissionTimeout, 2000);
    EXPECT_EQ(r.flow.monitorTimeout, 12000);
    EXPECT_EQ(r.flow.maxPduSize, 1008);
    EXPECT_EQ(r.fcs, 1);
    EXPECT_EQ(unknown, 1);
    // An option running past the end.
    const uint8_t cut[] = {0x01, 4, 0x20};
    EXPECT_EQ(ZB_L2CAP_ParseConfigOptions(cut, sizeof cut, &r, nullptr), ZB_STATUS_INVALID_PACKET);
    const uint8_t half[] = {0x01};
    EXPECT_EQ(ZB_L2CAP_ParseConfigOptions(half, sizeof half, &r, nullptr), ZB_STATUS_INVALID_PACKET);
}

} // namespace
