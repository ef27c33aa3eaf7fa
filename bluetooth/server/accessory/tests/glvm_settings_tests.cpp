// The earphone settings: what each setter sends to a connected accessory,
// that it is kept when the accessory is not connected (312 or 1) and sent
// at the next connection, the companion's copy, the states the accessory
// reports back and the notifications they cause.
#include <future>

#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/core/system_monitor.h"

namespace kelp::accessory_testing {
namespace {

using SettingsTest = AccessoryServiceTest;

TEST_F(SettingsTest, SettersSendToAConnectedAccessory) {
    struct Case {
        const char* name;
        std::function<int32_t(Device*)> set;
        std::vector<Control> sent;
    };
    const Case cases[] = {
        {"mic mode", [](Device* d) { return GLVMClient::instance()->setMicMode(d, 1); }, {{1, 1}}},
        {"double tap 3", [](Device* d) { return GLVMClient::instance()->setDoubleTapMode(d, 3); }, {{7, 0}, {4, 3}}},
        {"double tap off", [](Device* d) { return GLVMClient::instance()->setDoubleTapMode(d, 0); },
         {{7, 0xFFFFFFFF}}},
        {"per bud 2 3", [](Device* d) { return GLVMClient::instance()->setDoubleTapModes(d, 2, 3); }, {{12, 0x0203}}},
        {"control 13", [](Device* d) { return GLVMClient::instance()->sendControlCommand(d, 13, 3); }, {{13, 3}}},
    };
    Device* d = makeDevice();
    connect(d);
    takeMessages();
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(d), 0) << c.name;
        EXPECT_EQ(takeControls(), c.sent) << c.name;
    }
    EXPECT_EQ(d->getMicMode(), 1u);
    EXPECT_EQ(d->getDoubleTapAction(), 0x0203u);
    EXPECT_EQ(d->getListeningMode(), 3u);
}

TEST_F(SettingsTest, SettingsAreKeptWhenNotConnectedAndSentAtConnection) {
    AccessorySpec spec;
    spec.features = 1u << 1 | 1u << 14;
    Device* d = makeDevice(spec);
    GLVMClient* c = GLVMClient::instance();
    EXPECT_EQ(c->setMicMode(d, 2), kGlvmNotConnected);
    EXPECT_EQ(c->setDoubleTapModes(d, 3, 4), 1);
    EXPECT_EQ(c->setInEarDetection(d, false), kGlvmNotConnected);
    EXPECT_TRUE(takeControls().empty());
    EXPECT_EQ(d->getMicMode(), 2u);
    EXPECT_EQ(d->getDoubleTapAction(), 0x0304u);
    // The stored in-ear choice is read back at connection.
    connect(d);
    const std::vector<Control> sent = takeControls();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Control{1, 2}), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), Control{10, 1}), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), Control{12, 0x0304}), sent.end());
    // Off the phone the setters answer without sending.
    hooks.phone = false;
    EXPECT_EQ(c->setMicMode(d, 1), kGlvmNotConnected);
    EXPECT_EQ(c->setDoubleTapMode(d, 2), 1);
    EXPECT_EQ(c->setDoubleTapModes(d, 1, 1), 1);
    EXPECT_TRUE(takeControls().empty());
}

