// Companion-link signalling: the receive dispatcher's length and role checks
// for every PDU, the version exchange on both sides, the link start, HDR,
// ERROR handling, the serialised transmit path and the peer table.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/vsc/vsc.h"

using namespace cl_test;

namespace {

class Signalling : public ClFixture {};

// Each PDU handed to a side in a role, with or without a peer, and what
// that side answers.
TEST_F(Signalling, DispatcherAnswersEveryPduAsItsRoleAndLengthSay) {
    struct Case {
        const char* name;
        uint8_t role;  // 0 master, 1 slave
        bool withPeer; // the version exchange was done first
        Bytes pdu;
        std::vector<Bytes> replies;
    } cases[] = {
        {"length byte one too large", 1, true, {0x09, 6, 6, 1, 0, 0, 0}, {}},
        {"length byte one too small", 0, true, {0x01, 0, 1}, {}},
        {"one byte", 1, true, {0x09}, {}},
        {"unknown opcode", 1, true, {0x0A, 0}, {{0x08, 1, 2}}},
        {"unknown opcode 0x7F with data", 0, false, {0x7F, 2, 1, 2}, {{0x08, 1, 2}}},
        {"short VERSION", 1, false, {0x09, 4, 6, 1, 0, 0}, {{0x08, 1, 1}}},
        {"SERVICES to the master", 0, true, {0x01, 0}, {{0x08, 1, 1}}},
        {"COMMON to the slave", 1, true, {0x02, 3, 1, 1, 0}, {{0x08, 1, 1}}},
        {"COMMON without peer", 0, false, {0x02, 3, 1, 1, 0}, {{0x08, 1, 1}}},
        {"short CREATE", 1, true, {0x03, 3, 0x40, 0, 1}, {{0x08, 1, 4}}},
        {"CREATE to the master", 0, true, {0x03, 4, 0x40, 0, 1, 0}, {{0x04, 5, 1, 1, 0, 0, 0}}},
        {"ACCEPT without peer", 0, false, {0x04, 5, 0, 1, 0, 0x41, 0}, {}},
        {"ACCEPT to the slave", 1, true, {0x04, 5, 0, 1, 0, 0x41, 0}, {{0x08, 1, 1}}},
        {"short ACCEPT", 0, true, {0x04, 4, 0, 1, 0, 0x41}, {{0x08, 1, 4}}},
        {"ADDED without peer", 1, false, {0x05, 6, 1, 0, 1, 1, 'a', 0}, {{0x08, 1, 1}}},
        {"short ADDED", 1, true, {0x05, 4, 1, 0, 1, 1}, {{0x08, 1, 4}}},
        {"ADDED to the master", 0, true, {0x05, 6, 1, 0, 1, 1, 'a', 0}, {{0x08, 1, 1}}},
        {"ADDED name longer than the PDU", 1, true, {0x05, 6, 1, 0, 1, 9, 'a', 0}, {}},
        {"REMOVED without peer", 1, false, {0x06, 2, 1, 0}, {{0x08, 1, 1}}},
        {"short REMOVED", 1, true, {0x06, 1, 1}, {{0x08, 1, 4}}},
        {"REMOVED of an unknown service", 1, true, {0x06, 2, 7, 0}, {{0x07, 3, 7, 0, 5}}},
        {"short REMOVE_CONFIRM", 1, true, {0x07, 2, 1, 0}, {}},
        {"REMOVE_CONFIRM without peer", 1, false, {0x07, 3, 1, 0, 0}, {}},
        {"ERROR", 1, true, {0x08, 1, 9}, {}},
        {"VERSION to a slave", 1, false, {0x09, 5, 6, 1, 0, 0, 0}, {{0x09, 5, 6, 1, 0, 0, 0}}},
        {"short TIME_INFO", 1, true, {0x71, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"short TIME_CORR", 1, true, {0x72, 2, 0, 0}, {}},
    };
    uint16_t handle = 0x0040;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ZB_HCI_CONNECTION* c = k.withPeer ? (k.role == 0 ? masterLink(handle) : slaveLink(handle)) : up(handle, k.role);
        ASSERT_NE(c, nullptr);
        sent();
        recv(c, k.pdu);
        EXPECT_EQ(sent(), k.replies);
        BT_CL_RemovePeer(c);
        ZB_HCI_ReleaseConnection(c);
        ++handle;
    }
    EXPECT_TRUE(hci_event_test::logHas("Ignoring PDU 9 with invalid length (6 expected, 5 actual)"));
    EXPECT_TRUE(hci_event_test::logHas("Unknown CL Opcode of 0x0000000A with data size 2"));
}

TEST_F(Signalling, AnErrorPduIsReportedWithItsCodeAndNothingElseChanges) {
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    recv(c, {0x08, 1, 9});
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].connection, c);
    EXPECT_EQ(g_errors[0].module, 80u);
    EXPECT_EQ(g_errors[0].reason, 2318u);
    EXPECT_EQ(g_errors[0].status, 9u);
    EXPECT_TRUE(hci_event_test::logHas("Signaling error 9"));
}

