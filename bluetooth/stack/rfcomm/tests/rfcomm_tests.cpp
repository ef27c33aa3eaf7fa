#include "bluetooth/stack/rfcomm/zb_rfcomm.h"

#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/rfcomm/tests/rfcomm_test_support.h"
#include "bluetooth/stack/support/support.h"

using namespace rfcomm_test;

namespace {

class Rfcomm : public ::testing::Test {
protected:
    void SetUp() override { SetUpStack(); }
    void TearDown() override { TearDownStack(); }
};

TEST_F(Rfcomm, RegisterServerPicksChannelsAndRunsOut) {
    EXPECT_EQ(ZB_RFCOMM_DeregisterServer(1), ZB_STATUS_INVALID_STATE);
    uint8_t ch = 5;
    EXPECT_EQ(ZB_RFCOMM_RegisterServer(OnConnectInd, &kIndications, 0, 0, &ch, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_RFCOMM_RegisterServer(OnConnectInd, &kIndications, 127, 100, &ch, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_RFCOMM_RegisterServer(nullptr, &kIndications, 127, 0, &ch, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_FALSE(ZB_RFCOMM_IsInitialized());

    // 0 and 31 start the search at 1; a taken channel moves on.
    const uint8_t requests[] = {0, 31, 1, 30, 30};
    const uint8_t expected[] = {1, 2, 3, 30, 4};
    for (size_t i = 0; i < 5; ++i) {
        ch = requests[i];
        ASSERT_EQ(ZB_RFCOMM_RegisterServer(OnConnectInd, &kIndications, 127, 0, &ch, nullptr), ZB_OK);
        EXPECT_EQ(ch, expected[i]) << i;
    }
    for (int i = 5; i < 16; ++i) {
        ch = 0;
        ASSERT_EQ(ZB_RFCOMM_RegisterServer(OnConnectInd, &kIndications, 127, 0, &ch, nullptr), ZB_OK);
    }
    ch = 0;
    EXPECT_EQ(ZB_RFCOMM_RegisterServer(OnConnectInd, &kIndications, 127, 0, &ch, nullptr), ZB_STATUS_NO_RESOURCES);

    EXPECT_EQ(ZB_RFCOMM_DeregisterServer(0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_RFCOMM_DeregisterServer(29), ZB_STATUS_NOT_FOUND);
    // The module stops with its last server.
    for (uint8_t c = 1; c <= 30; ++c) ZB_RFCOMM_DeregisterServer(c);
    EXPECT_FALSE(ZB_RFCOMM_IsInitialized());
}

TEST_F(Rfcomm, ConnectChecksAndHandles) {
    uint16_t handle = 0;
    EXPECT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, kAddress, 0, 127, 0, &handle, nullptr),
              ZB_RFCOMM_INVALID_CHANNEL);
    EXPECT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, kAddress, 3, 127, 50, &handle, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_RFCOMM_Connect(nullptr, &kIndications, kAddress, 3, 127, 0, &handle, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);

    // Sessions 0, 1, 2 for three devices; the third's DLCI 6 is 0x0206.
    uint8_t a[6] = {1, 2, 3, 4, 5, 0};
    for (uint8_t i = 0; i < 3; ++i) {
        a[5] = i;
        ASSERT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, a, 3, 127, 0, &handle, nullptr), ZB_OK);
    }
    EXPECT_EQ(handle, 0x0206);
    EXPECT_EQ(g_lower.connects, 3);
    // The same address and channel again while the first link exists.
    EXPECT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, a, 3, 127, 0, &handle, nullptr), ZB_RFCOMM_DLCI_EXISTS);
    EXPECT_EQ(g_lower.connects, 3);

    EXPECT_EQ(ZB_RFCOMM_Disconnect(0x0306), ZB_RFCOMM_SESSION_NOT_FOUND);
    EXPECT_EQ(ZB_RFCOMM_Disconnect(0x0208), ZB_RFCOMM_LINK_NOT_FOUND);
    EXPECT_EQ(ZB_RFCOMM_SetLinkContext(0x0306, nullptr), ZB_STATUS_NOT_FOUND);
}

