// The status, ping and Hailnet items against the running system.
//
// StatusNetwork: this process is in the test network's client namespace
// (en0, 192.168.1.20, router and DNS server 192.168.1.1, the reference
// servers on the far host), the simulated driver plays en0's radio, and the
// status manager's Wi-Fi interface is the driver's en0 with the network
// service the test network gives it. The platform's ping is the adapter
// over Debian's; the URL loader and ChatBasics send real ICMP echoes.
//
// Hailnet: services registered with the dns-sd stand-in by processes of the
// test, browsed and looked up by item 49.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/systools/systools.h"
#include "platform/systools/systools_service_discovery.h"
#include "platform/testing/diag_test_environment.h"
#include "platform/testing/diag_test_network.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/tests/wb_status_test_context.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"

// Collects log items by number through a live status manager and checks the text files they write,
// along with the ping events the context gathers. The network cases share one fixture, which puts
// up the simulated driver, the service's preferences and state, the manager and the collecting
// context in that order. They read their files back through collect(), so the checks run on what
// reached the disk. The Hailnet case stands apart: it spawns its own service processes through
// Registration and waits until they are listed before it browses.
extern char** environ;

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
namespace status = ::brisance::status;
using namespace std::chrono_literals;
using status_test::itemRequest;
using status_test::readFile;
using status_test::TestLogContext;
using testing::DiagTestNetwork;

// Has to match the fixture's class name, since TEST_F makes the suite name from the class. Rename
// the two together, or the environment is registered for a suite that does not exist.
constexpr const char* kNetworkSuite = "StatusNetwork";

// The network and the main thread in its client, from before the first
// test, so that every thread and tool is in the client.
auto* const gNetwork = testing::DiagClientEnvironment::add(kNetworkSuite);

class StatusNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gNetwork->skip().empty()) GTEST_SKIP() << gNetwork->skip();
        ASSERT_TRUE(gNetwork->network());
        net_ = gNetwork->network();
        // A network namespace belongs to a thread, not to the process, and a new thread takes over
        // its creator's. The link's target reads as net:[inode], so equal targets mean that the
        // queue's work and this thread see the same interfaces.
        const auto threadNet = [] { return fs::read_symlink("/proc/thread-self/ns/net"); };
        fs::path queueNet;
        dispatch::Queue::global()->sync([&] { queueNet = threadNet(); });
        ASSERT_EQ(queueNet, threadNet()) << "the collectors' queues run outside the client";
        ASSERT_TRUE(systools::install(paths::root()));

        driver_ = wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        // Runs before the manager is made, so that the service is in place when the manager
        // starts. A failed ASSERT in it returns only from publishWiFiService; SetUp goes on, but
        // gtest then leaves out the test body.
        publishWiFiService();
        status::WBStatusManagerOptions options;
        options.makeWiFiInterface = [](const status::WiFiInterfaceHooks& hooks) {
            return status::WBWiFiInterface::initWithInterfaceName(std::string("en0"), hooks);
        };
        manager_ = status::WBStatusManager::init(std::move(options));
        ASSERT_TRUE(manager_);
        ASSERT_TRUE(manager_->wifi());
        context_ = std::make_unique<TestLogContext>(manager_);

        dir_ = status_test::freshOutputDirectory("status-network");
    }
    // gtest calls this even when SetUp skipped the case or stopped at a failed ASSERT, so each
    // member may still be unset. The context goes before the manager it was built on, and the
    // manager before the driver whose interface it uses.
    void TearDown() override {
        context_.reset();
        manager_.reset();
        driver_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
        if (prefs_) {
            // Empties the preferences rather than removing only the three keys set below, and
            // commits that, so no service or set carries over to the next case.
            for (const auto& key : prefs_->copyKeyList()) (void)prefs_->removeValue(key);
            (void)prefs_->commitChanges();
        }
        store_.reset();
        prefs_.reset();
        // The root's launcher ends the store with it: the next case starts clean.
        testing::stopLauncher();
    }

    // The Wi-Fi service "WIFI" of en0 in the network preferences, and its
    // state in the dynamic store as the test network configures it.
    void publishWiFiService() {
        prefs_ = netstate::Preferences::create("brisance-log-tests");
        store_ = netstate::Session::create("brisance-log-tests");
        ASSERT_TRUE(prefs_ && store_);
        // The id WIFI ties the pieces together: it is the key under NetworkServices, the entry in
        // the set's Service and ServiceOrder, and part of both state keys in the store. Changing
        // it in one place detaches the service from the others.
        auto wifi = prim::dict({{"UserDefinedName", "Wi-Fi"},
                                {"Interface", prim::dict({{"DeviceName", "en0"}, {"Type", "IEEE80211"}})}});
        auto set = prim::dict(
            {{"Network",
              prim::dict({{"Service", prim::dict({{"WIFI", prim::Dictionary::make()}})},
                          {"Global", prim::dict({{"IPv4", prim::dict({{"ServiceOrder", prim::array({"WIFI"})}})}})}})}});
        ASSERT_TRUE(prefs_->setValue("NetworkServices", prim::dict({{"WIFI", wifi}})));
        ASSERT_TRUE(prefs_->setValue("Sets", prim::dict({{"S", set}})));
        ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/S"));
        ASSERT_TRUE(prefs_->commitChanges());
        ASSERT_TRUE(store_->setValue(netstate::networkServiceEntityKey(netstate::kDomainState, "WIFI", "IPv4"),
                                     prim::dict({{"Addresses", prim::array({net_->clientAddress()})},
                                                 {"Router", net_->routerAddress()}})));
        ASSERT_TRUE(store_->setValue(netstate::networkServiceEntityKey(netstate::kDomainState, "WIFI", "DNS"),
                                     prim::dict({{"ServerAddresses", prim::array({net_->dnsServerAddress()})}})));
    }

    // Gives back the text of the one file the item is expected to write. It uses EXPECT because a
    // failed ASSERT can only return from a void function; with no receipt it records the failure
    // and still reads the path.
    std::string collect(int64_t id, const std::string& file,
                        prim::Ref<prim::Dictionary> configuration = prim::Dictionary::make()) {
        auto receipt = context_->collect(itemRequest(id, dir_, configuration));
        EXPECT_TRUE(receipt) << id;
        if (receipt) EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{file}) << id;
        return readFile(dir_ / file);
    }

    DiagTestNetwork* net_ = nullptr;
    netstate::PreferencesPtr prefs_;
    netstate::SessionPtr store_;
    std::unique_ptr<testing::HelperProcess> driver_;
    std::shared_ptr<status::WBStatusManager> manager_;
    std::unique_ptr<TestLogContext> context_;
    fs::path dir_;
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The performance lines of a report, as numbers.
std::map<std::string, double> performance(const std::string& text) {
    std::map<std::string, double> values;
    // With multiline the caret matches at each line's start, so a key inside a line is passed
    // over. Digits and dots alone are taken: from loss=0.0% the value is 0.0 and the percent sign
    // is left.
    static const std::regex line("^(count|min|max|avg|stddev|loss)=([0-9.]+)", std::regex::multiline);
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        values[(*it)[1]] = std::stod((*it)[2]);
    return values;
}

