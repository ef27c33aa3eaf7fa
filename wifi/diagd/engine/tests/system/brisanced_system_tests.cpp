// brisanced as the system runs it: started by wardend for its first client
// on "com.corvex.brisanced", serving the client service across processes,
// refusing an unentitled client, and ending with status 143 on SIGTERM.
// This test program is the client.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using prim::Ref;
using namespace std::chrono_literals;

// This test program, and the helper client alike.
void writePolicy(bool entitled) {
    const fs::path security = testing::testRoot() / "System/Library/Security";
    fs::create_directories(security);
    auto granted = prim::Dictionary::make();
    if (entitled) granted->set(kWBEntitlement, prim::boolean(true));
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", granted}}));
    policy->set(fs::canonical(paths::program("brisance_test_client")).string(),
                prim::dict({{"Entitlements", granted->deepCopy()}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

// Boot arguments that make the daemon's diagnostic lines visible.
void writeDevice() {
    auto options = prim::dict({{"name", "options"}, {"properties", prim::dict({{"boot-args", "wifibrisance-debug"}})}});
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({options})}})}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
}

std::string daemonLog() { return testing::readFile(paths::logDir() / "brisanced.log"); }
std::string wardenLog() { return testing::readFile(paths::logDir() / "wardend.log"); }

// The service's real name: wardend starts the daemon for it.
class Client : public test::WBTestClient {
public:
    Client() : WBTestClient(kWBServiceName) {}
};
using test::numbers;

class BrisancedSystemTest : public ::testing::Test {
protected:
    void SetUp() override { writeDevice(); }
    void TearDown() override { EXPECT_TRUE(testing::stopLauncher()); }
};

TEST_F(BrisancedSystemTest, StartedOnDemandServesAndEndsWith143OnSIGTERM) {
    writePolicy(true);
    Client client;
    auto subscribed = client.call(kWBStartMonitoringEvents, {numbers({1, 2, 3, 4, 5, 18, 22})});
    ASSERT_FALSE(subscribed.transportError) << subscribed.transportError->description();
    EXPECT_FALSE(subscribed.error());
    const pid_t daemon = client.platform->peerPid();
    ASSERT_GT(daemon, 0);
    EXPECT_NE(daemon, ::getpid());

    // Its scratch folder, made empty at start.
    EXPECT_TRUE(fs::is_directory(paths::resolve("tmp") / "com.corvex.wifibrisance"));

    // No status manager runs in this build of the daemon: not ready.
    auto status = client.call(kWBQueryStatus, {nullptr});
    ASSERT_FALSE(status.transportError);
    ASSERT_TRUE(status.error());
    EXPECT_TRUE(status.error()->is(kWBErrorDomain, 1));
    EXPECT_FALSE(client.call(kWBLog, {prim::String::make("from the system test"), prim::boolean(true)}).error());
    EXPECT_FALSE(client.call(kWBCancelRequest, {prim::UUID::random()}).error());
    ASSERT_TRUE(testing::waitFor([] { return daemonLog().find("ADDED HOPWIRE CONNECTION") != std::string::npos; }, 20s))
        << daemonLog();

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    const std::string exited = "com.corvex.brisanced (pid " + std::to_string(daemon) + ") exited with status 143";
    EXPECT_TRUE(testing::waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 30s)) << wardenLog();
}

TEST_F(BrisancedSystemTest, AnUnentitledClientIsRefusedAndLogged) {
    writePolicy(false);
    {
        Client client;
        auto refused = client.call(kWBCancelAllRequests, {});
        ASSERT_TRUE(refused.transportError);
    }
    const std::string line = "is not entitled for com.corvex.wifibrisance, rejecting connection!!!";
    EXPECT_TRUE(testing::waitFor([&] { return daemonLog().find(line) != std::string::npos; }, 20s)) << daemonLog();

    // The daemon goes on serving an entitled client.
    writePolicy(true);
    Client entitled;
    EXPECT_FALSE(entitled.call(kWBCancelAllRequests, {}).transportError);
}

// A client killed while it holds a subscription, a running request and an
// additional log: the daemon sees the connection end, deletes the log,
// stops monitoring, and goes on serving others.
TEST_F(BrisancedSystemTest, AClientKilledMidRequestIsCleanedUp) {
    writePolicy(true);
    Client observer; // keeps the daemon's process, and shows it still serves
    ASSERT_FALSE(observer.call(kWBCancelAllRequests, {}).transportError);
    const fs::path tmp = paths::resolve("tmp");
    auto logs = [&] {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmp, ec)) {
            if (e.path().extension() == ".log") out.push_back(e.path());
        }
        return out;
    };
    ASSERT_TRUE(logs().empty());
    {
        testing::HelperProcess helper("brisance_test_client", {"1", "35"});
        ASSERT_TRUE(helper.waitForLine("ready"));
        ASSERT_EQ(logs().size(), 1u);
        helper.kill();
    }
    EXPECT_TRUE(testing::waitFor([&] { return daemonLog().find("INVALIDATED HOPWIRE CONNECTION") != std::string::npos; },
                                 20s))
        << daemonLog();
    EXPECT_TRUE(testing::waitFor([&] { return logs().empty(); }, 20s));
    EXPECT_FALSE(observer.call(kWBQueryLocalPeer, {}).transportError);
}

} // namespace
} // namespace tessel::brisance
