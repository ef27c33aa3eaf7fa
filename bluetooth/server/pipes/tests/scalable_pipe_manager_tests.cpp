// The scalable pipe manager over the real companion link: endpoints become
// services, a pipe the master opens reaches the session as a socket, and
// the bookkeeping of names, zombies and the stack's start and stop.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/audio/telephony/telephony_monitor.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/pipes/scalable_pipe_power.h"
#include "bluetooth/server/pipes/tests/pipe_test_support.h"
#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/companion/transport_switch.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/ductway/test_peer.h"
#include "platform/ductway/tests/ductway_peer_driver.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

// What a session was told.
struct RecordingSink : ScalablePipeEventSink {
    struct Connected {
        std::string endpoint;
        std::array<uint8_t, 16> device;
        int64_t priority;
        int socket;
        uint16_t mtu;
        bool unreliable;
    };
    std::vector<Connected> connected;
    std::vector<std::string> disconnected, removed;
    std::vector<std::pair<std::string, int32_t>> added;

    void pipeConnectedWithSocket(const std::string& endpoint, const std::array<uint8_t, 16>& device, int64_t,
                                 int64_t priority, int socket, uint16_t mtu, bool unreliable) override {
        connected.push_back({endpoint, device, priority, socket, mtu, unreliable});
    }
    void pipeConnectedWithChannel(const std::string& endpoint, const std::array<uint8_t, 16>&, int64_t, int64_t,
                                  const std::array<uint8_t, 16>& channel, uint16_t mtu, bool) override {
        channels.push_back({endpoint, channel, mtu});
    }
    struct Channel {
        std::string endpoint;
        std::array<uint8_t, 16> instance;
        uint16_t mtu;
    };
    std::vector<Channel> channels;
    void pipeDisconnected(const std::string& endpoint, const std::array<uint8_t, 16>&) override {
        disconnected.push_back(endpoint);
    }
    void endpointAdded(const std::string& endpoint, int32_t status) override { added.emplace_back(endpoint, status); }
    void endpointRemoved(const std::string& endpoint) override { removed.push_back(endpoint); }
    void powerStateChanged(int32_t) override {}
    void hostStateChanged(const std::string& endpoint, const std::array<uint8_t, 16>&, bool awake) override {
        hostStates.emplace_back(endpoint, awake);
    }
    std::vector<std::pair<std::string, bool>> hostStates;
};

