// Connection manager: outgoing and incoming set-up, refusals, parameter
// checks, disconnection both ways, link loss, and the one owner
// notification every channel ends with.
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"

namespace {

using namespace sigtest;

// Extends SigFixture so that a test can play everything around the connection manager. It
// completes the ACL requests recorded in g_connectReqs and the policy requests in g_policyReqs by
// calling their callbacks, and it feeds the peer's signalling packets in through receive. What the
// owner hears is read from g_events, where kind 'c' is a connect completion and 'd' a disconnect
// indication.
class Conn : public SigFixture {
protected:
    void SetUp() override {
        SigFixture::SetUp();
        ASSERT_EQ(ZB_L2CAP_Register(kPsm, onIndication), ZB_OK);
    }

    // The block is value-initialised, so fields not set here stay at their defaults. 672 is the
    // L2CAP default MTU, and a flush time-out of 0xFFFF means that packets are not flushed.
    ZB_L2CAP_CONNECT_PARAMS params(uint16_t flush = 0xFFFF) {
        ZB_L2CAP_CONNECT_PARAMS p{};
        p.inMtu = 672;
        p.flushTimeout = flush;
        return p;
    }

    // ZB_L2CAP_Connect up to the Connection Request on the wire.
    uint16_t connectUntilRequest(const ZB_L2CAP_CONNECT_PARAMS* p = nullptr) {
        // The steps have to run in this order: ACL request, a second ACL request for the feature
        // query, Information Response, policy answer. Each one is triggered by the one before it.
        // The checks are EXPECTs because gtest's ASSERT macros cannot be used in a function that
        // returns a value, hence the explicit early returns before a vector is indexed.
        uint16_t cid = 0;
        EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, p, &cid, kNoSecurity),
                  ZB_OK);
        EXPECT_EQ(g_connectReqs.size(), 1u);
        if (g_connectReqs.empty()) return cid;
        EXPECT_EQ(g_connectReqs[0].requester, ZB_LP_REQUESTER_L2CAP);
        g_connectReqs[0].callback(ZB_OK, kPeer, acl);
        // The extended features are asked for once per link first.
        EXPECT_EQ(g_connectReqs.size(), 2u);
        if (g_connectReqs.size() < 2) return cid;
        g_connectReqs[1].callback(ZB_OK, kPeer, acl);
        const std::vector<Sent> info = sentWith(ZB_L2CAP_SIG_INFO_REQ);
        EXPECT_EQ(info.size(), 1u);
        if (info.empty()) return cid;
        Bytes rsp;
        // Information type 2 is the extended feature mask and result 0 is success. The four mask
        // bytes that follow are little-endian, so 0x28 in the first byte gives 0x08 | 0x20. The
        // policy manager is asked once this answer has been taken in.
        put16(rsp, 2);
        put16(rsp, 0);
        rsp.insert(rsp.end(), {0x28, 0x00, 0x00, 0x00}); // ERTM, FCS; no fixed channels
        receive(ZB_L2CAP_SIG_INFO_RSP, info[0].id(), rsp);
        EXPECT_EQ(ZB_ConnectMan_GetPeerFeatureMask(acl), 0x28u);
        EXPECT_EQ(g_policyReqs.size(), 1u);
        if (g_policyReqs.empty()) return cid;
        EXPECT_EQ(g_policyReqs[0].incoming, 0);
        g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);
        return cid;
    }

    Sent lastOf(uint8_t code) {
        const std::vector<Sent> s = sentWith(code);
        EXPECT_FALSE(s.empty());
        // EXPECT_FALSE lets the test run on, and back() on an empty vector is undefined, so a
        // failed lookup hands out a dummy packet of eight zero bytes instead.
        return s.empty() ? Sent{nullptr, Bytes(8)} : s.back();
    }

    void connectResponse(uint8_t id, uint16_t dcid, uint16_t scid, uint16_t result) {
        Bytes rsp;
        // The wire order is destination CID (the peer's), source CID (ours), result, status, each
        // two bytes little-endian. The status is left at 0. The cast on the last element matters:
        // all elements of a braced list in a range-for need the same type.
        for (uint16_t v : {dcid, scid, result, uint16_t(0)}) put16(rsp, v);
        receive(ZB_L2CAP_SIG_CONNECT_RSP, id, rsp);
    }

    // Here scid is the peer's own CID. Both it and the identifier come back in the Connection
    // Response, which is how the tests match the answer to the request.
    void connectRequest(uint16_t psm, uint16_t scid, uint8_t id = 20) {
        Bytes req;
        put16(req, psm);
        put16(req, scid);
        receive(ZB_L2CAP_SIG_CONNECT_REQ, id, req);
    }
};

