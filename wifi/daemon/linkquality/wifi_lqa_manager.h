// WiFiLQAMgr: the link-quality assessment manager of one Wi-Fi device. It
// watches the current association and decides when the daemon itself drops
// a bad link. The device manager creates one per device, schedules it on
// its own run loop and feeds it; everything runs on that run loop's thread
// (no locks), except the probe queue's work.
//
// Results: 0 or kWiFiLQAMgrFailure.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/metrics/wifi_metrics_relays.h"

struct WiFiDevice;
struct WiFiNetwork;
struct WiFiLQAMgr;

inline constexpr int32_t kWiFiLQAMgrFailure = -3900;
// Fire dates this far ahead mean "parked" (ten years).
inline constexpr double kWiFiLQAMgrDormantInterval = 315360000.0;

// The manager-wide configuration the Wi-Fi manager keeps and each device
// manager forwards. `askIfAppropriateDisconnect` is the device manager's own.
struct LQAConfig {
    int32_t mode = 0;
    uint8_t overrideFallbackPrefMode = 0;
    uint8_t askIfAppropriateDisconnect = 0;
    uint8_t aggressiveTriggerDisconnect = 0;
};

// Rows of the per-RSSI-bracket signal tables; PER values are fractions.
struct TrgDiscTxPerEntry {
    bool enable = false;
    int32_t minTxFrms = 0;
    float txPer = 0;
    int32_t retryFactor = 0;
};
struct TrgDiscFwTxPerEntry {
    bool enable = false;
    int32_t fwMinTxFrms = 0;
    float fwTxPer = 0;
    int32_t minHostFrames = 0;
    float txPer = 0;
};
struct TrgDiscBcnPerEntry {
    bool enable = false;
    int32_t minBcnSched = 0;
    float bcnTxPer = 0;
    int32_t minHostFrames = 0;
    float txPer = 0;
};
struct TrgDiscRssiBracket {
    std::array<TrgDiscTxPerEntry, 4> txPer{};
    std::array<TrgDiscFwTxPerEntry, 4> fwTxPer{};
    TrgDiscBcnPerEntry bcnPer{};
};

// Link states (`lqaState`).
inline constexpr int32_t kLQAStateUnassociated = 0;
inline constexpr int32_t kLQAStateGoodLinkIdle = 1;
inline constexpr int32_t kLQAStateBadLink = 2;
inline constexpr int32_t kLQAStateBadLinkActiveProbe = 3;
inline constexpr int32_t kLQAStateBadLinkRoamWait = 4; // nothing enters it
// "UnassociatedState" … "BadLinkRoamWaitState", "Bogus" for other values.
const char* WiFiLQAMgrStateName(int32_t state);

// TrgDiscStatus: the signal word of one trigger-disconnect evaluation.
inline constexpr uint32_t kTrgDiscStatusDecision = 0x1;
inline constexpr uint32_t kTrgDiscStatusTxPer = 0x2;
inline constexpr uint32_t kTrgDiscStatusFwTxPer = 0x4;
inline constexpr uint32_t kTrgDiscStatusBcnPer = 0x8;
inline constexpr uint32_t kTrgDiscStatusMalaise = 0x10;
inline constexpr uint32_t kTrgDiscStatusProbe = 0x20;
inline constexpr uint32_t kTrgDiscStatusGwArp = 0x40;
inline constexpr uint32_t kTrgDiscStatusMotionAggr = 0x80;
inline constexpr uint32_t kTrgDiscStatusUsrWalkout = 0x100;
inline constexpr uint32_t kTrgDiscStatusEdgeBss = 0x200;
inline constexpr uint32_t kTrgDiscStatusNoRoam = 0x400;
inline constexpr uint32_t kTrgDiscStatusNoDataStall = 0x800;
inline constexpr uint32_t kTrgDiscStatusNoAppPolicy = 0x1000;
inline constexpr uint32_t kTrgDiscStatusAggrRnf = 0x2000;
inline constexpr uint32_t kTrgDiscStatusFgApp = 0x4000;
inline constexpr uint32_t kTrgDiscStatusCellData = 0x8000;
inline constexpr uint32_t kTrgDiscStatusRoamRequested = 0x10000;
inline constexpr uint32_t kTrgDiscStatusImprovedPer = 0x20000;
inline constexpr uint32_t kTrgDiscStatusRoamStep = 0x40000;
inline constexpr uint32_t kTrgDiscStatusNoRoamDisc = 0x80000;
inline constexpr uint32_t kTrgDiscStatusRoamWait = 0x100000;
inline constexpr uint32_t kTrgDiscStatusTD1 = 0x200000;

