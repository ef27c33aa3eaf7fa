// Companion-link service exchange: SERVICES on the slave, COMMON on the
// master, ADDED, REMOVED and REMOVE_CONFIRM, the matching rules and the
// services that wait for encryption.
#include <gtest/gtest.h>

#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/companion/zb_cl_internal.h"

using namespace cl_test;

namespace {

class Services : public ClFixture {};

TEST_F(Services, ThirtyAnnouncedServicesAreCappedToTwentyFour) {
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    std::vector<Bytes> entries;
    // One-byte names keep the 30 entries within the PDU's length byte.
    for (uint16_t i = 0; i < 30; ++i) entries.push_back(entry(uint16_t(i + 1), 1, std::string(1, char('A' + i)), 1));
    recv(c, services(entries));
    const int32_t peer = BT_CL_FindPeer(c);
    EXPECT_EQ(BT_CL_ChannelCount(peer), 24u);
    EXPECT_TRUE(hci_event_test::logHas("Too many services, capping to 24"));
    EXPECT_EQ(channelOf(peer, 23).serviceId, 24u);
    EXPECT_TRUE(sent().empty()) << "no local service fits";
}

// Which remote entries fit which local services, and the COMMON the slave
// answers with.
TEST_F(Services, TheSlaveAnswersWithTheServicesThatFit) {
    ASSERT_EQ(reg("pair", BT_CL_SERVICE_CLIENT), ZB_OK);             // fits a remote server
    ASSERT_EQ(reg("twin", BT_CL_SERVICE_SERVER), ZB_OK);             // a remote server does not fit
    ASSERT_EQ(reg("p2p", BT_CL_SERVICE_PEER_TO_PEER), ZB_OK);        // fits peer-to-peer
    ASSERT_EQ(reg("bare", BT_CL_SERVICE_CLIENT, 6, 0, 1), ZB_OK);    // no ERTM: fits an entry without flags
    ASSERT_EQ(reg("ertm", BT_CL_SERVICE_CLIENT), ZB_OK);             // ERTM: an entry without flags does not fit
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    recv(c, services({entry(11, 1, "pair", 1), entry(12, 1, "twin", 1), entry(13, 2, "p2p", 1), entry(14, 1, "bare", -1),
                      entry(15, 1, "ertm", -1), entry(16, 1, "none", 1)}));
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Bytes{0x02, 7, 3, 11, 0, 13, 0, 14, 0}));
    const int32_t peer = BT_CL_FindPeer(c);
    ASSERT_EQ(BT_CL_ChannelCount(peer), 6u);
    EXPECT_EQ(channelOf(peer, 3).useErtm, 0);
    EXPECT_EQ(channelOf(peer, 0).useErtm, 1);
    EXPECT_EQ(channelOf(peer, 0).priority, 6);
    EXPECT_EQ(channelOf(peer, 0).localState, BT_CL_SERVICE_STATE_READY);
    EXPECT_TRUE(hci_event_test::logHas("Match found - returning service"));
}

TEST_F(Services, MalformedEntriesEndParsingAndKeepWhatCameBefore) {
    ASSERT_EQ(reg("pair", BT_CL_SERVICE_CLIENT), ZB_OK);
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    Bytes bad = entry(12, 1, "xx", 1);
    bad[4] = 40; // a name longer than the PDU
    recv(c, services({entry(11, 1, "pair", 1), bad}, 3));
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x02, 3, 1, 11, 0}}));
    EXPECT_EQ(BT_CL_ChannelCount(BT_CL_FindPeer(c)), 3u) << "the announced count, unparsed entries zeroed";
    EXPECT_TRUE(hci_event_test::logHas("Number of services don't match."));
    recv(c, {0x01, 3, 1, 2, 3});
    EXPECT_TRUE(hci_event_test::logHas("No services from remote peer."));
}

