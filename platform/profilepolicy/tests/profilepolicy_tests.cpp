/*
 * Exercises the profile service through its public functions, driving state with `profiles::` and
 * reading it back mostly through the connection. The service record is shared by the whole
 * process, so the fixture resets it around each test and counts the notifications posted
 * meanwhile. The tests cover that count, flag filtering, replacement order, loss and return of the
 * service, the accepted file starts and the managed defaults path.
 */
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
        // Clears what earlier code in the process left behind; a reset posts nothing, so it would
        // not disturb `posted_` even after the observer is added.
        pp::profiles::reset();
        token_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            pp::PPEffectiveSettingsChangedNotification, nullptr, nullptr, [this](const gnd::GndNotification&) {
                ++posted_;
            });
    }
    void TearDown() override {
        // The observer block captures `this`, so it has to go before the fixture is destroyed.
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token_);
        pp::profiles::reset();
    }
    // Flattens a null connection and a nullopt answer into an empty list, so tests that need to
    // tell these apart ask the connection directly.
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
    // Setting the same value again still counts, and reading the counter straight after the calls
    // relies on delivery before the setter returns.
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
    // 5 is 1 | 4, which shares a bit with a (1) and c (4) but not with b (2).
    EXPECT_EQ(listed(5), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(listed(2), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(listed(8).empty());
    pp::profiles::installProfile({"a", {{"U3"}}, 2}); // replaces the earlier one
    EXPECT_EQ(listed(2), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(listed(1), std::vector<std::string>{}) << "the earlier one's flags list it no more";
    pp::profiles::removeProfile("b");
    pp::profiles::removeProfile("never installed");
    // Reinstalling a left the order b, c, a; removing b leaves c, a, and the unknown identifier
    // changes nothing. 7 covers every flag used in this test's profiles.
    EXPECT_EQ(listed(7), (std::vector<std::string>{"c", "a"}));
    // No profile listed answers none at all, not an empty list.
    EXPECT_FALSE(pp::PPProfileConnection::sharedConnection()->installedProfilesWithFilterFlags(8).has_value());
}

// A connection taken while the service was there answers nothing once it is gone.
TEST_F(ProfilePolicyTest, AConnectionOfAServiceThatWentAnswersNothing) {
    auto* connection = pp::PPProfileConnection::sharedConnection();
    ASSERT_TRUE(connection);
    pp::profiles::installProfile({"a", {}, 1});
    pp::profiles::setWiFiWhitelistingEnforced(true);
    // The pointer has to be taken before this, since sharedConnection() answers null from here on.
    pp::profiles::setAvailable(false);
    EXPECT_FALSE(connection->isWiFiWhitelistingEnforced());
    EXPECT_FALSE(connection->installedProfilesWithFilterFlags(1).has_value());
    std::string error;
    // These bytes pass the empty and property-list checks, which run first, so only availability
    // can refuse them.
    EXPECT_FALSE(connection->queueFileDataForAcceptance({'b', 'p', 'l', 'i', 's', 't', '0', '0'}, "p.mobileconfig", &error));
    EXPECT_EQ(error, "the profile service is not available");
    EXPECT_TRUE(pp::profiles::queuedProfiles().empty());
}

TEST_F(ProfilePolicyTest, OnlyAPropertyListIsQueuedForAcceptance) {
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* error; // null: queued
    } cases[] = {
        {"xml", bytes("<?xml version=\"1.0\"?><plist/>"), nullptr},
        {"a bare plist element", bytes("<plist version=\"1.0\"></plist>"), nullptr},
        {"binary", bytes("bplist00rest"), nullptr},
        {"empty", {}, "the profile is empty"},
        {"shorter than any start", bytes("bpl"), "the profile is not a property list"},
        {"something else", bytes("PK\x03\x04 a zip"), "the profile is not a property list"},
    };
    size_t queued = 0;
    auto* connection = pp::PPProfileConnection::sharedConnection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh string for each case: success leaves it untouched, hence the empty text expected
        // below.
        std::string error;
        EXPECT_EQ(connection->queueFileDataForAcceptance(c.data, std::string(c.name) + ".mobileconfig", &error),
                  c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
        if (!c.error) ++queued;
        // Checked after refused cases too, to show they add nothing; it is an ASSERT because
        // back() on an empty vector is undefined.
        ASSERT_EQ(pp::profiles::queuedProfiles().size(), queued);
        if (!c.error) {
            EXPECT_EQ(pp::profiles::queuedProfiles().back().first, std::string(c.name) + ".mobileconfig");
            EXPECT_EQ(pp::profiles::queuedProfiles().back().second, c.data);
        }
    }
    pp::profiles::reset();
    EXPECT_TRUE(pp::profiles::queuedProfiles().empty()) << "a reset forgets the queue";
}

TEST_F(ProfilePolicyTest, AMissingServiceHasNoConnection) {
    pp::profiles::installProfile({"a", {{"U1"}}, 1});
    pp::profiles::setAvailable(false);
    EXPECT_FALSE(pp::PPProfileConnection::sharedConnection());
    pp::profiles::setAvailable(true);
    // Unavailability hid the profile without erasing it.
    EXPECT_EQ(listed(1), (std::vector<std::string>{"a"}));
}

TEST_F(ProfilePolicyTest, ManagedDefaultsLiveUnderTheRoot) {
    EXPECT_EQ(pp::managedGlobalPreferencesPath(),
              tessel::testing::testRoot() / "Library/Managed Preferences/mobile/.GlobalPreferences.plist");
}

} // namespace