const std::array<uint8_t, 16> kDevice = {0xD1, 0xD2, 0xD3, 0xD4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

class ScalablePipeManagerTest : public cl_test::ClFixture {
protected:
    void SetUp() override {
        ClFixture::SetUp();
        // This product's model has no pipes of its own; the debug key gives them.
        DebugSettings::instance()->setBool("LE", "SupportsScalablePipes", true);
        onQueue([&] { manager_->resetForTesting(); });
        manager_->setDeviceLookupForTesting(
            {[](ZB_HCI_CONNECTION*) { return std::optional<std::array<uint8_t, 16>>(kDevice); },
             [](const std::array<uint8_t, 16>&) -> ZB_HCI_CONNECTION* { return nullptr; }});
        onQueue([&] { manager_->setReadyForTesting(true); });
    }
    // The frames the peer's pipe channel (0x0050) got, once any came (20 s at most).
    std::vector<cl_test::Bytes> framesOnPipeChannel() {
        std::vector<cl_test::Bytes> frames;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (frames.empty() && std::chrono::steady_clock::now() < deadline) {
            StackLockGuard stack;
            frames = onCid(0x0050);
        }
        return frames;
    }
    void TearDown() override {
        onQueue([&] { manager_->resetForTesting(); });
        ClFixture::TearDown();
    }
    // The manager lives on the LE client queue, as the sessions call it.
    static void onQueue(const std::function<void()>& work) { GetShoalkitQueue()->sync(work); }
    void* checkIn(RecordingSink& sink, const std::string& name) {
        void* record = nullptr;
        onQueue([&] { record = manager_->registerSession(&sink, "app", name, ::getpid()); });
        return record;
    }
    int32_t add(void* session, const std::string& name, int64_t options = 0) {
        ScalablePipeEndpoint e;
        e.name = name;
        e.type = BT_CL_SERVICE_SERVER;
        e.priority = 2;
        e.options = options;
        e.requiresEncryption = false;
        e.disableReliability = true;
        int32_t result = -1;
        onQueue([&] { result = manager_->registerEndpoint(session, e); });
        return result;
    }
    int32_t remove(void* session, const std::string& name) {
        int32_t result = -1;
        onQueue([&] { result = manager_->unregisterEndpoint(session, name); });
        return result;
    }
    // Runs the queued companion-link callbacks' work.
    static void settle() {
        onQueue([] {});
        PipePlatform::instance()->flushQueueForTesting();
    }
    // A pipe of the first service on a master link: the stack confirms the
    // service's removal only once the peer did.
    void openOnePipe() {
        link_ = masterLink(0x0040);
        {
            StackLockGuard stack;
            ASSERT_NE(openPipe(link_, 1, 0x0050), 0);
        }
        settle();
    }
    // The peer confirms the removal of the first service.
    void confirmRemoval() {
        {
            StackLockGuard stack;
            sent();
            recv(link_, {BT_CL_OP_REMOVE_CONFIRM, 3, 1, 0, 0});
        }
        settle();
    }
    ZB_HCI_CONNECTION* link_ = nullptr;

    ScalablePipeManager* manager_ = ScalablePipeManager::instance();
    RecordingSink a_, b_;
};

TEST_F(ScalablePipeManagerTest, CheckInOncePerListener) {
    void* first = checkIn(a_, "a-scalablePipe-1-1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(checkIn(a_, "a-scalablePipe-1-2"), nullptr) << "a duplicate check-in";
    EXPECT_NE(checkIn(b_, "b-scalablePipe-1-3"), nullptr);
}

// Each check-in is a session of the session manager, so a name in use there
// is refused, and the session goes with the check-out.
TEST_F(ScalablePipeManagerTest, ACheckInIsASessionOfTheSessionManager) {
    BTSession other = 0;
    ASSERT_EQ(SessionManager::instance()->attachSession("a-scalablePipe-1-9", &other), BT_SUCCESS);
    EXPECT_EQ(checkIn(a_, "a-scalablePipe-1-9"), nullptr) << "the session could not be made";
    EXPECT_EQ(SessionManager::instance()->detachSession(other), BT_SUCCESS);
    ASSERT_NE(checkIn(a_, "a-scalablePipe-1-9"), nullptr);
    EXPECT_NE(SessionManager::instance()->attachSession("a-scalablePipe-1-9", &other), BT_SUCCESS)
        << "the check-in holds the name";
    onQueue([&] { manager_->unregisterSession(&a_); });
    ASSERT_EQ(SessionManager::instance()->attachSession("a-scalablePipe-1-9", &other), BT_SUCCESS)
        << "the check-out let it go";
    EXPECT_EQ(SessionManager::instance()->detachSession(other), BT_SUCCESS);
}

TEST_F(ScalablePipeManagerTest, EndpointResultsForNamesSessionsAndTheStack) {
    void* a = checkIn(a_, "a");
    void* b = checkIn(b_, "b");
    struct Case {
        void* session;
        std::string name;
        int32_t result;
    } cases[] = {
        {a, "svc", 0},
        {b, "svc", ScalablePipeManager::kNameTaken},           // held by another session
        {a, "svc", ScalablePipeManager::kNameTaken},           // and by the same one
        {a, "", ScalablePipeManager::kEmptyName},
        {reinterpret_cast<void*>(0x1), "x", ScalablePipeManager::kFailed}, // unknown session
        {a, std::string(40, 'n'), ScalablePipeManager::kFailed},         // the companion link refuses it
    };
    for (const Case& c : cases) EXPECT_EQ(add(c.session, c.name), c.result) << c.name;
    EXPECT_EQ(remove(a, "never"), ScalablePipeManager::kFailed);
    EXPECT_EQ(remove(b, "svc"), ScalablePipeManager::kFailed) << "not b's endpoint";
}

TEST_F(ScalablePipeManagerTest, ANameBeingUnregisteredDelaysTheNextRegistrationUntilTheStackConfirms) {
    void* a = checkIn(a_, "a");
    void* b = checkIn(b_, "b");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    EXPECT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed);
    EXPECT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed) << "already being unregistered";
    EXPECT_EQ(add(b, "svc"), ScalablePipeManager::kDelayed);
    EXPECT_EQ(add(a, "svc"), ScalablePipeManager::kNameTaken) << "one pending registration per name";

    // The stack's confirmation: a's endpoint goes, b's registration runs.
    confirmRemoval();
    EXPECT_EQ(a_.removed, std::vector<std::string>{"svc"});
    ASSERT_EQ(b_.added.size(), 1u);
    EXPECT_EQ(b_.added[0], std::make_pair(std::string("svc"), int32_t(0)));
    onQueue([&] {
        EXPECT_EQ(manager_->endpointOf(a, "svc"), nullptr);
        EXPECT_NE(manager_->endpointOf(b, "svc"), nullptr);
    });

}

