// Two brisanced, each under its own wardend in its own root, signed into one
// account and meeting at a PeerRelay hub the test runs: this test's client
// asks the first daemon for the other device's status and diagnostics, and
// the requests travel to the second daemon and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/peerrelay/hub.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/primlib/plist.h"
#include "platform/systools/systools.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_peer_manager.h"
#include "wifi/diagd/engine/wb_perf_result.h"
#include "wifi/diagd/engine/wb_wifi_status.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prim::Ref;

constexpr const char* kLocalID = "device-phone";
constexpr const char* kOtherID = "device-bench";

prim::Ref<prim::Dictionary> signIn(const char* id, const char* name, const fs::path& hub) {
    return prim::dict({{"LoginID", "diagnostics@example.com"},
                       {"Hub", hub.string()},
                       {"DeviceID", id},
                       {"DeviceName", name}});
}

// The messages of the daemons' service the hub carried, in order.
std::vector<Ref<WBPeerMessage>> carried(const peerrelay::PeerRelayHub& hub) {
    std::vector<Ref<WBPeerMessage>> out;
    for (const auto& d : hub.deliveries()) {
        if (d.service != kWBPeerRelayService) continue;
        auto read = prim::readPlist(std::span<const uint8_t>(d.data));
        auto wire = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
        auto data = wire ? wire->getData("message") : nullptr;
        if (!data) continue;
        auto message = WBPeerMessage::unarchivedMessage(data->bytes());
        if (message) out.push_back(message.value());
    }
    return out;
}

Ref<WBPeer> peerNamed(const char* id) {
    auto peer = WBPeer::make();
    peer->setPeerID(id);
    return peer;
}

class Client : public test::WBTestClient {
public:
    Client() : WBTestClient(kWBServiceName) {}
};

class TwoBrisancedSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int cases = 0;
        otherRoot = testing::testRoot() / ("bench-" + std::to_string(++cases));
        fs::create_directories(otherRoot);
        hubPath = paths::runDir() / "brisance-peer-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);

        // This root: the phone, whose daemon this test's client reaches.
        test::writeBrisancedDevice();
        test::writeBrisancedPolicy({"/proc/self/exe"}, true);
        ASSERT_TRUE(writeIn(testing::testRoot(), "Library/PeerRelay/Account.plist", signIn(kLocalID, "Phone", hubPath)));

        // The other root: the bench device, its daemon started for a client
        // of its own that then goes away.
        auto granted = prim::dict({{kWBEntitlement, prim::boolean(true)}});
        auto policy = prim::dict(
            {{fs::canonical(paths::program("brisance_test_client")).string(), prim::dict({{"Entitlements", granted}})}});
        ASSERT_TRUE(writeIn(otherRoot, "System/Library/Security/entitlements.plist", policy));
        auto options = prim::dict({{"name", "options"}, {"properties", prim::dict({{"boot-args", "wifibrisance-debug"}})}});
        ASSERT_TRUE(writeIn(otherRoot, "System/Library/DeviceDescription.plist",
                            prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({options})}})}})));
        ASSERT_TRUE(writeIn(otherRoot, "Library/PeerRelay/Account.plist", signIn(kOtherID, "Bench", hubPath)));
        {
            testing::HelperProcess starter("brisance_test_client", {"1"}, otherRoot);
            ASSERT_TRUE(starter.waitForLine("ready"));
            starter.kill();
        }
        ASSERT_TRUE(testing::waitFor([&] { return otherLog().find("INVALIDATED HOPWIRE CONNECTION") != std::string::npos; },
                                     20s))
            << otherLog();
    }
    void TearDown() override {
        client.reset();
        EXPECT_TRUE(testing::stopLauncher(otherRoot));
        EXPECT_TRUE(testing::stopLauncher());
        hub.reset();
    }

    static bool writeIn(const fs::path& root, const char* relative, const Ref<prim::Dictionary>& plist) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        return prim::writePlistFile(path, *plist, prim::PlistFormat::XML, 0600).ok();
    }
    std::string otherLog() const { return testing::readFile(otherRoot / "var/log/brisanced.log"); }

    // Connects to the phone's daemon and waits until both daemons are at the hub.
    void connect() {
        client = std::make_unique<Client>();
        ASSERT_FALSE(client->call(kWBQueryLocalPeer, {}).transportError);
        ASSERT_TRUE(testing::waitFor([&] { return hub->connectedDevices(kWBPeerRelayService).size() == 2; }, 20s))
            << test::brisancedLog() << otherLog();
    }

    // Item 7 of the bench device, through the phone's daemon.
    test::WBTestClient::Answer collectFromTheOtherDevice(bool compress) {
        auto item = WBLogItemRequest::make();
        item->setItemID(7);
        item->setUuid(prim::UUID::random());
        return client->call(kWBCollectLogItems, {prim::array({item}), prim::boolean(compress), peerNamed(kOtherID),
                                                 prim::UUID::random()},
                            150s);
    }

    fs::path otherRoot;
    fs::path hubPath;
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    std::unique_ptr<Client> client;
};

