// The service manager over test services: the connection request queue
// (merging, queueing behind another device, the SDP step, the fold of the
// services' answers, a device lost while connecting), the fan-out of
// service events to listeners and client sessions, the services' start and
// stop with the stack, and the client calls that reach it.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/audio/handsfree/handsfree_service.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/services/connection_manager.h"
#include "bluetooth/server/services/profile_services.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/server/services/tests/service_test_support.h"

namespace kelp {
namespace {

using testing::TestProfile;
using testing::TestService;

// Each mask is a single bit, so services combine by OR: a request for kHfp | kAvrcp | kA2dp is
// 0x19. The fixture has no service for kAvrcp; it only serves to widen a request's mask.
constexpr uint32_t kHfp = 0x1;
constexpr uint32_t kPbap = 0x2;
constexpr uint32_t kAvrcp = 0x8;
constexpr uint32_t kA2dp = 0x10;
// A profile reports the stack's disconnection reason in the client-facing
// space.
constexpr uint32_t kReason19 = 10019;

// The SDP manager as the connection requests see it.
struct FakeSdp : SdpQueryRunner {
    // Records the call and answers nothing. A request therefore rests at its SDP step until the
    // test itself calls queryComplete on the manager, which lets a test look at the queue while a
    // query is outstanding.
    void startQuery(Device* d, SdpQueryListener* l, bool allow) override {
        std::lock_guard<std::mutex> lock(mu);
        queries.push_back(d);
        listener = l;
        // Entry i of allowFurther belongs to entry i of queries, as both are appended under one
        // lock.
        allowFurther.push_back(allow);
    }
    void allowQueries() override {
        std::lock_guard<std::mutex> lock(mu);
        ++allowed;
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads may
    // still be adding queries.
    std::vector<Device*> started() {
        std::lock_guard<std::mutex> lock(mu);
        return queries;
    }
    std::mutex mu;
    std::vector<Device*> queries;
    std::vector<bool> allowFurther;
    SdpQueryListener* listener = nullptr;
    // Counts the allowQueries calls. The fold test reads it to see that a request which ended let
    // queries through again.
    int allowed = 0;
};

// Devices compare by pointer, so an expected event must name the very fixture object and not an
// equal address. The defaulted equality lets whole vectors be compared, which checks the order and
// the absence of extra events too.
struct Event {
    Device* device;
    uint32_t mask, code, value;
    bool operator==(const Event&) const = default;
};
// Lets gtest print a failed comparison in readable form. The stream is put back to decimal after
// the mask, or the code and value would come out in hex.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{dev=" << e.device << " mask=0x" << std::hex << e.mask << std::dec << " code=" << e.code
              << " value=" << e.value << "}";
}

struct Listener : ServiceEventListener {
    void serviceEvent(Device* d, uint32_t mask, uint32_t code, uint32_t value) override {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back({d, mask, code, value});
    }
    // Hands over what was heard since the last take and starts afresh, so a test can discard the
    // events of its preparation. The clear is needed because a moved-from vector has no guaranteed
    // content.
    std::vector<Event> take() {
        std::lock_guard<std::mutex> lock(mu);
        auto out = std::move(events);
        events.clear();
        return out;
    }
    // Built on take(), so it empties the whole list: events other than connection results are
    // dropped and a later take() will not see them.
    std::vector<Event> results() {
        std::vector<Event> out;
        for (const Event& e : take())
            if (e.code == kServiceEventConnectionResult) out.push_back(e);
        return out;
    }
    std::mutex mu;
    std::vector<Event> events;
};

// What the session-event sink was handed.
struct SessionEvent {
    // The field order matters: recordSessionEvent and the expectations fill this by position, and
    // several neighbouring fields are plain integers that would swap without a compile error.
    BTSession session;
    BTClientAddress callback;
    BTDevice device;
    uint32_t mask, type, code, result;
    BTClientAddress context;
    bool operator==(const SessionEvent&) const = default;
};
// The sink is installed as the address of a plain function, which cannot carry a fixture pointer,
// so its record lives at namespace scope. It outlasts a single test, which is why the fixture's
// TearDown empties it.
std::mutex gSessionMu;
std::vector<SessionEvent> gSessionEvents;
void recordSessionEvent(BTSession s, BTClientAddress cb, BTDevice d, uint32_t mask, uint32_t type, uint32_t code,
                        uint32_t result, BTClientAddress context) {
    std::lock_guard<std::mutex> lock(gSessionMu);
    gSessionEvents.push_back({s, cb, d, mask, type, code, result, context});
}
std::vector<SessionEvent> takeSessionEvents() {
    // Delivers pending callbacks first, and before the lock is taken: recordSessionEvent needs the
    // same mutex, so flushing while holding it would block the delivery.
    CallbackMgr::instance()->flush();
    std::lock_guard<std::mutex> lock(gSessionMu);
    auto out = std::move(gSessionEvents);
    gSessionEvents.clear();
    return out;
}

// A service whose connect answers what the test says.
class FixedService : public TestService {
public:
    FixedService(int32_t mask, std::string name) : TestService(mask, std::move(name)) {}
    // Replaces the test service's own connect: the device is noted and the preset answer returned,
    // with no profile involved. After an answer of 0 no connection result follows by itself, so
    // the manager's request stays open.
    int32_t connect(Device* d) override {
        {
            std::lock_guard<std::mutex> lock(mu);
            asked.push_back(d);
        }
        return answer;
    }
    std::string getPortName(Device*) override { return portName; }
    // Keeps each setting as one "key=value" string with its device, which is null when the
    // caller's handle stands for no device.
    int32_t setDeviceSetting(Device* d, const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mu);
        settings.push_back({d, key + "=" + value});
        return 0;
    }
    void checkDeviceSupport(Device*, bool* supported, uint32_t* flags) override {
        if (supported) *supported = supports;
        // Overwrites the flags instead of adding to them. If a caller's earlier flags survive, it
        // is the manager that merged them.
        if (flags) *flags = supportFlags;
    }
    // The key's value is the key with "=on" after it.
    int32_t getServiceValue(Device* d, const std::string& key, char* value, size_t capacity) override {
        std::lock_guard<std::mutex> lock(mu);
        valueQueries.push_back(d);
        // snprintf cuts the text at capacity and terminates it, so a short buffer is not overrun.
        std::snprintf(value, capacity, "%s=on", key.c_str());
        return 0;
    }
    std::mutex mu;
    std::vector<Device*> asked;
    std::vector<Device*> valueQueries;
    int32_t answer = kServiceNotSupportedByDevice;
    std::string portName;
    std::vector<std::pair<Device*, std::string>> settings;
    bool supports = false;
    uint32_t supportFlags = 0;
};

// Hooks for a manager of a test's own: power on, nothing joined.
ServiceManager::Hooks quietHooks() {
    ServiceManager::Hooks hooks;
    hooks.powerState = [] { return kPowerStateOn; };
    hooks.remoteSupportsSsp = [](Device*) { return true; };
    hooks.joinManagers = [](ServiceManager*, bool) {};
    hooks.joinPowerManagement = [](ServiceManager*, bool) {};
    return hooks;
}

// Three test services, each with one profile, under a manager whose outside effects go to hooks
// that record them. SetUp initializes the manager but does not start it: a test calls start() when
// it wants the stack up, plays the SDP manager through answerSdp and the remote side through the
// profiles' report calls, then uses drain() before it checks anything.
class ServiceManagerTest : public testing::ServiceTestBase {
protected:
    void SetUp() override {
        ServiceTestBase::SetUp();
        hfp.registerProfile(&hfpProfile);
        pbap.registerProfile(&pbapProfile);
        a2dp.registerProfile(&a2dpProfile);
        // All three devices are paired and support every service of the fixture, so a refusal in a
        // test comes from the manager's rules or from what the test set up, not from a missing
        // service.
        for (Device* d : {&a, &b, &c}) {
            model.pair(d);
            for (uint32_t m : {kHfp, kPbap, kA2dp}) model.supports(d, int32_t(m));
        }
        ConnectionManager::Hooks cmHooks;
        cmHooks.setConnectionState = [](int32_t) {};
        cmHooks.setBlacklistMode = [](bool) {};
        // The connection manager is one shared instance, not a member of the fixture. It gets
        // do-nothing hooks and is started here, and TearDown stops it so that the next test starts
        // it anew.
        ConnectionManager::instance()->setHooks(cmHooks);
        ConnectionManager::instance()->stackDidStart();

        ServiceManager::Hooks hooks;
        // Power is read at each call, so a test can change it between two requests.
        hooks.powerState = [this] { return power.load(); };
        hooks.isServiceSupported = [](uint32_t) { return true; };
        hooks.remoteSupportsSsp = [](Device*) { return true; };
        hooks.setCompletedPacketsThreshold = [this](uint8_t n) { record(thresholds, n); };
        hooks.forceDisconnect = [this](Device* d) { record(forced, d); };
        // The pause is noted and not slept, so the tests can check its length without waiting for
        // it.
        hooks.pause = [this](uint64_t ms) { record(pauses, ms); };
        hooks.deviceForAddress = [this](const std::array<uint8_t, 6>& address) -> Device* {
            for (Device* d : {&a, &b, &c})
                if (d->getAddress() == address) return d;
            return nullptr;
        };
        // The fixture's devices are not the device manager's: their session
        // handles are the client calls' own (BTDeviceFromAddress).
        hooks.deviceHandle = [](BTSession session, Device* device) -> uint64_t {
            return device ? FindDeviceHandle(session, device->getAddress().data()) : 0;
        };
        hooks.restart = [this](int reason, const std::string&) { record(restarts, reason); };
        hooks.joinManagers = [](ServiceManager*, bool) {};
        hooks.joinPowerManagement = [](ServiceManager*, bool) {};
        // The manager gets plain pointers to the fixture's services. They stay the fixture's own
        // and must outlive it.
        manager = std::make_unique<ServiceManager>(std::vector<Service*>{&hfp, &pbap, &a2dp}, hooks);
        manager->initialize();
        // The query runner is set on the class and not on this manager, so managers that a test
        // builds for itself use this same FakeSdp.
        ServiceManager::setSdpQueryRunner(&sdp);
        manager->addListener(&listener);
        BTServiceSetEventSink(&recordSessionEvent);
    }
    void TearDown() override {
        // The order counts. Queued work runs while its targets still exist, then the manager shuts
        // down, and only then are the sink and the query runner taken away. The runner points into
        // this fixture, so leaving it set would give the next test a dangling pointer.
        drain();
        manager->shutdown();
        BTServiceSetEventSink(nullptr);
        ServiceManager::setSdpQueryRunner(nullptr);
        ConnectionManager::instance()->stackDidStop();
        // Ended here and not left to the destructor: the hooks write to vectors declared after the
        // manager, and members are destroyed in reverse order, so those vectors would be gone
        // before it.
        manager.reset();
        takeSessionEvents();
        ServiceTestBase::TearDown();
    }

