// Channel modes: set-up, the option we send, negotiation with its
// parameter checks, and the enhanced control fields.
#include <gtest/gtest.h>

#include "bluetooth/stack/l2cap/tests/l2cfg_fixture.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"

namespace {

using l2cfg_test::Fixture;

class Modes : public Fixture {};

TEST_F(Modes, InitChannelAcceptsOnlyTheModesTheStackSetsUp) {
    struct Case {
        uint8_t mode;
        ZB_STATUS status;
    } cases[] = {{0, ZB_OK}, {1, ZB_L2CAP_INVALID_FLOW_CONTROL}, {2, ZB_L2CAP_INVALID_FLOW_CONTROL},
                 {3, ZB_OK}, {4, ZB_OK}, {5, ZB_OK}, {6, ZB_L2CAP_INVALID_FLOW_CONTROL}};
    for (const Case& c : cases) {
        ZB_L2CAP_CHANNEL* ch = channel();
        ASSERT_NE(ch, nullptr);
        ch->dynamicPart->mode = 0;
        EXPECT_EQ(BT_L2CAP_Flow_InitChannel(ch, c.mode, 1), c.status) << int(c.mode);
        EXPECT_EQ(ch->dynamicPart->mode, c.status == ZB_OK ? c.mode : 0) << int(c.mode);
        BT_L2CAP_Flow_FreeChannel(ch);
        ch->dynamicPart->mode = 0;
        ch->dynamicPart->configuredMode = 0;
    }
    EXPECT_EQ(BT_L2CAP_Flow_InitChannel(nullptr, 0, 0), ZB_L2CAP_FLOW_INIT_INVALID_CHAN);
}

TEST_F(Modes, StackMaxPduFollowsTheControllerAclLength) {
    // Seen through the advertised size, the stack's maximum less 4.
    EXPECT_EQ(BT_L2CAP_Flow_GetAdvertisedMaxPduSize(), 65527 - 4);
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(ch, nullptr);
    // ACL data packet length 1021 in the fixture.
    EXPECT_EQ(BT_L2CAP_Flow_GetAdvertisedMaxPduSize(), 1009 - 4);
    const ZB_L2CAP_PARAM_SET& p = ch->dynamicPart->localParams;
    EXPECT_EQ(p.txWindow, 63);
    EXPECT_EQ(p.maxTransmit, 16);
    EXPECT_EQ(p.retransmissionTimeout, 2000);
    EXPECT_EQ(p.monitorTimeout, 12000);
    EXPECT_EQ(p.maxPduSize, 1005);
    EXPECT_NE(BT_L2CAP_Ertm_GetState(ch), nullptr);
}

TEST_F(Modes, PresetParametersAreCopiedIntoBothSets) {
    ZB_L2CAP_CHANNEL* ch = channel();
    ASSERT_NE(ch, nullptr);
    ch->dynamicPart->ertmParams = {5, 3, 1000, 4000, 200, 0};
    ASSERT_EQ(BT_L2CAP_Flow_InitChannel(ch, ZB_L2CAP_MODE_ERTM, 0), ZB_OK);
    EXPECT_EQ(ch->dynamicPart->peerParams.txWindow, 5);
    EXPECT_EQ(ch->dynamicPart->localParams.maxPduSize, 200);
    EXPECT_EQ(ch->dynamicPart->peerParams.retransmissionTimeout, 1000);
}

TEST_F(Modes, BuildOptionFollowsModeMandatoryAndPeerFeatures) {
    struct Case {
        uint8_t mode;
        uint8_t mandatory;
        uint32_t peerMask;
        int answer;
        uint8_t optionMode;
    } cases[] = {
        {0, 0, 0, ZB_L2CAP_FLOW_OPTION_OMIT, 0},
        {0, 1, 0, ZB_L2CAP_FLOW_OPTION_SEND, 0},
        {3, 0, ZB_L2CAP_FEATURE_ERTM, ZB_L2CAP_FLOW_OPTION_SEND, 3},
        {3, 0, 0, ZB_L2CAP_FLOW_OPTION_SEND, 0}, // basic proposed explicitly
        {3, 1, 0, ZB_L2CAP_FLOW_OPTION_IMPOSSIBLE, 0},
    };
    for (const Case& c : cases) {
        setPeerFeatures(c.peerMask);
        ZB_L2CAP_CHANNEL* ch = channel(c.mode, ZB_L2CAP_STATE_CONFIGURING, c.mandatory);
        ASSERT_NE(ch, nullptr);
        ZB_L2CAP_FLOW_OPTION option{};
        EXPECT_EQ(BT_L2CAP_Flow_BuildOption(ch, true, &option), c.answer) << int(c.mode) << int(c.mandatory);
        if (c.answer == ZB_L2CAP_FLOW_OPTION_SEND) EXPECT_EQ(option.mode, c.optionMode);
        if (c.optionMode == 3) {
            EXPECT_EQ(option.txWindow, 63);
            EXPECT_EQ(option.maxTransmit, 16);
            EXPECT_EQ(option.retransmissionTimeout, 0); // requests carry no time-outs
            EXPECT_EQ(option.monitorTimeout, 0);
            EXPECT_EQ(option.maxPduSize, 1005);
        }
    }
}

TEST_F(Modes, CheckParamsBoundsWindowAlwaysAndTimeoutsOnlyInResponses) {
    setPeerFeatures(ZB_L2CAP_FEATURE_ERTM);
    struct Case {
        uint8_t txWindow;
        uint16_t retrans;
        uint16_t monitor;
        bool fromRequest;
        int answer;
    } cases[] = {
        {0, 2000, 12000, true, ZB_L2CAP_FLOW_NEGOTIATE_FAILED},
        {64, 2000, 12000, true, ZB_L2CAP_FLOW_NEGOTIATE_FAILED},
        {1, 2000, 12000, true, ZB_L2CAP_FLOW_NEGOTIATE_AGREED},
        {63, 2000, 12000, true, ZB_L2CAP_FLOW_NEGOTIATE_AGREED},
        {10, 99, 60001, true, ZB_L2CAP_FLOW_NEGOTIATE_AGREED}, // not tested in requests
        {10, 99, 12000, false, ZB_L2CAP_FLOW_NEGOTIATE_FAILED},
        {10, 60001, 12000, false, ZB_L2CAP_FLOW_NEGOTIATE_FAILED},
        {10, 100, 12000, false, ZB_L2CAP_FLOW_NEGOTIATE_AGREED},
        {10, 60000, 12000, false, ZB_L2CAP_FLOW_NEGOTIATE_AGREED},
        {10, 2000, 99, false, ZB_L2CAP_FLOW_NEGOTIATE_FAILED},
        {10, 2000, 60000, false, ZB_L2CAP_FLOW_NEGOTIATE_AGREED},
    };
    for (const Case& c : cases) {
        ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM);
        ASSERT_NE(ch, nullptr);
        const ZB_L2CAP_FLOW_OPTION received{3, c.txWindow, 5, c.retrans, c.monitor, 300};
        ZB_L2CAP_FLOW_OPTION out{};
        EXPECT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &received, c.fromRequest, &out), c.answer)
            << int(c.txWindow) << " " << c.retrans << " " << c.monitor << " " << c.fromRequest;
        if (c.answer == ZB_L2CAP_FLOW_NEGOTIATE_AGREED) EXPECT_EQ(ch->dynamicPart->peerParams.txWindow, c.txWindow);
    }
}

