// Bytes from the controller through the H4DS message scanner and the H4
// machine behind it.
//
// Input: byte 0 the size of the chunks the bytes are delivered in (1 to
// 64); a chunk that starts with 0xFF instead moves the clock on by 100 ms
// and runs what is due (at most 40 times, so that the controller never
// stays silent long enough to end the process).
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_h4ds.h"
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
ZB_STATUS closeNothing(void) { return ZB_OK; }
ZB_STATUS write(const uint8_t*, uint16_t) { return ZB_HCI_TX_COMPLETE; }
const HciDriver_t kDriver = {1, "FUZZ", nullptr, nullptr, openSerial, nullptr, closeNothing, write,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

volatile uint8_t gSink;
void onData(uint8_t, const uint8_t* bytes, uint16_t length) {
    if (length > ZB_H4DS_MAX_PACKET) __builtin_trap();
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
    return true;
}

void runDue() {
    for (int i = 0; i < 16; ++i) ZB_Dispatch_Run();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 1) return 0;
    const HciTransport_t* t = &ZB_H4DSTransport;
    size_t chunk = 1 + data[0] % 64;
    ZB_Transport_Install(&kDriver, t);
    t->init();
    runDue();
    int advances = 0;
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        if (data[at] == 0xFF) {
            if (++advances > 40) continue;
            gClockMs += 100;
            runDue();
            continue;
        }
        std::vector<uint8_t> bytes(data + at, data + at + n);
        t->deliverBytes(bytes.data(), uint32_t(bytes.size()));
        runDue();
    }
    t->terminate();
    return 0;
}
