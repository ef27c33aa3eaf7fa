// AVDTP on one stack: L2CAP initialised without links, signalling records
// attached to CIDs without channels, what the module sends caught at the
// packet tap, what a peer sends fed to the receive handler.
#include "bluetooth/stack/profiles/avdtp/avdtp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/tests/l2cap_open_channel.h"
#include "bluetooth/stack/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every signalling record in these tests is attached with this address; the two records of the
// fragmentation test differ only in CID and handle.
constexpr uint8_t kAddress[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
constexpr uint16_t kCid = 0x0041;

// The packet is copied, so a test can compare it after the tap has returned. The CID is kept too,
// but sent() hands out the bytes alone.
struct Sent {
    uint16_t cid;
    Bytes bytes;
};
std::vector<Sent> g_sent;
std::vector<std::string> g_events;
// Test time in milliseconds. It is not reset between tests and moves only through pump(), so a
// test can rely on the time that passes but not on an absolute value.
uint64_t g_nowMs = 0;

// Splits the test time into the two fields of ZB_Time: 1500 ms becomes 1 second and 500
// milliseconds. As time stands still between pumps, a time-out fires on an exact tick.
void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(g_nowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(g_nowMs % 1000);
}

// ZB_OK tells the module that the packet was taken, so it carries on as if L2CAP had accepted the
// write.
ZB_STATUS tap(uint16_t cid, const uint8_t* packet, uint16_t length) {
    g_sent.push_back({cid, Bytes(packet, packet + length)});
    return ZB_OK;
}

// Numbers go through here because adding a uint8_t directly to a std::string would append a
// character and not its digits.
std::string n(unsigned v) { return std::to_string(v); }
void ev(const std::string& e) { g_events.push_back(e); }

// The initialisers are matched to the members by position, so their order must follow the
// structure. Each recording callback writes one line, a name and then its numbers separated by
// spaces, and the tests compare these lines as text. The slots given as nullptr are ones
// AVDTP_Register accepts as missing.
const ZB_AVDTP_CALLBACKS kCallbacks = {
    [](const uint8_t*, uint16_t h) { ev("connect-ind " + n(h)); },
    [](const uint8_t*, uint16_t h, ZB_STATUS s) { ev("connect-cfm " + n(h) + " " + n(s)); },
    [](const uint8_t*, uint16_t h, ZB_STATUS r) { ev("disconnect-ind " + n(h) + " " + n(r)); },
    [](uint8_t l, uint16_t h, const ZB_AVDTP_DISCOVER_ENTRY* e, uint8_t count, uint8_t error) {
        // Each entry becomes seid:inUse:tsep, so a free SEID 1 with tsep 1 reads " 1:0:1".
        std::string list;
        for (uint8_t i = 0; i < count; ++i) list += " " + n(e[i].seid) + ":" + n(e[i].inUse) + ":" + n(e[i].tsep);
        ev("discover-cfm " + n(l) + " " + n(h) + " " + n(error) + list);
    },
    [](uint8_t l, uint16_t h, uint8_t seid, const ZB_AVDTP_CAP*, uint8_t count, uint8_t error) {
        ev("getcaps-cfm " + n(l) + " " + n(h) + " " + n(seid) + " " + n(count) + " " + n(error));
    },
    [](uint8_t l, uint16_t h, uint8_t local, uint8_t remote, uint16_t s, const ZB_AVDTP_CAP* c, uint8_t count) {
        // Each capability becomes category/length, for example " 7/38" for a codec entry with 38
        // data bytes. The fragmentation test cuts out the part after the last space, so this list
        // has to stay at the end of the line.
        std::string lengths;
        for (uint8_t i = 0; i < count; ++i) lengths += " " + n(c[i].category) + "/" + n(c[i].third);
        ev("setconfig-ind " + n(l) + " " + n(h) + " " + n(local) + " " + n(remote) + " " + n(s) + lengths);
    },
    [](uint8_t l, uint16_t s, uint8_t cat, uint8_t error) { ev("setconfig-cfm " + n(l) + " " + n(s) + " " + n(cat) + " " + n(error)); },
    [](uint8_t, uint16_t, const ZB_AVDTP_CAP*, uint8_t, uint8_t) {},
    [](uint8_t l, uint16_t s, uint16_t mtu, uint8_t error) { ev("open-cfm " + n(l) + " " + n(s) + " " + n(mtu) + " " + n(error)); },
    [](uint8_t l, uint16_t s) { ev("open-ind " + n(l) + " " + n(s)); },
    [](uint8_t l, uint16_t s) { ev("close-ind " + n(l) + " " + n(s)); },
    [](uint8_t l, uint16_t s, uint8_t error) { ev("close-cfm " + n(l) + " " + n(s) + " " + n(error)); },
    [](uint8_t l, const uint16_t*, uint8_t count) { ev("start-ind " + n(l) + " " + n(count)); },
    [](uint8_t l, const uint16_t*, uint8_t count, uint16_t failed, uint8_t error) {
        ev("start-cfm " + n(l) + " " + n(count) + " " + n(failed) + " " + n(error));
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](uint8_t l, uint16_t s) { ev("abort-ind " + n(l) + " " + n(s)); },
    [](uint8_t l, uint16_t s, uint8_t error) { ev("abort-cfm " + n(l) + " " + n(s) + " " + n(error)); },
    [](uint16_t s, uint16_t seq, uint32_t ts, const uint8_t*, uint16_t length, uint8_t pt, uint8_t marker, uint8_t error) {
        // An error is the last number; a packet that could not be read is reported with zeros in
        // the other fields after the stream.
        ev("media " + n(s) + " " + n(seq) + " " + n(ts) + " " + n(length) + " " + n(pt) + " " + n(marker) + " " + n(error));
    },
    [] {},
    nullptr,
    nullptr,
    nullptr,
};

// An SBC endpoint's capabilities: media transport, codec, delay reporting.
struct Endpoint {
    uint8_t codec[4] = {0x2F, 0xFF, 0x02, 0x35};
    // The members are category, first, second, third and data. The codec entry points into this
    // same object, so a copied Endpoint would still refer to the codec bytes of the one it was
    // copied from. Tests that pass a count of 2 leave out delay reporting.
    ZB_AVDTP_CAP caps[3] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                            {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, codec},
                            {ZB_AVDTP_CAT_DELAY_REPORTING, 0, 0, 0, nullptr}};
};

