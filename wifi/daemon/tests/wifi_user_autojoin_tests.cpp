// The user auto-join switch: the re-enable date, what a switch-off records
// (state, place, date) in the preference file, loading it back once, and
// the automatic switch-on after leaving the place or passing the date.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace tessel;
using prim::Ref;

// Local time of the test process, fixed so that 05:00 means one instant.
double localTime(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<double>(mktime(&t));
}

TEST(UserAutoJoinDate, NextFiveInTheMorning) {
    // The zone is the process's: the cases after this one (the log file's
    // time stamps among them) read local time in the zone they started with.
    struct RestoreZone {
        std::optional<std::string> was;
        RestoreZone() {
            if (const char* tz = std::getenv("TZ")) was = tz;
        }
        ~RestoreZone() {
            if (was) setenv("TZ", was->c_str(), 1);
            else unsetenv("TZ");
            tzset();
        }
    } restore;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case {
        const char* name;
        double now;
        double expected;
    } cases[] = {
        {"04:59 gives the same day", localTime(2026, 3, 10, 4, 59), localTime(2026, 3, 10, 5, 0)},
        {"05:00 gives the next day", localTime(2026, 3, 10, 5, 0), localTime(2026, 3, 11, 5, 0)},
        {"late evening", localTime(2026, 3, 10, 23, 30), localTime(2026, 3, 11, 5, 0)},
        {"end of month", localTime(2026, 1, 31, 12, 0), localTime(2026, 2, 1, 5, 0)},
        {"over the clock change", localTime(2026, 3, 28, 22, 0), localTime(2026, 3, 29, 5, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(WiFiUserAutoJoinReenableTime(c.now), c.expected) << c.name;
    EXPECT_STREQ(WiFiManagerUserAutoJoinTriggerName(6), "assertion + external power");
    EXPECT_STREQ(WiFiManagerUserAutoJoinTriggerName(42), "Unknown");
}

class UserAutoJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        wifi_core_test::clearWiFiPreferences();
        manager = prim::make<WiFiManager>();
        manager->wifiPreferences = netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
        ASSERT_TRUE(manager->wifiPreferences);
        location = sharedWiFiLocationManager();
        ASSERT_TRUE(location);
        wifi_core_test::forgetSharedLocation();
        manager->locationManager = Ref<WiFiLocationManager>::retain(location);
        manager->userAutoJoin.state = 1;
        manager->userAutoJoin.loaded = 1;
    }
    // The switch-off cases leave the state 0, a place and a date in the file,
    // and location authorised: a later case's manager would start from them.
    void TearDown() override {
        wifi_core_test::clearWiFiPreferences();
        wifi_core_test::forgetSharedLocation();
    }
    Ref<prim::Dictionary> file() {
        auto r = prim::readPlistFile(manager->wifiPreferences->path());
        return r ? prim::cast<prim::Dictionary>(r.value()) : prim::Dictionary::make();
    }
    Ref<WiFiLocation> at(double lat, double lon, double accuracy = 10) {
        return Ref<WiFiLocation>::adopt(WiFiLocationCreate(lat, lon, accuracy, prim::Date::now().get()));
    }
    // Unlocked after having been locked: the interaction mode becomes 1.
    void unlock() {
        manager->unlockedSinceBoot = 1;
        manager->lockState = 1;
        manager->displayState = 0;
        __WiFiManagerCheckUserAutoJoinEnable(manager.get());
        manager->lockState = 0;
        __WiFiManagerCheckUserAutoJoinEnable(manager.get());
    }

    Ref<WiFiManager> manager;
    WiFiLocationManager* location = nullptr;
};

TEST_F(UserAutoJoinTest, SwitchingOffRecordsStatePlaceAndDate) {
    WiFiLocationTestAuthorize(true);
    WiFiLocationTestReport(location, at(52.52, 13.40).get());
    double before = prim::Date::now()->secondsSinceUnixEpoch();
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);

    EXPECT_EQ(manager->userAutoJoin.state, 0);
    EXPECT_EQ(manager->userAutoJoin.noLocation, 0);
    EXPECT_EQ(manager->userAutoJoin.awaitingLocation, 0);
    ASSERT_TRUE(manager->userAutoJoin.disabledLocation);
    EXPECT_DOUBLE_EQ(manager->userAutoJoin.disabledLocation->latitude(), 52.52);
    auto f = file();
    EXPECT_EQ(f->getBool("UserAutoJoinState"), false);
    EXPECT_TRUE(f->get<prim::Data>("UserAutoJoinDisabledLoc"));
    auto date = f->get<prim::Date>("UserAutoJoinDisableTimestamp");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->secondsSinceUnixEpoch(), WiFiUserAutoJoinReenableTime(before));

    // Switching on forgets both.
    WiFiManagerSetUserAutoJoinState(manager.get(), 1, kWiFiUserAutoJoinTriggerUser);
    f = file();
    EXPECT_EQ(f->getBool("UserAutoJoinState"), true);
    EXPECT_FALSE(f->get("UserAutoJoinDisabledLoc"));
    EXPECT_FALSE(f->get("UserAutoJoinDisableTimestamp"));
    EXPECT_FALSE(manager->userAutoJoin.disabledLocation);
    EXPECT_FALSE(manager->userAutoJoin.expirationDate);
}

