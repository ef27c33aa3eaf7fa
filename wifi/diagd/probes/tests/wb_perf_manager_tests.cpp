// The throughput-test manager's argument lists and port bookkeeping, and
// the answers it gives without a running tool. Runs of the real tool are in
// tests/system/wb_perf_system_tests.cpp.
#include "wifi/diagd/probes/wb_perf_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using Strings = std::vector<std::string>;
using Ports = std::vector<int64_t>;

// False for a null error, so EXPECT_TRUE(isCode(...)) also checks that an error arrived at all.
bool isCode(const Ref<prim::Error>& e, int64_t code) { return e && e->is(kWBErrorDomain, code); }

// One table row's worth of configuration. A field left out of a row stays nullopt, which the
// builders tell apart from 0: the rows cover both an unset bandwidth and one of 0.
struct PerfSetting {
    bool udp = false, upload = false, pairlane = false;
    std::optional<int64_t> bandwidth, streams, duration;
    std::optional<std::string> clientExtra, serverExtra;
};

// Hands over every field, unset optionals included, so that a row tests the argument builders' own
// defaults and not a value put in here.
WBPerfConfigurationRef configurationOf(const PerfSetting& s) {
    auto c = WBPerfConfiguration::make();
    c->setUsingUDP(s.udp);
    c->setUpload(s.upload);
    c->setOverPairlane(s.pairlane);
    c->setBandwidth(s.bandwidth);
    c->setNumberOfClientStreams(s.streams);
    c->setDuration(s.duration);
    c->setAdditionalClientParameters(s.clientExtra);
    c->setAdditionalServerParameters(s.serverExtra);
    return c;
}

// Pins the order as well as the content of the client's arguments, since the vectors are compared
// whole. In the first row a download adds -R, bandwidth 0 still gives -b0, streams 0 gives no -P,
// and duration 10 gives -t10. With bandwidth unset, -b0 is there too. The extra parameters are
// text joined straight onto -fm before the split, so they need a leading blank to become arguments
// of their own.
TEST(WBPerfArgumentsTest, ClientArgumentsFollowTheConfiguration) {
    struct Case {
        const char* name;
        PerfSetting setting;
        std::string address;
        int64_t port;
        Strings expected;
    } cases[] = {
        {"udp download, bandwidth 0, duration 10",
         {.udp = true, .bandwidth = 0, .streams = 0, .duration = 10},
         "192.0.2.7",
         9001,
         {"-c", "192.0.2.7", "-p", "9001", "-u", "-R", "-b0", "-t10", "-fm"}},
        {"tcp upload with nothing set: bandwidth still given",
         {.upload = true},
         "10.0.0.2",
         9050,
         {"-c", "10.0.0.2", "-p", "9050", "-b0", "-fm"}},
        {"over the peer link, streams and duration",
         {.upload = true, .pairlane = true, .bandwidth = 100, .streams = 4, .duration = 3},
         "fe80::1%en0",
         9099,
         {"-c", "fe80::1%en0", "-p", "9099", "--corvex-rcvanyif", "-6", "-b100", "-P4", "-t3", "-fm"}},
        {"extra parameters appended with no separator",
         {.upload = true, .clientExtra = std::string(" -l 1400")},
         "192.0.2.1",
         9002,
         {"-c", "192.0.2.1", "-p", "9002", "-b0", "-fm", "-l", "1400"}},
        {"extra parameters glued to -fm, doubled and trailing blanks kept as empty arguments",
         {.upload = true, .clientExtra = std::string("  -V ")},
         "192.0.2.1",
         9003,
         {"-c", "192.0.2.1", "-p", "9003", "-b0", "-fm", "", "-V", ""}},
    };
    // The temporary configuration lives until the end of the full expression, so the reference
    // passed to the builder stays valid for the call.
    for (const auto& c : cases)
        EXPECT_EQ(WBPerfClientArguments(*configurationOf(c.setting), c.address, c.port), c.expected) << c.name;
}