// Each test starts with the module registered, one source endpoint and one signalling record on
// kCid. A test feeds peer bytes through receive() and then looks at both sides: sent() for what
// went to the peer, events() for what the application was told.
class Avdtp : public ::testing::Test {
protected:
    // The clock and the tap are in place before the module is registered, so everything it does
    // runs on test time and is caught. An ASSERT inside registerModule only leaves that function,
    // which is why the call is wrapped to stop the test as well.
    void SetUp() override {
        g_sent.clear();
        g_events.clear();
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(nullptr), ZB_OK);
        ZB_AVDTP_SetPacketTapForTesting(tap);
        ASSERT_NO_FATAL_FAILURE(registerModule(true));
    }
    // The endpoints go first, because AVDTP_Deregister refuses with ZB_STATUS_STILL_REGISTERED
    // while one is left. Results are ignored: most SEIDs were not registered, and some tests have
    // taken the module down already.
    void TearDown() override {
        for (uint8_t seid = 1; seid < 63; ++seid) AVDTP_DeregisterEndpoint(seid);
        AVDTP_Deregister();
        ZB_AVDTP_SetPacketTapForTesting(nullptr);
        ZB_L2CAP_Shutdown();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }

    // The endpoint is a source (second argument 0) that accepts one remote, and the peer MTU is
    // 48, the number the fragment sizes are worked out from. With autoRespond the module answers
    // OPEN and START itself; without it the application has to.
    void registerModule(bool autoRespond) {
        ASSERT_EQ(AVDTP_Register(&kCallbacks, autoRespond, nullptr, nullptr), ZB_OK);
        ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 0, source_.caps, 3, 1, &seid_), ZB_OK);
        ASSERT_EQ(ZB_AVDTP_AttachSignallingForTesting(kCid, kAddress, 48, &handle_), ZB_OK);
    }

    // Runs what is due on the dispatcher (write completions among it).
    void pump(uint32_t ticks = 0) {
        // One tick is 100 ms, so pump(99) moves the time by 9.9 seconds. pump() without an
        // argument runs work but lets no time pass.
        g_nowMs += uint64_t(ticks) * 100;
        // Many rounds, so that work posted by other work also gets its turn before the test looks
        // at the result.
        for (int i = 0; i < 100; ++i) ZB_Dispatch_Run();
    }
    // The pump afterwards means that deferred answers and confirmations have already happened when
    // this returns.
    void receive(const Bytes& bytes, uint16_t cid = kCid) {
        ZB_AVDTP_SignalingRecvIndForTesting(cid, bytes.data(), uint16_t(bytes.size()));
        pump();
    }
    // The packets sent since the last call.
    std::vector<Bytes> sent() {
        // Pumping first lets packets that wait for an earlier write to complete go out too. The
        // list is emptied, so a bare sent() serves to discard what a setup step has sent.
        pump();
        std::vector<Bytes> out;
        for (const Sent& s : g_sent) out.push_back(s.bytes);
        g_sent.clear();
        return out;
    }
    // Unlike sent(), this does not run the dispatcher: it returns only what has been reported so
    // far and empties the list. The abort test depends on that difference.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        out.swap(g_events);
        return out;
    }

    // A stream of the peer's SEID 7 on our endpoint, configured by the peer
    // and accepted; its handle.
    uint16_t configuredByPeer() {
        // A SET_CONFIGURATION command with label 1: our SEID and the peer's, each shifted left by
        // two, then media transport without data and a codec entry of length 6, which is two type
        // bytes and four codec bytes.
        receive({0x10, 0x03, uint8_t(seid_ << 2), 7 << 2, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35});
        const std::vector<std::string> e = events();
        EXPECT_EQ(e.size(), 1u);
        // The handle is assumed and not read from the event. It holds only while this is the first
        // stream of a freshly registered module, so call this before anything else creates a
        // stream.
        const uint16_t stream = 1;
        // Label 1 is the one of the command above; category 0 and error 0 accept it. The answer
        // this sends is then discarded.
        EXPECT_EQ(AVDTP_SetConfigRsp(stream, 1, 0, 0), ZB_OK);
        sent();
        return stream;
    }

    Endpoint source_;
    uint8_t seid_ = 0;
    uint16_t handle_ = 0;
};

// ---- Capabilities -----------------------------------------------------------------------------

