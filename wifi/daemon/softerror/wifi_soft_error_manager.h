// Soft errors: signs that Wi-Fi is not working for the user although nothing
// failed outright (Wi-Fi turned off and on again at once, scans that find
// nothing, slow auto-join, stalled receive or transmit data).
//
// The Wi-Fi manager owns one WiFiSoftErrorManager from its scheduling on a
// run loop to its teardown and feeds it events through
// WiFiSoftErrorManagerEvent; device managers do the same through the
// manager's soft-error callback. Events are handled on one serial context
// (the process's main queue) in posting order. A detected soft error is
// counted, offered to internal users as a problem report (rate limited),
// mitigated by a chip reset or a roam where it has a remedy, and submitted
// as metric 0x90053.
//
//   m->softErrorManager = adopt(WiFiSoftErrorManagerCreate(m, loop, mode));
//   WiFiSoftErrorManagerEvent(m, m->softErrorManager.get(), kWiFiSoftErrorEventUserTriggeredWiFiOff, nullptr);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/wifi_soft_error_counters.h"
#include "wifi/daemon/wifi_soft_error_events.h"
#include "wifi_qrm_metrics.pb.h"

struct WiFiManager;
struct WiFiDeviceManager;

// What the soft-error manager asks of the device manager, a part above it;
// the device manager installs the table when it starts. Without one a
// device's signal is not weak, no hands-free link is up and nothing is
// mitigated.
struct WiFiSoftErrorDeviceManagerOps {
    // The device manager as the object an event that names it holds until
    // it is handled.
    tessel::prim::Object* (*object)(WiFiDeviceManager* deviceManager);
    int32_t (*currentRssi)(const WiFiDeviceManager* deviceManager);
    bool (*isBluetoothHandsfreeConnected)(const WiFiDeviceManager* deviceManager);
    // The remedy of soft error `type` for the device manager (a chip reset,
    // a roam, or nothing), holding the device manager until it has run.
    std::function<void()> (*mitigation)(WiFiDeviceManager* deviceManager, int32_t type);
};
void WiFiSoftErrorManagerSetDeviceManagerOps(const WiFiSoftErrorDeviceManagerOps* ops);
const WiFiSoftErrorDeviceManagerOps* WiFiSoftErrorManagerGetDeviceManagerOps();
// Installs what the soft-error part hands to the parts below it: the
// counters of metric 0x90054 to the metrics, the soft-error manager's calls
// to the Wi-Fi manager (wifi_manager_soft_errors.h). Done when the program starts wherever the
// soft-error files are linked in; skeind calls it as well, so that a program
// linked statically keeps it.
void WiFiSoftErrorInstallHooks();

// A new string (Create), null for values outside the table.
tessel::prim::String* WiFiSoftErrorCopyEventDescription(int32_t eventType);
// 0..6 for the seven types; 255 (logged) otherwise.
uint8_t WiFiSoftErrorTypeIndex(int32_t type);

struct WiFiSoftErrorMitigationAttemptInfo {
    std::atomic<uint32_t> mitigationAttemptCount[kWiFiSoftErrorTypeCount] = {};
    std::atomic<double> lastMitigationTime[kWiFiSoftErrorTypeCount] = {};
    std::atomic<bool> mitigationAllowedFlag[kWiFiSoftErrorTypeCount] = {};
};

// ---- Statistics record and error context -----------------------------------------------
// One snapshot of the controller's counters and the device's context.
struct WiFiSoftErrorStatsRecord final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;
    ~WiFiSoftErrorStatsRecord() override;

    // Fills the record (`deviceContext` is not used).
    void grabStatsDeviceContextWifiManagerCtxt(int32_t type, void* deviceContext, WiFiManager* manager);
    // Fills chipCounters and btCoexStats through the controller counter source.
    void copyChipAndBTCoexStats();

    std::shared_ptr<qrm::wifi::QRMWiFiMetricsManagerChipCounters> chipCounters; // with frameCounters inside
    std::unique_ptr<qrm::wifi::QRMWiFiMetricsManagerBTCoexStats> btCoexStats;
    int64_t motionState = 0;
    uint8_t inCarState = 0;
    int64_t rssi = 0, cca = 0, snr = 0;
    int64_t batteryLevelPercent = 0;
    bool externalPowerSupply = false; // no source fills it
    tessel::prim::Ref<WiFiLocation> currentLocation;
    double locationAccuracy = 0;
    uint8_t lowPowerMode = 0;                               // no source fills it
    tessel::prim::Ref<tessel::prim::String> applicationBundleId; // no source fills it
    double statsRecordTime = 0;
};

