// kelpd on controllers of older Core versions, which lack the optional
// commands and feature pages of later ones: the stack comes up once and
// stays up, instead of taking a missing command as fatal and restarting.
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"

namespace kelp::testing {
namespace {

class OlderControllerSystemTest : public KelpdSystemTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        controllerOptions_ = {"--core-version", GetParam()};
        KelpdSystemTest::SetUp();
    }
};

TEST_P(OlderControllerSystemTest, StackReachesReadyOnceAndServes) {
    auto client = startUntilStackReady();
    ASSERT_TRUE(client);
    // A round trip through the daemon after the start: it is still the
    // first one, and the stack did not go down on the way.
    ASSERT_EQ(client->attach("com.corvex.older.controller.tests"), 0);
    EXPECT_EQ(kelpdStarts(wardenLogFrom_).size(), 1u) << wardenLog() << kelpdLogTail();
    const std::string log = kelpdLogOfCase();
    EXPECT_EQ(countOf(log, "-> STACK_READY"), 1u) << kelpdLogTail();
    EXPECT_EQ(log.find("INITIALIZATION_FAILED"), std::string::npos) << kelpdLogTail();
}

INSTANTIATE_TEST_SUITE_P(CoreVersions, OlderControllerSystemTest, ::testing::Values("4.0", "2.1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = std::string("Core") + info.param;
                             name.erase(name.find('.'), 1);
                             return name;
                         });

} // namespace
} // namespace kelp::testing
