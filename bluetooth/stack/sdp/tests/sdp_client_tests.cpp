#include "bluetooth/stack/sdp/zb_sdp_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"
#include "bluetooth/stack/sdp/zb_sdp_db.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"
#include "bluetooth/stack/support/support.h"

using namespace sdp_test;

namespace {

constexpr uint16_t kCid = 0x0041;

// The scripted L2CAP below the client.
struct Peer {
    std::deque<Bytes> requests;
    int connects = 0, disconnects = 0;
    ZB_STATUS disconnectStatus = ZB_OK;
} g_peer;

ZB_STATUS peerConnect(const uint8_t*, uint16_t, uint16_t* cid) {
    ++g_peer.connects;
    *cid = kCid;
    return ZB_OK;
}
ZB_STATUS peerDisconnect(uint16_t) {
    ++g_peer.disconnects;
    return g_peer.disconnectStatus;
}
ZB_STATUS peerWrite(uint16_t, const uint8_t* b, uint16_t n) {
    g_peer.requests.emplace_back(b, b + n);
    return ZB_OK;
}
const ZB_SDPClient_L2CAP_OPS kPeerOps = {peerConnect, peerDisconnect, peerWrite};

// What the response callback saw.
struct Result {
    std::vector<uint32_t> handles;
    std::vector<Bytes> items; // each item re-encoded
    std::vector<uint16_t> values;
    std::vector<ZB_STATUS> statuses;
} g_result;

void onResponse(const void* result, uint16_t value, ZB_STATUS status) {
    g_result.values.push_back(value);
    g_result.statuses.push_back(status);
    if (status != ZB_OK) EXPECT_EQ(result, nullptr);
}
void onSearch(const void* result, uint16_t value, ZB_STATUS status) {
    onResponse(result, value, status);
    auto* h = static_cast<const uint32_t*>(result);
    if (status == ZB_OK) g_result.handles.assign(h, h + value);
}
void onAttributes(const void* result, uint16_t value, ZB_STATUS status) {
    onResponse(result, value, status);
    if (status != ZB_OK) return;
    auto* seq = static_cast<const ZB_DataElement*>(result);
    for (uint16_t i = 0; i < seq->size; ++i) g_result.items.push_back(Marshal(seq->value.elements[i]));
}

ZB_STATUS g_connectStatus = 0xFFFF;
void onConnect(ZB_STATUS s) { g_connectStatus = s; }
ZB_STATUS g_disconnectReason = 0xFFFF;
void onDisconnect(ZB_STATUS s) { g_disconnectReason = s; }

uint64_t g_nowMs = 1000000;
void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(g_nowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(g_nowMs % 1000);
}

struct Service {
    ZB_DataElement classes[1];
    std::string name;
    ZB_SDPDB_ATTRIBUTE attributes[1];
    ZB_SDPDB_ATTRIBUTE texts[1];
    ZB_SDPDB_RECORD record;
    explicit Service(int i) : name("A service with a fairly long name, number " + std::to_string(i)) {
        classes[0] = Uuid16(0x1101);
        attributes[0] = {0x0001, Seq(classes, 1)};
        texts[0] = {0x0100, Text(name)};
        record = {attributes, 1, texts, 1};
    }
};

class SdpClient : public ::testing::Test {
protected:
    void SetUp() override {
        g_peer = Peer{};
        g_result = Result{};
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
        ZB_SDPClient_SetL2capOpsForTesting(&kPeerOps);
        ASSERT_EQ(ZB_SDPClient_Connect(onConnect, onDisconnect, kAddress), ZB_OK);
        EXPECT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_CONNECTING);
        ZB_SDPClient_ConnectComplete(kCid, 256, 256, ZB_OK);
        ASSERT_EQ(g_connectStatus, ZB_OK);
        ASSERT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_IDLE);
    }
    void TearDown() override {
        if (ZB_SDPClient_GetState() != 0xFF) ZB_SDPClient_DisconnectInd(kCid, 0);
        ZB_SDPClient_SetL2capOpsForTesting(nullptr);
        ZB_Dispatch_SetClockForTesting(nullptr);
        ZB_SDPDB_Shutdown();
    }

    // Answers every pending request with the real server's composition.
    void serveFromDatabase(uint16_t maxResponse) {
        while (!g_peer.requests.empty()) {
            Bytes request = g_peer.requests.front();
            g_peer.requests.pop_front();
            uint8_t* out = nullptr;
            uint16_t n = 0;
            ASSERT_EQ(ZB_SDPServer_ComposeResponse(request.data(), static_cast<uint16_t>(request.size()), maxResponse, &out, &n), ZB_OK);
            Bytes response(out, out + n);
            ZB_Free(out);
            ZB_SDPClient_Receive(kCid, response.data(), static_cast<uint16_t>(response.size()));
            if (!g_result.values.empty() && g_result.values.back() == 1 && g_peer.requests.empty()) {
                ASSERT_EQ(ZB_SDP_ContinueCurrentReq(), ZB_OK);
            }
        }
    }

    void respond(const Bytes& b) { ZB_SDPClient_Receive(kCid, b.data(), static_cast<uint16_t>(b.size())); }
    uint16_t lastTid() const { return static_cast<uint16_t>((g_peer.requests.back()[1] << 8) | g_peer.requests.back()[2]); }

    static constexpr uint8_t kAddress[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ZB_DataElement uuid = Uuid16(0x1101);
    ZB_DataElement pattern = Seq(&uuid, 1);
    ZB_DataElement all = Uint(4, 0x0000FFFF);
    ZB_DataElement ids = Seq(&all, 1);
};

