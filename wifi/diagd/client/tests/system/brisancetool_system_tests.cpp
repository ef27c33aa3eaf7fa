// brisancetool against brisanced as the system runs it: wardend starts the
// daemon for the tool's first request on "com.corvex.brisanced", the tool
// subscribes, reads the status and cancels, an unentitled tool is refused,
// and the daemon ends with the test's launcher.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperProcess;

constexpr auto kRunTimeout = std::chrono::milliseconds(90s);

// The tool's path in the root's entitlement policy, with the entitlement
// or without it.
void writePolicy(bool entitled) { test::writeBrisancedPolicy({paths::program("brisancetool")}, entitled); }
void writeDevice() { test::writeBrisancedDevice(); }
std::string daemonLog() { return test::brisancedLog(); }

// wardend's log is one file for the whole program: a case reads what was
// written since it began.
size_t gLauncherLogStart = 0;
std::string launcherLog() {
    const std::string log = test::wardenLog();
    return gLauncherLogStart <= log.size() ? log.substr(gLauncherLogStart) : log;
}

// How the daemon names a connection of the tool in its log.
constexpr const char* kToolConnection = "HOPWIRE CONNECTION brisancetool [pid=";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The daemon's process id from wardend's log, once it has started it (the
// latest when it was started more than once).
pid_t daemonPid() {
    static const std::regex started("started com\\.corvex\\.brisanced \\(pid ([0-9]+)\\)");
    const std::string log = launcherLog();
    pid_t pid = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), started); it != std::sregex_iterator(); ++it)
        pid = pid_t(std::stol((*it)[1]));
    return pid;
}

class BrisancetoolSystemTest : public ::testing::Test {
protected:
    // The simulated driver, joined to the open network "CoffeeShop".
    void SetUp() override {
        gLauncherLogStart = test::wardenLog().size();
        writeDevice();
        driver_ = wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
        ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, "CoffeeShop"), 0);
    }
    void TearDown() override {
        if (session_) Corvex80211Close(session_);
        const pid_t daemon = daemonPid();
        EXPECT_TRUE(testing::stopLauncher(30s));
        if (daemon > 0) {
            // wardend saw its job end before it did.
            const std::string ended = "com.corvex.brisanced (pid " + std::to_string(daemon) + ") ";
            const std::string log = launcherLog();
            EXPECT_TRUE(log.find(ended + "exited") != std::string::npos ||
                        log.find(ended + "ended by signal") != std::string::npos)
                << log;
        }
    }

    std::unique_ptr<HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
};

TEST_F(BrisancetoolSystemTest, AnEntitledToolSubscribesReadsStatusAndCancels) {
    writePolicy(true);
    ASSERT_EQ(daemonPid(), -1) << "the daemon runs only on demand";

    HelperProcess monitor("brisancetool", {"monitor", "1", "2", "3", "4", "5", "18", "22"}, std::nullopt,
                          HelperProcess::Output::WithErrors);
    ASSERT_TRUE(monitor.waitForLine("subscribed 1 2 3 4 5 18 22"));
    ASSERT_TRUE(testing::waitFor([] { return daemonPid() > 0; }, 20s)) << launcherLog();
    const std::string monitorConnection = kToolConnection + std::to_string(monitor.pid()) + ",";
    ASSERT_TRUE(testing::waitFor(
        [&] { return daemonLog().find("ADDED " + monitorConnection) != std::string::npos; }, 20s))
        << daemonLog();

    // The status manager's snapshot: the network the driver is joined to.
    auto status = HelperProcess::run("brisancetool", {"status"}, kRunTimeout);
    EXPECT_EQ(status.status, 0) << status.output;
    for (const char* line : {"SSID: CoffeeShop\n", "BSSID: 00:1a:2b:00:00:01\n", "channel: 6\n", "RSSI: -", "IPv4 addresses: "})
        EXPECT_NE(status.output.find(line), std::string::npos) << line << "\n" << status.output;

    // The first refresh gives five events at once; a count stops the
    // monitor at that many.
    auto counted = HelperProcess::run("brisancetool", {"monitor", "--count", "2", "1", "2", "3", "4", "5"}, kRunTimeout);
    EXPECT_EQ(counted.status, 0) << counted.output;
    EXPECT_EQ(count(counted.output, "\nevent "), 2u) << counted.output;
    // Each event with its local time and its info's keys with their values
    // (a line's head is matched: the values make it long).
    static const std::regex eventHead("event [0-9]+ at ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) "
                                      "[A-Za-z]+ = \\{");
    std::istringstream lines(counted.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("event ", 0) != 0) continue;
        const std::string head = line.substr(0, 80);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(head, m, eventHead)) << line;
        EXPECT_EQ(m.position(0), 0) << line;
        EXPECT_EQ(line.back(), '}') << line;
        tm when{};
        ASSERT_TRUE(::strptime(m[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &when)) << line;
        when.tm_isdst = -1;
        EXPECT_LT(std::abs(std::difftime(::mktime(&when), ::time(nullptr))), 300.0) << line;
    }

    // A cancel of a UUID no request holds answers no error.
    const std::string uuid = prim::UUID::random()->string();
    auto cancel = HelperProcess::run("brisancetool", {"cancel", uuid}, kRunTimeout);
    EXPECT_EQ(cancel.status, 0) << cancel.output;
    EXPECT_NE(cancel.output.find("cancelled " + uuid), std::string::npos) << cancel.output;
    auto unsubscribe = HelperProcess::run("brisancetool", {"unsubscribe", "18"}, kRunTimeout);
    EXPECT_EQ(unsubscribe.status, 0) << unsubscribe.output;
    EXPECT_NE(unsubscribe.output.find("unsubscribed 18"), std::string::npos) << unsubscribe.output;

    // An identifier out of range never leaves the tool.
    const size_t connections = count(daemonLog(), std::string("ADDED ") + kToolConnection);
    auto refused = HelperProcess::run("brisancetool", {"monitor", "1", "36"}, kRunTimeout);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("brisancetool: monitor: event id 36 is outside 1 to 35"), std::string::npos)
        << refused.output;
    EXPECT_EQ(count(daemonLog(), std::string("ADDED ") + kToolConnection), connections);

    // SIGTERM ends monitoring: the tool unsubscribes and exits with 0, and
    // the daemon sees its connection go.
    ASSERT_EQ(::kill(monitor.pid(), SIGTERM), 0);
    EXPECT_EQ(monitor.wait(60s), 0);
    EXPECT_TRUE(testing::waitFor(
        [&] { return daemonLog().find("INVALIDATED " + monitorConnection) != std::string::npos; }, 20s))
        << daemonLog();
}

