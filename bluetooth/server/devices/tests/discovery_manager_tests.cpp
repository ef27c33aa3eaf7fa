// The discovery manager and its agents over a scripted stack: the scan
// queue with its name requests, pauses and limits, the refusals, the
// discovery-agent routines with their client events and data-use log, the
// stack's stop, and the agents' filters, keys and found lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/devices/discovery_manager.h"
#include "bluetooth/server/devices/tests/discovery_support.h"
#include "platform/consentlogger/consentlogger.h"

namespace kelp::testing {
namespace {

// Fourth byte of the addresses this file builds, so device(5) is 00:1B:DC:52:00:05. Devices live
// in the process-wide DeviceManager, and a tag of its own keeps these apart from devices made
// under another tag.
constexpr uint8_t kTag = 0x52;
constexpr uint32_t kAll = DiscoveryAgent::kFilterAllDevices;
constexpr uint32_t kStatusDiscoveryStopped = 7; // the status event that ends a discovery

// Fixture that runs a DManager over a ScriptedEnvironment. The manager starts a scan on its own
// queue, the environment only records the request, and the test waits for the recorded count
// before it delivers the result as the stack would. A scan therefore stays running until the test
// ends it.
class DiscoveryTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        static int counter = 0;
        // A fresh name per test lets a search of the data-use log match only the records of this
        // test's session.
        sessionName = "com.test.discovery-" + std::to_string(++counter);
        ASSERT_EQ(BTSessionAttach(sessionName.c_str(), &session), BT_SUCCESS);
        // The sink writes to one global list shared by the tests, so events are picked out later
        // by agent handle.
        BTDiscoveryAgentSetEventSink(&recordAgentEvent);
        manager = std::make_unique<DManager>(hooks());
        // Without this call startScan and startNameRequest answer kDiscoveryStackNotStarted.
        manager->stackDidStart();
    }
    void TearDown() override {
        // A scan ends on its own queue after the event that ends it: wait
        // for its last report before the manager goes.
        EXPECT_TRUE(tessel::testing::waitFor([&] { return idle(); })) << "every test lets its scans end";
        GetRootQueue()->sync([] {});
        // The hooks capture this and use members declared after manager, which the fixture's
        // destructor would destroy first. Resetting here means the manager goes while they still
        // exist.
        manager.reset();
        if (session) BTSessionDetach(&session);
        DeviceTest::TearDown();
    }
    DManager::Hooks hooks() {
        DManager::Hooks h;
        h.readDeviceUnderTestFlag = [this](bool* set) {
            *set = underTest.load();
            return true;
        };
        // Events can come from the scan's queue while the test thread polls the list, hence the
        // lock.
        h.notifyStatusEvent = [this](uint32_t event) {
            std::lock_guard<std::mutex> lock(mutex);
            statusEvents.push_back(event);
        };
        h.sendNameChangedEvent = [](Device*) {};
        h.findSupportingServices = [](Device*, uint32_t, bool* supported, uint32_t*) { *supported = false; };
        // The manager is not registered with any of these event sources. Tests call stackWillStop,
        // sessionDetached and connectionProgressChanged on it themselves.
        h.joinConnectionManager = [](ConnectionEventListener*, bool) {};
        h.joinStackManager = [](StackEventListener*, bool) {};
        h.joinSessionManager = [](SessionEventListener*, bool) {};
        // The process lives on after a "restart", so the reason is only recorded, and onRestart
        // lets a test release the stuck scan from inside the call.
        h.dumpAndRestart = [this](int32_t reason) {
            restarts.push_back(reason);
            if (onRestart) onRestart();
        };
        // Ignores the requested time and sleeps 1 ms, so the manager's long stop wait passes
        // quickly while other threads still get to run. The number of calls is what the test
        // checks.
        h.sleepMs = [this](uint32_t) {
            ++sleeps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        h.environment = &env;
        return h;
    }
    // Makes an agent for the fixture's session and registers callbacks for it. The 1 comes back as
    // the slot of each recorded event, and the 2 is the device callback, without which no 'device
    // found' is sent to the registration.
    std::shared_ptr<DiscoveryAgent> agent(uint64_t* handle = nullptr) {
        std::shared_ptr<DiscoveryAgent> a;
        const uint64_t h = manager->createAgent(session, &a);
        EXPECT_NE(h, 0u);
        a->addCallbacks(h, 1, 2, 0);
        if (handle) *handle = h;
        return a;
    }
    Device* device(uint8_t n) { return DeviceManager::instance()->getDevice(testAddress(n, kTag), true); }
    // Ends the running inquiry (nothing found) and waits for the next state.
    void endInquiry(size_t inquiries) {
        // The argument is the total since the test began: endInquiry(2) waits for the second
        // inquiry. Delivering sooner would call the callback of the inquiry before it, or fail on
        // a null one. A failed assertion here leaves only this helper, not the test.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return env.inquiryCount() == inquiries; }));
        env.deliverInquiryDone();
    }
    // Discovery has ended, and its stopped status (which the session hands
    // on after the manager's state changes) has come.
    bool idle() {
        if (manager->isDiscovering()) return false;
        const auto events = statusEventsCopy();
        // No events at all also counts as idle, for tests whose scans are refused or removed
        // before they run. After {6} the scan has not yet reported its end; after {6, 7} it has.
        return events.empty() || events.back() == kStatusDiscoveryStopped;
    }
    void waitIdle() { ASSERT_TRUE(tessel::testing::waitFor([&] { return idle(); })); }
    std::vector<uint32_t> statusEventsCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return statusEvents;
    }