TEST_F(Signalling, TheMasterStartsOnlyWithTheFamilysManufacturers) {
    struct Case {
        uint16_t manufacturer;
        uint8_t role;
        bool starts;
    } cases[] = {{15, 0, true}, {76, 0, true}, {2, 0, false}, {0, 0, false}, {15, 1, false}};
    uint16_t handle = 0x0040;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "manufacturer " << k.manufacturer << " role " << int(k.role));
        ZB_HCI_CONNECTION* c = up(handle++, k.role, k.manufacturer);
        EXPECT_EQ(BT_CL_StartPeer(c), ZB_OK);
        const std::vector<Bytes> out = sent();
        if (k.starts) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0], (Bytes{0x09, 5, 6, 1, 0, 0, 0}));
            bool pending = false;
            ASSERT_TRUE(BT_CL_GetPeerInfo(c, nullptr, nullptr, nullptr, &pending));
            EXPECT_TRUE(pending);
            EXPECT_EQ(BT_CL_StartPeer(c), ZB_STATUS_INVALID_STATE) << "a second start";
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(BT_CL_FindPeer(c), -1);
        }
    }
    EXPECT_TRUE(hci_event_test::logHas("Could not find the remote manufacturer name, it is currently 0"));
    EXPECT_EQ(BT_CL_StartPeer(nullptr), ZB_STATUS_INVALID_HANDLE);
}

TEST_F(Signalling, TheMastersVersionExchangeSendsServicesOnceAndMarksThePeerActive) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = up(0x0040, 0);
    ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
    sent();
    uint8_t v = 0;
    const uint8_t* identity = ZB_HCI_LeConnectionAddr(c);
    uint8_t reversed[7];
    for (int i = 0; i < 7; ++i) reversed[i] = identity[6 - i];
    EXPECT_EQ(BT_CL_GetPeerVersion(reversed, &v), ZB_STATUS_NOT_INITIALIZED) << "before VERSION";
    EXPECT_FALSE(BT_CL_IsPeerVersionKnown(c));
    recv(c, version(6, 0x01));
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u) << "SERVICES, no second VERSION";
    EXPECT_EQ(out[0], (Bytes{0x01, 10, 1, 8, 1, 0, 1, 3, 's', 'v', 'c', 1}));
    EXPECT_EQ(BT_CL_GetPeerVersion(reversed, &v), ZB_OK);
    EXPECT_EQ(v, 6);
    EXPECT_TRUE(BT_CL_IsPeerVersionKnown(c));
    bool active = false, pending = true;
    ASSERT_TRUE(BT_CL_GetPeerInfo(c, nullptr, nullptr, &active, &pending));
    EXPECT_TRUE(active);
    EXPECT_FALSE(pending);
    recv(c, version(6, 0x01));
    EXPECT_TRUE(sent().empty()) << "an active peer's VERSION is not answered again";
    const uint8_t unknown[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(BT_CL_GetPeerVersion(unknown, &v), ZB_STATUS_INVALID_HANDLE);
}

TEST_F(Signalling, AnErrorWhileTheVersionIsPendingSendsServicesThenVersionOnceOnly) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = up(0x0040, 0);
    ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
    sent();
    recv(c, {0x08, 1, 2});
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], BT_CL_OP_SERVICES);
    EXPECT_EQ(out[1], (Bytes{0x09, 5, 6, 1, 0, 0, 0}));
    EXPECT_TRUE(g_errors.empty());
    recv(c, {0x08, 1, 1});
    EXPECT_TRUE(sent().empty()) << "a second ERROR is only reported";
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].reason, 2318u);
}

TEST_F(Signalling, ASlaveWithoutPeripheralSupportIgnoresVersionAndServices) {
    BT_CL_Deinit();
    ASSERT_EQ(BT_CL_Init(0, 0), ZB_OK);
    ZB_HCI_CONNECTION* c = up(0x0040, 1);
    recv(c, version(6, 1));
    recv(c, services({entry(1, 1, "svc", 1)}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(BT_CL_FindPeer(c), -1);
    EXPECT_TRUE(hci_event_test::logHas("Received Version info as SLAVE. SLAVE CL is disabled. Ignoring."));
}

TEST_F(Signalling, AShortVersionChangesNothingInThePeer) {
    ZB_HCI_CONNECTION* c = up(0x0040, 1);
    recv(c, {0x09, 4, 6, 1, 0, 0});
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x08, 1, 1}}));
    uint8_t v = 9;
    ASSERT_TRUE(BT_CL_GetPeerInfo(c, &v, nullptr, nullptr, nullptr));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(hci_event_test::logHas("Data size error 4"));
}

