// The Wi-Fi daemon's end-to-end roads, each over the simulated driver and
// the real skeind started by its own wardend: an application scanning and
// joining personal networks of both generations, an 802.1X join through the
// supplicant stand-in, auto-join of a known network after the daemon
// restarts, and association statistics whose counters follow the traffic.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/eap8021x/eap8021x.h"
#include "platform/metrics/metrics.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/client/wifi_manager_client.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"
#include "wifi/daemon/tests/system/manager_client_fixture_support.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi_qrm_metrics.pb.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

// What an application's scan and join callbacks saw.
struct Outcomes {
    int scans = 0;
    int32_t scanError = 1;
    prim::Ref<prim::Array> scanned;
    int joins = 0;
    int32_t joinError = 1;
};

void onScan(skein::WiFiDeviceClient*, const prim::Array* results, int32_t error, void* context) {
    auto* seen = static_cast<Outcomes*>(context);
    ++seen->scans;
    seen->scanError = error;
    seen->scanned = results ? prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(results)) : nullptr;
}

void onJoin(skein::WiFiDeviceClient*, skein::WiFiNetwork*, const prim::Value*, int32_t error, void* context) {
    auto* seen = static_cast<Outcomes*>(context);
    ++seen->joins;
    seen->joinError = error;
}

// An application on the client framework, over the driver's basic fixture:
// HomeNet (WPA2, two access points), SecureHome (WPA3) and CorpNet (WPA2
// enterprise) among the networks in range. en0 protects management frames
// (capability 52), which a WPA3 network requires.
class ApplicationRoadSystemTest : public ManagerClientSystemTest {
protected:
    void SetUp() override {
        auto fixture = prim::readPlistFile(tessel::wifidriver::fixtureDirectory() / "basic.plist");
        ASSERT_TRUE(fixture.ok());
        auto environment = prim::cast<prim::Dictionary>(*fixture);
        environment->getArray("Interfaces")->get<prim::Dictionary>(0)->getArray("Capabilities")->append(52);
        const auto path = tessel::testing::testRoot() / "basic_protected_frames.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *environment, prim::PlistFormat::XML).ok());
        startOn(path.string());
    }

    // A fresh broadcast scan's record of `ssid`, or null.
    prim::Ref<skein::WiFiNetwork> scanFor(const std::string& ssid) {
        const int before = seen_.scans;
        if (skein::WiFiDeviceClientScanAsync(device_, *prim::dict({{"SCAN_MAXAGE", 0}}), onScan, &seen_) != 0)
            return nullptr;
        if (!loop().runUntil([&] { return seen_.scans > before; }, 30s) || seen_.scanError != 0) {
            ADD_FAILURE() << "scan: " << seen_.scans << " done, error " << seen_.scanError;
            return nullptr;
        }
        if (seen_.scanned)
            for (const auto& item : *seen_.scanned)
                if (auto* network = skein::WiFiNetworkFromValue(item.get()))
                    if (auto* name = skein::WiFiNetworkGetSSID(network); name && name->value() == ssid)
                        return prim::Ref<skein::WiFiNetwork>::retain(network);
        ADD_FAILURE() << ssid << " not among " << (seen_.scanned ? seen_.scanned->description() : "no results");
        return nullptr;
    }

    // Starts the join of `network`; true once its callback came (the
    // outcome is in seen_), `during` run while waiting.
    bool join(skein::WiFiNetwork* network, const std::function<void()>& during = nullptr) {
        const int before = seen_.joins;
        if (skein::WiFiDeviceClientAssociateAsync(device_, network, onJoin, &seen_) != 0) return false;
        return loop().runUntil(
            [&] {
                if (during) during();
                return seen_.joins > before;
            },
            60s);
    }

    std::string currentName() {
        auto current = skein::WiFiDeviceClientCopyCurrentNetwork(device_);
        auto* name = current ? skein::WiFiNetworkGetSSID(current.get()) : nullptr;
        return name ? name->value() : "";
    }

    Outcomes seen_;
};

// Scanned, then joined with its passphrase, each network becomes the
// current one, on its own access point; the second join moves the link.
TEST_F(ApplicationRoadSystemTest, PersonalNetworksOfBothGenerationsAreJoinedWithTheirPassphrases) {
    struct Road {
        const char* ssid;
        const char* passphrase;
        const char* bssid;
    };
    for (const Road& road : {Road{"HomeNet", "correct horse battery", "00:1a:2b:00:00:04"},
                             Road{"SecureHome", "sae-pass-word", "00:1a:2b:00:00:06"}}) {
        SCOPED_TRACE(road.ssid);
        auto network = scanFor(road.ssid);
        ASSERT_TRUE(network) << skeindLog().substr(0, 6000);
        EXPECT_TRUE(skein::WiFiNetworkRequiresPassword(network.get()));
        EXPECT_FALSE(skein::WiFiNetworkIsEAP(network.get()));
        skein::WiFiNetworkSetProperty(network.get(), skein::kWiFiNetworkPasswordKey, prim::str(road.passphrase).get());
        ASSERT_TRUE(join(network.get())) << skeindLog().substr(0, 8000);
        EXPECT_EQ(seen_.joinError, 0) << skeindLog().substr(0, 8000);
        EXPECT_EQ(currentName(), road.ssid);
        EXPECT_TRUE(associatedTo(road.bssid)) << driverStatus();
        auto current = skein::WiFiDeviceClientCopyCurrentNetwork(device_);
        ASSERT_TRUE(current);
        EXPECT_EQ(skein::WiFiNetworkGetProperty(current.get(), skein::kWiFiNetworkPasswordKey), nullptr);
    }
    EXPECT_EQ(seen_.joins, 2);
    EXPECT_EQ(skeindLog().find("sae-pass-word"), std::string::npos);
    EXPECT_EQ(skeindLog().find("correct horse battery"), std::string::npos);
}

