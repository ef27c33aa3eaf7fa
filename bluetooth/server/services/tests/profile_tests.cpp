// The Profile base: its life cycle, the device bookkeeping the stack
// callbacks drive, what each change reports to the service, incoming
// connections and the handle map.
#include "bluetooth/server/services/tests/service_test_support.h"

#include "bluetooth/server/core/stack_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

using testing::Report;
using testing::TestProfile;
using testing::TestService;

constexpr int32_t kMask = 0x10;
constexpr int32_t kKind = kProfileKindA2dpSource;

class ProfileTest : public testing::ServiceTestBase {
protected:
    void SetUp() override {
        ServiceTestBase::SetUp();
        service.registerProfile(&profile);
        for (Device* d : {&a, &b, &c}) model.pair(d);
    }
    void TearDown() override {
        service.drain();
        ServiceTestBase::TearDown();
    }
    void start() { ASSERT_EQ(profile.start(&service), 0); }
    void connected(Device* d) {
        ASSERT_EQ(profile.connect(d), 0);
        profile.reportConnected(d, 0);
        service.drain();
    }
    std::vector<Report> results() { return sink.reportsOf("result"); }

    TestProfile profile{kKind, 1};
    TestService service{kMask, "A2DPTestService"};
};

TEST_F(ProfileTest, KindNames) {
    struct Case {
        int32_t kind;
        const char* name;
    };
    for (const Case& k : {Case{0, "None"}, Case{1, "SDP Client"}, Case{2, "Handsfree Gateway"},
                          Case{7, "PBAP Server"}, Case{9, "A2DP Source"}, Case{12, "Remote Sensor Gateway"},
                          Case{15, "Dial-up Networking"}, Case{18, "Device to Device"}, Case{23, "Wireless Qlink Sink"},
                          Case{24, "GLVM Client"}, Case{25, "GATT"}, Case{26, "Unknown"}, Case{-1, "Unknown"}})
        EXPECT_STREQ(Profile::getKindName(k.kind), k.name) << k.kind;
}

TEST_F(ProfileTest, StartRegistersOnceAndNeedsAService) {
    EXPECT_EQ(profile.start(nullptr), 1);
    EXPECT_EQ(profile.getState(), kProfileStopped);
    start();
    EXPECT_EQ(profile.getState(), kProfileStarted);
    EXPECT_EQ(profile.getService(), &service);
    EXPECT_EQ(profile.start(&service), 0) << "already started: nothing done";
    EXPECT_EQ(profile.registered.load(), 1);
}

TEST_F(ProfileTest, AFailedInitialisationOrRegistrationLeavesTheProfileStopped) {
    profile.initializeResult = 10106;
    EXPECT_EQ(profile.start(&service), 10106);
    EXPECT_EQ(profile.getState(), kProfileStopped);
    EXPECT_EQ(profile.registered.load(), 0);
    EXPECT_EQ(profile.cleanedUp.load(), 0);
    profile.initializeResult = 0;
    profile.registerResult = 10101;
    EXPECT_EQ(profile.start(&service), 10101);
    EXPECT_EQ(profile.getState(), kProfileStopped);
    EXPECT_EQ(profile.cleanedUp.load(), 1) << "cleaned up after the failed registration";
    profile.registerResult = 0;
    start();
}

TEST_F(ProfileTest, ConnectAnswers) {
    EXPECT_EQ(profile.connect(&a), kServiceNotStarted);
    start();
    EXPECT_EQ(profile.disconnect(&a), kServiceDeviceNotConnected);
    EXPECT_EQ(profile.connect(&a), 0);
    EXPECT_EQ(profile.connect(&a), 0) << "already under way";
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&a});
    service.drain();
    EXPECT_EQ(sink.reports(), (std::vector<Report>{{"started", &a, kMask, kKind, 0, 0}})) << "reported once";
}

