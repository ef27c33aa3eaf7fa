// The Service base: its connection request queue (queueing, duplicates,
// cancelling, making room in a full profile), the rules on connection
// results, start and stop, and the reports that reach the service manager.
#include "bluetooth/server/services/tests/service_test_support.h"

#include <future>

#include "platform/log/log.h"

namespace kelp {
namespace {

using testing::Report;
using testing::TestProfile;
using testing::TestService;

// The service's bit in a device's support state. connect looks up the device's support under the
// service's own mask, so the fixture has to set the devices' support with this same value.
constexpr int32_t kMask = 0x1;
constexpr int32_t kKind = kProfileKindHandsfreeGateway;

// Runs one service over one profile. The profile is declared before the service, so the service is
// destroyed first, while the profile it holds a pointer to still exists.
class ServiceTest : public testing::ServiceTestBase {
protected:
    // The base goes first, so that the recording sink and the power source are in place before the
    // service can use them. Starting is left to each case, since some check the answers of a
    // service that is not started.
    void SetUp() override {
        ServiceTestBase::SetUp();
        service.registerProfile(&profile);
        for (Device* d : {&a, &b, &c}) model.supports(d, kMask);
        // Pairing matters because TestService requires it by default: a device that connects
        // unpaired is disconnected again, which would add calls to disconnectCalls.
        model.pair(&a);
        model.pair(&b);
        model.pair(&c);
    }
    // The queue is drained while the sink, the power source and the pairings are still installed,
    // so that tasks left by a case do not run after the base has removed them.
    void TearDown() override {
        service.drain();
        ServiceTestBase::TearDown();
    }

    // A failed ASSERT returns from this helper alone; the case that called it goes on.
    void start() { ASSERT_EQ(service.start(), 0); }
    // An outgoing connection that the stack completes with `result`.
    void connectAndComplete(Device* d, int32_t result = 0) {
        // Expects 0, so the device must become the head of the queue; behind another request the
        // answer would be kServiceRequestQueued. The first drain runs the task that calls
        // connectDevice, the second handles the result the profile reports.
        ASSERT_EQ(service.connect(d), 0);
        service.drain();
        profile.reportConnected(d, result);
        service.drain();
    }
    // The devices from head to tail. The head stays listed while its connection is in progress, so
    // an empty result means that nothing is waiting and nothing is being connected.
    std::vector<Device*> queuedDevices() {
        std::vector<Device*> out;
        for (const auto& r : service.queuedRequests()) out.push_back(r.device);
        return out;
    }

    // With room for one device, a single connection fills the profile, which the cases on making
    // room depend on.
    TestProfile profile{kKind, 1};
    TestService service{kMask};
};

TEST_F(ServiceTest, ConnectAnswersForTheServiceAndTheDeviceBeforeQueueing) {
    Device* unsupported = &c;
    // Replaces the Supported state set in SetUp. Likely is not enough for connect, which refuses
    // this device although it is paired.
    model.supports(unsupported, kMask, kServiceSupportLikely);
    // b is supported and paired, so its refusal can come from isAvailableOnDevice alone.
    service.unavailable = &b;
    EXPECT_EQ(service.connect(&a), kServiceNotStarted) << "not started";
    start();
    EXPECT_EQ(service.connect(unsupported), kServiceNotSupportedByDevice) << "only Supported counts";
    EXPECT_EQ(service.connect(&b), kServiceNotAvailableOnDevice);
    EXPECT_TRUE(service.queuedRequests().empty());
    EXPECT_TRUE(profile.connectCalls().empty());
}

TEST_F(ServiceTest, ASecondRequestForTheSameDeviceIsADuplicateAndOneStaysQueued) {
    start();
    EXPECT_EQ(service.connect(&a), 0);
    EXPECT_EQ(service.connect(&a), kServiceDuplicateRequest);
    EXPECT_EQ(queuedDevices(), std::vector<Device*>{&a});
    service.drain();
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&a}) << "one connection for both calls";
    // connectDevice has been called but the stack has reported no result, so the request is still
    // in the queue. The result is what removes it.
    EXPECT_TRUE(service.hasQueuedConnection(&a));
    EXPECT_FALSE(service.hasQueuedConnection(&b));
}

