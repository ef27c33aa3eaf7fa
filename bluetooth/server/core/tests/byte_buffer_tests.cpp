// ByteBufferReader and ByteBufferWriter: byte orders and reads at and past
// the end of the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/server/core/byte_buffer.h"

namespace kelp {
namespace {

// The vector is gone once this returns, so the tests rely on create having copied the bytes.
RefPtr<ByteBuffer> bytes(std::vector<uint8_t> v) { return ByteBuffer::create(v.data(), v.size()); }

TEST(ByteBufferReaderTest, IntegersInEitherOrder) {
    struct Case {
        uint32_t order;
        uint16_t u16;
        uint32_t u32;
    };
    // 1 is big-endian; 0 and every other value little-endian.
    for (Case c : {Case{1, 0x1234, 0x12345678}, Case{0, 0x3412, 0x78563412}, Case{2, 0x3412, 0x78563412},
                   Case{0xFFFFFFFF, 0x3412, 0x78563412}}) {
        ByteBufferReader r16(c.order, bytes({0x12, 0x34}));
        EXPECT_EQ(r16.readUInt16(), c.u16) << c.order;
        // One byte more than the integer needs: reading 0x9A next shows that the 32-bit read moved
        // on by exactly four.
        ByteBufferReader r32(c.order, bytes({0x12, 0x34, 0x56, 0x78, 0x9A}));
        EXPECT_EQ(r32.readUInt32(), c.u32) << c.order;
        EXPECT_EQ(r32.readUInt8(), 0x9A);
        EXPECT_EQ(r32.position(), 5u);
    }
}

TEST(ByteBufferReaderTest, ShortAndEmptyReadsAtTheEnd) {
    ByteBufferReader r(kByteOrderBigEndian, bytes({0xAB, 0xCD, 0xEF}));
    r.skip(1);
    // Two of four bytes remain: the missing ones read as zero.
    EXPECT_EQ(r.readUInt32(), 0xCDEF0000u);
    // The position stops at the length, not at 1 + 4 = 5. Further reads give zero and leave it
    // there.
    EXPECT_EQ(r.position(), 3u);
    EXPECT_EQ(r.readUInt16(), 0u);
    EXPECT_EQ(r.readUInt8(), 0u);
    EXPECT_EQ(r.position(), 3u);

    uint8_t out[4] = {1, 2, 3, 4};
    // A read at the end reports 0 bytes and must not touch the destination.
    EXPECT_EQ(r.readBytes(out, sizeof out), 0u);
    EXPECT_EQ(out[0], 1);

    // In little-endian order the byte that exists is the low one and the missing high byte is
    // zero. Big-endian would make the same input 0x0100.
    ByteBufferReader little(kByteOrderLittleEndian, bytes({0x01}));
    EXPECT_EQ(little.readUInt16(), 0x0001);

    // A reader without a buffer acts like one over an empty buffer, skip included.
    ByteBufferReader none(kByteOrderBigEndian, nullptr);
    EXPECT_EQ(none.readUInt32(), 0u);
    EXPECT_EQ(none.readBytes(out, 1), 0u);
    none.skip(5);
    EXPECT_EQ(none.position(), 0u);
}

TEST(ByteBufferReaderTest, ReadBytesCopiesWhatIsThere) {
    ByteBufferReader r(kByteOrderLittleEndian, bytes({1, 2, 3, 4, 5}));
    uint8_t out[8] = {};
    EXPECT_EQ(r.readBytes(out, 2), 2u);
    EXPECT_EQ(out[1], 2);
    // Eight are asked for and three are left, so three are copied, again from the start of the
    // destination.
    EXPECT_EQ(r.readBytes(out, 8), 3u);
    EXPECT_EQ(std::memcmp(out, "\x03\x04\x05", 3), 0);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.readBytes(nullptr, 1), 0u);
}

TEST(ByteBufferReaderTest, SkipStopsAtTheLength) {
    struct Case {
        uint64_t first, second, position;
    };
    for (Case c : {Case{2, 2, 4}, Case{3, 5, 4}, Case{4, 0, 4}, Case{UINT64_MAX, 1, 4}, Case{1, UINT64_MAX, 4},
                   Case{0, 0, 0}}) {
        // Skips near UINT64_MAX are there for overflow: after skipping 1, adding UINT64_MAX would
        // wrap the position round to 0, where the end, 4, is expected.
        ByteBufferReader r(kByteOrderBigEndian, bytes({1, 2, 3, 4}));
        r.skip(c.first);
        r.skip(c.second);
        EXPECT_EQ(r.position(), c.position) << c.first << "+" << c.second;
    }
}

TEST(ByteBufferWriterTest, IntegersInEitherOrder) {
    // The order 2 is neither named value; the writer must treat it as little-endian, just as the
    // reader does.
    ByteBufferWriter big(kByteOrderBigEndian), little(kByteOrderLittleEndian), two(2);
    for (ByteBufferWriter* w : {&big, &little, &two}) {
        w->writeUInt8(0xAA);
        w->writeUInt16(0x0102);
        w->writeUInt32(0x03040506);
        w->writeUInt64(0x0708090A0B0C0D0Eull);
    }
    // 1 + 2 + 4 + 8 = 15 bytes, with no padding between the values.
    EXPECT_EQ(big.bytes(), (std::vector<uint8_t>{0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(little.bytes(), (std::vector<uint8_t>{0xAA, 2, 1, 6, 5, 4, 3, 14, 13, 12, 11, 10, 9, 8, 7}));
    EXPECT_EQ(two.bytes(), little.bytes());
}

TEST(ByteBufferWriterTest, BytesAppendAndRoundTripThroughAReader) {
    ByteBufferWriter w(kByteOrderBigEndian);
    // A null source with a count, or a real source with a count of zero, appends nothing.
    w.writeBytes(nullptr, 3);
    w.writeBytes("xy", 0);
    EXPECT_EQ(w.length(), 0u);
    std::vector<uint8_t> blob(1000);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i);
    w.writeBytes(blob.data(), blob.size());
    w.writeUInt32(0xDEADBEEF);
    ASSERT_EQ(w.length(), 1004u);

    // The integer sits right behind the 1000-byte block, so it reads back correctly only if the
    // block went in whole.
    ByteBufferReader r(kByteOrderBigEndian, ByteBuffer::create(w.data(), w.length()));
    r.skip(1000);
    EXPECT_EQ(r.readUInt32(), 0xDEADBEEFu);
}

} // namespace
} // namespace kelp
