// Configuration through the signalling and connection managers: an
// enhanced retransmission channel set up by Connection Request, both
// Configuration Requests and their Responses on the wire.
#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"

namespace {

using namespace sigtest;

class ConfigSignalling : public SigFixture {
protected:
    void SetUp() override {
        SigFixture::SetUp();
        ASSERT_EQ(ZB_L2CAP_Register(kPsm, onIndication), ZB_OK);
    }
    void TearDown() override {
        // One by one, so that each channel's mode state goes with it.
        ZB_L2CAP_CHANNEL* t = ZB_ChanMan_GetChannelTable();
        for (uint32_t i = 0; t != nullptr && i < ZB_ChanMan_GetChannelCount(); ++i)
            if (t[i].kind == ZB_L2CAP_CHANNEL_CO) ZB_ChanMan_FreeChannel(&t[i]);
        SigFixture::TearDown();
    }

    // The options of a sent Configuration Request (after CID and flags) or
    // Response (after CID, flags and result).
    static ZB_L2CAP_CONFIG_REQUEST options(const Sent& s, size_t skip) {
        const Bytes d = s.data();
        ZB_L2CAP_CONFIG_REQUEST r{};
        EXPECT_EQ(ZB_L2CAP_ParseConfigOptions(d.data() + skip, uint16_t(d.size() - skip), &r, nullptr), ZB_OK);
        return r;
    }

    // An outgoing channel asking for enhanced retransmission, up to its
    // Connection Response; the peer's features: ERTM and FCS.
    uint16_t connect() {
        ZB_L2CAP_CONNECT_PARAMS p{};
        p.inMtu = 672;
        p.flushTimeout = 0xFFFF;
        p.mode = ZB_L2CAP_MODE_ERTM;
        uint16_t cid = 0;
        EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, &p, &cid, kNoSecurity),
                  ZB_OK);
        if (g_connectReqs.empty()) return cid;
        g_connectReqs[0].callback(ZB_OK, kPeer, acl);
        if (g_connectReqs.size() > 1) g_connectReqs[1].callback(ZB_OK, kPeer, acl);
        const std::vector<Sent> info = sentWith(ZB_L2CAP_SIG_INFO_REQ);
        if (!info.empty()) {
            Bytes rsp;
            put16(rsp, 2);
            put16(rsp, 0);
            rsp.insert(rsp.end(), {0x28, 0x00, 0x00, 0x00});
            receive(ZB_L2CAP_SIG_INFO_RSP, info[0].id(), rsp);
        }
        if (g_policyReqs.empty()) return cid;
        g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);
        const std::vector<Sent> req = sentWith(ZB_L2CAP_SIG_CONNECT_REQ);
        EXPECT_EQ(req.size(), 1u);
        if (req.empty()) return cid;
        Bytes rsp;
        for (uint16_t v : {uint16_t(0x0077), cid, uint16_t(0), uint16_t(0)}) put16(rsp, v);
        receive(ZB_L2CAP_SIG_CONNECT_RSP, req[0].id(), rsp);
        return cid;
    }
};