TEST_F(Services, AnEncryptionOnlyServiceWaitsAndTheSlaveAsksToPairOnlyAsItsPeerNeeds) {
    ASSERT_EQ(reg("secret", BT_CL_SERVICE_CLIENT, 6, 1), ZB_OK);
    struct Case {
        uint32_t features;
        bool asks;
    } cases[] = {{0x00, true}, {0x01, false}};
    uint16_t handle = 0x0040;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.features);
        ZB_HCI_CONNECTION* c = slaveLink(handle++, k.features);
        const size_t before = hci_event_test::logText().find("CL Asking to pair") != std::string::npos;
        recv(c, services({entry(11, 1, "secret", 1)}));
        EXPECT_TRUE(sent().empty()) << "no COMMON before encryption";
        EXPECT_EQ(channelOf(BT_CL_FindPeer(c), 0).pendingEncryption, 1);
        const bool asked = hci_event_test::logText().find("CL Asking to pair") != std::string::npos;
        EXPECT_EQ(asked && !before, k.asks);
        // A CREATE on the unencrypted link is refused with status 3.
        recv(c, {0x03, 4, 0x41, 0, 11, 0});
        EXPECT_EQ(sent(), (std::vector<Bytes>{{0x04, 5, 3, 11, 0, 0, 0}}));
        BT_CL_RemovePeer(c);
    }
}

// COMMON listing an encryption-only service then a plain one, on an
// unencrypted link: neither pipe, and pairing when the peer lacks 0x01.
TEST_F(Services, TheMasterDelaysEveryPipeAfterOneThatNeedsEncryption) {
    ASSERT_EQ(reg("secret", BT_CL_SERVICE_SERVER, 6, 1), ZB_OK);
    ASSERT_EQ(reg("plain", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040, 0x00);
    recv(c, common({1, 2}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(hci_event_test::logHas("We require encryption on a common service - delaying connection to this service."));
    EXPECT_TRUE(hci_event_test::logHas("CL Asking to pair"));
    const int32_t peer = BT_CL_FindPeer(c);
    ASSERT_EQ(BT_CL_ChannelCount(peer), 2u);
    EXPECT_EQ(channelOf(peer, 0).pendingEncryption, 1);
    EXPECT_EQ(channelOf(peer, 1).pendingEncryption, 0);
    // Once encrypted, only the entry that itself waited gets its pipe.
    BT_CL_OnEncryptionChange(c, ZB_OK, 1, nullptr);
    std::vector<Bytes> out = sent();
    size_t creates = 0;
    for (const Bytes& b : out)
        if (b[0] == BT_CL_OP_CREATE) {
            ++creates;
            EXPECT_EQ(get16(b, 4), 1);
        }
    EXPECT_EQ(creates, 1u);
    EXPECT_FALSE(channelOf(peer, 1).hasChannel);
}

TEST_F(Services, CommonNamingUnknownServicesOrCarryingAShortListIsReadAsFarAsItGoes) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    recv(c, {0x02, 4, 3, 9, 0, 1});
    EXPECT_TRUE(hci_event_test::logHas("Service size mismatch, capping to 24"));
    EXPECT_TRUE(hci_event_test::logHas("Size mismatch"));
    EXPECT_TRUE(sent().empty());
    recv(c, common({9, 1}));
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], BT_CL_OP_CREATE);
    EXPECT_EQ(get16(out[0], 4), 1);
}

TEST_F(Services, AddedRegistersOnceByIdAndByName) {
    ASSERT_EQ(reg("late", BT_CL_SERVICE_CLIENT), ZB_OK);
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    const Bytes added = {0x05, 9, 5, 0, 1, 4, 'l', 'a', 't', 'e', 1};
    recv(c, added);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x02, 3, 1, 5, 0}}));
    recv(c, added);
    EXPECT_TRUE(hci_event_test::logHas("Already have this service ID for this peer !"));
    recv(c, {0x05, 9, 6, 0, 1, 4, 'l', 'a', 't', 'e', 1});
    EXPECT_TRUE(hci_event_test::logHas("Already have this service name for this peer !"));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(BT_CL_ChannelCount(BT_CL_FindPeer(c)), 1u);
}

TEST_F(Services, ARegistrationReachesLinksThatRunAlready) {
    ZB_HCI_CONNECTION* m = masterLink(0x0040);
    uint8_t other[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x44};
    ZB_HCI_CONNECTION* s = slaveLink(0x0041, 0x01, other);
    recv(s, services({entry(7, 0, "later", 1)}));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(reg("later", BT_CL_SERVICE_SERVER), ZB_OK);
    std::vector<Bytes> onMaster, onSlave;
    for (const auto& p : drain()) {
        Bytes pdu(p.payload.begin() + 4, p.payload.end());
        if (uint16_t(p.handleOrOpcode & 0x0FFF) == m->lmHandle) onMaster.push_back(pdu);
        else onSlave.push_back(pdu);
    }
    EXPECT_EQ(onMaster, (std::vector<Bytes>{{0x05, 10, 1, 0, 1, 5, 'l', 'a', 't', 'e', 'r', 1}}));
    EXPECT_EQ(onSlave, (std::vector<Bytes>{{0x02, 3, 1, 7, 0}}));
}

