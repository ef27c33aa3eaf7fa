#include "platform/sandbox/sandbox.h"

#include <gtest/gtest.h>

namespace tessel::sandbox {
namespace {

TEST(Sandbox, ATokenGrantsOnePathUntilReleased) {
    EXPECT_EQ(consumeExtension("", "/tmp/x"), 1);
    EXPECT_EQ(consumeExtension("token-a", ""), 1);
    ASSERT_EQ(consumeExtension("token-a", "/tmp/trace"), 0);
    EXPECT_EQ(consumeExtension("token-a", "/tmp/trace"), 0) << "the same grant again";
    EXPECT_EQ(consumeExtension("token-a", "/tmp/elsewhere"), 1) << "one token, one path";
    EXPECT_EQ(grantedPath("token-a"), "/tmp/trace");
    EXPECT_EQ(releaseExtension("token-a"), 0);
    EXPECT_EQ(releaseExtension("token-a"), 1);
    EXPECT_EQ(grantedPath("token-a"), "");
}

} // namespace
} // namespace tessel::sandbox
