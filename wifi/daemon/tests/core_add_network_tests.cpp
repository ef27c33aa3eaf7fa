// The manager's add-network queue and session-based monitoring, in
// process: a created manager on this thread's run loop, a client record
// whose callbacks this test reads, and the real alert hub answered as the
// user.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/launchregistry/launchregistry.h"
#include "platform/mach/port.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_add_network.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;
namespace un = tessel::usernotification;
using prim::Ref;
using namespace std::chrono_literals;

namespace {

// Each case gets a fresh manager, client and callback port. Preferences, installed applications
// and shown alerts live outside the fixture, so a case must not leave an alert open that the next
// one would count.
class AddNetworkQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What earlier cases stored (a consented network is known from then on).
        wifi_core_test::clearWiFiPreferences();
        // The table has to be on disk before WiFiLocalizationTableLoad reads it. The alert headers
        // expected below come from these formats: "%@ configures Wi-Fi" with Maps gives "Maps
        // configures Wi-Fi".
        auto dir = tessel::testing::testRoot() / "System/Library/PrivateFrameworks/SkeinClient.framework/en.lproj";
        std::filesystem::create_directories(dir);
        auto table = prim::dict({{"WIFI_JOIN_NETWORK_TITLE", "%@ wants %@"},
                                 {"WIFI_CONFIGURE_NETWORK_TITLE", "%@ configures Wi-Fi"},
                                 {"WIFI_JOIN_NETWORK_FAILURE_TITLE", "Unable to join %@"},
                                 {"WIFI_FAILURE_OK", "OK"}});
        ASSERT_TRUE(prim::writePlistFile(dir / "Localizable.strings", *table, prim::PlistFormat::XML).ok());
        WiFiLocalizationTableLoad();
        // Requests are refused for applications that are not installed, and the installed name is
        // what the alerts show. com.example.absent is left out on purpose for the refusal case.
        ASSERT_TRUE(tessel::launchregistry::installApplication("com.example.maps", std::string("Maps")));
        ASSERT_TRUE(tessel::launchregistry::installApplication("com.example.notes", std::string("Notes")));
        manager_ = wifi_core_test::createManager();
        ASSERT_TRUE(manager_);
        // The manager works on this thread's loop, so nothing it schedules there runs until a test
        // turns the loop, as answer() does.
        manager_->runLoop = &loop();
        manager_->runLoopMode = tessel::runloop::kDefaultMode;
        ASSERT_EQ(mach::portAllocateWithSend(&callback_), mach::kSuccess);
        // The client stands for this very process, with its own pid and audit token, and its
        // callbacks arrive on the port allocated above.
        client_ = Ref<WiFiClient>::adopt(WiFiClientCreate(nullptr, 0, manager_.get(), uint32_t(::getpid()), 60,
                                                          callback_, *tessel::auditTokenForPid(::getpid())));
        ASSERT_TRUE(client_);
        // Done last, so that logged() finds lines of the case and not those of the setup.
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        // The client goes before the manager it was created with, and the port is destroyed once
        // both references are gone.
        client_.reset();
        manager_.reset();
        mach::portDestroy(callback_);
        WiFiLocalizationTableRelease();
    }

    static tessel::runloop::RunLoop& loop() { return tessel::runloop::RunLoop::current(); }

    Ref<WiFiNetwork> network(const Ref<prim::Dictionary>& d) {
        return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get()));
    }
    // Originator 1 marks a request made by an application. The refusal case without this key shows
    // that such a request counts as the user's, for which Hotspot 2.0 is refused.
    Ref<prim::Dictionary> options(const char* bundleId) {
        return prim::dict({{"BundleIdentifier", bundleId}, {"NetworkOriginator", 1}});
    }

    // The add-network results (96970) waiting on the callback port: codes.
    std::vector<int32_t> results() {
        std::vector<int32_t> out;
        // Drains the port: with a timeout of 0 the receive returns at once when nothing waits,
        // which ends the loop. Each call therefore gives only the results since the last one, and
        // callbacks with other ids are thrown away.
        for (;;) {
            // Aligned because the bytes are read through a message header pointer.
            alignas(8) uint8_t buffer[4096] = {};
            auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
            if (mach::msg(h, mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof buffer, callback_, 0) != mach::kSuccess)
                break;
            skein::Callback cb;
            if (skein::Client::decodeCallback(h, &cb) && cb.id == 96970 && !cb.integers.empty())
                out.push_back(cb.integers[0]);
        }
        return out;
    }

    // No alert and several alerts both give nullopt, so a test that asserts on the result also
    // proves that just one is on screen.
    std::optional<un::ShownAlert> onlyAlert() {
        auto alerts = un::copyShownAlerts();
        if (alerts.size() != 1) return std::nullopt;
        return alerts[0];
    }
    // Answers the alert on screen and lets the manager's run loop hear it.
    void answer(uint32_t response) {
        auto alert = onlyAlert();
        ASSERT_TRUE(alert);
        ASSERT_EQ(un::respond(alert->identifier, response), un::kOK);
        // The prompt may vanish or be replaced at once by that of the next request, so the wait
        // ends on either. The 20 seconds are an upper bound, not a delay. A failed assertion
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(loop().runUntil(
            [&] { return !manager_->addNetworkPrompt || manager_->addNetworkPrompt->identifier() != alert->identifier; },
            20s));
    }
    bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

    Ref<WiFiManager> manager_;
    mach::PortName callback_ = 0;
    Ref<WiFiClient> client_;
};

