// LocalDevice over a scripted backend: handles, event delivery and masks,
// the sessions' wishes, registered services and the state-dump text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/work_queue.h"

namespace kelp {
namespace {

// A power manager that touches no platform: the controller and the stack
// do whatever they are asked.
class QuietPowerBackend : public PowerManagerBackend {
public:
    int32_t bootController() override { return 0; }
    int32_t powerOnController() override { return 0; }
    int32_t powerOffController() override { return 0; }
    int32_t resetController() override { return 0; }
    ZB_STATUS startStack() override { return 0; }
    ZB_STATUS stopStack() override { return 0; }
    void setBlacklistMode(bool) override {}
    void setDaemonPowerState(bool) override {}
    bool isBluetoothModificationAllowed() override { return true; }
    void setDefaultPoweredState(bool) override {}
    void setDefaultAirplaneModePowerState(bool) override {}
    void addPowerModeListener(PowerModeListener*) override {}
    void removePowerModeListener(PowerModeListener*) override {}
};

class FakeDeviceBackend : public LocalDeviceBackend {
public:
    ZB_STATUS applyConnectability() override {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back("applyConnectability");
        return 0;
    }
    ZB_STATUS applyDiscoverability() override {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back("applyDiscoverability");
        // What the stack manager asks when it applies the wish.
        discoverableWanted = device && device->anySessionWantsDiscoverable();
        return 0;
    }
    ZB_STATUS isDiscoverable(bool* out) override {
        *out = discoverableWanted;
        return 0;
    }
    ZB_STATUS isConnectable(bool* out) override {
        *out = true;
        return 0;
    }
    bool isBlacklistMode() override { return blacklist; }
    void setBlacklistMode(bool on) override { blacklist = on; }
    ZB_STATUS postWriteEIR() override {
        ++eirWrites;
        return 0;
    }
    ZB_STATUS getLocalAddress(uint8_t out[6]) override {
        const uint8_t a[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
        std::memcpy(out, a, 6);
        return 0;
    }
    ZB_STATUS getLocalName(std::string* out) override {
        *out = "Kitchen";
        return 0;
    }
    PowerManager* powerManager() override { return &power; }
    bool republishGamingRecord() override { return gamingPublishes; }
    int32_t readModel(std::string* out) override {
        *out = "TS-1";
        return 0;
    }
    int32_t readSoftwareVersion(std::string*) override { return 1; }
    int32_t firmwareVersion(std::string* out) override {
        *out = firmware;
        return firmware.empty() ? 203 : 0;
    }
    void addPowerModeListener(PowerModeListener*) override {}
    void removePowerModeListener(PowerModeListener*) override {}

    std::mutex mu;
    std::vector<std::string> calls;
    LocalDevice* device = nullptr;
    bool discoverableWanted = false;
    bool blacklist = false;
    bool gamingPublishes = true;
    int eirWrites = 0;
    std::string firmware;
    PowerManager power{std::make_shared<QuietPowerBackend>()};
};

struct Delivered {
    BTSession session;
    BTClientAddress callback;
    uint64_t device;
    uint32_t event;
    uint32_t result;
    BTClientAddress context;
};
std::mutex g_deliveredMu;
std::vector<Delivered> g_delivered;

void sink(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event, uint32_t result,
          BTClientAddress context) {
    std::lock_guard<std::mutex> g(g_deliveredMu);
    g_delivered.push_back({session, callback, device, event, result, context});
}
std::vector<Delivered> takeDelivered() {
    std::lock_guard<std::mutex> g(g_deliveredMu);
    return std::exchange(g_delivered, {});
}

class LocalDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        BTLocalDeviceSetEventSink(&sink);
        backend = std::make_shared<FakeDeviceBackend>();
        device = std::make_unique<LocalDevice>(backend);
        backend->device = device.get();
        device->registerListeners();
        takeDelivered();
    }
    void TearDown() override {
        SessionManager::instance()->removeListener(device.get());
        ConnectionManager::instance()->removeListener(device.get());
        PairingManager::instance()->removeListener(device.get());
        LeConnectionManager::instance()->removeListener(device.get());
        backend->power.removeListener(device.get());
        LeBroadcaster::instance()->removeListener(device.get());
        GetRootQueue()->sync([] {});
    }
    BTSession attach(const std::string& name) {
        BTSession s = 0;
        EXPECT_EQ(SessionManager::instance()->attach(name, &s), 0);
        return s;
    }

