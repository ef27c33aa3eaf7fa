// Bytes from the controller through the H4 family's receive machine.
//
// Input: byte 0 picks the transport (H4, H4BC, VIRT) and byte 1 the size of
// the chunks the bytes are delivered in (1 to 64); a chunk that starts with
// 0xFF instead moves the clock on by 500 ms and runs the receive timers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace {

uint64_t gClockMs = 1000000;
void clock(ZB_Time* out) {
    out->seconds = uint32_t(gClockMs / 1000);
    out->milliseconds = uint16_t(gClockMs % 1000);
}
void noTimer(uint32_t) {}

uint8_t gTx[4096];
ZB_STATUS openSerial(int, const char*) {
    ZB_Transport_TxDone(gTx, sizeof gTx, ZB_HCITRANS_INITIALIZING);
    return ZB_OK;
}
ZB_STATUS openPath(const char*) { return openSerial(0, nullptr); }
ZB_STATUS closeNothing(void) { return ZB_OK; }
ZB_STATUS write(const uint8_t*, uint16_t) { return ZB_HCI_TX_COMPLETE; }
const HciDriver_t kDriver = {1, "FUZZ", nullptr, nullptr, openSerial, openPath, closeNothing, write,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

volatile uint8_t gSink;
// Touches every byte handed up, so that a read past a packet shows.
void touch(const uint8_t* bytes, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) x ^= bytes[i];
    gSink = x;
}
void onData(uint8_t, const uint8_t* bytes, uint16_t length) {
    if (length > ZB_H4_BUFFER_SIZE) __builtin_trap();
    touch(bytes, length);
}
void onCompleted(uint8_t, ZB_STATUS) {}
void onReset(void) {}
void onCopy(uint8_t*) {}
void onSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onTraced(const uint8_t* bytes, size_t length, uint8_t) { touch(bytes, length); }
void onNote(const char*) {}
bool onWakeModel(void) { return false; }
const ZB_H4Calls kCalls = {onData, onCompleted, onReset, onCopy, onSent, onTraced, onNote, onWakeModel};

bool setUp() {
    ZB_H4_SetCallsForTesting(&kCalls);
    ZB_Dispatch_SetClockForTesting(clock);
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_Init(nullptr, noTimer);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 2) return 0;
    const HciTransport_t* kTransports[] = {&ZB_H4Transport, &ZB_H4BCTransport, &ZB_VirtTransport};
    const HciTransport_t* t = kTransports[data[0] % 3];
    size_t chunk = 1 + data[1] % 64;
    ZB_Transport_Install(&kDriver, t);
    t->init();
    gClockMs += 500;
    ZB_Dispatch_Run();
    for (size_t at = 2; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        if (data[at] == 0xFF) {
            gClockMs += 500;
            ZB_Dispatch_Run();
            continue;
        }
        // A copy of just this chunk, so that reading past it shows.
        std::vector<uint8_t> chunk(data + at, data + at + n);
        uint16_t wanted = t->deliverBytes(chunk.data(), uint32_t(chunk.size()));
        if (wanted == 0) __builtin_trap();
    }
    t->terminate();
    return 0;
}
