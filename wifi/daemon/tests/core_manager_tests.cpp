// The manager record: creation, device classes, open and close, release.
#include <gtest/gtest.h>

#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;
using namespace wifi_core_test;

namespace {

// Turns a schedule into plain doubles, so a failed comparison prints both lists in full. Each
// element is cast to a Number and dereferenced unchecked, so pass arrays that hold numbers alone.
std::vector<double> values(const prim::Array* a) {
    std::vector<double> out;
    for (const auto& v : *a) out.push_back(prim::cast<prim::Number>(v)->doubleValue());
    return out;
}

// Follows one manager from creation to release. Everything is checked before any run loop is
// attached, so what is asserted here is the work of creation alone.
TEST(CoreManagerTest, CreateBuildsACompleteManager) {
    WiFiMetricsSetUptimeForTesting(3600); // not a first boot
    auto m = createManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->typeID(), WiFiManagerGetTypeID());
    EXPECT_STREQ(m->typeName(), "WiFiManager");
    EXPECT_EQ(WiFiManagerGetCurrent(), m.get());
    EXPECT_EQ(m->opened, 0);
    EXPECT_EQ(m->powerState, kWiFiPowerStateOn);
    EXPECT_EQ(m->thermalIndex, 100);
    // Both dual-power fields start at -1, so a record that was merely zero-filled would fail here.
    EXPECT_EQ(m->dualPower.callInProgress, -1);
    EXPECT_EQ(m->dualPower.cellularTxStarted, -1);
    EXPECT_EQ(m->isAudioAccessory, 0);
    EXPECT_EQ(m->runLoop, nullptr);
    // The casts to const void* give the differently typed references one common type, which the
    // braced list needs.
    for (const void* p : {static_cast<const void*>(m->server.get()), static_cast<const void*>(m->localeManager.get()),
                          static_cast<const void*>(m->metricsManager.get()),
                          static_cast<const void*>(m->locationManager.get()),
                          static_cast<const void*>(m->audioRoute.get()), static_cast<const void*>(m->callHandler.get()),
                          static_cast<const void*>(m->cloudSyncEngine.get()),
                          static_cast<const void*>(m->companionSyncEngine.get()),
                          static_cast<const void*>(m->profilePolicyWrapper.get()),
                          static_cast<const void*>(m->networkPreferences.get()),
                          static_cast<const void*>(m->wifiPreferences.get()),
                          static_cast<const void*>(m->radioPreferences.get()),
                          static_cast<const void*>(m->addNetworkRequests.get()),
                          static_cast<const void*>(m->disabledUntilNetworks.get()),
                          static_cast<const void*>(m->expiredNetworks.get())})
        EXPECT_NE(p, nullptr);
    // The list holds pointers to the timer references, so nothing is copied or retained. Testing
    // *t first makes an empty reference fail the check instead of being dereferenced.
    for (const auto* t : {&m->networkExpiryTimer, &m->disassociationTimer, &m->metricDelayedSubmissionTimer,
                          &m->heartBeatTimer, &m->dashlink.timer, &m->companionAssisted.timer})
        EXPECT_TRUE(*t && (*t)->isValid());
    // A parked timer is valid and yet not due: these two wait until something arms them, while the
    // heartbeat timer is already armed when creation returns.
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->disassociationTimer));
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->dashlink.timer));
    EXPECT_FALSE(WiFiManagerIsTimerParked(m->heartBeatTimer));

    // Retry intervals: shared arrays, the Inactive schedule in force.
    EXPECT_EQ(values(m->retryIntervalsActive.get()),
              (std::vector<double>{1, 1, 1, 1, 1, 5, 5, 10, 10, 10, 10, 10, 30, 30, 60, 60, 120, 120, 240, 240, 480, 0}));
    EXPECT_EQ(values(m->retryIntervalsInactive.get()), (std::vector<double>{1, 5, 10, 15, 15, 30, 30, 60, 120, 240, 480, 0}));
    EXPECT_EQ(values(m->retryIntervalsDim.get()), (std::vector<double>{30, 60, 120, 240, 480, 960, 0}));
    // Dim and Lpas hold equal numbers in two separate arrays. The schedule in force is recognised
    // by pointer further down, and one shared array would make these two indistinguishable.
    EXPECT_TRUE(m->retryIntervalsDim->isEqual(*m->retryIntervalsLpas));
    EXPECT_NE(m->retryIntervalsDim.get(), m->retryIntervalsLpas.get());
    EXPECT_EQ(m->retryIntervalsInactive.get(), WiFiManagerGetRetryIntervalsInactive());
    // Compared by address, not by content: the current schedule has to be the very array the
    // manager keeps for Inactive, and retrySchedule has to name the same one.
    EXPECT_EQ(m->retryIntervals.get(), m->retryIntervalsInactive.get());
    EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleInactive);
    // The store controller is shared by the process and holds the manager as a bare context
    // pointer, so the manager has to register itself at creation and withdraw when it goes.
    WiFiNetworkStoreController* store = sharedWiFiNetworkStoreController();
    EXPECT_EQ(store->readyContext.load(), m.get());
    EXPECT_EQ(store->readyCallback.load(), &__WiFiManagerNetworkStoreIsReady);

    // This drops the last reference, so the manager is finalised inside this call and the checks
    // after it see the state it leaves behind.
    m.reset();
    EXPECT_EQ(WiFiManagerGetCurrent(), nullptr);
    // The store outlives the manager: its ready callback must not reach it.
    EXPECT_EQ(store->readyContext.load(), nullptr);
    EXPECT_EQ(store->readyCallback.load(), nullptr);
}

