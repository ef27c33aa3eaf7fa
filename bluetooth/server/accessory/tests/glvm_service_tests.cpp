// The accessory control service and profile: the PSM from the record, the
// stale requests, service support, the settings migration, events moved in
// arrival order to the service queue without taking the profile's lock on
// the stack thread; and the connections: the set-up's messages, the
// disconnection's companion notice, the queries and the name listener.
#include <future>
#include <thread>

#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/tests/prefs_test_support.h"
#include "bluetooth/server/pairing/pairing.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"

namespace kelp::accessory_testing {
namespace {

using ServiceTest = AccessoryServiceTest;

TEST_F(ServiceTest, PsmComesFromTheFirstTwoMemberEntryOfTheRecord) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> entries;
        uint16_t psm;
    };
    const Case cases[] = {
        {"L2CAP entry first", {{0x0100, 0x1001}, {0x0000}}, 0x1001},
        {"three members, then two", {{0x0100, 0x1003, 7}, {0x0100, 0x1005}}, 0x1005},
        {"no entry of two members", {{0x0100}, {0x0100, 1, 2}}, 0},
    };
    for (const Case& c : cases) {
        AccessorySpec spec;
        spec.psm = 0;
        Device* d = makeDevice(spec);
        EXPECT_EQ(GLVMClient::instance()->getGLVMPsm(d), 0) << "no records";
        RecordBuilder record;
        for (const auto& e : c.entries) record.addEntry(e);
        record.applyTo(d);
        EXPECT_EQ(GLVMClient::instance()->getGLVMPsm(d), c.psm) << c.name;
    }
}

TEST_F(ServiceTest, DeviceWithoutRecordsConnectsWithPsm0AndTheClientSearches) {
    AccessorySpec spec;
    spec.psm = 0;
    Device* d = makeDevice(spec);
    EXPECT_EQ(GLVMClient::instance()->Profile::connect(d), 0);
    StackLockGuard stack;
    EXPECT_EQ(accessory_test::gSdp.connects, 1);
    EXPECT_TRUE(accessory_test::gL2cap.connectPsms.empty());
}

TEST_F(ServiceTest, ServiceSupportFollowsTheRecord) {
    AccessorySpec spec;
    spec.psm = 0;
    Device* d = makeDevice(spec);
    GLVMService* s = GLVMService::instance();
    s->updateServiceSupport(d);
    EXPECT_EQ(d->getServiceSupport(kServiceMaskGLVMService), kServiceSupportUnknown);
    EXPECT_FALSE(s->hasServiceRecord(d));
    // Records without the accessory control service.
    ZB_DataElement other = BT_DataElement_Uuid16(0x110B);
    d->setSdpAttributes(other, {});
    s->updateServiceSupport(d);
    EXPECT_EQ(d->getServiceSupport(kServiceMaskGLVMService), kServiceSupportUnsupported);
    RecordBuilder record;
    record.addEntry({0x0100, 0x1001});
    record.applyTo(d);
    s->updateServiceSupport(d);
    EXPECT_EQ(d->getServiceSupport(kServiceMaskGLVMService), kServiceSupportSupported);
    EXPECT_TRUE(s->hasServiceRecord(d));
}

TEST_F(ServiceTest, StaleListKeepsOneEntryPerDeviceInOrder) {
    GLVMService* s = GLVMService::instance();
    AccessorySpec a, b;
    b.address[5] = 0x09;
    Device* first = makeDevice(a);
    Device* second = makeDevice(b);
    s->addStaleGLVMConnReqDev(first);
    s->addStaleGLVMConnReqDev(second);
    s->addStaleGLVMConnReqDev(first);
    EXPECT_TRUE(s->isStaleGLVMConnReqDev(first));
    s->removeStaleGLVMConnReqDev(first);
    EXPECT_FALSE(s->isStaleGLVMConnReqDev(first));
    EXPECT_TRUE(s->isStaleGLVMConnReqDev(second));
    s->removeStaleGLVMConnReqDev(first); // absent: ignored
    s->removeStaleGLVMConnReqDev(second);
    EXPECT_FALSE(s->isStaleGLVMConnReqDev(second));
}

TEST_F(ServiceTest, ProfileAllowsThreeAccessories) { EXPECT_EQ(GLVMClient::instance()->maxConnections(), 3u); }