TEST_F(UserAutoJoinTest, WithoutAutomaticEnablingOnlyTheStateIsStored) {
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "UserAutoJoinAutomaticEnablingDisabled",
                                              prim::boolean(true).get(), false));
    WiFiLocationTestAuthorize(true);
    WiFiLocationTestReport(location, at(1, 1).get());
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
    auto f = file();
    EXPECT_EQ(f->getBool("UserAutoJoinState"), false);
    EXPECT_FALSE(f->get("UserAutoJoinDisabledLoc"));
    EXPECT_FALSE(f->get("UserAutoJoinDisableTimestamp"));
    EXPECT_FALSE(manager->userAutoJoin.expirationDate);
}

TEST_F(UserAutoJoinTest, AWaitedFixCompletesTheSwitchOff) {
    WiFiLocationTestAuthorize(true); // no location yet
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
    EXPECT_EQ(manager->userAutoJoin.awaitingLocation, 1);
    EXPECT_TRUE(WiFiLocationTestRequested(tessel::geoposition::kLocationAccuracyHundredMeters));
    EXPECT_TRUE(file()->get("UserAutoJoinDisableTimestamp")); // the date does not wait

    // A fix that is not accurate enough keeps waiting.
    WiFiLocationTestReport(location, at(48.0, 11.0, 5000).get());
    __WiFiManagerLocationManagerCallback(kWiFiLocationCallbackLocationUpdate, manager.get(), nullptr);
    EXPECT_EQ(manager->userAutoJoin.awaitingLocation, 1);
    EXPECT_EQ(manager->userAutoJoin.noLocation, 1);

    WiFiLocationTestReport(location, at(48.0, 11.0).get());
    __WiFiManagerLocationManagerCallback(kWiFiLocationCallbackLocationUpdate, manager.get(), nullptr);
    EXPECT_EQ(manager->userAutoJoin.awaitingLocation, 0);
    EXPECT_EQ(manager->userAutoJoin.noLocation, 0);
    EXPECT_TRUE(file()->get<prim::Data>("UserAutoJoinDisabledLoc"));
}

TEST_F(UserAutoJoinTest, UnauthorisedRecordsNoPlace) {
    WiFiLocationTestAuthorize(false);
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
    EXPECT_EQ(manager->userAutoJoin.noLocation, 1);
    EXPECT_FALSE(file()->get("UserAutoJoinDisabledLoc"));
    EXPECT_TRUE(manager->userAutoJoin.expirationDate);
}

TEST_F(UserAutoJoinTest, LoadsOnceAndDropsABadArchive) {
    auto archive = Ref<prim::Data>::adopt(WiFiLocationCopyArchive(at(10, 20).get()));
    ASSERT_TRUE(archive);
    auto when = prim::Date::now();
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "UserAutoJoinState", prim::boolean(false).get(), false));
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "UserAutoJoinDisabledLoc", archive.get(), false));
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "UserAutoJoinDisableTimestamp", when.get(), false));
    manager->userAutoJoin.loaded = 0;
    EXPECT_EQ(WiFiManagerGetUserAutoJoinState(manager.get()), 0);
    ASSERT_TRUE(manager->userAutoJoin.disabledLocation);
    EXPECT_DOUBLE_EQ(manager->userAutoJoin.disabledLocation->longitude(), 20);
    EXPECT_EQ(manager->userAutoJoin.noLocation, 0);
    ASSERT_TRUE(manager->userAutoJoin.expirationDate);

    // Loaded once: a later change of the file is not read again.
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "UserAutoJoinState", prim::boolean(true).get(), false));
    EXPECT_EQ(WiFiManagerGetUserAutoJoinState(manager.get()), 0);

    // In a new process: garbage in place of the archive is removed.
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "UserAutoJoinDisabledLoc",
                                              prim::bytes(std::vector<uint8_t>{1, 2, 3}).get(), false));
    manager->userAutoJoin = {};
    EXPECT_EQ(WiFiManagerGetUserAutoJoinState(manager.get()), 1);
    EXPECT_FALSE(manager->userAutoJoin.disabledLocation);
    EXPECT_EQ(manager->userAutoJoin.noLocation, 1);
    EXPECT_FALSE(file()->get("UserAutoJoinDisabledLoc"));
}