    std::string sessionName;
    BTSession session = 0;
    ScriptedEnvironment env;
    std::unique_ptr<DManager> manager;
    std::atomic<bool> underTest{false};
    std::mutex mutex;
    std::vector<uint32_t> statusEvents;
    std::vector<int32_t> restarts;
    std::function<void()> onRestart;
    std::atomic<int> sleeps{0};
};

// Each name request goes to the front of the queue. With one scan running, the waiting list grows
// from [scan] to [name 1, scan] to [name 2, name 1, scan], so device 2 is asked first.
TEST_F(DiscoveryTest, NameRequestsGoBeforeWaitingScansTheLaterFirst) {
    auto a = agent();
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    // The first scan must have left the queue before the rest is added, or the name requests would
    // go ahead of it too.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.inquiryCount() == 1; }));
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    ASSERT_EQ(manager->startNameRequest(device(1)), 0);
    ASSERT_EQ(manager->startNameRequest(device(2)), 0);
    env.deliverInquiryDone();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.nameRequestCount() == 1; }));
    EXPECT_EQ(env.nameRequests[0], testAddress(2, kTag));
    env.deliverName(testAddress(2, kTag), ZB_OK, "Two");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.nameRequestCount() == 2; }));
    EXPECT_EQ(env.nameRequests[1], testAddress(1, kTag));
    // Still one inquiry: the second scan waits until both names are answered.
    EXPECT_EQ(env.inquiryCount(), 1u);
    env.deliverName(testAddress(1, kTag), ZB_OK, "One");
    endInquiry(2);
    waitIdle();
    EXPECT_EQ(device(2)->getName(), "Two");
}

TEST_F(DiscoveryTest, TwoScansOfOneAgentRunInTurnAndStopScanEndsBoth) {
    uint64_t handle = 0;
    auto a = agent(&handle);
    ASSERT_EQ(manager->startScan(a, 1, kAll), 0);
    ASSERT_EQ(manager->startScan(a, 1, kAll), 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.inquiryCount() == 1; }));
    // The running scan is not counted as queued, so two started scans give 1.
    EXPECT_EQ(manager->queuedCount(), 1u);
    // This result tells that a running scan was told to stop. When only queued scans are removed
    // the result is 0.
    EXPECT_EQ(manager->stopScan(a), kDiscoveryScanStopped);
    EXPECT_EQ(manager->queuedCount(), 0u);
    EXPECT_EQ(env.cancelCount(), 1u);
    // stopScan only asks for the cancel; the scan ends when the stack confirms it.
    env.deliverCancelDone();
    waitIdle();
    EXPECT_EQ(env.inquiryCount(), 1u);
    const auto events = agentEventsOf(handle);
    // Both events belong to the first scan. The second was dropped from the queue before it
    // started, so the client hears nothing of it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, DiscoveryAgent::kScanStarted);
    EXPECT_EQ(events[1].event, DiscoveryAgent::kScanStopped);
    EXPECT_EQ(events[0].device, DiscoveryAgent::kNoDeviceHandle);
    EXPECT_EQ(statusEventsCopy(), (std::vector<uint32_t>{6, 7}));
}

