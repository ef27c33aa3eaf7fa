// The device manager: devices found and created by address, client handles
// per session and their release, class of device and device types, inquiry
// results, listeners, power events, pairing and connection events, and the
// settings reload after the first unlock since boot.
#include "bluetooth/server/devices/device_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

DeviceManager* dm() { return DeviceManager::instance(); }

// Devices are never removed: every case takes addresses of its own.
BdAddr freshAddress() {
    static std::atomic<uint32_t> next{1};
    const uint32_t n = next++;
    return {0x00, 0x1B, 0xDC, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

class CountingListener : public DeviceEventListener {
public:
    void deviceChanged(Device* device) override {
        std::lock_guard<std::mutex> guard(mutex);
        changed.push_back(device);
    }
    void phonebookSyncPermissionChanged(Device* device) override {
        std::lock_guard<std::mutex> guard(mutex);
        phonebook.push_back(device);
    }
    size_t changesOf(Device* device) {
        std::lock_guard<std::mutex> guard(mutex);
        return size_t(std::count(changed.begin(), changed.end(), device));
    }
    std::mutex mutex;
    std::vector<Device*> changed, phonebook;
};

// The service and connection managers above the device model, as far as
// the device manager reaches them: connected devices are what a case sets,
// and service events go to the live ServiceEvents.
class ServiceEvents;
struct UpperManagers {
    std::mutex mutex;
    std::vector<Device*> connected;
    std::vector<ServiceEvents*> events;
    std::vector<ConnectionEventListener*> connectionListeners;
    void setConnected(Device* device, bool on) {
        std::lock_guard<std::mutex> guard(mutex);
        connected.erase(std::remove(connected.begin(), connected.end(), device), connected.end());
        if (on) connected.push_back(device);
    }
    bool hasConnectionListener(ConnectionEventListener* l) {
        std::lock_guard<std::mutex> guard(mutex);
        return std::count(connectionListeners.begin(), connectionListeners.end(), l) != 0;
    }
    void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result);
};

UpperManagers& upper() {
    static UpperManagers* managers = [] {
        auto* m = new UpperManagers();
        dm()->setServiceHooks(
            {[m](ConnectionEventListener* l) {
                 std::lock_guard<std::mutex> guard(m->mutex);
                 m->connectionListeners.push_back(l);
             },
             [m](ConnectionEventListener* l) {
                 std::lock_guard<std::mutex> guard(m->mutex);
                 auto& v = m->connectionListeners;
                 v.erase(std::remove(v.begin(), v.end(), l), v.end());
             },
             [m](Device* device) {
                 std::lock_guard<std::mutex> guard(m->mutex);
                 return std::count(m->connected.begin(), m->connected.end(), device) != 0;
             },
             [m](Device* device, uint32_t services, uint32_t event, uint32_t result) {
                 m->serviceEvent(device, services, event, result);
             },
             nullptr, nullptr, nullptr});
        return m;
    }();
    return *managers;
}

class ServiceEvents {
public:
    ServiceEvents() {
        std::lock_guard<std::mutex> guard(upper().mutex);
        upper().events.push_back(this);
    }
    ~ServiceEvents() {
        std::lock_guard<std::mutex> guard(upper().mutex);
        auto& v = upper().events;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) {
        std::lock_guard<std::mutex> guard(mutex);
        if (event == kServiceEventNameChanged && services == kAllServicesMask && result == 0) names.push_back(device);
    }
    size_t namesOf(Device* device) {
        std::lock_guard<std::mutex> guard(mutex);
        return size_t(std::count(names.begin(), names.end(), device));
    }
    std::mutex mutex;
    std::vector<Device*> names;
};

void UpperManagers::serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) {
    std::vector<ServiceEvents*> copy;
    {
        std::lock_guard<std::mutex> guard(mutex);
        copy = events;
    }
    for (ServiceEvents* e : copy) e->serviceEvent(device, services, event, result);
}

// ---- Devices ----------------------------------------------------------------------------

TEST(DeviceManagerDevices, FoundOrCreatedByAddress) {
    const BdAddr address = freshAddress();
    const size_t before = dm()->allDevices().size();
    EXPECT_EQ(dm()->getDevice(address, false), nullptr);
    EXPECT_EQ(dm()->allDevices().size(), before) << "a lookup without create made a device";
    Device* device = dm()->getDevice(address, true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getAddress(), address);
    EXPECT_EQ(dm()->getDevice(address, true), device);
    EXPECT_EQ(dm()->getDevice(address, false), device);
    EXPECT_EQ(dm()->allDevices().size(), before + 1);
    EXPECT_EQ(dm()->allDevices().back(), device) << "devices are appended in creation order";
}