TEST_F(AddNetworkQueueTest, ConsentToAHotspot20NetworkAddsItWithoutJoining) {
    auto passpoint = network(prim::dict({{"SSID_STR", "Passpoint"}, {"DomainName", "example.net"}}));
    // A return of 1 means that the request was accepted and its result will come later; a refusal
    // returns 0. The DomainName key is what makes this a Hotspot 2.0 network.
    ASSERT_EQ(WiFiManagerAddNetworkAsync(manager_.get(), client_.get(), passpoint.get(), options("com.example.maps").get()), 1);
    auto alert = onlyAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->contents->getString(un::kAlertHeaderKey), "Maps configures Wi-Fi");
    answer(un::kDefaultResponse);
    // The result 0 arrives without any association callback, unlike for an ordinary network, whose
    // result waits for the join.
    EXPECT_EQ(results(), std::vector<int32_t>{0});
    EXPECT_TRUE(logged("skipping association for HS20 network"));
    auto* known = WiFiManagerGetKnownNetworksCache(manager_.get());
    ASSERT_TRUE(known);
    // The index is negative when the network is not in the list.
    EXPECT_GE(WiFiNetworkGetIndexInArray(known, passpoint.get()), 0);
    EXPECT_TRUE(manager_->addNetworkRequests->empty());
}

