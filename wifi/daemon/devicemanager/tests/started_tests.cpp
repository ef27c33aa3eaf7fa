// Started networks: dispatch by role, tethering over the simulated driver,
// and the shared Pairlane session with its reference count.
#include <algorithm>

#include "devicemanager_support.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/wifi_device_hosted.h"

namespace dmtest {
namespace {

size_t logCount(const std::string& text) {
    const auto log = WiFiLoggingCopyBufferText();
    size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

size_t startedCount(const WiFiDeviceManager* dm) {
    auto set = Ref<Array>::adopt(WiFiDeviceManagerCopyStartedNetworks(dm));
    return set ? set->size() : 0;
}

using StartedNetworks = DeviceManagerTest;

TEST_F(StartedNetworks, RolesOutsideTheKnownOnesAreRefused) {
    openAndSchedule();
    auto properties = prim::dict({{"SSID_STR", "group"}});
    for (int32_t role : {0, 5, -1}) {
        Started started;
        EXPECT_EQ(WiFiDeviceManagerStartNetwork(dm_.get(), en0_.get(), role, properties.get(), onStarted, &started),
                  -3900)
            << role;
        EXPECT_EQ(started.calls, 0);
    }
    // A record stored without a role, or with an unknown one, cannot be stopped.
    auto stray = known("stray");
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), en0_.get(), nullptr, nullptr, nullptr), -3900);
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), en0_.get(), stray.get(), nullptr, nullptr), -3900);
    dm_->startedNetworks = prim::array({stray});
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), en0_.get(), stray.get(), nullptr, nullptr), -3902);
    WiFiNetworkSetIntProperty(stray.get(), "networkRole", 7);
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), en0_.get(), stray.get(), nullptr, nullptr), -3900);
}

TEST_F(StartedNetworks, TetheringHoldsDisassociationUntilStoppedAndRestartsAutoJoin) {
    openAndSchedule();
    Started started;
    auto properties = prim::dict({{"SSID_STR", "tether"}, {"AP_MODE_SSID_BYTES", prim::Data::make("tether", 6)},
                                  {"CHANNEL", 6}, {"AP_MODE_AUTH_LOWER", 1},
                                  {"AP_MODE_CYPHER_TYPE", 0}});
    ASSERT_EQ(WiFiDeviceManagerStartNetwork(dm_.get(), en0_.get(), 1, properties.get(), onStarted, &started), 0);
    EXPECT_TRUE(dm_->disassociationDisabled);
    ASSERT_TRUE(loop().runUntil([&] { return started.calls > 0; }, 10s));
    settle();
    EXPECT_EQ(started.calls, 1);
    ASSERT_EQ(started.error, 0);
    ASSERT_TRUE(started.network);
    EXPECT_EQ(WiFiNetworkGetIntProperty(started.network.get(), "networkRole"), 1);
    EXPECT_EQ(startedCount(dm_.get()), 1u);

    // A client's copy without the role stops the stored network.
    auto copy = known("tether");
    Stopped stopped;
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), en0_.get(), copy.get(), onStopped, &stopped), 0);
    EXPECT_FALSE(dm_->disassociationDisabled);
    EXPECT_EQ(dm_->autoJoinTrigger, 8u);
    ASSERT_TRUE(loop().runUntil([&] { return stopped.calls > 0; }, 10s));
    settle();
    EXPECT_EQ(stopped.calls, 1);
    EXPECT_EQ(stopped.error, 0);
    EXPECT_EQ(startedCount(dm_.get()), 0u);
}

// A group that cannot be started ends the hosting session's metric with
// result 15.
TEST_F(StartedNetworks, AGroupStartThatCannotBeQueuedIsRecordedInTheHostingMetric) {
    openAndSchedule();
    auto lastStatus = [] {
        std::string payload;
        if (!WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitSoftAPEvent", nullptr, &payload) ||
            payload.size() < 8)
            return -1;
        return int(payload[4]);
    };
    __WiFiDeviceManagerRecordTHQSessionMetric(dm_.get(), 0, 2, 0, 0);
    ASSERT_EQ(lastStatus(), 2);
    const uint32_t power = device_->power;
    device_->power = 0; // the device takes no command
    Started started;
    EXPECT_NE(WiFiDeviceManagerStartNetwork(dm_.get(), en0_.get(), 3, prim::dict({{"SSID_STR", "group"}}).get(),
                                            onStarted, &started),
              0);
    device_->power = power;
    EXPECT_EQ(lastStatus(), 15);
    EXPECT_EQ(startedCount(dm_.get()), 0u);
}

TEST_F(StartedNetworks, StopNetworksStopsEachWithoutCallback) {
    openAndSchedule();
    EXPECT_EQ(WiFiDeviceManagerStopNetworks(nullptr, nullptr), 0);
    EXPECT_EQ(WiFiDeviceManagerStopNetworks(dm_.get(), Array::make().get()), 0);
    auto a = known("a"), b = known("b");
    WiFiNetworkSetIntProperty(a.get(), "networkRole", 1);
    WiFiNetworkSetIntProperty(b.get(), "networkRole", 9);
    dm_->startedNetworks = prim::array({a});
    // The last entry's result: an unknown role.
    EXPECT_EQ(WiFiDeviceManagerStopNetworks(dm_.get(), prim::array({a, b}).get()), -3900);
    EXPECT_TRUE(loop().runUntil([&] { return startedCount(dm_.get()) == 0; }, 10s));
    EXPECT_EQ(dm_->autoJoinTrigger, 8u);
}

