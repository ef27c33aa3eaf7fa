// The frame check sequence of a channel follows from both Configuration
// Requests together: it is used unless both sides sent the FCS option with
// "No FCS" (a request without the option asks for the default, the 16-bit
// FCS), whichever request comes first, and only in enhanced retransmission
// and streaming mode with both sides supporting it.
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/stack/l2cap/tests/l2cfg_fixture.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"

namespace {

using l2cfg_test::Fixture;
using l2cfg_test::gSent;

constexpr int kNone = -1; // the request carries no FCS option

struct FcsCase {
    uint8_t mode;
    bool peerMaskHasFcs;
    int ours;   // our request's FCS option: kNone, 0 or 1
    int theirs; // the peer's
    uint8_t used;
};

std::string describe(const FcsCase& c) {
    auto text = [](int v) { return v == kNone ? std::string("none") : std::to_string(v); };
    return "mode " + std::to_string(c.mode) + (c.peerMaskHasFcs ? " mask FCS" : " mask -") + ", ours " +
           text(c.ours) + ", theirs " + text(c.theirs);
}

class ConfigFcs : public Fixture {
protected:
    ZB_L2CAP_CHANNEL* configuring(uint8_t mode) {
        ZB_L2CAP_CHANNEL* c = channel(mode);
        if (c == nullptr) return nullptr;
        c->dynamicPart->connectPhase = 3;
        if (ZB_ConnectMan_StartConfig(c) != ZB_OK) return nullptr;
        return c;
    }
    void sendOurs(ZB_L2CAP_CHANNEL* c, uint8_t mode, int fcs) {
        const ZB_L2CAP_FLOW_OPTION flow = {mode, 63, 16, 0, 0, 1000};
        const uint8_t value = uint8_t(fcs == kNone ? 0 : fcs);
        ASSERT_EQ(ConfigReqHelper(c, 672, 0xFFFF, 0xFFFF, mode != ZB_L2CAP_MODE_BASIC ? &flow : nullptr,
                                  fcs == kNone ? nullptr : &value),
                  ZB_OK);
    }
    void peerRequests(ZB_L2CAP_CHANNEL* c, uint8_t mode, int fcs) {
        ZB_L2CAP_CONFIG_REQUEST r{};
        if (mode != ZB_L2CAP_MODE_BASIC) {
            r.present |= ZB_L2CAP_CFG_HAS_FLOW;
            r.flow = {mode, 8, 3, 0, 0, 400};
        }
        if (fcs != kNone) {
            r.present |= ZB_L2CAP_CFG_HAS_FCS;
            r.fcs = uint8_t(fcs);
        }
        ZB_ConnectMan_RecvConfigReq(acl, 7, c->cid, 0, &r);
    }
};

constexpr uint8_t kErtm = ZB_L2CAP_MODE_ERTM;
constexpr uint8_t kBasic = ZB_L2CAP_MODE_BASIC;

const FcsCase kCases[] = {
    // Only "No FCS" from both sides turns it off.
    {kErtm, true, kNone, kNone, 1},
    {kErtm, true, kNone, 0, 1},
    {kErtm, true, kNone, 1, 1},
    {kErtm, true, 0, kNone, 1},
    {kErtm, true, 0, 0, 0},
    {kErtm, true, 0, 1, 1},
    {kErtm, true, 1, kNone, 1},
    {kErtm, true, 1, 0, 1},
    {kErtm, true, 1, 1, 1},
    // A peer that sends the option supports FCS whatever its mask says.
    {kErtm, false, kNone, kNone, 0},
    {kErtm, false, kNone, 0, 1},
    {kErtm, false, 0, 0, 0},
    {kErtm, false, 1, 1, 1},
    // Basic frames carry no FCS.
    {kBasic, true, kNone, 1, 0},
};

TEST_F(ConfigFcs, UsedUnlessBothSidesSentNoFcsWhicheverRequestComesFirst) {
    for (const FcsCase& c : kCases) {
        for (bool oursFirst : {true, false}) {
            SCOPED_TRACE(describe(c) + (oursFirst ? ", ours first" : ", theirs first"));
            setPeerFeatures(ZB_L2CAP_FEATURE_ERTM | (c.peerMaskHasFcs ? ZB_L2CAP_FEATURE_FCS : 0));
            ZB_L2CAP_CHANNEL* ch = configuring(c.mode);
            ASSERT_NE(ch, nullptr);
            if (oursFirst) {
                ASSERT_NO_FATAL_FAILURE(sendOurs(ch, c.mode, c.ours));
                peerRequests(ch, c.mode, c.theirs);
            } else {
                // The stack would send its own request right after the
                // answer; held back here so that ours carries the case's
                // choice (the stack's own is the next test's).
                ch->dynamicPart->localConfig = ZB_L2CAP_LOCAL_CONFIG_SENT;
                peerRequests(ch, c.mode, c.theirs);
                ch->dynamicPart->localConfig = ZB_L2CAP_LOCAL_CONFIG_NONE;
                ASSERT_NO_FATAL_FAILURE(sendOurs(ch, c.mode, c.ours));
            }
            EXPECT_EQ(ch->dynamicPart->fcs, c.used);
            ZB_ChanMan_FreeChannel(ch);
        }
    }
}

// When the peer's request comes before ours, ours goes along with its FCS
// choice, so a peer asking for "No FCS" gets it; without a choice from the
// peer ours asks for FCS when both sides support it. The answer repeats the
// peer's choice.
TEST_F(ConfigFcs, OurRequestAfterThePeersFollowsItsChoice) {
    struct Case {
        bool peerMaskHasFcs;
        int theirs;
        int oursSent; // kNone: our request carries no FCS option
        int answered; // kNone: the answer carries none
        uint8_t used;
    } cases[] = {
        {true, 0, 0, 0, 0},
        {true, 1, 1, 1, 1},
        {true, kNone, 1, 1, 1},
        {false, 0, 0, 0, 0},
        {false, kNone, kNone, kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mask ") + (c.peerMaskHasFcs ? "FCS" : "-") + ", theirs " + std::to_string(c.theirs));
        gSent.clear();
        setPeerFeatures(ZB_L2CAP_FEATURE_ERTM | (c.peerMaskHasFcs ? ZB_L2CAP_FEATURE_FCS : 0));
        ZB_L2CAP_CHANNEL* ch = configuring(kErtm);
        ASSERT_NE(ch, nullptr);
        peerRequests(ch, kErtm, c.theirs);
        ASSERT_EQ(gSent.size(), 2u) << "the answer, then our request";
        EXPECT_EQ(gSent[0].code, 0x05);
        EXPECT_EQ(gSent[0].result, 0);
        EXPECT_EQ(gSent[0].hasFcs, c.answered != kNone);
        if (c.answered != kNone) EXPECT_EQ(gSent[0].fcs, c.answered);
        EXPECT_EQ(gSent[1].code, 0x04);
        EXPECT_EQ(gSent[1].hasFcs, c.oursSent != kNone);
        if (c.oursSent != kNone) EXPECT_EQ(gSent[1].fcs, c.oursSent);
        EXPECT_EQ(ch->dynamicPart->fcs, c.used);
        ZB_ChanMan_FreeChannel(ch);
    }
}

} // namespace