    std::shared_ptr<FakeDeviceBackend> backend;
    std::unique_ptr<LocalDevice> device;
};

TEST(LocalDeviceEvents, NamesAndMaskBits) {
    struct Case {
        uint32_t kind;
        const char* name;
        uint32_t mask;
    };
    for (Case c : {Case{0, "power changed", 0x1}, Case{2, "discoverability changed", 0x4},
                   Case{9, "airplane mode status changed", 0x200}, Case{10, "blacklist mode changed", 0x400},
                   Case{11, "unknown", 0}, Case{0xFFFFFFFF, "unknown", 0}}) {
        EXPECT_STREQ(LocalDeviceEventName(c.kind), c.name) << c.kind;
        EXPECT_EQ(LocalDeviceEventMask(c.kind), c.mask) << c.kind;
    }
}

TEST(LocalDeviceServices, Crc8OfKeys) {
    // CRC-8 with polynomial 0x07, no reflection: the check value.
    EXPECT_EQ(ServiceKeyCrc8(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xF4);
    EXPECT_EQ(ServiceKeyCrc8(nullptr, 0), 0);
    const uint8_t one = 0x01;
    EXPECT_EQ(ServiceKeyCrc8(&one, 1), 0x07);
}

TEST_F(LocalDeviceTest, OneHandlePerSessionAndIdentityAtStart) {
    BTSession a = attach("a"), b = attach("b");
    uint64_t ha = device->getHandleForSession(a);
    ASSERT_NE(ha, 0u);
    EXPECT_EQ(device->getHandleForSession(a), ha);
    EXPECT_NE(device->getHandleForSession(b), ha);
    EXPECT_EQ(device->getHandleForSession(0xDEAD0000), 0u);
    EXPECT_TRUE(device->isValidHandle(ha));
    EXPECT_FALSE(device->isValidHandle(ha + 1000));
    EXPECT_FALSE(device->isValidHandle(0));
    EXPECT_EQ(device->addCallbacks(ha + 1000, 1, 0, 0, 0), kLocalDeviceInvalidHandle);
    EXPECT_EQ(device->getModel(), "TS-1");
    EXPECT_EQ(device->getVersion(), "Unknown");
    EXPECT_EQ(device->getManufacturer(), "Corvex Inc.");
}

TEST_F(LocalDeviceTest, EventsReachUnmaskedHandlesOnce) {
    BTSession a = attach("masked"), b = attach("open");
    uint64_t ha = device->getHandleForSession(a), hb = device->getHandleForSession(b);
    ASSERT_EQ(device->addCallbacks(ha, 0x100, 0, 0, 0x1), 0);
    ASSERT_EQ(device->addCallbacks(hb, 0x200, 0, 0, 0x2), 0);
    ASSERT_EQ(device->addCallbacks(hb, 0x200, 0, 0, 0x3), 0);  // same callbacks: kept once
    ASSERT_EQ(device->addCallbacks(hb, 0, 0x300, 0, 0x4), 0);  // no status callback
    SessionManager::instance()->setLocalDeviceEventMask(ha, LocalDeviceEventMask(kLocalDeviceEventDiscoverabilityChanged));

    device->sendEvent(kLocalDeviceEventDiscoverabilityChanged);
    auto got = takeDelivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].session, b);
    EXPECT_EQ(got[0].device, hb);
    EXPECT_EQ(got[0].callback, 0x200u);
    EXPECT_EQ(got[0].context, 0x2u);
    EXPECT_EQ(got[0].event, kLocalDeviceEventDiscoverabilityChanged);

