// Signalling manager: requests answered without a channel, the parser's
// handling of malformed and unexpected commands, the command builder, the
// command trackers and the channel response timer.
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"

#include "bluetooth/stack/l2cap/l2cap.h"

#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"

namespace {

using namespace sigtest;

class Sig : public SigFixture {};

// ---- Requests answered here ----------------------------------------------------------------

TEST_F(Sig, InformationRequestsAreAnsweredByType) {
    uint8_t mask[4];
    ASSERT_EQ(ZB_L2CAP_GetExtendedFeatureMask(mask), ZB_OK);
    uint8_t map[8];
    ZB_ChanMan_GetFixedChannelMap(map);
    struct Case {
        uint16_t type;
        uint16_t result;
        Bytes data;
    } cases[] = {
        {1, 0, {0xA0, 0x02}}, // 672
        {2, 0, Bytes(mask, mask + 4)},
        {3, 0, Bytes(map, map + 8)},
        {4, 1, {}},
        {0xFFFF, 1, {}},
    };
    uint8_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_sent.clear();
        Bytes req;
        put16(req, c.type);
        receive(ZB_L2CAP_SIG_INFO_REQ, id, req);
        ASSERT_EQ(g_sent.size(), 1u);
        const Sent& s = g_sent[0];
        EXPECT_EQ(s.connection, acl);
        EXPECT_EQ(u16(s.pdu, 2), ZB_L2CAP_CID_SIGNALLING);
        EXPECT_EQ(u16(s.pdu, 0), s.pdu.size() - 4);
        EXPECT_EQ(s.code(), ZB_L2CAP_SIG_INFO_RSP);
        EXPECT_EQ(s.id(), id);
        const Bytes d = s.data();
        ASSERT_EQ(d.size(), 4 + c.data.size());
        EXPECT_EQ(u16(d, 0), c.type);
        EXPECT_EQ(u16(d, 2), c.result);
        EXPECT_EQ(Bytes(d.begin() + 4, d.end()), c.data);
        ++id;
    }
    // Bits 7 and 9 are always advertised.
    EXPECT_NE(mask[0] & 0x80, 0);
    EXPECT_NE(mask[1] & 0x02, 0);
}

std::vector<std::tuple<const uint8_t*, uint16_t, uint16_t, uint8_t>> g_hookCalls;
void echoHook(const uint8_t* data, uint16_t total, uint16_t echoLength, uint8_t id, ZB_HCI_CONNECTION*) {
    g_hookCalls.emplace_back(data, total, echoLength, id);
}

TEST_F(Sig, EchoRequestsAreAnswered) {
    const std::string word = "Corvex";
    const std::string reply = "Corvex Devices Inc.";
    Bytes sixty(60);
    for (size_t i = 0; i < sixty.size(); ++i) sixty[i] = uint8_t(i + 1);
    struct Case {
        Bytes request;
        Bytes answer;
    } cases[] = {
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {Bytes(word.begin(), word.end()), [&] {
             Bytes b(reply.begin(), reply.end());
             b.push_back(0);
             return b;
         }()},
        {{'C', 'o', 'r', 'v', 'e', 'x', '!'}, {'C', 'o', 'r', 'v', 'e', 'x', '!'}},
        {sixty, Bytes(sixty.begin(), sixty.begin() + 44)},
        {{}, {}},
    };
    for (const Case& c : cases) {
        g_sent.clear();
        receive(ZB_L2CAP_SIG_ECHO_REQ, 7, c.request);
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_ECHO_RSP);
        EXPECT_EQ(g_sent[0].id(), 7);
        EXPECT_EQ(g_sent[0].data(), c.answer);
    }
}

TEST_F(Sig, LongEchoRequestsGoToTheHook) {
    g_hookCalls.clear();
    ASSERT_EQ(ZB_SignalMan_RegisterEchoHook(echoHook), ZB_OK);
    receive(ZB_L2CAP_SIG_ECHO_REQ, 9, Bytes(24, 0x55));
    receive(ZB_L2CAP_SIG_ECHO_REQ, 10, Bytes(23, 0x55)); // below the hook's size: answered here
    ASSERT_EQ(g_hookCalls.size(), 1u);
    EXPECT_EQ(std::get<1>(g_hookCalls[0]), 28);
    EXPECT_EQ(std::get<2>(g_hookCalls[0]), 24);
    EXPECT_EQ(std::get<3>(g_hookCalls[0]), 9);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].id(), 10);
}

