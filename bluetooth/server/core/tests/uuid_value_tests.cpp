// UUID values: wire bytes, text, ordering and the Bluetooth base UUID.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "bluetooth/server/core/uuid_value.h"

namespace kelp {
namespace {

std::vector<uint8_t> wire(const UuidValue& u) {
    uint8_t out[16];
    return std::vector<uint8_t>(out, out + u.toStackUuid(out));
}

TEST(UuidValueTest, WireBytesAndTextOfEachLength) {
    const uint8_t full[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t u16[2] = {0x18, 0x0F}, u32[4] = {0x12, 0x34, 0x56, 0x78};
    struct Case {
        UuidValue value;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {UuidValue(u16, 2), {0x18, 0x0F}, "0x180F"},
        {UuidValue(uint16_t(0x180F)), {0x18, 0x0F}, "0x180F"},
        {UuidValue(u32, 4), {0x12, 0x34, 0x56, 0x78}, "0x12345678"},
        {UuidValue(full, 16), std::vector<uint8_t>(full, full + 16), "12345678-9ABC-DEF0-0123-456789ABCDEF"},
        {UuidValue(), {}, "(empty)"},
        {UuidValue(full, 3), {}, "(empty)"},
        {UuidValue(full, 17), {}, "(empty)"},
        {UuidValue(nullptr, 2), {}, "(empty)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wire(c.value), c.bytes) << c.text;
        EXPECT_EQ(c.value.toString(), c.text);
    }
    EXPECT_EQ(UuidValue(full, 16).toString().size(), 36u);
}

TEST(UuidValueTest, SameLayoutAsTheStackRecord) {
    const uint8_t u16[2] = {0x2A, 0x19};
    const ZB_UUID record = UuidValue(u16, 2).toZbUuid();
    EXPECT_EQ(record.size, 2);
    EXPECT_EQ(record.value.uuid16, 0x2A19);
    EXPECT_EQ(UuidValue(record), UuidValue(u16, 2));
}

TEST(UuidValueTest, ShorterFirstThenStoredBytes) {
    const uint8_t a[2] = {0x02, 0x01}, b[2] = {0x01, 0x02};
    // Stored host-order: 0x0201 has the low byte 0x01 first, so it sorts first.
    EXPECT_TRUE(UuidValue(a, 2) < UuidValue(b, 2));
    uint8_t zero[16] = {};
    const uint8_t big[2] = {0xFF, 0xFF};
    EXPECT_TRUE(UuidValue(big, 2) < UuidValue(zero, 16)) << "a 2-byte value sorts before every 16-byte one";
    EXPECT_TRUE(UuidValue(big, 2) < UuidValue(zero, 4));
    EXPECT_TRUE(UuidValue() < UuidValue(big, 2));
    std::set<UuidValue> set{UuidValue(a, 2), UuidValue(b, 2), UuidValue(a, 2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(UuidValueTest, ShortFormsExpandOnTheBluetoothBaseUuid) {
    // 0000180F-0000-1000-8000-00805F9B34FB is the battery service's full form.
    const uint8_t battery128[16] = {0x00, 0x00, 0x18, 0x0F, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    const uint8_t battery16[2] = {0x18, 0x0F}, battery32[4] = {0x00, 0x00, 0x18, 0x0F};
    const uint8_t other32[4] = {0x12, 0x34, 0x18, 0x0F};
    EXPECT_TRUE(UuidValue(battery16, 2).isSameUuid(UuidValue(battery128, 16)));
    EXPECT_TRUE(UuidValue(battery32, 4).isSameUuid(UuidValue(battery16, 2)));
    EXPECT_FALSE(UuidValue(other32, 4).isSameUuid(UuidValue(battery16, 2)));
    uint8_t off[16];
    std::copy(battery128, battery128 + 16, off);
    off[15] ^= 1;
    EXPECT_FALSE(UuidValue(battery16, 2).isSameUuid(UuidValue(off, 16)));
    EXPECT_FALSE(UuidValue(battery16, 2) == UuidValue(battery128, 16)) << "value equality is per length";
    uint8_t expanded[16];
    UuidValue(battery16, 2).to128(expanded);
    EXPECT_EQ(UUIDToString(expanded), "0000180F-0000-1000-8000-00805F9B34FB");
}

} // namespace
} // namespace kelp
