#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_emergency_call_manager.h"
#include "diagmode/shell/gnt_user_settings.h"

namespace gantry {
namespace {

TEST(GNTUserSettingsTest, NothingIsRecordedBeforeTheFirstCheckIn) {
    GNTUserSettings settings;
    EXPECT_FALSE(settings.checkedInWiFiSettings());
    EXPECT_FALSE(settings.wifiPowerStateOn());
}

TEST(GNTUserSettingsTest, TheFirstCheckInIsTheUsersState) {
    // The power states read at each device the shell takes, in order; the
    // shell switches Wi-Fi on after the first, so later ones read "on".
    struct Case {
        std::vector<bool> checkIns;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {{true}, true},
        {{false}, false},
        {{false, true}, false},
        {{false, true, true}, false},
        {{true, false}, true},
    };
    for (const auto& c : cases) {
        GNTUserSettings settings;
        for (bool on : c.checkIns) settings.checkInWiFiSettings(on);
        EXPECT_TRUE(settings.checkedInWiFiSettings());
        EXPECT_EQ(settings.wifiPowerStateOn(), c.recorded) << "first check-in " << c.checkIns.front();
    }
}

TEST(GNTUserSettingsTest, TheSharedKeeperIsOne) {
    EXPECT_EQ(GNTUserSettings::sharedInstance(), GNTUserSettings::sharedInstance());
    EXPECT_TRUE(GNTUserSettings::sharedInstance());
}

TEST(GNTEmergencyCallManagerTest, TheAllowListIsUnchanged) {
    const std::vector<std::set<std::string>> lists = {
        {},
        {"com.corvex.Diagnostics"},
        {"com.corvex.Diagnostics", "com.corvex.Gantry", "com.corvex.Preferences"},
    };
    for (const auto& list : lists) EXPECT_EQ(GNTEmergencyCallManager::setByAddingEmergencyCallAppToSet(list), list);
}

TEST(GNTEmergencyCallManagerTest, AlertsGetNoEmergencyAction) {
    auto alert = tessel::tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        "", "", tessel::tv::TVAlertControllerStyle::ActionSheet);
    bool called = false;
    GNTEmergencyCallManager::addEmergencyCallActionToAlertControllerHandler(alert, [&] { called = true; });
    EXPECT_TRUE(alert->actions().empty());
    EXPECT_FALSE(called);
}

} // namespace
} // namespace gantry
