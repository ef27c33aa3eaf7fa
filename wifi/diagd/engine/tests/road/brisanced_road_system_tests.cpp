// brisanced's diagnostics from end to end: the daemon started by wardend in
// the client namespace of a routed test network (router 192.168.1.1 with
// dnsmasq, a second private router 10.0.0.1, a far host with the reference
// servers and lighttpd as the connectivity-check host), joined through
// skeind to the open "RoadCafe" of a crowded street of the simulated Wi-Fi
// driver, the dynamic store naming the client's address, router and DNS
// server, and the platform tools and the network's trust in the root. This
// test program is the client: it asks for the default tests, for chosen
// ones, cuts links under them, cancels, and runs a tool that never ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/systools/systools.h"
#include "platform/testing/diag_test_network.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"
#include "platform/wifidriver/fixtures.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/engine/wb_ping_result.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/engine/wb_wifi_preferred_network.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_fixture.h"

namespace tessel::brisance {
namespace {

using namespace road;

// The fixture's channels without a network, that the congestion tests may
// recommend: on 2.4 GHz only 11 of 1, 6 and 11; on 5 GHz the upper three.
const std::set<int64_t> kFree2GHz = {11};
const std::set<int64_t> kFree5GHz = {157, 161, 165};

// The 44 default tests with ping present, in the order they run.
const std::vector<int64_t> kDefaultTests = {52, 57, 58, 1,  4,  12, 13, 7,  8,  9,  11, 54, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 51, 27, 28, 29, 30, 31, 32, 34,
                                            35, 36, 37, 38, 40, 39, 41, 44, 45, 46, 47, 48, 43, 42};

// A test request for `id`, with a configuration when given.
WBDiagnosticsTestRequestRef testRequest(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
    auto test = WBDiagnosticsTestRequest::make();
    test->setTestID(id);
    if (configuration) test->setConfiguration(configuration);
    return test;
}
// The one-ping configuration the default tests share.
prim::Ref<prim::Dictionary> quickPing() {
    return prim::dict({{"PingCount", int64_t(1)}, {"PingTimeout", 1.0}, {"PingWait", 1.0}, {"PingInterval", 0.1}});
}
prim::Ref<prim::Array> requests(std::initializer_list<WBDiagnosticsTestRequestRef> tests) {
    auto out = prim::Array::make();
    for (const auto& t : tests) out->append(t);
    return out;
}

std::vector<WBDiagnosticsTestResultRef> resultsOf(const Client::Answer& answer) {
    std::vector<WBDiagnosticsTestResultRef> out;
    auto list = answer.reply.size() >= 2 ? prim::cast<prim::Array>(answer.reply[1]) : nullptr;
    if (list)
        for (const auto& item : *list) out.push_back(prim::cast<WBDiagnosticsTestResult>(item));
    return out;
}
std::vector<int64_t> idsOf(const std::vector<WBDiagnosticsTestResultRef>& results) {
    std::vector<int64_t> ids;
    for (const auto& r : results) ids.push_back(r && r->testID() ? *r->testID() : -1);
    return ids;
}
WBDiagnosticsTestResultRef resultFor(const std::vector<WBDiagnosticsTestResultRef>& results, int64_t id) {
    for (const auto& r : results)
        if (r && r->testID() == id) return r;
    return nullptr;
}

// One completedDiagnosticsTest callback.
struct Progress {
    WBDiagnosticsTestResultRef result;
    WBDiagnosticsTestRequestRef next;
    double completed = -1;
    std::string uuid;
};
std::vector<Progress> progressOf(Client& client, const prim::Ref<prim::UUID>& uuid) {
    std::vector<Progress> out;
    for (auto& [selector, args] : client.received()) {
        if (selector != kWBCompletedDiagnosticsTest || args.size() < 5) continue;
        Progress p;
        p.result = prim::cast<WBDiagnosticsTestResult>(args[0]);
        p.next = prim::cast<WBDiagnosticsTestRequest>(args[1]);
        if (auto n = prim::cast<prim::Number>(args[3])) p.completed = n->doubleValue();
        if (auto u = prim::cast<prim::UUID>(args[4])) p.uuid = u->string();
        if (p.uuid == uuid->string()) out.push_back(std::move(p));
    }
    return out;
}
// The results the callbacks handed over so far (the first callback has none).
std::vector<WBDiagnosticsTestResultRef> progressResults(Client& client, const prim::Ref<prim::UUID>& uuid) {
    std::vector<WBDiagnosticsTestResultRef> out;
    for (auto& p : progressOf(client, uuid))
        if (p.result) out.push_back(p.result);
    return out;
}

std::optional<int64_t> channelOf(const prim::Ref<prim::Dictionary>& info, const char* key) {
    auto channel = info ? info->get<WBWiFiChannel>(key) : nullptr;
    if (!channel) return std::nullopt;
    return channel->channel();
}

// Without a recommended channel the test found no supported channel: the
// status asked now says whether the driver still names them to the daemon
// (a read that failed once) or not (the daemon's link to the driver lost).
std::string supportedChannelsNow(Client& client) {
    auto answer = client.call(kWBQueryStatus, {nullptr});
    auto status = answer.reply.size() >= 2 ? prim::cast<WBStatus>(answer.reply[1]) : nullptr;
    auto wifi = status ? status->wifi() : nullptr;
    if (!wifi) return "the status now has no Wi-Fi interface";
    auto channels = wifi->supportedChannels();
    return "the status now names " + std::to_string(channels ? channels->size() : 0) + " supported channels on " +
           wifi->interfaceName().value_or("no interface");
}

bool wasCancelled(const Client::Answer& answer) {
    auto error = answer.error();
    return error && error->code() == kWBErrorCancelled;
}


// The main road: the default tests, each reported as it finishes, against
// the namespaces.
TEST_F(BrisancedRoadTest, DefaultTestsRunAgainstTheNetwork) {
    const auto uuid = prim::UUID::random();
    auto answer = run(nullptr, uuid);
    ASSERT_FALSE(answer.transportError) << answer.transportError->description() << daemonLog();
    ASSERT_FALSE(answer.error()) << answer.error()->description();
    const auto results = resultsOf(answer);
    EXPECT_EQ(idsOf(results), kDefaultTests);

    // One callback before the first test, then one per test, each result
    // with the share done so far and the next test.
    ASSERT_TRUE(testing::waitFor([&] { return progressOf(*client_, uuid).size() >= kDefaultTests.size() + 1; }, 20s));
    const auto progress = progressOf(*client_, uuid);
    ASSERT_EQ(progress.size(), kDefaultTests.size() + 1);
    EXPECT_FALSE(progress[0].result);
    EXPECT_EQ(progress[0].completed, 0.0);
    ASSERT_TRUE(progress[0].next);
    EXPECT_EQ(progress[0].next->testID(), 52);
    double last = 0;
    for (size_t k = 1; k < progress.size(); ++k) {
        const auto& p = progress[k];
        ASSERT_TRUE(p.result) << k;
        EXPECT_EQ(p.result->testID(), kDefaultTests[k - 1]);
        EXPECT_GE(p.completed, last);
        EXPECT_LE(p.completed, 100.0);
        last = p.completed;
        if (k < kDefaultTests.size()) {
            ASSERT_TRUE(p.next) << k;
            EXPECT_EQ(p.next->testID(), kDefaultTests[k]);
        } else {
            EXPECT_FALSE(p.next);
        }
    }
    EXPECT_DOUBLE_EQ(last, 100.0);

    // Every test's outcome on this network (didPass, result): RoadCafe is
    // open, strong and unknown to skeind, the service has IPv4 only and
    // names no configuration method, the street is crowded on channel 6
    // but has no network of the other kinds, and no Bluetooth device or
    // coexistence is reported.
    const std::map<int64_t, std::pair<bool, bool>> outcomes = {
        {52, {true, true}},   {57, {true, true}},   {58, {false, false}}, {1, {true, true}},    {4, {true, true}},
        {12, {true, true}},   {13, {false, false}}, {7, {true, true}},    {8, {false, true}},   {9, {true, true}},
        {11, {true, true}},   {54, {true, true}},   {14, {false, true}},  {15, {false, true}},  {16, {true, false}},
        {17, {true, false}},  {18, {true, false}},  {19, {true, false}},  {20, {true, false}},  {21, {true, false}},
        {22, {true, false}},  {23, {true, false}},  {51, {true, false}},  {27, {true, false}},  {28, {true, false}},
        {29, {true, false}},  {30, {true, false}},  {31, {true, false}},  {32, {true, false}},  {34, {true, false}},
        {35, {true, false}},  {36, {true, false}},  {37, {true, false}},  {38, {false, true}},  {40, {true, false}},
        {39, {true, false}},  {41, {true, false}},  {44, {true, false}},  {45, {true, false}},  {46, {false, false}},
        {47, {true, false}},  {48, {true, false}},  {43, {true, false}},  {42, {true, false}},
    };
    for (const auto& r : results) {
        const int64_t id = r->testID().value_or(-1);
        auto expected = outcomes.find(id);
        ASSERT_NE(expected, outcomes.end()) << id;
        EXPECT_EQ(r->didPass(), expected->second.first) << "test " << id << ": "
                                                         << (r->info() ? r->info()->description() : "no info");
        EXPECT_EQ(r->result().value_or(0) != 0, expected->second.second) << "test " << id;
    }

    // The router answers, a reference server answers, the check host's name
    // resolves through dnsmasq, and traceroute sees two private hops.
    for (int64_t id : {1, 4, 7}) {
        auto r = resultFor(results, id);
        ASSERT_TRUE(r) << id;
        EXPECT_TRUE(r->didPass()) << id << "\n" << daemonLog();
    }
    auto nat = resultFor(results, 8);
    ASSERT_TRUE(nat);
    EXPECT_EQ(nat->result(), 1) << "double NAT is detected";
    EXPECT_FALSE(nat->didPass());
    // The network joined has its address and router.
    auto ipv4 = resultFor(results, 12);
    ASSERT_TRUE(ipv4);
    EXPECT_TRUE(ipv4->didPass());
    auto link = resultFor(results, 52);
    ASSERT_TRUE(link && link->info());
    EXPECT_EQ(link->info()->getString("NetworkName"), kNetwork);

    // The congestion tests of the list name free channels.
    for (int64_t id : {23, 27}) {
        auto r = resultFor(results, id);
        ASSERT_TRUE(r && r->info()) << id;
        auto on2 = channelOf(r->info(), "2GHzChannel");
        auto on5 = channelOf(r->info(), "5GHzChannel");
        ASSERT_TRUE(on2 && on5) << id << ": " << r->info()->description() << "\n"
                                << supportedChannelsNow(*client_) << "\n" << daemonLog();
        EXPECT_TRUE(kFree2GHz.count(*on2)) << id << ": 2.4 GHz channel " << *on2;
        EXPECT_TRUE(kFree5GHz.count(*on5)) << id << ": 5 GHz channel " << *on5;
    }
    auto current = resultFor(results, 23);
    EXPECT_EQ(channelOf(current->info(), "CurrentChannel"), 6);

    // The status names the network joined through skeind as its scan result.
    auto status = client_->call(kWBQueryStatus, {nullptr});
    auto snapshot = status.reply.size() >= 2 ? prim::cast<WBStatus>(status.reply[1]) : nullptr;
    ASSERT_TRUE(snapshot && snapshot->wifi());
    auto joined = snapshot->wifi()->lastJoinedScanResult();
    ASSERT_TRUE(joined) << "the status has no joined network";
    EXPECT_EQ(joined->ssidString(), kNetwork);

    // The diagnostics client shows the same network, run in the client too.
    auto tool = testing::HelperProcess::run("brisancetool", {"status"}, 30s);
    EXPECT_EQ(tool.status, 0) << tool.output;
    EXPECT_NE(tool.output.find(kNetwork), std::string::npos) << tool.output;
    EXPECT_NE(tool.output.find(net_->clientAddress()), std::string::npos) << tool.output;
}

// The catalogue's tests that the default list leaves out, in one request
// against the same network: the ChatBasics pings, the URL-session fetch,
// the channel and band congestion of the crowded street, the base-station
// model, the concurrent runner (one round that passes, one with the double
// NAT test that fails here) and the two default-route markers.
TEST_F(BrisancedRoadTest, TestsOutsideTheDefaultListRunAgainstTheNetwork) {
    struct Case {
        int64_t id;
        prim::Ref<prim::Dictionary> configuration;
        bool didPass;
        bool result;
        std::vector<const char*> infoKeys; // none: no info at all
    };
    const auto concurrent = [](std::initializer_list<int64_t> ids) {
        auto list = prim::Array::make();
        for (int64_t id : ids) list->append(testRequest(id));
        return prim::dict({{"ConcurrentRequests", list}});
    };
    const std::vector<Case> cases = {
        {2, nullptr, true, true, {"PingResult"}},
        {5, nullptr, true, true, {"PingResults"}},
        {10, nullptr, true, true, {}},
        // Five networks on channel 6, RoadCafe's own among them.
        {24, nullptr, false, true, {"CurrentChannel", "2GHzChannel", "5GHzChannel"}},
        // 8 of the 11 numbers of 2.4 GHz and 6 of the 9 channels of 5 GHz
        // are occupied: neither band is crowded.
        {25, nullptr, true, false, {"2GHzChannel", "5GHzChannel"}},
        {26, nullptr, true, false, {"2GHzChannel", "5GHzChannel"}},
        // No base station of the maker's on the street.
        {33, nullptr, false, false, {}},
        {53, concurrent({12, 7, 2}), true, false, {"ConcurrentResults"}},
        {53, concurrent({12, 8}), false, false, {"ConcurrentResults"}},
        {55, nullptr, true, true, {}},
        {56, nullptr, true, true, {}},
    };
    auto tests = prim::Array::make();
    std::vector<int64_t> ids;
    for (const auto& c : cases) {
        tests->append(testRequest(c.id, c.configuration));
        ids.push_back(c.id);
    }
    auto answer = run(tests, prim::UUID::random());
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error()) << answer.error()->description();
    const auto results = resultsOf(answer);
    ASSERT_EQ(idsOf(results), ids) << daemonLog();
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        const auto& r = results[k];
        SCOPED_TRACE(::testing::Message() << "test " << c.id << " (case " << k << ")");
        EXPECT_EQ(r->didPass(), c.didPass) << (r->info() ? r->info()->description() : "no info") << "\n"
                                           << daemonLog();
        EXPECT_EQ(r->result().value_or(0) != 0, c.result);
        if (c.infoKeys.empty()) {
            EXPECT_TRUE(!r->info() || r->info()->empty()) << r->info()->description();
        } else {
            ASSERT_TRUE(r->info());
            for (const char* key : c.infoKeys) EXPECT_TRUE(r->info()->get(key)) << key;
        }
        // The result carries the configuration it ran with, less the
        // request's UUID.
        ASSERT_TRUE(r->configuration());
        EXPECT_FALSE(r->configuration()->get("InternalUUID"));
    }