// Off the network, the status says so instead of the channel and signal
// the driver reports for no link.
TEST_F(BrisancetoolSystemTest, TheStatusOffTheNetworkSaysNotAssociated) {
    writePolicy(true);
    ASSERT_EQ(Corvex80211Disassociate(session_), 0);
    auto status = HelperProcess::run("brisancetool", {"status"}, kRunTimeout);
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find("Wi-Fi: not associated\n"), std::string::npos) << status.output;
    for (const char* field : {"SSID: ", "channel: ", "RSSI: "})
        EXPECT_EQ(status.output.find(field), std::string::npos) << field << "\n" << status.output;
    EXPECT_NE(status.output.find("\nIPv4 addresses: none\n"), std::string::npos) << status.output;
}

// The daemon ending under a monitor: the tool says so and fails, and the
// next run of the tool has wardend start the daemon again.
TEST_F(BrisancetoolSystemTest, AMonitorWhoseDaemonEndsFailsAndTheNextRunStartsItAgain) {
    writePolicy(true);
    HelperProcess monitor("brisancetool", {"monitor", "1"}, std::nullopt, HelperProcess::Output::WithErrors);
    ASSERT_TRUE(monitor.waitForLine("subscribed 1"));
    ASSERT_TRUE(testing::waitFor([] { return daemonPid() > 0; }, 20s)) << launcherLog();
    const pid_t first = daemonPid();
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(monitor.readRest(), "brisancetool: monitor: brisanced went away, and its subscriptions with it\n");
    EXPECT_EQ(monitor.wait(60s), 1);
    const std::string exited = "com.corvex.brisanced (pid " + std::to_string(first) + ") exited with status 143";
    ASSERT_TRUE(testing::waitFor([&] { return launcherLog().find(exited) != std::string::npos; }, 30s)) << launcherLog();

    auto cancel = HelperProcess::run("brisancetool", {"cancel", prim::UUID::random()->string()}, kRunTimeout);
    EXPECT_EQ(cancel.status, 0) << cancel.output;
    EXPECT_EQ(count(launcherLog(), "started com.corvex.brisanced (pid "), 2u) << launcherLog();
}

TEST_F(BrisancetoolSystemTest, AnUnentitledToolIsRefused) {
    writePolicy(false);
    auto status = HelperProcess::run("brisancetool", {"status"}, kRunTimeout);
    EXPECT_EQ(status.status, 1) << status.output;
    EXPECT_EQ(status.output.rfind("brisancetool: status: brisanced closed the connection without answering", 0), 0u)
        << status.output;
    EXPECT_TRUE(testing::waitFor(
        [] {
            return daemonLog().find("is not entitled for com.corvex.wifibrisance, rejecting connection!!!") !=
                   std::string::npos;
        },
        20s))
        << daemonLog();

    auto monitor = HelperProcess::run("brisancetool", {"monitor", "--count", "1", "1"}, kRunTimeout);
    EXPECT_EQ(monitor.status, 1) << monitor.output;
    EXPECT_NE(monitor.output.find("brisancetool: monitor: "), std::string::npos) << monitor.output;
}

} // namespace
} // namespace tessel::brisance
