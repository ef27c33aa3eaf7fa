// Bytes from the controller through the H5 receiver: SLIP, header, CRC,
// link control, acknowledgements and the reliable window.
//
// Input: byte 0 bit 0 brings the link up first (with the integrity check
// when bit 1 is set), byte 1 gives the size of the chunks (1 to 64), the
// rest is the line.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_h5.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace {

void noTimer(uint32_t) {}
uint64_t gClockMs = 1000000;
void clock(ZB_Time* out) {
    out->seconds = uint32_t(gClockMs / 1000);
    out->milliseconds = uint16_t(gClockMs % 1000);
}

uint8_t gTx[4096];
ZB_STATUS openSerial(int, const char*) {
    ZB_Transport_TxDone(gTx, sizeof gTx, ZB_HCITRANS_INITIALIZING);
    return ZB_OK;
}
ZB_STATUS closeNothing(void) { return ZB_OK; }
ZB_STATUS write(const uint8_t*, uint16_t) { return ZB_HCI_TX_COMPLETE; }
const HciDriver_t kDriver = {1, "FUZZ", nullptr, nullptr, openSerial, nullptr, closeNothing, write,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

volatile uint8_t gSink;
void onData(uint8_t, const uint8_t* bytes, uint16_t length) {
    if (length > ZB_H5_MAX_PAYLOAD) __builtin_trap();
    uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x ^= bytes[i];
    gSink = x;
}
void onCompleted(uint8_t, ZB_STATUS) {}
void onReset(void) {}
void onCopy(uint8_t*) {}
void onSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onTraced(const uint8_t*, size_t, uint8_t) {}
void onNote(const char*) {}
bool onWakeModel(void) { return false; }
const ZB_H4Calls kCalls = {onData, onCompleted, onReset, onCopy, onSent, onTraced, onNote, onWakeModel};

bool setUp() {
    ZB_H4_SetCallsForTesting(&kCalls);
    ZB_Dispatch_SetClockForTesting(clock);
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_Init(nullptr, noTimer);
    ZB_Transport_Install(&kDriver, &ZB_H5Transport);
    return true;
}

void feed(const std::vector<uint8_t>& b) { ZB_H5Transport.deliverBytes(b.data(), uint32_t(b.size())); }

// An unreliable link-control frame.
std::vector<uint8_t> link(std::vector<uint8_t> msg) {
    uint8_t h[4] = {0, uint8_t(15 | (msg.size() & 0x0F) << 4), uint8_t(msg.size() >> 4), 0};
    h[3] = uint8_t(0xFF - uint8_t(h[0] + h[1] + h[2]));
    std::vector<uint8_t> out{0xC0};
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), msg.begin(), msg.end());
    out.push_back(0xC0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 2) return 0;
    ZB_H5Transport.init();
    if (data[0] & 1) {
        feed(link({0x02, 0x7D}));
        feed(link({0x04, 0x7B, uint8_t(data[0] & 2 ? 0x14 : 0x04)}));
    }
    size_t chunk = 1 + data[1] % 64;
    for (size_t at = 2; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        std::vector<uint8_t> chunk(data + at, data + at + n);
        if (ZB_H5Transport.deliverBytes(chunk.data(), uint32_t(chunk.size())) == 0) __builtin_trap();
    }
    // Acknowledgement and retransmission timers, short of the link's retry limit.
    gClockMs += 300;
    ZB_Dispatch_Run();
    ZB_H5Transport.terminate();
    return 0;
}
