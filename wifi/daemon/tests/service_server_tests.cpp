// The client service in one process: a bare manager's server published on
// the test's run loop, and skein::Client sessions on another thread.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "platform/netstate/preferences.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_routines.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/tests/service_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;
using namespace std::chrono_literals;

namespace wsvc {
namespace {

class ServerTest : public ServiceTest {
protected:
    // Publishes the service and opens one entitled session: its client and
    // the daemon's record of it.
    void openSession(std::unique_ptr<skein::Client>& client, WiFiClient** record) {
        writeSelfPolicy(true);
        publish();
        ASSERT_TRUE(runClient([&] { client = skein::Client::open(0); }));
        ASSERT_TRUE(client);
        ASSERT_EQ(manager_->clients.count(), 1u);
        *record = manager_->clients.snapshot()[0].get();
    }
};

TEST_F(ServerTest, EntitledClientOpensAndClosesASession) {
    writeSelfPolicy(true);
    publish();
    std::unique_ptr<skein::Client> client;
    skein::OpenStatus status;
    ASSERT_TRUE(runClient([&] { client = skein::Client::open(1, &status); }));
    ASSERT_TRUE(client) << status.kr;
    EXPECT_EQ(status.result, 0);
    ASSERT_EQ(manager_->clients.count(), 1u);
    WiFiClient* record = manager_->clients.snapshot()[0].get();
    EXPECT_EQ(WiFiClientGetEntitlements(record), kWiFiClientEntitlementAccess);
    EXPECT_EQ(WiFiClientGetType(record), 1u);
    EXPECT_TRUE(manager_->backgroundClients.contains(record));
    EXPECT_EQ(WiFiClientGetPid(record), uint32_t(::getpid()));
    EXPECT_NE(WiFiLoggingCopyBufferText().find("is background application"), std::string::npos);

    ASSERT_TRUE(runClient([&] { client->close(); }));
    EXPECT_EQ(manager_->clients.count(), 0u);
    EXPECT_TRUE(manager_->backgroundClients.empty());
}

TEST_F(ServerTest, ClientWithoutEntitlementIsRefused) {
    writeSelfPolicy(false);
    publish();
    std::unique_ptr<skein::Client> client;
    skein::OpenStatus status;
    ASSERT_TRUE(runClient([&] { client = skein::Client::open(0, &status); }));
    EXPECT_FALSE(client);
    EXPECT_EQ(status.kr, mach::kSuccess);
    EXPECT_EQ(status.result, 1);
    EXPECT_TRUE(manager_->clients.empty());
    EXPECT_NE(WiFiLoggingCopyBufferText().find("_wifi_manager_open(mach_port_t, int, int, mach_port_t, mach_port_t *, "
                                               "int *, audit_token_t) Client"),
              std::string::npos);
}

TEST_F(ServerTest, DroppedConnectionEndsTheSessionLikeClose) {
    std::unique_ptr<skein::Client> client;
    WiFiClient* record = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSession(client, &record));
    manager_->wowClients.add(record);
    manager_->quiescingClients.add(record);
    // The client gives up its send right without closing: no-senders.
    mach::portDeallocate(client->connectionPort());
    EXPECT_TRUE(serveUntil([&] { return manager_->clients.empty(); }));
    EXPECT_TRUE(manager_->wowClients.empty());
    EXPECT_TRUE(manager_->quiescingClients.empty());
}

TEST_F(ServerTest, CloseTwiceEndsTheSessionOnce) {
    writeSelfPolicy(true);
    publish();
    std::unique_ptr<skein::Client> client, next;
    mach::KernReturn first = -1, second = mach::kSuccess;
    ASSERT_TRUE(runClient([&] {
        client = skein::Client::open(0);
        if (!client) return;
        first = client->call(69691, {}, {});
        // The connection port went with the record: nothing reaches the daemon.
        second = client->call(69691, {}, {});
        next = skein::Client::open(0);
    }));
    ASSERT_TRUE(client);
    EXPECT_EQ(first, mach::kSuccess);
    EXPECT_NE(second, mach::kSuccess);
    ASSERT_TRUE(next);
    EXPECT_EQ(manager_->clients.count(), 1u);
    ASSERT_TRUE(runClient([&] { next->close(); }));
    EXPECT_TRUE(manager_->clients.empty());
}

TEST_F(ServerTest, SessionRoutinesReachTheRecord) {
    writeSelfPolicy(true);
    publish();
    std::unique_ptr<skein::Client> client;
    ASSERT_TRUE(runClient([&] {
        client = skein::Client::open(0);
        if (!client) return;
        client->setEventMask(kWiFiClientEventUserNotification | kWiFiClientEventNetworksChanged);
        client->setDeviceEventMask("en0", 0x7);
        client->setClientType(1);
        client->setEnableState(false);
    }));
    ASSERT_TRUE(client);
    ASSERT_EQ(manager_->clients.count(), 1u);
    WiFiClient* record = manager_->clients.snapshot()[0].get();
    EXPECT_EQ(WiFiClientGetEventMask(record), kWiFiClientEventUserNotification | kWiFiClientEventNetworksChanged);
    // No interface of that name is known to the session: no mask for it.
    EXPECT_FALSE(record->deviceEventMasks->get("en0"));
    EXPECT_TRUE(manager_->backgroundClients.contains(record));
    EXPECT_TRUE(manager_->autoJoinDisablingClients.contains(record));
    ASSERT_TRUE(runClient([&] { client->setEnableState(true); }));
    EXPECT_FALSE(manager_->autoJoinDisablingClients.contains(record));
    ASSERT_TRUE(runClient([&] { client->close(); }));
}

// A device event mask belongs to an interface the session can address:
// one it learnt from the device list. Before the list, the name is unknown.
TEST_F(ServerTest, ADeviceEventMaskNeedsAnInterfaceTheSessionKnows) {
    std::unique_ptr<skein::Client> client;
    WiFiClient* record = nullptr;
    openSession(client, &record);
    auto device = prim::make<WiFiDevice>();
    device->bsdName = prim::str("en0");
    device->interfaces = prim::Dictionary::make();
    device->interfaces->set(device->bsdName, prim::null());
    auto dm = prim::Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
    ASSERT_TRUE(dm);
    manager_->devices.add(device.get());
    manager_->deviceManagers.add(dm.get());

    ASSERT_TRUE(runClient([&] { client->setDeviceEventMask("en0", 0x3); }));
    EXPECT_FALSE(record->deviceEventMasks->get("en0"));
    ASSERT_TRUE(runClient([&] {
        (void)client->copyDevices();
        client->setDeviceEventMask("en0", 0x3);
        client->setDeviceEventMask("en9", 0x3);
    }));
    EXPECT_EQ(record->deviceEventMasks->getInt("en0"), 3);
    EXPECT_FALSE(record->deviceEventMasks->get("en9"));

    ASSERT_TRUE(runClient([&] { client->close(); }));
    manager_->deviceManagers.clear();
    manager_->devices.clear();
}

// The user's auto-join switch takes the low byte of its argument, as the
// other switches do: 256 switches it off.
TEST_F(ServerTest, TheUserAutoJoinSwitchTakesTheLowByte) {
    std::unique_ptr<skein::Client> client;
    WiFiClient* record = nullptr;
    openSession(client, &record);
    struct Case {
        int32_t argument;
        uint8_t state;
    } cases[] = {{256, 0}, {1, 1}, {0x200, 0}, {0x101, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        WiFiLoggingResetBuffer();
        ASSERT_TRUE(runClient([&] { (void)client->call(69789, {}, {c.argument}); }));
        EXPECT_EQ(manager_->userAutoJoin.state, c.state);
        EXPECT_NE(WiFiLoggingCopyBufferText().find("Set user auto join enabled requested by"), std::string::npos);
    }
    ASSERT_TRUE(runClient([&] { client->close(); }));
}

// Re-enabling auto-join for a client tells the device managers to resume
// even when the manager's enable state stays as it was.
TEST_F(ServerTest, EnablingAutoJoinResumesTheDeviceManagers) {
    writeSelfPolicy(true);
    publish();
    std::vector<int32_t> kinds;
    WiFiManagerSetCommandObserverForTesting([&](const WiFiManagerCommand& c) { kinds.push_back(c.kind); });
    std::unique_ptr<skein::Client> client;
    ASSERT_TRUE(runClient([&] {
        client = skein::Client::open(0);
        if (client) client->setEnableState(true);
    }));
    WiFiManagerSetCommandObserverForTesting({});
    ASSERT_TRUE(client);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
    ASSERT_TRUE(runClient([&] { client->close(); }));
}

// The network-configuration daemon's updates keep the daemon's own join
// bookkeeping; any other client's update reaches it.
TEST_F(ServerTest, UpdatesFromTheNetworkConfigurationDaemonKeepTheJoinBookkeeping) {
    wifi_core_test::clearWiFiPreferences();
    manager_->wifiPreferences =
        tessel::netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
    ASSERT_TRUE(manager_->wifiPreferences);
    auto joined = prim::Date::make(1000);
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(
        manager_, "List of known networks",
        prim::array({prim::dict({{"SSID_STR", "Home"}, {"enabled", false}, {"lastJoined", joined}})}).get(), false));
    std::unique_ptr<skein::Client> client;
    WiFiClient* record = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSession(client, &record));
    auto known = [&] { return WiFiNetworkFromValue(WiFiManagerGetKnownNetworksCache(manager_)->at(0).get()); };
    auto update = prim::dict({{"SSID_STR", "Home"}, {"enabled", true}, {"lastJoined", prim::Date::make(2000)}});

