// L2CAP configuration options as bytes. The Core Specification gives the
// option layouts (type with the hint bit 0x80, length, little-endian
// values: MTU, flush time-out, QoS of 22 bytes, retransmission and flow
// control of 9, FCS of 1, extended flow specification of 16, extended
// window size of 2) but no byte dumps; the expected strings are built by
// hand from those layouts.
#include <gtest/gtest.h>

#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"

namespace {

using namespace sigtest;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The QoS option with best effort and the default traffic values: no token
// rate, no bucket, unknown peak bandwidth, latency and delay variation
// "don't care".
const Bytes kBestEffortQos = {0x03, 0x16, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(ConfigOptionBytes, EveryOptionLayoutParses) {
    struct Case {
        const char* name;
        Bytes option;
        uint8_t present;
    } cases[] = {
        {"mtu", {0x01, 0x02, 0x9B, 0x06}, ZB_L2CAP_CFG_HAS_MTU},
        {"mtu as a hint is still read", {0x81, 0x02, 0x9B, 0x06}, ZB_L2CAP_CFG_HAS_MTU},
        {"flush time-out", {0x02, 0x02, 0x34, 0x12}, ZB_L2CAP_CFG_HAS_FLUSH},
        {"qos guaranteed",
         {0x03, 0x16, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x40,
          0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00},
         ZB_L2CAP_CFG_HAS_QOS},
        {"enhanced retransmission",
         {0x04, 0x09, 0x03, 0x3F, 0x10, 0xD0, 0x07, 0xE0, 0x2E, 0xF2, 0x03},
         ZB_L2CAP_CFG_HAS_FLOW},
        {"fcs none", {0x05, 0x01, 0x00}, ZB_L2CAP_CFG_HAS_FCS},
        {"extended flow specification",
         {0x06, 0x10, 0x07, 0x01, 0x9B, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
          0xCC},
         ZB_L2CAP_CFG_HAS_EXT_FLOW_SPEC},
        {"extended window size", {0x07, 0x02, 0xFF, 0x3F}, ZB_L2CAP_CFG_HAS_EXT_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_L2CAP_CONFIG_REQUEST r{};
        uint16_t unknown = 9;
        ASSERT_EQ(ZB_L2CAP_ParseConfigOptions(c.option.data(), uint16_t(c.option.size()), &r, &unknown), ZB_OK);
        EXPECT_EQ(r.present, c.present);
        EXPECT_EQ(unknown, 0);
    }

    // All of them in one request, every field in place.
    Bytes all;
    for (const Case& c : cases) all.insert(all.end(), c.option.begin(), c.option.end());
    ZB_L2CAP_CONFIG_REQUEST r{};
    ASSERT_EQ(ZB_L2CAP_ParseConfigOptions(all.data(), uint16_t(all.size()), &r, nullptr), ZB_OK);
    EXPECT_EQ(r.mtu, 1691);
    EXPECT_EQ(r.flushTimeout, 0x1234);
    EXPECT_EQ(r.qosServiceType, 2);
    EXPECT_EQ(r.flow.mode, 3);
    EXPECT_EQ(r.flow.txWindow, 63);
    EXPECT_EQ(r.flow.maxTransmit, 16);
    EXPECT_EQ(r.flow.retransmissionTimeout, 2000);
    EXPECT_EQ(r.flow.monitorTimeout, 12000);
    EXPECT_EQ(r.flow.maxPduSize, 1010);
    EXPECT_EQ(r.fcs, 0);
    EXPECT_EQ(r.extFlowSpec.identifier, 7);
    EXPECT_EQ(r.extFlowSpec.serviceType, 1);
    EXPECT_EQ(r.extFlowSpec.maxSduSize, 1691);
    EXPECT_EQ(r.extFlowSpec.sduInterArrivalTime, 0x44332211u);
    EXPECT_EQ(r.extFlowSpec.accessLatency, 0x88776655u);
    EXPECT_EQ(r.extFlowSpec.flushTimeout, 0xCCBBAA99u);
    EXPECT_EQ(r.extWindowSize, 0x3FFF);
}

class ConfigBytes : public SigFixture {
protected:
    // A fresh channel in its first configuration, peer CID 0x0041.
    uint16_t configuring() {
        const uint16_t cid = openChannel(0x0041);
        ZB_L2CAP_CHANNEL* ch = channel(cid);
        if (ch == nullptr) return 0;
        ch->dynamicPart->state = ZB_L2CAP_STATE_CONFIGURING;
        ch->dynamicPart->connectPhase = 3;
        ch->dynamicPart->inMtu = 672;
        ch->dynamicPart->outMtu = 672;
        EXPECT_EQ(ZB_ConnectMan_StartConfig(ch), ZB_OK);
        return cid;
    }
};

// Our Configuration Requests and Responses through the one builder.
TEST_F(ConfigBytes, BuiltOptions) {
    const uint16_t cid = configuring();
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    const uint16_t mtu = 1691, flush = 0xFFFF;
    const uint8_t bestEffort = ZB_L2CAP_QOS_BEST_EFFORT, noFcs = 0;
    const ZB_L2CAP_FLOW_OPTION ertm = {3, 63, 16, 2000, 12000, 1010};
    const ZB_L2CAP_FLOW_OPTION basic = {0, 0, 0, 0, 0, 0};
    const Bytes mtuOption = {0x01, 0x02, 0x9B, 0x06};
    const Bytes flushOption = {0x02, 0x02, 0xFF, 0xFF};
    const Bytes ertmOption = {0x04, 0x09, 0x03, 0x3F, 0x10, 0xD0, 0x07, 0xE0, 0x2E, 0xF2, 0x03};
    const Bytes basicOption = {0x04, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes fcsOption = {0x05, 0x01, 0x00};
    struct Case {
        const char* name;
        ZB_L2CAP_CONFIG_PDU pdu;
        Bytes fixed;   // CID, flags (and result)
        Bytes options; // in the builder's order: MTU, QoS, flush, flow, FCS
    } cases[] = {
        {"request without options", {0x04, 0x61, 0x0041, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
         {0x41, 0x00, 0x00, 0x00}, {}},
        {"request, every option",
         {0x04, 0x62, 0x0041, 0, 0, &mtu, &bestEffort, &flush, &ertm, &noFcs},
         {0x41, 0x00, 0x00, 0x00},
         cat({mtuOption, kBestEffortQos, flushOption, ertmOption, fcsOption})},
        {"continued request", {0x04, 0x63, 0x0041, 1, 0, &mtu, nullptr, nullptr, nullptr, nullptr},
         {0x41, 0x00, 0x01, 0x00}, mtuOption},
        {"accepting response", {0x05, 0x64, 0x0041, 0, 0, &mtu, nullptr, nullptr, nullptr, nullptr},
         {0x41, 0x00, 0x00, 0x00, 0x00, 0x00}, mtuOption},
        {"unacceptable, basic mode proposed",
         {0x05, 0x65, 0x0041, 0, 1, nullptr, nullptr, nullptr, &basic, nullptr},
         {0x41, 0x00, 0x00, 0x00, 0x01, 0x00}, basicOption},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        ASSERT_EQ(ZB_SignalMan_SendConfigPdu(ch, &c.pdu), ZB_OK);
        ASSERT_EQ(g_sent.size(), 1u);
        const Bytes data = cat({c.fixed, c.options});
        Bytes expect;
        put16(expect, uint16_t(4 + data.size()));
        put16(expect, 0x0001);
        expect.push_back(c.pdu.code);
        expect.push_back(c.pdu.identifier);
        put16(expect, uint16_t(data.size()));
        expect.insert(expect.end(), data.begin(), data.end());
        EXPECT_EQ(g_sent[0].pdu, expect);
    }
}

// The peer's Configuration Request as received bytes, and our answer.
TEST_F(ConfigBytes, PeerRequestsAnswered) {
    const Bytes mtu672 = {0x01, 0x02, 0xA0, 0x02};
    struct Case {
        const char* name;
        Bytes options;
        uint16_t result;    // of our answer; 0xFFFF: no answer
        Bytes answerOptions;
    } cases[] = {
        {"no options: our current MTU", {}, 0, mtu672},
        {"mtu accepted and repeated", {0x01, 0x02, 0x00, 0x02}, 0, {0x01, 0x02, 0x00, 0x02}},
        {"mtu below 48: the stack's maximum", {0x01, 0x02, 0x28, 0x00}, 1, {0x01, 0x02, 0x00, 0x08}},
        {"flush time-out 0 refused", {0x02, 0x02, 0x00, 0x00}, 1, cat({mtu672, {0x02, 0x02, 0xFF, 0xFF}})},
        {"guaranteed QoS refused with best effort",
         {0x03, 0x16, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         1, cat({mtu672, kBestEffortQos})},
        {"unknown option echoed with result 3", {0x01, 0x02, 0x00, 0x02, 0x0F, 0x01, 0xAA}, 3, {0x0F, 0x01, 0xAA}},
        {"unknown hint skipped", {0x8F, 0x01, 0xAA}, 0, mtu672},
        {"option running past the end: dropped", {0x01, 0x04, 0x00, 0x02}, 0xFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t cid = configuring();
        ASSERT_NE(cid, 0);
        g_sent.clear();
        Bytes request;
        put16(request, cid);
        put16(request, 0);
        request.insert(request.end(), c.options.begin(), c.options.end());
        receive(ZB_L2CAP_SIG_CONFIG_REQ, 0x70, request);
        const std::vector<Sent> answers = sentWith(ZB_L2CAP_SIG_CONFIG_RSP);
        if (c.result == 0xFFFF) {
            EXPECT_TRUE(answers.empty());
        } else {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].id(), 0x70);
            Bytes expect = {0x41, 0x00, 0x00, 0x00, uint8_t(c.result), 0x00};
            expect.insert(expect.end(), c.answerOptions.begin(), c.answerOptions.end());
            EXPECT_EQ(answers[0].data(), expect);
        }
        ASSERT_EQ(ZB_L2CAP_Disconnect(cid), ZB_STATUS_INVALID_STATE); // still configuring
        ZB_ChanMan_FreeChannel(channel(cid));
    }
}

// The peer's Configuration Response to our request, as bytes.
TEST_F(ConfigBytes, PeerResponsesParsed) {
    struct Case {
        const char* name;
        Bytes data; // after source CID and flags
        uint8_t localConfig;
    } cases[] = {
        {"success without options", {0x00, 0x00}, ZB_L2CAP_LOCAL_CONFIG_DONE},
        {"success with MTU and flush", {0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x02, 0x02, 0xFF, 0xFF},
         ZB_L2CAP_LOCAL_CONFIG_DONE},
        {"success with an unknown option ignored", {0x00, 0x00, 0x0F, 0x01, 0xAA}, ZB_L2CAP_LOCAL_CONFIG_DONE},
        {"option running past the end", {0x00, 0x00, 0x01, 0x05, 0x00, 0x02}, ZB_L2CAP_LOCAL_CONFIG_SENT},
        {"MTU option too short", {0x00, 0x00, 0x01, 0x01, 0x00}, ZB_L2CAP_LOCAL_CONFIG_SENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t cid = configuring();
        ZB_L2CAP_CHANNEL* ch = channel(cid);
        ASSERT_NE(ch, nullptr);
        g_sent.clear();
        ASSERT_EQ(ConfigReqHelper(ch, 672, 0xFFFF, 0xFFFF, nullptr, nullptr), ZB_OK);
        const std::vector<Sent> ours = sentWith(ZB_L2CAP_SIG_CONFIG_REQ);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].data(), (Bytes{0x41, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02}));
        ASSERT_EQ(ch->dynamicPart->localConfig, ZB_L2CAP_LOCAL_CONFIG_SENT);
        Bytes rsp;
        put16(rsp, cid);
        put16(rsp, 0);
        rsp.insert(rsp.end(), c.data.begin(), c.data.end());
        receive(ZB_L2CAP_SIG_CONFIG_RSP, ours[0].id(), rsp);
        EXPECT_EQ(ch->dynamicPart->localConfig, c.localConfig);
        ZB_ChanMan_FreeChannel(ch);
    }
}

} // namespace