TEST_F(DiscoveryTest, OneScanAfterAnotherSaysStartedTwiceAndStoppedOnce) {
    auto a = agent();
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    endInquiry(1);
    endInquiry(2);
    waitIdle();
    // Each scan start sends a 6, but the 7 waits until no further scan is left to run.
    EXPECT_EQ(statusEventsCopy(), (std::vector<uint32_t>{6, 6, 7}));
}

// Each connection in progress adds one to the pause count and each end takes one off. Going from 2
// to 1 must not start the queued scan; going from 1 to 0 must.
TEST_F(DiscoveryTest, WithThePauseCountAtTwoOneEndLeavesDiscoveryPaused) {
    auto a = agent();
    manager->connectionProgressChanged(true);
    manager->connectionProgressChanged(true);
    EXPECT_EQ(manager->pauseCount(), 2);
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    manager->connectionProgressChanged(false);
    // Gives a scan wrongly let through at count 1 the chance to reach the environment before the
    // inquiries are counted.
    GetRootQueue()->sync([] {});
    EXPECT_EQ(env.inquiryCount(), 0u);
    manager->connectionProgressChanged(false);
    endInquiry(1);
    waitIdle();
    manager->resume(); // not paused: only logged
    EXPECT_EQ(manager->pauseCount(), 0);
}

TEST_F(DiscoveryTest, APauseStopsTheRunningScanAndNothingRunsAgainOnResume) {
    uint64_t handle = 0;
    auto a = agent(&handle);
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.inquiryCount() == 1; }));
    // A pause cancels the running scan rather than letting it finish, and does not put it back in
    // the queue, so the resume below finds nothing to start.
    manager->pause();
    EXPECT_EQ(env.cancelCount(), 1u);
    env.deliverCancelDone();
    waitIdle();
    EXPECT_EQ(statusEventsCopy(), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(agentEventsOf(handle).back().event, DiscoveryAgent::kScanStopped);
    manager->resume();
    GetRootQueue()->sync([] {});
    EXPECT_EQ(env.inquiryCount(), 1u);
}

TEST_F(DiscoveryTest, NameRequestsRunWhilePausedAndAreNeverRefusedForTheQueueLength) {
    auto a = agent();
    manager->pause();
    // The pause keeps the scans in the queue, so exactly kMaxQueued of them fill it and the next
    // one is refused.
    for (size_t i = 0; i < DManager::kMaxQueued; ++i) ASSERT_EQ(manager->startScan(a, 0, kAll), 0) << i;
    EXPECT_EQ(manager->startScan(a, 0, kAll), kDiscoveryQueueFull);
    EXPECT_EQ(manager->queuedCount(), DManager::kMaxQueued) << "the refused scan is not kept";
    ASSERT_EQ(manager->startNameRequest(device(3)), 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.nameRequestCount() == 1; })) << "at once, though paused";
    env.deliverName(testAddress(3, kTag), ZB_OK, "Three");
    waitIdle();
    EXPECT_EQ(env.inquiryCount(), 0u);
    // The result is 0 because no scan was running. Emptying the queue before the resume matters:
    // the scans would otherwise start and TearDown would wait for ends that no one delivers.
    EXPECT_EQ(manager->stopScan(a), 0);
    EXPECT_EQ(manager->queuedCount(), 0u);
    manager->resume();
}

