// WiFiLQAMgr: the link-quality assessment manager of one Wi-Fi device. It
// watches the current association and decides when the daemon itself drops
// a bad link. The device manager creates one per device, schedules it on
// its own run loop and feeds it; everything runs on that run loop's thread
// (no locks), except the probe queue's work.
//
// Results: 0 or kWiFiLQAMgrFailure. Probes, link states, the decision and
// the network-health inputs are not built yet: their entry points answer
// as not ready (see the end of this header).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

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

// (manager, interface name, context, RSSI of the newest report, reason text or null).
using TrgDiscEventCallback = void (*)(WiFiLQAMgr*, tessel::prim::String* interfaceName, void* context, int32_t rssi,
                                      tessel::prim::Value* reason);
// (manager, network, context) -> AP environment type of that network.
using APEnvironmentCallback = int32_t (*)(WiFiLQAMgr*, WiFiNetwork* network, void* context);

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
    bool askToDisc = false; // nothing sets it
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
    tessel::prim::Ref<tessel::prim::Array> pendingProbes;
    uint32_t activeProbeSize = 1464;
    uint32_t defaultProbeSize = 32;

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

    // Answers of the parts not built yet (tests stand in for them).
    float scaledLqm = 0;              // what a link report scores; 0 none
    uint32_t lqmReportCount = 0;      // link reports heard
    uint32_t appNetworkUsageUpdates = 0;
    uint32_t foregroundAppFlags = 0;
    bool foregroundAppUsesWiFiOverride = false;
    bool wifiPrimary = false;
    bool allowNetworkForAutoJoin = false;
    int32_t enqueueResult = 1; // probes are not queued until they are built
    bool unsupportedProbeLogged = false;
    uint64_t nextProbe = 1;
    std::vector<uint64_t> probes;
    tessel::prim::Ref<tessel::prim::Dictionary> lastProbeOptions;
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

// ---- Not built yet: probes, link states, decision, network-health inputs ----
// Each answers as not ready: nothing is probed, judged or disconnected.
void WiFiLQAMgrLinkStateNotify(WiFiLQAMgr* manager, WiFiNetwork* network, int32_t event, bool edge);
float WiFiLQAMgrLQMNotify(WiFiLQAMgr* manager, const tessel::prim::Dictionary* report);
void WiFiLQAMgrSetWiFiPrimaryInterface(WiFiLQAMgr* manager);
int32_t WiFiLQAMgrSetGatewayARPState(WiFiLQAMgr* manager, const tessel::prim::String* interfaceName, int32_t state);
int32_t WiFiLQAMgrSetAppNetworkUsageState(WiFiLQAMgr* manager, uint64_t state);
bool WiFiLQAMgrForegroundAppUsesWiFi(const WiFiLQAMgr* manager);
bool WiFiLQAMgrAllowNetworkForAutoJoin(WiFiLQAMgr* manager, WiFiNetwork* network, int32_t triggeredDisconnectRssi);
// 0 queued (handle in `*handle`), 1 not queued.
int32_t WiFiLQAMgrEnqueueDiagnosticProbe(WiFiLQAMgr* manager, const tessel::prim::Dictionary* options,
                                         void (*completion)(tessel::prim::Array* results, int32_t error, void* context),
                                         uint64_t* handle, void* context);
// 0 marked, 1 otherwise.
int32_t WiFiLQAMgrIgnoreDiagnosticProbe(WiFiLQAMgr* manager, uint64_t handle);
