// The daemon's one metrics manager and its per-interface records. The Wi-Fi
// manager creates it at start-up; each Wi-Fi interface registers when its
// device is created; events and the metrics service's queries then arrive on
// the manager thread, and every metric leaves through
// WiFiQRMManagerSubmitMetric. Metrics operations report nothing to their
// callers: a missing object logs one line and drops the metric.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_circular_buffer.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"

struct WiFiManager;
struct WiFiDevice;
struct WiFiDeviceManager;

// What the association-statistics requests note per interface.
struct WiFiMetricsDeviceRecord {
    int32_t assocStatsKind = 0;
    int64_t assocStatsSnapshots = 0;
    int32_t assocStatsRssi = 0;
};

// Arrays a record owns (calloc'd, freed with the record).
struct WiFiMetricsFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using WiFiMetricsOwned = std::unique_ptr<T[], WiFiMetricsFree>;

inline constexpr uint64_t kWiFiMetricsAutoJoinRingCapacity = 10;
inline constexpr uint64_t kWiFiMetricsTransitionRingCapacity = 5;

// One per registered interface, zero-filled at registration, owned by the
// manager and never removed.
struct WiFiMetricsDeviceMetrics {
    tessel::prim::Ref<WiFiDevice> device;
    double registrationTime = 0; // absolute time

    // Interface statistics.
    uint32_t wifiRxBytesAtAssocStart = 0, cellularRxBytesLast = 0, wifiRxBytesAtA2dpStart = 0;
    uint32_t wifiRxBytesAtScoStart = 0, wifiTxBytesAtAssocStart = 0, cellularTxBytesLast = 0;
    uint32_t wifiTxBytesAtA2dpStart = 0, wifiTxBytesAtScoStart = 0, wifiTxBytesAtHidStart = 0;
    uint32_t wifiRxBytesAtHidStart = 0;
    double statsPeriodStart = 0, assocStart = 0, a2dpStart = 0, scoStart = 0, hidStart = 0;
    uint8_t a2dpActive = 0, scoActive = 0, hidActive = 0, wifiAssociated = 0;
    WiFiQRMInterfaceStatsRecord interfaceStats{};

    // Peer-link usage.
    uint32_t appRxBytesLast = 0, appTxBytesLast = 0;
    double lastUsageSubmission = 0;
    WiFiQRMPairlaneUsageRecord pairlaneUsage{}; // its arrays point into the owned ones below
    WiFiMetricsOwned<WiFiQRMPairlaneStateEntry> pairlaneStates;
    WiFiMetricsOwned<WiFiQRMPairlaneServiceEntry> pairlaneServices;
    WiFiMetricsOwned<WiFiQRMPairlaneHistogramBin> pairlaneHopCountHistogram;
    WiFiMetricsOwned<WiFiQRMPairlaneHistogramBin> pairlaneParentRssiHistogram;
    WiFiMetricsOwned<WiFiQRMPairlaneMigrationStats> pairlaneMigration;

    // Auto-join sessions.
    uint8_t autoJoinSessionActive = 0;
    WiFiQRMAutoJoinSessionEntry autoJoinSession{};
    tessel::prim::Ref<WiFiCircularBuffer> autoJoinRing;

    // Network transitions.
    WiFiQRMNetworkTransitionEntry transition{};
    tessel::prim::Ref<WiFiCircularBuffer> transitionRing;
    std::set<std::string> colocatedNetworks;
    uint16_t colocatedNetworksFound = 0;
    uint16_t sessionChannelScanCount[kWiFiQRMChannels] = {};
    uint16_t cumulativeChannelScanCount[kWiFiQRMChannels] = {};

    WiFiMetricsDeviceRecord collected;
};
using WiFiMetricsDeviceMetricsRef = WiFiMetricsDeviceMetrics*;

// The process's metrics manager (type name "WiFiMetrics").
struct WiFiMetricsManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiMetricsManager() override;

    WiFiManager* manager = nullptr; // not retained
    double managerBootTime = 0;     // absolute time of creation
    // Null when it could not be made; the array owns its records.
    std::unique_ptr<std::vector<std::unique_ptr<WiFiMetricsDeviceMetrics>>> deviceMetricsArray;
    WiFiQRMLinkChangeRecord* keptLinkUpRecord = nullptr; // freed with the manager
    tessel::dispatch::QueuePtr metricsQueue;            // the main queue
};

// The process's metrics manager, created with `manager` the first time (a
// Create: the caller owns a reference). Without a manager, the existing one
// (or null) and nothing is created.
WiFiMetricsManager* WiFiMetricsManagerCreate(const void* allocator, WiFiManager* manager);
// The process's manager, or null (a Get).
WiFiMetricsManager* WiFiMetricsManagerGetShared();
// The process's manager when it has its record array; otherwise null after
// logging "<function>: null metrics" or "<function>: null deviceMetricsArray !!".
WiFiMetricsManager* __WiFiMetricsManagerGetWithRecords(const char* function);
// Created less than 30 s after the system booted.
bool WiFiMetricsManagerIsFirstBoot(WiFiMetricsManager* metrics);
// 0x9000F: how long after boot the manager came up, and the daemon's pid.
void WiFiMetricsManagerSubmitSkeindAvailability();
// Adds a record for the device (retained) and starts its first
// interface-statistics period. Registering twice makes two records.
void WiFiMetricsManagerRegisterDevice(WiFiDevice* device);
// The first record whose device has this interface name, or null.
WiFiMetricsDeviceMetrics* __WiFiMetricsManagerFindDeviceMetrics(const tessel::prim::String* interfaceName);
// The first record of this device object, or null.
WiFiMetricsDeviceMetrics* __WiFiMetricsManagerFindDeviceMetricsForDevice(const WiFiDevice* device);
// A query of the metrics service (or of a client, 0x90000 + its number):
// gathers and submits that metric on the manager thread.
void WiFiMetricsManagerMetricQueryCallback(uint32_t metricId);

// The soft-error counters of metric 0x90054 as its payload: false when there
// are none. They are the soft-error manager's, a part above this one, which
// installs the reader when the program starts; without one there are none.
struct WiFiQRMSoftErrorUserFeedbackRecord;
using WiFiMetricsSoftErrorCountersReader = bool (*)(WiFiManager* manager, WiFiQRMSoftErrorUserFeedbackRecord* record);
void WiFiMetricsManagerSetSoftErrorCountersReader(WiFiMetricsSoftErrorCountersReader reader);

// For tests: the kernel boot time, as this many seconds before now
// (negative restores the real clock).
void WiFiMetricsSetUptimeForTesting(double secondsSinceBoot);



// Submits through WiFiQRMManagerSubmitMetric (the caller keeps the payload)
// and notes the submission under `function` with `seamBytes` for tests.
void __WiFiMetricsManagerSubmit(const char* function, uint32_t metricId, void* payload, std::string seamBytes);
// Notes a submission (also for the collections that do not reach the
// service yet).
void __WiFiMetricsManagerNoteSubmission(const char* function, uint32_t metricId, std::string payload);
// For tests: submissions noted since start; the latest of a function, with
// its identifier (0 when it has none) and bytes. False when it has none.
int64_t WiFiMetricsSubmissionCount();
bool WiFiMetricsCopyLastSubmissionForTesting(const char* function, uint32_t* metricId, std::string* payload);
