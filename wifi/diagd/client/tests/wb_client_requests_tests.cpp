// The client's requests as the service decodes them: each request's
// arguments, built from typed model values, pass the class check of the
// service's interface at every position and arrive equal to what was sent.
#include <gtest/gtest.h>

#include <set>

#include "wifi/diagd/client/wb_client.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

Ref<WBPeer> peer(const char* id) {
    auto p = WBPeer::make();
    p->setPeerID(id);
    p->setName("Kitchen");
    return p;
}

std::vector<WBClientRequest> everyRequest() {
    auto test = WBDiagnosticsTestRequest::make();
    test->setTestID(3);
    test->setConfiguration(prim::dict({{"Host", "example.net"}}));
    auto item = WBLogItemRequest::make();
    item->setItemID(12);
    auto debug = WBDebugConfiguration::make();
    debug->setWifi(1);
    debug->setEapol(2);
    auto channel = WBWiFiChannel::make();
    channel->setChannel(36);
    channel->setFlags(0x10);
    auto perf = WBPerfConfiguration::make();
    perf->setServer(peer("B"));
    perf->setDuration(10);
    perf->setUpload(true);
    return {
        WBClientRequests::startBrowsing(),
        WBClientRequests::stopBrowsing(),
        WBClientRequests::startMonitoringEvents({1, 2, 3, 4, 5, 18, 22}),
        WBClientRequests::stopMonitoringEvents({18}),
        WBClientRequests::queryPeerCache(),
        WBClientRequests::queryLocalPeer(),
        WBClientRequests::queryStatus(peer("A")),
        WBClientRequests::runDiagnosticsTests(std::vector{test, test}, peer("A"), prim::UUID::random()),
        WBClientRequests::queryDebugConfiguration(peer("A")),
        WBClientRequests::setDebugConfiguration(debug, peer("A")),
        WBClientRequests::collectLogItems({item}, true, peer("A"), prim::UUID::random()),
        WBClientRequests::runWiFiSniffer(channel, 30.0, peer("A"), prim::UUID::random()),
        WBClientRequests::runPerformanceTest(perf, prim::UUID::random()),
        WBClientRequests::cancelRequest(prim::UUID::random()),
        WBClientRequests::cancelAllRequests(),
        WBClientRequests::log("a line for the additional log", true),
    };
}

// Encoded as the connection sends it, decoded as the service does.
prim::Result<hopwire::Arguments> throughService(const WBClientRequest& request) {
    auto service = WBHopwireRequestInterface();
    const auto* method = service->method(request.selector);
    if (!method) return prim::makeError("test", 0, "no such request");
    auto encoded = hopwire::encodeArguments(request.arguments);
    if (!encoded) return encoded.error();
    return hopwire::decodeArguments(*encoded.value(), method->argumentClasses);
}

TEST(WBClientRequests, EveryRequestOfTheServiceIsBuiltOnce) {
    std::set<std::string> built;
    for (const auto& r : everyRequest()) EXPECT_TRUE(built.insert(r.selector).second) << r.selector;
    std::set<std::string> service;
    auto iface = WBHopwireRequestInterface();
    for (const auto& m : iface->methods()) service.insert(m.selector);
    EXPECT_EQ(built, service);
}

TEST(WBClientRequests, ArgumentsPassTheServiceClassCheckAndArriveEqual) {
    for (const auto& request : everyRequest()) {
        SCOPED_TRACE(request.selector);
        auto decoded = throughService(request);
        ASSERT_TRUE(decoded) << decoded.error()->description();
        ASSERT_EQ(decoded.value().size(), request.arguments.size());
        for (size_t i = 0; i < request.arguments.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(decoded.value()[i]);
            EXPECT_TRUE(decoded.value()[i]->isEqual(*request.arguments[i]));
        }
    }
}

// No peer, no UUID and empty lists travel too: the service gets null or
// an empty list, never a refused call.
TEST(WBClientRequests, AbsentValuesPassAsNothing) {
    const WBClientRequest rows[] = {
        WBClientRequests::queryStatus(nullptr),
        WBClientRequests::runDiagnosticsTests(std::nullopt, nullptr, nullptr),
        WBClientRequests::runDiagnosticsTests(std::vector<prim::Ref<WBDiagnosticsTestRequest>>{}, nullptr, nullptr),
        WBClientRequests::collectLogItems({nullptr}, false, nullptr, nullptr),
        WBClientRequests::runWiFiSniffer(nullptr, 0.0, nullptr, nullptr),
        WBClientRequests::startMonitoringEvents({}),
        WBClientRequests::cancelRequest(nullptr),
    };
    for (const auto& request : rows) {
        SCOPED_TRACE(request.selector);
        auto decoded = throughService(request);
        ASSERT_TRUE(decoded) << decoded.error()->description();
    }
    // No test list is sent as none (the daemon's default tests), an empty
    // one as an empty list (no test).
    EXPECT_FALSE(WBClientRequests::runDiagnosticsTests(std::nullopt, nullptr, nullptr).arguments[0]);
    auto none = WBClientRequests::runDiagnosticsTests(std::vector<prim::Ref<WBDiagnosticsTestRequest>>{}, nullptr, nullptr);
    ASSERT_TRUE(prim::cast<prim::Array>(none.arguments[0]));
    EXPECT_TRUE(prim::cast<prim::Array>(none.arguments[0])->empty());
    // A null item in a list is left out rather than sent.
    auto logs = WBClientRequests::collectLogItems({nullptr}, false, nullptr, nullptr);
    auto list = prim::cast<prim::Array>(logs.arguments[0]);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// The check is real: the same positions refuse a value of another class.
TEST(WBClientRequests, TheServiceRefusesAWrongClassAtAPosition) {
    auto request = WBClientRequests::queryStatus(nullptr);
    request.arguments[0] = WBStatus::make();
    auto refused = throughService(request);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error()->is(hopwire::kInterfaceErrorDomain, hopwire::kInterfaceCallRefused));
}

} // namespace
} // namespace tessel::brisance
