// The OBEX server over a scripted RFCOMM link: CONNECT checks and answers,
// requests in the wrong state, GET bodies split at the client's maximum,
// authentication attempts, the CONNECT guard and write failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/support/support.h"

namespace {

using obex_test::Bytes;
using obex_test::decode;
using obex_test::link;

// Sixteen bytes serve as both the identity the server is registered with and the Target header
// (0x46) a client sends, so a CONNECT built from this array matches by construction.
const uint8_t kTarget[16] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const uint8_t kAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
constexpr uint16_t kLink = 0x0112;
const ZB_RFCOMM_POLICY kPolicy = {{0, 0}};

// The callbacks append one string per indication, and the tests compare whole sequences, so a
// missing, extra or reordered indication fails them. Tests clear it after connecting to drop the
// earlier "connect 0 0".
std::vector<std::string> gEvents;
// The GET answer's header points straight into this vector, so tests fix its size and contents
// before sending the GET.
std::vector<uint8_t> gBody;
// When false, the CONNECT stays indicated until the test itself answers it.
bool gAcceptAtOnce = true;

// Records "connect <auth> <user length>". With auth set, the client's digest still has to be
// checked, so the callback must not accept; the test calls ZB_OBEXSRV_AuthenticationRsp instead.
// Without auth it accepts from inside the indication, which means the server's accept path runs
// nested in its receive path.
void connectInd(uint16_t handle, bool auth, const uint8_t*, uint8_t userLength) {
    gEvents.push_back("connect " + std::to_string(auth) + " " + std::to_string(userLength));
    if (gAcceptAtOnce && !auth) ZB_OBEXSRV_AcceptConnect(handle, true, ZB_OK);
}
void disconnectInd(uint16_t) { gEvents.push_back("disconnect"); }
// A list with ZB_OBEX_CONTINUE is a request to answer; a null list only reports how the GET ended,
// and then there is nothing to respond to. In the recorded text 1701 is ZB_OBEX_CONTINUE, so a
// served GET reads "get list 1701" followed by "get none 0".
ZB_STATUS getInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    gEvents.push_back("get " + std::string(list != nullptr ? "list " : "none ") + std::to_string(status));
    if (list != nullptr && status == ZB_OBEX_CONTINUE) {
        // Static because a body larger than one packet is still being sent after this callback
        // returns, so neither the header nor the list may live on its stack. There is one pair,
        // hence one GET answer at a time.
        static ZB_OBEX_HEADER body;
        static ZB_OBEX_HEADER_LIST answer{&body, 1};
        body = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, gBody.data(), uint16_t(gBody.size()));
        return ZB_OBEXSRV_GetResponse(handle, &answer, ZB_OK);
    }
    return ZB_OK;
}
// Hands the indicated status back as the response: ZB_OBEX_CONTINUE for a packet with more to come
// gives 0x90, and ZB_OK for the final one gives 0xA0.
ZB_STATUS putInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    gEvents.push_back("put " + std::string(list != nullptr ? "list " : "none ") + std::to_string(status));
    if (list != nullptr) return ZB_OBEXSRV_PutResponse(handle, nullptr, status);
    return ZB_OK;
}
// The last slot, set-path, is left null on purpose; the SETPATH case below relies on it to get
// 0xD3.
const ZB_OBEXSRV_CALLBACKS kCallbacks = {connectInd, disconnectInd, getInd, putInd, nullptr};

class ObexServer : public ::testing::Test {
protected:
    // The globals outlive a test, so they are reset here. The default body of 100 bytes fits in
    // one packet, so a GET is answered with 0xA0 at once unless a test enlarges it.
    void SetUp() override {
        gEvents.clear();
        gAcceptAtOnce = true;
        gBody.assign(100, 0x5A);
        obex_test::install();
    }
    void TearDown() override { obex_test::uninstall(); }