    template <class T, class V>
    void record(std::vector<T>& into, V value) {
        // Hooks may run on the services' or the manager's queues, so the write is locked. The
        // conversion to T stores the uint8_t threshold as an int, which keeps it comparable with
        // plain numbers.
        std::lock_guard<std::mutex> lock(mu);
        into.push_back(T(value));
    }
    // Runs the services' and the manager's queued work, and the root
    // queue's notifications, until nothing is left to run.
    void drain() {
        // One pass is not enough, because work on one queue can post to another: a service's
        // result goes to the manager, whose next step may call a service again. Four rounds cover
        // the chains these tests set off; a longer chain would need more.
        for (int i = 0; i < 4; ++i) {
            for (TestService* s : {&hfp, &pbap, &a2dp}) s->drain(2);
            manager->flushWorkQueue();
            // The empty body does nothing itself. The call is there to wait until the root queue
            // has got through what was queued ahead of it.
            GetRootQueue()->sync([] {});
        }
    }
    void start() { manager->stackDidStart(); }
    // The queue as device and mask pairs, head first, so that a test can check order and merging
    // in one comparison.
    std::vector<std::pair<Device*, uint32_t>> queue() {
        std::vector<std::pair<Device*, uint32_t>> out;
        for (const auto& r : manager->queuedConnections()) out.emplace_back(r.device, uint32_t(r.serviceMask));
        return out;
    }
    // Plays the SDP manager's reply. Status 0 lets the services connect, and another status ends
    // the request with that value as its result.
    void answerSdp(Device* d, int32_t status = 0) {
        manager->queryComplete(d, status);
        drain();
    }

