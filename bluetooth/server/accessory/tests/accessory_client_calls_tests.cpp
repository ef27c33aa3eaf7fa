// The accessory calls of the client interface: each routine's checks in
// their order and the status of each failure, what the calls store and
// read on the device, and what reaches the accessory manager.
#include "bluetooth/server/accessory/accessory_client_calls.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pin_code.h"

#include <cstring>
#include <functional>

#include "platform/consentlogger/consentlogger.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp::accessory_testing {
namespace {

constexpr BTDevice kReserved = 0xFFFF0001;
constexpr BTAccessoryManager kUnknownManager = 0x7777000100000001ull;

class ClientCallsTest : public AccessoryServiceTest {
protected:
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        AccessoryManager::instance()->start();
        static int serial = 0;
        ASSERT_EQ(SessionManager::instance()->attachSession("com.test.calls." + std::to_string(++serial), &session_),
                  BT_SUCCESS);
        ASSERT_EQ(BTAccessoryManagerGetDefault(session_, &manager_), BT_SUCCESS);
    }
    void TearDown() override {
        SessionManager::instance()->detachSession(session_);
        AccessoryManager::instance()->stop();
        AccessoryServiceTest::TearDown();
    }
    // A device of the session, its accessory control support Supported (4)
    // or only Unknown.
    BTDevice deviceHandle(uint8_t last, bool supported = true, Device** out = nullptr) {
        AccessorySpec spec;
        spec.address[5] = last;
        spec.psm = 0;
        Device* d = makeDevice(spec);
        d->setServiceSupport(kAccessoryControlServiceMask, supported ? kServiceSupported : 0, CurrentTime());
        if (out) *out = d;
        return DeviceManager::instance()->getHandleForDevice(manager_, d);
    }
    static BTDeviceAddress addressOf(const BdAddr& a) {
        BTDeviceAddress out;
        std::memcpy(out.bytes, a.data(), 6);
        return out;
    }

    BTSession session_ = 0;
    BTAccessoryManager manager_ = 0;
};

// Every routine that takes a manager and a device handle.
struct DeviceCall {
    const char* name;
    std::function<BTResult(BTAccessoryManager, BTDevice)> call;
    bool supportChecked; // S: 108 for a device without accessory control
    bool deviceFirst;    // D and S come before M
};