    // Registers on channel 13, then finds the connection slot by scanning for the first one in
    // use. That works because a test has a single server registered at a time. handle_ must be set
    // before state() is called.
    void registerServer(uint32_t authMode = ZB_OBEXSRV_AUTH_NONE) {
        channel_ = 13;
        ASSERT_EQ(ZB_OBEXSRV_RegisterServer(kTarget, 16, &kCallbacks, authMode, &channel_, &kPolicy), ZB_OK);
        handle_ = 0;
        while (handle_ < ZB_OBEXSRV_MAX_CONNECTIONS && ZB_OBEXSRV_ConnectionSlots[handle_] == nullptr) handle_++;
    }
    // The RFCOMM link comes up.
    void linkUp() {
        // The link comes up in two steps: the server first accepts the indication, and only the
        // confirmation moves it to ZB_OBEXSRV_LINK_UP. The check for exactly one accept means this
        // helper runs once per install.
        ZB_OBEXSRV_RfcommConnectInd(kAddress, channel_, 4000, kLink);
        ASSERT_EQ(link().accepts.size(), 1u);
        ASSERT_TRUE(link().accepts[0].second);
        ZB_OBEXSRV_RfcommConnectCfm(kLink, 2000, ZB_OK);
        ASSERT_EQ(state(), ZB_OBEXSRV_LINK_UP);
    }
    // Delivers the packet whole, in one data indication on kLink.
    void receive(const Bytes& packet) { ZB_OBEXSRV_RfcommDataInd(kLink, packet.data(), uint16_t(packet.size())); }
    // The next answer, its write completed.
    obex_test::Decoded answer(size_t fixed = 0) {
        // The bytes are taken before the write is completed, since completing it lets the server
        // go on and possibly write more. The argument fixed is the number of bytes between the
        // packet length and the first header: 4 for an answer to CONNECT, 0 for the others.
        const Bytes bytes = obex_test::takeWritten();
        obex_test::completeWrites();
        return decode(bytes, fixed);
    }
    // maxPacket is the client's own limit, which later bounds the server's GET answers. A fatal
    // assertion returns only from the function it is in, so callers wrap this helper in
    // ASSERT_NO_FATAL_FAILURE.
    void connect(uint16_t maxPacket = 4000) {
        ASSERT_NO_FATAL_FAILURE(linkUp());
        receive(obex_test::connectRequest(maxPacket, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))}));
        const obex_test::Decoded d = answer(4);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.code, 0xA0);
        ASSERT_NE(d.find(0xCB), nullptr);
        // Copied, because the decoded answer ends with this function while idHeader() needs the id
        // for later requests.
        connectionId_ = *d.find(0xCB);
        ASSERT_EQ(state(), ZB_OBEXSRV_CONNECTED);
    }
    // Reads the server's own slot rather than a copy, so it shows the state at the moment of the
    // call.
    uint32_t state() const { return ZB_OBEXSRV_ConnectionSlots[handle_]->state; }
    // Header 0xCB has no length field: the identifier is followed directly by its four value
    // bytes, five in all.
    Bytes idHeader() const { return Bytes{0xCB, connectionId_[0], connectionId_[1], connectionId_[2], connectionId_[3]}; }

    uint8_t channel_ = 0;
    uint16_t handle_ = 0;
    Bytes connectionId_;
};

TEST_F(ObexServer, ConnectAnswersCarryTheConnectFieldsAndTheTargetsIdentity) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(linkUp());
    receive(obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))}));
    const obex_test::Decoded d = answer(4);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.code, 0xA0);
    // Version 0x10 is 1.0, flags are 0, and 0x0FA0 is the maximum packet length 4000, high byte
    // first.
    EXPECT_EQ(d.fixed, (Bytes{0x10, 0x00, 0x0F, 0xA0}));
    ASSERT_NE(d.find(0x4A), nullptr);
    EXPECT_EQ(*d.find(0x4A), Bytes(kTarget, kTarget + 16)) << "Who names the target";
    ASSERT_NE(d.find(0xCB), nullptr);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"connect 0 0"}));
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
    // The six bytes are the 3-byte packet prefix (code and length) and the 3-byte prefix of the
    // body header (identifier and length), leaving 3994 for the body.
    EXPECT_EQ(ZB_OBEXSRV_GetMaxBodySize(handle_), 4000 - 6);
}

