#include "wifi/daemon/manager/wifi_manager_runloop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foredeck/foredeck.h"
#include "platform/kdebug/kdebug.h"
#include "platform/kelpclient/kelpclient.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/manager/wifi_cloud_sync.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_devices.h"
#include "wifi/daemon/manager/wifi_manager_managed.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/manager/wifi_server.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_soft_errors.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
namespace notify = tessel::notify;
namespace deviceports = tessel::deviceports;

namespace {

constexpr const char* kAppStateNotification = "com.corvex.quayside.userNotification";
constexpr const char* kManagedConfigNotification = "com.corvex.QPF._managementStatusChangedForDomains";
constexpr const char* kPowerAdapterNotification = "com.corvex.system.powermanagement.poweradapter";

// Registers for descriptor delivery of `name` (when `*port` is not open yet)
// and makes the source that reads it (when `*source` is absent). The source
// is added to the run loop by the caller. False on failure.
bool makeNotificationPort(const char* name, int32_t* token, int* port, runloop::FdSourcePtr* source,
                          std::function<void(int32_t token)> handler) {
    if (*port < 0) {
        int fd = -1;
        int tok = 0;
        if (notify::registerFileDescriptor(name, &fd, &tok) != notify::kOK) return false;
        *port = fd;
        *token = tok;
    }
    if (!*source) {
        const int fd = *port;
        std::weak_ptr<runloop::FdSource> weak;
        auto src = runloop::FdSource::create(fd, static_cast<uint32_t>(runloop::FdEvent::Readable),
                                             [fd, handler](uint32_t) {
                                                 uint32_t raw = 0;
                                                 const ssize_t n = ::read(fd, &raw, sizeof raw);
                                                 if (n != static_cast<ssize_t>(sizeof raw)) return; // EOF after cancel
                                                 handler(static_cast<int32_t>(ntohl(raw)));
                                             });
        if (!src) return false;
        *source = src;
    }
    return true;
}

void addFd(WiFiManager* m, const runloop::FdSourcePtr& s) {
    if (s) m->runLoop->addFdSource(s, m->runLoopMode);
}
void removeFd(runloop::RunLoop* loop, const runloop::Mode& mode, const runloop::FdSourcePtr& s) {
    if (s) loop->removeFdSource(s, mode);
}

// Managers alive on this thread's run loops; blocks queued for later check
// this before touching one.
std::set<const WiFiManager*>& liveManagers() {
    static thread_local std::set<const WiFiManager*> live;
    return live;
}

} // namespace

void WiFiManagerArmTimer(const runloop::TimerPtr& timer, double secondsFromNow) {
    if (!timer) return;
    timer->setNextFireTime(runloop::Clock::now() +
                           std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(secondsFromNow)));
}

void WiFiManagerParkTimer(const runloop::TimerPtr& timer) { WiFiManagerArmTimer(timer, kWiFiManagerDormantInterval); }

bool WiFiManagerIsTimerParked(const runloop::TimerPtr& timer) {
    if (!timer) return true;
    // Anything more than a year away counts as parked.
    return timer->nextFireTime() - runloop::Clock::now() > std::chrono::hours(24 * 365);
}