// The device can run Pairlane: its interface is made at open, and the
// dynamic store tells whether its link is active.
class PairlaneSessions : public DeviceManagerTest {
protected:
    const char* fixture() const override { return "devicemanager_pairlane.plist"; }
    void SetUp() override {
        DeviceManagerTest::SetUp();
        store_ = netstate::Session::create("devicemanager-started-tests");
        ASSERT_TRUE(store_);
    }
    prim::String* pairlane() { return WiFiDeviceGetPairlaneInterfaceName(device_.get()); }
    void setLinkActive(bool active) {
        ASSERT_TRUE(pairlane());
        ASSERT_TRUE(store_->setValue(pairlaneLinkKey(), prim::dict({{"Active", active}})).ok());
        ASSERT_TRUE(loop().runUntil(
            [&] { return WiFiDeviceGetPairlaneAvailability(device_.get(), pairlane()) == active; }, 5s));
    }
    Started start() {
        Started started;
        const int32_t err = WiFiDeviceManagerStartPairlane(dm_.get(), pairlane(), nullptr, onStarted, &started);
        if (err == 0) EXPECT_TRUE(loop().runUntil([&] { return started.calls > 0; }, 10s));
        else EXPECT_EQ(started.error, err);
        settle();
        return started;
    }
    netstate::SessionPtr store_;
};

TEST_F(PairlaneSessions, RefusalsAreReportedThroughTheResultAndTheCallback) {
    openAndSchedule();
    ASSERT_TRUE(pairlane());
    struct Case {
        const char* name;
        bool linkActive;
        int32_t thermalIndex;
        int32_t expected;
        const char* line;
    };
    const Case cases[] = {
        {"link down", false, 100, 82, "unable to start Pairlane, interface not available."},
        {"thermal", true, 0, -3930, "thermal index (0) is below disabled threshold (0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setLinkActive(c.linkActive);
        dm_->thermalIndex = c.thermalIndex;
        WiFiLoggingResetBuffer();
        Started started;
        EXPECT_EQ(WiFiDeviceManagerStartPairlane(dm_.get(), pairlane(), nullptr, onStarted, &started), c.expected);
        EXPECT_EQ(started.calls, 1);
        EXPECT_EQ(started.error, c.expected);
        EXPECT_EQ(dm_->hostingPairlaneSession, 0u);
        EXPECT_TRUE(logHas(c.line));
    }
    // Role 4 through the dispatcher is the same start.
    Started started;
    EXPECT_EQ(WiFiDeviceManagerStartNetwork(dm_.get(), pairlane(), 4, nullptr, onStarted, &started), -3930);
    EXPECT_EQ(started.calls, 1);

    // Nobody holds the session: -3900 both ways.
    Stopped stopped;
    EXPECT_EQ(WiFiDeviceManagerStopPairlane(dm_.get(), pairlane(), nullptr, onStopped, &stopped), -3900);
    EXPECT_EQ(stopped.calls, 1);
    EXPECT_EQ(stopped.error, -3900);
}

TEST_F(PairlaneSessions, OneBringUpForTwoHoldersAndTheLastStopTearsDown) {
    openAndSchedule();
    setLinkActive(true);
    dm_->thermalIndex = 100;
    WiFiLoggingResetBuffer();

    auto first = start();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(dm_->hostingPairlaneSession, 1u);
    // The driver reports the session synchronised.
    ASSERT_EQ(WiFiDeviceManagerSetPairlaneSyncState(dm_.get(), pairlane(), 1), 0);
    ASSERT_NE(WiFiDeviceManagerGetPairlaneSyncState(dm_.get(), pairlane()), 0);

    auto second = start();
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(dm_->hostingPairlaneSession, 2u);
    EXPECT_EQ(logCount("hosting Pairlane session. Aborting auto-join"), 1u);
    EXPECT_TRUE(logHas("Pairlane is already started. Refcount=1. Invoking client network started callback."));
    EXPECT_TRUE(logHas("Pairlane refCount is now [2]."));
    // The session's network is the interface's current one; without one the
    // second holder hears -3901, with it role 4.
    if (second.network)
        EXPECT_EQ(WiFiNetworkGetIntProperty(second.network.get(), "networkRole"), 4);
    else
        EXPECT_EQ(second.error, -3901);

    Stopped stopped;
    EXPECT_EQ(WiFiDeviceManagerStopPairlane(dm_.get(), pairlane(), nullptr, onStopped, &stopped), 0);
    EXPECT_EQ(stopped.calls, 1);
    EXPECT_EQ(stopped.error, 0);
    EXPECT_EQ(dm_->hostingPairlaneSession, 1u);
    EXPECT_FALSE(logHas("hosted Pairlane session is down"));

    Stopped last;
    EXPECT_EQ(WiFiDeviceManagerStopPairlane(dm_.get(), pairlane(), nullptr, onStopped, &last), 0);
    EXPECT_EQ(dm_->hostingPairlaneSession, 0u);
    EXPECT_EQ(dm_->autoJoinTrigger, 11u);
    EXPECT_TRUE(logHas("hosted Pairlane session is down. Triggering auto-join"));
    // The teardown's completion answers, once.
    ASSERT_TRUE(loop().runUntil([&] { return last.calls > 0; }, 10s));
    settle();
    EXPECT_EQ(last.calls, 1);
}

} // namespace
} // namespace dmtest