TEST_F(ObexServer, BadConnectsAreRefusedWithTheirCodes) {
    // Same length as the real target, so the refusal has to come from comparing the contents.
    const uint8_t otherTarget[16] = {1};
    // Each request breaks one rule. The malformed one is a Name header (0x01) of total length 4:
    // three bytes are prefix, leaving a single byte of text, while OBEX text is made of two-byte
    // units. The length 199 is below the OBEX minimum of 255.
    struct Case {
        const char* what;
        Bytes request;
        uint8_t code;
    } cases[] = {
        {"maximum packet length 199", obex_test::connectRequest(199), 0xC6},
        {"version 2.0", obex_test::connectRequest(4000, {}, 0x20), 0xC0},
        {"flags other than 0", obex_test::packet(0x80, {0x10, 0x01, 0x0F, 0xA0}), 0xD0},
        {"no maximum length", obex_test::packet(0x80, {0x10, 0x00}), 0xC0},
        {"another target", obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(otherTarget, otherTarget + 16))}),
         0xD3},
        {"no target at a server with one", obex_test::connectRequest(4000), 0xD3},
        {"a malformed header", obex_test::connectRequest(4000, {Bytes{0x01, 0x00, 0x04, 0x00}}), 0xC0},
    };
    for (const Case& c : cases) {
        // Each case gets a new link and registration, so nothing carries over from the one before,
        // and linkUp() again finds exactly one accept.
        obex_test::install();
        registerServer();
        ASSERT_NO_FATAL_FAILURE(linkUp());
        receive(c.request);
        const obex_test::Decoded d = answer(4);
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.code, c.code) << c.what;
        EXPECT_EQ(d.fixed, (Bytes{0x10, 0x00, 0x0F, 0xA0})) << c.what << ": the refusal has the CONNECT fields too";
        // A refused CONNECT leaves the RFCOMM link up, and the application hears nothing of it.
        EXPECT_EQ(state(), ZB_OBEXSRV_LINK_UP) << c.what;
        EXPECT_TRUE(gEvents.empty()) << c.what;
        obex_test::uninstall();
    }
}

TEST_F(ObexServer, AConnectOnAConnectedLinkIsAnsweredServiceUnavailable) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    receive(obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))}));
    EXPECT_EQ(answer(4).code, 0xD3);
    // The refusal also ends the connection that existed: the state falls from CONNECTED to
    // LINK_UP.
    EXPECT_EQ(state(), ZB_OBEXSRV_LINK_UP) << "back to waiting for a CONNECT";
}

TEST_F(ObexServer, RequestsThatBreakTheRulesAreAnsweredWithoutTheApplication) {
    // The requests are functions because the Connection Id is known only after connect() has run
    // for that case. A missing id gives 0xC0, a wrong one 0xD3.
    struct Case {
        const char* what;
        bool withId;
        Bytes (*request)(const Bytes& id);
        uint8_t code;
    } cases[] = {
        {"a GET with neither Name nor Type", true, [](const Bytes& id) { return obex_test::packet(0x83, {}, {id}); }, 0xC0},
        {"a GET without the Connection Id", false,
         [](const Bytes&) { return obex_test::packet(0x83, {}, {obex_test::textHeader(0x01, "pb.vcf")}); }, 0xC0},
        {"a PUT with a wrong Connection Id", false,
         [](const Bytes&) { return obex_test::packet(0x82, {}, {obex_test::fourHeader(0xCB, 0x7777)}); }, 0xD3},
        {"a SETPATH without a set-path slot", true, [](const Bytes& id) { return obex_test::packet(0x85, {0x02, 0x00}, {id}); },
         0xD3},
        {"ABORT while idle", true, [](const Bytes& id) { return obex_test::packet(0xFF, {}, {id}); }, 0xA0},
    };
    for (const Case& c : cases) {
        obex_test::install();
        registerServer();
        ASSERT_NO_FATAL_FAILURE(connect());
        gEvents.clear();
        receive(c.request(idHeader()));
        const obex_test::Decoded d = answer();
        EXPECT_EQ(d.code, c.code) << c.what;
        EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED) << c.what;
        // rfind with position 0 is a prefix test: a result of 0 would mean the event starts with
        // "get list", that is, the application was asked to serve the GET.
        for (const std::string& e : gEvents) EXPECT_NE(e.rfind("get list", 0), 0u) << c.what;
        obex_test::uninstall();
    }
}

