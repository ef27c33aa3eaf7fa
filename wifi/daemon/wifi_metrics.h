// Metrics, soft errors and per-association performance: the least the
// manager needs. Submissions are logged and counted (the metrics service is
// not wired yet); the counts are what tests read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiDeviceManager;
struct LQAMetricsBlock;

// The process's metrics manager (class name "WiFiMetrics").
struct WiFiMetricsManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiMetricsManager() override;

    WiFiManager* manager = nullptr; // not retained
    double creationTime = 0;        // seconds since boot when created
    int64_t submissions = 0;
    // Per-device records; null when they could not be made.
    struct DeviceRecords;
    std::unique_ptr<DeviceRecords> deviceMetrics;
    int64_t usageTasks = 0;
};

// The process's metrics manager, created with `manager` the first time (a
// Create: the caller owns a reference). Without a manager, the existing one
// (or null).
WiFiMetricsManager* WiFiMetricsManagerCreate(const void* allocator, WiFiManager* manager);
// Created less than 30 s after the system booted.
bool WiFiMetricsManagerIsFirstBoot(WiFiMetricsManager* metrics);
void WiFiMetricsManagerSubmitSkeindAvailability();
void WiFiMetricsManagerProcessBTEvent(int32_t type, bool connected);
void WiFiMetricsManagerSubmitWiFiKnownNetworksEvent(WiFiManager* manager, int32_t eventType, WiFiNetwork* network);
void WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric();
void WiFiMetricsManagerProcessAutoJoinEvent(WiFiMetricsManager* metrics, WiFiDeviceManager* deviceManager,
                                            WiFiDevice* device, const tessel::prim::Dictionary* autoJoin);
// Nonzero on success.
int WiFiMetricsManagerSubmitWiFiOtaSystemInfo(WiFiManager* manager, WiFiNetwork* network, int32_t kind,
                                              const tessel::prim::Data* systemInfo);

// For tests: submissions since start, and the boot clock (seconds since boot
// of "now"; negative restores the real clock).
int64_t WiFiMetricsSubmissionCount();
void WiFiMetricsSetUptimeForTesting(double secondsSinceBoot);

// ---- Device metrics ----------------------------------------------------------------------
// Every submission below needs the process's metrics manager; without one it
// is dropped. Asynchronous work runs later on the calling thread's run loop
// (the manager thread), so nothing here is locked against the device.
struct CorvexSession;
struct WiFiLqmHistoryRecord;

inline constexpr uint32_t kWiFiMetricHostApStation = 0x90006;
inline constexpr uint32_t kWiFiMetricIPv4DHCPLatency = 0x90007;
inline constexpr uint32_t kWiFiMetricRoamStatus = 0x90046;
inline constexpr uint32_t kWiFiMetricDriverFlag = 0x9004C;
inline constexpr uint32_t kWiFiMetricLinkQualityStats = 589842;
inline constexpr uint32_t kWiFiMetricQueryableBase = 0x90000;
inline constexpr size_t kWiFiMetricRoamStatusSize = 64;
inline constexpr size_t kWiFiMetricHostApStationSize = 3;

// Slots 0-29: RSSI word | CCA << 24; then the transmit/receive, per-core RSSI
// and gateway ARP histories. False (logged) at the first reader that fails.
bool __WiFiMetricsManagerPrepareLqmHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record);

// Adds a per-device record (retaining the device) and starts a statistics
// collection of kind 4. Called once by WiFiDeviceCreate.
void WiFiMetricsManagerRegisterDevice(WiFiDevice* device);
// Kind 3 with false on link down, true on link up; 4 at registration.
void WiFiMetricsManagerCollectInterfaceStatsAsync(int32_t kind, bool flag, WiFiDevice* device);
// Accumulates the peer-link statistics of the device's Pairlane interface
// into the device's record.
void WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiDevice* device);
// `device` may be null: then only the usage task is queued.
void WiFiMetricsCollectDevicePairlaneUsage(WiFiDevice* device);
// A query of the metrics service: submits the latest metric of that id
// again; ids never submitted are ignored.
void WiFiMetricsManagerMetricQueryCallback(uint32_t metricId);
// Kind 1 or 2, the availability dictionary and the driver session; 0 or
// -3900 for a bad argument.
int32_t WiFiMetricsManagerCheckQueryableWatchdogInfo(int32_t kind, const tessel::prim::Dictionary* availability,
                                                     CorvexSession* session);
void WiFiMetricsManagerSubmitAssociationFailure(WiFiDevice* device, int32_t error, WiFiNetwork* network);
// `flag` 0 or 1; metric 0x9004C.
void WiFiMetricsManagerSubmitDriverFlag(uint8_t flag);
// Take ownership of a malloc'ed block (3 bytes: metric 0x90006; 64 bytes:
// metric 0x90046) and free it; null submits nothing.
void WiFiMetricsManagerSubmitHostApStation(uint8_t* block);
void WiFiMetricsManagerSubmitRoamStatus(uint8_t* record);
// Flag 1: latency from the device's link-up time stamp (cleared); flag 0:
// latency -1. Metric 0x90007.
void WiFiMetricsManagerSubmitIPv4DHCPLatency(WiFiDevice* device, int32_t flag, uint32_t leaseMinutes);
void WiFiMetricsManagerSubmitPowerState(WiFiDevice* device, uint32_t power);
void WiFiMetricsManagerSubmitPowerStatsUpdateEvent(WiFiDevice* device, const tessel::prim::Value* powerStats);
void WiFiMetricsManagerSubmitWatchdogEvent(WiFiDevice* device, const tessel::prim::Dictionary* availability);
// Link down: (reason, sub-reason, no network); link up: (association reason,
// link-up flags word, current network).
void WiFiMetricsManagerSubmitWiFiLinkChangeData(WiFiDevice* device, bool linkUp, bool involuntary, int32_t reason,
                                                uint32_t subreasonOrFlags, WiFiNetwork* network);
