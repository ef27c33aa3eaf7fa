// The GATT connection tracker: links per device with their transport and
// MTU, reports with errors, unknown connections and the stack's stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/clients/session_manager.h"

namespace kelp {
namespace {

struct Recorder : GattConnectionListener {
    std::vector<std::string> calls;
    LePeerId last{};
    void gattConnected(const LePeerId& d, uint16_t session, void* bearer) override {
        last = d;
        calls.push_back("connected " + std::to_string(session) + (bearer ? " bearer" : ""));
    }
    void gattDisconnected(const LePeerId& d) override {
        last = d;
        calls.push_back("disconnected");
    }
    void gattReady(const LePeerId& d, uint8_t flag, uint16_t mtu) override {
        last = d;
        calls.push_back("ready " + std::to_string(flag) + " " + std::to_string(mtu));
    }
};

ZB_HCI_CONNECTION aclAt(uint8_t last) {
    ZB_HCI_CONNECTION c;
    std::memset(&c, 0, sizeof c);
    const uint8_t addr[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, last};
    std::memcpy(c.acl.addr, addr, 6);
    return c;
}

class GattConnectionTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tracker->addListener(&recorder);
        tracker->addListener(&recorder); // kept once
        tracker->stackDidStart();
    }
    void TearDown() override {
        tracker->removeListener(&recorder);
        tracker->stackDidStop();
    }
    GattConnectionTracker* tracker = GattConnectionTracker::instance();
    Recorder recorder;
};

TEST_F(GattConnectionTrackerTest, ClassicLinkIsTrackedUntilItsDisconnect) {
    auto c = aclAt(0x13);
    GattConnectionTracker::linkConnected(&c, 7, &c, kGattTransportClassic, 0);
    GattConnectionTracker::linkReady(&c, 1, 185, 0);
    tracker->flush();
    const LePeerId device = LeDeviceManager::instance()->trackAddress(c.acl.addr, 0);
    EXPECT_TRUE(tracker->isTracked(device));
    uint32_t transport = 0;
    EXPECT_EQ(tracker->getTransport(device, &transport), 0);
    EXPECT_EQ(transport, kGattTransportClassic);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected 7 bearer", "ready 1 185"}));
    EXPECT_EQ(recorder.last, device);

    GattConnectionTracker::linkDisconnected(&c, 0x13);
    GattConnectionTracker::linkReady(&c, 1, 23, 0); // after removal: ignored
    tracker->flush();
    EXPECT_FALSE(tracker->isTracked(device));
    EXPECT_EQ(tracker->getTransport(device, &transport), 1);
    EXPECT_EQ(recorder.calls.back(), "disconnected");
    EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST_F(GattConnectionTrackerTest, ASecondBearerOverwritesTheRecord) {
    auto first = aclAt(0x21), second = aclAt(0x21);
    GattConnectionTracker::linkConnected(&first, 1, nullptr, kGattTransportClassic, 0);
    GattConnectionTracker::linkConnected(&second, 2, nullptr, kGattTransportClassic, 0);
    GattConnectionTracker::linkDisconnected(&first, 0); // no longer the device's connection
    tracker->flush();
    const LePeerId device = LeDeviceManager::instance()->trackAddress(first.acl.addr, 0);
    EXPECT_TRUE(tracker->isTracked(device));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected 1", "connected 2"}));
    GattConnectionTracker::linkDisconnected(&second, 0);
    tracker->flush();
    EXPECT_FALSE(tracker->isTracked(device));
}

TEST_F(GattConnectionTrackerTest, ErrorsAndUnknownDevicesCreateNothing) {
    auto c = aclAt(0x31);
    GattConnectionTracker::linkConnected(&c, 1, nullptr, kGattTransportClassic, 0x3E); // failed
    GattConnectionTracker::linkConnected(&c, 1, nullptr, kGattTransportLe, 0);        // no LE device holds it
    GattConnectionTracker::linkDisconnected(&c, 0);                                   // not tracked
    GattConnectionTracker::linkReady(&c, 0, 23, 0);
    tracker->flush();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(tracker->isTracked(LeDeviceManager::instance()->trackAddress(c.acl.addr, 0)));
}

// The stack reports an LE link's ATT bearer before the LE connection
// manager learns of the link: the device is the one its address names,
// the identity address when the link has one.
TEST_F(GattConnectionTrackerTest, LeLinkTheConnectionManagerDoesNotHoldYetIsTrackedByItsAddress) {
    ASSERT_EQ(ZB_HCI_InitConnections(), 0);
    struct Case {
        const char* name;
        uint8_t peer[7];
        bool identity;
    };
    const uint8_t identityAddr[7] = {0x00, 0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x52};
    for (const Case& k : {Case{"public peer", {0x00, 0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x41}, false},
                          Case{"resolved private peer", {0x01, 0x52, 0x11, 0x22, 0x33, 0x44, 0x55}, true}}) {
        SCOPED_TRACE(k.name);
        ZB_HCI_CONNECTION* c = ZB_HCI_AllocLeConnection(k.peer);
        ASSERT_NE(c, nullptr);
        if (k.identity) {
            c->le.hasIdentity = 1;
            std::memcpy(c->le.identityAddr, identityAddr, sizeof identityAddr);
        }
        GattConnectionTracker::linkConnected(c, 3, nullptr, kGattTransportLe, 0);
        GattConnectionTracker::linkReady(c, 1, 247, 0);
        tracker->flush();
        const LePeerId device =
            LeDeviceManager::instance()->trackAddress(PackStackAddress(k.identity ? identityAddr : k.peer), true, false);
        EXPECT_TRUE(tracker->isTracked(device));
        EXPECT_EQ(recorder.last, device);
        GattConnectionTracker::linkDisconnected(c, 0x13);
        tracker->flush();
        EXPECT_FALSE(tracker->isTracked(device));
        ZB_HCI_ReleaseConnection(c);
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected 3", "ready 1 247", "disconnected", "connected 3",
                                                        "ready 1 247", "disconnected"}));
}

