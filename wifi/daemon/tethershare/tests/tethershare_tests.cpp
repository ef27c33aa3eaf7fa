// The sharing client library against the stand-in daemon tetherd, which
// each test starts (and ends), over the simulated driver's interfaces
// (en0).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hopwire/hopwire.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/tethershare/testing/tetherd_process.h"
#include "platform/tethershare/protocol.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/daemon/tethershare/tethershare.h"

namespace {

using namespace std::chrono_literals;
using namespace tessel;
using hopwire::Dictionary;
using hopwire::Ref;
namespace ts = tessel::tethershare;

class TetherShare : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        driver_ = wifidriver::startSimulatedDriver().release();
        ASSERT_TRUE(driver_);
    }
    static void TearDownTestSuite() {
        delete driver_;
        driver_ = nullptr;
    }
    void SetUp() override { startDaemon(); }
    void TearDown() override {
        for (auto* c : clients_) _THQDetach(c);
        daemon_.stop();
    }

    void startDaemon(std::vector<std::string> args = {}) { ASSERT_TRUE(daemon_.start(std::move(args))); }
    // The daemon's next line that starts with `prefix`.
    std::string daemonLine(const std::string& prefix) { return daemon_.line(prefix); }
    TetherHubClient* attach() {
        TetherHubClient* c = nullptr;
        EXPECT_EQ(_THQAttach(&c), 0);
        if (c) clients_.push_back(c);
        return c;
    }
    void detach(TetherHubClient* c) {
        std::erase(clients_, c);
        EXPECT_EQ(_THQDetach(c), 0);
    }

    static tessel::testing::HelperProcess* driver_;
    tessel::tethershare::testing::TetherdProcess daemon_;
    std::vector<TetherHubClient*> clients_;
};
tessel::testing::HelperProcess* TetherShare::driver_ = nullptr;

