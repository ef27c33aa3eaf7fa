// Items of one kernel-pipe read, as the driver hands them to the receive
// thread, through the transport's item walk (sequence checks, routing).
//
// Input: byte 0 bit 0 turns the HCI pass-through on (QMX items go to HCI
// instead of the trace). Then up to five pipe blocks: a byte choosing the
// receive pipe (5 + b % 5), the item count the driver claims, a u16 byte
// count (little-endian, cut to what is left), and the bytes. Each block's
// bytes are copied into a buffer of exactly that size, so that reading past
// it shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/zb_corvexbt.h"

namespace {

volatile uint8_t gSink;
void touch(const uint8_t* bytes, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) x ^= bytes[i];
    gSink = x;
}

bool gPassThrough = false;

CorvexBTHciStatus ok(void) { return CORVEXBT_HCI_SUCCESS; }
CorvexBTHciStatus writeOk(uint32_t, const CorvexBTHciDescriptor*) { return CORVEXBT_HCI_SUCCESS; }
// The receive thread ends at once: the fuzzer drives the item walk itself.
CorvexBTHciStatus readClosed(uint32_t, const CorvexBTHciDescriptor*, CorvexBTHciResult*) {
    return CORVEXBT_HCI_NOT_OPEN;
}
bool pipes(ZB_PipePoolConfig* out) {
    for (uint32_t i = 0; i < CORVEXBT_PIPE_COUNT; ++i) {
        out->itemSize[i] = 1030;
        out->itemCount[i] = 4;
    }
    return true;
}
void onData(uint8_t, const uint8_t* bytes, uint16_t length) { touch(bytes, length); }
void onStatus(ZB_STATUS) {}
void onCopy(uint8_t*) {}
void onSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onTraced(const uint8_t* bytes, size_t length, uint8_t) { touch(bytes, length); }
uint8_t kind(uint16_t) { return 0; }
bool passThrough(void) { return gPassThrough; }
void noSync(void) {}

const ZB_CorvexBTCalls kCalls = {ok,     ok,       ok,       writeOk, readClosed,  pipes,       onData, onStatus,
                                 onStatus, onCopy, onSent, onTraced, kind,   passThrough, noSync};

bool setUp() {
    ZB_CorvexBT_SetCallsForTesting(&kCalls);
    ZB_StackWrapperToken_Init();
    ZB_StackLock_Acquire();
    ZB_CorvexBTTransport.init();
    ZB_StackLock_Release();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 1) return 0;
    gPassThrough = data[0] & 1;
    std::vector<std::vector<uint8_t>> buffers;
    CorvexBTHciDescriptor descriptors[5];
    CorvexBTHciResult results[5];
    uint32_t count = 0;
    size_t at = 1;
    while (count < 5 && size - at >= 4) {
        uint8_t pipe = uint8_t(5 + data[at] % 5);
        uint8_t items = data[at + 1];
        size_t bytes = size_t(data[at + 2] | data[at + 3] << 8);
        at += 4;
        if (bytes > size - at) bytes = size - at;
        buffers.emplace_back(data + at, data + at + bytes);
        at += bytes;
        descriptors[count] = {pipe, CORVEXBT_FLAG_READ, uint32_t(bytes), buffers.back().data()};
        results[count] = {items, uint32_t(bytes), CORVEXBT_HCI_SUCCESS};
        ++count;
    }
    if (count) ZB_CorvexBT_HandleReadItems(count, descriptors, results);
    return 0;
}
