#include "bluetooth/server/core/uuid_value.h"

#include <cstdio>
#include <cstring>

namespace kelp {
namespace {
// 00000000-0000-1000-8000-00805F9B34FB: the short forms fill the first four bytes.
constexpr uint8_t kBaseUuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
} // namespace

UuidValue::UuidValue(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || !isValidLength(length)) return;
    length_ = uint8_t(length);
    if (length == 2) {
        const uint16_t v = uint16_t((bytes[0] << 8) | bytes[1]);
        std::memcpy(value_, &v, sizeof v);
    } else if (length == 4) {
        const uint32_t v = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
        std::memcpy(value_, &v, sizeof v);
    } else {
        std::memcpy(value_, bytes, 16);
    }
}

UuidValue::UuidValue(uint16_t uuid16) : length_(2) { std::memcpy(value_, &uuid16, sizeof uuid16); }

UuidValue UuidValue::from32(uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return UuidValue(bytes, 4);
}

UuidValue::UuidValue(const ZB_UUID& uuid) {
    if (!isValidLength(uuid.size)) return;
    length_ = uuid.size;
    std::memcpy(value_, &uuid.value, uuid.size);
}

ZB_UUID UuidValue::toZbUuid() const {
    ZB_UUID out{};
    out.size = length_;
    std::memcpy(&out.value, value_, sizeof value_);
    return out;
}

size_t UuidValue::toStackUuid(uint8_t* out) const {
    if (out == nullptr || length_ == 0) return 0;
    if (length_ == 16) {
        std::memcpy(out, value_, 16);
        return 16;
    }
    uint32_t v = 0;
    if (length_ == 2) {
        uint16_t s;
        std::memcpy(&s, value_, 2);
        v = s;
    } else {
        std::memcpy(&v, value_, 4);
    }
    for (size_t i = 0; i < length_; ++i) out[i] = uint8_t(v >> (8 * (length_ - 1 - i)));
    return length_;
}

void UuidValue::to128(uint8_t out[16]) const {
    if (length_ == 16) {
        std::memcpy(out, value_, 16);
        return;
    }
    std::memcpy(out, kBaseUuid, 16);
    uint8_t bytes[4] = {};
    const size_t n = toStackUuid(bytes);
    // A short UUID takes the low end of the first four bytes.
    std::memcpy(out + 4 - n, bytes, n);
}

bool UuidValue::operator<(const UuidValue& other) const {
    if (length_ != other.length_) return length_ < other.length_;
    return std::memcmp(value_, other.value_, length_) < 0;
}

bool UuidValue::operator==(const UuidValue& other) const {
    return length_ == other.length_ && std::memcmp(value_, other.value_, length_) == 0;
}

bool UuidValue::isSameUuid(const UuidValue& other) const {
    if (empty() || other.empty()) return empty() && other.empty();
    uint8_t a[16], b[16];
    to128(a);
    other.to128(b);
    return std::memcmp(a, b, 16) == 0;
}

std::string UUIDToString(const uint8_t b[16]) {
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string UuidValue::toString() const {
    char text[16];
    switch (length_) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, value_, 2);
        std::snprintf(text, sizeof text, "0x%04X", unsigned(v));
        return text;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, value_, 4);
        std::snprintf(text, sizeof text, "0x%08X", unsigned(v));
        return text;
    }
    case 16: return UUIDToString(value_);
    default: return "(empty)";
    }
}

} // namespace kelp
