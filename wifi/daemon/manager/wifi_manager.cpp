/*
 * Builds, opens, closes and tears down the object that holds the daemon's state. Creation obtains
 * preference sessions, shared services, timers and the server in order, and gives up with null at
 * the first required part that fails; the destructor then takes down whatever exists. Opening
 * sends a command to the device managers and schedules the manager on its run loop if it has one,
 * and closing undoes this in reverse. Callbacks carry the manager as a plain pointer, so teardown
 * has to silence their sources before the manager is gone. Registering the type also makes the
 * retry arrays that managers share.
 */
#include "wifi/daemon/manager/wifi_manager.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/devicetraits/devicetraits.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/reardeck/reardeck.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_cloud_sync.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/manager/wifi_server.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

constexpr const char* kManagerSessionName = "com.corvex.wifi.manager";

// Process-wide, made once by the type registration, never released.
struct RetryArrays {
    prim::Array* active = nullptr;
    prim::Array* inactive = nullptr;
    prim::Array* dim = nullptr;
    prim::Array* lpas = nullptr;
};
RetryArrays gRetry;
prim::TypeID gTypeID = 0;
// Not a retained reference: creation sets it near its end and the destructor clears it, so it is
// no proof of ownership for whoever reads it.
WiFiManager* gCurrentManager = nullptr;

// detach gives up the local Ref without releasing, so the reference passes to the global that
// stores the result.
prim::Array* makeIntervals(std::initializer_list<double> values) {
    auto a = prim::Array::make();
    for (double v : values) a->append(prim::num(v));
    return a.detach();
}

void __WiFiManagerRegisterClass() {
    gTypeID = prim::registerType("WiFiManager");
    // In each list the values never fall until the closing 0. The active list lingers on short
    // steps (five entries of 1 where the inactive list has one). The dim and lpas lists hold equal
    // values in separate arrays, so one can be changed without the other.
    gRetry.active = makeIntervals({1, 1, 1, 1, 1, 5, 5, 10, 10, 10, 10, 10, 30, 30, 60, 60, 120, 120, 240, 240, 480, 0});
    gRetry.inactive = makeIntervals({1, 5, 10, 15, 15, 30, 30, 60, 120, 240, 480, 0});
    gRetry.dim = makeIntervals({30, 60, 120, 240, 480, 960, 0});
    gRetry.lpas = makeIntervals({30, 60, 120, 240, 480, 960, 0});
}

// For timers that must exist before they are needed: the first firing lies one dormant interval
// ahead, until someone sets an earlier time.
runloop::Clock::time_point dormantFireTime() {
    return runloop::Clock::now() + std::chrono::seconds(static_cast<int64_t>(kWiFiManagerDormantInterval));
}

constexpr auto kDormant = std::chrono::seconds(static_cast<int64_t>(kWiFiManagerDormantInterval));

// The source is invalidated before its descriptor is closed; the other way round, the run loop
// could watch a closed number or one reused for another file. Leaving 0 and -1 behind makes a
// second call do nothing.
void closeNotification(int32_t* token, int* port, runloop::FdSourcePtr* source) {
    if (*source) {
        (*source)->invalidate();
        source->reset();
    }
    if (*token > 0) (void)tessel::notify::cancel(*token);
    *token = 0;
    // 0 is a valid descriptor, so "none" is -1 here, while for the token it is 0.
    if (*port >= 0) ::close(*port);
    *port = -1;
}

} // namespace

// call_once makes concurrent first callers wait until the registration is finished, so none reads
// an id of 0 or finds the retry arrays missing.
prim::TypeID WiFiManagerGetTypeID() {
    static std::once_flag once;
    std::call_once(once, __WiFiManagerRegisterClass);
    return gTypeID;
}

prim::TypeID WiFiManager::staticTypeID() { return WiFiManagerGetTypeID(); }

// The type is registered first because that is what fills the array; without it an early caller
// would get null. The result carries no reference of its own, so a caller that keeps it retains
// it, as creation does.
prim::Array* WiFiManagerGetRetryIntervalsActive() {
    (void)WiFiManagerGetTypeID();
    return gRetry.active;
}
prim::Array* WiFiManagerGetRetryIntervalsInactive() {
    (void)WiFiManagerGetTypeID();
    return gRetry.inactive;
}
prim::Array* WiFiManagerGetRetryIntervalsDim() {
    (void)WiFiManagerGetTypeID();
    return gRetry.dim;
}
prim::Array* WiFiManagerGetRetryIntervalsLpas() {
    (void)WiFiManagerGetTypeID();
    return gRetry.lpas;
}

