// A remote device's extended inquiry response: every search over any
// bytes. The block is 240 bytes in a buffer of exactly that size (shorter
// inputs are zero-padded, longer ones cut), so a read past it is caught;
// every answer must point inside the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/support/support.h"

namespace {

void inside(const uint8_t* block, const uint8_t* data, uint8_t length) {
    if (data < block + 2 || data + length > block + ZB_EIR_DATA_LENGTH) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[ZB_EIR_DATA_LENGTH]());
    std::memcpy(block.get(), data, size < size_t(ZB_EIR_DATA_LENGTH) ? size : size_t(ZB_EIR_DATA_LENGTH));
    const uint8_t* eir = block.get();

    for (unsigned type = 0; type < 256; ++type) {
        uint8_t length = 0;
        const uint8_t* found = nullptr;
        if (ZB_EIR_FindField(eir, uint8_t(type), &length, &found) == ZB_OK) inside(eir, found, length);
        else if (found != nullptr) abort();
    }
    const uint8_t* name = nullptr;
    uint8_t length = 0;
    uint8_t complete = 0;
    if (ZB_EIR_GetLocalName(eir, &name, &length, &complete) == ZB_OK) inside(eir, name, length);

    uint32_t verdict = 0;
    for (uint32_t uuid : {0x111Eu, 0x110Bu, 0x1200u, 0xFEEDBEEFu}) {
        const ZB_STATUS status = ZB_EIR_FindServiceUuid(eir, uuid, &verdict);
        if (verdict > 3 || (status == ZB_OK && verdict != 1)) abort();
    }
    const ZB_UUID128 vendor = {0x00010203, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    const ZB_STATUS status = ZB_EIR_FindServiceUuid128(eir, &vendor, &verdict);
    if (verdict > 3 || (status == ZB_OK && verdict != 1)) abort();
    return 0;
}