Bytes header(uint8_t id, uint16_t tid, const Bytes& params) {
    Bytes b{id, static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), static_cast<uint8_t>(params.size() >> 8),
            static_cast<uint8_t>(params.size())};
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

TEST_F(SdpClient, OneClientAndOneRequestAtATime) {
    EXPECT_EQ(ZB_SDPClient_Connect(onConnect, onDisconnect, kAddress), ZB_SDP_SERVER_TOO_MANY_CONNECTIONS);
    EXPECT_EQ(ZB_SDPClient_ServiceSearchRequest(onSearch, 0, &pattern), ZB_SDP_ILLEGAL_ARGUMENT);
    ASSERT_EQ(ZB_SDPClient_ServiceSearchRequest(onSearch, 5, &pattern), ZB_OK);
    EXPECT_EQ(ZB_SDPClient_ServiceSearchRequest(onSearch, 5, &pattern), ZB_SDP_REQUEST_PENDING);
    EXPECT_EQ(ZB_SDP_ContinueCurrentReq(), ZB_SDP_NO_MORE_DATA);
    ASSERT_EQ(g_peer.requests.size(), 1u);
    EXPECT_EQ(g_peer.requests[0], (Bytes{0x02, 0x00, 0x01, 0x00, 0x08, 0x35, 0x03, 0x19, 0x11, 0x01, 0x00, 0x05, 0x00}));
}

TEST_F(SdpClient, AttributeIdListsMustAscend) {
    ZB_DataElement descending[2] = {Uint(2, 0x0004), Uint(2, 0x0001)};
    ZB_DataElement touching[2] = {Uint(2, 0x0001), Uint(4, 0x00010004)};
    ZB_DataElement backwards = Uint(4, 0x00040001);
    ZB_DataElement d = Seq(descending, 2), t = Seq(touching, 2), b = Seq(&backwards, 1);
    EXPECT_EQ(ZB_SDPClient_ServiceAttributeRequest(onAttributes, 0x5A421101, &d), ZB_SDP_ATTRIBUTES_OUT_OF_ORDER);
    EXPECT_EQ(ZB_SDPClient_ServiceAttributeRequest(onAttributes, 0x5A421101, &b), ZB_SDP_ATTRIBUTES_OUT_OF_ORDER);
    EXPECT_EQ(ZB_SDPClient_ServiceAttributeRequest(onAttributes, 0x5A421101, &t), ZB_OK);
}

