#include "bluetooth/stack/rfcomm/zb_rfcomm_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/rfcomm/tests/rfcomm_test_support.h"

using namespace rfcomm_test;

namespace {

// Published TS 07.10 / RFCOMM examples: SABM, UA and DISC on DLCI 0 from
// the initiator's side, and a UIH header.
TEST(RfcommFcs, MatchesKnownFrames) {
    const uint8_t sabm[] = {0x03, 0x3F, 0x01};
    const uint8_t ua[] = {0x03, 0x73, 0x01};
    const uint8_t disc[] = {0x03, 0x53, 0x01};
    EXPECT_EQ(ZB_RFCOMM_ComputeFcs(sabm, 3), 0x1C);
    EXPECT_EQ(ZB_RFCOMM_ComputeFcs(ua, 3), 0xD7);
    EXPECT_EQ(ZB_RFCOMM_ComputeFcs(disc, 3), 0xFD);
}

TEST(RfcommFrame, BuildThenParseKeepsEveryField) {
    struct Case {
        uint16_t infoLength;
        int credits;
        uint8_t control;
    } cases[] = {{0, -1, 0x3F}, {5, -1, 0xEF}, {127, -1, 0xEF}, {128, -1, 0xEF}, {300, 3, 0xFF}, {0, 9, 0xFF}};
    for (const Case& c : cases) {
        std::vector<uint8_t> info(c.infoLength);
        for (size_t i = 0; i < info.size(); ++i) info[i] = uint8_t(i * 7);
        std::vector<uint8_t> out(c.infoLength + ZB_RFCOMM_MAX_HEADER + 1);
        size_t n = ZB_RFCOMM_BuildFrame(out.data(), 12, 1, c.control, info.data(), c.infoLength, c.credits);
        ZB_RFCOMM_PARSED_FRAME f;
        ASSERT_EQ(ZB_RFCOMM_ParseFrame(out.data(), n, true, &f), ZB_RFCOMM_PARSE_OK) << c.infoLength;
        EXPECT_EQ(f.dlci, 12);
        EXPECT_EQ(f.cr, 1);
        EXPECT_EQ(f.control | (f.pf ? 0x10 : 0), c.control);
        if ((c.control & ~0x10) == 0xEF) {
            EXPECT_EQ(f.infoLength, c.infoLength);
            EXPECT_EQ(f.hasCredits, c.credits >= 0);
            if (c.credits >= 0) EXPECT_EQ(f.credits, c.credits);
            EXPECT_EQ(std::vector<uint8_t>(f.info, f.info + f.infoLength), info);
        }
        // The two-octet length: (length * 2) mod 256, then length / 128.
        if (c.infoLength > 127) {
            EXPECT_EQ(out[2], uint8_t((c.infoLength * 2) & 0xFF));
            EXPECT_EQ(out[3], uint8_t(c.infoLength >> 7));
        }
    }
}

TEST(RfcommFrame, MalformedPacketsAreRejectedWithoutReadingPastThem) {
    const uint8_t goodUih[] = {0x0B, 0xEF, 0x03, 0x41, 0x00};
    std::vector<uint8_t> uih(goodUih, goodUih + 5);
    uih[4] = ZB_RFCOMM_ComputeFcs(uih.data(), 2);
    std::vector<uint8_t> sabm = {0x03, 0x3F, 0x01, 0x1C};
    auto with = [](std::vector<uint8_t> v, size_t i, uint8_t b) {
        v[i] = b;
        return v;
    };
    auto refcs = [](std::vector<uint8_t> v, size_t over) {
        v.back() = ZB_RFCOMM_ComputeFcs(v.data(), over);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool creditFlow;
        int expected;
    } cases[] = {
        {"good UIH", uih, false, ZB_RFCOMM_PARSE_OK},
        {"good SABM", sabm, false, ZB_RFCOMM_PARSE_OK},
        {"too short", {0x03, 0x3F, 0x01}, false, ZB_RFCOMM_PARSE_SHORT},
        {"bad FCS", with(sabm, 3, 0x1D), false, ZB_RFCOMM_PARSE_FCS},
        {"unknown control", refcs(with(sabm, 1, 0x01), 3), false, ZB_RFCOMM_PARSE_CONTROL},
        {"EA clear", refcs(with(uih, 0, 0x0A), 2), false, ZB_RFCOMM_PARSE_EA},
        {"credit without credit flow", refcs(with(uih, 1, 0xFF), 2), false, ZB_RFCOMM_PARSE_CREDIT},
        {"length longer than packet", with(uih, 2, 0x05), false, ZB_RFCOMM_PARSE_LENGTH},
        {"length shorter than packet", with(uih, 2, 0x01), false, ZB_RFCOMM_PARSE_LENGTH},
        {"two-octet length cut off", refcs({0x0B, 0xEF, 0x00, 0x00}, 2), false, ZB_RFCOMM_PARSE_LENGTH},
    };
    for (const Case& c : cases) {
        ZB_RFCOMM_PARSED_FRAME f;
        // An exact-size copy so that a read past the end trips the sanitizer.
        std::vector<uint8_t> exact(c.bytes);
        EXPECT_EQ(ZB_RFCOMM_ParseFrame(exact.data(), exact.size(), c.creditFlow, &f), c.expected) << c.name;
    }
}

TEST(RfcommFrame, CrBitsFollowRoleAndFrameKind) {
    // Commands from the initiator and responses from the responder carry 1.
    EXPECT_EQ(ZB_RFCOMM_CrBit(1, ZB_RFCOMM_SABM, false), 1);
    EXPECT_EQ(ZB_RFCOMM_CrBit(1, ZB_RFCOMM_UIH, false), 1);
    EXPECT_EQ(ZB_RFCOMM_CrBit(1, ZB_RFCOMM_UA, false), 0);
    EXPECT_EQ(ZB_RFCOMM_CrBit(0, ZB_RFCOMM_DISC, false), 0);
    EXPECT_EQ(ZB_RFCOMM_CrBit(0, ZB_RFCOMM_DM, false), 1);
    // What the peer sends is the other role's value.
    EXPECT_EQ(ZB_RFCOMM_CrBit(1, ZB_RFCOMM_SABM, true), 0);
    EXPECT_EQ(ZB_RFCOMM_CrBit(1, ZB_RFCOMM_UA, true), 1);
}

TEST(RfcommFrame, PortSettingsValidation) {
    const ZB_RFCOMM_PORT_SETTINGS good{0x3F7F, 3, 3, 0, 0, 0, 0, 0x11, 0x13};
    EXPECT_EQ(ZB_RFCOMM_ValidatePortSettings(&good), ZB_OK);
    struct Case {
        ZB_RFCOMM_PORT_SETTINGS p;
        ZB_STATUS expected;
    } cases[] = {
        {{0x3F7F, 9, 3, 0, 0, 0, 0, 0x11, 0x13}, ZB_RFCOMM_INVALID_BAUDRATE},
        {{0x3F7F, 3, 4, 0, 0, 0, 0, 0x11, 0x13}, ZB_RFCOMM_INVALID_DATABIT},
        {{0x3F7F, 3, 3, 0x02, 0, 0, 0, 0x11, 0x13}, ZB_RFCOMM_INVALID_STOPBIT},
        {{0x3F7F, 3, 3, 0, 0x01, 0, 0, 0x11, 0x13}, ZB_RFCOMM_INVALID_PARITY},
        {{0x3F7F, 3, 3, 0, 0, 0x08, 0, 0x11, 0x13}, ZB_RFCOMM_INVALID_PARITYTYPE},
        {{0x3F7F, 3, 3, 0, 0, 0, 33, 0x11, 0x13}, ZB_RFCOMM_INVALID_FLOWCONTROL},
    };
    for (const Case& c : cases) EXPECT_EQ(ZB_RFCOMM_ValidatePortSettings(&c.p), c.expected);
}

// ---- Received frames on a live session -------------------------------------------------------

class RfcommReceive : public ::testing::Test {
protected:
    void SetUp() override { SetUpStack(); }
    void TearDown() override { TearDownStack(); }
    void registerServer(uint8_t channel) {
        uint8_t ch = channel;
        ASSERT_EQ(ZB_RFCOMM_RegisterServer(OnConnectInd, &kIndications, 127, 127 * 3, &ch, nullptr), ZB_OK);
        ASSERT_EQ(ch, channel);
    }
};

TEST_F(RfcommReceive, SabmForUnregisteredChannelGetsDmAndRegisteredRaisesIndication) {
    registerServer(2);
    OpenIncomingSession();
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(kAddress);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->state, ZB_RFCOMM_SESSION_OPEN);
    EXPECT_EQ(CountSent(0, ZB_RFCOMM_UA), 1u);

