// The throughput-test manager running the platform's iperf3 (the systools
// adapter over Debian's iperf3) as server and as client on the loopback:
// progress from the running output, the result from the final summary, the
// ports given back when a run ends, and a cancel that kills the tool. The
// cases run in a network of their own (only the loopback), so that the
// pool's ports meet no other program's.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/tcp_ports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/systools/systools.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/probes/wb_perf_manager.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using namespace std::chrono_literals;

// True when a socket of this network namespace listens on TCP `port`.
bool listening(int64_t port) { return net::isListeningOnTcpPort(uint16_t(port)); }

constexpr const char* kSuite = "PerfLoopback";

// Enters the private network before the cases run (and before the program
// starts its threads) when a case of the suite is to run; the network
// suite's client namespace, when that suite runs too, is as much our own.
class PerfNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const auto* unit = ::testing::UnitTest::GetInstance();
        bool wanted = false, networkSuite = false;
        for (int i = 0; i < unit->total_test_suite_count(); ++i) {
            const auto* suite = unit->GetTestSuite(i);
            if (suite->test_to_run_count() == 0) continue;
            if (std::string(suite->name()) == kSuite) wanted = true;
            if (std::string(suite->name()) == "ProbesNetwork") networkSuite = true;
        }
        if (wanted && !networkSuite) skip = testing::enterPrivateNetwork();
    }
    std::string skip;
};
auto* const gPerfNetwork =
    static_cast<PerfNetworkEnvironment*>(::testing::AddGlobalTestEnvironment(new PerfNetworkEnvironment));

struct ClientEnd {
    std::optional<Ref<prim::Error>> error;
    WBPerfResultRef result;
    int replies = 0;
};

class PerfLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gPerfNetwork->skip.empty()) GTEST_SKIP() << "no network of our own: " << gPerfNetwork->skip;
        ASSERT_TRUE(systools::install(paths::root()));
        perf = WBPerfManager::init();
        ASSERT_TRUE(perf);
        perf->setUpdatedPerfCallback([this](Ref<prim::UUID> uuid, WBPerfUpdateRef update) {
            std::lock_guard guard(lock);
            updates.emplace_back(uuid ? uuid->string() : "", update);
        });
    }
    void TearDown() override {
        if (!perf) return;
        auto torn = dispatch::Semaphore::create(0);
        perf->teardownAndNotify([torn] { torn->signal(); });
        ASSERT_TRUE(torn->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        // Every tool's end is reported before the manager goes.
        EXPECT_TRUE(testing::waitFor([&] { return perf->runningClients() + perf->runningServers() == 0; }, 30s));
        perf.reset();
    }

    int64_t reservePort(const Ref<prim::UUID>& uuid) {
        auto box = std::make_shared<std::vector<int64_t>>();
        auto done = dispatch::Semaphore::create(0);
        perf->reserveAvailablePorts(1, uuid, [box, done](Ref<prim::Error>, std::vector<int64_t> ports) {
            *box = std::move(ports);
            done->signal();
        });
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return box->empty() ? 0 : (*box)[0];
    }
    Ref<prim::Error> startServer(WBPerfConfigurationRef configuration, int64_t port, const Ref<prim::UUID>& uuid) {
        auto box = std::make_shared<Ref<prim::Error>>();
        auto done = dispatch::Semaphore::create(0);
        perf->runPerfServerWithConfiguration(configuration, port, uuid, [box, done](Ref<prim::Error> e) {
            *box = e;
            done->signal();
        });
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return *box;
    }
    void runClient(WBPerfConfigurationRef configuration, int64_t port, const Ref<prim::UUID>& uuid) {
        perf->runPerfClientWithConfiguration(configuration, "127.0.0.1", port, uuid,
                                             [this](Ref<prim::Error> e, WBPerfResultRef r) {
                                                 std::lock_guard guard(lock);
                                                 client.error = e;
                                                 client.result = r;
                                                 ++client.replies;
                                             });
    }
    bool clientEnded(std::chrono::seconds within) {
        return testing::waitFor([&] {
            std::lock_guard guard(lock);
            return client.replies > 0;
        }, within);
    }
    size_t updatesOf(const Ref<prim::UUID>& uuid) {
        std::lock_guard guard(lock);
        size_t n = 0;
        for (auto& [key, update] : updates) n += key == uuid->string();
        return n;
    }
    Ref<prim::Error> cancelServer(const Ref<prim::UUID>& uuid) {
        auto box = std::make_shared<Ref<prim::Error>>();
        auto done = dispatch::Semaphore::create(0);
        perf->cancelPerfServerWithUUID(uuid, [box, done](Ref<prim::Error> e) {
            *box = e;
            done->signal();
        });
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return *box;
    }

    std::unique_ptr<WBPerfManager> perf;
    std::mutex lock;
    std::vector<std::pair<std::string, WBPerfUpdateRef>> updates;
    ClientEnd client;
};

