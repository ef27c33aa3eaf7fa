// The location, geotag, score, session-based network and maintenance
// routines through the client library: coordinates checked before anything
// else, what the manager answers, and refusals that change nothing.
#include <gtest/gtest.h>

#include <memory>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/netstate/preferences.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/tests/service_support.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace as = tessel::activityscheduler;
using prim::Ref;

namespace wsvc {
namespace {

class MaintenanceRoutinesTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        wifi_core_test::clearWiFiPreferences();
        wifi_core_test::forgetSharedLocation();
        manager_->wifiPreferences =
            tessel::netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
        manager_->networkPreferences = tessel::netstate::Preferences::create("com.corvex.wifi.manager");
        ASSERT_TRUE(manager_->wifiPreferences && manager_->networkPreferences);
        manager_->maintenanceTaskManager = Ref<WiFiMaintenanceTaskManager>::retain(sharedWiFiMaintenanceTaskManager());
        manager_->maintenanceTaskManager->setWifiManager(manager_);
        writeSelfPolicy(true);
        publish();
        ASSERT_TRUE(runClient([&] { client = skein::Client::open(0); }));
        ASSERT_TRUE(client);
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        if (client) (void)runClient([&] { client->close(); });
        client.reset();
        as::unregisterActivity(kWiFiGeoTagsRetentionActivity);
        manager_->maintenanceTaskManager->setWifiManager(nullptr);
        ServiceTest::TearDown();
    }
    skein::Reply call(const std::function<skein::Reply(skein::Client&)>& body) {
        skein::Reply reply;
        EXPECT_TRUE(runClient([&] { reply = body(*client); }));
        EXPECT_TRUE(reply.ok()) << "a refusal never fails the call";
        return reply;
    }
    static bool logContains(const std::string& text) {
        return WiFiLoggingCopyBufferText().find(text) != std::string::npos;
    }
    std::unique_ptr<skein::Client> client;
};

TEST_F(MaintenanceRoutinesTest, CoordinatesAreCheckedFirst) {
    auto network = prim::dict({{"SSID_STR", "Tagged"}});
    struct Case {
        double latitude, longitude;
        const char* refusal;
    } cases[] = {
        {90, -180, nullptr},
        {90.5, 0, "_wifi_manager_set_geotag_for_network: Invalid latitude value"},
        {0, 180.5, "_wifi_manager_set_geotag_for_network: Invalid longitude value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude);
        WiFiLoggingResetBuffer();
        call([&](skein::Client& cl) { return cl.setGeoTagForNetwork(*network, c.latitude, c.longitude); });
        EXPECT_EQ(logContains("Tagged requested by"), c.refusal == nullptr);
        if (c.refusal) EXPECT_TRUE(logContains(c.refusal));
    }
    WiFiLoggingResetBuffer();
    auto reply = call([](skein::Client& cl) { return cl.copyNetworksAtLocation(-91, 0); });
    EXPECT_FALSE(reply.object());
    EXPECT_TRUE(logContains("_wifi_manager_copy_networks_at_location: Invalid latitude value"));
    EXPECT_FALSE(logContains("requested by"));
    // The store is not loaded here: accepted requests answer nothing.
    EXPECT_FALSE(call([](skein::Client& cl) { return cl.copyNetworksAtLocation(10, 10); }).object());
    EXPECT_FALSE(call([&](skein::Client& cl) { return cl.copyGeoTagsForNetwork(*network); }).object());
    EXPECT_FALSE(call([&](skein::Client& cl) { return cl.copyScoreForNetwork(*network); }).object());
    EXPECT_TRUE(logContains("_wifi_manager_copy_score_for_network:Tagged requested by"));
}

TEST_F(MaintenanceRoutinesTest, LeechedLocationAndSessionBasedNetwork) {
    manager_->locationManager = Ref<WiFiLocationManager>::retain(sharedWiFiLocationManager());
    EXPECT_FALSE(call([](skein::Client& cl) { return cl.copyLeechedLocation(); }).object());
    auto fix = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1.5, 2.5, 30, prim::Date::now().get()));
    WiFiLocationTestAuthorize(true); // fixes reach an authorised manager only
    WiFiLocationTestReport(manager_->locationManager.get(), fix.get());
    WiFiLocationTestAuthorize(false);
    auto location = call([](skein::Client& cl) { return cl.copyLeechedLocation(); }).as<prim::Dictionary>();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->getDouble("latitude"), 1.5);
    EXPECT_EQ(location->getInt("accuracy"), 30);
    EXPECT_TRUE(logContains("_wifi_manager_copy_leeched_location:Leech location requested by"));

    EXPECT_FALSE(call([](skein::Client& cl) { return cl.copyCurrentSessionBasedNetwork(); }).object());
    manager_->sessionBasedNetwork = prim::dict({{"SSID_STR", "Session"}});
    auto network = call([](skein::Client& cl) { return cl.copyCurrentSessionBasedNetwork(); }).as<prim::Dictionary>();
    ASSERT_TRUE(network);
    EXPECT_EQ(network->getString("SSID_STR"), "Session");
}