// (statistics of each size run, error 0 or 2, context); on the run loop.
using DiagProbeCallback = void (*)(tessel::prim::Array* statistics, int32_t error, void* context);

// One probe request: queued, then in flight, then released. Callers name it
// by its handle, which holds nothing, so ignoring a released request only
// finds no such handle.
struct WiFiLQAProbeRequest {
    uint64_t handle = 0;
    // kWiFiLqaMgrNumProbes, kWiFiLqaMgrProbeSize, kWiFiLqaMgrProbeTimeoutSecs,
    // kWiFiLqaMgrIpv4Addr: read by the worker only while in flight.
    tessel::prim::Ref<tessel::prim::Dictionary> parameters;
    DiagProbeCallback callback = nullptr;
    void* context = nullptr;
    // Set on the run loop, read by the worker before each ping.
    std::atomic<bool> ignore{false};
    // Written by the worker, read on the run loop once `finished` is set.
    tessel::prim::Ref<tessel::prim::Array> statistics; // kWiFiLqaMgrProbeStats
    int32_t error = 0;                                   // kWiFiLqaMgrError
    std::atomic<bool> finished{false};
};

// (manager, interface name, context, RSSI of the newest report, reason text or null).
using TrgDiscEventCallback = void (*)(WiFiLQAMgr*, tessel::prim::String* interfaceName, void* context, int32_t rssi,
                                      tessel::prim::Value* reason);
// (manager, network, context) -> AP environment type of that network.
using APEnvironmentCallback = int32_t (*)(WiFiLQAMgr*, WiFiNetwork* network, void* context);

// No record claimed (the records themselves are metrics/wifi_metrics_relays.h's).
inline constexpr uint8_t kLQAMetricsNoRecord = 255;

// Managed events of the network-health service counted by code.
struct LQAMalaiseEventCounts {
    uint32_t code1 = 0, dnsFailures = 0, code4 = 0, code7 = 0, other = 0;
};

struct WiFiLQAMgr final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiLQAMgr() override;

    // Identity, scheduling and registered callbacks.
    WiFiDevice* device = nullptr; // not retained: the device manager holds both
    tessel::prim::Ref<tessel::prim::String> interfaceName;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    tessel::dispatch::QueuePtr probeQueue;
    tessel::runloop::SourcePtr probeDoneSource, malaiseInputSource, dnsFailureSource;
    int32_t malaiseNotifyToken = 0;
    int malaisePort = -1; // the notification's delivery descriptor
    tessel::runloop::FdSourcePtr malaisePortSource;
    tessel::runloop::TimerPtr activeProbeTimer, roamTimer;
    bool fallbackWatcher = false; // no fallback watcher on this platform
    TrgDiscEventCallback triggerDisconnectCallback = nullptr;
    void* triggerDisconnectContext = nullptr;
    APEnvironmentCallback apEnvironmentCallback = nullptr;
    void* apEnvironmentContext = nullptr;

    // Policy flags and mode.
    bool lqaEnable = true;
    bool monitorOnly = false;
    bool override = false;
    bool askToDisc = false; // nothing in this system sets it
    bool aggrTD = false;
    bool rnfState = false;
    bool fallbackPref = true;
    bool appCellularDataAllowed = true;
    int32_t lqaMode = 1;
    bool systemPowerOn = true;
    double systemWakeTime = 0;

    // Link context.
    int32_t lqaState = 0;
    tessel::prim::Ref<WiFiNetwork> currentNetwork;
    int32_t apEnvironment = 0;
    double linkUpTime = 0;
    tessel::prim::Ref<tessel::prim::Array> lqmReports;
    tessel::prim::Ref<tessel::prim::Array> rssiHistory;
    bool edgeBss = false;
    uint64_t beaconTotals[2] = {0, 0};
    double lastStatsLogTime = 0, rssiRecoveryTime = 0;
    bool possibleRoam = false, userWalkout = false;
    int32_t currentRssi = 0;
    tessel::prim::Ref<tessel::prim::String> routerIPv4Address;
    int32_t gatewayARPState = 0;
    double gatewayARPStateTime = 0;
    int32_t motionState = 0;
    double motionStateTime = 0;
    double timeSinceLastTrgDisc = 0;
    bool linkEventHappened = false, roamTriggered = false;
    double roamTriggerTime = 0;
    uint64_t appNetworkUsageState = 0;
    bool audioAccessory = false;

    // Probing.
    std::deque<std::shared_ptr<WiFiLQAProbeRequest>> pendingProbes;
    std::shared_ptr<WiFiLQAProbeRequest> currentProbe;
    uint64_t nextProbeHandle = 1;
    double probeStartTime = 0;
    uint32_t activeProbeResultCount = 0;
    uint32_t activeProbeSize = 1464;
    uint32_t defaultProbeSize = 32;
    bool activeProbeOngoing = false, initProbeHappened = false, gatewayPingable = false;
    double lastActiveProbeTime = 0; // never reset
    uint64_t activeProbeRequest = 0, initProbeRequest = 0; // handles; hold nothing
    uint32_t failCredits = 0;

    // Per-report inputs of the decision, reset by every report.
    uint32_t dnsServersImpacted = 0, arpFailures = 0, dnsServersTotal = 0;
    uint32_t lastTrgDiscStatus = 0;
    bool trgDiscSignalFired = false, dnsFailureSeen = false, cachedDecision = false, userInputGiven = false;
    int32_t impactFlags = 0; // of the latest network-health event
    int32_t dataStallScore = 0;
    float appPolicyScore = 0;
    LQAMalaiseEventCounts malaiseEventCounts;
    // Metrics records of the current link: the block, the record in use or
    // next, and whether it is being filled.
    LQAMetricsBlock metrics;
    uint8_t curRecord = 0;
    bool curRecordBusy = false;
    bool waitingForCallback = false;
    // The pending trigger-disconnect prompt and its answer's source.
    tessel::usernotification::UserNotificationPtr userPrompt;
    std::shared_ptr<tessel::usernotification::RunLoopSource> userPromptSource;

    // Configuration (defaults: WiFiLQAMgrSetDefaultConfig).
    int32_t goodRssi = 0;
    std::array<int32_t, 3> rssiBrcks{};
    int32_t ajRssi = 0;
    double lqmMaxAge = 0, wakeGraceTime = 0, linkUpGraceTime = 0, walkingTime = 0, automotiveTime = 0;
    std::array<float, 3> improvedPer{};
    std::array<TrgDiscRssiBracket, 3> rssiBracketConfig{};
    bool actPrEnable = false;
    int32_t numActProbes = 0;
    float actPrTxPer = 0;
    bool gwArpSigEnable = false;
    double gwArpTime = 0;
    bool malSigEnable = false;
    uint32_t malThres = 0;

    // Usage updates received (the device manager passes on changes only).
    uint32_t appNetworkUsageUpdates = 0;
    // Which not-built steps have said so in the log (once each).
    uint32_t notReadyLogged = 0;
};