std::vector<DeviceCall> deviceCalls() {
    uint32_t a = 0, b = 0;
    static uint8_t buffer[256];
    size_t length = 0;
    const uint8_t data[2] = {1, 2};
    return {
        {"108 plug in", [](auto m, auto d) { return BTAccessoryManagerPlugInDevice(m, d); }, false, false},
        {"109 unplug", [](auto m, auto d) { return BTAccessoryManagerUnplugDevice(m, d); }, false, false},
        {"110 state", [&a](auto m, auto d) { return BTAccessoryManagerGetDeviceState(m, d, &a); }, false, false},
        {"112 battery", [&a](auto m, auto d) { return BTAccessoryManagerGetDeviceBatteryLevel(m, d, &a); }, false,
         false},
        {"113 is accessory", [&a](auto m, auto d) { return BTAccessoryManagerIsAccessory(m, d, &a); }, false, false},
        {"116 set mic", [](auto m, auto d) { return BTAccessoryManagerSetMicMode(m, d, 2); }, true, true},
        {"117 set in-ear", [](auto m, auto d) { return BTAccessoryManagerSetInEarDetection(m, d, 0); }, true, true},
        {"118 get mic", [&a](auto m, auto d) { return BTAccessoryManagerGetMicMode(m, d, &a); }, true, true},
        {"119 get in-ear", [&a](auto m, auto d) { return BTAccessoryManagerGetInEarDetection(m, d, &a); }, true, true},
        {"120 diagnostics",
         [&length](auto m, auto d) { return BTAccessoryManagerGetDiagnosticsInfo(m, d, buffer, 256, &length); }, true,
         false},
        {"121 custom",
         [data](auto m, auto d) { return BTAccessoryManagerSendCustomMessage(m, 0x10, d, data, sizeof data); }, true,
         false},
        {"124 periodic", [](auto m, auto d) { return BTAccessoryManagerRequestPeriodically(m, d, 1, 10); }, true,
         false},
        {"125 cancel periodic", [](auto m, auto d) { return BTAccessoryManagerCancelRequestPeriodically(m, d, 1); },
         true, false},
        {"126 control", [](auto m, auto d) { return BTAccessoryManagerSendControlCommand(m, d, 10, 1); }, true, false},
        {"127 control value", [&a](auto m, auto d) { return BTAccessoryManagerGetControlValue(m, d, 13, 0, &a); },
         true, false},
        {"128 double tap", [&a](auto m, auto d) { return BTAccessoryManagerGetDoubleTapAction(m, d, &a); }, true, true},
        {"129 double tap ex", [&a, &b](auto m, auto d) { return BTAccessoryManagerGetDoubleTapActionEx(m, d, &a, &b); },
         true, true},
        {"130 set double tap", [](auto m, auto d) { return BTAccessoryManagerSetDoubleTapAction(m, d, 0x0102); }, true,
         true},
        {"131 set double tap ex", [](auto m, auto d) { return BTAccessoryManagerSetDoubleTapActionEx(m, d, 1, 2); },
         true, true},
        {"132 double tap capability",
         [&a](auto m, auto d) { return BTAccessoryManagerGetDoubleTapCapability(m, d, &a); }, true, true},
        {"133 in-ear status", [&a, &b](auto m, auto d) { return BTAccessoryManagerGetInEarStatus(m, d, &a, &b); }, true,
         true},
        {"134 feature", [&a](auto m, auto d) { return BTAccessoryManagerGetFeatureCapability(m, d, 1, &a); }, true,
         true},
        {"135 feature mask", [&a](auto m, auto d) { return BTAccessoryManagerGetSettingFeatureBitMask(m, d, &a); },
         false, false},
        {"137 colour", [&a](auto m, auto d) { return BTAccessoryManagerGetDeviceColor(m, d, &a); }, false, false},
    };
}