// The core's managers reach the device model only through the hooks:
// without them no device is found or made and a device is one with nothing
// known; installed, the answers are the device model's own.
TEST(CoreDeviceHooks, TheCoresCallsReachTheDeviceModelOnlyOnceInstalled) {
    const BdAddr address = freshAddress();
    uint32_t value = 0;

    SetCoreDeviceHooks({});
    EXPECT_EQ(CoreDevices::device(address), nullptr);
    EXPECT_EQ(dm()->getDevice(address, false), nullptr) << "a device was made without the hooks";
    Device* device = dm()->getDevice(address, true);
    ASSERT_NE(device, nullptr);
    device->setUserName("Hooked device");
    device->setCachedClassOfDevice(0x240404, ZB_Time{1, 0});
    device->setDeviceId(1, 0x004C, 0x0302, 0x0110);
    device->setEncryptionKeySize(16);
    EXPECT_EQ(CoreDevices::address(device), BdAddr{});
    EXPECT_EQ(CoreDevices::name(device), "");
    EXPECT_FALSE(CoreDevices::cachedClassOfDevice(device, &value));
    EXPECT_EQ(CoreDevices::classOfDevice(device), 0u);
    EXPECT_EQ(CoreDevices::deviceId(device).vendorId, 0u);
    EXPECT_EQ(CoreDevices::encryptionKeySize(device), 0u);
    CoreDevices::setSupportedFeatures(device, 0x5);
    EXPECT_FALSE(device->getSupportedFeatures(&value)) << "the features were set without the hooks";
    EXPECT_FALSE(CoreDevices::supportedFeatures(device, &value));
    EXPECT_FALSE(CoreDevices::isDiscovering());

    InstallCoreDeviceHooks();
    EXPECT_EQ(CoreDevices::device(address), device);
    EXPECT_EQ(CoreDevices::address(device), address);
    EXPECT_EQ(CoreDevices::name(device), device->getName());
    EXPECT_FALSE(CoreDevices::name(device).empty());
    ASSERT_TRUE(CoreDevices::cachedClassOfDevice(device, &value));
    EXPECT_EQ(value, 0x240404u);
    EXPECT_EQ(CoreDevices::classOfDevice(device), device->getClassOfDevice());
    const DeviceIdNumbers id = CoreDevices::deviceId(device);
    EXPECT_EQ(id.vendorIdSource, 1u);
    EXPECT_EQ(id.vendorId, 0x004Cu);
    EXPECT_EQ(id.productId, 0x0302u);
    EXPECT_EQ(id.version, 0x0110u);
    EXPECT_EQ(CoreDevices::encryptionKeySize(device), 16u);
    EXPECT_EQ(CoreDevices::isPaired(device), device->isPaired());
    CoreDevices::setSupportedFeatures(device, 0x5);
    ASSERT_TRUE(CoreDevices::supportedFeatures(device, &value));
    EXPECT_EQ(value, 0x5u);
    EXPECT_EQ(CoreDevices::isDiscovering(), DManager::instance()->isDiscovering());
    // A null device is one with nothing known, hooks or not.
    EXPECT_EQ(CoreDevices::address(nullptr), BdAddr{});
    EXPECT_EQ(CoreDevices::handleForSession(1, nullptr), 0u);
}

// Threads asking for the same new addresses at once get one device each.
TEST(DeviceManagerDevices, ConcurrentCreationsMakeOneDevicePerAddress) {
    std::vector<BdAddr> addresses;
    for (int i = 0; i < 300; ++i) addresses.push_back(freshAddress());
    const size_t before = dm()->allDevices().size();
    std::vector<std::vector<Device*>> got(4);
    std::vector<std::thread> threads;
    for (auto& mine : got)
        threads.emplace_back([&addresses, &mine] {
            for (const BdAddr& a : addresses) mine.push_back(dm()->getDevice(a, true));
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_NE(got[0][i], nullptr);
        EXPECT_EQ(got[0][i]->getAddress(), addresses[i]);
        for (const auto& other : got) EXPECT_EQ(other[i], got[0][i]) << i;
        EXPECT_EQ(dm()->getDevice(addresses[i], false), got[0][i]);
    }
    EXPECT_EQ(dm()->allDevices().size(), before + addresses.size());
}

TEST(DeviceManagerDevices, TheOwnersNameComesFromTheRegisteredSource) {
    dm(); // its hooks are the devices' from now on
    std::string prefix = "unchanged";
    EXPECT_FALSE(GetDeviceHooks().ownerNamePrefix(&prefix)) << "no source yet";
    EXPECT_EQ(prefix, "unchanged");
    SetOwnerNameSource([] { return std::string("Ann"); });
    EXPECT_TRUE(GetDeviceHooks().ownerNamePrefix(&prefix));
    EXPECT_EQ(prefix, "Ann");
    SetOwnerNameSource(nullptr);
    EXPECT_FALSE(GetDeviceHooks().ownerNamePrefix(&prefix));
}

TEST(DeviceManagerDevices, IntegerAddressesRunFromTheMostSignificantByte) {
    const BdAddr address = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    Device* device = dm()->getDeviceByAddress(0x00112233'44AAull, true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getAddress(), address);
    EXPECT_EQ(dm()->getDevice(address, false), device);
    EXPECT_EQ(BDAddrToString(address), "00:11:22:33:44:AA");
}

// ---- Client handles ----------------------------------------------------------------------

class DeviceManagerHandles : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings gate is the first-unlock cases' own.
        upper();
        dm()->attachToManagers();
        static int counter = 0;
        for (BTSession* s : {&first, &second}) {
            const std::string name = "com.test.dm-handles-" + std::to_string(++counter);
            ASSERT_EQ(BTSessionAttach(name.c_str(), s), BT_SUCCESS);
        }
        device = dm()->getDevice(freshAddress(), true);
    }
    void TearDown() override {
        for (BTSession* s : {&first, &second})
            if (*s) BTSessionDetach(s);
    }
    BTSession first = 0, second = 0;
    Device* device = nullptr;
};