// A handler that keeps what it is given.
struct Events {
    struct Event {
        int32_t code;
        uint64_t response;
    };
    std::mutex mutex;
    std::vector<Event> events;
    TetherHubClientHandler handler() {
        return [this](int32_t code, Dictionary* d) {
            std::lock_guard lock(mutex);
            events.push_back({code, d ? d->getUInt64(tetherhubClientNotificationKey) : 0});
            return 0;
        };
    }
    bool has(int32_t code, uint64_t response) {
        std::lock_guard lock(mutex);
        for (const auto& e : events)
            if (e.code == code && e.response == response) return true;
        return false;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

TEST_F(TetherShare, ASharingPeriodAsTheDeviceManagerRunsIt) {
    TetherHubClient* c = attach();
    ASSERT_TRUE(c);
    EXPECT_TRUE(_THQIsServiceAvailable(c));
    char key[256] = {};
    EXPECT_EQ(_THQGetDynamicStoreKey(c, key), 0);
    EXPECT_STREQ(key, "com.corvex.TetherShare");

    uint8_t service[256];
    std::memset(service, 0xAA, sizeof service);
    EXPECT_EQ(_THQStartServiceDHCP(c, "en0", service), 0);
    EXPECT_EQ(service[0], 0);
    EXPECT_EQ(service[255], 0);
    EXPECT_NE(daemonLine("started "), "");
    // One service per client.
    EXPECT_EQ(_THQStartServiceDHCP(c, "en0", service), 22);

    // Hosts as stations come and go.
    EXPECT_EQ(_THQSetHostCount(c, 2, 3), 0);
    EXPECT_EQ(daemonLine("hosts "), "hosts 3");
    uint32_t maximum = 0, current = 0;
    EXPECT_EQ(_THQGetHostCount(c, &maximum, &current), 0);
    EXPECT_EQ(maximum, 5u);
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(_THQAddHost(c, 2), 0);
    EXPECT_EQ(_THQAddHost(c, 1), 0);
    EXPECT_EQ(daemonLine("hosts "), "hosts 4");
    EXPECT_EQ(daemonLine("hosts "), "hosts 5");
    EXPECT_EQ(_THQIsAllowedMoreHost(c), 0);
    EXPECT_EQ(_THQAddHost(c, 2), 22); // the daemon's limit
    EXPECT_EQ(_THQRemoveHost(c, 1), 0);
    EXPECT_EQ(_THQIsAllowedMoreHost(c), 1);

    EXPECT_EQ(_THQStopService(c, service), 0);
    EXPECT_NE(daemonLine("stopped "), "");
    EXPECT_EQ(_THQStopService(c, service), 22); // nothing left to stop
    EXPECT_EQ(_THQSetHostCount(c, 2, 0), 0);
    EXPECT_EQ(_THQGetHostCount(c, &maximum, &current), 0);
    EXPECT_EQ(current, 0u);
    detach(c);
}

TEST_F(TetherShare, WrapperValuesPassThrough) {
    TetherHubClient* c = attach();
    ASSERT_TRUE(c);
    EXPECT_EQ(_THQSetFixtureForwardedPorts(c, 1000, 2000), 0);
    uint16_t low = 0, high = 0;
    EXPECT_EQ(_THQGetFixtureForwardedPorts(c, &low, &high), 0);
    EXPECT_EQ(low, 1000);
    EXPECT_EQ(high, 2000);
    auto ports = _TetherHubClientCopyFixtureForwardedPorts(c);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->getUInt64("forwardedLowPort"), 1000u);
    EXPECT_EQ(ports->getUInt64("forwardedHighPort"), 2000u);

    char ext[16] = {};
    EXPECT_EQ(_THQGetExt(c, ext), 0);
    EXPECT_STREQ(ext, "wan0");

    uint32_t state = 0;
    EXPECT_EQ(_THQGetGlobalServiceState(c, &state, nullptr), 0);
    EXPECT_EQ(state, 1023u);
    for (uint32_t bad : {1019u, 1024u}) EXPECT_EQ(_THQSetGlobalServiceState(c, bad), 22) << bad;
    EXPECT_EQ(_THQSetGlobalServiceState(c, 1022), 0);
    EXPECT_EQ(daemonLine("state "), "state 1022");
    EXPECT_FALSE(_THQIsServiceAvailable(c));
    uint8_t service[256];
    EXPECT_EQ(_THQStartServiceDHCP(c, "en0", service), 0) << "sent; the daemon refuses it";
    EXPECT_EQ(daemonLine("refused "), "refused 1001");

    // Wrapper host types 1 to 4 only.
    for (int32_t bad : {0, 5, -1}) {
        EXPECT_EQ(_THQSetHostCount(c, bad, 1), 22) << bad;
        EXPECT_EQ(_THQAddHost(c, bad), 22) << bad;
    }
}

TEST_F(TetherShare, NullArguments) {
    EXPECT_EQ(_THQAttach(nullptr), 22);
    EXPECT_EQ(_THQDetach(nullptr), 22);
    EXPECT_FALSE(_THQIsServiceAvailable(nullptr));
    uint32_t a = 0, b = 0;
    uint16_t p = 0;
    char buffer[256];
    uint8_t service[256];
    EXPECT_EQ(_THQGetGlobalServiceState(nullptr, &a, &b), 22);
    EXPECT_EQ(_THQGetDynamicStoreKey(nullptr, buffer), 22);
    EXPECT_EQ(_THQStartServiceDHCP(nullptr, "en0", service), 22);
    EXPECT_EQ(_THQStopService(nullptr, service), 22);
    EXPECT_EQ(_THQGetFixtureForwardedPorts(nullptr, &p, &p), 22);
    EXPECT_EQ(_THQIsAllowedMoreHost(nullptr), 22);
    EXPECT_EQ(_THQGetHostCount(nullptr, &a, &b), 22);
    EXPECT_EQ(_THQSetHostCount(nullptr, 2, 0), 22);
    EXPECT_EQ(_THQGetExt(nullptr, buffer), 22);
    TetherHubClient* c = attach();
    ASSERT_TRUE(c);
    // Outputs left untouched by a refused call.
    a = 7;
    EXPECT_FALSE(_TetherHubClientGetGlobalServiceState(c, &a, nullptr));
    EXPECT_EQ(a, 7u);
    EXPECT_FALSE(_TetherHubClientGetHostCount(c, nullptr, &b));
    EXPECT_FALSE(_TetherHubClientSetFixtureForwardedPorts(c, nullptr));
}

// What a start sends for an interface object, or that it is refused.
TEST_F(TetherShare, StartChecksTheInterfaceObject) {
    auto u = [](uint64_t v) { return hopwire::Arg(v); };
    struct Case {
        const char* name;
        uint32_t mode, bridge;
        const char* external;
        Ref<Dictionary> interface;
        std::string started; // the daemon's line after the client id; empty: refused
    };
    const std::vector<Case> cases = {
        {"device type 1 needs no name", 201, 301, nullptr, hopwire::dict({{"deviceType", u(1)}}), "- 201 301 500"},
        {"default NAT of mode 201", 201, 302, nullptr, hopwire::dict({{"deviceType", u(0)}, {"interfaceName", "en0"}}),
         "en0 201 302 500"},
        {"default NAT of mode 200", 200, 302, "", hopwire::dict({{"deviceType", u(0)}, {"interfaceName", "en0"}}),
         "en0 200 302 501"},
        {"default NAT of mode 203", 203, 300, tetherhubClientAnyExternal,
         hopwire::dict({{"deviceType", u(0)}, {"interfaceName", "en0"}}), "en0 203 300 501"},
        {"NAT64 ignored unless 502", 202, 303, nullptr,
         hopwire::dict({{"deviceType", u(1)}, {"natType", u(501)}, {"nat64Param", "not a dictionary"}}),
         "- 202 303 501"},
        {"NAT64", 201, 302, "en0",
         hopwire::dict({{"deviceType", u(1)}, {"natType", u(502)},
                        {"nat64Param", hopwire::dict({{"dns64Prefix", "64:ff9b::"}})}}),
         "- 201 302 502"},
        {"no such interface", 201, 302, nullptr, hopwire::dict({{"deviceType", u(0)}, {"interfaceName", "nosuch0"}}), ""},
        {"no such external interface", 201, 302, "nosuch0", hopwire::dict({{"deviceType", u(1)}}), ""},
        {"device type too large", 201, 302, nullptr, hopwire::dict({{"deviceType", u(6)}}), ""},
        {"signed device type", 201, 302, nullptr, hopwire::dict({{"deviceType", int64_t(1)}}), ""},
        {"mode", 204, 302, nullptr, hopwire::dict({{"deviceType", u(1)}}), ""},
        {"bridge", 201, 304, nullptr, hopwire::dict({{"deviceType", u(1)}}), ""},
        {"NAT type", 201, 302, nullptr, hopwire::dict({{"deviceType", u(1)}, {"natType", u(503)}}), ""},
        {"MTU type", 201, 302, nullptr, hopwire::dict({{"deviceType", u(1)}, {"interfaceMTU", "1500"}}), ""},
        {"mask type", 201, 302, nullptr, hopwire::dict({{"deviceType", u(1)}, {"networkMask", u(24)}}), ""},
        {"bad NAT64", 201, 302, nullptr,
         hopwire::dict({{"deviceType", u(1)}, {"natType", u(502)}, {"nat64Param", hopwire::dict({{"raPrefix", u(1)}})}}),
         ""},
        {"no object", 201, 302, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TetherHubClient* client = _TetherHubClientCreate(nullptr, nullptr);
        ASSERT_TRUE(client);
        const bool sent = _TetherHubClientStartService(client, c.external, c.mode, c.bridge, c.interface.get());
        EXPECT_EQ(sent, !c.started.empty());
        if (sent) {
            std::string line = daemonLine("started ");
            ASSERT_NE(line.find(' ', 8), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.find(' ', 8) + 1), c.started);
        }
        EXPECT_TRUE(_TetherHubClientDestroy(client));
    }
}

TEST_F(TetherShare, ResultsAndNotificationsReachHandlers) {
    Events events, quiet;
    auto queue = dispatch::Queue::create("tethershare-tests.handler");
    TetherHubClient* a = _TetherHubClientCreate(queue, events.handler());
    ASSERT_TRUE(a);
    // Without a queue nothing is delivered.
    TetherHubClient* b = _TetherHubClientCreate(nullptr, quiet.handler());
    ASSERT_TRUE(b);
    auto probe = hopwire::dict({{tetherhubClientDeviceType, uint64_t(1)}});
    ASSERT_TRUE(_TetherHubClientStartService(a, nullptr, 201, 301, probe.get()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.has(1001, 5002); }));
    ASSERT_TRUE(_TetherHubClientStopService(a));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.has(1002, 5002); }));

    // The daemon tells every client library of a state change.
    ASSERT_TRUE(_TetherHubClientSetGlobalServiceState(b, 1022));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.has(1003, 1022); }));
    // A start the daemon refuses reaches the handler as a failure and
    // clears the service, so that a new start is accepted.
    ASSERT_TRUE(_TetherHubClientStartService(a, nullptr, 201, 301, probe.get()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.has(1001, 5003); }));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return _TetherHubClientSetGlobalServiceState(b, 1023); }));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return _TetherHubClientStartService(a, nullptr, 201, 301, probe.get()); }));
    // b started nothing it could hear of; it keeps what it never learnt failed.
    ASSERT_TRUE(_TetherHubClientSetGlobalServiceState(b, 1022));
    ASSERT_TRUE(_TetherHubClientStartService(b, nullptr, 201, 301, probe.get()));
    EXPECT_EQ(daemonLine("refused "), "refused 1001");
    EXPECT_FALSE(_TetherHubClientStartService(b, nullptr, 201, 301, probe.get()));
    EXPECT_EQ(quiet.count(), 0u);
    EXPECT_TRUE(_TetherHubClientDestroy(a));
    EXPECT_TRUE(_TetherHubClientDestroy(b));
    // A destroyed client's handle is no longer in use: the next create
    // opens the connections again.
    TetherHubClient* c = attach();
    ASSERT_TRUE(c);
    EXPECT_EQ(_THQGetHostCount(c, nullptr, nullptr), 22);
}