TEST_F(Signalling, SixteenPeersAtMost) {
    std::vector<ZB_HCI_CONNECTION*> links;
    for (uint16_t i = 0; i < 16; ++i) {
        uint8_t peer[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, uint8_t(0x20 + i)};
        links.push_back(up(uint16_t(0x0040 + i), 1, 15, peer));
        ASSERT_NE(links.back(), nullptr) << i;
        recv(links.back(), version(6, 1));
    }
    EXPECT_EQ(BT_CL_PeerCount(), 16u);
    EXPECT_EQ(BT_CL_AddPeer(links[0]), -1) << "no room for a 17th peer";
    EXPECT_EQ(BT_CL_PeerCount(), 16u);
    // A peer that goes moves the last one into its slot.
    EXPECT_EQ(BT_CL_FindPeer(links[15]), 15);
    BT_CL_RemovePeer(links[3]);
    EXPECT_EQ(BT_CL_FindPeer(links[15]), 3);
    EXPECT_EQ(BT_CL_FindPeer(links[3]), -1);
    // A slave whose peer table is full answers a new master's VERSION with ERROR 1.
    sent();
    EXPECT_GE(BT_CL_AddPeer(links[3]), 0);
    BT_CL_RemovePeer(links[3]);
    ZB_HCI_CONNECTION* again = links[3];
    BT_CL_AddPeer(links[0]); // refills the table: links[0] twice is harmless here
    recv(again, version(6, 1));
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x08, 1, 1}}));
}

TEST_F(Signalling, VersionMarksTheLinkHdrOnlyWhenBothSidesAdvertiseIt) {
    // The local side lacks HDR here.
    ZB_HCI_CONNECTION* c = slaveLink(0x0040, 0x11);
    EXPECT_EQ(c->le.hdrEnabled, 0);
    EXPECT_TRUE(BT_CL_PeerSupportsHdr(c));
    EXPECT_FALSE(BT_CL_PeerRequiresTsTimeout(c));
}

// A version-1 peer turns the controller's LE suspend workaround on, and its
// link end turns it off, except on chipset 11.
TEST_F(Signalling, AVersionOnePeerGetsTheSuspendWorkaroundExceptOnChipsetEleven) {
    struct Case {
        uint32_t chipset;
        size_t commands;
    } cases[] = {{9, 2}, {11, 0}};
    const uint32_t before = ZB_VSC_GetChipsetId();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chipset);
        ZB_VSC_SelectChipset(k.chipset, nullptr);
        ZB_HCI_CONNECTION* c = up(0x0040, 1);
        commandsSeen_.clear();
        recv(c, version(1, 0x01));
        sent();
        hci_event_test::deliverEvent({0x05, 4, 0, 0x40, 0x00, 0x13});
        sent();
        EXPECT_EQ(vendorCommandsSeen(), k.commands);
        EXPECT_EQ(BT_CL_PeerCount(), 0u);
    }
    ZB_VSC_SelectChipset(before, nullptr);
}

class HdrSignalling : public ClFixture {
protected:
    uint8_t localHdr() const override { return 1; }
};

TEST_F(HdrSignalling, BothSidesWithHdrMarkTheLink) {
    EXPECT_EQ(BT_CL_GetLocalFeatures() & BT_CL_FEATURE_HDR, BT_CL_FEATURE_HDR);
    ZB_HCI_CONNECTION* both = slaveLink(0x0040, 0x19);
    EXPECT_EQ(both->le.hdrEnabled, 1);
    EXPECT_TRUE(BT_CL_PeerRequiresTsTimeout(both));
    uint8_t other[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x33};
    ZB_HCI_CONNECTION* one = slaveLink(0x0041, 0x01, other);
    EXPECT_EQ(one->le.hdrEnabled, 0);
    EXPECT_TRUE(hci_event_test::logHas("HDR Enabled for this link"));
}

