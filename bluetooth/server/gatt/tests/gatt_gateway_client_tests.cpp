// The gateway's client operations on frozen records (connected, not ready),
// so that what each queues stays in the queue to be looked at: subscription
// bookkeeping, sessions that go, devices without a link, the discovery
// metric and the restricted services.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_command_access.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

constexpr LePeerId kDevice = {0xC1, 1};
constexpr LePeerId kOther = {0xC1, 2};
constexpr LePeerId kUnlinked = {0xC1, 3};

class GattGatewayClientOperations : public ::testing::Test {
protected:
    void SetUp() override {
        GattGatewayPeers peers;
        peers.submitMetric = [this](const MetricsEvent& e) {
            metrics_.push_back({e.type, e.sessionName, e.services ? e.services->size() : 0});
        };
        gateway_ = GattGateway::createForTesting(std::move(peers));
        GattGatewayAppHooks hooks;
        hooks.sessionName = [](void* session) { return std::string(static_cast<const char*>(session)); };
        gateway_->setAppHooks(std::move(hooks));
        onQueue([&] {
            gateway_->deviceConnected(kDevice, 0x40);
            gateway_->deviceConnected(kOther, 0x41);
        });
    }
    void TearDown() override {
        onQueue([&] { gateway_.reset(); });
    }
    void onQueue(const std::function<void()>& work) { GetShoalkitQueue()->sync(work); }
    int32_t subscribe(const char* session, uint16_t handle, bool enable, const LePeerId& device = kDevice) {
        int32_t result = -1;
        onQueue([&] {
            result = gateway_->setSubscription(nullptr, const_cast<char*>(session), device, handle, enable, 0);
        });
        return result;
    }
    size_t queued(const LePeerId& device = kDevice) {
        GattGateway::DeviceState s;
        onQueue([&] { EXPECT_TRUE(gateway_->deviceStateForTesting(device, &s)); });
        return s.commands;
    }

    struct Metric {
        uint32_t type;
        std::string session;
        size_t services;
    };
    std::unique_ptr<GattGateway> gateway_;
    std::vector<Metric> metrics_;
    char a_[2] = "a", b_[2] = "b", c_[2] = "c";
};

// The connection tracker may report from a queue of its own while the
// gateway's commands complete on the Shoalkit queue: the records change only
// there, in the order of the reports, never under work running on it.
TEST_F(GattGatewayClientOperations, LinkReportsFromAnotherThreadWaitForTheQueue) {
    std::promise<void> reported;
    std::shared_future<void> reportsMade = reported.get_future().share();
    bool recordHeldMeanwhile = false;
    // Bounded, so that a case that stops early does not hold the queue.
    GetShoalkitQueue()->async([&, reportsMade] {
        reportsMade.wait_for(std::chrono::seconds(30));
        recordHeldMeanwhile = gateway_->deviceRecordForTesting(kDevice) != nullptr;
    });
    gateway_->gattDisconnected(kDevice);
    gateway_->gattConnected(kUnlinked, 0x42, nullptr);
    gateway_->gattDisconnected(kUnlinked);
    gateway_->gattConnected(kUnlinked, 0x43, nullptr);
    reported.set_value();
    onQueue([&] {
        EXPECT_TRUE(recordHeldMeanwhile) << "a report from another thread changed the records under the queue";
        EXPECT_EQ(gateway_->deviceRecordForTesting(kDevice), nullptr);
        GattGatewayDevice* record = gateway_->deviceRecordForTesting(kUnlinked);
        ASSERT_NE(record, nullptr) << "the reports were applied out of order";
        EXPECT_EQ(record->linkHandle, 0x43);
    });
}

TEST_F(GattGatewayClientOperations, OnlyTheLastUnsubscriptionSwitchesUpdatesOff) {
    EXPECT_EQ(subscribe(a_, 0x10, true), 0);
    EXPECT_EQ(subscribe(b_, 0x10, true), 0);
    EXPECT_EQ(subscribe(c_, 0x10, true), 0);
    EXPECT_EQ(queued(), 3u) << "every subscription queues an enabling command";
    EXPECT_EQ(subscribe(a_, 0x10, false), kGattUnsubscriptionAbsorbed);
    EXPECT_EQ(subscribe(b_, 0x10, false), kGattUnsubscriptionAbsorbed);
    EXPECT_EQ(queued(), 3u);
    EXPECT_EQ(subscribe(c_, 0x10, false), 0);
    EXPECT_EQ(queued(), 4u);
    // One that never subscribed, with nobody left: queued all the same.
    EXPECT_EQ(subscribe(a_, 0x10, false), 0);
    EXPECT_EQ(queued(), 5u);
    onQueue([&] { EXPECT_TRUE(gateway_->deviceRecordForTesting(kDevice)->subscriptions.empty()); });

    subscribe(a_, 0x30, true);
    subscribe(a_, 0x12, true);
    subscribe(b_, 0x20, true);
    onQueue([&] { EXPECT_EQ(gateway_->getSubscribedHandles(a_, kDevice), (std::vector<uint16_t>{0x12, 0x30})); });
    onQueue([&] { EXPECT_TRUE(gateway_->getSubscribedHandles(a_, kUnlinked).empty()); });
}