TEST_F(ServiceTest, MigrationOnlyAfterAMajorUpgradeTo11) {
    AccessorySpec spec;
    spec.features = 1u << 14;
    Device* d = makeDevice(spec);
    PairingManager::instance()->setPairedDevices({d});
    struct Case {
        bool changed;
        const char* version;
        uint32_t expected;
    };
    for (const Case& c : {Case{false, "11.2", 0x0002}, Case{true, "12.0", 0x0002}, Case{true, "11.2", 0x0202}}) {
        d->setDoubleTapAction(0x0002);
        hooks.majorChanged = c.changed;
        hooks.version = c.version;
        EXPECT_EQ(GLVMClient::instance()->migrateSettingsAfterUpgrade(), 0);
        EXPECT_EQ(d->getDoubleTapAction(), c.expected) << c.version << " " << c.changed;
    }
    PairingManager::instance()->setPairedDevices({});
}

// Without a stand-in the migration asks the daemon server, which compares
// the stored major version with the running one when it starts.
TEST(AccessoryDefaultHooks, AMajorUpgradeIsWhatTheDaemonServerFoundAtStart) {
    testing::removeAllKeys(kServerPrefsDomain);
    auto description = tessel::prim::Dictionary::make();
    description->set("Traits", tessel::prim::dict({{"ProductVersion", "11.2"}}));
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
    tessel::devicetraits::reload();
    DaemonServer::instance()->start();
    ASSERT_TRUE(DaemonServer::instance()->isOsUpgraded());
    AccessoryHooks defaults;
    EXPECT_TRUE(defaults.wasMajorOsVersionChanged());
    DaemonServer::instance()->start();
    EXPECT_FALSE(defaults.wasMajorOsVersionChanged()) << "the same version again";
    DaemonServer::instance()->stop();
    testing::removeAllKeys(kServerPrefsDomain);
}

TEST_F(ServiceTest, EventsRunOnTheServiceQueueInArrivalOrder) {
    Device* d = makeDevice();
    connect(d);
    registerClient(0xFFFFFFFF);
    hooks.takeEvents();
    // Hold the service queue so that every event is queued first.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Bounded, so that a case that stops early does not hold the queue.
    GLVMService::instance()->dispatch([released] { released.wait_for(std::chrono::seconds(30)); });
    for (uint32_t type = 1; type <= 20; ++type) {
        receive(GLVM_MSG_CUSTOM, cat({{uint8_t(type), 0, 0, 0}, u16(1), {uint8_t(type)}}), false);
        // The key status and the value triple are consumed without effect.
        if (type == 10) receive(GLVM_MSG_KEY_STATUS, {1, 0}, false);
        if (type == 11) receive(GLVM_MSG_VALUE_TRIPLE, {1, 0, 2, 0, 3, 0}, false);
    }
    EXPECT_TRUE(hooks.takeEvents().empty());
    release.set_value();
    settle();
    std::vector<std::string> expected;
    for (uint32_t type = 1; type <= 20; ++type) expected.push_back("custom " + std::to_string(type) + " 1");
    EXPECT_EQ(customEvents(), expected);
}

