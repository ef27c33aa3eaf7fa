// Peer bytes as AV/C frames reaching AVRCP's target and controller: the
// frame parser, the target's dispatch and metadata decoder, the controller's
// response matching, and the decoding of metadata responses. AVCTP runs on
// a channel made as fast connect makes it (L2CAP up without its transmit
// thread); each input gets fresh roles and a fresh channel.
//
// Input: byte 0 bit 0 sends three controller commands first (so that
// responses find transactions); then records [length, bytes], each one AV/C
// frame. A frame goes in as a command when its first byte has bit 3 clear
// and as a response otherwise, and is also handed to the metadata response
// decoder.
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/profiles/avrcp/avrcp.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

const uint8_t kPeer[6] = {0, 0x1B, 0xDC, 0, 0, 8};

void touch(const uint8_t* p, uint16_t n) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; p != nullptr && i < n; ++i) x = static_cast<uint8_t>(x ^ p[i]);
}

const ZB_AVRCP_CALLBACKS kApp = {};
ZB_STATUS passThrough(ZB_ADDR a, uint8_t label, uint8_t op) {
    return ZB_AVRCP_SendPassThroughResponse(a, label, op, ZB_AVRCP_RSP_ACCEPTED);
}
ZB_STATUS vendorDependent(ZB_ADDR, uint8_t, const ZB_AVRCP_FRAME* f) {
    touch(f->operands, f->operandCount);
    return ZB_OK;
}
uint8_t gIds[200];
ZB_AVRCP_ELEMENT_ATTRIBUTE gTitle;
uint8_t gTitleText[600];
ZB_STATUS listAttributes(ZB_ADDR a, uint8_t label) {
    ZB_STATUS s = ZB_AVRCP_SendListAttributesResponse(a, label, 200, gIds);
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}
ZB_STATUS elements(ZB_ADDR a, uint8_t label, const uint8_t* id, uint8_t count, const uint32_t* attributes) {
    touch(id, 8);
    touch(reinterpret_cast<const uint8_t*>(attributes), uint16_t(count * 4));
    gTitle = {1, 0x6A, gTitleText, sizeof gTitleText};
    ZB_STATUS s = ZB_AVRCP_SendElementAttributesResponse(a, label, 1, &gTitle);
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}
ZB_STATUS continuing(ZB_ADDR a, uint8_t label, uint8_t pdu, uint16_t, uint16_t) {
    ZB_STATUS s = ZB_AVRCP_SendContinuingResponse(a, label, pdu, nullptr);
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}
ZB_STATUS charsets(ZB_ADDR, uint8_t, uint8_t count, const uint16_t* sets) {
    touch(reinterpret_cast<const uint8_t*>(sets), uint16_t(count * 2));
    return ZB_AVRCP_NOT_IMPLEMENTED;
}
ZB_STATUS pairs(ZB_ADDR, uint8_t, uint8_t count, const uint8_t* p) {
    touch(p, uint16_t(count * 2));
    return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
}
ZB_STATUS notify(ZB_ADDR a, uint8_t label, uint8_t event, uint32_t) {
    ZB_AVRCP_EVENT e{};
    e.id = event;
    return ZB_AVRCP_SendNotificationResponse(a, label, &e, 0);
}
ZB_AVRCP_TARGET_HANDLERS gHandlers = [] {
    ZB_AVRCP_TARGET_HANDLERS h{};
    h.listAttributes = listAttributes;
    h.getElementAttributes = elements;
    h.requestContinuing = continuing;
    h.informCharset = charsets;
    h.setValues = pairs;
    h.registerNotification = notify;
    return h;
}();
const ZB_AVRCP_TARGET_CALLBACKS kTarget = {passThrough, vendorDependent, &gHandlers, vendorDependent};

void response(ZB_ADDR, uint8_t, const ZB_AVRCP_FRAME* f, ZB_STATUS) {
    if (f != nullptr) touch(f->operands, f->operandCount);
}
void metaResponse(ZB_ADDR, uint8_t, const ZB_AVRCP_FRAME* f, uint8_t, uint8_t, ZB_STATUS) {
    alignas(8) uint8_t area[513];
    uint8_t pdu;
    ZB_AVRCP_META_RESPONSE r{};
    (void)ZB_AVRCP_UnmarshalMetaResponse(f, &pdu, &r, area);
}
const ZB_AVRCP_CONTROLLER_CALLBACKS kController = {response, metaResponse, nullptr};
const ZB_AVRCP_ATTRIBUTES kNoExtra = {nullptr, 0};

void noTimer(uint32_t) {}

bool start() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    if (ZB_SDPDB_Init() != ZB_OK) return false;
    for (unsigned i = 0; i < sizeof gIds; ++i) gIds[i] = uint8_t(i);
    std::memset(gTitleText, 't', sizeof gTitleText);
    return ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CONNECTED) != nullptr;
}

// The AVCTP packet carrying one frame: single, label from the record.
void deliver(ZB_L2CAP_CHANNEL* channel, uint16_t cid, uint8_t label, const uint8_t* frame, uint16_t length) {
    uint8_t packet[3 + 512];
    const bool response = length > 0 && (frame[0] & 0x08) != 0;
    packet[0] = uint8_t(label << 4 | (response ? 0x02 : 0x00));
    packet[1] = 0x11;
    packet[2] = 0x0E;
    std::memcpy(packet + 3, frame, length);
    channel->receiveCb(cid, packet, uint16_t(length + 3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    if (!ready || size < 1) return 0;
    if (ZB_AVRCP_Init(&kApp) != ZB_OK) return 0;
    ZB_AVRCP_RegisterTarget(&kTarget, 0x00D1, nullptr, &kNoExtra);
    ZB_AVRCP_RegisterController(&kController, 0x0002, &kNoExtra);
    uint16_t cid = 0;
    if (ZB_AVCTP_createAVRCPChannels(kPeer, nullptr, &cid) == ZB_OK) {
        ZB_AVCTP_SetFastConnectMTU(cid, 672, 672);
        ZB_AVRCP_FastConnect_ConnectTable(kPeer);
        uint8_t label;
        if (data[0] & 1) {
            ZB_AVRCPController_SendPassThrough(kPeer, &label, 0x41);
            ZB_AVRCPController_GetCapabilities(kPeer, &label);
            ZB_AVRCPController_RegisterNotification(kPeer, &label, 13);
        }
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_GetChannel(cid, &channel) == ZB_OK && channel->receiveCb != nullptr) {
            size_t at = 1;
            uint8_t next = 0;
            while (at < size) {
                const size_t length = data[at++];
                if (length > size - at || length > 512) break;
                deliver(channel, cid, uint8_t(next++ & 15), data + at, uint16_t(length));
                // The same bytes as a frame for the response decoder.
                ZB_AVRCP_FRAME f{};
                if (ZB_AVRCP_ParseFrame(&f, data + at, uint16_t(length)) == ZB_OK) metaResponse(kPeer, 0, &f, 0, 0, 0);
                at += length;
            }
        }
        ZB_AVRCP_FastConnect_DisconnectTable(kPeer);
        ZB_AVCTP_cleanFastConnectAVRCP(kPeer, cid, 0);
    }
    ZB_AVRCP_Shutdown();
    ZB_AVCTP_Shutdown();
    return 0;
}
