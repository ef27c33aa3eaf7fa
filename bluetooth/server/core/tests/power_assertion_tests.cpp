// The daemon's keep-awake assertion against the platform's assertion list.
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/server/core/power_assertion.h"
#include "platform/deviceports/power.h"

namespace kelp {
namespace {

namespace dp = tessel::deviceports;

int heldCount(const std::string& name) {
    int n = 0;
    for (const auto& a : dp::listAssertions())
        if (a.name == name && a.type == "PreventUserIdleSystemSleep") ++n;
    return n;
}

TEST(PowerAssertionTest, HeldExactlyWhileEachObjectLives) {
    const std::string name = "com.corvex.bluetooth.test.KeepAwake";
    auto first = PowerAssertion::create(name);
    ASSERT_TRUE(first);
    EXPECT_NE(first->assertionId(), 0u);
    EXPECT_EQ(heldCount(name), 1);
    {
        PowerAssertion second(name);
        EXPECT_EQ(heldCount(name), 2) << "two activities of one name hold two assertions";
    }
    EXPECT_EQ(heldCount(name), 1);
    first.reset();
    EXPECT_EQ(heldCount(name), 0);
}

} // namespace
} // namespace kelp
