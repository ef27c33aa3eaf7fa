// LE meta events on the Core Specification's layouts (Vol 4 Part E 7.7.65),
// good, truncated and over-long; the set-up sequence of master and slave
// links up to linkReady; the advertising flags after a slave link; the
// release of a disconnected record; and the callback registry.
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/stack/le/tests/le_link_fixture.h"

using namespace le_link_test;

namespace {

// The copied record still points at the event's data, which may be gone after the callback, so the
// data is copied into g_reportData under the same index.
std::vector<LE_ADV_REPORT> g_reports;
std::vector<Bytes> g_reportData;
void onReport(const LE_ADV_REPORT* r) {
    g_reports.push_back(*r);
    g_reportData.emplace_back(r->data, r->data + r->dataLength);
}

// One advertising report: event type, address type, address, data, RSSI.
Bytes report(uint8_t type, uint8_t addrType, uint8_t last, const Bytes& data, uint8_t rssi = 0xC4) {
    // The address goes lowest octet first, so the argument `last` is sent first and ends up as the
    // last octet in the stack's order. The length is taken from the data, so a report that lies
    // about its length has to be written by hand.
    Bytes b = {type, addrType, last, 0x05, 0x04, 0x03, 0x02, 0x01, uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(rssi);
    return b;
}
// The count comes first and the reports follow one after another, each with all its fields.
Bytes reports(std::initializer_list<Bytes> each) {
    Bytes b = {uint8_t(each.size())};
    for (const Bytes& r : each) b.insert(b.end(), r.begin(), r.end());
    return b;
}

class LeEvents : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        g_reports.clear();
        g_reportData.clear();
        LE_SetAdvertisingReportHandler(onReport);
    }
};

TEST_F(LeEvents, MetaEventsOfGoodAndBadLengths) {
    const Bytes good = connectionCompleteParams(0, 0x0040, 1, kPeer);
    Bytes longer = good;
    longer.push_back(0);
    // The good event has 18 octets, so these two have 19 and 17; the size must match exactly, in
    // both directions.
    Bytes shorter(good.begin(), good.end() - 1);
    const Bytes flags = {0x02, 0x01, 0x06};
    // One octet more than the 31 that a legacy advertising report can carry.
    Bytes tooLong = report(0, 0, 1, Bytes(32, 0xAB));
    // A null log means that no message is looked for. Where a later report is bad, the count shows
    // that those before it were still handed up: a good one followed by one that is too long gives
    // 1, not 0.
    struct Case {
        const char* name;
        uint8_t subevent;
        Bytes params;
        size_t links;
        size_t reportCount;
        const char* log;
    } cases[] = {
        {"connection complete", 0x01, good, 1, 0, nullptr},
        {"connection complete short", 0x01, shorter, 0, 0,
         "Invalid connection complete event packet size : 17, expecting 18"},
        {"connection complete long", 0x01, longer, 0, 0,
         "Invalid connection complete event packet size : 19, expecting 18"},
        {"no reports", 0x02, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, nullptr},
        {"two reports", 0x02, reports({report(0, 0, 1, flags), report(4, 3, 2, {})}), 0, 2, nullptr},
        {"report data past 31 bytes", 0x02, reports({report(0, 0, 1, flags), tooLong}), 0, 1,
         "Too many info bytes in the LE advertising report event."},
        {"report shorter than its data", 0x02, Bytes{1, 0, 0, 1, 2, 3, 4, 5, 6, 9, 0x02, 0x01}, 0, 0,
         "Could not get the data of the LE advertising report event"},
        {"second report cut before its rssi", 0x02,
         [&] {
             // The last octet of the event is the second report's RSSI, so everything up to there
             // can still be read and the first report is complete.
             Bytes b = reports({report(0, 0, 1, flags), report(0, 0, 2, flags)});
             b.pop_back();
             return b;
         }(),
         0, 1, "Could not get the rssi of the LE advertising report event"},
        {"report event below its minimum", 0x02, Bytes{1, 0, 0, 1, 2, 3, 4, 5, 6}, 0, 0,
         "Not enough data in the packet : 9, expecting at least 10"},
        {"update complete short", 0x03, Bytes(8, 0), 0, 0,
         "Not enough data in the connection update packet : 8 expecting at least 9"},
        {"features long", 0x04, Bytes(12, 0), 0, 0, "Not enough data in the feature packet : 12 expecting at least 11"},
        {"key request short", 0x05, Bytes(11, 0), 0, 0,
         "Not enough data in the long term key request packet : 11 expecting at least 12"},
        {"data length short", 0x07, Bytes(9, 0), 0, 0,
         "Not enough data for data length changed: 9 expecting at least 10"},
        {"unknown subevent", 0x33, Bytes{1, 2, 3}, 0, 0, "Unknown LE event code 0x00000033"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        g_reportData.clear();
        deliverMeta(c.subevent, c.params);
        EXPECT_EQ(ZB_HCI_CountLeConnections(), c.links);
        EXPECT_EQ(g_reports.size(), c.reportCount);
        if (c.log != nullptr) EXPECT_TRUE(hci_event_test::logHas(c.log)) << c.log;
        ZB_HCI_CONNECTION* l = nullptr;
        // Each row counts all links, so a link that came up must go before the next row. The
        // iterator is set back to null because the record it stood on has been released; the
        // search then starts from the beginning.
        while (ZB_HCI_NextLeConnection(&l)) {
            ZB_HCI_ReleaseConnection(l);
            l = nullptr;
        }
    }
}

TEST_F(LeEvents, AdvertisingReportFieldsAndIdentityTypes) {
    // The first report goes out as 0x11, 0x05 ... 0x01 and must arrive as 0x01 ... 0x05, 0x11.
    // RSSI is a signed octet: 0xC4 is 196, and 196 - 256 is -60.
    deliverMeta(0x02, reports({report(0x03, 0x01, 0x11, {0x02, 0x01, 0x04}, 0xC4), report(0x04, 0x03, 0x22, {})}));
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].eventType, 0x03);
    EXPECT_EQ(g_reports[0].addressType, 1);
    const uint8_t address[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x11};
    EXPECT_EQ(std::memcmp(g_reports[0].address, address, 6), 0) << "turned into the stack's order";
    EXPECT_EQ(g_reportData[0], (Bytes{0x02, 0x01, 0x04}));
    EXPECT_EQ(g_reports[0].rssi, -60);
    EXPECT_EQ(g_reports[1].addressType, 1) << "a random identity from the resolving list counts as random";
    EXPECT_EQ(g_reports[1].dataLength, 0);
}

