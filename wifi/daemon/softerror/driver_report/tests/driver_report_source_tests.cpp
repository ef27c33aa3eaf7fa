// Snapshot counters read from a simulated controller's statistics channels
// through the chip statistics reporter's subscription.
#include <gtest/gtest.h>

#include "platform/deviceports/deviceports.h"
#include "platform/wifidriver/report_hub.h"
#include "wifi/daemon/metrics/wifi_ioreporter_stats.h"
#include "wifi/daemon/softerror/driver_report/wifi_soft_error_driver_report.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace {

using namespace tessel;
using ioreport::IOReportMakeChannelType;

// Ids under which the hub registers the two channels and setValue addresses them. The second
// belongs to a slice and is there to be ignored.
constexpr uint64_t kRxFrames = 0x1001, kStray = 0x1002;

// The two channels share subgroup and counter name, apart from leading spaces, and differ in
// group: "Chip" against "Slice 0". With 120 on the first and 5 on the second, a reader that
// ignored the group could give 5 or 125 instead of 120.
TEST(SoftErrorDriverReport, ChipCountersOfTheControllerInEachSnapshot) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})}})).ok());
    const uint64_t simple = IOReportMakeChannelType(1, 1, 1);
    wifidriver::ReportHub hub(
        "CorvexWLANStatistics",
        {
            // Names as the driver gives them, leading spaces included.
            {.id = kRxFrames, .type = simple, .name = "         Rx Data Frames", .group = "Chip", .subgroup = "Rx Counters"},
            {.id = kStray, .type = simple, .name = "Rx Data Frames", .group = "Slice 0", .subgroup = "Rx Counters"},
        });
    hub.setServiceClass("CorvexWLANStatistics", {"IO80211Controller"});
    ASSERT_TRUE(hub.start());
    hub.setValue(kRxFrames, 0, 0, 120);
    hub.setValue(kStray, 0, 0, 5);

    // Run before the source is used and again at the end, so that reporter state from one test's
    // hub does not reach the next one.
    WiFiIOReporterDbFree();
    WiFiSoftErrorInstallDriverReportSource();
    auto record = prim::make<WiFiSoftErrorStatsRecord>();
    record->copyChipAndBTCoexStats();
    ASSERT_TRUE(record->chipCounters);
    EXPECT_EQ(record->chipCounters->rxgeneralstats().rxframe(), 120) << "the slice's channel is not the chip's";
    EXPECT_TRUE(record->chipCounters->has_framecounters());
    EXPECT_TRUE(record->btCoexStats);

    // A second snapshot reads the same subscription again.
    hub.setValue(kRxFrames, 0, 0, 195);
    // The record holds the channel's absolute value, 195, and not the 75 gained since the first
    // snapshot. Differences are formed later, when a metric is built from two records.
    auto later = prim::make<WiFiSoftErrorStatsRecord>();
    later->copyChipAndBTCoexStats();
    ASSERT_TRUE(later->chipCounters);
    EXPECT_EQ(later->chipCounters->rxgeneralstats().rxframe(), 195);
    // The installed source outlives the test body while the hub is a local, so an empty source
    // replaces it before the hub goes away.
    WiFiSoftErrorSetCounterSource({});
    WiFiIOReporterDbFree();
}

// The controller reports only slice counters: the snapshot stops at the
// chip counters, without coexistence statistics.
TEST(SoftErrorDriverReport, ASampleWithoutChipCountersStopsTheSnapshot) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})}})).ok());
    wifidriver::ReportHub hub("CorvexWLANStatistics",
                              {{.id = kStray, .type = IOReportMakeChannelType(1, 1, 1), .name = "Rx Data Frames",
                                .group = "Slice 0", .subgroup = "Rx Counters"}});
    hub.setServiceClass("CorvexWLANStatistics", {"IO80211Controller"});
    ASSERT_TRUE(hub.start());
    WiFiIOReporterDbFree();
    WiFiSoftErrorInstallDriverReportSource();
    WiFiLoggingResetBuffer();
    auto record = prim::make<WiFiSoftErrorStatsRecord>();
    record->copyChipAndBTCoexStats();
    EXPECT_FALSE(record->chipCounters);
    EXPECT_FALSE(record->btCoexStats);
    const std::string log = WiFiLoggingCopyBufferText();
    // Here the copy itself succeeds but yields no chip counters, which sets chipCountersMissing.
    // That case has its own message, and the one for a failed copy must not appear.
    EXPECT_NE(log.find("Failed to Allocate memory for chipCounters object"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to get Chip Counters"), std::string::npos) << log;
    WiFiSoftErrorSetCounterSource({});
    WiFiIOReporterDbFree();
}

// Both destinations are valid, so the null sample alone causes the early return, before either
// message is written.
TEST(SoftErrorDriverReport, NoSampleCopiesNothing) {
    auto chip = qrm::wifi::QRMWiFiMetricsManagerChipCounters();
    auto coex = qrm::wifi::QRMWiFiMetricsManagerBTCoexStats();
    auto r = WiFiSoftErrorCopyDriverReportCounters(nullptr, &chip, &coex);
    EXPECT_FALSE(r.sampled);
    EXPECT_EQ(chip.ByteSizeLong(), 0u);
}

} // namespace