TEST_F(TwoBrisancedSystemTest, StatusOfTheOtherDeviceComesFromItsDaemon) {
    connect();

    auto local = client->call(kWBQueryLocalPeer, {});
    ASSERT_FALSE(local.transportError);
    ASSERT_GE(local.reply.size(), 2u);
    auto me = prim::cast<WBPeer>(local.reply[1]);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->peerID(), kLocalID);
    EXPECT_EQ(me->name(), "Phone");

    auto cache = client->call(kWBQueryPeerCache, {});
    ASSERT_GE(cache.reply.size(), 2u);
    auto peers = prim::cast<prim::Array>(cache.reply[1]);
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_EQ(peers->get<WBPeer>(0)->peerID(), kOtherID);

    auto status = client->call(kWBQueryStatus, {peerNamed(kOtherID)}, 60s);
    ASSERT_FALSE(status.transportError);
    EXPECT_FALSE(status.error()) << status.error()->message();
    ASSERT_GE(status.reply.size(), 2u);
    EXPECT_TRUE(prim::cast<WBStatus>(status.reply[1]));

    // The query went to the bench device and its answer came back from it.
    auto messages = carried(*hub);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->type(), kWBPeerMessageQueryStatus);
    EXPECT_EQ(messages[0]->sourcePeerID(), kLocalID);
    EXPECT_EQ(messages[0]->destinationPeerID(), kOtherID);
    EXPECT_EQ(messages[1]->type(), kWBPeerMessageQueryStatus);
    ASSERT_TRUE(messages[1]->responseUUID());
    EXPECT_TRUE(messages[1]->responseUUID()->isEqual(*messages[0]->uuid()));
    EXPECT_EQ(messages[1]->sourcePeerID(), kOtherID);

    // Naming this device itself is answered here, without a message.
    auto own = client->call(kWBQueryStatus, {me});
    EXPECT_FALSE(own.error());
    EXPECT_EQ(carried(*hub).size(), 2u);

    // A device outside the account is refused at once, with an error.
    auto stranger = client->call(kWBQueryStatus, {peerNamed("device-unknown")});
    ASSERT_FALSE(stranger.transportError);
    ASSERT_TRUE(stranger.error());
    EXPECT_EQ(stranger.error()->domain(), peerrelay::kPeerRelayErrorDomain);
}

TEST_F(TwoBrisancedSystemTest, DiagnosticsRunOnTheOtherDeviceWithItsProgress) {
    connect();
    auto test = WBDiagnosticsTestRequest::make();
    test->setTestID(18);
    const auto uuid = prim::UUID::random();
    auto answer = client->call(kWBRunDiagnostics, {prim::array({test}), peerNamed(kOtherID), uuid}, 90s);
    ASSERT_FALSE(answer.transportError);
    ASSERT_FALSE(answer.error()) << answer.error()->message();
    ASSERT_GE(answer.reply.size(), 2u);
    auto results = prim::cast<prim::Array>(answer.reply[1]);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ(results->get<WBDiagnosticsTestResult>(0)->testID(), 18);

    // The bench daemon told the phone's of the test as it completed, and
    // the client holding the request heard it.
    bool notified = false;
    for (const auto& m : carried(*hub)) notified = notified || m->type() == kWBPeerMessageNotifyDiagnostics;
    EXPECT_TRUE(notified);
    ASSERT_TRUE(testing::waitFor([&] {
        for (const auto& [selector, args] : client->received())
            if (selector == kWBCompletedDiagnosticsTest) return true;
        return false;
    }));
}

TEST_F(TwoBrisancedSystemTest, ThroughputTestAsksTheServerDeviceAndCarriesItsRefusal) {
    connect();
    // The bench device has no Wi-Fi address to serve on, so its daemon
    // refuses with its own error; the phone's ports were offered to it.
    auto configuration = WBPerfConfiguration::make();
    configuration->setServer(peerNamed(kOtherID));
    configuration->setDuration(2);
    auto answer = client->call(kWBRunPerformanceTest, {configuration, prim::UUID::random()}, 60s);
    ASSERT_FALSE(answer.transportError);
    ASSERT_TRUE(answer.error());
    EXPECT_EQ(answer.error()->domain(), kWBErrorDomain);
    EXPECT_EQ(answer.error()->code(), 7);

    auto messages = carried(*hub);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0]->type(), kWBPeerMessageRunPerf);
    ASSERT_TRUE(messages[0]->info());
    auto ports = messages[0]->info()->getArray("ports");
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->size(), 4u);
    EXPECT_TRUE(messages[0]->info()->get<WBPerfConfiguration>("configuration"));
    EXPECT_EQ(messages[1]->type(), kWBPeerMessageRunPerf);
    EXPECT_TRUE(messages[1]->responseUUID());
}