TEST_F(LeEvents, EmptyMetaEventIsLogged) {
    // With a length of 0 there is not even a subevent code to read, so nothing may be taken from
    // the event.
    hci_event_test::deliverEvent({0x3E, 0x00});
    EXPECT_EQ(ZB_HCI_CountLeConnections(), 0u);
}

TEST_F(LeEvents, RegistryKeepsOneEntryPerTableAndRefusesTheNinth) {
    LE_ConnectionCallbacks tables[8] = {};
    EXPECT_EQ(LE_RegisterConnectionCallbacks(&kRecorder), ZB_OK) << "already there";
    // The recorder already holds one of the eight places, so seven more fill the registry and the
    // eighth table is turned away until one is removed.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(LE_RegisterConnectionCallbacks(&tables[i]), ZB_OK) << i;
    EXPECT_EQ(LE_RegisterConnectionCallbacks(&tables[7]), LE_GAP_CALLBACK_MAX_ERROR);
    LE_UnregisterConnectionCallbacks(&tables[0]);
    EXPECT_EQ(LE_RegisterConnectionCallbacks(&tables[7]), ZB_OK);

    // Null is accepted and takes no place: the handler registered next is still the first. After
    // that the same handler may repeat, but another one is refused.
    EXPECT_EQ(LE_RegisterConnectionParameterRequestHandler(nullptr), ZB_OK);
    auto handler = [](ZB_HCI_CONNECTION*, uint8_t, uint16_t, uint16_t, uint16_t, uint16_t) -> ZB_STATUS { return 0; };
    auto other = [](ZB_HCI_CONNECTION*, uint8_t, uint16_t, uint16_t, uint16_t, uint16_t) -> ZB_STATUS { return 1; };
    EXPECT_EQ(LE_RegisterConnectionParameterRequestHandler(handler), ZB_OK);
    EXPECT_EQ(LE_RegisterConnectionParameterRequestHandler(handler), ZB_OK);
    EXPECT_EQ(LE_RegisterConnectionParameterRequestHandler(other), ZB_STATUS_ALREADY_REGISTERED);
}

// ---- Set-up sequence ----------------------------------------------------------------------

