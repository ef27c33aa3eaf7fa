// What skeind's auto-join makes of its stored known networks, on the
// simulated driver with the run fixture: which go into its scan lists, and
// the driver's roam profile from what is known of a joined network's
// access points.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/foredeck/foredeck.h"
#include "platform/lockvault/lockvault.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

class AutoJoinSuitabilitySystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({}, {});
        fs::path prefs = tessel::testing::testRoot() / "Library/Preferences/SystemConfiguration";
        fs::create_directories(prefs);
        // Two access points on 2.4 GHz seen last week: a multi-AP place.
        auto seen = prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - 7 * 86400);
        auto accessPoints = prim::array({prim::dict({{"BSSID", "02:00:5e:10:00:01"}, {"CHANNEL", 1}, {"lastRoamed", seen}}),
                                         prim::dict({{"BSSID", "02:00:5e:10:00:09"}, {"CHANNEL", 11}, {"lastRoamed", seen}})});
        auto known = prim::array({
            prim::dict({{"SSID_STR", "TesselGuest"}, {"networkKnownBSSListKey", accessPoints}}),
            prim::dict({{"SSID_STR", "TesselHidden"}, {"DisableWiFiAutoJoinUntilFirstUserJoin", true}}),
            prim::dict({{"SSID_STR", "TesselHome"}, {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}),
        });
        ASSERT_TRUE(prim::writePlistFile(prefs / "com.corvex.wifi.plist", *prim::dict({{"List of known networks", known}}),
                                         prim::PlistFormat::XML)
                        .ok());
        // Auto-join runs once the user has unlocked since boot, with the
        // display on.
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        ASSERT_TRUE(tessel::foredeck::setDisplayStatus(true));
        wifi_ = startSimulatedWiFi();
        ASSERT_TRUE(wifi_);
    }
    void TearDown() override {
        client_.reset();
        stopWarden();
    }
    static std::string tail() {
        const std::string log = skeindLog();
        return log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }
    static bool logged(const std::string& line) {
        return tessel::testing::waitFor([&] { return skeindLog().find(line) != std::string::npos; }, 20s);
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

TEST_F(AutoJoinSuitabilitySystemTest, KnownNetworksGoToTheScanListsAndAJoinSetsTheRoamProfile) {
    client_ = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client_) << skeindOutput();
    ASSERT_TRUE(waitForDevice(*client_))
        << skeindLog().substr(0, 6000);
    client_->setPower(1);
    ASSERT_EQ(client_->setUserAutoJoinState(false), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    // The one waiting for the user's first join is held back before the check.
    EXPECT_TRUE(logged("AJScan: Filtered networks - TesselGuest TesselHome \n")) << skeindLog().substr(0, 12000);
    EXPECT_EQ(countInLog("TesselHidden not suitable"), 0u);

    // The open network of the fixture, as a scan reports it.
    ASSERT_EQ(client_->deviceAssocAsync("en0", *prim::dict({{"SSID_STR", "TesselGuest"},
                                                            {"SSID", prim::Data::make("TesselGuest", 11)},
                                                            {"BSSID", "02:00:5e:10:00:01"},
                                                            {"CHANNEL", 6},
                                                            {"CHANNEL_FLAGS", 8}}))
                  .result(),
              0);
    EXPECT_TRUE(logged("__WiFiDeviceManagerEvaluateAPEnvironment: AP environment is 4 for TesselGuest")) << tail();
    EXPECT_TRUE(logged("WiFiDeviceSetRoamParams: setting roam profile to type 3")) << skeindOutput();
}

// The stored networks have no "AP_MODE"; the daemon's records of what it
// scans and joins say 2. The stored open network is the joined open one of
// its name: its access points decide the roam profile.
TEST_F(AutoJoinSuitabilitySystemTest, AStoredNetworkWithoutModeIsTheJoinedNetworkOfItsNameAndSecurity) {
    client_ = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client_) << skeindOutput();
    ASSERT_TRUE(waitForDevice(*client_)) << skeindLog().substr(0, 6000);
    client_->setPower(1);
    ASSERT_EQ(client_->deviceAssocAsync("en0", *prim::dict({{"SSID_STR", "TesselGuest"},
                                                            {"SSID", prim::Data::make("TesselGuest", 11)},
                                                            {"AP_MODE", 2},
                                                            {"BSSID", "02:00:5e:10:00:01"},
                                                            {"CHANNEL", 6},
                                                            {"CHANNEL_FLAGS", 8}}))
                  .result(),
              0);
    EXPECT_TRUE(logged("__WiFiDeviceManagerEvaluateAPEnvironment: AP environment is 4 for TesselGuest")) << tail();
    EXPECT_TRUE(logged("WiFiDeviceSetRoamParams: setting roam profile to type 3")) << skeindOutput();
}

} // namespace
