// The hosted network's own events: the host access point coming up or going
// down, stations arriving and leaving, and the idle timer that ends internet
// sharing when nobody has used it for a while. The sharing service hears the
// station count; the driver hears how many more stations may join.
#include <algorithm>
#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr int32_t kNoTrafficStations = 255; // the driver's "idle for long" count

WiFiDeviceManager* asManager(void* context) { return static_cast<WiFiDeviceManager*>(context); }

// The manager of a station event, or null when it does not host now.
WiFiDeviceManager* hostingManager(void* context, const char* fn) {
    auto* dm = asManager(context);
    if (dm && !dm->thqEnabled) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: called while THQ is disabled\n", fn);
        return nullptr;
    }
    return dm;
}

void reportHostCount(WiFiDeviceManager* dm, const char* fn, int32_t count) {
    if (_THQSetHostCount(dm->thqSession, kTHQWiFiHostType, uint32_t(count)) != 0)
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Error updating host count at THQ Service\n", fn);
}

void armIdleTimer(WiFiDeviceManager* dm, double seconds) {
    WiFiDeviceArmTimer(dm->thqTimer, seconds);
}

} // namespace

void __WiFiDeviceManagerHostApStateChangedEventCallback(WiFiDevice*, prim::String*, void* context, int32_t started) {
    const char* fn = __func__;
    auto* dm = asManager(context);
    void* slotContext = nullptr;
    auto slot = WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::HostApState>(dm, &slotContext);
    if (!dm || !slot) return;
    if (!started) {
        auto state = prim::dict({{"HostApEnabled", false}});
        slot(dm, state.get(), slotContext);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: hostAP stopped\n", fn);
        return;
    }
    auto networks = Ref<prim::Array>::adopt(WiFiDeviceManagerCopyNetworks(dm));
    WiFiNetwork* hostAp = nullptr;
    if (networks)
        for (const auto& item : *networks)
            if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()); n && WiFiNetworkGetIntProperty(n, "networkRole") == 3) {
                hostAp = n;
                break;
            }
    if (!hostAp) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error. Stopping HostAP network.\n", fn);
        WiFiDeviceManagerStopWiFiDirectGroup(dm, WiFiDeviceManagerGetInterfaceName(dm), nullptr, nullptr, nullptr);
        return;
    }
    auto state = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyMutableRecord(hostAp));
    if (!state) state = prim::Dictionary::make();
    state->set("HostApEnabled", prim::boolean(true));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: hostAP started\n", fn);
    slot(dm, state.get(), slotContext);
}

void __WiFiDeviceManagerSTAArriveCallback(WiFiDevice*, prim::String*, int32_t count, void* context) {
    const char* fn = __func__;
    auto* dm = hostingManager(context, fn);
    if (!dm) return;
    dm->thqAssociatedStations = static_cast<uint8_t>(count);
    dm->thqWifiClients = static_cast<uint8_t>(count);
    WiFiLoggingPrint(kWiFiLogNotice, "THQ STA Associated: %d associated clients\n", count);
    reportHostCount(dm, fn, count);
    armIdleTimer(dm, kWiFiDeviceTimerNever);
}

void __WiFiDeviceManagerSTALeaveCallback(WiFiDevice*, prim::String*, int32_t count, void* context) {
    const char* fn = __func__;
    auto* dm = hostingManager(context, fn);
    if (!dm) return;
    if (count == kNoTrafficStations) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ no traffic for long time. Tear down THQ\n");
        const bool discoverable = dm->thqDiscoveryEnabled != 0;
        reportHostCount(dm, fn, 0);
        dm->thqAssociatedStations = 0;
        if (!discoverable && dm->thqEnabled) {
            WiFiLoggingPrint(kWiFiLogNotice, "THQ idle timer expired, disabling tethering\n");
            __WiFiDeviceManagerStopTHQ(dm);
        }
    } else {
        dm->thqAssociatedStations = static_cast<uint8_t>(count);
        reportHostCount(dm, fn, count);
        WiFiLoggingPrint(kWiFiLogNotice, "THQ STA Disassociated: %d associated clients\n", count);
        if (dm->thqAssociatedStations == 0 && !dm->thqDiscoveryEnabled) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Starting THQ idle timer\n", fn);
            armIdleTimer(dm, kWiFiTHQIdleTimeout);
        }
    }
    dm->thqWifiClients = static_cast<uint8_t>(count);
}

void __WiFiDeviceManagerTHQIdleTimerCallback(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "__WiFiDeviceManagerTHQIdleTimerCallback: manager is NULL\n");
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "THQ idle timer expired. THQ is %s, associated clients = %d, discovery is %s\n",
                     dm->thqEnabled ? "Enabled" : "Disabled", int(dm->thqAssociatedStations),
                     dm->thqDiscoveryEnabled ? "Enabled" : "Disabled");
    if (dm->thqInRecovery || (!dm->thqAssociatedStations && !dm->thqDiscoveryEnabled && dm->thqEnabled)) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ idle timer expired (inRecovery: %d), disabling tethering\n",
                         int(dm->thqInRecovery));
        __WiFiDeviceManagerStopTHQ(dm);
    }
}

bool __WiFiDeviceManagerGetTHQServiceState(WiFiDeviceManager* dm) {
    auto* key = __WiFiDeviceManagerGetTHQDynamicStoreKey();
    if (!dm || !dm->dynamicStore || !key) return false;
    auto value = dm->dynamicStore->copyValue(key->view());
    if (!value.ok() || !*value) return false;
    const auto state = __WiFiDeviceManagerParseTHQSharingState(value->get());
    if (!state.valid) {
        WiFiLoggingPrint(kWiFiLogError, "%s: sharing state is not a dictionary with a number State\n", __func__);
        return false;
    }
    uint32_t maximum = 0, used = 0;
    if (_THQGetHostCount(dm->thqSession, &maximum, &used) == 0) {
        const int32_t allowed = maximum > used ? int32_t(std::min<uint32_t>(maximum - used, INT32_MAX)) : 0;
        if (allowed != dm->thqAllowedStations) {
            WiFiDeviceManagerSetTHQMaxStaNumber(dm, prim::num(allowed).get());
            dm->thqAllowedStations = allowed;
        }
    }
    return state.on;
}

void WiFiDeviceManagerSetTHQMaxStaNumber(WiFiDeviceManager* dm, const prim::Value* number) {
    if (!dm || !number) return;
    auto params = prim::dict({{"IO80211InterfaceMaxAllowSTAs", Ref<prim::Value>::retain(const_cast<prim::Value*>(number))}});
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Additional tethering clients allowed: %@\n", __func__, number);
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceTHQParams",
                          params);
}