    // The LAN ping reached the router.
    auto lan = results[0]->info()->get<WBPingResult>("PingResult");
    ASSERT_TRUE(lan);
    EXPECT_EQ(lan->address(), net_->routerAddress());
    EXPECT_LT(lan->packetLoss().value_or(100), 100.0);
    // The WAN pings went to a reference server that answered, and then on
    // to the DNS server as well.
    auto wan = results[1]->info()->getArray("PingResults");
    ASSERT_TRUE(wan && wan->size() >= 2);
    std::vector<std::string> addresses;
    for (const auto& item : *wan)
        if (auto p = prim::cast<WBPingResult>(item)) addresses.push_back(p->address().value_or(""));
    EXPECT_EQ(addresses.back(), net_->dnsServerAddress());
    EXPECT_NE(addresses.front(), net_->dnsServerAddress()) << "no reference server was pinged first";
    EXPECT_EQ(channelOf(results[3]->info(), "CurrentChannel"), 6);

    // The concurrent rounds: every sub-test's result, none with the UUID.
    for (size_t k : {size_t(7), size_t(8)}) {
        auto gathered = results[k]->info()->getArray("ConcurrentResults");
        ASSERT_TRUE(gathered);
        std::multiset<int64_t> got;
        for (const auto& item : *gathered) {
            auto sub = prim::cast<WBDiagnosticsTestResult>(item);
            ASSERT_TRUE(sub);
            got.insert(sub->testID().value_or(-1));
            ASSERT_TRUE(sub->configuration());
            EXPECT_FALSE(sub->configuration()->get("InternalUUID"));
            // 8 finds the double NAT; the others pass.
            EXPECT_EQ(sub->didPass(), sub->testID() != 8) << *sub->testID();
        }
        const std::multiset<int64_t> expected =
            k == 7 ? std::multiset<int64_t>{2, 7, 12} : std::multiset<int64_t>{8, 12};
        EXPECT_EQ(got, expected);
    }
}

