// The connection manager's records, its three notifications, the connection
// count and the pairing bookkeeping.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/services/connection_manager.h"
#include "bluetooth/server/services/profile.h"

namespace kelp {
namespace {

constexpr uint32_t kHfp = 0x1;
constexpr uint32_t kA2dp = 0x10;
constexpr int32_t kKind = kProfileKindHandsfreeGateway;

struct Recorder : ConnectionEventListener {
    void deviceConnected(Device* d, int32_t result) override { add("connected", d, result, 0); }
    void deviceDisconnected(Device* d, int32_t result, int32_t reason) override { add("disconnected", d, result, reason); }
    void connectionProgressChanged(bool inProgress) override { add(inProgress ? "busy" : "idle", nullptr, 0, 0); }

    struct Event {
        std::string what;
        Device* device;
        int32_t a, b;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> take() {
        std::lock_guard<std::mutex> lock(mu);
        auto out = std::move(events);
        events.clear();
        return out;
    }
    void add(std::string what, Device* d, int32_t a, int32_t b) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back({std::move(what), d, a, b});
    }
    std::mutex mu;
    std::vector<Event> events;
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectionManager::Hooks hooks;
        hooks.setConnectionState = [this](int32_t n) { add(counts, n); };
        hooks.setBlacklistMode = [this](bool on) { add(blacklist, on ? 1 : 0); };
        hooks.reportPairingFailure = [this](Device* d, int32_t status) {
            std::lock_guard<std::mutex> lock(mu);
            failures.emplace_back(d, status);
        };
        hooks.startNameRequest = [this](Device* d) {
            std::lock_guard<std::mutex> lock(mu);
            nameRequests.push_back(d);
        };
        manager.setHooks(std::move(hooks));
        manager.addListener(&recorder);
    }
    void TearDown() override {
        flush();
        manager.removeListener(&recorder);
    }
    // Notifications run later on the root queue, in order; the connection
    // count is posted from a notification.
    void flush() {
        for (int i = 0; i < 3; ++i) GetRootQueue()->sync([] {});
    }
    std::vector<Recorder::Event> events() {
        flush();
        return recorder.take();
    }
    void add(std::vector<int32_t>& v, int32_t n) {
        std::lock_guard<std::mutex> lock(mu);
        v.push_back(n);
    }
    // Nothing else touches the manager while a case looks at a record.
    ConnectionManager::Record record(Device* d) {
        const ConnectionManager::Record* r = manager.findRecord(d);
        EXPECT_TRUE(r);
        return r ? *r : ConnectionManager::Record{};
    }

    Device a{BdAddr{0x00, 0x11, 0x22, 0x33, 0x55, 0x01}};
    Device b{BdAddr{0x00, 0x11, 0x22, 0x33, 0x55, 0x02}};
    ConnectionManager manager;
    Recorder recorder;
    std::mutex mu;
    std::vector<int32_t> counts, blacklist;
    std::vector<std::pair<Device*, int32_t>> failures;
    std::vector<Device*> nameRequests;
};

TEST_F(ConnectionManagerTest, ADuplicateAttemptForAPendingServiceIsIgnored) {
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    manager.profileConnectionAttempt(&a, kHfp, kKind, true);
    const auto r = record(&a);
    EXPECT_EQ(r.pendingAttempts, 1);
    EXPECT_FALSE(r.incoming) << "the ignored attempt changes nothing";
    EXPECT_EQ(r.state, ConnectionManager::kStateConnecting);
    EXPECT_TRUE(manager.isAnyDeviceConnecting());
}

// Pairing and the service manager ask who started a device's connection.
TEST_F(ConnectionManagerTest, TheDirectionIsTheLatestAttempts) {
    EXPECT_FALSE(manager.isOutgoingConnection(&a)) << "no record";
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    manager.profileConnectionAttempt(&b, kHfp, kKind, true);
    EXPECT_TRUE(manager.isOutgoingConnection(&a));
    EXPECT_FALSE(manager.isOutgoingConnection(&b));
    manager.profileConnectionAttempt(&a, kA2dp, kProfileKindA2dpSource, true);
    EXPECT_FALSE(manager.isOutgoingConnection(&a)) << "the remote's own attempt";
}

TEST_F(ConnectionManagerTest, TheRecordStaysConnectingUntilTheLastPendingResult) {
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    manager.profileConnectionAttempt(&a, kA2dp, kProfileKindA2dpSource, false);
    EXPECT_FALSE(manager.profileConnectionResult(&a, kHfp, kKind, 0));
    EXPECT_EQ(record(&a).state, ConnectionManager::kStateConnecting);
    EXPECT_TRUE(manager.isDeviceConnected(&a)) << "a connected service counts";
    EXPECT_TRUE(manager.profileConnectionResult(&a, kA2dp, kProfileKindA2dpSource, 1));
    const auto r = record(&a);
    EXPECT_EQ(r.state, ConnectionManager::kStateConnected);
    EXPECT_EQ(r.connectedServices, kHfp);
    EXPECT_EQ(r.pendingServices, 0u);
    const auto e = events();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].what, "busy");
    EXPECT_EQ(e[1], (Recorder::Event{"connected", &a, 0, 0}));
    EXPECT_EQ(e[2], (Recorder::Event{"connected", &a, 1, 0})) << "failures are announced too";
    EXPECT_EQ(e[3].what, "idle");
}