TEST_F(UserAutoJoinTest, LeavingThePlaceSwitchesBackOnUnlessDriving) {
    struct Case {
        const char* name;
        double latitude; // 0.01 degree is about 1.1 km
        int32_t motion;
        uint8_t expected;
    } cases[] = {
        {"left, walking", 0.01, 2, 1},
        {"left, driving", 0.01, 4, 0},
        {"still there", 0.001, 2, 0},
    };
    WiFiLocationTestAuthorize(true);
    for (const auto& c : cases) {
        WiFiLocationTestReport(location, at(0, 0).get());
        manager->userAutoJoin.state = 1;
        manager->userInteractionMode = 0;
        manager->unlockedSinceBoot = 0;
        WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
        ASSERT_TRUE(manager->userAutoJoin.disabledLocation) << c.name;
        WiFiLocationTestReport(location, at(c.latitude, 0).get());
        manager->motionState = c.motion;
        unlock();
        EXPECT_EQ(manager->userAutoJoin.state, c.expected) << c.name;
    }
}

TEST_F(UserAutoJoinTest, APastDateSwitchesBackOn) {
    WiFiLocationTestAuthorize(false);
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
    unlock();
    EXPECT_EQ(manager->userAutoJoin.state, 0); // 05:00 still ahead

    manager->userAutoJoin.expirationDate = prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - 1);
    manager->lockState = 1;
    __WiFiManagerCheckUserAutoJoinEnable(manager.get());
    EXPECT_EQ(manager->userAutoJoin.state, 0); // locked, display off: no check
    manager->lockState = 0;
    __WiFiManagerCheckUserAutoJoinEnable(manager.get());
    EXPECT_EQ(manager->userAutoJoin.state, 1);
    EXPECT_EQ(file()->getBool("UserAutoJoinState"), true);
}

TEST_F(UserAutoJoinTest, SettingTheSameStateChangesNothing) {
    WiFiManagerSetUserAutoJoinState(manager.get(), 1, kWiFiUserAutoJoinTriggerPower);
    EXPECT_FALSE(file()->get("UserAutoJoinState"));
    // A fix arriving while the state is already on only logs.
    manager->userAutoJoin.awaitingLocation = 1;
    __WiFiManagerLocationManagerCallback(kWiFiLocationCallbackLocationUpdate, manager.get(), nullptr);
    EXPECT_FALSE(file()->get("UserAutoJoinDisabledLoc"));
}

// A manager that has not read the stored state yet: a switch-off is compared
// with what the file says (on by default), so it is kept.
TEST_F(UserAutoJoinTest, ASwitchOffBeforeTheFirstReadIsKept) {
    manager->userAutoJoin.state = 0;
    manager->userAutoJoin.loaded = 0;
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
    EXPECT_EQ(manager->userAutoJoin.loaded, 1);
    EXPECT_EQ(manager->userAutoJoin.state, 0);
    EXPECT_EQ(file()->getBool("UserAutoJoinState"), false);
}

} // namespace

// The fence is 300 m after taking both accuracies off the distance. 0.009
// degree of latitude is about 1000.8 m.
TEST_F(UserAutoJoinTest, TheFenceCountsBothAccuracies) {
    struct Case {
        const char* name;
        double disabledAccuracy;
        uint8_t expected;
    } cases[] = {
        {"still inside", 601.0, 0},
        {"just outside", 600.6, 1},
    };
    WiFiLocationTestAuthorize(true);
    const double metres = 0.009 * 6371000.0 * 3.14159265358979323846 / 180.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->userAutoJoin.state = 1;
        manager->userInteractionMode = 0;
        WiFiLocationTestReport(location, at(0, 0).get());
        WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
        manager->userAutoJoin.disabledLocation = at(0, 0, c.disabledAccuracy);
        WiFiLocationTestReport(location, at(0.009, 0, 100).get());
        manager->motionState = 0; // unknown counts as not driving
        unlock();
        EXPECT_LT(std::abs(metres - c.disabledAccuracy - 100 - 300), 1.0);
        EXPECT_EQ(manager->userAutoJoin.state, c.expected);
    }
}