void WiFiManagerScheduleWithRunLoop(WiFiManager* m, runloop::RunLoop* loop, const runloop::Mode& mode) {
    if (!m) return;
    m->runLoop = loop;
    m->runLoopMode = mode;
    if (!m->opened || !loop || mode.empty()) return;
    liveManagers().insert(m);

    WiFiServerScheduleWithRunLoop(m->server.get(), loop, mode);
    // The cloud engine's callbacks change the known networks: this thread only.
    tessel::knownnetrelay::KnownNetRelayScheduleWithRunLoop(m->cloudSyncEngine.get(), loop, mode);

    if (m->locationManager)
        m->locationManager->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(__WiFiManagerLocationManagerCallback, m, loop,
                                                                                          mode);

    // Application state.
    {
        const bool fresh = m->appStatePort < 0;
        if (!makeNotificationPort(kAppStateNotification, &m->appStateToken, &m->appStatePort, &m->appStateSource,
                                  [m](int32_t) { __WiFiManagerAppStateNotificationCallback(m); }))
            return;
        if (fresh) __WiFiManagerUpdateAppState(m, 1);
    }
    // Lock state.
    {
        const bool fresh = m->lockPort < 0;
        if (!makeNotificationPort(tessel::lockvault::kLockStateNotification, &m->lockToken, &m->lockPort, &m->lockSource,
                                  [m](int32_t) { __WiFiManagerLockStateNotificationCallback(m); }))
            return;
        if (fresh) __WiFiManagerHandleLockState(m, 1);
    }

    if (!m->cellularIndicatorSource) m->cellularIndicatorSource = runloop::Source::create([m] {
        __WiFiManagerCellularIndicatorPerform(m);
    });

    // Key-store lock status, delivered at once.
    if (makeNotificationPort(tessel::lockvault::kLockStatusNotification, &m->lockvaultStatusToken, &m->lockvaultStatusPort,
                             &m->lockvaultStatusSource, [m](int32_t) { __WiFiManagerHandleLockvaultLockStatus(m); }))
        addFd(m, m->lockvaultStatusSource);

    // Managed configuration.
    {
        if (m->managedConfigPort < 0) __WiFiManagerLoadDeviceSettings(m);
        if (!makeNotificationPort(kManagedConfigNotification, &m->managedConfigToken, &m->managedConfigPort,
                                  &m->managedConfigSource, [m](int32_t) { __WiFiManagerLoadDeviceSettings(m); }))
            return;
    }

    WiFiLocalizedStringsLoad(); // with the language-change registration

    // Display status.
    {
        const bool fresh = m->displayPort < 0;
        if (!makeNotificationPort(tessel::foredeck::kDisplayStatusNotification, &m->displayToken, &m->displayPort, &m->displaySource,
                                  [m](int32_t) { __WiFiManagerHandleDisplayState(m, 0); }))
            return;
        if (fresh) __WiFiManagerHandleDisplayState(m, 1);
    }

    // Dynamic store.
    if (!m->dynamicStore) {
        m->dynamicStore = WiFiManagerCreateDynamicStore(m);
        if (m->dynamicStore) {
            // Without the key watched, an interface the platform lists after
            // start-up would never be attached.
            __WiFiManagerDynamicStoreSetNotificationKeys(m);
            m->dynamicStoreSource = m->dynamicStore;
            m->dynamicStoreSource->scheduleWithRunLoop(*loop, mode);
        }
    }
    if (!m->dynamicStore || !m->dynamicStoreSource) {
        m->dynamicStoreSource.reset();
        m->dynamicStore.reset();
        return;
    }
    __WiFiManagerDynamicStoreCallback(*m->dynamicStore, nullptr, m);

    // Interfaces and power sources.
    if (!m->ioNotifyPort) {
        auto port = deviceports::NotificationPort::create(deviceports::Target::runLoop(*loop, mode));
        if (!port) return;
        m->ioNotifyPort = port;
        std::vector<deviceports::Entry> existing;
        auto onInterfaces = [m](std::vector<deviceports::Entry> services) { __WiFiManagerInterfaceAdded(m, services); };
        if (port->addMatchingNotification(deviceports::MatchEvent::Publish,
                                          deviceports::Matching::byClass("IO80211Interface"), onInterfaces,
                                          &m->interfaceIterator, &existing) != 0)
            return;
        onInterfaces(existing);
        existing.clear();
        auto onPowerSources = [m](std::vector<deviceports::Entry> services) {
            __WiFiManagerPowerSourceAdded(m, services);
        };
        if (port->addMatchingNotification(deviceports::MatchEvent::FirstMatch,
                                          deviceports::Matching::byClass("IOPMPowerSource"), onPowerSources,
                                          &m->powerSourceIterator, &existing) != 0)
            return;
        onPowerSources(existing);
    }

    // System sleep and wake.
    if (!m->systemPowerPort) {
        m->systemPowerPort = deviceports::registerForSystemPower(
            deviceports::Target::runLoop(*loop, mode),
            [m](uint32_t type, uint32_t id) { __WiFiManagerSystemPowerCallback(m, type, id); });
        m->rootPowerPort = m->systemPowerPort ? 1 : 0;
        m->systemPowerNotifier = m->rootPowerPort;
        if (!m->rootPowerPort) return;
    }

    addFd(m, m->appStateSource);
    addFd(m, m->lockSource);
    addFd(m, m->displaySource);
    addFd(m, m->managedConfigSource);
    loop->addSource(m->cellularIndicatorSource, mode);

    // Power adapter; read on the manager's run loop like the other
    // notifications, so that its handler never races the manager's state.
    if (makeNotificationPort(kPowerAdapterNotification, &m->powerAdapterToken, &m->powerAdapterPort,
                             &m->powerAdapterSource,
                             [m](int32_t token) { __WiFiManagerPowerAdapterCallback(m, token); }))
        addFd(m, m->powerAdapterSource);

    if (m->disassociationTimer) loop->addTimer(m->disassociationTimer, mode);

    if (!m->wifiPreferences || !m->wifiPreferences->scheduleWithRunLoop(*loop, mode)) return;
    if (!m->radioPreferences || !m->radioPreferences->scheduleWithRunLoop(*loop, mode)) return;

    if (const int32_t status = __WiFiManagerAttachBluetoothSession(m); status != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to attach to Kelp Client result=0x%X", static_cast<uint32_t>(status));
        return;
    }

    WiFiLocaleManagerScheduleWithRunLoop(m->localeManager.get(), loop, mode);

    // The cellular registration set-up runs on the manager's own loop (see
    // the power-adapter note), once the current pass is done.
    loop->perform(
        [m] {
            if (liveManagers().count(m)) __WiFiManagerSetupCellularRegistration(m);
        },
        mode);

    WiFiManagerSendDeviceManagerCommand(m, 1);

    if (m->powerState == kWiFiPowerStateOn) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: registering with coex manager\n", __func__);
        WiFiCoexManagerRegister(m);
    }

    if (m->metricDelayedSubmissionTimer)
        loop->addTimer(m->metricDelayedSubmissionTimer, mode);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metricDelayedSubmissionTimer", __func__);
    if (m->networkExpiryTimer)
        loop->addTimer(m->networkExpiryTimer, mode);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networkExpiry timer", __func__);

    {
        prim::Object* connection = WiFiManagerGetCellularServerConnection(m);
        WiFiCellularNotificationsStartMonitoring(m, connection);
        WiFiCellularNotificationsUpdateTxState(m, connection);
        WiFiCellularNotificationsUpdateRNFState(m, connection);
    }

    WiFiAudioRouteSetCallback(m->audioRoute.get(), __WiFiManagerAudioRouteCallback, m);
    WiFiAudioRouteScheduleWithRunLoop(m->audioRoute.get(), loop, mode);
    if (m->profilePolicyWrapper) m->profilePolicyWrapper->scheduleWithRunLoopInMode(loop, mode);
    WiFiBatterySaveModeConfiguration(m);
    WiFiVistacallCallHandlerScheduleWithRunLoop(m->callHandler.get(), loop, mode);

    if (m->heartBeatTimer)
        loop->addTimer(m->heartBeatTimer, mode);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: heartBeatTimer is NULL", __func__);
    if (m->dashlink.timer) loop->addTimer(m->dashlink.timer, mode);
    if (m->companionAssisted.timer) loop->addTimer(m->companionAssisted.timer, mode);

    __WiFiManagerReleaseDownloadableBlobsManager(m); // an earlier scheduling's
    m->downloadableBlobsManager =
        prim::Ref<WiFiDownloadableBlobsManager>::adopt(__WiFiManagerCreateDownloadableBlobsManager(m, loop, mode));

    __WiFiManagerPushLockState(m);

    m->softErrorManager.reset(); // an earlier scheduling's
    m->softErrorManager = prim::Ref<prim::Object>::adopt(WiFiManagerCreateSoftErrorManager(m, loop, mode));

    if (m->maintenanceTaskManager) m->maintenanceTaskManager->scheduleGeoTagsPrivacyRetentionPolicyCheck();
}