TEST_F(ServiceTest, ARequestBehindAnotherIsQueuedAndHandledAfterTheFirstResult) {
    // Room for two, so that b waits because requests are handled one at a time and not because the
    // profile is full.
    TestProfile wide{kKind, 2};
    TestService two{kMask, "TwoService"};
    two.registerProfile(&wide);
    ASSERT_EQ(two.start(), 0);
    EXPECT_EQ(two.connect(&a), 0);
    // Also an acceptance: 0 means the request went to the head of the queue, kServiceRequestQueued
    // that another one is ahead of it.
    EXPECT_EQ(two.connect(&b), kServiceRequestQueued);
    two.drain();
    EXPECT_EQ(wide.connectCalls(), std::vector<Device*>{&a}) << "one at a time";
    const auto queued = two.queuedRequests();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].state, Service::kRequestInProgress);
    EXPECT_EQ(queued[0].profile, &wide);
    EXPECT_EQ(queued[0].serviceMask, kMask);
    EXPECT_EQ(queued[1].state, Service::kRequestWaiting);

    // The result takes a's request off the head and starts b's, so the queue goes from two entries
    // to one without another call to connect.
    wide.reportConnected(&a, 0);
    two.drain();
    EXPECT_EQ(wide.connectCalls(), (std::vector<Device*>{&a, &b}));
    ASSERT_EQ(two.queuedRequests().size(), 1u);
    EXPECT_EQ(two.queuedRequests()[0].device, &b);
    wide.reportConnected(&b, 0);
    two.drain();
    EXPECT_TRUE(two.queuedRequests().empty());
    EXPECT_TRUE(two.isConnected(&a));
    EXPECT_TRUE(two.isConnected(&b));
    // Both devices are still connected, so the stop is pending until each is reported gone. That
    // has to happen before the local service and profile are destroyed.
    EXPECT_EQ(two.stop(), kServiceStopPending);
    wide.reportDisconnected(&a);
    wide.reportDisconnected(&b);
    two.drain();
}

TEST_F(ServiceTest, AFailedConnectionAlsoMovesTheQueueOn) {
    start();
    EXPECT_EQ(service.connect(&a), 0);
    EXPECT_EQ(service.connect(&b), kServiceRequestQueued);
    service.drain();
    // A non-zero result is a failure. It ends a's request just as a success would, so b is
    // connected next.
    profile.reportConnected(&a, 10704);
    service.drain();
    EXPECT_EQ(profile.connectCalls(), (std::vector<Device*>{&a, &b}));
    // The failure code reaches the manager unchanged. b is still connecting and has no result yet,
    // hence a single report.
    EXPECT_EQ(sink.reportsOf("result"), (std::vector<Report>{{"result", &a, kMask, kKind, 10704, 0}}));
}

TEST_F(ServiceTest, AServiceWhoseProfilesAllDeclineAnswersOneAndKeepsNoRequest) {
    // canConnectOutgoing now answers false. With no other profile to ask, connect fails in the
    // call itself, before a request is stored.
    profile.outgoing = false;
    start();
    EXPECT_EQ(service.connect(&a), kServiceFailed);
    EXPECT_TRUE(service.queuedRequests().empty());
    service.drain();
    EXPECT_TRUE(profile.connectCalls().empty());
}