// The known-network tests against skeind's list: ten networks known, one
// of them a street network known with a security it does not offer, one
// hidden and one behind a captive portal, each named by a test or read
// from the whole list (fresh and cached for the request).
TEST_F(BrisancedRoadTest, KnownNetworkTestsReadTheWiFiDaemonsList) {
    auto add = [&](const std::string& name, prim::Ref<prim::Dictionary> extra) {
        auto record = prim::dict({{"SSID_STR", name}, {"SSID", prim::bytes(std::string_view(name))}});
        if (extra)
            for (const auto& e : *extra) record->set(e.key, e.value);
        ASSERT_EQ(skein_->addNetwork(*record), 0) << name;
    };
    // The street's open "Corner2G-C", known as a WPA2 network.
    add("Corner2G-C", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({int64_t(2)})},
                                                        {"IE_KEY_RSN_UCIPHERS", prim::array({int64_t(4)})},
                                                        {"IE_KEY_RSN_MCIPHER", int64_t(4)}})}}));
    add("KnownCaptive", prim::dict({{"CaptiveNetwork", true}}));
    add("KnownHidden", prim::dict({{"HIDDEN_NETWORK", true}}));
    for (int k = 0; k < 7; ++k) add("Known-" + std::to_string(k), nullptr);
    if (HasFatalFailure()) return;

    const auto named = [](const char* name) { return prim::dict({{"NetworkName", name}}); };
    struct Case {
        int64_t id;
        prim::Ref<prim::Dictionary> configuration;
        bool didPass;
        bool result;
    };
    const std::vector<Case> cases = {
        {29, nullptr, false, true},
        {43, named("KnownHidden"), false, true},
        {43, nullptr, true, false}, // RoadCafe is not known
        {46, named("KnownCaptive"), false, true},
        {46, nullptr, false, false},
        {47, nullptr, false, true},
        {47, prim::dict({{"UseCachedPNL", true}}), false, true},
        {48, nullptr, false, true},
    };
    auto tests = prim::Array::make();
    for (const auto& c : cases) tests->append(testRequest(c.id, c.configuration));
    auto answer = run(tests, prim::UUID::random());
    ASSERT_FALSE(answer.error());
    const auto results = resultsOf(answer);
    ASSERT_EQ(results.size(), cases.size()) << daemonLog();
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "test " << cases[k].id << " (case " << k << ")");
        EXPECT_EQ(results[k]->didPass(), cases[k].didPass);
        EXPECT_EQ(results[k]->result().value_or(0) != 0, cases[k].result);
    }
    const auto ssids = [](const prim::Ref<prim::Array>& list) {
        std::set<std::string> out;
        if (list)
            for (const auto& item : *list) {
                if (auto known = prim::cast<WBWiFiPreferredNetwork>(item)) out.insert(known->ssidString().value_or(""));
                if (auto seen = prim::cast<WBWiFiScanResult>(item)) out.insert(seen->ssidString().value_or(""));
            }
        return out;
    };
    ASSERT_TRUE(results[0]->info());
    EXPECT_EQ(ssids(results[0]->info()->getArray("ScanResults")), std::set<std::string>{"Corner2G-C"});
    EXPECT_EQ(ssids(results[0]->info()->getArray("PreferredNetworks")), std::set<std::string>{"Corner2G-C"});
    auto captive = results[3]->info() ? results[3]->info()->get<WBWiFiPreferredNetwork>("PreferredNetwork") : nullptr;
    ASSERT_TRUE(captive);
    EXPECT_EQ(captive->ssidString(), "KnownCaptive");
    for (size_t k : {size_t(5), size_t(6)}) {
        ASSERT_TRUE(results[k]->info());
        EXPECT_EQ(results[k]->info()->getInt("PNLCount"), 10);
    }
    ASSERT_TRUE(results[7]->info());
    EXPECT_EQ(ssids(results[7]->info()->getArray("PreferredNetworks")), std::set<std::string>{"KnownHidden"});
}