    Receive(PeerFrame(false, 2, ZB_RFCOMM_SABM, true)); // channel 1: not registered
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_DM), 1u);
    EXPECT_TRUE(g_owner.indications.empty());

    Receive(PeerFrame(false, 4, ZB_RFCOMM_SABM, true)); // channel 2
    ASSERT_EQ(g_owner.indications.size(), 1u);
    uint16_t handle = g_owner.indications[0];
    EXPECT_EQ(handle, s->index * 256 + 4);

    // Accepting sends UA and our MSC; the peer's MSC response opens it.
    ASSERT_EQ(ZB_RFCOMM_Accept(OnConfirm, handle, true), ZB_OK);
    Pump();
    EXPECT_EQ(CountSent(4, ZB_RFCOMM_UA), 1u);
    Bytes msc = MuxOf(g_lower.sent.size() - 1);
    EXPECT_EQ(msc, (Bytes{0xE3, 0x05, 0x13, 0x8D}));
    Receive(PeerMux(false, ZB_RFCOMM_MUX_MSC, false, {0x13, 0x8D}));
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].handle, handle);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_OK);

    // While the link is open its channel cannot be deregistered.
    EXPECT_EQ(ZB_RFCOMM_DeregisterServer(2), ZB_STATUS_STILL_CONNECTED);
}

