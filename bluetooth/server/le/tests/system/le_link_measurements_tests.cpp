// The connection manager's link measurements over a real LE link: this
// process's stack and the peer program on two simulated controllers. An
// RSSI read crosses HCI and comes back to its requester; the channel map
// reaches the controller, which then reports it for the link. A time sync,
// asked as the slave of a companion link, comes back with the master's
// values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <ctime>
#include <thread>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/tests/le_test_devices.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:6A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:6B";
constexpr uint64_t kPeer = 0x00'001B'DC00'006Bull; // public

// The stack's own links: the harness registered its callbacks already, so
// the manager's stay out and the test hands it the link.
class LinkOnlyStack : public LeConnectionManager::Environment {
public:
    ZB_STATUS registerCallbacks() override { return 0; }
    void unregisterCallbacks() override {}
};

struct Heard {
    std::mutex mu;
    std::condition_variable changed;
    std::optional<std::pair<bool, int>> rssi;
    std::optional<std::array<uint8_t, 5>> map;
    struct TimeSync {
        uint64_t context;
        LeDeviceUuid device;
        std::array<uint64_t, 4> times;
        uint32_t value;
    };
    std::optional<TimeSync> timeSync;
};
Heard& heard() {
    static Heard h;
    return h;
}

struct RssiListener : LeConnectionManagerListener {
    void rssiRead(void* who, const LeDeviceUuid&, bool failed, int8_t value) override {
        if (who != this) return;
        std::lock_guard<std::mutex> lock(heard().mu);
        heard().rssi = {failed, value};
        heard().changed.notify_all();
    }
    void timeSyncCompleted(uint64_t context, const LeDeviceUuid& device, const uint64_t times[4],
                           uint32_t value) override {
        std::lock_guard<std::mutex> lock(heard().mu);
        heard().timeSync = Heard::TimeSync{context, device, {times[0], times[1], times[2], times[3]}, value};
        heard().changed.notify_all();
    }
};

void channelMapRead(ZB_STATUS status, uint16_t, const uint8_t* map5) {
    std::lock_guard<std::mutex> lock(heard().mu);
    std::array<uint8_t, 5> map{};
    if (status == 0) std::copy(map5, map5 + 5, map.begin());
    heard().map = map;
    heard().changed.notify_all();
}

template <typename F>
bool waitFor(F&& done) {
    std::unique_lock<std::mutex> lock(heard().mu);
    return heard().changed.wait_for(lock, 15s, done);
}

class LeLinkMeasurements : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        char dir[] = "/tmp/le-link-measurements-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        {
            std::lock_guard<std::mutex> lock(heard().mu);
            heard().rssi.reset();
            heard().map.reset();
            heard().timeSync.reset();
        }
        // Controllers of the family's maker, which run the companion link.
        if (asSlave()) controllerOptions_ = {"--manufacturer", "15"};
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        if (asSlave()) {
            ASSERT_NO_FATAL_FAILURE(peerConnects());
        } else {
            ASSERT_NO_FATAL_FAILURE(connectOverLe(kLocalAddress, kPeerAddress));
        }
        uint8_t typed[7] = {0};
        ASSERT_TRUE(l2cap_test::parseAddress(kPeerAddress, typed + 1));
        {
            StackLockGuard lock;
            link_ = ZB_HCI_LeConnectionFromAddr(typed);
        }
        ASSERT_NE(link_, nullptr);
        devices_ = StartedLeDeviceManager(root_);
        manager_ = std::make_unique<LeConnectionManager>(&stack_, devices_.get());
        manager_->addListener(&listener_, false);
        GetShoalkitQueue()->sync([&] { manager_->handleConnectionCompleteCallback(kPeer, true, link_, 0); });
        device_ = devices_->trackAddress(kPeer, false, false);
        ASSERT_TRUE(manager_->hasDevice(device_));
    }
    void TearDown() override {
        GetShoalkitQueue()->sync([] {});
        // This process's companion link outlives the test's stack otherwise.
        if (asSlave()) local_.command("cl-deinit");
        GetShoalkitQueue()->sync([] {});
        manager_.reset();
        if (devices_) devices_->stop();
        devices_.reset();
        std::filesystem::remove_all(root_);
        TwoStackTest::TearDown();
    }

    virtual bool asSlave() const { return false; }
    // Both sides run the companion link and the peer connects, so this side
    // is the link's slave.
    void peerConnects() {
        using l2cap_test::replyStatus;
        ASSERT_EQ(replyStatus(local_.command("cl-init 1 0")), 0);
        ASSERT_EQ(replyStatus(peer_->command("cl-init 1 0")), 0);
        ASSERT_EQ(replyStatus(local_.command("le-advertise on")), 0);
        ASSERT_EQ(local_.events().take("le-advertise-done "), "le-advertise-done 0");
        ASSERT_EQ(replyStatus(peer_->command(std::string("le-connect ") + kLocalAddress)), 0);
        ASSERT_FALSE(peer_->events().take(std::string("le-connected ") + kLocalAddress + " ", 10s).empty());
        const std::vector<std::string> here =
            l2cap_test::splitWords(local_.events().take(std::string("le-connected ") + kPeerAddress + " ", 10s));
        ASSERT_EQ(here.size(), 4u) << "no connection here";
        ASSERT_FALSE(local_.events().take("le-ready " + here[2] + " 0", 10s).empty());
    }

    std::filesystem::path root_;
    LinkOnlyStack stack_;
    RssiListener listener_;
    std::unique_ptr<LeDeviceManager> devices_;
    std::unique_ptr<LeConnectionManager> manager_;
    ZB_HCI_CONNECTION* link_ = nullptr;
    LeDeviceUuid device_{};
};