TEST_F(Rfcomm, OutgoingLinkNegotiatesAndOpens) {
    uint16_t handle = OpenOutgoingLink(3, 127, 7, 127 * 4);
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].handle, handle);
    EXPECT_EQ(g_owner.confirms[0].frameSize, 127);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_OK);
    // SABM 0, PN command (credit flow offered, 0 initial credits), SABM 6,
    // MSC command, MSC response, then the first credits.
    EXPECT_EQ(Parsed(0).control, ZB_RFCOMM_SABM);
    EXPECT_EQ(Parsed(0).cr, 1);
    EXPECT_EQ(MuxOf(1), (Bytes{0x83, 0x11, 6, 0xF0, 0, 0, 127, 0, 0, 0}));
    EXPECT_EQ(Parsed(2).dlci, 6);
    EXPECT_EQ(Parsed(2).control, ZB_RFCOMM_SABM);
    ZB_RFCOMM_PARSED_FRAME credits = Parsed(g_lower.sent.size() - 1);
    EXPECT_TRUE(credits.hasCredits);
    EXPECT_EQ(credits.credits, 4); // one per receive buffer
    ZB_RFCOMM_LINK* link = nullptr;
    ASSERT_EQ(ZB_RFCOMM_ResolveHandle(handle, &link), ZB_OK);
    EXPECT_EQ(link->state, ZB_RFCOMM_LINK_OPEN);
    EXPECT_EQ(link->txCredits, 7);
    EXPECT_EQ(link->rxCredits, 4);
}

TEST_F(Rfcomm, PeerFrameSizeAboveOursRefusesTheLink) {
    uint16_t handle = 0;
    ASSERT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, kAddress, 3, 127, 0, &handle, nullptr), ZB_OK);
    ZB_RFCOMM_L2capConnectComplete(kCid, 1021, 1021, ZB_OK);
    Pump();
    Receive(PeerFrame(true, 0, ZB_RFCOMM_UA, true));
    Pump();
    Receive(PeerMux(true, ZB_RFCOMM_MUX_PN, false, {6, 0xE0, 0, 0, 200, 0, 0, 7}));
    Pump();
    EXPECT_EQ(CountSent(6, ZB_RFCOMM_DISC), 1u);
    EXPECT_EQ(CountSent(6, ZB_RFCOMM_SABM), 0u);
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].handle, handle);
    EXPECT_EQ(g_owner.confirms[0].frameSize, 0);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_RFCOMM_REMOTE_REJECT);
}

TEST_F(Rfcomm, WritesSegmentAndWaitForCredits) {
    uint16_t handle = OpenOutgoingLink(3, 127, 1);
    std::vector<uint8_t> data(200, 0x5A);
    EXPECT_EQ(ZB_RFCOMM_WriteBuffer(OnWriteBuffer, handle, data.data(), 200), ZB_RFCOMM_FRAMESIZE_EXCEEDED);
    EXPECT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, data.data(), 0), ZB_STATUS_INVALID_PARAMETERS);

    size_t before = g_lower.sent.size();
    ASSERT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, data.data(), 200), ZB_OK);
    EXPECT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, data.data(), 10), ZB_RFCOMM_WRITE_IN_PROGRESS);
    Pump();
    // One credit: the second segment waits.
    ASSERT_EQ(g_lower.sent.size(), before + 1);
    EXPECT_EQ(Parsed(before).infoLength, 127);
    EXPECT_TRUE(g_owner.writes.empty());

    Receive(PeerFrame(true, 6, ZB_RFCOMM_UIH, true, {}, 2));
    Pump();
    ASSERT_EQ(g_lower.sent.size(), before + 2);
    EXPECT_EQ(Parsed(before + 1).infoLength, 73);
    ASSERT_EQ(g_owner.writes.size(), 1u);
    EXPECT_EQ(g_owner.writes[0], std::make_pair(handle, ZB_STATUS(ZB_OK)));
}

TEST_F(Rfcomm, ReceivedDataUsesAndRegrantsCredits) {
    uint16_t handle = OpenOutgoingLink(3, 127, 7, 127 * 8);
    ZB_RFCOMM_LINK* link = nullptr;
    ASSERT_EQ(ZB_RFCOMM_ResolveHandle(handle, &link), ZB_OK);
    ASSERT_EQ(link->rxCredits, 8);
    size_t before = g_lower.sent.size();
    for (int i = 0; i < 2; ++i) Receive(PeerFrame(true, 6, ZB_RFCOMM_UIH, false, {uint8_t(i)}));
    EXPECT_EQ(link->rxCredits, 6);
    EXPECT_EQ(g_lower.sent.size(), before);
    // At the threshold (5) the link grants back to its buffer count.
    Receive(PeerFrame(true, 6, ZB_RFCOMM_UIH, false, {2}));
    EXPECT_EQ(g_owner.data.size(), 3u);
    Pump();
    ASSERT_EQ(g_lower.sent.size(), before + 1);
    EXPECT_EQ(Parsed(before).credits, 3);
    EXPECT_EQ(link->rxCredits, 8);
}