TEST_F(DeviceManagerHandles, OneHandlePerSessionAndDevice) {
    const uint64_t a = dm()->getHandleForDevice(first, device);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(dm()->getHandleForDevice(first, device), a);
    // Any handle of the session names it.
    EXPECT_EQ(dm()->getHandleForDevice(a, device), a);
    const uint64_t b = dm()->getHandleForDevice(second, device);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(dm()->getDeviceForHandle(a), device);
    EXPECT_EQ(dm()->getDeviceForHandle(b), device);
    EXPECT_EQ(dm()->getDeviceForHandle(0), nullptr);
    EXPECT_EQ(dm()->getDeviceForHandle(a + 0x100), nullptr);
    EXPECT_EQ(dm()->getHandleForDevice(0, device), 0u);
    EXPECT_EQ(dm()->getHandleForDevice(first, nullptr), 0u);
}

TEST_F(DeviceManagerHandles, TheClientCallsGetTheManagersHandleByAddress) {
    BTDeviceAddress address;
    std::memcpy(address.bytes, device->getAddress().data(), 6);
    BTDevice handle = 0;
    ASSERT_EQ(BTDeviceFromAddress(first, &address, &handle), BT_SUCCESS);
    EXPECT_EQ(handle, dm()->getHandleForDevice(first, device));
    EXPECT_EQ(dm()->getDeviceForHandle(handle), device);
    char text[18];
    ASSERT_EQ(BTDeviceGetAddressString(handle, text, sizeof text), BT_SUCCESS);
    EXPECT_EQ(std::string(text), BDAddrToString(device->getAddress()));
}