void WiFiManagerUnscheduleFromRunLoop(WiFiManager* m, runloop::RunLoop* loop, const runloop::Mode& mode) {
    if (!m || !loop || mode.empty() || loop != m->runLoop || mode != m->runLoopMode) return;
    liveManagers().erase(m);

    WiFiManagerSendDeviceManagerCommand(m, 12);

    WiFiLocaleManagerUnscheduleFromRunLoop(m->localeManager.get(), loop, mode);
    tessel::knownnetrelay::KnownNetRelayUnScheduleWithRunLoop(m->cloudSyncEngine.get(), loop, mode);
    WiFiVistacallCallHandlerUnscheduleFromRunLoop(m->callHandler.get(), loop, mode);

    __WiFiManagerRemoveCellularRegistration(m);
    m->cellularRegistrationCenter.reset();

    if (m->radioPreferences) (void)m->radioPreferences->unscheduleFromRunLoop(*loop, mode);
    if (m->wifiPreferences) (void)m->wifiPreferences->unscheduleFromRunLoop(*loop, mode);

    if (m->bluetoothSession) {
        tessel::kelpclient::BTSession session = m->bluetoothSession;
        (void)tessel::kelpclient::BTSessionDetachWithQueue(&session);
        m->bluetoothSession = nullptr;
        m->bluetoothLocalDevice = nullptr;
    }

    WiFiLocalizedStringsRelease();

    for (const runloop::TimerPtr* t : {&m->disassociationTimer, &m->metricDelayedSubmissionTimer, &m->heartBeatTimer,
                                       &m->dashlink.timer, &m->companionAssisted.timer})
        if (*t) loop->removeTimer(*t, mode);

    // The DevicePorts registrations deliver onto this loop: they go with it
    // and are made again at the next attach.
    if (m->ioNotifyPort) {
        m->ioNotifyPort->destroy();
        m->ioNotifyPort.reset();
        m->interfaceIterator = m->powerSourceIterator = 0;
    }
    removeFd(loop, mode, m->displaySource);
    removeFd(loop, mode, m->lockSource);
    removeFd(loop, mode, m->appStateSource);
    removeFd(loop, mode, m->managedConfigSource);
    removeFd(loop, mode, m->powerAdapterSource);
    if (m->cellularIndicatorSource) loop->removeSource(m->cellularIndicatorSource, mode);

    if (m->dynamicStoreSource) m->dynamicStoreSource->unscheduleFromRunLoop(*loop, mode);
    m->dynamicStoreSource.reset();
    m->dynamicStore.reset();

    if (m->rootPowerPort) {
        if (m->systemPowerPort) m->systemPowerPort->deregister();
        m->systemPowerPort.reset();
        m->rootPowerPort = 0;
        m->systemPowerNotifier = 0;
    }

    removeFd(loop, mode, m->lockvaultStatusSource);
    if (m->lockvaultStatusSource) m->lockvaultStatusSource->invalidate();
    m->lockvaultStatusSource.reset();
    if (m->lockvaultStatusToken > 0) (void)notify::cancel(m->lockvaultStatusToken);
    m->lockvaultStatusToken = 0;
    if (m->lockvaultStatusPort >= 0) ::close(m->lockvaultStatusPort);
    m->lockvaultStatusPort = -1;
    if (m->timeChangeToken > 0) (void)notify::cancel(m->timeChangeToken);
    m->timeChangeToken = 0;

    WiFiCoexManagerUnRegister(&m->coexMgrHopwireConnection);

    if (m->motionServices) WiFiManagerMotionServicesEnd(m->motionServices.detach());

    __WiFiManagerCancelBatterySaverNotification(m);

    WiFiServerUnscheduleFromRunLoop(m->server.get(), loop, mode);

    WiFiCellularNotificationsStopMonitoring(m, m->cellularServerConnection.get());

    WiFiAudioRouteUnscheduleFromRunLoop(m->audioRoute.get());
    if (m->profilePolicyWrapper) m->profilePolicyWrapper->unscheduleFromRunLoopInMode(loop, mode);

    if (m->powerAdapterToken > 0) {
        if (m->powerAdapterSource) m->powerAdapterSource->invalidate();
        m->powerAdapterSource.reset();
        (void)notify::cancel(m->powerAdapterToken);
        if (m->powerAdapterPort >= 0) ::close(m->powerAdapterPort);
        m->powerAdapterPort = -1;
        m->powerAdapterToken = -1;
    }

    if (m->locationManager) m->locationManager->unregisterCallbacksWithContext(m);

    if (m->maintenanceTaskManager) m->maintenanceTaskManager->unScheduleGeoTagsRetentionPolicyCheck();

    m->runLoop = nullptr;
    m->runLoopMode.clear();
}