TEST_F(GattGatewayClientOperations, TheStateDumpNamesTheSubscribedSessions) {
    subscribe(b_, 0x2A, true);
    tessel::testing::FileMark log(tessel::log::logFilePath());
    gateway_->statedump();
    EXPECT_TRUE(log.has("statedump:       0x002a"));
    EXPECT_TRUE(log.has("statedump:          b\n")) << log.text();
    EXPECT_TRUE(log.has("1 command (frozen)"));
}

TEST_F(GattGatewayClientOperations, ASessionThatGoesSwitchesOffWhereItWasTheLastSubscriber) {
    subscribe(a_, 0x10, true);
    subscribe(a_, 0x10, true, kOther);
    subscribe(b_, 0x10, true, kOther);
    const size_t before = queued(), otherBefore = queued(kOther);
    onQueue([&] { gateway_->removeSession(a_); });
    EXPECT_EQ(queued(), before + 1);
    EXPECT_EQ(queued(kOther), otherBefore);
    GattGateway::DeviceState s;
    onQueue([&] { gateway_->deviceStateForTesting(kDevice, &s); });
    EXPECT_NE(dynamic_cast<SetNotificationCommand*>(s.queue.back()), nullptr);
    onQueue([&] {
        EXPECT_TRUE(gateway_->deviceRecordForTesting(kDevice)->subscriptions.empty());
        EXPECT_EQ(gateway_->getSubscribedHandles(b_, kOther), std::vector<uint16_t>{0x10});
    });
}

TEST_F(GattGatewayClientOperations, WithoutALinkEveryOperationAnswers312AndQueuesNothing) {
    const auto value = ByteBuffer::create("v", 1);
    onQueue([&] {
        GattGateway& g = *gateway_;
        const int32_t results[] = {
            g.findAllPrimaryServices(nullptr, a_, kUnlinked, 0),
            g.findPrimaryServicesByUuids(nullptr, a_, kUnlinked, {UuidValue(uint16_t(0x180F))}, 0),
            g.findIncludedServices(nullptr, a_, kUnlinked, 1, 5, 0),
            g.findAllCharacteristics(nullptr, a_, kUnlinked, 1, 5, 0),
            g.findAllDescriptors(nullptr, a_, kUnlinked, 2, 0),
            g.readCharacteristicValue(nullptr, a_, kUnlinked, 2, 3, 0),
            g.readDescriptorValue(nullptr, a_, kUnlinked, 4, 0),
            g.writeCharacteristicValue(nullptr, a_, kUnlinked, true, 2, 3, value, 0),
            g.writeDescriptorValue(nullptr, a_, kUnlinked, 4, value, 0),
            g.setSubscription(nullptr, a_, kUnlinked, 2, true, 0),
            g.setSubscription(nullptr, a_, kUnlinked, 2, false, 0),
            g.setGapName(nullptr, a_, kUnlinked, "Kitchen", 0),
            g.beginGapNameUpdate(nullptr, kUnlinked),
            g.beginDeleteBond(nullptr, kUnlinked),
        };
        for (int32_t r : results) EXPECT_EQ(r, kGattNoLinkRecord);
    });
    // The two service discoveries report their request anyway.
    ASSERT_EQ(metrics_.size(), 2u);
    EXPECT_EQ(metrics_[0].type, uint32_t(kMetricsEventLeDiscoverServices));
    EXPECT_EQ(metrics_[0].session, "a");
    EXPECT_EQ(metrics_[0].services, 0u);
    EXPECT_EQ(metrics_[1].services, 1u);
}

TEST_F(GattGatewayClientOperations, RestrictedServicesAndHandles) {
    const uint8_t vendor[16] = {0x89, 0xD3, 0x50, 0x2B, 0x0F, 0x36, 0x43, 0x3A,
                                0x8E, 0xF4, 0xC5, 0x02, 0xAD, 0x55, 0xF8, 0xDC};
    const UuidValue restricted[] = {UuidValue(uint16_t(0x1800)), UuidValue(uint16_t(0x1801)),
                                    UuidValue(uint16_t(0x1812)), UuidValue(uint16_t(0x181E)), UuidValue(vendor, 16)};
    for (const UuidValue& u : restricted) EXPECT_TRUE(gateway_->hasService(u)) << u.toString();
    EXPECT_FALSE(gateway_->hasService(UuidValue(uint16_t(0x180F))));

    onQueue([&] {
        EXPECT_TRUE(gateway_->isRestrictedHandle(kDevice, 0x03)) << "no database";
        GattResults services;
        for (auto [uuid, start, end] : {std::tuple{0x1812, 0x01, 0x0F}, std::tuple{0x180F, 0x10, 0x1F}}) {
            auto s = std::make_unique<GattServiceDecl>(true);
            s->uuid = UuidValue(uint16_t(uuid));
            s->setHandle(uint16_t(start));
            s->setGroupEnd(uint16_t(end));
            services.push_back(std::move(s));
        }
        gateway_->getDatabase(kDevice, true)->addPrimaryServices(nullptr, services);
        EXPECT_TRUE(gateway_->isRestrictedHandle(kDevice, 0x03));
        EXPECT_FALSE(gateway_->isRestrictedHandle(kDevice, 0x12));
        EXPECT_TRUE(gateway_->isRestrictedHandle(kDevice, 0x40)) << "outside every cached service";
    });
}

} // namespace
} // namespace kelp