// The server takes the port, the peer link flags and its own extra parameters from the same
// configuration the client uses. Its time limit is the duration plus 10 seconds, an unset duration
// counting as 0: 5 gives 15, unset gives 10 and 30 gives 40.
TEST(WBPerfArgumentsTest, ServerArgumentsAndTimeLimit) {
    struct Case {
        const char* name;
        PerfSetting setting;
        int64_t port;
        Strings expected;
        double timeout;
    } cases[] = {
        {"over the peer link, duration 5",
         {.pairlane = true, .duration = 5},
         9002,
         {"-s", "-p", "9002", "--corvex-rcvanyif", "-6", "-fm"},
         15},
        {"client-only settings do not reach the server",
         {.udp = true, .bandwidth = 10, .streams = 2, .clientExtra = std::string(" -V")},
         9010,
         {"-s", "-p", "9010", "-fm"},
         10},
        {"server extra parameters",
         {.duration = 30, .serverExtra = std::string(" -1")},
         9011,
         {"-s", "-p", "9011", "-fm", "-1"},
         40},
    };
    for (const auto& c : cases) {
        auto configuration = configurationOf(c.setting);
        EXPECT_EQ(WBPerfServerArguments(*configuration, c.port), c.expected) << c.name;
        EXPECT_EQ(WBPerfServerTimeout(*configuration), c.timeout) << c.name;
    }
}

// Every blank separates, so n blanks give n + 1 arguments: "a  b " has three blanks and yields
// four parts, two of them empty. Empty text is therefore one empty argument, not an empty list.
TEST(WBPerfArgumentsTest, SplitKeepsEmptyArguments) {
    EXPECT_EQ(WBPerfSplitArguments("a b"), (Strings{"a", "b"}));
    EXPECT_EQ(WBPerfSplitArguments("a  b "), (Strings{"a", "", "b", ""}));
    EXPECT_EQ(WBPerfSplitArguments(""), (Strings{""}));
}

// Waits for the replies of one manager's calls.
class WBPerfManagerTest : public ::testing::Test {
protected:
    // Runs before each test, so each starts with a full pool. init succeeds although the tool
    // cannot be started from this path; that shows later, when a run is asked for.
    void SetUp() override {
        perf = WBPerfManager::init("/usr/local/bin/brisance-no-such-iperf3");
        ASSERT_TRUE(perf);
    }

    // Turns the asynchronous call into a blocking one. The box and the semaphore are shared with
    // the reply block, so a reply that comes after the wait has run out still writes to live
    // memory. After a timeout the pair is normally still empty, which looks like a successful
    // reservation of nothing; the failed expectation below is what tells the two apart.
    std::pair<Ref<prim::Error>, Ports> reserve(int64_t count, Ref<prim::UUID> uuid) {
        auto box = std::make_shared<std::pair<Ref<prim::Error>, Ports>>();
        auto done = dispatch::Semaphore::create(0);
        perf->reserveAvailablePorts(count, uuid, [box, done](Ref<prim::Error> e, Ports ports) {
            *box = {e, std::move(ports)};
            // Signalled after the box is filled, so the waiting thread reads a finished pair.
            done->signal();
        });
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return *box;
    }
    // Same pattern as reserve, for the call that picks one port out of a list the other side
    // offers. No port in the answer means that nothing was reserved.
    std::pair<Ref<prim::Error>, std::optional<int64_t>> match(Ports offered, Ref<prim::UUID> uuid) {
        auto box = std::make_shared<std::pair<Ref<prim::Error>, std::optional<int64_t>>>();
        auto done = dispatch::Semaphore::create(0);
        perf->reserveMatchingAvailablePort(std::move(offered), uuid,
                                           [box, done](Ref<prim::Error> e, std::optional<int64_t> port) {
                                               *box = {e, port};
                                               done->signal();
                                           });
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return *box;
    }
    // Calls one operation that answers an error alone.
    Ref<prim::Error> answer(const std::function<void(WBErrorReply)>& call) {
        // The caller's function gets the reply block and starts the operation; the wait happens
        // here. The function runs before answer returns, so callers may capture their locals by
        // reference.
        auto box = std::make_shared<Ref<prim::Error>>();
        auto done = dispatch::Semaphore::create(0);
        call([box, done](Ref<prim::Error> e) {
            *box = e;
            done->signal();
        });
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return *box;
    }
    Ref<prim::Error> relinquish(Ref<prim::UUID> uuid) {
        return answer([&](WBErrorReply r) { perf->relinquishPortsWithUUID(uuid, std::move(r)); });
    }
    // Both ends are included: range(9001, 9099) has 99 ports. If from is above to, the result is
    // empty.
    static Ports range(int64_t from, int64_t to) {
        Ports out;
        for (int64_t p = from; p <= to; ++p) out.push_back(p);
        return out;
    }