TEST(AvdtpCaps, ParseCapsFollowsTheLengthRules) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint8_t error;
        uint8_t count;
    };
    // Each entry is a category octet, a length (LOSC) and that many bytes. Input that ends too
    // early gives 0x11, a length that does not suit its category gives 0x18. A repeated category
    // counts once: in the second case 01 00 appears twice and, with the codec, makes a count of 2.
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"two media transports and a codec", {0x01, 0x00, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, 0, 2},
        {"recovery of LOSC 3", {0x03, 0x03, 0x01, 0x02, 0x03}, 0, 1},
        {"recovery of LOSC 2", {0x03, 0x02, 0x01, 0x02}, 0x18, 0},
        {"a codec cut short", {0x07, 0x06, 0x00, 0x00, 0x21}, 0x11, 0},
        {"a LOSC without its byte", {0x01}, 0x11, 0},
        {"media transport with a byte", {0x01, 0x01, 0x00}, 0x18, 0},
        {"delay reporting with a byte", {0x08, 0x01, 0x00}, 0x18, 0},
        {"content protection of LOSC 1", {0x04, 0x01, 0x02}, 0x18, 0},
        {"content protection without data", {0x04, 0x02, 0x02, 0x00}, 0, 1},
        {"header compression of LOSC 2", {0x05, 0x02, 0x80, 0x00}, 0x18, 0},
        {"multiplexing of LOSC 0", {0x06, 0x00}, 0x18, 0},
        {"a category above 8 with data", {0x09, 0x03, 0x01, 0x02, 0x03}, 0, 1},
        {"category 0 of LOSC 0, twice", {0x00, 0x00, 0x00, 0x00}, 0, 1},
    };
    for (const Case& c : cases) {
        ZB_AVDTP_READER reader = ZB_AVDTP_Reader(c.bytes.data(), uint16_t(c.bytes.size()));
        // Both outputs start with values the parser must overwrite, so an error path that left
        // them untouched would show up as a pointer of 1 or a count of 99.
        ZB_AVDTP_CAP* caps = reinterpret_cast<ZB_AVDTP_CAP*>(1);
        uint8_t count = 99;
        EXPECT_EQ(ZB_AVDTP_ParseCaps(&reader, &caps, &count), c.error) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        if (c.error != 0) EXPECT_EQ(caps, nullptr) << c.what;
        // Runs for the failing cases too, where it is given the null pointer and the count of 0
        // that an error leaves.
        ZB_AVDTP_FreeCaps(caps, count);
    }
}

// The last argument of ZB_AVDTP_EncodeCaps decides whether categories from delay reporting (8)
// upwards are written. The size function counts the full form, so it matches only an encoding made
// with true.
TEST(AvdtpCaps, EncodingKeepsDelayReportingAndHighCategoriesOnlyInFull) {
    uint8_t codec[4] = {0x21, 0x15, 0x02, 0x35};
    uint8_t high[2] = {0xAA, 0xBB};
    // The meaning of third depends on the category: for the codec and category 9 it is the length
    // of data, for recovery it is the third value byte itself and data stays null.
    const ZB_AVDTP_CAP caps[] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                                 {ZB_AVDTP_CAT_RECOVERY, 1, 2, 3, nullptr},
                                 {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, codec},
                                 {ZB_AVDTP_CAT_DELAY_REPORTING, 0, 0, 0, nullptr},
                                 {9, 0, 0, 2, high}};
    uint8_t buffer[64];
    ZB_AVDTP_WRITER w = ZB_AVDTP_Writer(buffer, sizeof buffer);
    ZB_AVDTP_EncodeCaps(&w, caps, 5, false);
    EXPECT_EQ(Bytes(buffer, buffer + w.pos),
              (Bytes{0x01, 0x00, 0x03, 0x03, 1, 2, 3, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}));
    w = ZB_AVDTP_Writer(buffer, sizeof buffer);
    ZB_AVDTP_EncodeCaps(&w, caps, 5, true);
    EXPECT_EQ(w.pos, ZB_AVDTP_CapsEncodedSize(caps, 5));
    // The short form takes 15 bytes: 2 for media transport, 5 for recovery and 8 for the codec.
    // The full form begins with the same 15 and adds 2 for delay reporting and 4 for category 9.
    EXPECT_EQ(Bytes(buffer + 15, buffer + w.pos), (Bytes{0x08, 0x00, 0x09, 0x02, 0xAA, 0xBB}));
    // What was written parses back to the same five.
    ZB_AVDTP_READER r = ZB_AVDTP_Reader(buffer, w.pos);
    ZB_AVDTP_CAP* parsed = nullptr;
    uint8_t count = 0;
    ASSERT_EQ(ZB_AVDTP_ParseCaps(&r, &parsed, &count), 0);
    ASSERT_EQ(count, 5);
    // The length on the wire was 6; the two type bytes go into first and second, which leaves four
    // bytes of data.
    EXPECT_EQ(parsed[2].third, 4);
    EXPECT_EQ(parsed[2].data[0], 0x21);
    EXPECT_EQ(parsed[1].third, 3);
    ZB_AVDTP_FreeCaps(parsed, count);
    // A writer too small is marked and never written past.
    w = ZB_AVDTP_Writer(buffer, 4);
    // Media transport fits with 2 bytes, but recovery needs 5 and only 2 are left. The caller
    // learns of it from the bad flag, since the function is used here without a result.
    ZB_AVDTP_EncodeCaps(&w, caps, 5, true);
    EXPECT_TRUE(w.bad);
    EXPECT_LE(w.pos, 4);
}