// Process-wide: the newest manager (not retained) and detailed decision logging.
WiFiLQAMgr* WiFiLQAMgrGetCurrent();
bool WiFiLQAMgrTrgDiscLoggingEnabled();

tessel::prim::TypeID WiFiLQAMgrGetTypeID();
// A new manager for `device` (owned by the caller), or null.
WiFiLQAMgr* WiFiLQAMgrCreate(const void* allocator, WiFiDevice* device);
void WiFiLQAMgrScheduleWithRunLoop(WiFiLQAMgr* manager, tessel::runloop::RunLoop* runLoop,
                                   const tessel::prim::String* mode);
void WiFiLQAMgrUnScheduleFromRunLoop(WiFiLQAMgr* manager, tessel::runloop::RunLoop* runLoop,
                                     const tessel::prim::String* mode);
void WiFiLQAMgrRegisterTriggerDisconnectCallback(WiFiLQAMgr* manager, TrgDiscEventCallback callback, void* context);
void WiFiLQAMgrRegisterGetAPEnvironmentCallback(WiFiLQAMgr* manager, APEnvironmentCallback callback, void* context);

int32_t WiFiLQAMgrSetLQAEnable(WiFiLQAMgr* manager, bool enable, bool aggrTD);
int32_t WiFiLQAMgrSetLQAConfig(WiFiLQAMgr* manager, const LQAConfig* config);
int32_t WiFiLQAMgrSetRNFState(WiFiLQAMgr* manager, bool rnf);
// 0 when the state changed, else kWiFiLQAMgrFailure.
int32_t WiFiLQAMgrSetSystemWakeState(WiFiLQAMgr* manager, bool powerOn);
// These four change nothing while assessment is disabled.
void WiFiLQAMgrSetFallbackPref(WiFiLQAMgr* manager, bool preference);
void WiFiLQAMgrSetAppCellularDataUsagePolicy(WiFiLQAMgr* manager, bool allowed);
void WiFiLQAMgrSetMotionState(WiFiLQAMgr* manager, int32_t state, double startTime);
// `markTime` (absolute seconds) of the joined network's last trigger
// disconnect, 0 for none.
void WiFiLQAMgrSetLastTrgDiscTime(WiFiLQAMgr* manager, double markTime);
// rssiBrcks[0] + ajRssi; 0 without a manager.
int32_t WiFiLQAMgrTrgDiscPnoRssiThres(WiFiLQAMgr* manager);
bool WiFiLQAMgrIsRoamPossible(const WiFiLQAMgr* manager);
void WiFiLQAMgrApplyAggressiveTD(WiFiLQAMgr* manager, bool on);
// The probe size an interface MTU allows (MTUs of 36 or less are ignored).
uint32_t WiFiLQAMgrProbeSizeForMTU(uint32_t current, int64_t mtu);