// The stack may free or reuse a connection record as soon as its report
// returns: a classic link is tracked by the address it had when reported.
TEST_F(GattConnectionTrackerTest, ClassicLinkIsTrackedByTheAddressItWasReportedWith) {
    auto queue = tessel::dispatch::Queue::create("gatt-tracker-test");
    GattConnectionTrackerHooks hooks;
    hooks.queue = queue;
    tracker->setHooks(hooks);
    queue->suspend();
    auto c = aclAt(0x61);
    const LePeerId reported = LeDeviceManager::instance()->trackAddress(c.acl.addr, 0);
    GattConnectionTracker::linkConnected(&c, 1, nullptr, kGattTransportClassic, 0);
    c.acl.addr[5] = 0x62; // the record now serves another link
    const LePeerId other = LeDeviceManager::instance()->trackAddress(c.acl.addr, 0);
    queue->resume();
    tracker->flush();
    EXPECT_TRUE(tracker->isTracked(reported));
    EXPECT_FALSE(tracker->isTracked(other));
    EXPECT_EQ(recorder.last, reported);
    GattConnectionTracker::linkDisconnected(&c, 0);
    tracker->flush();
    tracker->setHooks({});
}

TEST_F(GattConnectionTrackerTest, StopForgetsLinksSilentlyAndQueriesAnswerInvalidState) {
    auto c = aclAt(0x41);
    GattConnectionTracker::linkConnected(&c, 1, nullptr, kGattTransportClassic, 0);
    tracker->flush();
    const LePeerId device = LeDeviceManager::instance()->trackAddress(c.acl.addr, 0);
    ASSERT_TRUE(tracker->isTracked(device));
    tracker->stackDidStop();
    uint32_t transport = 0;
    EXPECT_EQ(tracker->getTransport(device, &transport), 408);
    EXPECT_FALSE(tracker->isTracked(device));
    // Reports while stopped are dropped.
    GattConnectionTracker::linkConnected(&c, 1, nullptr, kGattTransportClassic, 0);
    tracker->flush();
    tracker->stackDidStart();
    EXPECT_EQ(tracker->getTransport(device, &transport), 1) << "the stop forgot the link";
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected 1"})) << "a stop tells no listener";
}

