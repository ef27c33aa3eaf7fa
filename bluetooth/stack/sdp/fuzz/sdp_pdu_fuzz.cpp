// Peer bytes as SDP PDUs: as a request to the server (over a database with
// a few records) and as a response to the client's request in progress.
//
// Input: byte 0 picks the server's largest response (48 + byte 0 * 4) and
// which client request is in progress; the rest is one PDU. When the
// client's request continues, the same PDU is fed again once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/zb_sdp_client.h"
#include "bluetooth/stack/sdp/zb_sdp_db.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint16_t kCid = 0x0040;
uint16_t g_tid = 0;

ZB_STATUS peerConnect(const uint8_t*, uint16_t, uint16_t* cid) {
    *cid = kCid;
    return ZB_OK;
}
ZB_STATUS peerDisconnect(uint16_t) { return ZB_OK; }
ZB_STATUS peerWrite(uint16_t, const uint8_t* b, uint16_t n) {
    if (n >= 3) g_tid = static_cast<uint16_t>((b[1] << 8) | b[2]);
    return ZB_OK;
}
const ZB_SDPClient_L2CAP_OPS kOps = {peerConnect, peerDisconnect, peerWrite};

void onResponse(const void*, uint16_t, ZB_STATUS) {}

ZB_DataElement uuid(uint16_t v) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 2;
    e.value.u32 = v;
    return e;
}

struct Fixture {
    ZB_DataElement classes[2] = {uuid(0x1101), uuid(0x110A)};
    std::string name = "Fuzzed service with a name";
    ZB_SDPDB_ATTRIBUTE attributes[4];
    ZB_SDPDB_ATTRIBUTE texts[1];
    ZB_SDPDB_RECORD record;
    ZB_DataElement pattern;
    ZB_DataElement range;
    ZB_DataElement ids;

    Fixture() {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ZB_Dispatch_Init(nullptr, nullptr);
        ZB_SDPDB_Init();
        attributes[0].id = 0x0001;
        attributes[0].value.type = ZB_DATAELEM_SEQ;
        attributes[0].value.size = 2;
        attributes[0].value.value.elements = classes;
        for (uint16_t i = 1; i < 4; ++i) {
            attributes[i].id = static_cast<uint16_t>(0x0200 + i);
            attributes[i].value.type = ZB_DATAELEM_TEXT;
            attributes[i].value.size = static_cast<uint16_t>(name.size());
            attributes[i].value.value.text = name.data();
        }
        texts[0] = attributes[1];
        texts[0].id = 0x0100;
        record = {attributes, 4, texts, 1};
        for (int i = 0; i < 5; ++i) ZB_SDPDB_AddServiceRecord(&record, nullptr);
        pattern.type = ZB_DATAELEM_SEQ;
        pattern.size = 1;
        pattern.value.elements = classes;
        range.type = ZB_DATAELEM_UINT;
        range.size = 4;
        range.value.u32 = 0x0000FFFF;
        ids.type = ZB_DATAELEM_SEQ;
        ids.size = 1;
        ids.value.elements = &range;
        ZB_SDPClient_SetL2capOpsForTesting(&kOps);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture();
    if (size < 1 || size > 2000) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> pdu(data + 1, data + size);
    const uint16_t n = static_cast<uint16_t>(pdu.size());

    uint8_t* out = nullptr;
    uint16_t outLength = 0;
    if (ZB_SDPServer_ComposeResponse(pdu.data(), n, static_cast<uint16_t>(48 + selector * 4), &out, &outLength) != ZB_OK) {
        abort();
    }
    if (out != nullptr && (outLength < 5 || outLength > 48 + selector * 4 + 3)) abort();
    ZB_Free(out);

    // The client: the PDU answers its request (transaction ID patched in so
    // the deeper checks are reached).
    if (ZB_SDPClient_Connect(nullptr, nullptr, reinterpret_cast<const uint8_t*>("\0\1\2\3\4\5")) != ZB_OK) abort();
    ZB_SDPClient_ConnectComplete(kCid, 256, 256, ZB_OK);
    switch (selector % 3) {
    case 0: ZB_SDPClient_ServiceSearchRequest(onResponse, 8, &fixture->pattern); break;
    case 1: ZB_SDPClient_ServiceAttributeRequest(onResponse, 0x5A421101, &fixture->ids); break;
    default: ZB_SDPClient_ServiceSearchAttributeRequest(onResponse, &fixture->pattern, &fixture->ids); break;
    }
    for (int round = 0; round < 2; ++round) {
        if (n >= 3) {
            pdu[1] = static_cast<uint8_t>(g_tid >> 8);
            pdu[2] = static_cast<uint8_t>(g_tid);
        }
        ZB_SDPClient_Receive(kCid, pdu.data(), n);
        if (ZB_SDP_ContinueCurrentReq() != ZB_OK && ZB_SDPClient_GetState() != ZB_SDP_CLIENT_REQUEST) break;
    }
    ZB_SDPClient_DisconnectInd(kCid, 0);
    return 0;
}