TEST_F(ServiceTest, StackThreadNeverWaitsForTheConnectionsLock) {
    Device* d = makeDevice();
    connect(d);
    hooks.takeEvents();
    std::future<void> delivered;
    {
        MutexGuard held(GLVMClient::instance()->connectionsLock());
        delivered = std::async(std::launch::async, [this] { receive(GLVM_MSG_IN_EAR_STATE, {1, 1}, false); });
        // The stack's callback only copies and posts, so it returns while the
        // profile's lock is held elsewhere.
        ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    delivered.get();
    settle();
    EXPECT_EQ(GLVMClient::instance()->getPrimaryInEarStatus(d), kOutOfEar);
}

// ---- Connections

TEST_F(ServiceTest, SetUpSendsThePhoneSettingsInOrder) {
    AccessorySpec spec;
    spec.features = 1u << 1 | 1u << 13;
    Device* d = makeDevice(spec);
    d->setMicMode(2);
    d->setConnectionOwned(true);
    d->setDoubleTapAction(2);
    hooks.voiceTrigger = true;
    connect(d);
    const auto messages = takeMessages();
    std::vector<uint16_t> opcodes;
    for (auto& m : messages) opcodes.push_back(m.first);
    // Event masks, six controls, the set-up request, the double tap pair,
    // the version data request; then the Weave keys, of which there are
    // none without master keys: the key status alone; last the log
    // manager's time stamp and the chip's crash check.
    EXPECT_EQ(opcodes, (std::vector<uint16_t>{GLVM_MSG_EVENT_MASKS, 9, 9, 9, 9, 9, GLVM_MSG_SETUP_REQUEST, 9, 9,
                                              GLVM_MSG_CUSTOM, GLVM_MSG_KEY_STATUS, GLVM_MSG_TIME_STAMP,
                                              GLVM_MSG_CUSTOM}));
    EXPECT_EQ(messages[0].second, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<Control> controls;
    for (auto& [op, b] : messages)
        if (op == 9) controls.push_back({b[0], uint32_t(b[1] | b[2] << 8 | b[3] << 16 | uint32_t(b[4]) << 24)});
    EXPECT_EQ(controls, (std::vector<Control>{{11, 150}, {1, 2}, {10, 2}, {6, 1}, {18, 1}, {7, 0}, {4, 2}}));
    EXPECT_EQ(GLVMClient::instance()->connectionCount(), 1u);
    EXPECT_TRUE(GLVMClient::instance()->isDeviceNameListenerRegistered());
}

TEST_F(ServiceTest, SetUpTable) {
    struct Case {
        const char* name;
        uint32_t features;
        uint32_t storedTap;
        bool inEar;
        bool watch;
        std::vector<Control> expected;
        uint16_t secondMask;
    };
    const Case cases[] = {
        // In-ear detection off: masks 0xFFFD, control 10 = 1; statuses start
        // "in ear".
        {"detection off", 0, 1, false, false, {{1, 0}, {10, 1}, {6, 0}, {18, 2}, {7, 0}, {4, 1}}, 0xFFFD},
        // Never-set action on features 14 and 22: 0x0303 per bud.
        {"per bud default", 1u << 1 | 1u << 14 | 1u << 22, 0xFFFF, true, false,
         {{1, 0}, {10, 2}, {6, 0}, {18, 2}, {12, 0x0303}},
         0xFFFF},
        {"single default", 1u << 1, 0xFFFF, true, false, {{1, 0}, {10, 2}, {6, 0}, {18, 2}, {7, 0}, {4, 1}}, 0xFFFF},
        {"tap off", 1u << 1, 0, true, false, {{1, 0}, {10, 2}, {6, 0}, {18, 2}, {7, 0xFFFFFFFF}}, 0xFFFF},
        // A stored 0x0507 is recovered to 0x0101.
        {"recovered", 1u << 1 | 1u << 14, 0x0507, true, false, {{1, 0}, {10, 2}, {6, 0}, {18, 2}, {12, 0x0101}},
         0xFFFF},
        // The watch: tap interval 500, no double tap, no version request.
        {"watch", 1u << 0 | 1u << 1, 2, true, true, {{11, 500}, {1, 0}, {10, 2}, {6, 0}, {18, 2}}, 0xFFFF},
    };
    uint8_t last = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A device of its own: the first case stores its in-ear default.
        AccessorySpec spec;
        spec.address[5] = last++;
        spec.features = c.features;
        Device* d = makeDevice(spec);
        d->setDoubleTapAction(c.storedTap);
        d->setMicMode(0);
        hooks.watch = c.watch;
        hooks.phone = !c.watch;
        connect(d);
        const auto messages = takeMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].second, (Bytes{0xFF, 0xFF, uint8_t(c.secondMask), uint8_t(c.secondMask >> 8)}));
        std::vector<Control> controls;
        for (auto& [op, b] : messages)
            if (op == 9) controls.push_back({b[0], uint32_t(b[1] | b[2] << 8 | b[3] << 16 | uint32_t(b[4]) << 24)});
        EXPECT_EQ(controls, c.expected);
        const bool versionAsked = std::any_of(messages.begin(), messages.end(),
                                              [](auto& m) { return m.first == GLVM_MSG_CUSTOM; });
        EXPECT_EQ(versionAsked, !c.watch);
        if (!c.inEar) {
            EXPECT_EQ(GLVMClient::instance()->getPrimaryInEarStatus(d), kInEar);
            EXPECT_EQ(GLVMClient::instance()->getSecondaryInEarStatus(d), kInEar);
            EXPECT_EQ(hooks.count("hf in-ear"), 1u);
        }
        disconnect(0x13);
        hooks.takeEvents();
        hooks.watch = false;
        hooks.phone = true;
    }
}

TEST_F(ServiceTest, BeforeFirstUnlockDoubleTapIsOffThenRestored2sAfterTheUnlock) {
    AccessorySpec spec;
    spec.features = 1u << 1 | 1u << 14;
    Device* d = makeDevice(spec);
    d->setDoubleTapAction(0x0203);
    hooks.prefs = false;
    connect(d);
    std::vector<Control> controls = takeControls();
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back(), (Control{12, 0}));
    ASSERT_EQ(tessel::notify::post(tessel::lockvault::kFirstUnlockNotification), tessel::notify::kOK);
    ASSERT_TRUE(tessel::testing::waitFor([this] {
        GetRootQueue()->sync([] {});
        return hooks.pendingTimers() > 0;
    }));
    hooks.prefs = true;
    hooks.advance(1.9);
    EXPECT_TRUE(takeControls().empty());
    hooks.advance(0.1);
    EXPECT_EQ(takeControls(), (std::vector<Control>{{12, 0x0203}}));
}

