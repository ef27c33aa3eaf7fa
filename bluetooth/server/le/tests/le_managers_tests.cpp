#include "bluetooth/server/le/le_managers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelp {
namespace {

TEST(ByteBuffer, CopyRangeStaysInsideTheBuffer) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    auto buffer = ByteBuffer::create(bytes, sizeof bytes);
    ASSERT_EQ(buffer->length(), 5u);

    struct Case {
        size_t position, count, copied;
    } cases[] = {
        {0, 5, 5}, {1, 2, 2}, {3, 10, 2}, {5, 1, 0}, {6, 1, 0}, {SIZE_MAX, 2, 0}, {0, SIZE_MAX, 5},
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(ByteBuffer::copyRange(buffer.get(), out, c.position, c.count), c.copied)
            << "position " << c.position << " count " << c.count;
        if (c.copied > 0) EXPECT_EQ(0, std::memcmp(out, bytes + c.position, c.copied));
        EXPECT_EQ(out[c.copied], 0xEE);
    }
    uint8_t out[1];
    EXPECT_EQ(ByteBuffer::copyRange(nullptr, out, 0, 1), 0u);
    EXPECT_EQ(ByteBuffer::create(nullptr, 3)->length(), 0u);
}

} // namespace
} // namespace kelp