// The result holds the configured entries whose category is not updated, followed by the new
// entries in their own order. Recovery and the codec are replaced, so 2 new and 3 old entries give
// 3 and not 5.
TEST(AvdtpCaps, MergeKeepsTheConfiguredEntriesTheNewOnesDoNotReplace) {
    uint8_t oldCodec[1] = {0x21};
    uint8_t newCodec[1] = {0x11};
    const ZB_AVDTP_CAP configured[] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                                       {ZB_AVDTP_CAT_MEDIA_CODEC, 0, 0, 1, oldCodec},
                                       {ZB_AVDTP_CAT_RECOVERY, 1, 2, 3, nullptr}};
    const ZB_AVDTP_CAP updated[] = {{ZB_AVDTP_CAT_RECOVERY, 4, 5, 6, nullptr},
                                    {ZB_AVDTP_CAT_MEDIA_CODEC, 0, 0, 1, newCodec}};
    ZB_AVDTP_CAP* merged = nullptr;
    uint8_t count = 0;
    ASSERT_EQ(ZB_AVDTP_MergeCaps(updated, 2, configured, 3, &merged, &count), ZB_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(merged[0].category, ZB_AVDTP_CAT_MEDIA_TRANSPORT);
    EXPECT_EQ(merged[1].category, ZB_AVDTP_CAT_RECOVERY);
    EXPECT_EQ(merged[1].first, 4);
    EXPECT_EQ(merged[2].category, ZB_AVDTP_CAT_MEDIA_CODEC);
    EXPECT_EQ(merged[2].data[0], 0x11);
    // The merged array has its own data, so it can be freed although both inputs are arrays on the
    // stack.
    EXPECT_NE(merged[2].data, newCodec) << "deep copied";
    ZB_AVDTP_FreeCaps(merged, count);
}

// ---- Registration and endpoints -------------------------------------------------------------------

