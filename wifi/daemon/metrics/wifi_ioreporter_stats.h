// The chip statistics reporter: one subscription to the statistics channels
// of the Wi-Fi controller's driver (class "IO80211Controller"), made on first
// need, and copies of a sample's counters into the metric records (chip,
// per-slice and frame counters, Bluetooth coexistence), plus the
// coexistence and thermal copies the association metrics submit.
//
// Everything here runs on the metrics queue (the main queue); the
// subscription and its shared buffer are not locked.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/driverapi/ioreport/ioreport.h"
#include "wifi_qrm_metrics.pb.h"

inline constexpr const char* kWiFiIOReporterControllerClass = "IO80211Controller";
// The frame counters of the whole chip (slices 0 and 1 are the driver's).
inline constexpr int kWiFiIOReporterChipWide = 2;

// The process's subscription record. The name sets exist only while the
// subscription is being built.
struct WiFiIOReporterStatsDbInfo {
    std::optional<std::set<std::string>> wifiStatsSubGroupSet;
    std::optional<std::set<std::string>> wifiStatsChannelSet;
    std::optional<std::set<std::string>> wifiStatsGroupSet;
    tessel::ioreport::IOReportSubscriptionRef sub;
    tessel::prim::Ref<tessel::prim::Dictionary> subbedChs;
};

void WiFiIOReporterDbInit();
void WiFiIOReporterDbFree();
// A new sample of the subscribed channels, or null.
tessel::prim::Ref<tessel::prim::Dictionary> WiFiIOReporterCreateIOReporterSampleDictionary(const char* controllerName);

// Each copy is true when both the sample and the destination are given.
bool WiFiIOReporterCopyFullChipCounterStats(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                            qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo* destination,
                                            bool includeSlices);
// `slice`: 0, 1, or kWiFiIOReporterChipWide.
bool WiFiIOReporterCopyFrameCounterStats(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                         qrm::wifi::QRMWiFiMetricsManagerFrameCounterStats* frames, int slice);
bool WiFiIOReporterCopyBTCoexStats(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                   qrm::wifi::QRMWiFiMetricsManagerBTCoexStats* record);
// The records are owned by their parent message, so nothing is left to drop
// but the check.
void WiFiIOReporterReleaseStats(qrm::wifi::QRMWiFiMetricsManagerOneStatsAssociationInfo* info);

// The coexistence and thermal copies.
bool WiFiIOReporterCopyTxBlankingCounters(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                          qrm::wifi::QRMWiFiLTECoexTxBlanking* message);
bool WiFiIOReporterCopyLTECoexCounter(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                      qrm::wifi::QRMWiFiLTECoexCounters* message);
bool WiFiIOReporterCopyWCI2Counters(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                    qrm::wifi::QRMWiFiLTEWCI2Counters* message);
bool WiFiIOReporterCopyCLTMCoexCounter(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                       qrm::wifi::QRMWiFiCLTM* message);
bool WiFiIOReporterCopyTDMSDBCounters(const tessel::prim::Ref<tessel::prim::Dictionary>& sample,
                                      qrm::wifi::QRMWiFiSDB* message);

// The names the subscription keeps, as the controller's legend spells them
// (leading and trailing spaces included).
const std::set<std::string>& WiFiIOReporterGroupNames();
const std::set<std::string>& WiFiIOReporterSubGroupNames();
const std::set<std::string>& WiFiIOReporterChannelNames();

// For tests: whether the record exists and whether it holds a subscription.
bool WiFiIOReporterDbExistsForTesting(bool* subscribed);
