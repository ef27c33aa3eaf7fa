// A peer's A2DP fast-connect descriptor as the receiving side reads it:
// every entry, the endpoints through the stack's capability parser, then a
// descriptor composed again from what was read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_fast_connect_descriptor.h"

using namespace kelp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(data, size);
    std::vector<uint8_t> caps;
    for (const A2DPFastConnectEndpoint& e : read.endpoints)
        caps.insert(caps.end(), e.capabilities.begin(), e.capabilities.end());
    std::vector<uint8_t> out;
    ComposeA2DPFastConnectDescriptor(out, caps.data(), caps.size(), read.signalling, read.media);
    const A2DPFastConnectDescriptor again = ParseA2DPFastConnectDescriptor(out.data(), out.size());
    if (again.signalling.has_value() != read.signalling.has_value()) __builtin_trap();
    if (again.media.has_value() != read.media.has_value()) __builtin_trap();
    return 0;
}
