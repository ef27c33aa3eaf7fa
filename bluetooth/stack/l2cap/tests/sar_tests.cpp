// ACL receive: reassembly of fragments per connection, routing by CID,
// reassembly buffer sizing, connection release and the link events.
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
// The log since the running case began: a repeated run must not find an
// earlier run's lines.
size_t g_logStart = 0;
bool logHas(const std::string& needle) { return logText().find(needle, g_logStart) != std::string::npos; }

struct Received {
    uint16_t cid;
    Bytes data;
};
std::vector<Received> g_rx;

void fixedRx(ZB_HCI_CONNECTION*, const uint8_t* data, uint16_t length) {
    g_rx.push_back({0, Bytes(data, data + length)});
}
void dynamicRx(uint16_t cid, const uint8_t* data, uint16_t length) {
    g_rx.push_back({cid, Bytes(data, data + length)});
}
void groupRx(uint16_t psm, const uint8_t* data, uint16_t length) {
    g_rx.push_back({psm, Bytes(data, data + length)});
}

void noTimer(uint32_t) {}

// A frame: basic header (length, CID) then the payload bytes 0, 1, 2, ...
Bytes frame(uint16_t cid, uint16_t length, uint16_t announced) {
    Bytes out = {uint8_t(announced), uint8_t(announced >> 8), uint8_t(cid), uint8_t(cid >> 8)};
    for (uint16_t i = 0; i < length; ++i) out.push_back(uint8_t(i));
    return out;
}
Bytes frame(uint16_t cid, uint16_t length) { return frame(cid, length, length); }
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }
Bytes payload(uint16_t length) { return slice(frame(0, length), 4, 4 + length); }

class Sar : public ::testing::Test {
protected:
    void SetUp() override {
        g_rx.clear();
        g_logStart = logText().size();
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        const uint8_t a[6] = {0, 0x1B, 0xDC, 0, 0, 1};
        acl = ZB_HCI_AllocAclConnection(a, ZB_HCI_CONN_CONNECTED);
        ASSERT_NE(acl, nullptr);
        acl->acl.refCount = 1; // no idle timer business
        const uint8_t t[7] = {0, 0, 0x1B, 0xDC, 0, 0, 2};
        le = ZB_HCI_AllocLeConnection(t);
        ASSERT_NE(le, nullptr);
        ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_ATT, ZB_L2CAP_LINK_MASK_ACL | ZB_L2CAP_LINK_MASK_LE,
                                                  4, 5, &att, fixedRx),
                  ZB_OK);
    }
    void TearDown() override {
        ZB_HCI_ReleaseAllConnections();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
    }

    void rx(ZB_HCI_CONNECTION* c, uint8_t pb, const Bytes& b, uint8_t bc = 0) {
        HciEvent_AclDataPacketReceived(c, pb, bc, b.data(), uint16_t(b.size()));
    }

    // An open basic channel on `c` delivering to dynamicRx.
    ZB_L2CAP_CHANNEL* openChannel(ZB_HCI_CONNECTION* c, uint16_t inMtu = 672) {
        ZB_L2CAP_CHANNEL* ch = nullptr;
        EXPECT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, false), ZB_OK);
        if (ch == nullptr) return nullptr;
        ch->dynamicPart->connection = c;
        ch->dynamicPart->state = 4;
        ch->dynamicPart->inMtu = inMtu;
        ch->receiveCb = dynamicRx;
        return ch;
    }

    ZB_SAR_BUFFER* record(ZB_HCI_CONNECTION* c) { return ZB_Sar_GetReassembly(c, false); }

    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_HCI_CONNECTION* le = nullptr;
    ZB_L2CAP_CHANNEL* att = nullptr;
};

// ---- Reassembly --------------------------------------------------------------------

struct Fragment {
    uint8_t pb;
    Bytes bytes;
};
struct ReassemblyCase {
    const char* name;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> routedLengths; // frames reaching CID 0x0004, in order
    const char* logLine;                 // expected in the log, or null
    const char* absentLine;              // must not be in the log, or null
};