TEST_F(ServiceTest, TheFirstProfileThatCanConnectTakesTheRequest) {
    // Registered first and therefore asked first, but it declines outgoing connections, so the
    // request passes to the second profile.
    TestProfile serverOnly{kProfileKindPbapServer, 1};
    serverOnly.outgoing = false;
    TestProfile second{kProfileKindA2dpSource, 1};
    TestService two{kMask, "TwoProfiles"};
    two.registerProfile(&serverOnly);
    two.registerProfile(&second);
    two.registerProfile(&second); // registered once
    EXPECT_EQ(two.profiles().size(), 2u);
    ASSERT_EQ(two.start(), 0);
    EXPECT_EQ(two.connect(&a), 0);
    two.drain();
    EXPECT_TRUE(serverOnly.connectCalls().empty());
    EXPECT_EQ(second.connectCalls(), std::vector<Device*>{&a});
    second.reportConnected(&a, 0);
    two.drain();
    EXPECT_EQ(two.getConnectedDevice(), &a);
    EXPECT_EQ(two.stop(), kServiceStopPending);
    second.reportDisconnected(&a);
    two.drain();
}

TEST_F(ServiceTest, DisconnectCancelsAQueuedRequestWithoutTouchingTheProfiles) {
    start();
    EXPECT_EQ(service.connect(&a), 0);
    EXPECT_EQ(service.connect(&b), kServiceRequestQueued);
    // b's request is still waiting, so removing it is the whole disconnection and the answer is 0.
    // a's request, already at the head, is left alone.
    EXPECT_EQ(service.disconnect(&b), 0);
    EXPECT_EQ(queuedDevices(), std::vector<Device*>{&a});
    service.drain();
    EXPECT_TRUE(profile.disconnectCalls().empty());
    // Completing a moves the queue on, which is when b would be connected if its request were
    // still there.
    profile.reportConnected(&a, 0);
    service.drain();
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&a}) << "the cancelled request is not connected";
}

TEST_F(ServiceTest, CancellingTheHeadBeforeItsConnectionRunsMovesTheQueueOn) {
    start();
    // Hold the work queue so that a's connection task has not run when a
    // is cancelled.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Bounded, so that a case that stops early does not hold the queue.
    service.dispatch([opened] { opened.wait_for(std::chrono::seconds(30)); });
    // Answers 0 although the work queue is held: connect stores the request and posts the
    // connection as a task, without waiting for it.
    ASSERT_EQ(service.connect(&a), 0);
    ASSERT_EQ(service.connect(&b), kServiceRequestQueued);
    // connectDevice has not been called for a, so no result will arrive to move the queue on.
    // Cancelling the head must therefore start the next request itself.
    EXPECT_EQ(service.disconnect(&a), 0);
    gate.set_value();
    service.drain();
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&b}) << "b is not left waiting behind nothing";
}

TEST_F(ServiceTest, DisconnectAnswers) {
    EXPECT_EQ(service.disconnect(&a), kServiceNotStarted);
    start();
    // The device has neither a queued request to cancel nor a connection to close, which is a
    // failure rather than a success with nothing to do.
    EXPECT_EQ(service.disconnect(&a), kServiceFailed) << "connected to no profile";
    connectAndComplete(&a);
    EXPECT_EQ(service.disconnect(&a), 0);
    EXPECT_EQ(profile.disconnectCalls(), std::vector<Device*>{&a});
    // Until the stack reports the device gone, a repeated disconnect answers 0 without asking the
    // profile again, so the call count stays at one.
    EXPECT_EQ(service.disconnect(&a), 0) << "already under way";
    EXPECT_EQ(profile.disconnectCalls().size(), 1u);
    profile.reportDisconnected(&a);
    service.drain();
    EXPECT_EQ(service.disconnect(&a), kServiceFailed);
}

TEST_F(ServiceTest, AProfileErrorPassesThroughDisconnect) {
    start();
    connectAndComplete(&a);
    profile.disconnectResult = 10402;
    // The profile's code is returned as it is, and the device still counts as connected because no
    // disconnection was reported.
    EXPECT_EQ(service.disconnect(&a), 10402);
    EXPECT_TRUE(service.isConnected(&a));
    profile.disconnectResult = 0;
}

