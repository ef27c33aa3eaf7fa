#include "wifi/daemon/wifi_context.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <mutex>

#include "platform/primlib/plist.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_policies.h"
#include "wifi/daemon/wifi_manager_power_inputs.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

#define WIFI_TYPE(T, NAME)                                             \
    prim::TypeID T::staticTypeID() {                                   \
        static const prim::TypeID id = prim::registerType(NAME);       \
        return id;                                                     \
    }

WIFI_TYPE(WiFiLocaleManager, "WiFiLocaleManager")
WIFI_TYPE(WiFiMotionServices, "WiFiManagerMotionServices")
WIFI_TYPE(WiFiAudioRoute, "WiFiAudioRoute")
WIFI_TYPE(ManagedConfigWrapper, "ManagedConfigWrapper")
WIFI_TYPE(WiFiVistacallCallNotifications, "WiFiVistacallCallNotifications")
WIFI_TYPE(WiFiDownloadableBlobsManager, "WiFiDownloadableBlobsManager")
WIFI_TYPE(WiFiCoexConnection, "WiFiCoexConnection")
WIFI_TYPE(WiFiMaintenanceTaskManager, "WiFiMaintenanceTaskManager")

namespace {
bool gMaintenanceUnavailable = false;
} // namespace

// ---- Locale -----------------------------------------------------------------------------

WiFiLocaleManager::~WiFiLocaleManager() {
    if (checkTimer) checkTimer->invalidate();
    if (source) source->invalidate();
}

WiFiLocaleManager* WiFiLocaleManagerCreate(const void*, WiFiManager* manager) {
    auto lm = prim::make<WiFiLocaleManager>();
    lm->manager = manager;
    WiFiLocaleManager* raw = lm.get();
    lm->checkTimer = runloop::Timer::create(
        runloop::Clock::now() + std::chrono::seconds(120), std::chrono::seconds(120),
        [raw](runloop::Timer&) { WiFiLocaleManagerCheckLocale(nullptr, raw); });
    lm->source = runloop::Source::create([raw] { WiFiLocaleManagerCheckLocale(nullptr, raw); });
    if (!lm->checkTimer || !lm->source) return nullptr;
    return lm.detach();
}

void WiFiLocaleManagerScheduleWithRunLoop(WiFiLocaleManager* lm, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    if (!lm || !runLoop) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Scheduling WiFiLocaleManager from runLoop");
    lm->runLoop = runLoop;
    lm->runLoopMode = mode;
    lm->checkTimer->setNextFireTime(runloop::Clock::now());
    runLoop->addTimer(lm->checkTimer, mode);
    runLoop->addSource(lm->source, mode);
}

void WiFiLocaleManagerUnscheduleFromRunLoop(WiFiLocaleManager* lm, runloop::RunLoop* runLoop,
                                            const runloop::Mode& mode) {
    if (!lm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Unscheduling WiFiLocaleManager from runLoop");
    if (runLoop && runLoop == lm->runLoop && mode == lm->runLoopMode) {
        runLoop->removeSource(lm->source, mode);
        runLoop->removeTimer(lm->checkTimer, mode);
        lm->runLoop = nullptr;
        lm->runLoopMode.clear();
    }
}

void WiFiLocaleManagerSetTestParams(WiFiLocaleManager* lm, bool enableTestMode, double cachedLocaleTimeout,
                                    const prim::String* mcc) {
    if (!lm) return;
    lm->testMode = enableTestMode;
    lm->cachedLocaleTimeout = cachedLocaleTimeout;
    lm->testMcc = mcc ? mcc->value() : std::string();
}

void WiFiLocaleManagerCheckLocale(void*, WiFiLocaleManager* lm) {
    if (!lm) return;
    ++lm->checkCount;
    // Without location or cellular sources the code stays unknown, except
    // what a test supplies.
    if (lm->testMode && !lm->testMcc.empty()) lm->countryCode = lm->testMcc;
}

const std::string& WiFiLocaleManagerGetCountryCode(const WiFiLocaleManager* lm) {
    static const std::string empty;
    return lm ? lm->countryCode : empty;
}

// ---- Motion ----------------------------------------------------------------------------------

void WiFiMotionServices::simulateMotionState(int32_t state) {
    if (!monitoring || !callback) return;
    auto when = prim::Date::now();
    callback(manager, state, when.get());
}

WiFiMotionServices* WiFiManagerMotionServicesInitialize(WiFiManager* manager, WiFiMotionCallback callback) {
    auto* s = new WiFiMotionServices;
    s->manager = manager;
    s->callback = callback;
    s->startMonitoringMotionState();
    return s;
}

void WiFiManagerMotionServicesEnd(WiFiMotionServices* service) {
    if (!service) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null motionServices", __func__);
        return;
    }
    service->monitoring = false;
    service->callback = nullptr;
    service->release();
}