TEST_F(ConnectionManagerTest, AResultForAServiceThatWasNotPendingIsIgnored) {
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    EXPECT_FALSE(manager.profileConnectionResult(&a, kA2dp, kKind, 0));
    flush();
    recorder.take();
    EXPECT_EQ(record(&a).pendingServices, kHfp);
    EXPECT_TRUE(events().empty());
}

TEST_F(ConnectionManagerTest, ARemoteThatConnectsWithoutAnAttemptGetsAConnectedIncomingRecord) {
    EXPECT_TRUE(manager.profileConnectionResult(&a, kA2dp, kProfileKindA2dpSource, 0));
    const auto r = record(&a);
    EXPECT_EQ(r.state, ConnectionManager::kStateConnected);
    EXPECT_TRUE(r.incoming);
    EXPECT_EQ(r.connectedServices, kA2dp);
    EXPECT_EQ(events(), (std::vector<Recorder::Event>{{"connected", &a, 0, 0}}));
    flush();
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(counts, std::vector<int32_t>{1});
    EXPECT_EQ(blacklist, std::vector<int32_t>{0}) << "a connection turns the blacklist mode off";
    EXPECT_EQ(nameRequests, std::vector<Device*>{&a}) << "a device without a name is asked for one";
}

TEST_F(ConnectionManagerTest, AFailedOnlyAttemptDuringPairingIsAPairingFailure) {
    manager.pairingStarted();
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    EXPECT_TRUE(manager.profileConnectionResult(&a, kHfp, kKind, 305));
    EXPECT_FALSE(manager.findRecord(&a));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(failures, (std::vector<std::pair<Device*, int32_t>>{{&a, 305}}));
}

TEST_F(ConnectionManagerTest, OnlyTheLastDisconnectionEndsTheDevicesConnection) {
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    manager.profileConnectionAttempt(&a, kA2dp, kKind, false);
    manager.profileConnectionResult(&a, kHfp, kKind, 0);
    manager.profileConnectionResult(&a, kA2dp, kKind, 0);
    events();
    EXPECT_FALSE(manager.profileDisconnectionResult(&a, kHfp, kKind, 0, 19));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(manager.profileDisconnectionResult(&a, kA2dp, kKind, 1, 19) == false) << "a failed one changes nothing";
    EXPECT_TRUE(manager.profileDisconnectionResult(&a, kA2dp, kKind, 0, 19));
    EXPECT_EQ(events(), (std::vector<Recorder::Event>{{"disconnected", &a, 0, 19}}));
    EXPECT_FALSE(manager.isAnyDeviceConnected());
}

TEST_F(ConnectionManagerTest, PairingIsConnectionActivity) {
    manager.pairingStarted();
    EXPECT_EQ(events(), (std::vector<Recorder::Event>{{"busy", nullptr, 0, 0}}));
    manager.pairingEnded();
    EXPECT_EQ(events(), (std::vector<Recorder::Event>{{"idle", nullptr, 0, 0}}));
    manager.serviceConnectionStarted(&a);
    EXPECT_EQ(record(&a).state, ConnectionManager::kStateSdp);
    events();
    manager.pairingStarted();
    EXPECT_TRUE(events().empty()) << "a pairing while a device connects announces nothing new";
    std::vector<Device*> connecting;
    manager.getConnectingDevices(connecting);
    EXPECT_EQ(connecting, std::vector<Device*>{&a});
}

TEST_F(ConnectionManagerTest, AnAttemptEndedWithoutServicesLosesItsRecord) {
    manager.pairingStarted();
    manager.serviceConnectionStarted(&a);
    manager.serviceConnectionStarted(&a);
    manager.serviceConnectionEnded(&a, 109);
    EXPECT_FALSE(manager.findRecord(&a));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(failures, (std::vector<std::pair<Device*, int32_t>>{{&a, 109}}));
}

TEST_F(ConnectionManagerTest, TheStackStoppingDropsEveryRecordSilently) {
    manager.profileConnectionResult(&a, kHfp, kKind, 0);
    manager.profileConnectionAttempt(&b, kHfp, kKind, false);
    events();
    manager.stackDidStop();
    EXPECT_FALSE(manager.isAnyDeviceConnected());
    EXPECT_FALSE(manager.isAnyDeviceConnecting());
    EXPECT_TRUE(events().empty());
    // The in-progress flag went back silently: the next attempt announces it.
    manager.profileConnectionAttempt(&a, kHfp, kKind, false);
    EXPECT_EQ(events(), (std::vector<Recorder::Event>{{"busy", nullptr, 0, 0}}));
}

} // namespace
} // namespace kelp