    // Profiles come before the services that they are registered with, so on destruction the
    // services go first and do not outlive their profiles.
    TestProfile hfpProfile{kProfileKindHandsfreeGateway, 1};
    TestProfile pbapProfile{kProfileKindPbapServer, 1};
    TestProfile a2dpProfile{kProfileKindA2dpSource, 1};
    TestService hfp{int32_t(kHfp), "HfpTest"};
    TestService pbap{int32_t(kPbap), "PbapTest"};
    TestService a2dp{int32_t(kA2dp), "A2dpTest"};
    FakeSdp sdp;
    Listener listener;
    std::unique_ptr<ServiceManager> manager;
    std::mutex mu;
    std::vector<int> thresholds, restarts;
    std::vector<uint64_t> pauses;
    std::vector<Device*> forced;
};

// The two calls have different gates. Connecting needs a started manager and power fully on, while
// disconnecting also goes through during a power transition, so that links can still be taken down
// then. A refused request leaves nothing in the queue and starts no query.
TEST_F(ServiceManagerTest, ConnectingIsRefusedWhileNotStartedOrPowerIsNotOn) {
    EXPECT_EQ(manager->connectServices(&a, kHfp), kServiceManagerNotStarted);
    EXPECT_EQ(manager->disconnectServices(&a, kHfp), kServiceManagerNotStarted);
    start();
    power = kPowerStateTransitioning;
    EXPECT_EQ(manager->connectServices(&a, kHfp), kServiceManagerNotStarted) << "connecting needs power on";
    EXPECT_EQ(manager->disconnectServices(&a, kHfp), 0) << "disconnecting only power not off";
    power = kPowerStateOff;
    EXPECT_EQ(manager->disconnectServices(&a, kHfp), kServiceManagerNotStarted);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(sdp.started().empty());
}

// A new request joins a queued one for the same device when their masks share a bit. Here 0x10 and
// 0x19 share 0x10 and become one entry of 0x19; 0x02 shares nothing with 0x19 and gets an entry of
// its own.
TEST_F(ServiceManagerTest, ARequestForAQueuedDeviceIsMergedIntoIt) {
    start();
    ASSERT_EQ(manager->connectServices(&a, kA2dp), 0);
    // The starting event concerns the device as a whole, so it carries the full mask although only
    // A2DP was asked for.
    EXPECT_EQ(listener.take(), (std::vector<Event>{{&a, kServiceMaskAll, kServiceEventConnectionStarting, 0}}));
    EXPECT_EQ(sdp.started(), std::vector<Device*>{&a});
    EXPECT_EQ(sdp.allowFurther, std::vector<bool>{false}) << "the query keeps others out";
    // The device has a connection record from the SDP step on, before any service has been asked
    // to connect.
    const ConnectionManager::Record* r = ConnectionManager::instance()->findRecord(&a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, ConnectionManager::kStateSdp);

    EXPECT_EQ(manager->connectServices(&a, kHfp | kAvrcp | kA2dp), 0);
    EXPECT_EQ(queue(), (std::vector<std::pair<Device*, uint32_t>>{{&a, kHfp | kAvrcp | kA2dp}}));
    EXPECT_EQ(sdp.started().size(), 1u) << "a merge starts nothing";
    EXPECT_EQ(manager->connectServices(&a, kPbap), 0) << "no shared bit: a second request";
    EXPECT_EQ(queue().size(), 2u);
}

// Only the head of the queue is worked on. An SDP answer moves it to its service but does not free
// its place; the connection result does, and a failed SDP query does so at once.
TEST_F(ServiceManagerTest, DevicesWaitTheirTurnAndEachStartsWhenThePreviousOutcomeIsKnown) {
    start();
    for (Device* d : {&a, &b, &c}) ASSERT_EQ(manager->connectServices(d, kHfp), 0);
    EXPECT_EQ(queue().size(), 3u);
    EXPECT_EQ(sdp.started(), std::vector<Device*>{&a});
    listener.take();

    // a: its SDP answer lets the hands-free service connect it.
    answerSdp(&a);
    EXPECT_EQ(hfpProfile.connectCalls(), std::vector<Device*>{&a});
    EXPECT_EQ(sdp.started(), std::vector<Device*>{&a}) << "the head stays until its result";
    // This report, and not the SDP answer, ends a's request. b's query must not appear before it.
    hfpProfile.reportConnected(&a);
    drain();
    EXPECT_EQ(listener.results(), (std::vector<Event>{{&a, kHfp, kServiceEventConnectionResult, 0}}));
    EXPECT_EQ(sdp.started(), (std::vector<Device*>{&a, &b}));
    EXPECT_EQ(manager->getConnectedServices(&a), kHfp);
    EXPECT_TRUE(ConnectionManager::instance()->isDeviceConnected(&a));

    // b: its SDP query fails; c goes next.
    answerSdp(&b, 1204);
    // No service was asked to connect b, so the result comes from the manager itself: it has the
    // full mask, and the SDP status 1204 is passed on as its value.
    EXPECT_EQ(listener.results(), (std::vector<Event>{{&b, kServiceMaskAll, kServiceEventConnectionResult, 1204}}));
    EXPECT_EQ(sdp.started(), (std::vector<Device*>{&a, &b, &c}));
    EXPECT_FALSE(ConnectionManager::instance()->findRecord(&b));
    EXPECT_EQ(queue(), (std::vector<std::pair<Device*, uint32_t>>{{&c, kHfp}}));
}

// The call itself still returns 0, since the request was accepted. The failure comes later as a
// connection result, and neither a queue entry nor a connection record is left behind to block the
// next device.
TEST_F(ServiceManagerTest, WithoutAnSdpManagerTheRequestEndsAsNotReady) {
    ServiceManager::setSdpQueryRunner(nullptr);
    start();
    ASSERT_EQ(manager->connectServices(&a, kHfp), 0);
    drain();
    EXPECT_EQ(listener.results(),
              (std::vector<Event>{{&a, kServiceMaskAll, kServiceEventConnectionResult, uint32_t(kSdpQueriesNotAllowed)}}));
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(hfpProfile.connectCalls().empty());
    EXPECT_FALSE(ConnectionManager::instance()->findRecord(&a));
}

// The services' answers to the SDP step's connect and the one result that
// is reported when no service connects.
struct FoldCase {
    // With reported true the request ends with the given result. With false it stays queued, and
    // the result field is not looked at.
    const char* name;
    int32_t first, second;
    bool reported;
    int32_t result;
};

class ServiceManagerFoldTest : public ServiceManagerTest, public ::testing::WithParamInterface<FoldCase> {};

// Runs the fold on a manager of its own with two fixed services. The mask 0x300 covers 0x100 and
// 0x200, so both are asked, and both must be asked even when the first refuses.
TEST_P(ServiceManagerFoldTest, TheServicesAnswersAreFolded) {
    FixedService one{0x100, "One"}, two{0x200, "Two"};
    one.answer = GetParam().first;
    two.answer = GetParam().second;
    ServiceManager fold({&one, &two}, quietHooks());
    fold.initialize();
    fold.addListener(&listener);
    fold.stackDidStart();
    ASSERT_EQ(fold.connectServices(&a, 0x300), 0);
    listener.take();
    fold.queryComplete(&a, 0);
    fold.flushWorkQueue();
    EXPECT_EQ(one.asked, std::vector<Device*>{&a});
    EXPECT_EQ(two.asked, std::vector<Device*>{&a});
    const auto results = listener.results();
    if (GetParam().reported) {
        EXPECT_EQ(results, (std::vector<Event>{{&a, kServiceMaskAll, kServiceEventConnectionResult,
                                                uint32_t(GetParam().result)}}));
        EXPECT_TRUE(fold.queuedConnections().empty());
        // Ending the request reopens the SDP queries that starting it had closed to others.
        EXPECT_EQ(sdp.allowed, 1);
    } else {
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(fold.queuedConnections().size(), 1u) << "the request waits for the services' results";
    }
    // Shut down while the two services, locals of this test, still exist.
    fold.shutdown();
}

// In these cases a service that connects (0) or has queued the device (303) keeps the request
// waiting, even beside a refusal such as 302. Otherwise the first answer other than 108 is the
// result: 302 with 108 gives 302, and 105 before 302 gives 105. When both say 108 the result is
// 109, not 108.
INSTANTIATE_TEST_SUITE_P(Answers, ServiceManagerFoldTest,
                         ::testing::Values(FoldCase{"NoneSupports", 108, 108, true, 109},
                                           FoldCase{"OneConnects", 108, 0, false, 0},
                                           FoldCase{"OneQueuedByItsService", 303, 108, false, 0},
                                           FoldCase{"DuplicateInItsService", 302, 108, true, 302},
                                           FoldCase{"FirstRefusalWins", 105, 302, true, 105},
                                           FoldCase{"ARefusalAndAConnection", 302, 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The profile reports a disconnection although no connection was ever reported. Listeners must
// still get a connection result, or the request would hold the head of the queue and b would never
// have its turn. The value is the manager's own code, not the reason 8, and the mask is the
// service's, since that service had been asked.
TEST_F(ServiceManagerTest, ADeviceLostWhileConnectingEndsItsRequestWith305) {
    start();
    ASSERT_EQ(manager->connectServices(&a, kHfp), 0);
    ASSERT_EQ(manager->connectServices(&b, kHfp), 0);
    answerSdp(&a);
    ASSERT_EQ(hfpProfile.connectCalls(), std::vector<Device*>{&a});
    listener.take();
    hfpProfile.reportDisconnected(&a, 8);
    drain();
    EXPECT_EQ(listener.results(),
              (std::vector<Event>{{&a, kHfp, kServiceEventConnectionResult, uint32_t(kServiceConnectionEnded)}}));
    EXPECT_FALSE(ConnectionManager::instance()->findRecord(&a));
    EXPECT_EQ(sdp.started(), (std::vector<Device*>{&a, &b})) << "the next device goes";
}

TEST_F(ServiceManagerTest, AnSdpAnswerForARequestThatLeftStartsTheNext) {
    start();
    ASSERT_EQ(manager->connectServices(&a, kHfp), 0);
    ASSERT_EQ(manager->connectServices(&b, kHfp), 0);
    // Nothing is queued for c, so its answer belongs to no request. It must not pass for a's
    // answer: no service connects, and a, still at the head, gets a second query.
    answerSdp(&c);
    EXPECT_EQ(sdp.started(), (std::vector<Device*>{&a, &a})) << "the head is asked again";
    EXPECT_TRUE(hfpProfile.connectCalls().empty());
}

TEST_F(ServiceManagerTest, AnUnpairedRemoteWithoutSecureSimplePairingGetsThePauseAfterSdp) {
    ServiceManager::Hooks hooks = quietHooks();
    hooks.remoteSupportsSsp = [](Device*) { return false; };
    hooks.pause = [this](uint64_t ms) { record(pauses, ms); };
    ServiceManager legacy({&hfp}, hooks);
    legacy.initialize();
    legacy.stackDidStart();
    // This address was not added to the model, so unlike a it is not paired. That is the only
    // difference between the two rounds, as the hook denies Secure Simple Pairing to both.
    Device unpaired{BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x09}};
    ASSERT_EQ(legacy.connectServices(&unpaired, kHfp), 0);
    // Status 1 ends the request at the SDP step, so a's request below becomes the head. It also
    // shows that the pause follows a failed query as well.
    legacy.queryComplete(&unpaired, 1);
    legacy.flushWorkQueue();
    ASSERT_EQ(legacy.connectServices(&a, kHfp), 0);
    legacy.queryComplete(&a, 1);
    legacy.flushWorkQueue();
    EXPECT_EQ(pauses, std::vector<uint64_t>{1800}) << "only the unpaired device pauses";
    legacy.shutdown();
}

TEST_F(ServiceManagerTest, DisconnectingDropsTheDevicesRequestAndDisconnectsItsServices) {
    start();
    // An incoming connection does not go through the request queue, so c is connected while the
    // queue is still empty.
    hfpProfile.connectIncoming(&c);
    drain();
    ASSERT_EQ(manager->connectServices(&a, kHfp), 0);
    ASSERT_EQ(manager->connectServices(&b, kHfp), 0);
    // a is the head with its query outstanding. Dropping it has to start b at once, because no
    // later answer or result for a will move the queue on.
    EXPECT_EQ(manager->disconnectServices(&a, kHfp), 0);
    EXPECT_EQ(queue(), (std::vector<std::pair<Device*, uint32_t>>{{&b, kHfp}}));
    EXPECT_EQ(sdp.started(), (std::vector<Device*>{&a, &b}));
    // The full mask is cut down to what c is connected on, so only the hands-free profile gets a
    // disconnect call.
    EXPECT_EQ(manager->disconnectServices(&c, kServiceMaskAll), 0);
    drain();
    EXPECT_EQ(hfpProfile.disconnectCalls(), std::vector<Device*>{&c});
    manager->forceDisconnect(&c);
    drain();
    EXPECT_EQ(forced, std::vector<Device*>{&c});
}

// Losing hands-free makes the manager disconnect the phonebook service for the same device, though
// nobody asked for it. Both must be connected first, which the ASSERT makes sure of.
TEST_F(ServiceManagerTest, AHandsfreeDisconnectionTakesThePhonebookWithIt) {
    start();
    hfpProfile.connectIncoming(&a);
    pbapProfile.connectIncoming(&a);
    drain();
    ASSERT_EQ(manager->getConnectedServices(&a), kHfp | kPbap);
    hfpProfile.reportDisconnected(&a, 19);
    drain();
    EXPECT_EQ(pbapProfile.disconnectCalls(), std::vector<Device*>{&a});
    EXPECT_TRUE(a2dpProfile.disconnectCalls().empty());
}

// The controller's completed-packets threshold is 1 while any device has
// A2DP, and back to 2 only once the last such device has gone.
TEST_F(ServiceManagerTest, TheCompletedPacketsThresholdFollowsTheA2DPConnections) {
    start();
    // Takes the recorded thresholds and leaves the list empty, so each check sees only the writes
    // since the one before.
    auto taken = [this] {
        std::lock_guard<std::mutex> lock(mu);
        return std::exchange(thresholds, {});
    };
    a2dpProfile.connectIncoming(&a);
    a2dpProfile.connectIncoming(&b);
    drain();
    // The value is written for each A2DP connection, not just for the first, hence two entries of
    // 1.
    EXPECT_EQ(taken(), (std::vector<int>{1, 1}));
    a2dpProfile.reportDisconnected(&a, 19);
    drain();
    EXPECT_TRUE(taken().empty()) << "the second device still streams";
    a2dpProfile.reportDisconnected(&b, 19);
    drain();
    EXPECT_EQ(taken(), (std::vector<int>{2}));
}

// delayedConnectServices only remembers an address. When a's last service disconnects, the manager
// asks for all services of b and clears the address, so one call leads to one reconnection. b
// stays in the queue because its SDP query has no answer here.
TEST_F(ServiceManagerTest, TheDelayedAddressReconnectsAfterTheNextCompleteDisconnection) {
    start();
    hfpProfile.connectIncoming(&a);
    drain();
    manager->delayedConnectServices(b.getAddress());
    EXPECT_EQ(manager->delayedReconnectionAddress(), b.getAddress());
    listener.take();
    hfpProfile.reportDisconnected(&a, 19);
    drain();
    EXPECT_EQ(queue(), (std::vector<std::pair<Device*, uint32_t>>{{&b, kServiceMaskAll}}));
    EXPECT_EQ(manager->delayedReconnectionAddress(), (std::array<uint8_t, 6>{}));
}

TEST_F(ServiceManagerTest, ListenersHearEveryEventAndTheDisconnectionReason) {
    start();
    // An incoming connection yields an attempt and a result but no starting event, as that one
    // belongs to the manager's own requests.
    hfpProfile.connectIncoming(&a);
    drain();
    hfpProfile.reportEvent(&a, 101, 7);
    drain();
    hfpProfile.reportDisconnectionStarted(&a);
    // The stack's reason 19 reaches listeners as 10000 + 19 = 10019, which keeps it apart from the
    // manager's own result codes.
    hfpProfile.reportDisconnected(&a, 19);
    drain();
    EXPECT_EQ(listener.take(), (std::vector<Event>{{&a, kHfp, kServiceEventConnectionAttempt, 0},
                                                   {&a, kHfp, kServiceEventConnectionResult, 0},
                                                   {&a, kHfp, 101, 7},
                                                   {&a, kHfp, kServiceEventDisconnectionAttempt, 0},
                                                   {&a, kHfp, kServiceEventDisconnectionResult, kReason19}}));
}

// Which registrations an event reaches, by the registration's mask and the
// event's.
struct FilterCase {
    uint32_t registered, event;
    bool reaches;
};

// Adds an attached client session and that session's handle for device a, so that tests can go
// through the client calls and check what the session is sent.
class ServiceManagerSessionTest : public ServiceManagerTest {
protected:
    void SetUp() override {
        ServiceManagerTest::SetUp();
        ASSERT_EQ(BTSessionAttach("com.test.services", &session), BT_SUCCESS);
        BTDeviceAddress address;
        std::memcpy(address.bytes, a.getAddress().data(), 6);
        ASSERT_EQ(BTDeviceFromAddress(session, &address, &deviceHandle), BT_SUCCESS);
    }
    void TearDown() override {
        // The session is detached while the manager still exists. If attaching failed, session is
        // still 0 and there is nothing to detach.
        if (session) BTSessionDetach(&session);
        ServiceManagerTest::TearDown();
    }
    BTSession session = 0;
    BTDevice deviceHandle = 0;
};

// An event passes when (event & registered) == event. With 0x30 registered, 0x10 passes; with
// 0x20, 0x10 & 0x20 is 0 and it does not. An event for all services needs a registration for all,
// and an event with mask 0 asks for no bit and so passes any filter.
TEST_F(ServiceManagerSessionTest, AnEventReachesTheRegistrationsWhoseMaskHoldsAllItsBits) {
    const FilterCase cases[] = {{0x30, 0x10, true},  {0x20, 0x10, false}, {kServiceMaskAll, kServiceMaskAll, true},
                                {0x30, kServiceMaskAll, false}, {0x20, 0, true}};
    for (const FilterCase& f : cases) {
        manager->registerEventCallback(session, 0x1234, f.registered, 0x99);
        manager->dispatchServiceEvent(&a, f.event, kServiceEventTypeOther, 701, 0, 0);
        const auto sent = takeSessionEvents();
        EXPECT_EQ(sent.size(), f.reaches ? 1u : 0u) << std::hex << f.registered << " " << f.event;
        // Each case starts without registrations; otherwise an earlier, wider one would receive
        // the next case's event as well.
        manager->unregisterEventCallback(session, 0x1234);
    }
}

TEST_F(ServiceManagerSessionTest, AConnectionReachesTheSessionWithItsDeviceHandle) {
    // Twice: one registration, so each event below reaches the session once.
    EXPECT_EQ(BTServiceAddCallbacksWithFilter(session, 0x1234, 0x77, kServiceMaskAll, 0), BT_SUCCESS);
    EXPECT_EQ(BTServiceAddCallbacksWithFilter(session, 0x1234, 0x77, kServiceMaskAll, 0), BT_SUCCESS);
    start();
    EXPECT_EQ(BTDeviceConnectServices(deviceHandle, kHfp), BT_SUCCESS);
    answerSdp(&a);
    hfpProfile.reportConnected(&a);
    drain();
    uint32_t mask = 0, connected = 0;
    EXPECT_EQ(BTDeviceGetConnectedServices(deviceHandle, &mask), BT_SUCCESS);
    EXPECT_EQ(mask, kHfp);
    EXPECT_EQ(BTDeviceIsConnected(deviceHandle, &connected), BT_SUCCESS);
    EXPECT_EQ(connected, BT_FLAG_YES);
    // One entry per step, although the callback was added twice. The session gets its own handle
    // in place of the device pointer, and the context 0x77 comes back as it was given. The type is
    // 0 for these connection events and 1 for the disconnection result below.
    EXPECT_EQ(takeSessionEvents(),
              (std::vector<SessionEvent>{
                  {session, 0x1234, deviceHandle, kServiceMaskAll, 0, kServiceEventConnectionStarting, 0, 0x77},
                  {session, 0x1234, deviceHandle, kHfp, 0, kServiceEventConnectionAttempt, 0, 0x77},
                  {session, 0x1234, deviceHandle, kHfp, 0, kServiceEventConnectionResult, 0, 0x77}}));

    // The disconnection result carries the result to sessions, the reason
    // to listeners.
    listener.take();
    EXPECT_EQ(BTDeviceDisconnect(deviceHandle, kHfp), BT_SUCCESS);
    drain();
    // The client call only asks for the disconnection. The result event comes once the profile
    // reports that the link is gone.
    hfpProfile.reportDisconnected(&a, 19);
    drain();
    const auto sent = takeSessionEvents();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (SessionEvent{session, 0x1234, deviceHandle, kHfp, 1, kServiceEventDisconnectionResult, 0,
                                         0x77}));
    EXPECT_EQ(listener.take().back(), (Event{&a, kHfp, kServiceEventDisconnectionResult, kReason19}));

    EXPECT_EQ(BTServiceRemoveCallbacks(session, 0x1234), BT_SUCCESS);
    manager->sendServiceEvent(&a, int32_t(kHfp), 701, 0);
    EXPECT_TRUE(takeSessionEvents().empty()) << "unregistered";
}

TEST_F(ServiceManagerSessionTest, ARegistrationGoesWithItsSession) {
    manager->registerEventCallback(session, 0x1234, kServiceMaskAll, 0);
    // A registration with callback 0 is accepted but has nowhere to deliver, so the event below is
    // sent once and not twice.
    manager->registerEventCallback(session, 0, kServiceMaskAll, 0);
    manager->sendServiceEvent(&a, int32_t(kHfp), 701, 0);
    EXPECT_EQ(takeSessionEvents().size(), 1u) << "one without a callback is skipped";
    auto s = SessionManager::instance()->getSession(session);
    // Calls the manager's part of a detach directly, while the session itself remains attached.
    // The missing event therefore comes from the removed registrations and not from a dead
    // session.
    manager->sessionDetached(s);
    manager->sendServiceEvent(&a, int32_t(kHfp), 701, 0);
    EXPECT_TRUE(takeSessionEvents().empty()) << "the session's registrations went with it";
}

// A stop asks connected services to disconnect and returns only when every service has stopped.
// hfp is held back by its link to a, while b's unanswered request shows that the queue is emptied
// as well.
TEST_F(ServiceManagerTest, TheServicesStartWithTheStackAndTheStopWaitsForThePendingOne) {
    start();
    EXPECT_TRUE(manager->isStarted());
    for (TestService* s : {&hfp, &pbap, &a2dp}) EXPECT_TRUE(s->isStarted());
    hfpProfile.connectIncoming(&a);
    drain();
    ASSERT_EQ(manager->connectServices(&b, kHfp), 0);
    // stackWillStop blocks, so it needs a thread of its own while this one plays the remote side.
    // The async policy matters: a deferred call would not run until get().
    auto stopping = std::async(std::launch::async, [this] { manager->stackWillStop(); });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hfpProfile.disconnectCalls().size() == 1; }));
    // A zero wait only polls. The timeout status means that the stop is still waiting although the
    // disconnect has already been asked for.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The services with nothing connected report their stop on their own
    // queues: soon only the one with a connection is waited for.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return manager->stopWaiter().pending() == std::vector<Service*>{&hfp}; }))
        << manager->stopWaiter().pending().size() << " pending";
    // The event that the stop waits for: with its last link gone, hfp can report itself stopped.
    hfpProfile.reportDisconnected(&a, 22);
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop never ended";
    stopping.get();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_TRUE(queue().empty()) << "the queue is emptied";
    EXPECT_TRUE(restarts.empty());
    for (TestService* s : {&hfp, &pbap, &a2dp}) EXPECT_FALSE(s->isStarted());
}