TEST_F(TwoBrisancedSystemTest, LogsCollectedOnTheOtherDeviceArriveAsItsArchive) {
    connect();
    auto answer = collectFromTheOtherDevice(true);
    ASSERT_FALSE(answer.transportError);
    ASSERT_FALSE(answer.error()) << answer.error()->message() << otherLog();
    ASSERT_EQ(answer.reply.size(), 3u);
    EXPECT_TRUE(prim::cast<prim::Array>(answer.reply[1]));
    auto url = prim::cast<gnd::GndURLValue>(answer.reply[2]);
    ASSERT_TRUE(url);
    const fs::path archive = url->path();
    // The bench device's archive, under its own name, in this root's run directory.
    EXPECT_EQ(archive.parent_path(), paths::runDir());
    EXPECT_TRUE(archive.filename().string().starts_with("WiFiDiagnostics-")) << archive;
    EXPECT_TRUE(archive.filename().string().ends_with(".tgz")) << archive;
    const std::string bytes = testing::readFile(archive);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b"); // gzip
    auto messages = carried(*hub);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0]->type(), kWBPeerMessageCollectLogs);
    EXPECT_EQ(messages.back()->type(), kWBPeerMessageCollectLogs);
    ASSERT_TRUE(messages.back()->info());
    EXPECT_EQ(messages.back()->info()->getString("name"), archive.filename().string());
    // Nothing the transfer made is left in either scratch folder.
    for (const fs::path& root : {testing::testRoot(), otherRoot})
        EXPECT_TRUE(testing::waitFor([&] { return fs::is_empty(root / "tmp" / kWBScratchFolderName); })) << root;
}

// Without compression the other device's archive is unpacked into a folder
// of its name beside it.
TEST_F(TwoBrisancedSystemTest, UncompressedCollectionFromTheOtherDeviceIsAFolder) {
    connect();
    auto answer = collectFromTheOtherDevice(false);
    ASSERT_FALSE(answer.transportError);
    ASSERT_FALSE(answer.error()) << answer.error()->message() << test::brisancedLog();
    ASSERT_EQ(answer.reply.size(), 3u);
    auto url = prim::cast<gnd::GndURLValue>(answer.reply[2]);
    ASSERT_TRUE(url);
    const fs::path folder = url->path();
    EXPECT_EQ(folder.parent_path(), paths::runDir());
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // Named as the archive without its extension.
    EXPECT_TRUE(fs::exists(folder.string() + ".tgz")) << folder;
    // The bench's collection, with its item log, came out of the archive.
    bool itemLog = false;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        itemLog = itemLog || e.path().filename() == "debug-log.txt";
    EXPECT_TRUE(itemLog) << testing::commandOutput("find '" + folder.string() + "'");
}

// The address the simulated driver's lease gives the bench device's en0.
constexpr const char* kBenchAddress = "192.168.64.10";
constexpr const char* kThroughputSuite = "TwoBrisancedThroughputTest";

// A throughput run between the two daemons needs the bench device's Wi-Fi
// address to reach it: the suite runs in a network of its own (entered
// before the program starts its threads, when a case of it is to run), where
// that address is one more address of the loopback, so the phone's iperf3
// client reaches the bench's server and the pool's ports meet no other
// program's.
class ThroughputNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const auto* unit = ::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit->total_test_suite_count(); ++i) {
            const auto* suite = unit->GetTestSuite(i);
            if (suite->test_to_run_count() == 0 || std::string(suite->name()) != kThroughputSuite) continue;
            skip = testing::enterPrivateNetwork();
            if (skip.empty() && std::system((std::string("ip addr add ") + kBenchAddress + "/32 dev lo").c_str()) != 0)
                skip = std::string("could not give the loopback ") + kBenchAddress;
        }
    }
    std::string skip;
};
auto* const gThroughputNetwork =
    static_cast<ThroughputNetworkEnvironment*>(::testing::AddGlobalTestEnvironment(new ThroughputNetworkEnvironment));