TEST_F(DiscoveryTest, StopScanOfQueuedScansRemovesThemWithoutEvents) {
    uint64_t handle = 0;
    auto a = agent(&handle);
    manager->pause();
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    // A different mode and filter show that stopScan removes all queued scans of the agent,
    // whatever they were started with.
    ASSERT_EQ(manager->startScan(a, 4, 0x1), 0);
    EXPECT_EQ(manager->stopScan(a), 0);
    EXPECT_EQ(manager->queuedCount(), 0u);
    manager->resume();
    GetRootQueue()->sync([] {});
    EXPECT_TRUE(agentEventsOf(handle).empty());
    EXPECT_EQ(env.inquiryCount(), 0u);
}

TEST_F(DiscoveryTest, RefusalsOfScansAndNameRequests) {
    auto a = agent();
    EXPECT_EQ(manager->startScan(a, 5, 0x20), kDiscoveryUnknownMode);
    EXPECT_EQ(a->filter(), 0x20u) << "the filter changes all the same";
    underTest = true;
    EXPECT_EQ(manager->startScan(a, 0, kAll), kDiscoveryDeviceUnderTest);
    underTest = false;

    // Shares the hooks and environment with the fixture's manager but gets no stackDidStart, so
    // the refusal comes from this manager's own state.
    DManager stopped(hooks()); // its stack never started
    EXPECT_EQ(stopped.startScan(a, 0, kAll), kDiscoveryStackNotStarted);
    EXPECT_EQ(stopped.startNameRequest(device(4)), kDiscoveryStackNotStarted);
    EXPECT_EQ(manager->queuedCount(), 0u);
    EXPECT_EQ(env.inquiryCount(), 0u);
}