// brisancetool asks for the default tests (request 8 without a list) and
// prints the request's UUID, each test's progress and the results.
TEST_F(BrisancedRoadTest, BrisancetoolRunsTheDefaultTests) {
    auto tool = testing::HelperProcess::run("brisancetool", {"diagnostics"}, 600s);
    ASSERT_EQ(tool.status, 0) << tool.output << daemonLog();
    const auto& out = tool.output;
    EXPECT_EQ(out.rfind("uuid ", 0), 0u) << out;
    EXPECT_NE(out.find("progress 0.000000 next 52\n"), std::string::npos) << out;
    EXPECT_NE(out.find("progress 100.000000 test 42 "), std::string::npos) << out;
    EXPECT_NE(out.find("\nresult 1 passed result 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nresult 8 failed result 1\n"), std::string::npos) << out; // double NAT found
    EXPECT_NE(out.find("\nresults 44\n"), std::string::npos) << out;
    size_t progress = 0;
    for (size_t at = out.find("progress "); at != std::string::npos; at = out.find("progress ", at + 1)) ++progress;
    EXPECT_EQ(progress, 45u) << out; // before the first test, then one per test
}

// Without the ping tool the default list pings through UrlLoader (tests 3
// and 6 in place of 1 and 4), and those reach the router and beyond.
TEST_F(BrisancedRoadTest, WithoutThePingToolTheDefaultsPingThroughUrlLoader) {
    fs::remove(testing::testRoot() / "sbin/ping");
    auto expected = kDefaultTests;
    std::replace(expected.begin(), expected.end(), int64_t(1), int64_t(3));
    std::replace(expected.begin(), expected.end(), int64_t(4), int64_t(6));
    auto answer = run(nullptr, prim::UUID::random());
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error());
    const auto results = resultsOf(answer);
    EXPECT_EQ(idsOf(results), expected);
    for (int64_t id : {3, 6}) {
        auto r = resultFor(results, id);
        ASSERT_TRUE(r) << id;
        EXPECT_TRUE(r->didPass()) << id;
    }
}

