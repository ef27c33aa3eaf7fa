// The classic pairing agent of the sessions: routines 95 to 103, the events
// each session's handle hears, and the requests.
#include "bluetooth/server/devices/classic_pairing_agent.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/tests/session_layer_fixture.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/pairing_manager.h"

namespace kelp {
namespace {

// One callback the sessions received: its kind, agent, device and values.
struct Delivery {
    std::string kind;
    BTPairingAgent agent;
    BTDevice device;
    uint32_t first, second;
    bool operator==(const Delivery&) const = default;
};

std::mutex g_lock;
std::vector<Delivery> g_deliveries;

void record(Delivery d) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_deliveries.push_back(d);
}

const BTPairingAgentSenders kSenders = {
    [](BTSession, BTClientAddress, BTPairingAgent a, uint32_t event, BTDevice d, uint32_t result, BTClientAddress) {
        record({"status", a, d, event, result});
    },
    [](BTSession, BTClientAddress, BTPairingAgent a, BTDevice d, uint8_t value, BTClientAddress) {
        record({"pin", a, d, value, 0});
    },
    [](BTSession, BTClientAddress, BTPairingAgent a, BTDevice d, uint32_t value, uint32_t numeric, BTClientAddress) {
        record({"confirm", a, d, value, numeric});
    },
    [](BTSession, BTClientAddress, BTPairingAgent a, BTDevice d, uint32_t passkey, BTClientAddress) {
        record({"passkey", a, d, passkey, 0});
    },
};

class ClassicPairingAgentTest : public testing::SessionLayerTest {
protected:
    void SetUp() override {
        SessionLayerTest::SetUp();
        BTPairingAgentSetEventSink(kSenders);
        ASSERT_EQ(BTSessionAttach("com.test.pairing-a", &first), BT_SUCCESS);
        ASSERT_EQ(BTSessionAttach("com.test.pairing-b", &second), BT_SUCCESS);
        device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x64, 0x00, 0x01}, true);
        other = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x64, 0x00, 0x02}, true);
        take();
    }
    void TearDown() override {
        for (BTPairingAgent* a : {&agentA, &agentB}) BTPairingAgentDestroy(a);
        BTSessionDetach(&first);
        BTSessionDetach(&second);
        BTPairingAgentSetEventSink({});
        SessionLayerTest::TearDown();
    }
    // What was delivered since the last call.
    std::vector<Delivery> take() {
        CallbackMgr::instance()->flush();
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<Delivery> out;
        out.swap(g_deliveries);
        return out;
    }
    BTDevice handleIn(BTSession session, Device* d) {
        BTDeviceAddress address;
        std::memcpy(address.bytes, d->getAddress().data(), 6);
        BTDevice h = 0;
        EXPECT_EQ(BTDeviceFromAddress(session, &address, &h), BT_SUCCESS);
        return h;
    }
    ClassicPairingAgent* agent() {
        return static_cast<ClassicPairingAgent*>(PairingManager::instance()->getAgent(agentA));
    }
    BTPairingAgentCallbacks all{{1, 2, 0, 3, 4}};
    BTSession first = 0, second = 0;
    BTPairingAgent agentA = 0, agentB = 0;
    Device* device = nullptr;
    Device* other = nullptr;
};

TEST_F(ClassicPairingAgentTest, TwoSessionsHearAttemptsAndOnlyTheirOwnStart) {
    ASSERT_EQ(BTPairingAgentCreate(first, &all, 0x51, &agentA), BT_SUCCESS);
    ASSERT_EQ(BTPairingAgentCreate(second, &all, 0x52, &agentB), BT_SUCCESS);
    EXPECT_EQ(PairingManager::instance()->getAgent(agentA), PairingManager::instance()->getAgent(agentB))
        << "one agent for all sessions";
    ASSERT_EQ(BTPairingAgentStart(agentA), BT_SUCCESS);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"status", agentA, kPairingNoDeviceHandle, 0, 0}}));
    ASSERT_EQ(BTPairingAgentStart(agentB), BT_SUCCESS);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"status", agentB, kPairingNoDeviceHandle, 0, 0}}));
    EXPECT_EQ(BTPairingAgentStart(agentB), 160) << "started already";

    ASSERT_EQ(agent()->attemptStarted(device), 0);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"status", agentA, handleIn(first, device), 2, 0},
                                             {"status", agentB, handleIn(second, device), 2, 0}}));
    // Another device's attempt ends the current one with 161 first.
    ASSERT_EQ(agent()->attemptStarted(other), 0);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"status", agentA, handleIn(first, device), 3, 161},
                                             {"status", agentB, handleIn(second, device), 3, 161},
                                             {"status", agentA, handleIn(first, other), 2, 0},
                                             {"status", agentB, handleIn(second, other), 2, 0}}));
    ASSERT_EQ(agent()->requestUserConfirmation(654321, true), 0);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"confirm", agentA, handleIn(first, other), 654321, 0xFFFFFFFF},
                                             {"confirm", agentB, handleIn(second, other), 654321, 0xFFFFFFFF}}));

    // Stopping one handle tells that handle alone; attempts still reach it.
    ASSERT_EQ(BTPairingAgentStop(agentB), BT_SUCCESS);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"status", agentB, kPairingNoDeviceHandle, 1, 0}}));
    ASSERT_EQ(agent()->attemptComplete(0), 0);
    EXPECT_EQ(take().size(), 2u);
}

