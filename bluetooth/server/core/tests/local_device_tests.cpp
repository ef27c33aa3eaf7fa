// LocalDevice over a scripted backend: handles, event delivery and masks,
// the sessions' wishes, registered services and the state-dump text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/clients/session_server.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/core/filters/service_filter.h"
#include "bluetooth/server/services/connection_manager.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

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
    ZB_STATUS setAfhHostChannelClassification(const uint8_t map[kAfhMapSize]) override {
        afhSet.assign(map, map + kAfhMapSize);
        return afhRefused ? ZB_STATUS(1) : ZB_OK;
    }
    ZB_STATUS readAfhChannelMap(const BdAddr& address) override {
        afhReadOf = address;
        return afhReadAnswer;
    }
    bool startHciTrace() override {
        calls.push_back("startHciTrace");
        return traceOk;
    }
    bool stopHciTrace(const char* directory, uint32_t sizeLimit, char*, size_t) override {
        calls.push_back(std::string("stopHciTrace ") + (directory ? directory : "-") +
                        (sizeLimit ? " " + std::to_string(sizeLimit) : std::string()));
        return traceOk;
    }
    int32_t consumeSandboxExtension(const std::string& path, const std::string& token) override {
        calls.push_back("consume " + path + " " + token);
        return consumeAnswer;
    }
    void releaseSandboxExtension(const std::string& token) override { calls.push_back("release " + token); }
    int32_t getPowerConsumption(uint32_t* out) override {
        calls.push_back("getPowerConsumption");
        *out = 1234;
        return statsAnswer;
    }
    int32_t readProfilingStats(bool reset, uint16_t out[4]) override {
        calls.push_back(reset ? "readProfilingStats reset" : "readProfilingStats");
        for (uint16_t i = 0; i < 4; ++i) out[i] = uint16_t(10 + i);
        return statsAnswer;
    }
    int32_t readEnhancedProfilingStats(bool, BluetoothEnhancedProfilingStats* out) override {
        calls.push_back("readEnhancedProfilingStats");
        out->values[2] = 7;
        return statsAnswer;
    }
    int32_t readDetailedProfileStats(uint32_t, uint32_t out[14]) override {
        calls.push_back("readDetailedProfileStats");
        out[3] = 3;
        return statsAnswer;
    }
    int32_t clearDetailedProfileStats() override {
        calls.push_back("clearDetailedProfileStats");
        return 0;
    }
    int32_t readTransportSwitchStats(uint32_t out[4]) override {
        calls.push_back("readTransportSwitchStats");
        out[0] = 5;
        return statsAnswer;
    }
    int32_t clearTransportSwitchStats() override {
        calls.push_back("clearTransportSwitchStats");
        return 0;
    }
    bool statisticsIntervalElapsed(bool) override { return intervalElapsed; }
    bool showPowerPrompt(const std::string& application) override {
        calls.push_back("prompt " + application);
        return promptShown;
    }
    bool isPairing() override { return pairing; }
    bool isDiscovering() override { return discovering; }
    void connectedDevices(std::vector<Device*>& out) override { out.insert(out.end(), connected.begin(), connected.end()); }
    void connectingDevices(std::vector<Device*>& out) override { out.insert(out.end(), connecting.begin(), connecting.end()); }
    void pairedDevices(std::vector<Device*>& out) override { out.insert(out.end(), paired.begin(), paired.end()); }
    std::vector<LePeerId> connectedLeDevices() override { return {}; }
    uint64_t deviceHandleForSession(BTSession session, Device*) override {
        auto it = deviceHandles.find(session);
        return it == deviceHandles.end() ? 0 : it->second;
    }
    Device* deviceForAddress(const BdAddr& address) override {
        for (auto& d : known)
            if (d->getAddress() == address) return d.get();
        return nullptr;
    }

    std::vector<uint8_t> afhSet;
    bool afhRefused = false;
    BdAddr afhReadOf{};
    ZB_STATUS afhReadAnswer = ZB_OK;
    bool traceOk = true;
    int32_t consumeAnswer = 0;
    int32_t statsAnswer = 0;
    bool intervalElapsed = true;
    bool promptShown = true;
    bool pairing = false;
    bool discovering = false;
    std::vector<Device*> connected, connecting, paired;
    std::map<BTSession, uint64_t> deviceHandles;
    std::vector<std::unique_ptr<Device>> known;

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
    // Callbacks reach clients through the callback manager's queue.
    CallbackMgr::instance()->flush();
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
        CoreLe::removeListener(device.get());
        backend->power.removeListener(device.get());
        GetRootQueue()->sync([] {});
        // Client callbacks the device queued still point at it.
        CallbackMgr::instance()->flush();
        // The names are the process's: a repeated case attaches them again.
        for (BTSession s : attached) (void)SessionManager::instance()->detach(s);
    }
    BTSession attach(const std::string& name) {
        BTSession s = 0;
        EXPECT_EQ(SessionManager::instance()->attach(name, &s), 0);
        attached.push_back(s);
        return s;
    }

    std::vector<BTSession> attached;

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
    EXPECT_EQ(ServiceFilter::keyChecksum(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xF4);
    EXPECT_EQ(ServiceFilter::keyChecksum(nullptr, 0), 0);
    const uint8_t one = 0x01;
    EXPECT_EQ(ServiceFilter::keyChecksum(&one, 1), 0x07);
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
    device->deviceConnected(nullptr, 0);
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

// An LE pairing reaches the classic clients only when it succeeded, and
// leaves connectability alone (only classic pairings decide it).
TEST_F(LocalDeviceTest, AnLePairingSendsThePairingEventOnSuccessOnly) {
    BTSession a = attach("le-pairing-listener");
    uint64_t ha = device->getHandleForSession(a);
    ASSERT_EQ(device->addCallbacks(ha, 0x100, 0, 0, 0), 0);
    const size_t calls = backend->calls.size();
    for (int32_t failed : {1, 167, 176}) device->pairingCompleted(LocalDevice::PairingTransport::Le, failed);
    EXPECT_TRUE(takeDelivered().empty());
    device->pairingCompleted(LocalDevice::PairingTransport::Le, 0);
    auto got = takeDelivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, kLocalDeviceEventPairingStatusChanged);
    EXPECT_EQ(got[0].result, 0u);
    EXPECT_EQ(backend->calls.size(), calls);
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

// ---- Operations on the controller and the other managers

// What the LE-test (second slot) and AFH (third slot) callbacks of the
// daemon's own sessions received; their addresses are these functions.
struct SlotCall {
    BTLocalDevice device;
    uint32_t status;
    uint64_t first, second;
    uint16_t value;
    uintptr_t context;
};
std::mutex g_slotMu;
std::vector<SlotCall> g_leTest, g_afh;
void leTestCallback(BTLocalDevice device, uint32_t status, uint32_t packets, void* context) {
    std::lock_guard<std::mutex> g(g_slotMu);
    g_leTest.push_back({device, status, packets, 0, 0, reinterpret_cast<uintptr_t>(context)});
}
void afhCallback(BTLocalDevice device, uint32_t status, uint64_t first, uint64_t second, uint16_t value, void* context) {
    std::lock_guard<std::mutex> g(g_slotMu);
    g_afh.push_back({device, status, first, second, value, reinterpret_cast<uintptr_t>(context)});
}
std::vector<SlotCall> take(std::vector<SlotCall>& list) {
    CallbackMgr::instance()->flush();
    std::lock_guard<std::mutex> g(g_slotMu);
    return std::exchange(list, {});
}
template <class F>
BTClientAddress address(F* f) {
    return reinterpret_cast<BTClientAddress>(f);
}

size_t logCount(const std::string& needle) {
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

class LocalDeviceOperationsTest : public LocalDeviceTest {
protected:
    void waitForPower(bool on) {
        ASSERT_EQ(on ? device->powerOn() : device->powerOff(), 0);
        ASSERT_TRUE(tessel::testing::waitFor([&] {
            int32_t state = -1;
            device->getPowerState(&state);
            return state == (on ? kPowerStateOn : kPowerStateOff);
        }, std::chrono::seconds(10)));
    }
    void powerOn() { waitForPower(true); }
    Device* knownDevice(uint8_t last) {
        backend->known.push_back(std::make_unique<Device>(BdAddr{0x00, 0x1A, 0x7D, 0xDA, 0x71, last}));
        return backend->known.back().get();
    }
};

TEST_F(LocalDeviceOperationsTest, AfhNeedsPowerAndGoesToTheController) {
    const uint8_t map[kAfhMapSize] = {0xFF, 0x0F, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    const BdAddr peer{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    EXPECT_EQ(device->setAFHMap(map), kLocalDevicePowerNotOn);
    EXPECT_EQ(device->readAFHMap(peer), kLocalDevicePowerNotOn);
    EXPECT_TRUE(backend->afhSet.empty());

    ASSERT_NO_FATAL_FAILURE(powerOn());
    EXPECT_EQ(device->setAFHMap(nullptr), kLocalDeviceBadArguments);
    EXPECT_EQ(device->setAFHMap(map), 0);
    EXPECT_EQ(backend->afhSet, std::vector<uint8_t>(map, map + kAfhMapSize));
    backend->afhRefused = true;
    EXPECT_EQ(device->setAFHMap(map), kLocalDeviceFailed);
    EXPECT_GE(logCount("Failed to set AFH map."), 1u);

    EXPECT_EQ(device->readAFHMap(peer), 0);
    EXPECT_EQ(backend->afhReadOf, peer);
    backend->afhReadAnswer = kLocalDeviceNoAclConnection;
    EXPECT_EQ(device->readAFHMap(peer), kLocalDeviceNoAclConnection);
    backend->afhReadAnswer = 1;
    EXPECT_EQ(device->readAFHMap(peer), kLocalDeviceFailed);
}

TEST_F(LocalDeviceOperationsTest, AfhAnswerReachesEachSessionWithItsHandleOfTheDevice) {
    BTSession a = attach("afh-a"), b = attach("afh-b"), c = attach("afh-c");
    uint64_t ha = device->getHandleForSession(a), hb = device->getHandleForSession(b), hc = device->getHandleForSession(c);
    ASSERT_EQ(device->addCallbacks(ha, 0, 0, address(&afhCallback), 0xA), 0);
    ASSERT_EQ(device->addCallbacks(hb, 0, 0, address(&afhCallback), 0xB), 0);
    ASSERT_EQ(device->addCallbacks(hc, 0, 0, address(&afhCallback), 0xC), 0);
    backend->deviceHandles = {{a, 0x501}, {c, 0x503}};  // b has no handle of the device
    Device* d = knownDevice(0x13);
    take(g_afh);

    const uint8_t map[kAfhMapSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7F};
    device->afhMapRead(0, d->getAddress().data(), 1, map);
    auto got = take(g_afh);
    // The first registration without a handle of the device ends the round.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].device, ha);
    EXPECT_EQ(got[0].status, 0u);
    EXPECT_EQ(got[0].first, 0x501u);
    EXPECT_EQ(got[0].second, 0x0807060504030201u);
    EXPECT_EQ(got[0].value, 0x7F09);
    EXPECT_EQ(got[0].context, 0xAu);

    // AFH off in the controller: the default map goes out instead.
    backend->deviceHandles[b] = 0x502;
    device->afhMapRead(0, d->getAddress().data(), 0, map);
    got = take(g_afh);
    ASSERT_EQ(got.size(), 3u);
    for (auto& call : got) {
        EXPECT_EQ(call.second, 0xFFu);
        EXPECT_EQ(call.value, 0);
    }
    EXPECT_EQ(got[1].first, 0x502u);
    EXPECT_EQ(got[2].first, 0x503u);

    // An unknown link or device sends nothing.
    device->afhMapRead(0, nullptr, 1, map);
    const uint8_t stranger[6] = {9, 9, 9, 9, 9, 9};
    device->afhMapRead(0, stranger, 1, map);
    EXPECT_TRUE(take(g_afh).empty());
    EXPECT_GE(logCount("Invalid handle during an AFH update."), 1u);
    EXPECT_GE(logCount("Invalid address during an AFH update."), 1u);
}

TEST_F(LocalDeviceOperationsTest, LeTestStoppedReachesTheLeTestCallbacksUnmasked) {
    BTSession a = attach("le-test"), b = attach("status-only");
    uint64_t ha = device->getHandleForSession(a), hb = device->getHandleForSession(b);
    ASSERT_EQ(device->addCallbacks(ha, 0, address(&leTestCallback), 0, 0x11), 0);
    ASSERT_EQ(device->addCallbacks(hb, 0x200, 0, 0, 0x22), 0);
    SessionManager::instance()->setLocalDeviceEventMask(ha, 0xFFFFFFFF);
    take(g_leTest);
    device->notifyLeTestStopped(0, 37);
    auto got = take(g_leTest);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].device, ha);
    EXPECT_EQ(got[0].status, 0u);
    EXPECT_EQ(got[0].first, 37u);
    EXPECT_EQ(got[0].context, 0x11u);
    EXPECT_TRUE(takeDelivered().empty()) << "no status event";
}

TEST_F(LocalDeviceOperationsTest, StatisticsBelongToOneHandleAndWaitForTheirInterval) {
    BTSession a = attach("stats-a"), b = attach("stats-b");
    uint64_t ha = device->getHandleForSession(a), hb = device->getHandleForSession(b);
    uint32_t four[4] = {};
    EXPECT_EQ(device->readPowerProfileStatistics(ha, false, four), kLocalDeviceInvalidHandle) << "not registered";
    EXPECT_EQ(device->registerForPowerUpdates(ha + 1000, 1, 2), kLocalDeviceInvalidHandle);

    EXPECT_EQ(device->registerForPowerUpdates(ha, 0x61, 0x62), 0);
    EXPECT_EQ(backend->calls.back(), "getPowerConsumption") << "one read on registering";
    EXPECT_EQ(device->registerForPowerProfileStatistics(hb, 0x71, 0x72), kLocalDeviceStatisticsRegistered);
    EXPECT_EQ(device->registerForPowerUpdates(ha, 0x61, 0x62), kLocalDeviceStatisticsRegistered);
    StatisticsRegistration r;
    ASSERT_TRUE(device->statisticsRegistration(&r));
    EXPECT_EQ(r.handle, ha);
    EXPECT_EQ(r.callback, 0x61u);

    uint32_t value = 0;
    EXPECT_EQ(device->readPowerConsumption(hb, &value), kLocalDeviceInvalidHandle);
    EXPECT_EQ(device->readPowerConsumption(ha, &value), 0);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(device->readPowerProfileStatistics(ha, false, four), 0);
    EXPECT_EQ(four[0], 10u);
    EXPECT_EQ(four[3], 13u);
    backend->intervalElapsed = false;
    EXPECT_EQ(device->readPowerProfileStatistics(ha, true, four), kLocalDeviceIntervalNotElapsed);
    BluetoothEnhancedProfilingStats enhanced{};
    EXPECT_EQ(device->readEnhancedPowerProfileStatistics(ha, false, &enhanced), kLocalDeviceIntervalNotElapsed);
    backend->intervalElapsed = true;
    EXPECT_EQ(device->readEnhancedPowerProfileStatistics(ha, false, &enhanced), 0);
    EXPECT_EQ(enhanced.values[2], 7u);

    // Resets: the detailed read clears after reading, the transport-switch
    // read before; the controller's refusal is the answer.
    uint32_t fourteen[14] = {};
    backend->calls.clear();
    backend->statsAnswer = 2;
    EXPECT_EQ(device->readDetailedPowerProfileStatistics(ha, true, fourteen), 2);
    EXPECT_EQ(device->readTransportSwitchStatistics(ha, true, four), 2);
    EXPECT_EQ(device->readTransportSwitchStatistics(hb, false, four), kLocalDeviceInvalidHandle);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"readDetailedProfileStats", "clearDetailedProfileStats",
                                                       "clearTransportSwitchStats", "readTransportSwitchStats"}));

    EXPECT_EQ(device->unregisterForPowerProfileStatistics(hb), kLocalDeviceInvalidHandle);
    EXPECT_EQ(device->unregisterForPowerUpdates(ha), 0);
    EXPECT_FALSE(device->statisticsRegistration(nullptr));
    // The owner's detach drops the registration.
    EXPECT_EQ(device->registerForPowerProfileStatistics(hb, 0x71, 0x72), 0);
    ASSERT_EQ(SessionManager::instance()->detach(b), 0);
    EXPECT_FALSE(device->statisticsRegistration(nullptr));
}

