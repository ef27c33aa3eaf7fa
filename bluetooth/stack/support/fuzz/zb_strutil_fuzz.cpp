// Outside text and UTF-16 through the stack's parsers and converters:
// numbers and device addresses typed by users or read from settings, names
// from remote devices.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/support/zb_strutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();

    int32_t value = 0;
    const char* end = ZB_ParseNumber(c, &value);
    if (end < c || end > c + text.size()) __builtin_trap();
    uint8_t address[6];
    end = ZB_ParseBdAddr(c, address);
    if (end < c || end > c + text.size()) __builtin_trap();
    ZB_StrCaseCmp(c, "00:11:22:33:44:55");
    ZB_StrNCaseCmp(c, c + size / 2, static_cast<uint32_t>(size));

    std::string clean = SanitizeUtf8String(text);
    if (clean.size() > text.size()) __builtin_trap();
    XmlEscapeString(text);

    std::vector<uint16_t> wide(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(wide.data(), data, (size / 2) * 2);
    ZB_StrLenW(wide.data());
    // Output sizes from tight to roomy.
    for (int32_t outSize : {1, 3, 7, static_cast<int32_t>(size * 2 + 4)}) {
        std::vector<char> out(static_cast<size_t>(outSize));
        ZB_Utf16ToUtf8(wide.data(), static_cast<int32_t>(size / 2), out.data(), outSize);
    }
    return 0;
}
