// Geotag operations, the retention and orphaned-set background activities,
// and the orphaned network-set clean-up with its keep and exclude rules.
#include "wifi/daemon/tests/fanout_support.h"

#include <algorithm>
#include <cmath>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/netstate/preferences.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using namespace fanout_test;
namespace as = tessel::activityscheduler;

namespace {

class MaintenanceTest : public FanoutTest {
protected:
    void SetUp() override {
        FanoutTest::SetUp();
        m->wifiPreferences = netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
        m->networkPreferences = netstate::Preferences::create("com.corvex.wifi.manager");
        ASSERT_TRUE(m->wifiPreferences && m->networkPreferences);
        // A store of the case's own, never loaded: the process's shared one
        // may have been opened by an earlier case's first unlock.
        m->networkStore = prim::make<WiFiNetworkStoreController>();
        tasks = sharedWiFiMaintenanceTaskManager();
        ASSERT_TRUE(tasks);
        m->maintenanceTaskManager = Ref<WiFiMaintenanceTaskManager>::retain(tasks);
        tasks->setWifiManager(m.get());
    }
    void TearDown() override {
        as::unregisterActivity(kWiFiGeoTagsRetentionActivity);
        as::unregisterActivity(kWiFiOrphanedSetsCleanUpActivity);
        tasks->setWifiManager(nullptr);
        FanoutTest::TearDown();
    }