TEST_F(ScalablePipeManagerTest, AWithdrawnPendingRegistrationIsNeverReported) {
    void* a = checkIn(a_, "a");
    void* b = checkIn(b_, "b");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    EXPECT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed);
    EXPECT_EQ(add(b, "svc"), ScalablePipeManager::kDelayed);
    EXPECT_EQ(remove(b, "svc"), 0) << "only pending";
    confirmRemoval();
    EXPECT_EQ(a_.removed, std::vector<std::string>{"svc"});
    EXPECT_TRUE(b_.added.empty());
    onQueue([&] { EXPECT_EQ(manager_->endpointOf(b, "svc"), nullptr); });
}

// While a name waits for the stack's confirmation, its owner asking again
// is told it is still being removed; the other session's registration
// waiting for the name stays and runs at the confirmation.
TEST_F(ScalablePipeManagerTest, TheOwnerAskingAgainLeavesAnotherSessionsWaitingRegistration) {
    void* a = checkIn(a_, "a");
    void* b = checkIn(b_, "b");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    ASSERT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed);
    ASSERT_EQ(add(b, "svc"), ScalablePipeManager::kDelayed);
    EXPECT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed) << "a's own endpoint, still going";
    confirmRemoval();
    EXPECT_EQ(b_.added, (std::vector<std::pair<std::string, int32_t>>{{"svc", 0}}));
    onQueue([&] { EXPECT_NE(manager_->endpointOf(b, "svc"), nullptr); });
}

// A session that removed its last endpoint is still checked in once the
// stack confirmed: it keeps its record and adds endpoints again.
TEST_F(ScalablePipeManagerTest, ASessionOutlivesTheConfirmedRemovalOfItsLastEndpoint) {
    void* a = checkIn(a_, "a");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    ASSERT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed);
    confirmRemoval();
    EXPECT_EQ(a_.removed, std::vector<std::string>{"svc"});
    size_t count = 0;
    onQueue([&] { count = manager_->sessionCount(); });
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(add(a, "svc-2"), 0) << "the session's record still answers";
    EXPECT_EQ(checkIn(a_, "a-again"), nullptr) << "and its listener is still checked in";
}

TEST_F(ScalablePipeManagerTest, ACheckedOutSessionStaysZombiedUntilItsEndpointsAreConfirmed) {
    void* a = checkIn(a_, "a");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    onQueue([&] { manager_->unregisterSession(&a_); });
    size_t count = 0;
    bool zombied = false;
    onQueue([&] {
        count = manager_->sessionCount();
        zombied = manager_->sessionZombied(a);
        manager_->statedump();
    });
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(zombied);
    confirmRemoval();
    onQueue([&] { count = manager_->sessionCount(); });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(a_.removed.empty()) << "a zombied session has no listener";
}

std::vector<uint8_t> g_traced;
void traceCapture(const uint8_t* bytes, size_t length) { g_traced.insert(g_traced.end(), bytes, bytes + length); }

TEST_F(ScalablePipeManagerTest, TheDumpPutsTheCompanionLinksPipesIntoThePacketTrace) {
    void* a = checkIn(a_, "a");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    g_traced.clear();
    HciTrace_AttachCaptureForTesting(traceCapture);
    HciTrace_Flush();
    const auto named = [] {
        const std::string name = "svc";
        return std::search(g_traced.begin(), g_traced.end(), name.begin(), name.end()) != g_traced.end();
    };
    const bool before = named();
    onQueue([&] { manager_->statedump(); });
    HciTrace_Flush();
    const bool after = named();
    HciTrace_AttachCaptureForTesting(nullptr);
    EXPECT_FALSE(before);
    EXPECT_TRUE(after) << "the link's pipe is named in a trace record";
}