TEST_F(ClassicPairingAgentTest, RequestsGoOnlyToRegistrationsWithTheirCallback) {
    BTPairingAgentCallbacks noPin{{1, 0, 0, 3, 4}};
    ASSERT_EQ(BTPairingAgentCreate(first, &noPin, 0, &agentA), BT_SUCCESS);
    ASSERT_EQ(BTPairingAgentCreate(second, &all, 0, &agentB), BT_SUCCESS);
    EXPECT_EQ(agent()->requestPinCode(), kPairingAgentNotStarted) << "not started";
    ASSERT_EQ(BTPairingAgentStart(agentA), BT_SUCCESS);
    EXPECT_EQ(agent()->requestPinCode(), kPairingAgentNotStarted) << "no attempt current";
    ASSERT_EQ(agent()->attemptStarted(device), 0);
    take();
    ASSERT_EQ(agent()->requestPinCode(), 0);
    ASSERT_EQ(agent()->requestUserConfirmation(12, false), 0);
    ASSERT_EQ(agent()->requestPasskeyDisplay(999999), 0);
    EXPECT_EQ(take(), (std::vector<Delivery>{{"pin", agentB, handleIn(second, device), 4, 0},
                                             {"confirm", agentA, handleIn(first, device), 12, 0},
                                             {"confirm", agentB, handleIn(second, device), 12, 0},
                                             {"passkey", agentA, handleIn(first, device), 999999, 0},
                                             {"passkey", agentB, handleIn(second, device), 999999, 0}}));
}

TEST_F(ClassicPairingAgentTest, RoutineAnswersForHandlesAndValues) {
    BTDevice unknown = 0x7777;
    EXPECT_EQ(BTPairingAgentStart(0x1234), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTPairingAgentStop(0x1234), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTPairingAgentQueryState(0x1234), BT_ERROR_INVALID_HANDLE) << "cancel";
    EXPECT_EQ(BTPairingAgentSetOption(0x1234, 1), BT_ERROR_INVALID_HANDLE);
    BTPairingAgent stray = 0x1234;
    EXPECT_EQ(BTPairingAgentDestroy(&stray), BT_SUCCESS) << "always";
    EXPECT_EQ(stray, 0u);

    ASSERT_EQ(BTPairingAgentCreate(first, &all, 0, &agentA), BT_SUCCESS);
    EXPECT_EQ(BTPairingAgentSetOption(agentA, 4), 3) << "out of range";
    EXPECT_EQ(BTPairingAgentSetOption(agentA, 1), 2) << "fixed on this platform";
    EXPECT_EQ(BTPairingAgentQueryState(agentA), BT_SUCCESS) << "not started: nothing to cancel";
    EXPECT_EQ(BTPairingAgentSetPinCode(agentA, unknown, "1234", 4), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTPairingAgentReply(agentA, unknown, 0), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTPairingAgentDeletePairing(agentA, unknown), BT_ERROR_INVALID_HANDLE) << "names nothing";
    const BTDevice classic = handleIn(first, device);
    EXPECT_EQ(BTPairingAgentReply(agentA, classic, 0), kPairingAgentUnreachable) << "nothing pending";
    EXPECT_EQ(BTPairingAgentDeletePairing(agentA, classic), BT_SUCCESS);

    // A destroyed handle is unknown; the agent goes with the last handle.
    BTPairingAgent gone = agentA;
    ASSERT_EQ(BTPairingAgentDestroy(&agentA), BT_SUCCESS);
    EXPECT_EQ(agentA, 0u);
    EXPECT_EQ(BTPairingAgentStart(gone), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PairingManager::instance()->getAgent(gone), nullptr);
}

TEST_F(ClassicPairingAgentTest, ADetachedSessionsHandlesGo) {
    ASSERT_EQ(BTPairingAgentCreate(first, &all, 0, &agentA), BT_SUCCESS);
    ASSERT_EQ(BTPairingAgentCreate(second, &all, 0, &agentB), BT_SUCCESS);
    const BTPairingAgent a = agentA;
    ASSERT_EQ(BTSessionDetach(&first), BT_SUCCESS);
    EXPECT_EQ(PairingManager::instance()->getAgent(a), nullptr);
    EXPECT_NE(PairingManager::instance()->getAgent(agentB), nullptr);
    agentA = 0;
}

TEST_F(ClassicPairingAgentTest, TheStatusText) {
    ASSERT_EQ(BTPairingAgentCreate(first, &all, 0, &agentA), BT_SUCCESS);
    EXPECT_EQ(agent()->statedump(), "\t\tfStarted: NO\n");
    ASSERT_EQ(BTPairingAgentStart(agentA), BT_SUCCESS);
    EXPECT_EQ(agent()->statedump(), "\t\tfStarted: YES\n");
}

} // namespace
} // namespace kelp
