// Ring headers and records as a hostile plug-in could write them. Input:
// 320 bytes of region (the 64-byte header and a 256-byte data area, taken
// as they are, so capacity, offsets, fill and records are arbitrary), then
// operations of two bytes each: the operation (low 3 bits) and a size. The
// region is an exact-size heap block, so any access past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "bluetooth/server/audio/devices/audio_ring_buffer.h"

namespace {
constexpr size_t kRegion = kelp::BT::AudioRingBuffer::kHeaderSize + 256;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* region = static_cast<uint8_t*>(::operator new(kRegion, std::align_val_t(64)));
    std::memset(region, 0, kRegion);
    const size_t head = size < kRegion ? size : kRegion;
    std::memcpy(region, data, head);
    data += head;
    size -= head;

    kelp::BT::AudioRingBuffer ring;
    ring.attach(region, kRegion);
    for (; size >= 2; data += 2, size -= 2) {
        const size_t n = data[1];
        auto buffer = std::make_unique<uint8_t[]>(n + 1);
        auto second = std::make_unique<uint8_t[]>(n + 1);
        size_t l1 = 0, l2 = 0;
        switch (data[0] & 7) {
        case 0: ring.available(); break;
        case 1: ring.read(buffer.get(), n); break;
        case 2: ring.readRecord(buffer.get(), n); break;
        case 3: ring.readRecordPair(buffer.get(), n, &l1, second.get(), n, &l2); break;
        case 4: ring.write(buffer.get(), n); break;
        case 5: ring.writeRecord(buffer.get(), n); break;
        case 6: // the plug-in moves a header field under the daemon's feet
            region[(data[0] >> 3) % 40] = static_cast<uint8_t>(n);
            break;
        case 7: region[kelp::BT::AudioRingBuffer::kHeaderSize + n] = data[0]; break;
        }
    }
    ::operator delete(region, std::align_val_t(64));
    return 0;
}
