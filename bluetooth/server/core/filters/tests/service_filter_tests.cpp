#include "bluetooth/server/core/filters/service_filter.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelp {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(ServiceFilterKeyTest, PositionsOfKeys) {
    struct Case {
        std::vector<uint8_t> key;
        uint8_t checksum;
    };
    // CRC-8/0x07 check value of "123456789" is 0xF4.
    const Case cases[] = {
        {{}, 0x00},
        {bytes("123456789"), 0xF4},
        {{0x01}, 0x07},
        {{0x80}, 0x89},
        {{0xFF}, 0xF3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceFilter::keyChecksum(c.key.data(), c.key.size()), c.checksum);
        const auto p = ServiceFilter::keyPosition(c.key.data(), c.key.size());
        EXPECT_EQ(p.byte, c.checksum / 8);
        EXPECT_EQ(p.bit, c.checksum % 8);
    }
}

TEST(ServiceFilterKeyTest, InsertTwiceThenContains) {
    std::array<uint8_t, ServiceFilter::kLength> filter{};
    const auto key = bytes("com.corvex.service");
    EXPECT_FALSE(ServiceFilter::contains(filter.data(), filter.size(), key.data(), key.size()));
    EXPECT_TRUE(ServiceFilter::insert(filter.data(), key.data(), key.size()));
    EXPECT_FALSE(ServiceFilter::insert(filter.data(), key.data(), key.size()));
    EXPECT_TRUE(ServiceFilter::contains(filter.data(), filter.size(), key.data(), key.size()));
    int set = 0;
    for (uint8_t b : filter) set += __builtin_popcount(b);
    EXPECT_EQ(set, 1);
}

TEST(ServiceFilterKeyTest, EmptyKeyIsByteZeroBitZero) {
    std::array<uint8_t, ServiceFilter::kLength> filter{};
    EXPECT_TRUE(ServiceFilter::insert(filter.data(), nullptr, 0));
    EXPECT_EQ(filter[0], 0x01);
}

TEST(ServiceFilterKeyTest, EqualChecksumsShareABit) {
    // Find a second key with the checksum of "a": the filter then answers
    // true for it although only "a" went in.
    const auto a = bytes("a");
    const uint8_t target = ServiceFilter::keyChecksum(a.data(), a.size());
    std::vector<uint8_t> other;
    for (int i = 0; i < 65536 && other.empty(); ++i) {
        const uint8_t candidate[2] = {uint8_t(i >> 8), uint8_t(i)};
        if (ServiceFilter::keyChecksum(candidate, 2) == target) other.assign(candidate, candidate + 2);
    }
    ASSERT_FALSE(other.empty());
    std::array<uint8_t, ServiceFilter::kLength> filter{};
    ServiceFilter::insert(filter.data(), a.data(), a.size());
    EXPECT_TRUE(ServiceFilter::contains(filter.data(), filter.size(), other.data(), other.size()));
}

TEST(ServiceFilterKeyTest, ContainsNeverReadsPastTheFilter) {
    // "123456789" lands in byte 30 (0xF4 / 8). A filter that ends before
    // it answers false; the heap copy lets the sanitizer catch any read
    // beyond the given length.
    const auto key = bytes("123456789");
    for (size_t length : {size_t(0), size_t(1), size_t(30)}) {
        std::vector<uint8_t> filter(length, 0xFF);
        EXPECT_FALSE(ServiceFilter::contains(length ? filter.data() : nullptr, length, key.data(), key.size()))
            << length;
        auto heap = std::make_unique<uint8_t[]>(length + 1);
        std::memset(heap.get(), 0xFF, length);
        EXPECT_FALSE(ServiceFilter::contains(heap.get(), length, key.data(), key.size())) << length;
    }
    std::vector<uint8_t> filter(31, 0);
    filter[30] = 1u << 4;
    EXPECT_TRUE(ServiceFilter::contains(filter.data(), filter.size(), key.data(), key.size()));
    EXPECT_FALSE(ServiceFilter::contains(nullptr, 32, key.data(), key.size()));
    EXPECT_FALSE(ServiceFilter::contains(filter.data(), filter.size(), nullptr, 3));
}

TEST(ServiceFilterUuidTest, PositionsOfEachLength) {
    struct Case {
        UuidValue uuid;
        uint8_t byte, bit;
    };
    uint8_t expanded[16] = {0x00, 0x00, 0x11, 0x0A, 0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    uint8_t thirtyTwo[16] = {0x12, 0x34, 0x56, 0x78};
    const auto p32 = ServiceFilter::uuidBytesPosition(thirtyTwo);
    const Case cases[] = {
        {UuidValue::from16(0x110A), 14, 7},                // checksum 0x77
        {UuidValue(expanded, 16), 14, 7},                  // the same UUID written out
        {UuidValue(), 0, 0},                               // 16 zero bytes
        {UuidValue::from32(0x12345678), p32.byte, p32.bit}, // not on the base UUID
    };
    for (const auto& c : cases) {
        const auto p = ServiceFilter::uuidPosition(c.uuid);
        EXPECT_EQ(p.byte, c.byte) << c.uuid.toString();
        EXPECT_EQ(p.bit, c.bit) << c.uuid.toString();
    }
    // 0x12345678 on the base UUID would be another value: the 32-bit form
    // really is the four bytes and zeros.
    uint8_t based[16];
    UuidValue::from32(0x12345678).to128(based);
    EXPECT_NE(ServiceFilter::uuidBytesPosition(based), p32);
}

} // namespace
} // namespace kelp
