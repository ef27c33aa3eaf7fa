// Bytes a hands-free unit sends, through the AT parser in frames of the
// sizes the input's first byte picks; every command's parameters are read
// to the end and must lie inside the line buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/profiles/at/at.h"

namespace {

constexpr uint16_t kSize = 100;
char gBuffer[kSize + 1];

void readAll(ZB_AT_Command* c) {
    if (std::strlen(c->name) > c->nameLength) __builtin_trap();
    uint16_t length = 0;
    for (int i = 0; i < 64; ++i) {
        const char* p = ZB_AT_GetNextParam(c, &c->cursor, &length);
        if (p == nullptr) break;
        if (p < gBuffer || p + length > gBuffer + kSize || p[length] != '\0') __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t frame = size_t(data[0] % 32) + 1;
    ZB_AT_Parser parser{};
    ZB_AT_Init(&parser, readAll, gBuffer, kSize);
    for (size_t at = 1; at < size; at += frame) {
        const size_t n = size - at < frame ? size - at : frame;
        const ZB_STATUS s = ZB_AT_Receive(&parser, data + at, uint32_t(n));
        if (s != ZB_OK && s != ZB_STATUS_NO_RESOURCES) __builtin_trap();
        if (parser.length > parser.size) __builtin_trap();
    }
    return 0;
}
