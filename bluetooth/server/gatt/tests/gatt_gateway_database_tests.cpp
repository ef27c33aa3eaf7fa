// The gateway's databases: which are kept when a link goes, the limit on
// those of unpaired devices, and how incoming notifications and indications
// reach the cache, the subscribed sessions and, for a service change, the
// listeners.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

LePeerId deviceNumber(uint8_t n) { return LePeerId{0xDB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n}; }

const LePeerId kDevice = deviceNumber(1);
constexpr uint64_t kPublic = 0x001122334455ull;
constexpr uint64_t kRandom = uint64_t(1) << 48;

struct Delivery {
    void* session;
    uint16_t handle;
    size_t length;
};

class ChangeListener final : public GattGatewayListener {
public:
    void gapNameUpdated(const LePeerId&) override {}
    void primaryServicesDiscovered(const LePeerId&, const std::vector<UuidValue>&) override {}
    void servicesChanged(const LePeerId&, uint16_t start, uint16_t end) override { changes.push_back({start, end}); }
    void mtuChanged(const LePeerId&, uint16_t) override {}
    std::vector<std::pair<uint16_t, uint16_t>> changes;
};

class GattGatewayDatabases : public ::testing::Test {
protected:
    void SetUp() override {
        GattGatewayPeers peers;
        peers.disconnect = [](const LePeerId&) { return 0; };
        peers.nameOrigin = [](const LePeerId&, int32_t*) { return false; };
        peers.isPaired = [this](const LePeerId& d) { return paired_.count(d) != 0; };
        peers.identityAddress = [this](const LePeerId& d) { return addresses_.count(d) ? addresses_[d] : 0; };
        peers.submitMetric = [this](const MetricsEvent&) { ++metrics_; };
        peers.stillConnected = [this](const LePeerId& d) { return connected_.count(d) != 0; };
        peers.lastConnectedTime = [this](const LePeerId& d) { return times_.count(d) ? times_[d] : 0; };
        peers.trackAddress = [](uint64_t address) { return address == kPublic ? kDevice : LePeerId{}; };
        // Nothing runs on the links here.
        peers.makeInitSequence = [](GattCommandOwner*, uint16_t, bool) { return RefPtr<GattCommand>(); };
        gateway_ = GattGateway::createForTesting(std::move(peers));
        GattGatewayAppHooks sink;
        sink.dispatchIndication = [this](const LePeerId&, void* session, uint16_t handle, const RefPtr<ByteBuffer>& v,
                                         uint64_t) { delivered_.push_back({session, handle, ByteBuffer::length(v)}); };
        gateway_->setAppHooks(std::move(sink));
        onQueue([&] { gateway_->listeners().add(&listener_); });
    }
    void TearDown() override {
        onQueue([&] {
            gateway_->listeners().remove(&listener_);
            gateway_.reset();
        });
    }
    void onQueue(const std::function<void()>& work) { GetShoalkitQueue()->sync(work); }

    // The device's database with a GATT service (Service Changed declared at
    // 0x02, value 0x03) when asked, and a battery service at 0x10 to 0x20
    // (level declared at 0x11, value 0x12).
    void cache(const LePeerId& device, bool serviceChanged) {
        onQueue([&] {
            RefPtr<GattDatabaseCache> db = gateway_->getDatabase(device, true);
            GattResults services;
            if (serviceChanged) services.push_back(service(0x1801, 0x01, 0x05));
            services.push_back(service(0x180F, 0x10, 0x20));
            db->addPrimaryServices(nullptr, services);
            if (serviceChanged) {
                GattResults c;
                c.push_back(characteristic(0x02, 0x2A05));
                db->addCharacteristics(nullptr, c, 0x01, 0x05);
            }
            GattResults level;
            level.push_back(characteristic(0x11, 0x2A19));
            db->addCharacteristics(nullptr, level, 0x10, 0x20);
        });
    }
    static std::unique_ptr<GattAttribute> service(uint16_t uuid, uint16_t start, uint16_t end) {
        auto s = std::make_unique<GattServiceDecl>(true);
        s->setHandle(start);
        s->setGroupEnd(end);
        s->uuid = UuidValue(uuid);
        return s;
    }
    static std::unique_ptr<GattAttribute> characteristic(uint16_t handle, uint16_t uuid) {
        auto c = std::make_unique<GattCharacteristicDecl>();
        c->setHandle(handle);
        c->valueHandle = uint16_t(handle + 1);
        c->properties = kGattPropRead | kGattPropNotify | kGattPropIndicate;
        c->valueUuid = UuidValue(uuid);
        return c;
    }
    bool hasDatabase(const LePeerId& device) {
        bool has = false;
        onQueue([&] { has = bool(gateway_->getDatabase(device, false)); });
        return has;
    }
    void connectAndDrop(const LePeerId& device) {
        onQueue([&] {
            gateway_->deviceConnected(device, 0x40);
            gateway_->deviceDisconnected(device);
        });
    }
    void incoming(uint16_t handle, std::vector<uint8_t> bytes) {
        onQueue([&] {
            gateway_->dispatchIncomingValue(kPublic, handle, ByteBuffer::create(bytes.data(), bytes.size()), 0);
        });
    }

