// WiFiDeviceManager: the per-interface device manager over one WiFiDevice.
// This is the thin form the manager needs now: creation over a device,
// the 28 manager callbacks, the operations the command fan-out reaches
// (they keep what they are given so the auto-join machine can use it),
// open/close, run-loop attachment and the known-network list. The
// auto-join machine itself replaces these bodies later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/thermalbudget/thermalbudget.h"
#include "wifi/daemon/context/wifi_call_services.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/context/wifi_noi_manager.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin_fields.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_soft_error_events.h"

struct WiFiNetwork;
struct WiFiDeviceManager;
struct WiFiLocation;
struct WiFiLocationManager;
struct WiFiNetworkStoreController;
struct WiFiNotification;

// ---- Callbacks the manager registers (context last) --------------------------
using WiFiDeviceManagerDeviceDetachedCallback = void (*)(WiFiDeviceManager*, WiFiDevice*, void*);
using WiFiDeviceManagerDevicePowerCallback = void (*)(WiFiDeviceManager*, uint32_t power, void*);
using WiFiDeviceManagerLinkCallback = void (*)(WiFiDeviceManager*, WiFiDevice*, tessel::prim::Dictionary* event,
                                               void*);
using WiFiDeviceManagerAutoJoinStatusCallback = void (*)(WiFiDeviceManager*, WiFiDevice*,
                                                         tessel::prim::Dictionary* status, void*);
// Events that carry one payload (host-AP state, background-scan discovery,
// link quality, cached network, scan back-off, ranging and leaky-AP reports).
using WiFiDeviceManagerEventCallback = void (*)(WiFiDeviceManager*, tessel::prim::Value* data, void*);
using WiFiDeviceManagerWillAssociateCallback = void (*)(WiFiDeviceManager*, WiFiDevice*, WiFiNetwork*, void*);
using WiFiDeviceManagerDidAssociateCallback = void (*)(WiFiDeviceManager*, WiFiDevice*, WiFiNetwork*,
                                                       tessel::prim::Dictionary* requestedInformation, void*);
using WiFiDeviceManagerBssidChangedCallback = void (*)(WiFiDeviceManager*, WiFiDevice*, WiFiNetwork*, void*);
using WiFiDeviceManager2ghzGuessFailedCallback = void (*)(WiFiDeviceManager*, WiFiDevice*, WiFiNetwork*,
                                                          int64_t guessedBssidIndex, int32_t error, void*);
// A user prompt: its type, texts/options and network; returns the prompt
// the manager keeps pending (not owned by the caller) or null.
using WiFiDeviceManagerRequestCallback = WiFiNotification* (*)(WiFiDeviceManager*, int32_t type,
                                                                   tessel::prim::Dictionary* content,
                                                                   WiFiNetwork* network, void*);
using WiFiDeviceManagerScanCacheUpdateCallback = void (*)(WiFiDeviceManager*, tessel::prim::Dictionary* scanData,
                                                          tessel::prim::Dictionary* trimmedScanData,
                                                          int32_t unused, void*);
using WiFiDeviceManagerSimpleCallback = void (*)(WiFiDeviceManager*, void*);
using WiFiDeviceManagerBackgroundScanStateCallback = void (*)(WiFiDeviceManager*, bool suspended, void*);
using WiFiDeviceManagerVirtualInterfaceCallback = void (*)(WiFiDeviceManager*, tessel::prim::Value* data,
                                                           bool created, void*);
using WiFiDeviceManagerVirtualInterfaceStateCallback = void (*)(WiFiDeviceManager*,
                                                                tessel::prim::String* interfaceName,
                                                                tessel::prim::Dictionary* event, void*);
using WiFiDeviceManagerPeerLinkEventCallback = void (*)(WiFiDeviceManager*, tessel::prim::Value* first,
                                                        tessel::prim::Value* second, int32_t value, void*);
using WiFiDeviceManagerIPv4Callback = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                               WiFiNetwork* currentNetwork, bool isMainInterface, bool isRoutable,
                                               void*);
using WiFiDeviceManagerNetworkChangedCallback = void (*)(WiFiDeviceManager*, WiFiNetwork*, void*);
using WiFiDeviceManagerBatteryInfoCallback = void (*)(WiFiDeviceManager*, int32_t* batteryLevel,
                                                      uint8_t* externalPowerConnected, void*);
using WiFiDeviceManagerSoftErrorCallback = void (*)(WiFiDeviceManager*, int32_t kind, tessel::prim::Value* data,
                                                    void*);

// The 28 callback kinds, in the order the manager registers them.
enum class WiFiDeviceManagerCallbackKind : int {
    DeviceDetached,
    DevicePower,
    DeviceLink,
    AutoJoinStatus,
    HostApState,
    BackgroundScanNetworkDiscovered,
    WillAssociate,
    DidAssociate,
    BssidChanged,
    GuessFailed2ghz,
    Request,
    ScanCacheUpdate,
    ResumeScan,
    BackgroundScanState,
    LinkQuality,
    VirtualInterface,
    VirtualInterfaceState,
    PeerLinkEvent,
    DeviceAvailable,
    CachedNetworkAvailable,
    ScanBackoffReport,
    IPv4,
    RangingReport,
    LeakyAp,
    NetworkChanged,
    BatteryInfo,
    SoftError,
    HomeNetworkTransition,
    Count
};
inline constexpr int kWiFiDeviceManagerCallbackCount = static_cast<int>(WiFiDeviceManagerCallbackKind::Count);

template <WiFiDeviceManagerCallbackKind K>
struct WiFiDeviceManagerCallbackType;
#define WIFI_DM_CALLBACK_TYPE(kind, type)                                                                           \
    template <>                                                                                                     \
    struct WiFiDeviceManagerCallbackType<WiFiDeviceManagerCallbackKind::kind> {                                    \
        using Fn = type;                                                                                            \
    }
