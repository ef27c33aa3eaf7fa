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
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_network_status.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using prim::Ref;
using namespace std::chrono_literals;

// This test program, and the helper client alike.
void writePolicy(bool entitled) {
    test::writeBrisancedPolicy({"/proc/self/exe", paths::program("brisance_test_client")}, entitled);
}
void writeDevice() { test::writeBrisancedDevice(); }
std::string daemonLog() { return test::brisancedLog(); }
using test::wardenLog;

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

    // The daemon's status manager answers a snapshot.
    auto status = client.call(kWBQueryStatus, {nullptr});
    ASSERT_FALSE(status.transportError);
    EXPECT_FALSE(status.error());
    ASSERT_GE(status.reply.size(), 2u);
    EXPECT_TRUE(prim::cast<WBStatus>(status.reply[1]));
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

// The daemon's lines name the client by its process name, and a log
// collection is logged, header first and then each item in order, before
// any item is collected.
TEST_F(BrisancedSystemTest, LinesNameTheClientAndEveryRequestedLogItem) {
    writePolicy(true);
    Client client;
    auto items = prim::Array::make();
    for (int64_t id : {3, 5, 9}) {
        auto item = WBLogItemRequest::make();
        item->setInteger("itemID", id);
        items->append(item);
    }
    auto answer = client.call(kWBCollectLogItems, {items, prim::boolean(true), nullptr, prim::UUID::random()});
    ASSERT_FALSE(answer.transportError) << answer.transportError->description();

    const std::string name = fs::canonical("/proc/self/exe").filename().string();
    const std::string pid = std::to_string(::getpid());
    const std::string added = "ADDED HOPWIRE CONNECTION " + name + " [pid=" + pid +
                              ", euid=" + std::to_string(::geteuid()) + ", egid=" + std::to_string(::getegid()) + "]";
    const std::vector<std::string> collection = {
        "RECEIVED LOG REQUEST from " + name + " (" + pid + ") for items:",
        "LOG ITEM: [netstat] (3)",
        "LOG ITEM: System Profiler (5)",
        "LOG ITEM: [traceroute] (9)",
    };
    ASSERT_TRUE(testing::waitFor([&] { return daemonLog().find(collection.back()) != std::string::npos; }, 20s))
        << daemonLog();
    const std::string log = daemonLog();
    EXPECT_NE(log.find(added), std::string::npos) << log;
    size_t at = log.find(added);
    for (const auto& line : collection) {
        size_t next = log.find(line, at == std::string::npos ? 0 : at);
        EXPECT_NE(next, std::string::npos) << line << "\n" << log;
        at = next;
    }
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
    // A daemon ended by SIGTERM in an earlier case of this run leaves its
    // clients' additional logs (termination does not touch connections).
    for (const auto& path : logs()) fs::remove(path);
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

// The events of the client's kinds, in order of arrival.
std::vector<int64_t> eventsAmong(Client& client, std::initializer_list<int64_t> kinds) {
    std::vector<int64_t> out;
    for (auto id : client.eventsReceived())
        if (std::find(kinds.begin(), kinds.end(), id) != kinds.end()) out.push_back(id);
    return out;
}

// The events a client received, from the `from`th on.
std::vector<WBEventRef> eventsFrom(Client& client, size_t from) {
    std::vector<WBEventRef> out;
    for (auto& [sel, args] : client.received())
        if (sel == kWBReceivedEvent) out.push_back(prim::cast<WBEvent>(args[0]));
    out.erase(out.begin(), out.begin() + std::min(from, out.size()));
    return out;
}

// The daemon over the simulated driver (joined to "CoffeeShop") and the
// dynamic store: a subscribed client gets the first refresh, reads the
// network in a status request, and hears the link drop, the coalesced
// Wi-Fi change after it and the radio going off.
class BrisancedMainRoadTest : public BrisancedSystemTest {
protected:
    void SetUp() override {
        BrisancedSystemTest::SetUp();
        driver_ = wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
        join("CoffeeShop");
        // The dynamic store names en0's service and its IPv4 address.
        store_ = netstate::Session::create("brisanced-system-tests");
        ASSERT_TRUE(store_);
        ASSERT_TRUE(store_->setValue(netstate::networkServiceEntityKey(netstate::kDomainState, "WIFI", "IPv4"),
                                     prim::dict({{"Addresses", prim::array({"192.168.1.20"})}})));
        ASSERT_TRUE(store_->setValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"),
                                     prim::dict({{"PrimaryInterface", "en0"},
                                                 {"PrimaryService", "WIFI"},
                                                 {"Router", "192.168.1.1"}})));
    }
    void TearDown() override {
        store_.reset();
        if (session_) Corvex80211Close(session_);
        BrisancedSystemTest::TearDown();
    }
    void join(std::string_view ssid) { ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, ssid), 0) << ssid; }

    std::unique_ptr<testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    netstate::SessionPtr store_;
};