TEST_F(StatusNetwork, TheToolPingsClimbTheLadderWithOneEventAPing) {
    const std::string text = collect(2, "ping.txt");
    EXPECT_FALSE(has(text, "Wi-Fi is OFF")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Ping localhost \\(loopback\\)\n[^\n]*\nPASS -- [0-9.]+ ms\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Ping LAN \\(192\\.168\\.1\\.1\\)\n[^\n]*\nPASS -- [0-9.]+ ms\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n192\\.168\\.1\\.1 -- PASS -- [0-9.]+ ms\n"))) << "the DNS server";
    EXPECT_TRUE(std::regex_search(text, std::regex("\n(1\\.1\\.1\\.1|8\\.8\\.8\\.8|9\\.9\\.9\\.9|208\\.67\\.222\\.222)"
                                                   " -- PASS -- [0-9.]+ ms\n\n")))
        << "a reference server on the far host\n" << text;
    // The line start and the blank after the label keep the classes apart: BK matches only its own
    // line, not the one that begins with BK_SYS.
    for (const char* label : {"BE", "BK_SYS", "BK", "RD", "OAM", "AV", "RV", "VI", "VO", "CTL"})
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\n") + label + " -- PASS -- [0-9.]+ ms\n")))
            << label << "\n" << text;
    // An absent key reads as 0 through operator[], so the count of 10 and the maximum above 0 are
    // what prove that the lines were found.
    auto perf = performance(text);
    EXPECT_EQ(perf["count"], 10);
    EXPECT_EQ(perf["loss"], 0);
    EXPECT_GT(perf["max"], 0);
    EXPECT_LE(perf["min"], perf["max"]);

    // Loopback, LAN, DNS, reference, ten classes and the ten-ping run.
    auto events = context_->events();
    ASSERT_EQ(events.size(), 15u);
    std::vector<int64_t> lengths;
    for (const auto& e : events) {
        EXPECT_EQ(e->eventID(), 34);
        auto r = e->info()->get<WBPingResult>("PingResult");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->interfaceName(), "en0");
        EXPECT_EQ(e->timestamp(), r->endedAt());
        // An absent length becomes -1, which is outside the expected range, so it shows up as a
        // mismatch at its place in the list.
        lengths.push_back(r->dataLength().value_or(-1));
    }
    std::vector<int64_t> expected;
    // Gives 10 up to 24, fifteen values for the fifteen events. The lists are compared in order,
    // so the lengths have to rise ping by ping.
    for (int64_t n = 10; n <= 24; ++n) expected.push_back(n);
    EXPECT_EQ(lengths, expected) << "every ping of the report has its own data length";
    auto last = events.back()->info()->get<WBPingResult>("PingResult");
    EXPECT_TRUE(has(*last->command(), "-c 10 -b en0 -k BE -i 0.1 -t 21.00 -W 2000 -s 80 192.168.1.1"))
        << *last->command();
}

TEST_F(StatusNetwork, TheUrlLoaderAndChatBasicsPingsReachTheRouter) {
    const std::regex loopback("Ping localhost \\(loopback\\)\n[^\n]*\nPASS -- [0-9.]+ ms\n");
    const std::regex lan("Ping LAN \\(192\\.168\\.1\\.1\\)\n[^\n]*\nPASS -- [0-9.]+ ms\n");
    const std::string loader = collect(43, "ping-UrlLoader.txt");
    EXPECT_TRUE(std::regex_search(loader, loopback)) << loader;
    EXPECT_TRUE(std::regex_search(loader, lan)) << loader;
    EXPECT_TRUE(std::regex_search(loader, std::regex("\n192\\.168\\.1\\.1 -- PASS -- [0-9.]+ ms\n"))) << loader;
    for (const char* label : {"BE", "BK_SYS", "BK", "RD", "OAM", "AV", "RV", "VI", "VO", "CTL"})
        EXPECT_TRUE(std::regex_search(loader, std::regex(std::string("\n") + label + " -- PASS -- [0-9.]+ ms\n")))
            << label << "\n" << loader;
    auto perf = performance(loader);
    EXPECT_EQ(perf["count"], 10);
    EXPECT_EQ(perf["loss"], 0);
    // Loopback, LAN, DNS, reference, ten classes and the ten-ping run.
    EXPECT_EQ(context_->events().size(), 15u);

    // The chat report has no class section, so it adds five pings where the loader's added
    // fifteen. The context keeps the events of both items, so the total goes on from 15 to 20.
    const std::string chat = collect(42, "ping-ChatBasics.txt");
    EXPECT_FALSE(has(chat, "Ping QOS")) << chat;
    EXPECT_TRUE(std::regex_search(chat, loopback)) << chat;
    EXPECT_TRUE(std::regex_search(chat, lan)) << chat;
    perf = performance(chat);
    EXPECT_EQ(perf["count"], 10) << "one echo a second of the ten-second test";
    EXPECT_EQ(perf["loss"], 0);
    // Loopback, LAN, DNS, reference and the test run.
    EXPECT_EQ(context_->events().size(), 15u + 5u);
}

