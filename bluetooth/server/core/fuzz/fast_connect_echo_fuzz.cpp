// Echo data from a peer: any bytes decode without reading past them, as a
// parameter block and as the signalling buffer of an Echo Request, and a
// whole block encodes back to the same 34 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bluetooth/server/core/fast_connect_messages.h"

using namespace kelp::fastconnect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const EchoFields block = DecodeEchoBlock(bytes, size);
    if (block.hasSdpState != (size >= 28) || block.hasHeader != (size >= 4)) std::abort();
    if (size >= kEchoBlockSize) {
        const EchoBytes again = EncodeEchoBlock(block.block);
        if (std::memcmp(again.data(), bytes, kEchoBlockSize) != 0) std::abort();
    }
    // The first two bytes stand for the echo length the signalling layer claims.
    if (size >= 2) {
        const size_t claimed = size_t(bytes[0]) | size_t(bytes[1]) << 8;
        DecodeEchoRequest(bytes, size, claimed);
    }
    return 0;
}
