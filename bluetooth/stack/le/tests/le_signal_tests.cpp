// Connection parameter updates on the LE signalling channel (Vol 3 Part A
// 4.20, 4.21): a peer's request against the master's rules, the local
// request's checks as slave, and malformed PDUs.
#include <gtest/gtest.h>

#include <functional>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/tests/le_link_fixture.h"

using namespace le_link_test;

namespace {

class LeSignal : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
        ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
        ASSERT_EQ(LE_SignalMan_Init(), ZB_OK);
        LE_SignalMan_ResetIdentifier();
    }
    void TearDown() override {
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
        LeLinkFixture::TearDown();
    }

    // A link that came up with `role`, its set-up commands answered.
    ZB_HCI_CONNECTION* up(uint8_t role) {
        ZB_HCI_CONNECTION* c = linkUp(0x0040, role);
        commandStatus(kReadRemoteVersion, 0);
        takeCommands();
        return c;
    }

    // The signalling PDUs sent on the link since the last call.
    std::vector<Bytes> signalling() {
        BT_L2CAP_Queue_Service();
        std::vector<Bytes> out;
        for (const auto& p : gTx) {
            if (p.type != ZB_HCI_PKT_ACL || p.payload.size() < 4 || get16(p.payload, 2) != 0x0005) continue;
            out.emplace_back(p.payload.begin() + 4, p.payload.end());
        }
        return out;
    }

    static Bytes request(uint8_t identifier, uint16_t mn, uint16_t mx, uint16_t latency, uint16_t timeout) {
        Bytes b = {0x12, identifier, 8, 0};
        for (uint16_t v : {mn, mx, latency, timeout}) put16(b, v);
        return b;
    }
};

TEST_F(LeSignal, PeerRequestsAgainstTheMastersRules) {
    ZB_HCI_CONNECTION* c = up(0);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* name;
        uint16_t mn, mx, latency, timeout;
        uint8_t result;
    } cases[] = {
        {"7.5..30 ms, 1 s", 6, 24, 0, 100, 0},
        {"latency 5", 24, 40, 5, 300, 1},
        {"7 s timeout", 24, 40, 0, 700, 1},
        {"maximum below minimum", 40, 24, 0, 300, 1},
        {"intervals 5 ms apart", 24, 28, 0, 300, 1},
        {"minimum out of range", 5, 40, 0, 300, 1},
        {"timeout too short for the latency", 24, 400, 4, 100, 1},
        // At each limit the request is still taken.
        {"latency 4", 24, 40, 4, 300, 0},
        {"intervals 10 ms apart", 24, 32, 0, 300, 0},
        {"6 s timeout", 24, 40, 0, 600, 0},
        {"6.01 s timeout", 24, 40, 0, 601, 1},
        {"syncs 2 s apart", 80, 400, 3, 600, 0},
        {"syncs over 2 s apart", 80, 401, 3, 600, 1},
    };
    uint8_t identifier = 0x20;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gTx.clear();
        const Bytes pdu = request(identifier, k.mn, k.mx, k.latency, k.timeout);
        LE_SignalMan_Recv(c, pdu.data(), uint16_t(pdu.size()));
        const std::vector<Bytes> sent = signalling();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (Bytes{0x13, identifier, 2, 0, k.result, 0}));
        // The controller sent it: its buffer is free for the next case's answer.
        hci_event_test::deliverEvent({0x13, 5, 1, 0x40, 0x00, 1, 0});
        size_t updates = 0;
        for (const auto& p : gTx) updates += p.type == ZB_HCI_PKT_COMMAND && p.handleOrOpcode == kConnectionUpdate;
        EXPECT_EQ(updates, k.result == 0 ? 1u : 0u);
        if (updates) {
            commandStatus(kConnectionUpdate, 0);
            Bytes p = {0};
            for (uint16_t v : {uint16_t(0x0040), k.mx, k.latency, k.timeout}) put16(p, v);
            deliverMeta(0x03, p);
        }
        ++identifier;
    }
}

TEST_F(LeSignal, HandlerDecidesWhenRegistered) {
    ZB_HCI_CONNECTION* c = up(0);
    static uint8_t seen = 0;
    seen = 0;
    ASSERT_EQ(LE_RegisterConnectionParameterRequestHandler(
                  [](ZB_HCI_CONNECTION*, uint8_t id, uint16_t, uint16_t, uint16_t, uint16_t) -> ZB_STATUS {
                      seen = id;
                      return ZB_OK;
                  }),
              ZB_OK);
    const Bytes pdu = request(0x31, 24, 40, 5, 300); // the built-in rules would refuse it
    LE_SignalMan_Recv(c, pdu.data(), uint16_t(pdu.size()));
    EXPECT_EQ(seen, 0x31);
    EXPECT_TRUE(signalling().empty()) << "the handler answers later";
    ASSERT_EQ(LE_RespondConnectionParameterUpdate(c, 0x31, 0, 24, 40, 5, 300, 0, 0), ZB_OK);
    EXPECT_EQ(signalling(), (std::vector<Bytes>{{0x13, 0x31, 2, 0, 1, 0}}));
}

