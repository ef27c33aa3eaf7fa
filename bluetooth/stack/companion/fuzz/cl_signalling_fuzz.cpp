// Companion-link signalling PDUs from a peer into the receive dispatcher, on
// a link where the local side is master (its peer started) and one where it
// is slave (no peer until the master's VERSION or SERVICES). Each input
// starts from a fresh stack.
//
// Input: records [selector, length, bytes]. Selector bit 0: the slave link
// instead of the master's; bit 1: let the queues drain afterwards.
#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/companion/fuzz/cl_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const cl_fuzz::Links links = cl_fuzz::setUp();
    if (links.master != nullptr) {
        cl_fuzz::forEachRecord(data, size, [&](uint8_t selector, const uint8_t* bytes, uint16_t length) {
            BT_CL_ReceivePdu((selector & 1) != 0 ? links.slave : links.master, bytes, length);
            if ((selector & 2) != 0) cl_fuzz::pass();
        });
        BT_CL_DumpState();
    }
    cl_fuzz::tearDown();
    return 0;
}
