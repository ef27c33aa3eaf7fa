#include <gtest/gtest.h>

#include <string>

#include "platform/portalprobe/portalprobe.h"

using namespace tessel;

namespace {

TEST(PortalProbe, AForgottenNetworkIsNoLongerRemembered) {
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

} // namespace
