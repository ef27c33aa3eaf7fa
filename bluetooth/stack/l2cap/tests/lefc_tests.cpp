// LE credit-based flow control: credits returned to the peer, credits from
// the peer and the owner, SDU reassembly from K-frames, and every breach
// that disconnects the channel.
#include <gtest/gtest.h>

#include "bluetooth/stack/l2cap/tests/le_test_fixture.h"

namespace {

using namespace le_test;

class Lefc : public LeFixture {
protected:
    // An open channel: we accept SDUs up to `inMtu` in K-frames up to `ourMps`;
    // the peer granted `peerCredits`.
    uint16_t open(uint16_t inMtu, uint16_t ourMps, uint16_t initialCredits, uint16_t threshold,
                  uint16_t peerCredits = 5) {
        params.mtu = inMtu;
        params.mps = ourMps;
        params.initialCredits = initialCredits;
        params.creditThreshold = threshold;
        return acceptIncoming(kRemote, 512, 64, peerCredits);
    }

    ZB_LE_CREDIT_STATE* state(uint16_t cid) { return LE_L2CAP_GetCreditState(channel(cid)); }

    ZB_STATUS kframe(uint16_t cid, const Bytes& b) {
        return LE_L2CAP_Flow_RecvData(channel(cid), b.data(), uint16_t(b.size()));
    }

    // A first K-frame: SDU length then `payload` bytes counting from `from`.
    static Bytes first(uint16_t sduLength, uint16_t payload, uint16_t from = 0) {
        Bytes b;
        put16(b, sduLength);
        for (uint16_t i = 0; i < payload; ++i) b.push_back(uint8_t(from + i));
        return b;
    }
    static Bytes more(uint16_t payload, uint16_t from) {
        Bytes b;
        for (uint16_t i = 0; i < payload; ++i) b.push_back(uint8_t(from + i));
        return b;
    }

    bool disconnecting(uint16_t cid) {
        ZB_L2CAP_CHANNEL* ch = channel(cid);
        return ch != nullptr && ch->dynamicPart->state == 6;
    }

