// BNEP on channels made without signalling: the frames it writes (header
// compression, control answers), what it hands up from the peer's frames,
// the set-up handshake with its guards, and closing with frames queued.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/profiles/bnep/tests/bnep_test_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bnep_test::kPeer;

uint64_t gNowMs = 0;
void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(gNowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(gNowMs % 1000);
}

std::vector<Bytes> gWritten;
std::vector<std::string> gEvents;
struct Up {
    Bytes destination, source;
    uint16_t protocol;
    Bytes extensions, payload;
};
std::vector<Up> gUp;
std::vector<std::vector<BNEP_NET_TYPE_RANGE>> gNetFilters;
std::vector<std::vector<BNEP_MULTICAST_RANGE>> gMulticastFilters;

void observe(uint16_t, const uint8_t* frame, uint16_t length) { gWritten.emplace_back(frame, frame + length); }
void disconnectInd(uint16_t handle, ZB_STATUS reason) {
    gEvents.push_back("disconnect " + std::to_string(handle) + " " + std::to_string(reason));
}
void dataInd(uint16_t, const uint8_t* d, const uint8_t* s, uint16_t protocol, const uint8_t* ext, uint16_t extLength,
             const uint8_t* payload, uint16_t length) {
    gUp.push_back({Bytes(d, d + 6), Bytes(s, s + 6), protocol, ext ? Bytes(ext, ext + extLength) : Bytes{},
                   Bytes(payload, payload + length)});
}
void netFilterInd(uint16_t, const BNEP_NET_TYPE_RANGE* r, uint16_t n) { gNetFilters.emplace_back(r, r + n); }
void multicastFilterInd(uint16_t, const BNEP_MULTICAST_RANGE* r, uint16_t n) {
    gMulticastFilters.emplace_back(r, r + n);
}
void connectInd(uint16_t handle, const uint8_t*, uint16_t local, uint16_t remote) {
    gEvents.push_back("indication " + std::to_string(handle) + " " + std::to_string(local) + " " +
                      std::to_string(remote));
}
void connectCfm(uint16_t handle, const uint8_t*, ZB_STATUS status) {
    gEvents.push_back("confirm " + std::to_string(handle) + " " + std::to_string(status));
}
void writeCfm(uint16_t handle, ZB_STATUS status) {
    gEvents.push_back("written " + std::to_string(handle) + " " + std::to_string(status));
}

const ZB_BNEP_CALLBACKS kAll = {disconnectInd, dataInd, netFilterInd, multicastFilterInd};
const ZB_BNEP_CALLBACKS kNoFilters = {disconnectInd, dataInd, nullptr, nullptr};

class Bnep : public ::testing::Test {
protected:
    void SetUp() override {
        gWritten.clear();
        gEvents.clear();
        gUp.clear();
        gNetFilters.clear();
        gMulticastFilters.clear();
        gNowMs = 0;
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_TRUE(bnep_test::start());
        ZB_BNEP_SetWriteObserverForTesting(observe);
        cid_ = bnep_test::channel(kPeer);
        ASSERT_NE(cid_, 0);
        ZB_DEVMGR_GetCachedLocalBdAddr(local_);
    }
    void TearDown() override {
        advance(0);
        ZB_BNEP_SetWriteObserverForTesting(nullptr);
        ZB_BNEP_Shutdown();
        bnep_test::drop(cid_);
        bnep_test::stop();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }
    void advance(uint64_t ms) {
        gNowMs += ms;
        for (int i = 0; i < 4; ++i) {
            bnep_test::drain(cid_);
            ZB_Dispatch_Run();
        }
    }
    uint16_t open(const ZB_BNEP_CALLBACKS* callbacks = &kAll) {
        return ZB_BNEP_OpenForTesting(kPeer, cid_, 0x1116, 0x1115, callbacks);
    }
    void receive(const Bytes& frame) { ZB_BNEP_ReceiveForTesting(cid_, frame.data(), uint16_t(frame.size())); }
    // A new channel: a local close may have taken the last one.
    void fresh() {
        bnep_test::drop(cid_);
        cid_ = bnep_test::channel(kPeer);
        ASSERT_NE(cid_, 0);
    }

