// The accessory control section of a fast-connect profile descriptor, as
// the peer host sends it. Whatever the bytes, no read leaves the input, and
// every channel item read stood whole in it (at least 9 bytes each).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bluetooth/server/accessory/glvm_fast_connect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    const kelp::GlvmDescriptorValues values = kelp::ReadGlvmDescriptor(copy, size);
    std::free(copy);
    if (values.channels.size() * 9 > size) std::abort();
    if (values.skippedItems * 2 > size) std::abort();
    return 0;
}