// The router's link down: the pings fail and the failures are kept under
// the network's name, as the dropped-connection event shows them.
TEST_F(BrisancedRoadTest, RouterLinkDownFailsThePingsAndKeepsThemForTheNetwork) {
    ASSERT_TRUE(net_->setLinkUp(DiagTestNetwork::Link::ClientRouter, false));
    ASSERT_FALSE(client_->call(kWBStartMonitoringEvents, {test::numbers({35})}).error());
    const auto uuid = prim::UUID::random();
    auto answer = run(requests({testRequest(1, quickPing()), testRequest(4, quickPing())}), uuid);
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error());
    const auto results = resultsOf(answer);
    ASSERT_EQ(idsOf(results), (std::vector<int64_t>{1, 4}));
    for (const auto& r : results) EXPECT_FALSE(r->didPass()) << *r->testID();

    // The monitor's own tests fail as well; its event carries what the
    // manager keeps for "RoadCafe": the two failed pings among them.
    auto dropped = [&]() -> WBEventRef {
        for (auto& [selector, args] : client_->received())
            if (selector == kWBReceivedEvent)
                if (auto e = prim::cast<WBEvent>(args[0]); e && e->eventID() == 35) return e;
        return nullptr;
    };
    ASSERT_TRUE(testing::waitFor([&] { return bool(dropped()); }, 90s)) << daemonLog();
    auto event = dropped();
    ASSERT_TRUE(event->info());
    EXPECT_GT(event->info()->getInt("WiFiDropReason").value_or(0), 0);
    auto kept = event->info()->getArray("DiagnosticsTestResults");
    ASSERT_TRUE(kept);
    std::set<int64_t> failed;
    for (const auto& item : *kept)
        if (auto r = prim::cast<WBDiagnosticsTestResult>(item); r && !r->didPass())
            failed.insert(r->testID().value_or(0));
    EXPECT_TRUE(failed.count(1)) << "test 1 is kept";
    EXPECT_TRUE(failed.count(4)) << "test 4 is kept";

    // Back up: the pings pass again.
    ASSERT_TRUE(net_->setLinkUp(DiagTestNetwork::Link::ClientRouter, true));
    auto again = run(requests({testRequest(1, quickPing()), testRequest(4, quickPing())}), prim::UUID::random());
    ASSERT_FALSE(again.error());
    for (const auto& r : resultsOf(again)) EXPECT_TRUE(r->didPass()) << *r->testID();
}