// An 802.1X network: the driver associates, the supplicant (the test plays
// it) authenticates, and only then does the join end, with CorpNet current.
TEST_F(ApplicationRoadSystemTest, AnEnterpriseNetworkIsJoinedThroughTheSupplicant) {
    namespace eap = tessel::eap8021x;
    auto corp = scanFor("CorpNet");
    ASSERT_TRUE(corp) << skeindLog().substr(0, 6000);
    EXPECT_TRUE(skein::WiFiNetworkIsEAP(corp.get()));
    auto profile = prim::dict(
        {{"EAPClientConfiguration", prim::dict({{"UserName", "alice"}, {"AcceptEAPTypes", prim::array({25})}})}});
    skein::WiFiNetworkSetProperty(corp.get(), "EnterpriseProfile", profile.get());
    skein::WiFiNetworkSetProperty(corp.get(), skein::kWiFiNetworkPasswordKey, prim::str("alice-secret").get());

    bool authenticated = false;
    const bool ended = join(corp.get(), [&] {
        if (authenticated) return;
        // The supplicant was started once the link is up.
        auto entry = eap::copyEntry("en0");
        auto control = entry ? entry->getInt("ControlState") : std::nullopt;
        if (control == 2 && driverStatus().find("associated 00:1a:2b:00:00:07") != std::string::npos)
            authenticated = eap::completeExchange("en0");
    });
    ASSERT_TRUE(ended) << driverStatus() << "\n" << skeindLog().substr(0, 8000);
    EXPECT_TRUE(authenticated);
    EXPECT_EQ(seen_.joinError, 0) << skeindLog().substr(0, 8000);
    EXPECT_EQ(currentName(), "CorpNet");
    EXPECT_TRUE(associatedTo("00:1a:2b:00:00:07")) << driverStatus();
    EXPECT_EQ(skeindLog().find("alice-secret"), std::string::npos);
}

// A known network joined by auto-join; skeind stopped and started again
// finds it known and joins it by itself. skeind is stopped alone, as the
// launcher stops a job, or with the launcher and every service it started
// (the dynamic store among them) while the driver goes on running; either
// way the next look-up starts it again.
enum class Restart { Skeind, Launcher };

class AutoJoinRestartRoadSystemTest : public AutoJoinFixtureSystemTest,
                                      public ::testing::WithParamInterface<Restart> {
protected:
    void SetUp() override { startOn("best.plist"); }
};

TEST_P(AutoJoinRestartRoadSystemTest, AKnownNetworkIsJoinedAgainAfterARestart) {
    constexpr const char* kHome = "00:1b:2c:00:00:03";
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(waitFor([] { return associatedTo(kHome); }, 60s)) << driverStatus() << "\n" << skeindLog();
    ASSERT_TRUE(waitForJoinedAndIdle(20s)) << skeindLog();

    const pid_t first = skeindPid();
    ASSERT_GT(first, 0);
    client_.reset();
    if (GetParam() == Restart::Launcher) {
        stopWarden();
    } else {
        ASSERT_EQ(::kill(first, SIGTERM), 0);
        const std::string exited = std::string(kLabel) + " (pid " + std::to_string(first) + ") exited with status 0";
        ASSERT_TRUE(waitFor(
            [&] {
                return tessel::testing::readFile(tessel::paths::logDir() / "wardend.log").find(exited) !=
                       std::string::npos;
            },
            20s));
    }
    // The link does not outlive the daemon that made it: the new one must join.
    if (driverStatus().find(" idle") == std::string::npos) {
        std::string reply;
        ASSERT_EQ(tessel::wifidriver::control("drop en0", &reply), 0) << reply;
    }
    ASSERT_TRUE(waitFor([] { return driverStatus().find(" idle") != std::string::npos; }, 10s)) << driverStatus();
    const size_t mark = skeindLog().size();

    client_ = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client_) << skeindOutput();
    EXPECT_NE(skeindPid(), first);
    ASSERT_TRUE(waitForDevice(*client_)) << skeindLog().substr(mark);
    ASSERT_TRUE(waitFor([] { return associatedTo(kHome); }, 60s)) << driverStatus() << "\n" << skeindLog().substr(mark);
    EXPECT_TRUE(waitFor([&] { return countInLog("Attempting auto join association of HomeNet", mark) > 0; }, 20s))
        << skeindLog().substr(mark);
    // The daemon hears of the link after the driver made it.
    EXPECT_TRUE(waitFor(
        [&] {
            auto current = client_->deviceCopyCurrentNetwork("en0").as<prim::Dictionary>();
            return current && current->getString("SSID_STR") == "HomeNet";
        },
        20s))
        << skeindLog().substr(mark);
}

