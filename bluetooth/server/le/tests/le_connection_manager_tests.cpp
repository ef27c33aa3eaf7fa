// LE connection manager: the client result codes of connect and
// disconnect, the connection and manager state machines over a scripted
// stack, link events and the retry of links that never became ready.
#include "bluetooth/server/le/le_connection_manager.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "bluetooth/server/le/tests/le_connection_fake.h"

namespace kelp {
namespace {

using testing::LeConnectionEvent;

struct LeConnectionManagerTest : testing::LeConnectionFixture {};

TEST_F(LeConnectionManagerTest, ConnectResultsByDeviceState) {
    const LeDeviceUuid a = known(1), b = known(2), c = known(3);
    bringUp(2, b);
    bringUp(3, c);
    ASSERT_EQ(manager->disconnect(c), 0);
    stack.runPosted(); // c is now disconnecting
    ASSERT_TRUE(manager->isDisconnecting(c));
    ASSERT_EQ(manager->connect(a), 0); // connecting from here on
    const LeDeviceUuid unknown{0xEE, 1};

    struct Case {
        const char* what;
        LeDeviceUuid device;
        int32_t connect;
    };
    const Case cases[] = {
        {"unknown device", unknown, kLeConnectionUnknownDevice},
        {"already connecting", a, 0},
        {"connected", b, kLeConnectionAlreadyConnected},
        {"connected and disconnecting", c, kLeConnectionAlreadyConnectedDisconnecting},
    };
    for (const Case& k : cases) {
        stack.takeCalls();
        EXPECT_EQ(manager->connect(k.device), k.connect) << k.what;
        EXPECT_TRUE(stack.takeCalls().empty()) << k.what << ": no stack call";
    }
    EXPECT_FALSE(manager->isConnecting(unknown));
}

TEST_F(LeConnectionManagerTest, DisconnectResultsByDeviceState) {
    const LeDeviceUuid idle = known(1), pending = known(2), up = known(3);
    bringUp(3, up);
    ASSERT_EQ(manager->pauseConnectionManager(), 0);
    ASSERT_EQ(manager->connect(pending), 0); // paused: only the deferred list
    ASSERT_TRUE(manager->isConnecting(pending));
    stack.takeCalls();

    EXPECT_EQ(manager->disconnect(idle), kLeConnectionNotConnected);
    EXPECT_EQ(manager->disconnect(pending), 0);
    EXPECT_EQ(manager->disconnect(up), 0);
    EXPECT_TRUE(stack.takeCalls().empty()) << "the work is queued";
    stack.runPosted();
    EXPECT_FALSE(manager->isConnecting(pending));
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(manager->isDisconnecting(up));
    EXPECT_EQ(manager->disconnect(up), 0) << "already disconnecting";
    EXPECT_TRUE(stack.posted.empty());
}

TEST_F(LeConnectionManagerTest, ConnectWhileConnectingCancelsAndRestartsWithBoth) {
    const LeDeviceUuid a = known(1), b = known(2);
    ASSERT_EQ(manager->connect(a), 0);
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"add Public 00:11:22:33:44:01", "auto 48/48"}));
    ASSERT_EQ(manager->connectionState(), kLeConnConnecting);

    ASSERT_EQ(manager->connect(b), 0);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"cancel"});
    EXPECT_EQ(manager->connectionState(), kLeConnCancelling);
    EXPECT_EQ(manager->getConnectingDeviceUuids(), (std::vector<LeDeviceUuid>{a, b})) << "b waits after the white list";

    manager->handleConnectionCancelledCallback(0);
    EXPECT_EQ(manager->connectionState(), kLeConnCancelled);
    // The cancelled attempt ends with an error; the deferred device joins.
    manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"add Public 00:11:22:33:44:02", "auto 48/48"}));
    EXPECT_EQ(manager->connectionState(), kLeConnConnecting);
    const std::vector<LeDeviceUuid> connecting = manager->getConnectingDeviceUuids();
    EXPECT_EQ(std::set<LeDeviceUuid>(connecting.begin(), connecting.end()), (std::set<LeDeviceUuid>{a, b}));
    EXPECT_EQ(connecting.size(), 2u) << "both in the white list, none left waiting";
}

