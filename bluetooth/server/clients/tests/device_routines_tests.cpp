// The remote-device and service calls of the session interface: classic
// and LE-only handles, the unavailable values, names and their buffers,
// phonebook bits and groups, the reserved handles of the service calls, and
// the discovery calls whose manager is not here yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/pairing/pairing.h"

namespace kelp {
namespace {

class DeviceRoutinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        const std::string name = "com.test.devices-" + std::to_string(++counter);
        ASSERT_EQ(BTSessionAttach(name.c_str(), &session), BT_SUCCESS);
        const BTDeviceAddress address{{0x00, 0x1B, 0xDC, 0x07, 0x32, 0xE0}};
        ASSERT_EQ(BTDeviceFromAddress(session, &address, &classic), BT_SUCCESS);
        le = NewLeDeviceHandle(session, LePeerId{0xD1, 0x02});
        ASSERT_NE(le, 0u);
        unknown = classic + 0x200;
    }
    void TearDown() override { BTSessionDetach(&session); }

    BTSession session = 0;
    BTDevice classic = 0, le = 0, unknown = 0;
};

TEST_F(DeviceRoutinesTest, ClassNamesAndServicesOfClassicAndLeOnlyDevices) {
    struct Case {
        const char* what;
        std::function<BTResult(uint32_t*)> call;
        BTResult result;
        uint32_t value;
    };
    const std::vector<Case> cases = {
        {"LE-only class", [&](uint32_t* v) { return BTDeviceGetDeviceClass(le, v); }, BT_SUCCESS, 0x30},
        {"LE-only supported services", [&](uint32_t* v) { return BTDeviceGetSupportedServices(le, v); }, BT_SUCCESS,
         0x8000},
        {"LE-only connected services, no link", [&](uint32_t* v) { return BTDeviceGetConnectedServices(le, v); },
         BT_SUCCESS, 0},
        {"LE-only cached class", [&](uint32_t* v) { return BTDeviceGetClassOfDevice(le, v); }, BT_ERROR_INVALID_HANDLE,
         99},
        {"classic cached class: none cached", [&](uint32_t* v) { return BTDeviceGetClassOfDevice(classic, v); },
         BT_ERROR_NOT_AVAILABLE, 99},
        {"classic supported services", [&](uint32_t* v) { return BTDeviceGetSupportedServices(classic, v); },
         BT_SUCCESS, 0},
        {"unknown class", [&](uint32_t* v) { return BTDeviceGetDeviceClass(unknown, v); }, BT_ERROR_INVALID_HANDLE, 99},
        {"LE-only pairing: none paired", [&](uint32_t* v) { return BTDeviceIsPaired(le, v); }, BT_SUCCESS, 0},
        {"unknown pairing", [&](uint32_t* v) { return BTDeviceIsPaired(unknown, v); }, BT_ERROR_INVALID_HANDLE, 99},
        {"classic pairing: no key", [&](uint32_t* v) { return BTDeviceIsPaired(classic, v); }, BT_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t value = 99;
        EXPECT_EQ(c.call(&value), c.result);
        EXPECT_EQ(value, c.value);
    }

    // A classic device is paired when the security manager says so.
    const uint8_t classicAddress[6] = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0xE0};
    SecurityManager::instance()->setExtraPaired(classicAddress, true);
    uint32_t paired = 0;
    EXPECT_EQ(BTDeviceIsPaired(classic, &paired), BT_SUCCESS);
    EXPECT_EQ(paired, BT_FLAG_YES);
    SecurityManager::instance()->setExtraPaired(classicAddress, false);

    char text[32] = "unchanged";
    EXPECT_EQ(BTDeviceGetDefaultName(le, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Peripheral");
    EXPECT_EQ(BTDeviceGetDefaultName(le, text, 10), BT_ERROR_BUFFER_TOO_SMALL) << "the name and its zero need 11";
    std::strcpy(text, "unchanged");
    EXPECT_EQ(BTDeviceGetDefaultName(classic, text, sizeof text), BT_ERROR_NOT_AVAILABLE);
    EXPECT_STREQ(text, "unchanged");

    // An empty name writes an empty text and answers 408.
    EXPECT_EQ(BTDeviceGetName(classic, text, sizeof text), BT_ERROR_NOT_AVAILABLE);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(BTDeviceSetUserName(unknown, "Car"), BT_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(BTDeviceSetUserName(classic, "Car"), BT_SUCCESS);
    EXPECT_EQ(BTDeviceGetName(classic, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Car");
    std::strcpy(text, "unchanged");
    EXPECT_EQ(BTDeviceGetName(classic, text, 3), BT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(text, "unchanged") << "never truncated";
}

// The calls that name a classic device refuse the handle of an LE-only
// one as no device of theirs.
TEST_F(DeviceRoutinesTest, ClassicOnlyCallsRefuseAnLeOnlyHandle) {
    uint32_t value = 99;
    uint8_t buffer[8];
    const std::vector<std::pair<const char*, std::function<BTResult()>>> calls = {
        {"phone-book bits", [&] { return BTDeviceGetPhonebookSyncSettings(le, &value); }},
        {"set phone-book bits", [&] { return BTDeviceSetPhonebookSyncSettings(le, 2); }},
        {"reserved flag", [&] { return BTDeviceGetReservedFlag(le, &value); }},
        {"reserved value", [&] { return BTDeviceGetReservedValue(le, &value); }},
        {"connected", [&] { return BTDeviceIsConnected(le, &value); }},
        {"connect", [&] { return BTDeviceConnectServices(le, 0x10); }},
        {"disconnect", [&] { return BTDeviceDisconnect(le, 0x10); }},
        {"disconnect the link", [&] { return BTDeviceDisconnectPhysicalLink(le); }},
        {"clear the state value", [&] { return BTDeviceSetServiceValue(le, 0); }},
        {"SDP key", [&] { return BTDeviceWriteData(le, "key", 3, &value); }},
        {"SDP values", [&] { return BTDeviceWriteDataWithReply(le, "key", 3, buffer, sizeof buffer); }},
        {"Device ID", [&] { return BTDeviceGetDeviceId(le, &value, &value, &value, &value); }},
        {"HID low security", [&] { return BTDeviceForwardSetting(le, 1, 1); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), BT_ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(value, 99u);
}

// With the device model's names installed, a classic device's name calls
// answer its names and a user name goes to it; an address it keeps no
// device for falls back to the session's record.
TEST_F(DeviceRoutinesTest, ClassicNamesComeFromTheDeviceModel) {
    struct Names : ClassicDeviceServer {
        bool known = true;
        std::string name = "TesselHeadset", defaultName = "Headset", userName;
        bool serverGetName(const BTDeviceAddress&, std::string* out) override {
            if (known) *out = userName.empty() ? name : userName;
            return known;
        }
        bool serverGetDefaultName(const BTDeviceAddress&, std::string* out) override {
            if (known) *out = defaultName;
            return known;
        }
        bool serverSetUserName(const BTDeviceAddress&, const std::string& n) override {
            if (known) userName = n;
            return known;
        }
    } names;
    SetClassicDeviceServer(&names);
    char text[32] = {};
    EXPECT_EQ(BTDeviceGetName(classic, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "TesselHeadset");
    EXPECT_EQ(BTDeviceGetDefaultName(classic, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Headset");
    ASSERT_EQ(BTDeviceSetUserName(classic, "Car"), BT_SUCCESS);
    EXPECT_EQ(names.userName, "Car");
    EXPECT_EQ(BTDeviceGetName(classic, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Car");
    EXPECT_EQ(BTDeviceGetName(le, text, sizeof text), BT_ERROR_NOT_AVAILABLE) << "an LE-only device has its LE name";
    EXPECT_EQ(BTDeviceGetName(unknown, text, sizeof text), BT_ERROR_INVALID_HANDLE);

    names.known = false;
    EXPECT_EQ(BTDeviceGetName(classic, text, sizeof text), BT_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(BTDeviceGetDefaultName(classic, text, sizeof text), BT_ERROR_NOT_AVAILABLE);
    SetClassicDeviceServer(nullptr);
}

TEST_F(DeviceRoutinesTest, PhonebookBitsAndGroups) {
    uint32_t bits = 0;
    ASSERT_EQ(BTDeviceSetPhonebookSyncSettings(classic, 0x1F), BT_SUCCESS);
    ASSERT_EQ(BTDeviceGetPhonebookSyncSettings(classic, &bits), BT_SUCCESS);
    EXPECT_EQ(bits, 0x1Eu) << "bit 0 (supported) is not the client's to set";
    ASSERT_EQ(BTDeviceSetPhonebookSyncSettings(classic, 0x10), BT_SUCCESS);
    ASSERT_EQ(BTDeviceGetPhonebookSyncSettings(classic, &bits), BT_SUCCESS);
    EXPECT_EQ(bits, 0x10u) << "the permission without favourites";
    EXPECT_EQ(BTDeviceSetPhonebookSyncSettings(unknown, 2), BT_ERROR_INVALID_HANDLE);

    ASSERT_EQ(BTDeviceSetSyncSettings(classic, 5, 1), BT_SUCCESS);
    ASSERT_EQ(BTDeviceSetSyncSettings(classic, 9, 0), BT_SUCCESS);
    ASSERT_EQ(BTDeviceSetSyncSettings(classic, 5, 1), BT_SUCCESS);
    uint32_t groups[4] = {};
    size_t count = 0;
    ASSERT_EQ(BTDeviceGetSyncSettings(classic, groups, &count, sizeof groups), BT_SUCCESS);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(groups[0], 5u);
    EXPECT_EQ(groups[1], 0xFFFFFFFEu) << "a zero flag appends -2 whatever the group";
    EXPECT_EQ(groups[2], 5u);
    ASSERT_EQ(BTDeviceGetSyncSettings(classic, groups, &count, 7), BT_SUCCESS);
    EXPECT_EQ(count, 1u) << "as many as the reply array holds";
}

// With the device model installed, a classic device's phone-book groups,
// its announced features and its low-security status are the device's own;
// an LE-only handle names no classic device.
TEST_F(DeviceRoutinesTest, GroupsFeaturesAndLowSecurityAreTheDeviceModels) {
    struct Model : ClassicDeviceServer {
        std::vector<int32_t> groups = {3};
        uint32_t lowSecurity = 0x21;
        bool serverGetName(const BTDeviceAddress&, std::string*) override { return false; }
        bool serverGetDefaultName(const BTDeviceAddress&, std::string*) override { return false; }
        bool serverSetUserName(const BTDeviceAddress&, const std::string&) override { return false; }
        bool serverGetPhonebookSyncGroups(const BTDeviceAddress&, std::vector<int32_t>* out) override {
            *out = groups;
            return true;
        }
        bool serverAddPhonebookSyncGroup(const BTDeviceAddress&, int32_t group) override {
            groups.push_back(group);
            return true;
        }
        bool serverIsFeatureSupported(const BTDeviceAddress&, int index, bool* supported) override {
            *supported = index == 12;
            return true;
        }
        bool serverGetLowSecurityStatus(const BTDeviceAddress&, uint32_t* status) override {
            *status = lowSecurity;
            return true;
        }
    } model;
    SetClassicDeviceServer(&model);

    ASSERT_EQ(BTDeviceSetSyncSettings(classic, 5, 1), BT_SUCCESS);
    ASSERT_EQ(BTDeviceSetSyncSettings(classic, 9, 0), BT_SUCCESS);
    EXPECT_EQ(model.groups, (std::vector<int32_t>{3, 5, -2}));
    uint32_t groups[4] = {};
    size_t count = 0;
    ASSERT_EQ(BTDeviceGetSyncSettings(classic, groups, &count, sizeof groups), BT_SUCCESS);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(groups[0], 3u);
    EXPECT_EQ(groups[2], 0xFFFFFFFEu);

    struct Case {
        const char* what;
        std::function<BTResult(BTDevice, uint32_t*)> call;
        uint32_t classicValue;
    };
    const Case cases[] = {
        {"feature 12", [](BTDevice d, uint32_t* v) { return BTDeviceSupportsFeature12(d, v); }, BT_FLAG_YES},
        {"feature 22", [](BTDevice d, uint32_t* v) { return BTDeviceSupportsFeature22(d, v); }, 0},
        {"low security", [](BTDevice d, uint32_t* v) { return BTDeviceGetLowSecurityStatus(d, v); }, 0x21},
        {"groups", [](BTDevice d, uint32_t* v) { return BTDeviceGetSyncSettings(d, v, nullptr, 4); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t value = 99;
        EXPECT_EQ(c.call(classic, &value), BT_SUCCESS);
        EXPECT_EQ(value, c.classicValue);
        value = 99;
        EXPECT_EQ(c.call(le, &value), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(c.call(unknown, &value), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(value, 99u);
    }
    EXPECT_EQ(BTDeviceSetSyncSettings(le, 5, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(model.groups.size(), 3u);
    SetClassicDeviceServer(nullptr);
}

// An LE device's address text is the LE device manager's address of it.
TEST_F(DeviceRoutinesTest, AnLeDevicesAddressTextIsItsLeAddress) {
    const uint64_t address = 0x0000A1B2C3D4E5F6ull; // public
    const LeDeviceUuid uuid = LeDeviceManager::instance()->trackAddress(address, true, false);
    ASSERT_NE(uuid, LeDeviceUuid{});
    const BTDevice device = NewLeDeviceHandle(session, uuid);
    ASSERT_NE(device, 0u);
    char text[32] = "unchanged";
    ASSERT_EQ(BTDeviceGetAddressString(device, text, sizeof text), BT_SUCCESS);
    EXPECT_STREQ(text, "Public A1:B2:C3:D4:E5:F6");
    std::strcpy(text, "unchanged");
    EXPECT_EQ(BTDeviceGetAddressString(device, text, 24), BT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(text, "unchanged");
}

TEST_F(DeviceRoutinesTest, AddressesIdentityRecordsAndSdpValues) {
    // An identifier the LE device manager has no public address for.
    BTDevice none = 0;
    const uint8_t identifier[16] = {0xD1, 0x02};
    EXPECT_EQ(BTDeviceFromIdentifier(session, identifier, &none), BT_ERROR_NO_SUCH_DEVICE);
    EXPECT_EQ(none, 0u);

    BTDeviceAddress parsed{};
    EXPECT_EQ(BTDeviceAddressFromString("00:1B:DC:07:32", &parsed), BT_ERROR_NO_SUCH_DEVICE);
    EXPECT_EQ(BTDeviceAddressFromString("00:1B:DC:07:32:E0:11", &parsed), BT_ERROR_NO_SUCH_DEVICE);
    ASSERT_EQ(BTDeviceAddressFromString("00:1B:DC:07:32:E0", &parsed), BT_SUCCESS);
    char text[18];
    EXPECT_EQ(BTDeviceAddressToString(&parsed, text, 17), BT_ERROR_BUFFER_TOO_SMALL);
    ASSERT_EQ(BTDeviceAddressToString(&parsed, text, 18), BT_SUCCESS);
    EXPECT_STREQ(text, "00:1B:DC:07:32:E0");

    uint32_t a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(BTDeviceGetDeviceId(classic, &a, &b, &c, &d), BT_ERROR_BAD_ARGUMENT) << "never set";
    EXPECT_EQ(BTDeviceGetDeviceId(classic, &a, nullptr, &c, &d), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTDeviceGetDeviceId(unknown, nullptr, nullptr, nullptr, nullptr), BT_ERROR_INVALID_HANDLE);

    uint32_t found = 7;
    EXPECT_EQ(BTDeviceWriteData(classic, "key", 3, &found), BT_SUCCESS);
    EXPECT_EQ(found, 0u) << "no SDP key";
    uint8_t values[16];
    EXPECT_EQ(BTDeviceWriteDataWithReply(classic, "key", 3, values, sizeof values), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTDeviceWriteDataWithReply(unknown, "key", 3, values, sizeof values), BT_ERROR_INVALID_HANDLE);

    EXPECT_EQ(BTDeviceSetServiceValue(unknown, 77), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTDeviceForwardSetting(unknown, 1, 1), BT_ERROR_INVALID_HANDLE);
}

// With the device model and the service manager installed: the state
// value is cleared on the device, a value query is the services' answer
// (with no device for the reserved handles), and the HID override reaches
// the HID host with its flag and value.
TEST_F(DeviceRoutinesTest, StateValueServiceValueAndHidOverrideReachTheirManagers) {
    const BTDeviceAddress address{{0x00, 0x1B, 0xDC, 0x07, 0x32, 0xE0}};
    struct Model : ClassicDeviceServer {
        std::vector<uint32_t> stateValues;
        bool serverGetName(const BTDeviceAddress&, std::string*) override { return false; }
        bool serverGetDefaultName(const BTDeviceAddress&, std::string*) override { return false; }
        bool serverSetUserName(const BTDeviceAddress&, const std::string&) override { return false; }
        bool serverSetStateValue(const BTDeviceAddress&, uint32_t value) override {
            stateValues.push_back(value);
            return true;
        }
    } model;
    struct Services : DeviceServiceServer {
        struct Query {
            bool named;
            uint32_t mask;
            std::string key;
        };
        std::vector<Query> queries;
        std::vector<std::pair<uint32_t, uint8_t>> overrides;
        BTResult serverConnectServices(const BTDeviceAddress&, uint32_t) override { return BT_SUCCESS; }
        BTResult serverDisconnectServices(const BTDeviceAddress&, uint32_t) override { return BT_SUCCESS; }
        BTResult serverForceDisconnect(const BTDeviceAddress&) override { return BT_SUCCESS; }
        uint32_t serverGetConnectedServices(const BTDeviceAddress&) override { return 0; }
        uint32_t serverGetSupportedServices(const BTDeviceAddress&) override { return 0; }
        bool serverIsDeviceConnected(const BTDeviceAddress&) override { return false; }
        BTResult serverAddServiceCallbacks(BTSession, BTClientAddress, uint32_t, BTClientAddress) override {
            return BT_SUCCESS;
        }
        BTResult serverRemoveServiceCallbacks(BTSession, BTClientAddress) override { return BT_SUCCESS; }
        BTResult serverGetServiceValue(const BTDeviceAddress* device, uint32_t mask, const std::string& key,
                                       char* text, size_t capacity) override {
            queries.push_back({device != nullptr, mask, key});
            if (mask != 0x200) return BT_ERROR_BAD_ARGUMENT; // no such service
            std::snprintf(text, capacity, "BT_VALUE_MAP_ENABLED");
            return BT_SUCCESS;
        }
        BTResult serverSetHidLowSecurityOverride(const BTDeviceAddress& device, uint32_t flag,
                                                 uint8_t value) override {
            EXPECT_EQ(std::memcmp(device.bytes, address.bytes, 6), 0);
            overrides.emplace_back(flag, value);
            return BT_SUCCESS;
        }
        BTDeviceAddress address{};
    } services;
    services.address = address;
    SetClassicDeviceServer(&model);
    SetDeviceServiceServer(&services);

    EXPECT_EQ(BTDeviceSetServiceValue(classic, 77), BT_SUCCESS);
    EXPECT_EQ(model.stateValues, (std::vector<uint32_t>{0})) << "cleared, whatever value is sent";
    EXPECT_EQ(BTDeviceSetServiceValue(le, 77), BT_ERROR_INVALID_HANDLE);

    char out[32] = "stale";
    EXPECT_EQ(BTServiceCallById(classic, 0x200, "BT_KEY_MAP_ENABLED", out, sizeof out), BT_SUCCESS);
    EXPECT_STREQ(out, "BT_VALUE_MAP_ENABLED");
    EXPECT_EQ(BTServiceCallById(BTDevice(0xFFFF0001), 0x4, "key", out, sizeof out), BT_ERROR_BAD_ARGUMENT);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(services.queries.size(), 2u);
    EXPECT_TRUE(services.queries[0].named);
    EXPECT_EQ(services.queries[0].key, "BT_KEY_MAP_ENABLED");
    EXPECT_FALSE(services.queries[1].named) << "a reserved handle names no device";
    EXPECT_EQ(services.queries[1].mask, 0x4u);

    EXPECT_EQ(BTDeviceForwardSetting(classic, 0x10002, 1), BT_SUCCESS);
    ASSERT_EQ(services.overrides.size(), 1u);
    EXPECT_EQ(services.overrides[0], (std::pair<uint32_t, uint8_t>{0x10002, 1}));
    EXPECT_EQ(BTDeviceForwardSetting(le, 1, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(services.overrides.size(), 1u);

    SetDeviceServiceServer(nullptr);
    SetClassicDeviceServer(nullptr);
}

TEST_F(DeviceRoutinesTest, TheReservedHandlesReachTheServicesWithoutADevice) {
    char out[16];
    for (BTDevice reserved : {BTDevice(0xFFFF0001), BTDevice(0xFFFF0002)}) {
        SCOPED_TRACE(reserved);
        EXPECT_EQ(BTServiceNotifyByMask(reserved, 1, "key", "value"), BT_SUCCESS);
        EXPECT_EQ(BTServiceCallById(reserved, 1, "key", out, sizeof out), BT_ERROR_BAD_ARGUMENT)
            << "no service answered";
        EXPECT_EQ(BTServiceGetPortPath(reserved, 1, 0, out, sizeof out), BT_ERROR_BAD_ARGUMENT);
    }
    for (BTDevice other : {BTDevice(0xFFFF0000), unknown}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(BTServiceNotifyByMask(other, 1, "key", "value"), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(BTServiceCallById(other, 1, "key", out, sizeof out), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(BTServiceGetPortPathWithSandboxExtension(other, 1, 0, out, sizeof out), BT_ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(BTServiceNotifyByMask(classic, 1, "key", "value"), BT_SUCCESS);
}

// Work that needs the classic discovery or service manager, neither of
// which is here yet, answers that the stack is not ready, never a success;
// a handle of the wrong kind is still refused as such.
TEST_F(DeviceRoutinesTest, ClassicWorkWithoutItsManagerAnswersNotReady) {
    BTDiscoveryAgent discovery = 0;
    BTPairingAgent pairing = 0;
    ASSERT_EQ(BTDiscoveryAgentCreate(session, nullptr, 0, &discovery), BT_SUCCESS);
    ASSERT_EQ(BTPairingAgentCreate(session, nullptr, 0, &pairing), BT_SUCCESS);
    struct Case {
        const char* what;
        std::function<BTResult(uint64_t agent, BTDevice device)> call;
        uint64_t agent;
    };
    const Case cases[] = {
        {"classic scan", [](uint64_t a, BTDevice) { return BTDiscoveryAgentStartScan(a, 10, 0); }, discovery},
        {"scan for advertized data", [](uint64_t a, BTDevice) { return BTDiscoveryAgentStartScanForAdvertizedData(a); },
         discovery},
        {"disconnect the physical link", [](uint64_t, BTDevice d) { return BTDeviceDisconnectPhysicalLink(d); }, 0},
        {"clear the state value", [](uint64_t, BTDevice d) { return BTDeviceSetServiceValue(d, 77); }, 0},
        {"HID low-security override", [](uint64_t, BTDevice d) { return BTDeviceForwardSetting(d, 1, 1); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(c.agent, classic), BT_ERROR_STACK_NOT_READY) << c.what;
    EXPECT_EQ(BTPairingAgentStart(discovery), BT_ERROR_INVALID_HANDLE) << "not a pairing agent";
    EXPECT_EQ(BTDiscoveryAgentStartScan(pairing, 10, 0), BT_ERROR_INVALID_HANDLE) << "not a discovery agent";
    for (auto call : {BTPairingAgentReply, +[](BTPairingAgent a, BTDevice d, uint32_t) {
                          return BTPairingAgentDeletePairing(a, d);
                      }})
        EXPECT_EQ(call(pairing, unknown, 1), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTDeviceDisconnectPhysicalLink(unknown), BT_ERROR_INVALID_HANDLE);
    // Stopping what never started is no work left undone.
    EXPECT_EQ(BTDiscoveryAgentStopScan(discovery), BT_SUCCESS);
    EXPECT_EQ(BTPairingAgentStop(pairing), BT_SUCCESS);
    EXPECT_EQ(BTPairingAgentDestroy(&pairing), BT_SUCCESS);
    EXPECT_EQ(pairing, 0u);
    EXPECT_EQ(BTDiscoveryAgentDestroy(&discovery), BT_SUCCESS);
}

} // namespace
} // namespace kelp
