/*
 * Exercises the store through its public calls: remembering, asking and forgetting, the length
 * limit, and keys that differ in a single bit. The tests share one store file, so each forgets the
 * networks it added.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/portalprobe/portalprobe.h"

using namespace tessel;

namespace {

TEST(PortalProbe, AForgottenNetworkIsNoLongerRemembered) {
    // The literal is split because "Cafe" is all hexadecimal digits and would be read as part of
    // the \xff escape. The explicit length keeps the leading zero byte from ending the text.
    const std::string bytes("\x00\xff" "Cafe", 6); // SSIDs are bytes, not text
    EXPECT_FALSE(portalprobe::remembersNetwork(bytes));
    EXPECT_FALSE(portalprobe::forgetSSID(bytes));
    ASSERT_TRUE(portalprobe::rememberNetwork(bytes, true));
    ASSERT_TRUE(portalprobe::rememberNetwork("Other", false));
    EXPECT_TRUE(portalprobe::remembersNetwork(bytes));
    EXPECT_TRUE(portalprobe::forgetSSID(bytes));
    EXPECT_FALSE(portalprobe::remembersNetwork(bytes));
    EXPECT_TRUE(portalprobe::remembersNetwork("Other"));
    EXPECT_TRUE(portalprobe::forgetSSID("Other"));
}

TEST(PortalProbe, SSIDsLongerThan32BytesAreRefused) {
    const std::string longest(32, 'a');
    const std::string tooLong(33, 'a');
    EXPECT_TRUE(portalprobe::rememberNetwork(longest, false));
    EXPECT_TRUE(portalprobe::forgetSSID(longest));
    EXPECT_FALSE(portalprobe::rememberNetwork(tooLong, false));
    EXPECT_FALSE(portalprobe::forgetSSID(tooLong));
}

// SSIDs that differ in any one bit of any byte are different networks.
TEST(PortalProbe, SSIDsDifferingInOneBitAreApart) {
    const std::string base("\x00" "Cafe", 5);
    for (int bit = 0; bit < 8; ++bit) {
        std::string other = base;
        // The base starts with a zero byte, so this sets exactly one bit: 1, 2, 4 and so on up to
        // 128.
        other[0] = char(1 << bit);
        ASSERT_TRUE(portalprobe::rememberNetwork(other, false));
        EXPECT_FALSE(portalprobe::remembersNetwork(base)) << "bit " << bit;
        EXPECT_FALSE(portalprobe::forgetSSID(base)) << "bit " << bit;
        EXPECT_TRUE(portalprobe::forgetSSID(other)) << "bit " << bit;
    }
}

} // namespace