TEST(CoreManagerTest, DeviceClassesAndReleaseTypes) {
    struct Case {
        int32_t deviceClass;
        const char* releaseType;
        bool cloudSync, companionSync;
        uint8_t audioAccessory;
    };
    // Class 4 loses cloud sync but keeps companion sync, while class 7 loses both and is the audio
    // accessory. Class 7 appears under both release types to show that the type changes none of
    // these flags.
    const Case cases[] = {
        {0, "User", true, true, 0},  {4, "User", false, true, 0}, {7, "User", false, false, 1},
        {1, "NonUI", true, false, 0}, {7, "NonUI", false, false, 1},
    };
    WiFiMetricsSetUptimeForTesting(3600);
    // Declared ahead of the loop so that its destructor clears the traits even when an ASSERT
    // leaves the test early.
    TraitsReset traitsReset;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.deviceClass << " " << c.releaseType);
        // The traits must be in place before createManager, because the engines to build are
        // chosen during creation.
        writeTraits(prim::dict({{"DeviceClassNumber", c.deviceClass}, {"ReleaseType", c.releaseType}}));
        // Without a reset in each round, the "Disabled Cloud Sync" line logged for class 4 would
        // still be found in the class 1 round, which expects it to be absent.
        WiFiLoggingResetBuffer();
        auto m = createManager();
        ASSERT_TRUE(m);
        EXPECT_EQ(static_cast<bool>(m->cloudSyncEngine), c.cloudSync);
        EXPECT_EQ(static_cast<bool>(m->companionSyncEngine), c.companionSync);
        EXPECT_EQ(m->isAudioAccessory, c.audioAccessory);
        EXPECT_EQ(logText().find("Disabled Cloud Sync for AudioAccessory/Hearthbox") != std::string::npos,
                  !c.cloudSync);
        EXPECT_EQ(WiFiManagerIsNonUIRelease(), std::string(c.releaseType) == "NonUI");
    }
}

TEST(CoreManagerTest, BuildVersionIsKeptAndLogged) {
    TraitsReset traitsReset;
    writeTraits(prim::dict({{"BuildVersion", "21A340"}}));
    WiFiLoggingResetBuffer();
    auto m = createManager();
    // Both are tested in one assertion because the next line dereferences buildVersion.
    ASSERT_TRUE(m && m->buildVersion);
    EXPECT_EQ(m->buildVersion->value(), "21A340");
    EXPECT_NE(logText().find("deviceSoftwareVersion 21A340"), std::string::npos);
}

