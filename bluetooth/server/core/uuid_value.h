// A Bluetooth UUID of 16, 32 or 128 bits as the daemon passes it around: the
// argument converters make it, the GATT dictionaries send it and the LE
// managers key their sets and maps by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/stack/support/support.h"

namespace kelp {

class UuidValue {
public:
    UuidValue() = default;
    // Wire bytes, most significant first, of length 2, 4 or 16; any other
    // length gives an empty value (callers refuse such input first).
    UuidValue(const uint8_t* bytes, size_t length);
    explicit UuidValue(uint16_t uuid16);
    // The stack's record (same layout).
    explicit UuidValue(const ZB_UUID& uuid);
    static UuidValue from16(uint16_t value) { return UuidValue(value); }
    static UuidValue from32(uint32_t value);
    static UuidValue from128(const std::array<uint8_t, 16>& bytes) { return UuidValue(bytes.data(), bytes.size()); }

    static bool isValidLength(size_t length) { return length == 2 || length == 4 || length == 16; }

    uint8_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    // The stack's record of the same value.
    ZB_UUID toZbUuid() const;
    // Writes the UUID most significant byte first into `out` (room for 16
    // bytes); the count written, 0 for an empty value.
    size_t toStackUuid(uint8_t* out) const;
    // The 128-bit form, on the Bluetooth base UUID for the short forms.
    void to128(uint8_t out[16]) const;

    // Ordering for sets and maps: shorter first, then the stored bytes.
    // The short forms are stored as host-order numbers, so this is not the
    // numeric order; it is never shown.
    bool operator<(const UuidValue& other) const;
    // Same length and bytes.
    bool operator==(const UuidValue& other) const;
    // The same UUID whatever the lengths: the short forms are expanded on
    // the Bluetooth base UUID.
    bool isSameUuid(const UuidValue& other) const;

    // "(empty)", "0x%04X", "0x%08X" or the 36-character 8-4-4-4-12 form in
    // upper case.
    std::string toString() const;

private:
    uint8_t length_ = 0;
    [[maybe_unused]] uint8_t reserved_[3] = {0, 0, 0}; // keeps the stack record's layout
    uint8_t value_[16] = {};
};
static_assert(sizeof(UuidValue) == 20);
static_assert(sizeof(ZB_UUID) == 20);

// The 8-4-4-4-12 upper-case text of 16 bytes in order.
std::string UUIDToString(const uint8_t bytes[16]);

} // namespace kelp
