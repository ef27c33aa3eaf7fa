// The engine with a peer transport the test plays: what it sends another
// device for a client's request, and what it makes of the answers.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/wb_peer_manager.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using namespace std::chrono_literals;

constexpr const char* kLocalID = "local-device";
constexpr const char* kServerID = "server-device";

// The other device: answers a throughput request with an address and a
// port, and records every message it is sent.
class ScriptedPeer final : public WBPeerManager {
public:
    void startBrowsing() override {}
    void stopBrowsing() override {}
    WBPeerRef localPeer() const override {
        auto p = WBPeer::make();
        p->setPeerID(kLocalID);
        return p;
    }
    Ref<prim::Array> peerCache() const override { return prim::Array::make(); }
    void beginTransactionWithPeer(const WBPeerRef&) override { ++transactions; }
    void endTransactionWithPeer(const WBPeerRef&) override { --transactions; }
    void setUpdatedPeerCallback(std::function<void(WBPeerRef)>) override {}
    void setReceivedMessageCallback(std::function<void(WBPeerMessageRef, WBPeerRef)>) override {}
    void addRequest(const WBPeerRequestRef& request) override {
        {
            std::lock_guard lock(mu);
            sent.push_back(request->message()->type());
        }
        if (request->message()->type() != kWBPeerMessageRunPerf || !request->message()->expectsResponse()) return;
        auto response = WBPeerMessage::make();
        response->setType(kWBPeerMessageRunPerf);
        response->setResponseUUID(request->message()->uuid());
        response->setInfo(prim::dict({{"ip", "127.0.0.1"}, {"port", prim::Number::fromInt(5203)}}));
        queue->async([request, response] { request->didReceiveResponseCallback(response); });
    }
    std::vector<int64_t> types() {
        std::lock_guard lock(mu);
        return sent;
    }

    dispatch::QueuePtr queue;
    std::atomic<int> transactions{0};
    std::mutex mu;
    std::vector<int64_t> sent;
};

// A throughput client whose runs end at once without error, each with a
// result naming its run.
class InstantPerf final : public WBPerfService {
public:
    void setUpdatedPerfCallback(WBUpdatedPerfCallback cb) override { updated_ = std::move(cb); }
    WBUpdatedPerfCallback updatedPerfCallback() const override { return updated_; }
    void reserveAvailablePorts(int64_t count, Ref<prim::UUID>, WBPortsReply reply) override {
        std::vector<int64_t> ports;
        for (int64_t i = 0; i < count; ++i) ports.push_back(5201 + i);
        ++reserved;
        reply(nullptr, ports);
    }
    void reserveMatchingAvailablePort(std::vector<int64_t>, Ref<prim::UUID>, WBPortReply reply) override {
        reply(WBMakeError(1), std::nullopt);
    }
    void relinquishPortsWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        ++relinquished;
        if (reply) reply(nullptr);
    }
    void runPerfClientWithConfiguration(WBPerfConfigurationRef, std::string address, int64_t port, Ref<prim::UUID>,
                                        WBPerfClientReply reply) override {
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_EQ(port, 5203);
        auto result = WBPerfResult::make();
        result->setDuration(static_cast<double>(++runs));
        reply(nullptr, result);
    }
    void cancelPerfClientWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    void runPerfServerWithConfiguration(WBPerfConfigurationRef, int64_t, Ref<prim::UUID>, WBErrorReply reply) override {
        reply(WBMakeError(1));
    }
    void cancelPerfServerWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    void teardownAndNotify(std::function<void()> done) override { done(); }
    std::vector<int64_t> availablePorts() const override { return {}; }

    std::atomic<int> runs{0}, reserved{0}, relinquished{0};

private:
    WBUpdatedPerfCallback updated_;
};

class WBEnginePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto security = testing::testRoot() / "System/Library/Security";
        std::filesystem::create_directories(security);
        auto policy = prim::dict({{std::filesystem::canonical("/proc/self/exe").string(),
                                   prim::dict({{"Entitlements", prim::dict({{kWBEntitlement, prim::boolean(true)}})}})}});
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
        security::reloadPolicy();

        static int counter = 0;
        service = "com.corvex.brisanced.peer-test." + std::to_string(::getpid()) + "." + std::to_string(++counter);
        WBManagerFactories factories;
        factories.perf = [this]() -> std::unique_ptr<WBPerfService> {
            auto p = std::make_unique<InstantPerf>();
            perf = p.get();
            return p;
        };
        WBSetManagerFactories(std::move(factories));
        WBEngineOptions options;
        options.serviceName = service;
        options.makePeerManager = [this](dispatch::QueuePtr queue) {
            peer->queue = std::move(queue);
            return peer;
        };
        engine = WBEngine::create(options);
        WBSetManagerFactories({});
        ASSERT_TRUE(engine);
        engine->start();
    }
    void TearDown() override {
        client.reset();
        if (engine) ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }, 20s));
        // Kept, as the daemon keeps its engine: late work finds it there.
        static std::vector<std::shared_ptr<WBEngine>> kept;
        kept.push_back(std::move(engine));
    }

    std::string service;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    InstantPerf* perf = nullptr;
    std::shared_ptr<WBEngine> engine;
    std::unique_ptr<test::WBTestClient> client;
};