TEST_F(TetherShare, ALostDaemonFailsEveryClientUntilTheyAllLeave) {
    TetherHubClient* a = attach();
    TetherHubClient* b = attach();
    ASSERT_TRUE(a && b);
    daemon_.stop();
    uint32_t maximum = 9, current = 9;
    // Answered at once, not waited for.
    EXPECT_EQ(_THQGetHostCount(a, &maximum, &current), 22);
    EXPECT_EQ(_THQGetHostCount(b, &maximum, &current), 22);
    startDaemon();
    EXPECT_EQ(_THQSetHostCount(a, 2, 1), 22) << "the connection is not reopened";
    // Destroy still releases each client.
    EXPECT_EQ(_THQDetach(a), 22);
    EXPECT_EQ(_THQDetach(b), 22);
    clients_.clear();
    TetherHubClient* c = attach();
    ASSERT_TRUE(c);
    EXPECT_EQ(_THQSetHostCount(c, 2, 1), 0);
}

TEST_F(TetherShare, NoDaemonNoClient) {
    daemon_.stop();
    TetherHubClient* c = reinterpret_cast<TetherHubClient*>(1);
    EXPECT_EQ(_THQAttach(&c), 12);
    EXPECT_EQ(c, nullptr);
}

// The daemon answers malformed requests with a failure and goes on.
TEST_F(TetherShare, TheDaemonRejectsMalformedRequests) {
    auto connection = hopwire::Connection::createForService(ts::kServiceName, dispatch::Queue::create("raw"));
    connection->setEventHandler([](const Ref<hopwire::Object>&) {});
    connection->resume();
    const std::vector<Ref<Dictionary>> requests = {
        hopwire::dict({{"hopwireKey", "1003"}}),
        hopwire::dict({{"hopwireKey", int64_t(1003)}, {"clientid", "client-1"}}),
        hopwire::dict({{"hopwireKey", uint64_t(1003)}, {"clientid", "client-999"}}),
        hopwire::dict({{"hopwireKey", uint64_t(4242)}}),
        hopwire::dict({{"hopwireKey", uint64_t(1000)}, {"clientCommunication", "com.corvex.wifi.manager"}}),
        hopwire::dict({{"hopwireKey", uint64_t(1000)}, {"clientCommunication", hopwire::dict()}}),
        hopwire::dict(),
    };
    for (const auto& r : requests) {
        auto reply = prim::cast<Dictionary>(connection->sendWithReplySync(r, 10s));
        ASSERT_TRUE(reply) << r->description();
        EXPECT_EQ(reply->getUInt64("response"), 2002u) << r->description();
    }
    // A client of another connection cannot be used from this one.
    TetherHubClient* c = attach();
    ASSERT_TRUE(c);
    auto other = hopwire::dict({{"hopwireKey", uint64_t(1002)}, {"clientid", "client-1"}});
    auto reply = prim::cast<Dictionary>(connection->sendWithReplySync(other, 10s));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getUInt64("response"), 2002u);
    EXPECT_EQ(_THQSetHostCount(c, 2, 2), 0);
    connection->cancel();
}

} // namespace
