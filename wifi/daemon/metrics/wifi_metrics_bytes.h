// The bytes a submission is noted with for tests: little-endian fields in
// the order a collection fills them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct WiFiMetricsNoteBytes {
    std::string bytes;
    WiFiMetricsNoteBytes& u8(uint8_t v) {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    WiFiMetricsNoteBytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    WiFiMetricsNoteBytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    WiFiMetricsNoteBytes& i64(int64_t v) {
        u32(static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
        return u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    // The IEEE bits.
    WiFiMetricsNoteBytes& f64(double v) { return i64(std::bit_cast<int64_t>(v)); }
    // A 16-bit length, then the bytes (at most 65535 of them).
    WiFiMetricsNoteBytes& text(std::string_view t) {
        const size_t n = t.size() < 0xFFFF ? t.size() : 0xFFFF;
        bytes.push_back(static_cast<char>(n & 0xFF));
        bytes.push_back(static_cast<char>(n >> 8));
        bytes.append(t.data(), n);
        return *this;
    }
    WiFiMetricsNoteBytes& raw(const void* data, size_t n) {
        bytes.append(static_cast<const char*>(data), n);
        return *this;
    }
};

// Text in the metrics' 8-bit encoding (each character one byte, U+0000 to
// U+00FF). False for broken UTF-8 or a character outside the range.
inline bool WiFiMetricsCopyEightBitText(std::string_view utf8, std::string* out) {
    std::string text;
    text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            text.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            i += 2;
        } else {
            return false;
        }
    }
    if (out) *out = std::move(text);
    return true;
}
