// Snapshot counters read from a simulated controller's statistics channels.
#include <gtest/gtest.h>

#include "platform/deviceports/deviceports.h"
#include "platform/wifidriver/report_hub.h"
#include "wifi/daemon/softerror/driver_report/wifi_soft_error_driver_report.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace {

using namespace tessel;
using ioreport::IOReportMakeChannelType;

constexpr uint64_t kRxFrames = 1, kTxFrames = 2, kTxBytes = 3, kRxBeacon = 4, kStray = 5, kGrants = 0x4274434341472020,
                   kEnabled = 0x42744353456e2020;

TEST(SoftErrorDriverReport, ChipFrameAndCoexistenceCountersOfTheController) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}})}})).ok());
    const uint64_t simple = IOReportMakeChannelType(1, 1, 1), state = IOReportMakeChannelType(2, 1, 2);
    wifidriver::ReportHub hub("IO80211Controller",
                              {
                                  // Names as the driver gives them, leading spaces included.
                                  {.id = kTxBytes, .type = simple, .name = "  Tx Bytes", .group = "Chip", .subgroup = "Bytes Transferred"},
                                  {.id = kRxFrames, .type = simple, .name = "         Rx Data Frames", .group = "Chip", .subgroup = "Rx Counters"},
                                  {.id = kTxFrames, .type = simple, .name = "     Tx Data Frames", .group = "Chip", .subgroup = "Tx Counters"},
                                  {.id = kRxBeacon, .type = simple, .name = "      Rx Beacon", .group = "Chip Frames", .subgroup = "Rx Management Frame Counters"},
                                  {.id = kStray, .type = simple, .name = "Rx Data Frames", .group = "Slice 0", .subgroup = "Rx Counters"},
                                  {.id = kGrants, .type = simple, .name = "Antenna Grants", .group = "BT Coex"},
                                  {.id = kEnabled, .type = state, .name = "   Enabled", .group = "BT Coex",
                                   .unit = ioreport::kIOReportUnitMilliseconds},
                              });
    ASSERT_TRUE(hub.start());
    hub.setValue(kTxBytes, 0, 0, 999); // filed before its group exists: not stored
    hub.setValue(kRxFrames, 0, 0, 120);
    hub.setValue(kTxFrames, 0, 0, 80);
    hub.setValue(kRxBeacon, 0, 0, 30);
    hub.setValue(kStray, 0, 0, 5);
    hub.setValue(kGrants, 0, 0, 7);
    hub.setValue(kEnabled, 0, 0, 0x4f6e202020202020); // On
    hub.setValue(kEnabled, 0, 1, 4);
    hub.setValue(kEnabled, 0, 2, 1500);
    hub.setValue(kEnabled, 1, 0, 0x4f66662020202020); // Off
    hub.setValue(kEnabled, 1, 1, 3);
    hub.setValue(kEnabled, 1, 2, 250);

    WiFiSoftErrorInstallDriverReportSource();
    auto record = prim::make<WiFiSoftErrorStatsRecord>();
    record->copyChipAndBTCoexStats();
    ASSERT_TRUE(record->chipCounters);
    const auto& chip = *record->chipCounters;
    EXPECT_EQ(chip.rx_general_stats().rxframe(), 120 + 0); // the slice's channel is not the chip's
    EXPECT_EQ(chip.tx_general_stats().txframe(), 80);
    EXPECT_FALSE(chip.tx_general_stats().has_txbyte());
    EXPECT_EQ(chip.frame_counters().rx_management().beacon(), 30);
    ASSERT_TRUE(record->btCoexStats);
    EXPECT_EQ(record->btCoexStats->antenna_grants(), 7);
    EXPECT_EQ(record->btCoexStats->enbled_state_on().state_changes(), 4u);
    EXPECT_EQ(record->btCoexStats->enbled_state_on().state_duration(), 1500);
    EXPECT_EQ(record->btCoexStats->enbled_state_off().state_duration(), 250);

    // A second snapshot reads the same subscription again.
    hub.setValue(kTxFrames, 0, 0, 95);
    auto later = prim::make<WiFiSoftErrorStatsRecord>();
    later->copyChipAndBTCoexStats();
    ASSERT_TRUE(later->chipCounters);
    EXPECT_EQ(later->chipCounters->tx_general_stats().txframe(), 95);
    WiFiSoftErrorSetCounterSource({});
}

TEST(SoftErrorDriverReport, NoSampleCopiesNothing) {
    auto chip = qrm::wifi::QRMWiFiMetricsManagerChipCounters();
    auto coex = qrm::wifi::QRMWiFiMetricsManagerBTCoexStats();
    auto r = WiFiSoftErrorCopyDriverReportCounters(nullptr, &chip, &coex);
    EXPECT_FALSE(r.sampled);
    EXPECT_EQ(chip.ByteSizeLong(), 0u);
}

} // namespace
