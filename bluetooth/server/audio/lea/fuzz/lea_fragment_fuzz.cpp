// Audio fragments from an earpiece into the receive buffer of every codec,
// and frames of any length from the plug-in's ring cut into fragments and
// put together again: what is assembled never runs past the buffer, and a
// frame that went out in fragments comes back whole.
//
// Input: [codec selector, then audio packets as length-prefixed records].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/server/audio/lea/lea_codec.h"
#include "bluetooth/server/audio/lea/lea_receive_buffer.h"

namespace {

using namespace kelp;

std::vector<const LEACodecDescriptor*> allCodecs() {
    std::vector<const LEACodecDescriptor*> out;
    for (size_t size : {40u, 56u, 60u})
        for (const LEACodecDescriptor* c = LEACodecTable(size); c->codecId != 0; ++c) out.push_back(c);
    return out;
}

// The send side's cut: header frame id x 4 + fragments - 1, then up to
// size - 1 bytes per fragment.
std::vector<std::vector<uint8_t>> cut(const uint8_t* frame, size_t n, size_t maxPacketSize, uint8_t frameId) {
    std::vector<std::vector<uint8_t>> out;
    const size_t room = maxPacketSize - 1;
    const uint8_t header = uint8_t(frameId * 4 + (n - 1) / room);
    for (size_t sent = 0; sent < n;) {
        const size_t k = std::min(n - sent, room);
        std::vector<uint8_t> f(1, header);
        f.insert(f.end(), frame + sent, frame + sent + k);
        out.push_back(std::move(f));
        sent += k;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<const LEACodecDescriptor*> codecs = allCodecs();
    static const size_t sizes[] = {40, 56, 60};
    if (size < 1) return 0;
    const LEACodecDescriptor& codec = *codecs[data[0] % codecs.size()];
    LEAReceiveBuffer buffer(codec);
    size_t at = 1;
    uint8_t frameId = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        const uint8_t* bytes = data + at + 1;
        at += 1 + n;
        size_t length = 0;
        if (buffer.receive(codec, bytes, n, &length) && length > buffer.capacity()) std::abort();
        if (buffer.assembledLength() > codec.frameSize) std::abort();

        // The same bytes as a frame cut by the send side, where they fit one.
        if (!codec.fragmented || n == 0 || n > codec.frameSize) continue;
        for (size_t maxPacketSize : sizes) {
            if (codec.frameSize > 4 * (maxPacketSize - 1) || n > 4 * (maxPacketSize - 1)) continue;
            LEAReceiveBuffer whole(codec);
            bool done = false;
            size_t got = 0;
            for (const auto& f : cut(bytes, n, maxPacketSize, frameId)) done = whole.receive(codec, f.data(), f.size(), &got);
            const size_t prefix = codec.codecId != 15 ? 2 : 0;
            if (!done || got != prefix + n || std::memcmp(whole.data() + prefix, bytes, n) != 0) std::abort();
        }
        frameId = uint8_t((frameId + 1) & 0x3F);
    }
    return 0;
}