TEST_F(Conn, OutgoingChannelReachesConfiguration) {
    const uint16_t cid = connectUntilRequest();
    const Sent request = lastOf(ZB_L2CAP_SIG_CONNECT_REQ);
    // The PSM 0x1001 goes out low byte first as 0x01, 0x10, followed by our CID as the source.
    EXPECT_EQ(request.data(), (Bytes{0x01, 0x10, uint8_t(cid), uint8_t(cid >> 8)}));
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_WAIT_CONNECT_RSP);
    // The channel remembers the identifier it sent, which ties the peer's response to this
    // request.
    EXPECT_EQ(ch->dynamicPart->identifier, request.id());
    connectResponse(request.id(), 0x0077, cid, 0);
    EXPECT_EQ(ch->dynamicPart->remoteCid, 0x0077);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_CONFIGURING);
    const Sent config = lastOf(ZB_L2CAP_SIG_CONFIG_REQ);
    // A Configuration Request begins with the destination CID. Finding 0x0077 there shows that the
    // CID from the Connection Response is already in use. The owner has heard nothing yet, since
    // the channel is still being configured.
    EXPECT_EQ(u16(config.data(), 0), 0x0077);
    EXPECT_TRUE(g_events.empty());

    // A second channel to the same link does not ask for the features again.
    g_connectReqs.clear();
    g_sent.clear();
    uint16_t second = 0;
    ASSERT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &second, kNoSecurity),
              ZB_OK);
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    // Still one entry: a feature query would have added a second ACL request, as it did for the
    // first channel. The policy list was not cleared, so the 2 below counts one request from each
    // channel.
    EXPECT_EQ(g_connectReqs.size(), 1u);
    EXPECT_TRUE(sentWith(ZB_L2CAP_SIG_INFO_REQ).empty());
    EXPECT_EQ(g_policyReqs.size(), 2u);
}

