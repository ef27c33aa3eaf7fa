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

WIFI_TYPE(WiFiLocation, "WiFiLocation")
WIFI_TYPE(WiFiLocationManager, "WiFiLocationManager")
WIFI_TYPE(ManagedConfigWrapper, "ManagedConfigWrapper")
WIFI_TYPE(WiFiVistacallCallNotifications, "WiFiVistacallCallNotifications")
WIFI_TYPE(WiFiCoexConnection, "WiFiCoexConnection")
WIFI_TYPE(WiFiMaintenanceTaskManager, "WiFiMaintenanceTaskManager")

namespace {

double nowSinceReference() { return prim::Date::now()->secondsSinceReferenceDate(); }

} // namespace

// ---- Location -------------------------------------------------------------------------

std::string WiFiLocation::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "<%+.6f,%+.6f> +/- %.2fm @ ", latitude(), longitude(), horizontalAccuracy());
    return std::string(buf) + (timestamp() ? timestamp()->description() : std::string("(no time)"));
}

WiFiLocation* WiFiLocationCreate(double latitude, double longitude, double horizontalAccuracy,
                                 const prim::Date* timestamp) {
    auto* l = new WiFiLocation;
    l->position = tessel::geoposition::Location({latitude, longitude}, horizontalAccuracy, timestamp);
    return l;
}

WiFiLocation* WiFiLocationCreateCopy(const WiFiLocation* location) {
    if (!location) return nullptr;
    auto* l = new WiFiLocation;
    l->position = location->position;
    return l;
}

double WiFiLocationGetDistanceFromLocation(const WiFiLocation* a, const WiFiLocation* b) {
    if (!a || !b) return std::numeric_limits<double>::max();
    return a->position.distanceFromLocation(b->position);
}

prim::Data* WiFiLocationCopyArchive(const WiFiLocation* location) {
    if (!location) return nullptr;
    auto d = prim::dict({{"latitude", location->latitude()},
                         {"longitude", location->longitude()},
                         {"horizontalAccuracy", location->horizontalAccuracy()}});
    if (location->timestamp()) d->set("timestamp", prim::Ref<prim::Date>::retain(location->timestamp()));
    auto w = prim::writePlist(*d, prim::PlistFormat::Binary);
    if (!w) return nullptr;
    return prim::Data::make(std::move(w.value())).detach();
}

WiFiLocation* WiFiLocationCreateFromArchive(const prim::Value* archive) {
    if (!archive || archive->typeID() != prim::Data::staticTypeID()) return nullptr;
    auto r = prim::readPlist(static_cast<const prim::Data*>(archive)->bytes());
    if (!r) return nullptr;
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) return nullptr;
    const auto lat = d->getDouble("latitude");
    const auto lon = d->getDouble("longitude");
    const auto acc = d->getDouble("horizontalAccuracy");
    if (!lat || !lon || !acc || !std::isfinite(*lat) || !std::isfinite(*lon)) return nullptr;
    return WiFiLocationCreate(*lat, *lon, *acc, d->getDate("timestamp").get());
}

void WiFiLocationManager::registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(
    WiFiLocationManagerCallback function, void* context, runloop::RunLoop* runLoop, const runloop::Mode& mode) {
    if (!function || !runLoop) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread: %p> adding client %p", __func__, static_cast<const void*>(runLoop),
                     context);
    clients_.push_back(Client{function, context, runLoop, mode});
}

void WiFiLocationManager::unregisterCallbacksWithContext(void* context) {
    std::erase_if(clients_, [&](const Client& c) { return c.context == context; });
}

WiFiLocation* WiFiLocationManager::latestLocation() const { return WiFiLocationCreateCopy(latest_.get()); }

bool WiFiLocationManager::isAuthorized() const { return authorized_; }

void WiFiLocationManager::requestHighAccuracyLocationUpdate() {
    if (!authorized_) {
        auto error = prim::Error::make("com.corvex.wifi.location", 1, "Location services are not authorized.");
        deliver(kWiFiLocationCallbackError, error.get());
        return;
    }
    highAccuracy_ = true;
}