WiFiManager* WiFiManagerGetCurrent() { return gCurrentManager; }

// A device without the trait counts as an ordinary release.
bool WiFiManagerIsNonUIRelease() {
    const auto type = tessel::devicetraits::stringTrait("ReleaseType");
    return type && *type == "NonUI";
}

WiFiManager::WiFiManager() { (void)WiFiManagerGetTypeID(); }

WiFiManager::~WiFiManager() {
    // Done first, while the timers and sources are still in place to be taken off the loop.
    if (runLoop) WiFiManagerUnscheduleFromRunLoop(this, runLoop, runLoopMode);
    // The maintenance task manager outlives the manager and only points at it.
    if (maintenanceTaskManager) {
        // The pointer is cleared only if it still names this manager, so a newer one that
        // registered since is left alone. The exchange needs a variable because it writes the
        // value it found there when they differ.
        WiFiManager* self = this;
        maintenanceTaskManager->wifiManager.compare_exchange_strong(self, nullptr);
    }
    // So does the shared network store, whose ready callback gets the manager.
    if (networkStore && networkStore->readyContext.load() == this) {
        // The store is shared, so the context check above matters: another manager's callback must
        // survive the end of this one.
        networkStore->registerIsReadyCallback(nullptr);
        networkStore->registerIsReadyCallbackContext(nullptr);
    }

    if (ioNotifyPort) {
        ioNotifyPort->destroy();
        ioNotifyPort.reset();
    }
    interfaceIterator = powerSourceIterator = powerSourceNotification = 0;
    if (systemPowerPort) {
        systemPowerPort->deregister();
        systemPowerPort.reset();
    }

    closeNotification(&appStateToken, &appStatePort, &appStateSource);
    closeNotification(&lockToken, &lockPort, &lockSource);
    closeNotification(&displayToken, &displayPort, &displaySource);
    closeNotification(&managedConfigToken, &managedConfigPort, &managedConfigSource);
    if (lockvaultStatusToken > 0) (void)tessel::notify::cancel(lockvaultStatusToken);
    lockvaultStatusToken = 0;
    if (timeChangeToken > 0) (void)tessel::notify::cancel(timeChangeToken);
    timeChangeToken = 0;

    // Timers and sources hold the manager as plain context: none may fire
    // once the manager is gone.
    for (TimerPtr* t : {&networkExpiryTimer, &disassociationTimer, &metricDelayedSubmissionTimer, &heartBeatTimer,
                        &dashlink.timer, &companionAssisted.timer, &sessionDisassociationTimer}) {
        // Invalidated before the pointer is dropped, since letting go of this reference need not
        // stop a timer the run loop also holds.
        if (*t) (*t)->invalidate();
        t->reset();
    }
    for (SourcePtr* s : {&cellularIndicatorSource, &timeChangeSource}) {
        if (*s) (*s)->invalidate();
        s->reset();
    }
    // The source is stopped before the prompt it serves is released, so its callback cannot find
    // the prompt gone.
    if (addNetworkPromptSource) addNetworkPromptSource->invalidate();
    addNetworkPromptSource.reset();
    addNetworkPrompt.reset();
    if (sessionApplicationMonitor) sessionApplicationMonitor->invalidate();
    sessionApplicationMonitor.reset();

    // Preference sessions call back with the manager as context.
    for (auto* p : {&wifiPreferences, &radioPreferences, &networkPreferences}) {
        // The callback is taken off before the release: a session that someone else still holds
        // would otherwise call into a dead manager.
        if (*p) (void)(*p)->setCallback(nullptr);
        p->reset();
    }
    dynamicStoreSource.reset();
    dynamicStore.reset();

    // detach hands the manager's reference to the release function. Passing get() instead would
    // let the Ref release it a second time.
    if (companionSyncEngine) WiFiPeerRelaySyncEngineRelease(companionSyncEngine.detach());
    if (callHandler) WiFiVistacallCallHandlerRelease(callHandler.detach());
    if (downloadableBlobsManager) downloadableBlobsManager->invalidate();
    downloadableBlobsManager.reset();
    softErrorManager.reset();
    displayLayoutMonitor.reset();
    sessionApplicationMonitor.reset();
    if (motionServices) WiFiManagerMotionServicesEnd(motionServices.detach());

    // Resetting the members here fixes their order and keeps the rest of the manager intact
    // meanwhile; left to the language, they would go in reverse order of declaration after this
    // body.
    server.reset();
    clients.clear();
    backgroundClients.clear();
    foregroundClients.clear();
    autoJoinDisablingClients.clear();
    bgScanClients.clear();
    wowClients.clear();
    quiescingClients.clear();
    deviceManagers.clear();
    devices.clear();

    // A manager whose creation failed never became current, so its destruction must not unset
    // another one that is.
    if (gCurrentManager == this) gCurrentManager = nullptr;
}