// Kind 2: association complete (metrics/wifi_onestats.cpp).
void WiFiMetricsOneStatsRecordAssocStats(WiFiDevice* device, int32_t kind);
// The per-device record's note of an association statistics request.
void __WiFiMetricsManagerNoteAssocStats(WiFiDevice* device, int32_t kind);
// One internet-sharing session: its reason, outcome status and duration
// (metric 0x90056; payload reason, status, duration in milliseconds).
struct WiFiLeakyAPStats;
// The network-transition metrics: the trigger bits seen and the last error
// code per device manager (logged and counted).
void WiFiMetricsManagerRecordNetworkTransitionTrigger(WiFiDeviceManager* deviceManager,
                                                      const tessel::prim::String* interfaceName, int32_t trigger);
void WiFiMetricsManagerRecordNetworkTransitionError(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::String* interfaceName, int32_t code);
// Closes the transition record: 0 joined, 1 refused or failed.
void WiFiMetricsManagerRecordNetworkTransitionState(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::String* interfaceName, int32_t state);
// The channel dictionaries a transition scan covers.
void WiFiMetricsManagerRecordNetworkTransitionChannels(WiFiDeviceManager* deviceManager,
                                                       const tessel::prim::String* interfaceName,
                                                       const tessel::prim::Array* channels);
// An action frame's record (24 bytes; metric 0x9005b); takes the record
// over and frees it.
void WiFiMetricsManagerSubmitActionFrameStats(uint8_t* record);
// A leaky access point report (metric 0x90021; payload OUI, version,
// decision, hash).
void WiFiMetricsManagerSubmitLeakyAPStats(const WiFiLeakyAPStats* record);
void WiFiMetricsManagerSubmitTHQSessionMetric(int32_t reason, int32_t status, double durationSeconds);
// Internet-sharing clients per transport (metric 0x90005): takes three
// malloc'ed count bytes (Wi-Fi, Bluetooth, USB) and frees them; null submits
// nothing. Payload: the submission time (milliseconds since the reference
// date, 64 bits), then the three counts.
inline constexpr uint32_t kQRMWiFiMetricHotspotTransportType = 0x90005;
void WiFiMetricsManagerSubmitHotspotTransportType(uint8_t* counts);
// The link-quality manager's active probe (metric 0x90023): round trips
// and loss percentages per probe size, each of the four groups large,
// medium, small.
inline constexpr uint32_t kQRMWiFiMetricActiveProbeStats = 0x90023;
struct QRMWiFiMetricActiveProbeStats {
    uint32_t averageRtt[3] = {};
    uint32_t maximumRtt[3] = {};
    uint32_t minimumRtt[3] = {};
    uint32_t lossPercent[3] = {};
};
// Payload: the submission time (milliseconds since the reference date,
// 64 bits), then the twelve values in order. Null logs and submits nothing.
void WiFiMetricsManagerSubmitActiveProbeStats(const QRMWiFiMetricActiveProbeStats* record);
void WiFiMetricsOneStatsSubmitCTLMCountersAsync(int32_t thermalIndex, int32_t powerBudget);
// One switching of the user's auto-join setting: an off-event, or an
// on-event paired with the stored off-event before it.
struct WiFiUserAutoJoinEventRecord {
    tessel::prim::Ref<tessel::prim::String> networkIdentifier; // SSID, or a UUID when not associated
    int32_t authFlags = 0;   // -1 when not associated
    int32_t enabled = 0;
    int64_t trigger = 0;
    double secondsDisabled = 0;
    uint64_t distanceMetres = 0;
    int32_t locationState = 0;
};
// Takes the record over and frees it; null submits nothing. Payload: the
// identifier (16-bit length, bytes), flags, enabled, trigger (64 bits), the
// seconds as an IEEE double, the distance (64 bits), the location state.
void WiFiMetricsManagerSubmitUserBlacklistEvent(WiFiUserAutoJoinEventRecord* record);

// For tests: the latest submission of a submitting function (its name), with
// its metric id (0 when it has none) and payload bytes (little-endian
// fields). False when that function has not submitted.
// The link-quality manager's records: the block is copied and its first
// `totalRecords` records submitted as the link-quality statistics metric
// (the count, then each record's fields in order, little-endian; doubles as
// their IEEE bits). A count above 10 is refused and logged.
void WiFiMetricsManagerSubmitTriggerDisconnectData(const LQAMetricsBlock* block);
bool WiFiMetricsCopyLastSubmissionForTesting(const char* function, uint32_t* metricId, std::string* payload);
// The per-device record of a registered device.
struct WiFiMetricsDeviceRecord {
    int64_t interfaceStatsCollections = 0;
    int32_t lastStatsKind = 0;
    bool lastStatsFlag = false;
    int64_t pairlaneRxBytes = 0;
    int64_t pairlaneTxBytes = 0;
    int64_t pairlaneCollections = 0;
    int32_t assocStatsKind = 0;
    int64_t assocStatsSnapshots = 0;
    int32_t assocStatsRssi = 0;
};
bool WiFiMetricsCopyDeviceRecordForTesting(const WiFiDevice* device, WiFiMetricsDeviceRecord* record);
int64_t WiFiMetricsUsageTaskCountForTesting();

// ---- Soft errors -----------------------------------------------------------------------
// In wifi/daemon/softerror/wifi_soft_error_manager.h.

// ---- Per-association performance --------------------------------------------------------
// In wifi/daemon/perfassoc/wifi_perf_per_assoc.h.