TEST_F(ServiceTest, AFullProfileDisconnectsItsDeviceFirstAndConnectsOnceItHasGone) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    start();
    connectAndComplete(&a);
    // The profile holds one device of at most one, so b would be the second. The request is
    // accepted with 0 and a is asked to leave first.
    EXPECT_EQ(service.connect(&b), 0);
    service.drain();
    EXPECT_EQ(profile.disconnectCalls(), std::vector<Device*>{&a});
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&a}) << "b waits for room";
    ASSERT_EQ(service.queuedRequests().size(), 1u);
    // A state of its own: the request is at the head, but connectDevice has not been called for
    // it. It resumes on a disconnection, not on a connection result.
    EXPECT_EQ(service.queuedRequests()[0].state, Service::kRequestWaitingForRoom);
    EXPECT_TRUE(log.has("TestService connection would exceed maximum allowed connections (1) - disconnecting device"));

    // a's departure frees the only place, and handling it on the service's queue starts the
    // connection b was waiting for.
    profile.reportDisconnected(&a, 0);
    service.drain();
    EXPECT_EQ(profile.connectCalls(), (std::vector<Device*>{&a, &b}));
    EXPECT_TRUE(log.has("TestService had a queued connection pending this disconnection"));
}

TEST_F(ServiceTest, AFullProfileIsNotEmptiedForADeviceTheServiceHasConnectedElsewhere) {
    // A second profile of the same service, on which b connects while a fills the first one.
    TestProfile other{kProfileKindAvrcpTarget, 1};
    TestService two{kMask, "TwoProfiles"};
    two.registerProfile(&profile);
    two.registerProfile(&other);
    ASSERT_EQ(two.start(), 0);
    profile.connectIncoming(&a);
    other.connectIncoming(&b);
    two.drain();
    // The first profile can connect and takes the request although it is full. Since b is already
    // connected through the other profile, a is not disconnected to make room and connectDevice is
    // called right away.
    EXPECT_EQ(two.connect(&b), 0);
    two.drain();
    EXPECT_TRUE(profile.disconnectCalls().empty()) << "a stays";
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&b});
    profile.reportConnected(&b, 0);
    two.drain();
    EXPECT_EQ(two.stop(), kServiceStopPending);
    // The first profile ends up with both devices and the other one with b, so three reports are
    // needed before the stop can complete.
    for (Device* d : {&a, &b}) profile.reportDisconnected(d);
    other.reportDisconnected(&b);
    two.drain();
}

TEST_F(ServiceTest, AConnectionOfADeviceNoLongerPairedIsUndoneWhenTheServiceRequiresPairing) {
    struct Case {
        bool requiresPairing;
        bool paired;
        bool disconnected;
    };
    uint8_t last = 0x10; // a device of its own per case: pairing outlives the Device object
    // The connection is undone in the first case alone, where pairing is required and missing. An
    // unpaired device stays connected when the service does not require pairing.
    for (const Case& k : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "requiresPairing=" << k.requiresPairing << " paired=" << k.paired);
        TestProfile p{kKind, 1};
        TestService s{kMask};
        s.registerProfile(&p);
        s.pairingRequired = k.requiresPairing;
        Device d{BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, last++}};
        model.supports(&d, kMask);
        if (k.paired) model.pair(&d);
        ASSERT_EQ(s.start(), 0);
        ASSERT_EQ(s.connect(&d), 0);
        s.drain();
        p.reportConnected(&d, 0);
        s.drain();
        EXPECT_EQ(p.disconnectCalls().size(), k.disconnected ? 1u : 0u);
        EXPECT_EQ(d.getServiceSupport(kMask), kServiceSupportSupported) << "a connection proves support";
        // Pending in the first case too: the disconnection has been asked for, but the device is
        // not gone until the stack reports it.
        EXPECT_EQ(s.stop(), kServiceStopPending);
        p.reportDisconnected(&d);
        s.drain();
        EXPECT_FALSE(s.isStarted());
    }
}

