// The local-device calls of the session interface over a local-device
// server: the handle checks and what each call hands on, the module power
// values, the device lists' handles and limits, the capability query
// without a handle and the trace name's room.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// Runs the public session calls end to end against a fake server that records what reaches it and
// answers from plain fields a test sets beforehand. A call goes from the public function through
// its handle check to the fake, and the result comes back through the same layer, which may
// reshape it on the way. The fake is installed through a process-wide pointer, while handles come
// from the shared SessionManager, so validity follows real session lifetimes. The fixture installs
// the fake, attaches a session and fetches its local device in that order, then undoes this after
// each test. Tests compare returned codes and values, the exact sequence of recorded calls and, in
// the last one, the text of the log file.
class FakeServer : public LocalDeviceServer {
public:
    uint32_t modulePower = BT_MODULE_POWER_ON;
    // Written only by the overrides that push to it, in call order. An override that pushes
    // nothing leaves no trace here, so an empty list says something only about the recording ones.
    std::vector<std::string> calls;
    std::vector<BTDeviceAddress> paired, connected, connecting;
    bool hasPaired = false;
    // The answer of most overrides. Module power, the device lists and the service query don't
    // look at it, so changing it leaves those three as they were.
    BTResult status = BT_SUCCESS;
    bool serviceSupported = false;
    size_t stopCapacity = 0;

