// The gateway over a real LE link to the two-stack harness's peer program,
// which publishes a battery service (0x180F at 0x1 to 0x5: level declared
// at 0x2, value 0x3, read, write and notify; its client configuration at
// 0x4): the init sequence of a ready link discovers it, a client's read
// comes back through the queue, and after a subscription the peer's
// notification reaches the subscribed session.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:6A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:6B";

struct Completion {
    int32_t status;
    std::vector<std::string> values; // hex of each plain value result
    uintptr_t context;
};

// Client, listener and the application manager's hooks: what the gateway
// tells, from the Shoalkit queue.
class Observer final : public GattGatewayClient, public GattGatewayListener {
public:
    void commandCompleted(const LePeerId&, void*, int32_t status, const std::vector<GattAttribute*>& results,
                          uintptr_t context) override {
        Completion c{status, {}, context};
        for (GattAttribute* r : results)
            if (r->value) c.values.push_back(l2cap_test::toHex(r->value->data(), r->value->length()));
        std::lock_guard<std::mutex> lock(mu);
        completions.push_back(c);
    }
    void gapNameUpdated(const LePeerId&) override {}
    void primaryServicesDiscovered(const LePeerId&, const std::vector<UuidValue>& uuids) override {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& u : uuids) discovered.push_back(u.toString());
    }
    void servicesChanged(const LePeerId&, uint16_t, uint16_t) override {}
    void mtuChanged(const LePeerId&, uint16_t) override {}

    std::mutex mu;
    std::vector<Completion> completions;
    std::vector<std::string> discovered;
    std::vector<std::pair<uint16_t, std::string>> indications;
};

class GattGatewayLink : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        ASSERT_EQ(replyValues(peer_->command("gatt-publish 64")), (std::vector<std::string>{"0", "0x1", "0x3"}));
        ASSERT_NO_FATAL_FAILURE(connectOverLe(kLocalAddress, kPeerAddress));
        uint8_t typed[7] = {0};
        ASSERT_TRUE(l2cap_test::parseAddress(kPeerAddress, typed + 1));
        {
            StackLockGuard lock;
            link_ = GATT_GetHandle(ZB_HCI_LeConnectionFromAddr(typed));
        }
        ASSERT_NE(link_, 0);
        // The device the gateway maps the peer's address to.
        device_ = LeDeviceManager::instance()->trackAddress(LeAddressFromBytes(typed + 1, 0), true, false);
        gateway_ = GattGateway::instance();
        GattGatewayAppHooks hooks;
        hooks.dispatchIndication = [this](const LePeerId&, void* session, uint16_t handle,
                                          const RefPtr<ByteBuffer>& value, uint64_t) {
            std::lock_guard<std::mutex> lock(observer_.mu);
            if (session == &session_)
                observer_.indications.push_back({handle, l2cap_test::toHex(value->data(), value->length())});
        };
        gateway_->setAppHooks(std::move(hooks));
        // As the stack manager's start would: the value handler goes in.
        gateway_->stackDidStart();
        GetShoalkitQueue()->sync([&] { gateway_->listeners().add(&observer_); });
    }

    void TearDown() override {
        GetShoalkitQueue()->sync([&] {
            gateway_->listeners().remove(&observer_);
            gateway_->deviceDisconnected(device_);
        });
        gateway_->stackWillStop();
        gateway_->setAppHooks({});
        l2cap_test::TwoStackTest::TearDown();
    }

    size_t completions() {
        std::lock_guard<std::mutex> lock(observer_.mu);
        return observer_.completions.size();
    }
    Completion completion(size_t i) {
        std::lock_guard<std::mutex> lock(observer_.mu);
        return observer_.completions.at(i);
    }
    bool idle() {
        GattGateway::DeviceState s;
        GetShoalkitQueue()->sync([&] { gateway_->deviceStateForTesting(device_, &s); });
        return !s.active && s.commands == 0;
    }

    GattGateway* gateway_ = nullptr;
    LePeerId device_{};
    uint16_t link_ = 0;
    Observer observer_;
    int session_ = 0;
};

TEST_F(GattGatewayLink, TheInitSequenceRunsAndAReadAndANotificationArrive) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    GetShoalkitQueue()->sync([&] {
        gateway_->deviceConnected(device_, link_);
        gateway_->deviceReady(device_, true, 23);
    });
    // The peer has no GAP service: the sequence discovers the services and
    // ends at the name read.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return idle(); }, 20s));
    EXPECT_TRUE(log.has("Beginning init sequence for device"));
    EXPECT_TRUE(log.has("Attempting to find all services on device"));
    {
        std::lock_guard<std::mutex> lock(observer_.mu);
        EXPECT_EQ(observer_.discovered, std::vector<std::string>{"0x180F"});
    }
    bool cached = false;
    GetShoalkitQueue()->sync([&] { cached = gateway_->isServiceCached(device_, {UuidValue(uint16_t(0x180F))}); });
    EXPECT_TRUE(cached);

    GetShoalkitQueue()->sync([&] {
        EXPECT_EQ(gateway_->readCharacteristicValue(&observer_, &session_, device_, 2, 3, 11), 0);
        EXPECT_EQ(gateway_->findAllCharacteristics(&observer_, &session_, device_, 1, 5, 12), 0);
    });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return completions() == 2; }, 20s));
    EXPECT_EQ(completion(0).status, 0);
    EXPECT_EQ(completion(0).context, 11u);
    EXPECT_EQ(completion(0).values, std::vector<std::string>{"64"});
    EXPECT_EQ(completion(1).status, 0);

    GetShoalkitQueue()->sync(
        [&] { EXPECT_EQ(gateway_->setSubscription(&observer_, &session_, device_, 2, true, 13), 0); });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return completions() == 3; }, 20s));
    EXPECT_EQ(completion(2).status, 0);
    EXPECT_EQ(completion(2).context, 13u);

    ASSERT_EQ(replyStatus(peer_->command(std::string("gatt-notify ") + kLocalAddress + " 21")), 0);
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(observer_.mu);
            return !observer_.indications.empty();
        },
        20s));
    std::lock_guard<std::mutex> lock(observer_.mu);
    EXPECT_EQ(observer_.indications.front(), (std::pair<uint16_t, std::string>{0x3, "21"}));
}

} // namespace
} // namespace kelp