TEST_F(Conn, ConnectArgumentsAndParameters) {
    uint16_t cid = 0;
    // L2CAP wants a PSM whose low byte is odd and whose high byte is even. 0x1002 breaks the first
    // half of the rule and 0x0101 the second. The two calls after them leave out the disconnect
    // callback and the security array, which are both required.
    EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, 0x1002, kPeer, nullptr, &cid, kNoSecurity),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, 0x0101, kPeer, nullptr, &cid, kNoSecurity),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, nullptr, onReceive, kPsm, kPeer, nullptr, &cid, kNoSecurity),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &cid, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);
    struct Case {
        uint16_t inMtu;
        uint16_t flush;
        ZB_STATUS expected;
    } cases[] = {
        {127, 0xFFFF, ZB_L2CAP_INVALID_MTU}, {128, 0xFFFF, ZB_OK},       {2048, 1279, ZB_OK},
        {2049, 0xFFFF, ZB_STATUS_NO_RESOURCES}, {672, 1280, ZB_L2CAP_INVALID_FLUSHTO}, {672, 0xFFFE, ZB_L2CAP_INVALID_FLUSHTO},
    };
    for (const Case& c : cases) {
        ZB_L2CAP_CONNECT_PARAMS p = params(c.flush);
        p.inMtu = c.inMtu;
        EXPECT_EQ(ZB_ConnectMan_ValidateConnectParams(&p), c.expected) << c.inMtu << " " << c.flush;
    }
    // A null block is valid, which is what lets the other tests pass nullptr to ZB_L2CAP_Connect.
    EXPECT_EQ(ZB_ConnectMan_ValidateConnectParams(nullptr), ZB_OK);
    // A refused parameter block allocates nothing.
    ZB_L2CAP_CONNECT_PARAMS bad = params();
    bad.inMtu = 64;
    EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, &bad, &cid, kNoSecurity),
              ZB_L2CAP_INVALID_MTU);
    EXPECT_EQ(channelsInUse(), 0u);
    // A refused ACL request frees the record again.
    g_connectReqStatus = ZB_STATUS_NOT_INITIALIZED;
    EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &cid, kNoSecurity),
              ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(channelsInUse(), 0u);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Conn, SetupFailuresReachConnectCompleteOnce) {
    // ACL failure.
    uint16_t cid = 0;
    ASSERT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &cid, kNoSecurity),
              ZB_OK);
    // The request was accepted earlier and fails only now, so the return value can no longer carry
    // the error and the connect completion has to. There is no link, hence the null connection.
    g_connectReqs[0].callback(ZB_DEVMGR_NO_SUCH_CONNECTION, kPeer, nullptr);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'c');
    EXPECT_EQ(g_events[0].cid, cid);
    EXPECT_EQ(g_events[0].status, ZB_DEVMGR_NO_SUCH_CONNECTION);
    EXPECT_EQ(g_refsReleased, 0); // no reference was held

    // Connection Response results and a wrong source CID.
    struct Case {
        uint16_t result;
        bool wrongSource;
        ZB_STATUS expected;
    } cases[] = {{2, false, ZB_L2CAP_CONNECT_REFUSED_INVALID_PSM},
                 {3, false, ZB_L2CAP_CONNECT_REFUSED_SECURITY},
                 {4, false, ZB_L2CAP_CONNECT_REFUSED_NO_RESOURCES},
                 {0, true, ZB_L2CAP_CONNECT_REFUSED_NO_RESOURCES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Each pass indexes entry 0 and expects exactly one event, so whatever the previous
        // attempt recorded has to go first.
        g_events.clear();
        g_connectReqs.clear();
        g_policyReqs.clear();
        g_sent.clear();
        // Marks the features as already asked for on this link. The ACL callback then leads
        // straight to the policy request, and g_policyReqs[0] exists when it is used below.
        acl->acl.l2capFeaturesRequested = 1;
        ASSERT_EQ(
            ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &cid, kNoSecurity),
            ZB_OK);
        g_connectReqs[0].callback(ZB_OK, kPeer, acl);
        g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);
        const Sent request = lastOf(ZB_L2CAP_SIG_CONNECT_REQ);
        connectResponse(request.id(), 0x0070, c.wrongSource ? uint16_t(cid + 1) : cid, c.result);
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].kind, 'c');
        EXPECT_EQ(g_events[0].status, c.expected);
        EXPECT_EQ(channel(cid), nullptr);
        // The policy handle taken for the attempt is given back once, also when the peer refuses
        // after the policy manager has agreed.
        ASSERT_EQ(g_policyReleased.size(), 1u);
        g_policyReleased.clear();
    }

    // The policy manager refuses.
    g_events.clear();
    g_connectReqs.clear();
    g_policyReqs.clear();
    ASSERT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, nullptr, &cid, kNoSecurity),
              ZB_OK);
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    // The refusal comes before a Connection Request is sent, and the owner gets the policy
    // manager's status unchanged.
    g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_HCIERR_AUTHENTICATION_FAILURE, 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].status, ZB_HCIERR_AUTHENTICATION_FAILURE);
}

TEST_F(Conn, PendingResponseWaitsSixtySeconds) {
    const uint16_t cid = connectUntilRequest();
    const Sent request = lastOf(ZB_L2CAP_SIG_CONNECT_REQ);
    // Result 1 means pending: the channel is kept and the wait goes on. It is still there after
    // 590 ticks and gone by 605, so the limit lies between the two. The owner, who never saw the
    // channel open, gets the time-out as a connect completion.
    connectResponse(request.id(), 0x0077, cid, 1);
    advanceTicks(590);
    EXPECT_NE(channel(cid), nullptr);
    EXPECT_TRUE(g_events.empty());
    advanceTicks(15);
    EXPECT_EQ(channel(cid), nullptr);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'c');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_SIGNALMAN_TIMEOUT);
}

