// The connectivity tests against platform/testing's test network: this
// process is in its client namespace (the interface "en0", 192.168.1.20,
// routed through 192.168.1.1 with dnsmasq), the router routes on to a second
// private router (10.0.0.1) and that to the far host, with the reference
// servers (203.0.113.1 to 4) and the connectivity-check host served over
// HTTPS by lighttpd, its certificate trusted by the test root. The
// platform's ping, traceroute and curl are the systools adapters over the
// Debian tools. Taking the router's link down fails the probes for real.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "platform/testing/diag_test_environment.h"
#include "platform/testing/diag_test_network.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/probes/tests/wb_probes_test_context.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using probes_test::TestContext;
using testing::DiagTestNetwork;

// Has to equal the fixture's class name, since TEST_F uses that as the suite name. The throughput
// tests look for the same name before they enter a network of their own.
constexpr const char* kSuite = "ProbesNetwork";

// The network and the main thread in its client, from before the first
// test (the queues the probes run their tools on are in the client too).
DiagTestNetwork::Options probesNetworkOptions() {
    DiagTestNetwork::Options options;
    // The order matters: SetUp passes this list on as the reference servers, and the one-shot ping
    // below expects its answer from the first, 203.0.113.1.
    options.farAddresses = {"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4"};
    return options;
}
auto* const gNetwork = testing::DiagClientEnvironment::add(kSuite, probesNetworkOptions());

class ProbesNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here with net_ still null; TearDown runs all the same and
        // has to check it.
        if (!gNetwork->skip().empty()) GTEST_SKIP() << gNetwork->skip();
        ASSERT_TRUE(gNetwork->network());
        net_ = gNetwork->network();
        // On Linux each thread belongs to a network namespace of its own choosing, and this link
        // reads as the same text for two threads in one namespace. A queue thread outside the
        // client would run its tools in the wrong network.
        const auto threadNet = [] { return fs::read_symlink("/proc/thread-self/ns/net"); };
        fs::path queueNet;
        dispatch::Queue::global()->sync([&] { queueNet = threadNet(); });
        ASSERT_EQ(queueNet, threadNet()) << "the probes' queues run outside the client";
        ASSERT_TRUE(systools::install(paths::root()));
        ASSERT_TRUE(net_->installTrust(paths::root()));
        setLink(true);
        WBConnectivitySettings settings;
        settings.connectivityCheckHost = net_->webHostName();
        settings.referenceServerAddresses = net_->options().farAddresses;
        probes_ = std::make_shared<WBConnectivityProbes>(settings);
        facts_.hasInterface = facts_.joined = facts_.hasService = true;
        facts_.interfaceName = "en0";
        facts_.ipv4Router = "192.168.1.1";
        facts_.ipv4Addresses = std::vector<std::string>{"192.168.1.20"};
        facts_.dnsServerAddresses = {"192.168.1.1"};
        // The reader copies facts_ at each call, so a case can change the facts after SetUp.
        probes_->setFactsReader([this](WBDiagnosticsTestContext&) { return facts_; });
        context_ = std::make_unique<TestContext>(probes_);
    }
    void TearDown() override {
        // The cases share one network, so a link left down would fail the next ones.
        if (net_) setLink(true);
    }

    // The router's side of the client's link.
    void setLink(bool on) { ASSERT_TRUE(net_->setLinkUp(DiagTestNetwork::Link::ClientRouter, on)); }

    DiagTestNetwork* net_ = nullptr;
    WBWiFiNetworkFacts facts_;
    std::shared_ptr<WBConnectivityProbes> probes_;
    std::unique_ptr<TestContext> context_;
};