    std::unique_ptr<WBPerfManager> perf;
};

TEST_F(WBPerfManagerTest, PoolHoldsPorts9001To9099) { EXPECT_EQ(perf->availablePorts(), range(9001, 9099)); }

// Ports leave at the front and come back at the end. After taking 9001 to 9003, returning them and
// taking three more, the second caller gets 9004 to 9006, and the pool runs 9007 to 9099 followed
// by 9001, 9002, 9003. A port just released is thus the last to be handed out again.
TEST_F(WBPerfManagerTest, ReservedPortsGoBackToTheEndOfThePool) {
    auto first = prim::UUID::random();
    auto [err, ports] = reserve(3, first);
    EXPECT_FALSE(err);
    EXPECT_EQ(ports, (Ports{9001, 9002, 9003}));
    EXPECT_FALSE(relinquish(first));
    std::tie(err, ports) = reserve(3, prim::UUID::random());
    EXPECT_EQ(ports, (Ports{9004, 9005, 9006}));
    auto pool = perf->availablePorts();
    // Must hold before the next line, which steps back three elements from the end.
    ASSERT_GE(pool.size(), 3u);
    EXPECT_EQ(Ports(pool.end() - 3, pool.end()), (Ports{9001, 9002, 9003}));
    // Given back once only.
    EXPECT_TRUE(isCode(relinquish(first), 1));
    EXPECT_TRUE(isCode(relinquish(prim::UUID::random()), 1));
}

// The offered list is filtered by the pool: 9100 lies outside it, so 9005 and 9007 remain, and the
// later of them in the offer is taken. 9005 must stay free, since a match reserves a single port.
TEST_F(WBPerfManagerTest, MatchingTakesTheLastOfferedFreePort) {
    auto [err, port] = match({9005, 9100, 9007}, prim::UUID::random());
    EXPECT_FALSE(err);
    EXPECT_EQ(port, 9007);
    auto pool = perf->availablePorts();
    EXPECT_NE(std::find(pool.begin(), pool.end(), 9005), pool.end());
    EXPECT_EQ(std::find(pool.begin(), pool.end(), 9007), pool.end());

    // Only ports outside the pool, or ones already taken: code 7, nothing changes.
    for (Ports offered : {Ports{9100}, Ports{9007}, Ports{}, Ports{9000, 9007}}) {
        std::tie(err, port) = match(offered, prim::UUID::random());
        EXPECT_TRUE(isCode(err, kWBErrorNoPorts));
        EXPECT_FALSE(port);
        // Compares the whole pool with the copy taken above, order included, so a refused match
        // may not even reshuffle it.
        EXPECT_EQ(perf->availablePorts(), pool);
    }
}

// A count is an upper limit and not a demand: 500 yields the 99 ports there are, and 0 or an empty
// pool yields an empty list without an error. Callers have to look at the number of ports they
// got. This differs from the matching call, which answers an error when it finds no port.
TEST_F(WBPerfManagerTest, CountsBeyondThePoolAndZero) {
    auto [err, ports] = reserve(0, prim::UUID::random());
    EXPECT_FALSE(err);
    EXPECT_TRUE(ports.empty());
    auto all = prim::UUID::random();
    std::tie(err, ports) = reserve(500, all);
    EXPECT_FALSE(err);
    EXPECT_EQ(ports, range(9001, 9099));
    EXPECT_TRUE(perf->availablePorts().empty());
    // An empty pool is a success with nothing.
    std::tie(err, ports) = reserve(2, prim::UUID::random());
    EXPECT_FALSE(err);
    EXPECT_TRUE(ports.empty());
    EXPECT_FALSE(relinquish(all));
    // The order is the original one again because the ports went out in order and were appended in
    // order to an empty pool.
    EXPECT_EQ(perf->availablePorts(), range(9001, 9099));
}

