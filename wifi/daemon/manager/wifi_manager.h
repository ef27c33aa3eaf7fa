// The Wi-Fi daemon's central object: one WiFiManager per process, holding
// every piece of the manager's state. Other files of the daemon read and
// write these fields by name; the manager is not thread-safe and lives on
// the manager thread's run loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

// Objects of other files of the daemon.
struct WiFiServer;
struct WiFiDevice;
struct WiFiDeviceManager;
struct WiFiClient;
struct WiFiNetwork;
struct WiFiNotification;
struct WiFiNetworkStoreController;
namespace tessel::knownnetrelay {
struct KnownNetRelay;
}
struct WiFiPeerRelaySyncEngine;
// Neighbouring services (wifi_context.h, wifi_metrics.h).
struct WiFiLocaleManager;
struct WiFiLocationManager;
struct WiFiLocation;
struct WiFiManagerMotionServices;
struct WiFiAudioRoute;
struct ProfilePolicyWrapper;
struct WiFiVistacallCallNotifications;
struct WiFiDownloadableBlobsManager;
namespace tessel::usernotification {
class UserNotification;
class RunLoopSource;
} // namespace tessel::usernotification
namespace tessel::reardeck {
class ApplicationStateMonitor;
}
struct WiFiMaintenanceTaskManager;
struct WiFiCoexConnection;
namespace tessel::foredeck {
class DisplayLayoutMonitor;
}
namespace tessel::kelpclient {
struct BTSessionImpl;
struct BTLocalDeviceImpl;
} // namespace tessel::kelpclient

// A set of objects by identity, in insertion order. Iterate over snapshot()
// when the loop body may add or remove members (callbacks often do).
template <class T>
class WiFiObjectSet {
public:
    using Item = tessel::prim::Ref<T>;

    // False when `object` is null or already a member.
    bool add(T* object) {
        if (!object || contains(object)) return false;
        items_.push_back(Item::retain(object));
        return true;
    }
    // False when `object` was not a member.
    bool remove(const T* object) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.get() == object; });
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }
    bool contains(const T* object) const {
        return object && std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.get() == object; });
    }
    size_t count() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    std::vector<Item> snapshot() const { return items_; }
    typename std::vector<Item>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<Item>::const_iterator end() const { return items_.end(); }

private:
    std::vector<Item> items_;
};

// Power states of `powerState`.
enum WiFiPowerState : uint32_t {
    kWiFiPowerStateOff = 0,
    kWiFiPowerStateOn = 1,
    kWiFiPowerStateTxOnly = 2,
    kWiFiPowerStateRxOnly = 3,
    kWiFiPowerStateRestricted = 4,
};

// Retry schedules of `retrySchedule`.
enum WiFiRetrySchedule : int32_t {
    kWiFiRetryScheduleActive = 0,
    kWiFiRetryScheduleInactive = 1,
    kWiFiRetryScheduleDim = 2,
    kWiFiRetryScheduleLpas = 3,
};

// States of `disassociationTimerState`.
enum WiFiDisassociationTimerState : int32_t {
    kWiFiDisassociationTimerIdle = 0,
    kWiFiDisassociationTimerPaused = 1,
    kWiFiDisassociationTimerRunning = 2,
    kWiFiDisassociationTimerFired = 3,
};

// A dormant timer fires this long after it was last armed (ten years).
inline constexpr double kWiFiManagerDormantInterval = 315360000.0;