TEST_F(Avdtp, SeidsComeFromTheNextCandidateAndTheTableIsBounded) {
    // Six more on top of the fixture's endpoint. One is deregistered on the way, so after the loop
    // SEIDs 2 to 7 are in use and the table is full with six endpoints.
    Endpoint more[6];
    uint8_t seid = 0;
    ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 1, more[0].caps, 2, 1, &seid), ZB_OK);
    EXPECT_EQ(seid, 2);
    ASSERT_EQ(AVDTP_DeregisterEndpoint(1), ZB_OK);
    ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 1, more[1].caps, 2, 1, &seid), ZB_OK);
    EXPECT_EQ(seid, 3) << "not 1: the candidate moved on";
    for (int i = 2; i < 6; ++i) ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 1, more[i].caps, 2, 1, &seid), ZB_OK);
    EXPECT_EQ(AVDTP_RegisterMultipoint(0x00, 1, more[0].caps, 2, 1, &seid), ZB_STATUS_NO_RESOURCES) << "a seventh";
    // The table is still full here, so this result also shows that the parameters are checked
    // before a free place is looked for.
    EXPECT_EQ(AVDTP_RegisterMultipoint(0x00, 1, nullptr, 2, 1, &seid), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(AVDTP_DeregisterEndpoint(40), ZB_STATUS_NOT_FOUND);
    // Refused as long as endpoints exist, and the module stays up. The loop below removes them,
    // after which the same call succeeds once and then reports that there is nothing to take down.
    EXPECT_EQ(AVDTP_Deregister(), ZB_STATUS_STILL_REGISTERED);
    for (uint8_t s = 1; s < 63; ++s) AVDTP_DeregisterEndpoint(s);
    EXPECT_EQ(AVDTP_Deregister(), ZB_OK);
    EXPECT_EQ(AVDTP_Deregister(), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(AVDTP_RegisterMultipoint(0x00, 1, more[0].caps, 2, 1, &seid), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(AVDTP_Discover(1, nullptr), ZB_STATUS_INVALID_STATE);
    // Channel parameters with an incoming MTU of 0 leave nothing registered.
    ZB_L2CAP_CONNECT_PARAMS zero{};
    EXPECT_EQ(AVDTP_Register(&kCallbacks, false, &zero, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // This answer is the proof that the failed registration left no module behind.
    EXPECT_EQ(AVDTP_Deregister(), ZB_STATUS_INVALID_STATE);
    ZB_AVDTP_CALLBACKS missing = kCallbacks;
    // A callback the module requires is taken away; kCallbacks itself passes with its own null
    // slots.
    missing.abortCfm = nullptr;
    EXPECT_EQ(AVDTP_Register(&missing, false, nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

// ---- The message layer --------------------------------------------------------------------------

TEST_F(Avdtp, MessagesAreCutToThePeersMtu) {
    struct Case {
        uint8_t codecLength; // the SET_CONFIGURATION is 8 bytes more
        std::vector<size_t> packets;
        std::vector<uint8_t> types;
    };
    // After its two-byte header, 38 codec bytes make 44 bytes of message, sent as a single packet
    // of 46. With 39 there are 45, which fill the start packet behind its three-byte header and
    // leave the end packet only its header. With 92 the 98 bytes split into 45, 47 and 6, giving
    // packets of 48, 48 and 7.
    const Case cases[] = {
        {38, {46}, {0}},
        {39, {48, 1}, {1, 3}},
        {92, {48, 48, 7}, {1, 2, 3}},
    };
    // The module plays both sides: the source configures a peer over kCid, and the captured
    // packets are fed back on 0x0042, where this sink is the endpoint being configured.
    Endpoint sink;
    uint8_t sinkSeid = 0;
    ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 1, sink.caps, 2, 1, &sinkSeid), ZB_OK);
    uint16_t other = 0;
    ASSERT_EQ(ZB_AVDTP_AttachSignallingForTesting(0x0042, kAddress, 48, &other), ZB_OK);
    for (const Case& c : cases) {
        uint8_t data[92] = {};
        for (uint8_t i = 0; i < c.codecLength; ++i) data[i] = uint8_t(i + 1);
        const ZB_AVDTP_CAP caps[] = {{ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0xFF, c.codecLength, data}};
        uint8_t label = 0;
        uint16_t stream = 0;
        ASSERT_EQ(AVDTP_SetConfig(handle_, 5, seid_, caps, 1, &label, &stream), ZB_OK);
        const std::vector<Bytes> packets = sent();
        ASSERT_EQ(packets.size(), c.packets.size()) << int(c.codecLength);
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].size(), c.packets[i]) << int(c.codecLength) << " packet " << i;
            // Bits 2 and 3 of the first octet give the packet type: 0 single, 1 start, 2 continue,
            // 3 end. The high four bits carry the label, which is the same in all packets of a
            // message.
            EXPECT_EQ((packets[i][0] >> 2) & 3, c.types[i]) << int(c.codecLength) << " packet " << i;
            EXPECT_EQ(packets[i][0] >> 4, label);
        }
        if (packets.size() > 1) EXPECT_EQ(packets[0][1], packets.size()) << "the start packet's count";
        // The peer's side puts them together again: a configuration of our
        // sink with the same codec bytes.
        for (Bytes p : packets) {
            // The command was addressed to SEID 5, which is not registered here, so the copy is
            // readdressed to the sink. In a single packet the SEID follows the header and the
            // signal identifier, at offset 2.
            if (p.size() > 2 && (p[0] & 0x0C) == 0) {
                p[2] = uint8_t(sinkSeid << 2);
            } else if ((p[0] & 0x0C) == 0x04) {
                // The start packet has the packet count between the header and the signal
                // identifier, which moves the SEID to offset 3. Continue and end packets hold no
                // SEID and pass unchanged.
                p[3] = uint8_t(sinkSeid << 2);
            }
            receive(p, 0x0042);
        }
        const std::vector<std::string> e = events();
        ASSERT_EQ(e.size(), 1u) << int(c.codecLength);
        // The codec length in the event is that of the reassembled message, so a byte lost or
        // added at a packet border would change it.
        EXPECT_EQ(e[0].substr(e[0].rfind(' ') + 1), "7/" + std::to_string(c.codecLength));
        EXPECT_FALSE(ZB_AVDTP_ReassemblingForTesting(0x0042));
        // Both configurations refused, so the next case starts clean.
        receive({uint8_t(label << 4 | 3), 0x03, 0x00, 0x29});
        EXPECT_EQ(events(), std::vector<std::string>{"setconfig-cfm " + std::to_string(label) + " " + std::to_string(stream) + " 0 41"});
        ASSERT_EQ(AVDTP_SetConfigRsp(2, 1, 0, 0x29), ZB_OK);
        sent();
    }
}

// The label has four bits. Each round uses two, one for the accepted command and one for the
// refused one, and the extra increment makes 9 rounds out of 17, which gives the 18 labels
// expected below.
TEST_F(Avdtp, LabelsRunOneToFifteenThenZeroAndOneCommandIsOutstanding) {
    std::vector<unsigned> labels;
    for (int i = 0; i < 17; ++i) {
        uint8_t label = 99;
        ASSERT_EQ(AVDTP_Discover(handle_, &label), ZB_OK);
        labels.push_back(label);
        uint8_t busy = 99;
        EXPECT_EQ(AVDTP_Discover(handle_, &busy), ZB_BUSY_FAIL);
        // The modulo covers the wrap: after label 15 the refused command gets 0.
        EXPECT_EQ(busy, (label + 1) % 16) << "the refused command still took its label";
        // The peer answers (no entries: no confirmation).
        receive({uint8_t(label << 4 | 2), 0x01});
        ++i; // the refused command's label counts
        labels.push_back(busy);
    }
    const std::vector<unsigned> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2};
    EXPECT_EQ(labels, expected);
    EXPECT_TRUE(events().empty());
}

// The limit is 10 seconds. After 99 ticks nothing has been reported, and the hundredth brings the
// confirmation with count 0 and error 255.
TEST_F(Avdtp, AnUnansweredCommandIsConfirmedWithTheTimeOutError) {
    uint8_t label = 0;
    ASSERT_EQ(AVDTP_GetCap(handle_, 4, &label), ZB_OK);
    pump(99);
    EXPECT_TRUE(events().empty());
    pump(1);
    EXPECT_EQ(events(), std::vector<std::string>{"getcaps-cfm " + n(label) + " " + n(handle_) + " 4 0 255"});
    // Answered with a reject of error 0: reported as 0x18.
    ASSERT_EQ(AVDTP_GetCap(handle_, 4, &label), ZB_OK);
    // An error of 0 would look like success to the application, so the confirmation carries 24
    // (0x18) in its place.
    receive({uint8_t(label << 4 | 3), 0x02, 0x00});
    EXPECT_EQ(events(), std::vector<std::string>{"getcaps-cfm " + n(label) + " " + n(handle_) + " 4 0 24"});
    // A general reject: no confirmation, and the timer is gone.
    ASSERT_EQ(AVDTP_GetCap(handle_, 4, &label), ZB_OK);
    receive({uint8_t(label << 4 | 1), 0x02});
    // 200 ticks are 20 seconds, twice the limit, so a timer left running would have reported by
    // now.
    pump(200);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(AVDTP_Discover(handle_, nullptr), ZB_OK) << "nothing outstanding any more";
}

TEST_F(Avdtp, BrokenFragmentsAreDroppedWithoutReassemblyLeft) {
    // The first octet is label, packet type and message type: 0x14 is a start with label 1, 0x18 a
    // continue, 0x1C an end, and 0x28 a continue with label 2.
    const std::vector<Bytes> sequences[] = {
        {{0x14, 0x00, 0x02, 0x04}},                            // start announcing 0 fragments
        {{0x14, 0x02, 0x02, 0x04}, {0x28, 0x01}},              // a continue with a foreign label
        {{0x14, 0x03, 0x02, 0x04}, {0x1C, 0x01}},              // an end before the continue
        {{0x14, 0x02, 0x02, 0x04}, {0x1C, 0x01, 0x02, 0x03, 0x04, 0x05}},  // more than announced
        {{0x18, 0x01}},                                        // a continue out of nowhere
    };
    for (const auto& sequence : sequences) {
        for (const Bytes& p : sequence) receive(p);
        EXPECT_FALSE(ZB_AVDTP_ReassemblingForTesting(kCid));
        // The message is dropped silently; the peer gets no reject for it.
        EXPECT_TRUE(sent().empty());
    }
    // A whole message in three packets is still answered.
    receive({0x54, 0x03, 0x02});
    // A continue packet with nothing after its header is valid and counts as one of the three
    // announced.
    receive({0x58});
    receive({0x5C, uint8_t(9 << 2)});
    // The parts join to a GET_CAPABILITIES for SEID 9. No such endpoint exists, so the answer is a
    // reject with label 5 and error 0x12, which shows that the message arrived whole.
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x53, 0x02, 0x12})});
}