TEST_F(Sar, ReassemblesAndDropsFragmentsAsTheHeaderAnnounces) {
    const Bytes f48 = frame(ZB_L2CAP_CID_ATT, 48);
    const Bytes f40 = frame(ZB_L2CAP_CID_ATT, 40);
    const std::vector<ReassemblyCase> cases = {
        {"whole 48-byte payload fits a fresh record", {{2, f48}}, {48}, nullptr, nullptr},
        {"49 announced is dropped even when whole",
         {{2, frame(ZB_L2CAP_CID_ATT, 49)}},
         {},
         "Recv_FirstPacket, length in L2CAP header 49 exceeds buffer size 48",
         nullptr},
        {"header 1 + 3, then the payload", {{2, slice(f40, 0, 1)}, {1, slice(f40, 1, 4)}, {1, slice(f40, 4, 44)}},
         {40}, nullptr, nullptr},
        {"header 2 + 2 with the payload behind", {{0, slice(f40, 0, 2)}, {1, slice(f40, 2, 44)}}, {40}, nullptr,
         nullptr},
        {"payload in three pieces", {{2, slice(f40, 0, 10)}, {1, slice(f40, 10, 30)}, {1, slice(f40, 30, 44)}},
         {40}, nullptr, nullptr},
        {"continuation after a complete frame", {{2, f48}, {1, Bytes{1, 2, 3}}}, {48},
         "CONTINUE packet with no FIRST packet - discarding this CONTINUE packet", nullptr},
        {"continuation beyond the header's length leaves the record idle",
         {{2, slice(f40, 0, 30)}, {1, Bytes(20, 0xAA)}, {2, f48}},
         {48},
         "Received data 46 exceeds size in L2CAP header 40",
         "previous packet incomplete"},
        {"a new first fragment drops the unfinished frame", {{2, slice(f40, 0, 30)}, {2, f48}}, {48},
         "SAR: Rcvd FIRST packet, previous packet incomplete.  Discarding previous packet.", nullptr},
        {"more payload than announced in a first fragment", {{2, frame(ZB_L2CAP_CID_ATT, 5, 3)}}, {},
         "Packet size of 5 exceeds the payload length 3", nullptr},
        {"header completed by a continuation that announces too much",
         {{2, slice(frame(ZB_L2CAP_CID_ATT, 0, 60), 0, 2)}, {1, slice(frame(ZB_L2CAP_CID_ATT, 0, 60), 2, 4)}},
         {},
         "Length in L2CAP header 60 exceeds MTU 48",
         nullptr},
        {"header completed with more payload than announced",
         {{2, slice(frame(ZB_L2CAP_CID_ATT, 6, 4), 0, 3)}, {1, slice(frame(ZB_L2CAP_CID_ATT, 6, 4), 3, 10)}},
         {},
         "Packet size of 6 exceeds the expected payload length 4",
         nullptr},
        {"zero-length packet", {{2, Bytes{}}}, {},
         "SAR, HciEvent_AclDataPacketReceived received zero-length packet, ignoring", nullptr},
        {"packet boundary flag above 3", {{4, f48}}, {}, "Invalid packet boundary flag - dropping packet", nullptr},
    };
    for (const ReassemblyCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_rx.clear();
        record(acl)->received = 0;
        for (const Fragment& f : c.fragments) rx(acl, f.pb, f.bytes);
        ASSERT_EQ(g_rx.size(), c.routedLengths.size());
        for (size_t i = 0; i < g_rx.size(); ++i) {
            EXPECT_EQ(g_rx[i].data.size(), c.routedLengths[i]);
            EXPECT_EQ(g_rx[i].data, payload(c.routedLengths[i]));
        }
        if (c.logLine) EXPECT_TRUE(logHas(c.logLine)) << c.logLine;
        if (c.absentLine) EXPECT_FALSE(logHas(c.absentLine)) << c.absentLine;
        EXPECT_EQ(record(acl)->received, 0);
    }
}

TEST_F(Sar, FrameInOneFragmentIsRoutedFromThePacketItself) {
    const Bytes f = frame(ZB_L2CAP_CID_ATT, 20);
    const uint8_t* seen = nullptr;
    static const uint8_t* s_seen;
    s_seen = nullptr;
    att->fixedPart->receiveCb = [](ZB_HCI_CONNECTION*, const uint8_t* data, uint16_t) { s_seen = data; };
    rx(acl, 2, f);
    seen = s_seen;
    EXPECT_EQ(seen, f.data() + 4);
}