struct WiFiManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiManager() override; // the finaliser

    template <class T>
    using Ref = tessel::prim::Ref<T>;
    using Array = tessel::prim::Array;
    using Dictionary = tessel::prim::Dictionary;
    using TimerPtr = tessel::runloop::TimerPtr;
    using SourcePtr = tessel::runloop::SourcePtr;
    using FdSourcePtr = tessel::runloop::FdSourcePtr;

    uint8_t opened = 0;
    int32_t openMode = 0;
    struct {
        uint8_t state = 0;
        uint8_t setting = 0;
        uint8_t active = 0;
    } enable;

    // Run-loop attachment (wifi_manager_runloop.h). An empty mode is "none".
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;

    Ref<WiFiManagerMotionServices> motionServices;
    tessel::netstate::SessionPtr dynamicStore;
    // What was scheduled on the run loop for the dynamic store (the session).
    std::shared_ptr<tessel::runloop::RunLoopSchedulable> dynamicStoreSource;
    Ref<WiFiServer> server;

    WiFiObjectSet<WiFiDevice> devices;
    WiFiObjectSet<WiFiDeviceManager> deviceManagers;
    WiFiObjectSet<WiFiClient> clients;
    WiFiObjectSet<WiFiClient> backgroundClients;
    WiFiObjectSet<WiFiClient> foregroundClients;
    WiFiObjectSet<WiFiClient> autoJoinDisablingClients;
    WiFiObjectSet<WiFiClient> bgScanClients;

    Ref<WiFiNotification> userNotification; // the current prompt
    Ref<WiFiLocaleManager> localeManager;
    // The metrics manager, a part above (wifi_metrics_hooks.h).
    Ref<tessel::prim::Object> metricsManager;
    Ref<tessel::prim::Value> customNetworkSettings;
    Ref<Array> adjustedKnownNetworks;
    Ref<Array> knownNetworks; // of WiFiNetwork; null until loaded and after each flush
    double knownNetworksFetchTime = 0;
    // Counts the loads and sets of the cache, so that what is derived from
    // it can tell whether it is still of the cache as it is: the adjusted
    // list (0: of another list) and the SSIDs of the cache's networks,
    // which let an add of an SSID no known network has skip the walks for
    // an equal or a same-SSID network.
    uint64_t knownNetworksRevision = 0;
    uint64_t adjustedKnownNetworksRevision = 0;
    uint64_t knownSSIDsRevision = 0;
    std::unordered_set<std::string> knownSSIDs;
    // The networks of `expirableOf` (an adjusted list, replaced whole on
    // every change) with an expiration date, in its order: the expiry check
    // looks at these alone.
    Ref<Array> expirableOf;
    Ref<Array> expirableNetworks;
    Ref<Array> priorityNetworks;

    Ref<Array> retryIntervals;
    int32_t retrySchedule = 0;
    int32_t retryCap = 0;
    struct {
        int64_t count = 0;
        double interval = 0;
    } scanThrottle;

    uint8_t allowDisassociation = 0;
    uint32_t fallbackPreference = 0;
    int32_t joinMode = 0;
    uint8_t multiStageAutoJoin = 0;
    uint8_t optimizedAutoJoin = 0;
    uint8_t enable5GhzAutoJoinScan = 0;
    uint8_t learningPhase = 0;
    uint8_t wapiEnabled = 255; // until the preferences are first read
    uint8_t alwaysScan = 0;
    uint8_t externalPowerConnected = 0;
    uint32_t powerState = kWiFiPowerStateOn;
    uint8_t disableBlackList = 0;
    uint8_t atjTestMode = 0;
    char wakeReason[256] = {};
    int32_t wakeMode = 1;

    // System notifications: token, the registration's descriptor (-1 when
    // none) and the run-loop source reading it.
    uint64_t appState = 0;
    int32_t appStateToken = 0;
    int appStatePort = -1;
    FdSourcePtr appStateSource;

    uint64_t displayState = 0;
    int32_t displayToken = 0;
    int displayPort = -1;
    FdSourcePtr displaySource;

    uint64_t lockState = 0;
    int32_t lockToken = 0;
    int lockPort = -1;
    FdSourcePtr lockSource;

    uint64_t askToJoinDismissed = 0;

    int32_t managedConfigToken = 0;
    int managedConfigPort = -1;
    FdSourcePtr managedConfigSource;

    SourcePtr cellularIndicatorSource;

    TimerPtr disassociationTimer;
    double disassociationInterval = 1800;
    double disassociationRemaining = 0;
    double disassociationFireDate = 0;
    int32_t disassociationTimerState = kWiFiDisassociationTimerIdle;

    std::shared_ptr<tessel::deviceports::NotificationPort> ioNotifyPort;
    tessel::deviceports::NotificationId interfaceIterator = 0;
    tessel::deviceports::NotificationId powerSourceIterator = 0;
    tessel::deviceports::NotificationId powerSourceNotification = 0;
    int32_t batteryLevel = 0;
    double batteryNextReadTime = 0;
    std::shared_ptr<tessel::deviceports::PowerRegistration> systemPowerPort;
    uint32_t systemPowerNotifier = 0;
    uint32_t rootPowerPort = 0;

    tessel::kelpclient::BTSessionImpl* bluetoothSession = nullptr;
    tessel::kelpclient::BTLocalDeviceImpl* bluetoothLocalDevice = nullptr;
    int32_t bluetoothFlags = 0;
    int32_t bluetoothStateValue = 0;
    int32_t bluetoothStateKind = 0;

    tessel::netstate::PreferencesPtr networkPreferences;
    tessel::netstate::PreferencesPtr wifiPreferences;
    tessel::netstate::PreferencesPtr radioPreferences;

    Ref<Array> retryIntervalsActive;
    Ref<Array> retryIntervalsInactive;
    Ref<Array> retryIntervalsDim;
    Ref<Array> retryIntervalsLpas;

    struct {
        uint8_t enabled = 0;
        uint8_t requested = 0;
        uint8_t override = 0;
        uint8_t captive = 0;
    } wow;
    uint8_t lpasEnable = 0;
    WiFiObjectSet<WiFiClient> wowClients;
    uint8_t lpasActive = 0;
    uint8_t quiesced = 0;
    WiFiObjectSet<WiFiClient> quiescingClients;
    int32_t quiesceCount = 0;
    uint32_t powerBeforeQuiesce = 0;
    struct {
        uint8_t state = 0;
        uint8_t discovery = 0;
        uint8_t disableImmediately = 0;
        // A secret: never logged, never in a state dump.
        Ref<tessel::prim::String> password;
    } tether;

    // Telephony objects of the power and cellular inputs.
    Ref<tessel::prim::Object> cellularRegistrationCenter;
    uint8_t lowBandwidthCellular = 0;
    Ref<tessel::prim::Object> cellularServerConnection;
    uint8_t appCellularDataPolicy = 0;
    Ref<tessel::knownnetrelay::KnownNetRelay> cloudSyncEngine;
    int32_t userInteractionMode = 0;
    WiFiObjectSet<WiFiNetwork> bgScanNetworks;
    Ref<WiFiCoexConnection> coexMgrHopwireConnection;
    uint8_t unlockedSinceBoot = 0;
    uint8_t autoJoinDisabledForSleep = 0;
    TimerPtr metricDelayedSubmissionTimer;

    double expiryArmedAt = 0;
    double expiryInterval = 0;
    double expiryElapsed = 0;
    TimerPtr networkExpiryTimer;
    SourcePtr timeChangeSource;
    Ref<Array> expiredNetworks;
    double expiryFireDate = 0;

    struct {
        int32_t mode = 0;
        uint8_t overrideFallbackPrefMode = 0;
        uint8_t askIfAppropriateDisconnect = 0;
        uint8_t aggressiveTriggerDisconnect = 0;
    } lqa;
    uint8_t rnfState = 0;
    Ref<Dictionary> deviceOverrides;
    int32_t motionState = 0;
    double motionStateTime = 0;
    Ref<WiFiPeerRelaySyncEngine> companionSyncEngine;
    Ref<WiFiAudioRoute> audioRoute;
    struct {
        int32_t callInProgress = -1;
        int32_t cellularTxStarted = -1;
        uint8_t cellularTxShort = 0;
    } dualPower;
    Ref<ProfilePolicyWrapper> profilePolicyWrapper;
    TimerPtr heartBeatTimer;
    struct {
        uint8_t active = 0;
        Ref<tessel::prim::String> uuid;
        TimerPtr timer;
    } dashlink;
    int32_t thermalIndex = 100;
    struct {
        uint8_t active = 0;
        Ref<tessel::prim::String> ssid;
        TimerPtr timer;
    } companionAssisted;
    Ref<WiFiVistacallCallNotifications> callHandler;
    int32_t batterySaverToken = 0;
    uint64_t batterySaverState = 0;
    Ref<Array> policies;
    Ref<tessel::prim::String> cellularDataIndicator;
    Ref<WiFiDownloadableBlobsManager> downloadableBlobsManager;
    // The alert shown for the head add-network request (or for its failed
    // join) and its run-loop source.
    std::shared_ptr<tessel::usernotification::RunLoopSource> addNetworkPromptSource;
    std::shared_ptr<tessel::usernotification::UserNotification> addNetworkPrompt;
    Ref<Dictionary> sessionBasedNetwork;
    TimerPtr sessionDisassociationTimer;
    Ref<Array> addNetworkRequests;
    Ref<WiFiLocationManager> locationManager;
    uint8_t geotagPending = 0;
    Ref<WiFiNetwork> geotagNetwork;
    uint64_t geotagGoodCount = 0;
    uint64_t geotagBadCount = 0;
    Ref<WiFiNetworkStoreController> networkStore;
    // The soft-error manager, a part above (wifi_manager_soft_errors.h).
    Ref<tessel::prim::Object> softErrorManager;
    std::shared_ptr<tessel::foredeck::DisplayLayoutMonitor> displayLayoutMonitor;
    // Watches the application of a session-based network.
    std::shared_ptr<tessel::reardeck::ApplicationStateMonitor> sessionApplicationMonitor;
    Ref<tessel::prim::String> sessionBundleId;
    struct {
        uint8_t awaitingLocation = 0;
        uint8_t noLocation = 0;
        uint8_t state = 0;
        uint8_t loaded = 0;
        Ref<WiFiLocation> disabledLocation;
        Ref<tessel::prim::Date> expirationDate;
    } userAutoJoin;
    Ref<Array> disabledUntilNetworks;
    int32_t powerAdapterToken = 0;
    Ref<WiFiMaintenanceTaskManager> maintenanceTaskManager;
    Ref<tessel::prim::String> buildVersion;
    uint8_t orphanedSetsCleanupScheduled = 0;
    uint8_t orphanedSetsCleanupUnscheduled = 0;
    uint8_t connectionQualityLocalCollection = 0;
    uint8_t connectionQualityPrivacyRestrictionsDisabled = 0;
    uint8_t isAudioAccessory = 0;

    // Registrations of attaching that the table above has no field for:
    // the key-store lock status, the power adapter (its token is
    // `powerAdapterToken`) and the significant time change.
    int32_t lockvaultStatusToken = 0;
    int lockvaultStatusPort = -1;
    FdSourcePtr lockvaultStatusSource;
    int powerAdapterPort = -1;
    FdSourcePtr powerAdapterSource;
    int32_t timeChangeToken = 0;

    WiFiManager();
};

tessel::prim::TypeID WiFiManagerGetTypeID();

// Installs the table through which the parts below reach the manager
// (wifi_manager_hooks.h): done when the program starts, by every Create and
// by skeind first thing, so that a statically linked skeind keeps it.
void WiFiManagerInstallHooks();
// Create: an owned reference, or null when a part could not be made.
WiFiManager* WiFiManagerCreate(const void* allocator);
uint8_t WiFiManagerOpen(WiFiManager* manager, int32_t mode);
void WiFiManagerClose(WiFiManager* manager, int32_t mode);
// True when libDeviceTraits "ReleaseType" is the string "NonUI".
bool WiFiManagerIsNonUIRelease();

// The manager of the last successful WiFiManagerCreate, until its release
// (a Get: not retained). Null when there is none.
WiFiManager* WiFiManagerGetCurrent();

// The process-wide retry-interval arrays (seconds, each ending in 0).
tessel::prim::Array* WiFiManagerGetRetryIntervalsActive();
tessel::prim::Array* WiFiManagerGetRetryIntervalsInactive();
tessel::prim::Array* WiFiManagerGetRetryIntervalsDim();
tessel::prim::Array* WiFiManagerGetRetryIntervalsLpas();