TEST(CoreManagerTest, NoLocationManagerMeansNoManager) {
    // The ring text names the function, while the system log shows <private> in its place. This
    // match therefore relies on private values being hidden, and would fail while a
    // ShownPrivateValues is alive.
    const char* kSystemLine = "]: <private>: failed to create wifi location manager";
    // The log file gathers lines from every case in the process, so the test compares a count
    // before and after. Finding the line at all would prove nothing.
    const size_t copies = wifi_core_test::systemLogCount(kSystemLine);
    WiFiLocationManagerSetUnavailableForTesting(true);
    WiFiLoggingResetBuffer();
    auto m = createManager();
    WiFiLocationManagerSetUnavailableForTesting(false);
    EXPECT_FALSE(m);
    // Creation that fails part way must also undo what it has published: neither the
    // current-manager pointer nor the store's context may still refer to the abandoned record.
    EXPECT_EQ(WiFiManagerGetCurrent(), nullptr);
    EXPECT_EQ(sharedWiFiNetworkStoreController()->readyContext.load(), nullptr) << "the failed manager is gone";
    EXPECT_NE(logText().find("WiFiManagerCreate: failed to create wifi location manager"), std::string::npos);
    EXPECT_EQ(wifi_core_test::systemLogCount(kSystemLine), copies + 1) << "a failure goes to the system log too";
}

TEST(CoreManagerTest, MissingMaintenanceTaskManagerIsLoggedOnly) {
    const char* kSystemLine = "]: <private>: failed to create maintenance task manager";
    const size_t copies = wifi_core_test::systemLogCount(kSystemLine);
    WiFiMaintenanceTaskManagerSetUnavailableForTesting(true);
    WiFiLoggingResetBuffer();
    auto m = createManager();
    // The switch affects the whole process. It is turned back before ASSERT_TRUE, which would
    // leave the function on failure and pass the setting on to later cases.
    WiFiMaintenanceTaskManagerSetUnavailableForTesting(false);
    ASSERT_TRUE(m);
    // Unlike the location manager, this part is optional at creation: the field stays empty and
    // the manager is still returned, so code using it has to allow for null.
    EXPECT_FALSE(m->maintenanceTaskManager);
    EXPECT_NE(logText().find("WiFiManagerCreate: failed to create maintenance task manager"), std::string::npos);
    EXPECT_EQ(wifi_core_test::systemLogCount(kSystemLine), copies + 1) << "a failure goes to the system log too";
}

// The parts below the manager reach it through the table it installs; a
// part asking with no table installed gets the answers of no manager.
TEST(CoreManagerTest, ThePartsBelowReachTheManagerThroughTheTableItInstalls) {
    // Removes a table that an earlier case may have left, so that the one found below must come
    // from createManager.
    WiFiManagerSetHooks(nullptr);
    auto m = createManager();
    ASSERT_TRUE(m);
    const WiFiManagerHooks& calls = WiFiManagerCalls();
    EXPECT_EQ(calls.asObject(m.get()), static_cast<prim::Object*>(m.get())) << "making a manager installs the table";
    EXPECT_EQ(calls.localeManager(m.get()), m->localeManager.get());
    EXPECT_EQ(calls.networkPreferences(m.get()), m->networkPreferences.get());
    EXPECT_EQ(calls.joinMode(m.get()), m->joinMode);
    EXPECT_EQ(calls.powerState(m.get()), WiFiManagerGetPowerState(m.get()));
    EXPECT_EQ(calls.userInteractionMode(m.get()), m->userInteractionMode);
    EXPECT_EQ(calls.cellularServerConnection(m.get()), WiFiManagerGetCellularServerConnection(m.get()));
    // Written through the manager's own function and read back through the table, which shows that
    // both reach the same preferences.
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(m.get(), "HooksTestValue", prim::str("through the table").get(), false));
    auto value = prim::cast<prim::String>(calls.preferenceValue(m.get(), "HooksTestValue"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->value(), "through the table");

    // The manager is still alive and is still passed to each call below, so the empty answers come
    // from the missing table and not from a missing manager.
    WiFiManagerSetHooks(nullptr);
    const WiFiManagerHooks& none = WiFiManagerCalls();
    EXPECT_EQ(none.asObject(m.get()), nullptr);
    EXPECT_EQ(none.localeManager(m.get()), nullptr);
    EXPECT_FALSE(none.preferenceValue(m.get(), "HooksTestValue"));
    // The fallback interaction mode is 3, not 0, so a part that asks too early doesn't get a zero.
    EXPECT_EQ(none.userInteractionMode(m.get()), 3);
    int32_t state = 7;
    double time = 0;
    EXPECT_EQ(none.motionState(m.get(), &state, &time), -3900);
    WiFiLocation* location = nullptr;
    EXPECT_EQ(none.copyCurrentLocation(m.get(), &location), -3900);
    EXPECT_EQ(location, nullptr);
    EXPECT_FALSE(none.writeLogToFile(kWiFiLogNotice, "a line"));
    // The table belongs to the process, so it is put back here. The manager is released after
    // this, at the end of the scope, with its table installed again.
    WiFiManagerInstallHooks();
    EXPECT_EQ(WiFiManagerCalls().asObject(m.get()), static_cast<prim::Object*>(m.get()));
}