    // Other events still reach the masked handle; a status is passed on.
    device->notifyStatusEvent(kLocalDeviceEventNameChanged, 5);
    got = takeDelivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].device, ha);
    EXPECT_EQ(got[1].result, 5u);

    // Removed callbacks hear nothing more.
    ASSERT_EQ(device->removeCallbacks(hb, 0x200, 0, 0), 0);
    device->sendEvent(kLocalDeviceEventPowerChanged);
    got = takeDelivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].device, ha);
}

TEST_F(LocalDeviceTest, OtherManagersChangesBecomeEvents) {
    BTSession a = attach("listener");
    uint64_t ha = device->getHandleForSession(a);
    ASSERT_EQ(device->addCallbacks(ha, 0x100, 0, 0, 0), 0);
    device->powerEvent(kPowerEventPowerStateChanged, kPowerStateOn);
    device->powerModesChanged(true, false);
    device->advertisingStateChanged(true);
    device->deviceConnected(nullptr);
    device->leDeviceDisconnected(LePeerId{});
    device->pairingCompleted(nullptr, 0);
    auto got = takeDelivered();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].event, kLocalDeviceEventPowerChanged);
    EXPECT_EQ(got[1].event, kLocalDeviceEventAirplaneModeChanged);
    EXPECT_EQ(got[2].event, kLocalDeviceEventAdvertisingChanged);
    EXPECT_EQ(got[3].event, kLocalDeviceEventConnectionStatusChanged);
    EXPECT_EQ(got[4].event, kLocalDeviceEventConnectionStatusChanged);
    EXPECT_EQ(got[5].event, kLocalDeviceEventPairingStatusChanged);
    EXPECT_EQ(backend->calls.back(), "applyConnectability");

    int32_t state = -1;
    EXPECT_EQ(device->getPowerState(&state), 0);
    EXPECT_EQ(state, kPowerStateTransitioning);
}

TEST_F(LocalDeviceTest, BlacklistingSendsAnEventOnlyOnChange) {
    BTSession a = attach("blacklister");
    uint64_t ha = device->getHandleForSession(a);
    ASSERT_EQ(device->addCallbacks(ha, 0x100, 0, 0, 0), 0);
    EXPECT_EQ(device->setBlacklisting(a, false), 0);
    EXPECT_TRUE(takeDelivered().empty());
    EXPECT_EQ(device->setBlacklisting(a, true), 0);
    auto got = takeDelivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, kLocalDeviceEventBlacklistModeChanged);
    EXPECT_EQ(device->setBlacklisting(a, true), 0);
    EXPECT_TRUE(takeDelivered().empty());
    // Powering on switches blacklisting off first. The power-on itself runs
    // on the power manager's queue and may already have sent its own event.
    EXPECT_EQ(device->powerOn(), 0);
    EXPECT_FALSE(backend->blacklist);
    got = takeDelivered();
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const Delivered& d) { return d.event == kLocalDeviceEventBlacklistModeChanged; }),
              1);
}

TEST_F(LocalDeviceTest, DetachedSessionsWishesAreWithdrawn) {
    BTSession only = attach("only"), other = attach("other");
    device->getHandleForSession(only);
    device->getHandleForSession(other);
    EXPECT_EQ(device->setDiscoverable(only, true), 0);
    EXPECT_EQ(device->setDiscoverable(only, true), 0);  // at most once in the list
    EXPECT_EQ(device->setConnectable(other, true), 0);
    bool on = false;
    device->isDiscoverable(&on);
    EXPECT_TRUE(on);

    ASSERT_EQ(SessionManager::instance()->detach(only), 0);
    device->isDiscoverable(&on);
    EXPECT_FALSE(on) << "the only session that wanted discoverability left";
    EXPECT_FALSE(device->anySessionWantsDiscoverable());
    EXPECT_TRUE(device->anySessionWantsConnectable());
    EXPECT_EQ(device->getHandleForSession(only), 0u);
}