TEST_F(Modes, ZeroTimeoutsAreAcceptedAsTheDefaultsAndEchoed) {
    setPeerFeatures(ZB_L2CAP_FEATURE_ERTM);
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(ch, nullptr);
    const ZB_L2CAP_FLOW_OPTION received{3, 10, 4, 0, 0, 500};
    ZB_L2CAP_FLOW_OPTION echo{};
    ASSERT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &received, true, &echo), ZB_L2CAP_FLOW_NEGOTIATE_AGREED);
    const ZB_L2CAP_PARAM_SET& peer = ch->dynamicPart->peerParams;
    EXPECT_EQ(peer.retransmissionTimeout, 2000);
    EXPECT_EQ(peer.monitorTimeout, 12000);
    EXPECT_EQ(peer.maxPduSize, 500);
    EXPECT_EQ(echo.retransmissionTimeout, 2000);
    EXPECT_EQ(echo.monitorTimeout, 12000);
    EXPECT_EQ(echo.txWindow, 10);
    EXPECT_EQ(ch->dynamicPart->localParams.txWindow, 63);
    EXPECT_TRUE(BT_L2CAP_Flow_IsErtm(ch->cid));
}

TEST_F(Modes, BasicChannelCounterProposesOnceThenAcceptsEnhancedRetransmission) {
    setPeerFeatures(ZB_L2CAP_FEATURE_ERTM);
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_BASIC);
    ASSERT_NE(ch, nullptr);
    const ZB_L2CAP_FLOW_OPTION asked{3, 20, 4, 0, 0, 600};
    ZB_L2CAP_FLOW_OPTION out{};
    EXPECT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &asked, true, &out), ZB_L2CAP_FLOW_NEGOTIATE_COUNTER);
    EXPECT_EQ(out.mode, ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(ch->dynamicPart->mode, ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &asked, true, &out), ZB_L2CAP_FLOW_NEGOTIATE_AGREED);
    EXPECT_EQ(ch->dynamicPart->mode, ZB_L2CAP_MODE_ERTM);
    EXPECT_EQ(ch->dynamicPart->peerParams.txWindow, 20);
    EXPECT_NE(BT_L2CAP_Ertm_GetState(ch), nullptr);
    // The queue follows the mode.
    EXPECT_EQ(BT_L2CAP_Queue_Find(ch->cid)->retransmitEnabled, 1);
}

