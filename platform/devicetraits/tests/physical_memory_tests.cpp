#include "platform/devicetraits/physical_memory.h"

#include <gtest/gtest.h>

namespace tessel::devicetraits {
namespace {

TEST(PhysicalMemory, TheKernelsAnswerUnlessATestSetsOne) {
    clearPhysicalMemoryForTesting();
    const auto real = physicalMemorySize();
    ASSERT_TRUE(real);
    EXPECT_GT(*real, 64u << 20);
    setPhysicalMemoryForTesting(512u << 20);
    EXPECT_EQ(physicalMemorySize(), std::optional<uint64_t>(512u << 20));
    setPhysicalMemoryForTesting(0);
    EXPECT_FALSE(physicalMemorySize()) << "a failed query";
    clearPhysicalMemoryForTesting();
    EXPECT_EQ(physicalMemorySize(), real);
}

} // namespace
} // namespace tessel::devicetraits