TEST_F(GattConnectionTrackerTest, HighPriorityStreamGoesToTheLinkOfTheDevice) {
    ASSERT_EQ(ZB_HCI_InitConnections(), 0);
    std::vector<std::tuple<uint16_t, std::string, bool, uint32_t>> applied;
    GattConnectionTrackerHooks hooks;
    hooks.setHighPriorityStream = [&](const GattLinkTarget& link, bool on, uint32_t ms) {
        applied.emplace_back(link.handle, std::string(link.address, link.address + 6), on, ms);
    };
    tracker->setHooks(hooks);
    const uint8_t aclAddr[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x51};
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(aclAddr, 0);
    ASSERT_NE(acl, nullptr);
    acl->lmHandle = 0x0B;
    GattConnectionTracker::linkConnected(acl, 1, nullptr, kGattTransportClassic, 0);
    // A resolved LE peer is named by its identity address.
    const uint8_t lePeer[7] = {0x01, 0x52, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t leIdentity[7] = {0x00, 0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x53};
    ZB_HCI_CONNECTION* le = ZB_HCI_AllocLeConnection(lePeer);
    ASSERT_NE(le, nullptr);
    le->lmHandle = 0x41;
    le->le.hasIdentity = 1;
    std::memcpy(le->le.identityAddr, leIdentity, sizeof leIdentity);
    GattConnectionTracker::linkConnected(le, 2, nullptr, kGattTransportLe, 0);
    tracker->flush();
    const LePeerId aclDevice = LeDeviceManager::instance()->trackAddress(aclAddr, 0);
    const LePeerId leDevice = LeDeviceManager::instance()->trackAddress(PackStackAddress(leIdentity), true, false);
    tracker->setHighPriorityStream(aclDevice, true, 500);
    tracker->setHighPriorityStream(leDevice, false, 0);
    tracker->setHighPriorityStream(LePeerId{1}, true, 500); // no link: nothing sent
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0], std::make_tuple(uint16_t(0x0B), std::string(aclAddr, aclAddr + 6), true, 500u));
    EXPECT_EQ(applied[1], std::make_tuple(uint16_t(0x41), std::string(leIdentity + 1, leIdentity + 7), false, 0u));
    GattConnectionTracker::linkDisconnected(acl, 0x13);
    GattConnectionTracker::linkDisconnected(le, 0x13);
    tracker->flush();
    ZB_HCI_ReleaseConnection(acl);
    ZB_HCI_ReleaseConnection(le);
    tracker->setHooks({});
}

// The stack releases a link's record right after its disconnect report,
// whose handling is still queued: a request in between must not read the
// freed record, nor a new link's record made in the same memory.
TEST_F(GattConnectionTrackerTest, HighPriorityStreamLeavesARecordTheStackReleased) {
    ASSERT_EQ(ZB_HCI_InitConnections(), 0);
    int applied = 0;
    GattConnectionTrackerHooks hooks;
    hooks.setHighPriorityStream = [&](const GattLinkTarget&, bool, uint32_t) { ++applied; };
    tracker->setHooks(hooks);
    const uint8_t addr[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x57};
    for (const bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "memory reused" : "released");
        ZB_HCI_CONNECTION* c = ZB_HCI_AllocAclConnection(addr, 0);
        ASSERT_NE(c, nullptr);
        GattConnectionTracker::linkConnected(c, 1, nullptr, kGattTransportClassic, 0);
        tracker->flush();
        const LePeerId device = LeDeviceManager::instance()->trackAddress(addr, 0);
        ASSERT_TRUE(tracker->isTracked(device));
        if (reused) {
            // What a new link's record made in the same memory looks like:
            // listed, with a stack id of its own.
            c->stackId += 1000;
            c->acl.addr[5] = 0x58;
        } else {
            ZB_HCI_ReleaseConnection(c);
        }
        tracker->setHighPriorityStream(device, true, 100);
        EXPECT_EQ(applied, 0);
        GattConnectionTracker::linkDisconnected(c, 0x13);
        tracker->flush();
        EXPECT_FALSE(tracker->isTracked(device));
        if (reused) ZB_HCI_ReleaseConnection(c);
    }
    tracker->setHooks({});
}

TEST(GattConnectionTrackerStart, SessionManagerStartJoinsTheStackEvents) {
    int added = 0, removed = 0;
    GattConnectionTrackerHooks hooks;
    hooks.addToStack = [&] { ++added; };
    hooks.removeFromStack = [&] { ++removed; };
    GattConnectionTracker::instance()->setHooks(hooks);
    BTSession s = 0;
    // A name of this run: the session stays attached across the stop.
    static int runs = 0;
    const std::string name = "com.test.tracker." + std::to_string(++runs);
    ASSERT_EQ(SessionManager::instance()->attachSession(name, &s), BT_SUCCESS);
    EXPECT_EQ(added, 1);
    SessionManager::instance()->stop();
    EXPECT_EQ(removed, 1);
    GattConnectionTracker::instance()->setHooks({});
}

} // namespace
} // namespace kelp