TEST_F(Sar, CompletePacketWithoutHeaderGoesToLeAudioEvenWhenBroadcast) {
    ZB_L2CAP_CHANNEL* audio = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_LE_AUDIO, ZB_L2CAP_LINK_MASK_LE, 4, 5, &audio, fixedRx),
              ZB_OK);
    const Bytes raw = {9, 8, 7, 6, 5};
    rx(le, ZB_SAR_PB_COMPLETE_NO_HEADER, raw, 1);
    ASSERT_EQ(g_rx.size(), 1u);
    EXPECT_EQ(g_rx[0].data, raw);
}

TEST_F(Sar, BroadcastFramesUseTheAclsOwnRecordOfConnectionlessSize) {
    uint16_t count = 0;
    ZB_L2CAP_GROUP_ENTRY* groups = ZB_GroupMan_GetTable(&count);
    ASSERT_NE(groups, nullptr);
    ASSERT_GT(count, 0);
    groups[0] = {0x1001, groupRx};
    // u16 PSM then 98 bytes: 100 bytes, more than a fresh record's 48.
    Bytes f = frame(ZB_L2CAP_CID_CONNECTIONLESS, 100);
    f[4] = 0x01;
    f[5] = 0x10;
    rx(acl, 2, slice(f, 0, 50), 1);
    EXPECT_EQ(record(acl)->received, 0) << "the point-to-point record is untouched";
    ZB_SAR_BUFFER* broadcast = ZB_Sar_GetReassembly(acl, true);
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(broadcast->bufferSize, 672);
    rx(acl, 1, slice(f, 50, f.size()), 1);
    ASSERT_EQ(g_rx.size(), 1u);
    EXPECT_EQ(g_rx[0].cid, 0x1001);
    EXPECT_EQ(g_rx[0].data, slice(f, 6, f.size()));
}

TEST_F(Sar, BroadcastFirstFragmentWithOnlyHeaderBytesStillReassembles) {
    uint16_t count = 0;
    ZB_GroupMan_GetTable(&count)[0] = {0x1001, groupRx};
    Bytes f = frame(ZB_L2CAP_CID_CONNECTIONLESS, 10);
    f[4] = 0x01;
    f[5] = 0x10;
    rx(acl, 2, slice(f, 0, 2), 1);
    rx(acl, 1, slice(f, 2, f.size()), 1);
    ASSERT_EQ(g_rx.size(), 1u);
    EXPECT_EQ(g_rx[0].data, slice(f, 6, f.size()));
}

TEST_F(Sar, BroadcastOnAnLeLinkIsRefused) {
    rx(le, 2, frame(ZB_L2CAP_CID_ATT, 4), 1);
    rx(le, 1, Bytes{1, 2}, 1);
    EXPECT_TRUE(g_rx.empty());
    EXPECT_TRUE(logHas("Braodcast packet on non-ACL handle 0x"));
    EXPECT_TRUE(logHas("CONTINUE packet with no FIRST packet"));
}

// ---- Routing -----------------------------------------------------------------------

TEST_F(Sar, RoutingDropsWhatHasNoOwner) {
    rx(acl, 2, frame(0x0000, 4));
    EXPECT_TRUE(logHas("(0) (status=ZB_STATUS_INTERNAL_ERROR)"));
    rx(acl, 2, frame(0x0140, 4));
    EXPECT_TRUE(logHas("Data received for invalid CID 320, ignoring packet"));
    ZB_L2CAP_CHANNEL* onLe = openChannel(le);
    ASSERT_NE(onLe, nullptr);
    rx(acl, 2, frame(onLe->cid, 4));
    EXPECT_TRUE(logHas("does not match stored handle"));
    EXPECT_TRUE(g_rx.empty());
}

TEST_F(Sar, DynamicChannelGetsItsFrameAndFcsIsCheckedAndRemoved) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    ASSERT_NE(ch, nullptr);
    rx(acl, 2, frame(ch->cid, 10));
    ASSERT_EQ(g_rx.size(), 1u);
    EXPECT_EQ(g_rx[0].cid, ch->cid);
    EXPECT_EQ(g_rx[0].data, payload(10));

    ch->dynamicPart->fcs = 1;
    g_rx.clear();
    Bytes f = frame(ch->cid, 12); // 10 bytes of data + FCS
    uint16_t fcs = 0;
    ASSERT_EQ(ZB_CRC16_Update(f.data(), 4 + 10, &fcs), ZB_OK);
    f[14] = uint8_t(fcs);
    f[15] = uint8_t(fcs >> 8);
    Bytes bad = f;
    bad[15] ^= 0x01;
    rx(acl, 2, bad);
    EXPECT_TRUE(g_rx.empty()) << "a wrong FCS is dropped";
    rx(acl, 2, f);
    ASSERT_EQ(g_rx.size(), 1u);
    EXPECT_EQ(g_rx[0].data, payload(10)) << "two bytes shorter";
    rx(acl, 2, frame(ch->cid, 1));
    EXPECT_EQ(g_rx.size(), 1u) << "too short to carry an FCS";
}

