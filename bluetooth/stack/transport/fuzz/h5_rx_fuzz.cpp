// Bytes from the controller through the H5 receiver: SLIP, header, CRC,
// link control, acknowledgements and the reliable window.
//
// Input: byte 0 bit 0 brings the link up first (with the integrity check
// when bit 1 is set), byte 1 gives the size of the chunks (1 to 64), the
// rest is the line.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/transport/fuzz/line_fuzz_support.h"
#include "bluetooth/stack/transport/zb_h5.h"

namespace {


bool setUp() {
    setUpLine(ZB_H5_MAX_PAYLOAD);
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