// Once the fence was left while driving, motion decides on later checks.
TEST_F(UserAutoJoinTest, AfterLeavingTheFenceMotionDecides) {
    WiFiLocationTestAuthorize(true);
    WiFiLocationTestReport(location, at(0, 0).get());
    WiFiManagerSetUserAutoJoinState(manager.get(), 0, kWiFiUserAutoJoinTriggerUser);
    WiFiLocationTestReport(location, at(0.01, 0).get());
    manager->motionState = 4;
    unlock();
    EXPECT_EQ(manager->userAutoJoin.state, 0);
    EXPECT_FALSE(manager->userAutoJoin.disabledLocation);
    EXPECT_FALSE(file()->get("UserAutoJoinDisabledLoc"));

    manager->motionState = 2;
    unlock();
    EXPECT_EQ(manager->userAutoJoin.state, 1);
}

// A fix still awaited from the switch-off never re-enables by place or motion.
TEST_F(UserAutoJoinTest, AnAwaitedFixKeepsTheFenceArmed) {
    WiFiLocationTestAuthorize(true);
    manager->userAutoJoin.state = 0;
    manager->userAutoJoin.noLocation = 0;
    manager->userAutoJoin.awaitingLocation = 1;
    manager->motionState = 2;
    WiFiLoggingResetBuffer();
    unlock();
    EXPECT_EQ(manager->userAutoJoin.state, 0);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("no disabled location"), std::string::npos);
}

TEST_F(UserAutoJoinTest, EveryModeChangeGoesToTheDeviceManagers) {
    std::vector<int32_t> modes;
    WiFiManagerSetCommandObserverForTesting([&](const WiFiManagerCommand& c) {
        if (c.kind == 33) modes.push_back(c.manager->userInteractionMode);
    });
    manager->userInteractionMode = 0;
    manager->unlockedSinceBoot = 1;
    manager->lockState = 1;
    manager->displayState = 0;
    __WiFiManagerCheckUserAutoJoinEnable(manager.get()); // 3
    __WiFiManagerCheckUserAutoJoinEnable(manager.get()); // unchanged
    manager->displayState = 1;
    __WiFiManagerCheckUserAutoJoinEnable(manager.get()); // 2
    manager->lockState = 0;
    __WiFiManagerCheckUserAutoJoinEnable(manager.get()); // 1
    WiFiManagerSetCommandObserverForTesting({});
    EXPECT_EQ(modes, (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(WiFiManagerGetUserInteractionMode(manager.get()), 1);
    EXPECT_EQ(WiFiManagerGetUserInteractionMode(nullptr), 3);
}

TEST_F(UserAutoJoinTest, NetworksDisabledUntilAPassedDateComeBack) {
    const double now = prim::Date::now()->secondsSinceReferenceDate();
    auto make = [](const char* ssid, double until) {
        auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", ssid}}).get()));
        WiFiNetworkSetEnabled(n.get(), false);
        WiFiNetworkSetDisabledUntilDate(n.get(), prim::Date::make(until).get());
        return n;
    };
    auto past = make("Past", now - 10);
    auto due = make("Now", now + 30); // not later than now yet
    auto list = prim::Array::make();
    list->append(past);
    list->append(due);
    manager->knownNetworks = list; // the known-network cache, as loaded
    manager->adjustedKnownNetworks = list;
    __WiFiManagerReloadNetworksDisabledUntil(manager.get());
    ASSERT_EQ(manager->disabledUntilNetworks->size(), 2u);

    // With user auto-join off nothing comes back.
    manager->userAutoJoin.state = 0;
    __WiFiManagerCheckNetworksDisabledUntil(manager.get(), false);
    EXPECT_FALSE(WiFiNetworkIsEnabled(past.get()));
    manager->userAutoJoin.state = 1;

    __WiFiManagerCheckNetworksDisabledUntil(manager.get(), false);
    EXPECT_TRUE(WiFiNetworkIsEnabled(past.get()));
    EXPECT_FALSE(WiFiNetworkGetDisabledUntilDate(past.get()));
    EXPECT_FALSE(WiFiNetworkIsEnabled(due.get()));
    ASSERT_EQ(manager->disabledUntilNetworks->size(), 1u);

    __WiFiManagerCheckNetworksDisabledUntil(manager.get(), true);
    EXPECT_TRUE(WiFiNetworkIsEnabled(due.get()));
    EXPECT_TRUE(manager->disabledUntilNetworks->empty());
    __WiFiManagerCheckNetworksDisabledUntil(nullptr, true);
}
