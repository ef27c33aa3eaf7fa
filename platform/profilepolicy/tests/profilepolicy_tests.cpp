#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "platform/testing/testing.h"

namespace pp = tessel::profilepolicy;
namespace gnd = tessel::gnd;

namespace {

class ProfilePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        pp::profiles::reset();
        token_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            pp::PPEffectiveSettingsChangedNotification, nullptr, nullptr, [this](const gnd::GndNotification&) {
                ++posted_;
            });
    }
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token_);
        pp::profiles::reset();
    }
    static std::vector<std::string> listed(uint32_t flags) {
        std::vector<std::string> ids;
        auto* c = pp::PPProfileConnection::sharedConnection();
        if (auto profiles = c ? c->installedProfilesWithFilterFlags(flags) : std::nullopt)
            for (const auto& p : *profiles) ids.push_back(p.identifier);
        return ids;
    }
    gnd::GndObserverToken token_ = 0;
    int posted_ = 0;
};

TEST_F(ProfilePolicyTest, EveryChangeIsPostedOnThePostingThread) {
    pp::profiles::setWiFiWhitelistingEnforced(true);
    pp::profiles::setWiFiWhitelistingEnforced(true);
    EXPECT_EQ(posted_, 2);
    ASSERT_TRUE(pp::PPProfileConnection::sharedConnection());
    EXPECT_TRUE(pp::PPProfileConnection::sharedConnection()->isWiFiWhitelistingEnforced());
    pp::profiles::installProfile({"a", {{"U1"}}, 1});
    pp::profiles::removeProfile("a");
    EXPECT_EQ(posted_, 4);
}

TEST_F(ProfilePolicyTest, ProfilesAreListedByTheirFilterFlags) {
    EXPECT_TRUE(listed(5).empty());
    pp::profiles::installProfile({"a", {{"U1"}}, 1});
    pp::profiles::installProfile({"b", {{"U2"}}, 2});
    pp::profiles::installProfile({"c", {}, 4});
    EXPECT_EQ(listed(5), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(listed(2), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(listed(8).empty());
    pp::profiles::installProfile({"a", {{"U3"}}, 2}); // replaces the earlier one
    EXPECT_EQ(listed(2), (std::vector<std::string>{"b", "a"}));
}

TEST_F(ProfilePolicyTest, AMissingServiceHasNoConnection) {
    pp::profiles::installProfile({"a", {{"U1"}}, 1});
    pp::profiles::setAvailable(false);
    EXPECT_FALSE(pp::PPProfileConnection::sharedConnection());
    pp::profiles::setAvailable(true);
    EXPECT_EQ(listed(1), (std::vector<std::string>{"a"}));
}

TEST_F(ProfilePolicyTest, ManagedDefaultsLiveUnderTheRoot) {
    EXPECT_EQ(pp::managedGlobalPreferencesPath(),
              tessel::testing::testRoot() / "Library/Managed Preferences/mobile/.GlobalPreferences.plist");
}

} // namespace