TEST_F(PerfLoopback, ClientAndServerRunWithProgressAndResult) {
    struct Case {
        const char* name;
        bool udp, upload;
        int64_t bandwidth;
    } cases[] = {
        {"tcp upload", false, true, 0},
        {"udp download", true, false, 20'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client = {};
        auto serverID = prim::UUID::random(), clientID = prim::UUID::random();
        const int64_t port = reservePort(serverID);
        ASSERT_NE(port, 0);
        const size_t free = perf->availablePorts().size();

        auto serverConfig = WBPerfConfiguration::make();
        serverConfig->setDuration(2);
        serverConfig->setAdditionalServerParameters(std::string(" -1")); // one test, then exit
        ASSERT_FALSE(startServer(serverConfig, port, serverID));
        ASSERT_TRUE(testing::waitFor([&] { return listening(port); }, 20s));
        EXPECT_EQ(perf->runningServers(), 1u);

        auto config = WBPerfConfiguration::make();
        config->setUsingUDP(c.udp);
        config->setUpload(c.upload);
        config->setBandwidth(c.bandwidth);
        config->setDuration(2);
        runClient(config, port, clientID);
        ASSERT_TRUE(clientEnded(60s));
        ClientEnd ended;
        std::vector<std::pair<std::string, WBPerfUpdateRef>> seen;
        {
            std::lock_guard guard(lock);
            ended = client;
            seen.swap(updates);
        }
        EXPECT_EQ(ended.replies, 1);
        ASSERT_TRUE(ended.error);
        EXPECT_FALSE(*ended.error) << (*ended.error)->description();
        ASSERT_TRUE(ended.result);
        EXPECT_GT(ended.result->receivedBytes().value_or(0), 0);
        EXPECT_GT(ended.result->receivedBitrate().value_or(0), 0);
        ASSERT_TRUE(ended.result->start() && ended.result->end());
        EXPECT_LE(*ended.result->start(), *ended.result->end());
        EXPECT_TRUE(ended.result->standardOut());
        EXPECT_EQ(ended.result->configuration(), config);
        size_t mine = 0;
        for (auto& [key, update] : seen)
            if (key == clientID->string()) {
                ++mine;
                EXPECT_TRUE(update->bitrate());
                EXPECT_EQ(update->configuration(), config);
                EXPECT_TRUE(update->start() && update->update());
            }
        EXPECT_GE(mine, 1u);
        // The one-off server ends after its test and gives its port back.
        EXPECT_TRUE(testing::waitFor([&] { return perf->runningServers() == 0; }, 30s));
        EXPECT_TRUE(testing::waitFor([&] { return perf->availablePorts().size() == free + 1; }, 10s));
    }
}

// A cancelled client answers the cancel at once and its own run with the
// error of the killed tool; the ports under its UUID go back to the pool.
TEST_F(PerfLoopback, CancelKillsTheRunningClientAndTheServer) {
    auto serverID = prim::UUID::random(), clientID = prim::UUID::random();
    const int64_t port = reservePort(serverID);
    ASSERT_NE(reservePort(clientID), 0);
    ASSERT_EQ(perf->availablePorts().size(), 97u);
    auto serverConfig = WBPerfConfiguration::make();
    serverConfig->setDuration(60);
    ASSERT_FALSE(startServer(serverConfig, port, serverID));
    ASSERT_TRUE(testing::waitFor([&] { return listening(port); }, 20s));

    auto config = WBPerfConfiguration::make();
    config->setUpload(true);
    config->setDuration(60);
    runClient(config, port, clientID);
    ASSERT_TRUE(testing::waitFor([&] { return updatesOf(clientID) > 0; }, 30s));

    Ref<prim::Error> cancelled = prim::Error::make("unanswered", 0, "");
    auto done = dispatch::Semaphore::create(0);
    perf->cancelPerfClientWithUUID(clientID, [&, done](Ref<prim::Error> e) {
        cancelled = e;
        done->signal();
    });
    ASSERT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    EXPECT_FALSE(cancelled);
    ASSERT_TRUE(clientEnded(30s));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(client.replies, 1);
        ASSERT_TRUE(client.error);
        EXPECT_TRUE(*client.error); // the killed tool's error
    }
    EXPECT_TRUE(testing::waitFor([&] { return perf->availablePorts().size() == 98u; }, 10s));
    EXPECT_EQ(perf->runningClients(), 0u);

    EXPECT_FALSE(cancelServer(serverID));
    EXPECT_TRUE(testing::waitFor([&] { return perf->runningServers() == 0; }, 30s));
    EXPECT_TRUE(testing::waitFor([&] { return !listening(port); }, 10s));
    EXPECT_EQ(perf->availablePorts().size(), 99u);
    EXPECT_TRUE(cancelServer(serverID)->is(kWBErrorDomain, 1));
}

// A server that nobody stops is killed at its time limit (10 s with no
// duration), and its port goes back to the pool.
TEST_F(PerfLoopback, AServerEndsAtItsTimeLimitAndGivesItsPortBack) {
    auto serverID = prim::UUID::random();
    const int64_t port = reservePort(serverID);
    ASSERT_FALSE(startServer(WBPerfConfiguration::make(), port, serverID));
    ASSERT_TRUE(testing::waitFor([&] { return listening(port); }, 20s));
    EXPECT_EQ(perf->availablePorts().size(), 98u);
    EXPECT_TRUE(testing::waitFor([&] { return perf->runningServers() == 0; }, 60s));
    EXPECT_TRUE(testing::waitFor([&] { return perf->availablePorts().size() == 99u; }, 10s));
    EXPECT_TRUE(testing::waitFor([&] { return !listening(port); }, 10s));
}

} // namespace
} // namespace tessel::brisance
