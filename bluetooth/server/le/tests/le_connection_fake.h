// A connection manager over a scripted LE stack: white-list changes
// complete at once, posted work and timers wait until the test runs them,
// and every stack call is recorded.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/le/tests/le_test_devices.h"

namespace kelp::testing {

class FakeLeStack : public LeConnectionManager::Environment {
public:
    bool leEnabled() override { return true; }
    ZB_STATUS setRole(uint8_t) override { return 0; }
    ZB_STATUS clearRole(uint8_t) override { return 0; }
    void resetConnectionAttempt() override {}
    void applyForcedConnectionDelay() override {}
    ZB_STATUS registerCallbacks() override { return 0; }
    void unregisterCallbacks() override {}
    void setDataLengthOverride(uint16_t) override {}
    ZB_STATUS addToWhiteList(uint64_t address) override {
        calls.push_back("add " + LeAddressToString(address));
        if (addStatus == 0) LeConnectionManager::whiteListAddComplete(address, 0);
        return addStatus;
    }
    ZB_STATUS removeFromWhiteList(uint64_t address) override {
        calls.push_back("remove " + LeAddressToString(address));
        LeConnectionManager::whiteListRemoveComplete(address, 0);
        return 0;
    }
    ZB_STATUS clearWhiteList() override {
        calls.push_back("clear");
        return 0;
    }
    ZB_STATUS startAutoConnection(uint16_t interval, uint16_t window) override {
        calls.push_back("auto " + std::to_string(interval) + "/" + std::to_string(window));
        return startStatus;
    }
    ZB_STATUS cancelConnection() override {
        calls.push_back("cancel");
        return cancelStatus;
    }
    bool isAutoConnectionRunning(uint16_t, uint16_t) override { return false; }
    ZB_STATUS disconnect(ZB_HCI_CONNECTION*) override {
        calls.push_back("disconnect");
        return 0;
    }
    ZB_STATUS disconnectAddress(uint64_t) override {
        calls.push_back("disconnect address");
        return 0;
    }
    ZB_STATUS disconnectAll() override { return 122; } // no link up
    bool isLinkActive(ZB_HCI_CONNECTION*) override { return true; }
    bool isSlave(ZB_HCI_CONNECTION*) override { return slave; }
    void linkParameters(ZB_HCI_CONNECTION*, uint16_t* i, uint16_t* l, uint16_t* t) override {
        *i = interval, *l = latency, *t = timeout;
    }
    bool isEncrypted(ZB_HCI_CONNECTION*) override { return false; }
    uint16_t handleOf(ZB_HCI_CONNECTION*) override { return 0x40; }
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    void after(uint64_t delayMs, std::function<void()> work) override {
        timers.push_back({now + delayMs, std::move(work)});
    }
    uint64_t nowMs() override { return now; }
    bool screenOn() override { return screen; }
    bool onExternalPower() override { return false; }
    ZB_STATUS updateConnectionParameters(ZB_HCI_CONNECTION*, uint16_t minInterval, uint16_t maxInterval,
                                         uint16_t latency, uint16_t timeout, uint16_t ceMin, uint16_t ceMax) override {
        calls.push_back("update " + std::to_string(minInterval) + "/" + std::to_string(maxInterval) + " lat " +
                        std::to_string(latency) + " to " + std::to_string(timeout) + " ce " + std::to_string(ceMin) +
                        "/" + std::to_string(ceMax));
        return updateStatus;
    }
    ZB_STATUS respondToParameterRequest(ZB_HCI_CONNECTION*, uint8_t, bool accept, uint16_t minInterval,
                                        uint16_t maxInterval, uint16_t latency, uint16_t timeout, uint16_t ceMin,
                                        uint16_t ceMax) override {
        calls.push_back(std::string(accept ? "accept " : "reject ") + std::to_string(minInterval) + "/" +
                        std::to_string(maxInterval) + " lat " + std::to_string(latency) + " to " +
                        std::to_string(timeout) + " ce " + std::to_string(ceMin) + "/" + std::to_string(ceMax));
        return 0;
    }
    bool parameterUpdatesDisabled() override { return updatesDisabled; }
    void controllerStackDidStart() override {}
    void setPrioritizationThreshold(ZB_HCI_CONNECTION*, uint8_t events) override { thresholds.push_back(events); }
    void markHighPriorityLink(ZB_HCI_CONNECTION*) override { calls.push_back("high priority link"); }
    void addToWhiteListWithParameters(uint64_t address) override {
        calls.push_back("add with parameters " + LeAddressToString(address));
    }
    ZB_STATUS readRssi(ZB_HCI_CONNECTION* connection) override {
        calls.push_back("read rssi " + std::to_string(uintptr_t(connection) - 0x1000));
        return rssiStatus;
    }
    ZB_STATUS setHostChannelClassification(const uint8_t map[5]) override {
        char text[16];
        snprintf(text, sizeof text, "%02x%02x%02x%02x%02x", map[0], map[1], map[2], map[3], map[4]);
        calls.push_back(std::string("channel map ") + text);
        return channelMapStatus;
    }
    ZB_STATUS requestClockSync(ZB_HCI_CONNECTION*, uint64_t context) override {
        calls.push_back("clock sync " + std::to_string(context));
        return clockSyncStatus;
    }
    void holdHighPriorityScanAssertion(bool held) override { highPriorityAssertion = held; }
    void holdDisconnectionAssertion(uint64_t) override {}
    void publishConnectionCount(int32_t) override {}
    void restartDaemon(int32_t reason) override { calls.push_back("restart " + std::to_string(reason)); }
    void abortDaemon(const char*) override { calls.push_back("abort"); }