TEST_F(ClientCallsTest, EveryDeviceCallChecksInItsOrder) {
    const BTDevice supported = deviceHandle(0x40);
    const BTDevice unsupported = deviceHandle(0x41, false);
    for (const DeviceCall& c : deviceCalls()) {
        SCOPED_TRACE(c.name);
        // A reserved handle is an invalid argument, never an unknown handle.
        EXPECT_EQ(c.call(manager_, kReserved), BT_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(c.call(manager_, 0), BT_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(c.call(manager_, 0xFFFF0002), BT_ERROR_INVALID_ARGUMENT);
        // A handle that names no device (the manager's own).
        EXPECT_EQ(c.call(manager_, manager_), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(c.call(kUnknownManager, supported), BT_ERROR_INVALID_HANDLE);
        const BTResult r = c.call(manager_, unsupported);
        if (c.supportChecked) EXPECT_EQ(r, BT_ERROR_NOT_ACCESSORY);
        else EXPECT_NE(r, BT_ERROR_NOT_ACCESSORY);
        // Which of the device and the manager is looked at first.
        EXPECT_EQ(c.call(kUnknownManager, kReserved),
                  c.deviceFirst ? BT_ERROR_INVALID_ARGUMENT : BT_ERROR_INVALID_HANDLE);
        if (c.supportChecked)
            EXPECT_EQ(c.call(kUnknownManager, unsupported),
                      c.deviceFirst ? BT_ERROR_NOT_ACCESSORY : BT_ERROR_INVALID_HANDLE);
    }
}

TEST_F(ClientCallsTest, InternalBuildCallsAnswerTwoBeforeAnyHandle) {
    hooks.internal = false;
    uint8_t buffer[64];
    size_t length = 0;
    EXPECT_EQ(BTAccessoryManagerGetDiagnosticsInfo(kUnknownManager, kReserved, buffer, 64, &length), 2);
    EXPECT_EQ(BTAccessoryManagerRequestPeriodically(kUnknownManager, kReserved, 1, 1), 2);
    EXPECT_EQ(BTAccessoryManagerCancelRequestPeriodically(kUnknownManager, kReserved, 1), 2);
    hooks.internal = true;
    const BTDevice d = deviceHandle(0x42);
    // No record received yet: nothing to copy.
    length = 99;
    EXPECT_EQ(BTAccessoryManagerGetDiagnosticsInfo(manager_, d, buffer, 0, &length), 0);
    EXPECT_EQ(length, 0u);
    std::vector<uint8_t> record(64);
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i);
    AccessoryLogManager::instance()->setDiagnosticsRecord(record.data(), record.size());
    EXPECT_EQ(BTAccessoryManagerGetDiagnosticsInfo(manager_, d, buffer, 32, &length), BT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(BTAccessoryManagerGetDiagnosticsInfo(manager_, d, buffer, 64, &length), 0);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 64), record);
}

TEST_F(ClientCallsTest, RegisterDeviceStoresItAndAnswersItsHandle) {
    const BdAddr address{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x50};
    const BTDeviceAddress a = addressOf(address);
    BTDevice device = 0;
    struct Bad {
        const char* name;
        BTAccessoryManager manager;
        const BTDeviceAddress* address;
        const char* deviceName;
        const char* pin;
        BTDevice* out;
        BTResult expected;
    };
    const BTDeviceAddress zero{};
    const Bad bad[] = {
        {"no output", manager_, &a, "Buds", "0000", nullptr, BT_ERROR_INVALID_ARGUMENT},
        {"no address", manager_, nullptr, "Buds", "0000", &device, BT_ERROR_INVALID_ARGUMENT},
        {"no name", manager_, &a, nullptr, "0000", &device, BT_ERROR_INVALID_ARGUMENT},
        {"no PIN code", manager_, &a, "Buds", nullptr, &device, BT_ERROR_INVALID_ARGUMENT},
        {"arguments before the handle", kUnknownManager, nullptr, "Buds", "0000", &device, BT_ERROR_INVALID_ARGUMENT},
        {"unknown manager", kUnknownManager, &a, "Buds", "0000", &device, BT_ERROR_INVALID_HANDLE},
        {"all-zero address", manager_, &zero, "Buds", "0000", &device, BT_ERROR_NO_SUCH_DEVICE},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(BTAccessoryManagerRegisterDevice(b.manager, b.address, b.deviceName, 0x240404, b.pin, b.out),
                  b.expected);
    }
    EXPECT_FALSE(DeviceManager::instance()->getDevice(address, false) && AccessoryManager::instance()->isAccessory(
                                                                             DeviceManager::instance()->getDevice(address, false)));

    // Without callbacks the manager registers it but answers 106: no handle.
    device = 5;
    EXPECT_EQ(BTAccessoryManagerRegisterDevice(manager_, &a, "Buds", 0x240404, "1234", &device), kAccessoryNoCallbacks);
    EXPECT_EQ(device, 0u);
    Device* d = DeviceManager::instance()->getDevice(address, false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getName(), "Buds");
    PinCode pin;
    ASSERT_EQ(KeyStore::instance()->readPinCode(address.data(), &pin), 0);
    EXPECT_EQ(pin.toString(), "1234");

    // Registered again once callbacks are there: 601 counts as success.
    ASSERT_EQ(BTAccessoryManagerAddCallbacks(manager_, 0xCA11, 0xDA7A), 0);
    ASSERT_EQ(BTAccessoryManagerRegisterDevice(manager_, &a, "Buds Pro", 0x240404, "12345678901234567890", &device), 0);
    EXPECT_EQ(device, DeviceManager::instance()->getHandleForDevice(manager_, d));
    EXPECT_EQ(d->getName(), "Buds Pro");
    // The PIN code keeps its first 16 bytes.
    ASSERT_EQ(KeyStore::instance()->readPinCode(address.data(), &pin), 0);
    EXPECT_EQ(pin.toString(), "1234567890123456");

    uint32_t flag = 0, state = 9;
    EXPECT_EQ(BTAccessoryManagerIsAccessory(manager_, device, &flag), 0);
    EXPECT_EQ(flag, 0xFFFFFFFFu);
    const auto* consent = tessel::consentlogger::Logger::named("bluetooth");
    ASSERT_NE(consent, nullptr);
    const size_t consentFrom = tessel::testing::readFile(consent->path()).size();
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager_, device), 0);
    // The request is in the data-use log under the session's name.
    EXPECT_NE(tessel::testing::readFile(consent->path()).substr(consentFrom).find("is asking to plug device"),
              std::string::npos);
    EXPECT_EQ(BTAccessoryManagerGetDeviceState(manager_, device, &state), 0);
    EXPECT_EQ(state, kAccessoryStatePluggedIn);
    EXPECT_EQ(BTAccessoryManagerGetDeviceState(manager_, device, nullptr), BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager_, device), kAccessoryAlreadyPluggedIn);
    EXPECT_EQ(BTAccessoryManagerUnplugDevice(manager_, device), 0);
    EXPECT_EQ(BTAccessoryManagerUnplugDevice(manager_, device), kAccessoryAlreadyUnplugged);
    // A device that is no accessory.
    const BTDevice other = deviceHandle(0x51);
    EXPECT_EQ(BTAccessoryManagerIsAccessory(manager_, other, &flag), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager_, other), kAccessoryUnknown);
    uint32_t level = 0;
    EXPECT_EQ(BTAccessoryManagerGetDeviceBatteryLevel(manager_, device, &level), kAccessoryNoBattery);
}

