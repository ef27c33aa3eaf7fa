// The application manager between LE client sessions and the connection
// manager: refusals and outcomes reach the session that asked, a link two
// sessions asked for stays until the last one cancels.
#include <gtest/gtest.h>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/le/tests/le_connection_fake.h"
#include "bluetooth/server/core/uuid_value.h"
#include "platform/energyledger/energyledger.h"

namespace kelp {
namespace {

// One sink callback boiled down to a label, a device and a number. The defaulted comparison covers
// all three, so comparing lists checks order, device and value together.
struct Event {
    std::string what;
    LePeerId device{};
    int32_t result = 0;
    bool operator==(const Event&) const = default;
};
// Lets a failed comparison print events readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.what << " " << LeDeviceUuidString(e.device) << " " << e.result;
}

struct RecordingSink : LeSessionEventSink {
    void connectionCompleted(const LePeerId& d, int32_t r) override { events.push_back({"completed", d, r}); }
    void disconnectionCompleted(const LePeerId& d, int32_t r) override { events.push_back({"disconnected", d, r}); }
    void powerStateChanged(int32_t state) override { events.push_back({"power", {}, state}); }
    // The address itself is dropped; a test can tell only that the callback came, and when.
    void advertisingAddressChanged(uint64_t) override { events.push_back({"address", {}, 0}); }
    void servicesChanged(const LePeerId& d, uint16_t start, uint16_t end) override {
        // Packs the handle range into one number, start in the upper half: 0x0010 and 0x001F give
        // 0x0010001F.
        events.push_back({"services changed", d, int32_t(start) << 16 | end});
    }
    // An event has room only for the GMT offset, so the whole data is kept in clock as well.
    // take() does not empty clock, which therefore counts deliveries over the whole test.
    void clockAlignDataReady(const LePeerId& d, const LeClockAlignData& data) override {
        events.push_back({"clock align", d, int32_t(data.gmtDelta)});
        clock.push_back(data);
    }
    std::vector<LeClockAlignData> clock;
    // Hands over the events and leaves the list empty, so each expectation sees just what arrived
    // since the previous take().
    std::vector<Event> take() { return std::exchange(events, {}); }
    std::vector<Event> events;
};

// Joins an application manager to the base fixture's connection manager and registers two sessions
// with a sink each, so a test can tell which of them was told. a and b are the records
// registerSession() returned; they, not the sinks, identify a session in later calls.
struct AppConnectionTest : testing::LeConnectionFixture {
    void SetUp() override {
        LeConnectionFixture::SetUp();
        // Needs the base SetUp() first, as the manager belongs to the base fixture.
        apps.attachConnectionManager(manager.get());
        AppSessionRegistration r;
        r.sink = &sinkA;
        a = apps.registerSession(r, nullptr, nullptr);
        r.sink = &sinkB;
        b = apps.registerSession(r, nullptr, nullptr);
    }
    void TearDown() override {
        // Detached before the base fixture is torn down, so apps is not left pointing at a manager
        // that is gone.
        apps.attachConnectionManager(nullptr);
        LeConnectionFixture::TearDown();
    }
    AppManager apps;
    RecordingSink sinkA, sinkB;
    void* a = nullptr;
    void* b = nullptr;
};

TEST_F(AppConnectionTest, RefusalsAndOutcomesReachTheSessionThatAsked) {
    const LePeerId unknown{0xEE, 2};
    // The refusal shows twice, as the return value and as a "completed" event with the same code.
    EXPECT_EQ(apps.connectPeripheral(a, unknown, true, true, false, 0), kLeConnectionUnknownDevice);
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"completed", unknown, kLeConnectionUnknownDevice}}));
    EXPECT_EQ(apps.cancelPeripheralConnection(a, unknown, false), 1) << "the refused request is not kept";
    EXPECT_EQ(apps.connectPeripheral(&sinkA, unknown, true, true, false, 0), 1) << "an unknown record";

    const LePeerId d = known(1);
    ASSERT_EQ(apps.connectPeripheral(a, d, true, true, false, 0), 0);
    EXPECT_TRUE(sinkA.take().empty()) << "the outcome comes with the link";
    stack.runPosted();
    // The test plays the controller: the link completes, then becomes ready, and A's outcome is
    // checked after both.
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), 0);
    manager->handleLinkReady(link(1), 0);
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"completed", d, 0}}));
    EXPECT_TRUE(sinkB.take().empty()) << "B did not ask";

    // B asks for the same link: it has it at once. A's cancel leaves it up.
    EXPECT_EQ(apps.connectPeripheral(b, d, true, true, false, 0), 0);
    EXPECT_EQ(sinkB.take(), (std::vector<Event>{{"completed", d, 0}}));
    // Empties the recorded stack calls, so the check after A's cancel sees only what that cancel
    // caused.
    stack.takeCalls();
    EXPECT_EQ(apps.cancelPeripheralConnection(a, d, false), 0);
    stack.runPosted();
    // A is told with result 0 although the link stays up for B; a real disconnection carries a
    // reason instead, as B sees below.
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"disconnected", d, 0}}));
    EXPECT_TRUE(stack.takeCalls().empty());
    EXPECT_TRUE(manager->isReady(d));

    // B's cancel ends the link; the disconnection tells B.
    EXPECT_EQ(apps.cancelPeripheralConnection(b, d, false), 0);
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"disconnect"});
    // Asking the stack to disconnect is not yet the outcome; B hears of it once the completion
    // callback arrives.
    EXPECT_TRUE(sinkB.take().empty());
    manager->handleDisconnectionCompleteCallback(addressOf(1), link(1), 0, ZB_HCIERR_CONNECTION_TERMINATED_LOCALLY);
    EXPECT_EQ(sinkB.take(), (std::vector<Event>{{"disconnected", d, kLeDisconnectedLocally}}));
    EXPECT_TRUE(sinkA.take().empty());
}