// Does the destructor's step ahead of time. The pointer is null afterwards, so a repeated call or
// the destructor itself finds nothing left to do.
void __WiFiManagerReleaseDownloadableBlobsManager(WiFiManager* manager) {
    if (!manager || !manager->downloadableBlobsManager) return;
    manager->downloadableBlobsManager->invalidate();
    manager->downloadableBlobsManager.reset();
}

// On an early null return the local Ref drops the half-built manager and the destructor runs over
// it, which is why teardown tests its members before use. A new required part needs the same
// treatment there.
WiFiManager* WiFiManagerCreate(const void* allocator) {
    WiFiManagerInstallHooks();
    auto manager = prim::make<WiFiManager>();
    WiFiManager* m = manager.get();
    m->powerState = kWiFiPowerStateOn;

    if (const auto build = tessel::devicetraits::stringTrait("BuildVersion")) m->buildVersion = prim::str(*build);
    WiFiLoggingPrint(kWiFiLogNotice, "deviceSoftwareVersion %@", m->buildVersion);

    m->disabledUntilNetworks = prim::Array::make();
    const int32_t deviceClass = tessel::devicetraits::int32Trait("DeviceClassNumber", 0);

    // A missing store is tolerated, unlike the location manager below, so later code has to allow
    // for a null networkStore.
    if (WiFiNetworkStoreController* store = sharedWiFiNetworkStoreController()) {
        m->networkStore = prim::Ref<WiFiNetworkStoreController>::retain(store);
        store->registerIsReadyCallback(__WiFiManagerNetworkStoreIsReady);
        store->registerIsReadyCallbackContext(m);
    }

    WiFiLocationManager* location = sharedWiFiLocationManager();
    if (!location) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to create wifi location manager", __func__);
        return nullptr;
    }
    // Shared getters give no reference, so their results are retained; results of create calls
    // already carry one and are adopted. Swapping the two would release a shared object too often
    // or leak a created one.
    m->locationManager = prim::Ref<WiFiLocationManager>::retain(location);

    m->localeManager = prim::Ref<WiFiLocaleManager>::adopt(WiFiLocaleManagerCreate(allocator, m));
    if (!m->localeManager) return nullptr;

    // On these two device classes the engine stays null for the manager's whole setup, so this is
    // not a failure. On others a null engine ends the creation.
    if (deviceClass == 4 || deviceClass == 7) {
        WiFiLoggingPrint(kWiFiLogNotice, "Disabled Cloud Sync for AudioAccessory/Hearthbox");
    } else {
        m->cloudSyncEngine = prim::Ref<tessel::knownnetrelay::KnownNetRelay>::adopt(tessel::knownnetrelay::KnownNetRelayCreate(allocator));
        if (!m->cloudSyncEngine) return nullptr;
        CloudSyncInitSyncEngine(m, m->cloudSyncEngine.get());
    }

    m->metricsManager = prim::Ref<prim::Object>::adopt(WiFiMetrics().create(allocator, m));
    if (!m->metricsManager) return nullptr;

    // Creation goes on without the task manager; code that uses it checks the pointer first.
    if (WiFiMaintenanceTaskManager* tasks = sharedWiFiMaintenanceTaskManager()) {
        m->maintenanceTaskManager = prim::Ref<WiFiMaintenanceTaskManager>::retain(tasks);
        tasks->setWifiManager(m);
    } else {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to create maintenance task manager", __func__);
    }

    m->networkPreferences = tessel::netstate::Preferences::create(kManagerSessionName);
    if (!m->networkPreferences) return nullptr;
    m->wifiPreferences = tessel::netstate::Preferences::create(kManagerSessionName, "com.corvex.wifi.plist");
    if (!m->wifiPreferences) return nullptr;
    // The known networks an earlier run journaled join the file itself, so
    // the run starts from one whole file; a failure leaves the journal,
    // which every reader still sees.
    if (auto folded = m->wifiPreferences->foldJournal(); !folded)
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: cannot fold the preference journal: %s", __func__,
                                      folded.error()->message().c_str());
    // The lambda holds the bare pointer: a retained reference would make session and manager keep
    // each other alive. The destructor removes the callback in exchange.
    if (!m->wifiPreferences->setCallback([m](tessel::netstate::Preferences& p, uint32_t flags) {
            __WiFiManagerPreferencesCallback(&p, flags, m);
        }))
        return nullptr;
    m->radioPreferences = tessel::netstate::Preferences::create(kManagerSessionName, "com.corvex.radios.plist");
    if (!m->radioPreferences) return nullptr;
    if (!m->radioPreferences->setCallback([m](tessel::netstate::Preferences& p, uint32_t flags) {
            __WiFiManagerRadioPreferencesCallback(&p, flags, m);
        }))
        return nullptr;

    // First fires 30 seconds after creation, then at the dormant interval unless it is
    // rescheduled.
    m->networkExpiryTimer = runloop::Timer::create(runloop::Clock::now() + std::chrono::seconds(30), kDormant,
                                                   [m](runloop::Timer& t) { __WiFiManagerCheckNetworkExpiry(&t, m); });
    if (!m->networkExpiryTimer) return nullptr;
    m->expiredNetworks = prim::Array::make();

    // Calling the change callback by hand, with the apply flag, takes the stored settings through
    // the same path as a later change to them.
    __WiFiManagerPreferencesCallback(m->wifiPreferences.get(), tessel::netstate::kPreferencesNotificationApply, m);
    __WiFiManagerCreateRestrictedList(m, WiFiManagerGetKnownNetworksCache(m));

    {
        // A missing key or a value that is not a string ends up as null, and the reset below is
        // called with null.
        auto stored = prim::cast<prim::String>(m->wifiPreferences->getValue("deviceSoftwareVer"));
        WiFiManagerResetOtaSystemInfoParams(m, stored.get());
    }

    m->server = prim::Ref<WiFiServer>::adopt(WiFiServerCreate(allocator, kManagerSessionName, m));
    if (!m->server) return nullptr;

    // The shared arrays are retained so that the manager's Refs can release them later without
    // using up the reference the process keeps.
    m->retryIntervalsActive = prim::Ref<prim::Array>::retain(WiFiManagerGetRetryIntervalsActive());
    m->retryIntervalsInactive = prim::Ref<prim::Array>::retain(WiFiManagerGetRetryIntervalsInactive());
    m->retryIntervalsDim = prim::Ref<prim::Array>::retain(WiFiManagerGetRetryIntervalsDim());
    m->retryIntervalsLpas = prim::Ref<prim::Array>::retain(WiFiManagerGetRetryIntervalsLpas());
    // A new manager starts on the inactive schedule.
    WiFiManagerSetRetryIntervals(m, m->retryIntervalsInactive.get(), kWiFiRetryScheduleInactive);

    m->disassociationTimer = runloop::Timer::create(dormantFireTime(), kDormant, [m](runloop::Timer& t) {
        __WiFiManagerDisassociationTimerCallback(&t, m);
    });
    if (!m->disassociationTimer) return nullptr;

    // Any answer other than "locked" is stored as 0, including states that are not plainly
    // unlocked.
    m->lockState = tessel::lockvault::getLockState() == tessel::lockvault::kLockStateLocked ? 1 : 0;
    m->unlockedSinceBoot = 0;

    // The motion input, the display monitor and the availability metric
    // start a minute after skeind; the Wi-Fi preference
    // "MetricDelayedSubmissionInterval" (seconds) moves that (tests shorten it).
    long delayedSubmission = WiFiManagerGetPreferenceInteger(m, "MetricDelayedSubmissionInterval", 60);
    // Values outside 1 to 3600 are replaced, not clamped: 0, -5 and 7200 all become 60, while 3600
    // is kept.
    if (delayedSubmission <= 0 || delayedSubmission > 3600) delayedSubmission = 60;
    m->metricDelayedSubmissionTimer =
        runloop::Timer::create(runloop::Clock::now() + std::chrono::seconds(delayedSubmission), runloop::Duration::zero(),
                               [m](runloop::Timer& t) { __WiFiManagerTrackForedeckDisplayState(&t, m); });

    // Class 7 devices and NonUI releases get no engine. A null from the create call is accepted as
    // well, so users of the engine have to check it.
    if (deviceClass != 7 && !WiFiManagerIsNonUIRelease())
        m->companionSyncEngine =
            prim::Ref<WiFiPeerRelaySyncEngine>::adopt(WiFiPeerRelaySyncEngineCreate(m));

    m->deviceOverrides.reset();
    m->autoJoinDisabledForSleep = 0;
    m->dualPower.callInProgress = -1;

    m->audioRoute = prim::Ref<WiFiAudioRoute>::adopt(WiFiAudioRouteCreate(allocator));
    if (!m->audioRoute) return nullptr;
    m->dualPower.cellularTxStarted = -1;

    m->profilePolicyWrapper = prim::Ref<ProfilePolicyWrapper>::adopt(ProfilePolicyWrapper::create());
    m->profilePolicyWrapper->initializeWithHandler(m);

    // The heartbeat really repeats every 30 seconds from the start; the two timers after it are
    // created dormant.
    m->heartBeatTimer =
        runloop::Timer::create(runloop::Clock::now() + std::chrono::seconds(30), std::chrono::seconds(30),
                               [m](runloop::Timer& t) { __WiFiManagerHeartBeatTimerCallback(&t, m); });
    m->dashlink.timer = runloop::Timer::create(dormantFireTime(), kDormant,
                                               [m](runloop::Timer& t) { __WiFiManagerDashlinkTimeout(&t, m); });
    m->companionAssisted.timer = runloop::Timer::create(
        dormantFireTime(), kDormant, [m](runloop::Timer& t) { __WiFiManagerCompanionAssistedAJTimeout(&t, m); });
    // One check covers the three timers created just above.
    if (!m->heartBeatTimer || !m->dashlink.timer || !m->companionAssisted.timer) return nullptr;

    m->callHandler = prim::Ref<WiFiVistacallCallNotifications>::adopt(WiFiVistacallCallHandlerCreate(m));
    if (!m->callHandler) return nullptr;

    m->thermalIndex = 100;
    m->addNetworkRequests = prim::Array::make();

    // Placed after the last return that can fail, so a half-built manager never becomes the
    // current one.
    gCurrentManager = m;

    // Both conditions are needed: unless the metrics report a first boot, a state of 0 is left as
    // it is, and a state other than 0 is not rewritten.
    if (WiFiMetrics().isFirstBoot(m->metricsManager.get()) && WiFiManagerGetUserAutoJoinState(m) == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s reseting user auto join due to restart", __func__);
        WiFiManagerSetUserAutoJoinState(m, 1, 3);
    }

    m->isAudioAccessory = deviceClass == 7 ? 1 : 0;
    // The caller receives the one reference this function held.
    return manager.detach();
}