TEST_F(ConfigSignalling, EnhancedRetransmissionChannelIsNegotiatedAndOpens) {
    const uint16_t cid = connect();
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_CONFIGURING);

    // Our request: MTU 672, the enhanced retransmission option without
    // time-outs, FCS offered.
    const std::vector<Sent> ours = sentWith(ZB_L2CAP_SIG_CONFIG_REQ);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(u16(ours[0].data(), 0), 0x0077);
    const ZB_L2CAP_CONFIG_REQUEST mine = options(ours[0], 4);
    EXPECT_TRUE(mine.present & ZB_L2CAP_CFG_HAS_MTU);
    EXPECT_EQ(mine.mtu, 672);
    ASSERT_TRUE(mine.present & ZB_L2CAP_CFG_HAS_FLOW);
    EXPECT_EQ(mine.flow.mode, ZB_L2CAP_MODE_ERTM);
    EXPECT_EQ(mine.flow.txWindow, 63);
    EXPECT_EQ(mine.flow.maxTransmit, 16);
    EXPECT_EQ(mine.flow.retransmissionTimeout, 0);
    EXPECT_EQ(mine.flow.monitorTimeout, 0);
    EXPECT_EQ(mine.flow.maxPduSize, BT_L2CAP_Flow_GetAdvertisedMaxPduSize());
    EXPECT_TRUE(mine.present & ZB_L2CAP_CFG_HAS_FCS);

    // The peer accepts ours ...
    Bytes rsp;
    for (uint16_t v : {cid, uint16_t(0), uint16_t(0)}) put16(rsp, v);
    receive(ZB_L2CAP_SIG_CONFIG_RSP, ours[0].id(), rsp);
    EXPECT_EQ(ch->dynamicPart->localConfig, ZB_L2CAP_LOCAL_CONFIG_DONE);
    EXPECT_TRUE(g_events.empty());

    // ... and asks for its own: window 10, three transmissions, no FCS.
    Bytes req;
    put16(req, cid);
    put16(req, 0);
    req.insert(req.end(), {0x04, 9, 3, 10, 3, 0, 0, 0, 0, 0xF4, 0x01, 0x05, 1, 0});
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 9, req);
    const std::vector<Sent> answers = sentWith(ZB_L2CAP_SIG_CONFIG_RSP);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id(), 9);
    EXPECT_EQ(u16(answers[0].data(), 4), 0); // success
    const ZB_L2CAP_CONFIG_REQUEST echo = options(answers[0], 6);
    ASSERT_TRUE(echo.present & ZB_L2CAP_CFG_HAS_FLOW);
    EXPECT_EQ(echo.flow.retransmissionTimeout, 2000);
    EXPECT_EQ(echo.flow.monitorTimeout, 12000);
    EXPECT_EQ(echo.flow.txWindow, 10);
    EXPECT_TRUE(echo.present & ZB_L2CAP_CFG_HAS_FCS);
    EXPECT_EQ(echo.fcs, 0);

    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'c');
    EXPECT_EQ(g_events[0].status, ZB_OK);
    EXPECT_EQ(g_events[0].outMtu, 672);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_OPEN);
    EXPECT_EQ(ch->dynamicPart->mode, ZB_L2CAP_MODE_ERTM);
    EXPECT_EQ(ch->dynamicPart->fcs, 0);
    EXPECT_EQ(ch->dynamicPart->peerParams.txWindow, 10);
    EXPECT_EQ(ch->dynamicPart->peerParams.maxTransmit, 3);
    EXPECT_EQ(ch->dynamicPart->peerParams.maxPduSize, 500);
    EXPECT_NE(BT_L2CAP_Ertm_GetState(ch), nullptr);
    EXPECT_TRUE(BT_L2CAP_Flow_IsErtm(cid));
    // Nothing times out afterwards.
    advanceTicks(200);
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(ConfigSignalling, RefusedOptionsAreRequestedAgainWithTheNegotiatedMode) {
    const uint16_t cid = connect();
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    const std::vector<Sent> ours = sentWith(ZB_L2CAP_SIG_CONFIG_REQ);
    ASSERT_EQ(ours.size(), 1u);
    // The peer refuses and proposes basic mode.
    Bytes rsp;
    for (uint16_t v : {cid, uint16_t(0), uint16_t(1)}) put16(rsp, v);
    rsp.insert(rsp.end(), {0x04, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    receive(ZB_L2CAP_SIG_CONFIG_RSP, ours[0].id(), rsp);
    const std::vector<Sent> again = sentWith(ZB_L2CAP_SIG_CONFIG_REQ);
    ASSERT_EQ(again.size(), 2u);
    const ZB_L2CAP_CONFIG_REQUEST second = options(again[1], 4);
    ASSERT_TRUE(second.present & ZB_L2CAP_CFG_HAS_FLOW);
    // Ours (3) is above theirs (0): basic is accepted.
    EXPECT_EQ(second.flow.mode, ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(ch->dynamicPart->mode, ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(ch->dynamicPart->localConfig, ZB_L2CAP_LOCAL_CONFIG_SENT);
}

TEST_F(ConfigSignalling, SilentPeerCostsTenSecondsThenTheChannel) {
    const uint16_t cid = connect();
    ASSERT_NE(channel(cid), nullptr);
    const std::vector<Sent> ours = sentWith(ZB_L2CAP_SIG_CONFIG_REQ);
    ASSERT_EQ(ours.size(), 1u);
    // Our request is answered; the peer's own never comes.
    Bytes rsp;
    for (uint16_t v : {cid, uint16_t(0), uint16_t(0)}) put16(rsp, v);
    receive(ZB_L2CAP_SIG_CONFIG_RSP, ours[0].id(), rsp);
    advanceTicks(99);
    EXPECT_TRUE(sentWith(ZB_L2CAP_SIG_DISCONNECT_REQ).empty());
    advanceTicks(1);
    EXPECT_EQ(sentWith(ZB_L2CAP_SIG_DISCONNECT_REQ).size(), 1u);
}

} // namespace