// ---- Procedures ---------------------------------------------------------------------------------

TEST_F(Avdtp, DiscoverAndCapabilitiesAreAnsweredFromTheEndpointTable) {
    Endpoint sink;
    uint8_t sinkSeid = 0;
    ASSERT_EQ(AVDTP_RegisterMultipoint(0x10, 1, sink.caps, 2, 2, &sinkSeid), ZB_OK);
    configuredByPeer(); // our source (maximum remotes 1) is in use now
    receive({0x20, 0x01});
    // Two bytes per endpoint. The first is the SEID shifted left by two, with bit 1 set when in
    // use: SEID 1 in use gives 0x06. The second joins the 0x10 given at registration with 0x08 for
    // a sink, so 0x18.
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x22, 0x01, uint8_t(seid_ << 2 | 2), 0x00, uint8_t(sinkSeid << 2), 0x18})});
    // Announced at 44.1 kHz until the channel's bitmap says otherwise.
    receive({0x30, 0x02, uint8_t(sinkSeid << 2)});
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x32, 0x02, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x2F, 0xFF, 0x02, 0x35})});
    ASSERT_EQ(ZB_AVDTP_Disable48KHz(handle_, 0), ZB_OK);
    receive({0x40, 0x02, uint8_t(sinkSeid << 2)});
    // Only the high four bits of the first codec byte change, from 0x2F to 0x1F; the other codec
    // bytes stay as registered.
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x42, 0x02, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x1F, 0xFF, 0x02, 0x35})});
    EXPECT_EQ(ZB_AVDTP_Disable48KHz(3, 0), ZB_STATUS_NOT_FOUND);
    // A peer's DISCOVER answer of five bytes gives two entries.
    uint8_t label = 0;
    ASSERT_EQ(AVDTP_Discover(handle_, &label), ZB_OK);
    sent();
    // The pairs are 04 08 and 0A 00; the odd byte FF at the end is ignored. 0x04 is SEID 1 and
    // free, 0x0A is SEID 2 with the in-use bit, and bit 3 of the second byte gives tsep 1 for the
    // first entry and 0 for the other.
    receive({uint8_t(label << 4 | 2), 0x01, 0x04, 0x08, 0x0A, 0x00, 0xFF});
    EXPECT_EQ(events(), std::vector<std::string>{"discover-cfm " + n(label) + " " + n(handle_) + " 0 1:0:1 2:1:0"});
}

TEST_F(Avdtp, SetConfigurationFromThePeerIsCheckedBeforeTheApplicationHearsOfIt) {
    const uint8_t s = uint8_t(seid_ << 2);
    struct Case {
        const char* what;
        Bytes command;
        Bytes answer;
    };
    // A reject carries the category, 0 here, and then the error. Truncated capabilities are
    // answered with 0x23, although ZB_AVDTP_ParseCaps reports 0x11 for an entry cut short, while
    // its 0x18 for a wrong length goes out unchanged.
    const Case cases[] = {
        {"an unknown SEID", {0x10, 0x03, 9 << 2, 0x04, 0x01, 0x00}, {0x13, 0x03, 0x00, 0x12}},
        {"capabilities cut short", {0x20, 0x03, s, 0x04, 0x07, 0x06, 0x00}, {0x23, 0x03, 0x00, 0x23}},
        {"a wrong length", {0x30, 0x03, s, 0x04, 0x01, 0x01, 0x00}, {0x33, 0x03, 0x00, 0x18}},
    };
    for (const Case& c : cases) {
        receive(c.command);
        EXPECT_EQ(sent(), std::vector<Bytes>{c.answer}) << c.what;
    }
    EXPECT_TRUE(events().empty());
    configuredByPeer();
    receive({0x40, 0x03, s, 0x08, 0x01, 0x00});
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x43, 0x03, 0x00, 0x13})}) << "the endpoint's one remote is taken";
    // Wrong states: OPEN twice, START while not open.
    receive({0x50, 0x07, s});
    // The reject of START names the SEID before the error, while the reject of OPEN further down
    // holds the error alone.
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x53, 0x07, s, 0x31})});
    receive({0x60, 0x06, s});
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x62, 0x06})}) << "answered by the module (auto-respond)";
    receive({0x70, 0x06, s});
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x73, 0x06, 0x31})});
    // The accepted OPEN moved the stream on, and neither refused command changed its state. It
    // stays here because no media channel follows.
    EXPECT_EQ(ZB_AVDTP_StreamStateForTesting(1), 2) << "OPENING";
}