TEST_F(LeSignal, MalformedOrMisdirectedRequests) {
    ZB_HCI_CONNECTION* c = up(1);
    const Bytes asSlave = request(0x40, 24, 40, 0, 300);
    LE_SignalMan_Recv(c, asSlave.data(), uint16_t(asSlave.size()));
    EXPECT_EQ(signalling(), (std::vector<Bytes>{{0x01, 0x40, 2, 0, 0, 0}})) << "a slave rejects the command";

    gTx.clear();
    const Bytes shortPdu = {0x12, 0x41, 6, 0, 24, 0, 40, 0, 0, 0};
    LE_SignalMan_Recv(c, shortPdu.data(), uint16_t(shortPdu.size()));
    EXPECT_TRUE(signalling().empty()) << "a request of the wrong size is dropped";
}

// Each command has one data length and a frame carries exactly one
// command: anything else is dropped without an answer; only an unknown
// code is rejected.
TEST_F(LeSignal, PdusOfTheWrongSizeAreDroppedAndUnknownCodesRejected) {
    ZB_HCI_CONNECTION* c = up(0);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* name;
        Bytes pdu;
        std::vector<Bytes> answer;
    } cases[] = {
        {"header cut short", {0x12, 0x50, 8}, {}},
        {"length field past the frame", {0x12, 0x51, 9, 0, 24, 0, 40, 0, 0, 0, 0x2C, 0x01}, {}},
        {"a byte after the command", {0x12, 0x52, 8, 0, 24, 0, 40, 0, 0, 0, 0x2C, 0x01, 0xFF}, {}},
        {"parameter update of 9", {0x12, 0x53, 9, 0, 24, 0, 40, 0, 0, 0, 0x2C, 0x01, 0}, {}},
        {"disconnection request of 5", {0x06, 0x54, 5, 0, 0x40, 0, 0x41, 0, 0}, {}},
        {"disconnection response of 3", {0x07, 0x55, 3, 0, 0x40, 0, 0x41}, {}},
        {"credit connection request of 11", {0x14, 0x56, 11, 0, 0x80, 0, 0x40, 0, 23, 0, 23, 0, 1, 0, 0}, {}},
        {"credit connection response of 9", {0x15, 0x57, 9, 0, 0x40, 0, 23, 0, 23, 0, 1, 0, 0}, {}},
        {"flow credit of 2", {0x16, 0x58, 2, 0, 0x40, 0}, {}},
        {"unknown code", {0x7F, 0x59, 0, 0}, {{0x01, 0x59, 2, 0, 0, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gTx.clear();
        LE_SignalMan_Recv(c, k.pdu.data(), uint16_t(k.pdu.size()));
        EXPECT_EQ(signalling(), k.answer);
        for (const auto& p : gTx) EXPECT_NE(p.handleOrOpcode, kConnectionUpdate) << "no update from a dropped PDU";
    }
    // A well-formed request on the same link is still answered.
    gTx.clear();
    const Bytes pdu = request(0x5A, 24, 40, 0, 300);
    LE_SignalMan_Recv(c, pdu.data(), uint16_t(pdu.size()));
    EXPECT_EQ(signalling(), (std::vector<Bytes>{{0x13, 0x5A, 2, 0, 0, 0}}));
}

TEST_F(LeSignal, LocalRequestChecksAndIdentifiers) {
    ZB_HCI_CONNECTION* c = up(1);
    struct Case {
        const char* name;
        uint16_t mn, mx, latency, timeout;
    } refused[] = {
        {"minimum out of range", 5, 40, 0, 300},   {"maximum out of range", 24, 3201, 0, 300},
        {"latency above 500", 24, 40, 501, 300},  {"timeout past 3.2 s", 24, 40, 0, 700},
        {"equal interval bounds", 24, 24, 0, 300}, {"minimum below 10 ms", 6, 24, 0, 300},
        {"latency above 4", 24, 40, 5, 300},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(LE_SignalMan_ConnectionParameterUpdateRequest(c, k.mn, k.mx, k.latency, k.timeout),
                  ZB_STATUS_INVALID_PARAMETERS);
    }
    EXPECT_TRUE(signalling().empty());

    for (int i = 1; i <= 256; ++i) {
        gTx.clear();
        ASSERT_EQ(LE_SignalMan_ConnectionParameterUpdateRequest(c, 24, 40, 0, 300), ZB_OK);
        const std::vector<Bytes> sent = signalling();
        ASSERT_EQ(sent.size(), 1u);
        if (i == 1 || i == 255 || i == 256) EXPECT_EQ(sent[0][1], i == 256 ? 1 : i) << "request " << i;
        hci_event_test::deliverEvent({0x13, 5, 1, 0x40, 0x00, 1, 0}); // the controller's buffer back
    }
    const uint8_t other[7] = {0, 9, 9, 9, 9, 9, 9};
    ZB_HCI_CONNECTION* master = linkUp(0x0041, 0, other);
    EXPECT_EQ(LE_SignalMan_ConnectionParameterUpdateRequest(master, 24, 40, 0, 300), ZB_STATUS_INVALID_ROLE);
}

} // namespace

namespace {

// Each sender's PDU as the Core Specification lays it out (Vol 3 Part A
// 4.1, 4.6, 4.7, 4.22 to 4.24): code, the caller's identifier, length, data.
TEST_F(LeSignal, EachSenderWritesItsCommandsLayout) {
    ZB_HCI_CONNECTION* c = up(0);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* name;
        std::function<ZB_STATUS()> send;
        Bytes pdu;
    } cases[] = {
        {"reject", [c] { return LE_SignalMan_SendCommandReject(c, 7, 0); }, {0x01, 7, 2, 0, 0, 0}},
        {"reject with the MTU", [c] { return LE_SignalMan_SendCommandRejectData(c, 8, 1, 0x0017, 0x40, 0x41); },
         {0x01, 8, 4, 0, 1, 0, 0x17, 0}},
        {"reject with the CIDs", [c] { return LE_SignalMan_SendCommandRejectData(c, 9, 2, 0x0017, 0x40, 0x41); },
         {0x01, 9, 6, 0, 2, 0, 0x40, 0, 0x41, 0}},
        {"reject without data", [c] { return LE_SignalMan_SendCommandRejectData(c, 10, 0, 0x0017, 0x40, 0x41); },
         {0x01, 10, 2, 0, 0, 0}},
        {"credit connection request",
         [c] { return LE_SignalMan_LeCreditConnectionRequest(c, 11, 0x0080, 0x0040, 512, 100, 10); },
         {0x14, 11, 10, 0, 0x80, 0, 0x40, 0, 0x00, 0x02, 100, 0, 10, 0}},
        {"credit connection response",
         [c] { return LE_SignalMan_LeCreditConnectionResponse(c, 12, 0x0041, 256, 64, 5, 0x0004); },
         {0x15, 12, 10, 0, 0x41, 0, 0x00, 0x01, 64, 0, 5, 0, 4, 0}},
        {"flow control credit", [c] { return LE_SignalMan_FlowControlCredit(c, 13, 0x0042, 3); },
         {0x16, 13, 4, 0, 0x42, 0, 3, 0}},
        {"disconnection request: the remote CID first",
         [c] { return LE_SignalMan_DisconnectionRequest(c, 14, 0x0040, 0x0050); }, {0x06, 14, 4, 0, 0x50, 0, 0x40, 0}},
        {"disconnection response: the local CID first",
         [c] { return LE_SignalMan_DisconnectionResponse(c, 15, 0x0040, 0x0050); }, {0x07, 15, 4, 0, 0x40, 0, 0x50, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gTx.clear();
        ASSERT_EQ(k.send(), ZB_OK);
        const std::vector<Bytes> sent = signalling();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], k.pdu);
        // The controller's buffer comes back (Number Of Completed Packets).
        hci_event_test::deliverEvent({0x13, 5, 1, 0x40, 0x00, 1, 0});
    }
}

} // namespace

namespace {

// The channel lives from LE's initialisation to its termination, with the
// LE signalling MTU.
TEST_F(LeSignal, TheChannelComesWithLeAndGoesWithIt) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ASSERT_EQ(ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, &channel), ZB_OK);
    ASSERT_NE(ZB_ChanMan_GetFixedInfo(channel), nullptr);
    EXPECT_EQ(ZB_ChanMan_GetFixedInfo(channel)->mtu, 23);
    EXPECT_EQ(ZB_ChanMan_GetFixedInfo(channel)->flushTimeout, 0xFFFF);
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    EXPECT_NE(ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, &channel), ZB_OK);
    ASSERT_EQ(LE_GAP_Init(), ZB_OK);
    EXPECT_EQ(ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, &channel), ZB_OK) << "registered again";
    EXPECT_EQ(LE_SignalMan_Deregister(), ZB_OK);
    EXPECT_EQ(LE_SignalMan_Deregister(), ZB_OK) << "nothing left to release";
    EXPECT_EQ(LE_SignalMan_Register(nullptr), ZB_OK);
}

} // namespace