TEST_F(Modes, StreamingRequestIsCounteredThenRefused) {
    setPeerFeatures(ZB_L2CAP_FEATURE_ERTM | ZB_L2CAP_FEATURE_STREAMING);
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(ch, nullptr);
    const ZB_L2CAP_FLOW_OPTION asked{4, 0, 0, 0, 0, 600};
    ZB_L2CAP_FLOW_OPTION out{};
    EXPECT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &asked, true, &out), ZB_L2CAP_FLOW_NEGOTIATE_COUNTER);
    EXPECT_EQ(out.mode, ZB_L2CAP_MODE_ERTM);
    EXPECT_EQ(out.txWindow, 63);
    EXPECT_EQ(out.maxPduSize, 1005);
    EXPECT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &asked, true, &out), ZB_L2CAP_FLOW_NEGOTIATE_FAILED);
}

TEST_F(Modes, MandatoryModeFailsOnADifferentResponse) {
    setPeerFeatures(ZB_L2CAP_FEATURE_ERTM);
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM, ZB_L2CAP_STATE_CONFIGURING, 1);
    ASSERT_NE(ch, nullptr);
    const ZB_L2CAP_FLOW_OPTION answered{0, 0, 0, 0, 0, 0};
    ZB_L2CAP_FLOW_OPTION out{};
    EXPECT_EQ(BT_L2CAP_Flow_NegotiateMode(ch, &answered, false, &out), ZB_L2CAP_FLOW_NEGOTIATE_FAILED);
    EXPECT_EQ(ch->dynamicPart->mode, ZB_L2CAP_MODE_ERTM);
}

TEST_F(Modes, ControlFieldsFollowTheStandardLayout) {
    ZB_L2CAP_CHANNEL* ch = channel(ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(ch, nullptr);
    ZB_L2CAP_ERTM_STATE* s = BT_L2CAP_Ertm_GetState(ch);
    s->expectedTxSeq = 0x2A;
    s->pendingFinal = 1;
    uint8_t field[2] = {};
    ASSERT_EQ(BT_L2CAP_Flow_BuildIFrameControl(ch, field, ZB_L2CAP_SAR_END, 5), 2);
    EXPECT_EQ(field[0] | (field[1] << 8), (5 << 1) | (1 << 7) | (0x2A << 8) | (2 << 14));
    EXPECT_EQ(s->pendingFinal, 0); // consumed
    ASSERT_EQ(BT_L2CAP_Flow_BuildSFrameControl(ch, ZB_L2CAP_SFRAME_SREJ, 1, 0, 0x11, field), 2);
    EXPECT_EQ(field[0] | (field[1] << 8), 1 | (3 << 2) | (1 << 4) | (0x11 << 8));

    ZB_L2CAP_CHANNEL* basic = channel(ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(BT_L2CAP_Flow_BuildIFrameControl(basic, field, 0, 0), 0);
}

TEST_F(Modes, ServicesOnAnUnknownCid) {
    const uint16_t cid = 0x7777;
    EXPECT_FALSE(BT_L2CAP_Flow_IsErtm(cid));
    EXPECT_FALSE(BT_L2CAP_Flow_IsLeCredit(cid));
    EXPECT_EQ(BT_L2CAP_Flow_GetTxWindow(cid), 0u);
    EXPECT_FALSE(BT_L2CAP_Flow_MaySendIFrame(cid));
    EXPECT_EQ(BT_L2CAP_Flow_IFrameSent(cid, nullptr), ZB_L2CAP_FLOW_SENT_INVALID_CHANNEL);
    EXPECT_EQ(BT_L2CAP_Flow_RecvData(cid, nullptr, 0), ZB_L2CAP_FLOW_RECV_INVALID_CHAN);
    EXPECT_EQ(BT_L2CAP_Flow_Poll(cid), ZB_L2CAP_QOS_POKE_INVALID_CHAN);
    EXPECT_EQ(BT_L2CAP_Flow_SegmentsPerSdu(cid), 1u);
    ZB_L2CAP_CHANNEL* basic = channel(ZB_L2CAP_MODE_BASIC);
    EXPECT_EQ(BT_L2CAP_Flow_IFrameSent(basic->cid, nullptr), ZB_L2CAP_FLOW_UNEXPECTED_STATE);
    EXPECT_TRUE(BT_L2CAP_Flow_MaySendIFrame(basic->cid));
}

} // namespace