TEST_F(LeConnectionManagerTest, CancelOfAPendingDeviceByConnectionState) {
    const LeDeviceUuid a = known(1);
    ASSERT_EQ(manager->connect(a), 0);
    stack.runPosted();
    stack.takeCalls();
    // Connecting: the auto-connection is cancelled, the device leaves the
    // white list once the cancellation is over.
    ASSERT_EQ(manager->disconnect(a), 0);
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"cancel"});
    EXPECT_TRUE(manager->isConnecting(a)) << "still in the white list while the cancellation runs";
    EXPECT_TRUE(stack.takeCalls().empty());
    manager->handleConnectionCancelledCallback(0);
    manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"remove Public 00:11:22:33:44:01"});
    EXPECT_FALSE(manager->isConnecting(a));
    EXPECT_EQ(manager->connectionState(), kLeConnIdle);
    EXPECT_TRUE(listener.take().empty()) << "a cancelled attempt tells nobody";
}

TEST_F(LeConnectionManagerTest, PauseAndResume) {
    const LeDeviceUuid a = known(1), b = known(2);
    // Idle: paused at once; twice is refused; resume works once.
    EXPECT_EQ(manager->pauseConnectionManager(), 0);
    EXPECT_EQ(manager->managerState(), kLeManagerPaused);
    EXPECT_EQ(manager->pauseConnectionManager(), kLeConnectionManagerInvalidState);
    EXPECT_EQ(listener.take(), std::vector<LeConnectionEvent>{{"paused"}});
    ASSERT_EQ(manager->connect(a), 0);
    stack.runPosted();
    EXPECT_TRUE(stack.takeCalls().empty()) << "no auto-connection while paused";
    EXPECT_EQ(manager->resumeConnectionManager(), 0);
    EXPECT_EQ(manager->resumeConnectionManager(), kLeConnectionManagerInvalidState);
    EXPECT_EQ(listener.take(), std::vector<LeConnectionEvent>{{"resumed"}});
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"add Public 00:11:22:33:44:01", "auto 48/48"}));

    // Connecting: pausing waits for the cancellation to close, and the white
    // list waits on the deferred list until the resume.
    ASSERT_EQ(manager->pauseConnectionManager(), 0);
    EXPECT_EQ(manager->managerState(), kLeManagerPausing);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"cancel"});
    EXPECT_TRUE(listener.take().empty());
    manager->handleConnectionCancelledCallback(0);
    manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
    EXPECT_EQ(manager->managerState(), kLeManagerPaused);
    EXPECT_EQ(listener.take(), std::vector<LeConnectionEvent>{{"paused"}});
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"clear"});
    EXPECT_EQ(manager->getConnectingDeviceUuids(), std::vector<LeDeviceUuid>{a}) << "waiting for the resume";
    ASSERT_EQ(manager->connect(b), 0);
    EXPECT_EQ(manager->resumeConnectionManager(), 0);
    const std::vector<LeDeviceUuid> connecting = manager->getConnectingDeviceUuids();
    EXPECT_EQ(std::set<LeDeviceUuid>(connecting.begin(), connecting.end()), (std::set<LeDeviceUuid>{a, b}));
    EXPECT_EQ(connecting.size(), 2u);
    EXPECT_EQ(manager->connectionState(), kLeConnConnecting);
}

TEST_F(LeConnectionManagerTest, ReadyLinkIsToldAndItsDisconnectionIsNotRetried) {
    const LeDeviceUuid a = known(1);
    bringUp(1, a);
    EXPECT_EQ(listener.take(), (std::vector<LeConnectionEvent>{{"connected", a, 0}}));
    EXPECT_TRUE(manager->isReady(a));
    EXPECT_EQ(manager->getConnectionRole(a), 0) << "the local side is central";
    LeDeviceUuid found{};
    ASSERT_TRUE(manager->getUuidForConnection(link(1), &found));
    EXPECT_EQ(found, a);
    EXPECT_EQ(manager->connect(a), kLeConnectionAlreadyConnected);

    manager->handleDisconnectionCompleteCallback(addressOf(1), link(1), 0, ZB_HCIERR_OTHER_END_USER_DISCONNECT);
    EXPECT_EQ(listener.take(), (std::vector<LeConnectionEvent>{{"disconnected", a, kLeDisconnectedRemotely}}));
    EXPECT_FALSE(manager->hasDevice(a));
    EXPECT_FALSE(manager->isConnecting(a));
    EXPECT_EQ(manager->getConnectionRole(a), 255);
}