TEST_F(AddNetworkQueueTest, RefusalsAreAnsweredWithoutAnAlert) {
    auto home = network(prim::dict({{"SSID_STR", "Home"}}));
    auto profile = network(prim::dict({{"SSID_STR", "Home"}, {"PayloadUUID", "P-1"}}));
    auto passpoint = network(prim::dict({{"SSID_STR", "Passpoint"}, {"DomainName", "example.net"}}));
    // The known network carries the same SSID as home plus a PayloadUUID, which makes it profile
    // based. This is what refuses home with code 5 in the first and third cases.
    manager_->adjustedKnownNetworks = prim::array({profile});
    // Each refusal is a failure of the request: its line also reaches the
    // system log.
    struct Case {
        const char* what;
        // Borrowed: the Refs declared above own the networks and outlive the table.
        WiFiNetwork* network;
        Ref<prim::Dictionary> options;
        int32_t code;
        std::vector<const char*> systemLines;
    } cases[] = {
        {"the same SSID from a configuration profile", home.get(), options("com.example.maps"), 5,
         {"]: Existing network is profile based, cannot overwrite"}},
        {"Hotspot 2.0 from the user", passpoint.get(), prim::dict({{"BundleIdentifier", "com.example.maps"}}), 4,
         {"]: <private> HS20 network must use originator type kWiFiAddNetworkOriginator3rdParty"}},
        {"an originator of another type (taken for the user), for the profile's SSID", home.get(),
         prim::dict({{"BundleIdentifier", "com.example.maps"}, {"NetworkOriginator", "1"}}), 5,
         {"]: <private>: wrong input type specified for originator", "]: Existing network is profile based"}},
        {"no bundle identifier", home.get(), prim::dict({{"NetworkOriginator", 1}}), 4,
         {"]: <private> missing bundle identifier from request"}},
        {"an application that is not installed", home.get(), options("com.example.absent"), 4,
         {"]: <private> bundle identifier is not installed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> before;
        // The counts are compared as differences because the system log is not emptied between
        // cases. The first and third cases both log that the existing network is profile based, so
        // by the third the total has already risen by one.
        for (const char* line : c.systemLines) before.push_back(wifi_core_test::systemLogCount(line));
        EXPECT_EQ(WiFiManagerAddNetworkAsync(manager_.get(), client_.get(), c.network, c.options.get()), 0);
        // The refusal is on the port by the time the call returns; the run loop is not turned in
        // between.
        EXPECT_EQ(results(), std::vector<int32_t>{c.code});
        for (size_t i = 0; i < c.systemLines.size(); ++i)
            EXPECT_EQ(wifi_core_test::systemLogCount(c.systemLines[i]), before[i] + 1) << c.systemLines[i];
    }
    EXPECT_TRUE(logged("wrong input type specified for originator"));
    EXPECT_TRUE(un::copyShownAlerts().empty());
    // Without a client the request is refused as well, but no callback is sent.
    EXPECT_EQ(WiFiManagerAddNetworkAsync(manager_.get(), nullptr, home.get(), options("com.example.maps").get()), 0);
    EXPECT_TRUE(results().empty()) << "nobody to answer";
}

// A failed join after consent shows one failure alert; the next request
// waits until it is answered.
TEST_F(AddNetworkQueueTest, AFailedJoinShowsItsAlertBeforeTheNextRequest) {
    auto home = network(prim::dict({{"SSID_STR", "Home"}}));
    auto cafe = network(prim::dict({{"SSID_STR", "Cafe"}}));
    ASSERT_EQ(WiFiManagerAddNetworkAsync(manager_.get(), client_.get(), home.get(), options("com.example.maps").get()), 1);
    // Both requests are accepted, yet only the first has its alert up: answer() below asserts that
    // there is exactly one.
    ASSERT_EQ(WiFiManagerAddNetworkAsync(manager_.get(), client_.get(), cafe.get(), options("com.example.notes").get()), 1);
    answer(un::kDefaultResponse); // the join is under way (no device to end it here)
    EXPECT_TRUE(un::copyShownAlerts().empty()) << "the next request waits for the join";
    EXPECT_TRUE(results().empty());

    // Stands in for the device's answer and ends the join with error 5. The client is told 7, the
    // add-network result for a failed join, and not the device's own code.
    __WiFiDeviceManagerForcedAssociationCallback(nullptr, 5, home.get(), manager_.get());
    EXPECT_EQ(results(), std::vector<int32_t>{7});
    auto failure = onlyAlert();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->contents->getString(un::kAlertHeaderKey), "Unable to join \x08Home\x7F");
    // Dismissing the failure alert is what lets the request for Cafe come up.
    answer(un::kDefaultResponse);
    auto next = onlyAlert();
    ASSERT_TRUE(next);
    // The literal is split because a hex escape takes in every hex digit that follows: C, a, f and
    // e would all become part of \x08. The H of Home is no hex digit, so that literal can stay
    // whole.
    EXPECT_EQ(next->contents->getString(un::kAlertHeaderKey), "Notes wants \x08" "Cafe\x7F");
    // A second device manager's answer to the same join finds nothing to end.
    __WiFiDeviceManagerForcedAssociationCallback(nullptr, 0, home.get(), manager_.get());
    // The late success reaches no client, and Cafe has no result yet because its alert is still
    // unanswered.
    EXPECT_TRUE(results().empty());
}

TEST_F(AddNetworkQueueTest, TheSessionTimerFollowsTheApplicationsState) {
    // The session is set directly on the manager, so the case needs neither a join nor a device.
    manager_->sessionBasedNetwork = prim::dict({{"SSID_STR", "Home"}});
    manager_->sessionBundleId = prim::str("com.example.maps");
    // With nullopt the state key is left out altogether, which is not the same as sending 0.
    auto change = [&](std::optional<int64_t> state) {
        auto d = prim::dict({{"HDXApplicationStateDisplayIDKey", "com.example.maps"}});
        if (state) d->set("HDXApplicationStateKey", *state);
        __WiFiManagerSessionBasedApplicationStateChange(d.get(), manager_.get());
    };
    // Both checks are needed: a cancelled timer may still be held by the manager but is no longer
    // valid.
    auto running = [&] { return manager_->sessionDisassociationTimer && manager_->sessionDisassociationTimer->isValid(); };

    // Of the states sent here, 8 and 32 count as foreground, while 4, 1 and a missing state count
    // as background. The order matters, since each step starts from the timer the one before it
    // left.
    change(8);
    EXPECT_FALSE(running()) << "a foreground state without a timer changes nothing";
    change(std::nullopt);
    EXPECT_TRUE(logged("bundleId com.example.maps state Unknown"));
    EXPECT_TRUE(running()) << "no state is not the foreground";
    // A second background state leaves the running timer alone, so the countdown does not start
    // over.
    change(4);
    EXPECT_TRUE(logged("state change ignored, timer running for disassociation"));
    change(32);
    EXPECT_TRUE(logged("application became active, cancelling disassociation"));
    EXPECT_FALSE(running());
    // Starts a new timer after the cancellation; the callback below is handed this timer, hence
    // the assertion and not a mere expectation.
    change(1);
    ASSERT_TRUE(running());

    // Fired after the user went elsewhere: nothing to leave, monitoring ends.
    __WiFiManagerSessionBasedDisassociationTimerCallback(manager_->sessionDisassociationTimer.get(), manager_.get());
    // The callback is called directly, without waiting for the timer to fire. No device is
    // associated, so it skips the disassociation but still removes the password and clears both
    // session fields.
    EXPECT_TRUE(logged("no longer associated to Home, not disassociating"));
    EXPECT_TRUE(logged("removing password for Home"));
    EXPECT_FALSE(manager_->sessionBasedNetwork);
    EXPECT_FALSE(manager_->sessionBundleId);
    EXPECT_STREQ(WiFiManagerGetApplicationStateName(16), "Process Server");
    // 64 has no name of its own and gets the same fallback text that was logged above for a
    // missing state.
    EXPECT_STREQ(WiFiManagerGetApplicationStateName(64), "Unknown");
}

} // namespace
