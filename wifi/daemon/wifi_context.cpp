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

WIFI_TYPE(WiFiMaintenanceTaskManager, "WiFiMaintenanceTaskManager")

namespace {
bool gMaintenanceUnavailable = false;
} // namespace

// ---- Maintenance tasks --------------------------------------------------------------------------------------------

WiFiMaintenanceTaskManager* sharedWiFiMaintenanceTaskManager() {
    static WiFiMaintenanceTaskManager* shared = new WiFiMaintenanceTaskManager;
    return gMaintenanceUnavailable ? nullptr : shared;
}

void WiFiMaintenanceTaskManagerSetUnavailableForTesting(bool unavailable) { gMaintenanceUnavailable = unavailable; }