TEST_F(Rfcomm, CreditOverflowDisconnectsTheLink) {
    uint16_t handle = OpenOutgoingLink(3);
    ZB_RFCOMM_LINK* link = nullptr;
    ASSERT_EQ(ZB_RFCOMM_ResolveHandle(handle, &link), ZB_OK);
    link->txCredits = 65530;
    Receive(PeerFrame(true, 6, ZB_RFCOMM_UIH, true, {}, 10));
    Pump();
    EXPECT_EQ(CountSent(6, ZB_RFCOMM_DISC), 1u);
    EXPECT_EQ(link->state, ZB_RFCOMM_LINK_DISC_SENT);
    EXPECT_EQ(link->txCredits, 65530);
}

TEST_F(Rfcomm, L2capLossTellsEveryOwnerAfterTheSessionIsFree) {
    uint16_t handles[3];
    static int contexts[3];
    for (int i = 0; i < 3; ++i) {
        handles[i] = OpenOutgoingLink(uint8_t(3 + i));
        ASSERT_EQ(ZB_RFCOMM_SetLinkContext(handles[i], &contexts[i]), ZB_OK);
    }
    ASSERT_EQ(g_owner.confirms.size(), 3u);
    ZB_RFCOMM_L2capDisconnectInd(kCid, 430);
    ASSERT_EQ(g_owner.disconnects.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_owner.disconnects[i], std::make_pair(handles[i], ZB_STATUS(430)));
        EXPECT_EQ(g_owner.contextsSeen[i], &contexts[i]); // answered inside the call
        EXPECT_EQ(ZB_RFCOMM_GetLinkInfo(handles[i]), nullptr); // and not after
    }
    EXPECT_EQ(ZB_RFCOMM_FindSessionByAddress(kAddress), nullptr);
    EXPECT_FALSE(ZB_RFCOMM_IsInitialized());
}

TEST_F(Rfcomm, WriteInProgressEndsWithLinkTerminatedOnLoss) {
    uint16_t handle = OpenOutgoingLink(3, 127, 0);
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, bytes, 5), ZB_OK); // waits for credits
    ZB_RFCOMM_L2capDisconnectInd(kCid, 430);
    ASSERT_EQ(g_owner.writes.size(), 1u);
    EXPECT_EQ(g_owner.writes[0].second, ZB_STATUS_LINK_TERMINATED);
    EXPECT_EQ(g_owner.disconnects.size(), 1u);
}

TEST_F(Rfcomm, LocalDisconnectOfLastLinkClosesTheSession) {
    uint16_t handle = OpenOutgoingLink(3);
    ASSERT_EQ(ZB_RFCOMM_Disconnect(handle), ZB_OK);
    EXPECT_EQ(ZB_RFCOMM_Disconnect(handle), ZB_OK); // already closing
    Pump();
    Receive(PeerFrame(true, 6, ZB_RFCOMM_UA, true));
    ASSERT_EQ(g_owner.disconnects.size(), 1u);
    EXPECT_EQ(g_owner.disconnects[0].second, ZB_RFCOMM_LOCAL_DEVICE_DISCONNECTED);
    Pump();
    EXPECT_EQ(CountSent(0, ZB_RFCOMM_DISC), 1u);
    Receive(PeerFrame(true, 0, ZB_RFCOMM_UA, true));
    EXPECT_EQ(g_lower.disconnects, 1);
    ZB_RFCOMM_L2capDisconnectInd(kCid, 0);
    EXPECT_FALSE(ZB_RFCOMM_IsInitialized());
}