    std::unique_ptr<GattGateway> gateway_;
    std::set<LePeerId> paired_, connected_;
    std::map<LePeerId, uint64_t> addresses_;
    std::map<LePeerId, int32_t> times_;
    int metrics_ = 0;
    ChangeListener listener_;
    std::vector<Delivery> delivered_;
};

TEST_F(GattGatewayDatabases, KeepingRuleAtDisconnection) {
    struct Case {
        const char* name;
        bool paired, serviceChanged;
        uint64_t address;
        bool kept;
    };
    const Case cases[] = {
        {"unpaired public", false, false, kPublic, true},
        {"unpaired public with Service Changed", false, true, kPublic, false},
        {"paired", true, false, kRandom | 0x4A0000000001ull, true},
        {"paired with Service Changed", true, true, kPublic, true},
        {"unpaired resolvable private", false, false, kRandom | 0x4A0000000001ull, false},
        {"unpaired non-resolvable private", false, false, kRandom | 0x0A0000000001ull, false},
        {"unpaired static random", false, false, kRandom | 0xC00000000001ull, true},
        {"unknown to the device manager", false, false, 0, true},
    };
    uint8_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LePeerId device = deviceNumber(n++);
        if (c.paired) paired_.insert(device);
        addresses_[device] = c.address;
        cache(device, c.serviceChanged);
        const int metrics = metrics_;
        connectAndDrop(device);
        EXPECT_EQ(hasDatabase(device), c.kept);
        EXPECT_EQ(metrics_, metrics + 1) << "the complete service list is reported";
    }
}

TEST_F(GattGatewayDatabases, TheLeastRecentlyConnectedUnpairedDatabaseGoesOverTheLimit) {
    // 31 kept databases of unpaired devices; the connected one and a paired
    // one with an older time are never the candidate.
    for (uint8_t n = 1; n <= 31; ++n) {
        cache(deviceNumber(n), false);
        times_[deviceNumber(n)] = 1000 + n;
    }
    times_[deviceNumber(7)] = 5;
    times_[deviceNumber(3)] = 1;
    connected_.insert(deviceNumber(3));
    paired_.insert(deviceNumber(40));
    cache(deviceNumber(40), false);
    times_[deviceNumber(40)] = 0;
    connectAndDrop(deviceNumber(31));
    EXPECT_FALSE(hasDatabase(deviceNumber(7)));
    EXPECT_TRUE(hasDatabase(deviceNumber(3)));
    EXPECT_TRUE(hasDatabase(deviceNumber(40)));
    size_t count = 0;
    onQueue([&] { count = gateway_->devicesWithDatabases().size(); });
    EXPECT_EQ(count, 31u);

    // Equal times: the first in UUID order.
    cache(deviceNumber(50), false);
    for (uint8_t n = 1; n <= 50; ++n) times_[deviceNumber(n)] = 9;
    connectAndDrop(deviceNumber(50));
    EXPECT_FALSE(hasDatabase(deviceNumber(1)));
    EXPECT_TRUE(hasDatabase(deviceNumber(2)));
}