TEST_F(LocalDeviceOperationsTest, HciTracesNeedPowerAndPassTheSandboxGrant) {
    EXPECT_EQ(device->startHCITraces(), kLocalDeviceFailed);
    EXPECT_EQ(device->stopHCITraces("/tmp/x", "tok", 0, false, nullptr, 0), kLocalDeviceFailed);
    EXPECT_GE(logCount("BT not powered ON"), 2u);
    ASSERT_NO_FATAL_FAILURE(powerOn());
    backend->calls.clear();

    EXPECT_EQ(device->startHCITraces(), 0);
    EXPECT_EQ(device->stopHCITraces("/dest", "tok", 0, false, nullptr, 0), 0);
    EXPECT_EQ(backend->calls,
              (std::vector<std::string>{"startHciTrace", "consume /dest tok", "stopHciTrace /dest", "release tok"}));
    // Without a token nothing is consumed; without a path the log directory is used.
    backend->calls.clear();
    EXPECT_EQ(device->stopHCITraces(nullptr, "", 0, false, nullptr, 0), 0);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stopHciTrace -"}));
    // The size limit holds only with its flag.
    backend->calls.clear();
    EXPECT_EQ(device->stopHCITraces(nullptr, "", 4096, true, nullptr, 0), 0);
    EXPECT_EQ(device->stopHCITraces(nullptr, "", 4096, false, nullptr, 0), 0);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stopHciTrace - 4096", "stopHciTrace -"}));
    // A refused grant is the answer even though the trace stopped.
    backend->consumeAnswer = 9;
    EXPECT_EQ(device->stopHCITraces("/dest", "tok", 0, false, nullptr, 0), 9);
    backend->consumeAnswer = 0;
    backend->traceOk = false;
    EXPECT_EQ(device->startHCITraces(), kLocalDeviceFailed);
    EXPECT_EQ(device->stopHCITraces(nullptr, nullptr, 0, false, nullptr, 0), kLocalDeviceFailed);
    EXPECT_GE(logCount("Failed to start HCI tracing (already in progress ?)"), 1u);
    EXPECT_GE(logCount("Failed to stop HCI tracing (already in progress ?)"), 1u);
}