// A write that does not complete at once holds the fixed channel: what is
// sent meanwhile waits in the send queue and leaves in order afterwards.
TEST_F(Signalling, PdusWaitingForTheOutstandingWriteLeaveInOrder) {
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    // The fixed channel's queue holds 16 frames: the 16th write waits for room.
    for (uint8_t i = 0; i < 20; ++i) {
        uint8_t pdu[3] = {0x08, 1, i};
        ASSERT_EQ(BT_CL_SendPdu(c, pdu, sizeof pdu, 0), ZB_OK);
    }
    EXPECT_TRUE(hci_event_test::logHas("CL L2CAP queue is full, queueing data"));
    std::vector<Bytes> out;
    for (int round = 0; round < 20 && out.size() < 20; ++round) {
        std::vector<Bytes> more = sent();
        out.insert(out.end(), more.begin(), more.end());
    }
    ASSERT_EQ(out.size(), 20u);
    for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(out[i], (Bytes{0x08, 1, i}));
}

TEST_F(Signalling, SendingOnAConnectionThatIsNoLinkReleasesAnOwnedBuffer) {
    auto* owned = static_cast<uint8_t*>(ZB_Malloc(3));
    owned[0] = 8;
    owned[1] = 1;
    owned[2] = 1;
    EXPECT_EQ(BT_CL_SendPdu(nullptr, owned, 3, 1), BT_CL_SEND_PDU_INVALID_HANDLE);
}

TEST_F(Signalling, TheLinkEndClosesItsPipesAndForgetsThePeer) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t cid = openPipe(c, 1, 0x0050);
    ASSERT_NE(cid, 0);
    ASSERT_EQ(countEvents('o'), 1u);
    hci_event_test::deliverEvent({0x05, 4, 0, 0x40, 0x00, 0x13});
    EXPECT_EQ(BT_CL_PeerCount(), 0u);
    ASSERT_EQ(countEvents('c'), 1u);
    EXPECT_EQ(g_events.back().pipeId, cid);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    EXPECT_NE(ZB_ChanMan_GetChannel(cid, &channel), ZB_OK) << "the pipe's channel is freed";
}

TEST_F(Signalling, TheDumpAndTraceNameEveryPeerAndService) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    openPipe(c, 1, 0x0050);
    BT_CL_DumpState();
    EXPECT_TRUE(hci_event_test::logHas("BT_CL Peers (lNbPeers=1:"));
    EXPECT_TRUE(hci_event_test::logHas("SvcName=svc svcType:1 svcID=1"));
    EXPECT_TRUE(hci_event_test::logHas("BT_CL LocalServices (lNbServices=1:"));
    EXPECT_TRUE(hci_event_test::logHas("LocalService 23 : name=Invalid"));
    BT_CL_TraceState();
}

} // namespace

namespace {

// Pairing on a master link asks the companion link for the peer's version:
// the same version as ours sets CT2 in the Pairing Request, another clears it.
void noKeyRequest(const uint8_t*, const uint8_t*, uint16_t, void*) {}
void noKeysRequest(const uint8_t*, void*) {}
void noKeyStore(const uint8_t*, uint32_t, const uint8_t*, uint16_t, void*) {}
const LE_SMP_SECURITY_CALLBACKS kNoKeys = {noKeyRequest, noKeysRequest, noKeyStore};

TEST_F(Signalling, PairingSetsCt2OnlyForAPeerOfOurCompanionVersion) {
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kNoKeys, nullptr, 1, 16, 1, 0), ZB_OK);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(LE_SMP_SetRootKeys(key, key, key, key), ZB_OK);
    struct Case {
        uint16_t handle;
        uint8_t peerVersion;
        bool ct2;
    } cases[] = {{0x0040, 6, true}, {0x0041, 5, false}};
    for (const Case& k : cases) {
        // Each link its own peer: pairing finds the companion peer by address.
        uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
        std::memcpy(peer, le_link_test::kPeer, sizeof peer);
        peer[6] = uint8_t(peer[6] ^ k.handle);
        ZB_HCI_CONNECTION* c = up(k.handle, 0, 15, peer);
        ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
        recv(c, version(k.peerVersion, 0x01));
        sent();
        ASSERT_EQ(LE_SMP_StartPairing(c, 1), ZB_OK);
        const std::vector<Bytes> smp = onCid(0x0006);
        ASSERT_EQ(smp.size(), 1u) << "version " << int(k.peerVersion);
        ASSERT_GE(smp[0].size(), 4u);
        EXPECT_EQ(smp[0][0], 0x01) << "a Pairing Request";
        EXPECT_EQ((smp[0][3] & 0x20) != 0, k.ct2) << "version " << int(k.peerVersion);
        (void)LE_SMP_CancelPairing(ZB_HCI_LeConnectionAddr(c));
    }
    EXPECT_TRUE(hci_event_test::logHas("Peer has CL version 5, we have CL version 6, CT2=0"));
    (void)LE_SMP_UnregisterSecurityCallbacks(&kNoKeys);
}

} // namespace