    record->processName = prim::str("netstated");
    ASSERT_TRUE(runClient([&] { client->updateNetwork(*update); }));
    EXPECT_FALSE(WiFiNetworkIsEnabled(known()));
    auto* kept = dynamic_cast<prim::Date*>(WiFiNetworkGetProperty(known(), "lastJoined"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->secondsSinceReferenceDate(), 1000);

    record->processName = prim::str("Preferences");
    ASSERT_TRUE(runClient([&] { client->updateNetwork(*update); }));
    EXPECT_TRUE(WiFiNetworkIsEnabled(known()));
    ASSERT_TRUE(runClient([&] { client->close(); }));
    manager_->knownNetworks = nullptr;
    manager_->wifiPreferences = nullptr;
    wifi_core_test::clearWiFiPreferences();
}

// Ids outside the table, routines on the wrong port and routines whose
// work lives elsewhere.
TEST_F(ServerTest, RequestsOutsideASessionGetDefaultsOrBadId) {
    writeSelfPolicy(true);
    publish();
    std::unique_ptr<skein::Client> client;
    struct Case {
        int32_t id;
        mach::KernReturn kr;
        std::vector<int32_t> ints;
    };
    std::vector<Case> results;
    // The manager's own join mode answers (strongest), not the routine's default.
    manager_->joinMode = 3;
    ASSERT_TRUE(runClient([&] {
        client = skein::Client::open(0);
        if (!client) return;
        skein::Callback out;
        results.push_back({69723, client->call(69723, {}, {}, &out), out.integers}); // association mode
        out = {};
        results.push_back({69778, client->call(69778, {}, {}, &out), out.integers}); // thermal index
        out = {};
        results.push_back({69716, client->call(69716, {}, {1}, &out), out.integers}); // quiesce
    }));
    ASSERT_TRUE(client);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].kr, mach::kSuccess);
    EXPECT_EQ(results[0].ints, std::vector<int32_t>{3});
    EXPECT_EQ(results[1].ints, std::vector<int32_t>{100});
    EXPECT_EQ(results[2].ints, std::vector<int32_t>{0});

    // Raw requests straight to the service port.
    mach::PortName service = 0;
    ASSERT_TRUE(runClient([&] { mach::bootstrapLookUp(kWiFiManagerServiceName, &service); }));
    auto rawCall = [&](int32_t id, mach::MsgSize size, bool complex) {
        mach::KernReturn rc = 1;
        runClient([&] {
            mach::PortName reply;
            mach::portAllocate(mach::kRightReceive, &reply);
            alignas(8) uint8_t buffer[256] = {};
            auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
            h->bits = mach::msgBits(mach::kCopySend, mach::kMakeSendOnce) | (complex ? mach::kMsgBitsComplex : 0);
            h->size = size;
            h->remotePort = service;
            h->localPort = reply;
            h->id = id;
            if (mach::msg(h, mach::kSendMsg | mach::kRcvMsg | mach::kRcvTimeout, size, sizeof buffer, reply, 5000) ==
                mach::kSuccess)
                rc = h->size == sizeof(mach::MigReplyError) ? mach::returnCode(h) : 0;
            mach::portDestroy(reply);
        });
        return rc;
    };
    EXPECT_EQ(rawCall(69796, 32, false), mach::kMigBadId);
    EXPECT_EQ(rawCall(69689, 32, false), mach::kMigBadId);
    EXPECT_EQ(rawCall(69707, 32, false), mach::kSuccess); // get power on the service port: defaults
    EXPECT_EQ(rawCall(69707, 40, false), mach::kMigBadArguments);
    ASSERT_TRUE(runClient([&] { client->close(); }));
}

