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

#include "bluetooth/stack/transport/fuzz/line_fuzz_support.h"
#include "bluetooth/stack/transport/zb_h4ds.h"

namespace {

bool setUp() {
    setUpLine(ZB_H4DS_MAX_PACKET);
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