// A device that connects the service proves the service supported, so its
// later reconnections ask for it; a failed attempt proves nothing.
TEST_F(ServiceTest, AnIncomingConnectionMarksTheServiceSupportedByTheDevice) {
    start();
    Device unknown{BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x20}};
    ASSERT_EQ(unknown.getServiceSupport(kMask), kServiceSupportUnknown);
    profile.reportConnectionStarted(&unknown, true);
    // A failed incoming attempt leaves the support state Unknown; the successful one below changes
    // it to Supported.
    profile.reportConnected(&unknown, 10704);
    service.drain();
    EXPECT_EQ(unknown.getServiceSupport(kMask), kServiceSupportUnknown);
    profile.connectIncoming(&unknown);
    service.drain();
    EXPECT_EQ(unknown.getServiceSupport(kMask), kServiceSupportSupported);
}

TEST_F(ServiceTest, ProfileEventsReachTheServiceManagerInOrder) {
    start();
    profile.reportConnectionStarted(&a, true);
    profile.reportConnected(&a, 0);
    profile.reportEvent(&a, 201, 7);
    profile.reportDisconnectionStarted(&a);
    // The stack's reason reaches the manager with 10000 added, so 721 is reported as 10721. The
    // connection result and the event's two values are passed on unchanged.
    profile.reportDisconnected(&a, 721);
    service.drain();
    // Events carry no profile kind, so theirs is recorded as 0. In the started report, the 1 marks
    // the connection as incoming.
    EXPECT_EQ(sink.reports(), (std::vector<Report>{
                                  {"started", &a, kMask, kKind, 1, 0},
                                  {"result", &a, kMask, kKind, 0, 0},
                                  {"event", &a, kMask, 0, 201, 7},
                                  {"disconnecting", &a, kMask, kKind, 0, 0},
                                  {"disconnected", &a, kMask, kKind, 0, 10721},
                              }));
}

TEST_F(ServiceTest, AnIncomingConnectionIsRefusedWhileAnOutgoingOneIsQueued) {
    start();
    EXPECT_TRUE(service.shouldAcceptIncoming(&b, kKind));
    ASSERT_EQ(service.connect(&a), 0);
    // The refusal concerns b although the queued request is for a: a request for one device holds
    // off incoming connections from others. The profile's own check gives the same answer.
    EXPECT_FALSE(service.shouldAcceptIncoming(&b, kKind));
    EXPECT_FALSE(profile.acceptIncoming(&b));
    service.drain();
    // A failure empties the queue without taking the profile's only place, so incoming connections
    // are accepted again.
    profile.reportConnected(&a, 10704);
    service.drain();
    EXPECT_TRUE(service.shouldAcceptIncoming(&b, kKind));
}

TEST_F(ServiceTest, QueriesAnswerOnlyWhileStarted) {
    EXPECT_FALSE(service.isAnyDeviceConnected());
    EXPECT_EQ(service.getConnectedDevice(), nullptr);
    EXPECT_FALSE(service.disconnectAll());
    start();
    // The return value tells whether there was anything to disconnect, so a started service with
    // no devices also answers false.
    EXPECT_FALSE(service.disconnectAll()) << "nothing connected";
    profile.connectIncoming(&a);
    service.drain();
    EXPECT_TRUE(service.isAnyDeviceConnected());
    EXPECT_TRUE(service.isConnected(&a));
    EXPECT_FALSE(service.isConnected(&b));
    EXPECT_EQ(service.getConnectedDevice(), &a);
    EXPECT_TRUE(service.disconnectAll());
    EXPECT_EQ(profile.disconnectCalls(), std::vector<Device*>{&a});
    profile.reportDisconnected(&a);
    service.drain();
    EXPECT_FALSE(service.isAnyDeviceConnected());
}

