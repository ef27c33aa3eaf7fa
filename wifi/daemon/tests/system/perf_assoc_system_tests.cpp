// skeind's per-association tracker on the simulated driver: with the
// user's diagnostics consent and location authorised, a client joins the
// open network, link-quality reports come in, the join's scan gives the
// neighbours, and turning Wi-Fi off ends in one connection-quality
// record in the usage-event collector and, with local collection on, its
// JSON file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/cartolink/cartolink.h"
#include "platform/diagconsent/diagconsent.h"
#include "platform/foredeck/foredeck.h"
#include "platform/geoposition/location_manager.h"
#include "platform/lockvault/lockvault.h"
#include "platform/malaisefeed/malaisefeed.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/perfassoc/wifi_connection_quality.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

constexpr const char* kGuestBSSID = "02:00:5e:10:00:01";

class PerfAssocSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        logStart_ = skeindLog().size();
        writeSkeindRoot({}, {});
        ASSERT_TRUE(tessel::diagconsent::setDiagnosticLogSubmissionEnabled(true));
        const auto auth = tessel::geoposition::positioning::authorizationFilePath();
        fs::create_directories(auth.parent_path());
        ASSERT_TRUE(prim::writePlistFile(auth,
                                         *prim::dict({{kWiFiLocationEffectiveBundle,
                                                       tessel::geoposition::kAuthorizationStatusAuthorizedAlways}}),
                                         prim::PlistFormat::XML)
                        .ok());
        fs::create_directories(prefsFile().parent_path());
        ASSERT_TRUE(prim::writePlistFile(prefsFile(),
                                         *prim::dict({{"ConnectionQualityLocalCollectionEnabled", true},
                                                      {"ConnectionQualityPrivacyRestrictionsDisabled", true}}),
                                         prim::PlistFormat::XML)
                        .ok());
        tessel::cartolink::clearCapturedEvents();
        tessel::malaisefeed::clearScorecards();
        std::error_code ec;
        fs::remove_all(WiFiConnectionQualityDirectory(), ec);
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        ASSERT_TRUE(tessel::foredeck::setDisplayStatus(true));
        wifi_ = startSimulatedWiFi();
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput();
        ASSERT_TRUE(waitForDevice(*client_))
            << skeindLog().substr(0, 6000);
    }
    // The test process's root is shared by its tests: what this one decided
    // for the user goes with it.
    void TearDown() override {
        client_.reset();
        stopWarden();
        tessel::malaisefeed::clearScorecards();
        tessel::cartolink::clearCapturedEvents();
        std::error_code ec;
        fs::remove(tessel::diagconsent::consentPath(), ec);
        fs::remove(tessel::geoposition::positioning::authorizationFilePath(), ec);
        fs::remove(prefsFile(), ec);
        fs::remove_all(WiFiConnectionQualityDirectory(), ec);
    }
    static fs::path prefsFile() {
        return tessel::testing::testRoot() / "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist";
    }
    // The network's cumulative counters as the performance feed knows them,
    // under both spellings of its BSSID.
    static void publishScorecard(uint64_t bytesIn, uint64_t packetsIn) {
        for (const char* bssid : {kGuestBSSID, "2:0:5e:10:0:1"}) {
            const std::string id = std::string("TesselGuest-") + bssid;
            ASSERT_TRUE(tessel::malaisefeed::setHistoricalScorecard(
                id, prim::dict({{"identifier", id}, {"bytesIn", bytesIn}, {"packetsIn", packetsIn},
                                {"overallStay", 10}})
                        .get()));
        }
    }
    // The root's log holds the daemons of earlier tests too: only what came
    // after this test started counts.
    bool logged(const std::string& line, std::chrono::seconds limit = 30s) const {
        return waitFor([&] { return countInLog(line, logStart_) > 0; }, limit);
    }
    size_t logStart_ = 0;

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

TEST_F(PerfAssocSystemTest, AJoinAndLeaveEndInOneConnectionQualityRecord) {
    publishScorecard(1000000, 100);
    client_->setPower(1);
    // A known network (its facts come from the known-network list on the
    // manager thread), joined by the client rather than by auto-join.
    ASSERT_EQ(client_->setUserAutoJoinState(false), 0);
    ASSERT_EQ(client_->addNetwork(*prim::dict({{"SSID_STR", "TesselGuest"}, {"AP_MODE", 2}, {"CHANNEL", 6}})), 0);
    ASSERT_EQ(client_->deviceAssocAsync("en0", *prim::dict({{"SSID_STR", "TesselGuest"},
                                                            {"SSID", prim::Data::make("TesselGuest", 11)},
                                                            {"BSSID", kGuestBSSID},
                                                            {"CHANNEL", 6},
                                                            {"CHANNEL_FLAGS", 8}}))
                  .result(),
              0);
    ASSERT_TRUE(logged("isAssociated 1 ssid: TesselGuest")) << skeindLog();
    ASSERT_TRUE(logged("__WiFiDeviceManagerClientAssociateCallback: joined TesselGuest")) << skeindLog();
    // Link-quality reports of the association reach the tracker (the
    // link-quality manager hands each over before its statistics line).
    ASSERT_TRUE(logged("__WiFiLQAMgrLogStats(unknown): Rssi: -52 ")) << skeindLog();

    // Traffic while associated, then the user turns Wi-Fi off.
    publishScorecard(46000000, 30000);
    ASSERT_EQ(client_->deviceSetPower("en0", 0).result(), 0);
    ASSERT_TRUE(logged("isAssociated 0 ssid: TesselGuest")) << skeindLog();

    // The report goes out once the 10-second window is over.
    ASSERT_TRUE(waitFor([] { return !tessel::cartolink::copyCapturedEvents().empty(); }, 60s)) << skeindLog();
    auto events = tessel::cartolink::copyCapturedEvents();
    ASSERT_EQ(events.size(), 1u);
    auto record = events[0]->getDict("event");
    ASSERT_TRUE(record);
    const std::string id = record->getString("uniqueID").value_or("");
    EXPECT_NE(id.find("5e:10"), std::string::npos) << record->description();
    EXPECT_EQ(record->getInt("bytesInTotal"), 40) << "45 MB over the association, one significant figure";
    EXPECT_EQ(record->getInt("packetsIn"), 20000);
    EXPECT_EQ(record->getInt("associationLength"), 1);
    EXPECT_EQ(record->getInt("rssi"), -52) << "the link-quality average";
    EXPECT_NE(record->getInt("disassociationReason").value_or(0), 0) << "power off gives a reason";
    EXPECT_EQ(record->getInt("channel"), 6) << record->description();
    EXPECT_EQ(record->getInt("band"), 1) << "2.4 GHz";
    // The join's scan gave the neighbours: the other network's access point.
    auto nearby = record->getArray("nearbyBSSs");
    ASSERT_TRUE(nearby) << record->description();
    bool home = false;
    for (const auto& ap : *nearby)
        if (auto d = prim::cast<prim::Dictionary>(ap); d && d->getInt("channel") == 36) home = true;
    EXPECT_TRUE(home) << record->description();
    EXPECT_NE(record->getInt("timeOfDay").value_or(0), 0);
    EXPECT_TRUE(logged("did submit CTKWiFiConnectionQuality: ")) << skeindLog();

    // Local collection wrote the record's file too.
    ASSERT_TRUE(logged("local collection is enabled, writing to filesystem path")) << skeindLog();
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(WiFiConnectionQualityDirectory()))
        if (e.path().extension() == ".json") ++files;
    EXPECT_EQ(files, 1u);
    if (HasFailure()) std::cerr << skeindLog().substr(logStart_);
}

} // namespace