TEST_F(GattGatewayDatabases, AServiceChangeInvalidatesItsRangeAndTellsTheListenersOnly) {
    cache(kDevice, true);
    int session = 0, other = 0;
    onQueue([&] {
        gateway_->deviceConnected(kDevice, 0x40);
        auto& subscriptions = gateway_->deviceRecordForTesting(kDevice)->subscriptions;
        subscriptions[0x02].insert(&session);
        subscriptions[0x11].insert(&session);
        subscriptions[0x30].insert(&other);
    });
    incoming(0x03, {0x10, 0x00, 0x20, 0x00});
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(listener_.changes, (std::vector<std::pair<uint16_t, uint16_t>>{{0x10, 0x20}}));
    onQueue([&] {
        const auto& subscriptions = gateway_->deviceRecordForTesting(kDevice)->subscriptions;
        EXPECT_EQ(subscriptions.count(0x11), 0u);
        EXPECT_EQ(subscriptions.count(0x02), 1u);
        EXPECT_EQ(subscriptions.count(0x30), 1u);
        GattResults services;
        gateway_->getDatabase(kDevice, false)->copyServices(services);
        ASSERT_EQ(services.size(), 1u) << "the battery service overlapped the range";
        EXPECT_EQ(services[0]->handle(), 0x01);
    });

    // Five bytes on the same handle are an ordinary value.
    incoming(0x03, {0x10, 0x00, 0x20, 0x00, 0x01});
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].session, &session);
    EXPECT_EQ(delivered_[0].length, 5u);
    EXPECT_EQ(listener_.changes.size(), 1u);
    onQueue([&] { gateway_->deviceDisconnected(kDevice); });
}

TEST_F(GattGatewayDatabases, ValuesReachTheSessionsSubscribedToTheDeclarationBeforeThem) {
    cache(kDevice, false);
    int a = 0, b = 0;
    onQueue([&] {
        gateway_->deviceConnected(kDevice, 0x40);
        gateway_->deviceRecordForTesting(kDevice)->subscriptions[0x11] = {&a, &b};
    });
    tessel::testing::FileMark log(tessel::log::logFilePath());
    incoming(0x12, {0x55});
    ASSERT_EQ(delivered_.size(), 2u);
    EXPECT_EQ(delivered_[0].handle, 0x12);
    onQueue([&] {
        GattAttribute* value = gateway_->getDatabase(kDevice, false)->attributeAt(0x12);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(ByteBuffer::data(value->value)[0], 0x55) << "the cache holds the value";
    });

    // A declaration handle is no value: dropped, not delivered.
    incoming(0x11, {0x01});
    EXPECT_EQ(delivered_.size(), 2u);
    EXPECT_TRUE(log.has("of non-characteristic value attribute"));
    // Nobody subscribed, and an address of no device.
    incoming(0x1A, {0x01});
    EXPECT_TRUE(log.has("Received an indication on handle 0x001a but no session is subscribed"));
    onQueue([&] { gateway_->dispatchIncomingValue(kRandom | 1, 0x12, ByteBuffer::create("x", 1), 0); });
    EXPECT_TRUE(log.has("LeDeviceManager wasn't tracking a device for connection handle"));
    EXPECT_EQ(delivered_.size(), 2u);
    onQueue([&] { gateway_->deviceDisconnected(kDevice); });
}

TEST_F(GattGatewayDatabases, QueriesAnswerFromTheCachedServices) {
    cache(deviceNumber(2), true);
    cache(deviceNumber(4), false);
    onQueue([&] {
        EXPECT_TRUE(gateway_->isServiceCached(deviceNumber(2), {UuidValue(uint16_t(0x1801))}));
        EXPECT_FALSE(gateway_->isServiceCached(deviceNumber(4), {UuidValue(uint16_t(0x1801))}));
        EXPECT_FALSE(gateway_->isServiceCached(deviceNumber(9), {UuidValue(uint16_t(0x180F))}));
        EXPECT_EQ(gateway_->devicesWithCachedServices({UuidValue(uint16_t(0x180F))}),
                  (std::vector<LePeerId>{deviceNumber(2), deviceNumber(4)}));
        EXPECT_EQ(gateway_->copyServices(deviceNumber(2)).size(), 2u);
        EXPECT_TRUE(gateway_->copyServices(deviceNumber(9)).empty());
    });
}

} // namespace
} // namespace kelp
