// Peer bytes on an accessory protocol channel: packet headers, connect
// responses, disconnect requests and data packets of service 4, whose
// accessory control messages are parsed for a full callback table. Each
// input gets a fresh fast-connected accessory over a scripted L2CAP.
//
// Input: byte 0: bit 0 a peer of version 1.1 (else 1.2), bit 1 a second,
// ordinary connection of service 7 waiting for its connect response; then
// records [length, bytes], each one L2CAP payload as it arrives.
#include <cstdint>

#include "bluetooth/stack/accessory/tests/accessory_fixture.h"

namespace {

using namespace accessory_test;

const uint8_t kDevice[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41};

volatile uint8_t gSink = 0;
void touch(const uint8_t* p, size_t n) {
    for (size_t i = 0; p != nullptr && i < n; ++i) gSink = uint8_t(gSink ^ p[i]);
}

const GLVM_CALLBACKS kAll = {
    [](const uint8_t*, uint16_t, ZB_STATUS) {},
    [](const uint8_t*, ZB_STATUS) {},
    [](const uint8_t*, const uint8_t* m, uint16_t l, ZB_STATUS) { touch(m, l); },
    [](const uint8_t*, uint8_t count, const GLVM_CAPABILITY* caps) { touch(reinterpret_cast<const uint8_t*>(caps), count * sizeof *caps); },
    [](const uint8_t*, uint8_t count, const uint8_t* entries) { touch(entries, count * 5u); },
    [](const uint8_t*, const uint8_t* s) { touch(s, 2); },
    [](const uint8_t*, const uint8_t* b) { touch(b, 4); },
    [](const uint8_t*, uint8_t, uint8_t count, const uint8_t (*list)[6]) { touch(&list[0][0], count * 6u); },
    [](const uint8_t*, const uint8_t* d, uint8_t, uint8_t) { touch(d, 6); },
    [](const uint8_t*, const uint8_t* d, uint8_t) { touch(d, 6); },
    [](const uint8_t*, const uint8_t* d, uint16_t l, const uint8_t* data) { touch(d, 6); touch(data, l); },
    [](const uint8_t*, const uint8_t* d, uint8_t) { touch(d, 6); },
    [](const uint8_t*, const uint8_t* d) { touch(d, 6); },
    [](const uint8_t*, const uint8_t* d, uint8_t) { touch(d, 6); },
    [](const uint8_t*, uint32_t, uint16_t l, const uint8_t* d) { touch(d, l); },
    [](const uint8_t*, uint16_t) {},
    [](const uint8_t*, uint8_t count, const GLVM_KEY* keys, uint8_t) {
        for (uint8_t i = 0; i < count; ++i) touch(keys[i].bytes, keys[i].length);
    },
    [](const uint8_t*, uint16_t, uint16_t, uint16_t) {},
    [](const uint8_t*, uint32_t) {},
    [](const uint8_t*, uint8_t, uint32_t) {},
    [](const uint8_t*, uint8_t, uint16_t l, const uint8_t* d) { touch(d, l); },
    [](const uint8_t*, uint8_t, uint16_t l, const uint8_t* d) { touch(d, l); },
};

const GLV_CALLBACKS kOther = {
    [](const uint8_t*, ZB_STATUS, uint32_t, uint16_t, uint16_t, uint16_t, const uint8_t* p) { touch(p, p ? 8 : 0); },
    [](uint32_t, ZB_STATUS) {},
    [](uint32_t, const uint8_t* d, uint16_t l, ZB_STATUS) { touch(d, l); },
    [](uint32_t, const uint8_t* d, uint16_t l) { touch(d, l); },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The dispatcher once; the modules and the scripts fresh for each input.
    static const bool started = (startModules(), true);
    (void)started;
    GLVM_CLIENT_Reset();
    BT_GLV_Client_Reset();
    gL2cap = FakeL2cap{};
    uint16_t cid = 0;
    if (BT_GLVM_CLIENT_fastConnectCreateChannel(kDevice, GLVM_FAST_CONNECT_PSM, &kAll, &cid) == ZB_OK) {
        GLVM_CLIENT_SetConnectionInfo((data[0] & 1) ? 1 : 2, 1, 1013, kDevice);
        if (data[0] & 2) {
            const GLV_CONNECT_PARAMS params = {&kOther, 7, 1, 0, {}};
            BT_GLV_Client_Connect(kDevice, 0x1001, &params);
        }
        size_t at = 1;
        while (at < size && gL2cap.received != nullptr) {
            const size_t length = data[at++];
            if (length > size - at) break;
            deliver(cid, Bytes(data + at, data + at + length));
            at += length;
            completeAll();
        }
    }
    completeAll();
    advance(10000);
    completeAll();
    GLVM_CLIENT_Reset();
    BT_GLV_Client_Reset();
    gL2cap.writes.clear();
    return 0;
}