TEST_F(ScalablePipeManagerTest, APipeTheMasterOpensReachesTheSessionAsASocketAndEarlyDataComesInOrder) {
    void* a = checkIn(a_, "a");
    ASSERT_EQ(add(a, "svc"), 0);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    uint16_t cid = 0;
    {
        // The pipe opens and data arrives before the queue made the pipe.
        StackLockGuard stack;
        cid = openPipe(c, 1, 0x0050);
        ASSERT_NE(cid, 0);
        const uint8_t first[] = {'o', 'n', 'e'};
        const uint8_t second[] = {'t', 'w', 'o'};
        ZB_Sar_RouteFrame(c, cid, first, sizeof first);
        ZB_Sar_RouteFrame(c, cid, second, sizeof second);
    }
    settle();
    ASSERT_EQ(a_.connected.size(), 1u);
    const auto& pipe = a_.connected[0];
    EXPECT_EQ(pipe.endpoint, "svc");
    EXPECT_EQ(pipe.device, kDevice);
    EXPECT_EQ(pipe.priority, 2);
    EXPECT_EQ(pipe.mtu, 2031);
    EXPECT_TRUE(pipe.unreliable);
    EXPECT_EQ(pipe_test::readBytes(pipe.socket, 6), "onetwo");
    {
        StackLockGuard stack;
        const uint8_t later[] = {'!'};
        ZB_Sar_RouteFrame(c, cid, later, sizeof later);
    }
    EXPECT_EQ(pipe_test::readBytes(pipe.socket, 1), "!");
    std::vector<std::array<uint8_t, 16>> devices;
    onQueue([&] { devices = manager_->getConnectedDevices(); });
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], kDevice);

    // The peer's sleep reaches the session of its pipe; another device's not.
    onQueue([&] {
        manager_->deviceAwakeChanged(kDevice, false);
        manager_->deviceAwakeChanged(std::array<uint8_t, 16>{9}, true);
    });
    ASSERT_EQ(a_.hostStates.size(), 1u);
    EXPECT_EQ(a_.hostStates[0], std::make_pair(std::string("svc"), false));

    // The client's bytes go out on the pipe's channel.
    ASSERT_EQ(::write(pipe.socket, "back", 4), 4);
    const std::vector<cl_test::Bytes> frames = framesOnPipeChannel();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (cl_test::Bytes{'b', 'a', 'c', 'k'}));

    ScalablePipeManager::pipeClosed(cid);
    settle();
    EXPECT_EQ(a_.disconnected, std::vector<std::string>{"svc"});
    onQueue([&] { devices = manager_->getConnectedDevices(); });
    EXPECT_TRUE(devices.empty());
}