// The outputs start at values that differ from the expected answers or must survive the call, so
// both a write and the lack of one show: supported goes from true to false and length from 9 to 0,
// while flags and value stay as they were.
TEST_F(ServiceTest, TheBaseAnswersOfTheOptionalOperations) {
    bool supported = true;
    uint32_t flags = 0x10;
    service.checkDeviceSupport(&a, &supported, &flags);
    EXPECT_FALSE(supported);
    EXPECT_EQ(flags, 0x10u) << "flags untouched";
    uint8_t eir[256] = {};
    uint16_t length = 9;
    service.getEirData(eir, &length);
    EXPECT_EQ(length, 0);
    uint16_t value = 3;
    EXPECT_EQ(service.setDeviceSetting(&a, "k", "v"), kServiceNotSupported);
    EXPECT_EQ(service.getDeviceSetting(&a, "k", &value), kServiceNotSupported);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(service.getPortName(&a), "");
    EXPECT_EQ(service.getName(), "TestService");
    EXPECT_TRUE(service.canSystemSleep());
    EXPECT_TRUE(service.requiresPairing());
    EXPECT_EQ(service.getQueue()->label(), std::string("TestService")) << "the queue is named after the service";
}

TEST_F(ServiceTest, StartingTwiceStartsTheProfilesOnce) {
    start();
    // A second start answers 0 like the first but does not register the profile with the stack
    // again.
    EXPECT_EQ(service.start(), 0);
    EXPECT_EQ(profile.registered.load(), 1);
    EXPECT_TRUE(service.isStarted());
}

TEST_F(ServiceTest, AProfileThatFailsToStartFailsTheStartButLeavesTheServiceMarkedStarted) {
    TestProfile failing{kProfileKindA2dpSource, 1};
    failing.registerResult = 10101;
    TestProfile after{kProfileKindAvrcpTarget, 1};
    TestService s{kMask};
    s.registerProfile(&failing);
    s.registerProfile(&after);
    // Profiles are started in the order they were registered. The first error ends the loop and is
    // returned as it is, yet the service counts as started afterwards.
    EXPECT_EQ(s.start(), 10101);
    EXPECT_TRUE(s.isStarted());
    EXPECT_EQ(after.registered.load(), 0) << "the profiles after it are not started";
}

TEST_F(ServiceTest, AStopWithoutDevicesCompletesAtOnce) {
    start();
    EXPECT_EQ(service.connect(&a), 0);
    service.drain();
    profile.reportConnected(&a, 10704); // nothing connected any more
    service.drain();
    // The failed attempt left no device behind, so the stop completes within the call. The 0 is
    // the only notice the caller gets, as no stopped report follows.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_FALSE(service.isStarted());
    EXPECT_EQ(profile.deregistered.load(), 1);
    EXPECT_TRUE(sink.reportsOf("stopped").empty()) << "a stop that completed at once is not reported";
    EXPECT_EQ(service.stop(), 0) << "already stopped";
}

TEST_F(ServiceTest, AStopWaitsForTheProfilesDevicesAndReportsWhenItCompletes) {
    start();
    connectAndComplete(&a);
    EXPECT_EQ(service.stop(), kServiceStopPending);
    EXPECT_TRUE(service.isStarted());
    EXPECT_EQ(profile.disconnectCalls(), std::vector<Device*>{&a});
    // While the stop waits for a to go, the service still counts as started and connect accepts
    // requests.
    EXPECT_EQ(service.connect(&b), 0) << "still started";
    profile.reportDisconnected(&a);
    // The stop completes some time after the disconnection is reported, so its end is polled for.
    // The stopped report and the deregistration can be checked once isStarted turns false.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !service.isStarted(); }));
    EXPECT_EQ(sink.reportsOf("stopped"), (std::vector<Report>{{"stopped", nullptr, kMask, 0, 0, 0}}));
    EXPECT_EQ(profile.deregistered.load(), 1);
    EXPECT_EQ(profile.getState(), kProfileStopped);
}

