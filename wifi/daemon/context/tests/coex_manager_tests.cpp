// Coexistence registration against the AirwaveArbiter stand-in's service.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/airwavearbiter/airwavearbiter.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/context/tests/context_support.h"
#include "wifi/daemon/context/wifi_coex_manager.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/wifi_logging.h"

namespace awa = tessel::airwavearbiter;
namespace hopwire = tessel::hopwire;

namespace {

using wifi_context_test::ContextTest;

// Each case starts with the library marked present and no arbiter running, so a case that needs
// the service calls startArbiter itself, and one that needs the library gone switches it off.
class CoexManagerTest : public ContextTest {
protected:
    // Runs once after the last case of the suite, since the launcher is shared by all of them.
    static void TearDownTestSuite() { EXPECT_TRUE(tessel::testing::stopLauncher()); }
    void SetUp() override {
        ContextTest::SetUp();
        awa::setLibraryPresent(true);
    }
    void TearDown() override {
        // The connection goes first, while the manager and the arbiter still exist. The base
        // TearDown releases the manager, so it has to come last.
        m->coexMgrHopwireConnection = nullptr;
        arbiter = nullptr;
        awa::setLibraryPresent(false);
        ContextTest::TearDown();
    }
    void startArbiter() {
        int status = 0;
        arbiter = awa::Arbiter::start(&status);
        // A failed ASSERT in a helper leaves the helper only; the calling case goes on with a null
        // arbiter.
        ASSERT_TRUE(arbiter) << "warden: " << status;
    }
    // Dereferences the arbiter, so startArbiter must have succeeded before.
    size_t registered() const { return arbiter->registrations().size(); }
    std::shared_ptr<awa::Arbiter> arbiter;
};

TEST_F(CoexManagerTest, WithoutTheLibraryNothingIsRegistered) {
    awa::setLibraryPresent(false);
    // The arbiter runs although the library is marked absent, so the zero count at the end means
    // that nothing was sent, not that nobody was listening.
    startArbiter();
    WiFiCoexManagerRegister(m.get());
    EXPECT_TRUE(logContains("WiFiCoexManagerRegister: AWA is disabled \n"));
    EXPECT_FALSE(m->coexMgrHopwireConnection);
    WiFiCoexManagerUnRegister(&m->coexMgrHopwireConnection);
    EXPECT_TRUE(logContains("WiFiCoexManagerUnRegister: AWA is disabled \n"));
    // Lets work queued by the two calls run before counting; otherwise a late registration could
    // slip past the check.
    drainRunLoop();
    EXPECT_EQ(registered(), 0u);
}

TEST_F(CoexManagerTest, RegisteringSendsTheProcessRegistrationAndHandsOverTheConnection) {
    startArbiter();
    WiFiCoexManagerRegister(m.get());
    EXPECT_TRUE(logContains("WiFiCoexManagerRegister\n"));
    ASSERT_TRUE(m->coexMgrHopwireConnection);
    // The registration reaches the arbiter some time after the call returns, so the case waits for
    // it before it reads entry 0.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return registered() == 1; }));
    EXPECT_EQ(arbiter->registrations()[0].processId, 1u);
    EXPECT_EQ(arbiter->registrations()[0].pid, getpid());
    EXPECT_EQ(arbiter->refusedCount(), 0u);

    // Turned off twice: the second finds no connection.
    WiFiCoexManagerUnRegister(&m->coexMgrHopwireConnection);
    // Unregistering takes the address of the manager's field and clears it, which is how the
    // second call below comes to find null. That second call is the one that logs the error,
    // exactly once.
    EXPECT_FALSE(m->coexMgrHopwireConnection);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return arbiter->clientCount() == 0; }));
    EXPECT_FALSE(logContains("coexMgrHopwireConnection is null"));
    WiFiCoexManagerUnRegister(&m->coexMgrHopwireConnection);
    EXPECT_EQ(logCount("Error: WiFiCoexManagerUnRegister: coexMgrHopwireConnection is null\n"), 1u);
}

TEST_F(CoexManagerTest, PowerOnRegistersAndPowerOffDropsTheConnection) {
    startArbiter();
    // Starts from off, so that the first call is a real change to on and goes through
    // registration.
    m->powerState = kWiFiPowerStateOff;
    WiFiManagerSetPower(m.get(), 1, false);
    EXPECT_TRUE(logContains("WiFiManagerSetPowerExt: Registering with coex manager\n"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return registered() == 1; }));
    ASSERT_TRUE(m->coexMgrHopwireConnection);
    WiFiManagerSetPower(m.get(), 0, false);
    EXPECT_TRUE(logContains("WiFiManagerSetPowerExt: Un-registering with coex manager\n"));
    EXPECT_FALSE(m->coexMgrHopwireConnection);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return arbiter->clientCount() == 0; }));
}