TEST_F(BrisancedMainRoadTest, SubscribedClientFollowsTheNetwork) {
    writePolicy(true);
    Client client;
    auto subscribed = client.call(kWBStartMonitoringEvents, {numbers({1, 2, 3, 4, 5, 18, 22})});
    ASSERT_FALSE(subscribed.transportError) << subscribed.transportError->description();
    ASSERT_FALSE(subscribed.error());
    const pid_t daemon = client.platform->peerPid();
    ASSERT_GT(daemon, 0);

    // The first refresh (at the latest 15 s after monitoring starts)
    // raises every part, in its order.
    ASSERT_TRUE(testing::waitFor([&] { return eventsAmong(client, {1, 2, 3, 4, 5}).size() >= 5; }, 60s))
        << daemonLog();
    auto first = eventsAmong(client, {1, 2, 3, 4, 5});
    EXPECT_EQ(std::vector<int64_t>(first.begin(), first.begin() + 5), (std::vector<int64_t>{1, 2, 4, 3, 5}));

    // Request 7: the network the driver is joined to, and the store's address.
    auto answer = client.call(kWBQueryStatus, {nullptr});
    ASSERT_FALSE(answer.transportError);
    ASSERT_FALSE(answer.error());
    ASSERT_GE(answer.reply.size(), 2u);
    auto status = prim::cast<WBStatus>(answer.reply[1]);
    ASSERT_TRUE(status && status->wifi() && status->network());
    EXPECT_EQ(status->wifi()->interfaceName(), "en0");
    EXPECT_EQ(status->wifi()->ssidString(), "CoffeeShop");
    EXPECT_EQ(status->wifi()->bssid(), "00:1a:2b:00:00:01");
    ASSERT_TRUE(status->wifi()->channel());
    EXPECT_EQ(status->wifi()->channel()->channel(), 6);
    ASSERT_TRUE(status->wifi()->rssi());
    EXPECT_NEAR(double(*status->wifi()->rssi()), -55.0, 10.0);
    auto addresses = status->network()->primaryIPv4Addresses();
    ASSERT_TRUE(addresses && addresses->size() == 1);
    EXPECT_EQ(prim::cast<prim::String>(addresses->at(0))->value(), "192.168.1.20");
    EXPECT_EQ(status->network()->primaryIPv4InterfaceName(), "en0");

    // A link drop: event 22 at once, then one refresh about 5 s after it
    // showing the link gone.
    const size_t before = client.eventsReceived().size();
    ASSERT_EQ(wifidriver::control("drop en0 7"), 0);
    auto sinceDrop = [&] { return eventsFrom(client, before); };
    auto indexOf = [](const std::vector<WBEventRef>& events, const std::function<bool(const WBEvent&)>& match) {
        for (size_t k = 0; k < events.size(); ++k)
            if (events[k] && match(*events[k])) return std::optional<size_t>(k);
        return std::optional<size_t>();
    };
    ASSERT_TRUE(testing::waitFor([&] { return bool(indexOf(sinceDrop(), [](const WBEvent& e) { return e.eventID() == 22; })); },
                                 20s));
    const auto dropSeen = std::chrono::steady_clock::now();
    auto linkDown = sinceDrop()[*indexOf(sinceDrop(), [](const WBEvent& e) { return e.eventID() == 22; })];
    ASSERT_TRUE(linkDown->info());
    EXPECT_EQ(linkDown->info()->getString("InterfaceName"), "en0");
    EXPECT_EQ(linkDown->info()->getInt("WiFiLinkUp"), 0);
    auto wifiChangeAfterDrop = [&] {
        return indexOf(sinceDrop(), [](const WBEvent& e) {
            if (e.eventID() != 1 || !e.info()) return false;
            auto wifi = prim::cast<WBWiFiStatus>(e.info()->get("WiFiStatus"));
            return wifi && wifi->ssidString() != "CoffeeShop";
        });
    };
    ASSERT_TRUE(testing::waitFor([&] { return bool(wifiChangeAfterDrop()); }, 40s)) << daemonLog();
    const auto refreshed = std::chrono::steady_clock::now() - dropSeen;
    EXPECT_LE(refreshed, 16s);
    {
        auto events = sinceDrop();
        const auto at = *wifiChangeAfterDrop();
        auto ones = std::count_if(events.begin(), events.begin() + at + 1,
                                  [](const WBEventRef& e) { return e && e->eventID() == 1; });
        // The drop's driver events fold into this one Wi-Fi change.
        EXPECT_LE(ones, 2);
        EXPECT_GE(ones, 1);
    }

    // Wi-Fi off: event 18 with the radio's power.
    const size_t beforeOff = client.eventsReceived().size();
    ASSERT_EQ(Corvex80211SetPowered(session_, 0), 0);
    auto powerEvent = [&] {
        return indexOf(eventsFrom(client, beforeOff), [](const WBEvent& e) { return e.eventID() == 18; });
    };
    ASSERT_TRUE(testing::waitFor([&] { return bool(powerEvent()); }, 20s)) << daemonLog();
    auto off = eventsFrom(client, beforeOff)[*powerEvent()];
    ASSERT_TRUE(off->info());
    EXPECT_EQ(off->info()->getBool("WiFiPowerOn"), false);

    // Unsubscribing from every kind turns the daemon's monitoring off (the
    // engine's switch and the manager's stop are tested in their units; from
    // outside only the answer shows). The daemon goes on answering.
    auto unsubscribed = client.call(kWBStopMonitoringEvents, {numbers({1, 2, 3, 4, 5, 18, 22})});
    ASSERT_FALSE(unsubscribed.transportError);
    EXPECT_FALSE(unsubscribed.error());
    ASSERT_EQ(Corvex80211SetPowered(session_, 1), 0);
    auto after = client.call(kWBQueryStatus, {nullptr});
    ASSERT_FALSE(after.transportError);
    EXPECT_FALSE(after.error());

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    const std::string exited = "com.corvex.brisanced (pid " + std::to_string(daemon) + ") exited with status 143";
    EXPECT_TRUE(testing::waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 30s)) << wardenLog();
}