const char* WiFiMotionStateToString(int32_t state) {
    switch (state) {
    case 1: return "stationary";
    case 2: return "walking";
    case 3: return "running";
    case 4: return "driving";
    case 5: return "moving";
    default: return "unknown";
    }
}

// ---- Audio route ---------------------------------------------------------------------------------

WiFiAudioRoute* WiFiAudioRouteCreate(const void*) { return new WiFiAudioRoute; }

void WiFiAudioRouteSetCallback(WiFiAudioRoute* route, WiFiAudioRouteCallback callback, WiFiManager* context) {
    if (!route) return;
    route->callback = callback;
    route->context = context;
}

void WiFiAudioRouteScheduleWithRunLoop(WiFiAudioRoute* route, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    if (!route) return;
    route->runLoop = runLoop;
    route->runLoopMode = mode;
    route->monitoring = true;
}

void WiFiAudioRouteUnscheduleFromRunLoop(WiFiAudioRoute* route) {
    if (!route) return;
    route->monitoring = false;
    route->runLoop = nullptr;
    route->runLoopMode.clear();
}

void WiFiAudioRouteSimulateChange(WiFiAudioRoute* route, bool builtInReceiver) {
    if (!route || !route->monitoring || !route->callback || !route->runLoop) return;
    auto keep = prim::Ref<WiFiAudioRoute>::retain(route);
    route->runLoop->perform(
        [keep, builtInReceiver] {
            if (keep->monitoring && keep->callback) keep->callback(keep->context, builtInReceiver ? 1 : 0);
        },
        route->runLoopMode);
    route->runLoop->wakeUp();
}

// ---- Managed configuration ---------------------------------------------------------------------------

ManagedConfigWrapper* ManagedConfigWrapper::initializeWithHandler(WiFiManager* manager) {
    auto* w = new ManagedConfigWrapper;
    w->manager = manager;
    return w;
}

void ManagedConfigWrapper::scheduleWithRunLoopInMode(runloop::RunLoop* loop, const runloop::Mode& mode) {
    runLoop = loop;
    runLoopMode = mode;
    monitoring = true;
    handleChange();
}

void ManagedConfigWrapper::unscheduleFromRunLoopInMode(runloop::RunLoop*, const runloop::Mode&) {
    monitoring = false;
    runLoop = nullptr;
    runLoopMode.clear();
}

void ManagedConfigWrapper::handleChange() {
    const bool enforced = whitelistingEnforced;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: MCNotification received. isWiFiWhitelistingEnforced %s", __func__,
                     enforced ? "TRUE" : "FALSE");
    if (!runLoop) return;
    WiFiManager* m = manager;
    runLoop->perform([m, enforced] { WiFiManagerEnableNetworksWhitelisting(m, enforced); }, runLoopMode);
    runLoop->wakeUp();
}

ManagedConfigWrapper* ManagedConfigWrapper::sharedInstance() {
    static ManagedConfigWrapper* const shared = new ManagedConfigWrapper;
    return shared;
}