WIFI_DM_CALLBACK_TYPE(DeviceDetached, WiFiDeviceManagerDeviceDetachedCallback);
WIFI_DM_CALLBACK_TYPE(DevicePower, WiFiDeviceManagerDevicePowerCallback);
WIFI_DM_CALLBACK_TYPE(DeviceLink, WiFiDeviceManagerLinkCallback);
WIFI_DM_CALLBACK_TYPE(AutoJoinStatus, WiFiDeviceManagerAutoJoinStatusCallback);
WIFI_DM_CALLBACK_TYPE(HostApState, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(BackgroundScanNetworkDiscovered, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(WillAssociate, WiFiDeviceManagerWillAssociateCallback);
WIFI_DM_CALLBACK_TYPE(DidAssociate, WiFiDeviceManagerDidAssociateCallback);
WIFI_DM_CALLBACK_TYPE(BssidChanged, WiFiDeviceManagerBssidChangedCallback);
WIFI_DM_CALLBACK_TYPE(GuessFailed2ghz, WiFiDeviceManager2ghzGuessFailedCallback);
WIFI_DM_CALLBACK_TYPE(Request, WiFiDeviceManagerRequestCallback);
WIFI_DM_CALLBACK_TYPE(ScanCacheUpdate, WiFiDeviceManagerScanCacheUpdateCallback);
WIFI_DM_CALLBACK_TYPE(ResumeScan, WiFiDeviceManagerSimpleCallback);
WIFI_DM_CALLBACK_TYPE(BackgroundScanState, WiFiDeviceManagerBackgroundScanStateCallback);
WIFI_DM_CALLBACK_TYPE(LinkQuality, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(VirtualInterface, WiFiDeviceManagerVirtualInterfaceCallback);
WIFI_DM_CALLBACK_TYPE(VirtualInterfaceState, WiFiDeviceManagerVirtualInterfaceStateCallback);
WIFI_DM_CALLBACK_TYPE(PeerLinkEvent, WiFiDeviceManagerPeerLinkEventCallback);
WIFI_DM_CALLBACK_TYPE(DeviceAvailable, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(CachedNetworkAvailable, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(ScanBackoffReport, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(IPv4, WiFiDeviceManagerIPv4Callback);
WIFI_DM_CALLBACK_TYPE(RangingReport, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(LeakyAp, WiFiDeviceManagerEventCallback);
WIFI_DM_CALLBACK_TYPE(NetworkChanged, WiFiDeviceManagerNetworkChangedCallback);
WIFI_DM_CALLBACK_TYPE(BatteryInfo, WiFiDeviceManagerBatteryInfoCallback);
WIFI_DM_CALLBACK_TYPE(SoftError, WiFiDeviceManagerSoftErrorCallback);
WIFI_DM_CALLBACK_TYPE(HomeNetworkTransition, WiFiDeviceManagerSimpleCallback);
#undef WIFI_DM_CALLBACK_TYPE

struct WiFiDeviceManagerCallbackSlot {
    void (*function)() = nullptr; // the registered function, by its kind's type
    void* context = nullptr;      // not retained
};

// The link-quality settings record handed with command 35.
using WiFiDeviceManagerLQAConfig = LQAConfig;

// What work on other queues (call state, now-playing answers) holds to
// reach its manager: the finaliser clears `deviceManager` on the manager
// thread, and the blocks posted back check it there.
struct WiFiDeviceManagerHandle {
    WiFiDeviceManager* deviceManager = nullptr;
    std::atomic<tessel::runloop::RunLoop*> runLoop{nullptr};
    std::string mode;
};

struct WiFiDeviceManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    tessel::prim::Ref<WiFiDevice> device;
    WiFiDeviceManagerCallbackSlot callbacks[kWiFiDeviceManagerCallbackCount];
    WiFiDeviceManagerMetricsContext metrics;

    bool opened = false;
    uint32_t power = 0;
    tessel::runloop::RunLoop* runLoop = nullptr;
    std::string runLoopMode;
    bool autoJoinEnabled = false;   // automatic association on
    int32_t lastRetryResetType = 0; // 0 until a reset

    // What the manager handed over.
    tessel::prim::Ref<tessel::prim::Array> networks; // known-network candidates
    tessel::prim::Ref<tessel::prim::Value> customNetworkSettings;
    tessel::prim::Ref<tessel::prim::Array> retryIntervals;
    int32_t retrySchedule = 0;
    int32_t joinMode = 0;
    int32_t wakeMode = 0;
    uint32_t fallbackPreference = 2; // "Fallback Preference"; non-zero prefers cellular fallback
    uint8_t multiStageAutoJoin = 0;
    uint8_t optimizedAutoJoin = 0, enable5GhzAutoJoinScan = 0, learningPhase = 0;
    uint8_t wapiEnabled = 0;
    uint8_t thqDiscoveryEnabled = 0; // the last requested discovery state
    int32_t thqRequester = 0;
    int32_t retryCap = 0;
    bool blacklistingDisabled = false;
    uint8_t atjTestMode = 0;
    WiFiDeviceManagerLQAConfig lqaConfig;
    uint8_t rnfState = 0;
    tessel::prim::Ref<tessel::prim::Array> policies;
    int32_t thermalIndex = -1;
    uint64_t appNetworkUsageState = 0;
    int32_t userInteractionMode = 0;
    uint8_t userAutoJoinState = 0;
    int32_t userAutoJoinTrigger = 0;
    int32_t userAutoJoinLocationState = 0;
    tessel::prim::Ref<tessel::prim::Dictionary> appPolicy; // last application policy
    bool vistacallCallActive = false;  // the call application's policy state
    uint32_t motionState = 0;          // last motion state and its value
    double motionValue = 0;
    tessel::prim::Ref<WiFiNetwork> currentNetwork;
    tessel::prim::Ref<tessel::prim::String> removedCurrentNetworkSSID;
    tessel::prim::Ref<tessel::prim::Value> mwsBlacklistedChannels; // "MWS_Blacklisted_Channels" of the coexistence parameters
    WiFiDeviceManagerCallbackSlot pairlaneEventSlot;                // the manager's Pairlane event callback
    // A user-forced association in progress: its network (none: idle) and
    // the requester's completion and context.
    tessel::prim::Ref<WiFiNetwork> forcedAssociationNetwork;
    struct {
        void (*completion)(WiFiDeviceManager*, int32_t result, WiFiNetwork*, void* context) = nullptr;
        void* context = nullptr;
    } userForcedAssociation;
    WiFiMetricsSessionSSIDs sessionSSIDs;

    // Device side.
    bool hasCapability66 = false;        // read once at open
    bool lqaCapable = false;
    uint8_t lqaVersion = 0;              // 1 with capability 65, else 0
    uint64_t autoJoinCommandId = 0;      // the command the auto-join session queued; 0 none
    uint8_t wifiDirectState = 0;
    tessel::prim::Ref<tessel::prim::Array> startedNetworks; // WiFiNetwork records with "networkRole"
    tessel::prim::Ref<WiFiLQAMgr> lqaManager;
    // Collaborators: the shared ones are not owned.
    WiFiLocationManager* locationManager = nullptr;
    WiFiNetworkStoreController* networkStore = nullptr;
    WiFiNOIManager* noiManager = nullptr;
    WiFiCallService* callService = nullptr;
    tessel::prim::Ref<WiFiATJMgr> askToJoinManager;
    tessel::dispatch::QueuePtr serialQueue; // now-playing queries and answers
    tessel::prim::Ref<tessel::prim::String> uuidString;
    // Parked ten years ahead until an operation arms them; on the run loop
    // while scheduled.
    tessel::runloop::TimerPtr autoJoinRetryTimer, autoJoinDeferralTimer, thqTimer, fastLinkSetupPhaseTimer;
    bool thqServiceOn = false;        // sharing state from the dynamic store
    bool callInProgress = false;
    bool mediaPlaying = false;
    bool currentNetworkIsMoving = false;
    bool preferAutoJoinHomeNetwork = false; // device class 7
    int nowPlayingObserver = 0;             // 0: not observing
    // Retry schedule: the index into `retryIntervals`, the interval of the
    // last scheduled retry (0 none) and the quick retries left.
    int64_t retryIndex = 0;
    double lastRetryInterval = 0;
    uint32_t quickRetry = 0;
    double lastFullScanTime = 0;        // 0 after a full reset
    bool forceFullScan = false;
    int64_t scanThrottleCount = 0;      // auto-join scans allowed per interval; 0: no throttle
    double scanThrottleInterval = 0;
    // Hosting state the auto-join gates read.
    bool thqEnabled = false;
    bool thqInRecovery = false; // hosting restart after the driver comes back
    int32_t thqStartPending = 0;
    uint8_t thqWifiClients = 0, thqBtClients = 0, thqUsbClients = 0; // thqWifiClients: 255 = no traffic
    TetherHubClient* thqSession = nullptr; // the sharing client, attached while hosting
    uint8_t thqServiceState[256] = {}; // the sharing service's data area
    tessel::prim::Ref<WiFiNetwork> thqNetwork; // the hosted network while it runs
    uint8_t thqChannel = 0;            // 0: none chosen
    uint64_t thqScanCommandId = 0;     // the queued channel scan
    void* thqScanContext = nullptr;    // that scan's context while it is out
    uint32_t thqPowerAssertion = 0;    // no idle sleep while hosting; 0 none
    // The hosting session's metric, submitted and cleared with its status.
    int32_t thqMetricReason = 0, thqMetricStatus = 0;
    double thqMetricDuration = 0, thqMetricStartTime = 0, thqMetricEndTime = 0;
    uint8_t thqAssociatedStations = 0; // stations on the hosted network
    int32_t thqAllowedStations = 0;    // further stations last pushed to the driver
    bool dualPowerCellularTxStarted = false;
    double linkUpTime = 0;          // 0 while down
    bool learnHiddenProperty = false;
    int32_t currentRssi = 0;        // last link-quality RSSI; 0 after a link event
    int8_t currentCca = 0;          // channel busy of the last report
    int16_t currentSnr = 0;
    uint64_t pendingActiveProbe = 0; // the link-quality manager's probe; 0 none
    uint8_t softErrorOnTriggeredDisconnect = 0;
    int32_t transitionAttempts = 0; // -1 after a roam
    // Network transitions: the location of the last ranking and the ranking.
    tessel::prim::Ref<WiFiLocation> lastTransitionLocation;
    tessel::prim::Ref<tessel::prim::Array> scoreSortedNetworks;
    double lastTransitionScanTime = 0;      // of the last transition association
    tessel::prim::Ref<WiFiNetwork> transitionTarget; // the top network of the last transition scan
    int32_t transitionScanCount = 0;
    bool pairlaneRealTimeActive = false;
    tessel::prim::Ref<WiFiNetwork> autoJoinCandidate; // network of the running auto-join session
    // The network whose auto-join association result is being processed:
    // its BSSID goes with every problematic entry.
    tessel::prim::Ref<WiFiNetwork> associationResultNetwork;
    double bgScanUnblacklistTimeout = 600;             // seconds after the newest blacklisting
    uint8_t bgScanPerBssidThresholds[8] = {};          // by reason 0..7; 0 is always reached
    uint8_t bgScanPerSsidThresholds[8] = {};
    // Power budget: the shared client (null without a budget service), the
    // requests waiting for admission (oldest first, the first being
    // decided), the level last reported and whether the resource is granted.
    std::shared_ptr<tessel::thermalbudget::VoltraClient> voltraClient;
    struct VoltraRequest {
        uint32_t kind; // 0 auto-join, 1 hosted network
        void* context;
    };
    std::vector<VoltraRequest> voltraPendingRequests;
    uint32_t voltraAvailability = 0;
    uint32_t voltraAdmitted = 0;
    bool oneShotAskToJoin = false;
    bool askToJoinEnabled = false;       // join mode 0
    uint32_t mStageAutoJoinAttempts = 0;
    bool bgScanCacheEnabled = false;     // requested background-scan cache state
    bool programmedBGScanCacheState = false;
    // Debug and test switches (never persisted).
    uint8_t bgScanCacheWsbRollover = 0;
    tessel::prim::Ref<tessel::prim::Array> bgScanCacheChannels; // "SCAN_CHANNELS" of the cache settings, or null
    uint8_t periodic5GhzScanDisabled = 0;
    uint8_t ignoreGeotagsFor5GhzScan = 0;
    uint8_t roamTestEnabled = 0;
    int32_t roamTestLearningPeriod = 259200; // seconds
    int32_t roamTestExpiryPeriod = 2592000;  // seconds
    int32_t roamTestEnvType = 0;             // forced environment type; 0 none
    uint32_t bluetoothFlags = 0, bluetoothState = 0;
    std::shared_ptr<WiFiDeviceManagerHandle> handle;
    // Lists of the auto-join machine and the Parts around it.
    tessel::prim::Ref<tessel::prim::Array> potentiallyProblematicNetworks, potentialBgScanBlacklist,
        suitableBroadcastNetworks, suitableDirectedNetworks, autoJoinCandidates, hs20QueryIds, hs20EnabledAccounts,
        hs20DisabledAccounts, backgroundScanNetworks, bgScanExtraNetworks, askToJoinScanResults, roamEvents,
        bgScanTrgDiscNetworks, bgScanHotspotNetworks, scanThrottleAttempts;
    tessel::prim::Ref<tessel::prim::Array> thqDefaultChannels; // 1, 6 and 11

    // Client scans and joins.
    bool inCriticalPhase = false;            // fast link set-up in its critical phase
    bool currentNetworkIsDashlink = false;   // in-car session on the current network
    uint32_t hostingPairlaneSession = 0;     // holders of the daemon's Pairlane session
    uint32_t autoJoinDeferralReasons = 0;    // 0: not deferred
    double autoJoinDeferralDate = 0;         // absolute time the deferral began
    int32_t autoJoinState = 0;               // 0..15 (WiFiDeviceManagerGetAutoJoinStateName)
    uint32_t autoJoinTrigger = 0;            // reason of the next auto-join attempt
    WiFiAutoJoinFields aj;                   // the running attempt (wifi/daemon/devicemanager/autojoin)
    bool userForced = false;                 // the last join was the user's choice
    int64_t signalStrengthThreshold = 0;     // copied from the device at open
    bool disassociationDisabled = false;     // a tethering network is started
    bool linkUp = false;
    // Network records used as sets (membership by network equality).
    tessel::prim::Ref<tessel::prim::Array> problematicNetworks;
    tessel::prim::Ref<tessel::prim::Array> userCanceledNetworks;
    tessel::prim::Ref<tessel::prim::Array> bgScanBlacklist;
    // The known networks: visible, hidden and switched off.
    tessel::prim::Ref<tessel::prim::Array> broadcastNetworks;
    tessel::prim::Ref<tessel::prim::Array> directedNetworks;
    tessel::prim::Ref<tessel::prim::Array> disabledNetworks;
    tessel::prim::Ref<tessel::prim::Dictionary> missingPasswordNetworks;
    // The interface's configuration name (from open to close) and the
    // dynamic-store session the rank and the network type are written with.
    tessel::prim::Ref<tessel::prim::String> networkInterface;
    std::shared_ptr<tessel::netstate::Session> dynamicStore;
    tessel::prim::Ref<tessel::prim::Value> interworkingInternetAccess;
    uint16_t userJoinedProblematicCount = 0;

    // Association requests queued on the device and not completed yet
    // (their contexts; the manager owns them).
    std::vector<struct WiFiDeviceManagerAssociationRequest*> pendingAssociations;

    ~WiFiDeviceManager() override;
};

tessel::prim::TypeID WiFiDeviceManagerGetTypeID();
// Null without a device.
WiFiDeviceManager* WiFiDeviceManagerCreate(const void* allocator, WiFiDevice* device);
WiFiDevice* WiFiDeviceManagerGetDevice(const WiFiDeviceManager* deviceManager);
// The device's interface name; null for none.
tessel::prim::String* WiFiDeviceManagerGetInterfaceName(const WiFiDeviceManager* deviceManager);

// Stores function and context for one callback kind.
template <WiFiDeviceManagerCallbackKind K>
void WiFiDeviceManagerRegisterCallback(WiFiDeviceManager* deviceManager,
                                       typename WiFiDeviceManagerCallbackType<K>::Fn function, void* context) {
    if (!deviceManager) return;
    auto& slot = deviceManager->callbacks[static_cast<int>(K)];
    slot.function = reinterpret_cast<void (*)()>(function);
    slot.context = context;
}
// The registered function of a kind (null when none) and its context.
template <WiFiDeviceManagerCallbackKind K>
typename WiFiDeviceManagerCallbackType<K>::Fn WiFiDeviceManagerGetCallback(const WiFiDeviceManager* deviceManager,
                                                                           void** context = nullptr) {
    if (!deviceManager) return nullptr;
    const auto& slot = deviceManager->callbacks[static_cast<int>(K)];
    if (context) *context = slot.context;
    return reinterpret_cast<typename WiFiDeviceManagerCallbackType<K>::Fn>(slot.function);
}

// Calls the slot of that kind, when set, with its context last.
template <WiFiDeviceManagerCallbackKind K, class... A>
void __WiFiDeviceManagerNotify(WiFiDeviceManager* deviceManager, A... args) {
    void* context = nullptr;
    if (auto fn = WiFiDeviceManagerGetCallback<K>(deviceManager, &context)) fn(deviceManager, args..., context);
}

// ---- Operations reached by the command fan-out -------------------------------
// 1 when open already; 0 when the device cannot be opened; else the
// device's open result.
int WiFiDeviceManagerOpen(WiFiDeviceManager* deviceManager, int32_t openMode);
void WiFiDeviceManagerClose(WiFiDeviceManager* deviceManager, int32_t closeMode);
void WiFiDeviceManagerScheduleWithRunLoop(WiFiDeviceManager* deviceManager, tessel::runloop::RunLoop* runLoop,
                                          const tessel::prim::String* mode);
void WiFiDeviceManagerUnscheduleFromRunLoop(WiFiDeviceManager* deviceManager, tessel::runloop::RunLoop* runLoop,
                                            const tessel::prim::String* mode);
void WiFiDeviceManagerEnable(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerDisable(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerAbortAutoJoin(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerSetNetworks(WiFiDeviceManager* deviceManager, const tessel::prim::Array* networks);
void WiFiDeviceManagerSetCustomNetworkSettings(WiFiDeviceManager* deviceManager, const tessel::prim::Value* settings);
void WiFiDeviceManagerSetWoWParams(WiFiDeviceManager* deviceManager, bool wow, bool lpas, bool wowOnCaptive);
void WiFiDeviceManagerSetBGScanNetworks(WiFiDeviceManager* deviceManager, const tessel::prim::Value* networks);
void WiFiDeviceManagerSetDualPowerParams(WiFiDeviceManager* deviceManager, int32_t callInProgress,
                                         int32_t cellularTxStarted, bool cellularTxShort);
void __WiFiDeviceManagerResetRetryIntervals(WiFiDeviceManager* deviceManager, int32_t resetType);
bool WiFiDeviceManagerSetCountryCode(WiFiDeviceManager* deviceManager, const tessel::prim::String* code);
void WiFiDeviceManagerDisassociate(WiFiDeviceManager* deviceManager, WiFiDevice* device, int32_t reason);
int32_t WiFiDeviceManagerSetPower(WiFiDeviceManager* deviceManager, uint32_t power);
uint32_t WiFiDeviceManagerGetPower(const WiFiDeviceManager* deviceManager);
// After a power change: the manager's power slot, auto-join restarted (radio
// on) or the problematic list emptied for on-demand wake mode (radio off).
void __WiFiDeviceManagerUpdatePower(WiFiDeviceManager* deviceManager);
// Asks the device to stay associated in sleep exactly when the current
// network may keep the link (0 for a null manager, else the device's result).
int32_t WiFiDeviceManagerUpdateAssociatedSleep(WiFiDeviceManager* deviceManager);
bool __WiFiDeviceManagerIsAssociatedSleepAllowed(WiFiDeviceManager* deviceManager, const WiFiNetwork* network);
// The manager's unblacklist command: WiFiDeviceManagerUnblacklist with its kind.
void __WiFiDeviceManagerClearProblematicNetworkState(WiFiDeviceManager* deviceManager, int32_t kind);
// Unblacklisting kinds 1, 3 and 4 (other kinds do nothing).
void WiFiDeviceManagerUnblacklist(WiFiDeviceManager* deviceManager, int32_t kind);
// Modes 0 (everything), 1 (not after triggered disconnects), 2 (also only
// entries older than 300 s); true when either list was not empty.
bool __WiFiDeviceManagerClearProblematicState(WiFiDeviceManager* deviceManager, int32_t mode);
// Whether a member's entries make it problematic; the deciding reason in
// `reason` (0 when not; untouched without entries).
bool __WiFiDeviceManagerIsNetworkProblematic(const WiFiNetwork* network, int32_t* reason);
// Removes the first temporary disabling (reason 0) older than an hour from
// the network's problematic state; true when no entry remains, so the
// network leaves the problematic set.
bool __WiFiDeviceManagerResetDisabledNetworkApplier(WiFiNetwork* network);
// True when the network is problematic only through triggered disconnects
// (the newest one's RSSI and time in the optional outs).
bool __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(WiFiDeviceManager* deviceManager,
                                                                             const WiFiNetwork* network,
                                                                             int32_t* rssi, double* time);
inline constexpr size_t kWiFiProblematicStateMaxEntries = 16;
// Appends one entry (the 15 newest others kept).
void __WiFiDeviceManagerUpdateNetworkProblematicState(WiFiNetwork* record, int32_t reason, int32_t data,
                                                     const tessel::prim::Value* bssid);
// Background-scan blacklist: thresholds per reason, history, commands.
void WiFiDeviceManagerSetBGScanBlacklistThresholds(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerBGScanBlacklistTriggerThresholdConfig(WiFiDeviceManager* deviceManager, int32_t kind,
                                                              uint32_t reason, uint32_t count);
bool __WiFiDeviceManagerBGScanBlacklistApplyEnterprisePolicy(WiFiDeviceManager* deviceManager,
                                                             const WiFiNetwork* network);
void __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(WiFiDeviceManager* deviceManager);
tessel::prim::Array* __WiFiDeviceManagerCopyBGScanBlacklistingHistory(WiFiDeviceManager* deviceManager);
tessel::prim::Value* WiFiDeviceManagerProcessBGScanBlacklistCommandsAndCopyResponse(
    WiFiDeviceManager* deviceManager, const tessel::prim::Dictionary* request);
const char* WiFiBGScanBlacklistTriggerReasonName(int32_t reason);
void WiFiDeviceManagerSetBluetoothState(WiFiDeviceManager* deviceManager, int32_t kind, int64_t value);
// A Bluetooth hands-free audio device is connected: the last Bluetooth state
// passed in was of kind 102 with bit 0 set. False for a missing manager.
bool WiFiDeviceManagerIsBluetoothHandsfreeConnected(const WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerTemporarilyDisableNetwork(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
void WiFiDeviceManagerSetJoinMode(WiFiDeviceManager* deviceManager, int32_t joinMode);
void WiFiDeviceManagerSetWakeMode(WiFiDeviceManager* deviceManager, int32_t wakeMode);
// Stores the "Fallback Preference" value and applies it (non-zero: prefer
// falling back to cellular) through WiFiDeviceManagerSetFallbackPref.
void WiFiDeviceManagerSetFallbackPreference(WiFiDeviceManager* deviceManager, uint32_t value);
// Writes the driver's triggered-disconnect switch as the opposite of the
// preference and passes the preference to the link-quality manager.
void WiFiDeviceManagerSetFallbackPref(WiFiDeviceManager* deviceManager, bool preference);
void WiFiDeviceManagerSetRetryIntervals(WiFiDeviceManager* deviceManager, const tessel::prim::Array* intervals,
                                        int32_t schedule);
void WiFiDeviceManagerSetMultiStageAutoJoin(WiFiDeviceManager* deviceManager, uint8_t flag);
void WiFiDeviceManagerSetAutoJoinOptions(WiFiDeviceManager* deviceManager, uint8_t optimizedAutoJoin,
                                         uint8_t enable5GhzAutoJoinScan, uint8_t learningPhase);
void WiFiDeviceManagerSetWAPIEnabled(WiFiDeviceManager* deviceManager, uint8_t flag);
// 0; `requester` is the metric reason (0 keeps the stored one).
int32_t WiFiDeviceManagerSetTHQState(WiFiDeviceManager* deviceManager, uint8_t state, int32_t requester);
void WiFiDeviceManagerSetTHQDiscoveryState(WiFiDeviceManager* deviceManager, uint8_t state,
                                           uint8_t disableImmediately, int32_t requester);
void WiFiDeviceManagerSetRetryCap(WiFiDeviceManager* deviceManager, int32_t cap);
void WiFiDeviceManagerSetScanThrottle(WiFiDeviceManager* deviceManager, int64_t count, double interval);
void WiFiDeviceManagerSetBlacklistingDisabled(WiFiDeviceManager* deviceManager, bool disabled);
// 1 when the password is stored (a new one restarts hosting), else 0.
int32_t WiFiDeviceManagerSetTHQPassword(WiFiDeviceManager* deviceManager, const tessel::prim::String* password);
// Reads the hotspot password into `*password` (a new reference; null when none).
void WiFiDeviceManagerCopyTHQPassword(WiFiDeviceManager* deviceManager, tessel::prim::Ref<tessel::prim::String>* password);
void WiFiDeviceManagerSetTriggeredDisconnect(WiFiDeviceManager* deviceManager, bool lowBandwidthCellular);
void WiFiDeviceManagerSetUserInteractionMode(WiFiDeviceManager* deviceManager, int32_t mode);
void WiFiDeviceManagerSetATJTestMode(WiFiDeviceManager* deviceManager, uint8_t mode);
int32_t WiFiDeviceManagerSetLQAConfig(WiFiDeviceManager* deviceManager, const WiFiDeviceManagerLQAConfig* config);
int32_t WiFiDeviceManagerSetRNFState(WiFiDeviceManager* deviceManager, uint8_t state);
void WiFiDeviceManagerSetDeviceInfo(WiFiDeviceManager* deviceManager);
// -3900 without a device manager.
int32_t WiFiDeviceManagerSetDeviceOverrides(WiFiDeviceManager* deviceManager, const tessel::prim::Dictionary* overrides);
bool WiFiDeviceManagerIsWoWEnabled(const WiFiDeviceManager* deviceManager);
bool WiFiDeviceManagerIsWoWCapable(const WiFiDeviceManager* deviceManager);
bool WiFiDeviceManagerIsMultiStageScanCapable(const WiFiDeviceManager* deviceManager);
bool WiFiDeviceManagerIsHostApCapable(const WiFiDeviceManager* deviceManager);
uint8_t WiFiDeviceManagerGetTHQStateFlag(const WiFiDeviceManager* deviceManager);
// The background-scan cache state last programmed.
uint8_t WiFiDeviceManagerGetBGScanCacheState(const WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerSetBGScanCacheState(WiFiDeviceManager* deviceManager, const tessel::prim::Dictionary* state);
// The device's answer; 0 for a null manager.
int32_t WiFiDeviceManagerSetScanBackoffReport(WiFiDeviceManager* deviceManager, int32_t value);
void WiFiDeviceManagerSetTestParams(WiFiDeviceManager* deviceManager, tessel::prim::Dictionary* params);
int32_t WiFiDeviceManagerRemoveHostedNetworks(WiFiDeviceManager* deviceManager, const tessel::prim::Array* networks);
int32_t WiFiDeviceManagerSetSystemWakeState(WiFiDeviceManager* deviceManager, bool awake,
                                            const tessel::prim::Value* wakeReason);
int32_t WiFiDeviceManagerSetAppNetworkUsageState(WiFiDeviceManager* deviceManager, const uint64_t* usage);
int32_t WiFiDeviceManagerSetMotionState(WiFiDeviceManager* deviceManager, int32_t state, double value);
void WiFiDeviceManagerSendHeartBeat(WiFiDeviceManager* deviceManager);
// Pushes the MIMO power save for the lock state (non-zero: locked) while the
// radio is on; 0, -3900 for a null manager.
int32_t WiFiDeviceManagerLockStateDidChange(WiFiDeviceManager* deviceManager, const tessel::prim::Value* lockState);
int32_t WiFiDeviceManagerSetBatterySaverModeConfiguration(WiFiDeviceManager* deviceManager, int32_t enabled);
int32_t WiFiDeviceManagerSetAppPolicy(WiFiDeviceManager* deviceManager, const tessel::prim::Dictionary* policy);
void WiFiDeviceManagerSetDashlinkState(WiFiDeviceManager* deviceManager, uint8_t flag);
void WiFiDeviceManagerSetPolicies(WiFiDeviceManager* deviceManager, const tessel::prim::Array* policies);
// 0 for no manager or an unchanged index; else the driver's answer.
int32_t WiFiDeviceManagerSetThermalIndex(WiFiDeviceManager* deviceManager, int32_t index);
// The function the pairlaneEvent slot holds (stored as void (*)()).
using WiFiDeviceManagerPairlaneEventCallback = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                                        void* context, tessel::prim::Dictionary* event);
// Tells the pairlaneEvent slot (manager, Pairlane interface name, context,
// {"LINK_CHANGED_IS_AVAILABLE"}) whether the Pairlane link may be used: its
// link is active, the power budget admits and the thermal index is not 0.
void __WiFiDeviceManagerSetPairlaneLinkAvailability(WiFiDeviceManager* deviceManager);
// The fast-link-setup critical phase: on arms its timer 10 s ahead, off
// parks it ten years ahead.
void WiFiDeviceManagerSetCriticalPhase(WiFiDeviceManager* deviceManager, uint8_t on);
// Driver settings without a caller in the daemon.
int32_t WiFiDeviceManagerSetBypassTxPowerCap(WiFiDeviceManager* deviceManager, bool bypass);
int32_t WiFiDeviceManagerSetLeakyAPInfo(WiFiDeviceManager* deviceManager, const tessel::prim::Dictionary* info);
using WiFiDeviceManagerForcedAssociationCompletion = void (*)(WiFiDeviceManager*, int32_t result, WiFiNetwork*,
                                                              void* context);
void WiFiDeviceManagerUserForcedAssociation(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                            WiFiDeviceManagerForcedAssociationCompletion completion, void* context);
// Results of a forced association: joined (or already on the network), the
// directed scan did not find it first, the join failed.
inline constexpr int32_t kWiFiForcedAssociationJoined = 0;
inline constexpr int32_t kWiFiForcedAssociationNotFound = 1;
inline constexpr int32_t kWiFiForcedAssociationJoinFailed = 2;
// Calls the stored completion once with the result and ends the request.
void __WiFiDeviceManagerDispatchUserForcedAssociationCallback(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                                             int32_t result);
// The forced scan's and the forced join's completions.
void __WiFiDeviceManagerUserForcedAssociationScanCallback(WiFiDeviceManager* deviceManager,
                                                         tessel::prim::String* interfaceName,
                                                         tessel::prim::Array* results, int32_t code, void* context);
void WiFiDeviceManagerUserForcedAssociationCallback(WiFiDeviceManager* deviceManager,
                                                    tessel::prim::String* interfaceName, WiFiNetwork* network,
                                                    tessel::prim::Dictionary* requestInfo, int32_t error,
                                                    void* context);
// The scan request of auto-join scans (a Create; null when it cannot be
// made). `networks`: none, one WiFiNetwork (a directed scan) or an array of
// them (the first 15 looked at); `channels`: none or channel dictionaries.
tessel::prim::Dictionary* WiFiDeviceManagerCreateAutoJoinScanRequest(const tessel::prim::Value* networks,
                                                                     const tessel::prim::Array* channels,
                                                                     int32_t rssiThreshold, int32_t dwellTimeMs);
// Of the auto-join side: the session's sets of scanned SSIDs and of the
// known ones among them.
void __WiFiDeviceManagerUpdateScannedKnownNetworks(WiFiDeviceManager* deviceManager,
                                                   const tessel::prim::Array* results);
// The known networks among one auto-join scan's results, recorded as found
// together.
void __WiFiDeviceManagerRecordColocatedKnownNetworks(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::Array* results);
// Of the network records (least form): the known record's settings onto a
// scanned one.
void WiFiNetworkApplyKnownNetworkSettings(WiFiNetwork* target, const WiFiNetwork* known);
void WiFiDeviceManagerNetworkStoreIsReady(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerSubmitBgScanBlacklistingHistory(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerSetUserAutoJoin(WiFiDeviceManager* deviceManager, uint8_t state, int32_t trigger,
                                      int32_t locationState);
void WiFiDeviceManagerSetAppCellularDataUsagePolicy(WiFiDeviceManager* deviceManager, uint8_t policy);
void WiFiDeviceManagerDisableHomeNetwork(WiFiDeviceManager* deviceManager, uint8_t invalidate);
void WiFiDeviceManagerAttemptHomeNetworkTransition(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerSetRemovedCurrentNetwork(WiFiDeviceManager* deviceManager, const tessel::prim::String* ssid);
void WiFiDeviceManagerForgetNetwork(WiFiDeviceManager* deviceManager, const tessel::prim::String* ssid);
void WiFiDeviceManagerSetPreviousNetwork(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
int32_t WiFiDeviceManagerStartAdvertisingService(WiFiDeviceManager* deviceManager, const tessel::prim::Value* service,
                                              const tessel::prim::Value* parameters);
int32_t WiFiDeviceManagerStopAdvertisingService(WiFiDeviceManager* deviceManager, const tessel::prim::Value* service,
                                             const tessel::prim::Value* parameters);
int32_t WiFiDeviceManagerStartBrowsingForService(WiFiDeviceManager* deviceManager, const tessel::prim::Value* service);
int32_t WiFiDeviceManagerStopBrowsingForService(WiFiDeviceManager* deviceManager, const tessel::prim::Value* service);
int32_t WiFiDeviceManagerStartResolvingService(WiFiDeviceManager* deviceManager, const tessel::prim::Value* service,
                                            const tessel::prim::Value* parameters);
int32_t WiFiDeviceManagerStopResolvingService(WiFiDeviceManager* deviceManager, const tessel::prim::Value* service,
                                           const tessel::prim::Value* parameters);
WiFiDeviceManagerMetricsContext* WiFiDeviceManagerGetMetricsContext(WiFiDeviceManager* deviceManager);

// ---- The user's auto-join switch -------------------------------------------------
// The device manager's copy of the setting; 0 ("%s: null device manager")
// for a null manager.
uint8_t __WiFiDeviceManagerGetUserAutoJoin(const WiFiDeviceManager* deviceManager);
// The change metric: an off-event (stored for the following switch-on) or
// the on-event paired with the first stored off-event. Trigger -1 submits
// nothing.
void __WiFiDeviceManagerSubmitUserAutoJoinChangeMetric(WiFiDeviceManager* deviceManager, bool enabled,
                                                       int32_t trigger, int32_t locationState,
                                                       WiFiNetwork* currentNetwork);
// The on-event record from one stored off-event (any value: fields of wrong
// type count as missing) and the location kept now (may be null). A Create
// for WiFiMetricsManagerSubmitUserBlacklistEvent.
struct WiFiUserAutoJoinEventRecord;
WiFiUserAutoJoinEventRecord* __WiFiDeviceManagerCreateUserAutoJoinOnEvent(const tessel::prim::Value* storedEvent,
                                                                          const WiFiLocation* currentLocation,
                                                                          double now, int32_t trigger,
                                                                          int32_t locationState);
// Soft-error events the device manager raises itself: the kWiFiSoftErrorEvent
// values of softerror/wifi_soft_error_events.h.
// Calls the owner's soft-error slot, or logs "<fn>: softErrorManagerService
// callback is NULL!".
void __WiFiDeviceManagerSendSoftError(WiFiDeviceManager* deviceManager, const char* fn, int32_t event,
                                      tessel::prim::Value* data);

// ---- Soft-error mitigations ---------------------------------------------------------
// -3900 without a manager; else 0.
// The soft-error service's roam: to ff:ff:ff:ff:ff:ff without a current
// network or in a multi-access-point environment, else to the current BSSID.
void WiFiDeviceManagerSetRoam(WiFiDeviceManager* deviceManager);
// A chip reset with "CHIP_RESET_TRIGGER" = "SoftErrorTriggeredChipReset".
void WiFiDeviceManagerResetChip(WiFiDeviceManager* deviceManager);

// ---- Queries and nearby device set-up ------------------------------------------------
// Appends the scan results that are known networks (hidden or visible;
// network equality), in scan order; 1 when the output is not empty, 0 (and
// "%s: called with improper arguments!") when an argument is missing.
int32_t WiFiDeviceManagerFilterForKnownNetworksInScanResults(WiFiDeviceManager* deviceManager,
                                                             const tessel::prim::Array* scanResults,
                                                             tessel::prim::Array* output);
// The override, bit 0x20, bits 0xb equal to 9, or bits 0x5 both set.
// The link-quality manager's answer; 0 without it.
uint8_t WiFiDeviceManagerAppsUsingWiFi(WiFiDeviceManager* deviceManager);

// ---- Debug and test commands -------------------------------------------------------
// "DebugModule" 3 (auto-join) is handled here, every other module by the
// device. 0 or -3900; the statistics dump (command 0) answers a dictionary
// in `*result` (a Create).
int32_t WiFiDeviceManagerDebugCommand(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                      const tessel::prim::Dictionary* request, tessel::prim::Value** result);
int32_t __WiFiDeviceManagerDebugAutoJoin(WiFiDeviceManager* deviceManager, const tessel::prim::Dictionary* request,
                                         tessel::prim::Value** result);
// A test command for this interface with its "WiFiTestCommandType" already
// taken out: 101 roam test parameters, 102 a disconnect reason injected
// into a known network; others do nothing.
void __WiFiDeviceManagerRunTestCommand(WiFiDeviceManager* deviceManager, uint32_t type,
                                       const tessel::prim::Dictionary* request);

// Asks the manager for a user prompt through the request slot; a prompt it
// keeps gets `dispatch` as its second callback and is scheduled on the
// device manager's run loop. Returns the prompt (held by the manager) or null.
using WiFiDeviceManagerPromptCallback = void (*)(WiFiNotification* prompt, void* context);
WiFiNotification* WiFiDeviceManagerRequestUserPrompt(WiFiDeviceManager* deviceManager, int32_t type,
                                                     tessel::prim::Dictionary* details, WiFiNetwork* network,
                                                     WiFiDeviceManagerPromptCallback dispatch, void* context);

// ---- Queries ------------------------------------------------------------------
WiFiNetwork* WiFiDeviceManagerGetCurrentNetwork(const WiFiDeviceManager* deviceManager);
// A copy of the interface's current network; null when not associated.
WiFiNetwork* WiFiDeviceManagerCopyCurrentNetwork(const WiFiDeviceManager* deviceManager,
                                                 const tessel::prim::String* interfaceName);
void WiFiDeviceManagerSetCoexBlacklistedChannels(WiFiDeviceManager* deviceManager, const tessel::prim::Value* value);
// Whether the coexistence parameters forbid the channel.
bool WiFiDeviceManagerIsChannelCoexBlacklisted(WiFiDeviceManager* deviceManager, uint32_t channel);
// The manager's slots for Pairlane events, the Pairlane interface's
// reports and ranging reports.
void WiFiDeviceManagerSetPairlaneEventCallback(WiFiDeviceManager* deviceManager, void (*function)(), void* context);
void WiFiDeviceManagerSetPairlaneInterfaceCallback(WiFiDeviceManager* deviceManager,
                                                   WiFiDeviceManagerPeerLinkEventCallback function, void* context);
void WiFiDeviceManagerSetRangingCallback(WiFiDeviceManager* deviceManager, WiFiDeviceManagerEventCallback function,
                                         void* context);
// Sets the network's "ShareableStatus" for a nearby device being set up and
// returns it, the first rule that holds: 0 without a network, 3 carrier
// based, 7 added by an application and 802.1X, 9 one-time password, 5
// captive, 6 profile based and not 802.1X, 8 802.1X while device management
// blocks sharing its credentials, 2 under device management, else 1.
int32_t WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(WiFiDeviceManager* deviceManager,
                                                                                   WiFiNetwork* network);
// Adds the shareable EAP configuration ("ShareableEAPConfig") and the TLS
// trust exceptions of its SSID ("ShareableEAPTrustExceptions", when there
// are some) to an 802.1X network; 1 when the configuration was added.
int32_t WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(WiFiDeviceManager* deviceManager,
                                                                  WiFiNetwork* network);
int32_t WiFiDeviceManagerGetAutoJoinState(const WiFiDeviceManager* deviceManager);
// Null when not associated; else {"RoamKnownBSS", "RoamEvents"}.
tessel::prim::Dictionary* WiFiDeviceManagerCopyRoamStats(WiFiDeviceManager* deviceManager,
                                                         const tessel::prim::String* interfaceName);
// The started networks; null when none.
tessel::prim::Array* WiFiDeviceManagerCopyNetworks(const WiFiDeviceManager* deviceManager);
bool WiFiDeviceManagerIsBugReportPromptSuppressed(const WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerRestartAutoJoin(WiFiDeviceManager* deviceManager);
// Programs the chip's background scan from the known networks (the 16
// most recently joined) and the client's extra networks (at most 180),
// when the list or a network's treatment changed.
void __WiFiDeviceManagerSetBackgroundScan(WiFiDeviceManager* deviceManager);
// The list the background scan would be programmed with (a Copy); `force`
// tells whether a network's treatment changed since the last programming.
tessel::prim::Array* __WiFiDeviceManagerCopyBackgroundScanList(WiFiDeviceManager* deviceManager, bool* force);
// The chip's background-scan request for `networks` (WiFiNetwork records or
// bare property dictionaries; null or empty lists none), owned by the caller.
// Refills the trigger-disconnect and offload-barred sets and records the
// cache state it carries.
tessel::prim::Dictionary* CreateBGScanRequest(WiFiDeviceManager* deviceManager, const tessel::prim::Array* networks);
// A captive auto-join candidate, a likely hotspot or a Hotspot 2.0 network:
// the chip must not wake the daemon for it on its own.
bool __WiFiDeviceManagerIsBGScanOffloadBarred(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// The RSSI a network disconnected by trigger must reach before the chip
// reports it: the poor-signal threshold plus the auto-join hysteresis; 0
// without manager.
inline bool __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(WiFiDeviceManager* deviceManager,
                                                                                    const WiFiNetwork* network) {
    return __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(deviceManager, network, nullptr,
                                                                                   nullptr);
}
WiFiNetwork* WiFiDeviceManagerGetPreviousNetwork(const WiFiDeviceManager* deviceManager);
// A copy of the member equal to `network` of the visible known networks,
// else the hidden ones, else the handed-over list, merged with `network`
// (a Copy); null when none holds it.
WiFiNetwork* WiFiDeviceManagerCopyMergedKnownNetwork(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// Hands the known record of the network (visible, else hidden known
// networks) to the network-of-interest manager as the home network;
// nothing when neither holds it.
void WiFiDeviceManagerSetHomeNetwork(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
int32_t WiFiDeviceManagerClearPendingScan(WiFiDeviceManager* deviceManager);
// Auto-join entry: the gates, the candidate filter, the scan throttle.
// `freshTrigger` is 1 from WiFiDeviceManagerTriggerAutoJoin, 0 from the
// retry timer.
void __WiFiDeviceManagerAutoAssociate(WiFiDeviceManager* deviceManager, int32_t freshTrigger);
// Reset kinds: 0 none, 1 moderate, 2 full.
void __WiFiDeviceManagerResetRetryIntervals(WiFiDeviceManager* deviceManager, int32_t resetType);
// 0 after parking the retry timer when the state was Waiting For Retry;
// the state unchanged otherwise.
int32_t __WiFiDeviceManagerStopRetryTimer(WiFiDeviceManager* deviceManager);
// Arms the retry timer: a quick one-second retry while more than one is
// owed, else the interval at the index (which then moves on, stopping on
// the last positive entry); two seconds more while a 2.4 GHz scan runs, at
// most the cap. 1 when a retry is armed; 0 without a list or a positive
// entry.
int32_t __WiFiDeviceManagerScheduleNextRetry(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerSetOneShotAskToJoin(WiFiDeviceManager* deviceManager, bool on);
void __WiFiDeviceManagerPostAutoJoinNotification(WiFiDeviceManager* deviceManager, const char* status,
                                                 WiFiNetwork* network);
void __WiFiDeviceManagerDelayedAutoJoinNotification(WiFiDeviceManager* deviceManager);
bool __WiFiDeviceManagerIsScanThrottleLimitExceeded(WiFiDeviceManager* deviceManager);
// Of the auto-join machine (wifi/daemon/devicemanager/autojoin): the suitability check
// (wifi_autojoin.h tells what it refuses); ask-to-join dispatch is logged
// and leaves the state as it is; the machine's run.
int32_t __WiFiDeviceManagerKnownNetworkSuitabilityCheck(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                                        bool filteringCandidates);
// Kinds 0 (ask to join), 1 (password), 2 (802.1X server trust, `details`
// holding its certificate chain) and 3 (credentials) ask the Wi-Fi manager
// for the prompt when none is pending (a carrier network's password and
// credentials, and a profile network's password, are never asked for):
// 14 with the prompt pending, else the state now; an 802.1X network left
// without its trust or one-time-password prompt has its supplicant stopped.
int32_t __WiFiDeviceManagerDispatchNotification(WiFiDeviceManager* deviceManager, int32_t kind, WiFiNetwork* network,
                                                tessel::prim::Dictionary* details = nullptr);
// The answer callback of every auto-join prompt (context: the manager):
// the pending prompt's answer runs the machine in state 14; any other is
// dropped.
void __WiFiDeviceManagerUserPromptCallback(WiFiNotification* prompt, void* context);
void __WiFiDeviceManagerStateMachineRun(WiFiDeviceManager* deviceManager);
inline constexpr int32_t kWiFiAutoJoinStateWaitingForRetry = 1;
inline constexpr int32_t kWiFiAutoJoinStateScanning2Ghz = 2;
// Power-budget admission of auto-join and hosting.
inline constexpr const char* kWiFiVoltraAttribute = "com.corvex.tandem.voltra-attr.wifi";
void WiFiDeviceManagerAttachToVoltra(WiFiDeviceManager* deviceManager);
// -3901 when the request cannot be recorded; else the admission check's
// result when it is the only one pending, else 0.
int32_t WiFiDeviceManagerRequestVoltraResource(WiFiDeviceManager* deviceManager, uint32_t kind, void* context);
bool WiFiDeviceManagerIsVoltraResourceAvailable(WiFiDeviceManager* deviceManager, uint32_t kind);
void WiFiDeviceManagerReleaseVoltraResource(WiFiDeviceManager* deviceManager);
int32_t WiFiDeviceManagerPerformVoltraAdmissionCheck(WiFiDeviceManager* deviceManager);
void WiFiDeviceManagerHandleVoltraAdmissionResponse(WiFiDeviceManager* deviceManager, uint32_t level);
// The budget service's handlers (on its queue): each moves its work to the
// manager's run loop. "AutoJoin", "Hosted Network" or "Unknown".
void __WiFiDeviceManagerVoltraResourceUpdateHandler(const std::shared_ptr<WiFiDeviceManagerHandle>& handle,
                                                    const tessel::prim::Dictionary* info);
void __WiFiDeviceManagerVoltraAdmissionResponseHandler(const std::shared_ptr<WiFiDeviceManagerHandle>& handle,
                                                       tessel::thermalbudget::Admission response,
                                                       const tessel::prim::Dictionary* info);
const char* __WiFiDeviceManagerVoltraRequestKindName(uint32_t kind);
// Step of the auto-join entry: false (logged, maybe posted) while the
// budget has not admitted auto-join.
bool __WiFiDeviceManagerAutoJoinAdmitted(WiFiDeviceManager* deviceManager);
// Driver events that change the association (context: the manager).
void __WiFiDeviceManagerPowerChangedCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context);
void __WiFiDeviceManagerLinkEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                          tessel::prim::Dictionary* event);
void __WiFiDeviceManagerRoamEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context);
void __WiFiDeviceManagerPrimaryCheckCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context);
void __WiFiDeviceManagerDecryptionEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                void* context);
void __WiFiDeviceManagerBackgroundScanNetworkCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                      tessel::prim::Array* networks, void* context);
void __WiFiDeviceManagerBlackListNetworkCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                 void* context);
void __WiFiDeviceManagerAvailableCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                          tessel::prim::Value* event, void* context);
void __WiFiDeviceManagerRouterIpv4Callback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                           tessel::prim::Dictionary* router, void* context);
// The two blacklists (reasons 0 "Temporarily Disabled" ... 7
// "TriggeredDisconnect"): an entry is kept on the network's record.
void __WiFiDeviceManagerManageProblematicNetworks(WiFiDeviceManager* deviceManager, WiFiNetwork* network, bool add,
                                                  int32_t reason, int32_t data);
void __WiFiDeviceManagerManageBGScanBlackListNetwork(WiFiDeviceManager* deviceManager, WiFiNetwork* network, bool add,
                                                     int32_t reason, int32_t data, const tessel::prim::Value* bssid);
void __WiFiDeviceManagerStopTHQ(WiFiDeviceManager* deviceManager);
// Host access point and station events of the hosted network, its idle
// timer (90 s without stations while not discoverable), and the number of
// further stations the sharing service allows, pushed to the driver.
// Soft-error sources, action frames, the auto-join metrics query and the
// notifications passed straight on to the owner or the link-quality manager.
void __WiFiDeviceManagerMalaiseEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                             uint64_t failureCode);
void __WiFiDeviceManagerTxFailEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                            tessel::prim::Value* history);
void __WiFiDeviceManagerRoamStatusEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                void* context);
void __WiFiDeviceManagerActionFrameEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                 void* context, tessel::prim::Value* frame);
void __WiFiDeviceManagerQueryAJMetricsCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                               tessel::prim::Value** metrics);
void __WiFiDeviceManagerVirtualInterfaceStateCallback(WiFiDevice* device, tessel::prim::String* name, void* context,
                                                      bool created);
void __WiFiDeviceManagerScanBackoffCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                            tessel::prim::Value* data, void* context);
void __WiFiDeviceManagerPrimaryInterfaceCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                 void* context);
void __WiFiDeviceManagerGatewayARPStateCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                void* context, int32_t state);
// The 24-byte action-frame record (metric 0x9005b).
inline constexpr size_t kWiFiActionFrameStatsSize = 24;
// Link-quality reports, the link-quality manager's callbacks, leaky access
// point statistics and active probes.
void __WiFiDeviceManagerLQMEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                         tessel::prim::Dictionary* metrics);
void __WiFiLQAMgrTrigDiscEventCallback(WiFiLQAMgr* lqaManager, tessel::prim::String* interfaceName, void* context,
                                       int32_t rssi, tessel::prim::Value* report);
// The AP environment type of a known network (1: cannot tell; the forced
// type while a roam test sets one).
int32_t __WiFiDeviceManagerEvaluateAPEnvironment(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
int32_t __WiFiDeviceManagerGetAPEnvironmentCallback(WiFiLQAMgr* lqaManager, WiFiNetwork* network, void* context);
void __WiFiDeviceManagerLeakyAPEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                             tessel::prim::Value* statistics);
void __WiFiDeviceManagerActiveProbeQueryCallback(WiFiDevice* device, void* context);
void __WiFiDeviceManagerIgnorePendingActiveProbe(WiFiDeviceManager* deviceManager);
int32_t WiFiDeviceManagerGetCurrentRssi(const WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerHostApStateChangedEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                        void* context, int32_t started);
void __WiFiDeviceManagerSTAArriveCallback(WiFiDevice* device, tessel::prim::String* interfaceName, int32_t count,
                                          void* context);
void __WiFiDeviceManagerSTALeaveCallback(WiFiDevice* device, tessel::prim::String* interfaceName, int32_t count,
                                         void* context);
void __WiFiDeviceManagerTHQIdleTimerCallback(WiFiDeviceManager* deviceManager);
// Internet sharing over the hosted network.
void __WiFiDeviceManagerStartTHQ(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerRecordTHQSessionMetric(WiFiDeviceManager* deviceManager, int32_t reason, int32_t status,
                                               double startTime, double endTime);
// A new record of the hosted network (fixed SSID, channel `thqChannel`).
WiFiNetwork* __WiFiDeviceManagerCopyTHQNetworkRecord(WiFiDeviceManager* deviceManager);
// The sharing state key changed.
void __WiFiDeviceManagerDynamicStoreCallback(WiFiDeviceManager* deviceManager);
// The step the start state (`thqStartPending`) calls for: 0 scans the
// allowed channels, 1 starts the session on `thqChannel`.
void __WiFiDeviceManagerStartTHQScan(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerStartTHQSession(WiFiDeviceManager* deviceManager);
// A device name cut to at most 32 UTF-8 bytes by whole characters.
std::string __WiFiDeviceManagerShortenTHQSSID(std::string name);
// The allowed channels the interface supports and coexistence permits, as
// channel dictionaries; null (scan all) when none.
tessel::prim::Array* __WiFiDeviceManagerCreateTHQScanChanList(WiFiDeviceManager* deviceManager);
// The allowed channel with the fewest scan results (ties: the lower one);
// without results 1, 6 or 11, the first coexistence permits.
uint8_t __WiFiDeviceManagerFindLeastBusyChannelForTHQ(WiFiDeviceManager* deviceManager,
                                                      const tessel::prim::Array* results);
// Withdraws the channel scan, or leaves a running one without its manager.
void __WiFiDeviceManagerWithdrawTHQScan(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerTHQScanCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                        tessel::prim::Array* results, int32_t error, void* context);
uint8_t WiFiDeviceManagerGetTHQState(const WiFiDeviceManager* deviceManager);
uint8_t WiFiDeviceManagerGetTHQStationCount(const WiFiDeviceManager* deviceManager);
uint8_t WiFiDeviceManagerGetTHQDiscoveryState(const WiFiDeviceManager* deviceManager);
inline constexpr const char* kWiFiTHQNetworkSSID = "_VeqpvkSa-KzLpbggxssVlxedqkmbQYNW_";
// The sharing service's state value as published in the dynamic store:
// `valid` only for a dictionary with a number "State"; the client counts
// per transport from "Hosts" → "Type" (0 for anything missing, wrongly
// typed or negative; at most 255).
struct WiFiTHQSharingState {
    bool valid = false;
    bool on = false; // "State" is 1023
    uint8_t wifiClients = 0, btClients = 0, usbClients = 0;
};
WiFiTHQSharingState __WiFiDeviceManagerParseTHQSharingState(const tessel::prim::Value* value);
void WiFiDeviceManagerSetTHQMaxStaNumber(WiFiDeviceManager* deviceManager, const tessel::prim::Value* number);
inline constexpr double kWiFiTHQIdleTimeout = 90;
// Life cycle helpers (run on the manager thread).
void __WiFiDeviceManagerAutoAssociate(WiFiDeviceManager* deviceManager, int32_t kind);
void __WiFiDeviceManagerAutoJoinRetryTimerCallback(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerAutoJoinDeferralTimerCallback(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerTHQTimerCallback(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerFastLinkSetupPhaseTimerCallback(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerReadTHQKey(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerWatchTHQKey(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerInitializePairlaneState(WiFiDeviceManager* deviceManager);
// `name` null: the first reading at scheduling.
void __WiFiDeviceManagerNowPlayingStateDidChange(WiFiDeviceManager* deviceManager, const char* name);
void __WiFiDeviceManagerAddMediaPlaybackStateObserver(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerRemoveMediaPlaybackStateObserver(WiFiDeviceManager* deviceManager);
// Runs `work` on the manager's run loop (woken) if the manager is still
// there when the block gets its turn; nothing while unscheduled.
void __WiFiDeviceManagerPostBack(const std::shared_ptr<WiFiDeviceManagerHandle>& handle,
                                 std::function<void(WiFiDeviceManager*)> work);
// Runs `work` on the manager's run loop (woken) after the current handler;
// an unscheduled manager runs it at once, so its requester still hears.
void __WiFiDeviceManagerPerformLater(WiFiDeviceManager* deviceManager, std::function<void()> work);
// From the call service's queue.
void __WiFiDeviceManagerCallStateChanged(const std::shared_ptr<WiFiDeviceManagerHandle>& handle, int32_t state);
// Attempts a move to a better known network at the current location.
void __WiFiDeviceManagerAttemptNetworkTransition(WiFiDeviceManager* deviceManager, int32_t trigger);
// Of the auto-join side: whether a transition may be tried now (the
// refusal's error code recorded), the move itself (logged and counted, no
// join of its own) and the location another client obtained (a Copy).
bool __WiFiDeviceManagerIsStateSuitableForNetworkTransition(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerTransitionToNetwork(WiFiDeviceManager* deviceManager, WiFiNetwork* network);
// The transition scan's completion (context: a malloc'd record it frees)
// and the transition association's.
void __WiFiDeviceManagerNetworkTransitionScanCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                      tessel::prim::Array* results, int32_t error, void* context);
void __WiFiDeviceManagerNetworkTransitionAssociationCallback(WiFiDeviceManager* deviceManager,
                                                             tessel::prim::String* interfaceName, WiFiNetwork* network,
                                                             tessel::prim::Dictionary* extra, int32_t error,
                                                             void* context);
// The now-playing answer on the run loop: playback over may start a
// transition (trigger 2) unless the home network is preferred.
void __WiFiDeviceManagerApplyPlaybackState(WiFiDeviceManager* deviceManager, bool playing);
// The peer-to-peer link's real-time mode (context: the manager).
void __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(WiFiDevice* device, bool realTime, void* context);
WiFiLocation* __WiFiDeviceManagerCopyLeechedLocation(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerDisableHomeNetworkHelper(WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                                 uint8_t invalidate);
// Metres between two locations (great circle).
double __WiFiDeviceManagerDistanceBetween(const WiFiLocation* a, const WiFiLocation* b);
// The process-wide internet-sharing state key (read at creation); null
// when the service gave none.
tessel::prim::String* __WiFiDeviceManagerGetTHQDynamicStoreKey();
// Whether sharing is on: the key's "State" is 1023.
bool __WiFiDeviceManagerGetTHQServiceState(WiFiDeviceManager* deviceManager);
// "Idle" ... state 15 "Guessing 2ghz Network"; other values "Bogus".
const char* WiFiDeviceManagerGetAutoJoinStateName(int32_t state);
inline constexpr int32_t kWiFiAutoJoinStateGuessing2ghzNetwork = 15;

// ---- What the device needs of its device manager ------------------------------------
// Aborts the current auto-join session: resets the device's EAP object and
// withdraws the command the session queued.
void WiFiDeviceManagerAbortAutoJoinSession(WiFiDeviceManager* deviceManager);
// Scan completion: (device manager, interface name, networks, code, context).
using WiFiDeviceManagerScanCompletion = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                                 tessel::prim::Array* networks, int32_t code, void* context);
// Queues a device scan; 12 when no request record can be allocated, else the
// device's answer. The completion is never called after a non-zero answer.
int32_t WiFiDeviceManagerScanAsync(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                   const tessel::prim::Dictionary* request, WiFiDeviceManagerScanCompletion completion,
                                   void* context);
// Association completion: (device manager, interface name, network, extra
// dictionary, code, context).
using WiFiDeviceManagerAssociationCompletion = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                                        WiFiNetwork* network, tessel::prim::Dictionary* extra,
                                                        int32_t code, void* context);
// One association request queued on the device (owned by the manager).
struct WiFiDeviceManagerAssociationRequest {
    WiFiDeviceManager* deviceManager = nullptr; // null once the manager is gone
    WiFiDeviceManagerAssociationCompletion completion = nullptr;
    void* context = nullptr;
    uint64_t commandId = 0;
    // The network a user switched away from, scored when the join succeeds.
    tessel::prim::Ref<WiFiNetwork> leftNetwork;
    int32_t reason = 0;
};
void __WiFiDeviceManagerForgetAssociation(WiFiDeviceManager* deviceManager,
                                          WiFiDeviceManagerAssociationRequest* request);
// Refused by network policy or thermal state.
inline constexpr int32_t kWiFiDeviceManagerErrorPolicy = -3930;
// Join reasons the requesters give.
inline constexpr int32_t kWiFiAssociationReasonClient = 14;
inline constexpr int32_t kWiFiAssociationReasonUserForced = 17;
inline constexpr int32_t kWiFiAssociationReasonHomeNetwork = 19;
// Refusal tests of client scans (and of auto-join).
bool __WiFiDeviceManagerIsHostingPairlaneSession(WiFiDeviceManager* deviceManager);
bool __WiFiDeviceManagerIsAutoJoinDeferred(const WiFiDeviceManager* deviceManager);
// The known record equal to the network (broadcast, hidden, then disabled
// lists) with the network's properties merged over it; null when unknown.
WiFiNetwork* WiFiDeviceManagerCopyMatchingKnownNetwork(const WiFiDeviceManager* deviceManager,
                                                       const WiFiNetwork* network);
// Publishes the interface's primary rank ("Never" for an in-car network
// without internet access, else "Default") and the current network's kind
// as "WiFiNetworkType".
void __WiFiDeviceManagerSetInterfaceRank(WiFiDeviceManager* deviceManager, const WiFiNetwork* network);
// Writes the interface's primary rank to the dynamic store (logged for the
// caller).
void __WiFiDeviceManagerSetPrimaryRank(WiFiDeviceManager* deviceManager, const char* rank, const char* caller);
int32_t __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(WiFiDeviceManager* deviceManager, const WiFiNetwork* network);
inline constexpr const char* kWiFiInterfaceRankEntity = "InterfaceRank";
inline constexpr const char* kWiFiInterfaceRankKey = "PrimaryRank";
inline constexpr const char* kWiFiInterfaceRankDefault = "Default";
inline constexpr const char* kWiFiInterfaceRankNever = "Never";
// Leaves the interface's network (disassociation reason 7).
void WiFiDeviceManagerRequestDisassociation(WiFiDeviceManager* deviceManager);
// Starts an auto-join attempt with the trigger already set in
// `autoJoinTrigger` (the machine is in wifi/daemon/devicemanager/autojoin).
void WiFiDeviceManagerTriggerAutoJoin(WiFiDeviceManager* deviceManager, int32_t resetKind);
// Records (membership by network equality) used as sets.
bool __WiFiDeviceManagerSetContainsNetwork(const tessel::prim::Array* set, const WiFiNetwork* network);
void __WiFiDeviceManagerSetRemoveNetwork(tessel::prim::Array* set, const WiFiNetwork* network);
void __WiFiDeviceManagerSetAddNetwork(tessel::prim::Array* set, WiFiNetwork* network);
// The member equal to the network (not retained), or null.
WiFiNetwork* __WiFiDeviceManagerSetMemberOf(const tessel::prim::Array* set, const WiFiNetwork* network);
// The members' SSIDs, each followed by one blank (for logs and clients).
std::string __WiFiDeviceManagerSetSSIDText(const tessel::prim::Array* set);
int32_t WiFiDeviceManagerAssociateAsync(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                        WiFiNetwork* network, WiFiDeviceManagerAssociationCompletion completion,
                                        void* context, int32_t reason);
void WiFiDeviceManagerNoNetworksFoundNotification(WiFiDeviceManager* deviceManager, int32_t eventType);
int32_t WiFiDeviceManagerSetTrgDiscParams(WiFiDeviceManager* deviceManager,
                                          const tessel::prim::Dictionary* parameters);

// Results completion of GAS queries and ranging: (device manager, interface
// name, results, code, context).
using WiFiDeviceManagerResultsCompletion = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                                    tessel::prim::Array* results, int32_t code, void* context);
// A non-zero answer is returned without running the completion.
int32_t WiFiDeviceManagerGasStartAsync(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                       const tessel::prim::Dictionary* parameters,
                                       WiFiDeviceManagerResultsCompletion completion, void* context);
// Hotspot 2.0: the GAS query's wrapper of the caller's completion (freed by
// the device's completion below), the completion that marks the answering
// networks "HS20HomeOperatorNetwork" and "HS20ProvisionedNetwork" from the
// known accounts (enabled, then disabled) before it calls the caller, and
// its provisioning pass.
struct WiFiDeviceManagerGasRequest {
    WiFiDeviceManager* deviceManager = nullptr;
    WiFiDeviceManagerResultsCompletion completion = nullptr;
    void* context = nullptr;
    // When set, the manager as it is when the answer comes (null once it is
    // gone: the device may outlive it with the query still queued).
    std::shared_ptr<WiFiDeviceManagerHandle> handle = nullptr;
};
void __WiFiDeviceManagerSetHS20HomeOperatorNetwork(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                   tessel::prim::Array* networks, int32_t status, void* context);
void __WiFiDeviceManagerFindMatchingHS20Account(const tessel::prim::Array* networks,
                                                const tessel::prim::Array* accounts);
int32_t WiFiDeviceManagerRangingStartAsync(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                           const tessel::prim::Value* parameters,
                                           WiFiDeviceManagerResultsCompletion completion, void* context,
                                           int32_t unused);
// The device's answer; on success the parameters hold "VIRT_IF_NAME".
int32_t WiFiDeviceManagerCreateVirtualInterface(WiFiDeviceManager* deviceManager,
                                                const tessel::prim::String* interfaceName,
                                                tessel::prim::Dictionary* parameters);
int32_t WiFiDeviceManagerDeleteVirtualInterface(WiFiDeviceManager* deviceManager,
                                                const tessel::prim::String* interfaceName);
int32_t WiFiDeviceManagerSetRangeable(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                      uint8_t on, const tessel::prim::Array* parameters);
uint8_t WiFiDeviceManagerGetPairlaneSyncState(WiFiDeviceManager* deviceManager,
                                              const tessel::prim::String* interfaceName);
int32_t WiFiDeviceManagerSetPairlaneSyncState(WiFiDeviceManager* deviceManager,
                                              const tessel::prim::String* interfaceName, uint8_t state);
// Records the state and aborts (on) or restarts (off) auto-join when the
// device accepts it; the device's answer.
int32_t WiFiDeviceManagerSetWiFiDirectState(WiFiDeviceManager* deviceManager,
                                            const tessel::prim::String* interfaceName, uint8_t state);
// A Copy; null ("%s: null manager.\n") without device manager.
tessel::prim::Dictionary* WiFiDeviceManagerCopyInterfaceStateInfo(WiFiDeviceManager* deviceManager,
                                                                  const tessel::prim::String* interfaceName);
// -3900 without either argument; else the device's answer.
int32_t WiFiDeviceManagerAppTrafficRegistration(WiFiDeviceManager* deviceManager,
                                                const tessel::prim::Dictionary* registration);

// Started networks: tethering (role 1), Wi-Fi Direct groups (roles 2 and 3,
// recorded as 3) and the shared Pairlane session (role 4). Start completion:
// (device manager, interface name, code, network record or null, null,
// context); stop completion: (device manager, interface name, code, null,
// context). A non-zero answer runs no completion, except for Pairlane,
// whose refusals are also reported through it.
using WiFiDeviceManagerStartNetworkCompletion = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                                         int32_t code, WiFiNetwork* network,
                                                         tessel::prim::Dictionary* extra, void* context);
using WiFiDeviceManagerStopNetworkCompletion = void (*)(WiFiDeviceManager*, tessel::prim::String* interfaceName,
                                                        int32_t code, tessel::prim::Dictionary* extra, void* context);
int32_t WiFiDeviceManagerStartNetwork(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                      int32_t role, const tessel::prim::Dictionary* network,
                                      WiFiDeviceManagerStartNetworkCompletion completion, void* context);
int32_t WiFiDeviceManagerStopNetwork(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                     WiFiNetwork* network, WiFiDeviceManagerStopNetworkCompletion completion,
                                     void* context);
int32_t WiFiDeviceManagerStartTetheringNetwork(WiFiDeviceManager* deviceManager,
                                               const tessel::prim::String* interfaceName,
                                               const tessel::prim::Dictionary* properties,
                                               WiFiDeviceManagerStartNetworkCompletion completion, void* context);
// Always 0 (queueing errors are logged); auto-join restarts with trigger 8.
int32_t WiFiDeviceManagerStopTetheringNetwork(WiFiDeviceManager* deviceManager,
                                              const tessel::prim::String* interfaceName, WiFiNetwork* network,
                                              WiFiDeviceManagerStopNetworkCompletion completion, void* context);
int32_t WiFiDeviceManagerStartWiFiDirectGroup(WiFiDeviceManager* deviceManager,
                                              const tessel::prim::String* interfaceName,
                                              const tessel::prim::Dictionary* properties,
                                              WiFiDeviceManagerStartNetworkCompletion completion, void* context);
// Always 0 (queueing errors are logged).
int32_t WiFiDeviceManagerStopWiFiDirectGroup(WiFiDeviceManager* deviceManager,
                                             const tessel::prim::String* interfaceName, WiFiNetwork* network,
                                             WiFiDeviceManagerStopNetworkCompletion completion, void* context);
// One more holder of the Pairlane session (brought up by the first).
int32_t WiFiDeviceManagerStartPairlane(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                       WiFiNetwork* network, WiFiDeviceManagerStartNetworkCompletion completion,
                                       void* context);
// One holder less; the last one tears the session down (-3900 with none).
int32_t WiFiDeviceManagerStopPairlane(WiFiDeviceManager* deviceManager, const tessel::prim::String* interfaceName,
                                      WiFiNetwork* network, WiFiDeviceManagerStopNetworkCompletion completion,
                                      void* context);
int32_t __WiFiDeviceManagerRequestPairlaneTeardown(WiFiDeviceManager* deviceManager,
                                                   const tessel::prim::String* interfaceName, WiFiNetwork* network,
                                                   WiFiDeviceManagerStopNetworkCompletion completion, void* context);
// The power budget's answer to a Pairlane start that waited for it
// (`context` is the waiting request, consumed here): started again when
// admitted, else completed with -3906.
void __WiFiDeviceManagerContinuePairlaneStart(WiFiDeviceManager* deviceManager, void* context, bool admitted);
// Stops each started network of the array (Pairlane ones on the Pairlane
// interface) without callback; the last result, 0 for none.
int32_t WiFiDeviceManagerStopNetworks(WiFiDeviceManager* deviceManager, const tessel::prim::Array* networks);
// The hosted-network metric's result (15 a group start not queued, 16 one
// that failed).
void WiFiDeviceManagerSubmitHostedNetworkMetric(WiFiDeviceManager* deviceManager, int32_t result);
// Wall-clock seconds * 1,000,000 + microseconds: the hosted session's time stamps.
double WiFiGetCurrentTimeMicroseconds();
// A new array of the started networks; null when there is none.
tessel::prim::Array* WiFiDeviceManagerCopyStartedNetworks(const WiFiDeviceManager* deviceManager);

// ---- Peer-link, probe and forced-association events ------------------------------
// The peer-link interface's reports (device, interface name, event, ignored,
// manager); each ends at the owner's peer-link event callback. Availability
// reaches clients true only while the power budget (when attached) allows.
void WiFiDeviceManagerPairlaneAvailableCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                tessel::prim::Dictionary* event, int32_t ignored, void* context);
void WiFiDeviceManagerPairlaneLinkEventCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                tessel::prim::Dictionary* event, int32_t ignored, void* context);
void WiFiDeviceManagerPairlanePeerPresenceCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                   tessel::prim::Dictionary* event, int32_t ignored, void* context);
// The link-quality manager's probe results (small, medium, large; `context`
// the manager), submitted as the active-probe statistics metric.
void WiFiDeviceManagerActiveProbeResultCallback(tessel::prim::Array* results, int32_t error, void* context);
// A client join hands the per-association tracker a copy of the device's
// scan cache and the joined SSID.
void __WiFiDeviceManagerIngestScanResultsForJoin(WiFiDeviceManager* deviceManager, WiFiNetwork* joined);
// The did-associate report of a join (a client's or auto-join's, with the
// association information), performed on the run loop.
// Auto-join again after hosting ended or failed (trigger 13, THQEvent).
void __WiFiDeviceManagerRestartAutoJoinAfterHosting(WiFiDeviceManager* deviceManager);
void __WiFiDeviceManagerPerformDidAssociate(WiFiDeviceManager* deviceManager, WiFiNetwork* joined,
                                            tessel::prim::Dictionary* info = nullptr);
// The known-network update callback with a copy of the network, performed
// on the run loop.
void __WiFiDeviceManagerPerformKnownNetworkUpdate(WiFiDeviceManager* deviceManager, const WiFiNetwork* network);
// The auto-join counters report (a Create; null for a null manager); the
// counters stay as they are.
tessel::prim::Dictionary* WiFiDeviceManagerCopyAutoJoinMetrics(const WiFiDeviceManager* deviceManager);
// The sharing service's clients per transport (Wi-Fi, Bluetooth, USB) from
// its dynamic-store entity, kept as the last known counts and submitted as
// the hotspot transport metric; a missing or mistyped piece is logged and
// stops the reading.
void WiFiDeviceManagerHotspotTransportTypeMetric(WiFiDeviceManager* deviceManager);