// Three managers in turn read the same stored setting. An uptime of 3600 counts as an ordinary
// restart and 5 as a first boot, and only the last start may change 0 back to 1.
TEST(CoreManagerTest, FirstBootTurnsUserAutoJoinBackOn) {
    WiFiMetricsSetUptimeForTesting(3600);
    {
        // The inner scope releases this manager before the next one is made, so the 0 set below
        // has to survive in storage to be seen again.
        auto m = createManager();
        ASSERT_TRUE(m);
        ASSERT_EQ(WiFiManagerGetUserAutoJoinState(m.get()), 1); // loads the stored state
        WiFiManagerSetUserAutoJoinState(m.get(), 0, 0);
        ASSERT_EQ(WiFiManagerGetUserAutoJoinState(m.get()), 0);
    }
    // A later start that is not a first boot keeps the user's choice.
    {
        WiFiLoggingResetBuffer();
        auto m = createManager();
        ASSERT_TRUE(m);
        EXPECT_EQ(WiFiManagerGetUserAutoJoinState(m.get()), 0);
        EXPECT_EQ(logText().find("reseting user auto join due to restart"), std::string::npos);
    }
    WiFiMetricsSetUptimeForTesting(5);
    WiFiLoggingResetBuffer();
    auto m = createManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(WiFiManagerGetUserAutoJoinState(m.get()), 1);
    EXPECT_NE(logText().find("WiFiManagerCreate reseting user auto join due to restart"), std::string::npos);
}

TEST(CoreManagerTest, OpenAndCloseWithoutDevices) {
    auto m = createManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(WiFiManagerOpen(m.get(), 3), 1);
    EXPECT_EQ(m->opened, 1);
    EXPECT_EQ(m->openMode, 3);
    // Opening twice also returns 1, so the result does not tell a caller whether its mode was
    // taken: openMode is still 3, not 5.
    EXPECT_EQ(WiFiManagerOpen(m.get(), 5), 1); // already open: nothing changes
    EXPECT_EQ(m->openMode, 3);
    WiFiManagerClose(m.get(), 0); // never attached: only clears `opened`
    EXPECT_EQ(m->opened, 0);
    EXPECT_EQ(m->runLoop, nullptr);
    // Opening again after a close shows that a manager which never had a run loop stays usable.
    EXPECT_EQ(WiFiManagerOpen(m.get(), 0), 1);
    EXPECT_EQ(m->opened, 1);
}

// Membership goes by object identity: a and b are built from the same values, yet both fit in the
// set.
TEST(CoreManagerTest, ObjectSetsHoldEachMemberOnce) {
    WiFiObjectSet<WiFiLocation> set;
    auto a = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1, 2, 3, nullptr));
    auto b = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1, 2, 3, nullptr));
    EXPECT_TRUE(set.add(a.get()));
    EXPECT_FALSE(set.add(a.get()));
    EXPECT_TRUE(set.add(b.get())); // equal but another object
    EXPECT_FALSE(set.add(nullptr));
    EXPECT_EQ(set.count(), 2u);
    // One reference is the adopted one from creation and one is the set's. Had the refused second
    // add retained as well, this would be 3.
    EXPECT_EQ(a->retainCount(), 2);
    EXPECT_TRUE(set.remove(a.get()));
    EXPECT_FALSE(set.remove(a.get()));
    // The successful remove gave back the set's reference, and the one that returned false
    // released nothing, which would have taken the count to 0.
    EXPECT_EQ(a->retainCount(), 1);
    EXPECT_TRUE(set.contains(b.get()));
}

} // namespace