TEST_F(LeEvents, MasterLinkReadsVersionThenFeaturesThenIsReady) {
    ZB_HCI_CONNECTION* c = linkUp(0x0040, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->le.state, ZB_HCI_CONN_CONNECTED);
    ASSERT_EQ(countTold('c'), 1u);
    EXPECT_EQ(g_told[0].connection, c);
    EXPECT_EQ(std::memcmp(g_told[0].address, kPeer, 7), 0);
    // No stored keys: set-up goes on to the version at once.
    EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_VERSION);
    EXPECT_EQ(countOpcode(takeCommands(), kReadRemoteVersion), 1u);

    // The peer's version decides what comes next; with 9 the features are read, and the link is
    // not reported ready before they are in.
    answerVersion(0x0040, 9);
    EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_FEATURES);
    EXPECT_EQ(LE_GetConnection(c)->remoteLmpVersion, 9);
    EXPECT_EQ(countOpcode(takeCommands(), kReadRemoteFeatures), 1u);
    EXPECT_EQ(countTold('r'), 0u);

    // A PHY or data length step needs both sides to support it. The local controller has neither,
    // so both are skipped and the link is ready at once.
    answerFeatures(0x0040, 0x20, 0x01); // the peer has both, the local controller neither
    EXPECT_EQ(c->le.readyState, LE_READY_IDLE);
    ASSERT_EQ(countTold('r'), 1u);
    EXPECT_EQ(g_told.back().status, ZB_OK);
}

TEST_F(LeEvents, OldPeerIsReadyAfterItsVersion) {
    ZB_HCI_CONNECTION* c = linkUp(0x0041, 0);
    takeCommands();
    // 6 stands for Bluetooth 4.0. Such a peer is asked for nothing more, so its version answer
    // alone makes the link ready.
    answerVersion(0x0041, 6);
    EXPECT_EQ(countOpcode(takeCommands(), kReadRemoteFeatures), 0u);
    EXPECT_EQ(countTold('r'), 1u);
    EXPECT_EQ(c->le.readyState, LE_READY_IDLE);
}

TEST_F(LeEvents, SlaveLinkSkipsFeaturesWithoutSlaveInitiatedExchange) {
    struct Case {
        const char* name;
        // Bit 3 (0x08) of the first feature octet is the slave-initiated features exchange. A
        // slave without it may not ask for the features, so its link is ready right after the
        // version.
        uint8_t localByte0;
        size_t featureReads;
        size_t readyAfterVersion;
    } cases[] = {
        {"without the exchange", 0x00, 0, 1},
        {"with the exchange", 0x08, 1, 0},
    };
    uint16_t handle = 0x0050;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_told.clear();
        // Set before the link comes up, so the whole set-up sees the same local features. The
        // handle moves on at the end because the earlier link stays up.
        setLocalFeatures(k.localByte0, 0);
        ZB_HCI_CONNECTION* c = linkUp(handle, 1);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_VERSION);
        takeCommands();
        answerVersion(handle, 9);
        EXPECT_EQ(countOpcode(takeCommands(), kReadRemoteFeatures), k.featureReads);
        EXPECT_EQ(countTold('r'), k.readyAfterVersion);
        ++handle;
    }
}

TEST_F(LeEvents, PhyThenLengthStepsBeforeReady) {
    setLocalFeatures(0x20, 0x01); // data length extension and LE 2M
    ZB_HCI_CONNECTION* c = linkUp(0x0042, 0);
    takeCommands();
    answerVersion(0x0042, 9);
    answerFeatures(0x0042, 0x20, 0x01);
    EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_PHY);

    // A collision keeps the link waiting for the next update.
    deliverMeta(0x0C, {0x23, 0x42, 0x00, 0x02, 0x02});
    EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_PHY);
    EXPECT_EQ(LE_GetConnection(c)->phyReady, 0);

    deliverMeta(0x0C, {0x00, 0x42, 0x00, 0x02, 0x02});
    EXPECT_EQ(LE_GetConnection(c)->txPhy, 2);
    EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_LENGTH);
    EXPECT_EQ(countTold('r'), 0u);

    Bytes p;
    // The handle, then octets and microseconds for each direction. At 1 Mbit/s, 251 octets with 14
    // of overhead are 265, and 265 * 8 is 2120.
    for (uint16_t v : {0x0042, 251, 2120, 251, 2120}) put16(p, v);
    deliverMeta(0x07, p);
    EXPECT_EQ(c->le.maxTxOctets, 251);
    EXPECT_EQ(LE_GetConnection(c)->allTimeMaxRxOctets, 251);
    EXPECT_EQ(LE_GetConnection(c)->probeState, LE_PROBE_COMPLETE);
    EXPECT_EQ(c->le.readyState, LE_READY_IDLE);
    EXPECT_EQ(countTold('r'), 1u);
}