// A link cut while a request runs: it still answers, with every test, and
// the tests after the cut fail.
TEST_F(BrisancedRoadTest, ALinkCutMidRequest) {
    const auto uuid = prim::UUID::random();
    // The second ping runs for several seconds: the cut falls within it.
    auto slow = prim::dict({{"PingCount", int64_t(8)}, {"PingTimeout", 10.0}, {"PingWait", 1.0},
                            {"PingInterval", 1.0}});
    auto pending = client_->send(kWBRunDiagnostics, {requests({testRequest(1, quickPing()), testRequest(1, slow),
                                                               testRequest(1, quickPing()), testRequest(4, quickPing()),
                                                               testRequest(7)}),
                                                     nullptr, uuid});
    ASSERT_TRUE(testing::waitFor([&] { return !progressResults(*client_, uuid).empty(); }, 60s)) << daemonLog();
    ASSERT_TRUE(net_->setLinkUp(DiagTestNetwork::Link::ClientRouter, false));
    auto answer = await(pending, 120s);
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error());
    const auto results = resultsOf(answer);
    ASSERT_EQ(idsOf(results), (std::vector<int64_t>{1, 1, 1, 4, 7}));
    EXPECT_TRUE(results[0]->didPass()) << "before the cut";
    for (size_t k = 2; k < results.size(); ++k) EXPECT_FALSE(results[k]->didPass()) << "test " << *results[k]->testID();
}