TEST_F(ProfileTest, AStackRefusalIsReportedAsAFailedConnection) {
    start();
    profile.connectResult = 10402;
    EXPECT_EQ(profile.connect(&a), 10402);
    service.drain();
    EXPECT_EQ(sink.reports(), (std::vector<Report>{{"started", &a, kMask, kKind, 0, 0},
                                                   {"result", &a, kMask, kKind, 10402, 0}}));
    EXPECT_FALSE(profile.isConnected(&a));
    profile.connectResult = 0;
    EXPECT_EQ(profile.connect(&a), 0) << "no longer counted as connecting";
}

TEST_F(ProfileTest, ConnectingAConnectedDeviceReportsAFreshSuccess) {
    start();
    connected(&a);
    sink.clear();
    EXPECT_EQ(profile.connect(&a), 0);
    service.drain();
    EXPECT_EQ(profile.connectCalls().size(), 1u) << "the stack is not asked again";
    EXPECT_EQ(sink.reports(), (std::vector<Report>{{"started", &a, kMask, kKind, 0, 0},
                                                   {"result", &a, kMask, kKind, 0, 0}}));
    EXPECT_EQ(profile.getConnectedCount(), 1u);
}

TEST_F(ProfileTest, ADeviceThatGoesWhileConnectingGivesAConnectionResultOf305) {
    start();
    ASSERT_EQ(profile.connect(&a), 0);
    profile.reportDisconnected(&a, 708);
    service.drain();
    EXPECT_EQ(results(), (std::vector<Report>{{"result", &a, kMask, kKind, kServiceConnectionEnded, 0}}));
    EXPECT_TRUE(sink.reportsOf("disconnected").empty());
}

TEST_F(ProfileTest, DisconnectionReasonsAreMappedIntoTheClientStatusSpace) {
    struct Case {
        int32_t reason;
        int32_t mapped;
    };
    start();
    for (const Case& k : {Case{0, 0}, Case{721, 10721}, Case{112, 307}, Case{706, 151}}) {
        sink.clear();
        connected(&a);
        ASSERT_EQ(profile.disconnect(&a), 0);
        profile.reportDisconnected(&a, k.reason);
        service.drain();
        EXPECT_EQ(sink.reportsOf("disconnected"),
                  (std::vector<Report>{{"disconnected", &a, kMask, kKind, 0, k.mapped}}))
            << k.reason;
    }
}

TEST_F(ProfileTest, AFailedDisconnectionChangesNothing) {
    start();
    connected(&a);
    ASSERT_EQ(profile.disconnect(&a), 0);
    profile.reportDisconnected(&a, 0, true);
    service.drain();
    EXPECT_TRUE(profile.isConnected(&a));
    EXPECT_TRUE(sink.reportsOf("disconnected").empty());
    EXPECT_EQ(profile.disconnect(&a), 0) << "still disconnecting";
    EXPECT_EQ(profile.disconnectCalls().size(), 1u);
}

// A profile may find from its own disconnection request that the device is
// gone already and report it so at once; the device is then neither left
// disconnecting (where the next disconnect would never reach the stack) nor
// kept attached through a stop (which would restart the daemon).
TEST_F(ProfileTest, ADeviceReportedGoneByItsOwnDisconnectionRequestIsNotLeftDisconnecting) {
    struct Case {
        const char* what;
        bool all;
    };
    for (const Case& k : {Case{"disconnect", false}, Case{"disconnectAll", true}}) {
        SCOPED_TRACE(k.what);
        TestProfile p{kKind, 1};
        TestService s{kMask, "A2DPTestService"};
        s.registerProfile(&p);
        ASSERT_EQ(p.start(&s), 0);
        p.connectIncoming(&a);
        s.drain();
        sink.clear();
        p.goneAtOnceReason = 122;
        if (k.all)
            EXPECT_TRUE(p.disconnectAll());
        else
            EXPECT_EQ(p.disconnect(&a), 0);
        s.drain();
        EXPECT_FALSE(p.isConnected(&a));
        EXPECT_EQ(sink.reports(), (std::vector<Report>{{"disconnected", &a, kMask, kKind, 0,
                                                         MapStackStatus(ZB_STATUS(122), 10000)}}))
            << "gone, and no disconnection started after it";

        // Connected again, the next request reaches the stack.
        p.goneAtOnceReason = 0;
        p.connectIncoming(&a);
        EXPECT_EQ(p.disconnect(&a), 0);
        EXPECT_EQ(p.disconnectCalls().size(), 2u);
        p.reportDisconnected(&a);
        s.drain();

        bool restarted = false;
        StateDump::setExitHandlerForTesting([&](int status) {
            restarted = true;
            throw status; // stands in for the end of the process
        });
        EXPECT_NO_THROW(EXPECT_EQ(p.stop(), 0));
        StateDump::setExitHandlerForTesting(nullptr);
        EXPECT_FALSE(restarted);
        EXPECT_EQ(p.deregistered.load(), 1);
        s.drain();
    }
}

