// skeind over the simulated driver samples the controller's statistics
// channels: with the association statistics enabled by the metrics
// service, joining "TesselHome" submits the association statistics (chip,
// frame and coexistence counters as the driver's counters stand) and the
// driver's join-attempt history, read back from the metrics records.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/metrics/metrics.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/controller_stats.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"
#include "wifi_qrm_metrics.pb.h"

using namespace std::chrono_literals;
using namespace skeind_test;
using namespace qrm::wifi;
namespace wd = tessel::wifidriver;

namespace {

constexpr uint32_t kComponent = 9;

std::string control(const std::string& line) {
    std::string reply;
    wd::control(line, &reply);
    return reply;
}

std::vector<qrm::MetricRecord> recordsOf(uint32_t id) {
    std::vector<qrm::MetricRecord> all, out;
    qrm::ReadMetricRecords(kComponent, &all);
    for (auto& r : all)
        if (r.identifier == id) out.push_back(std::move(r));
    return out;
}

class ChipStatsSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override {
        // The service enables the association statistics before skeind
        // connects.
        const auto config = qrm::MetricConfigurationPath(kComponent);
        ASSERT_TRUE(tessel::paths::ensureDirectory(config.parent_path()));
        std::ofstream(config) << "0x90024\n0x90025\n";
        startOnFile((wd::fixtureDirectory() / "run.plist").string());
    }
};

TEST_F(ChipStatsSystemTest, JoiningSubmitsTheControllerCountersAndTheJoinHistory) {
    // Traffic the controller passed before the join, and a coexistence
    // counter the radio reports.
    ASSERT_EQ(control("stats traffic 500 400"), "ok");
    ASSERT_EQ(control("stats set " + std::to_string(wd::kStatsBtAntennaRequests) + " 12"), "ok");
    ASSERT_EQ(client_->addNetwork(*personal("TesselHome", "tessel-home-2026", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(tessel::testing::waitFor([] { return associatedTo("02:00:5e:10:00:02"); }, 60s))
        << driverStatus() << "\n" << skeindLog().substr(0, 6000);

    // The completed association's statistics carry the join's frames.
    QRMWiFiMetricsManagerOneStatsAssociationInfo joined;
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            for (const auto& r : recordsOf(0x90024)) {
                QRMWiFiMetricsManagerOneStatsAssociationInfo info;
                if (info.ParseFromString(r.payload) &&
                    info.chipcounters().framecounters().rxmanagement().assocresponse() >= 1) {
                    joined = info;
                    return true;
                }
            }
            return false;
        },
        30s))
        << skeindLog().substr(0, 8000);
    EXPECT_GE(joined.chipcounters().txgeneralstats().txframe(), 500u);
    EXPECT_GE(joined.chipcounters().rxgeneralstats().rxframe(), 400u);
    EXPECT_GE(joined.chipcounters().txgeneralstats().txbyte(), 500u * 1500);
    EXPECT_GE(joined.chipcounters().framecounters().txmanagement().auth(), 1u);
    // Both slices report; the simulated radio moves slice 0 only. With
    // both, each slice gets its frame counters.
    ASSERT_EQ(joined.chipcountersperslices_size(), 2);
    EXPECT_GE(joined.chipcountersperslices(0).txgeneralstats().txframe(), 500u);
    EXPECT_EQ(joined.chipcountersperslices(1).txgeneralstats().txframe(), 0u);
    EXPECT_GE(joined.chipcountersperslices(0).framecounters().rxmanagement().assocresponse(), 1u);
    EXPECT_TRUE(joined.chipcountersperslices(1).has_framecounters());
    EXPECT_EQ(joined.btcoexstats().antennarequests(), 12u);
    EXPECT_EQ(joined.btcoexstats().enbledstateon().statechanges(), 1u);

    // The driver's history of the join, oldest first.
    ASSERT_TRUE(tessel::testing::waitFor([] { return !recordsOf(0x90025).empty(); }, 30s))
        << skeindLog().substr(0, 8000);
    QRMWiFiMetricsAssociationHistory history;
    ASSERT_TRUE(history.ParseFromString(recordsOf(0x90025).back().payload));
    std::vector<uint32_t> types;
    for (const auto& e : history.associationevents()) types.push_back(e.eventtype());
    EXPECT_EQ(types, (std::vector<uint32_t>{0, 1, 2})) << history.ShortDebugString();
    EXPECT_EQ(history.associationevents(1).eventinfo().status(), 1u);
}

TEST_F(ChipStatsSystemTest, AStalledTransmitterMovesOnlyItsFailures) {
    ASSERT_EQ(client_->addNetwork(*personal("TesselHome", "tessel-home-2026", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(tessel::testing::waitFor([] { return associatedTo("02:00:5e:10:00:02"); }, 60s)) << driverStatus();
    const auto id = [](const char* sub, const char* name) {
        return std::to_string(wd::ControllerStats::idOf("Chip", sub, name));
    };
    const std::string txFrames = id("Tx Counters", "Tx Data Frames"), txErrors = id("Tx Counters", "Tx Data Errors"),
                      rxFrames = id("Rx Counters", "Rx Data Frames");
    auto value = [](const std::string& channel) { return std::stoull(control("stats get " + channel)); };
    ASSERT_EQ(control("stats stall tx"), "ok");
    const uint64_t tx0 = value(txFrames), err0 = value(txErrors), rx0 = value(rxFrames);
    // Link-quality ticks go on with the link up: receive frames and transmit
    // failures grow, transmitted frames stay.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return value(txErrors) > err0 && value(rxFrames) > rx0; }, 20s));
    EXPECT_EQ(value(txFrames), tx0);
    EXPECT_NE(driverStatus().find("associated"), std::string::npos);
    EXPECT_EQ(control("stats stall sideways"), "error: stats stall tx|rx|none");
    EXPECT_EQ(control("stats set 1 2"), "error: no simple channel 1");
}

} // namespace