TEST_F(LocalDeviceTest, RegisteredServicesAreBoundedAndCounted) {
    BTSession a = attach("services");
    uint64_t h = device->getHandleForSession(a);
    const uint8_t value[] = {0x55};
    EXPECT_EQ(device->addService(h, nullptr, 1, value, 1), kLocalDeviceBadArguments);
    EXPECT_EQ(device->addService(h, value, 0, value, 1), kLocalDeviceBadArguments);
    for (uint8_t i = 0; i < kMaxRegisteredServices; ++i) {
        uint8_t key[2] = {0x10, i};
        ASSERT_EQ(device->addService(h, key, 2, value, 1), 0) << int(i);
    }
    uint8_t counter = 0;
    device->getServiceChangeCounter(&counter);
    EXPECT_EQ(counter, kMaxRegisteredServices);
    const uint8_t extra[2] = {0x20, 0x00};
    EXPECT_EQ(device->addService(h, extra, 2, value, 1), kLocalDeviceFailed);
    uint8_t after = 0;
    device->getServiceChangeCounter(&after);
    EXPECT_EQ(after, counter) << "a refused 32nd service leaves the counter";
    // An equal entry (over the shorter length) changes nothing.
    const uint8_t prefix[1] = {0x10};
    EXPECT_EQ(device->addService(h, prefix, 1, value, 1), kLocalDeviceFailed);
    EXPECT_EQ(device->getServiceCount(), kMaxRegisteredServices);

    int writes = backend->eirWrites;
    EXPECT_EQ(device->removeService(h, extra, 2, value, 1), 0);
    device->getServiceChangeCounter(&after);
    EXPECT_EQ(after, uint8_t(counter + 1)) << "removing an unknown service still counts";
    EXPECT_EQ(backend->eirWrites, writes + 1);
    EXPECT_EQ(device->getServiceCount(), kMaxRegisteredServices);
}

TEST_F(LocalDeviceTest, ServicesRecordAndGamingRollback) {
    BTSession a = attach("record");
    uint64_t h = device->getHandleForSession(a);
    const uint8_t key[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};  // CRC 0xF4
    const uint8_t value[] = {1, 2};
    ASSERT_EQ(device->addService(h, key, sizeof key, value, sizeof value), 0);
    uint8_t record[kServicesRecordSize];
    size_t length = 0;
    ASSERT_TRUE(device->getServicesRecord(record, &length));
    EXPECT_EQ(length, kServicesRecordSize);
    EXPECT_EQ(record[0], 0x02);
    EXPECT_EQ(record[1], 0x24);
    EXPECT_EQ(record[2], 0x02);
    EXPECT_EQ(record[3], 1);
    for (size_t i = 4; i < kServicesRecordSize; ++i)
        EXPECT_EQ(record[i], i == 4 + 0xF4 / 8 ? uint8_t(1u << (0xF4 % 8)) : 0) << i;

    // Without a gaming service that publishes, the entry is rolled back but
    // the counter has moved.
    backend->gamingPublishes = false;
    const uint8_t other[] = {0x77};
    EXPECT_EQ(device->addService(h, other, 1, value, 1), kLocalDeviceFailed);
    EXPECT_EQ(device->getServiceCount(), 1u);
    uint8_t counter = 0;
    device->getServiceChangeCounter(&counter);
    EXPECT_EQ(counter, 2);

    // The owner's detach drops its services.
    ASSERT_EQ(SessionManager::instance()->detach(a), 0);
    EXPECT_EQ(device->getServiceCount(), 0u);
}

TEST_F(LocalDeviceTest, DescribeText) {
    EXPECT_EQ(device->describe(), "Name: Kitchen\nModel: TS-1\nSW Version: Unknown\nAddress: 0A:1B:2C:3D:4E:5F\n"
                                  "Discoverable: No Connectable: Yes\n");
    backend->firmware = "fw-9";
    EXPECT_NE(device->describe().find("FW Version: fw-9\n"), std::string::npos);
}

} // namespace
} // namespace kelp