TEST_F(SdpClient, BadResponsesEndTheRequestWithTheirStatus) {
    struct Case {
        const char* name;
        Bytes (*make)(uint16_t tid);
        ZB_STATUS status;
    } cases[] = {
        {"error code 3", [](uint16_t t) { return header(0x01, t, {0x00, 0x03}); }, ZB_SDP_INVALID_REQUEST_SYNTAX},
        {"error code 9", [](uint16_t t) { return header(0x01, t, {0x00, 0x09}); }, ZB_SDP_ERROR},
        {"error without code", [](uint16_t t) { return header(0x01, t, {}); }, ZB_SDP_SPEC_ERROR},
        {"previous transaction", [](uint16_t t) { return header(0x07, static_cast<uint16_t>(t - 1), {0x00, 0x00, 0x00}); },
         ZB_SDP_TRANSACTION_ID_MISMATCH},
        {"other pdu", [](uint16_t t) { return header(0x03, t, {0, 0, 0, 0, 0}); }, ZB_SDP_UNEXPECTED_RESPONSE_PDU_ID},
        {"continuation of 17", [](uint16_t t) {
             Bytes p{0x00, 0x02, 0x35, 0x00, 17};
             p.resize(p.size() + 17, 0xAA);
             return header(0x07, t, p);
         }, ZB_SDP_INVALID_RESPONSE_SYNTAX},
        {"byte count past the pdu", [](uint16_t t) { return header(0x07, t, {0x00, 0x09, 0x35, 0x00, 0x00}); }, ZB_SDP_SHORT_PDU},
        {"more than the parameter length", [](uint16_t t) {
             Bytes b = header(0x07, t, {0x00, 0x02, 0x35, 0x00, 0x00});
             b.push_back(0);
             return b;
         }, ZB_SDP_SHORT_PDU},
        {"list longer than its header", [](uint16_t t) { return header(0x07, t, {0x00, 0x03, 0x35, 0x00, 0x00, 0x00}); },
         ZB_SDP_INVALID_RESPONSE_SYNTAX},
        {"too short", [](uint16_t t) { return Bytes{0x07, static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)}; },
         ZB_SDP_INVALID_PDU_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_result = Result{};
        ASSERT_EQ(ZB_SDPClient_ServiceSearchAttributeRequest(onAttributes, &pattern, &ids), ZB_OK);
        respond(c.make(lastTid()));
        ASSERT_EQ(g_result.statuses.size(), 1u);
        EXPECT_EQ(g_result.statuses[0], c.status);
        EXPECT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_IDLE);
    }
}

TEST_F(SdpClient, PartialResultsDeliverCompleteRecordsAndCarryTheTail) {
    std::vector<std::unique_ptr<Service>> services;
    ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
    for (int i = 0; i < 3; ++i) {
        services.push_back(std::make_unique<Service>(i));
        ASSERT_EQ(ZB_SDPDB_AddServiceRecord(&services.back()->record, nullptr), ZB_OK);
    }
    // The whole answer, for comparison.
    ASSERT_EQ(ZB_SDPClient_ServiceSearchAttributeRequest(onAttributes, &pattern, &ids), ZB_OK);
    serveFromDatabase(2000);
    ASSERT_EQ(g_result.items.size(), 3u);
    std::vector<Bytes> whole = g_result.items;
    EXPECT_EQ(g_result.values.back(), 0);

    // Parts of 60 octets: records end mid-part; each arrives exactly once.
    g_result = Result{};
    ASSERT_EQ(ZB_SDPClient_ServiceSearchAttributeRequest(onAttributes, &pattern, &ids), ZB_OK);
    serveFromDatabase(60);
    EXPECT_EQ(g_result.items, whole);
    EXPECT_GT(g_result.values.size(), 1u);
    EXPECT_EQ(g_result.values.front(), 1); // more to come
    EXPECT_EQ(g_result.values.back(), 0);
    for (ZB_STATUS s : g_result.statuses) EXPECT_EQ(s, ZB_OK);
    EXPECT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_IDLE);

    // Attribute pairs of one record, then a cancel after the first part.
    g_result = Result{};
    ASSERT_EQ(ZB_SDPClient_ServiceAttributeRequest(onAttributes, 0x5A421101, &ids), ZB_OK);
    Bytes request = g_peer.requests.front();
    g_peer.requests.clear();
    uint8_t* out = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(ZB_SDPServer_ComposeResponse(request.data(), static_cast<uint16_t>(request.size()), 30, &out, &n), ZB_OK);
    respond(Bytes(out, out + n));
    ZB_Free(out);
    ASSERT_EQ(g_result.values.size(), 1u);
    EXPECT_EQ(g_result.values[0], 1);
    EXPECT_EQ(g_result.items.size() % 2, 0u);
    EXPECT_EQ(ZB_SDP_CancelCurrentReq(), ZB_OK);
    EXPECT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_IDLE);
    EXPECT_EQ(ZB_SDP_CancelCurrentReq(), ZB_SDP_NO_MORE_DATA);

    // Service search over the same records.
    ASSERT_EQ(ZB_SDPClient_ServiceSearchRequest(onSearch, 10, &pattern), ZB_OK);
    serveFromDatabase(2000);
    EXPECT_EQ(g_result.handles.size(), 3u);
}