// A service order left in the order file by a daemon that ended before it
// put it back is restored at start, and the file goes.
class BrisancedLeftOrderTest : public BrisancedRoadTest {
protected:
    void SetUp() override {
        leftOrder_ = prim::array({"ETH", "WIFI"});
        BrisancedRoadTest::SetUp();
    }
};

TEST_F(BrisancedLeftOrderTest, TheLeftServiceOrderIsRestoredAtStart) {
    EXPECT_TRUE(testing::waitFor([&] { return serviceOrder() == std::vector<std::string>{"ETH", "WIFI"}; }, 20s))
        << daemonLog();
    EXPECT_TRUE(testing::waitFor([] { return !fs::exists(orderFile()); }, 20s));
    // Wi-Fi is still found as the service of en0, and the tests read it.
    auto answer = run(requests({testRequest(12)}), prim::UUID::random(), 60s);
    ASSERT_FALSE(answer.error());
    ASSERT_EQ(resultsOf(answer).size(), 1u);
    EXPECT_TRUE(resultsOf(answer)[0]->didPass());
}

// Lists without tests to run: an empty list answers an empty array, and
// ids without a test (0, 59) add no result.
TEST_F(BrisancedRoadTest, ListsWithoutRunnableTests) {
    auto empty = run(prim::Array::make(), prim::UUID::random(), 60s);
    ASSERT_FALSE(empty.transportError) << daemonLog();
    ASSERT_FALSE(empty.error());
    ASSERT_GE(empty.reply.size(), 2u);
    auto list = prim::cast<prim::Array>(empty.reply[1]);
    ASSERT_TRUE(list) << "an empty array, not none";
    EXPECT_EQ(list->size(), 0u);

    auto odd = run(requests({testRequest(0), testRequest(12), testRequest(59)}), prim::UUID::random(), 60s);
    ASSERT_FALSE(odd.error());
    EXPECT_EQ(idsOf(resultsOf(odd)), std::vector<int64_t>{12});
}