TEST_F(Sar, OperationsTableReachesTheReceivePathThroughHci) {
    const ZB_HCI_DATA_CALLBACKS* table = ZB_HCI_GetDataCallbacks();
    ASSERT_NE(table, nullptr);
    const Bytes f = frame(ZB_L2CAP_CID_ATT, 8);
    table->aclDataReceived(acl, 2, 0, f.data(), uint16_t(f.size()));
    ASSERT_EQ(g_rx.size(), 1u);

    const ZB_L2CAP_OPS* previous = nullptr;
    EXPECT_EQ(ZB_HCI_RegisterL2capOps(&ZB_L2CAP_Ops, &previous), ZB_OK);
    EXPECT_EQ(previous, &ZB_L2CAP_Ops);
    ZB_InitFlags_Unset(ZB_CONFIG_HCI);
    EXPECT_EQ(ZB_Sar_Init(), ZB_STATUS_NOT_INITIALIZED);
}

// ---- Reassembly size -------------------------------------------------------------------

TEST_F(Sar, SetMtuFollowsTheLargestIncomingMtu) {
    // Without the ATT channel, whose 672 would count.
    ASSERT_EQ(ZB_ChanMan_FreeChannel(att), ZB_OK);
    EXPECT_EQ(ZB_Sar_SetMTU(acl), ZB_OK);
    EXPECT_EQ(record(acl)->bufferSize, 48) << "no channel: unchanged";
    ZB_L2CAP_CHANNEL* ch = openChannel(acl, 100);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ZB_Sar_SetMTU(acl), ZB_OK);
    EXPECT_EQ(record(acl)->bufferSize, 100);
    EXPECT_EQ(ZB_Sar_SetMTU(nullptr), ZB_OK);

    // Growing keeps a frame in progress.
    const Bytes f = frame(ch->cid, 90);
    rx(acl, 2, slice(f, 0, 50));
    ch->dynamicPart->inMtu = 300;
    EXPECT_EQ(ZB_Sar_SetMTU(acl), ZB_OK);
    EXPECT_EQ(record(acl)->bufferSize, 300);
    rx(acl, 1, slice(f, 50, f.size()));
    ASSERT_EQ(g_rx.size(), 1u);
    EXPECT_EQ(g_rx[0].data, payload(90));

    // Shrinking below a frame in progress drops it and still takes the size.
    rx(acl, 2, frame(ch->cid, 200, 250));
    ch->dynamicPart->inMtu = 64;
    EXPECT_EQ(ZB_Sar_SetMTU(acl), ZB_OK);
    EXPECT_EQ(record(acl)->bufferSize, 64);
    EXPECT_EQ(record(acl)->received, 0);
    EXPECT_TRUE(logHas("dropping the current data (curRecvCount == 204, newBufsize=64)"));
}

// ---- Connection records -----------------------------------------------------------

std::vector<std::pair<uint16_t, ZB_STATUS>> g_completions;
void connectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    EXPECT_EQ(inMtu, 0);
    EXPECT_EQ(outMtu, 0);
    g_completions.push_back({cid, status});
}

TEST_F(Sar, LeReleaseFailsChannelsWaitingForPairing) {
    g_completions.clear();
    ASSERT_NE(le->le.pairingWaitQueue, nullptr);
    ZB_L2CAP_CHANNEL* a = nullptr;
    ZB_L2CAP_CHANNEL* b = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &a, true), ZB_OK);
    ASSERT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &b, true), ZB_OK);
    a->dynamicPart->connectCompleteCb = connectComplete;
    b->dynamicPart->connectCompleteCb = connectComplete;
    const uint16_t gone = 0x007F; // no record any more: skipped
    for (uint16_t cid : {a->cid, gone, b->cid}) ASSERT_NE(ZB_Queue_Enqueue(le->le.pairingWaitQueue, &cid, 2), nullptr);
    const std::vector<std::pair<uint16_t, ZB_STATUS>> expected = {{a->cid, ZB_STATUS_INVALID_HANDLE},
                                                                   {b->cid, ZB_STATUS_INVALID_HANDLE}};
    ZB_HCI_ReleaseConnection(le);
    le = nullptr;
    EXPECT_EQ(g_completions, expected);
}