TEST_F(ObexServer, AnUnknownOpcodeGetsNoAnswer) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    receive(obex_test::packet(0x86, {}, {idHeader()}));
    EXPECT_TRUE(link().written.empty());
    // The unanswered request does not cost the client its connection.
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
}

// 10 000 body bytes to a client of 4000: 0x90, 0x90, then 0xA0, each further
// packet asked for by a GET of the client, without the application.
TEST_F(ObexServer, AGetAnswerIsSplitAtTheClientsMaximum) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect(4000));
    gBody.resize(10000);
    // The values repeat only every 256 bytes, so a piece that is dropped, doubled or out of order
    // shows up in the joined body.
    for (size_t i = 0; i < gBody.size(); ++i) gBody[i] = uint8_t(i);
    gEvents.clear();
    receive(obex_test::packet(0x83, {}, {idHeader(), obex_test::bytesHeader(0x42, "x-bt/phonebook")}));
    Bytes joined;
    std::vector<uint8_t> codes;
    // At most 3994 body bytes fit in a packet of 4000, so 10000 bytes need three: two full ones
    // carry 7988 at most and the rest follows.
    for (int i = 0; i < 3; ++i) {
        const Bytes bytes = obex_test::takeWritten();
        ASSERT_FALSE(bytes.empty()) << i;
        EXPECT_LE(bytes.size(), 4000u);
        const obex_test::Decoded d = decode(bytes);
        ASSERT_TRUE(d.ok);
        codes.push_back(d.code);
        // The body piece is taken from the last header of each packet.
        joined.insert(joined.end(), d.headers.back().second.begin(), d.headers.back().second.end());
        obex_test::completeWrites();
        // Only two further GETs are sent, because the third answer is the final one.
        if (i < 2) receive(obex_test::packet(0x83, {}, {idHeader()}));
    }
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x90, 0x90, 0xA0}));
    EXPECT_EQ(joined, Bytes(gBody.begin(), gBody.end()));
    // One request and one completion: the two continuing GETs never reach the callback.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"get list 1701", "get none 0"}));
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
}

TEST_F(ObexServer, AbortDuringAGetEndsItAndIsAnsweredSuccess) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect(4000));
    // More than two packets' worth, so the GET is still unfinished when the ABORT arrives.
    gBody.resize(9000);
    receive(obex_test::packet(0x83, {}, {idHeader(), obex_test::bytesHeader(0x42, "x-bt/phonebook")}));
    EXPECT_EQ(answer().code, 0x90);
    gEvents.clear();
    receive(obex_test::packet(0xFF, {}, {idHeader()}));
    EXPECT_EQ(answer().code, 0xA0);
    // The application learns of the abort through a null list with a status other than 0, so it
    // can tell it from a normal end.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"get none 1719"}));
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
}

TEST_F(ObexServer, APutIsCollectedAcrossItsPackets) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    gEvents.clear();
    // 0x02 is a PUT without the final bit and 0x48 a body piece; 0x82 and 0x49 mark the last
    // packet and the last piece. Only the first packet carries the Connection Id, and the second
    // is still taken as part of the same operation.
    receive(obex_test::packet(0x02, {}, {idHeader(), obex_test::bytesHeader(0x48, "abc")}));
    EXPECT_EQ(answer().code, 0x90);
    receive(obex_test::packet(0x82, {}, {obex_test::bytesHeader(0x49, "def")}));
    EXPECT_EQ(answer().code, 0xA0);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"put list 1701", "put list 0"}));
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
}