// Data that arrives once the pipe exists, while early data still waits on
// the LE client queue, must not overtake it.
TEST_F(ScalablePipeManagerTest, DataAfterThePipeIsMadeWaitsBehindTheEarlyData) {
    void* a = checkIn(a_, "a");
    ASSERT_EQ(add(a, "svc"), 0);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    std::promise<void> creationMayRun, earlyDataMayRun;
    auto afterCreationStarted = std::make_shared<std::promise<void>>();
    std::future<void> creationDone = afterCreationStarted->get_future();
    std::shared_future<void> creationGate = creationMayRun.get_future().share();
    std::shared_future<void> earlyGate = earlyDataMayRun.get_future().share();
    // The queue holds: [gate] [the pipe's creation] [gate] [early data].
    // Each gate is bounded, so that a case that stops early does not hold
    // the queue.
    GetShoalkitQueue()->async([creationGate] { creationGate.wait_for(std::chrono::seconds(30)); });
    uint16_t cid = 0;
    {
        StackLockGuard stack;
        cid = openPipe(c, 1, 0x0050);
    }
    ASSERT_NE(cid, 0);
    GetShoalkitQueue()->async([afterCreationStarted, earlyGate] {
        afterCreationStarted->set_value();
        earlyGate.wait_for(std::chrono::seconds(30));
    });
    {
        StackLockGuard stack;
        const uint8_t early[] = {'o', 'n', 'e'};
        ZB_Sar_RouteFrame(c, cid, early, sizeof early);
    }
    creationMayRun.set_value();
    // The pipe exists; "one" still waits.
    ASSERT_EQ(creationDone.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the queue never got past the pipe's creation";
    {
        StackLockGuard stack;
        const uint8_t later[] = {'t', 'w', 'o'};
        ZB_Sar_RouteFrame(c, cid, later, sizeof later);
    }
    earlyDataMayRun.set_value();
    settle();
    ASSERT_EQ(a_.connected.size(), 1u);
    EXPECT_EQ(pipe_test::readBytes(a_.connected[0].socket, 6), "onetwo");
    // Once the early data is out, data goes straight to the pipe again.
    {
        StackLockGuard stack;
        const uint8_t last[] = {'!'};
        ZB_Sar_RouteFrame(c, cid, last, sizeof last);
    }
    EXPECT_EQ(pipe_test::readBytes(a_.connected[0].socket, 1), "!");
    ScalablePipeManager::pipeClosed(cid);
    settle();
}

std::vector<std::string> g_powerLogEvents;
void recordPowerLog(int64_t, const char* eventName, const tessel::prim::Dictionary*) { g_powerLogEvents.emplace_back(eventName); }

TEST_F(ScalablePipeManagerTest, LinkRequirementsReachThePowerLogOnlyWhileReady) {
    void* a = checkIn(a_, "a");
    g_powerLogEvents.clear();
    ZB_EnergyLedger_SetEntryForTesting(recordPowerLog);
    onQueue([&] { manager_->setLinkRequirements(a, kDevice, 20, 1000, 1000, "default"); });
    ZB_EnergyLedger_SetEntryForTesting(nullptr);
    EXPECT_EQ(g_powerLogEvents, (std::vector<std::string>{"Brindle", "Brindle", "Brindle"}));
    // Not ready: nothing is asked.
    onQueue([&] { manager_->setReadyForTesting(false); });
    g_powerLogEvents.clear();
    ZB_EnergyLedger_SetEntryForTesting(recordPowerLog);
    onQueue([&] { manager_->setLinkRequirements(a, kDevice, 20, 1000, 1000, "default"); });
    ZB_EnergyLedger_SetEntryForTesting(nullptr);
    EXPECT_TRUE(g_powerLogEvents.empty());
}

TEST_F(ScalablePipeManagerTest, EndpointsAddedWhileTheStackIsOffBecomeServicesAtTheNextStart) {
    onQueue([&] { manager_->setReadyForTesting(false); });
    void* a = checkIn(a_, "a");
    EXPECT_EQ(add(a, "early"), 0);
    // Not a service yet: the stack knows no such name.
    {
        StackLockGuard stack;
        EXPECT_NE(unreg(std::string("early", 6), BT_CL_SERVICE_SERVER, 6), ZB_OK);
    }
    // A start: the companion link is up again and the endpoint re-registered.
    BT_CL_Deinit();
    manager_->stackDidStart();
    bool ready = false;
    onQueue([&] { ready = manager_->ready(); });
    ASSERT_TRUE(ready);
    {
        StackLockGuard stack;
        // Services are named with their terminating zero.
        EXPECT_EQ(reg(std::string("early", 6), BT_CL_SERVICE_SERVER), ZB_STATUS_ALREADY_REGISTERED) << "registered by the start";
    }
    // A stop keeps the live session's endpoint for the next start.
    manager_->stackWillStop();
    onQueue([&] {
        EXPECT_FALSE(manager_->ready());
        EXPECT_NE(manager_->endpointOf(a, "early"), nullptr);
    });
}

// The country-code and telephony news reach the manager only while the
// stack runs: a stop takes the manager off both lists, a start puts it back
// and reads the code as it stands.
TEST_F(ScalablePipeManagerTest, CountryCodeNewsFollowsTheStack) {
    ScalablePipePowerPolicy* policy = ScalablePipePowerPolicy::instance();
    std::atomic<int> reads{0};
    std::string code = "fr";
    ScalablePipePowerPolicy::Environment env;
    env.isBcm4377 = [] { return false; };
    env.telephonyCountryCode = [&] {
        ++reads;
        return code;
    };
    onQueue([&] {
        policy->setEnvironmentForTesting(env);
        policy->resetForTesting();
    });
    const auto announce = [&](const std::string& news) {
        const int before = reads;
        CountryCodeManager::instance()->announceCountryCode(news);
        onQueue([] {}); // the news' work runs on the LE client queue
        return reads - before;
    };

    // A start that brings the telephony monitor its first listener makes an
    // adapter, whose first registration read is news too (a read of the
    // code): let it pass before counting.
    const auto settleTelephony = [&] {
        ASSERT_TRUE(tessel::testing::waitFor([] {
            bool read = false;
            GetTelephonyQueue()->sync([&] { read = TelephonyMonitor::instance()->getRegistrationStatus() != nullptr; });
            return read;
        }));
        GetTelephonyQueue()->sync([] {});
        onQueue([] {});
    };

    BT_CL_Deinit();
    manager_->stackDidStart();
    settleTelephony();
    EXPECT_GE(reads, 1) << "the start reads the code";
    EXPECT_EQ(policy->countryCode(), "fr");
    EXPECT_EQ(announce("XZ"), 1) << "the news reaches the running manager";

    manager_->stackWillStop();
    code = "de";
    EXPECT_EQ(announce("XZ"), 0) << "news after the stop reached the manager";
    EXPECT_EQ(policy->countryCode(), "fr");

    manager_->stackDidStart();
    settleTelephony();
    EXPECT_EQ(policy->countryCode(), "de") << "the start takes the code as it stands";
    EXPECT_EQ(announce("XZ"), 1) << "news after the next start";
    // A second start adds no second listener.
    manager_->stackDidStart();
    EXPECT_EQ(announce("XZ"), 1);
    manager_->stackWillStop();
    EXPECT_EQ(announce("XZ"), 0);
    onQueue([&] {
        policy->setEnvironmentForTesting({});
        policy->resetForTesting();
    });
}

TEST_F(ScalablePipeManagerTest, AStopEndsTheRemovalsItsStackCanNoLongerConfirm) {
    void* a = checkIn(a_, "a");
    void* b = checkIn(b_, "b");
    ASSERT_EQ(add(a, "svc"), 0);
    ASSERT_EQ(add(a, "kept"), 0);
    openOnePipe();
    ASSERT_EQ(remove(a, "svc"), ScalablePipeManager::kDelayed);
    ASSERT_EQ(add(b, "svc"), ScalablePipeManager::kDelayed);
    manager_->stackWillStop();
    // The removal is over with the stack; the waiting registration fails.
    EXPECT_EQ(a_.removed, std::vector<std::string>{"svc"});
    ASSERT_EQ(b_.added.size(), 1u);
    EXPECT_EQ(b_.added[0], std::make_pair(std::string("svc"), int32_t(1)));
    onQueue([&] {
        EXPECT_EQ(manager_->endpointOf(a, "svc"), nullptr);
        EXPECT_NE(manager_->endpointOf(a, "kept"), nullptr) << "live endpoints wait for the next start";
    });
}

// The manager's start and stop with the transport switch, its callbacks and
// its metric records.
class ScalablePipeTransportTest : public ScalablePipeManagerTest {
protected:
    void SetUp() override {
        ScalablePipeManagerTest::SetUp();
        manager_->setMetricsSinkForTesting([this](const MetricsEvent& e) { metrics_.push_back(e); });
    }
    void TearDown() override {
        for (const char* key : {"DisableClassic", "EnablePairlane", "AssertUpgrade"})
            DebugSettings::instance()->setBool("Brindle", key, false);
        manager_->setMetricsSinkForTesting(nullptr);
        ScalablePipeManagerTest::TearDown();
    }
    // A stack start as the stack manager announces it.
    bool start() {
        BT_CL_Deinit();
        manager_->stackDidStart();
        bool ready = false;
        onQueue([&] { ready = manager_->ready(); });
        return ready;
    }
    std::vector<MetricsEvent> metricsOf(uint32_t type) const {
        std::vector<MetricsEvent> out;
        for (const auto& e : metrics_)
            if (e.type == type) out.push_back(e);
        return out;
    }
    std::vector<MetricsEvent> metrics_;
};

TEST_F(ScalablePipeTransportTest, TheSwitchRunsWithTheCompanionLinkUnlessItsTransportsAreSwitchedOff) {
    struct Case {
        bool disableClassic, enablePairlane;
        uint32_t localTransports; // 0: the switch is not started
    } cases[] = {
        {false, false, 2}, // LE and classic
        {true, false, 0},  // nothing to switch to: pipes stay on LE
        {true, true, 1},   // Pairlane only, and the platform lists no external transport
    };
    for (const Case& c : cases) {
        DebugSettings::instance()->setBool("Brindle", "DisableClassic", c.disableClassic);
        DebugSettings::instance()->setBool("Brindle", "EnablePairlane", c.enablePairlane);
        ASSERT_TRUE(start()) << c.disableClassic << c.enablePairlane;
        uint32_t count = 0;
        {
            StackLockGuard stack;
            count = BT_TS_LocalTransportCount();
        }
        EXPECT_EQ(count, c.localTransports) << c.disableClassic << c.enablePairlane;
        // Endpoints still become services with or without the switch.
        void* a = checkIn(a_, "a");
        EXPECT_EQ(add(a, "svc"), 0);
        onQueue([&] { manager_->unregisterSession(&a_); });
        manager_->stackWillStop();
        {
            StackLockGuard stack;
            EXPECT_EQ(BT_TS_LocalTransportCount(), 0u) << "the stop ends the switch";
        }
        onQueue([&] { manager_->resetForTesting(); });
    }
}

TEST_F(ScalablePipeTransportTest, OneUpgradeAssertionHeldUntilTheDowngradeOrTheConnectionsEnd) {
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    bool held = false;
    const auto upgraded = [&] {
        StackLockGuard stack;
        ScalablePipeManager::transportUpgraded(c, BT_TS_TECH_BT, nullptr, 0);
    };
    upgraded();
    upgraded();
    settle();
    onQueue([&] { held = manager_->upgradeAssertionHeld(); });
    EXPECT_TRUE(held);
    {
        StackLockGuard stack;
        ScalablePipeManager::transportDowngraded(c, BT_TS_TECH_LE, 1200);
    }
    settle();
    onQueue([&] { held = manager_->upgradeAssertionHeld(); });
    EXPECT_FALSE(held) << "two upgrades hold one assertion, one downgrade releases it";
    // A release without an assertion only logs.
    onQueue([&] { manager_->releaseUpgradeAssertion(); });

    upgraded();
    {
        StackLockGuard stack;
        ScalablePipeManager::transportConnectionEnded(2, 0, 100, 160, 60, 1, 20, 40);
    }
    settle();
    onQueue([&] { held = manager_->upgradeAssertionHeld(); });
    EXPECT_FALSE(held) << "the end of the connection releases it";
    const auto ended = metricsOf(13);
    ASSERT_EQ(ended.size(), 1u);
    const uint64_t expected[8] = {2, 0, 100000, 160000, 60, 1, 20, 40};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ended[0].u[i], expected[i]) << i;
}