// ---- The public echo calls -------------------------------------------------------------------

std::vector<std::tuple<Bytes, uint16_t, uint8_t, uint16_t>> g_handlerCalls;

void echoHandler(const uint8_t* data, uint16_t length, uint16_t echoLength, uint8_t id, uint16_t handle) {
    g_handlerCalls.emplace_back(Bytes(data, data + length), echoLength, id, handle);
}

TEST_F(Sig, TheEchoRequestHandlerGetsTheCommandFromItsCodeByteAndTheLinkHandle) {
    g_handlerCalls.clear();
    EXPECT_EQ(ZB_L2CAP_RegisterEchoRequestHandler(nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_L2CAP_RegisterEchoRequestHandler(echoHandler), ZB_OK);
    // The echo request second in its PDU: the handler's buffer still starts
    // at the echo's own code byte.
    const Bytes echo = command(ZB_L2CAP_SIG_ECHO_REQ, 12, Bytes(30, 0x5A));
    Bytes pdu = command(ZB_L2CAP_SIG_ECHO_REQ, 11, {1, 2, 3});
    pdu.insert(pdu.end(), echo.begin(), echo.end());
    g_sent.clear();
    receive(pdu);
    ASSERT_EQ(g_handlerCalls.size(), 1u);
    const auto& [buffer, echoLength, id, handle] = g_handlerCalls[0];
    EXPECT_EQ(buffer, echo);
    EXPECT_EQ(echoLength, 30);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(handle, 0x0042);
    ASSERT_EQ(g_sent.size(), 1u); // the short one is answered by the stack
    EXPECT_EQ(g_sent[0].id(), 11);

    ZB_L2CAP_DeregisterEchoRequestHandler();
    g_handlerCalls.clear();
    g_sent.clear();
    receive(ZB_L2CAP_SIG_ECHO_REQ, 13, Bytes(30, 0x5A));
    EXPECT_TRUE(g_handlerCalls.empty());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].id(), 13);
}

TEST_F(Sig, SendSignalTakesOnlyFormatsItHasArgumentsFor) {
    const Bytes block(34, 0x21);
    struct Case {
        const char* format;
        uint16_t handle;
        const uint8_t* data;
        uint16_t length;
        ZB_STATUS status;
        bool sent;
        Bytes expected;
    } cases[] = {
        {"d", 0x0042, block.data(), 34, ZB_OK, true, block},
        {"", 0x0042, nullptr, 0, ZB_OK, true, {}},
        {"d", 0x0042, nullptr, 0, ZB_OK, true, {}},
        {"a", 0x0042, block.data(), 34, ZB_STATUS_INVALID_PARAMETERS, false, {}},
        {"dd", 0x0042, block.data(), 34, ZB_STATUS_INVALID_PARAMETERS, false, {}},
        {nullptr, 0x0042, block.data(), 34, ZB_STATUS_INVALID_PARAMETERS, false, {}},
        {"d", 0x0042, nullptr, 4, ZB_STATUS_INVALID_PARAMETERS, false, {}},
        {"d", 0x0777, block.data(), 34, ZB_STATUS_NOT_CONNECTED, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(null)");
        g_sent.clear();
        EXPECT_EQ(ZB_L2CAP_SendSignal(c.format, ZB_L2CAP_SIG_ECHO_RSP, c.handle, 21, c.data, c.length), c.status);
        ASSERT_EQ(g_sent.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_ECHO_RSP);
        EXPECT_EQ(g_sent[0].id(), 21);
        EXPECT_EQ(g_sent[0].data(), c.expected);
    }
}

// ---- Configuration Request options ------------------------------------------------------------

TEST_F(Sig, UnrecognisedConfigOptionIsAnsweredWithResultThree) {
    const uint16_t cid = openChannel(0x0055);
    Bytes req;
    put16(req, cid);
    put16(req, 0x0001); // continuation, echoed
    const Bytes option = {0x21, 0x02, 0xAB, 0xCD};
    req.insert(req.end(), option.begin(), option.end());
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 33, req);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_CONFIG_RSP);
    EXPECT_EQ(g_sent[0].id(), 33);
    const Bytes d = g_sent[0].data();
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(u16(d, 0), 0x0055);
    EXPECT_EQ(u16(d, 2), 0x0001);
    EXPECT_EQ(u16(d, 4), 3);
    EXPECT_EQ(Bytes(d.begin() + 6, d.end()), option);
}