TEST_F(ProfileTest, DisconnectAllSkipsDevicesAlreadyDisconnecting) {
    TestProfile wide{kProfileKindGatt, 12};
    service.registerProfile(&wide);
    ASSERT_EQ(wide.start(&service), 0);
    EXPECT_FALSE(wide.disconnectAll());
    for (Device* d : {&a, &b, &c}) wide.connectIncoming(d);
    EXPECT_EQ(wide.getConnectedDevices(), (std::vector<Device*>{&a, &b, &c}));
    ASSERT_EQ(wide.disconnect(&b), 0);
    EXPECT_TRUE(wide.disconnectAll());
    EXPECT_EQ(wide.disconnectCalls(), (std::vector<Device*>{&b, &a, &c}));
    for (Device* d : {&a, &b, &c}) wide.reportDisconnected(d);
    service.drain();
    EXPECT_FALSE(wide.hasConnectedDevices());
    EXPECT_EQ(wide.getFirstConnectedDevice(), nullptr);
}

TEST_F(ProfileTest, IncomingConnectionsAreRefusedUnlessTheProfileCanTakeThem) {
    EXPECT_FALSE(profile.acceptIncoming(&a)) << "not started";
    start();
    EXPECT_FALSE(profile.acceptIncoming(nullptr)) << "no device";
    power = kPowerStateOff;
    EXPECT_FALSE(profile.acceptIncoming(&a)) << "power off";
    power = kPowerStateOn;
    EXPECT_TRUE(profile.acceptIncoming(&a));
    profile.connectIncoming(&a);
    EXPECT_FALSE(profile.acceptIncoming(&b)) << "full at its maximum of one";
}

TEST_F(ProfileTest, StopWithoutDevicesDeregistersAtOnceWithoutTellingTheService) {
    EXPECT_EQ(profile.stop(), 0) << "not started";
    start();
    EXPECT_EQ(profile.stop(), 0);
    EXPECT_EQ(profile.getState(), kProfileStopped);
    EXPECT_EQ(profile.deregistered.load(), 1);
    EXPECT_EQ(profile.cleanedUp.load(), 1);
    service.drain();
    EXPECT_TRUE(sink.reportsOf("stopped").empty());
    start(); // and it can start again
}

TEST_F(ProfileTest, StopWaitsForAConnectedDeviceAndFinishesOnItsDisconnection) {
    ASSERT_EQ(service.start(), 0);
    connected(&a);
    ASSERT_EQ(service.stop(), kServiceStopPending);
    EXPECT_EQ(profile.getState(), kProfileStopping);
    EXPECT_EQ(profile.disconnectCalls(), std::vector<Device*>{&a});
    EXPECT_EQ(profile.connect(&b), kServiceNotStarted) << "no connections while stopping";
    EXPECT_EQ(profile.deregistered.load(), 0);
    profile.reportDisconnected(&a);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return profile.getState() == kProfileStopped; }));
    EXPECT_EQ(profile.deregistered.load(), 1);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !service.isStarted(); }));
    EXPECT_EQ(sink.reportsOf("stopped").size(), 1u) << "the service was told";
}

TEST_F(ProfileTest, ADeviceThatConnectsWhileTheProfileStopsIsDisconnectedAtOnce) {
    ASSERT_EQ(service.start(), 0);
    ASSERT_EQ(profile.connect(&a), 0);
    ASSERT_EQ(service.stop(), kServiceStopPending);
    EXPECT_TRUE(profile.disconnectCalls().empty()) << "still connecting";
    profile.reportConnected(&a, 0);
    service.drain();
    EXPECT_EQ(profile.disconnectCalls(), std::vector<Device*>{&a});
    EXPECT_EQ(profile.getState(), kProfileStopping);
    profile.reportDisconnected(&a);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return profile.getState() == kProfileStopped; }));
    service.drain();
}

