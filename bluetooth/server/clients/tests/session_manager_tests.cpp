// Sessions, client handles and their owners; the state dump's exits; the
// Hopwire services.
#include <gtest/gtest.h>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"

namespace kelp {
namespace {

SessionManager* sm() { return SessionManager::instance(); }

TEST(SessionManagerTest, SessionsAreNamedOnceAndDetachReleasesTheirHandles) {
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
    EXPECT_FALSE(sm()->isValidHandle(local));
    EXPECT_FALSE(sm()->checkHandleOwner(local, 10, 20));
    EXPECT_EQ(sm()->getEventMask(local), 0u);
    EXPECT_EQ(BTLocalDeviceReset(local), BT_ERROR_INVALID_HANDLE);
    // Detaching again, or a null handle, is an invalid handle.
    gone = a;
    EXPECT_EQ(BTSessionDetach(&gone), BT_ERROR_INVALID_HANDLE);
    gone = 0;
    EXPECT_EQ(BTSessionDetach(&gone), BT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(sm()->isValidHandle(b));
}

TEST(SessionManagerTest, OwnerRecordsKeepTheFirstEntryAndRefuseTheLocalDevice) {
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

TEST(SessionManagerTest, DevicesAreKnownByAddressOrIdentifierAndReusedPerSession) {
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.devices", &s), 0);
    BTDeviceAddress addr{{1, 2, 3, 4, 5, 6}};
    BTDevice d1 = 0, d2 = 0, le = 0;
    ASSERT_EQ(BTDeviceFromAddress(s, &addr, &d1), 0);
    ASSERT_EQ(BTDeviceFromAddress(s, &addr, &d2), 0);
    EXPECT_EQ(d1, d2);
    uint8_t id[16] = {9};
    ASSERT_EQ(BTDeviceFromIdentifier(s, id, &le), 0);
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

TEST(SessionManagerTest, ManagersStartOnceAndStopInReverse) {
    std::vector<std::string> calls;
    sm()->addManagerHooks([&] { calls.push_back("start 1"); }, [&] { calls.push_back("stop 1"); });
    sm()->addManagerHooks([&] { calls.push_back("start 2"); }, [&] { calls.push_back("stop 2"); });
    sm()->startManagers();
    sm()->startManagers();
    sm()->stopManagers();
    sm()->stopManagers();
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1", "start 2", "stop 2", "stop 1"}));
}

TEST(SessionManagerTest, CallbackTasksRunOnTheReplyQueueAndSeeADetachedSessionAsGone) {
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.cb", &s), 0);
    bool inline_ = false;
    CallbackMgr::dispatch(s, [&](const SessionPtr& session) { inline_ = session != nullptr; });
    EXPECT_TRUE(inline_) << "no reply queue: runs at once";
    auto queue = tessel::dispatch::Queue::create("com.test.cb");
    queue->suspend();
    Session::setProperty(sm()->getSession(s), kSessionPropertyReplyQueue, queue);
    bool ran = false, found = true;
    CallbackMgr::dispatch(s, [&](const SessionPtr& session) {
        ran = true;
        found = session != nullptr;
    });
    BTSession h = s;
    ASSERT_EQ(BTSessionDetach(&h), 0);
    queue->resume();
    queue->sync([] {});
    EXPECT_TRUE(ran);
    EXPECT_FALSE(found);
}

TEST(StateDumpTest, RestartEndsWithStatusZeroAndAbortAbnormally) {
    int status = 1;
    int sections = 0;
    StateDump::addSection("test", [&] {
        ++sections;
        return std::string("line one\nline two");
    });
    StateDump::setExitHandlerForTesting([&](int s) {
        status = s;
        throw s; // stands in for the end of the process
    });
    EXPECT_THROW(StateDump::dumpAndRestart(42, "context"), int);
    EXPECT_EQ(status, 0);
    EXPECT_THROW(StateDump::dumpAndAbort(true), int);
    EXPECT_NE(status, 0);
    EXPECT_GE(sections, 1) << "the abort path dumps first";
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