TEST_F(Sig, HintedUnknownOptionIsSkipped) {
    const uint16_t cid = openChannel(0x0055);
    Bytes req;
    put16(req, cid);
    put16(req, 0);
    const Bytes option = {0xA1, 0x02, 0xAB, 0xCD};
    req.insert(req.end(), option.begin(), option.end());
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 34, req);
    for (const Sent& s : sentWith(ZB_L2CAP_SIG_CONFIG_RSP)) EXPECT_NE(u16(s.data(), 4), 3);
    EXPECT_FALSE(logHas("unknown option (161)"));
}

TEST_F(Sig, MalformedConfigRequestsAreDroppedOrTakeTheLinkDown) {
    const uint16_t cid = openChannel(0x0055);
    // An option running past the command.
    Bytes cut;
    put16(cut, cid);
    put16(cut, 0);
    cut.insert(cut.end(), {0x01, 0x02, 0x00});
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 35, cut);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(g_forcedReasons.empty());
    // An unknown non-hint option running past the command.
    Bytes cutUnknown;
    put16(cutUnknown, cid);
    put16(cutUnknown, 0);
    cutUnknown.insert(cutUnknown.end(), {0x22, 0x09, 0x00});
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 36, cutUnknown);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(logHas("Bogus length in unknown option - must be corrupt packet"));
    // More unrecognised options than a response can carry.
    Bytes many;
    put16(many, cid);
    put16(many, 0);
    for (int i = 0; i < 4; ++i) {
        many.push_back(0x30);
        many.push_back(30);
        many.insert(many.end(), 30, uint8_t(i));
    }
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 37, many);
    EXPECT_TRUE(g_sent.empty());
    ASSERT_EQ(g_forcedReasons.size(), 1u);
    EXPECT_EQ(g_forcedReasons[0], 0x0D);
    // Too short for CID and flags.
    receive(ZB_L2CAP_SIG_CONFIG_REQ, 38, {0x40});
    EXPECT_TRUE(logHas("Bogus length in configuration request - must be corrupt packet"));
}

// ---- Parsing ---------------------------------------------------------------------------------------

TEST_F(Sig, UnmatchedResponseDropsTheRestOfThePdu) {
    Bytes rsp;
    for (uint16_t v : {0x0041, 0x0101, 0, 0}) put16(rsp, v);
    Bytes pdu = command(ZB_L2CAP_SIG_CONNECT_RSP, 77, rsp);
    const Bytes echo = command(ZB_L2CAP_SIG_ECHO_REQ, 5, {1, 2});
    pdu.insert(pdu.end(), echo.begin(), echo.end());
    receive(pdu);
    EXPECT_TRUE(g_sent.empty());

    // The same commands in the other order: the echo is answered first.
    Bytes other = echo;
    const Bytes second = command(ZB_L2CAP_SIG_CONNECT_RSP, 77, rsp);
    other.insert(other.end(), second.begin(), second.end());
    receive(other);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_ECHO_RSP);
}