TEST_F(ClientCallsTest, AnInvalidRegistrationNeverLogsThePinCode) {
    // Even with private values shown, as a developer setting can ask.
    const bool shown = tessel::log::showPrivateValues();
    tessel::log::setShowPrivateValues(true);
    const size_t from = tessel::testing::readFile(tessel::log::logFilePath()).size();
    const BTDeviceAddress a = addressOf({0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x55});
    EXPECT_EQ(BTAccessoryManagerRegisterDevice(manager_, &a, "Buds", 0x240404, "98765432", nullptr),
              BT_ERROR_INVALID_ARGUMENT);
    tessel::log::setShowPrivateValues(shown);
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath()).substr(from);
    EXPECT_NE(log.find("Invalid argument - "), std::string::npos);
    EXPECT_NE(log.find("(PIN code) (NULL)"), std::string::npos) << log;
    EXPECT_EQ(log.find("98765432"), std::string::npos);
}

TEST_F(ClientCallsTest, GetDevicesListsTheAccessoriesInRegistrationOrder) {
    ASSERT_EQ(BTAccessoryManagerAddCallbacks(manager_, 0xCA11, 0), 0);
    std::vector<BTDevice> registered;
    for (uint8_t last : {0x62, 0x60, 0x61}) {
        Device* d = nullptr;
        deviceHandle(last, true, &d);
        const BTDeviceAddress a = addressOf(d->getAddress());
        BTDevice h = 0;
        ASSERT_EQ(BTAccessoryManagerRegisterDevice(manager_, &a, "Buds", 0x240404, "0000", &h), 0);
        registered.push_back(h);
    }
    BTDevice out[4] = {};
    size_t count = 9;
    EXPECT_EQ(BTAccessoryManagerGetDevices(manager_, out, &count, 257), 1);
    EXPECT_EQ(BTAccessoryManagerGetDevices(manager_, out, nullptr, 4), BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerGetDevices(kUnknownManager, out, &count, 4), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTAccessoryManagerGetDevices(manager_, nullptr, &count, 0), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(BTAccessoryManagerGetDevices(manager_, out, &count, 2), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::vector<BTDevice>(out, out + 2), std::vector<BTDevice>(registered.begin(), registered.begin() + 2));
    EXPECT_EQ(BTAccessoryManagerGetDevices(manager_, out, &count, 4), 0);
    EXPECT_EQ(std::vector<BTDevice>(out, out + count), registered);
}

TEST_F(ClientCallsTest, LinkKeysAreFreshRandomBytes) {
    uint8_t first[16] = {}, second[16] = {};
    const uint8_t zero[16] = {};
    // The device handle is not looked at.
    EXPECT_EQ(BTAccessoryManagerGetLinkKey(manager_, kReserved, first), 0);
    EXPECT_EQ(BTAccessoryManagerGetLinkKey(manager_, 0x1234, second), 0);
    EXPECT_NE(std::memcmp(first, zero, 16), 0);
    EXPECT_NE(std::memcmp(first, second, 16), 0);
    EXPECT_EQ(BTAccessoryManagerGetLinkKey(0, 0, first), BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerGetLinkKey(manager_, 0, nullptr), BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerGetLinkKey(kUnknownManager, 0, first), BT_ERROR_INVALID_HANDLE);
}

TEST_F(ClientCallsTest, AddPairedDeviceKeepsWhatItStoredWhenTheKeyFails) {
    const BdAddr address{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x70};
    const BTDeviceAddress a = addressOf(address);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BTDevice device = 0;
    EXPECT_EQ(BTAccessoryManagerAddPairedDevice(manager_, &a, "Car", 0x200404, 0, nullptr, &device),
              BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerAddPairedDevice(manager_, &a, nullptr, 0x200404, 0, key, &device),
              BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerAddPairedDevice(kUnknownManager, &a, "Car", 0x200404, 0, key, &device),
              BT_ERROR_INVALID_HANDLE);
    // The stack does not run here: the controller's address is not known,
    // so the key is not stored, but class, name and services are, and the
    // handle comes back with the failure.
    const BTResult r =
        BTAccessoryManagerAddPairedDevice(manager_, &a, "Car", 0x200404, 0x80000010u | 0x80000u, key, &device);
    EXPECT_EQ(r, BT_ERROR_STACK_NOT_READY);
    Device* d = DeviceManager::instance()->getDevice(address, false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(device, DeviceManager::instance()->getHandleForDevice(manager_, d));
    EXPECT_EQ(d->getName(), "Car");
    EXPECT_EQ(d->getServiceSupport(0x10), kServiceSupported);
    EXPECT_EQ(d->getServiceSupport(0x80000), kServiceSupported);
    EXPECT_NE(d->getServiceSupport(0x80000000u), kServiceSupported);
    LinkKeyRecord stored;
    EXPECT_NE(KeyStore::instance()->readLinkKey(nullptr, address.data(), &stored), 0);
}

TEST_F(ClientCallsTest, SettersSendOnlyADifferentValue) {
    Device* d = nullptr;
    const BTDevice h = deviceHandle(0x80, true, &d);
    d->setMicMode(1);
    d->setDoubleTapAction(0x0203);
    d->setInEarDetection(true, false);
    // Equal to the stored values: 0, and nothing reaches the accessory (not
    // connected, which a send would answer with 312).
    EXPECT_EQ(BTAccessoryManagerSetMicMode(manager_, h, 1), 0);
    EXPECT_EQ(BTAccessoryManagerSetInEarDetection(manager_, h, 7), 0); // any non-zero value is on
    EXPECT_EQ(BTAccessoryManagerSetDoubleTapAction(manager_, h, 0x0203), 0);
    EXPECT_EQ(BTAccessoryManagerSetDoubleTapActionEx(manager_, h, 2, 3), 0);
    // Different values go to the accessory manager and the profile.
    EXPECT_EQ(BTAccessoryManagerSetMicMode(manager_, h, 2), AccessoryManager::instance()->setMicMode(d, 2));
    EXPECT_NE(BTAccessoryManagerSetInEarDetection(manager_, h, 0), 0);
    EXPECT_NE(BTAccessoryManagerSetDoubleTapActionEx(manager_, h, 3, 2), 0);
}

TEST_F(ClientCallsTest, GettersAnswerFromTheDevice) {
    Device* d = nullptr;
    const BTDevice h = deviceHandle(0x90, true, &d);
    d->setMicMode(2);
    d->setDoubleTapAction(0x0301);
    d->setInEarDetection(false, false);
    d->setListeningMode(3);
    d->setColorInfo(0x11);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(BTAccessoryManagerGetMicMode(manager_, h, &a), 0);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(BTAccessoryManagerGetMicMode(manager_, h, nullptr), BT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(BTAccessoryManagerGetInEarDetection(manager_, h, &a), 0);
    EXPECT_EQ(a, 0u);
    d->setInEarDetection(true, false);
    EXPECT_EQ(BTAccessoryManagerGetInEarDetection(manager_, h, &a), 0);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(BTAccessoryManagerGetDoubleTapAction(manager_, h, &a), 0);
    EXPECT_EQ(a, 0x0301u);
    EXPECT_EQ(BTAccessoryManagerGetDoubleTapActionEx(manager_, h, &a, &b), 0);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 1u);
    // Control 13 is the listening mode; other types write nothing.
    a = 77;
    EXPECT_EQ(BTAccessoryManagerGetControlValue(manager_, h, 12, 0, &a), 0);
    EXPECT_EQ(a, 77u);
    EXPECT_EQ(BTAccessoryManagerGetControlValue(manager_, h, 13, 5, &a), 0);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(BTAccessoryManagerGetDeviceColor(manager_, h, &a), 0);
    EXPECT_EQ(a, 0x11u);
    // 112 reads the capacity of the device's own power source; without one
    // it answers 602 and leaves the output alone.
    a = 77;
    EXPECT_EQ(BTAccessoryManagerGetDeviceBatteryLevel(manager_, h, &a), kAccessoryNoBattery);
    EXPECT_EQ(a, 77u);
    d->updatePowerSource(64);
    EXPECT_EQ(BTAccessoryManagerGetDeviceBatteryLevel(manager_, h, &a), 0);
    EXPECT_EQ(a, 64u);
    d->removePowerSource();
    // Not connected: both in-ear statuses unknown.
    EXPECT_EQ(BTAccessoryManagerGetInEarStatus(manager_, h, &a, &b), 0);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 3u);
}

TEST_F(ClientCallsTest, FeatureAnswersAndTheSettingMask) {
    // A product outside the maker's audio range: only the reported bits.
    struct Case {
        uint32_t features;
        uint32_t mask;
        uint32_t doubleTap;
    } cases[] = {
        {0, 0, 0},
        {1u << 12, 0x1, 0},
        {1u << 1, 0x18, 0},
        {1u << 14, 0x6, 1},
        {1u << 16, 0x200, 0},
        {1u << 17, 0x100, 0},
        {(1u << 12) | (1u << 1) | (1u << 14) | (1u << 16) | (1u << 17) | (1u << 20), 0x31F, 1},
    };
    uint8_t last = 0xA0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        AccessorySpec spec;
        spec.address[5] = last++;
        spec.psm = 0;
        spec.productId = 0x1234;
        spec.features = c.features;
        Device* d = makeDevice(spec);
        d->setServiceSupport(kAccessoryControlServiceMask, kServiceSupported, CurrentTime());
        const BTDevice h = DeviceManager::instance()->getHandleForDevice(manager_, d);
        uint32_t v = 99;
        EXPECT_EQ(BTAccessoryManagerGetSettingFeatureBitMask(manager_, h, &v), 0);
        EXPECT_EQ(v, c.mask);
        EXPECT_EQ(BTAccessoryManagerGetDoubleTapCapability(manager_, h, &v), 0);
        EXPECT_EQ(v, c.doubleTap);
        EXPECT_EQ(BTAccessoryManagerGetFeatureCapability(manager_, h, 14, &v), 0);
        EXPECT_EQ(v, c.doubleTap ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(BTAccessoryManagerGetFeatureCapability(manager_, h, 4000000000u, &v), 0);
        EXPECT_EQ(v, 0u);
    }
}

TEST_F(ClientCallsTest, CustomMessagesAndControlsReachTheProfile) {
    Device* d = nullptr;
    const BTDevice h = deviceHandle(0xB0, true, &d);
    const uint8_t data[3] = {9, 8, 7};
    // Not connected: the stack's 122, passed on unchanged.
    EXPECT_EQ(BTAccessoryManagerSendCustomMessage(manager_, 0x10, h, data, sizeof data), 122);
    EXPECT_EQ(BTAccessoryManagerSendControlCommand(manager_, h, 10, 1), 122);
    // The custom-data registry: the manager's handle is checked first.
    EXPECT_EQ(BTAccessoryManagerRegisterCustomMessageClient(kUnknownManager, 0xC0DE, 0x10, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTAccessoryManagerRegisterCustomMessageClient(manager_, 0xC0DE, 0x10, 1), 0);
    EXPECT_EQ(BTAccessoryManagerUnregisterCustomMessageClient(manager_, 0xC0DE), 0);
    EXPECT_EQ(BTAccessoryManagerUnregisterCustomMessageClient(kUnknownManager, 0xC0DE), BT_ERROR_INVALID_HANDLE);
    // A log request without a connection: the registry's 312.
    EXPECT_EQ(BTAccessoryManagerRegisterCustomMessageClient(manager_, 0xC0DE, 64, 1), kGlvmNotConnected);
}

TEST_F(ClientCallsTest, ManagerHandlesAndCallbacks) {
    BTAccessoryManager again = 0;
    EXPECT_EQ(BTAccessoryManagerGetDefault(session_, &again), 0);
    EXPECT_EQ(again, manager_);
    EXPECT_EQ(BTAccessoryManagerGetDefault(0x5151515100000000ull, &again), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTAccessoryManagerAddCallbacks(kUnknownManager, 1, 2), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTAccessoryManagerAddCallbacks(manager_, 1, 2), 0);
    EXPECT_EQ(AccessoryManager::instance()->callbackCount(), 1u);
    EXPECT_EQ(BTAccessoryManagerRemoveCallbacks(kUnknownManager, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTAccessoryManagerRemoveCallbacks(manager_, 1), 0);
    EXPECT_EQ(AccessoryManager::instance()->callbackCount(), 0u);
    // The charging case of an address without a connection.
    char buffers[BT_DEVICE_INFO_TEXTS][16];
    char* texts[BT_DEVICE_INFO_TEXTS];
    size_t capacities[BT_DEVICE_INFO_TEXTS];
    for (size_t i = 0; i < BT_DEVICE_INFO_TEXTS; ++i) {
        texts[i] = buffers[i];
        capacities[i] = sizeof buffers[i];
    }
    const BTDeviceAddress nobody{{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0xEE}};
    EXPECT_EQ(BTAccessoryManagerGetCaseFirmwareInfo(&nobody, texts, capacities), BT_ERROR_INVALID_HANDLE);
}

} // namespace
} // namespace kelp::accessory_testing

namespace kelp::accessory_testing {
namespace {

TEST_F(ClientCallsTest, ACustomMessageAndAControlReachTheConnectedAccessory) {
    Device* d = makeDevice();
    d->setServiceSupport(kAccessoryControlServiceMask, kServiceSupported, CurrentTime());
    ASSERT_NO_FATAL_FAILURE(connect(d));
    (void)takeMessages();
    const BTDevice h = DeviceManager::instance()->getHandleForDevice(manager_, d);
    EXPECT_EQ(BTAccessoryManagerSendControlCommand(manager_, h, 10, 1), 0);
    const std::vector<Control> controls = takeControls();
    EXPECT_NE(std::find(controls.begin(), controls.end(), Control{10, 1}), controls.end());
    const uint8_t data[3] = {9, 8, 7};
    EXPECT_EQ(BTAccessoryManagerSendCustomMessage(manager_, 0x10, h, data, sizeof data), 0);
    bool custom = false;
    for (const auto& [opcode, body] : takeMessages())
        if (opcode == GLVM_MSG_CUSTOM && body.size() >= 3 &&
            std::equal(body.end() - 3, body.end(), std::begin(data)))
            custom = true;
    EXPECT_TRUE(custom);
}

} // namespace
} // namespace kelp::accessory_testing