TEST_F(ScalablePipeTransportTest, AKnownTransportVersionReachesTheMetricsAndTheCoexistenceReport) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    {
        StackLockGuard stack;
        ScalablePipeManager::transportVersionKnown(c, 3, 1, 0);
    }
    settle();
    const auto known = metricsOf(12);
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].u[0], 3u);
    EXPECT_TRUE(log.has("sendPhyReport: 8000, 1000")) << log.text();
}

TEST_F(ScalablePipeTransportTest, SwitchReportsAndErrorsBecomeMetrics) {
    const ZB_Time last{10, 250}, now{12, 500};
    {
        StackLockGuard stack;
        ScalablePipeManager::transportSwitchReport(3, BT_TS_TECH_BT, &last, &now, 2, 150, 300, 1, 125);
        // A security failure of an unknown link: metric only, no key change.
        ScalablePipeManager::transportError(nullptr, 80, 1960, ZB_HCIERR_AUTHENTICATION_FAILURE);
        ScalablePipeManager::transportError(nullptr, 80, 1264, BT_TS_TIMEOUT);
    }
    settle();
    const auto reports = metricsOf(14);
    ASSERT_EQ(reports.size(), 1u);
    const uint64_t report[8] = {3, BT_TS_TECH_BT, 10250, 12500, 2, 150, 300, 1125};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(reports[0].u[i], report[i]) << i;
    const auto errors = metricsOf(15);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].u[0], 80u);
    EXPECT_EQ(errors[0].u[1], 1960u);
    EXPECT_EQ(errors[0].u[2], uint64_t(ZB_HCIERR_AUTHENTICATION_FAILURE));
    EXPECT_EQ(errors[1].u[2], uint64_t(BT_TS_TIMEOUT));
}

