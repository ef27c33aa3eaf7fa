// Pipe slots as a hostile plug-in could leave them: the input fills the
// plug-in's transmit slots (two bytes of length, then bytes), and its tail
// is written over the shared region as raw counters and lengths. Every slot
// the daemon's end hands to the read handler must lie inside one slot
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bluetooth/server/audio/pipe/audio_ductway_pipe.h"
#include "bluetooth/server/audio/pipe/audio_ductway_provider.h"

using tessel::ductway::Channel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* provider = new kelp::AudioDuctwayProvider();
    kelp::AudioDuctwayPipe pipe(provider, 10000, false);
    if (!pipe.hasChannel()) return 0;
    tessel::ductway::ChannelAttributes attributes;
    attributes.setKey(pipe.key());
    attributes.noAutoSync = true;
    auto plugin = Channel::open(pipe.instanceIdentifier(), tessel::ductway::kClientPort, attributes);
    if (!plugin) return 0;

    while (size >= 3 && data[0] != 0xFF) {
        const size_t n = std::min<size_t>((data[1] | (size_t(data[2]) << 8)) % 2049, size - 3);
        uint8_t* slot = plugin->txRing().nextFreeSlot();
        if (!slot) break;
        std::memcpy(slot, data + 3, n);
        plugin->txRing().commitSlot(static_cast<uint32_t>(n));
        data += 3 + n;
        size -= 3 + n;
    }
    plugin->sync(Channel::Direction::Transmit);
    if (size > 1) {
        size_t regionSize = 0;
        uint8_t* region = tessel::ductway::sharedRegionForTesting(*plugin, &regionSize);
        for (size_t i = 1; i + 2 < size && region; i += 3) {
            const size_t at = (data[i] | (size_t(data[i + 1]) << 8)) % regionSize;
            region[at] = data[i + 2];
        }
        plugin->sync(Channel::Direction::Transmit);
    }
    for (int i = 0; i < 10; ++i) {
        pipe.readOneSlotForTesting([](const uint8_t* bytes, size_t n) {
            if (n > kelp::AudioDuctwayProvider::kSlotBufferSize) std::abort();
            volatile uint8_t sum = 0;
            for (size_t k = 0; k < n; ++k) sum = static_cast<uint8_t>(sum + bytes[k]);
        });
    }
    return 0;
}
