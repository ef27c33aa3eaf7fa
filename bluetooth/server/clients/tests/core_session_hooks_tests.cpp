// The core's local device, fault recovery, power manager and daemon server
// reach the client sessions only through the core's session hooks.
#include "bluetooth/server/core/session_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/clients/tests/session_layer_fixture.h"

namespace kelp {
namespace {

using CoreSessionHooksTest = testing::SessionLayerTest;

SessionManager* sm() { return SessionManager::instance(); }

// A task on the callback queue, and the session it was handed (nullopt
// when it did not run before the queue drained).
std::optional<BTSession> dispatched(BTSession session) {
    auto ran = std::make_shared<std::promise<BTSession>>();
    auto answer = ran->get_future();
    CoreSessions::dispatchCallback(session, [ran](BTSession live) { ran->set_value(live); });
    CallbackMgr::instance()->flush();
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

TEST_F(CoreSessionHooksTest, TheCoresCallsReachTheSessionsOnlyOnceInstalled) {
    BTSession s = 0;
    ASSERT_EQ(BTSessionAttach("com.test.core.hooks", &s), 0); // starts the callback manager
    const SessionPtr session = sm()->getSession(s);
    ASSERT_NE(session, nullptr);
    const uint64_t handle = sm()->createHandle(s);
    ASSERT_NE(handle, 0u);
    int exitStatus = -1;
    StateDump::setExitHandlerForTesting([&](int status) {
        exitStatus = status;
        throw status;
    });

    SetCoreSessionHooks({});
    EXPECT_EQ(CoreSessions::sessionOf(handle), 0u);
    EXPECT_EQ(CoreSessions::handleOf(session), 0u);
    EXPECT_EQ(CoreSessions::sessionName(handle), "");
    EXPECT_EQ(CoreSessions::newLocalDeviceHandle(s), 0u);
    CoreSessions::releaseHandle(handle);
    EXPECT_EQ(sm()->getSession(handle), session) << "the handle was handed back without the hooks";
    EXPECT_EQ(dispatched(s), std::nullopt) << "a callback task ran without the hooks";
    EXPECT_FALSE(CoreSessions::startClientServices());
    // No state dump: the process ends by itself, not through the dump's end
    // (in a process of its own, started afresh for the one statement).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CoreSessions::dumpAndRestart(kStateDumpReasonAbort, "no hooks"), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(exitStatus, -1);

    InstallCoreSessionHooks();
    EXPECT_EQ(CoreSessions::sessionOf(handle), s);
    EXPECT_EQ(CoreSessions::handleOf(session), s);
    EXPECT_EQ(CoreSessions::sessionName(handle), "com.test.core.hooks");
    const uint64_t local = CoreSessions::newLocalDeviceHandle(s);
    ASSERT_NE(local, 0u);
    EXPECT_EQ(CoreSessions::sessionOf(local), s);
    CoreSessions::releaseHandle(local);
    EXPECT_EQ(sm()->getSession(local), nullptr);
    EXPECT_EQ(dispatched(s), s);
    EXPECT_THROW(CoreSessions::dumpAndRestart(kStateDumpReasonAbort, "hooks"), int);
    EXPECT_EQ(exitStatus, 0);
    StateDump::setExitHandlerForTesting(nullptr);
}

} // namespace
} // namespace kelp