    static Ref<prim::Dictionary> service(const char* type) {
        return prim::dict({{"Interface", prim::dict({{"Type", type}})}});
    }
    static Ref<prim::Dictionary> set(const char* name, std::vector<const char*> services) {
        auto used = prim::Dictionary::make();
        for (const char* s : services) used->set(s, prim::Dictionary::make());
        auto d = prim::dict({{"Network", prim::dict({{"Service", used}})}});
        if (name) d->set("UserDefinedName", name);
        return d;
    }
    // Automatic (the current set), a custom set, and two orphans, one of
    // which shares a service with the custom set.
    void configuration() {
        auto sets = prim::Dictionary::make();
        sets->set("A", set("Automatic", {"wifi-auto", "eth-auto"}));
        sets->set("C", set("Home settings", {"wifi-custom", "wifi-shared"}));
        sets->set("P", set("Old network", {"wifi-shared", "wifi-orphan", "eth-orphan"}));
        sets->set("N", set(nullptr, {}));
        auto services = prim::Dictionary::make();
        for (const char* s : {"wifi-auto", "wifi-custom", "wifi-shared", "wifi-orphan"}) services->set(s, service("IEEE80211"));
        for (const char* s : {"eth-auto", "eth-orphan"}) services->set(s, service("Ethernet"));
        auto& prefs = *m->networkPreferences;
        ASSERT_TRUE(prefs.setValue("Sets", sets).ok());
        ASSERT_TRUE(prefs.setValue("NetworkServices", services).ok());
        ASSERT_TRUE(prefs.setValue("CurrentSet", "/Sets/A").ok());
        ASSERT_TRUE(prefs.commitChanges().ok());
        m->customNetworkSettings = prim::dict({{"HomeNet", "C"}});
    }
    std::vector<std::string> keys(const char* which) {
        std::vector<std::string> out;
        auto d = prim::cast<prim::Dictionary>(m->networkPreferences->getValue(which));
        if (d)
            for (const auto& [k, v] : *d) out.push_back(prim::cast<prim::String>(k)->value());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool cleanUpRequired() { return WiFiManagerGetPreferenceBool(m.get(), "IsOrphanedNZSCleanUpRequired", false); }
    void requireCleanUp() {
        ASSERT_TRUE(WiFiManagerSetPreferenceValue(m.get(), "IsOrphanedNZSCleanUpRequired",
                                                  prim::Boolean::get(true).get(), false));
    }
    static bool registered(const char* name) {
        auto all = as::registeredActivities();
        return std::find(all.begin(), all.end(), name) != all.end();
    }

    WiFiMaintenanceTaskManager* tasks = nullptr;
};

} // namespace

TEST_F(MaintenanceTest, GeotagCoordinatesAreChecked) {
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Tagged"}}).get()));
    struct Case {
        double latitude, longitude;
        const char* refusal; // null: accepted
    } cases[] = {
        {90, -180, nullptr},
        {-90, 180, nullptr},
        {90.0001, 0, "Invalid latitude value"},
        {0, -180.0001, "Invalid longitude value"},
        {std::nan(""), 0, "Invalid latitude value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.latitude << "," << c.longitude);
        WiFiLoggingResetBuffer();
        WiFiManagerSetGeoTagForNetwork(m.get(), network.get(), c.latitude, c.longitude);
        // The store is reached only with a place (it is not loaded here, and says so).
        EXPECT_EQ(logContains("setGeoTagForNetwork: DB not available yet"), c.refusal == nullptr);
        if (c.refusal) EXPECT_TRUE(logContains(c.refusal));
        EXPECT_FALSE(Ref<prim::Array>::adopt(WiFiManagerCopyNetworksAtLocation(m.get(), c.latitude, c.longitude)));
    }
    WiFiLoggingResetBuffer();
    WiFiManagerSetGeoTagForNetwork(nullptr, network.get(), 0, 0);
    EXPECT_TRUE(logContains("manager is NULL"));
    WiFiManagerSetGeoTagForNetwork(m.get(), nullptr, 0, 0);
    EXPECT_TRUE(logContains("network is NULL"));
}

TEST_F(MaintenanceTest, LeechedLocation) {
    m->locationManager = Ref<WiFiLocationManager>::retain(sharedWiFiLocationManager());
    EXPECT_FALSE(Ref<prim::Dictionary>::adopt(WiFiManagerCopyLeechedLocation(nullptr)));
    auto when = prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - 42.5);
    auto fix = Ref<WiFiLocation>::adopt(WiFiLocationCreate(48.85, 2.35, 12.9, when.get()));
    WiFiLocationTestAuthorize(true); // fixes reach an authorised manager only
    WiFiLocationTestReport(m->locationManager.get(), fix.get());
    WiFiLocationTestAuthorize(false);
    auto d = Ref<prim::Dictionary>::adopt(WiFiManagerCopyLeechedLocation(m.get()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getDouble("latitude"), 48.85);
    EXPECT_EQ(d->getDouble("longitude"), 2.35);
    EXPECT_EQ(d->getInt("accuracy"), 12);
    auto staleness = d->getInt("staleness");
    ASSERT_TRUE(staleness);
    EXPECT_LE(*staleness, -42);
    EXPECT_GE(*staleness, -45);
}

TEST_F(MaintenanceTest, RetentionActivitySchedules) {
    tasks->scheduleGeoTagsPrivacyRetentionPolicyCheck();
    auto c = as::copyCriteria(kWiFiGeoTagsRetentionActivity);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getInt(as::kCriteriaInterval), 86400);
    EXPECT_EQ(c->getInt(as::kCriteriaGracePeriod), 43200);
    EXPECT_EQ(c->getBool(as::kCriteriaRepeating), true);
    EXPECT_EQ(c->getBool(as::kCriteriaAllowBattery), true);
    EXPECT_EQ(c->getBool(as::kCriteriaRequiresClassC), true);
    EXPECT_EQ(c->getBool(as::kCriteriaPowerNap), false);
    EXPECT_EQ(c->getString(as::kCriteriaPriority), as::kPriorityMaintenance);

    // Refused test schedules leave it as it is.
    WiFiManagerScheduleUnusedNetworkGeotagsRemovalTest(m.get(), 0, 60);
    EXPECT_TRUE(logContains("invalid intervalMinutes 0"));
    WiFiManagerScheduleUnusedNetworkGeotagsRemovalTest(m.get(), 5, 0);
    EXPECT_TRUE(logContains("invalid geoTagsUnusedRetentionPeriodInSeconds"));
    EXPECT_EQ(as::copyCriteria(kWiFiGeoTagsRetentionActivity)->getInt(as::kCriteriaInterval), 86400);

    WiFiManagerScheduleUnusedNetworkGeotagsRemovalTest(m.get(), 1, 120);
    c = as::copyCriteria(kWiFiGeoTagsRetentionActivity);
    EXPECT_EQ(c->getInt(as::kCriteriaInterval), 60);
    EXPECT_EQ(c->getInt(as::kCriteriaGracePeriod), 30);
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(as::runActivityNow(kWiFiGeoTagsRetentionActivity));
    EXPECT_TRUE(logContains("GeoTagsRetentionActivity: state 2"));
    // The activity reaches the process's store: still closed (it says so),
    // or opened by an earlier case's first unlock (its work runs).
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        return logContains("removeUnusedGeotags: DB not available yet") ||
               logContains("removeUnusedGeotags_block_invoke");
    }));

    WiFiManagerUnScheduleUnusedNetworkGeotagsRemovalTest(m.get());
    EXPECT_EQ(as::copyCriteria(kWiFiGeoTagsRetentionActivity)->getInt(as::kCriteriaInterval), 86400);
    tasks->unScheduleGeoTagsRetentionPolicyCheck();
    EXPECT_FALSE(registered(kWiFiGeoTagsRetentionActivity));
    EXPECT_FALSE(tasks->geoTagsCheckScheduled);
}

