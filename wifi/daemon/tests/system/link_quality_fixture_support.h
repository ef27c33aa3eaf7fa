// What skeind's link-quality system tests share: StairWPA2 on two access
// points of one 2.4 GHz network and PorchWPA2 on one (the auto-join
// fixture "stairwell.plist"), the device able to trigger disconnects,
// cellular fallback overridden, and the link's address in the dynamic
// store as the network configuration agent would publish it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/malaise/malaise.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

namespace skeind_test {

namespace prim = tessel::prim;

inline constexpr const char* kNear = "00:1b:2c:00:05:01";
inline constexpr const char* kFar = "00:1b:2c:00:05:02";
inline constexpr const char* kPorch = "00:1b:2c:00:05:03";

inline bool loggedAfter(size_t from, const std::string& text) {
    const std::string log = skeindLog();
    return log.size() > from && log.find(text, from) != std::string::npos;
}

inline std::string control(const std::string& line) {
    std::string reply;
    tessel::wifidriver::control(line, &reply);
    return reply;
}

class LinkQualitySystemTest : public AutoJoinFixtureSystemTest {
protected:
    // Cellular fallback is overridden, so that a bad Wi-Fi link may be
    // given up at all.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(overrideFallbackPreference());
        startOn("stairwell.plist");
    }
    // `lqaMode` 2 is the active-probe mode; `delayedStart` (seconds, 0 for
    // skeind's minute) is when skeind starts its motion input.
    void overrideFallbackPreference(int lqaMode = 1, int delayedStart = 0) {
        tessel::malaise::resetForTesting();
        const auto prefs = tessel::testing::testRoot() / "Library/Preferences/SystemConfiguration";
        std::filesystem::create_directories(prefs);
        auto wifi = prim::dict({{"OverrideWiFiFallBackPrefMode", true}, {"LinkQualityAssessmentMode", lqaMode}});
        if (delayedStart > 0) wifi->set("MetricDelayedSubmissionInterval", prim::num(delayedStart));
        ASSERT_TRUE(prim::writePlistFile(prefs / "com.corvex.wifi.plist", *wifi, prim::PlistFormat::XML).ok());
    }
    void TearDown() override {
        store_.reset();
        AutoJoinFixtureSystemTest::TearDown();
        tessel::malaise::resetForTesting();
    }

    // en0 gets an address on its network's service, with `router` as the
    // default gateway whose hardware address ARP resolved, and becomes the
    // primary interface.
    void giveLinkAnAddress(const char* router) {
        namespace netstate = tessel::netstate;
        if (!store_) store_ = netstate::Session::create("link-quality-tests");
        ASSERT_TRUE(store_->setValue(netstate::networkServiceEntityKey(netstate::kDomainSetup, "S1", "Interface"),
                                     prim::dict({{"DeviceName", "en0"}}))
                        .ok());
        ASSERT_TRUE(store_->setValue(netstate::networkServiceEntityKey(netstate::kDomainState, "S1", "IPv4"),
                                     prim::dict({{"Addresses", prim::array({"10.0.0.5"})},
                                                 {"Router", router},
                                                 {"ARPResolvedIPAddress", router},
                                                 {"ARPResolvedHardwareAddress", "0:1b:2c:0:5:fe"}}))
                        .ok());
        // The router first, as the agent publishes it before routing.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return countInLog(std::string("Router IP Address: ") + router) > 0; }, std::chrono::seconds(20)))
            << skeindLog();
        ASSERT_TRUE(store_->setValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"),
                                     prim::dict({{"PrimaryInterface", "en0"}}))
                        .ok());
    }

    // The network-health service's latest finding: a foreground
    // application suffers on this link (impact flag 0x20), with `code`.
    static void serviceSeesAnImpactedApp(uint64_t code = 1) {
        tessel::malaise::Event e;
        e.className = "wifi";
        e.code = code;
        e.reason = code == 3 ? "dns-failure" : "app-impacted";
        e.time = prim::Date::now()->secondsSinceReferenceDate();
        e.details = prim::dict({{"impact-flags", 0x20}});
        tessel::malaise::injectEvent(std::move(e));
    }

    // Joins PorchWPA2, a network of one access point (no roam can help).
    void joinPorch() {
        using namespace std::chrono_literals;
        using tessel::testing::waitFor;
        ASSERT_EQ(client_->addNetwork(*personal("PorchWPA2", "porch-net-pass", true)), 0);
        ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
        ASSERT_TRUE(waitFor([] { return associatedTo(kPorch); }, 60s)) << driverStatus() << "\n" << skeindLog();
    }

    // Joins StairWPA2, known on both access points (a multi-AP network, so
    // a roam may help), on the nearer one. `nearTriggeredDisconnects` above
    // 2 makes the near access point an edge BSS of the network.
    void joinKnownOnBoth(int64_t nearTriggeredDisconnects = 0) {
        using namespace std::chrono_literals;
        using tessel::testing::waitFor;
        auto network = personal("StairWPA2", "stair-net-pass", true);
        auto seen = prim::Date::now();
        auto nearEntry = prim::dict({{"BSSID", "0:1b:2c:0:5:1"}, {"CHANNEL", 1}, {"lastRoamed", seen}});
        if (nearTriggeredDisconnects) nearEntry->set("trigDisconnectCount", nearTriggeredDisconnects);
        network->set("networkKnownBSSListKey",
                     prim::array({nearEntry, prim::dict({{"BSSID", "0:1b:2c:0:5:2"}, {"CHANNEL", 6}, {"lastRoamed", seen}})}));
        ASSERT_EQ(client_->addNetwork(*network), 0);
        ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
        ASSERT_TRUE(waitFor([] { return associatedTo(kNear); }, 60s)) << driverStatus() << "\n" << skeindLog();
    }

    tessel::netstate::SessionPtr store_;
};

} // namespace skeind_test