// A second reservation under one UUID keeps the first one's ports with it:
// none is lost to the pool and none is handed out twice.
TEST_F(WBPerfManagerTest, ASecondReservationKeepsTheFirstPorts) {
    auto uuid = prim::UUID::random();
    reserve(2, uuid);
    auto [err, port] = match({9010}, uuid);
    EXPECT_EQ(port, 9010);
    // Asks for more than is left, which drains the pool: of 99 ports, 2 + 1 are held under the
    // first UUID, so this caller gets the other 96. If any of the three had been dropped from the
    // books or freed early, it would show up here.
    auto [e2, other] = reserve(200, prim::UUID::random());
    for (int64_t p : {9001, 9002, 9010}) EXPECT_EQ(std::find(other.begin(), other.end(), p), other.end()) << p;
    EXPECT_FALSE(relinquish(uuid));
    // The pool was empty before the release, so what it holds now is exactly what was kept under
    // the UUID. It is sorted because the order of return does not matter to this test.
    auto pool = perf->availablePorts();
    std::sort(pool.begin(), pool.end());
    EXPECT_EQ(pool, (Ports{9001, 9002, 9010}));
}

// An unknown UUID is answered with an error on both the client and the server side, so a caller
// waiting for the reply is not left hanging.
TEST_F(WBPerfManagerTest, CancelsOfUnknownRunsAnswerCode1) {
    auto uuid = prim::UUID::random();
    EXPECT_TRUE(isCode(answer([&](WBErrorReply r) { perf->cancelPerfClientWithUUID(uuid, std::move(r)); }), 1));
    EXPECT_TRUE(isCode(answer([&](WBErrorReply r) { perf->cancelPerfServerWithUUID(uuid, std::move(r)); }), 1));
}

// A tool that cannot be started ends the request with the task runner's
// error; the ports reserved under the UUID stay reserved.
TEST_F(WBPerfManagerTest, AMissingToolFailsAtTheStartAndKeepsThePorts) {
    auto uuid = prim::UUID::random();
    reserve(2, uuid);
    Ref<prim::Error> clientError;
    WBPerfResultRef result;
    int replies = 0;
    auto done = dispatch::Semaphore::create(0);
    // A null configuration does not stop the request earlier: it gets as far as starting the tool
    // and fails there.
    perf->runPerfClientWithConfiguration(nullptr, "127.0.0.1", 9001, uuid, [&, done](Ref<prim::Error> e, WBPerfResultRef r) {
        clientError = e;
        result = r;
        ++replies;
        done->signal();
    });
    ASSERT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    EXPECT_TRUE(isCode(clientError, kWBTaskErrorNoTool)) << (clientError ? clientError->description() : "");
    EXPECT_FALSE(result);
    auto serverError = answer([&](WBErrorReply r) {
        perf->runPerfServerWithConfiguration(WBPerfConfiguration::make(), 9001, uuid, std::move(r));
    });
    EXPECT_TRUE(isCode(serverError, kWBTaskErrorNoTool));
    // 99 ports less the two reserved above. A failed run does not release them; that is left to
    // relinquishPortsWithUUID.
    EXPECT_EQ(perf->availablePorts().size(), 97u);
    // A start that failed must not be left counted as running, or teardown would have something to
    // wait for.
    EXPECT_EQ(perf->runningClients() + perf->runningServers(), 0u);
    // No error here shows that the UUID still owned its ports after both failures.
    EXPECT_FALSE(relinquish(uuid));
    // Teardown with nothing running still calls its block.
    auto torn = dispatch::Semaphore::create(0);
    perf->teardownAndNotify([torn] { torn->signal(); });
    ASSERT_TRUE(torn->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    // Read after the teardown, so that a second reply sent by then would be counted too.
    EXPECT_EQ(replies, 1);
}

// The engine gets the registered manager, and the stand-in without one.
TEST(WBPerfFactoryTest, RegisteredManagerReplacesTheStandIn) {
    WBManagerFactories factories;
    // The return type is spelled out so that the manager's pointer converts to one of the service
    // interface.
    factories.perf = []() -> std::unique_ptr<WBPerfService> { return WBPerfManager::init(); };
    WBSetManagerFactories(factories);
    auto made = WBMakePerfService();
    EXPECT_NE(dynamic_cast<WBPerfManager*>(made.get()), nullptr);
    WBSetManagerFactories({});
    auto standIn = WBMakePerfService();
    EXPECT_NE(dynamic_cast<WBUnavailablePerf*>(standIn.get()), nullptr);
}

} // namespace
} // namespace tessel::brisance
