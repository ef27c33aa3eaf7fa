// Malformed messages straight into kelpd's service socket, a few hundred of
// every kind: the daemon keeps running (the same process, no sanitizer
// report) and answers the valid request that ends every connection, and a
// client after them all; signal 15 still ends it with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
#include "platform/mach/tests/malformed_records.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

namespace malformed = tessel::mach::malformed;
using namespace std::chrono_literals;
using tessel::testing::waitFor;

class MalformedMessagesSystemTest : public KelpdSystemTest {};

TEST_F(MalformedMessagesSystemTest, EveryKindLeavesTheDaemonServing) {
    auto client = startUntilStackReady();
    ASSERT_TRUE(client);
    // The valid request: a detach of no session, which always answers 0.
    malformed::Target target{wire::kFirstRoutine, wire::kLastRoutine, wire::kDetach, {}};
    target.pingBody.resize(sizeof(tessel::mach::NDRRecord) + sizeof(uint64_t), 0);
    std::memcpy(target.pingBody.data(), &tessel::mach::kNDRRecord, sizeof(tessel::mach::NDRRecord));
    for (malformed::Kind kind : malformed::kKinds)
        EXPECT_EQ(malformed::send(wire::kServiceName, kind, 17, 300, target), "")
            << malformed::kindName(kind) << "\n" << kelpdOutput() << kelpdLogTail();

    ASSERT_EQ(client->attach("com.corvex.malformed.tests"), 0);
    const std::vector<pid_t> starts = kelpdStarts(wardenLogFrom_);
    ASSERT_EQ(starts.size(), 1u) << wardenLog();
    const std::string out = kelpdOutput();
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;

    ASSERT_EQ(::kill(starts[0], SIGTERM), 0);
    const std::string exited = "com.corvex.server.bluetooth (pid " + std::to_string(starts[0]) + ") exited with status 0";
    EXPECT_TRUE(waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 20s)) << wardenLog();
}

} // namespace
} // namespace kelp::testing