void __WiFiManagerNetworkStoreIsReady(WiFiNetworkStoreController*, void* context) {
    auto* m = static_cast<WiFiManager*>(context);
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL", __func__);
        return;
    }
    // The store announces itself on the main queue; the device managers
    // belong to the manager's run loop.
    if (m->runLoop && m->runLoop != &tessel::runloop::RunLoop::current()) {
        auto keep = tessel::prim::Ref<WiFiManager>::retain(m);
        m->runLoop->perform([keep] { __WiFiManagerNetworkStoreIsReady(nullptr, keep.get()); },
                            m->runLoopMode.empty() ? tessel::runloop::kCommonModes : m->runLoopMode);
        m->runLoop->wakeUp();
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network store is ready", __func__);
    WiFiManagerSendDeviceManagerCommand(m, 70, nullptr);
}

void __WiFiManagerAppStateNotificationCallback(WiFiManager* m) {
    if (m) __WiFiManagerUpdateAppState(m, 0);
}

void __WiFiManagerLockStateNotificationCallback(WiFiManager* m) {
    if (m) __WiFiManagerHandleLockState(m, 0);
}

void __WiFiManagerTrackForedeckDisplayState(runloop::Timer*, WiFiManager* m) {
    if (m) {
        if (m->motionServices) WiFiManagerMotionServicesEnd(m->motionServices.detach());
        m->motionServices =
            prim::Ref<WiFiManagerMotionServices>::adopt(WiFiManagerMotionServicesInitialize(m, __WiFiManagerMotionStateCallback));
        if (m->displayLayoutMonitor) m->displayLayoutMonitor->invalidate();
        m->displayLayoutMonitor = tessel::foredeck::DisplayLayoutMonitor::create(
            0, tessel::dispatch::Queue::main(),
            [m](const tessel::foredeck::DisplayLayout* layout) { __WiFiManagerForedeckDisplayCallback(m, layout); });
    } else {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager is Null!", __func__);
    }
    WiFiMetrics().submitSkeindAvailability();
}

void __WiFiManagerHeartBeatTimerCallback(runloop::Timer*, WiFiManager* m) {
    if (!m) return;
    WiFiManagerFlushKnownNetworksCache(m, 1, false, false);
    WiFiManagerSendDeviceManagerCommand(m, 61);
}

void __WiFiManagerDashlinkTimeout(runloop::Timer*, WiFiManager* m) {
    tessel::kdebug::trace(0x2B980014, 0, 0, 0, 0);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: did not connect to Dashlink network. Reverting to regular mode", __func__);
    __WiFiManagerApplyInCarState(m, false, nullptr);
}

void __WiFiManagerCompanionAssistedAJTimeout(runloop::Timer*, WiFiManager* m) {
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: did not connect to companion network in time. Reverting to regular mode",
                     __func__);
    WiFiManagerSetCompanionAssistedAutoJoin(m, nullptr);
}

void __WiFiManagerLoadDeviceSettings(WiFiManager* m) { __WiFiManagerLoadManagedProfiles(m); }

