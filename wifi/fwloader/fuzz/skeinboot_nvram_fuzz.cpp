// NVRAM text files: normalised in place; what comes out is NUL-separated
// 7-bit text ending in two NULs, never longer than the input plus the two
// terminators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer(data, data + size);
    buffer.resize(size + 2);
    size_t length = 0;
    if (!normalizeNVRAM(buffer.data(), size, &length)) return 0;
    if (length < 3 || length > size + 2 || buffer[length - 1] != 0 || buffer[length - 2] != 0) std::abort();
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] > 0x7f || buffer[i] == '\t' || buffer[i] == '\n' || buffer[i] == '\r' || buffer[i] == '#')
            std::abort();
    return 0;
}