TEST_F(LeConnectionManagerTest, LinkLostBeforeReadyIsRetriedByReason) {
    struct Case {
        ZB_STATUS reason;
        int localRole;
        bool retried;
    };
    const Case cases[] = {
        {ZB_HCIERR_CONNECTION_FAILED_TO_BE_ESTABLISHED, 0, true},
        {ZB_HCIERR_CONNECTION_TIMEOUT, 0, true},
        {ZB_HCIERR_CONNECTION_TERMINATED_LOCALLY, 0, false},
        {0, 0, false},
        {ZB_HCIERR_CONNECTION_FAILED_TO_BE_ESTABLISHED, 1, false}, // the peer was central
    };
    int index = 1;
    for (const Case& k : cases) {
        const LeDeviceUuid d = known(index);
        ASSERT_EQ(manager->connect(d), 0);
        stack.runPosted();
        manager->handleConnectionCompleteCallback(addressOf(index), false, link(index), 0);
        manager->handleDisconnectionCompleteCallback(addressOf(index), link(index), k.localRole, k.reason);
        EXPECT_EQ(manager->isConnecting(d), k.retried) << k.reason;
        EXPECT_TRUE(listener.take().empty()) << "never ready: no notice";
        if (k.retried) {
            ASSERT_EQ(manager->disconnect(d), 0);
            stack.runPosted();
            manager->handleConnectionCancelledCallback(0);
            manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
            ASSERT_FALSE(manager->isConnecting(d));
        }
        ++index;
    }
}

TEST_F(LeConnectionManagerTest, HighPriorityWindowThenReducedTiming) {
    const LeDeviceUuid a = known(1);
    ASSERT_EQ(manager->connect(a), 0);
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls().back(), "auto 48/48");
    EXPECT_TRUE(stack.highPriorityAssertion) << "connecting inside the window";
    stack.screen = false;
    stack.advance(5999);
    EXPECT_TRUE(stack.takeCalls().empty());
    stack.advance(1);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"cancel"});
    EXPECT_FALSE(stack.highPriorityAssertion) << "the window is over";
    manager->handleConnectionCancelledCallback(0);
    manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"auto 480/20"}) << "screen off, on battery";
}

// The queue keeps a manager's timers after the manager is gone (a daemon
// stopping, a test's own manager); they then do nothing.
TEST_F(LeConnectionManagerTest, TheConnectWindowTimerOfAManagerThatIsGoneDoesNothing) {
    ASSERT_EQ(manager->connect(known(1)), 0);
    stack.runPosted();
    stack.takeCalls();
    ASSERT_FALSE(stack.timers.empty());
    manager.reset();
    stack.advance(6000);
    stack.runPosted();
    EXPECT_TRUE(stack.takeCalls().empty());
}

TEST_F(LeConnectionManagerTest, StackStopEmptiesListsAndSettlesStates) {
    const LeDeviceUuid a = known(1), b = known(2);
    bringUp(1, a);
    ASSERT_EQ(manager->connect(b), 0);
    ASSERT_EQ(manager->pauseConnectionManager(), 0);
    manager->stackWillStop();
    EXPECT_FALSE(manager->hasConnections());
    EXPECT_TRUE(manager->getConnectingDeviceUuids().empty());
    EXPECT_EQ(manager->connectionState(), kLeConnIdle);
    EXPECT_EQ(manager->managerState(), kLeManagerActive);
    // Stopped: a connect fails its white-list addition and says so.
    listener.take();
    stack.takeCalls();
    ASSERT_EQ(manager->connect(b), 0);
    EXPECT_EQ(listener.take(), (std::vector<LeConnectionEvent>{{"connected", b, kLeConnectFailed}}));
    EXPECT_TRUE(stack.takeCalls().empty());
}

// The controller restarts with all its connection slots free: a "no room"
// of the last run must not hold back every auto-connection of the next,
// since no disconnection would ever come to lift it.
TEST_F(LeConnectionManagerTest, NoRoomInTheControllerIsForgottenAtStackStop) {
    const LeDeviceUuid a = known(1);
    ASSERT_EQ(manager->connect(a), 0);
    stack.runPosted();
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), ZB_HCIERR_MAX_NUM_OF_CONNECTIONS);
    const auto startsAuto = [](const std::vector<std::string>& calls) {
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("auto ", 0) == 0; });
    };
    stack.takeCalls();
    ASSERT_EQ(manager->connect(known(2)), 0);
    stack.runPosted();
    ASSERT_FALSE(startsAuto(stack.takeCalls())) << "no room: no auto-connection";

    manager->stackWillStop();
    manager->stackWillStart();
    manager->stackDidStart();
    stack.takeCalls();
    ASSERT_EQ(manager->connect(a), 0);
    stack.runPosted();
    EXPECT_TRUE(startsAuto(stack.takeCalls())) << "the auto-connection starts again";
}

} // namespace
} // namespace kelp