TEST_F(ServiceManagerTest, AStopThatNeverCompletesRestartsWithTheServicesMask) {
    start();
    a2dpProfile.connectIncoming(&a);
    drain();
    // Makes each wait return false at once, as if the time had run out, so the stop gives up
    // without delay and can run on this thread.
    manager->stopWaiter().setWaitForTesting([](Condition&, MutexGuard&, uint64_t) { return false; });
    manager->stackWillStop();
    // The restart reason is the mask of the service still pending, 0x10. The services without a
    // connection do not show up in it.
    EXPECT_EQ(restarts, std::vector<int>{int(kA2dp)});
    // Puts the real wait back and then delivers the late disconnection, so that TearDown meets
    // neither the stub nor an open link.
    manager->stopWaiter().setWaitForTesting(nullptr);
    a2dpProfile.reportDisconnected(&a, 22);
    drain();
}

TEST_F(ServiceManagerTest, PerServiceQueriesAskTheServiceOfTheMask) {
    FixedService port{0x100, "Port"};
    port.portName = "/dev/tty.port";
    port.supports = true;
    port.supportFlags = 0x10;
    ServiceManager m({&port}, quietHooks());
    // The path has 13 characters and needs a 14th byte for the terminator, so 13 is the largest
    // size that fails and 14 the smallest that works.
    char exact[13], roomy[14];
    EXPECT_EQ(m.getServicePortName(&a, 0x100, exact, sizeof exact), kServiceBufferTooSmall);
    EXPECT_EQ(m.getServicePortName(&a, 0x100, roomy, sizeof roomy), 0);
    EXPECT_STREQ(roomy, "/dev/tty.port");
    EXPECT_EQ(m.getServicePortName(&a, 0x200, roomy, sizeof roomy), kServiceNoServiceOrPort);
    uint16_t value = 0;
    // 0x300 contains the port's bit 0x100, but this lookup compares whole masks, so no service is
    // found.
    EXPECT_EQ(m.getServiceSetting(&a, 0x300, "k", &value), kServiceFailed) << "an exact mask is needed";
    bool supported = false;
    uint32_t flags = 0x04;
    m.findSupportingServices(&a, 0x100, &supported, &flags);
    EXPECT_TRUE(supported);
    // The service reports 0x10 and the caller came with 0x04; the manager joins them to 0x14.
    EXPECT_EQ(flags, 0x14u) << "the caller's flags are kept";
}