TEST_F(SettingsTest, DisablingInEarDetectionForcesInEarOnceAndKeepsAnAbsentSecondary) {
    Device* d = makeDevice();
    connect(d);
    // The secondary bud is gone (status 3), the primary out of ear.
    receive(GLVM_MSG_ROLE_STATE, {1, 0, 0, 0});
    receive(GLVM_MSG_IN_EAR_STATE, {1, 3});
    GLVMClient* c = GLVMClient::instance();
    ASSERT_EQ(c->getPrimaryInEarStatus(d), kOutOfEar);
    ASSERT_EQ(c->getSecondaryInEarStatus(d), kInEarUnknown);
    takeMessages();
    hooks.takeEvents();
    EXPECT_EQ(c->setInEarDetection(d, false), 0);
    const auto messages = takeMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (std::pair<uint16_t, Bytes>{GLVM_MSG_EVENT_MASKS, {0xFF, 0xFF, 0xFD, 0xFF}}));
    EXPECT_EQ(messages[1].second, (Bytes{10, 1, 0, 0, 0}));
    EXPECT_EQ(c->getPrimaryInEarStatus(d), kInEar);
    EXPECT_EQ(c->getSecondaryInEarStatus(d), kInEarUnknown);
    settle();
    EXPECT_EQ(hooks.count("hf in-ear"), 1u);
    EXPECT_EQ(hooks.count("hf detection"), 1u);
    EXPECT_EQ(hooks.count("a2dp detection"), 1u);
    // Reports are ignored while detection is off.
    receive(GLVM_MSG_IN_EAR_STATE, {1, 1});
    EXPECT_EQ(c->getPrimaryInEarStatus(d), kInEar);
}

TEST_F(SettingsTest, InEarReportsStoreMappedStatusesAndReportMetrics) {
    Device* d = makeDevice();
    connect(d);
    receive(GLVM_MSG_ROLE_STATE, {2, 0, 1, 0});
    hooks.takeEvents();
    receive(GLVM_MSG_IN_EAR_STATE, {10, 12});
    GLVMClient* c = GLVMClient::instance();
    EXPECT_EQ(c->getPrimaryInEarStatus(d), kInEar);
    EXPECT_EQ(c->getSecondaryInEarStatus(d), kOutOfEar);
    const std::vector<std::string> events = hooks.takeEvents();
    // Primary is the right bud, so the secondary is the left.
    EXPECT_NE(std::find(events.begin(), events.end(), "metric 2 2 0"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "metric 2 1 1"), events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), "hf in-ear"), 1);
    // The same report again changes nothing.
    receive(GLVM_MSG_IN_EAR_STATE, {10, 12});
    EXPECT_EQ(hooks.count("hf in-ear"), 0u);
}

TEST_F(SettingsTest, RoleStateTable) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool companion;
        bool watch;
        uint8_t companionSide;
        uint8_t side;
        std::vector<std::string> companionMessages;
        std::vector<Control> controls;
    };
    const Case cases[] = {
        {"side byte 0 stores 3", {0, 0, 1, 0}, false, false, 3, 3, {}, {}},
        {"quick disconnect with the companion", {1, 0, 1, 1}, true, false, 3, 1,
         {"NotifyPrimaryBudSide 1", "ConnectClassicDevice 1"}, {}},
        {"watch sees another side: go secondary first", {1, 0, 0, 1}, true, true, 2, 1,
         {"NotifyPrimaryBudSide 1"}, {{8, 2}}},
        {"link down: no companion message", {2, 0, 1, 1}, false, false, 3, 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device* d = makeDevice();
        hooks.watch = c.watch;
        hooks.phone = !c.watch;
        connect(d);
        GLVMClient::instance()->setCompanionLink(BdAddr{1, 2, 3, 4, 5, 6}, c.companion, 1);
        // The secondary absent (3) so that the watch rule may fire.
        receive(GLVM_MSG_IN_EAR_STATE, {0, 3});
        GLVMClient::instance()->companionPrimaryBudSide(d, c.companionSide);
        takeMessages();
        hooks.takeEvents();
        receive(GLVM_MSG_ROLE_STATE, c.bytes);
        EXPECT_EQ(GLVMClient::instance()->getPrimaryBudSide(d), c.side);
        std::vector<std::string> companion;
        for (const std::string& e : hooks.takeEvents())
            if (e.rfind("NotifyPrimaryBudSide", 0) == 0 || e.rfind("ConnectClassicDevice", 0) == 0)
                companion.push_back(e);
        EXPECT_EQ(companion, c.companionMessages);
        EXPECT_EQ(takeControls(), c.controls);
        disconnect(0x13);
        GLVMClient::instance()->setCompanionLink({}, false, 0);
        hooks.watch = false;
        hooks.phone = true;
    }
}