// One open soft error of one type: its events and snapshots.
struct WiFiSoftErrorContext final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;

    // A Create; the subject is the Wi-Fi manager for type 1, a device
    // manager otherwise (neither retained).
    static WiFiSoftErrorContext* initWithErrorTypeDeviceContext(int32_t type, void* subject, double now);

    void addStatsRecord(WiFiSoftErrorStatsRecord* record);
    // The event list, created when missing (a Get).
    tessel::prim::Array* fetchSoftErrorContextData();
    // target = first - second, counter by counter; a group is filled only
    // when both sources have it.
    static void populateWiFiChipCounterDelta(qrm::wifi::QRMWiFiMetricsManagerChipCounters* target,
                                             const WiFiSoftErrorStatsRecord* first,
                                             const WiFiSoftErrorStatsRecord* second);
    static void populateWiFiFrameCounters(qrm::wifi::QRMWiFiMetricsManagerFrameCounterStats* target,
                                          const qrm::wifi::QRMWiFiMetricsManagerFrameCounterStats* first,
                                          const qrm::wifi::QRMWiFiMetricsManagerFrameCounterStats* second);
    static void populateBtCoexCounterDelta(qrm::wifi::QRMWiFiMetricsManagerBTCoexStats* target,
                                           const WiFiSoftErrorStatsRecord* first,
                                           const WiFiSoftErrorStatsRecord* second);
    // Fills `metric` from the last two snapshots.
    void populateQRMMetricMetricRef(int32_t type, qrm::wifi::QRMWiFiMetricsManagerSoftError* metric);

    int32_t errorType = 0;
    int32_t errorState = 0; // 0 open, 2 detected
    WiFiManager* manager = nullptr;
    WiFiDeviceManager* deviceManager = nullptr;
    double triggerTime = 0;
    tessel::prim::Ref<tessel::prim::Array> errorContextData;
    std::vector<tessel::prim::Ref<WiFiSoftErrorStatsRecord>> statsRecordData;
    double detectionTime = 0;
};

// Where snapshots get the controller's counters from: fills the chip
// counters (with their frame counters) and the coexistence statistics.
// skeind installs the driver report reader; without a source a snapshot
// finds no sample. Answers false when no sample could be taken.
struct WiFiSoftErrorCounterSource {
    // Step results; false means that copy failed.
    struct Result {
        bool sampled = false;
        bool chipCounters = false;
        bool frameCounters = false;
        bool btCoex = false;
        // The chip copy ran but found no chip-wide counters in the sample.
        bool chipCountersMissing = false;
    };
    std::function<Result(qrm::wifi::QRMWiFiMetricsManagerChipCounters* chip,
                         qrm::wifi::QRMWiFiMetricsManagerBTCoexStats* coex)>
        copy;
};
void WiFiSoftErrorSetCounterSource(WiFiSoftErrorCounterSource source);

// ---- The manager -----------------------------------------------------------------------
// How the manager reaches the outside; the defaults are the daemon's own
// services, tests replace them.
struct WiFiSoftErrorEnvironment {
    std::function<double()> now;                       // absolute time (seconds since 2001)
    std::function<bool()> internetReachable;           // the default route is up
    // The problem-report prompt: true when the user asked for a report.
    std::function<bool(const std::string& header, const std::string& message)> askUser;
    std::function<bool(const std::string& url)> openURL; // the problem-report link
    // The Wi-Fi preferences "DisableSoftErrorReporting" and
    // "SoftErrorReportingTimeout" (WiFiManagerIsSoftErrorReportingDisabled).
    std::function<bool(WiFiManager* manager, double* timeout)> reportingDisabled;
    tessel::dispatch::QueuePtr queue;                  // the manager's serial context (main queue)
};
// Replaces the environment for managers created afterwards (empty members
// keep the defaults); an empty environment restores them.
void WiFiSoftErrorSetEnvironmentForTesting(WiFiSoftErrorEnvironment environment);
// The clock every soft-error time comes from (absolute time).
double WiFiSoftErrorCurrentTime();

