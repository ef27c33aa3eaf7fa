// skeind on the simulated driver's "best" radio environment (the auto-join
// fixture): with known networks of several securities in range, the daemon
// joins the one auto-join ranks first, and its log shows the attempt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

std::string driverStatus() {
    std::string reply;
    tessel::wifidriver::control("status en0", &reply);
    return reply;
}

// Offsets of `lines` in `text` in the order given.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing (in order) \"" << line << "\"";
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// A WPA2 (RSN) or WPA personal network as a client adds it, with its password.
prim::Ref<prim::Dictionary> personal(const char* ssid, const char* password, bool wpa2) {
    const std::string k = wpa2 ? "IE_KEY_RSN_" : "IE_KEY_WPA_";
    auto ie = prim::dict({{k + "VERSION", 1}, {k + "MCIPHER", 4}, {k + "UCIPHERS", prim::array({4})},
                          {k + "AUTHSELS", prim::array({2})}});
    auto d = prim::dict({{"SSID_STR", ssid}, {"AP_MODE", 2}, {"WiFiNetworkPasswordString", password}});
    d->set(wpa2 ? "RSN_IE" : "WPA_IE", ie);
    return d;
}

class AutoJoinBestSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({}, {});
        // Auto-join waits for the first unlock since boot.
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        // and for the display: on.
        ASSERT_EQ(tessel::notify::registerCheck(kDisplayStatus, &display_), tessel::notify::kOK);
        ASSERT_EQ(tessel::notify::setState(display_, 1), tessel::notify::kOK);
        tessel::notify::post(kDisplayStatus);
        wifi_ = startSimulatedWiFi(SKEIN_AUTOJOIN_FIXTURES "/best.plist");
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput() << skeindLog().substr(0, 4000);
    }
    void TearDown() override {
        client_.reset();
        stopWarden();
    }
    // The daemon has the simulated en0 (the session's device list is filled).
    bool deviceListed() {
        return tessel::testing::waitFor(
            [&] {
                auto devices = client_->copyDevices().as<prim::Array>();
                return devices && !devices->empty();
            },
            20s);
    }
    static constexpr const char* kDisplayStatus = "com.corvex.deviceports.hid.displayStatus";
    int display_ = 0;
    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

TEST_F(AutoJoinBestSystemTest, JoinsTheTopRankedKnownNetwork) {
    ASSERT_TRUE(deviceListed()) << skeindLog().substr(0, 6000);
    ASSERT_EQ(client_->addNetwork(*prim::dict({{"SSID_STR", "CafeOpen"}, {"AP_MODE", 2}})), 0);
    ASSERT_EQ(client_->addNetwork(*personal("OfficeWPA", "office-pass-1", false)), 0);
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return driverStatus().find("associated 00:1b:2c:00:00:03") != std::string::npos; }, 60s))
        << driverStatus() << "\n" << skeindLog();
    // The driver links up before the daemon hears of it.
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return skeindLog().find("Auto join association completed (0)") != std::string::npos; }, 20s));
    EXPECT_TRUE(inOrder(skeindLog(), {
                                         "Enabling automatic association",
                                         "AJScan: Starting Broadcast scan with ALL channels",
                                         "Scanning For Broadcast found: ",
                                         "Attempting auto-join for networks in following order: HomeNet(W, 36), "
                                         "OfficeWPA(W, 11), CafeOpen(1)",
                                         "Attempting auto join association of HomeNet",
                                         "Auto join association completed (0) with current state: Associating",
                                     }))
        << skeindLog();
}

// A client reads the auto-join counters through the debug command: after
// the join, the attempt's first scan is counted once under its scan kind,
// its trigger and its reset type.
TEST_F(AutoJoinBestSystemTest, TheCountersReportShowsTheJoiningAttempt) {
    ASSERT_TRUE(deviceListed()) << skeindLog().substr(0, 6000);
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(tessel::testing::waitFor(
        [] { return skeindLog().find("Auto join association completed (0)") != std::string::npos; }, 60s))
        << driverStatus() << "\n" << skeindLog();
    auto dump = client_->deviceDebugCommand("en0", *prim::dict({{"DebugModule", 3}, {"DebugCommand", 0}}));
    ASSERT_EQ(dump.result(), 0);
    auto report = dump.as<prim::Dictionary>();
    ASSERT_TRUE(report) << skeindLog().substr(0, 4000);
    EXPECT_EQ(report->size(), 40u);
    auto sum = [&](std::initializer_list<const char*> keys) {
        int64_t total = 0;
        for (const char* key : keys) {
            auto value = report->getInt(key);
            EXPECT_TRUE(value) << key;
            total += value.value_or(0);
        }
        return total;
    };
    EXPECT_GE(sum({"PrevChannelScan", "MRUChannelScan", "RemChannelScan", "Broadcast24GScan", "Broadcast5GScan",
                   "BroadcastGeoBasedAllBandScan", "BroadcastPeriodicAllBandScan", "BroadcastLegacyAllBandScan",
                   "BroadcastLocnInvalidAllBandScan", "BroadcastFake5GScan", "HiddenNetworkScan",
                   "LocnPrevChannelScan", "LocnMRUChannelScan"}),
              1);
    EXPECT_GE(sum({"DeviceEnable", "ATJOneShot", "BTStateChange", "PowerStateChange", "LinkStateChange",
                   "DiscoveredKnownNetwork", "WiFiDirectDisabled", "ClientAssociateCallback", "AdhocNetworkStopped",
                   "VoltraResource", "PairlaneBringup", "PairlaneBringdown", "AJDeferralTimer", "THQEvent",
                   "SetNetworkCall"}),
              1);
    EXPECT_GE(sum({"ResetTypeNone", "ResetTypeModerate", "ResetTypeFull"}), 1);
    EXPECT_EQ(report->getInt("NetworkTransitionScan"), 0);
}

} // namespace