TEST_F(RfcommReceive, MultiplexerAnswersAndChecks) {
    registerServer(1);
    OpenIncomingSession();
    size_t before = g_lower.sent.size();

    // PSC (command octet 0x43) is not supported: NSC carries 0x42.
    Receive(PeerMux(false, 0x40, true, {}));
    Pump();
    ASSERT_EQ(g_lower.sent.size(), before + 1);
    EXPECT_EQ(MuxOf(before), (Bytes{0x11, 0x03, 0x42}));

    // An RPN request for a DLCI without a link: the defaults.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RPN, true, {uint8_t(6 << 2 | 3)}));
    Pump();
    EXPECT_EQ(MuxOf(before + 1), (Bytes{0x91, 0x11, uint8_t(6 << 2 | 3), 7, 3, 0, 0x11, 0x13, 0x7F, 0x3F}));

    // TEST is echoed.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_TEST, true, {1, 2, 3}));
    Pump();
    EXPECT_EQ(MuxOf(before + 2), (Bytes{0x21, 0x07, 1, 2, 3}));

    // A length octet that says 8 with 9 value octets ends the ACL link.
    Bytes bad = PeerMux(false, ZB_RFCOMM_MUX_PN, true, {2, 0, 0, 0, 127, 0, 0, 0, 0});
    bad[4] = 8 * 2 + 1; // info: type, length, values
    bad.back() = ZB_RFCOMM_ComputeFcs(bad.data(), 2);
    Receive(bad);
    EXPECT_EQ(g_lower.forcedDisconnects, 1);
}

TEST_F(RfcommReceive, UihWithCreditOctetWithoutCreditFlowIsDropped) {
    registerServer(1);
    OpenIncomingSession();
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(kAddress);
    // PN without credit flow, then SABM and accept.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_PN, true, {2, 0x00, 0, 0, 127, 0, 0, 0}));
    Pump();
    EXPECT_EQ(s->creditFlow, 0);
    Receive(PeerFrame(false, 2, ZB_RFCOMM_SABM, true));
    ASSERT_EQ(g_owner.indications.size(), 1u);
    ASSERT_EQ(ZB_RFCOMM_Accept(OnConfirm, g_owner.indications[0], true), ZB_OK);
    Pump();
    Receive(PeerMux(false, ZB_RFCOMM_MUX_MSC, false, {0x0B, 0x8D}));
    ASSERT_EQ(g_owner.confirms.size(), 1u);

    Receive(PeerFrame(false, 2, ZB_RFCOMM_UIH, true, {'x'}, 3));
    EXPECT_TRUE(g_owner.data.empty());
    Receive(PeerFrame(false, 2, ZB_RFCOMM_UIH, false, {'y'}));
    ASSERT_EQ(g_owner.data.size(), 1u);
    EXPECT_EQ(g_owner.data[0], (Bytes{'y'}));
}