TEST_F(Conn, IncomingRequestsRefusedWithoutOwner) {
    // Even PSM: no record, no reference.
    connectRequest(0x0002, 0x0040);
    Sent rsp = lastOf(ZB_L2CAP_SIG_CONNECT_RSP);
    EXPECT_EQ(rsp.id(), 20);
    // The response reads destination 0, source 0x0040, result 2 (PSM not supported), status 0. The
    // destination is zero because no channel of ours stands behind the answer.
    EXPECT_EQ(rsp.data(), (Bytes{0, 0, 0x40, 0, 2, 0, 0, 0}));
    EXPECT_EQ(g_refsTaken, 0);
    EXPECT_EQ(channelsInUse(), 0u);
    // Odd PSM nobody registered: the record and the reference go again.
    connectRequest(0x0005, 0x0041, 21);
    rsp = lastOf(ZB_L2CAP_SIG_CONNECT_RSP);
    EXPECT_EQ(rsp.data(), (Bytes{0, 0, 0x41, 0, 2, 0, 0, 0}));
    // The count covers both requests. The even PSM took no reference, so the single one belongs to
    // the odd PSM and must be balanced by a single release.
    EXPECT_EQ(g_refsTaken, 1);
    EXPECT_EQ(g_refsReleased, 1);
    EXPECT_EQ(channelsInUse(), 0u);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Conn, IncomingRefusedByOwner) {
    // The value steers what onIndication does: 0 refuses the channel, 1 accepts it from inside the
    // indication, and -1 leaves the answer to the test, which then calls ZB_L2CAP_Accept itself.
    g_indicationAnswer = 0;
    connectRequest(kPsm, 0x0042);
    ASSERT_EQ(g_events.size(), 1u); // the indication only
    const uint16_t cid = g_events[0].cid;
    const Sent rsp = lastOf(ZB_L2CAP_SIG_CONNECT_RSP);
    // Unlike the refusal of an unknown PSM, this one names our CID, as the channel had to exist
    // for the owner to be asked. Result 4 is "no resources". The owner turned the channel down
    // itself and gets no disconnect indication for it.
    EXPECT_EQ(rsp.data(), (Bytes{uint8_t(cid), uint8_t(cid >> 8), 0x42, 0, 4, 0, 0, 0}));
    EXPECT_EQ(channel(cid), nullptr);
    EXPECT_EQ(g_refsReleased, 1);
}