TEST_F(DiscoveryTest, RoutinesRefuseAnUnknownAgentHandle) {
    const uint64_t unknown = 0x12345678;
    size_t count = 9;
    BTDevice devices[1];
    const uint8_t key[1] = {1};
    EXPECT_EQ(manager->serverStartScan(unknown, 0, kAll), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(manager->serverStartScanForAdvertizedData(unknown), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(manager->serverStopScan(unknown), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(manager->serverGetDevices(unknown, devices, &count, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(manager->serverAddKey(unknown, key, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(manager->serverRemoveKey(unknown, key, 1), BT_ERROR_INVALID_HANDLE);
    // Unlike the other routines, destroying an unknown agent succeeds.
    EXPECT_EQ(manager->serverDestroyAgent(unknown), BT_SUCCESS);
    BTDiscoveryAgent made = 0;
    EXPECT_EQ(manager->serverCreateAgent(0x7777, 1, 2, 0, &made), BT_ERROR_INVALID_HANDLE) << "no such session";
}

TEST_F(DiscoveryTest, DestroyingAnAgentWhoseScanRunsStopsItAndTheClientHearsNoMore) {
    BTDiscoveryAgent handle = 0;
    ASSERT_EQ(manager->serverCreateAgent(session, 1, 2, 0, &handle), BT_SUCCESS);
    size_t count = 9;
    EXPECT_EQ(manager->serverGetDevices(handle, nullptr, &count, 0), BT_SUCCESS);
    EXPECT_EQ(count, 0u) << "a count of 0 gives no handles";
    ASSERT_EQ(manager->serverStartScan(handle, 0, kAll), BT_SUCCESS);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.inquiryCount() == 1; }));
    // 'Scan started' must have arrived before the agent is destroyed, so that the count of 1 at
    // the end can only mean that no later event came.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return agentEventsOf(handle).size() == 1; }));
    EXPECT_EQ(manager->serverDestroyAgent(handle), BT_SUCCESS);
    EXPECT_EQ(manager->getAgent(handle), nullptr);
    EXPECT_FALSE(SessionManager::instance()->isValidHandle(handle));
    // Destroying the agent asked for the cancel, but the scan object is still running and ends
    // only with this call, after the handle is gone.
    env.deliverCancelDone();
    waitIdle();
    EXPECT_EQ(agentEventsOf(handle).size(), 1u) << "'scan stopped' finds the handle released";

    std::vector<tessel::consentlogger::Record> records;
    ASSERT_TRUE(tessel::consentlogger::readRecords("bluetooth", &records));
    auto logged = [&](const std::string& text) {
        // The whole message is compared, so the unique session name ties the record to this test.
        const std::string wanted = "Session \"" + sessionName + "\" is asking to " + text;
        return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.message == wanted; });
    };
    EXPECT_TRUE(logged("start classic scan"));
    EXPECT_TRUE(logged("destroy scan agent"));
}

TEST_F(DiscoveryTest, FoundDevicesAreTheSessionsHandlesInOrderOfFinding) {
    uint64_t handle = 0;
    auto a = agent(&handle);
    a->deviceFound(device(5));
    a->deviceFound(device(6));
    BTDevice devices[4] = {};
    size_t count = 0;
    // With room for one handle the list is cut to the first device found and count says 1, not 2.
    ASSERT_EQ(manager->serverGetDevices(handle, devices, &count, 1), BT_SUCCESS);
    ASSERT_EQ(count, 1u);
    // Asking again for the same agent and device gives the same handle, which is how a returned
    // handle can be checked.
    EXPECT_EQ(devices[0], DeviceManager::instance()->getHandleForDevice(handle, device(5)));
    ASSERT_EQ(manager->serverGetDevices(handle, devices, &count, 4), BT_SUCCESS);
    EXPECT_EQ(count, 2u);
}

TEST_F(DiscoveryTest, ADetachedSessionsAgentsGo) {
    BTSession other = 0;
    ASSERT_EQ(BTSessionAttach((sessionName + "-other").c_str(), &other), BT_SUCCESS);
    std::shared_ptr<DiscoveryAgent> a;
    const uint64_t handle = manager->createAgent(other, &a);
    ASSERT_NE(handle, 0u);
    // Paused, the scan stays queued, so the detach has to remove it along with the agent.
    manager->pause();
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    // Called by hand since the manager is not joined to the session manager, and before
    // BTSessionDetach, while the session can still be looked up.
    manager->sessionDetached(SessionManager::instance()->getSession(other));
    EXPECT_EQ(manager->getAgent(handle), nullptr);
    EXPECT_EQ(manager->queuedCount(), 0u);
    EXPECT_FALSE(SessionManager::instance()->isValidHandle(handle));
    BTSessionDetach(&other);
    manager->resume();
}

TEST_F(DiscoveryTest, AScanThatDoesNotStopWithTheStackRestartsTheDaemonAfterTenSeconds) {
    auto a = agent();
    ASSERT_EQ(manager->startScan(a, 0, kAll), 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return env.inquiryCount() == 1; }));
    // Asks for the cancel, and the test withholds the answer, so the scan is still there when the
    // stack stops. It also raises the pause count that is checked below.
    manager->pause();
    // Ends the scan once the restart has been asked for; otherwise TearDown would find discovery
    // still running.
    onRestart = [this] { env.deliverCancelDone(); };
    manager->stackWillStop();
    // The restart reason is the type of the scan that did not stop.
    EXPECT_EQ(restarts, std::vector<int32_t>{kScanTypeInquiry});
    EXPECT_GE(sleeps.load(), int(DManager::kStopWaitSteps));
    EXPECT_EQ(manager->pauseCount(), 0) << "the stack's stop resets the pause";
    EXPECT_EQ(manager->startScan(a, 0, kAll), kDiscoveryStackNotStarted);
}

// ---- The agent ----------------------------------------------------------------------------------

TEST_F(DiscoveryTest, OneRegistrationPerHandleAndCallbacks) {
    uint64_t handle = 0;
    auto a = agent(&handle);
    // Repeats the registration made by agent(), so it adds nothing. The next one differs but has a
    // device callback of 0. Two finds of one device thus give a single event.
    a->addCallbacks(handle, 1, 2, 0);
    a->addCallbacks(handle, 1, 0, 0);
    a->deviceFound(device(7));
    a->deviceFound(device(7));
    const auto events = agentEventsOf(handle);
    ASSERT_EQ(events.size(), 1u) << "one 'device found', to the one registration with a device callback";
    EXPECT_EQ(events[0].slot, 1u);
    EXPECT_EQ(events[0].event, DiscoveryAgent::kDeviceFound);
    EXPECT_EQ(events[0].value, device(7)->getKnownInfoMask());
}