TEST_F(LeLinkMeasurements, AnRssiReadComesBackToItsRequester) {
    ASSERT_EQ(manager_->readRssi(&listener_, device_, false), 0);
    ASSERT_TRUE(waitFor([] { return heard().rssi.has_value(); }));
    std::lock_guard<std::mutex> lock(heard().mu);
    EXPECT_FALSE(heard().rssi->first);
    EXPECT_EQ(heard().rssi->second, -40) << "the simulated controller's value";
}

TEST_F(LeLinkMeasurements, TheChannelMapReachesTheController) {
    const uint8_t map[5] = {0xFF, 0x00, 0x0F, 0x00, 0x10};
    ASSERT_EQ(manager_->setConnectionAFHMap(device_, map), 0);
    {
        StackLockGuard lock;
        ASSERT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_READ_CHANNEL_MAP, ZB_HCI_CB(&channelMapRead), link_), 0);
    }
    ASSERT_TRUE(waitFor([] { return heard().map.has_value(); }));
    std::lock_guard<std::mutex> lock(heard().mu);
    EXPECT_EQ(*heard().map, (std::array<uint8_t, 5>{0xFF, 0x00, 0x0F, 0x00, 0x10}));
}

class LeTimeSync : public LeLinkMeasurements {
protected:
    bool asSlave() const override { return true; }
};

TEST_F(LeTimeSync, TheSlaveHearsTheMastersTimeWithItsContext) {
    ASSERT_EQ(l2cap_test::replyStatus(peer_->command(std::string("cl-start ") + kLocalAddress)), 0);
    // The peer is active here once the master's version exchange arrived.
    const auto active = [&] {
        const std::vector<std::string> v = l2cap_test::replyValues(local_.command(std::string("cl-peer ") + kPeerAddress));
        return v.size() == 4 && v[0] == "0" && v[3] == "1";
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!active() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(active()) << "no companion link";

    ASSERT_EQ(manager_->requestClockSync(0x1122334455667788ull, device_), 0);
    ASSERT_TRUE(waitFor([] { return heard().timeSync.has_value(); }));
    std::lock_guard<std::mutex> lock(heard().mu);
    const Heard::TimeSync& sync = *heard().timeSync;
    EXPECT_EQ(sync.context, 0x1122334455667788ull);
    EXPECT_EQ(sync.device, device_);
    // The master's wall time in ns (local time, so within a day of ours):
    // whole 64-bit values, not their halves swapped.
    const int64_t seconds = int64_t(sync.times[0] / 1000000000ull);
    EXPECT_LT(std::llabs(seconds - int64_t(std::time(nullptr))), 2 * 86400) << sync.times[0];
    EXPECT_NE(sync.times[1], 0u) << "our tick count at receipt";
    EXPECT_NE(sync.times[2], 0u) << "the master's tick count";
    int32_t offset = 0;
    ZB_Time_GetTimezoneOffset(&offset);
    EXPECT_EQ(int32_t(sync.value), offset / 60 * 60) << "the master's GMT delta, same machine";
}

TEST_F(LeTimeSync, BeforeTheCompanionLinkIsUpTheSyncFails) {
    // The link has no companion-link peer yet.
    EXPECT_EQ(manager_->requestClockSync(1, device_), 1);
    EXPECT_EQ(manager_->requestClockSync(1, LeDeviceUuid{}), kLeConnectionNotConnected);
}

} // namespace
} // namespace kelp
