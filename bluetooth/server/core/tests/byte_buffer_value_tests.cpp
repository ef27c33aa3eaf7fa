// The counted byte buffer: copies, comparison, text form and sharing.
#include "bluetooth/server/core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelp {
namespace {

RefPtr<ByteBuffer> bytes(std::vector<uint8_t> v) { return ByteBuffer::create(v.data(), v.size()); }

TEST(ByteBuffer, CopyRangeStaysInsideTheBuffer) {
    // Hides the helper function of the same name inside this test.
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    auto buffer = ByteBuffer::create(bytes, sizeof bytes);
    ASSERT_EQ(buffer->length(), 5u);

    struct Case {
        size_t position, count, copied;
    } cases[] = {
        {0, 5, 5}, {1, 2, 2}, {3, 10, 2}, {5, 1, 0}, {6, 1, 0}, {SIZE_MAX, 2, 0}, {0, SIZE_MAX, 5},
    };
    // A count past the end is cut: from position 3 only 5 - 3 = 2 bytes are left. SIZE_MAX with a
    // count of 2 would wrap to 1 if the two were added, and so pass for a range inside the buffer.
    for (const auto& c : cases) {
        uint8_t out[8];
        // The filler shows where copying stopped: the byte just after the copied ones must still
        // be 0xEE.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(ByteBuffer::copyRange(buffer.get(), out, c.position, c.count), c.copied)
            << "position " << c.position << " count " << c.count;
        // Skipped when nothing was copied, as the position may then lie far outside the source
        // array.
        if (c.copied > 0) EXPECT_EQ(0, std::memcmp(out, bytes + c.position, c.copied));
        EXPECT_EQ(out[c.copied], 0xEE);
    }
    uint8_t out[1];
    EXPECT_EQ(ByteBuffer::copyRange(nullptr, out, 0, 1), 0u);
    // A null source still makes a buffer, but an empty one, whatever length was given.
    EXPECT_EQ(ByteBuffer::create(nullptr, 3)->length(), 0u);
}

TEST(ByteBuffer, NullAndEmptyAreEqualButTellApart) {
    const RefPtr<ByteBuffer> none;
    const auto empty = ByteBuffer::create("", 0);
    EXPECT_TRUE(ByteBuffer::isNull(none));
    EXPECT_FALSE(ByteBuffer::isNull(empty));
    EXPECT_EQ(ByteBuffer::data(none), nullptr);
    EXPECT_EQ(ByteBuffer::length(none), 0u);
    EXPECT_TRUE(none == empty);
    // Neither sorts before the other, which has to agree with their being equal; only isNull and
    // the text form tell them apart.
    EXPECT_FALSE(none < empty);
    EXPECT_FALSE(empty < none);
    EXPECT_EQ(ByteBuffer::toHexString(none), "NULL");
    EXPECT_EQ(ByteBuffer::toHexString(empty), "");
    EXPECT_EQ(ByteBuffer::toHexString(bytes({0x0A, 0xFF})), "0A FF");
    EXPECT_EQ(ByteBuffer::toHexString(bytes({0x1A, 0xFF, 0x07})), "1A FF 07");
}

TEST(ByteBuffer, OrdersByCommonPrefixThenLength) {
    const auto a = bytes({0x01}), b = bytes({0x01, 0x00}), c = bytes({0x02}), d = bytes({0xFF});
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(a < c);
    // As signed bytes 0xFF would be -1 and sort before 0x02.
    EXPECT_TRUE(c < d); // unsigned bytes
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(bytes({1, 2}) == bytes({1, 2}));
    EXPECT_FALSE(bytes({1, 2}) == bytes({1, 3}));
    EXPECT_EQ(ByteBuffer::byteAt(b, 0), 0x01);
    uint8_t out[2] = {};
    EXPECT_EQ(ByteBuffer::copyTo(b, out), 2u);
    EXPECT_EQ(out[0], 0x01);
}

TEST(ByteBuffer, SharedHoldersReleaseTheBlockOnce) {
    auto first = bytes({1, 2, 3});
    EXPECT_EQ(first->retainCount(), 1);
    {
        RefPtr<ByteBuffer> second = first;
        EXPECT_EQ(first->retainCount(), 2);
        EXPECT_EQ(second->data(), first->data());
        // Moving hands over the reference, so the count stays at 2 and the moved-from pointer has
        // nothing to release at the end of the block.
        RefPtr<ByteBuffer> third = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(first->retainCount(), 2);
    }
    EXPECT_EQ(first->retainCount(), 1);
    first.reset();
    EXPECT_FALSE(first);
}

} // namespace
} // namespace kelp