TEST_F(SettingsTest, CompanionsPrimaryBudSideOnTheWatch) {
    hooks.watch = true;
    hooks.phone = false;
    Device* d = makeDevice();
    connect(d);
    receive(GLVM_MSG_ROLE_STATE, {1, 0, 0, 0}); // left primary, secondary absent
    takeMessages();
    GLVMClient* c = GLVMClient::instance();
    // The same side, or an unknown one: nothing asked.
    c->companionPrimaryBudSide(d->getAddress(), 1);
    c->companionPrimaryBudSide(d->getAddress(), 3);
    EXPECT_TRUE(takeControls().empty());
    // Another side: the connected bud is asked to go secondary.
    c->companionPrimaryBudSide(d->getAddress(), 2);
    EXPECT_EQ(takeControls(), (std::vector<Control>{{8, 2}}));
    // Unknown addresses are ignored.
    c->companionPrimaryBudSide(BdAddr{9, 9, 9, 9, 9, 9}, 2);
    EXPECT_TRUE(takeControls().empty());
}

TEST_F(SettingsTest, CompanionCopiesSettingsWhileItsLinkIsUp) {
    Device* d = makeDevice();
    connect(d);
    GLVMClient* c = GLVMClient::instance();
    c->setCompanionLink(BdAddr{1, 2, 3, 4, 5, 6}, true, 1);
    hooks.takeEvents();
    c->setMicMode(d, 1);
    c->setDoubleTapModes(d, 1, 2); // sends nothing to the companion
    c->setDoubleTapMode(d, 2);
    std::vector<std::string> copies;
    for (const std::string& e : hooks.takeEvents())
        if (e.rfind("StoreClassicDeviceSettings", 0) == 0) copies.push_back(e);
    EXPECT_EQ(copies, (std::vector<std::string>{"StoreClassicDeviceSettings 1 1 1 TesselBuds",
                                                "StoreClassicDeviceSettings 1 1 2 TesselBuds"}));
}

TEST_F(SettingsTest, ControlCommandsFromTheAccessory) {
    Device* d = makeDevice();
    connect(d);
    AccessoryManager::instance()->addCallbacks(7, 99, 0);
    hooks.takeEvents();
    receive(GLVM_MSG_CONTROL_COMMAND, {12, 3, 0, 0, 0});
    EXPECT_EQ(hooks.count("hf listening"), 0u);
    receive(GLVM_MSG_CONTROL_COMMAND, {13, 2, 0, 0, 0});
    EXPECT_EQ(d->getListeningMode(), 2u);
    EXPECT_EQ(hooks.count("hf listening"), 1u);
    EXPECT_EQ(hooks.count("a2dp listening"), 1u);
}

TEST_F(SettingsTest, ListeningModeAndOwnershipByAddressText) {
    Device* d = makeDevice();
    GLVMClient* c = GLVMClient::instance();
    EXPECT_EQ(c->setListeningMode("not an address", 2), 1);
    EXPECT_EQ(c->setListeningMode(nullptr, 2), 1);
    // Not connected: stored, answered 1, still announced.
    EXPECT_EQ(c->setListeningMode("00:1B:DC:0F:00:02", 2), 1);
    EXPECT_EQ(d->getListeningMode(), 2u);
    settle();
    EXPECT_EQ(hooks.count("hf listening"), 1u);
    EXPECT_EQ(c->setConnectionOwnership("00:1B:DC:0F:00:02", true), 1);
    EXPECT_TRUE(d->isConnectionOwned());
    connect(d);
    takeMessages();
    EXPECT_EQ(c->setListeningMode("001BDC0F0002", 3), 0);
    EXPECT_EQ(c->setConnectionOwnership("00:1B:DC:0F:00:02", false), 0);
    EXPECT_EQ(takeControls(), (std::vector<Control>{{13, 3}, {6, 0}}));
}