TEST_F(CoexManagerTest, AnInterruptedConnectionIsReplacedByAFreshRegistration) {
    startArbiter();
    WiFiCoexManagerRegister(m.get());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return registered() == 1; }));
    // Keeping the old handle keeps its object alive, so the new connection cannot land on the same
    // address and the pointer comparison below means something.
    auto first = m->coexMgrHopwireConnection;
    arbiter->dropClients();
    // Waits by turning the test thread's run loop, so a re-registration handled there can proceed.
    // The target is 2 because the arbiter's list still holds the first registration.
    ASSERT_TRUE(runUntil([&] { return registered() == 2; }));
    EXPECT_EQ(logCount("__WiFiCoexManagerHandleEvent: Re-Register\n"), 1u);
    ASSERT_TRUE(m->coexMgrHopwireConnection);
    EXPECT_NE(m->coexMgrHopwireConnection.get(), first.get());
    // Two registrations but one client: the dropped connection is gone and just its replacement is
    // open.
    EXPECT_EQ(arbiter->clientCount(), 1u);
}

TEST_F(CoexManagerTest, AnInterruptionAfterUnregisteringRegistersNothing) {
    startArbiter();
    WiFiCoexManagerRegister(m.get());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return registered() == 1; }));
    // Taken before unregistering, which clears the field this is reached through.
    auto registration = m->coexMgrHopwireConnection->registration;
    WiFiCoexManagerUnRegister(&m->coexMgrHopwireConnection);
    // As if the interruption had been on its way while the manager let go.
    __WiFiCoexManagerHandleEvent(registration, hopwire::Error::make(hopwire::Error::kConnectionInterrupted));
    drainRunLoop();
    // One line is the case's own call at the top; a second would mean that the late interruption
    // had registered again. The newline in the text keeps other lines that begin with the same
    // name out of the count.
    EXPECT_EQ(logCount("WiFiCoexManagerRegister\n"), 1u);
    EXPECT_FALSE(m->coexMgrHopwireConnection);
    EXPECT_EQ(registered(), 1u);
}

TEST_F(CoexManagerTest, EventsThatAreNotAnInterruptionOnlyLog) {
    startArbiter();
    WiFiCoexManagerRegister(m.get());
    ASSERT_TRUE(m->coexMgrHopwireConnection);
    auto registration = m->coexMgrHopwireConnection->registration;
    // Four events are passed in by hand: null, a plain message, a reply timeout and an invalid
    // connection. Null logs its own error, and the single "Invalid" line below shows that neither
    // the message nor the timeout is taken for an invalid connection.
    __WiFiCoexManagerHandleEvent(registration, nullptr);
    EXPECT_TRUE(logContains("Error: __WiFiCoexManagerHandleEvent: eventObject is null\n"));
    __WiFiCoexManagerHandleEvent(registration, hopwire::dict({{"kMessageId", uint64_t{9}}}));
    __WiFiCoexManagerHandleEvent(registration, hopwire::Error::make(hopwire::Error::kReplyTimedOut));
    __WiFiCoexManagerHandleEvent(registration, hopwire::Error::make(hopwire::Error::kConnectionInvalid));
    EXPECT_EQ(logCount(" __WiFiCoexManagerHandleEvent: Invalid Hopwire Connection\n"), 1u);
    drainRunLoop();
    EXPECT_EQ(logCount("WiFiCoexManagerRegister\n"), 1u);
    EXPECT_FALSE(logContains("Re-Register"));
}

TEST_F(CoexManagerTest, AServiceThatDoesNotAnswerLeavesTheConnectionAsItIs) {
    // Nobody serves the name, or (once an arbiter served in this process) nobody answers.
    WiFiCoexManagerRegister(m.get());
    // The handle is set even though no service has answered, so a non-null connection does not
    // prove that a registration arrived.
    ASSERT_TRUE(m->coexMgrHopwireConnection);
    // Refused as unknown, or taken by nobody.
    ASSERT_TRUE(tessel::testing::waitFor(
        [] { return logContains("Invalid Hopwire Connection") || awa::Arbiter::connectionsOpen() == 1; }));
    drainRunLoop();
    EXPECT_FALSE(logContains("Re-Register"));
    // An arbiter started afterwards begins with an empty list; the earlier attempt is not carried
    // over to it.
    startArbiter();
    EXPECT_EQ(registered(), 0u);
}

} // namespace