struct WiFiSoftErrorManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiSoftErrorManager() override;

    // A Create.
    static WiFiSoftErrorManager* initWithWiFiManagerRefRunLoopRunLoopMode(WiFiManager* manager,
                                                                         tessel::runloop::RunLoop* runLoop,
                                                                         const tessel::runloop::Mode& mode);
    void updateReportingPreference();
    void initErrorArray(int32_t type);
    WiFiSoftErrorContext* fetchSoftErrorContextSoftErrorType(void* subject, int32_t type);

    // Dispatch (main queue).
    void wifiSoftErrorEventHandlerEventTypeEventData(void* subject, int32_t eventType, tessel::prim::Value* data);
    void wifiSoftErrorsInProcessStateSet(uint32_t bits);
    void wifiSoftErrorsInProcessStateUnset(uint32_t bits);
    void WiFiSoftErrorManagerLQMEventHandler(const tessel::prim::Dictionary* lqm);
    void WiFiSoftErrorDriverAvailableEventhandler(void* subject);
    void WiFiSoftErrorDriverLinkupEventhandler(void* subject);
    bool supressEventDetectionProcesssingDeviceContext(int32_t eventType, void* subject);
    void wiFiSoftErrorGetStatsContextDeviceContext(int32_t type, WiFiSoftErrorContext* context, void* subject);

    // Detectors.
    void wifiSoftErrorWiFiToggleEventHandlerDeviceContext(int32_t eventType, void* subject);
    void wifiSoftErrorWiFiScanEventHandler(void* subject);
    void wifiSoftErrorWiFiAutoJoinEventHandler(void* subject);
    void wifiSoftErrorRxDataStallEventHandlerEventData(void* subject, uint64_t errorCode);
    void wifiSoftErrorTxDataStallEventHandlerEventData(void* subject, tessel::prim::Dictionary* history);
    bool wifiSoftErrorTxDataStallProcessHistory(const tessel::prim::Dictionary* history);
    static void populateTxFailHistoryFailureHistoryArrayHistoryArraySz(const tessel::prim::Array* series,
                                                                       uint32_t* bins, size_t size);
    static bool isTxStalledRateTypeSize(const uint32_t* bins, bool highThroughput, size_t size);
    void purgeOutdatedEventsCurrTime(tessel::prim::Array* events, double now);
    bool isLQAIndicatingTxStall();
    bool getReachabilityStatus();

    // Reporting, prompt, mitigation, counters and metric.
    void WiFiSoftErrorReportingDeviceContextDisplayString(int32_t type, void* subject, tessel::prim::String* text);
    void wifiSoftErrorWiFiTriggerDisconnectEventHandlerEventData(void* subject, tessel::prim::String* text);
    void wifiSoftErrorUserDisconnectEventHandler(void* subject);
    bool shouldSupressErrorReporting(int32_t type);
    bool supressTapToBugdeskDeviceContext(int32_t type, void* subject);
    void launchTapToBugdeskDisplayString(int32_t type, tessel::prim::String* text);
    bool askToLaunchTapToBugdesk(int32_t type);
    void wifiSoftErrorCounterUpdate(int32_t type);
    void wifiSoftErrorUserConfirmationFlagSetting(int32_t value);
    void wifiSoftErrorUserConfirmationUpdate(int32_t type);
    WiFiSoftErrorCounters* getErrorCounters() { return &errorCounters; }
    void wifiSoftErrorMitigationMitigationContext(int32_t type, void* subject);
    void initEventMitigation();
    void enableSoftErrorMitigation(int32_t type);
    void supressSoftErrorMitigation(int32_t type);
    bool isEventMitigationEnabled(int32_t type);
    void recordMitigation(int32_t type);
    void wifiSoftErrorPrepareQRMMetricContext(int32_t type, WiFiSoftErrorContext* context);
    void wifiSoftErrorSubmitMetricMetricData(int32_t type, qrm::wifi::QRMWiFiMetricsManagerSoftError* metric);

    // Runs the closing sequence of a detected soft error.
    void closeDetected(int32_t type, WiFiSoftErrorContext* context, void* subject);
    // The type's list (null for types without one).
    using ContextList = std::optional<std::vector<tessel::prim::Ref<WiFiSoftErrorContext>>>;
    ContextList* errorList(int32_t type);
    // The list's open context, opened and appended when there is none.
    WiFiSoftErrorContext* openContext(int32_t type, void* subject, const char* noList, const char* noContext);
    void removeContext(int32_t type, WiFiSoftErrorContext* context);

    WiFiManager* manager = nullptr;
    WiFiDeviceManager* deviceManager = nullptr; // never set
    std::atomic<uint32_t> softErrorInProcessFlags{0};
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    ContextList wifiToggleErrors, noNetworkFoundErrors, autoJoinDelayErrors, txDataStallErrors, rxDataStallErrors;
    double lastReportedSoftErrorTs = 0;
    double lastReportedDisconnect = 0;
    std::atomic<double> reportingTimeout{3600};
    WiFiSoftErrorCounters errorCounters;
    WiFiSoftErrorMitigationAttemptInfo mitigationInfo;
    bool isInternalBuild = false;
    std::atomic<bool> isReportingDisabled{false};
    int64_t primaryInterfaceRssi = 0, primaryInterfaceCca = 0, primaryInterfaceSnr = 0;
    uint32_t primaryInterfaceTxFail[5] = {}, primaryInterfaceTxFrms[5] = {}, primaryInterfaceRxFrms[5] = {};
    uint8_t primaryInterfaceStatsHistoryIdx = 0;

    WiFiSoftErrorEnvironment env; // the services this manager uses
    double now() const { return env.now ? env.now() : WiFiSoftErrorCurrentTime(); }
};

// ---- C entry points ----------------------------------------------------------------------
WiFiSoftErrorManager* WiFiSoftErrorManagerCreate(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                                 const tessel::runloop::Mode& mode);
void WiFiSoftErrorManagerRelease(WiFiSoftErrorManager* softErrors);
// `subject` is the Wi-Fi manager or a device manager; events 6 and 12 need
// data. The rest is handled later on the manager's queue.
void WiFiSoftErrorManagerEvent(void* subject, WiFiSoftErrorManager* softErrors, int32_t eventType,
                               tessel::prim::Value* data);
// The live record (not a copy); null (logged) without a manager.
WiFiSoftErrorCounters* WiFiSoftErrorManagerGetErrorCounters(WiFiSoftErrorManager* softErrors);
