// L2CAP signalling commands as whole PDUs on CID 0x0001. The Core
// Specification gives the command layouts (code, identifier, length, data;
// little-endian fields) but no byte dumps, so every expected string here is
// built by hand from those layouts: the basic header (length, CID 0x0001)
// and the command header are checked along with the data.
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"

#include "bluetooth/stack/l2cap/tests/le_test_fixture.h"
#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"

namespace {

using namespace sigtest;

class SigBytes : public SigFixture {
protected:
    void SetUp() override {
        SigFixture::SetUp();
        ASSERT_EQ(ZB_L2CAP_Register(kPsm, onIndication), ZB_OK);
    }

    // One command with the basic header of CID 0x0001 before it.
    static Bytes frame(std::initializer_list<uint8_t> command) {
        Bytes b;
        put16(b, uint16_t(command.size()));
        put16(b, 0x0001);
        b.insert(b.end(), command);
        return b;
    }

    static std::vector<Bytes> sentPdus() {
        std::vector<Bytes> out;
        for (const Sent& s : g_sent) out.push_back(s.pdu);
        return out;
    }

    // The one PDU of `code` sent (a blank one when not exactly one).
    static Sent only(uint8_t code) {
        const std::vector<Sent> s = sentWith(code);
        EXPECT_EQ(s.size(), 1u) << "code " << int(code);
        return s.size() == 1 ? s[0] : Sent{nullptr, Bytes(14)};
    }
};

// Requests the signalling manager answers by itself, and its answers to
// commands it cannot take.
TEST_F(SigBytes, AnswersAsWholePdus) {
    struct Case {
        const char* name;
        Bytes received; // signalling payload (command header and data)
        std::vector<Bytes> answers;
    } cases[] = {
        {"echo with data",
         {0x08, 0x01, 0x02, 0x00, 'a', 'b'},
         {frame({0x09, 0x01, 0x02, 0x00, 'a', 'b'})}},
        {"echo without data", {0x08, 0x02, 0x00, 0x00}, {frame({0x09, 0x02, 0x00, 0x00})}},
        {"connectionless MTU",
         {0x0A, 0x03, 0x02, 0x00, 0x01, 0x00},
         {frame({0x0B, 0x03, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x02})}},
        {"information type not supported",
         {0x0A, 0x04, 0x02, 0x00, 0x09, 0x00},
         {frame({0x0B, 0x04, 0x04, 0x00, 0x09, 0x00, 0x01, 0x00})}},
        {"unknown code: not understood",
         {0x1E, 0x05, 0x02, 0x00, 0x12, 0x34},
         {frame({0x01, 0x05, 0x02, 0x00, 0x00, 0x00})}},
        {"disconnection of an unknown channel: invalid CID (local, remote)",
         {0x06, 0x06, 0x04, 0x00, 0x99, 0x09, 0x53, 0x00},
         {frame({0x01, 0x06, 0x06, 0x00, 0x02, 0x00, 0x99, 0x09, 0x53, 0x00})}},
        {"connection to an unregistered PSM",
         {0x02, 0x07, 0x04, 0x00, 0x03, 0x10, 0x40, 0x00},
         {frame({0x03, 0x07, 0x08, 0x00, 0x00, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00})}},
        {"create channel request refused",
         {0x0C, 0x08, 0x05, 0x00, 0x01, 0x10, 0x40, 0x00, 0x01},
         {frame({0x01, 0x08, 0x02, 0x00, 0x00, 0x00})}},
        {"two commands in one frame, answered in order",
         {0x08, 0x09, 0x01, 0x00, 'z', 0x0A, 0x0A, 0x02, 0x00, 0x01, 0x00},
         {frame({0x09, 0x09, 0x01, 0x00, 'z'}),
          frame({0x0B, 0x0A, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x02})}},
        {"a command running past the frame is dropped after the whole ones",
         {0x08, 0x0B, 0x00, 0x00, 0x08, 0x0C, 0x05, 0x00, 'x'},
         {frame({0x09, 0x0B, 0x00, 0x00})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        receive(c.received);
        EXPECT_EQ(sentPdus(), c.answers);
    }
}

// The extended feature mask and fixed channel map as the Information
// Response carries them: 4 and 8 little-endian bytes after type and result.
TEST_F(SigBytes, FeatureMaskAndFixedChannelLayout) {
    receive({0x0A, 0x21, 0x02, 0x00, 0x02, 0x00});
    receive({0x0A, 0x22, 0x02, 0x00, 0x03, 0x00});
    ASSERT_EQ(g_sent.size(), 2u);
    const Bytes& features = g_sent[0].pdu;
    ASSERT_EQ(features.size(), 16u);
    EXPECT_EQ(Bytes(features.begin(), features.begin() + 12),
              (Bytes{0x0C, 0x00, 0x01, 0x00, 0x0B, 0x21, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00}));
    // Bit 7 (fixed channels supported) is bit 7 of the first byte.
    EXPECT_NE(features[12] & 0x80, 0);
    const Bytes& fixed = g_sent[1].pdu;
    ASSERT_EQ(fixed.size(), 20u);
    EXPECT_EQ(Bytes(fixed.begin(), fixed.begin() + 12),
              (Bytes{0x10, 0x00, 0x01, 0x00, 0x0B, 0x22, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00}));
    // Channel 0x0001 (signalling) is bit 1 of the first map byte.
    EXPECT_NE(fixed[12] & 0x02, 0);
}

TEST_F(SigBytes, CommandRejectReasons) {
    struct Case {
        uint16_t reason;
        Bytes pdu;
    } cases[] = {
        {0, frame({0x01, 0x31, 0x02, 0x00, 0x00, 0x00})},
        {1, frame({0x01, 0x31, 0x04, 0x00, 0x01, 0x00, 0x30, 0x00})},
        {2, frame({0x01, 0x31, 0x06, 0x00, 0x02, 0x00, 0x41, 0x00, 0x72, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        g_sent.clear();
        ASSERT_EQ(ZB_SignalMan_SendCommandReject(acl, c.reason, 48, 0x0041, 0x0072, 0x31), ZB_OK);
        EXPECT_EQ(sentPdus(), std::vector<Bytes>{c.pdu});
    }
}

// An outgoing channel: our Connection Request, the peer's pending and
// success responses, then a local Disconnection Request and the peer's
// response, all as bytes.
TEST_F(SigBytes, OutgoingChannelCommands) {
    uint16_t cid = 0;
    ASSERT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &cid, kNoSecurity),
              ZB_OK);
    ASSERT_EQ(g_connectReqs.size(), 1u);
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    ASSERT_EQ(g_connectReqs.size(), 2u); // the feature request's own link request
    g_connectReqs[1].callback(ZB_OK, kPeer, acl);
    const Sent info = only(ZB_L2CAP_SIG_INFO_REQ);
    EXPECT_EQ(info.pdu, frame({0x0A, info.id(), 0x02, 0x00, 0x02, 0x00}));
    receive({0x0B, info.id(), 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00});
    ASSERT_EQ(g_policyReqs.size(), 1u);
    g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);

    const uint8_t lo = uint8_t(cid), hi = uint8_t(cid >> 8);
    const Sent request = only(ZB_L2CAP_SIG_CONNECT_REQ);
    const uint8_t id = request.id();
    EXPECT_NE(id, 0);
    EXPECT_EQ(request.pdu, frame({0x02, id, 0x04, 0x00, 0x01, 0x10, lo, hi}));

    // Pending (authentication), then success with the peer's CID 0x0077.
    receive({0x03, id, 0x08, 0x00, 0x77, 0x00, lo, hi, 0x01, 0x00, 0x01, 0x00});
    ASSERT_NE(channel(cid), nullptr);
    EXPECT_EQ(channel(cid)->dynamicPart->state, ZB_L2CAP_STATE_WAIT_CONNECT_RSP);
    receive({0x03, id, 0x08, 0x00, 0x77, 0x00, lo, hi, 0x00, 0x00, 0x00, 0x00});
    ASSERT_NE(channel(cid), nullptr);
    EXPECT_EQ(channel(cid)->dynamicPart->remoteCid, 0x0077);
    // Configuration starts: its request goes to the peer's CID, flags 0.
    const Sent config = only(ZB_L2CAP_SIG_CONFIG_REQ);
    ASSERT_GE(config.pdu.size(), 12u);
    EXPECT_EQ(Bytes(config.pdu.begin() + 2, config.pdu.begin() + 5), (Bytes{0x01, 0x00, 0x04}));
    EXPECT_EQ(u16(config.pdu, 0), config.pdu.size() - 4);
    EXPECT_EQ(u16(config.pdu, 6), config.pdu.size() - 8);
    EXPECT_EQ(Bytes(config.pdu.begin() + 8, config.pdu.begin() + 12), (Bytes{0x77, 0x00, 0x00, 0x00}));

    // Both directions configured without options: the channel opens.
    const uint8_t configId = config.id();
    g_sent.clear();
    receive({0x05, configId, 0x06, 0x00, lo, hi, 0x00, 0x00, 0x00, 0x00});
    receive({0x04, 0x50, 0x04, 0x00, lo, hi, 0x00, 0x00});
    const Sent answer = only(ZB_L2CAP_SIG_CONFIG_RSP);
    ASSERT_GE(answer.pdu.size(), 14u);
    EXPECT_EQ(Bytes(answer.pdu.begin() + 4, answer.pdu.begin() + 6), (Bytes{0x05, 0x50}));
    EXPECT_EQ(Bytes(answer.pdu.begin() + 8, answer.pdu.begin() + 14),
              (Bytes{0x77, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(channel(cid)->dynamicPart->state, ZB_L2CAP_STATE_OPEN);

    g_sent.clear();
    ASSERT_EQ(ZB_L2CAP_Disconnect(cid), ZB_OK);
    const Sent disc = only(ZB_L2CAP_SIG_DISCONNECT_REQ);
    EXPECT_EQ(disc.pdu, frame({0x06, disc.id(), 0x04, 0x00, 0x77, 0x00, lo, hi}));
    receive({0x07, disc.id(), 0x04, 0x00, 0x77, 0x00, lo, hi});
    EXPECT_EQ(channel(cid), nullptr);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back().cid, cid);
}

// An incoming channel: the peer's Connection Request, our response once
// the owner accepted and the policy manager agreed, and the peer's
// Disconnection Request answered with the same two CIDs.
TEST_F(SigBytes, IncomingChannelCommands) {
    receive({0x02, 0x44, 0x04, 0x00, 0x01, 0x10, 0x45, 0x00});
    ASSERT_EQ(g_events.size(), 1u);
    const uint16_t cid = g_events[0].cid;
    const uint8_t lo = uint8_t(cid), hi = uint8_t(cid >> 8);
    ASSERT_EQ(ZB_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, nullptr, 1, kNoSecurity), ZB_OK);
    ASSERT_EQ(g_policyReqs.size(), 1u);
    g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);
    const std::vector<Sent> responses = sentWith(ZB_L2CAP_SIG_CONNECT_RSP);
    ASSERT_FALSE(responses.empty());
    EXPECT_EQ(responses.back().pdu, frame({0x03, 0x44, 0x08, 0x00, lo, hi, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00}));

    g_sent.clear();
    receive({0x06, 0x46, 0x04, 0x00, lo, hi, 0x45, 0x00});
    EXPECT_EQ(sentPdus(), std::vector<Bytes>{frame({0x07, 0x46, 0x04, 0x00, lo, hi, 0x45, 0x00})});
    EXPECT_EQ(channel(cid), nullptr);
}

// ---- LE signalling (CID 0x0005) ------------------------------------------------------------

class LeSigBytes : public le_test::LeFixture {};

// An incoming LE credit-based channel (SPSM 0x80, peer CID 0x0045, MTU 512,
// MPS 100, 5 credits), credits from the peer, too many credits, and the
// commands LE signalling does not know.
TEST_F(LeSigBytes, IncomingChannelAndCredits) {
    using le_test::g_events;
    recv({0x14, 0x07, 0x0A, 0x00, 0x80, 0x00, 0x45, 0x00, 0x00, 0x02, 0x64, 0x00, 0x05, 0x00});
    ASSERT_EQ(g_events.size(), 1u);
    ASSERT_EQ(g_events[0].kind, 'i');
    const uint16_t cid = g_events[0].cid;
    const uint8_t lo = uint8_t(cid), hi = uint8_t(cid >> 8);
    ASSERT_EQ(LE_L2CAP_Accept(le_test::onConnectComplete, le_test::onDisconnect, le_test::onReceive, cid, &params,
                              true),
              ZB_OK);
    // Our MTU 512, MPS 100, 10 credits, success.
    EXPECT_EQ(sentOne(), (Bytes{0x15, 0x07, 0x0A, 0x00, lo, hi, 0x00, 0x02, 0x64, 0x00, 0x0A, 0x00, 0x00, 0x00}));
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 5u);

    // The credit packet names the sender's own CID.
    recv({0x16, 0x08, 0x04, 0x00, 0x45, 0x00, 0x03, 0x00});
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 8u);
    recv({0x16, 0x09, 0x04, 0x00, lo, hi, 0x03, 0x00}); // our CID: no such remote channel
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 8u);