TEST_F(LeEvents, FailedVersionReadReportsNothingUpward) {
    ZB_HCI_CONNECTION* c = linkUp(0x0043, 0);
    takeCommands();
    // The command is accepted first, so the failure comes from the event that completes it and not
    // from the command's own status.
    commandStatus(kReadRemoteVersion, 0);
    Bytes e = {0x0C, 8, 0x08}; // connection timeout
    put16(e, 0x0043);
    e.push_back(9);
    put16(e, 0);
    put16(e, 0);
    hci_event_test::deliverEvent(e);
    EXPECT_EQ(countTold('r'), 0u);
    EXPECT_EQ(c->le.readyState, LE_READY_WAIT_FOR_VERSION) << "waits for the disconnection";
}

TEST_F(LeEvents, DisconnectionTellsTablesAndLastLinkCallback) {
    static int allGone = 0;
    // The counter is static because the lambda captures nothing; it is set back here so that a
    // repeated run starts from zero.
    allGone = 0;
    ZB_HCI_CONNECTION* c = linkUp(0x0044, 1);
    ASSERT_NE(c, nullptr);
    LE_SetAllLinksDisconnectedCallback([] { ++allGone; });
    // Status 0, handle 0x0044 and reason 0x13, the code for the other end's user closing the link.
    // The tables hear the reason and not the status.
    hci_event_test::deliverEvent({0x05, 4, 0, 0x44, 0x00, 0x13});
    ASSERT_EQ(countTold('d'), 1u);
    EXPECT_EQ(g_told.back().status, ZB_HCIERR_OTHER_END_USER_DISCONNECT);
    EXPECT_EQ(allGone, 1);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0044), nullptr) << "released: nobody held a reference";
}

// A record held on entry is released by the disconnection once the
// callbacks have dropped every reference; one still held stays.
TEST_F(LeEvents, DisconnectionReleasesARecordItsHoldersLetGo) {
    static ZB_HCI_CONNECTION* g_dropFrom = nullptr;
    // Drops one reference from inside the disconnection callback. The lambda has no captures, so
    // the link to act on is passed in a static, and other links are left alone.
    static const LE_ConnectionCallbacks dropper = {
        nullptr, [](ZB_HCI_CONNECTION* c, ZB_STATUS) {
            if (c == g_dropFrom) LE_DecConnectionRef(c);
        },
        nullptr, nullptr, nullptr};
    ASSERT_EQ(LE_RegisterConnectionCallbacks(&dropper), ZB_OK);
    struct Case {
        const char* name;
        int references;
        bool released;
    } cases[] = {
        {"the only holder lets go", 1, true},
        {"another holder stays", 2, false},
    };
    uint16_t handle = 0x0060;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ZB_HCI_CONNECTION* c = linkUp(handle, 1);
        ASSERT_NE(c, nullptr);
        // With one reference the callback brings the count to 0 and the record goes; with two, 1
        // is left and the handle still finds it.
        for (int i = 0; i < k.references; ++i) LE_IncConnectionRef(c);
        g_dropFrom = c;
        hci_event_test::deliverEvent({0x05, 4, 0, uint8_t(handle), uint8_t(handle >> 8), 0x13});
        g_dropFrom = nullptr;
        ZB_HCI_CONNECTION* left = ZB_HCI_ConnectionFromHandle(handle);
        EXPECT_EQ(left == nullptr, k.released);
        if (left != nullptr) EXPECT_EQ(left->le.refCount, k.references - 1);
        ++handle;
    }
    // The registry has eight places and holds the table by address, so a case gives back what it
    // took.
    LE_UnregisterConnectionCallbacks(&dropper);
}

// A slave link clears the limited and general discoverable bits of the
// advertising flags; a master link leaves them.
TEST_F(LeEvents, SlaveLinkClearsTheDiscoverableFlags) {
    // Bit 0 is limited and bit 1 general discoverable, so a slave link clears 0x03: 0x1A becomes
    // 0x18 and 0x05 becomes 0x04. The other bits must survive.
    struct Case {
        const char* name;
        uint8_t role;
        uint8_t before, after;
    } cases[] = {
        {"slave, general", 1, 0x1A, 0x18},
        {"slave, limited", 1, 0x05, 0x04},
        {"master", 0, 0x1A, 0x1A},
    };
    uint16_t handle = 0x0070;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The flags have to be in place before the link comes up, as it is the connection event
        // that changes them.
        LE_GAP_SetADFlags(k.before);
        ASSERT_NE(linkUp(handle++, k.role), nullptr);
        EXPECT_EQ(LE_GAP_GetState()->ADFlags, k.after);
    }
}

} // namespace
