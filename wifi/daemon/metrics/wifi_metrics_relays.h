// Metrics measured where they happen: the device, the device manager and
// the link-quality manager fill a payload and the metrics manager relays it
// to the submission. Each relay says whether the payload stays the caller's
// or is freed here. All run on the manager thread.
#pragma once

#include <array>
#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi/daemon/wifi_metrics_hooks.h"

struct WiFiDevice;
struct WiFiUserAutoJoinEventRecord;

// 0x90012: one trigger-disconnect evaluation of the link-quality manager,
// as the link-quality statistics metric reports it.
struct LQAMetricsRecord {
    int32_t txFrames = 0, txFail = 0, txRetrans = 0, bcnSched = 0, bcnRcvs = 0;
    int32_t fwTxFrames = 0, fwTxFail = 0, fwTxRetrans = 0, rxFrames = 0;
    int8_t rssi = 0;
    uint8_t trgDisc = 0, gwArp = 0, motion = 0, walkout = 0, roamPossible = 0, edge = 0, dnsSignal = 0;
    int32_t impact1 = 0, impact2 = 0;
    uint8_t malaiseCode = 0;
    int32_t arpFailures = 0, dnsImpacted = 0, dnsTotal = 0;
    double motionTime = 0;
    uint32_t status = 0;
    double policyScore = 0, sinceLastTrgDisc = 0;
    int32_t dataStall = 0;
};
inline constexpr uint8_t kLQAMetricsRecordCount = 10;
// What is handed to the metrics service, copied whole.
struct LQAMetricsBlock {
    uint8_t totalRecords = 0; // finished since the last submission
    std::array<LQAMetricsRecord, kLQAMetricsRecordCount> records{};
};

// 0x90012: the block is copied (at most 10 records); the caller keeps its
// own. A count above 10 is refused and logged.
void WiFiMetricsManagerSubmitTriggerDisconnectData(const LQAMetricsBlock* block);
// 0x90021, the leaky access point record the device manager fills; stays
// the caller's.
struct WiFiLeakyAPStats {
    uint8_t oui[3] = {};
    uint32_t version = 0;
    const tessel::prim::Value* learnedData = nullptr; // not retained
    uint32_t decision = 0;
    uint64_t hash = 0;
};
void WiFiMetricsManagerSubmitLeakyAPStats(const WiFiLeakyAPStats* record);
// 0x90023, the link-quality manager's active probe: round trips and loss
// per probe size, each of the four groups large, medium, small.
inline constexpr uint32_t kQRMWiFiMetricActiveProbeStats = 0x90023;
struct QRMWiFiMetricActiveProbeStats {
    uint32_t averageRtt[3] = {};
    uint32_t maximumRtt[3] = {};
    uint32_t minimumRtt[3] = {};
    uint32_t lossPercent[3] = {};
};
// Stays the caller's; null logs and submits nothing.
void WiFiMetricsManagerSubmitActiveProbeStats(const QRMWiFiMetricActiveProbeStats* record);
// 0x90047; takes the record over and frees it.
void WiFiMetricsManagerSubmitUserBlacklistEvent(WiFiUserAutoJoinEventRecord* record);
// 0x90046: a malloc'ed 64-byte roam record (little-endian, laid out as
// WiFiQRMRoamStatusRecord), freed here; null does nothing.
void WiFiMetricsManagerSubmitRoamStatus(uint8_t* record);
// 0x9005B: a malloc'ed 24-byte action frame record (laid out as
// WiFiQRMActionFrameRecord), freed here; null does nothing.
void WiFiMetricsManagerSubmitActionFrameEvent(uint8_t* record);
// 0x90005: three malloc'ed count bytes (Wi-Fi, Bluetooth, USB), freed here;
// null does nothing.
inline constexpr uint32_t kQRMWiFiMetricHotspotTransportType = 0x90005;
void WiFiMetricsManagerSubmitHotspotTransportType(uint8_t* counts);
// 0x90006: a malloc'ed OUI of a tethered client (kWiFiMetricTetheredOUISize
// bytes), freed here; null does nothing.
void WiFiMetricsManagerSubmitTetheredDeviceOUI(uint8_t* oui);
// 0x9004C: the state's low 8 bits.
void WiFiMetricsManagerSubmitTxInhibitEvent(int32_t state);
// 0x90056; stays the caller's.
void WiFiMetricsManagerSubmitSoftAPEvent(const WiFiQRMSoftAPRecord* record);
// 0x90055: both stay the caller's.
void WiFiMetricsManagerSubmitBGScanBlacklistHistory(const tessel::prim::Array* history,
                                                    const tessel::prim::String* interfaceName);
// 0x90027: the device's last attempted and last joined network names.
void WiFiMetricsManagerSubmitLastSSIDInfoStats(WiFiDevice* device);
// Turns the driver's leaky access point learning on or off on every
// registered interface.
void WiFiMetricsManagerSetLeakyAPMetricConfig(bool enabled);
