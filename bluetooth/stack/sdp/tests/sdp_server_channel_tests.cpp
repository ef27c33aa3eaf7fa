// The SDP server's channels on real L2CAP records (signalling captured, the
// link and policy managers scripted): whom the connection filter lets in,
// a channel whose settled MTU is larger than the one the server offered,
// and answers that keep to the peer's MTU.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"
#include "bluetooth/stack/sdp/zb_sdp_db.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"

namespace {

using namespace sigtest;

int g_filterCalls = 0;
uint8_t g_filterAnswer = 1;
uint8_t filter(const uint8_t* address, uint16_t) {
    ++g_filterCalls;
    EXPECT_EQ(std::memcmp(address, kPeer, 6), 0);
    return g_filterAnswer;
}

class SdpServerChannels : public SigFixture {
protected:
    // The configuration table keeps a pointer to it.
    ZB_SdpServerConfig config{3, 0, 256, 256};

    void SetUp() override {
        SigFixture::SetUp();
        g_filterCalls = 0;
        g_filterAnswer = 1;
        ASSERT_EQ(ZB_SDPServer_Init(&config), ZB_OK);
        ASSERT_EQ(ZB_SDPServer_SetConnectionFilter(filter), ZB_OK);
    }
    void TearDown() override {
        ZB_SDPDB_Shutdown();
        SigFixture::TearDown();
    }

    // The peer asks for a channel to SDP; its policy check passes. Answers
    // the result of the Connection Response (-1: none was sent).
    int peerConnects(uint16_t sourceCid, uint8_t id) {
        Bytes req;
        put16(req, ZB_L2CAP_PSM_SDP);
        put16(req, sourceCid);
        receive(ZB_L2CAP_SIG_CONNECT_REQ, id, req);
        for (const PolicyReq& p : g_policyReqs) p.callback(p.handle, ZB_OK, 0);
        g_policyReqs.clear();
        int result = -1;
        for (const Sent& s : sentWith(ZB_L2CAP_SIG_CONNECT_RSP))
            if (s.id() == id) result = u16(s.data(), 4);
        return result;
    }
    // The local CID of the channel the peer's `sourceCid` names, 0 when none.
    uint16_t localCid(uint16_t sourceCid) {
        for (const Sent& s : sentWith(ZB_L2CAP_SIG_CONNECT_RSP))
            if (u16(s.data(), 2) == sourceCid) return u16(s.data(), 0);
        return 0;
    }
    // Configuration over, as L2CAP completes a channel: open with its MTUs.
    void settle(uint16_t cid, uint16_t inMtu, uint16_t outMtu) {
        if (ZB_L2CAP_CHANNEL* ch = channel(cid)) ch->dynamicPart->state = ZB_L2CAP_STATE_OPEN;
        ZB_SDPServer_ConnectComplete(cid, inMtu, outMtu, ZB_OK);
    }
    static size_t disconnectRequestsFor(uint16_t cid) {
        size_t n = 0;
        for (const Sent& s : sentWith(ZB_L2CAP_SIG_DISCONNECT_REQ)) n += u16(s.data(), 2) == cid;
        return n;
    }
};

TEST_F(SdpServerChannels, TheConnectionFilterDecidesWhoIsServed) {
    g_filterAnswer = 0;
    EXPECT_NE(peerConnects(0x0060, 1), 0) << "a refused peer is answered with a refusal";
    EXPECT_EQ(g_filterCalls, 1);

    g_filterAnswer = 1;
    EXPECT_EQ(peerConnects(0x0061, 2), 0) << "an allowed peer gets its channel";
    EXPECT_EQ(g_filterCalls, 2);
    EXPECT_NE(localCid(0x0061), 0);
}

TEST_F(SdpServerChannels, AChannelSettledAboveTheOfferedMtuIsClosed) {
    ASSERT_EQ(peerConnects(0x0060, 1), 0);
    const uint16_t settled = localCid(0x0060);
    ASSERT_NE(settled, 0);
    settle(settled, 256, 672);
    EXPECT_EQ(disconnectRequestsFor(settled), 0u) << "the offered MTU itself is kept";

    ASSERT_EQ(peerConnects(0x0061, 2), 0);
    const uint16_t above = localCid(0x0061);
    ASSERT_NE(above, 0);
    settle(above, 257, 672);
    EXPECT_EQ(disconnectRequestsFor(above), 1u);
}

TEST_F(SdpServerChannels, AnswersKeepToThePeersMtu) {
    ASSERT_EQ(peerConnects(0x0060, 1), 0);
    const uint16_t cid = localCid(0x0060);
    ASSERT_NE(cid, 0);
    settle(cid, 256, 48);
    // Every attribute of the stack's identification record: far more than 48 bytes.
    const uint32_t h = ZB_SDPDB_STACK_RECORD_HANDLE;
    const Bytes request = {0x04, 0x00, 0x01, 0x00, 0x0E, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                           0xFF, 0xFF, 0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    ZB_SDPServer_Receive(cid, request.data(), uint16_t(request.size()));
    const std::vector<Bytes> answers = framesQueuedOn(cid);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at(0), ZB_SDP_PDU_SERVICE_ATTRIBUTE_RESPONSE);
    EXPECT_LE(answers[0].size(), 48u);
    EXPECT_EQ(answers[0].at(answers[0].size() - 3), 2) << "the rest follows a continuation";
}

} // namespace
