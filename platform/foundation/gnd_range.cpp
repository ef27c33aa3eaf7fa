/*
 * Converts text between UTF-8 and UTF-16 through ICU and turns a UTF-16 range into the matching
 * UTF-8 byte range. Both converters size the output for the worst case, let ICU write once, then
 * cut the string to the length written, so no separate sizing pass is needed. The range conversion
 * builds no text: it only adds up the bytes the characters would take.
 */
#include "platform/foundation/gnd_range.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace tessel::gnd {

std::u16string GndUTF16FromUTF8(std::string_view text) {
    std::u16string out;
    if (text.empty()) return out;
    // Every UTF-8 byte gives at most one UTF-16 unit.
    out.resize(text.size());
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(size_t(length));
    return out;
}

std::string GndUTF8FromUTF16(std::u16string_view text) {
    std::string out;
    if (text.empty()) return out;
    // One UTF-16 unit gives at most three UTF-8 bytes (a pair gives four).
    out.resize(text.size() * 3);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                       &status);
    if (U_FAILURE(status)) return {};
    out.resize(size_t(length));
    return out;
}

namespace {

// UTF-8 bytes of the UTF-16 units [0, end) of the text.
int64_t utf8Offset(std::u16string_view text, int64_t end) {
    int64_t bytes = 0;
    int64_t i = 0;
    while (i < end) {
        const char16_t unit = text[size_t(i)];
        // A surrogate pair is one character of four bytes. A lone surrogate falls to the other
        // branch and counts three, the size of the U+FFFD that GndUTF8FromUTF16 writes for it.
        if (U16_IS_LEAD(unit) && i + 1 < int64_t(text.size()) && U16_IS_TRAIL(text[size_t(i + 1)])) {
            bytes += 4;
            i += 2;
        } else {
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
            ++i;
        }
    }
    return bytes;
}

} // namespace

GndRange GndUTF8RangeFromUTF16Range(std::u16string_view text16, GndRange range) {
    if (!range.found() || range.location < 0 || range.length < 0) return {};
    const int64_t size = int64_t(text16.size());
    const int64_t start = range.location < size ? range.location : size;
    // Comparing with size - start keeps start + length from overflowing: for size 5 and {3, 10},
    // 10 > 2 gives end 5.
    const int64_t end = range.length > size - start ? size : start + range.length;
    const int64_t from = utf8Offset(text16, start);
    return {from, utf8Offset(text16.substr(size_t(start)), end - start)};
}

} // namespace tessel::gnd
