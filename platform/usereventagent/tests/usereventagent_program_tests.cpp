// The host program with a test agent: "ready" only once the work the agent
// queued while installing has run, its activities run on request, and the
// answers of bad command lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/usereventagent/control.h"

namespace tessel::usereventagent {
namespace {

using namespace std::chrono_literals;

TEST(UserEventAgentProgram, ReadyOnceTheAgentsQueuedWorkHasRun) {
    const auto mark = testing::testRoot() / "agent-runs";
    std::filesystem::remove(mark);
    ::setenv("TEST_AGENT_MARK", mark.c_str(), 1);
    testing::HelperProcess host("usereventagent", {USEREVENTAGENT_TEST_AGENT});
    ASSERT_TRUE(host.waitForLine("ready"));
    // Already there: the host waited for the agent's late registration.
    const auto listed = sendControlRequest("activities");
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, "test.agent\n");
    EXPECT_EQ(sendControlRequest("run test.agent"), "ok");
    EXPECT_EQ(testing::readFile(mark), "ran\n") << "the handler has returned when the answer comes";
    EXPECT_EQ(sendControlRequest("run test.other"), "none");
    host.kill();
    ::unsetenv("TEST_AGENT_MARK");
}

TEST(UserEventAgentProgram, BadCommandLines) {
    auto none = testing::HelperProcess::run("usereventagent", {}, 60s);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.output.find("usage: usereventagent <bundle>..."), std::string::npos) << none.output;
    const std::string missing = (testing::testRoot() / "no-such-agent.so").string();
    auto absent = testing::HelperProcess::run("usereventagent", {USEREVENTAGENT_TEST_AGENT, missing}, 60s);
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.output.find("cannot load " + missing), std::string::npos) << absent.output;
    EXPECT_EQ(absent.output.find("ready"), std::string::npos) << absent.output;
}

} // namespace
} // namespace tessel::usereventagent