TEST_F(Conn, IncomingAcceptedThroughPolicy) {
    g_securityRequired = true;
    const uint32_t needsAuth[2] = {ZB_SECMGR_REQUIRE_AUTHENTICATION, 0};
    connectRequest(kPsm, 0x0043, 22);
    ASSERT_EQ(g_events.size(), 1u);
    const uint16_t cid = g_events[0].cid;
    EXPECT_EQ(channel(cid)->dynamicPart->state, ZB_L2CAP_STATE_WAIT_ACCEPT);
    // The link's features are asked for (context incoming).
    EXPECT_EQ(g_connectReqs.size(), 1u);
    EXPECT_EQ(ZB_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, nullptr, 1, needsAuth), ZB_OK);
    // Security pending is told to the peer before the policy manager runs.
    Sent rsp = lastOf(ZB_L2CAP_SIG_CONNECT_RSP);
    EXPECT_EQ(rsp.id(), 22);
    // Result 1 with status 1 means "pending, authentication pending". The peer keeps waiting
    // instead of timing out while security runs, and gets a second response with result 0 further
    // down.
    EXPECT_EQ(rsp.data(), (Bytes{uint8_t(cid), uint8_t(cid >> 8), 0x43, 0, 1, 0, 1, 0}));
    ASSERT_EQ(g_policyReqs.size(), 1u);
    EXPECT_EQ(g_policyReqs[0].incoming, 1);
    // A second accept is out of turn.
    EXPECT_EQ(ZB_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, nullptr, 1, needsAuth),
              ZB_STATUS_INVALID_STATE);
    g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);
    rsp = lastOf(ZB_L2CAP_SIG_CONNECT_RSP);
    EXPECT_EQ(rsp.data(), (Bytes{uint8_t(cid), uint8_t(cid >> 8), 0x43, 0, 0, 0, 0, 0}));
    EXPECT_EQ(channel(cid)->dynamicPart->state, ZB_L2CAP_STATE_CONFIGURING);
    // Our Configuration Request follows after the short grace.
    EXPECT_TRUE(sentWith(ZB_L2CAP_SIG_CONFIG_REQ).empty());
    advanceTicks(3);
    EXPECT_FALSE(sentWith(ZB_L2CAP_SIG_CONFIG_REQ).empty());
    // The indication is still the only event: entering configuration does not count as connected
    // for the owner.
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Conn, IncomingSecurityFailureIsASecurityBlock) {
    connectRequest(kPsm, 0x0044);
    const uint16_t cid = g_events[0].cid;
    ASSERT_EQ(ZB_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, nullptr, 1, kNoSecurity), ZB_OK);
    g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_HCIERR_AUTHENTICATION_FAILURE, 1);
    const Sent rsp = lastOf(ZB_L2CAP_SIG_CONNECT_RSP);
    // Offset 4 holds the result, after the two CIDs, and 3 is "security block". The owner gets the
    // matching L2CAP status and not the HCI error given above, unlike an outgoing channel, which
    // passes the policy status on as it is.
    EXPECT_EQ(u16(rsp.data(), 4), 3);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[1].kind, 'd'); // accepted, still waiting: its disconnect indication
    EXPECT_EQ(g_events[1].status, ZB_L2CAP_CONNECT_REFUSED_SECURITY);
}

TEST_F(Conn, LocalDisconnectTwiceAndAfterClose) {
    const uint16_t cid = openChannel(0x0050);
    ASSERT_EQ(ZB_L2CAP_Disconnect(cid), ZB_OK);
    const Sent req = lastOf(ZB_L2CAP_SIG_DISCONNECT_REQ);
    // The request names the peer's CID first and ours second. The response repeats the same order,
    // so the packets built below start with the remote CID too.
    EXPECT_EQ(req.data(), (Bytes{0x50, 0, uint8_t(cid), uint8_t(cid >> 8)}));
    // The channel exists until the peer answers, so a second call fails by state. After the answer
    // the same call reports an unknown CID, and the reference has been released once, not once per
    // call.
    EXPECT_EQ(ZB_L2CAP_Disconnect(cid), ZB_STATUS_INVALID_STATE);
    // A response with the wrong CIDs changes nothing.
    Bytes wrong;
    put16(wrong, 0x0051);
    put16(wrong, cid);
    receive(ZB_L2CAP_SIG_DISCONNECT_RSP, req.id(), wrong);
    EXPECT_NE(channel(cid), nullptr);
    Bytes rsp;
    put16(rsp, 0x0050);
    put16(rsp, cid);
    receive(ZB_L2CAP_SIG_DISCONNECT_RSP, req.id(), rsp);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'd');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
    EXPECT_EQ(ZB_L2CAP_Disconnect(cid), ZB_STATUS_CID_NOT_FOUND);
    EXPECT_EQ(g_refsReleased, 1);
}

TEST_F(Conn, FailedConfigurationEndsInConnectComplete) {
    // An outgoing channel whose configuration times out is disconnected
    // with 464; the owner, who never saw it open, hears it through its
    // connect completion once the peer answers.
    const uint16_t cid = openChannel(0x0052);
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    // openChannel hands out an open channel, and ending that would give a 'd' event as in the test
    // above. Setting the state back makes it one that never opened. The reason passed to
    // ZB_ConnectMan_SendDisconnect is kept until the response arrives and is then reported.
    ch->dynamicPart->state = ZB_L2CAP_STATE_CONFIGURING;
    ASSERT_EQ(ZB_ConnectMan_SendDisconnect(ch, ZB_L2CAP_CONFIG_FAIL_TIMEOUT), ZB_OK);
    Bytes rsp;
    put16(rsp, 0x0052);
    put16(rsp, cid);
    receive(ZB_L2CAP_SIG_DISCONNECT_RSP, lastOf(ZB_L2CAP_SIG_DISCONNECT_REQ).id(), rsp);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'c');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_CONFIG_FAIL_TIMEOUT);
}

