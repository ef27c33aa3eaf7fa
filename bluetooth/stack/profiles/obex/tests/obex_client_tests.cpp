// The OBEX client over a scripted RFCOMM link: CONNECT and its checks, PUT
// with a body split at the server's maximum, the response time-out, one
// request at a time, ABORT and DISCONNECT.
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

const uint8_t kAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};
const uint8_t kTarget[16] = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb, 0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const ZB_RFCOMM_POLICY kPolicy = {{0, 0}};

// The callbacks are plain functions that get no pointer to the fixture, so their calls are logged
// here in order of arrival. Comparing the whole vector therefore also proves that no further
// callback came.
std::vector<std::string> gEvents;
// The suffix " list" appears when the client passes response headers on, so a test that expects a
// bare "confirm 0" also checks that the list was null.
void confirm(uint16_t, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    gEvents.push_back("confirm " + std::to_string(status) + (list != nullptr ? " list" : ""));
}
void disconnected(uint16_t) { gEvents.push_back("disconnected"); }

class ObexClient : public ::testing::Test {
protected:
    void SetUp() override {
        gEvents.clear();
        obex_test::install();
    }
    void TearDown() override { obex_test::uninstall(); }

    // Leaves the client with its CONNECT written and unanswered, so a test can choose the server's
    // reply. A failed ASSERT returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void open() {
        const ZB_OBEX_HEADER target = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TARGET, kTarget, 16);
        ASSERT_EQ(ZB_OBEXCLI_Connect(kAddress, 5, 0, &target, 1, confirm, disconnected, nullptr, &handle_, &kPolicy), ZB_OK);
        EXPECT_EQ(link().connectChannel, 5);
        link().connectConfirm(handle_, 2000, ZB_OK);
        // The 4 tells the decoder that four fixed bytes stand between the packet length and the
        // first header, as in CONNECT; other requests are decoded without it.
        const obex_test::Decoded d = decode(obex_test::takeWritten(), 4);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.code, 0x80);
        // Version 0x10, flags 0, then the client's own maximum big-endian: 0x0FA0 is 4000,
        // although the link was confirmed with 2000.
        EXPECT_EQ(d.fixed, (Bytes{0x10, 0x00, 0x0F, 0xA0}));
        ASSERT_NE(d.find(0x46), nullptr);
        EXPECT_EQ(*d.find(0x46), Bytes(kTarget, kTarget + 16));
        obex_test::completeWrites();
    }
    // Hands over the whole packet as one RFCOMM frame; the size must fit 16 bits.
    void respond(const Bytes& packet) { link().indications->dataInd(handle_, packet.data(), uint16_t(packet.size())); }
    // Finishes the handshake with a success answer that carries serverMax in two bytes, 4000 as
    // 0x0F 0xA0, and a Connection Id that later requests are checked for. The log is emptied at
    // the end, so a test sees only the events it causes itself.
    void connect(uint16_t serverMax = 4000) {
        ASSERT_NO_FATAL_FAILURE(open());
        respond(obex_test::packet(0xA0, {0x10, 0x00, uint8_t(serverMax >> 8), uint8_t(serverMax)},
                                  {obex_test::fourHeader(0xCB, 0x42)}));
        ASSERT_EQ(gEvents, (std::vector<std::string>{"confirm 0"}));
        ASSERT_EQ(ZB_OBEXCLI_GetState(handle_), ZB_OBEXCLI_CONNECTED);
        gEvents.clear();
    }

    uint16_t handle_ = 0;
};

TEST_F(ObexClient, AServerWithATooSmallMaximumFailsTheConnect) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The code says success, but the maximum in the last two bytes is 0x0096, or 150. The client
    // must judge that field as well as the code and drop the link itself.
    respond(obex_test::packet(0xA0, {0x10, 0x00, 0x00, 150}));
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{handle_}));
    link().indications->disconnectInd(handle_, ZB_OK);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1736"})) << "a connect in progress hears only its confirm";
    EXPECT_EQ(ZB_OBEXCLI_GetState(handle_), ZB_OBEXCLI_ENDED);
}