// The link takes one write at a time: a request that arrives while the
// bare answer to the last one is still being written waits for it, and is
// answered once that write completes.
TEST_F(ObexServer, ARequestWaitsForTheLinksLastWrite) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    // Switched on after connect(), so the CONNECT exchange completes in the ordinary way and only
    // the PUT answers stay pending until completeBareWrites().
    link().rfcommWrites = true;
    receive(obex_test::packet(0x02, {}, {idHeader(), obex_test::bytesHeader(0x48, "abc")}));
    ASSERT_EQ(link().bareWrites.size(), 1u);
    EXPECT_EQ(decode(obex_test::takeWritten()).code, 0x90);
    receive(obex_test::packet(0x82, {}, {obex_test::bytesHeader(0x49, "def")}));
    EXPECT_TRUE(link().written.empty()) << "nothing more while the link writes";
    // Completing the first write is what releases the waiting request; no further data arrives
    // from the client in between.
    obex_test::completeBareWrites();
    EXPECT_EQ(decode(obex_test::takeWritten()).code, 0xA0);
    obex_test::completeBareWrites();
    EXPECT_EQ(gEvents.back(), "put list 0");
    // Shows that the link still serves requests after the wait. This answer carries a body and is
    // completed by answer(), not by completeBareWrites().
    receive(obex_test::packet(0x83, {}, {idHeader(), obex_test::bytesHeader(0x42, "x-bt/phonebook")}));
    EXPECT_EQ(answer().code, 0xA0);
}

TEST_F(ObexServer, AcceptWithAFailureStatusIsRefusedAndSendsNothing) {
    registerServer();
    gAcceptAtOnce = false;
    ASSERT_NO_FATAL_FAILURE(linkUp());
    receive(obex_test::connectRequest(4000, {obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16))}));
    ASSERT_EQ(state(), ZB_OBEXSRV_CONNECT_INDICATED);
    // The accept flag and the status must agree: accepting needs ZB_OK and refusing needs a
    // failure. Both mismatches return before anything is sent and leave the CONNECT waiting, which
    // is why the valid refusal after them still succeeds.
    EXPECT_EQ(ZB_OBEXSRV_AcceptConnect(handle_, true, ZB_OBEX_ACCESS_DENIED), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_OBEXSRV_AcceptConnect(handle_, false, ZB_OK), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(link().written.empty());
    EXPECT_EQ(ZB_OBEXSRV_AcceptConnect(handle_, false, ZB_OBEX_ACCESS_DENIED), ZB_OK);
    EXPECT_EQ(answer(4).code, 0xC3);
    EXPECT_EQ(ZB_OBEXSRV_AcceptConnect(handle_, true, ZB_OK), ZB_OBEX_INVALID_OPERATION) << "no connect is waiting";
}

TEST_F(ObexServer, ASecondClientOnTheChannelIsRefusedAtRfcommLevel) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    // Differs from kAddress only in the last byte, and arrives on the same channel with its own
    // link handle.
    const uint8_t other[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};
    ZB_OBEXSRV_RfcommConnectInd(other, channel_, 4000, 0x0212);
    ASSERT_EQ(link().accepts.size(), 2u);
    // Entry 0 is the first client's accept. The pair holds the link handle and the decision, here
    // false.
    EXPECT_EQ(link().accepts[1], std::make_pair(uint16_t(0x0212), false));
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
}