    static constexpr uint16_t kRemote = 0x0041;
};

TEST_F(Lefc, CreditsAreReturnedWhenTheThresholdIsReached) {
    const uint16_t cid = open(300, 100, 10, 4);
    ASSERT_NE(cid, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kframe(cid, first(1, 1)), ZB_OK);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(LE_L2CAP_GetLocalCredits(channel(cid)), 7u);
    ASSERT_EQ(kframe(cid, first(1, 1)), ZB_OK);
    const Bytes credit = sentOne();
    ASSERT_EQ(credit.size(), 8u);
    EXPECT_EQ(credit, command(LE_SIGNAL_FLOW_CONTROL_CREDIT, credit[1], {cid, 4}));
    EXPECT_EQ(LE_L2CAP_GetLocalCredits(channel(cid)), 10u);
    EXPECT_EQ(state(cid)->pdusSinceReturn, 0);
}

TEST_F(Lefc, WithoutThresholdCreditsRunOutAndTheNextKFrameDisconnects) {
    const uint16_t cid = open(300, 100, 3, 0);
    ASSERT_NE(cid, 0);
    for (uint32_t left = 2;; --left) {
        ASSERT_EQ(kframe(cid, first(1, 1)), ZB_OK);
        EXPECT_EQ(LE_L2CAP_GetLocalCredits(channel(cid)), left);
        if (left == 0) break;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(kframe(cid, first(1, 1)), ZB_STATUS_INVALID_STATE);
    EXPECT_TRUE(disconnecting(cid));
    EXPECT_EQ(sentOne(), command(LE_SIGNAL_DISCONNECT_REQ, channel(cid)->dynamicPart->identifier, {kRemote, cid}));
}

TEST_F(Lefc, OwnerGrantsCredits) {
    const uint16_t cid = open(300, 100, 10, 0);
    ASSERT_NE(cid, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kframe(cid, first(1, 1)), ZB_OK);
    ASSERT_EQ(LE_L2CAP_GrantCredits(cid, 5), ZB_OK);
    const Bytes credit = sentOne();
    EXPECT_EQ(credit, command(LE_SIGNAL_FLOW_CONTROL_CREDIT, credit.at(1), {cid, 5}));
    EXPECT_EQ(state(cid)->pdusSinceReturn, 0);
    EXPECT_EQ(LE_L2CAP_GetLocalCredits(channel(cid)), 12u);
    ASSERT_EQ(kframe(cid, first(1, 1)), ZB_OK);
    ASSERT_EQ(LE_L2CAP_GrantCredits(cid, 0), ZB_OK); // not below 0
    EXPECT_EQ(state(cid)->pdusSinceReturn, 1);
    sent();

    EXPECT_EQ(LE_L2CAP_GrantCredits(0x0070, 1), ZB_STATUS_CID_NOT_FOUND);
    EXPECT_EQ(LE_L2CAP_GrantCredits(ZB_L2CAP_CID_LE_SIGNALLING, 1), ZB_STATUS_INVALID_CID);
    EXPECT_TRUE(logHas("This channel is not LE Credit based"));
    // A send that fails counts nothing.
    const uint32_t before = LE_L2CAP_GetLocalCredits(channel(cid));
    le->le.state = ZB_HCI_CONN_DISC_IN_PROGRESS;
    EXPECT_NE(LE_L2CAP_GrantCredits(cid, 4), ZB_OK);
    EXPECT_EQ(LE_L2CAP_GetLocalCredits(channel(cid)), before);
    le->le.state = ZB_HCI_CONN_CONNECTED;
}

TEST_F(Lefc, PeerCreditsUpTo65535AreAcceptedAndBreachesDisconnect) {
    struct Case {
        const char* name;
        uint16_t startCredits;
        uint16_t grant;
        ZB_STATUS expected;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"zero credits", 5, 0, ZB_STATUS_INVALID_PARAMETERS, "credits cannot be 0. Disconnecting."},
        {"exactly 65535", 5, 65530, ZB_OK, nullptr},
        {"one more than 65535", 6, 65530, ZB_STATUS_INVALID_PARAMETERS, "credits exceed max allowed. Disconnecting."},
    };
    uint16_t remote = kRemote;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t cid = acceptIncoming(remote, 512, 64, c.startCredits);
        ASSERT_NE(cid, 0);
        recv(command(LE_SIGNAL_FLOW_CONTROL_CREDIT, 1, {remote, c.grant}));
        EXPECT_EQ(disconnecting(cid), c.expected != ZB_OK);
        if (c.expected == ZB_OK) {
            EXPECT_EQ(LE_L2CAP_GetRemoteCredits(channel(cid)), 65535u);
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_READY);
        } else {
            EXPECT_TRUE(logHas(c.logLine));
            EXPECT_EQ(sentOne().at(0), LE_SIGNAL_DISCONNECT_REQ);
        }
        ++remote;
    }
    // Credits for a CID no channel of the link has.
    recv(command(LE_SIGNAL_FLOW_CONTROL_CREDIT, 1, {0x007F, 3}));
    EXPECT_TRUE(logHas("Credits for an invalid channel CID"));
}

TEST_F(Lefc, ConsumingMoreCreditsThanGrantedChangesNothing) {
    const uint16_t cid = open(300, 100, 10, 0, 2);
    ASSERT_NE(cid, 0);
    EXPECT_EQ(LE_L2CAP_ConsumeRemoteCredits(channel(cid), 3), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(channel(cid)), 2u);
    EXPECT_EQ(LE_L2CAP_ConsumeRemoteCredits(channel(cid), 2), ZB_OK);
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(channel(cid)), 0u);
}

TEST_F(Lefc, SduArrivesOnceAfterItsLastKFrame) {
    const uint16_t cid = open(300, 100, 10, 0);
    ASSERT_NE(cid, 0);
    const std::vector<Bytes> frames = {first(300, 98, 0), more(100, 98), more(100, 198), more(2, 298)};
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(kframe(cid, frames[i]), ZB_OK);
        EXPECT_EQ(g_events.size(), i + 1 == frames.size() ? 1u : 0u);
    }
    ASSERT_EQ(g_events[0].kind, 'r');
    EXPECT_EQ(g_events[0].cid, cid);
    EXPECT_EQ(g_events[0].data, more(300, 0));
    EXPECT_EQ(state(cid)->reassemblyPacket, nullptr);
    EXPECT_EQ(state(cid)->currentPos, 0u);
    // The next SDU starts afresh; an empty one is delivered as such.
    ASSERT_EQ(kframe(cid, first(0, 0)), ZB_OK);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_TRUE(g_events[1].data.empty());
}