class TwoBrisancedThroughputTest : public TwoBrisancedSystemTest {
protected:
    void SetUp() override {
        if (!gThroughputNetwork->skip.empty()) GTEST_SKIP() << gThroughputNetwork->skip;
        TwoBrisancedSystemTest::SetUp();
        if (HasFatalFailure()) return;
        // Both devices run iperf3 by its platform path.
        ASSERT_TRUE(systools::install(testing::testRoot()));
        ASSERT_TRUE(systools::install(otherRoot));
        // The bench device: its network configuration names en0's service,
        // which the simulated driver's lease fills in once en0 is joined.
        const fs::path prefs = otherRoot / "Library/Preferences/SystemConfiguration/preferences.plist";
        fs::create_directories(prefs.parent_path());
        fs::copy_file(wifidriver::fixtureDirectory() / "run-network.plist", prefs,
                      fs::copy_options::overwrite_existing);
        driver = std::make_unique<testing::HelperProcess>(
            "wifidriver",
            std::vector<std::string>{"--fixture", (wifidriver::fixtureDirectory() / "basic.plist").string(),
                                     "--publish-interfaces", "--assign-addresses"},
            otherRoot);
        ASSERT_TRUE(driver->waitForLine("wifidriver ready"));
        // The join, through the bench root's driver.
        paths::setRootForTesting(otherRoot);
        CorvexSessionRef session = nullptr;
        int32_t joined = -1;
        if (Corvex80211Open(&session) == 0) {
            if (Corvex80211BindToInterface(session, prim::str("en0").get()) == 0)
                joined = corvex80211_test::joinOpenNetwork(session, "CoffeeShop");
            Corvex80211Close(session);
        }
        paths::setRootForTesting(testing::testRoot());
        ASSERT_EQ(joined, 0);
    }
    void TearDown() override {
        // The driver goes first, while the bench root's store it publishes
        // into is still there.
        driver.reset();
        TwoBrisancedSystemTest::TearDown();
    }

    // The bench device's Wi-Fi addresses, as its daemon reports them.
    std::vector<std::string> benchAddresses() {
        std::vector<std::string> out;
        auto status = client->call(kWBQueryStatus, {peerNamed(kOtherID)}, 60s);
        auto s = status.reply.size() >= 2 ? prim::cast<WBStatus>(status.reply[1]) : nullptr;
        auto wifi = s ? s->wifi() : nullptr;
        auto addresses = wifi ? wifi->ipv4Addresses() : nullptr;
        if (addresses)
            for (const auto& a : *addresses)
                if (auto text = prim::cast<prim::String>(a)) out.push_back(text->value());
        return out;
    }

    std::unique_ptr<testing::HelperProcess> driver;
};

TEST_F(TwoBrisancedThroughputTest, TheClientRunsAgainstTheServerOfTheOtherDevicesDaemon) {
    connect();
    ASSERT_TRUE(testing::waitFor([&] { return benchAddresses() == std::vector<std::string>{kBenchAddress}; }, 30s))
        << otherLog();

    auto configuration = WBPerfConfiguration::make();
    configuration->setServer(peerNamed(kOtherID));
    configuration->setDuration(2);
    auto answer = client->call(kWBRunPerformanceTest, {configuration, prim::UUID::random()}, 90s);
    ASSERT_FALSE(answer.transportError);
    ASSERT_FALSE(answer.error()) << answer.error()->message() << test::brisancedLog() << otherLog();
    ASSERT_GE(answer.reply.size(), 2u);
    auto result = prim::cast<WBPerfResult>(answer.reply[1]);
    ASSERT_TRUE(result);
    EXPECT_GT(result->sentBytes().value_or(0), 0);
    EXPECT_GT(result->receivedBitrate().value_or(0), 0.0);

    // The bench daemon served on its Wi-Fi address and one of the ports the
    // phone offered, and was told to stop once the client had run (the
    // status queries above went first).
    std::vector<Ref<WBPeerMessage>> perf;
    for (const auto& m : carried(*hub))
        if (m->type() == kWBPeerMessageRunPerf || m->type() == kWBPeerMessageCancelPerf) perf.push_back(m);
    ASSERT_GE(perf.size(), 3u);
    EXPECT_EQ(perf[0]->type(), kWBPeerMessageRunPerf);
    auto offered = perf[0]->info() ? perf[0]->info()->getArray("ports") : nullptr;
    ASSERT_TRUE(offered);
    EXPECT_EQ(perf[1]->type(), kWBPeerMessageRunPerf);
    ASSERT_TRUE(perf[1]->responseUUID());
    ASSERT_TRUE(perf[1]->info());
    EXPECT_EQ(perf[1]->info()->getString("ip"), kBenchAddress);
    auto port = perf[1]->info()->getInt("port");
    ASSERT_TRUE(port);
    bool wasOffered = false;
    for (const auto& p : *offered)
        if (auto n = prim::cast<prim::Number>(p)) wasOffered = wasOffered || n->int64Value() == *port;
    EXPECT_TRUE(wasOffered) << *port;
    EXPECT_EQ(perf[2]->type(), kWBPeerMessageCancelPerf);
}

} // namespace
} // namespace tessel::brisance