// A classic device's name calls answer the device's own names, not the
// session's record of its handle; a user name set by one session is the
// device's for every session.
TEST_F(DeviceManagerHandles, TheNameCallsAnswerTheDevicesNames) {
    const uint64_t a = dm()->getHandleForDevice(first, device);
    const uint64_t b = dm()->getHandleForDevice(second, device);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    char text[32] = {};
    EXPECT_EQ(BTDeviceGetName(a, text, sizeof text), BT_ERROR_NOT_AVAILABLE) << "no name known yet";
    device->setName("TesselHeadset", ZB_Time{1, 0});
    device->setDefaultName("Headset", ZB_Time{1, 0});
    ASSERT_EQ(BTDeviceGetName(a, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "TesselHeadset");
    ASSERT_EQ(BTDeviceGetDefaultName(a, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Headset");

    ASSERT_EQ(BTDeviceSetUserName(a, "Car"), BT_SUCCESS);
    EXPECT_EQ(device->getName(), "Car");
    ASSERT_EQ(BTDeviceGetName(b, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Car") << "the other session's handle names the same device";
    EXPECT_EQ(BTDeviceGetName(a, text, 3), BT_ERROR_BUFFER_TOO_SMALL);
}

// The class, Device ID and SDP key calls answer what the device knows: none
// of them before it learns it (a device without records has no key), and
// its own values once it does.
TEST_F(DeviceManagerHandles, TheClassIdentityAndSdpCallsAnswerTheDevicesOwn) {
    const uint64_t a = dm()->getHandleForDevice(first, device);
    ASSERT_NE(a, 0u);
    uint32_t cls = 99;
    EXPECT_EQ(BTDeviceGetClassOfDevice(a, &cls), BT_ERROR_NOT_AVAILABLE) << "none cached";
    ASSERT_EQ(BTDeviceGetDeviceClass(a, &cls), BT_SUCCESS);
    EXPECT_EQ(cls, 0u) << "an unknown type";
    uint32_t ids[4] = {9, 9, 9, 9};
    EXPECT_EQ(BTDeviceGetDeviceId(a, &ids[0], &ids[1], &ids[2], &ids[3]), BT_ERROR_BAD_ARGUMENT) << "never set";
    uint32_t found = 7;
    ASSERT_EQ(BTDeviceWriteData(a, "k", 1, &found), BT_SUCCESS);
    EXPECT_EQ(found, 0u) << "a device without records has no key";
    uint8_t values[16];
    EXPECT_EQ(BTDeviceWriteDataWithReply(a, "k", 1, values, sizeof values), BT_ERROR_BAD_ARGUMENT);

    // Audio/video, hands-free (minor 2), with the audio service bit.
    dm()->setClassOfDevice(device, 0x200408);
    ASSERT_EQ(BTDeviceGetClassOfDevice(a, &cls), BT_SUCCESS);
    EXPECT_EQ(cls, 0x200408u);
    ASSERT_EQ(BTDeviceGetDeviceClass(a, &cls), BT_SUCCESS);
    EXPECT_EQ(cls, device->getDeviceType());
    EXPECT_NE(cls, 0u);

    device->setDeviceId(1, 76, 0x0100, 2);
    ASSERT_EQ(BTDeviceGetDeviceId(a, &ids[0], &ids[1], &ids[2], &ids[3]), BT_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + 4), (std::vector<uint32_t>{1, 76, 0x0100, 2}));
    EXPECT_EQ(BTDeviceGetDeviceId(a, &ids[0], nullptr, &ids[2], &ids[3]), BT_ERROR_BAD_ARGUMENT)
        << "every result is needed";

    // The key/value record (PANU), one pair.
    SdpAttributeMap attributes{{0x0200, testing::UInt(1, 2)},
                               {0x0201, testing::Text("k")},
                               {0x0202, testing::Text("val")}};
    ZB_DataElement panu = testing::Uuid(0x1115);
    device->setSdpAttributes(panu, attributes);
    for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
    ASSERT_EQ(BTDeviceWriteData(a, "k", 1, &found), BT_SUCCESS);
    EXPECT_EQ(found, BT_FLAG_YES);
    ASSERT_EQ(BTDeviceWriteData(a, "kk", 2, &found), BT_SUCCESS);
    EXPECT_EQ(found, 0u) << "a key of another length";
    ASSERT_EQ(BTDeviceWriteData(a, "k", 0x10001, &found), BT_SUCCESS);
    EXPECT_EQ(found, 0u) << "a length cut to 16 bits would have matched";
    ASSERT_EQ(BTDeviceWriteDataWithReply(a, "k", 1, values, sizeof values), BT_SUCCESS);
    EXPECT_EQ(std::memcmp(values, "\x03\x00val\x00", 6), 0);
    EXPECT_EQ(BTDeviceWriteDataWithReply(a, "z", 1, values, sizeof values), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTDeviceWriteDataWithReply(a, "k", 1, values, 0), BT_ERROR_BAD_ARGUMENT) << "no room";
    device->clearSdpRecords();
}

// A handle its session gave up answers 7 at every call that takes a device
// handle, as an unknown one does; the other session's stays good.
TEST_F(DeviceManagerHandles, AReleasedOrUnknownHandleGets7) {
    const uint64_t a = dm()->getHandleForDevice(first, device);
    const uint64_t b = dm()->getHandleForDevice(second, device);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_EQ(BTSessionDetach(&first), BT_SUCCESS);
    EXPECT_EQ(dm()->getDeviceForHandle(a), nullptr);
    EXPECT_EQ(dm()->getDeviceForHandle(b), device);

    char text[32];
    uint32_t value = 0;
    const std::vector<std::pair<const char*, std::function<BTResult(BTDevice)>>> calls = {
        {"address", [&](BTDevice h) { return BTDeviceGetAddressString(h, text, sizeof text); }},
        {"class", [&](BTDevice h) { return BTDeviceGetDeviceClass(h, &value); }},
        {"paired", [&](BTDevice h) { return BTDeviceIsPaired(h, &value); }},
        {"connected", [&](BTDevice h) { return BTDeviceIsConnected(h, &value); }},
        {"supported services", [&](BTDevice h) { return BTDeviceGetSupportedServices(h, &value); }},
        {"phonebook", [&](BTDevice h) { return BTDeviceGetPhonebookSyncSettings(h, &value); }},
        {"SDP key", [&](BTDevice h) { return BTDeviceWriteData(h, "k", 1, &value); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(a), BT_ERROR_INVALID_HANDLE) << "released handle";
        EXPECT_EQ(call(b + 0x300), BT_ERROR_INVALID_HANDLE) << "unknown handle";
        EXPECT_EQ(call(b), BT_SUCCESS) << "the other session's handle";
    }
}

TEST_F(DeviceManagerHandles, ShutdownReleasesEveryHandle) {
    const uint64_t a = dm()->getHandleForDevice(first, device);
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(upper().hasConnectionListener(dm())) << "joined the connection manager's listeners";
    dm()->shutdown();
    EXPECT_FALSE(upper().hasConnectionListener(dm())) << "left the connection manager's listeners";
    EXPECT_EQ(dm()->getDeviceForHandle(a), nullptr);
    char text[18];
    EXPECT_EQ(BTDeviceGetAddressString(a, text, sizeof text), BT_ERROR_INVALID_HANDLE);
    dm()->attachToManagers();
}

// ---- Class of device and types ------------------------------------------------------------

uint32_t cod(uint32_t major, uint32_t minor, uint32_t extraBits = 0) { return (major << 8) | (minor << 2) | extraBits; }

TEST(DeviceManagerClassOfDevice, TypesAndDefaultNames) {
    struct Case {
        const char* what;
        uint32_t classOfDevice;
        uint32_t type;
        const char* name;
    };
    const Case cases[] = {
        {"wearable headset", cod(4, 1), 16, "Headset"},
        {"smartphone", cod(2, 3), 12, "Mobile Phone"},
        {"cellular phone", cod(2, 1), 12, "Mobile Phone"},
        {"phone, other minor", cod(2, 9), 2, "Phone"},
        {"laptop", cod(1, 3), 8, "Laptop"},
        {"computer, other minor", cod(1, 0), 1, "Computer"},
        {"access point", cod(3, 17), 15, "Misc"},
        {"headphones", cod(4, 6), 20, "Headphones"},
        {"car audio", cod(4, 8), 22, "Misc"},
        {"audio, other minor", cod(4, 19), 3, "Audio"},
        {"mouse: pointing bit, low minor 0", cod(5, 0, 0x80), 25, "Mouse"},
        {"keyboard bit wins over pointing", cod(5, 0, 0xC0), 24, "Keyboard"},
        {"gamepad", cod(5, 2), 26, "Misc"},
        {"peripheral, nothing set", cod(5, 0), 4, "Peripheral"},
        {"printer", cod(6, 0, 0x80), 31, "Misc"},
        {"imaging, nothing set", cod(6, 0), 5, "Imaging"},
        {"watch", cod(7, 1), 42, "Misc"},
        {"toy controller", cod(8, 4), 41, "Misc"},
        {"toy, other", cod(8, 1), 6, "Toy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device* device = dm()->getDevice(freshAddress(), true);
        EXPECT_EQ(dm()->getDeviceType(c.classOfDevice, device), c.type);
        dm()->setClassOfDevice(device, c.classOfDevice);
        uint32_t cached = 0;
        ASSERT_TRUE(device->getCachedClassOfDevice(&cached));
        EXPECT_EQ(cached, c.classOfDevice);
        EXPECT_EQ(device->getDeviceType(), c.type);
        EXPECT_EQ(device->getDefaultName(), c.name);
    }
}

TEST(DeviceManagerClassOfDevice, InvalidClassesAreRefused) {
    for (uint32_t classOfDevice : {0u, cod(31, 0), cod(7, 6), cod(9, 1), cod(0, 3)}) {
        SCOPED_TRACE(classOfDevice);
        Device* device = dm()->getDevice(freshAddress(), true);
        dm()->setClassOfDevice(device, classOfDevice);
        EXPECT_FALSE(device->getCachedClassOfDevice(nullptr));
        EXPECT_EQ(device->getDeviceType(), 0u);
        EXPECT_EQ(device->getDefaultName(), "");
    }
}

TEST(DeviceManagerClassOfDevice, CarKitNamesAreCarStereos) {
    struct Case {
        const char* name;
        bool carStereo;
    };
    const Case cases[] = {{"Car Kit", true},         {"Car Kit 2", false},    {"FLEXSMART X7", true},
                          {"BTC450", true},          {"Land Rover", true},    {"Land Rover Defender", false},
                          {"My FLEXSMART X", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device* device = dm()->getDevice(freshAddress(), true);
        device->setName(c.name, ZB_Time{1, 0});
        EXPECT_EQ(dm()->isCarStereoOverride(device), c.carStereo ? 22u : 0u);
        dm()->setClassOfDevice(device, cod(2, 3));
        EXPECT_EQ(device->getDeviceType(), c.carStereo ? 22u : 12u);
        EXPECT_EQ(device->getDefaultName(), c.carStereo ? "Misc" : "Mobile Phone");
    }
}

// The defaults database of the tests (built from the pairing module's
// fixture) lists vendor 0x1234 as a car stereo, and has a rule for every
// other Device ID that is none.
TEST(DeviceManagerClassOfDevice, ACarStereoByItsDefaultsEntry) {
    ::setenv(DeviceDatabase::kPathVariable, KELP_PINCODE_DEFAULTS_FIXTURE, 1);
    Device* device = dm()->getDevice(freshAddress(), true);
    device->setDeviceId(2, 0x1234, 7, 1);
    EXPECT_EQ(dm()->isCarStereoOverride(device), 0u) << "not looked up yet";
    // Every change looks the device up again.
    dm()->deviceChanged(device);
    EXPECT_EQ(dm()->isCarStereoOverride(device), 22u);
    EXPECT_EQ(dm()->getDeviceType(cod(1, 3), device), 22u);
    device->setDeviceId(2, 0x4321, 7, 1);
    dm()->deviceChanged(device);
    EXPECT_EQ(dm()->isCarStereoOverride(device), 0u) << "a new lookup replaces the entry";
    ::unsetenv(DeviceDatabase::kPathVariable);
}

TEST(DeviceManagerClassOfDevice, TheSameClassTwiceChangesOnce) {
    CountingListener listener;
    dm()->addListener(&listener);
    Device* device = dm()->getDevice(freshAddress(), true);
    dm()->setClassOfDevice(device, cod(4, 1));
    dm()->setClassOfDevice(device, cod(4, 1));
    EXPECT_EQ(listener.changesOf(device), 1u);
    dm()->setClassOfDevice(device, cod(4, 6));
    EXPECT_EQ(listener.changesOf(device), 2u);
    dm()->removeListener(&listener);
}

TEST(DeviceManagerClassOfDevice, TypeNames) {
    EXPECT_STREQ(DeviceTypeName(0), "BT_DEVICE_TYPE_GENERIC");
    EXPECT_STREQ(DeviceTypeName(22), "BT_DEVICE_TYPE_CAR_STEREO");
    EXPECT_STREQ(DeviceTypeName(46), "BT_DEVICE_TYPE_GLASSES");
    EXPECT_STREQ(DeviceTypeName(47), "Unknown");
}

// ---- Inquiry results ----------------------------------------------------------------------

std::vector<uint8_t> eirWithName(uint8_t type, const std::string& name) {
    std::vector<uint8_t> eir(kEirDataLength, 0);
    eir[0] = uint8_t(name.size() + 1);
    eir[1] = type;
    std::memcpy(eir.data() + 2, name.data(), name.size());
    return eir;
}

TEST(DeviceManagerInquiry, NamesClassAndEirOfAResult) {
    ServiceEvents events;
    const BdAddr address = freshAddress();
    auto shortened = eirWithName(0x08, "Hea");
    InquiryResult result{address, cod(4, 1), -40, shortened.data()};
    bool eirChanged = true, complete = true;
    Device* device = dm()->deviceFromInquiryResult(result, ZB_Time{5, 0}, &eirChanged, &complete);
    ASSERT_EQ(device, dm()->getDevice(address, false));
    EXPECT_TRUE(eirChanged);
    EXPECT_FALSE(complete);
    EXPECT_EQ(device->getDefaultName(), "Hea") << "a shortened name is the default name";
    EXPECT_EQ(device->getName(), "");
    {
        tessel::testing::FileMark log(tessel::log::logFilePath());
        device->statedump();
        EXPECT_TRUE(log.has("statedump:    RSSI: -40")) << log.text();
    }
    EXPECT_EQ(device->getLastInquiryTime().seconds, 5u);
    EXPECT_EQ(device->getDeviceType(), 16u);
    EXPECT_EQ(events.namesOf(device), 0u);

    auto full = eirWithName(0x09, "Headset One");
    result.eir = full.data();
    device = dm()->deviceFromInquiryResult(result, ZB_Time{6, 0}, &eirChanged, &complete);
    EXPECT_TRUE(eirChanged);
    EXPECT_TRUE(complete);
    EXPECT_EQ(device->getName(), "Headset One");
    EXPECT_EQ(events.namesOf(device), 1u);

    // The same complete name again: nothing is sent, the EIR data are the same.
    device = dm()->deviceFromInquiryResult(result, ZB_Time{7, 0}, &eirChanged, &complete);
    EXPECT_FALSE(eirChanged);
    EXPECT_TRUE(complete);
    EXPECT_EQ(events.namesOf(device), 1u);

    // No EIR data, or data whose first byte is 0, leaves names and EIR alone.
    std::vector<uint8_t> empty(kEirDataLength, 0);
    for (const uint8_t* eir : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(empty.data())}) {
        result.eir = eir;
        device = dm()->deviceFromInquiryResult(result, ZB_Time{8, 0}, &eirChanged, &complete);
        EXPECT_FALSE(eirChanged);
        EXPECT_FALSE(complete);
        EXPECT_EQ(device->getName(), "Headset One");
    }
}

// ---- Listeners ----------------------------------------------------------------------------

TEST(DeviceManagerListeners, ChangesReachEveryListenerUntilItLeaves) {
    CountingListener a, b;
    dm()->addListener(&a);
    dm()->addListener(&a); // no duplicates
    dm()->addListener(&b);
    Device* device = dm()->getDevice(freshAddress(), true);
    dm()->deviceChanged(device);
    dm()->phonebookSyncPermissionChanged(device);
    EXPECT_EQ(a.changesOf(device), 1u);
    EXPECT_EQ(b.changesOf(device), 1u);
    EXPECT_EQ(a.phonebook.size(), 1u);
    dm()->removeListener(&b);
    device->setName("Renamed", ZB_Time{1, 0}); // a name change is a device change
    EXPECT_EQ(a.changesOf(device), 2u);
    EXPECT_EQ(b.changesOf(device), 1u);
    dm()->removeListener(&a);
    dm()->deviceChanged(device);
    EXPECT_EQ(a.changesOf(device), 2u);
}

// A listener may leave from its own call without the list's lock deadlocking.
TEST(DeviceManagerListeners, AListenerMayRemoveItselfWhileCalled) {
    struct Leaving : DeviceEventListener {
        int calls = 0;
        void deviceChanged(Device*) override {
            ++calls;
            DeviceManager::instance()->removeListener(this);
        }
        void phonebookSyncPermissionChanged(Device*) override {}
    } leaving;
    dm()->addListener(&leaving);
    Device* device = dm()->getDevice(freshAddress(), true);
    dm()->deviceChanged(device);
    dm()->deviceChanged(device);
    EXPECT_EQ(leaving.calls, 1);
}

// ---- Power, pairing and connection events ------------------------------------------------

TEST(DeviceManagerEvents, PowerMarksFullSdpExceptOnTheMakersDevices) {
    Device* plain = dm()->getDevice(freshAddress(), true);
    Device* bySig = dm()->getDevice(freshAddress(), true);
    Device* byUsb = dm()->getDevice(freshAddress(), true);
    Device* otherSource = dm()->getDevice(freshAddress(), true);
    bySig->setDeviceId(1, 76, 0x2002, 1);
    byUsb->setDeviceId(2, 1452, 0x0001, 1);
    otherSource->setDeviceId(2, 76, 0x2002, 1);
    dm()->powerEvent(kPowerEventPowerStateChanged, kPowerStateOn);
    EXPECT_EQ(plain->fullSdpRequired, 1);
    EXPECT_EQ(otherSource->fullSdpRequired, 1);
    EXPECT_EQ(bySig->fullSdpRequired, 0);
    EXPECT_EQ(byUsb->fullSdpRequired, 0);
    bySig->fullSdpRequired = 1;
    dm()->powerEvent(kPowerEventPowerStateChanged, kPowerStateOff);
    EXPECT_EQ(plain->fullSdpRequired, 0);
    EXPECT_EQ(otherSource->fullSdpRequired, 0);
    EXPECT_EQ(bySig->fullSdpRequired, 1) << "the maker's devices are left alone";
    dm()->powerEvent(2, kPowerStateOn); // not a power state change
    EXPECT_EQ(plain->fullSdpRequired, 0);
}

TEST(DeviceManagerEvents, AnUnpairedDisconnectedDeviceIsReset) {
    Device* device = dm()->getDevice(freshAddress(), true);
    device->setName("Speaker", ZB_Time{1, 0});
    SecurityManager::instance()->setExtraPaired(device->getAddress().data(), true);
    upper().setConnected(device, true);
    dm()->deviceConnected(device, 5);
    EXPECT_EQ(device->getLastSeenLocalTime(), 0u) << "a failed connection is no sighting";
    dm()->deviceConnected(device, 0);
    EXPECT_NE(device->getLastSeenLocalTime(), 0u);

    // Unpaired while connected: kept until the link goes.
    SecurityManager::instance()->setExtraPaired(device->getAddress().data(), false);
    dm()->deviceUnpaired(device);
    EXPECT_EQ(device->getName(), "Speaker");
    upper().setConnected(device, false);
    dm()->deviceDisconnected(device, 0, 0);
    EXPECT_EQ(device->getName(), "") << "reset once unpaired and fully disconnected";

    // Paired and disconnected: kept, its presence time refreshed.
    Device* paired = dm()->getDevice(freshAddress(), true);
    paired->setName("Car", ZB_Time{1, 0});
    SecurityManager::instance()->setExtraPaired(paired->getAddress().data(), true);
    dm()->deviceDisconnected(paired, 4, 0);
    EXPECT_EQ(paired->getLastSeenLocalTime(), 0u) << "only a clean disconnection refreshes the presence time";
    dm()->deviceDisconnected(paired, 0, 0);
    EXPECT_EQ(paired->getName(), "Car");
    EXPECT_NE(paired->getLastSeenLocalTime(), 0u);
    // Unpaired while not connected: reset at once.
    SecurityManager::instance()->setExtraPaired(paired->getAddress().data(), false);
    dm()->deviceUnpaired(paired);
    EXPECT_EQ(paired->getName(), "");
}

TEST(DeviceManagerEvents, CountsOfTheMakersAudioDevices) {
    const int paired = dm()->countPairedCorvexAudio();
    const int connected = dm()->countConnectedCorvexAudio();
    Device* a = dm()->getDevice(freshAddress(), true);
    Device* b = dm()->getDevice(freshAddress(), true);
    Device* c = dm()->getDevice(freshAddress(), true);
    for (Device* d : {a, b, c}) SecurityManager::instance()->setExtraPaired(d->getAddress().data(), d != c);
    for (Device* d : {a, b, c}) d->setSupportedFeatures(1u << kDeviceFeatureMakerAccessory);
    upper().setConnected(b, true);
    upper().setConnected(c, true);
    EXPECT_EQ(dm()->countPairedCorvexAudio(), paired + 2);
    EXPECT_EQ(dm()->countConnectedCorvexAudio(), connected + 1);
    upper().setConnected(b, false);
    upper().setConnected(c, false);
}

// ---- The first unlock since boot ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

TEST(FirstUnlockGate, BeforeTheFirstUnlockTheLoadWaitsForIt) {
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    FirstUnlockGate gate(50);
    std::atomic<int> loads{0};
    std::atomic<Clock::time_point::rep> loadedAt{0};
    gate.start([&] {
        loadedAt = Clock::now().time_since_epoch().count();
        ++loads;
    });
    // Nothing is scheduled while locked: the root queue drains without a load.
    GetRootQueue()->sync([] {});
    EXPECT_EQ(loads, 0);
    const auto unlockedAt = Clock::now();
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return loads == 1; }));
    EXPECT_GE(Clock::time_point(Clock::duration(loadedAt.load())) - unlockedAt, std::chrono::milliseconds(50));
    // Later unlocks of the boot load nothing more.
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateLocked));
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    gate.start([&] { ++loads; });
    GetRootQueue()->sync([] {});
    EXPECT_EQ(loads, 1);
}

TEST(FirstUnlockGate, AfterTheFirstUnlockTheLoadIsScheduledAtOnce) {
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateLocked));
    FirstUnlockGate gate(20);
    std::atomic<int> loads{0};
    gate.start([&] { ++loads; });
    EXPECT_TRUE(tessel::testing::waitFor([&] { return loads == 1; }));
}