// Cancel: the running request answers code 6 after its current test and
// runs no more; a request waiting behind it answers code 6 at once.
TEST_F(BrisancedRoadTest, CancelOfARunningAndAPendingRequest) {
    const auto running = prim::UUID::random();
    const auto waiting = prim::UUID::random();
    auto slow = prim::dict({{"PingCount", int64_t(6)}, {"PingTimeout", 10.0}, {"PingWait", 1.0},
                            {"PingInterval", 1.0}});
    auto first = client_->send(kWBRunDiagnostics, {requests({testRequest(1, slow), testRequest(1, slow),
                                                             testRequest(1, slow), testRequest(1, slow)}),
                                                   nullptr, running});
    auto second = client_->send(kWBRunDiagnostics, {requests({testRequest(12)}), nullptr, waiting});
    ASSERT_TRUE(testing::waitFor([&] { return !progressOf(*client_, running).empty(); }, 60s)) << daemonLog();

    auto cancelWaiting = client_->call(kWBCancelRequest, {waiting});
    ASSERT_FALSE(cancelWaiting.transportError);
    EXPECT_FALSE(cancelWaiting.error());
    EXPECT_TRUE(wasCancelled(await(second, 10s)));

    // Tests run one at a time on the manager's queue: the cancel is taken
    // up once the test in progress has finished. The client's record of the
    // request is gone from the cancel on, so that test's report reaches
    // nobody.
    auto cancelRunning = client_->call(kWBCancelRequest, {running});
    ASSERT_FALSE(cancelRunning.transportError);
    EXPECT_FALSE(cancelRunning.error());
    auto firstAnswer = await(first, 30s);
    EXPECT_TRUE(wasCancelled(firstAnswer));
    EXPECT_EQ(resultsOf(firstAnswer).size(), 0u) << "a cancelled request's results are discarded";
    // The daemon goes on with the next request, once the cancelled run has
    // ended with the test it was in: no later test of it started.
    auto next = run(requests({testRequest(12)}), prim::UUID::random(), 60s);
    ASSERT_FALSE(next.error());
    EXPECT_LT(progressResults(*client_, running).size(), 4u);
    ASSERT_EQ(resultsOf(next).size(), 1u);
    EXPECT_TRUE(resultsOf(next)[0]->didPass());
}

// SIGTERM while a request runs its tests: the daemon ends with 143 once
// the test in progress has finished, and the request gets an answer or a
// transport error; none is left hanging.
TEST_F(BrisancedRoadTest, SIGTERMWhileTestsRun) {
    const auto uuid = prim::UUID::random();
    auto slow = prim::dict({{"PingCount", int64_t(4)}, {"PingTimeout", 10.0}, {"PingWait", 1.0},
                            {"PingInterval", 1.0}});
    auto pending = client_->send(kWBRunDiagnostics, {requests({testRequest(1, quickPing()), testRequest(1, slow),
                                                               testRequest(1, slow), testRequest(1, slow)}),
                                                     nullptr, uuid});
    ASSERT_TRUE(testing::waitFor([&] { return !progressResults(*client_, uuid).empty(); }, 60s)) << daemonLog();
    const pid_t daemon = client_->platform->peerPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    const std::string exited = "com.corvex.brisanced (pid " + std::to_string(daemon) + ") exited with status 143";
    EXPECT_TRUE(testing::waitFor([&] { return test::wardenLog().find(exited) != std::string::npos; }, 60s))
        << test::wardenLog();
    auto answer = await(pending, 30s);
    EXPECT_TRUE(answer.transportError || answer.error()) << "a request cut by the daemon's end is no success";
    EXPECT_LT(progressResults(*client_, uuid).size(), 4u);
}

// A tool that never ends is killed at its time limit: the test that ran
// it fails, the request answers, and the tool's process is gone.
TEST_F(BrisancedRoadTest, AToolKilledAtItsTimeLimit) {
    const fs::path curl = testing::testRoot() / "usr/local/bin/curl";
    const fs::path pidFile = testing::testRoot() / "hanging-curl.pid";
    fs::remove(curl);
    {
        std::ofstream script(curl);
        script << "#!/bin/sh\necho $$ > " << pidFile.string() << "\nexec sleep 100000\n";
    }
    fs::permissions(curl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    const auto started = std::chrono::steady_clock::now();
    auto answer = run(requests({testRequest(54)}), prim::UUID::random(), 60s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error());
    const auto results = resultsOf(answer);
    ASSERT_EQ(idsOf(results), std::vector<int64_t>{54});
    EXPECT_FALSE(results[0]->didPass());
    EXPECT_LT(took, 30s) << "the runner waited past its limit";

    std::ifstream in(pidFile);
    pid_t hanging = 0;
    ASSERT_TRUE(in >> hanging) << "the tool did not start";
    EXPECT_TRUE(testing::waitFor([&] { return ::kill(hanging, 0) != 0; }, 10s)) << "the tool still runs";
    // Nothing of the test outlives it, also when the runner failed.
    if (::kill(hanging, 0) == 0) ::kill(hanging, SIGKILL);
}

} // namespace
} // namespace tessel::brisance