    // Runs what was posted, including what that posts.
    void runPosted() {
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.erase(posted.begin());
            work();
        }
    }
    void advance(uint64_t ms) {
        now += ms;
        std::vector<std::pair<uint64_t, std::function<void()>>> due;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->first <= now) {
                due.push_back(std::move(*it));
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& entry : due) entry.second();
    }
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::vector<std::function<void()>> posted;
    std::vector<std::pair<uint64_t, std::function<void()>>> timers;
    uint64_t now = 100000;
    bool screen = true;
    bool highPriorityAssertion = false;
    bool updatesDisabled = false;
    bool slave = false;
    uint16_t interval = 24, latency = 0, timeout = 200;
    std::vector<uint8_t> thresholds;
    ZB_STATUS addStatus = 0, startStatus = 0, cancelStatus = 0, updateStatus = 0;
    ZB_STATUS rssiStatus = 0, channelMapStatus = 0, clockSyncStatus = 0;
};

// Every notice, in order.
struct LeConnectionEvent {
    std::string what;
    LeDeviceUuid device{};
    int32_t result = 0;
    bool operator==(const LeConnectionEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const LeConnectionEvent& e) {
    return out << e.what << " " << LeDeviceUuidString(e.device) << " " << e.result;
}
struct RecordingListener : LeConnectionManagerListener {
    void connected(const LeDeviceUuid& d, int32_t r) override { events.push_back({"connected", d, r}); }
    void disconnected(const LeDeviceUuid& d, int32_t r) override { events.push_back({"disconnected", d, r}); }
    void connectionManagerPaused() override { events.push_back({"paused"}); }
    void connectionManagerResumed() override { events.push_back({"resumed"}); }
    std::vector<LeConnectionEvent> take() { return std::exchange(events, {}); }
    std::vector<LeConnectionEvent> events;
};

// A started connection manager over a fake stack and a device manager of
// its own; devices are tracked from public addresses ending in their index.
struct LeConnectionFixture : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-connection-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        devices = StartedLeDeviceManager(root);
        manager = std::make_unique<LeConnectionManager>(&stack, devices.get());
        manager->addListener(&listener, false);
        manager->stackWillStart();
        manager->stackDidStart();
    }
    void TearDown() override {
        manager.reset();
        devices->stop();
        devices.reset();
        std::filesystem::remove_all(root);
    }
    static uint64_t addressOf(int index) { return 0x00'0011'2233'4400ull + uint64_t(index); }
    // A device the device manager knows; its first byte stands for it in notices.
    LeDeviceUuid known(int index) { return devices->trackAddress(addressOf(index), true, false); }
    static ZB_HCI_CONNECTION* link(int index) { return reinterpret_cast<ZB_HCI_CONNECTION*>(uintptr_t(0x1000 + index)); }
    // Connects, completes the outgoing link and reports it ready.
    void bringUp(int index, const LeDeviceUuid& uuid) {
        ASSERT_EQ(manager->connect(uuid), 0);
        stack.runPosted();
        manager->handleConnectionCompleteCallback(addressOf(index), false, link(index), 0);
        manager->handleLinkReady(link(index), 0);
    }

    std::filesystem::path root;
    FakeLeStack stack;
    RecordingListener listener;
    std::unique_ptr<LeDeviceManager> devices;
    std::unique_ptr<LeConnectionManager> manager;
};

} // namespace kelp::testing
