// Formats outside bytes with the conversions that log packet contents and
// remote names: dumps, escaped bytes, counted texts and byte streams. The
// format strings themselves are the stack's own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/zb_bytestream.h"
#include "bluetooth/stack/support/zb_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    auto length = static_cast<uint32_t>(size);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    std::vector<uint16_t> wide(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(wide.data(), data, (size / 2) * 2);

    ZB_ByteStream stream{};
    stream.__data = bytes.data();
    stream.__trueSize = stream.__size = static_cast<uint16_t>(size);

    char small[40];
    ZB_FormatString(small, sizeof(small), "%@ %-@ %?a %?s %?S", bytes.data(), length, bytes.data(), length,
                    bytes.data(), length, text, length, wide.data(), length / 2);
    ZB_VarString vs;
    if (ZB_VarString_Alloc(&vs, 8) != ZB_OK) return 0;
    uint32_t encoding = size ? data[0] % 5 : 1;
    if (encoding == 0) encoding = 1; // 0 is a soft assertion, not an input case
    ZB_VarString_Printf(&vs, "%~|%?a|%@|%?S", &stream, encoding, bytes.data(), length, bytes.data(), length,
                        wide.data(), length / 2);
    ZB_VarString_GetString(&vs);
    ZB_VarString_Free(&vs);
    return 0;
}