TEST_F(Sig, IdentifierZeroMatchesNoChannel) {
    // Channels with no request outstanding hold identifier 0, which the
    // stack never uses; a peer's response with 0 must not reach them.
    const uint16_t cid = openChannel();
    ASSERT_EQ(channel(cid)->dynamicPart->identifier, 0);
    Bytes reject;
    put16(reject, 0);
    receive(ZB_L2CAP_SIG_COMMAND_REJECT, 0, reject);
    EXPECT_NE(channel(cid), nullptr);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Sig, CommandRejectClosesTheChannelItNames) {
    const uint16_t cid = openChannel();
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_EQ(ZB_ConnectMan_SendDisconnect(ch, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST), ZB_OK);
    const Sent request = g_sent.back();
    ASSERT_EQ(request.code(), ZB_L2CAP_SIG_DISCONNECT_REQ);
    Bytes reject;
    put16(reject, 2);
    put16(reject, 0x0041);
    put16(reject, cid);
    receive(ZB_L2CAP_SIG_COMMAND_REJECT, request.id(), reject);
    EXPECT_EQ(channel(cid), nullptr);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'd');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_CMD_REJECT_RCVD);
}

TEST_F(Sig, MalformedSignallingData) {
    // Too short for a command header: the link goes.
    receive(Bytes{0x08, 0x01, 0x00});
    ASSERT_EQ(g_forcedReasons.size(), 1u);
    EXPECT_EQ(g_forcedReasons[0], 0x13);
    g_forcedReasons.clear();

    // A length beyond the data: commands before it are handled, it is not.
    Bytes pdu = command(ZB_L2CAP_SIG_ECHO_REQ, 1, {9});
    Bytes bad = command(ZB_L2CAP_SIG_ECHO_REQ, 2, {1, 2, 3});
    bad[2] = 40;
    pdu.insert(pdu.end(), bad.begin(), bad.end());
    receive(pdu);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].id(), 1);
    EXPECT_TRUE(g_forcedReasons.empty());

    // An Information Response longer than the data takes the link down.
    Bytes info = command(ZB_L2CAP_SIG_INFO_RSP, 3, {2, 0, 0, 0});
    info[2] = 20;
    receive(info);
    ASSERT_EQ(g_forcedReasons.size(), 1u);
    // So does one that stops before its result.
    g_forcedReasons.clear();
    receive(command(ZB_L2CAP_SIG_INFO_RSP, 3, {2, 0}));
    ASSERT_EQ(g_forcedReasons.size(), 1u);

    // Unknown codes are rejected with reason 0 and skipped.
    g_sent.clear();
    Bytes two = command(0x20, 4, {1, 2, 3});
    const Bytes echo = command(ZB_L2CAP_SIG_ECHO_REQ, 5, {});
    two.insert(two.end(), echo.begin(), echo.end());
    receive(two);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_COMMAND_REJECT);
    EXPECT_EQ(g_sent[0].id(), 4);
    EXPECT_EQ(g_sent[0].data(), (Bytes{0, 0}));
    EXPECT_EQ(g_sent[1].code(), ZB_L2CAP_SIG_ECHO_RSP);
}

TEST_F(Sig, ChannelCreationAndMoveRequestsAreRejected) {
    struct Case {
        uint8_t code;
        size_t size;
    } cases[] = {{ZB_L2CAP_SIG_CREATE_CHANNEL_REQ, 5}, {ZB_L2CAP_SIG_MOVE_CHANNEL_REQ, 3},
                 {ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        g_sent.clear();
        receive(c.code, 50, Bytes(c.size + 1, 0)); // wrong size: ignored
        EXPECT_TRUE(g_sent.empty());
        receive(c.code, 51, Bytes(c.size, 0));
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_COMMAND_REJECT);
        EXPECT_EQ(g_sent[0].id(), 51);
    }
}

TEST_F(Sig, ShortCommandsOfNonSignallingLinksAreIgnored) {
    const uint8_t t[7] = {0, 1, 2, 3, 4, 5, 6};
    ZB_HCI_CONNECTION* le = ZB_HCI_AllocLeConnection(t);
    ASSERT_NE(le, nullptr);
    const Bytes echo = command(ZB_L2CAP_SIG_ECHO_REQ, 1, {1});
    ZB_SignalMan_Recv(le, echo.data(), uint16_t(echo.size()));
    EXPECT_TRUE(g_sent.empty());
    ZB_HCI_ReleaseConnection(le);
    // Connection Request too short for its fields: nothing allocated.
    receive(ZB_L2CAP_SIG_CONNECT_REQ, 2, {0x01, 0x10});
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(channelsInUse(), 0u);
}