TEST_F(Avdtp, FastConnectStreamsAndReceivedMediaPackets) {
    uint16_t stream = 0;
    // No signalling record has handle 3, so no stream is created and the next call can still use
    // the endpoint.
    EXPECT_EQ(ZB_AVDTP_FastConnectSetConfig(3, 2, seid_, source_.caps, 2, &stream, 0x77), ZB_STATUS_NOT_FOUND);
    ASSERT_EQ(ZB_AVDTP_FastConnectSetConfig(handle_, 2, seid_, source_.caps, 2, &stream, 0x77), ZB_OK);
    EXPECT_EQ(ZB_AVDTP_StreamStateForTesting(stream), 3) << "OPEN at once";
    // The record was attached with an MTU of 48; fast connect replaces that value.
    EXPECT_EQ(ZB_AVDTP_PeerMtuForTesting(handle_), 1004);
    // The peer starts it (the module answers).
    receive({0x10, 0x07, uint8_t(seid_ << 2)});
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x12, 0x07})});
    EXPECT_EQ(ZB_AVDTP_StreamStateForTesting(stream), 4);
    // Discards what the setup reported, so that only the media events are compared below.
    events();
    // One byte less than the fixed 12-byte RTP header.
    const Bytes runt(11, 0x80);
    // 0x81 announces one CSRC entry, so the header is 16 bytes long and 4 bytes of payload remain.
    // 0xE0 is the marker bit with payload type 96, 0x0102 is sequence number 258 and 0x1000 is
    // timestamp 4096.
    Bytes withCsrc = {0x81, 0xE0, 0x01, 0x02, 0x00, 0x00, 0x10, 0x00, 1, 2, 3, 4, 9, 9, 9, 9, 0xA, 0xB, 0xC, 0xD};
    // 0x8F announces 15 CSRC entries, 60 bytes, but only 2 bytes follow the fixed header. Such a
    // packet is still reported, with error 1 and no payload.
    Bytes shortOfCsrc = {0x8F, 0x60, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    ZB_AVDTP_MediaRecvIndForTesting(0x77, runt.data(), uint16_t(runt.size()));
    ZB_AVDTP_MediaRecvIndForTesting(0x77, withCsrc.data(), uint16_t(withCsrc.size()));
    ZB_AVDTP_MediaRecvIndForTesting(0x77, shortOfCsrc.data(), uint16_t(shortOfCsrc.size()));
    const std::vector<std::string> expected = {"media " + n(stream) + " 0 0 0 0 0 1",
                                               "media " + n(stream) + " 258 4096 4 96 1 0",
                                               "media " + n(stream) + " 0 0 0 0 0 1"};
    EXPECT_EQ(events(), expected);
    // The clean-up empties the stream and the endpoint.
    EXPECT_EQ(ZB_AVDTP_cleanFastConnectA2DP(kAddress, 0, 0x77, seid_), ZB_OK);
    // 255 is what the query returns for a handle that no longer has a stream.
    EXPECT_EQ(ZB_AVDTP_StreamStateForTesting(stream), 255);
    EXPECT_EQ(ZB_AVDTP_PeerMtuForTesting(handle_), 1004) << "the signalling record stays";
}

// A streaming stream on a basic-mode media channel whose transmit queue
// holds two frames and is never serviced: the sender's answer to 410 (drop
// the oldest queued packet, send again) must get the new packet queued,
// whether the earlier write was still waiting for its completion or had
// filled the queue; a stream whose retry is refused loses every packet
// after it.
TEST_F(Avdtp, ARefusedMediaPacketIsQueuedOnceTheOldestIsDropped) {
    struct Case {
        const char* what;
        bool completeFirstWrite; // the dispatcher ran between the writes
        ZB_STATUS secondWrite;
    };
    const Case cases[] = {
        {"the first write's completion has not run", false, ZB_STATUS_WRITE_IN_PROGRESS},
        {"the second write filled the queue", true, ZB_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kAddress, ZB_HCI_CONN_CONNECTED);
        ASSERT_NE(acl, nullptr);
        acl->acl.refCount = 1;
        const uint16_t mediaCid = l2cap_test::openBasicChannelForTesting(acl, 0x0077, 895, 2);
        ASSERT_NE(mediaCid, 0);
        uint16_t stream = 0;
        ASSERT_EQ(ZB_AVDTP_FastConnectSetConfig(handle_, 2, seid_, source_.caps, 2, &stream, mediaCid), ZB_OK);
        receive({0x10, 0x07, uint8_t(seid_ << 2)});
        ASSERT_EQ(ZB_AVDTP_StreamStateForTesting(stream), 4) << "STREAMING";
        sent();

        const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ZB_AVDTP_MEDIA_PACKET packet{{0x80, 0x60}, 1, sizeof payload, payload};
        EXPECT_EQ(AVDTP_SendMediaPacket(stream, &packet), ZB_OK);
        // Running the dispatcher completes the first write, so the second is accepted and fills
        // the queue, and only a third is refused. Without it the second write is refused even
        // though the queue has room for another frame.
        if (c.completeFirstWrite) pump();
        EXPECT_EQ(AVDTP_SendMediaPacket(stream, &packet), c.secondWrite);
        if (c.completeFirstWrite) EXPECT_EQ(AVDTP_SendMediaPacket(stream, &packet), ZB_STATUS_WRITE_IN_PROGRESS);
        const uint32_t queued = BT_L2CAP_Queue_Count(mediaCid);
        ASSERT_EQ(AVDTP_DropOldestMediaPacket(stream), ZB_OK);
        EXPECT_EQ(AVDTP_SendMediaPacket(stream, &packet), ZB_OK) << "the retry after the drop";
        // The same count before the drop and after the retry means that exactly one packet left
        // the queue and one entered it.
        EXPECT_EQ(BT_L2CAP_Queue_Count(mediaCid), queued) << "the newest packet took the oldest one's place";
        // Once the scheduler has room again the stream goes on.
        BT_L2CAP_Queue_Flush(mediaCid);
        pump();
        EXPECT_EQ(AVDTP_SendMediaPacket(stream, &packet), ZB_OK) << "the packet after";

        // The stream is cleared before its channel, and the channel before the link. The next case
        // opens a link to the same address and configures the same endpoint, so nothing may remain
        // from this round.
        EXPECT_EQ(ZB_AVDTP_cleanFastConnectA2DP(kAddress, 0, mediaCid, seid_), ZB_OK);
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_GetChannel(mediaCid, &channel) == ZB_OK && channel != nullptr) ZB_ChanMan_FreeChannel(channel);
        ZB_HCI_ReleaseConnection(acl);
        pump();
    }
}

