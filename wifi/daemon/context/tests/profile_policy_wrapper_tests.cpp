// Managed settings over the ProfilePolicy stand-in and the managed defaults
// file: the whitelisting setting told to the manager on its run loop, and
// the two questions the device managers ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/primlib/plist.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "wifi/daemon/context/tests/context_support.h"
#include "wifi/daemon/context/wifi_profile_policy_wrapper.h"
#include "wifi/daemon/wifi_network.h"

namespace pp = tessel::profilepolicy;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

using wifi_context_test::ContextTest;

constexpr const char* kToldOff = "WiFiManagerEnableNetworksWhitelisting: Nothing changed";
constexpr const char* kToldOn = "WiFiManagerEnableNetworksWhitelisting: created restriction policy";

class ProfilePolicyWrapperTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        pp::profiles::reset();
        std::filesystem::remove(pp::managedGlobalPreferencesPath());
    }
    void TearDown() override {
        if (wrapper) wrapper->unscheduleFromRunLoopInMode(&runloop::RunLoop::current(), runloop::kDefaultMode);
        wrapper = nullptr;
        pp::profiles::reset();
        std::filesystem::remove(pp::managedGlobalPreferencesPath());
        ContextTest::TearDown();
    }
    void make() {
        wrapper = prim::Ref<ProfilePolicyWrapper>::adopt(ProfilePolicyWrapper::create());
        wrapper->initializeWithHandler(m.get());
    }
    void schedule() {
        wrapper->scheduleWithRunLoopInMode(&runloop::RunLoop::current(), runloop::kDefaultMode);
        ASSERT_TRUE(runUntil([] { return logCount("PPNotification received") == 1; }));
        drainRunLoop();
    }
    static void writeManagedDefaults(const std::string& bytes) {
        auto path = pp::managedGlobalPreferencesPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::fstream::binary) << bytes;
    }
    static prim::Ref<WiFiNetwork> network(prim::Ref<prim::Dictionary> properties) {
        properties->set("SSID_STR", prim::str("Office"));
        return prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
    }
    prim::Ref<ProfilePolicyWrapper> wrapper;
};

TEST_F(ProfilePolicyWrapperTest, SchedulingTellsTheCurrentSettingAndEveryNotificationFollows) {
    make();
    EXPECT_EQ(ProfilePolicyWrapper::sharedInstance(), wrapper.get());
    EXPECT_TRUE(logContains("-[ProfilePolicyWrapper initializeWithHandler:]: starting"));
    schedule();
    EXPECT_TRUE(wrapper->getMonitoring());
    EXPECT_TRUE(logContains("-[ProfilePolicyWrapper startMonitoring]: adding observer"));
    EXPECT_TRUE(logContains("PPNotification received. isWiFiWhitelistingEnforced FALSE"));
    EXPECT_EQ(logCount(kToldOff), 1u);

    // The same value twice: told twice.
    pp::profiles::setWiFiWhitelistingEnforced(false);
    pp::profiles::setWiFiWhitelistingEnforced(false);
    EXPECT_EQ(logCount(kToldOff), 1u); // not before the manager's run loop runs
    ASSERT_TRUE(runUntil([] { return logCount(kToldOff) == 3; }));

    pp::profiles::setWiFiWhitelistingEnforced(true);
    ASSERT_TRUE(runUntil([] { return logContains(kToldOn); }));
    EXPECT_TRUE(logContains("PPNotification received. isWiFiWhitelistingEnforced TRUE"));
}

TEST_F(ProfilePolicyWrapperTest, ANotificationOnAnotherThreadReachesTheManagerOnItsRunLoop) {
    make();
    schedule();
    std::thread poster([] { pp::profiles::setWiFiWhitelistingEnforced(false); });
    poster.join();
    EXPECT_EQ(logCount("PPNotification received"), 2u); // read on the posting thread
    EXPECT_EQ(logCount(kToldOff), 1u);
    ASSERT_TRUE(runUntil([] { return logCount(kToldOff) == 2; }));
}

TEST_F(ProfilePolicyWrapperTest, AfterUnschedulingNothingReachesTheManager) {
    make();
    schedule();
    pp::profiles::setWiFiWhitelistingEnforced(false); // queued, not yet run
    wrapper->unscheduleFromRunLoopInMode(&runloop::RunLoop::current(), runloop::kDefaultMode);
    EXPECT_FALSE(wrapper->getMonitoring());
    EXPECT_TRUE(logContains("-[ProfilePolicyWrapper stopMonitoring]: removing observer"));
    pp::profiles::setWiFiWhitelistingEnforced(true);
    drainRunLoop();
    EXPECT_EQ(logCount(kToldOff), 1u);
    EXPECT_FALSE(logContains(kToldOn));
    EXPECT_EQ(logCount("PPNotification received"), 2u);
    EXPECT_FALSE(wrapper->getRunLoop());

    // Unscheduled before the first evaluation ran: none.
    WiFiLoggingResetBuffer();
    wrapper->scheduleWithRunLoopInMode(&runloop::RunLoop::current(), runloop::kDefaultMode);
    wrapper->unscheduleFromRunLoopInMode(&runloop::RunLoop::current(), runloop::kDefaultMode);
    drainRunLoop();
    EXPECT_FALSE(logContains("PPNotification received"));
}

