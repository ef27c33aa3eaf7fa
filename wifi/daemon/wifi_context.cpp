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

WIFI_TYPE(ManagedConfigWrapper, "ManagedConfigWrapper")
WIFI_TYPE(WiFiCoexConnection, "WiFiCoexConnection")
WIFI_TYPE(WiFiMaintenanceTaskManager, "WiFiMaintenanceTaskManager")

namespace {
bool gMaintenanceUnavailable = false;
} // namespace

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