// Configuration: the defaults, a client's parameter dictionary, the dump.
void WiFiLQAMgrSetDefaultConfig(WiFiLQAMgr* manager);
int32_t WiFiLQAMgrSetTrgDiscParams(WiFiLQAMgr* manager, const tessel::prim::Dictionary* parameters);
void WiFiLQAMgrLogConfig(const WiFiLQAMgr* manager, const char* function);

// ---- Link states ----
// Association events: 0 joined, 1 link down, 2 roamed; `edge` for 0 and 2.
void WiFiLQAMgrLinkStateNotify(WiFiLQAMgr* manager, WiFiNetwork* network, int32_t event, bool edge);
// One link report: kept, scored (the ScaledLinkScore, 0 for none) and, while
// enabled, moves the link between good and bad.
float WiFiLQAMgrLQMNotify(WiFiLQAMgr* manager, const tessel::prim::Dictionary* report);
void WiFiLQAMgrSetRouterIpv4Addr(WiFiLQAMgr* manager, const tessel::prim::String* interfaceName,
                                 const tessel::prim::Dictionary* ipv4State);
// 0 when stored, kWiFiLQAMgrFailure when absent or unchanged.
int32_t WiFiLQAMgrSetGatewayARPState(WiFiLQAMgr* manager, const tessel::prim::String* interfaceName, int32_t state);
// The mean RSSI of the kept reports, newest first up to the first without one.
int32_t __WiFiLQAMgrGetLongWindowRSSI(WiFiLQAMgr* manager);
// The network's BSSID as a 48-bit number, first octet lowest; 0 on failure.
uint64_t __WiFiLQAMgrGetCurBssid(WiFiNetwork* network);
// The score of a long-window RSSI; `fiveGHz` for a network on band 2.
float WiFiLQAMgrScaledLinkScore(int32_t longWindowRssi, bool fiveGHz);

// ---- Probes ----
// 0 queued (handle in `*handle`, when given), 1 not queued.
int32_t WiFiLQAMgrEnqueueDiagnosticProbe(WiFiLQAMgr* manager, const tessel::prim::Dictionary* parameters,
                                         DiagProbeCallback callback, uint64_t* handle, void* context);
// 0 marked, 1 otherwise.
int32_t WiFiLQAMgrIgnoreDiagnosticProbe(WiFiLQAMgr* manager, uint64_t handle);
// Wi-Fi became the primary interface: the association's init probe.
void WiFiLQAMgrSetWiFiPrimaryInterface(WiFiLQAMgr* manager);
// The active-probe step (its timer and the DNS-failure input call it).
void __WiFiLQAMgrDoActiveProbe(WiFiLQAMgr* manager);

// ---- Trigger-disconnect decision ----
// The foreground application's usage bits; with bit 0 or 4 a decision
// cached for want of such an application disconnects now.
int32_t WiFiLQAMgrSetAppNetworkUsageState(WiFiLQAMgr* manager, uint64_t state);
bool WiFiLQAMgrForegroundAppUsesWiFi(const WiFiLQAMgr* manager);
// Whether a network barred by a trigger disconnect (at `triggeredDisconnectRssi`)
// may be joined again at its current "RSSI".
bool WiFiLQAMgrAllowNetworkForAutoJoin(WiFiLQAMgr* manager, WiFiNetwork* network, int32_t triggeredDisconnectRssi);
// Whether the link should be given up now (probe counts of an active probe,
// 0 and 0 otherwise); the signal word goes to `lastTrgDiscStatus`.
bool __WiFiLQAMgrCheckTriggerDisconnect(WiFiLQAMgr* manager, int64_t probesSent, int64_t probesFailed);
// Hands the disconnect to the registered callback and the network-health
// service; dropped after a link event the decision has not seen.
void __WiFiLQAMgrTriggerDisconnect(WiFiLQAMgr* manager, tessel::prim::String* reason);