// 0xC3 and 0xD3 have statuses of their own, while 0xC2 has none and gives the general connect
// failure.
TEST_F(ObexClient, ARefusedConnectGivesItsStatus) {
    struct Case {
        uint8_t code;
        ZB_STATUS status;
    } cases[] = {{0xC3, ZB_OBEX_ACCESS_DENIED}, {0xD3, ZB_OBEX_SERVICE_UNAVAILABLE}, {0xC2, ZB_OBEX_CONNECT_FAILED}};
    for (const Case& c : cases) {
        // Each case needs an untouched link, because the one before has ended its connection. The
        // first pass installs on top of SetUp and TearDown follows the last uninstall, so both
        // helpers have to bear being repeated.
        obex_test::install();
        gEvents.clear();
        ASSERT_NO_FATAL_FAILURE(open());
        respond(obex_test::packet(c.code, {0x10, 0x00, 0x0F, 0xA0}));
        link().indications->disconnectInd(handle_, ZB_OK);
        EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm " + std::to_string(c.status)})) << int(c.code);
        obex_test::uninstall();
    }
}

// A PUT of 9000 body bytes to a server of 4000: three packets, the first
// with the Connection Id, each further one sent on the server's continue.
TEST_F(ObexClient, APutBodyIsSplitAtTheServersMaximum) {
    ASSERT_NO_FATAL_FAILURE(connect(4000));
    std::vector<uint8_t> body(9000, 0x33);
    static const uint8_t type[] = "x-bt/MAP-event-report";
    ZB_OBEX_HEADER headers[2] = {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TYPE, type, sizeof type),
                                 ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, body.data(), uint16_t(body.size()))};
    ZB_OBEX_HEADER_LIST list{headers, 2};
    // An end-of-body header with status ZB_OK makes this a complete PUT, so the client sends the
    // later segments by itself and the caller makes no further call.
    ASSERT_EQ(OBEXCLI_PutReq(handle_, &list, confirm, ZB_OK), ZB_OK);
    EXPECT_EQ(OBEXCLI_PutReq(handle_, &list, confirm, ZB_OK), ZB_OBEX_OPERATION_IN_PROGRESS)
        << "one packet waits for its answer";
    std::vector<uint8_t> codes;
    size_t carried = 0;
    for (int i = 0; i < 3; ++i) {
        const obex_test::Decoded d = decode(obex_test::takeWritten());
        ASSERT_TRUE(d.ok) << i;
        codes.push_back(d.code);
        if (i == 0) EXPECT_EQ(d.headers[0].first, 0xCB);
        // The body is the last header in each packet, behind the Connection Id and Type in the
        // first, so adding up the last headers must give 9000 again. Two packets of 4000 cannot
        // hold that much, hence three rounds.
        carried += d.headers.back().second.size();
        obex_test::completeWrites();
        respond(obex_test::packet(i < 2 ? 0x90 : 0xA0, {}));
    }
    // 0x02 is PUT without the final bit and 0x82 has it set, so only the packet with the body's
    // end may be final.
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x02, 0x02, 0x82}));
    EXPECT_EQ(carried, body.size());
    // One confirm for the whole operation: neither the two continue answers nor the refused second
    // request reaches the callback.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 0"}));
    EXPECT_EQ(ZB_OBEXCLI_GetState(handle_), ZB_OBEXCLI_CONNECTED);
}