TEST_F(SettingsTest, StreamStateIsStoredAndAnnounced) {
    Device* d = makeDevice();
    GLVMClient::instance()->streamStateEvent(d->getAddress(), 2);
    settle();
    EXPECT_EQ(hooks.count("hf stream 2"), 0u);
    connect(d);
    receive(GLVM_MSG_STREAM_STATE, cat({Bytes(d->getAddress().begin(), d->getAddress().end()), {2}}));
    EXPECT_EQ(GLVMClient::instance()->getStreamState(d), kStreamA2dp);
    EXPECT_EQ(hooks.count("hf stream 2"), 1u);
    EXPECT_EQ(hooks.count("a2dp stream 2"), 1u);
}

TEST_F(SettingsTest, RenameSendsOnlyANewName) {
    Device* d = makeDevice();
    connect(d);
    takeMessages();
    GLVMClient* c = GLVMClient::instance();
    // The connection starts with the stored remote name: nothing to send.
    c->deviceNameChanged(d);
    EXPECT_TRUE(takeMessages().empty());
    d->setUserName("Kitchen buds");
    c->deviceNameChanged(d);
    auto first = takeMessages();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].first, GLVM_MSG_REMOTE_DEVICE_NAME);
    EXPECT_EQ(first[1].first, GLVM_MSG_GET_BATTERY_INFO);
    c->deviceNameChanged(d);
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(SettingsTest, ANameChangedUnderTheStackLockIsSentFromTheServiceQueue) {
    Device* d = makeDevice();
    connect(d);
    takeMessages();
    d->setUserName("Renamed under the lock");
    std::future<void> changed;
    {
        // Another caller holds the connections lock; the device changes on a
        // thread that holds the stack lock: the listener must not wait.
        MutexGuard held(GLVMClient::instance()->connectionsLock());
        changed = std::async(std::launch::async, [d] {
            StackLockGuard stack;
            GLVMClient::instance()->deviceChanged(d);
        });
        ASSERT_EQ(changed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    changed.get();
    const auto messages = takeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].first, GLVM_MSG_REMOTE_DEVICE_NAME);
}

TEST_F(SettingsTest, VoiceTriggerGoesToEveryConnectedAccessory) {
    AccessorySpec a, b;
    b.address[5] = 0x07;
    connect(makeDevice(a));
    connect(makeDevice(b));
    takeMessages();
    GLVMClient::instance()->voiceTriggerSettingChanged(true);
    EXPECT_EQ(takeControls(), (std::vector<Control>{{18, 1}, {18, 1}}));
}

TEST_F(SettingsTest, TheRegisteredProfileFollowsTheVoiceTriggerSetting) {
    connect(makeDevice(AccessorySpec{}));
    takeMessages();
    VesperInfoManager* vesper = VesperInfoManager::instance();
    const bool before = vesper->isVoiceTriggerEnabled();
    ASSERT_EQ(GLVMClient::instance()->registerProfile(), 0);
    vesper->setVoiceTriggerState(!before);
    EXPECT_EQ(takeControls(), (std::vector<Control>{{18, before ? 2u : 1u}}));
    ASSERT_EQ(GLVMClient::instance()->deregisterProfile(), 0);
    vesper->setVoiceTriggerState(before);
    EXPECT_TRUE(takeControls().empty()) << "a deregistered profile no longer listens";
}

TEST_F(SettingsTest, DoubleTapRecovery) {
    AccessorySpec spec;
    spec.features = 1u << 14;
    Device* d = makeDevice(spec);
    const std::pair<uint32_t, uint32_t> table[] = {{0x0507, 0x0101}, {0x0402, 0x0402}, {0x0205, 0x0201},
                                                   {0x0900, 0x0100}};
    for (auto [stored, expected] : table) {
        d->setDoubleTapAction(stored);
        EXPECT_EQ(GLVMClient::instance()->recoverDoubleTapAction(d), stored != expected);
        EXPECT_EQ(d->getDoubleTapAction(), expected);
    }
}

} // namespace
} // namespace kelp::accessory_testing