TEST_F(Services, RemovedWhileThisSideRemovesItTooKeepsTheEntryAndConfirms) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t cid = openPipe(c, 1, 0x0050);
    ASSERT_NE(cid, 0);
    ASSERT_EQ(unreg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x06, 2, 1, 0}}));
    EXPECT_EQ(countEvents('c'), 1u);
    recv(c, {0x06, 2, 1, 0});
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x07, 3, 1, 0, 0}}));
    EXPECT_EQ(BT_CL_ChannelCount(BT_CL_FindPeer(c)), 1u) << "kept until the confirmation";
    EXPECT_EQ(countEvents('u'), 0u);
    recv(c, {0x07, 3, 1, 0, 0});
    EXPECT_EQ(BT_CL_ChannelCount(BT_CL_FindPeer(c)), 0u);
    ASSERT_EQ(countEvents('u'), 1u);
    EXPECT_EQ(g_events.back().name, "svc");
    EXPECT_EQ(BT_CL_ServiceCount(), 0u);
}

TEST_F(Services, TheMasterUnregistersOnlyAfterEveryLinkConfirmed) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* a = masterLink(0x0040);
    uint8_t other[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x45};
    ZB_HCI_CONNECTION* b = up(0x0041, 0, 15, other);
    ASSERT_EQ(BT_CL_StartPeer(b), ZB_OK);
    recv(b, version(6, 1));
    sent();
    openPipe(a, 1, 0x0050);
    openPipe(b, 1, 0x0051);
    sent();
    ASSERT_EQ(unreg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(unreg("svc", BT_CL_SERVICE_SERVER), ZB_STATUS_NOT_REGISTERED) << "already being unregistered";
    EXPECT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_STATUS_STILL_REGISTERED);
    recv(a, {0x07, 3, 1, 0, 0});
    EXPECT_TRUE(hci_event_test::logHas("Master waiting for more"));
    EXPECT_EQ(countEvents('u'), 0u);
    recv(b, {0x07, 3, 1, 0, 0});
    EXPECT_EQ(countEvents('u'), 1u);
    EXPECT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
}

TEST_F(Services, TheSlaveRemovesItsSideAndTheMastersConfirmationEndsIt) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_CLIENT), ZB_OK);
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    recv(c, services({entry(9, 1, "svc", 1)}));
    sent();
    recv(c, {0x03, 4, 0x41, 0, 9, 0});
    const std::vector<Bytes> accept = sent();
    ASSERT_EQ(accept.size(), 1u);
    EXPECT_EQ(accept[0][2], 0);
    ASSERT_EQ(unreg("svc", BT_CL_SERVICE_CLIENT), ZB_OK);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x06, 2, 9, 0}}));
    // The master removes it as well, then confirms: the slave's entry and service go.
    recv(c, {0x06, 2, 9, 0});
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x07, 3, 9, 0, 0}}));
    recv(c, {0x07, 3, 9, 0, 0});
    EXPECT_EQ(BT_CL_ChannelCount(BT_CL_FindPeer(c)), 0u);
    EXPECT_EQ(countEvents('u'), 1u);
}

TEST_F(Services, AConfirmationForAServiceNotBeingRemovedIsOnlyLogged) {
    ASSERT_EQ(reg("svc", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    recv(c, {0x07, 3, 1, 0, 0});
    EXPECT_TRUE(hci_event_test::logHas("Got an unregister for something not being unregistered..."));
    EXPECT_EQ(BT_CL_ServiceCount(), 1u);
}

} // namespace

namespace {

// SERVICES carries what fits in its one-byte length; the rest follow as
// ADDED, so every service reaches the slave.
TEST_F(Services, ServicesBeyondOnePduFollowAsAdded) {
    for (int i = 0; i < 12; ++i) ASSERT_EQ(reg(std::string(31, char('a' + i)) + "!", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = up(0x0040, 0);
    ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
    sent();
    recv(c, version(6, 1));
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0][0], BT_CL_OP_SERVICES);
    EXPECT_EQ(out[0][2], 6) << "six entries of 38 bytes fit in 255";
    EXPECT_EQ(size_t(out[0][1]) + 2, out[0].size());
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i][0], BT_CL_OP_ADDED);
        EXPECT_EQ(get16(out[i], 2), i + 6) << "service IDs 7 to 12";
    }
}

} // namespace