    // Commands LE signalling does not carry are not understood.
    for (uint8_t code : {uint8_t(0x02), uint8_t(0x08), uint8_t(0x0A)}) {
        SCOPED_TRACE(int(code));
        recv({code, 0x0B, 0x02, 0x00, 0x01, 0x00});
        EXPECT_EQ(sentOne(), (Bytes{0x01, 0x0B, 0x02, 0x00, 0x00, 0x00}));
    }

    // Credits beyond 65535 in total: we disconnect (DCID the peer's, SCID ours).
    recv({0x16, 0x0C, 0x04, 0x00, 0x45, 0x00, 0xFF, 0xFF});
    const Bytes disc = sentOne();
    ASSERT_EQ(disc.size(), 8u);
    EXPECT_EQ(disc, (Bytes{0x06, disc[1], 0x04, 0x00, 0x45, 0x00, lo, hi}));
}

TEST_F(LeSigBytes, OutgoingChannelAndRemoteDisconnect) {
    using le_test::g_events;
    uint16_t cid = 0;
    ASSERT_EQ(LE_L2CAP_Connect(le_test::onConnectComplete, le_test::onDisconnect, le_test::onReceive, 0x0080, le,
                               &params, &cid),
              ZB_OK);
    const uint8_t lo = uint8_t(cid), hi = uint8_t(cid >> 8);
    const Bytes req = sentOne();
    ASSERT_EQ(req.size(), 14u);
    const uint8_t id = req[1];
    EXPECT_EQ(req, (Bytes{0x14, id, 0x0A, 0x00, 0x80, 0x00, lo, hi, 0x00, 0x02, 0x64, 0x00, 0x0A, 0x00}));
    // Peer CID 0x0047, MTU 1000, MPS 230, 2 credits, success.
    recv({0x15, id, 0x0A, 0x00, 0x47, 0x00, 0xE8, 0x03, 0xE6, 0x00, 0x02, 0x00, 0x00, 0x00});
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->dynamicPart->remoteCid, 0x0047);
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 2u);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back().kind, 'c');
    EXPECT_EQ(g_events.back().status, ZB_OK);

    recv({0x06, 0x21, 0x04, 0x00, lo, hi, 0x47, 0x00});
    EXPECT_EQ(sentOne(), (Bytes{0x07, 0x21, 0x04, 0x00, lo, hi, 0x47, 0x00}));
    EXPECT_EQ(channel(cid), nullptr);
}

} // namespace