TEST_F(DiscoveryTest, KeysAreChecked) {
    auto a = agent();
    // One byte over the longest key accepted; the cases below use it at 2048 and 2049 bytes.
    const std::vector<uint8_t> big(2049, 0xAB);
    struct Case {
        const char* what;
        const void* bytes;
        size_t length;
        int32_t status;
    };
    // Status 3 is a refused key, and an equal key added twice answers 0 without taking a second
    // place. Further down, 4 means that the list is full.
    for (const Case& c : {Case{"no bytes", nullptr, 4, 3}, Case{"empty", big.data(), 0, 3},
                          Case{"2049 bytes", big.data(), 2049, 3}, Case{"2048 bytes", big.data(), 2048, 0},
                          Case{"the same again", big.data(), 2048, 0}}) {
        EXPECT_EQ(a->addKey(c.bytes, c.length), c.status) << c.what;
    }
    // The list fills up at its limit: the two equal keys above took one place.
    size_t added = 0;
    // Adds the one-byte keys 0, 1, 2 and so on until one is refused. The 100 only bounds the loop.
    for (uint8_t i = 0; i < 100 && a->addKey(&i, 1) == 0; ++i) ++added;
    EXPECT_EQ(added, DiscoveryAgent::kMaxKeys - 1) << "no two keys equal";
    // Outside the range 0 to 99 used above, so a refusal means a full list; an equal key would
    // answer 0.
    const uint8_t extra = 0xEE, other = 0xEF;
    EXPECT_EQ(a->addKey(&extra, 1), 4);
    EXPECT_EQ(a->removeKey(nullptr, 1), 3);
    EXPECT_EQ(a->removeKey(&extra, 1), 0) << "none removed is no error";
    EXPECT_EQ(a->removeKey(big.data(), 2048), 0);
    EXPECT_EQ(a->addKey(&extra, 1), 0) << "the freed place";
    EXPECT_EQ(a->addKey(&other, 1), 4);
}

TEST_F(DiscoveryTest, ADeviceUnseenFor25SecondsIsLostAtTheSecondScanStart) {
    uint64_t handle = 0;
    auto a = agent(&handle);
    Device* d = device(8);
    ZB_Time seen{};
    ZB_Time_Now(&seen);
    // Moves the last sighting 25 seconds back, so the test needs no real waiting.
    seen.seconds -= 25;
    d->setLastInquiryTime(seen);
    a->deviceFound(d);
    a->scanStarted();
    EXPECT_EQ(a->getFoundDevices(), std::vector<Device*>{d}) << "the first start only counts a miss";
    a->scanStarted();
    EXPECT_TRUE(a->getFoundDevices().empty());
    const auto events = agentEventsOf(handle);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, DiscoveryAgent::kDeviceLost);
    EXPECT_FALSE(a->isFirstScan());
}

TEST_F(DiscoveryTest, FilterMatches) {
    auto a = agent();
    Device* unnamed = device(9);
    struct Case {
        const char* what;
        uint32_t filter;
        uint8_t sdpMatched;
        bool matched;
        uint32_t flags;
    };
    // A device can match and still need its name. With the advertised-data filter an earlier SDP
    // match is not enough by itself: the answer is no match yet, with a flag asking for a new
    // query.
    for (const Case& c : {Case{"all devices, no name", kAll, 0, true, kScanNeedsName},
                          Case{"advertised data, never matched", DiscoveryAgent::kFilterAdvertisedData, 0, false, 0},
                          Case{"advertised data, matched before", DiscoveryAgent::kFilterAdvertisedData, 1, false,
                               kScanNeedsSdp},
                          Case{"service mask", 0x1, 0, false, 0}}) {
        a->setFilter(c.filter);
        unnamed->sdpMatched = c.sdpMatched;
        // Cleared for each case, so flags left by the case before cannot pass for this one's.
        uint32_t flags = 0;
        EXPECT_EQ(a->matchDevice(unnamed, &flags, false), c.matched) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
    }
    // The device outlives the test in the shared DeviceManager, so the field goes back to 0.
    unnamed->sdpMatched = 0;
}

} // namespace
} // namespace kelp::testing
