// Scans through skeind on the simulated driver while the driver's cached
// results are read beside them (as the diagnostics daemon's status does),
// and when the driver loses a scan's completion.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/driverapi/corvex80211.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::HelperProcess;

namespace {

class ScanSystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (session_) Corvex80211Close(session_);
        client_.reset();
        stopWarden();
    }

    // skeind with en0 on the run fixture and `more` access points, its
    // scans taking `scanDelay` s.
    void start(double scanDelay, const std::vector<prim::Ref<prim::Dictionary>>& more = {}) {
        writeSkeindRoot({"skeintool"}, {});
        auto read = prim::readPlistFile(tessel::wifidriver::fixtureDirectory() / "run.plist");
        ASSERT_TRUE(read.ok());
        auto fixture = prim::cast<prim::Dictionary>(prim::deepCopy(*read));
        ASSERT_TRUE(fixture);
        fixture->set("ScanDelay", scanDelay);
        if (auto aps = fixture->getArray("AccessPoints"))
            for (const auto& ap : more) aps->append(ap);
        const fs::path file = tessel::testing::testRoot() / "scan_fixture.plist";
        ASSERT_TRUE(prim::writePlistFile(file, *fixture, prim::PlistFormat::XML).ok());
        wifi_ = startSimulatedWiFi(file.string());
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput();
        ASSERT_TRUE(waitForDevice(*client_));
    }

    static bool driverScanning() {
        std::string status;
        return tessel::wifidriver::control("status en0", &status) == 0 && status.find(" scanning") != std::string::npos;
    }

    // What the diagnostics daemon's status does: the driver's cached scan
    // results, on a driver session of its own.
    void readCachedResults() {
        if (!session_) {
            ASSERT_EQ(Corvex80211Open(&session_), 0);
            ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
        }
        auto parameters = prim::dict({{"SCAN_MERGE", false}, {"SCAN_CLOSED_NETWORKS", true}, {"SCAN_TYPE", 3}});
        prim::Array* raw = nullptr;
        ASSERT_EQ(Corvex80211Scan(session_, &raw, parameters.get()), 0);
        prim::Ref<prim::Array>::adopt(raw);
    }

    // A scan by the example client, to its end.
    static HelperProcess::Run clientScan() { return HelperProcess::run("skeintool", {"scan"}, 90s); }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
    CorvexSessionRef session_ = nullptr;
};

TEST_F(ScanSystemTest, ACachedResultsReadDuringAScanLeavesItAndLaterScansServed) {
    start(4.0);
    HelperProcess scan("skeintool", {"scan"});
    ASSERT_TRUE(tessel::testing::waitFor(driverScanning, 30s)) << skeindLog().substr(0, 6000);
    readCachedResults();
    const std::string listing = scan.readRest();
    EXPECT_EQ(scan.wait(), 0) << listing;
    EXPECT_NE(listing.find("TesselGuest"), std::string::npos) << listing;

    auto again = clientScan();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("TesselHome"), std::string::npos) << again.output;
}

TEST_F(ScanSystemTest, AScanWhoseCompletionIsLostFailsInTimeAndTheNextIsServed) {
    start(0.05);
    // The driver loses the next scan's completion: no scan of the daemon's
    // own auto-join may be the one, so auto-join is off and its scan over.
    ASSERT_EQ(client_->setUserAutoJoinState(false), 0);
    ASSERT_TRUE(tessel::testing::waitFor([] { return !driverScanning(); }, 30s));
    ASSERT_EQ(tessel::wifidriver::control("lose en0 10"), 0);
    const auto began = std::chrono::steady_clock::now();
    auto lost = clientScan();
    EXPECT_EQ(lost.status, 1) << lost.output;
    EXPECT_NE(lost.output.find("-3905"), std::string::npos) << lost.output << skeindLog().substr(0, 6000);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "within the scan's bound, not the client's";
    EXPECT_NE(skeindLog().find("no scan-done event within 10 seconds"), std::string::npos);

    auto next = clientScan();
    EXPECT_EQ(next.status, 0) << next.output << skeindLog().substr(0, 6000);
    EXPECT_NE(next.output.find("TesselGuest"), std::string::npos) << next.output;
}

// The example client's scan names each network's security as its record
// gives it, one access point per kind the simulated driver plays.
TEST_F(ScanSystemTest, TheExampleClientsScanShowsEachNetworksSecurity) {
    struct Case {
        const char* ssid;
        const char* fixture; // the driver's Security
        const char* shown;
    } const cases[] = {
        {"TesselGuest", nullptr, "open"},          {"TesselHome", nullptr, "WPA2 Personal"},
        {"SecWEP", "wep", "WEP"},                  {"SecWPA", "wpa-personal", "WPA Personal"},
        {"SecWPA3", "wpa3-personal", "WPA3 Personal"}, {"SecWPAEnt", "wpa-enterprise", "WPA Enterprise"},
        {"SecWPA2Ent", "wpa2-enterprise", "WPA2 Enterprise"}, {"SecWPA3Ent", "wpa3-enterprise", "WPA3 Enterprise"},
    };
    std::vector<prim::Ref<prim::Dictionary>> more;
    int n = 0;
    for (const auto& c : cases) {
        if (!c.fixture) continue;
        char bssid[18];
        std::snprintf(bssid, sizeof bssid, "02:00:5e:20:00:%02x", ++n);
        auto ap = prim::dict({{"BSSID", std::string(bssid)}, {"Channel", 1}, {"RSSI", -60}, {"SSID", std::string(c.ssid)},
                              {"Security", std::string(c.fixture)}});
        if (std::string_view(c.fixture) == "wep") ap->set("WEPKey", "tessl");
        if (std::string_view(c.fixture).find("personal") != std::string_view::npos) ap->set("Passphrase", "passphrase-1");
        more.push_back(ap);
    }
    ASSERT_NO_FATAL_FAILURE(start(0.05, more));
    auto scan = clientScan();
    ASSERT_EQ(scan.status, 0) << scan.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        const size_t line = scan.output.find(std::string(c.ssid) + " ");
        ASSERT_NE(line, std::string::npos) << scan.output;
        const std::string text = scan.output.substr(line, scan.output.find('\n', line) - line);
        EXPECT_NE(text.find(" security " + std::string(c.shown)), std::string::npos) << text;
        EXPECT_EQ(text.size(), text.rfind(c.shown) + std::string(c.shown).size()) << text;
    }
}

} // namespace