TEST_F(ServiceTest, CompanionHearsOfTimeoutDisconnections5sLater) {
    struct Case {
        uint16_t reason;
        bool companionUp;
        bool connected;
        size_t notices;
    };
    const Case cases[] = {{708, true, true, 1}, {734, true, true, 1}, {719, true, true, 0},
                          {708, false, true, 0}, {708, true, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Device* d = makeDevice();
        GLVMClient::instance()->setCompanionLink(BdAddr{1, 2, 3, 4, 5, 6}, c.companionUp, 1);
        if (c.connected) {
            connect(d);
            disconnect(c.reason);
        } else {
            GLVMClient::instance()->disconnectionComplete(d->getAddress(), c.reason);
        }
        EXPECT_EQ(GLVMClient::instance()->connectionCount(), 0u);
        hooks.advance(4.9);
        EXPECT_EQ(hooks.count("ClassicDeviceUnexpectedDisconnection"), 0u);
        hooks.advance(0.1);
        EXPECT_EQ(hooks.count("ClassicDeviceUnexpectedDisconnection"), c.notices);
        hooks.takeEvents();
    }
}

TEST_F(ServiceTest, LastConnectionRemovesTheNameListenerAndQueriesAnswerUnknown) {
    Device* d = makeDevice();
    connect(d);
    ASSERT_TRUE(GLVMClient::instance()->isDeviceNameListenerRegistered());
    EXPECT_FALSE(d->isConnectionOwned());
    disconnect(0x13);
    EXPECT_FALSE(GLVMClient::instance()->isDeviceNameListenerRegistered());
    GLVMClient* c = GLVMClient::instance();
    EXPECT_EQ(c->getPrimaryInEarStatus(d), kInEarUnknown);
    EXPECT_EQ(c->getSecondaryInEarStatus(d), kInEarUnknown);
    EXPECT_EQ(c->getPrimaryBudSide(d), kBudUnknown);
    EXPECT_EQ(c->getStreamState(d), kStreamUnknown);
    AccessorySpec bare;
    bare.features = 0;
    bare.address[5] = 0x33;
    EXPECT_FALSE(c->isInEarDetectionSupported(makeDevice(bare)));
    EXPECT_TRUE(c->isInEarDetectionSupported(d));
    EXPECT_FALSE(c->isInEarDetectionSupported(nullptr));
    connect(d);
    EXPECT_TRUE(GLVMClient::instance()->isDeviceNameListenerRegistered());
}

TEST_F(ServiceTest, ARepeatedConnectResultKeepsOneRecord) {
    Device* d = makeDevice();
    connect(d);
    GLVMConnection* first = nullptr;
    {
        MutexGuard guard(GLVMClient::instance()->connectionsLock());
        first = GLVMClient::instance()->connectionOf(d);
    }
    GLVMClient::instance()->connectionComplete(d->getAddress(), 1009, 0);
    settle();
    EXPECT_EQ(GLVMClient::instance()->connectionCount(), 1u);
    MutexGuard guard(GLVMClient::instance()->connectionsLock());
    EXPECT_EQ(GLVMClient::instance()->connectionOf(d), first);
}

TEST_F(ServiceTest, FailedConnectCreatesNoRecord) {
    Device* d = makeDevice();
    ASSERT_EQ(GLVMClient::instance()->Profile::connect(d), 0);
    {
        StackLockGuard stack;
        accessory_test::gL2cap.connected(0x40, 1013, 1017, ZB_OK);
        accessory_test::completeAll();
        accessory_test::deliver(0x40, accessory_test::connectResponse(4, 0, 0, {}, 2));
    }
    settle();
    EXPECT_EQ(GLVMClient::instance()->connectionCount(), 0u);
    EXPECT_TRUE(takeControls().empty());
}

TEST_F(ServiceTest, InEarMapping) {
    const std::pair<uint8_t, uint8_t> table[] = {{0, 0}, {1, 1},  {2, 2},  {3, 3},  {9, 3},
                                                 {10, 0}, {11, 1}, {12, 1}, {13, 3}, {255, 3}};
    for (auto [raw, status] : table) EXPECT_EQ(MapInEarStatus(raw), status) << int(raw);
    EXPECT_STREQ(InEarStatusName(12), "On Neck");
    EXPECT_STREQ(InEarStatusName(5), "unknown");
}

} // namespace
} // namespace kelp::accessory_testing
