// Metrics, soft errors and per-association performance: the least the
// manager needs. Submissions are logged and counted (the metrics service is
// not wired yet); the counts are what tests read.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiDeviceManager;

// The process's metrics manager (class name "WiFiMetrics").
struct WiFiMetricsManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiMetricsManager() override;

    WiFiManager* manager = nullptr; // not retained
    double creationTime = 0;        // seconds since boot when created
    int64_t submissions = 0;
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

// ---- Soft errors -----------------------------------------------------------------------
struct WiFiSoftErrorCounters {
    uint32_t counters[10] = {};
};

struct WiFiSoftErrorManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    // A Create.
    static WiFiSoftErrorManager* initWithWiFiManagerRefRunLoopRunLoopMode(WiFiManager* manager,
                                                                         tessel::runloop::RunLoop* runLoop,
                                                                         const tessel::runloop::Mode& mode);
    WiFiManager* manager = nullptr;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    WiFiSoftErrorCounters errorCounters;
    int64_t events = 0;
};
// Null (logged) without a soft-error manager.
WiFiSoftErrorCounters* WiFiSoftErrorManagerGetErrorCounters(WiFiSoftErrorManager* softErrors);
// `context` is the manager or a device manager. Kinds 6 and 12 need data.
void WiFiSoftErrorManagerEvent(void* context, WiFiSoftErrorManager* softErrors, int32_t kind,
                               tessel::prim::Value* data);

// ---- Per-association performance --------------------------------------------------------
struct WiFiPerfPerAssoc final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    static WiFiPerfPerAssoc* sharedInstance(); // a Get
    static void updateWiFiManagerRef(void* manager);
    void associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(int32_t state, WiFiNetwork* network,
                                                                            int32_t reason);
    void* manager = nullptr;
    bool associated = false;
    int32_t lastReason = 0;
};
