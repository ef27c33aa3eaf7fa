// The accessory manager: registration and plug states with their statuses,
// the plug queue behind connections, pairing and power, the event fan-out
// to the sessions' callbacks, and the diagnostics request after audio.
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"

#include <cstring>

namespace kelp::accessory_testing {
namespace {

class ManagerTest : public AccessoryServiceTest {
protected:
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        // Plugged-in accessories are connected (and so paired) only when
        // they are not paired yet.
        deviceHooks.paired = false;
        m()->start();
    }
    void TearDown() override {
        m()->stop();
        AccessoryServiceTest::TearDown();
    }
    AccessoryManager* m() { return AccessoryManager::instance(); }
    BTSession attach() {
        static int serial = 0;
        BTSession s = 0;
        EXPECT_EQ(SessionManager::instance()->attachSession("com.test.accessory." + std::to_string(++serial), &s),
                  BT_SUCCESS);
        return s;
    }
    std::vector<std::string> events() {
        CallbackMgr::instance()->flush();
        std::vector<std::string> out;
        for (const std::string& e : hooks.takeEvents())
            if (e.rfind("event", 0) == 0) out.push_back(e);
        return out;
    }
    Device* device(uint8_t last) {
        AccessorySpec spec;
        spec.address[5] = last;
        spec.psm = 0;
        return makeDevice(spec);
    }
};

TEST_F(ManagerTest, RegistrationAndPlugStates) {
    Device* d = device(0x10);
    uint32_t state = 9;
    EXPECT_EQ(m()->plugInDevice(d), kAccessoryUnknown);
    EXPECT_EQ(m()->unplugDevice(d), kAccessoryUnknown);
    EXPECT_EQ(m()->getDeviceState(d, &state), kAccessoryUnknown);
    EXPECT_EQ(state, 9u);
    // No callbacks: the registration still holds and answers 106.
    EXPECT_EQ(m()->registerAccessory(d), kAccessoryNoCallbacks);
    EXPECT_TRUE(m()->isAccessory(d));
    EXPECT_EQ(m()->registerAccessory(d), kAccessoryAlreadyRegistered);
    EXPECT_EQ(hooks.count("registered"), 1u);
    EXPECT_EQ(m()->getDeviceState(d, &state), 0);
    EXPECT_EQ(state, kAccessoryStateUnknown);
    EXPECT_EQ(m()->plugInDevice(d), 0);
    EXPECT_EQ(m()->plugInDevice(d), kAccessoryAlreadyPluggedIn);
    EXPECT_EQ(m()->unplugDevice(d), kAccessoryNoCallbacks);
    EXPECT_EQ(m()->unplugDevice(d), kAccessoryAlreadyUnplugged);
    EXPECT_EQ(m()->getDeviceState(d, &state), 0);
    EXPECT_EQ(state, kAccessoryStateUnplugged);
    EXPECT_STREQ(accessoryStateName(state), "Unplugged");
    std::vector<Device*> devices;
    EXPECT_EQ(m()->getRegisteredDevices(&devices), 0);
    EXPECT_EQ(devices, std::vector<Device*>{d});
}

TEST_F(ManagerTest, PluggingWaitsForPairingAndPower) {
    Device* a = device(0x11);
    Device* b = device(0x12);
    m()->registerAccessory(a);
    m()->registerAccessory(b);
    hooks.takeEvents();
    // Pairing in progress: both queue; one leaves per trigger.
    m()->pairingStarted(nullptr);
    EXPECT_EQ(m()->plugInDevice(a), 0);
    EXPECT_EQ(m()->plugInDevice(b), 0);
    EXPECT_EQ(m()->plugQueue(), (std::vector<Device*>{a, b}));
    EXPECT_EQ(hooks.count("connect services"), 0u);
    m()->pairingCompleted(nullptr, 0);
    EXPECT_EQ(hooks.count("connect services"), 1u);
    EXPECT_EQ(m()->pendingDevice(), a);
    EXPECT_EQ(m()->plugQueue(), std::vector<Device*>{b});
    // The power going off puts the pending device back; power on runs the
    // queue again, one device at a time.
    m()->powerEvent(1, 0);
    EXPECT_EQ(m()->plugQueue(), (std::vector<Device*>{b, a}));
    m()->powerEvent(1, 1);
    EXPECT_EQ(m()->pendingDevice(), b);
    m()->deviceConnected(b, 0);
    EXPECT_EQ(m()->pendingDevice(), nullptr);
    m()->connectionProgressChanged(true);
    m()->connectionProgressChanged(false);
    EXPECT_TRUE(m()->plugQueue().empty());
    EXPECT_EQ(m()->pendingDevice(), a);
}

TEST_F(ManagerTest, PluggingWithThePowerOffAsksForPower) {
    Device* d = device(0x13);
    m()->registerAccessory(d);
    hooks.power = 0;
    hooks.powerOnResult = kAccessoryPowerRefused;
    EXPECT_EQ(m()->plugInDevice(d), kAccessoryPowerRefused);
    EXPECT_EQ(hooks.count("power on"), 1u);
    EXPECT_EQ(m()->plugQueue(), std::vector<Device*>{d});
    // Unplugging takes it out of the queue.
    m()->unplugDevice(d);
    EXPECT_TRUE(m()->plugQueue().empty());
    // A paired device is not connected when it is plugged in.
    hooks.power = 1;
    deviceHooks.paired = true;
    hooks.takeEvents();
    m()->plugInDevice(d);
    EXPECT_EQ(hooks.count("connect services"), 0u);
}

// While the power comes on (as kelpd starts) the service manager refuses
// every connection: a device plugged in then waits for the power-on event
// instead of being started into that refusal and never connected.
TEST_F(ManagerTest, PluggingWhileThePowerComesOnWaitsForIt) {
    Device* d = device(0x14);
    m()->registerAccessory(d);
    hooks.power = 2;
    hooks.takeEvents();
    EXPECT_EQ(m()->plugInDevice(d), 0);
    EXPECT_EQ(hooks.count("connect services"), 0u);
    EXPECT_EQ(hooks.count("power on"), 0u) << "a power-on is under way already";
    EXPECT_EQ(m()->plugQueue(), std::vector<Device*>{d});
    hooks.power = 1;
    m()->powerEvent(1, 1);
    EXPECT_EQ(hooks.count("connect services"), 1u);
    EXPECT_EQ(m()->pendingDevice(), d);
    EXPECT_TRUE(m()->plugQueue().empty());
}

TEST_F(ManagerTest, EventsReachEverySessionUntilItDetaches) {
    const BTSession one = attach(), two = attach();
    const uint64_t h1 = m()->getDefault(one), h2 = m()->getDefault(two);
    ASSERT_NE(h1, 0u);
    ASSERT_NE(h2, 0u);
    EXPECT_EQ(m()->getDefault(one), h1);
    EXPECT_EQ(m()->getDefault(0), 0u);
    EXPECT_EQ(m()->getManagerForHandle(h1), m());
    EXPECT_EQ(m()->getManagerForHandle(0x12345678), nullptr);
    m()->addCallbacks(h1, 11, 0);
    m()->addCallbacks(h1, 11, 0);
    m()->addCallbacks(h2, 22, 0);
    EXPECT_EQ(m()->callbackCount(), 2u);
    Device* d = device(0x14);
    EXPECT_EQ(m()->registerAccessory(d), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"event 11 2 0", "event 22 2 0"}));
    EXPECT_EQ(SessionManager::instance()->detachSession(one), BT_SUCCESS);
    EXPECT_EQ(m()->managerHandles(), std::vector<uint64_t>{h2});
    EXPECT_EQ(m()->plugInDevice(d), 0);
    EXPECT_EQ(m()->settingsChanged(d), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"event 22 0 1", "event 22 5 0"}));
    m()->removeCallbacks(h2, 22);
    EXPECT_EQ(m()->inEarStatusChanged(d), kAccessoryNoCallbacks);
    SessionManager::instance()->detachSession(two);
}