TEST_F(RfcommReceive, PeerDiscOnControlChannelReleasesL2capAfterCloseDelay) {
    registerServer(1);
    OpenIncomingSession();
    Receive(PeerFrame(false, 0, ZB_RFCOMM_DISC, true));
    Pump();
    EXPECT_EQ(CountSent(0, ZB_RFCOMM_UA), 2u);
    AdvanceTicks(59);
    EXPECT_EQ(g_lower.disconnects, 0);
    AdvanceTicks(2);
    EXPECT_EQ(g_lower.disconnects, 1);
}

// An incoming link on channel 1 (DLCI 2) without credit flow.
uint16_t openIncomingLinkWithoutCredits() {
    Receive(PeerMux(false, ZB_RFCOMM_MUX_PN, true, {2, 0x00, 0, 0, 127, 0, 0, 0}));
    Receive(PeerFrame(false, 2, ZB_RFCOMM_SABM, true));
    EXPECT_EQ(g_owner.indications.size(), 1u);
    if (g_owner.indications.empty()) return 0;
    uint16_t handle = g_owner.indications.back();
    EXPECT_EQ(ZB_RFCOMM_Accept(OnConfirm, handle, true), ZB_OK);
    Pump();
    Receive(PeerMux(false, ZB_RFCOMM_MUX_MSC, false, {0x0B, 0x8D}));
    Pump();
    return handle;
}

TEST_F(RfcommReceive, FlowControlWithoutCreditsFollowsMscAndFcoffFcon) {
    registerServer(1);
    OpenIncomingSession();
    uint16_t handle = openIncomingLinkWithoutCredits();
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    uint8_t bytes[3] = {1, 2, 3};
    struct Step {
        Bytes frame;
        size_t dataFramesAfter;
    } steps[] = {
        {PeerMux(false, ZB_RFCOMM_MUX_MSC, true, {0x0B, 0x8D | 0x02}), 0}, // FC set: stop
        {PeerMux(false, ZB_RFCOMM_MUX_MSC, true, {0x0B, 0x8D}), 1},        // FC clear: resume
    };
    ASSERT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, bytes, 3), ZB_OK);
    Pump();
    ASSERT_EQ(g_owner.writes.size(), 1u);
    size_t base = CountSent(2, ZB_RFCOMM_UIH);
    Receive(steps[0].frame);
    Pump();
    ASSERT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, bytes, 3), ZB_OK);
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_UIH), base);
    Receive(steps[1].frame);
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_UIH), base + steps[1].dataFramesAfter);
    EXPECT_EQ(g_owner.writes.size(), 2u);

    // FCoff holds every link of the session until FCon.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_FCOFF, true, {}));
    Pump();
    EXPECT_EQ(MuxOf(g_lower.sent.size() - 1), (Bytes{0x61, 0x01}));
    ASSERT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, bytes, 3), ZB_OK);
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_UIH), base + 1);
    Receive(PeerMux(false, ZB_RFCOMM_MUX_FCON, true, {}));
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_UIH), base + 2);
    EXPECT_EQ(g_owner.writes.size(), 3u);
}

TEST_F(RfcommReceive, PeerDiscOfOpenLinkIsAnsweredThenReported) {
    registerServer(1);
    OpenIncomingSession();
    uint16_t handle = openIncomingLinkWithoutCredits();
    Receive(PeerFrame(false, 2, ZB_RFCOMM_DISC, true));
    EXPECT_TRUE(g_owner.disconnects.empty()); // after the UA has gone out
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_UA), 2u); // the accept's and the DISC's
    ASSERT_EQ(g_owner.disconnects.size(), 1u);
    EXPECT_EQ(g_owner.disconnects[0], std::make_pair(handle, ZB_STATUS(ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED)));
    EXPECT_EQ(ZB_RFCOMM_DeregisterServer(1), ZB_OK);
}

