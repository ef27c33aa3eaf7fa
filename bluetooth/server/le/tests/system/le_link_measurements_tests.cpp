// The connection manager's link measurements over a real LE link: this
// process's stack and the peer program on two simulated controllers. An
// RSSI read crosses HCI and comes back to its requester; the channel map
// reaches the controller, which then reports it for the link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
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
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        ASSERT_NO_FATAL_FAILURE(connectOverLe(kLocalAddress, kPeerAddress));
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
        manager_.reset();
        if (devices_) devices_->stop();
        devices_.reset();
        std::filesystem::remove_all(root_);
        TwoStackTest::TearDown();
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

} // namespace
} // namespace kelp
