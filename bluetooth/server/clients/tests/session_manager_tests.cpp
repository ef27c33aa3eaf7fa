// Sessions, client handles and their owners; the state dump's exits; the
// Hopwire services.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/session_gatt.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/clients/tests/session_layer_fixture.h"

namespace kelp {
namespace {

SessionManager* sm() { return SessionManager::instance(); }

using SessionManagerTest = testing::SessionLayerTest;
using CallbackMgrTest = testing::SessionLayerTest;

TEST_F(SessionManagerTest, SessionsAreNamedOnceAndDetachReleasesTheirHandles) {
    BTSession a = 0, b = 0;
    ASSERT_EQ(BTSessionAttach("com.test.a-1", &a), 0);
    EXPECT_NE(BTSessionAttach("com.test.a-1", &b), 0) << "a name is attached once";
    ASSERT_EQ(BTSessionAttach("com.test.a-2", &b), 0);
    EXPECT_NE(a, b);

    BTLocalDevice local = 0, again = 0;
    ASSERT_EQ(BTLocalDeviceGetDefault(a, &local), 0);
    ASSERT_EQ(BTLocalDeviceGetDefault(a, &again), 0);
    EXPECT_EQ(local, again) << "one local device per session";
    EXPECT_EQ(sm()->getSession(local)->handle(), a);
    sm()->registerHandle(local, 10, 20);
    sm()->setLocalDeviceEventMask(local, 0x30);
    EXPECT_EQ(sm()->getEventMask(local), 0x30u);
    EXPECT_TRUE(sm()->checkHandleOwner(local, 10, 20));
    EXPECT_FALSE(sm()->checkHandleOwner(local, 10, 21)) << "a reused pid is another process";

    BTSession gone = a;
    ASSERT_EQ(BTSessionDetach(&gone), 0);
    EXPECT_EQ(gone, 0u);
    EXPECT_FALSE(sm()->isValidHandle(a));
    // The object handle stays registered, owned by no one, until its
    // manager releases it; nothing resolves or uses it meanwhile.
    EXPECT_TRUE(sm()->isValidHandle(local));
    EXPECT_EQ(sm()->getOwnerSessionHandle(local), 0u);
    EXPECT_EQ(sm()->getSession(local), nullptr);
    EXPECT_EQ(sm()->getEventMask(local), 0u);
    EXPECT_EQ(BTLocalDeviceReset(local), BT_ERROR_INVALID_HANDLE);
    sm()->releaseHandle(local);
    EXPECT_FALSE(sm()->isValidHandle(local));
    // Detaching again, or a null handle, is an invalid handle.
    gone = a;
    EXPECT_EQ(BTSessionDetach(&gone), BT_ERROR_INVALID_HANDLE);
    gone = 0;
    EXPECT_EQ(BTSessionDetach(&gone), BT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(sm()->isValidHandle(b));
}

TEST_F(SessionManagerTest, OwnerRecordsKeepTheFirstEntryAndRefuseTheLocalDevice) {
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.owner", &s), 0);
    BTLocalDevice local = 0;
    ASSERT_EQ(BTLocalDeviceGetDefault(s, &local), 0);
    sm()->setLocalDeviceHandle(local);
    sm()->registerHandle(local, 1, 1);
    EXPECT_FALSE(sm()->checkHandleOwner(local, 1, 1));
    sm()->registerHandle(0, 1, 1);
    EXPECT_FALSE(sm()->checkHandleOwner(0, 1, 1));

    sm()->setSessionProcess(s, 5, 6);
    sm()->setSessionProcess(s, 7, 8); // stays with the first owner
    EXPECT_TRUE(sm()->checkSessionOwner(s, 5, 6));
    EXPECT_FALSE(sm()->checkSessionOwner(s, 7, 8));
    sm()->removeSessionProcess(s);
    EXPECT_FALSE(sm()->checkSessionOwner(s, 5, 6));
    // A process the security service does not know is never device management.
    tessel::AuditToken unknown;
    unknown.val[5] = 0x7ffffff0;
    sm()->recordManagedConfigOverride(s, unknown);
    EXPECT_FALSE(sm()->hasManagedConfigOverride(s));
}

TEST_F(SessionManagerTest, DevicesAreKnownByAddressOrIdentifierAndReusedPerSession) {
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.devices", &s), 0);
    BTDeviceAddress addr{{1, 2, 3, 4, 5, 6}};
    BTDevice d1 = 0, d2 = 0, le = 0;
    ASSERT_EQ(BTDeviceFromAddress(s, &addr, &d1), 0);
    ASSERT_EQ(BTDeviceFromAddress(s, &addr, &d2), 0);
    EXPECT_EQ(d1, d2);
    le = NewLeDeviceHandle(s, std::array<uint8_t, 16>{9});
    ASSERT_NE(le, 0u);
    EXPECT_TRUE(sm()->isKnownDevice(d1));
    EXPECT_TRUE(sm()->isKnownDevice(le));
    BTLocalDevice local = 0;
    ASSERT_EQ(BTLocalDeviceGetDefault(s, &local), 0);
    EXPECT_FALSE(sm()->isKnownDevice(local));
    EXPECT_FALSE(sm()->isKnownDevice(12345));
    char text[18];
    EXPECT_EQ(BTDeviceGetAddressString(d1, text, sizeof text), 0);
    EXPECT_STREQ(text, "01:02:03:04:05:06");
    EXPECT_EQ(BTDeviceGetAddressString(d1, text, 17), BT_ERROR_BUFFER_TOO_SMALL);
}

TEST_F(SessionManagerTest, ManagersStartOnceAndStopInReverse) {
    std::vector<std::string> calls;
    addManagerHooks([&] { calls.push_back("start 1"); }, [&] { calls.push_back("stop 1"); });
    addManagerHooks([&] { calls.push_back("start 2"); }, [&] { calls.push_back("stop 2"); });
    sm()->startManagers();
    sm()->startManagers();
    sm()->stopManagers();
    sm()->stopManagers();
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1", "start 2", "stop 2", "stop 1"}));
}

// The GATT side above this layer starts with the first attach, after the
// managers, and once; a side installed later is not started by the next
// attach of a layer already running.
TEST_F(SessionManagerTest, TheFirstAttachStartsTheInstalledGattSideAfterTheManagers) {
    struct Recorder : SessionGatt {
        std::vector<std::string>* calls;
        void start() override { calls->push_back("gatt"); }
    };
    std::vector<std::string> calls;
    Recorder recorder;
    recorder.calls = &calls;
    SessionGatt* installed = &GetSessionGatt();
    SetSessionGatt(&recorder);
    addManagerHooks([&] { calls.push_back("managers"); }, nullptr);
    BTSession first = 0, second = 0;
    EXPECT_EQ(BTSessionAttach("com.test.gatt.first", &first), 0);
    EXPECT_EQ(BTSessionAttach("com.test.gatt.second", &second), 0);
    SetSessionGatt(installed);
    EXPECT_EQ(calls, (std::vector<std::string>{"managers", "gatt"}));
}

TEST_F(CallbackMgrTest, TasksRunInSubmissionOrderOneAtATimeAndSeeADetachedSessionAsGone) {
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.cb", &s), 0); // starts the callback manager
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> running{0}, overlaps{0};
    auto task = [&](int n) {
        return [&, n] {
            if (running.fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            {
                std::lock_guard<std::mutex> lock(mu);
                order.push_back(n);
            }
            running.fetch_sub(1);
        };
    };
    // Two threads submit; each one's tasks keep their order, none overlap.
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(CallbackMgr::instance()->dispatch(task(i)));
    });
    std::thread t2([&] {
        for (int i = 100; i < 150; ++i) EXPECT_TRUE(CallbackMgr::instance()->dispatch(task(i)));
    });
    t1.join();
    t2.join();

    // A session task queued before its session detaches finds it gone.
    std::promise<bool> found;
    tessel::dispatch::SemaphorePtr gate = tessel::dispatch::Semaphore::create(0);
    CallbackMgr::instance()->dispatch([gate] { gate->wait(); });
    CallbackMgr::dispatch(s, [&](const SessionPtr& session) { found.set_value(session != nullptr); });
    BTSession h = s;
    ASSERT_EQ(BTSessionDetach(&h), 0);
    gate->signal();
    auto answer = found.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(answer.get());

    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(order.size(), 100u);
    std::vector<int> first, second;
    for (int n : order) (n < 100 ? first : second).push_back(n);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
}

TEST_F(CallbackMgrTest, TasksBeforeStartOrAfterStopNeverRun) {
    // Nothing attached: the manager is not started.
    bool ran = false;
    EXPECT_FALSE(CallbackMgr::instance()->dispatch([&] { ran = true; }));
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.cb.stop", &s), 0);
    sm()->stop();
    EXPECT_FALSE(CallbackMgr::instance()->dispatch([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(StateDumpTest, RestartEndsWithStatusZeroAndAbortAbnormally) {
    int status = 1;
    int sections = 0;
    const int dump = StateDump::addManagerDump("LeObserver", [&] { ++sections; });
    StateDump::setExitHandlerForTesting([&](int s) {
        status = s;
        throw s; // stands in for the end of the process
    });
    EXPECT_THROW(StateDump::dumpAndRestart(42, "context"), int);
    EXPECT_EQ(status, 0);
    EXPECT_THROW(StateDump::dumpAndAbort(true), int);
    EXPECT_NE(status, 0);
    EXPECT_GE(sections, 1) << "the abort path dumps first";
    StateDump::removeManagerDump(dump);
    StateDump::setExitHandlerForTesting(nullptr);
}

// The three names belong to kelpd's launch description, so the launcher
// refuses them to any other process: start then answers false.
TEST(HopwireServiceRegistryTest, StartIsFalseUnlessAllThreeListenersExist) {
    auto* registry = HopwireServiceRegistry::instance();
    EXPECT_FALSE(registry->start());
    for (const char* name : {HopwireServiceRegistry::kAttService, HopwireServiceRegistry::kPipeService,
                             HopwireServiceRegistry::kGeneralService})
        EXPECT_FALSE(registry->listener(name)) << name;
}

} // namespace
} // namespace kelp