TEST_F(RfcommReceive, RefusedAndPolicyFailedLinksGetDm) {
    registerServer(1);
    OpenIncomingSession();
    Receive(PeerFrame(false, 2, ZB_RFCOMM_SABM, true));
    ASSERT_EQ(g_owner.indications.size(), 1u);
    uint16_t first = g_owner.indications[0];
    EXPECT_EQ(ZB_RFCOMM_Accept(nullptr, first, true), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_RFCOMM_Accept(nullptr, first, false), ZB_OK);
    EXPECT_EQ(ZB_RFCOMM_Accept(OnConfirm, first, true), ZB_STATUS_INVALID_STATE);
    Pump();
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_DM), 1u);
    ZB_RFCOMM_LINK* link = nullptr;
    EXPECT_EQ(ZB_RFCOMM_ResolveHandle(first, &link), ZB_RFCOMM_LINK_NOT_FOUND);

    // The same channel again, refused by the policy manager this time.
    Receive(PeerFrame(false, 2, ZB_RFCOMM_SABM, true));
    ASSERT_EQ(g_owner.indications.size(), 2u);
    g_lower.policyStatus = ZB_STATUS_NOT_CONNECTED;
    ASSERT_EQ(ZB_RFCOMM_Accept(OnConfirm, g_owner.indications[1], true), ZB_OK);
    Pump();
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_STATUS_NOT_CONNECTED);
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_DM), 2u);
    EXPECT_EQ(CountSent(2, ZB_RFCOMM_UA), 0u);
}

TEST_F(RfcommReceive, UnansweredMultiplexerCommandReleasesL2cap) {
    registerServer(1);
    OpenIncomingSession();
    Receive(PeerMux(false, ZB_RFCOMM_MUX_PN, true, {2, 0xF0, 0, 0, 127, 0, 0, 0}));
    Receive(PeerFrame(false, 2, ZB_RFCOMM_SABM, true));
    ASSERT_EQ(ZB_RFCOMM_Accept(OnConfirm, g_owner.indications.at(0), true), ZB_OK);
    Pump(); // our MSC command is out: T2 runs
    AdvanceTicks(199);
    EXPECT_EQ(g_lower.disconnects, 0);
    AdvanceTicks(2);
    EXPECT_EQ(g_lower.disconnects, 1);
    ZB_RFCOMM_L2capDisconnectInd(kCid, 0);
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_RFCOMM_SESSION_SHUTDOWN);
}

} // namespace

TEST_F(RfcommReceive, PortNegotiationTakesOnlyTheMaskedValuesAndLineStatusIsAnswered) {
    registerServer(1);
    OpenIncomingSession();
    openIncomingLinkWithoutCredits();
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    const uint8_t dlciOctet = uint8_t(2 << 2 | 3);

    // The link starts at the defaults: 9600 baud, 8 data bits.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RPN, true, {dlciOctet}));
    Pump();
    EXPECT_EQ(MuxOf(g_lower.sent.size() - 1), (Bytes{0x91, 0x11, dlciOctet, 3, 3, 0, 0x11, 0x13, 0x7F, 0x3F}));

    // The peer offers 57600 baud and 5 data bits but marks only the rate:
    // its offer is echoed, and the link takes the rate alone.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RPN, true, {dlciOctet, 6, 0, 0, 0x12, 0x14, 0x01, 0x00}));
    Pump();
    EXPECT_EQ(MuxOf(g_lower.sent.size() - 1), (Bytes{0x91, 0x11, dlciOctet, 6, 0, 0, 0x12, 0x14, 0x01, 0x00}));
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RPN, true, {dlciOctet}));
    Pump();
    EXPECT_EQ(MuxOf(g_lower.sent.size() - 1), (Bytes{0x91, 0x11, dlciOctet, 6, 3, 0, 0x11, 0x13, 0x7F, 0x3F}));

    // XON marked alone: the rate and XOFF stay.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RPN, true, {dlciOctet, 2, 0, 0, 0x21, 0x23, 0x20, 0x00}));
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RPN, true, {dlciOctet}));
    Pump();
    EXPECT_EQ(MuxOf(g_lower.sent.size() - 1), (Bytes{0x91, 0x11, dlciOctet, 6, 3, 0, 0x21, 0x13, 0x7F, 0x3F}));

    // A line status (overrun error) is answered with the same values.
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RLS, true, {dlciOctet, 0x03}));
    Pump();
    EXPECT_EQ(MuxOf(g_lower.sent.size() - 1), (Bytes{0x51, 0x05, dlciOctet, 0x03}));
    // On a DLCI without a link it is refused with DM.
    size_t dms = CountSent(6, ZB_RFCOMM_DM);
    Receive(PeerMux(false, ZB_RFCOMM_MUX_RLS, true, {uint8_t(6 << 2 | 3), 0x03}));
    Pump();
    EXPECT_EQ(CountSent(6, ZB_RFCOMM_DM), dms + 1);
}