TEST_F(Avdtp, AnAbortAnsweredWithoutMediaChannelIsConfirmedAfterTheCall) {
    AVDTP_Deregister();
    for (uint8_t s = 1; s < 63; ++s) AVDTP_DeregisterEndpoint(s);
    // Takes effect now that the endpoints are gone. The module has to come down completely so that
    // it can be registered again with automatic answers off.
    AVDTP_Deregister();
    ASSERT_NO_FATAL_FAILURE(registerModule(false));
    const uint16_t stream = configuredByPeer();
    receive({0x90, 0x0A, uint8_t(seid_ << 2)});
    EXPECT_EQ(events(), std::vector<std::string>{"abort-ind 9 " + n(stream)});
    EXPECT_TRUE(sent().empty()) << "the application answers";
    ASSERT_EQ(AVDTP_AbortRsp(9, stream), ZB_OK);
    // Looks at g_events directly and before sent(), because sent() runs the dispatcher and with it
    // the deferred confirmation.
    EXPECT_TRUE(g_events.empty()) << "not inside the call";
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x92, 0x0A})});
    EXPECT_EQ(events(), std::vector<std::string>{"abort-cfm 9 " + n(stream) + " 0"});
    // An ABORT naming a SEID without stream stays unanswered.
    receive({0xA0, 0x0A, uint8_t(seid_ << 2)});
    // The confirmed abort has released the stream, so this second ABORT finds none. Other commands
    // that name a bad SEID get a reject; this one gets nothing.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(events().empty());
}

// The block starts with the number of endpoints and the same two bytes for each as in a DISCOVER
// answer. Then each endpoint has a length octet followed by its encoded capabilities.
TEST_F(Avdtp, TheEndpointBlockListsEveryEndpointWithItsCapabilitiesInFull) {
    Endpoint sink;
    uint8_t seid = 0;
    ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 1, sink.caps, 2, 1, &seid), ZB_OK);
    uint8_t bytes[64];
    ZB_AVDTP_WRITER w = ZB_AVDTP_Writer(bytes, sizeof bytes);
    ASSERT_EQ(ZB_AVDTP_WriteEndpoints(&w), ZB_OK);
    // 1 + 2 × 2 + (1 + 12) + (1 + 10)
    ASSERT_EQ(w.pos, 29);
    EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{0x02, uint8_t(seid_ << 2), 0x00, uint8_t(seid << 2), 0x08}));
    // The source has all three capabilities: 2 bytes for media transport, 8 for the codec and 2
    // for delay reporting. The sink was registered with the first two only, so its length is 10,
    // found at offset 5 + 1 + 12 = 18.
    EXPECT_EQ(bytes[5], 12);
    EXPECT_EQ(bytes[18], 10);
}

} // namespace

namespace {

// A second registration succeeds without starting over: the signalling record keeps its handle and
// MTU. A second one with bad parameters fails, but does not take down the module that is already
// running.
TEST_F(Avdtp, ARepeatedRegistrationKeepsTheModuleAndItsChannels) {
    EXPECT_EQ(AVDTP_Register(&kCallbacks, false, nullptr, nullptr), ZB_OK);
    EXPECT_EQ(ZB_AVDTP_PeerMtuForTesting(handle_), 48);
    ZB_L2CAP_CONNECT_PARAMS zero{};
    EXPECT_EQ(AVDTP_Register(&kCallbacks, false, &zero, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_AVDTP_PeerMtuForTesting(handle_), 48) << "L2CAP still calls into this context";
    receive({0x10, 0x01});
    EXPECT_EQ(sent().size(), 1u) << "still answering";
}

TEST_F(Avdtp, ChannelsThatOutliveTheRegistrationDeliverIntoNothing) {
    uint8_t label = 0;
    // Leaves a command outstanding, so its timer is still pending when the module goes away.
    ASSERT_EQ(AVDTP_GetCap(handle_, 4, &label), ZB_OK);
    ASSERT_EQ(AVDTP_DeregisterEndpoint(seid_), ZB_OK);
    ASSERT_EQ(AVDTP_Deregister(), ZB_OK);
    sent();
    // L2CAP closes the channels only later: what still arrives, and the
    // command's timer, find no module.
    receive({0x10, 0x01});
    receive({uint8_t(label << 4 | 2), 0x02, 0x01, 0x00});
    const uint8_t media[20] = {0x80};
    ZB_AVDTP_MediaRecvIndForTesting(0x77, media, sizeof media);
    // Goes well past the 10-second limit of the outstanding command, so its timer would have fired
    // by now.
    pump(200);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(events().empty());
    // The missing module is reported before the packet is looked at, so a null packet does not
    // matter here.
    EXPECT_EQ(AVDTP_SendMediaPacket(1, nullptr), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(AVDTP_DropOldestMediaPacket(1), ZB_STATUS_INVALID_STATE);
    // Disconnect reports that the handle is not connected, where the two media calls above report
    // the invalid state.
    EXPECT_EQ(AVDTP_Disconnect(1), ZB_STATUS_NOT_CONNECTED);
}

} // namespace