bool holds(const std::vector<int64_t>& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Two clients whose subscriptions overlap in 22: both hear the link drop,
// only the one subscribed to 1 gets the Wi-Fi change, only the one
// subscribed to 18 the radio going off.
TEST_F(BrisancedMainRoadTest, OverlappingSubscriptionsEachGetTheirEvents) {
    writePolicy(true);
    Client changes;
    Client power;
    ASSERT_FALSE(changes.call(kWBStartMonitoringEvents, {numbers({1, 22})}).error());
    ASSERT_FALSE(power.call(kWBStartMonitoringEvents, {numbers({18, 22})}).error());
    const pid_t daemon = changes.platform->peerPid();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(power.platform->peerPid(), daemon);
    ASSERT_TRUE(testing::waitFor([&] { return holds(changes.eventsReceived(), 1); }, 60s)) << daemonLog();

    ASSERT_EQ(wifidriver::control("drop en0 7"), 0);
    ASSERT_TRUE(testing::waitFor([&] { return holds(changes.eventsReceived(), 22); }, 20s));
    ASSERT_TRUE(testing::waitFor([&] { return holds(power.eventsReceived(), 22); }, 20s));

    ASSERT_EQ(Corvex80211SetPowered(session_, 0), 0);
    ASSERT_TRUE(testing::waitFor([&] { return holds(power.eventsReceived(), 18); }, 20s)) << daemonLog();
    // The engine fans out to the clients in their order of acceptance: the
    // first one had its turn before the second got 18.
    EXPECT_EQ(changes.call(kWBCancelAllRequests, {}).transportError, nullptr);
    for (auto id : changes.eventsReceived()) EXPECT_TRUE(id == 1 || id == 22) << id;
    for (auto id : power.eventsReceived()) EXPECT_TRUE(id == 18 || id == 22) << id;
    ASSERT_EQ(Corvex80211SetPowered(session_, 1), 0);

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    const std::string exited = "com.corvex.brisanced (pid " + std::to_string(daemon) + ") exited with status 143";
    EXPECT_TRUE(testing::waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 30s)) << wardenLog();
}

// SIGTERM while requests are on their way: the daemon still tears down
// and ends with 143, and every request gets its answer or fails; none is
// left hanging.
TEST_F(BrisancedMainRoadTest, SIGTERMDuringRequests) {
    writePolicy(true);
    Client client;
    ASSERT_FALSE(client.call(kWBStartMonitoringEvents, {numbers({1, 22})}).error());
    const pid_t daemon = client.platform->peerPid();
    ASSERT_GT(daemon, 0);
    std::vector<Client::Pending> pending;
    for (int k = 0; k < 8; ++k) pending.push_back(client.send(kWBQueryStatus, {nullptr}));
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    for (int k = 0; k < 8; ++k) pending.push_back(client.send(kWBQueryStatus, {nullptr}));
    const std::string exited = "com.corvex.brisanced (pid " + std::to_string(daemon) + ") exited with status 143";
    EXPECT_TRUE(testing::waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 30s)) << wardenLog();
    EXPECT_TRUE(testing::waitFor(
        [&] { return std::all_of(pending.begin(), pending.end(), [](const auto& p) { return Client::answered(p); }); },
        30s));
    for (const auto& p : pending) {
        std::lock_guard lock(p->mu);
        if (p->answer && !p->answer->transportError) EXPECT_FALSE(p->answer->error());
    }
}

} // namespace
} // namespace tessel::brisance