TEST_F(Rfcomm, DmWithoutFinalBitIsIgnoredAndT1ReleasesL2cap) {
    uint16_t handle = 0;
    ASSERT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, kAddress, 3, 127, 0, &handle, nullptr), ZB_OK);
    ZB_RFCOMM_L2capConnectComplete(kCid, 1021, 1021, ZB_OK);
    Pump();
    Receive(PeerFrame(true, 0, ZB_RFCOMM_UA, true));
    Pump();
    Receive(PeerMux(true, ZB_RFCOMM_MUX_PN, false, {6, 0xE0, 0, 0, 127, 0, 0, 7}));
    Pump();
    ASSERT_EQ(CountSent(6, ZB_RFCOMM_SABM), 1u);
    Receive(PeerFrame(true, 6, ZB_RFCOMM_DM, false));
    EXPECT_TRUE(g_owner.confirms.empty());
    AdvanceTicks(199);
    EXPECT_EQ(g_lower.disconnects, 0);
    AdvanceTicks(2);
    EXPECT_EQ(g_lower.disconnects, 1);
    ZB_RFCOMM_L2capDisconnectInd(kCid, 0);
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_RFCOMM_SESSION_SHUTDOWN);
}

TEST_F(Rfcomm, DmWithFinalBitRejectsTheLink) {
    uint16_t handle = 0;
    ASSERT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, kAddress, 3, 127, 0, &handle, nullptr), ZB_OK);
    ZB_RFCOMM_L2capConnectComplete(kCid, 1021, 1021, ZB_OK);
    Pump();
    Receive(PeerFrame(true, 0, ZB_RFCOMM_UA, true));
    Pump();
    Receive(PeerFrame(true, 6, ZB_RFCOMM_DM, true));
    ASSERT_EQ(g_owner.confirms.size(), 1u);
    EXPECT_EQ(g_owner.confirms[0].status, ZB_RFCOMM_REMOTE_REJECT);
    ZB_RFCOMM_LINK* link = nullptr;
    EXPECT_EQ(ZB_RFCOMM_ResolveHandle(handle, &link), ZB_RFCOMM_LINK_NOT_FOUND);
}

TEST_F(Rfcomm, FastConnectLinkCarriesDataAndIsDestroyedQuietly) {
    uint16_t handle = 0, cid = 0;
    ASSERT_EQ(ZB_RFCOMM_createChannelForFastConnect(OnConfirm, &kIndications, kAddress, 4, 500, 0, &handle, &cid,
                                                    nullptr, true),
              ZB_OK);
    EXPECT_EQ(handle & 0xFF, 8);
    ASSERT_EQ(ZB_RFCOMM_FastConnectSetSessionMaxFrameSize(kAddress, cid), ZB_OK);
    EXPECT_EQ(ZB_RFCOMM_FindSessionByAddress(kAddress)->maxFrameSize, 294); // min(1021, 300) - 6
    EXPECT_EQ(ZB_RFCOMM_FastConnectSetLinkParams(cid, 31, 200, 3, true), ZB_FAIL);
    EXPECT_EQ(ZB_RFCOMM_FastConnectSetLinkParams(cid, 5, 200, 3, true), ZB_FAIL);
    ASSERT_EQ(ZB_RFCOMM_FastConnectSetLinkParams(cid, 4, 200, 3, true), ZB_OK);
    ZB_RFCOMM_LINK* link = nullptr;
    ASSERT_EQ(ZB_RFCOMM_ResolveHandle(handle, &link), ZB_OK);
    EXPECT_EQ(link->maxFrameSize, 200);
    EXPECT_EQ(link->txCredits, 3);

    uint8_t bytes[300] = {};
    ASSERT_EQ(ZB_RFCOMM_Write(OnWriteBuffer, handle, bytes, 300), ZB_OK);
    ASSERT_EQ(ZB_RFCOMM_destroyChannelForFastConnect(kAddress, cid), ZB_OK);
    ASSERT_EQ(g_owner.writes.size(), 1u);
    EXPECT_EQ(g_owner.writes[0].second, ZB_STATUS_LINK_TERMINATED);
    EXPECT_TRUE(g_owner.disconnects.empty());
    EXPECT_EQ(g_lower.freedChannels, 1);
    EXPECT_EQ(g_lower.aclReleases, 1);
    EXPECT_FALSE(ZB_RFCOMM_IsInitialized());
    // The frame L2CAP still holds finds no session and is freed.
    while (!g_lower.inFlight.empty()) {
        ZB_MBUF* m = g_lower.inFlight.front();
        g_lower.inFlight.pop_front();
        ZB_RFCOMM_L2capWriteComplete(cid, m, 0, ZB_OK);
    }
}

} // namespace