// A run that ends sooner than the configured duration without error is
// run again, up to five runs in all; each run asks the server anew and is
// followed by a cancel to it, and the client gets the last run's result.
TEST_F(WBEnginePeerTest, ThroughputRunThatEndsEarlyIsRunFiveTimesInAll) {
    client = std::make_unique<test::WBTestClient>(service);
    auto configuration = WBPerfConfiguration::make();
    auto server = WBPeer::make();
    server->setPeerID(kServerID);
    configuration->setServer(server);
    configuration->setDuration(30);
    auto answer = client->call(kWBRunPerformanceTest, {configuration, prim::UUID::random()});
    ASSERT_FALSE(answer.transportError);
    EXPECT_FALSE(answer.error());
    ASSERT_EQ(answer.reply.size(), 2u);
    auto result = prim::cast<WBPerfResult>(answer.reply[1]);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->duration(), 5.0);
    EXPECT_EQ(perf->runs, 5);
    EXPECT_EQ(perf->reserved, 5);
    std::vector<int64_t> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back(kWBPeerMessageRunPerf);
        expected.push_back(kWBPeerMessageCancelPerf);
    }
    EXPECT_EQ(peer->types(), expected);
    EXPECT_TRUE(testing::waitFor([&] { return peer->transactions == 0; }));
}

// A request naming this device itself is served here: nothing is sent.
TEST_F(WBEnginePeerTest, RequestNamingTheLocalDeviceIsNotForwarded) {
    client = std::make_unique<test::WBTestClient>(service);
    auto own = WBPeer::make();
    own->setPeerID(kLocalID);
    auto answer = client->call(kWBQueryDebugConfiguration, {own});
    ASSERT_FALSE(answer.transportError);
    EXPECT_TRUE(peer->types().empty());
    auto other = WBPeer::make();
    other->setPeerID(kServerID);
    client->send(kWBQueryDebugConfiguration, {other});
    EXPECT_TRUE(testing::waitFor([&] { return peer->types() == std::vector<int64_t>{kWBPeerMessageQueryDebugConfiguration}; }));
}

// Progress of a throughput run no client here holds reaches the clients
// subscribed to 7 as an event, only for an upload test this device serves.
TEST_F(WBEnginePeerTest, ProgressOfAnUploadServedHereIsAnEventForSubscribers) {
    client = std::make_unique<test::WBTestClient>(service);
    ASSERT_FALSE(client->call(kWBStartMonitoringEvents, {prim::array({prim::Number::fromInt(7)})}).error());
    auto update = [](bool upload, const char* serverID) {
        auto configuration = WBPerfConfiguration::make();
        configuration->setUpload(upload);
        auto server = WBPeer::make();
        server->setPeerID(serverID);
        configuration->setServer(server);
        auto u = WBPerfUpdate::make();
        u->setConfiguration(configuration);
        u->setBitrate(12.5);
        return u;
    };
    auto callback = perf->updatedPerfCallback();
    ASSERT_TRUE(callback);
    callback(prim::UUID::random(), update(false, kLocalID)); // a download
    callback(prim::UUID::random(), update(true, kServerID)); // served elsewhere
    const auto uuid = prim::UUID::random();
    callback(uuid, update(true, kLocalID));
    ASSERT_TRUE(testing::waitFor([&] { return !client->eventsReceived().empty(); }));
    // The two before it were dropped: nothing else arrives after it.
    ASSERT_FALSE(client->call(kWBQueryLocalPeer, {}).transportError);
    EXPECT_EQ(client->eventsReceived(), std::vector<int64_t>{7});
    for (const auto& [selector, args] : client->received()) {
        if (selector != kWBReceivedEvent) continue;
        auto event = prim::cast<WBEvent>(args.at(0));
        ASSERT_TRUE(event && event->info());
        auto carried = event->info()->get<WBPerfUpdate>("PerfUpdate");
        ASSERT_TRUE(carried);
        EXPECT_EQ(carried->bitrate(), 12.5);
        auto id = event->info()->get<prim::UUID>("UUID");
        ASSERT_TRUE(id);
        EXPECT_TRUE(id->isEqual(*uuid));
    }
}

} // namespace
} // namespace tessel::brisance