// The client calls' service values and port paths reach the services of
// the mask, for the handle's device or, for a reserved handle, for none.
TEST_F(ServiceManagerTest, ClientServiceValuesAndPortPathsReachTheServicesOfTheMask) {
    FixedService port{0x100, "Port"}, other{0x200, "Other"};
    port.portName = "/dev/tty.port";
    ServiceManager::Hooks hooks = quietHooks();
    hooks.deviceForAddress = [this](const std::array<uint8_t, 6>& address) -> Device* {
        return a.getAddress() == address ? &a : nullptr;
    };
    ServiceManager m({&port, &other}, hooks);
    // The client calls below name no manager. After this initialize they arrive at m, as the
    // records kept by port and other show.
    m.initialize();
    BTSession session = 0;
    ASSERT_EQ(BTSessionAttach("com.test.service-values", &session), BT_SUCCESS);
    BTDeviceAddress address;
    std::memcpy(address.bytes, a.getAddress().data(), 6);
    BTDevice handle = 0;
    ASSERT_EQ(BTDeviceFromAddress(session, &address, &handle), BT_SUCCESS);

    // A setting goes to each service whose bit is in the mask, so 0x300 reaches both. This differs
    // from the value and port path calls further down, which need one service of exactly the given
    // mask.
    EXPECT_EQ(BTServiceNotifyByMask(handle, 0x300, "volume", "7"), BT_SUCCESS);
    EXPECT_EQ(BTServiceNotifyByMask(BTDevice(0xFFFF0001), 0x100, "mode", "on"), BT_SUCCESS);
    EXPECT_EQ(port.settings, (std::vector<std::pair<Device*, std::string>>{{&a, "volume=7"}, {nullptr, "mode=on"}}));
    EXPECT_EQ(other.settings, (std::vector<std::pair<Device*, std::string>>{{&a, "volume=7"}}));

    char path[32] = "unchanged";
    // 13 bytes lack room for the terminator. On failure the caller's buffer must be left as it
    // was, not half filled.
    EXPECT_EQ(BTServiceGetPortPath(handle, 0x100, 0, path, 13), BT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(path, "unchanged");
    EXPECT_EQ(BTServiceGetPortPath(handle, 0x100, 0, path, sizeof path), BT_SUCCESS);
    EXPECT_STREQ(path, "/dev/tty.port");
    EXPECT_EQ(BTServiceGetPortPath(handle, 0x200, 0, path, sizeof path), BTResult(kServiceNoServiceOrPort))
        << "that service has no path";
    EXPECT_EQ(BTServiceGetPortPath(handle, 0x300, 0, path, sizeof path), BTResult(kServiceNoServiceOrPort))
        << "no service of exactly that mask";

    char value[32] = "unchanged";
    EXPECT_EQ(BTServiceCallById(handle, 0x200, "mode", value, sizeof value), BT_SUCCESS);
    EXPECT_STREQ(value, "mode=on");
    EXPECT_EQ(BTServiceCallById(BTDevice(0xFFFF0002), 0x200, "mode", value, sizeof value), BT_SUCCESS);
    // The reserved handle is passed on as a null device and not refused, so a service must be
    // ready for null in this query.
    EXPECT_EQ(other.valueQueries, (std::vector<Device*>{&a, nullptr}));
    EXPECT_EQ(BTServiceCallById(handle, 0x300, "mode", value, sizeof value), BTResult(kServiceFailed))
        << "no service of exactly that mask";
    EXPECT_TRUE(port.valueQueries.empty());

    // The HID override reaches the HID host once one is installed.
    EXPECT_EQ(BTDeviceForwardSetting(handle, 3, 1), BT_ERROR_STACK_NOT_READY);
    // Static so that the handler below can reach it without a capture. It then outlives the test,
    // hence the clear for a repeated run in the same process.
    static std::vector<std::tuple<Device*, uint32_t, uint8_t>> overrides;
    overrides.clear();
    SetHidLowSecurityOverrideHandler(
        [](Device* d, uint32_t flag, uint8_t v) { overrides.emplace_back(d, flag, v); });
    EXPECT_EQ(BTDeviceForwardSetting(handle, 3, 1), BT_SUCCESS);
    // The handler is not tied to m or to the fixture, so it is removed here to keep later tests
    // from reaching it.
    SetHidLowSecurityOverrideHandler(nullptr);
    EXPECT_EQ(overrides, (std::vector<std::tuple<Device*, uint32_t, uint8_t>>{{&a, 3, 1}}));
    BTSessionDetach(&session);
    m.shutdown();
}

TEST(ServiceManagerText, MasksAreNamed) {
    EXPECT_EQ(ServiceManager::describeMask(0x20), "\"HID\" ");
    // 0x11 is 0x01 | 0x10. The names come lowest bit first, each in quotes and followed by a
    // space, the last one too. A mask without any named bit gives "None" with neither.
    EXPECT_EQ(ServiceManager::describeMask(0x11), "\"Handsfree\" \"A2DP\" ");
    EXPECT_EQ(ServiceManager::describeMask(0x80000000), "None");
    EXPECT_STREQ(ServiceManager::getServiceName(0x4000), "Passive Multi Stream");
    EXPECT_STREQ(ServiceManager::getServiceName(0x40000), "Unknown");
}

// The core's managers reach the service and connection managers only
// through the hooks: without them nothing is supported, connected or added
// to the inquiry response; installed, the answers are the managers' own.
TEST(CoreServiceHooks, TheCoresCallsReachTheServiceManagersOnlyOnceInstalled) {
    Device d{BdAddr{0x00, 0x11, 0x22, 0x33, 0x66, 0x02}};
    uint8_t eir[64] = {};
    uint16_t length = 0;
    std::vector<Device*> devices;

    // Empty hooks replace whatever an earlier test may have installed. Each call must then give
    // its neutral answer and leave the output buffers and lists as they were.
    SetCoreServiceHooks({});
    EXPECT_EQ(CoreServices::supportedServices(&d), 0u);
    EXPECT_FALSE(CoreServices::supportsService(&d, kServiceMaskAll));
    EXPECT_FALSE(CoreServices::eirData(eir, &length, sizeof eir));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(CoreServices::hasConnections());
    CoreServices::connectingDevices(devices);
    EXPECT_TRUE(devices.empty());

    InstallCoreServiceHooks();
    ServiceManager* manager = ServiceManager::instance();
    // From here on the answers are compared with what the managers say when asked directly, not
    // with fixed values. These are shared instances, and their state depends on what has run
    // before in the process.
    EXPECT_EQ(CoreServices::supportedServices(&d), manager->getSupportedServices(&d));
    uint8_t expected[64] = {};
    uint16_t expectedLength = 0;
    const bool expectedData = manager->getEirData(expected, &expectedLength, sizeof expected);
    EXPECT_EQ(CoreServices::eirData(eir, &length, sizeof eir), expectedData);
    EXPECT_EQ(length, expectedLength);
    // Only the first length bytes count, so both results are cut to their reported length before
    // they are compared.
    EXPECT_EQ(std::vector<uint8_t>(eir, eir + length), std::vector<uint8_t>(expected, expected + expectedLength));
    EXPECT_EQ(CoreServices::hasConnections(), ConnectionManager::instance()->hasConnections());
    std::vector<Device*> connecting;
    ConnectionManager::instance()->getConnectingDevices(connecting);
    CoreServices::connectingDevices(devices);
    EXPECT_EQ(devices, connecting);
}

TEST(LeastServices, AnswerConnectionsAsNotSupported) {
    GLVMService* glvm = GLVMService::instance();
    Device d{BdAddr{0x00, 0x11, 0x22, 0x33, 0x66, 0x01}};
    // This service has not been started, so connect is refused with the not-started code before
    // the device plays a part.
    EXPECT_EQ(HandsfreeService::instance()->connect(&d), kServiceNotStarted);
    EXPECT_STREQ(HandsfreeService::instance()->getName().c_str(), "HandsfreeService");
    glvm->addStaleGLVMConnReqDev(&d);
    // Added twice on purpose: the single removal below must be enough, so the device is not
    // counted per call.
    glvm->addStaleGLVMConnReqDev(&d);
    EXPECT_TRUE(glvm->isStaleGLVMConnReqDev(&d));
    glvm->removeStaleGLVMConnReqDev(&d);
    EXPECT_FALSE(glvm->isStaleGLVMConnReqDev(&d));
}

} // namespace
} // namespace kelp