TEST_F(ScalablePipeTransportTest, TheRssiMetricGoesOutWithoutAPeer) {
    ASSERT_TRUE(start());
    manager_->requestRssiMetric();
    settle();
    const auto rssi = metricsOf(16);
    ASSERT_EQ(rssi.size(), 1u);
    EXPECT_EQ(rssi[0].u[0], 0u) << "no peer";
    EXPECT_EQ(rssi[0].u[7], 0u) << "no peer: RSSI 0";
    // An answer with no read outstanding changes nothing.
    onQueue([&] { manager_->rssiMetricRead(false, -40); });
    EXPECT_EQ(metricsOf(16).size(), 1u);
    manager_->stackWillStop();
    manager_->requestRssiMetric();
    settle();
    EXPECT_EQ(metricsOf(16).size(), 1u) << "stopped: nothing is read";
}

TEST_F(ScalablePipeTransportTest, TheMetricsTimerIsAnsweredOnlyWhileReady) {
    onQueue([&] { manager_->setReadyForTesting(false); });
    manager_->requestRssiMetric();
    manager_->requestLinkStatistics();
    settle();
    EXPECT_TRUE(metrics_.empty());
    ASSERT_TRUE(start());
    manager_->requestRssiMetric();
    manager_->requestLinkStatistics();
    settle();
    // No transport-switch peer yet: the state says so, the statistics are empty.
    const auto state = metricsOf(16);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].u[0], 0u);
    EXPECT_EQ(state[0].u[7], 0u) << "no RSSI without a link";
    const auto stats = metricsOf(22);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_TRUE(stats[0].l1.empty() && stats[0].l2.empty() && stats[0].l5.empty() && stats[0].l6.empty());
    EXPECT_TRUE(stats[0].l3.empty() && stats[0].l7.empty() && stats[0].l8.empty());
    EXPECT_EQ(stats[0].l4.size(), 5u) << "the classic group's five values";
    manager_->stackWillStop();
}

TEST_F(ScalablePipeTransportTest, LinkRequirementsOfTheMetricsClientSendTheLinkStatistics) {
    ASSERT_TRUE(start());
    void* a = checkIn(a_, "a");
    for (const char* client : {"default", "metrics"})
        onQueue([&] { manager_->setLinkRequirements(a, kDevice, 0, 0, 0, client); });
    settle();
    EXPECT_EQ(metricsOf(22).size(), 1u) << "only the metrics client's requirements";
    manager_->stackWillStop();
}