TEST_F(ProbesNetwork, TheRouterAndTheReferenceServersAnswerThePingTool) {
    auto lan = context_->run(1, prim::dict({{"PingCount", 2}, {"PingTimeout", 3.0}, {"PingWait", 1.0},
                                            {"PingInterval", 0.2}, {"PingTrafficClass", 800}}));
    ASSERT_TRUE(lan->didPass());
    auto ping = lan->info()->get<WBPingResult>("PingResult");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->packetLoss(), 0.0);
    EXPECT_GT(*ping->avg(), 0.0);
    EXPECT_LE(*ping->min(), *ping->max());
    // The parser takes the four figures only from a line with "round-trip", so the ping adapter
    // must keep printing this heading.
    EXPECT_NE(ping->output()->find("round-trip min/avg/max/stddev"), std::string::npos) << *ping->output();

    auto wan = context_->run(4, prim::dict({{"PingCount", 1}, {"PingTimeout", 3.0}, {"PingWait", 1.0},
                                            {"PingInterval", 0.2}, {"PingWANUseCorvexDNS", true},
                                            {"PingWANOneShot", true}}));
    EXPECT_TRUE(wan->didPass());
    auto list = wan->info()->getArray("PingResults");
    // One-shot leaves a single result although four reference servers are configured.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<WBPingResult>(0)->address(), "203.0.113.1");
    EXPECT_EQ(context_->events().size(), 2u);
}

TEST_F(ProbesNetwork, ChatBasicsAndUrlLoaderReachTheRouterAndBeyond) {
    EXPECT_TRUE(context_->run(2)->didPass());
    EXPECT_TRUE(context_->run(3, prim::dict({{"PingCount", 2}, {"PingTimeout", 2.0}}))->didPass());
    auto wan = context_->run(6, prim::dict({{"PingCount", 1}, {"PingTimeout", 2.0}, {"PingWANUseCorvexDNS", true},
                                            {"PingWANOneShot", true}}));
    EXPECT_TRUE(wan->didPass());
    auto chat = context_->run(5);
    EXPECT_TRUE(chat->didPass());
    EXPECT_EQ(chat->info()->getArray("PingResults")->size(), 2u) << "a reference server, then the DNS server";
}

TEST_F(ProbesNetwork, TracerouteSeesTwoPrivateHops) {
    auto r = context_->run(8);
    EXPECT_EQ(r->result(), 1) << "double NAT";
    EXPECT_FALSE(r->didPass());
    // A TTL limit of 2 ends the trace at the second router, just far enough for both private hops
    // to appear.
    auto output = probes_->performTracerouteWithAddressMaxTTLWaittimeQueries(*context_, net_->webHostName(), 2, 1,
                                                                            1, net_->interfaceName());
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("192.168.1.1"), std::string::npos) << *output;
    EXPECT_NE(output->find("10.0.0.1"), std::string::npos) << *output;
}

TEST_F(ProbesNetwork, TheCheckHostIsFetchedOverHTTPSByCurlAndTheURLSession) {
    EXPECT_TRUE(context_->run(54)->didPass());
    EXPECT_TRUE(context_->run(10)->didPass());
    EXPECT_TRUE(context_->run(11)->didPass());
    EXPECT_FALSE(probes_->urlSession()->configuration().allowsCellularAccess);
    // With no connection left open, a later load has to connect again and cannot succeed on an old
    // one.
    EXPECT_EQ(probes_->urlSession()->openConnectionCount(), 0u) << "reset after the load";
    EXPECT_TRUE(context_->run(7)->didPass());
}

TEST_F(ProbesNetwork, ALinkTakenDownFailsTheProbes) {
    setLink(false);
    for (int64_t id : {1, 2, 3, 4, 6, 54, 10}) {
        // Tests 3 and 6 get a count and a timeout, 1 and 4 also a wait and an interval, and 2, 54
        // and 10 run without parameters. The short times limit how long the dead link is waited
        // for.
        auto r = context_->run(id, id == 3 || id == 6 ? prim::dict({{"PingCount", 1}, {"PingTimeout", 0.5}})
                                   : id == 1 || id == 4
                                       ? prim::dict({{"PingCount", 1}, {"PingTimeout", 1.0}, {"PingWait", 0.5},
                                                     {"PingInterval", 0.2}})
                                       : nullptr);
        EXPECT_FALSE(r->didPass()) << id;
    }
    // Without two lines that name private hops there is no double NAT to report, so test 8 passes
    // on a dead link. Its pass says nothing about whether the network can be reached.
    auto nat = context_->run(8);
    EXPECT_EQ(nat->result(), 0) << "no hop answered";
    EXPECT_TRUE(nat->didPass());
}

} // namespace
} // namespace tessel::brisance
