#include "bluetooth/stack/sdp/zb_sdp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"
#include "bluetooth/stack/sdp/zb_sdp_db.h"
#include "bluetooth/stack/support/support.h"

using namespace sdp_test;

namespace {

struct Service {
    ZB_DataElement classes[1];
    ZB_DataElement protoL2cap[2];
    ZB_DataElement protoRfcomm[2];
    ZB_DataElement protocols[2];
    std::string name;
    ZB_SDPDB_ATTRIBUTE attributes[2];
    ZB_SDPDB_ATTRIBUTE texts[1];
    ZB_SDPDB_RECORD record;

    Service(uint16_t serviceClass, uint8_t channel, std::string serviceName) : name(std::move(serviceName)) {
        classes[0] = Uuid16(serviceClass);
        protoL2cap[0] = Uuid16(0x0100);
        protoRfcomm[0] = Uuid16(0x0003);
        protoRfcomm[1] = Uint(1, channel);
        protocols[0] = Seq(protoL2cap, 1);
        protocols[1] = Seq(protoRfcomm, 2);
        attributes[0] = {0x0001, Seq(classes, 1)};
        attributes[1] = {0x0004, Seq(protocols, 2)};
        texts[0] = {0x0100, Text(name)};
        record = {attributes, 2, texts, 1};
    }
};

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

Bytes pdu(uint8_t id, uint16_t tid, const Bytes& params) {
    Bytes b{id};
    put16(b, tid);
    put16(b, static_cast<uint32_t>(params.size()));
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

Bytes uuidPattern(const std::vector<uint16_t>& uuids) {
    Bytes b{0x35, static_cast<uint8_t>(3 * uuids.size())};
    for (uint16_t u : uuids) {
        b.push_back(0x19);
        put16(b, u);
    }
    return b;
}

Bytes allAttributes() { return {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF}; }

Bytes continuation(int value) {
    if (value < 0) return {0x00};
    Bytes b{0x02};
    put16(b, static_cast<uint32_t>(value));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Response {
    Bytes bytes;
    uint8_t id() const { return bytes.at(0); }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>((bytes.at(at) << 8) | bytes.at(at + 1)); }
    uint16_t errorCode() const { return id() == ZB_SDP_PDU_ERROR_RESPONSE ? u16(5) : 0xFFFF; }
    // Continuation value at the end, -1 when none.
    int cont() const {
        size_t n = bytes.size();
        if (bytes[n - 1] == 0 && (n < 3 || bytes[n - 3] != 2)) return -1;
        return u16(n - 2);
    }
};

class SdpServer : public ::testing::Test {
public:
    ZB_SdpServerConfig config{3, 0, 4000, 256};

    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        // Large responses allowed, so one response can hold what several
        // small ones carry.
        ZB_ConfigTable_SetConfig(&config, ZB_CONFIG_SDP_SERVER);
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
    }
    void TearDown() override { ZB_SDPDB_Shutdown(); }

    Response ask(const Bytes& request, uint16_t maxResponse) {
        uint8_t* out = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(ZB_SDPServer_ComposeResponse(request.data(), static_cast<uint16_t>(request.size()), maxResponse,
                                               &out, &n),
                  ZB_OK);
        Response r;
        if (out != nullptr) r.bytes.assign(out, out + n);
        ZB_Free(out);
        if (!r.bytes.empty()) {
            EXPECT_EQ(r.u16(1), request.size() >= 3 ? ((request[1] << 8) | request[2]) : 0); // transaction ID echoed
            EXPECT_EQ(r.u16(3) + 5u, r.bytes.size());
        }
        return r;
    }

    std::vector<std::unique_ptr<Service>> services;
    void addServices(int n, uint16_t serviceClass = 0x1101) {
        for (int i = 0; i < n; ++i) {
            services.push_back(std::make_unique<Service>(serviceClass, static_cast<uint8_t>(i + 1),
                                                         "Service number " + std::to_string(i)));
            ASSERT_EQ(ZB_SDPDB_AddServiceRecord(&services.back()->record, nullptr), ZB_OK);
        }
    }
};

TEST_F(SdpServer, MalformedRequestsGetTheirErrorCodes) {
    addServices(1);
    Bytes thirteen = uuidPattern(std::vector<uint16_t>(13, 0x1101));
    Bytes ss = cat({uuidPattern({0x1101}), {0x00, 0x05}, continuation(-1)});
    Bytes longer = pdu(0x02, 7, ss);
    longer.push_back(0x00);
    struct Case {
        const char* name;
        Bytes request;
        uint16_t code;
    } cases[] = {
        {"max record count 0", pdu(0x02, 1, cat({uuidPattern({0x1101}), {0x00, 0x00}, continuation(-1)})), 3},
        {"13 uuids", pdu(0x02, 2, cat({thirteen, {0x00, 0x05}, continuation(-1)})), 3},
        {"pattern of non-uuids", pdu(0x02, 3, cat({{0x35, 0x02, 0x08, 0x01}, {0x00, 0x05}, continuation(-1)})), 3},
        {"corrupt pattern", pdu(0x02, 3, cat({{0x35, 0x03, 0x88, 0x01}, {0x00, 0x05}, continuation(-1)})), 6},
        {"max attribute bytes 6",
         pdu(0x04, 4, cat({{0x5A, 0x42, 0x11, 0x01, 0x00, 0x06}, allAttributes(), continuation(-1)})), 3},
        {"unknown handle", pdu(0x04, 5, cat({{0x5A, 0x42, 0x99, 0x99, 0x01, 0x00}, allAttributes(), continuation(-1)})), 2},
        {"attribute request too short", pdu(0x04, 5, {0x5A, 0x42, 0x11, 0x01, 0x01}), 4},
        {"empty id list", pdu(0x04, 5, cat({{0x5A, 0x42, 0x11, 0x01, 0x01, 0x00}, {0x35, 0x00}, continuation(-1)})), 3},
        {"pdu 0x08", pdu(0x08, 6, {0x00}), 3},
        {"one octet longer than said", longer, 4},
        {"continuation value 0", pdu(0x02, 8, cat({uuidPattern({0x1101}), {0x00, 0x05}, continuation(0)})), 5},
        {"continuation with an extra octet",
         pdu(0x02, 9, cat({uuidPattern({0x1101}), {0x00, 0x05}, continuation(1), {0x00}})), 4},
        {"continuation missing", pdu(0x02, 9, cat({uuidPattern({0x1101}), {0x00, 0x05}})), 4},
        {"attribute continuation beyond the list",
         pdu(0x04, 10, cat({{0x5A, 0x42, 0x11, 0x01, 0x01, 0x00}, allAttributes(), continuation(5000)})), 5},
        {"search-attribute continuation beyond the lists",
         pdu(0x06, 11, cat({uuidPattern({0x1101}), {0x01, 0x00}, allAttributes(), continuation(5000)})), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response r = ask(c.request, 672);
        ASSERT_FALSE(r.bytes.empty());
        EXPECT_EQ(r.errorCode(), c.code);
    }
    // Shorter than a header: dropped without an answer.
    EXPECT_TRUE(ask({0x02, 0x00, 0x01, 0x00}, 672).bytes.empty());
}

TEST_F(SdpServer, ServiceSearchContinuesByPosition) {
    addServices(12);
    Response first = ask(pdu(0x02, 1, cat({uuidPattern({0x1101}), {0xFF, 0xFF}, continuation(-1)})), 48);
    ASSERT_EQ(first.id(), ZB_SDP_PDU_SERVICE_SEARCH_RESPONSE);
    EXPECT_EQ(first.u16(5), 12); // total
    EXPECT_EQ(first.u16(7), 9);  // handles in this response
    EXPECT_EQ(first.cont(), 9);
    Response second = ask(pdu(0x02, 2, cat({uuidPattern({0x1101}), {0xFF, 0xFF}, continuation(9)})), 48);
    EXPECT_EQ(second.u16(5), 12);
    EXPECT_EQ(second.u16(7), 3);
    EXPECT_EQ(second.cont(), -1);
    // Handles never repeat across the two parts.
    std::vector<uint32_t> handles;
    auto handleAt = [](const Response& r, int i) { return (uint32_t(r.u16(9 + 4 * i)) << 16) | r.u16(9 + 4 * i + 2); };
    for (int i = 0; i < 9; ++i) handles.push_back(handleAt(first, i));
    for (int i = 0; i < 3; ++i) handles.push_back(handleAt(second, i));
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());

    // The maximum record count caps the total.
    Response capped = ask(pdu(0x02, 3, cat({uuidPattern({0x1101}), {0x00, 0x02}, continuation(-1)})), 48);
    EXPECT_EQ(capped.u16(5), 2);
    EXPECT_EQ(capped.u16(7), 2);
    EXPECT_EQ(capped.cont(), -1);
}

// Collects the attribute-list octets of a request answered in parts.
Bytes fetchAll(SdpServer* t, uint8_t pduId, const Bytes& lead, uint16_t maxBytes, uint16_t maxResponse,
               int* parts) {
    Bytes all;
    int cont = -1;
    *parts = 0;
    for (int guard = 0; guard < 200; ++guard) {
        Bytes mb;
        put16(mb, maxBytes);
        Response r = t->ask(pdu(pduId, static_cast<uint16_t>(guard + 1), cat({lead, mb, allAttributes(), continuation(cont)})),
                               maxResponse);
        EXPECT_EQ(r.id(), pduId + 1);
        if (r.id() != pduId + 1) break;
        uint16_t count = r.u16(5);
        EXPECT_LE(count, maxBytes);
        all.insert(all.end(), r.bytes.begin() + 7, r.bytes.begin() + 7 + count);
        ++*parts;
        cont = r.cont();
        if (cont < 0) break;
    }
    return all;
}

TEST_F(SdpServer, AttributeResponsesInPartsEqualOneLargeResponse) {
    addServices(4);
    int parts = 0;
    Bytes single = fetchAll(this, 0x06, uuidPattern({0x1101}), 0xFFFF, 4000, &parts);
    EXPECT_EQ(parts, 1);
    ASSERT_GT(single.size(), 200u);
    EXPECT_EQ(single[0], 0x35 + 1); // outer list above 255 octets uses the 2-byte length
    for (uint16_t mr : {48, 61, 100}) {
        SCOPED_TRACE(mr);
        Bytes pieced = fetchAll(this, 0x06, uuidPattern({0x1101}), 0xFFFF, mr, &parts);
        EXPECT_GT(parts, 1);
        EXPECT_EQ(pieced, single);
    }
    // ServiceAttribute on one record, limited by MaximumAttributeByteCount.
    Bytes handle = {0x5A, 0x42, 0x11, 0x01};
    Bytes whole = fetchAll(this, 0x04, handle, 0xFFFF, 4000, &parts);
    EXPECT_EQ(parts, 1);
    Bytes small = fetchAll(this, 0x04, handle, 7, 672, &parts);
    EXPECT_GT(parts, 3);
    EXPECT_EQ(small, whole);
    ZB_DataElement decoded{};
    ASSERT_EQ(Unmarshal(whole, &decoded), ZB_OK);
    EXPECT_EQ(decoded.type, ZB_DATAELEM_SEQ);
    EXPECT_EQ(decoded.size, 2u * 8u); // 5 synthetic + 2 own + 1 text, as ID/value pairs
    ZB_DataElement_Free(&decoded);
}

// HCI counts as up and the transmit thread stays off, as L2CAP's own
// initialisation tests run it.
void upToL2cap() {
    ZB_InitFlags_Set(ZB_CONFIG_HCI);
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
}

TEST(SdpServerInit, StartsOnceAndNeedsItsConfiguration) {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    upToL2cap();
    ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    EXPECT_EQ(ZB_SDPServer_SetConnectionFilter(nullptr), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(ZB_SDPServer_Init(nullptr), ZB_OK);
    EXPECT_NE(ZB_L2CAP_FindPsm(ZB_L2CAP_PSM_SDP, false), nullptr);
    EXPECT_EQ(ZB_SDPServer_Init(nullptr), ZB_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(ZB_SDPServer_SetConnectionFilter(nullptr), ZB_OK);

    // A stack restart may start it again; a tiny largest response is refused.
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    upToL2cap();
    ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    ZB_SdpServerConfig tiny{3, 0, 15, 256};
    EXPECT_EQ(ZB_SDPServer_Init(&tiny), ZB_STATUS_INVALID_PARAMETERS);
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_SdpServerConfig idle{0, 0, 256, 256};
    EXPECT_EQ(ZB_SDPServer_Init(&idle), ZB_OK);
    EXPECT_EQ(ZB_SDPServer_Init(nullptr), ZB_STATUS_ALREADY_INITIALIZED);
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    ZB_SDPDB_Shutdown();
}

} // namespace