// ---- Builder -----------------------------------------------------------------------------------------

TEST_F(Sig, BuilderWritesOptionsAndArmsChannelRequests) {
    const uint16_t cid = openChannel(0x0066);
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ch->dynamicPart->state = ZB_L2CAP_STATE_CONFIGURING;
    const uint16_t mtu = 0x0200;
    const uint16_t flush = 0xFFFF;
    const uint8_t service = 1;
    const uint8_t mode = 3, window = 10, maxTransmit = 4;
    const uint16_t rto = 2000, mto = 12000, mps = 1000;
    const uint8_t fcs = 0;
    ASSERT_EQ(ZB_SignalMan_SendCommand("aamsfro", ZB_L2CAP_SIG_CONFIG_REQ, ch, acl, 0, 0x0066u, 0u, &mtu, &service,
                                       &flush, &mode, &window, &maxTransmit, &rto, &mto, &mps, &fcs),
              ZB_OK);
    ASSERT_EQ(g_sent.size(), 1u);
    const Bytes d = g_sent[0].data();
    const Bytes expected = {0x66, 0x00, 0x00, 0x00,                         // CID, flags
                            0x01, 0x02, 0x00, 0x02,                         // MTU
                            0x03, 22,   0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, // QoS
                            0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0x02, 0x02, 0xFF, 0xFF,                                          // flush
                            0x04, 0x09, 3,    10,   4, 0xD0, 0x07, 0xE0, 0x2E, 0xE8, 0x03, // flow
                            0x05, 0x01, 0x00};                                               // FCS
    EXPECT_EQ(d, expected);
    EXPECT_NE(g_sent[0].id(), 0);
    EXPECT_EQ(ch->dynamicPart->identifier, g_sent[0].id());
    EXPECT_NE(ch->dynamicPart->responseTimer, 0u);

    // Null options are left out; a response arms nothing.
    g_sent.clear();
    ch->dynamicPart->responseTimer = 0;
    ASSERT_EQ(ZB_SignalMan_SendCommand("aaamsfro", ZB_L2CAP_SIG_CONFIG_RSP, ch, acl, 9, 0x66u, 0u, 0u, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              ZB_OK);
    EXPECT_EQ(g_sent[0].data(), (Bytes{0x66, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g_sent[0].id(), 9);
    EXPECT_EQ(ch->dynamicPart->responseTimer, 0u);

    // More than the send buffer holds is refused, not written past it.
    Bytes big(108, 1);
    EXPECT_EQ(ZB_SignalMan_SendCommand("d", ZB_L2CAP_SIG_ECHO_RSP, nullptr, acl, 1, big.data(), 108u),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SignalMan_SendCommand("d", ZB_L2CAP_SIG_ECHO_RSP, nullptr, acl, 1, big.data(), 107u), ZB_OK);
}

TEST_F(Sig, ResponseTimeoutClosesTheChannelWith559) {
    struct Case {
        uint8_t state;
        char notified;
    } cases[] = {{ZB_L2CAP_STATE_WAIT_CONNECT_RSP, 'c'},
                 {ZB_L2CAP_STATE_CONFIGURING, 'c'},
                 {ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP, 'd'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        g_events.clear();
        const uint16_t cid = openChannel();
        ZB_L2CAP_CHANNEL* ch = channel(cid);
        ch->dynamicPart->state = c.state;
        ASSERT_EQ(ZB_SignalMan_StartResponseTimer(ch, ZB_L2CAP_SIG_RESPONSE_TICKS), ZB_OK);
        advanceTicks(59);
        EXPECT_NE(channel(cid), nullptr);
        advanceTicks(2);
        EXPECT_EQ(channel(cid), nullptr);
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].kind, c.notified);
        EXPECT_EQ(g_events[0].status, ZB_L2CAP_SIGNALMAN_TIMEOUT);
    }
}

// ---- Trackers ----------------------------------------------------------------------------------------

struct EchoResult {
    Bytes request;
    Bytes response;
    ZB_STATUS status;
    void* context;
};
std::vector<EchoResult> g_echoes;
void echoDone(const uint8_t*, void* context, const uint8_t* rq, uint16_t rqLen, const uint8_t* rs, uint16_t rsLen,
              ZB_STATUS status) {
    g_echoes.push_back({Bytes(rq, rq + rqLen), rs ? Bytes(rs, rs + rsLen) : Bytes{}, status, context});
}
struct InfoResult {
    uint16_t type;
    Bytes data;
    ZB_STATUS status;
};
std::vector<InfoResult> g_infos;
void infoDone(const uint8_t*, void*, uint16_t type, const uint8_t* data, uint16_t length, ZB_STATUS status) {
    g_infos.push_back({type, data ? Bytes(data, data + length) : Bytes{}, status});
}

class SigTracker : public SigFixture {
protected:
    void SetUp() override {
        SigFixture::SetUp();
        g_echoes.clear();
        g_infos.clear();
    }
};

TEST_F(SigTracker, EchoRequestRoundTrip) {
    int context = 0;
    const Bytes data = {0xDE, 0xAD, 0xBE};
    ASSERT_EQ(ZB_SignalMan_EchoRequest(echoDone, &context, kPeer, data.data(), 3), ZB_OK);
    ASSERT_EQ(g_connectReqs.size(), 1u);
    EXPECT_EQ(g_connectReqs[0].requester, ZB_LP_REQUESTER_DBG);
    EXPECT_TRUE(g_sent.empty()); // not before the ACL is up
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code(), ZB_L2CAP_SIG_ECHO_REQ);
    EXPECT_EQ(g_sent[0].data(), (Bytes{3, 0, 0xDE, 0xAD, 0xBE}));
    receive(ZB_L2CAP_SIG_ECHO_RSP, g_sent[0].id(), {7, 7});
    ASSERT_EQ(g_echoes.size(), 1u);
    EXPECT_EQ(g_echoes[0].request, data);
    EXPECT_EQ(g_echoes[0].response, (Bytes{7, 7}));
    EXPECT_EQ(g_echoes[0].status, ZB_OK);
    EXPECT_EQ(g_echoes[0].context, &context);
    EXPECT_EQ(ZB_SignalMan_GetTrackers(), nullptr);
    EXPECT_EQ(g_refsReleased, 1);
    // No timer is left to fire.
    advanceTicks(70);
    EXPECT_EQ(g_echoes.size(), 1u);
}

TEST_F(SigTracker, TimeoutsAndFailures) {
    ASSERT_EQ(ZB_SignalMan_EchoRequest(echoDone, nullptr, kPeer, nullptr, 0), ZB_OK);
    ASSERT_EQ(AllocCommandTracker(infoDone, nullptr, kPeer, 2), ZB_OK);
    ASSERT_EQ(g_connectReqs.size(), 2u);
    for (const ConnectReq& r : g_connectReqs) r.callback(ZB_OK, kPeer, acl);
    EXPECT_EQ(g_sent.size(), 2u);
    advanceTicks(61);
    ASSERT_EQ(g_echoes.size(), 1u);
    EXPECT_EQ(g_echoes[0].status, ZB_L2CAP_PING_TIMEOUT);
    ASSERT_EQ(g_infos.size(), 1u);
    EXPECT_EQ(g_infos[0].status, ZB_L2CAP_GET_INFO_TIMEOUT);
    EXPECT_EQ(g_refsReleased, 2);
    EXPECT_EQ(ZB_SignalMan_GetTrackers(), nullptr);

    // A refused information request and an ACL that failed.
    g_connectReqs.clear();
    ASSERT_EQ(AllocCommandTracker(infoDone, nullptr, kPeer, 4), ZB_OK);
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    Bytes rsp;
    put16(rsp, 4);
    put16(rsp, 1);
    receive(ZB_L2CAP_SIG_INFO_RSP, g_sent.back().id(), rsp);
    ASSERT_EQ(g_infos.size(), 2u);
    EXPECT_EQ(g_infos[1].status, ZB_L2CAP_GET_INFO_NOT_SUPPORTED);
    EXPECT_TRUE(g_infos[1].data.empty());

    g_connectReqs.clear();
    ASSERT_EQ(AllocCommandTracker(infoDone, nullptr, kPeer, 2), ZB_OK);
    g_connectReqs[0].callback(ZB_DEVMGR_NO_SUCH_CONNECTION, kPeer, nullptr);
    ASSERT_EQ(g_infos.size(), 3u);
    EXPECT_EQ(g_infos[2].status, ZB_DEVMGR_NO_SUCH_CONNECTION);

    // The device manager refuses at once: no tracker, no callback.
    g_connectReqStatus = ZB_STATUS_NOT_INITIALIZED;
    EXPECT_EQ(AllocCommandTracker(infoDone, nullptr, kPeer, 2), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(ZB_SignalMan_GetTrackers(), nullptr);
    EXPECT_EQ(g_infos.size(), 3u);
    EXPECT_EQ(ZB_SignalMan_EchoRequest(nullptr, nullptr, kPeer, nullptr, 0), ZB_STATUS_INVALID_PARAMETERS);
}

std::vector<std::pair<Bytes, ZB_STATUS>> g_linksDown;
void linkWentDown(const uint8_t* address, ZB_STATUS reason) { g_linksDown.push_back({Bytes(address, address + 6), reason}); }

// The echo's callback needs a link, so nothing would end an echo whose link
// dropped: the link's trackers go with it and its sender hears of the link.
TEST_F(SigTracker, ALinkThatGoesDownTakesItsTrackersAndIsReported) {
    g_linksDown.clear();
    ZB_L2CAP_SetLinkDownObserver(linkWentDown);
    ASSERT_EQ(ZB_SignalMan_EchoRequest(echoDone, nullptr, kPeer, nullptr, 0), ZB_OK);
    ASSERT_EQ(AllocCommandTracker(infoDone, nullptr, kPeer, 2), ZB_OK);
    for (const ConnectReq& r : g_connectReqs) r.callback(ZB_OK, kPeer, acl);
    ASSERT_EQ(g_sent.size(), 2u);
    ZB_L2CAP_HandleLinkDown(acl, ZB_STATUS(708));
    EXPECT_EQ(ZB_SignalMan_GetTrackers(), nullptr);
    // The references went with the link; its record is not touched again.
    EXPECT_EQ(g_refsReleased, 0);
    ASSERT_EQ(g_linksDown.size(), 1u);
    EXPECT_EQ(g_linksDown[0].first, Bytes(kPeer, kPeer + 6));
    EXPECT_EQ(g_linksDown[0].second, ZB_STATUS(708));
    advanceTicks(70);
    EXPECT_TRUE(g_echoes.empty());
    EXPECT_TRUE(g_infos.empty());
    ZB_L2CAP_SetLinkDownObserver(nullptr);
}

TEST_F(SigTracker, UnexpectedResponsesAreIgnored) {
    ASSERT_EQ(ZB_SignalMan_EchoRequest(echoDone, nullptr, kPeer, nullptr, 0), ZB_OK);
    g_connectReqs[0].callback(ZB_OK, kPeer, acl);
    const uint8_t id = g_sent[0].id();
    // An Information Response with the echo's identifier is not its answer.
    Bytes rsp;
    put16(rsp, 2);
    put16(rsp, 0);
    receive(ZB_L2CAP_SIG_INFO_RSP, id, rsp);
    receive(ZB_L2CAP_SIG_ECHO_RSP, uint8_t(id + 1), {});
    EXPECT_TRUE(g_echoes.empty());
    EXPECT_NE(ZB_SignalMan_GetTrackers(), nullptr);
    EXPECT_TRUE(logHas("Unexpected Info Response"));
    EXPECT_TRUE(logHas("Unexpected Echo Response"));
}

} // namespace
