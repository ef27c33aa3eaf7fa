// Feeds arbitrary bytes to the frame decoder as a stream of frames, and
// checks that every frame it accepts encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/notify/wire.h"

using namespace tessel::notify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    for (;;) {
        wire::Message m;
        size_t used = 0;
        auto status = wire::decode(rest, m, used);
        if (status != wire::DecodeStatus::kOk) break;
        if (used == 0 || used > rest.size()) std::abort();
        std::vector<uint8_t> again;
        if (!wire::encode(m, again)) std::abort();
        if (again.size() != used || std::memcmp(again.data(), rest.data(), used) != 0) std::abort();
        rest = rest.subspan(used);
    }
    return 0;
}