// The link supervision time-out written with our Configuration Request:
// a controller without the command leaves the channel to go on; any other
// failure after the Connection Response ends it with a Disconnection
// Request, so the peer does not keep a channel we gave up on. Both ways
// of reaching the request (our outgoing channel, an accepted incoming one).
ZB_STATUS g_lstoStatus = ZB_OK;
ZB_STATUS scriptedLsto(ZB_HCI_CONNECTION*, uint16_t) { return g_lstoStatus; }

TEST_F(Conn, RefusedLinkSupervisionTimeoutNeverLeavesThePeerHalfOpen) {
    ZB_L2CAP_SetLinkSupervisionHookForTesting(scriptedLsto);
    struct Case {
        ZB_STATUS lsto;
        bool incoming;
        bool proceeds;
    } cases[] = {
        {ZB_HCI_UNSUPPORTED_COMMAND, false, true},     {ZB_HCIERR_UNKNOWN_HCI_COMMAND, false, true},
        {ZB_HCI_UNSUPPORTED_COMMAND, true, true},      {ZB_HCIERR_UNKNOWN_HCI_COMMAND, true, true},
        {ZB_HCI_DEVICE_NOT_INITIALIZED, false, false}, {ZB_STATUS_OUT_OF_MEMORY, true, false},
    };
    uint16_t remote = 0x0080;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lsto << (c.incoming ? " incoming" : " outgoing"));
        g_events.clear();
        g_sent.clear();
        g_connectReqs.clear();
        g_policyReqs.clear();
        // Every case gets a remote CID of its own, running from 0x0081 to 0x0086.
        ++remote;
        g_lstoStatus = c.lsto;
        uint16_t cid = 0;
        if (c.incoming) {
            g_indicationAnswer = 1;
            connectRequest(kPsm, remote);
            ASSERT_FALSE(g_events.empty());
            cid = g_events[0].cid;
            // Drops the indication, so that the event checks at the end of the case see just what
            // the channel's end produces.
            g_events.clear();
            ASSERT_FALSE(g_policyReqs.empty());
            g_policyReqs.back().callback(g_policyReqs.back().handle, ZB_OK, 0);
            // With this success response sent, the peer counts the channel as set up. From here on
            // giving up silently would leave it half open, which is why a Disconnection Request is
            // expected.
            EXPECT_EQ(u16(lastOf(ZB_L2CAP_SIG_CONNECT_RSP).data(), 4), 0); // success
            advanceTicks(3); // the grace before our request
        } else {
            acl->acl.l2capFeaturesRequested = 1;
            ZB_L2CAP_CONNECT_PARAMS p = params();
            // Gives the outgoing channel a link time-out to write; the hook answers that write
            // with the status of the case.
            p.linkTimeout = 2000;
            ASSERT_EQ(
                ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, &p, &cid, kNoSecurity),
                ZB_OK);
            ASSERT_FALSE(g_connectReqs.empty());
            g_connectReqs[0].callback(ZB_OK, kPeer, acl);
            ASSERT_FALSE(g_policyReqs.empty());
            g_policyReqs[0].callback(g_policyReqs[0].handle, ZB_OK, 0);
            connectResponse(lastOf(ZB_L2CAP_SIG_CONNECT_REQ).id(), remote, cid, 0);
        }
        ZB_L2CAP_CHANNEL* ch = channel(cid);
        ASSERT_NE(ch, nullptr);
        if (c.proceeds) {
            EXPECT_EQ(sentWith(ZB_L2CAP_SIG_CONFIG_REQ).size(), 1u);
            EXPECT_TRUE(sentWith(ZB_L2CAP_SIG_DISCONNECT_REQ).empty());
            EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_CONFIGURING);
            EXPECT_TRUE(g_events.empty());
            // Closes the channel directly, with no exchange with the peer, so that the next case
            // starts without it. The event this may cause is cleared at the top of the loop.
            ZB_ConnectMan_CloseChannel(ch, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
            continue;
        }
        EXPECT_TRUE(sentWith(ZB_L2CAP_SIG_CONFIG_REQ).empty());
        const Sent req = lastOf(ZB_L2CAP_SIG_DISCONNECT_REQ);
        EXPECT_EQ(req.data(), (Bytes{uint8_t(remote), uint8_t(remote >> 8), uint8_t(cid), uint8_t(cid >> 8)}));
        EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP);
        // The configuration timer must be off by now, or it could fire while the channel waits for
        // the Disconnection Response.
        EXPECT_EQ(ch->dynamicPart->configTimer, 0u);
        EXPECT_TRUE(g_events.empty());
        Bytes rsp;
        put16(rsp, remote);
        put16(rsp, cid);
        receive(ZB_L2CAP_SIG_DISCONNECT_RSP, req.id(), rsp);
        EXPECT_EQ(channel(cid), nullptr);
        // The owner never saw the channel open: it hears a failed set-up.
        ASSERT_EQ(g_events.size(), 1u);
        // This holds for incoming channels too, although a channel accepted and then refused by
        // the policy manager ends with 'd'. The status is the hook's own, carried through the
        // whole disconnect exchange.
        EXPECT_EQ(g_events[0].kind, 'c');
        EXPECT_EQ(g_events[0].cid, cid);
        EXPECT_EQ(g_events[0].status, c.lsto);
    }
    g_indicationAnswer = -1;
}