TEST_F(StatusNetwork, StatusItemsReportTheDriversInterface) {
    const std::string wifi = collect(45, "wifi_status.txt", prim::dict({{"UseCachedStatus", true}}));
    EXPECT_EQ(wifi.rfind("# --- Wi-Fi Status\n\n", 0), 0u);
    EXPECT_TRUE(has(wifi, "en0")) << wifi;
    EXPECT_EQ(collect(45, "wifi_status.txt", prim::dict({{"UseCachedStatus", true}})), wifi) << "the run's snapshot";

    const std::string network = collect(44, "network_status.txt");
    EXPECT_EQ(network.rfind("# --- Network Status\n\n", 0), 0u);

    const std::string scan = collect(28, "wifi_scan_cache.txt", prim::dict({{"UseScanCache", true}}));
    EXPECT_TRUE(has(scan, "CoffeeShop")) << scan;

    const std::string leaky = collect(48, "leaky_ap_stats.txt");
    EXPECT_EQ(leaky.rfind("# --- Leaky AP Stats\n\n", 0), 0u);
    EXPECT_EQ(leaky.substr(leaky.size() - 2), "\n\n");
}

// ---- Hailnet ----

// One "dns-sd -R" of the root, registered while the object lives.
class Registration {
public:
    // Returns once the child's registration is listed or the wait runs out. A failure does not
    // throw; registered() tells of it, so check it before browsing.
    Registration(const std::string& instance, const std::string& type, int port, std::vector<std::string> txt = {}) {
        const std::string tool = (paths::root() / "usr/bin/dns-sd").string();
        std::vector<std::string> args = {tool, "-R", instance, type, "local", std::to_string(port)};
        args.insert(args.end(), txt.begin(), txt.end());
        // The pointers go into the strings of args, so args must be complete before this loop and
        // stay unchanged until the spawn. posix_spawn finds the end of the list by the null
        // pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave the pid unspecified, so a failure is
        // stored as -1. The test of pid_ below then skips the wait, and the destructor has nothing
        // to end.
        if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        registered_ = pid_ > 0 && testing::waitFor([this, instance] {
            for (const auto& r : systools::liveServiceRegistrations())
                if (r.pid == pid_ && r.instance == instance) return true;
            return false;
        });
    }
    ~Registration() {
        // The guard matters: kill with 0 would signal the test's own process group, and with -1
        // every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool registered() const { return registered_; }

private:
    pid_t pid_ = -1;
    bool registered_ = false;
};

TEST(Hailnet, RecordsHoldTheLookupOfEachInstanceBrowsed) {
    ASSERT_TRUE(systools::install(paths::root()));
    const fs::path dir = status_test::freshOutputDirectory("hailnet");
    Registration kitchen("Kitchen-Base", "_quayside._tcp", 5009, {"model=Q1", "v=2"});
    Registration living("Living Room", "_quayside._tcp", 5010);
    Registration lamp("Lamp", "_dwellnet._tcp", 8080);
    Registration other("Printer", "_ipp._tcp", 631);
    ASSERT_TRUE(kitchen.registered() && living.registered() && lamp.registered() && other.registered());

    auto manager = status::WBStatusManager::init();
    ASSERT_TRUE(manager);
    TestLogContext context(manager);
    // The steady clock does not jump when the wall clock is set. Only a lower bound is checked, so
    // a slow machine cannot fail it.
    const auto start = std::chrono::steady_clock::now();
    auto receipt = context.collect(itemRequest(49, dir));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"hailnet_records.txt"});
    EXPECT_GE(took, 5s) << "a second for each type and each instance found";

    const std::string text = readFile(dir / "hailnet_records.txt");
    EXPECT_EQ(text.rfind("# --- Hailnet Records\n\n", 0), 0u) << text;
    const auto kitchenAt = text.find("Kitchen-Base._quayside._tcp.local. can be reached at ");
    const auto lampAt = text.find("Lamp._dwellnet._tcp.local. can be reached at ");
    // These come before the comparison because npos is the largest size_t: with Lamp missing, the
    // position of Kitchen-Base would still be the smaller one.
    ASSERT_NE(kitchenAt, std::string::npos) << text;
    ASSERT_NE(lampAt, std::string::npos) << text;
    EXPECT_LT(kitchenAt, lampAt) << "the types in their order";
    EXPECT_TRUE(has(text, " model=Q1 v=2\n")) << text;
    EXPECT_TRUE(has(text, "Lookup Kitchen-Base._quayside._tcp.local\n")) << text;
    EXPECT_FALSE(has(text, "Living Room")) << "a name with a blank is not listed";
    EXPECT_FALSE(has(text, "Printer")) << "only the Hailnet types";
    fs::remove_all(dir);
}

} // namespace
} // namespace tessel::brisance
