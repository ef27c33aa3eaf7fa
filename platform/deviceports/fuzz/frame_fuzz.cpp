// Feeds arbitrary bytes to the user-client frame decoder, and checks that
// every frame it accepts encodes back to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/deviceports/wire.h"

using namespace tessel::deviceports;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = wire::decode(std::span<const uint8_t>(data, size));
    if (!frame) return 0;
    auto again = wire::encode(*frame);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    return 0;
}
