// What a hands-free unit's bytes become on the gateway's side: the AT
// commands' arguments as the stack's events carry them (numbers, texts,
// unknown kinds, events for handles the gateway does not track), and the
// unit's EIR data. Input: the first byte chooses EIR (odd) or events
// (even). Events are 12-byte records: kind, handle (one byte: tracked
// units are 1 and 2), status (two bytes), first and second values (four
// bytes each), then a text length n and n text bytes (the dialled number).
#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/server/audio/handsfree/fuzz/handsfree_fuzz_support.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_service.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        kelp::EirListsServiceClass(data + 1, size - 1, 0x111E);
        return 0;
    }
    ++data;
    --size;
    kelp::HandsfreeAudioGateway& g = kelp::fuzzing::fuzzGateway();
    kelp::Device* units[2] = {
        kelp::DeviceManager::instance()->getDevice(kelp::BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x41}, true),
        kelp::DeviceManager::instance()->getDevice(kelp::BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x42}, true)};
    g.trackDevice(units[0], 1);
    g.trackDevice(units[1], 2);
    while (size >= 12) {
        kelp::HandsfreeStackEvent e;
        e.kind = data[0];
        e.handle = data[1];
        e.status = uint32_t(data[2]) | uint32_t(data[3]) << 8;
        e.first = le32(data + 4);
        e.second = le32(data + 8);
        data += 12;
        size -= 12;
        if (e.kind == 0 || e.kind == 1) {
            e.hasAddress = (e.first & 1) != 0;
            e.address = units[e.second & 1]->getAddress();
        }
        if (size >= 1) {
            const size_t n = data[0] <= size - 1 ? data[0] : size - 1;
            e.text.assign(reinterpret_cast<const char*>(data + 1), n);
            data += n + 1;
            size -= n + 1;
        }
        g.handleStackEvent(e);
    }
    g.removeDevice(units[0], 1);
    g.removeDevice(units[1], 2);
    return 0;
}