uint8_t WiFiManagerOpen(WiFiManager* manager, int32_t mode) {
    if (!manager) return 0;
    // A repeated open answers 1 without sending a command, so a different mode passed the second
    // time has no effect; close first to change it.
    if (manager->opened) return 1;
    // State and mode are stored before the command goes out, so code reached through it already
    // sees the manager as open.
    manager->opened = 1;
    manager->openMode = mode;
    const intptr_t result = WiFiManagerSendDeviceManagerCommand(manager, 0, &mode);
    // Both loop and mode have to be set. A manager opened before it has them is not scheduled
    // here.
    if (manager->runLoop && !manager->runLoopMode.empty())
        WiFiManagerScheduleWithRunLoop(manager, manager->runLoop, manager->runLoopMode);
    return static_cast<uint8_t>(result);
}

void WiFiManagerClose(WiFiManager* manager, int32_t mode) {
    if (!manager) return;
    // The reverse of opening: off the run loop first, then the command to the device managers, so
    // the manager's own scheduled sources are out of the way by then. The destructor unschedules
    // again while runLoop is set, so unscheduling has to stand a second call.
    if (manager->runLoop && !manager->runLoopMode.empty())
        WiFiManagerUnscheduleFromRunLoop(manager, manager->runLoop, manager->runLoopMode);
    (void)WiFiManagerSendDeviceManagerCommand(manager, 13, &mode);
    manager->opened = 0;
}