TEST_F(Lefc, MalformedSdusDisconnectTheChannel) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames; // the last one is refused
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"SDU one byte above inMtu", {first(301, 10)}, "SDU Size exceeds MTU (SDU Size=301 inMTU=300"},
        {"first K-frame above our PDU size", {first(200, 99)}, "PDU Size exceeds MaxPDUSize (PDU Size=101 maxPDUSize=100"},
        {"more than announced", {first(150, 98), more(60, 0)},
         "Too much data received (currentPos=98, new data size=60, totalSDU size=150"},
        {"first K-frame without the SDU length", {Bytes{7}}, "Too much data received"},
    };
    uint16_t remote = kRemote;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        params.mtu = 300;
        params.mps = 100;
        const uint16_t cid = acceptIncoming(remote++, 512, 64, 5);
        ASSERT_NE(cid, 0);
        for (size_t i = 0; i + 1 < c.frames.size(); ++i) ASSERT_EQ(kframe(cid, c.frames[i]), ZB_OK);
        const uint32_t credits = LE_L2CAP_GetLocalCredits(channel(cid));
        EXPECT_EQ(kframe(cid, c.frames.back()), ZB_L2CAP_MTU_EXCEEDED);
        EXPECT_TRUE(logHas(c.logLine));
        EXPECT_TRUE(logHas("LE_L2CAP_Flow_DataIndication returned"));
        EXPECT_TRUE(disconnecting(cid));
        EXPECT_EQ(LE_L2CAP_GetLocalCredits(channel(cid)), credits); // no credit counted
        EXPECT_EQ(state(cid)->reassemblyPacket, nullptr);
        EXPECT_TRUE(g_events.empty());
        sent();
    }
}

TEST_F(Lefc, KFramesArriveThroughAclReceive) {
    const uint16_t cid = open(300, 100, 10, 0);
    ASSERT_NE(cid, 0);
    Bytes frame;
    put16(frame, 7);
    put16(frame, cid);
    const Bytes k = first(5, 5, 0x30);
    frame.insert(frame.end(), k.begin(), k.end());
    HciEvent_AclDataPacketReceived(le, 2, 0, frame.data(), uint16_t(frame.size()));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].data, more(5, 0x30));
    // And the credit packet of the peer through the signalling channel.
    Bytes credit;
    put16(credit, 8);
    put16(credit, ZB_L2CAP_CID_LE_SIGNALLING);
    const Bytes c = command(LE_SIGNAL_FLOW_CONTROL_CREDIT, 2, {kRemote, 7});
    credit.insert(credit.end(), c.begin(), c.end());
    HciEvent_AclDataPacketReceived(le, 2, 0, credit.data(), uint16_t(credit.size()));
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(channel(cid)), 12u);
}

TEST_F(Lefc, SegmentsPerSduLimitTheOutgoingMtu) {
    recv(command(LE_SIGNAL_CONNECT_REQ, 3, {kSpsm, kRemote, 2048, 128, 1}));
    ZB_L2CAP_CHANNEL* ch = channel(g_events.at(0).cid);
    ASSERT_NE(ch, nullptr);
    struct Case {
        uint16_t outMtu, peerMps;
        ZB_STATUS expected;
        uint8_t segments;
    };
    for (const Case& c : std::vector<Case>{{2048, 128, ZB_STATUS_NO_RESOURCES, 16},
                                           {14 * 128, 128, ZB_OK, 14},
                                           {1, 23, ZB_OK, 1},
                                           {2048, 137, ZB_OK, 15}}) {
        SCOPED_TRACE(c.outMtu);
        ch->dynamicPart->outMtu = c.outMtu;
        ch->dynamicPart->localParams.maxPduSize = c.peerMps;
        EXPECT_EQ(LE_L2CAP_InitRemoteParams(ch, 9), c.expected);
        EXPECT_EQ(LE_L2CAP_GetSegmentsPerSdu(ch), c.segments);
        EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 9u);
    }
}

TEST_F(Lefc, ReleasingTheChannelMidSduFreesTheReassembly) {
    const uint16_t cid = open(300, 100, 10, 0);
    ASSERT_NE(cid, 0);
    ASSERT_EQ(kframe(cid, first(300, 98)), ZB_OK);
    ASSERT_NE(state(cid)->reassemblyPacket, nullptr);
    // The peer disconnects; the sanitizer would report the buffer if it stayed.
    recv(command(LE_SIGNAL_DISCONNECT_REQ, 5, {cid, kRemote}));
    EXPECT_EQ(channel(cid), nullptr);
}

} // namespace