    uint16_t cid_ = 0;
    uint8_t local_[6] = {};
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes addr(const uint8_t* a) { return Bytes(a, a + 6); }

const uint8_t kOther[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The header drops what the peer knows: its own address as destination and
// ours as source.
TEST_F(Bnep, WriteCompressesTheHeaderByTheAddressesItCanLeaveOut) {
    const uint16_t handle = open();
    ASSERT_NE(handle, 0);
    const Bytes payload(46, 0xAB);
    struct Case {
        const char* what;
        const uint8_t* destination;
        const uint8_t* source;
        Bytes header;
    } cases[] = {
        {"peer and local: compressed", kPeer, local_, {0x02, 0x08, 0x00}},
        {"another destination, local source", kOther, local_, cat({{0x04}, addr(kOther), {0x08, 0x00}})},
        {"peer destination, another source", kPeer, kOther, cat({{0x03}, addr(kOther), {0x08, 0x00}})},
        {"both others: general", kOther, kOther, cat({{0x00}, addr(kOther), addr(kOther), {0x08, 0x00}})},
        {"no addresses at all", nullptr, nullptr, {0x02, 0x08, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gWritten.clear();
        ASSERT_EQ(ZB_BNEP_Write(writeCfm, handle, c.destination, c.source, 0x0800, nullptr, 0, payload.data(),
                                uint16_t(payload.size())),
                  ZB_OK);
        advance(0);
        ASSERT_EQ(gWritten.size(), 1u);
        EXPECT_EQ(gWritten[0], cat({c.header, payload}));
    }
    // Extension headers the caller gives follow the header, bit 7 set.
    gWritten.clear();
    const Bytes ext = {0x01, 0x02, 0xAA, 0xBB};
    ASSERT_EQ(ZB_BNEP_Write(writeCfm, handle, kPeer, local_, 0x86DD, ext.data(), uint16_t(ext.size()), payload.data(),
                            uint16_t(payload.size())),
              ZB_OK);
    advance(0);
    ASSERT_EQ(gWritten.size(), 1u);
    EXPECT_EQ(gWritten[0], cat({{0x82, 0x86, 0xDD}, ext, payload}));
}

TEST_F(Bnep, WriteChecksPayloadSizesAndArguments) {
    const uint16_t handle = open();
    static uint8_t big[1504] = {};
    struct Case {
        const char* what;
        ZB_BNEP_WRITE_CFM cfm;
        uint16_t handle;
        uint16_t protocol;
        uint16_t length;
        ZB_STATUS expected;
    } cases[] = {
        {"1500 bytes of IPv4", writeCfm, handle, 0x0800, 1500, ZB_OK},
        {"1501 bytes", writeCfm, handle, 0x0800, 1501, ZB_STATUS_MTU_EXCEEDED},
        {"1504 bytes with an 802.1Q tag", writeCfm, handle, 0x8100, 1504, ZB_OK},
        {"no confirmation callback", nullptr, handle, 0x0800, 10, ZB_STATUS_INVALID_PARAMETERS},
        {"no payload and no extensions", writeCfm, handle, 0x0800, 0, ZB_STATUS_INVALID_PARAMETERS},
        {"a handle above the table", writeCfm, 8, 0x0800, 10, ZB_BNEP_INVALID_HANDLE},
        {"a free record", writeCfm, 3, 0x0800, 10, ZB_BNEP_INVALID_CONNECTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZB_BNEP_Write(c.cfm, c.handle, kPeer, local_, c.protocol, nullptr, 0, c.length ? big : nullptr,
                                c.length),
                  c.expected);
        advance(0);
    }
    // One confirmation per accepted frame.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"written 1 0", "written 1 0"}));
}

// What goes up from the peer's data frames.
TEST_F(Bnep, ReceivedFramesGoUpWithTheirAddressesFilledIn) {
    open();
    const Bytes payload = {0x45, 0x00, 0x01};
    const Bytes big(1700, 0x11);
    struct Case {
        const char* what;
        Bytes frame;
        Bytes destination, source;
        uint16_t protocol;
        Bytes extensions;
        size_t payloadLength;
    } cases[] = {
        {"compressed: local destination, peer source", cat({{0x02, 0x08, 0x00}, payload}), addr(local_), addr(kPeer),
         0x0800, {}, 3},
        {"general", cat({{0x00}, addr(kOther), addr(kOther), {0x08, 0x06}, payload}), addr(kOther), addr(kOther),
         0x0806, {}, 3},
        {"source only", cat({{0x03}, addr(kOther), {0x08, 0x00}, payload}), addr(local_), addr(kOther), 0x0800, {}, 3},
        {"destination only", cat({{0x04}, addr(kOther), {0x08, 0x00}, payload}), addr(kOther), addr(kPeer), 0x0800,
         {}, 3},
        {"802.1Q: the inner type, without the tag", cat({{0x02, 0x81, 0x00, 0x00, 0x05, 0x86, 0xDD}, payload}),
         addr(local_), addr(kPeer), 0x86DD, {}, 3},
        {"1700 bytes cut to 1500", cat({{0x02, 0x08, 0x00}, big}), addr(local_), addr(kPeer), 0x0800, {}, 1500},
        // An extension control header (a net type response, no request
        // pending) is parsed; the next header and all after it go up as one
        // block, the second control header included.
        {"extension chain", cat({{0x82, 0x08, 0x00}, {0x80, 0x03, 0x04, 0x00, 0x00}, {0x81, 0x02, 0xAA, 0xBB},
                                 {0x00, 0x03, 0x06, 0x00, 0x00}, payload}),
         addr(local_), addr(kPeer), 0x0800, {0x81, 0x02, 0xAA, 0xBB, 0x00, 0x03, 0x06, 0x00, 0x00}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gUp.clear();
        gWritten.clear();
        receive(c.frame);
        ASSERT_EQ(gUp.size(), 1u);
        EXPECT_EQ(gUp[0].destination, c.destination);
        EXPECT_EQ(gUp[0].source, c.source);
        EXPECT_EQ(gUp[0].protocol, c.protocol);
        EXPECT_EQ(gUp[0].extensions, c.extensions);
        EXPECT_EQ(gUp[0].payload.size(), c.payloadLength);
        EXPECT_TRUE(gWritten.empty()) << "nothing answered";
    }
}

// Malformed frames are dropped without an answer and the connection stays.
TEST_F(Bnep, MalformedFramesAreDroppedAndTheConnectionStays) {
    const uint16_t handle = open();
    const Bytes cases[] = {
        {},
        {0x00, 0x01, 0x02},                         // general, too short for its addresses
        {0x04, 0x01, 0x02, 0x03, 0x04, 0x05},       // destination only, too short
        {0x02, 0x08},                               // no protocol type
        {0x02, 0x81, 0x00, 0x00},                   // 802.1Q without the inner type
        {0x82, 0x08, 0x00, 0x80, 0x05, 0x01},       // an extension header past the end
        {0x82, 0x08, 0x00, 0x80},                   // half an extension header
        {0x05, 0x08, 0x00},                         // type 0x05
        {0x7F},                                     // type 0x7F
        {0x01},                                     // a control frame without its type
        {0x01, 0x02, 0x00},                         // a set-up response cut short
        {0x01, 0x01, 0x10, 0x11, 0x15},             // a set-up request cut short
    };
    for (const Bytes& frame : cases) {
        SCOPED_TRACE(::testing::PrintToString(frame));
        receive(frame);
        EXPECT_TRUE(gUp.empty());
        EXPECT_TRUE(gWritten.empty());
        EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_OPEN);
    }
}

// Control messages on an open connection and their answers.
TEST_F(Bnep, ControlMessagesGetTheirAnswers) {
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    const uint16_t handle = open();
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<Bytes> answers;
    } cases[] = {
        {"unknown control type 0x09", {0x01, 0x09}, {{0x01, 0x00, 0x09}}},
        {"repeated set-up with the same UUIDs", {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}, {{0x01, 0x02, 0x00, 0x00}}},
        {"repeated set-up with other UUIDs", {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x16}, {{0x01, 0x02, 0x00, 0x04}}},
        {"net type list of length 6", {0x01, 0x03, 0x00, 0x06, 0x08, 0x00, 0x08, 0x06, 0x00, 0x00}, {}},
        {"net type list truncated", {0x01, 0x03, 0x00, 0x08, 0x08, 0x00, 0x08, 0x06}, {}},
        {"inverted net type range", {0x01, 0x03, 0x00, 0x04, 0x86, 0xDD, 0x08, 0x00}, {{0x01, 0x04, 0x00, 0x02}}},
        {"inverted multicast range",
         {0x01, 0x05, 0x00, 0x0C, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0},
         {{0x01, 0x06, 0x00, 0x02}}},
        {"multicast list of length 13", cat({{0x01, 0x05, 0x00, 0x0D}, Bytes(13, 0)}), {}},
        {"a net type response (none pending)", {0x01, 0x04, 0x00, 0x00}, {}},
        {"not understood for a filter request (none pending)", {0x01, 0x00, 0x03}, {}},
        // Control in an extension header of a data frame: answered too.
        {"unknown type inside an extension header", {0x82, 0x08, 0x00, 0x00, 0x01, 0x0A, 0x45}, {{0x01, 0x00, 0x0A}}},
        // A set-up request inside an extension header is skipped.
        {"set-up request inside an extension header",
         {0x81, 0x00, 0x07, 0x80, 0x06, 0x01, 0x02, 0x11, 0x16, 0x11, 0x16, 0x00, 0x01, 0x0A},
         {{0x01, 0x00, 0x0A}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gWritten.clear();
        receive(c.frame);
        advance(0);
        EXPECT_EQ(gWritten, c.answers);
        EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_OPEN);
    }
    EXPECT_TRUE(gNetFilters.empty()) << "no bad list reaches the user";
    EXPECT_TRUE(gMulticastFilters.empty());
}

TEST_F(Bnep, FilterRequestsReachTheUserOrAreRefusedWithoutAnIndication) {
    uint16_t handle = open();
    receive({0x01, 0x03, 0x00, 0x08, 0x08, 0x00, 0x08, 0x06, 0x86, 0xDD, 0x86, 0xDD});
    receive({0x01, 0x03, 0x00, 0x00});
    receive(cat({{0x01, 0x05, 0x00, 0x0C}, {1, 0, 0x5E, 0, 0, 0}, {1, 0, 0x5E, 0x7F, 0xFF, 0xFF}}));
    ASSERT_EQ(gNetFilters.size(), 2u);
    ASSERT_EQ(gNetFilters[0].size(), 2u);
    EXPECT_EQ(gNetFilters[0][0].start, 0x0800);
    EXPECT_EQ(gNetFilters[0][0].end, 0x0806);
    EXPECT_EQ(gNetFilters[0][1].start, 0x86DD);
    EXPECT_TRUE(gNetFilters[1].empty()) << "length 0: an empty list";
    ASSERT_EQ(gMulticastFilters.size(), 1u);
    EXPECT_EQ(gMulticastFilters[0][0].end[3], 0x7F);
    EXPECT_TRUE(gWritten.empty()) << "the answer is the user's";
    ASSERT_EQ(ZB_BNEP_SendNetFilterResponse(handle, ZB_BNEP_FILTER_NET_FAILED_SECURITY), ZB_OK);
    advance(0);
    ASSERT_EQ(ZB_BNEP_SendMulticastFilterResponse(handle, ZB_OK), ZB_OK);
    advance(0);
    EXPECT_EQ(gWritten, (std::vector<Bytes>{{0x01, 0x04, 0x00, 0x04}, {0x01, 0x06, 0x00, 0x00}}));

    // Without the indications the peer hears 0x0001 at once.
    ZB_BNEP_Shutdown();
    gWritten.clear();
    handle = open(&kNoFilters);
    ASSERT_NE(handle, 0);
    receive({0x01, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06});
    advance(0);
    receive({0x01, 0x05, 0x00, 0x00});
    advance(0);
    EXPECT_EQ(gWritten, (std::vector<Bytes>{{0x01, 0x04, 0x00, 0x01}, {0x01, 0x06, 0x00, 0x01}}));
}

// The peer's set-up request on an incoming channel.
TEST_F(Bnep, SetupRequestsAreCheckedBeforeTheServiceHearsOfThem) {
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    const Bytes base = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    const Bytes badTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFC};
    struct Case {
        const char* what;
        Bytes frame;
        Bytes answer; // empty: indicated
    } cases[] = {
        {"size 16, destination off the base", cat({{0x01, 0x01, 0x10, 0, 0, 0x11, 0x16}, badTail, {0, 0, 0x11, 0x15}, base}),
         {0x01, 0x02, 0x00, 0x01}},
        {"size 16, source off the base", cat({{0x01, 0x01, 0x10, 0, 0, 0x11, 0x16}, base, {0, 0, 0x11, 0x15}, badTail}),
         {0x01, 0x02, 0x00, 0x02}},
        {"size 4, destination 0x00010000", {0x01, 0x01, 0x04, 0, 1, 0, 0, 0, 0, 0x11, 0x15}, {0x01, 0x02, 0x00, 0x01}},
        {"size 4, source 0x00010000", {0x01, 0x01, 0x04, 0, 0, 0x11, 0x16, 0, 1, 0, 0}, {0x01, 0x02, 0x00, 0x02}},
        {"size 8", cat({{0x01, 0x01, 0x08}, Bytes(16, 0)}), {0x01, 0x02, 0x00, 0x01}},
        {"an unregistered service", {0x01, 0x01, 0x02, 0x11, 0x17, 0x11, 0x15}, {0x01, 0x02, 0x00, 0x01}},
        {"size 16 on the base", cat({{0x01, 0x01, 0x10, 0, 0, 0x11, 0x16}, base, {0, 0, 0x11, 0x15}, base}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gWritten.clear();
        gEvents.clear();
        ZB_BNEP_Shutdown();
        ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
        const uint16_t handle = ZB_BNEP_WaitSetupForTesting(kPeer, cid_);
        ASSERT_NE(handle, 0);
        receive(c.frame);
        advance(0);
        if (c.answer.empty()) {
            EXPECT_TRUE(gWritten.empty());
            EXPECT_EQ(gEvents, (std::vector<std::string>{"indication 1 4374 4373"}));
            EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_INDICATED);
        } else {
            EXPECT_EQ(gWritten, (std::vector<Bytes>{c.answer}));
            EXPECT_TRUE(gEvents.empty());
            EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_WAIT_SETUP) << "still waiting for a valid request";
        }
    }
}

// Without a set-up request the record closes 10 s after the channel opened
// (2043) and nobody is told; a second request while the first waits for the
// service replaces it.
TEST_F(Bnep, TheSetupGuardClosesASilentPeerAfterTenSeconds) {
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    const uint16_t handle = ZB_BNEP_WaitSetupForTesting(kPeer, cid_);
    advance(9900);
    EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_WAIT_SETUP);
    advance(200);
    EXPECT_NE(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_WAIT_SETUP);
    bnep_test::closed(handle, cid_);
    EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_FREE);
    EXPECT_TRUE(gEvents.empty());

    fresh();
    const uint16_t again = ZB_BNEP_WaitSetupForTesting(kPeer, cid_);
    receive({0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
    receive({0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
    advance(20000);
    EXPECT_EQ(ZB_BNEP_GetState(again), ZB_BNEP_STATE_INDICATED) << "no timer waits on the service";
    EXPECT_EQ(gEvents, (std::vector<std::string>{"indication 1 4374 4373", "indication 1 4374 4373"}));
    // Refused: 0x0004, and the record goes with 2014.
    gWritten.clear();
    ASSERT_EQ(ZB_BNEP_Accept(again, connectCfm, &kAll, 0, nullptr), ZB_OK);
    advance(0);
    EXPECT_EQ(gWritten, (std::vector<Bytes>{{0x01, 0x02, 0x00, 0x04}}));
    bnep_test::closed(again, cid_);
    EXPECT_EQ(ZB_BNEP_GetState(again), ZB_BNEP_STATE_FREE);
    EXPECT_TRUE(gEvents.size() == 2) << "a refused connection is reported to nobody";
}

// An outgoing set-up request is sent twice, 5 s apart; 10 s after the first
// the connect confirmation gets 2005. An answer opens the record.
TEST_F(Bnep, AnUnansweredSetupRequestIsSentTwiceThenFailsWith2005) {
    const uint16_t handle = ZB_BNEP_ConnectForTesting(kPeer, cid_, 0x1115, 0x1116, connectCfm, &kAll);
    ASSERT_NE(handle, 0);
    ZB_BNEP_ChannelEventForTesting(cid_, ZB_BNEP_MIN_MTU, ZB_BNEP_MIN_MTU, ZB_OK);
    advance(0);
    const Bytes request = {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15};
    EXPECT_EQ(gWritten, (std::vector<Bytes>{request}));
    advance(4900);
    EXPECT_EQ(gWritten.size(), 1u);
    advance(200);
    EXPECT_EQ(gWritten, (std::vector<Bytes>{request, request}));
    advance(4900);
    EXPECT_TRUE(gEvents.empty());
    advance(200);
    bnep_test::closed(handle, cid_);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1 2005"}));
    EXPECT_EQ(gWritten.size(), 2u) << "at most two copies";

    struct Case {
        Bytes response;
        std::string event;
        bool opens;
    } answers[] = {
        {{0x01, 0x02, 0x00, 0x00}, "confirm 1 0", true},
        {{0x01, 0x02, 0x00, 0x04}, "confirm 1 2014", false},
        {{0x01, 0x02, 0x00, 0x01}, "confirm 1 2011", false},
        {{0x01, 0x00, 0x01}, "confirm 1 117", false},
    };
    for (const Case& c : answers) {
        SCOPED_TRACE(c.event);
        gEvents.clear();
        gWritten.clear();
        ZB_BNEP_Shutdown();
        fresh();
        const uint16_t h = ZB_BNEP_ConnectForTesting(kPeer, cid_, 0x1115, 0x1116, connectCfm, &kAll);
        ZB_BNEP_ChannelEventForTesting(cid_, ZB_BNEP_MIN_MTU, ZB_BNEP_MIN_MTU, ZB_OK);
        advance(0);
        receive(c.response);
        bnep_test::closed(h, cid_);
        EXPECT_EQ(ZB_BNEP_GetState(h), c.opens ? ZB_BNEP_STATE_OPEN : ZB_BNEP_STATE_FREE);
        EXPECT_EQ(gEvents, (std::vector<std::string>{c.event}));
        advance(11000);
        EXPECT_EQ(gWritten.size(), 1u) << "the answer ended the timer";
        EXPECT_EQ(gEvents.size(), 1u);
    }
}

// A link still busy with the set-up request's first copy when its response
// timer runs out takes the second copy once it is free: the connection is
// not given up for a slow link.
namespace busy {
int gDone = 0;
void done(uint16_t, ZB_MBUF* m, uint16_t, ZB_STATUS) {
    ZB_MBUF_Free(m);
    ++gDone;
}
// Writes a frame of our own on the channel: true when its write completed
// at once, false when it stays the write in progress (the queue is full).
bool write(uint16_t cid) {
    static const uint8_t kFrame[8] = {};
    ZB_MBUF* m = ZB_MBUF_Wrap(kFrame, sizeof kFrame, ZB_MBUF_REF);
    const int before = gDone;
    if (ZB_L2CAP_WriteMBUF(done, cid, nullptr, m, false) != ZB_OK) {
        ZB_MBUF_Free(m);
        return false;
    }
    ZB_Dispatch_Run();
    return gDone > before;
}
} // namespace busy

TEST_F(Bnep, ASetupRequestResentWhileTheLinkIsBusyWaitsForIt) {
    // How many frames the channel's queue takes before a write stays pending.
    int room = 1;
    while (busy::write(cid_) && room < 32) ++room;
    ASSERT_LT(room, 32);
    bnep_test::drain(cid_);
    ZB_Dispatch_Run();
    // All but the last place taken: the set-up request fills the queue and
    // its write stays in progress.
    for (int i = 1; i < room; ++i) ASSERT_TRUE(busy::write(cid_));
    const uint16_t handle = ZB_BNEP_ConnectForTesting(kPeer, cid_, 0x1115, 0x1116, connectCfm, &kAll);
    ASSERT_NE(handle, 0);
    ZB_BNEP_ChannelEventForTesting(cid_, ZB_BNEP_MIN_MTU, ZB_BNEP_MIN_MTU, ZB_OK);
    ZB_Dispatch_Run();
    const Bytes request = {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15};
    ASSERT_EQ(gWritten, (std::vector<Bytes>{request}));
    gNowMs += 5100;
    ZB_Dispatch_Run();
    bnep_test::closed(handle, cid_);
    EXPECT_TRUE(gEvents.empty()) << "the busy link did not close the connection";
    EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_WAIT_RESPONSE);
    // The link frees up: the second copy goes out, and its answer opens the record.
    advance(0);
    EXPECT_EQ(gWritten, (std::vector<Bytes>{request, request}));
    receive({0x01, 0x02, 0x00, 0x00});
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1 0"}));
    EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_OPEN);
}

TEST_F(Bnep, AChannelBelowTheMinimumMtuIsClosedWith2001) {
    // Incoming: closed and reported to nobody.
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    uint16_t incoming = 0;
    {
        ZB_BNEP_Shutdown();
        ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    }
    ZB_BNEP_ConnectIndForTesting(ZB_PSM_BNEP, kPeer, cid_);
    incoming = 1;
    ZB_BNEP_ChannelEventForTesting(cid_, 1690, ZB_BNEP_MIN_MTU, ZB_OK);
    bnep_test::closed(incoming, cid_);
    EXPECT_EQ(ZB_BNEP_GetState(incoming), ZB_BNEP_STATE_FREE);
    EXPECT_TRUE(gEvents.empty());
    advance(11000);
    EXPECT_TRUE(gEvents.empty()) << "no set-up guard left behind";
    ZB_BNEP_Shutdown();
    fresh();
    const uint16_t handle = ZB_BNEP_ConnectForTesting(kPeer, cid_, 0x1115, 0x1116, connectCfm, &kAll);
    ZB_BNEP_ChannelEventForTesting(cid_, ZB_BNEP_MIN_MTU, 1690, ZB_OK);
    EXPECT_TRUE(gWritten.empty()) << "no set-up request on a channel too small";
    bnep_test::closed(handle, cid_);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"confirm 1 2001"}));
    EXPECT_EQ(ZB_BNEP_GetState(handle), ZB_BNEP_STATE_FREE);
}