TEST_F(LocalDeviceOperationsTest, ConnectedDeviceNamesStopAtTheCapacity) {
    for (uint8_t i = 1; i <= 3; ++i) backend->connected.push_back(knownDevice(i));
    uint8_t names[2][kDeviceNameSize];
    std::memset(names, 0xAA, sizeof names);
    size_t count = 99;
    const size_t before = logCount("More than 6 classicdevices connected, skipping blacklist name return");
    EXPECT_EQ(device->getConnectedDeviceNames(names, &count, 2), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(names[1][0], 0) << "each slot zero-terminated";
    EXPECT_EQ(logCount("More than 6 classicdevices connected, skipping blacklist name return"), before + 1);
    EXPECT_GE(logCount("; count :2"), 1u);
    EXPECT_EQ(logCount("; count :3"), 0u);
}

TEST_F(LocalDeviceOperationsTest, AClassicInquiryIsScanning) {
    bool scanning = true;
    EXPECT_EQ(device->isScanning(&scanning), 0);
    EXPECT_FALSE(scanning) << "no inquiry and no LE scan";
    backend->discovering = true;
    EXPECT_EQ(device->isScanning(&scanning), 0);
    EXPECT_TRUE(scanning);
}

TEST_F(LocalDeviceOperationsTest, PromptPairingAndDeviceLists) {
    EXPECT_EQ(device->showPowerPrompt("Maps"), kLocalDevicePromptNotShown) << "still starting";
    ASSERT_NO_FATAL_FAILURE(waitForPower(false));
    EXPECT_EQ(device->showPowerPrompt("Maps"), 0);
    backend->promptShown = false; // nothing above the core to offer it
    EXPECT_EQ(device->showPowerPrompt("Maps"), kLocalDevicePromptNotShown);
    backend->promptShown = true;
    ASSERT_NO_FATAL_FAILURE(powerOn());
    EXPECT_EQ(device->showPowerPrompt("Maps"), kLocalDevicePromptNotShown);
    EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "prompt Maps"), 2);

    bool pairing = true;
    EXPECT_EQ(device->isPairing(&pairing), 0);
    EXPECT_FALSE(pairing);
    backend->pairing = true;
    device->isPairing(&pairing);
    EXPECT_TRUE(pairing);

    Device* one = knownDevice(1);
    Device* two = knownDevice(2);
    backend->connected = {one};
    backend->connecting = {two};
    backend->paired = {two, one};
    std::vector<Device*> list;
    device->getConnectedDevices(&list);
    EXPECT_EQ(list, std::vector<Device*>{one});
    list.clear();
    device->getConnectingDevices(&list);
    EXPECT_EQ(list, std::vector<Device*>{two});
    list.clear();
    device->getPairedDevices(&list);
    EXPECT_EQ(list, (std::vector<Device*>{two, one}));
}

} // namespace
} // namespace kelp