TEST_F(ServerTest, OpenOnAConnectionPortIsRefused) {
    writeSelfPolicy(true);
    publish();
    std::unique_ptr<skein::Client> client;
    mach::PortName connection = 0;
    ASSERT_TRUE(runClient([&] {
        client = skein::Client::open(0);
        if (!client) return;
        // Open again, addressed to the session's own port.
        mach::PortName reply, callback;
        mach::portAllocate(mach::kRightReceive, &reply);
        mach::portAllocate(mach::kRightReceive, &callback);
        skein::wire::Fields in, out;
        in.ints = {0, 0};
        in.ports = {callback};
        in.portDispositions = {mach::kMakeSend};
        alignas(8) uint8_t buffer[256] = {};
        auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
        h->bits = mach::msgBits(mach::kCopySend, mach::kMakeSendOnce);
        h->remotePort = client->connectionPort();
        h->localPort = reply;
        h->id = 69690;
        skein::wire::encode(h, "iiP", in, false, false);
        if (mach::msg(h, mach::kSendMsg | mach::kRcvMsg | mach::kRcvTimeout, h->size, sizeof buffer, reply, 5000) ==
                mach::kSuccess &&
            skein::wire::decode(h, "Pi", true, &out) == mach::kSuccess)
            connection = out.ports.empty() ? 99 : out.ports[0];
        mach::portDestroy(reply);
        mach::portDestroy(callback);
    }));
    EXPECT_EQ(connection, 0u);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Failed to acquire WiFiServerRef for mach port"), std::string::npos);
    EXPECT_EQ(manager_->clients.count(), 1u);
    ASSERT_TRUE(runClient([&] { client->close(); }));
}

TEST(RoutineTableTest, EveryRoutineHasAStubAndRepliesFit) {
    const auto& table = WiFiRoutineTable();
    EXPECT_EQ(table.first(), 69690);
    EXPECT_EQ(table.last(), 69795);
    for (const auto& r : skein::kRoutines) {
        EXPECT_TRUE(table.contains(r.id)) << r.name;
        EXPECT_LE(skein::wire::layoutOf(r.results, true).size, skein::kMaxReplySize) << r.name;
    }
    for (int32_t id : {69690, 69691, 69693, 69696, 69698, 69699, 69705, 69709, 69724, 69725, 69743, 69789})
        EXPECT_TRUE(WiFiRoutineHasHandler(id)) << id;
}

} // namespace
} // namespace wsvc