TEST_F(ScalablePipeTransportTest, TheStateMetricDescribesTheSwitchPeer) {
    ASSERT_TRUE(start());
    // An encrypted link whose peer opens the switch's own service, the
    // first one registered.
    ZB_HCI_CONNECTION* c = up(0x0040, 0);
    {
        StackLockGuard stack;
        ASSERT_EQ(LE_SMP_SetLinkSecurity(c, true, true, true, 16), ZB_OK);
        ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
        recv(c, version(6, 1));
        sent();
        ASSERT_NE(openPipe(c, 1, 0x0060), 0);
        ASSERT_EQ(BT_TS_PeerCount(), 1u);
    }
    manager_->requestRssiMetric();
    settle();
    const auto state = metricsOf(16);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].u[0], 1u) << "a switch peer";
    EXPECT_GE(state[0].u[2], state[0].u[1]) << "now is not before the pipe's start";
    EXPECT_EQ(state[0].u[3], state[0].u[2] - state[0].u[1]);
    EXPECT_EQ(state[0].u[4], 0u) << "no upgrade yet";
    EXPECT_EQ(state[0].u[6], 0u);
    EXPECT_EQ(state[0].u[7], 0u) << "the LE connection manager knows no such device: a failed read";
    manager_->stackWillStop();
}

TEST_F(ScalablePipeTransportTest, ClientWritesAreCutToTheLinksLargestWrite) {
    void* a = checkIn(a_, "a");
    ASSERT_EQ(add(a, "svc"), 0);
    openOnePipe();
    ASSERT_EQ(a_.connected.size(), 1u);
    uint32_t largest = 0;
    {
        StackLockGuard stack;
        // No switch peer on this link: the LE size, and the answer says so.
        EXPECT_EQ(BT_TS_GetMaxWriteSize(link_, &largest), BT_TS_NO_ALTERNATE_TRANSPORT);
    }
    ASSERT_GT(largest, 0u);
    const std::string bytes(largest * 2 + 5, 'x');
    ASSERT_EQ(::write(a_.connected[0].socket, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::string arrived;
    size_t biggest = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (arrived.size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        StackLockGuard stack;
        for (const auto& frame : onCid(0x0050)) {
            biggest = std::max(biggest, frame.size());
            arrived.append(frame.begin(), frame.end());
        }
    }
    EXPECT_EQ(arrived, bytes);
    EXPECT_LE(biggest, largest);
}

// An endpoint that asks for a Ductway channel: the session gets the
// instance, its client process opens it, and bytes cross both ways in order.
TEST_F(ScalablePipeManagerTest, ADuctwayEndpointsPipeReachesItsClientProcessThroughTheInstance) {
    tessel::ductway::test_peer::PeerDriver client;
    void* a = nullptr;
    onQueue([&] { a = manager_->registerSession(&a_, "app", "a", client.pid()); });
    ASSERT_EQ(add(a, "svc", 1), 0);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    uint16_t cid = 0;
    {
        StackLockGuard stack;
        cid = openPipe(c, 1, 0x0050);
        ASSERT_NE(cid, 0);
    }
    settle();
    ASSERT_TRUE(a_.connected.empty());
    ASSERT_EQ(a_.channels.size(), 1u);
    EXPECT_EQ(a_.channels[0].endpoint, "svc");
    EXPECT_EQ(a_.channels[0].mtu, 2031);
    ASSERT_TRUE(client.open(a_.channels[0].instance));

    ASSERT_TRUE(client.send("recv 3000"));
    const std::string toClient = tessel::ductway::test_peer::pattern(0, 3000);
    for (size_t offset = 0; offset < toClient.size(); offset += 1000) {
        StackLockGuard stack;
        ZB_Sar_RouteFrame(c, cid, reinterpret_cast<const uint8_t*>(toClient.data()) + offset, 1000);
    }
    EXPECT_EQ(client.readLine(), "received 3000 ok");

    // The client's bytes go out on the pipe's channel.
    ASSERT_EQ(client.ask("send 100"), "sent 100");
    const std::vector<cl_test::Bytes> frames = framesOnPipeChannel();
    ASSERT_EQ(frames.size(), 1u);
    const std::string expected = tessel::ductway::test_peer::pattern(0, 100);
    EXPECT_EQ(frames[0], cl_test::Bytes(expected.begin(), expected.end()));

    ASSERT_TRUE(client.send("waitgone"));
    ScalablePipeManager::pipeClosed(cid);
    settle();
    EXPECT_EQ(a_.disconnected, std::vector<std::string>{"svc"});
    EXPECT_EQ(client.readLine(), "gone");
}

} // namespace
} // namespace kelp