TEST_F(Conn, RemoteDisconnect) {
    const uint16_t cid = openChannel(0x0053);
    Bytes unknown;
    put16(unknown, 0x0999);
    put16(unknown, 0x0053);
    receive(ZB_L2CAP_SIG_DISCONNECT_REQ, 40, unknown);
    Sent reject = lastOf(ZB_L2CAP_SIG_COMMAND_REJECT);
    EXPECT_EQ(reject.id(), 40);
    // Reject reason 2 is "invalid CID in request", followed by the two CIDs as the peer sent them:
    // 0x0999 and 0x0053.
    EXPECT_EQ(reject.data(), (Bytes{2, 0, 0x99, 0x09, 0x53, 0}));
    // Wrong source CID: ignored.
    Bytes wrong;
    // Seen from the peer the roles are swapped: the destination is our CID and the source is its
    // own. Both must match the channel, and only the third request below gets that right.
    put16(wrong, cid);
    put16(wrong, 0x0054);
    receive(ZB_L2CAP_SIG_DISCONNECT_REQ, 41, wrong);
    EXPECT_NE(channel(cid), nullptr);
    Bytes req;
    put16(req, cid);
    put16(req, 0x0053);
    receive(ZB_L2CAP_SIG_DISCONNECT_REQ, 42, req);
    const Sent rsp = lastOf(ZB_L2CAP_SIG_DISCONNECT_RSP);
    EXPECT_EQ(rsp.id(), 42);
    EXPECT_EQ(rsp.data(), (Bytes{uint8_t(cid), uint8_t(cid >> 8), 0x53, 0}));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_DISCONNECT_REMOTE_REQUEST);
}