TEST_F(ManagerTest, NameChangesOfTheDeviceModelReachTheSessionsWhileTheManagerRuns) {
    const BTSession s = attach();
    const uint64_t h = m()->getDefault(s);
    m()->addCallbacks(h, 7, 0);
    Device* d = device(0x1A);
    ASSERT_EQ(m()->registerAccessory(d), 0);
    events();
    // A renamed device tells the device manager.
    DeviceManager::instance()->accessoryNameChanged(d);
    EXPECT_EQ(events(), (std::vector<std::string>{"event 7 4 0"}));
    m()->stop();
    DeviceManager::instance()->accessoryNameChanged(d);
    EXPECT_EQ(m()->callbackCount(), 1u);
    m()->start();
    EXPECT_TRUE(events().empty()) << "a stopped manager hears of no name";
    SessionManager::instance()->detachSession(s);
}

TEST_F(ManagerTest, StopReleasesTheHandlesAndKeepsTheAccessories) {
    const BTSession s = attach();
    const uint64_t h = m()->getDefault(s);
    m()->addCallbacks(h, 3, 0);
    Device* d = device(0x17);
    m()->registerAccessory(d);
    m()->stop();
    EXPECT_TRUE(m()->managerHandles().empty());
    EXPECT_FALSE(SessionManager::instance()->isValidHandle(h));
    EXPECT_EQ(m()->callbackCount(), 1u);
    EXPECT_TRUE(m()->isAccessory(d));
    m()->start();
    // A new handle for the session.
    EXPECT_NE(m()->getDefault(s), 0u);
    SessionManager::instance()->detachSession(s);
}