// The guard: no CONNECT within 5 s (30 s for a registration with
// authentication) of the link drops it; a CONNECT in time cancels it.
TEST_F(ObexServer, AClientThatSendsNoConnectLosesItsLink) {
    struct Case {
        uint32_t authMode;
        uint64_t limitMs;
    } cases[] = {{ZB_OBEXSRV_AUTH_NONE, 5000}, {ZB_OBEXSRV_AUTH_PASSWORD, 30000}};
    for (const Case& c : cases) {
        obex_test::install();
        registerServer(c.authMode);
        ASSERT_NO_FATAL_FAILURE(linkUp());
        // Checks 200 ms on either side of the limit, at 4800 and 5200 ms for the short guard, so
        // the test doesn't depend on the exact tick at which the timer fires.
        obex_test::advance(c.limitMs - 200);
        EXPECT_TRUE(link().disconnects.empty()) << c.limitMs;
        obex_test::advance(400);
        EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{kLink})) << c.limitMs;
        // The server only asks for the link to be dropped; the slot becomes idle when the end of
        // the link is reported.
        ZB_OBEXSRV_RfcommDisconnectInd(kLink, ZB_OK);
        EXPECT_EQ(state(), ZB_OBEXSRV_IDLE);
        EXPECT_TRUE(gEvents.empty()) << "no connect was indicated, so no disconnect either";
        obex_test::uninstall();
    }
    obex_test::install();
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    // Twice the 5 s limit, so a guard left running after the CONNECT would have fired.
    obex_test::advance(10000);
    EXPECT_TRUE(link().disconnects.empty());
}

// Password authentication: a wrong digest is challenged again; after the
// third attempt the CONNECT is refused with 0xC3. The right one makes the
// server indicate the connection again, without authentication.
TEST_F(ObexServer, AuthenticationGivesThreeAttempts) {
    registerServer(ZB_OBEXSRV_AUTH_PASSWORD);
    ASSERT_NO_FATAL_FAILURE(linkUp());
    const Bytes target = obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16));
    receive(obex_test::connectRequest(4000, {target}));
    obex_test::Decoded d = answer(4);
    ASSERT_EQ(d.code, 0xC1);
    ASSERT_NE(d.find(0x4D), nullptr);
    EXPECT_TRUE(gEvents.empty()) << "the challenge goes out without the application";
    // One digest field: tag 0x00, length 16, then sixteen bytes of 0x11, 18 bytes in all.
    Bytes wrongDigest = {0x00, 16};
    wrongDigest.resize(18, 0x11);
    // The first CONNECT carried no digest and does not count, so all three attempts are made here.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        receive(obex_test::connectRequest(4000, {target, obex_test::bytesHeader(0x4E, wrongDigest)}));
        ASSERT_EQ(gEvents.size(), size_t(attempt)) << attempt;
        EXPECT_EQ(gEvents.back(), "connect 1 0");
        // The digest matches no real nonce. A failed attempt still returns ZB_OK while the client
        // is being challenged again; ZB_OBEX_ACCESS_DENIED comes only with the last one.
        const ZB_STATUS s = ZB_OBEXSRV_AuthenticationRsp(handle_, nullptr, 0, "0000", false);
        d = answer(4);
        if (attempt < 3) {
            EXPECT_EQ(s, ZB_OK) << attempt;
            EXPECT_EQ(d.code, 0xC1) << attempt << ": challenged again";
        } else {
            EXPECT_EQ(s, ZB_OBEX_ACCESS_DENIED);
            EXPECT_EQ(d.code, 0xC3);
        }
    }
    EXPECT_EQ(state(), ZB_OBEXSRV_LINK_UP);
    // A fourth CONNECT is refused at once.
    receive(obex_test::connectRequest(4000, {target, obex_test::bytesHeader(0x4E, wrongDigest)}));
    // The refusal returned the state to LINK_UP but did not reset the attempt count.
    EXPECT_EQ(answer(4).code, 0xC3);
}