INSTANTIATE_TEST_SUITE_P(Roads, AutoJoinRestartRoadSystemTest, ::testing::Values(Restart::Skeind, Restart::Launcher),
                         [](const auto& info) { return info.param == Restart::Skeind ? "Skeind" : "Launcher"; });

// Association statistics asked for twice while the link carries traffic:
// each submission has the controller's counters as they stand, so the
// second holds the traffic that moved in between.
class MovingCountersRoadSystemTest : public AutoJoinFixtureSystemTest {
protected:
    static constexpr uint32_t kComponent = 9;
    static constexpr uint32_t kAssociationInfo = 0x90024;
    void SetUp() override {
        const auto config = qrm::MetricConfigurationPath(kComponent);
        ASSERT_TRUE(tessel::paths::ensureDirectory(config.parent_path()));
        std::ofstream(config) << "0x90024\n";
        std::filesystem::remove(qrm::MetricRecordsPath(kComponent));
        startOnFile((tessel::wifidriver::fixtureDirectory() / "run.plist").string());
    }
    static std::vector<qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo> submitted() {
        std::vector<qrm::MetricRecord> all;
        qrm::ReadMetricRecords(kComponent, &all);
        std::vector<qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo> out;
        for (const auto& r : all) {
            qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo info;
            if (r.identifier == kAssociationInfo && info.ParseFromString(r.payload)) out.push_back(info);
        }
        return out;
    }
    // Asks for the statistics; the new submission, or false.
    bool query(qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo* out) {
        const size_t before = submitted().size();
        if (!client_->submitQueryableMetric(int32_t(kAssociationInfo - 0x90000)).ok()) return false;
        return waitFor(
            [&] {
                auto now = submitted();
                if (now.size() <= before) return false;
                *out = now.back();
                return true;
            },
            20s);
    }
};

TEST_F(MovingCountersRoadSystemTest, TwoSubmissionsCarryTheTrafficThatMovedBetweenThem) {
    ASSERT_EQ(client_->addNetwork(*personal("TesselHome", "tessel-home-2026", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(waitFor([] { return associatedTo("02:00:5e:10:00:02"); }, 60s))
        << driverStatus() << "\n" << skeindLog().substr(0, 6000);

    // The join submits its own statistics, the last with the association
    // response counted; a query's answer comes after those.
    ASSERT_TRUE(waitFor(
        [] {
            for (const auto& info : submitted())
                if (info.chipcounters().framecounters().rxmanagement().assocresponse() >= 1) return true;
            return false;
        },
        30s))
        << skeindLog().substr(0, 8000);
    qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo first, second;
    ASSERT_TRUE(query(&first)) << skeindLog().substr(0, 8000);
    std::string reply;
    ASSERT_EQ(tessel::wifidriver::control("stats traffic 3000 2000", &reply), 0);
    ASSERT_EQ(reply, "ok");
    // The controller's report hub takes the driver's counters within a
    // tick, the chip's and each slice's channels on their own: a submission
    // sampled before both moved is asked again.
    const auto moved = [&] {
        return second.chipcounters().txgeneralstats().txframe() >= first.chipcounters().txgeneralstats().txframe() + 3000 &&
               second.chipcountersperslices_size() == 2 && first.chipcountersperslices_size() == 2 &&
               second.chipcountersperslices(0).txgeneralstats().txframe() >=
                   first.chipcountersperslices(0).txgeneralstats().txframe() + 3000;
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && query(&second) && !moved()) {
    }

    const auto& tx1 = first.chipcounters().txgeneralstats();
    const auto& tx2 = second.chipcounters().txgeneralstats();
    const auto& rx1 = first.chipcounters().rxgeneralstats();
    const auto& rx2 = second.chipcounters().rxgeneralstats();
    EXPECT_GE(tx2.txframe() - tx1.txframe(), 3000) << first.ShortDebugString() << "\n" << second.ShortDebugString();
    EXPECT_GE(rx2.rxframe() - rx1.rxframe(), 2000);
    EXPECT_GE(tx2.txbyte() - tx1.txbyte(), int64_t(3000) * 1500);
    EXPECT_GE(rx2.rxbyte() - rx1.rxbyte(), int64_t(2000) * 1500);
    ASSERT_EQ(second.chipcountersperslices_size(), 2);
    EXPECT_GE(second.chipcountersperslices(0).txgeneralstats().txframe() -
                  first.chipcountersperslices(0).txgeneralstats().txframe(),
              3000);
}

} // namespace