TEST_F(ProfileTest, ADeviceWhoseConnectionFailsWhileTheProfileStopsLetsTheStopFinish) {
    ASSERT_EQ(service.start(), 0);
    ASSERT_EQ(profile.connect(&a), 0);
    ASSERT_EQ(service.stop(), kServiceStopPending);
    profile.reportConnected(&a, 10704);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return profile.getState() == kProfileStopped; }));
    EXPECT_TRUE(profile.disconnectCalls().empty());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !service.isStarted(); }));
}

TEST_F(ProfileTest, AStopThatCannotCompleteRestartsTheDaemon) {
    struct Case {
        const char* what;
        bool deviceStuck; // connected, and its disconnection fails
        int32_t deregisterResult;
        int32_t cleanupResult;
        int reason;
    };
    for (const Case& k : {Case{"disconnection refused", true, 0, 0, kRestartProfileStillAttached},
                          Case{"deregistration failed", false, 10103, 0, kRestartProfileDeregisterFailed},
                          Case{"clean-up failed", false, 0, 10103, kRestartProfileCleanupFailed}}) {
        SCOPED_TRACE(k.what);
        TestProfile p{kKind, 1};
        TestService s{kMask, "A2DPTestService"};
        s.registerProfile(&p);
        ASSERT_EQ(p.start(&s), 0);
        if (k.deviceStuck) {
            p.connectIncoming(&a);
            p.disconnectResult = 10402;
        }
        p.deregisterResult = k.deregisterResult;
        p.cleanupResult = k.cleanupResult;
        tessel::testing::FileMark log(tessel::log::logFilePath());
        int exitStatus = -1;
        StateDump::setExitHandlerForTesting([&](int status) {
            exitStatus = status;
            throw status; // stands in for the end of the process
        });
        EXPECT_THROW(p.stop(), int);
        StateDump::setExitHandlerForTesting(nullptr);
        EXPECT_EQ(exitStatus, 0) << "a restart, not an abort";
        EXPECT_TRUE(log.has("restarting { build: release, reason: " + std::to_string(k.reason) + ",")) << log.text();
        s.drain();
    }
}

TEST_F(ProfileTest, HandlesAreKeptPerDeviceAndForgottenWhenTheDeviceGoes) {
    start();
    EXPECT_EQ(profile.getDeviceHandle(nullptr), 0u);
    EXPECT_EQ(profile.getDeviceForHandle(0), nullptr);
    {
        StackLockGuard stack;
        profile.setDeviceHandle(&a, 7);
    }
    connected(&a);
    StackLockGuard stack;
    EXPECT_EQ(profile.getDeviceHandle(&a), 7u);
    EXPECT_EQ(profile.getDeviceHandle(nullptr), 7u) << "the only connection";
    EXPECT_EQ(profile.getDeviceForHandle(0), &a);
    EXPECT_EQ(profile.getDeviceForHandle(7), &a);
    EXPECT_EQ(profile.getDeviceForHandle(8), nullptr);
    profile.setDeviceHandle(&a, 9);
    EXPECT_EQ(profile.getDeviceHandle(&a), 9u) << "replaced";
    EXPECT_EQ(profile.getDeviceHandle(&b), 0u);
    profile.setDeviceHandle(&b, 3);
    stack.unlock();
    profile.connect(&b); // full, but the profile itself does not judge that
    profile.reportConnected(&b, 10704);
    profile.reportDisconnected(&a);
    stack.lock();
    EXPECT_EQ(profile.getDeviceHandle(&a), 0u);
    EXPECT_EQ(profile.getDeviceHandle(&b), 0u) << "a failed connection forgets its handle";
    EXPECT_EQ(profile.getDeviceHandle(nullptr), 0u);
}

} // namespace
} // namespace kelp