TEST_F(ObexServer, TheRightDigestConnects) {
    registerServer(ZB_OBEXSRV_AUTH_PASSWORD);
    ASSERT_NO_FATAL_FAILURE(linkUp());
    const Bytes target = obex_test::bytesHeader(0x46, Bytes(kTarget, kTarget + 16));
    receive(obex_test::connectRequest(4000, {target}));
    const obex_test::Decoded challenge = answer(4);
    ASSERT_NE(challenge.find(0x4D), nullptr);
    // The client's digest of the server's nonce with the right password.
    ZB_OBEX_COMMON client{};
    // The parsed header points into this value, so the decoded challenge has to stay alive while
    // the response is computed.
    const Bytes& value = *challenge.find(0x4D);
    const ZB_OBEX_HEADER h = ZB_OBEX_BytesHeader(0x4D, value.data(), uint16_t(value.size()));
    ASSERT_EQ(ZB_OBEXAUTH_ParseChallenge(&client, &h), ZB_OK);
    ASSERT_EQ(ZB_OBEXAUTH_SetCredentials(client.auth, nullptr, 0, "4711"), ZB_OK);
    ZB_OBEX_HEADER response{};
    ASSERT_EQ(ZB_OBEXAUTH_BuildResponse(&client, &response), ZB_OK);
    // The digest is copied out before the client's state is released.
    const Bytes digest(response.value.bytes.data, response.value.bytes.data + response.value.bytes.len);
    ZB_OBEXCOMMON_Release(&client);

    receive(obex_test::connectRequest(4000, {target, obex_test::bytesHeader(0x4E, digest)}));
    ASSERT_EQ(gEvents, (std::vector<std::string>{"connect 1 0"}));
    ASSERT_EQ(ZB_OBEXSRV_AuthenticationRsp(handle_, nullptr, 0, "4711", false), ZB_OK);
    // A matching digest sends nothing by itself; the success answer waits for the application to
    // accept the second indication.
    EXPECT_TRUE(link().written.empty());
    obex_test::advance(0); // the connection is indicated again on the next turn, and accepted
    EXPECT_EQ(gEvents, (std::vector<std::string>{"connect 1 0", "connect 0 0"}));
    EXPECT_EQ(answer(4).code, 0xA0);
    EXPECT_EQ(state(), ZB_OBEXSRV_CONNECTED);
}

TEST_F(ObexServer, AWriteFailureDropsTheLinkAndTheLinksEndIsIndicated) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    receive(obex_test::packet(0x83, {}, {idHeader(), obex_test::bytesHeader(0x42, "x-bt/phonebook")}));
    // The GET answer must still be in flight, so that the failure below hits a running operation.
    ASSERT_EQ(link().writes.size(), 1u);
    gEvents.clear();
    obex_test::completeWrites(ZB_STATUS_LINK_TERMINATED);
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{kLink}));
    ZB_OBEXSRV_RfcommDisconnectInd(kLink, ZB_STATUS_LINK_TERMINATED);
    // The open GET is ended first, then the connection, so the application can clean up the
    // operation before it loses the link.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"get none 1709", "disconnect"}));
    EXPECT_EQ(state(), ZB_OBEXSRV_IDLE);
    // A server can be removed once its slot is idle. The second call finds no server on the
    // channel.
    EXPECT_EQ(ZB_OBEXSRV_DeregisterServer(channel_), ZB_OK);
    EXPECT_EQ(ZB_OBEXSRV_DeregisterServer(channel_), ZB_OBEX_SERVICE_UNAVAILABLE);
}

TEST_F(ObexServer, DisconnectIsAnsweredAndTheNextRequestDropsTheLink) {
    registerServer();
    ASSERT_NO_FATAL_FAILURE(connect());
    // While a client is connected the registration stays, and the requests below are still served.
    EXPECT_EQ(ZB_OBEXSRV_DeregisterServer(channel_), ZB_STATUS_STILL_CONNECTED);
    receive(obex_test::packet(0x81, {}, {idHeader()}));
    EXPECT_EQ(answer().code, 0xA0);
    // The OBEX connection is over but the RFCOMM link is still up, normally for the client to
    // close; a further request makes the server drop it.
    EXPECT_EQ(state(), ZB_OBEXSRV_DISCONNECTED);
    receive(obex_test::packet(0x83, {}, {idHeader()}));
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{kLink}));
}

} // namespace