TEST_F(ServiceTest, AStopEmptiesTheRequestQueueAndTasksAfterItAreDropped) {
    start();
    ASSERT_EQ(service.connect(&a), 0);
    ASSERT_EQ(service.connect(&b), kServiceRequestQueued);
    service.drain();
    // A connection in progress holds up the stop just as an established one does. The waiting
    // request for b does not; it is discarded at once.
    EXPECT_EQ(service.stop(), kServiceStopPending) << "a is still connecting";
    EXPECT_TRUE(service.queuedRequests().empty());
    profile.reportConnected(&a, 10704); // its failure lets the stop finish
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !service.isStarted(); }));
    EXPECT_EQ(profile.connectCalls(), std::vector<Device*>{&a}) << "b's request went with the stop";

    // Records whether it ran and whether it was deleted. The flags live outside the task because
    // postTask takes ownership, and the object may be gone when they are read.
    struct Probe : Task {
        Probe(bool* ran, bool* deleted) : Task(true), ran_(ran), deleted_(deleted) {}
        ~Probe() override { *deleted_ = true; }
        void run() override { *ran_ = true; }
        bool* ran_;
        bool* deleted_;
    };
    bool ran = false, deleted = false;
    service.postTask(new Probe(&ran, &deleted));
    // Checked without a drain: a task posted after the stop is deleted, without having run, before
    // postTask returns.
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(ran);

    // A restart brings the queue back.
    start();
    ran = deleted = false;
    service.postTask(new Probe(&ran, &deleted));
    // Once restarted, the queue runs the task later instead of dropping it, so the flags are read
    // after a drain.
    service.drain();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(deleted);
}

// ---- Waiting for the services' stops ---------------------------------------

class ServiceStopWaiterTest : public testing::ServiceTestBase {
protected:
    void SetUp() override {
        ServiceTestBase::SetUp();
        for (int i = 0; i < 2; ++i) {
            services[i].registerProfile(&profiles[i]);
            ASSERT_EQ(services[i].start(), 0);
        }
        // Stop reports reach the waiter through the sink. Without this link its pending list would
        // not shrink when a stop completes later.
        sink.waiter = &waiter;
        // Records the restart instead of carrying it out. The mutex is needed because stopAll,
        // which asks for the restart, can run on a thread other than the test's.
        waiter.setRestartForTesting([this](int reason, const std::string& context) {
            std::lock_guard<std::mutex> lock(mu);
            restarts.emplace_back(reason, context);
        });
    }
    void TearDown() override {
        for (auto& s : services) s.drain();
        ServiceTestBase::TearDown();
    }
    std::vector<std::pair<int, std::string>> restartsSeen() {
        std::lock_guard<std::mutex> lock(mu);
        return restarts;
    }

    // One profile per service, so that a device can hold up one stop and not the other.
    TestProfile profiles[2] = {TestProfile{kProfileKindA2dpSource, 1}, TestProfile{kProfileKindAvrcpTarget, 1}};
    // The masks differ because a restart gives the pending service's mask as its reason, which
    // tells the cases which service held things up.
    TestService services[2] = {TestService{0x10, "A2DPTestService"}, TestService{0x8, "RemoteTestService"}};
    ServiceStopWaiter waiter;
    std::mutex mu;
    std::vector<std::pair<int, std::string>> restarts;
};

TEST_F(ServiceStopWaiterTest, ServicesThatStopAtOnceAreNotWaitedFor) {
    std::atomic<int> waits{0};
    // Stands in for the timed wait; false means that the time ran out. Here it counts calls, and
    // none is expected because both stops answer 0 and leave nothing pending.
    waiter.setWaitForTesting([&](Condition&, MutexGuard&, uint64_t) {
        ++waits;
        return false;
    });
    EXPECT_TRUE(waiter.stopAll({&services[0], &services[1]}));
    EXPECT_EQ(waits.load(), 0);
    EXPECT_TRUE(waiter.pending().empty());
    EXPECT_FALSE(services[0].isStarted());
    EXPECT_TRUE(restartsSeen().empty());
}

