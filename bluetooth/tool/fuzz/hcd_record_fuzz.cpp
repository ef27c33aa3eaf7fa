// HCD patch images: every record the reader hands on is a whole vendor
// command packet within the buffer, and it never reads past the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bluetooth/tool/hcd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    chipwright::HcdByteSource source = [&](uint8_t* out, size_t count) -> long {
        const size_t n = count < size - at ? count : size - at;
        if (n) std::memcpy(out, data + at, n);
        at += n;
        return long(n);
    };
    uint8_t buffer[chipwright::kHcdRecordBuffer];
    while (true) {
        const int n = chipwright::hcd_read_record(source, buffer);
        if (n <= 0) break;
        if (size_t(n) > sizeof buffer || buffer[0] != 0x01 || buffer[2] != 0xFC || size_t(buffer[3]) + 4 != size_t(n))
            std::abort();
    }
    return 0;
}