// A peer's Service Changed reaches the session that asked for its link,
// with the range, and no other.
TEST_F(AppConnectionTest, ServiceChangedReachesTheSessionThatAskedForTheLink) {
    const LePeerId d = known(1);
    ASSERT_EQ(apps.connectPeripheral(a, d, true, true, false, 0), 0);
    stack.runPosted();
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), 0);
    manager->handleLinkReady(link(1), 0);
    // Drops the "completed" event, leaving only what the service changes add.
    sinkA.take();
    apps.servicesChanged(d, 0x0010, 0x001F);
    apps.servicesChanged(known(2), 0x0001, 0xFFFF); // nobody asked for it
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"services changed", d, 0x0010001F}}));
    EXPECT_TRUE(sinkB.take().empty());
}

// The power log hears each session's connect and cancel, and each link's
// coming and going, with the device's identifier.
TEST_F(AppConnectionTest, ConnectionRequestsAndStatesGoToThePowerLog) {
    AppSessionRegistration r;
    r.sink = &sinkA;
    r.name = "com.test.power-log";
    // A further session with a name, since the log entries are matched by it. It shares sinkA,
    // whose events this test does not look at.
    void* named = apps.registerSession(r, nullptr, nullptr);
    ASSERT_NE(named, nullptr);
    const LePeerId d = known(1);
    const std::string id = UUIDToString(d.data());
    // The ledger may already hold events from earlier activity, so only entries from this index on
    // are examined.
    const size_t before = tessel::energyledger::readEvents().size();
    ASSERT_EQ(apps.connectPeripheral(named, d, true, true, false, 0), 0);
    stack.runPosted();
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), 0);
    manager->handleLinkReady(link(1), 0);
    EXPECT_EQ(apps.cancelPeripheralConnection(named, d, false), 0);
    stack.runPosted();
    manager->handleDisconnectionCompleteCallback(addressOf(1), link(1), 0, ZB_HCIERR_CONNECTION_TERMINATED_LOCALLY);
    EXPECT_EQ(apps.cancelPeripheralConnection(named, d, false), 1) << "nothing to cancel: not logged";

    std::vector<std::string> seen;
    const auto events = tessel::energyledger::readEvents();
    for (size_t i = before; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.name != "LEConnectionRequest" && e.name != "LEConnectionStateEvent") continue;
        EXPECT_EQ(e.category, 35);
        // A missing identifier reads as "" and fails the comparison, so the field has to be
        // present as well as right.
        EXPECT_EQ(e.payload->getString("SHUUID").value_or(""), id);
        // Each entry becomes one line. A request adds its session's name, as in
        // "LEConnectionRequest on com.test.power-log"; a state entry describes the link, so it has
        // no session and must only contain a "Name" field.
        std::string line = e.name + (e.payload->getBool("Connect").value_or(false) ? " on" : " off");
        if (e.name == "LEConnectionRequest") line += " " + e.payload->getString("SessionID").value_or("");
        else EXPECT_TRUE(e.payload->contains("Name"));
        seen.push_back(line);
    }
    // The order matters: each request is logged before the link change it leads to. The second
    // cancel, which returned 1, would show up here as a fifth line.
    EXPECT_EQ(seen, (std::vector<std::string>{"LEConnectionRequest on com.test.power-log", "LEConnectionStateEvent on",
                                              "LEConnectionRequest off com.test.power-log",
                                              "LEConnectionStateEvent off"}));
}

TEST_F(AppConnectionTest, CancelBeforeTheLinkAndAFailedWhiteListEntry) {
    const LePeerId d = known(1), e = known(2);
    ASSERT_EQ(apps.connectPeripheral(a, d, true, true, false, 0), 0);
    EXPECT_EQ(apps.cancelPeripheralConnection(a, d, false), 0);
    // The cancel is answered at once, before the posted work has run.
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"disconnected", d, 0}}));
    stack.runPosted(); // the attempt started, and is cancelled
    manager->handleConnectionCancelledCallback(0);
    // A cancelled attempt still ends with a completion event, which carries this error and no
    // link. It must clear the connecting state without telling A again.
    manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
    EXPECT_FALSE(manager->isConnecting(d));
    EXPECT_TRUE(sinkA.take().empty()) << "told once";

    stack.addStatus = 118; // the controller's white list is gone
    // The call itself returns 0; the failure arrives through the sink, before any posted work is
    // run.
    ASSERT_EQ(apps.connectPeripheral(b, e, true, true, false, 0), 0);
    EXPECT_EQ(sinkB.take(), (std::vector<Event>{{"completed", e, kLeConnectFailed}}));
    EXPECT_EQ(apps.cancelPeripheralConnection(b, e, false), 1) << "the failed request is gone";
}