void WiFiLocationManager::requestLowAccuracyLocationUpdate() {
    if (!authorized_) {
        auto error = prim::Error::make("com.corvex.wifi.location", 1, "Location services are not authorized.");
        deliver(kWiFiLocationCallbackError, error.get());
        return;
    }
    lowAccuracy_ = true;
}

bool WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(const WiFiLocation* location, double seconds,
                                                                     bool highAccuracy) {
    if (!location || !location->timestamp()) return false;
    const double age = nowSinceReference() - location->timestamp()->secondsSinceReferenceDate();
    if (age < 0) return false;
    const double required = highAccuracy ? 165.0 : 1000.0;
    const bool valid = age <= seconds && location->horizontalAccuracy() >= 0 && location->horizontalAccuracy() <= required;
    WiFiLoggingPrint(kWiFiLogNotice,
                     "freshness %fsecs location_age %fsecs, lifeSpan %f, accuracy %fm req_accuracy %fm ==> "
                     "isLocationValid %d",
                     seconds, age, seconds, location->horizontalAccuracy(), required, valid ? 1 : 0);
    return valid;
}

const char* WiFiLocationManager::getStringOfCallbackType(int32_t type) {
    switch (type) {
    case kWiFiLocationCallbackLocationUpdate: return "LocationUpdate";
    case kWiFiLocationCallbackAuthorizationChange: return "AuthorizationChange";
    case kWiFiLocationCallbackError: return "Error";
    default: return "Unknown";
    }
}

void WiFiLocationManager::logLocationAddPrefixString(const WiFiLocation* location, const char* prefix) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s %@", prefix ? prefix : "", location);
}

void WiFiLocationManager::setAuthorizedForTesting(bool authorized) {
    if (authorized_ == authorized) return;
    authorized_ = authorized;
    deliver(kWiFiLocationCallbackAuthorizationChange, nullptr);
}

void WiFiLocationManager::simulateLocation(const WiFiLocation* location) {
    latest_ = prim::Ref<WiFiLocation>::adopt(WiFiLocationCreateCopy(location));
    highAccuracy_ = false;
    lowAccuracy_ = false;
    deliver(kWiFiLocationCallbackLocationUpdate, nullptr);
}

size_t WiFiLocationManager::clientCount() const { return clients_.size(); }

void WiFiLocationManager::deliver(int32_t type, const prim::Error* error) {
    auto err = prim::Ref<prim::Error>::retain(const_cast<prim::Error*>(error));
    for (const Client& c : clients_) {
        auto fn = c.function;
        void* ctx = c.context;
        c.runLoop->perform([fn, ctx, type, err] { fn(type, ctx, err.get()); }, c.mode);
        c.runLoop->wakeUp();
    }
}

namespace {
bool gLocationUnavailable = false;
bool gMaintenanceUnavailable = false;
} // namespace

WiFiLocationManager* sharedWiFiLocationManager() {
    static WiFiLocationManager* shared = new WiFiLocationManager; // process-wide, never released
    return gLocationUnavailable ? nullptr : shared;
}

void WiFiLocationManagerSetUnavailableForTesting(bool unavailable) { gLocationUnavailable = unavailable; }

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

// ---- Coexistence -----------------------------------------------------------------------------------------------

void WiFiCoexManagerRegister(WiFiManager*) { WiFiLoggingPrint(kWiFiLogNotice, "%s: ZEZ is disabled", __func__); }

void WiFiCoexManagerUnRegister(prim::Ref<WiFiCoexConnection>* connection) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ZEZ is disabled", __func__);
    if (connection) connection->reset();
}

// ---- Maintenance tasks --------------------------------------------------------------------------------------------

WiFiMaintenanceTaskManager* sharedWiFiMaintenanceTaskManager() {
    static WiFiMaintenanceTaskManager* shared = new WiFiMaintenanceTaskManager;
    return gMaintenanceUnavailable ? nullptr : shared;
}

void WiFiMaintenanceTaskManagerSetUnavailableForTesting(bool unavailable) { gMaintenanceUnavailable = unavailable; }