TEST_F(Sar, RecordsAreMadePerKindAndFreedWithTheirBuffers) {
    EXPECT_EQ(record(acl)->bufferSize, ZB_SAR_INITIAL_BUFFER_SIZE);
    EXPECT_NE(record(acl)->buffer, nullptr);
    EXPECT_EQ(ZB_Sar_GetReassembly(acl, true), nullptr) << "broadcast record comes with the first frame";
    ZB_HCI_CONNECTION* other = ZB_HCI_AllocOtherConnection(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(record(other), nullptr);
    ZB_HCI_ReleaseConnection(other);
    EXPECT_EQ(ZB_Sar_AllocReassemblyBuffer(nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // Leak checking covers the broadcast record freed with the ACL.
    rx(acl, 2, frame(ZB_L2CAP_CID_CONNECTIONLESS, 20, 30), 1);
    EXPECT_NE(ZB_Sar_GetReassembly(acl, true), nullptr);
}

// ---- Flush and link events ---------------------------------------------------------

std::vector<uint16_t> g_flushed;
void flushed(uint16_t cid) { g_flushed.push_back(cid); }

TEST_F(Sar, FlushPokesOpenChannelsWithFiniteFlushTimeoutOnThatLink) {
    g_flushed.clear();
    ZB_L2CAP_CHANNEL* finite = openChannel(acl);
    ZB_L2CAP_CHANNEL* infinite = openChannel(acl);
    ZB_L2CAP_CHANNEL* closed = openChannel(acl);
    ZB_L2CAP_CHANNEL* elsewhere = openChannel(le);
    ASSERT_TRUE(finite && infinite && closed && elsewhere);
    for (ZB_L2CAP_CHANNEL* c : {finite, closed, elsewhere}) c->dynamicPart->outFlushTimeout = 100;
    infinite->dynamicPart->outFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    closed->dynamicPart->state = 3;
    for (ZB_L2CAP_CHANNEL* c : {finite, infinite, closed, elsewhere}) c->flushCallback = flushed;
    ASSERT_TRUE(ZB_ChanMan_HasFiniteFlushTimeout(finite));
    ZB_Sar_FlushOccurred(acl);
    EXPECT_EQ(g_flushed, std::vector<uint16_t>{finite->cid});
    EXPECT_EQ(finite->flushCount, 1u);
    EXPECT_EQ(infinite->flushCount + closed->flushCount + elsewhere->flushCount, 0u);
}

TEST_F(Sar, LinkEventsTrackEncryptionAndRejectWrongKinds) {
    ZB_Sar_EncryptionChange(ZB_OK, acl, 1);
    EXPECT_EQ(acl->acl.encryption, 1);
    ZB_Sar_EncryptionChange(ZB_OK, acl, 0);
    EXPECT_EQ(acl->acl.encryption, 0);
    ZB_Sar_LeSecurityChange(le, ZB_OK, 1, nullptr);
    ZB_Sar_PolicyReleased(acl);
    ZB_Sar_ModeChange(ZB_OK, acl, 2, 800);
    EXPECT_FALSE(logHas("Invalid connection type."));
    EXPECT_FALSE(logHas("Received mode change for non ACL connection handle."));
    ZB_Sar_EncryptionChange(ZB_OK, nullptr, 1);
    ZB_Sar_ModeChange(ZB_OK, le, 2, 800);
    EXPECT_TRUE(logHas("Invalid connection type."));
    EXPECT_TRUE(logHas("Received mode change for non ACL connection handle."));
}

TEST_F(Sar, EveryPacketMarksTheAclActive) {
    acl->acl.active = 0;
    rx(acl, 4, frame(ZB_L2CAP_CID_ATT, 2));
    EXPECT_EQ(acl->acl.active, 1) << "even a dropped packet";
}

} // namespace