TEST_F(ProfilePolicyWrapperTest, WithoutTheServiceWhitelistingIsOffAndNothingIsManaged) {
    pp::profiles::setWiFiWhitelistingEnforced(true);
    pp::profiles::installProfile({"p", {{"P2"}}, 1});
    pp::profiles::setAvailable(false);
    make();
    EXPECT_TRUE(logContains("no ProfilePolicy connection"));
    pp::profiles::setAvailable(true); // the wrapper keeps the connection it found
    schedule();
    EXPECT_EQ(logCount(kToldOff), 1u);
    EXPECT_FALSE(wrapper->isWiFiNetworkSubjectToMDM(network(prim::dict({{"PayloadUUID", "P1"}})).get()));
}

TEST_F(ProfilePolicyWrapperTest, ANetworkIsManagedWhenNoListedProfileCarriesItsPayload) {
    struct Case {
        const char* name;
        std::vector<pp::PPProfile> profiles;
        prim::Ref<prim::Dictionary> properties;
        bool subject;
    };
    const Case cases[] = {
        {"a listed profile carries it", {{"a", {{"P0"}, {"P1"}}, 1}}, prim::dict({{"PayloadUUID", "P1"}}), false},
        {"one of two listed profiles carries it", {{"a", {{"P0"}}, 4}, {"b", {{"P1"}}, 1}},
         prim::dict({{"PayloadUUID", "P1"}}), false},
        {"no listed profile carries it", {{"a", {{"P0"}}, 1}}, prim::dict({{"PayloadUUID", "P1"}}), true},
        {"only an unlisted profile carries it", {{"a", {{"P0"}}, 1}, {"b", {{"P1"}}, 2}},
         prim::dict({{"PayloadUUID", "P1"}}), true},
        {"no profile is listed", {{"b", {{"P1"}}, 2}}, prim::dict({{"PayloadUUID", "P1"}}), false},
        {"no payload", {{"a", {{"P0"}}, 1}}, prim::dict(), false},
        {"a payload that is not text", {{"a", {{"P0"}}, 1}}, prim::dict({{"PayloadUUID", 7}}), false},
        {"matching is whole", {{"a", {{"P1x"}}, 1}}, prim::dict({{"PayloadUUID", "P1"}}), true},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pp::profiles::reset();
        for (const auto& p : c.profiles) pp::profiles::installProfile(p);
        EXPECT_EQ(wrapper->isWiFiNetworkSubjectToMDM(network(c.properties).get()), c.subject);
    }
    EXPECT_FALSE(wrapper->isWiFiNetworkSubjectToMDM(nullptr));
}

TEST_F(ProfilePolicyWrapperTest, TheManagedDefaultBlocksEAPSharingWhenItsValueIsNotZero) {
    auto plist = [](prim::Ref<prim::Value> value) {
        auto bytes = prim::writePlist(*value, prim::PlistFormat::XML);
        return std::string(bytes->begin(), bytes->end());
    };
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no file
        bool blocked;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"set to 1", plist(prim::dict({{"EAPCredentialShareDisable", 1}})), true},
        {"set to 2", plist(prim::dict({{"EAPCredentialShareDisable", 2}})), true},
        {"set to 0", plist(prim::dict({{"EAPCredentialShareDisable", 0}})), false},
        {"absent", plist(prim::dict({{"Other", 1}})), false},
        {"true", plist(prim::dict({{"EAPCredentialShareDisable", true}})), true},
        {"false", plist(prim::dict({{"EAPCredentialShareDisable", false}})), false},
        {"text 1", plist(prim::dict({{"EAPCredentialShareDisable", "1"}})), true},
        {"text", plist(prim::dict({{"EAPCredentialShareDisable", "yes"}})), false},
        {"not a dictionary", plist(prim::array({prim::num(1)})), false},
        {"unreadable", std::string("<plist><dict><key>EAPCredentialShareDisable"), false},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pp::managedGlobalPreferencesPath());
        if (c.file) writeManagedDefaults(*c.file);
        EXPECT_EQ(wrapper->isEAPShareBlockedByManagedDefault(), c.blocked);
    }
}

TEST_F(ProfilePolicyWrapperTest, TheSharedWrapperIsTheLastInitialisedWhileItLives) {
    make();
    auto second = prim::Ref<ProfilePolicyWrapper>::adopt(ProfilePolicyWrapper::create());
    EXPECT_EQ(ProfilePolicyWrapper::sharedInstance(), wrapper.get()); // not yet initialised
    second->initializeWithHandler(m.get());
    EXPECT_EQ(ProfilePolicyWrapper::sharedInstance(), second.get());
    second = nullptr;
    EXPECT_EQ(ProfilePolicyWrapper::sharedInstance(), nullptr);
}

} // namespace