TEST_F(ObexClient, AnUnansweredPutEndsTheConnectionAfterTwentySeconds) {
    ASSERT_NO_FATAL_FAILURE(connect());
    static const uint8_t report[] = {'<', '/', '>'};
    ZB_OBEX_HEADER body = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, report, 3);
    ZB_OBEX_HEADER_LIST list{&body, 1};
    ASSERT_EQ(OBEXCLI_PutReq(handle_, &list, confirm, ZB_OK), ZB_OK);
    obex_test::completeWrites();
    // The two steps bracket the limit: nothing may happen by 19800 ms, and the time-out must have
    // struck by 20200 ms.
    obex_test::advance(19800);
    EXPECT_TRUE(gEvents.empty());
    obex_test::advance(400);
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{handle_}));
    link().indications->disconnectInd(handle_, ZB_OK);
    // Once connected, the owner hears both callbacks, the request's confirm first. A connect that
    // fails gives the confirm alone.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1703", "disconnected"}));
}

// The link is never confirmed here, so no CONNECT has been sent and there is no OBEX session to
// close. The confirm and the ended state come at once, without waiting for a disconnect
// indication.
TEST_F(ObexClient, DisconnectDuringTheLinksSetUpAbandonsTheConnect) {
    ASSERT_EQ(ZB_OBEXCLI_Connect(kAddress, 5, 0, nullptr, 0, confirm, disconnected, nullptr, &handle_, &kPolicy), ZB_OK);
    EXPECT_EQ(ZB_OBEXCLI_Disconnect(handle_), ZB_OK);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1719"}));
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{handle_}));
    EXPECT_EQ(ZB_OBEXCLI_GetState(handle_), ZB_OBEXCLI_ENDED);
}

TEST_F(ObexClient, PutWithAnErrorStatusAbortsTheOperation) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<uint8_t> body(100, 1);
    ZB_OBEX_HEADER h = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_BODY, body.data(), 100);
    ZB_OBEX_HEADER_LIST list{&h, 1};
    // ZB_OBEX_CONTINUE says that more body will follow, so the packet goes out as 0x02 and the
    // server's 0x90 is reported to the caller, who has to supply the next part or abort.
    ASSERT_EQ(OBEXCLI_PutReq(handle_, &list, confirm, ZB_OBEX_CONTINUE), ZB_OK);
    EXPECT_EQ(decode(obex_test::takeWritten()).code, 0x02);
    obex_test::completeWrites();
    respond(obex_test::packet(0x90, {}));
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1701"}));
    // A null list with an error status sends ABORT in place of more data. Its success answer is
    // confirmed with 1719, the status an abandoned connect also gives, and the connection stays
    // usable.
    ASSERT_EQ(OBEXCLI_PutReq(handle_, nullptr, confirm, ZB_OBEX_ERROR), ZB_OK);
    const obex_test::Decoded abort = decode(obex_test::takeWritten());
    EXPECT_EQ(abort.code, 0xFF);
    ASSERT_NE(abort.find(0xCB), nullptr);
    obex_test::completeWrites();
    respond(obex_test::packet(0xA0, {}));
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1701", "confirm 1719"}));
    EXPECT_EQ(ZB_OBEXCLI_GetState(handle_), ZB_OBEXCLI_CONNECTED);
}

// The link goes down after the server has answered DISCONNECT. No request of the caller is open,
// so "disconnected" is the only event.
TEST_F(ObexClient, DisconnectSendsDisconnectThenDropsTheLink) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(ZB_OBEXCLI_Disconnect(handle_), ZB_OK);
    const obex_test::Decoded d = decode(obex_test::takeWritten());
    EXPECT_EQ(d.code, 0x81);
    EXPECT_NE(d.find(0xCB), nullptr);
    obex_test::completeWrites();
    respond(obex_test::packet(0xA0, {}));
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{handle_}));
    link().indications->disconnectInd(handle_, ZB_OK);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"disconnected"}));
}

// The packet is well formed and reports success; what ends the connection is that no request is
// waiting for it.
TEST_F(ObexClient, AResponseNobodyAskedForEndsTheConnection) {
    ASSERT_NO_FATAL_FAILURE(connect());
    respond(obex_test::packet(0xA0, {}));
    EXPECT_EQ(link().disconnects, (std::vector<uint16_t>{handle_}));
}

} // namespace