    uint64_t serverHandleForSession(BTSession session) override {
        // Creates a real handle tied to the session, which is why the handle stops being valid
        // once that session detaches.
        return SessionManager::instance()->createHandle(session, NewLocalDeviceObject(session));
    }
    // Asks the same manager that issued the handles, so a made-up or outlived handle is refused by
    // the real bookkeeping and not by a rule of the fake.
    bool serverIsValidHandle(uint64_t handle) override { return SessionManager::instance()->isValidHandle(handle); }
    BTResult serverAddCallbacks(BTLocalDevice, const BTLocalDeviceCallbacks&, BTClientAddress) override { return status; }
    BTResult serverRemoveCallbacks(BTLocalDevice, const BTLocalDeviceCallbacks&) override { return status; }
    BTResult serverSetPower(BTLocalDevice, bool on, bool force) override {
        // The forced suffix makes the third argument visible: an expected entry of plain "power
        // on" also checks that force came in as false.
        calls.push_back(std::string("power ") + (on ? "on" : "off") + (force ? " forced" : ""));
        return status;
    }
    BTResult serverGetModulePower(BTLocalDevice, uint32_t* value) override {
        *value = modulePower;
        // Succeeds whatever status holds, so an error seen by a caller must come from how the raw
        // value was translated.
        return BT_SUCCESS;
    }
    BTResult serverPowerDown(BTLocalDevice) override { return status; }
    BTResult serverReset(BTLocalDevice) override { return status; }
    BTResult serverGetAirplaneMode(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverGetAddress(BTLocalDevice, uint8_t address[6]) override {
        std::memset(address, 0xAB, 6);
        return status;
    }
    BTResult serverGetName(BTLocalDevice, char* text, size_t capacity) override {
        std::snprintf(text, capacity, "phone");
        return status;
    }
    BTResult serverSetDiscoverable(BTLocalDevice, bool) override { return status; }
    BTResult serverGetDiscoverable(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverSetConnectable(BTLocalDevice, bool) override { return status; }
    BTResult serverGetConnectable(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverSetBlacklistMode(BTLocalDevice, bool on) override {
        calls.push_back(std::string("blacklist ") + (on ? "on" : "off"));
        return status;
    }
    BTResult serverGetBlacklistMode(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverEnterDeviceUnderTestMode(BTLocalDevice) override { return status; }
    BTResult serverGetTestMode(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverStartLETxTest(BTLocalDevice, uint16_t, uint8_t, uint8_t) override { return status; }
    BTResult serverStartLERxTest(BTLocalDevice, uint16_t) override { return status; }
    BTResult serverStopLETest(BTLocalDevice) override { return status; }
    BTResult serverRegisterService(BTLocalDevice, const uint8_t*, size_t, const uint8_t*, size_t) override {
        return status;
    }
    BTResult serverUnregisterService(BTLocalDevice, const uint8_t*, size_t, const uint8_t*, size_t) override {
        calls.push_back("unregister service");
        return status;
    }
    BTResult serverSetAFHMap(BTLocalDevice, const uint8_t[10]) override {
        calls.push_back("set AFH map");
        return status;
    }
    BTResult serverReadAFHMap(BTLocalDevice, const BTDeviceAddress&) override { return status; }
    BTResult serverStartHCITraces(BTLocalDevice) override { return status; }
    BTResult serverStopHCITraces(BTLocalDevice, const char*, const char*, uint32_t, char*, size_t capacity) override {
        // Keeps the capacity as it arrives here, which lets a test compare it with the buffer size
        // the caller gave.
        stopCapacity = capacity;
        return status;
    }
    BTResult serverRegisterForPowerUpdates(BTLocalDevice, BTClientAddress, BTClientAddress) override { return status; }
    BTResult serverRegisterForPowerProfileStatistics(BTLocalDevice, BTClientAddress, BTClientAddress) override {
        return status;
    }
    BTResult serverUnregisterForPowerUpdates(BTLocalDevice) override { return status; }
    BTResult serverUnregisterForPowerProfileStatistics(BTLocalDevice) override { return status; }
    BTResult serverReadPowerConsumption(BTLocalDevice, uint32_t* value) override { return answer(value); }
    BTResult serverReadPowerProfileStatistics(BTLocalDevice, bool reset, BTPowerProfileStatistics*) override {
        calls.push_back(std::string("profile reset ") + (reset ? "yes" : "no"));
        return status;
    }
    BTResult serverReadEnhancedPowerProfileStatistics(BTLocalDevice, bool, BTEnhancedPowerProfileStatistics*) override {
        return status;
    }
    BTResult serverReadTransportSwitchStatistics(BTLocalDevice, bool, BTTransportSwitchStatistics*) override {
        return status;
    }
    BTResult serverReadDetailedPowerProfileStatistics(BTLocalDevice, bool reset,
                                                      BTDetailedPowerProfileStatistics*) override {
        calls.push_back(std::string("detailed reset ") + (reset ? "yes" : "no"));
        return status;
    }
    BTResult serverGetConnectedDeviceNames(BTLocalDevice, BTBlacklistName*, size_t* count, size_t) override {
        if (count) *count = 0;
        return status;
    }
    BTResult serverShowPowerPrompt(BTLocalDevice, const char* application) override {
        calls.push_back(std::string("prompt ") + application);
        return status;
    }
    BTResult serverIsPairing(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverHasPairedDevices(BTLocalDevice, uint32_t* flag) override {
        *flag = hasPaired ? 1 : 0;
        return status;
    }
    BTResult serverHasConnections(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverIsAdvertising(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverIsScanning(BTLocalDevice, uint32_t* flag) override { return answer(flag); }
    BTResult serverGetDevices(BTLocalDevice, DeviceList which, std::vector<BTDeviceAddress>* out) override {
        // A list kind other than Paired or Connected falls through to the connecting list.
        const auto& list = which == DeviceList::Paired ? paired : which == DeviceList::Connected ? connected : connecting;
        // Appends to the output and knows no capacity, so cutting the list to the caller's room
        // and turning addresses into handles both happen above the server.
        out->insert(out->end(), list.begin(), list.end());
        return BT_SUCCESS;
    }
    bool serverIsServiceSupported(uint32_t mask) override {
        // Recorded before answering, and the mask is the only argument, so the entry looks the
        // same whether the caller had a local device or passed handle 0.
        calls.push_back("service " + std::to_string(mask));
        return serviceSupported;
    }
    BTResult serverSetDelayedHostWake(uint16_t value) override {
        calls.push_back("delayed host wake " + std::to_string(value));
        return status;
    }

private:
    // Writes a plain 1 even when status is an error. Callers that expect BT_FLAG_YES therefore
    // check the conversion done between the server and the public call.
    BTResult answer(uint32_t* flag) {
        if (flag) *flag = 1;
        return status;
    }
};

// Addresses differ only in the last byte, so address(2) built twice names the same device and
// should lead to the same handle within a session.
BTDeviceAddress address(uint8_t last) { return BTDeviceAddress{{0x00, 0x1B, 0xDC, 0x07, 0x32, last}}; }

class LocalDeviceRoutinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake has to be in place before the default local device is asked for, because its
        // serverHandleForSession makes that handle.
        SetLocalDeviceServer(&server);
        // Static, so it counts across all tests of the process and each gets its own session name.
        // The log test relies on this to tell its lines from those of earlier tests in the same
        // file.
        static int counter = 0;
        name = "com.test.routines-" + std::to_string(++counter);
        ASSERT_EQ(BTSessionAttach(name.c_str(), &session), BT_SUCCESS);
        ASSERT_EQ(BTLocalDeviceGetDefault(session, &local), BT_SUCCESS);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed; session is still 0 if attaching
        // never succeeded, and there is then nothing to detach.
        if (session) BTSessionDetach(&session);
        // The fake is a member of the fixture and dies with it, so the global pointer must be
        // cleared here, after the detach that may still need a server.
        SetLocalDeviceServer(nullptr);
    }

    FakeServer server;
    std::string name;
    BTSession session = 0;
    BTLocalDevice local = 0;
};

TEST_F(LocalDeviceRoutinesTest, AnUnknownHandleIsRefusedBeforeTheServerHearsOfIt) {
    // Offset from a live handle, so it is non-zero and plausible. The test depends on no handle
    // having been issued 0x100 above the local device's.
    const BTLocalDevice unknown = local + 0x100;
    uint32_t value = 0;
    char text[32];
    BTDevice devices[4];
    size_t count = 0;
    // The lambdas capture the locals above by reference and run inside this test, so those buffers
    // outlive every call. To cover another function, add a row with a label and a call on the
    // unknown handle.
    const std::vector<std::pair<const char*, std::function<BTResult()>>> calls = {
        {"register power updates", [&] { return BTLocalDeviceRegisterForPowerUpdates(unknown, 1, 2); }},
        {"unregister power updates", [&] { return BTLocalDeviceUnregisterForPowerUpdates(unknown); }},
        {"power consumption", [&] { return BTLocalDeviceReadPowerConsumption(unknown, &value); }},
        {"profile statistics", [&] { return BTLocalDeviceReadPowerProfileStatistics(unknown, 0, nullptr); }},
        {"detailed statistics", [&] { return BTLocalDeviceReadDetailedPowerProfileStatistics(unknown, 0, nullptr); }},
        {"start traces", [&] { return BTStartHCITraces(unknown); }},
        {"stop traces", [&] { return BTStopHCITraces(unknown, "", "", text, sizeof text, 0); }},
        {"power prompt", [&] { return BTLocalDeviceShowPowerPrompt(unknown, "App"); }},
        {"set AFH map", [&] { return BTLocalDeviceSetAFHMap(unknown, reinterpret_cast<const uint8_t*>("0123456789")); }},
        {"read AFH map", [&] { return BTLocalDeviceReadAFHMap(unknown, 0, nullptr); }},
        {"paired devices", [&] { return BTLocalDeviceGetPairedDevices(unknown, devices, &count, 4); }},
        {"connected devices", [&] { return BTLocalDeviceGetConnectedDevices(unknown, devices, &count, 4); }},
        {"connecting devices", [&] { return BTLocalDeviceGetConnectionList(unknown, devices, &count, 4); }},
        {"has connections", [&] { return BTLocalDeviceGetConnectionState(unknown, &value); }},
        {"service supported", [&] { return BTLocalDeviceGetCapability(unknown, 8, &value); }},
        {"blacklisting", [&] { return BTLocalDeviceSetBlacklistMode(unknown, 1); }},
    };
    for (const auto& [what, call] : calls) {
        // Adds the row's label to a failure message, as all rows share one expectation. EXPECT
        // lets the remaining rows run after one fails.
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), BT_ERROR_INVALID_HANDLE);
    }
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(LocalDeviceRoutinesTest, ModulePowerValuesAndThePowerAskedFor) {
    // Starts at 7, which is neither expected result, so a value that was written can be told from
    // one left alone.
    uint32_t value = 7;
    server.modulePower = BT_MODULE_POWER_TRANSITIONING;
    ASSERT_EQ(BTLocalDeviceGetModulePower(local, 1, &value), BT_SUCCESS);
    // The transitioning state is handed out as this public value, not as the server's own number.
    EXPECT_EQ(value, 0xCAFEBABEu);
    server.modulePower = 5; // no module value of its own
    value = 7;
    EXPECT_EQ(BTLocalDeviceGetModulePower(local, 1, &value), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(value, 7u) << "left as it was";

    // Any non-zero power turns it on.
    EXPECT_EQ(BTLocalDeviceSetModulePower(local, 1, 1), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceSetModulePower(local, 1, 0), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceSetModulePower(local, 1, BT_MODULE_POWER_ON), BT_SUCCESS);
    // The three requests 1, 0 and BT_MODULE_POWER_ON arrive as on, off, on. The exact match also
    // shows that none was forced and that reading the power recorded nothing.
    EXPECT_EQ(server.calls, (std::vector<std::string>{"power on", "power off", "power on"}));
}

TEST_F(LocalDeviceRoutinesTest, DeviceListsHandOutTheSessionsHandlesUpToTheCapacity) {
    // Non-zero at first, so the 0 expected below must really have been written by the call.
    uint32_t none = 7;
    ASSERT_EQ(BTLocalDeviceHasPairedDevices(local, &none), BT_SUCCESS);
    EXPECT_EQ(none, 0u) << "nothing paired";
    server.paired = {address(1), address(2), address(3)};
    server.connected = {address(2)};
    server.connecting = {address(4)};
    // Three addresses are paired by now but hasPaired is still false, so a result derived from the
    // list would show up here as a yes.
    EXPECT_EQ(BTLocalDeviceHasPairedDevices(local, &none), BT_SUCCESS);
    EXPECT_EQ(none, 0u) << "the server's answer, not its classic list";
    server.hasPaired = true;
    uint32_t hasPaired = 0;
    ASSERT_EQ(BTLocalDeviceHasPairedDevices(local, &hasPaired), BT_SUCCESS);
    EXPECT_EQ(hasPaired, BT_FLAG_YES) << "paired devices, whether or not a pairing runs";
    BTDevice devices[4] = {};
    // Starts at 9 so that the 0 for a call without room has to be stored, not merely left over.
    size_t count = 9;
    EXPECT_EQ(BTLocalDeviceGetPairedDevices(local, devices, &count, 0), BT_SUCCESS);
    EXPECT_EQ(count, 0u) << "capacity 0";

    // Three devices are paired and there is room for two: the first two come back in server order,
    // and count is the number written, not the total.
    ASSERT_EQ(BTLocalDeviceGetPairedDevices(local, devices, &count, 2), BT_SUCCESS);
    ASSERT_EQ(count, 2u);
    BTDevice second = 0;
    const BTDeviceAddress two = address(2);
    // Looks the device up by address after the list has already handed it out. Getting the same
    // handle shows that a session keeps one handle per device instead of making a new one each
    // time.
    ASSERT_EQ(BTDeviceFromAddress(session, &two, &second), BT_SUCCESS);
    EXPECT_EQ(devices[1], second) << "the session's handle of the device";

    BTDevice connected[4] = {};
    ASSERT_EQ(BTLocalDeviceGetConnectedDevices(local, connected, &count, 4), BT_SUCCESS);
    ASSERT_EQ(count, 1u);
    // The same address reached through another list still gives the same handle.
    EXPECT_EQ(connected[0], second);
    // Reuses the array whose first slot holds the handle of address(2), so the inequality below
    // also proves that the slot was overwritten with the device ending in 4.
    ASSERT_EQ(BTLocalDeviceGetConnectionList(local, connected, &count, 4), BT_SUCCESS);
    ASSERT_EQ(count, 1u) << "only the connecting device";
    EXPECT_NE(connected[0], second);

    uint32_t flag = 0;
    ASSERT_EQ(BTLocalDeviceGetConnectionState(local, &flag), BT_SUCCESS);
    EXPECT_EQ(flag, BT_FLAG_YES) << "the server's answer";
}

TEST_F(LocalDeviceRoutinesTest, WhatEachCallHandsOnAndAnswers) {
    uint32_t value = 9;
    // Handle 0 asks the platform without a local device.
    EXPECT_EQ(BTLocalDeviceGetCapability(0, 8, &value), BT_SUCCESS);
    // Replaces the initial 9, as serviceSupported starts out false.
    EXPECT_EQ(value, 0u);
    server.serviceSupported = true;
    EXPECT_EQ(BTLocalDeviceGetCapability(local, 16, &value), BT_SUCCESS);
    // A supported service reads as 1, unlike the yes/no flags further down, which read as
    // BT_FLAG_YES.
    EXPECT_EQ(value, 1u);

    // Hides the fixture's name member for the rest of this test.
    char name[1000];
    EXPECT_EQ(BTStopHCITraces(local, "", "", name, sizeof name, 0), BT_SUCCESS);
    // The caller offers 1000 bytes, yet the server is told of 254: the room is capped before it is
    // handed on.
    EXPECT_EQ(server.stopCapacity, 254u);

    uint32_t advertising = 0, scanning = 0;
    EXPECT_EQ(BTLocalDeviceIsAdvertising(local, &advertising), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceIsScanning(local, &scanning), BT_SUCCESS);
    EXPECT_EQ(advertising, BT_FLAG_YES) << "the local device's yes, as -1";
    EXPECT_EQ(scanning, BT_FLAG_YES);

    // Blacklisting, callbacks and unregistering a service answer 0 whatever
    // the server says.
    server.status = 1;
    const BTLocalDeviceCallbacks table{{1, 2, 3}};
    EXPECT_EQ(BTLocalDeviceAddCallbacks(local, &table, 4), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceRemoveCallbacks(local, &table), BT_SUCCESS);
    // Any non-zero mode means on: 2 is recorded as "blacklist on" in the list below.
    EXPECT_EQ(BTLocalDeviceSetBlacklistMode(local, 2), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceGetBlacklistMode(local, &value), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceUnregisterService(local, "k", 1, "v", 1), BT_SUCCESS);
    // The delayed host wake needs no handle; its status passes through.
    EXPECT_EQ(BTLocalDeviceSetDelayedHostWake(300), 1);
    // Back to success, since the results of the remaining calls are expected to be BT_SUCCESS
    // again.
    server.status = BT_SUCCESS;
    // The reset argument is a number here and a bool at the server, so 2 is recorded as "yes" and
    // the 0 of the next call as "no". The fake never touches the statistics, so null will do.
    EXPECT_EQ(BTLocalDeviceReadPowerProfileStatistics(local, 2, nullptr), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceReadDetailedPowerProfileStatistics(local, 0, nullptr), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceShowPowerPrompt(local, "Maps"), BT_SUCCESS);
    // Holds one entry for each recorded call since the start of the test, in order, including
    // "service 8" from handle 0. The trace, advertising, scanning and callback calls are absent
    // because their overrides record nothing.
    EXPECT_EQ(server.calls,
              (std::vector<std::string>{"service 8", "service 16", "blacklist on", "unregister service",
                                        "delayed host wake 300", "profile reset yes", "detailed reset no",
                                        "prompt Maps"}));
}

// Asking to connect a device's services ends the blacklist mode, for no
// session in particular; a handle of no device changes nothing.
TEST_F(LocalDeviceRoutinesTest, ConnectingADeviceEndsTheBlacklistMode) {
    const BTDeviceAddress headset = address(0x42);
    BTDevice device = 0;
    ASSERT_EQ(BTDeviceFromAddress(session, &headset, &device), BT_SUCCESS);
    EXPECT_EQ(BTDeviceConnectServices(device + 0x100, 0x10), BT_ERROR_INVALID_HANDLE);
    // The refused handle must not have switched the mode off on its way to the error.
    EXPECT_TRUE(server.calls.empty());
    (void)BTDeviceConnectServices(device, 0x10);
    // Exactly one entry is expected. The result of the connection itself is discarded, because
    // only this effect on the server matters here.
    EXPECT_EQ(server.calls, (std::vector<std::string>{"blacklist off"}));
    // Emptied so that the next check sees only what the disconnect causes.
    server.calls.clear();
    (void)BTDeviceDisconnect(device, 0x10);
    EXPECT_TRUE(server.calls.empty()) << "only a connection does";
}

TEST_F(LocalDeviceRoutinesTest, CallsForTheSessionAreRefusedOnceItHasDetached) {
    // Was valid until the detach on the next line, unlike the made-up handle of the first test, so
    // this covers handles that have outlived their session.
    const BTLocalDevice kept = local;
    ASSERT_EQ(BTSessionDetach(&session), BT_SUCCESS);
    const uint8_t map[10] = {};
    EXPECT_EQ(BTLocalDeviceShowPowerPrompt(kept, "Maps"), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTLocalDeviceSetAFHMap(kept, map), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTLocalDeviceReadAFHMap(kept, 0, nullptr), BT_ERROR_INVALID_HANDLE);
    // The prompt and the AFH map setter would both have left an entry had they reached the fake.
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(LocalDeviceRoutinesTest, RadioRequestsGoToTheConsentLogAndResetsOnlyThere) {
    const tessel::log::Logger consent("com.corvex.bluetooth", "ConsentTest");
    // Registers the address of a local object, so it must be unset again before the test ends.
    SetConsentLogger(&consent);
    EXPECT_EQ(BTLocalDeviceSetModulePower(local, 1, 1), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceReset(local), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceSetDiscoverable(local, 1), BT_SUCCESS);
    EXPECT_EQ(BTLocalDeviceSetConnectable(local, 0), BT_SUCCESS);
    EXPECT_EQ(BTLocalDevicePowerDown(local), BT_SUCCESS);
    SetConsentLogger(nullptr);
    // The second reset of this test. The table below still expects a single reset line, which
    // proves that this one added none.
    EXPECT_EQ(BTLocalDeviceReset(local), BT_SUCCESS) << "without a consent log: logged nowhere";

    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    // The closing quote belongs to the match: without it, a session ending in -1 would also match
    // the lines of one ending in -10. This local string hides the fixture's session handle from
    // here on.
    const std::string session = "Session \"" + name + "\" ";
    // Counts how often a message of this session appears under one log category. It works on the
    // snapshot of the file read above, so anything logged later is not seen.
    auto count = [&](const std::string& category, const std::string& text) {
        const std::string needle = "[com.corvex.bluetooth:" + category + "] " + session + text;
        size_t n = 0;
        // Moves on by one character after each hit, so repeated messages are counted separately
        // and the loop ends when find reports npos.
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    };
    // Power 1 turns the radio on but reads as "off".
    EXPECT_EQ(count("ConsentTest", "is turning power off for module Bluetooth"), 1u) << log;
    // The power request is logged under both categories, whereas the requests in the table below
    // must appear in the consent log alone.
    EXPECT_EQ(count("Server.Client", "is turning power off for module Bluetooth"), 1u);
    // The discoverable and connectable wishes are private values of the log.
    const std::vector<std::pair<const char*, size_t>> only = {{"is asking to reset local device", 1},
                                                              {"is asking to set local device ", 2},
                                                              {"is asking to power down local device ", 1}};
    // The "set local device" text stops before the part that differs, so the discoverable and the
    // connectable request both match it and give 2.
    for (const auto& [text, times] : only) {
        EXPECT_EQ(count("ConsentTest", text), times) << text;
        EXPECT_EQ(count("Server.Client", text), 0u) << text;
    }
}

} // namespace
} // namespace kelp