// The whole road: the manager starts before the unlock; 2000 ms after it the
// settings may be read, and every device is announced with a name change.
// In a process of its own: the manager's gate opens once per process.
TEST(DeviceManagerFirstUnlock, SettingsOpenTwoSecondsAfterTheFirstUnlock) {
    kelp::testing::inFreshProcess([] {
        ASSERT_TRUE(tessel::lockvault::simulateBoot());
        ServiceEvents events;
        CountingListener listener;
        dm()->addListener(&listener);
        Device* known = dm()->getDevice(freshAddress(), true);
        dm()->initialize();
        GetRootQueue()->sync([] {});
        EXPECT_FALSE(dm()->arePrefsAvailable());
        EXPECT_FALSE(GetDeviceHooks().arePrefsAvailable()) << "a device may not read or write its settings yet";
        const auto unlockedAt = Clock::now();
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        ASSERT_TRUE(tessel::testing::waitFor([] { return DeviceManager::instance()->arePrefsAvailable(); },
                                             std::chrono::seconds(30)));
        EXPECT_GE(Clock::now() - unlockedAt, std::chrono::milliseconds(DeviceManager::kSettingsLoadDelayMs));
        GetRootQueue()->sync([] {}); // the rest of the reload
        EXPECT_TRUE(GetDeviceHooks().arePrefsAvailable()) << "devices ask the manager's gate";
        EXPECT_EQ(events.namesOf(known), 1u);
        EXPECT_EQ(listener.changesOf(known), 1u);
        dm()->removeListener(&listener);
    });
}

} // namespace
} // namespace kelp