TEST_F(MaintenanceRoutinesTest, GeotagMaintenance) {
    call([](skein::Client& cl) { return cl.removeUnusedNetworkGeotags(0); });
    EXPECT_TRUE(logContains("invalid geoTagsUnusedRetentionPeriodInSeconds"));

    ASSERT_TRUE(manager_->maintenanceTaskManager);
    manager_->maintenanceTaskManager->scheduleGeoTagsPrivacyRetentionPolicyCheck();
    struct Case {
        int32_t minutes;
        double seconds;
        int64_t interval; // of the activity afterwards
    } cases[] = {
        {0, 60, 86400},   // refused
        {5, 0, 86400},    // refused
        {-1, 60, 86400},  // a huge unsigned interval: the scheduler refuses it
        {2, 600, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        call([&](skein::Client& cl) { return cl.scheduleUnusedNetworkGeotagsRemovalTest(c.seconds, c.minutes); });
        auto criteria = as::copyCriteria(kWiFiGeoTagsRetentionActivity);
        ASSERT_TRUE(criteria);
        EXPECT_EQ(criteria->getInt(as::kCriteriaInterval), c.interval);
    }
    call([](skein::Client& cl) { return cl.unscheduleUnusedNetworkGeotagsRemovalTest(); });
    EXPECT_EQ(as::copyCriteria(kWiFiGeoTagsRetentionActivity)->getInt(as::kCriteriaInterval), 86400);
    EXPECT_TRUE(logContains("Unschedule unused network geotags removal test requested by"));
}

TEST_F(MaintenanceRoutinesTest, OrphanedSetsRemovalRunsAPass) {
    auto& prefs = *manager_->networkPreferences;
    auto sets = prim::dict({{"A", prim::dict({{"UserDefinedName", "Automatic"}})},
                            {"O", prim::dict({{"UserDefinedName", "Orphan"}})}});
    ASSERT_TRUE(prefs.setValue("Sets", sets).ok());
    ASSERT_TRUE(prefs.setValue("CurrentSet", "/Sets/A").ok());
    ASSERT_TRUE(prefs.commitChanges().ok());
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager_, "IsOrphanedNZSCleanUpRequired", prim::Boolean::get(true).get(),
                                              false));
    call([](skein::Client& cl) { return cl.removeOrphanedNetworkSets(); });
    EXPECT_TRUE(logContains("Orphaned NTS sets removal requested by"));
    auto after = prim::cast<prim::Dictionary>(prefs.getValue("Sets"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->contains("A"));
    EXPECT_FALSE(after->contains("O"));
    ASSERT_TRUE(serveUntil([&] { return !WiFiManagerGetPreferenceBool(manager_, "IsOrphanedNZSCleanUpRequired", true); }));
}

} // namespace
} // namespace wsvc