TEST_F(MaintenanceTest, OrphanedSetsGoAndWhatOthersUseStays) {
    configuration();
    requireCleanUp();
    m->runLoop = nullptr; // the completion runs at once
    WiFiManagerRemoveOrphanedNZSNetworkSets(m.get());
    // Automatic and the custom set stay, the two orphans go.
    EXPECT_EQ(keys("Sets"), (std::vector<std::string>{"A", "C"}));
    // Of the orphan's services only its own Wi-Fi one goes: the shared one
    // belongs to the custom set, and Ethernet services are not ours.
    EXPECT_EQ(keys("NetworkServices"),
              (std::vector<std::string>{"eth-auto", "eth-orphan", "wifi-auto", "wifi-custom", "wifi-shared"}));
    EXPECT_TRUE(logContains("service ID wifi-shared found in exclude list. Not removing it."));
    EXPECT_FALSE(cleanUpRequired());
    // On disk too: another session reads the same.
    auto other = netstate::Preferences::create("reader");
    auto sets = prim::cast<prim::Dictionary>(other->getValue("Sets"));
    ASSERT_TRUE(sets);
    EXPECT_FALSE(sets->contains("P"));
}

TEST_F(MaintenanceTest, AutomaticStaysWithoutCustomSettingsAndAPassWithNothingToPurgeStillCompletes) {
    configuration();
    m->customNetworkSettings = nullptr;
    m->runLoop = nullptr;
    requireCleanUp();
    WiFiManagerRemoveOrphanedNZSNetworkSets(m.get());
    EXPECT_EQ(keys("Sets"), std::vector<std::string>{"A"});
    EXPECT_FALSE(cleanUpRequired());

    requireCleanUp();
    WiFiLoggingResetBuffer();
    WiFiManagerRemoveOrphanedNZSNetworkSets(m.get());
    EXPECT_EQ(keys("Sets"), std::vector<std::string>{"A"});
    EXPECT_FALSE(cleanUpRequired());
    EXPECT_FALSE(logContains("adding to purge list"));

    // Without sets the pass stops and the request stays.
    ASSERT_TRUE(m->networkPreferences->removeValue("Sets").ok());
    requireCleanUp();
    WiFiManagerRemoveOrphanedNZSNetworkSets(m.get());
    EXPECT_TRUE(logContains("invalid scSets"));
    EXPECT_TRUE(cleanUpRequired());
}

// The whole round: the preference asks for the clean-up, the preferences
// pass registers the activity, a run cleans up on the manager's run loop,
// clears the preference, and the next pass unregisters the activity.
TEST_F(MaintenanceTest, TheActivityRunsWhileTheCleanUpIsRequired) {
    configuration();
    // The preferences pass reads the custom settings from the file.
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(m.get(), "Custom network settings", m->customNetworkSettings.get(), false));
    requireCleanUp();
    __WiFiManagerPreferencesCallback(m->wifiPreferences.get(), netstate::kPreferencesNotificationApply, m.get());
    ASSERT_TRUE(registered(kWiFiOrphanedSetsCleanUpActivity));
    auto c = as::copyCriteria(kWiFiOrphanedSetsCleanUpActivity);
    EXPECT_EQ(c->getInt(as::kCriteriaInterval), 3600);
    EXPECT_EQ(c->getInt(as::kCriteriaGracePeriod), 1800);
    EXPECT_TRUE(tasks->serialNZSCleanUpActivityDispatchQ);

    ASSERT_TRUE(as::runActivityNow(kWiFiOrphanedSetsCleanUpActivity));
    ASSERT_TRUE(m->runLoop->runUntil([&] { return !cleanUpRequired(); }, std::chrono::seconds(10)));
    EXPECT_EQ(keys("Sets"), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(logContains("sc prefs clean up done !!"));
    EXPECT_FALSE(registered(kWiFiOrphanedSetsCleanUpActivity));

    // Without a manager the activity only logs.
    requireCleanUp();
    __WiFiManagerPreferencesCallback(m->wifiPreferences.get(), netstate::kPreferencesNotificationApply, m.get());
    tasks->setWifiManager(nullptr);
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(as::runActivityNow(kWiFiOrphanedSetsCleanUpActivity));
    EXPECT_TRUE(logContains("null wifi manager ref"));
}
