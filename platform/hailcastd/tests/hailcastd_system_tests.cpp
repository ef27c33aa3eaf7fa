// hailcastd against a store that is not there yet when it starts (the
// store starts on demand and may answer late): it waits for the store and
// stays up, publishing its debug state once the store answers, instead of
// exiting and being started again.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/transport.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDebugStateKey = "State:/Network/hailcastd/DebugState";

TEST(HailcastdSystemTest, WaitsForALateStoreAndStaysUp) {
    const fs::path socket = testing::testRoot() / "late-store.sock";
    ::setenv(netstate::transport::kSocketOverrideEnv, socket.c_str(), 1);
    testing::HelperProcess daemon("hailcastd", {}, std::nullopt, testing::HelperProcess::Output::WithErrors);
    // Nothing answers yet: the daemon says it waits, and does not end.
    const std::string first = daemon.readLine();
    EXPECT_EQ(first.rfind("hailcastd: waiting for the store", 0), 0u) << first;
    EXPECT_EQ(::kill(daemon.pid(), 0), 0) << "hailcastd ended without a store";

    testing::HelperProcess store("netstated", {"--socket", socket.string()});
    ASSERT_TRUE(daemon.waitForLine("ready"));
    auto session = netstate::Session::create("test");
    ASSERT_TRUE(session);
    prim::Ref<prim::Dictionary> state;
    ASSERT_TRUE(testing::waitFor(
        [&] {
            auto v = session->copyValue(kDebugStateKey);
            state = v.ok() ? prim::cast<prim::Dictionary>(*v) : nullptr;
            return static_cast<bool>(state);
        },
        10s));
    EXPECT_EQ(state->getInt("Toggles").value_or(-1), 0);
    EXPECT_TRUE(fs::exists(paths::runDir() / "hailcastd.pid"));
    EXPECT_EQ(::kill(daemon.pid(), 0), 0) << "hailcastd stays up";

    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.wait(10s), 0);
    EXPECT_FALSE(fs::exists(paths::runDir() / "hailcastd.pid"));
    ::unsetenv(netstate::transport::kSocketOverrideEnv);
}

} // namespace
} // namespace tessel