TEST_F(SdpClient, NoAnswerWithinSevenSecondsTimesOut) {
    ASSERT_EQ(ZB_SDPClient_ServiceSearchRequest(onSearch, 5, &pattern), ZB_OK);
    g_nowMs += 6900;
    ZB_Dispatch_Run();
    EXPECT_TRUE(g_result.statuses.empty());
    g_nowMs += 200;
    ZB_Dispatch_Run();
    ASSERT_EQ(g_result.statuses.size(), 1u);
    EXPECT_EQ(g_result.statuses[0], ZB_SDP_REQUEST_TIMEOUT);
    EXPECT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_IDLE);
}

TEST_F(SdpClient, DisconnectReleasesTheClient) {
    EXPECT_EQ(ZB_SDPClient_Disconnect(), ZB_OK);
    EXPECT_EQ(ZB_SDPClient_Disconnect(), ZB_SDP_SERVER_NOT_CONNECTED);
    ZB_SDPClient_DisconnectInd(kCid + 1, 0); // not ours: the client stays
    EXPECT_EQ(ZB_SDPClient_GetState(), ZB_SDP_CLIENT_DISCONNECTING);
    ZB_SDPClient_DisconnectInd(kCid, 0x13);
    EXPECT_EQ(ZB_SDPClient_GetState(), 0xFF);
    EXPECT_EQ(g_disconnectReason, 0x13);
    EXPECT_EQ(ZB_SDPClient_ServiceSearchRequest(onSearch, 5, &pattern), ZB_SDP_SERVER_NOT_CONNECTED);

    // A failed L2CAP disconnect releases at once.
    ASSERT_EQ(ZB_SDPClient_Connect(onConnect, onDisconnect, kAddress), ZB_OK);
    ZB_SDPClient_ConnectComplete(kCid, 256, 256, ZB_OK);
    g_peer.disconnectStatus = ZB_STATUS_INVALID_STATE;
    EXPECT_EQ(ZB_SDPClient_Disconnect(), ZB_OK);
    EXPECT_EQ(ZB_SDPClient_GetState(), 0xFF);
    EXPECT_EQ(g_disconnectReason, ZB_STATUS_INVALID_STATE);

    // A failed connection releases too; a late confirmation is ignored.
    ASSERT_EQ(ZB_SDPClient_Connect(onConnect, onDisconnect, kAddress), ZB_OK);
    ZB_SDPClient_ConnectComplete(kCid, 0, 0, ZB_STATUS_NOT_CONNECTED);
    EXPECT_EQ(g_connectStatus, ZB_STATUS_NOT_CONNECTED);
    EXPECT_EQ(ZB_SDPClient_GetState(), 0xFF);
    ZB_SDPClient_ConnectComplete(kCid, 256, 256, ZB_OK);
    EXPECT_EQ(ZB_SDPClient_GetState(), 0xFF);
}

} // namespace