// A is the only session that asked for the link, so unregistering it has the effect of the last
// cancel, with no explicit cancel call.
TEST_F(AppConnectionTest, UnregisteringTheLastSessionDropsItsLink) {
    const LePeerId d = known(1);
    ASSERT_EQ(apps.connectPeripheral(a, d, true, true, false, 0), 0);
    stack.runPosted();
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), 0);
    manager->handleLinkReady(link(1), 0);
    // Clears the calls made while connecting, so that "disconnect" must be the only one left.
    stack.takeCalls();
    apps.unregisterSession(a, 0);
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"disconnect"});
}

// The clock-alignment data of a time sync reaches each session that asked
// for it, also one that asked while the sync was pending, once; a sync
// another component asked for, and a failed request, reach no session.
TEST_F(AppConnectionTest, ClockAlignDataReachesTheSessionsThatAsked) {
    const LePeerId d = known(1);
    EXPECT_EQ(apps.getClockAlignData(a, d), kLeConnectionNotConnected);
    EXPECT_EQ(apps.getClockAlignData(&sinkA, d), 1) << "an unknown record";
    ASSERT_EQ(apps.connectPeripheral(a, d, true, true, false, 0), 0);
    stack.runPosted();
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), 0);
    manager->handleLinkReady(link(1), 0);
    sinkA.take();

    stack.takeCalls();
    EXPECT_EQ(apps.getClockAlignData(a, d), 0);
    stack.clockSyncStatus = 116; // pending
    // B's request returns 10 rather than 0 while a sync is pending, yet B is still counted as
    // waiting and gets the same result as A below.
    EXPECT_EQ(apps.getClockAlignData(b, d), 10);
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"clock sync 0", "clock sync 0"}));

    // The four values differ so that a swapped field would show, and the first exceeds 32 bits:
    // cut short, it would read as 1.
    const uint64_t times[4] = {0x0000000500000001ull, 2000, 1000, 750};
    // This result must also leave the waiting requests in place, since the next one still has to
    // reach both sessions.
    manager->handleClockSyncResult(link(1), times, 9, 42); // someone else's
    EXPECT_TRUE(sinkA.take().empty());
    // The offset travels unsigned, here as 4294963696, and must come out as -3600 again.
    manager->handleClockSyncResult(link(1), times, uint32_t(-3600), 0);
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"clock align", d, -3600}}));
    EXPECT_EQ(sinkB.take(), (std::vector<Event>{{"clock align", d, -3600}}));
    ASSERT_EQ(sinkA.clock.size(), 1u);
    EXPECT_EQ(sinkA.clock[0].timeOfDay, 0x0000000500000001ull);
    EXPECT_EQ(sinkA.clock[0].localRefTime, 2000u);
    EXPECT_EQ(sinkA.clock[0].remoteRefTime, 1000u);
    EXPECT_EQ(sinkA.clock[0].timeToSend, 750u);

    manager->handleClockSyncResult(link(1), times, 0, 0);
    EXPECT_TRUE(sinkA.take().empty()) << "told once per request";
    stack.clockSyncStatus = 414; // the local side is master
    // The stack's 414 reaches the caller as 409, and A is not added to those waiting, so the
    // result that follows brings it nothing.
    EXPECT_EQ(apps.getClockAlignData(a, d), 409);
    manager->handleClockSyncResult(link(1), times, 0, 0);
    EXPECT_TRUE(sinkA.take().empty()) << "a refused request waits for nothing";
}

// Sessions that checked in while the stack started hear each power change;
// with the power on, the local address follows as at a check-in.
TEST_F(AppConnectionTest, PowerChangesReachEverySessionWithTheAddressWhenOn) {
    apps.powerStateChanged(2);
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"power", {}, 2}}));
    apps.powerStateChanged(1);
    // State 1 is followed by the address, in that order; states 2 and 0 come alone.
    const std::vector<Event> on{{"power", {}, 1}, {"address", {}, 0}};
    EXPECT_EQ(sinkA.take(), on);
    // B's events were not taken in between, so both changes appear here in the order they
    // happened.
    EXPECT_EQ(sinkB.take(), (std::vector<Event>{{"power", {}, 2}, {"power", {}, 1}, {"address", {}, 0}}));
    apps.unregisterSession(b, 0);
    apps.powerStateChanged(0);
    EXPECT_EQ(sinkA.take(), (std::vector<Event>{{"power", {}, 0}}));
    EXPECT_TRUE(sinkB.take().empty()) << "an unregistered session hears nothing";
}

} // namespace
} // namespace kelp