bool ManagedConfigWrapper::isWiFiNetworkSubjectToMDM(const WiFiNetwork* network) const {
    auto* ssid = network ? WiFiNetworkGetSSID(const_cast<WiFiNetwork*>(network)) : nullptr;
    if (!ssid) return false;
    return std::find(managedNetworkSSIDs.begin(), managedNetworkSSIDs.end(), ssid->value()) != managedNetworkSSIDs.end();
}

// ---- Calls ------------------------------------------------------------------------------------------------

WiFiVistacallCallNotifications* WiFiVistacallCallNotifications::initializeWithHandler(WiFiManager* manager) {
    auto* h = new WiFiVistacallCallNotifications;
    h->manager = manager;
    return h;
}

void WiFiVistacallCallNotifications::collectRunLoopContextInMode(runloop::RunLoop* loop, const runloop::Mode& mode) {
    runLoop = loop;
    runLoopMode = mode;
}

void WiFiVistacallCallNotifications::releaseRunLoopContextInMode(runloop::RunLoop* loop, const runloop::Mode& mode) {
    if (loop == runLoop && mode == runLoopMode) {
        runLoop = nullptr;
        runLoopMode.clear();
    }
}

void WiFiVistacallCallHandlerRelease(WiFiVistacallCallNotifications* handler) {
    if (handler) handler->release();
}

// ---- Downloadable assets -----------------------------------------------------------------------------------

WiFiDownloadableBlobsManager* __WiFiManagerCreateDownloadableBlobsManager(WiFiManager* manager,
                                                                          runloop::RunLoop* runLoop,
                                                                          const runloop::Mode& mode) {
    if (!manager || !runLoop) return nullptr;
    auto* b = new WiFiDownloadableBlobsManager;
    b->manager = manager;
    b->runLoop = runLoop;
    b->runLoopMode = mode;
    return b;
}

// ---- Coexistence -----------------------------------------------------------------------------------------------

void WiFiCoexManagerRegister(WiFiManager*) { WiFiLoggingPrint(kWiFiLogNotice, "%s: ZEZ is disabled", __func__); }

void WiFiCoexManagerUnRegister(prim::Ref<WiFiCoexConnection>* connection) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ZEZ is disabled", __func__);
    if (connection) connection->reset();
}

// ---- Cellular notifications --------------------------------------------------------------------------------------

void WiFiCellularNotificationsStartMonitoring(WiFiManager*, prim::Object* connection) {
    if (!connection) WiFiLoggingPrint(kWiFiLogError, "%s: error creating CTServer reference", __func__);
}

void WiFiCellularNotificationsUpdateTxState(WiFiManager*, prim::Object*) {}

void WiFiCellularNotificationsUpdateRNFState(WiFiManager*, prim::Object*) {}

void WiFiCellularNotificationsStopMonitoring(WiFiManager*, prim::Object*) {}

bool WiFiCellularNotificationsGetAppCellularDataPolicy(WiFiManager*, prim::Object* connection,
                                                       const prim::String* bundleIdentifier) {
    auto server = prim::cast<WiFiCellularServerConnection>(prim::Ref<prim::Object>::retain(connection));
    if (!server || !server->connection) {
        WiFiLoggingPrint(kWiFiLogError, "%s: no CTServer connection", __func__);
        return true;
    }
    if (!bundleIdentifier) return true;
    // An application with no recorded policy may use cellular data.
    bool allowed = true;
    if (!server->connection->copyAppCellularDataPolicy(bundleIdentifier->value(), &allowed)) return true;
    return allowed;
}

// ---- Maintenance tasks --------------------------------------------------------------------------------------------

WiFiMaintenanceTaskManager* sharedWiFiMaintenanceTaskManager() {
    static WiFiMaintenanceTaskManager* shared = new WiFiMaintenanceTaskManager;
    return gMaintenanceUnavailable ? nullptr : shared;
}

void WiFiMaintenanceTaskManagerSetUnavailableForTesting(bool unavailable) { gMaintenanceUnavailable = unavailable; }