TEST_F(ServiceStopWaiterTest, AStopThatNeverCompletesRestartsTheDaemonWithTheServicesMask) {
    // The connected device keeps the second service's stop pending, while the first service stops
    // at once.
    profiles[1].connectIncoming(&a);
    services[1].drain();
    std::vector<uint64_t> waits;
    waiter.setWaitForTesting([&](Condition&, MutexGuard&, uint64_t ms) {
        waits.push_back(ms);
        return false; // the time passes without a stop report
    });
    EXPECT_FALSE(waiter.stopAll({&services[0], &services[1]}));
    EXPECT_EQ(waits, std::vector<uint64_t>{10000});
    // The reason is 0x8, the mask of the second service. The first, 0x10, had already stopped and
    // does not appear in it.
    EXPECT_EQ(restartsSeen(), (std::vector<std::pair<int, std::string>>{{0x8, ""}}));
    EXPECT_EQ(waiter.pending(), std::vector<Service*>{&services[1]});
    // The unfinished stop outlives stopAll, so the device is reported gone to let it complete
    // before the fixture is taken down.
    profiles[1].reportDisconnected(&a);
    services[1].drain();
}

TEST_F(ServiceStopWaiterTest, EveryStopReportGivesTheRemainingServicesTheWholeTimeAgain) {
    for (int i = 0; i < 2; ++i) {
        profiles[i].connectIncoming(&a);
        services[i].drain();
    }
    std::vector<uint64_t> waits;
    waiter.setWaitForTesting([&](Condition&, MutexGuard& guard, uint64_t ms) {
        waits.push_back(ms);
        // The first wait goes on to deliver a stop report and answers true; the second answers
        // false, as if the time had run out.
        if (waits.size() > 1) return false;
        // The first service reports its stop within the first period; as a
        // real wait does, the mutex is let go meanwhile.
        guard.unlock();
        profiles[0].reportDisconnected(&a);
        EXPECT_TRUE(tessel::testing::waitFor([&] { return waiter.pending().size() == 1; }));
        // The waiter goes on under this guard after the wait, so the mutex must be held again on
        // return, as with a condition variable.
        guard.lock();
        return true;
    });
    EXPECT_FALSE(waiter.stopAll({&services[0], &services[1]}));
    // The second wait gets the full 10000 again rather than what was left of the first, so the
    // limit applies to each gap between reports and not to the whole stop.
    EXPECT_EQ(waits, (std::vector<uint64_t>{10000, 10000}));
    EXPECT_EQ(restartsSeen(), (std::vector<std::pair<int, std::string>>{{0x8, ""}})) << "the one still pending";
    profiles[1].reportDisconnected(&a);
    services[1].drain();
}

TEST_F(ServiceStopWaiterTest, TheWaitEndsWhenTheLastPendingServiceReportsItsStop) {
    for (int i = 0; i < 2; ++i) {
        profiles[i].connectIncoming(&a);
        services[i].drain();
    }
    // No wait is substituted here, so stopAll really blocks and needs a thread of its own while
    // the test reports the disconnections.
    auto done = std::async(std::launch::async, [&] { return waiter.stopAll({&services[0], &services[1]}); });
    // Both stops must be pending before the devices go. A device reported gone earlier would let
    // its service stop at once, and the wait would not be exercised.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return waiter.pending().size() == 2; }));
    profiles[0].reportDisconnected(&a);
    profiles[1].reportDisconnected(&a);
    // Five seconds is less than the 10000 ms wait, so finishing in time shows that the reports
    // ended the wait and not its timeout.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(waiter.pending().empty());
    EXPECT_FALSE(services[0].isStarted());
    EXPECT_FALSE(services[1].isStarted());
    EXPECT_TRUE(restartsSeen().empty());
}

} // namespace
} // namespace kelp