// Frames that wait in the send queue while the channel is busy go out in
// order, each with its own header and payload.
TEST_F(Bnep, FramesWaitingForABusyChannelKeepTheirOwnHeaders) {
    const uint16_t handle = open();
    ASSERT_NE(handle, 0);
    const Bytes first(80, 0x11), second(90, 0x22), third(70, 0x33);
    ASSERT_EQ(ZB_BNEP_Write(writeCfm, handle, kPeer, local_, 0x0800, nullptr, 0, first.data(), 80), ZB_OK);
    ASSERT_EQ(ZB_BNEP_Write(writeCfm, handle, kOther, local_, 0x0806, nullptr, 0, second.data(), 90), ZB_OK);
    ASSERT_EQ(ZB_BNEP_Write(writeCfm, handle, kOther, kOther, 0x86DD, nullptr, 0, third.data(), 70), ZB_OK);
    EXPECT_EQ(gWritten.size(), 1u) << "the channel takes one write at a time";
    advance(0);
    EXPECT_EQ(gWritten, (std::vector<Bytes>{cat({{0x02, 0x08, 0x00}, first}),
                                            cat({{0x04}, addr(kOther), {0x08, 0x06}, second}),
                                            cat({{0x00}, addr(kOther), addr(kOther), {0x86, 0xDD}, third})}));
    EXPECT_EQ(gEvents, (std::vector<std::string>{"written 1 0", "written 1 0", "written 1 0"}));
}