TEST_F(ManagerTest, EntriesOfAGoneSessionAreDroppedWhileSending) {
    const BTSession s = attach();
    const uint64_t h = m()->getDefault(s);
    m()->addCallbacks(0x7777, 1, 0); // no session owns this handle
    m()->addCallbacks(h, 2, 0);
    Device* d = device(0x15);
    m()->registerAccessory(d);
    EXPECT_EQ(events(), (std::vector<std::string>{"event 2 2 0"}));
    EXPECT_EQ(m()->callbackCount(), 1u);
    SessionManager::instance()->detachSession(s);
}

TEST_F(ManagerTest, AudioStopAsksTheEarphonesForDiagnostics250msLater) {
    deviceHooks.paired = true;
    Device* d = makeDevice(); // product 0x2002
    connect(d);
    takeMessages();
    hooks.services = kServiceMaskGLVMService;
    auto diagnosticsRequests = [this] {
        size_t n = 0;
        for (auto& [opcode, body] : takeMessages())
            if (opcode == GLVM_MSG_CUSTOM && body.size() >= 4 && body[0] == 32) ++n;
        return n;
    };
    m()->serviceEvent(d, 0, 202, 0);
    m()->serviceEvent(d, 0, 102, 0); // queued already
    hooks.advance(0.249);
    EXPECT_EQ(diagnosticsRequests(), 0u);
    hooks.advance(0.001);
    EXPECT_EQ(diagnosticsRequests(), 1u);
    // Audio active again when the delay ends: nothing is sent.
    m()->serviceEvent(d, 0, 202, 0);
    m()->serviceEvent(d, 0, 201, 0);
    hooks.advance(0.25);
    EXPECT_EQ(diagnosticsRequests(), 0u);
    // Not off internal builds.
    hooks.internal = false;
    m()->serviceEvent(d, 0, 202, 0);
    hooks.advance(1);
    EXPECT_EQ(diagnosticsRequests(), 0u);
}

TEST_F(ManagerTest, ClientPlugAndUnplugReachTheManager) {
    const BTSession s = attach();
    BTAccessoryManager manager = 0;
    ASSERT_EQ(BTAccessoryManagerGetDefault(s, &manager), BT_SUCCESS);
    Device* d = device(0x16);
    const BTDevice handle = DeviceManager::instance()->getHandleForDevice(manager, d);
    ASSERT_NE(handle, 0u);
    // Not registered yet: the manager's 600.
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager, handle), kAccessoryUnknown);
    m()->registerAccessory(d);
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager, handle), 0);
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager, handle), kAccessoryAlreadyPluggedIn);
    EXPECT_EQ(BTAccessoryManagerUnplugDevice(manager, handle), kAccessoryNoCallbacks);
    EXPECT_EQ(BTAccessoryManagerUnplugDevice(manager, handle), kAccessoryAlreadyUnplugged);
    // A handle of another kind.
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager, manager), BT_ERROR_INVALID_HANDLE);
    // Without the manager no accessory-manager handle is known.
    m()->stop();
    EXPECT_EQ(BTAccessoryManagerPlugInDevice(manager, handle), BT_ERROR_INVALID_HANDLE);
    m()->start();
    SessionManager::instance()->detachSession(s);
}

TEST_F(ManagerTest, SettingsForwardToTheProfile) {
    Device* d = makeDevice();
    EXPECT_EQ(m()->setMicMode(d, 1), kGlvmNotConnected);
    EXPECT_EQ(m()->setDoubleTapAction(d, 2), 1);
    EXPECT_EQ(m()->setDoubleTapActionEx(d, 3, 4), 1);
    EXPECT_EQ(m()->setInEarDetection(d, true), kGlvmNotConnected);
    uint8_t primary = 0, secondary = 0;
    EXPECT_EQ(m()->getInEarStatus(d, &primary, &secondary), 0);
    EXPECT_EQ(primary, kInEarUnknown);
    EXPECT_EQ(secondary, kInEarUnknown);
    uint8_t level = 7;
    EXPECT_EQ(m()->getBatteryLevel(d, &level), kAccessoryNoBattery);
    EXPECT_EQ(level, 7);
    d->updatePowerSource(55);
    EXPECT_EQ(m()->getBatteryLevel(d, &level), 0);
    EXPECT_EQ(level, 55);
}

} // namespace
} // namespace kelp::accessory_testing