TEST_F(Conn, FlushTimeoutConflicts) {
    // The tests change the live feature table that the stack consults, so byte 6 is saved here and
    // put back at the end for whoever reads it next.
    auto* info = const_cast<ZB_HCI_CONTROLLER_INFO*>(ZB_HCI_GetControllerInfo());
    ASSERT_NE(info, nullptr);
    const uint8_t saved = info->features[0][6];
    openChannel(0x0060, 100);
    uint16_t cid = 0;
    struct Case {
        uint16_t flush;
        bool nonFlushable;
        ZB_STATUS expected;
    } cases[] = {{200, false, ZB_STATUS_INVALID_PARAMETERS},
                 {100, false, ZB_OK},
                 {0xFFFF, false, ZB_STATUS_INVALID_PARAMETERS},
                 {0xFFFF, true, ZB_OK},
                 {200, true, ZB_STATUS_INVALID_PARAMETERS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flush);
        info->features[0][6] = c.nonFlushable ? uint8_t(saved | 0x40) : uint8_t(saved & ~0x40);
        const ZB_L2CAP_CONNECT_PARAMS p = params(c.flush);
        const uint32_t before = channelsInUse();
        EXPECT_EQ(ZB_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kPsm, kPeer, &p, &cid, kNoSecurity),
                  c.expected);
        // An accepted channel stays allocated, because its ACL request is left unanswered, while a
        // refused one must leave the count alone. The baseline is taken again for each case as the
        // accepted ones add up.
        EXPECT_EQ(channelsInUse(), before + (c.expected == ZB_OK ? 1 : 0));
    }
    info->features[0][6] = saved;
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Conn, LinkLossRetriesAnOutstandingRequestOnce) {
    const uint16_t pending = connectUntilRequest();
    const uint16_t open = openChannel(0x0061);
    g_connectReqs.clear();
    // The reason is ZB_OK, so the open channel gets the general lower-layer status. The second
    // loss below carries 708, and that value is passed through unchanged.
    ZB_L2CAP_HandleLinkDown(acl, ZB_OK);
    // The open channel ends; the one waiting for its response tries again.
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].cid, open);
    EXPECT_EQ(g_events[0].kind, 'd');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_DISCONNECT_LOWER_LAYER);
    ZB_L2CAP_CHANNEL* ch = channel(pending);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_SETUP);
    EXPECT_EQ(ch->dynamicPart->connectPhase, ZB_L2CAP_PHASE_WAIT_ACL);
    // The timer of the lost request has to stop: no response can come over the dead link, and an
    // expiry would end the channel during its retry.
    EXPECT_EQ(ch->dynamicPart->responseTimer, 0u);
    ASSERT_EQ(g_connectReqs.size(), 1u);
    // Back up, and the request goes out again; a second loss closes it.
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    // The policy request from the first attempt is still in the list, so the new one is at the
    // back.
    g_policyReqs.back().callback(g_policyReqs.back().handle, ZB_OK, 0);
    EXPECT_EQ(channel(pending)->dynamicPart->state, ZB_L2CAP_STATE_WAIT_CONNECT_RSP);
    ZB_L2CAP_HandleLinkDown(acl, ZB_STATUS(708));
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[1].cid, pending);
    EXPECT_EQ(g_events[1].kind, 'c');
    EXPECT_EQ(g_events[1].status, ZB_STATUS(708));
}

TEST_F(Conn, FastConnectChannelNeedsNoSignalling) {
    ZB_L2CAP_CONNECT_PARAMS p = params();
    // 900 differs from the 672 used elsewhere, so the check on inMtu below proves that the value
    // came from this block.
    p.inMtu = 900;
    uint16_t cid = 0;
    ASSERT_EQ(ZB_L2CAP_createChannelForFastConnect(0x1003, &p, kPeer, onConnectComplete, onDisconnect, onReceive, &cid,
                                                   kNoSecurity),
              ZB_OK);
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    // The link to kPeer is found and attached at once, and the channel takes its one reference on
    // it without an ACL request or a packet being sent.
    EXPECT_EQ(ch->dynamicPart->connection, acl);
    EXPECT_EQ(ch->dynamicPart->inMtu, 900);
    EXPECT_EQ(ch->dynamicPart->localConfig, ZB_L2CAP_LOCAL_CONFIG_DONE);
    EXPECT_EQ(ch->dynamicPart->state, ZB_L2CAP_STATE_OPEN) << "open, as its users write at once";
    EXPECT_EQ(g_refsTaken, 1);
    EXPECT_TRUE(g_sent.empty());
}

} // namespace
