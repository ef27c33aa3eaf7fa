// hailcastd against a store that is not there yet when it starts (the
// store starts on demand and may answer late): it waits for the store and
// stays up, publishing its debug state once the store answers, instead of
// exiting and being started again.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

TEST(HailcastdSystemTest, EachUsr1FlipsTheStateTermRemovesItAndANewStoreGetsItAgain) {
    const fs::path socket = testing::testRoot() / "store.sock";
    ::setenv(netstate::transport::kSocketOverrideEnv, socket.c_str(), 1);
    auto store = std::make_unique<testing::HelperProcess>("netstated", std::vector<std::string>{"--socket", socket.string()});
    testing::HelperProcess daemon("hailcastd", {});
    ASSERT_TRUE(daemon.waitForLine("ready"));
    auto session = netstate::Session::create("test");
    ASSERT_TRUE(session);
    // The state as the store has it: {verbose, toggles}, or {false, -1} when absent.
    auto current = [&] {
        auto v = session->copyValue(kDebugStateKey);
        auto d = v.ok() ? prim::cast<prim::Dictionary>(*v) : nullptr;
        if (!d) return std::pair<bool, int64_t>{false, -1};
        return std::pair<bool, int64_t>{d->getBool("VerboseLogging").value_or(false), d->getInt("Toggles").value_or(-1)};
    };
    ASSERT_TRUE(testing::waitFor([&] { return current().second == 0; }, 10s));
    EXPECT_FALSE(current().first);
    for (int64_t n = 1; n <= 2; ++n) {
        ASSERT_EQ(::kill(daemon.pid(), SIGUSR1), 0);
        ASSERT_TRUE(testing::waitFor([&] { return current().second == n; }, 10s)) << "toggle " << n;
        EXPECT_EQ(current().first, n == 1) << "toggle " << n;
    }

    // A restarted store hears the state again from the daemon.
    session.reset();
    store.reset();
    store = std::make_unique<testing::HelperProcess>("netstated", std::vector<std::string>{"--socket", socket.string()});
    session = netstate::Session::create("test");
    ASSERT_TRUE(session);
    ASSERT_TRUE(testing::waitFor([&] { return current().second == 2; }, 10s)) << "the state was not published again";

    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.wait(10s), 0);
    EXPECT_EQ(current().second, -1) << "the state outlived the daemon";
    EXPECT_FALSE(fs::exists(paths::runDir() / "hailcastd.pid"));
    session.reset();
    store.reset();
    ::unsetenv(netstate::transport::kSocketOverrideEnv);
}

} // namespace
} // namespace tessel