// Frames still queued when the connection goes are each confirmed with the
// close status, before the disconnect indication.
TEST_F(Bnep, ClosingConfirmsEveryQueuedFrameBeforeTheDisconnect) {
    const uint16_t handle = open();
    const Bytes payload(60, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ZB_BNEP_Write(writeCfm, handle, kPeer, local_, 0x0800, nullptr, 0, payload.data(), 60), ZB_OK);
    ZB_BNEP_ChannelClosedForTesting(cid_, ZB_STATUS(0x13 + 700));
    EXPECT_EQ(gEvents, (std::vector<std::string>{"written 1 719", "written 1 719", "written 1 719", "disconnect 1 719"}));
}

TEST_F(Bnep, RegistrationsAreOnePerServiceAndTwoInAll) {
    EXPECT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    EXPECT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP_D2D, 0x1116, connectInd), ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1115, connectInd), ZB_STATUS_PSM_ALREADY_REGISTERED);
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP_D2D, 0x1115, connectInd), ZB_OK);
    EXPECT_EQ(ZB_BNEP_Register(0x1011, 0x1117, connectInd), ZB_STATUS_NO_RESOURCES) << "two registrations in all";
    EXPECT_EQ(ZB_BNEP_Deregister(ZB_PSM_BNEP, 0x1117), ZB_STATUS_NOT_FOUND);
    const uint16_t handle = ZB_BNEP_OpenForTesting(kPeer, cid_, 0x1116, 0x1115, &kAll);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(ZB_BNEP_Deregister(ZB_PSM_BNEP, 0x1116), ZB_STATUS_STILL_CONNECTED);
    ZB_BNEP_ChannelClosedForTesting(cid_, ZB_OK);
    EXPECT_EQ(ZB_BNEP_Deregister(ZB_PSM_BNEP, 0x1116), ZB_OK);
    EXPECT_EQ(ZB_BNEP_Deregister(ZB_PSM_BNEP_D2D, 0x1115), ZB_OK);
    EXPECT_EQ(ZB_BNEP_Deregister(ZB_PSM_BNEP_D2D, 0x1115), ZB_STATUS_INVALID_STATE) << "module unused again";
}

// An incoming channel from a device that has a record is refused, and so is
// an eighth device.
TEST_F(Bnep, IncomingChannelsAreOnePerDeviceAndSevenInAll) {
    ASSERT_EQ(ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd), ZB_OK);
    ASSERT_NE(ZB_BNEP_OpenForTesting(kPeer, cid_, 0x1116, 0x1115, &kAll), 0);
    uint8_t device[6] = {0x00, 0x1B, 0xDC, 0x00, 0x01, 0x00};
    for (uint8_t i = 0; i < 6; ++i) {
        device[5] = i;
        ASSERT_NE(ZB_BNEP_OpenForTesting(device, uint16_t(0x0200 + i), 0x1116, 0x1115, &kAll), 0);
    }
    device[5] = 7;
    EXPECT_EQ(ZB_BNEP_OpenForTesting(device, 0x0300, 0x1116, 0x1115, &kAll), 0) << "an eighth";
    EXPECT_EQ(ZB_BNEP_OpenForTesting(kPeer, 0x0301, 0x1116, 0x1115, &kAll), 0) << "a second for the device";
}

} // namespace
