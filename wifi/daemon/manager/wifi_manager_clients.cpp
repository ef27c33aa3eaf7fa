#include "wifi/daemon/manager/wifi_manager_clients.h"

#include <string>

#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr int32_t kRetryResetForClients = 0;

std::string nameText(const WiFiClient* c) {
    const prim::String* name = WiFiClientGetProcessName(c);
    return name ? name->value() : std::string("(null)");
}

// The union of every background-scan client's networks, without
// duplicates, goes to the device managers.
void rebuildBgScanNetworks(WiFiManager* m) {
    m->bgScanNetworks.clear();
    for (const auto& c : m->bgScanClients) {
        const prim::Array* networks = WiFiClientGetBgScanNetworks(c.get());
        if (!networks) continue;
        for (const auto& item : *networks) {
            WiFiNetwork* n = WiFiNetworkFromValue(item.get());
            if (!n) continue;
            bool known = false;
            for (const auto& have : m->bgScanNetworks) known = known || WiFiNetworkIsEqual(have.get(), n);
            if (!known) m->bgScanNetworks.add(n);
        }
    }
    WiFiManagerSendDeviceManagerCommand(m, 6);
}

} // namespace

void WiFiManagerAddClient(WiFiManager* m, WiFiClient* client) {
    if (!m || !client) return;
    m->clients.add(client);
    const uint32_t type = WiFiClientGetType(client);
    if (type == kWiFiClientTypeBackground) {
        m->backgroundClients.add(client);
        __WiFiManagerUpdateAppState(m, 0);
        if (m->backgroundClients.count() > 1) __WiFiManagerResetAutoJoinRetries(m, kRetryResetForClients);
    } else if (type == kWiFiClientTypeForeground) {
        m->foregroundClients.add(client);
        __WiFiManagerUpdateAppState(m, 0);
    }
}

void WiFiManagerRemoveClient(WiFiManager* m, WiFiClient* client) {
    if (!m || !client) return;
    Ref<WiFiClient> hold = Ref<WiFiClient>::retain(client);
    const bool holder = m->autoJoinDisablingClients.contains(client);
    m->clients.remove(client);
    // Its hold on auto-join and any 802.1X session waiting on it go with it.
    WiFiManagerReleaseAutoJoinForClient(m, client);
    const uint32_t type = WiFiClientGetType(client);
    if (type == kWiFiClientTypeBackground || type == kWiFiClientTypeForeground) {
        (type == kWiFiClientTypeBackground ? m->backgroundClients : m->foregroundClients).remove(client);
        __WiFiManagerUpdateAppState(m, 0);
    } else if (holder) {
        __WiFiManagerResetAutoJoinRetries(m, kRetryResetForClients);
    }
}

void WiFiManagerSetBackgroundScanNetworks(WiFiManager* m, WiFiClient* client, const prim::Array* networks) {
    if (!m || !client) return;
    if (networks && !networks->empty())
        WiFiLoggingPrint(kWiFiLogNotice, "%@ requesting addition of BGScan networks.", WiFiClientGetProcessName(client));
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%@ requesting removal of BGScan networks", WiFiClientGetProcessName(client));
    if (networks) {
        m->bgScanClients.add(client);
        for (const auto& item : *networks)
            if (WiFiNetwork* n = WiFiNetworkFromValue(item.get()))
                WiFiNetworkSetProperty(n, "forceBGScanParamsCompare", prim::Boolean::get(true).get());
    } else {
        m->bgScanClients.remove(client);
    }
    WiFiClientSetBgScanNetworks(client, networks);
    rebuildBgScanNetworks(m);
}

prim::Array* WiFiManagerCopyClientNames(WiFiManager* m) {
    if (!m || m->clients.empty()) return nullptr;
    auto names = prim::Array::make();
    for (const auto& c : m->clients) {
        const uint32_t type = WiFiClientGetType(c.get());
        std::string line = type == kWiFiClientTypeForeground   ? "F"
                           : type == kWiFiClientTypeBackground ? "B"
                           : type == kWiFiClientTypeNormal     ? "N"
                                                               : "U";
        line += ": [" + std::to_string(WiFiClientGetPid(c.get())) + "]" + nameText(c.get()) + ": {";
        __WiFiManagerAppendEventMaskText(WiFiClientGetEventMask(c.get()), line);
        line += " } ";
        for (const auto& dm : m->deviceManagers) {
            line += "{";
            if (uint32_t mask = WiFiClientGetDeviceEventMask(c.get(), dm.get())) __WiFiManagerAppendEventMaskText(mask, line);
            line += " } ";
        }
        names->append(line);
    }
    return names.detach();
}

prim::String* WiFiManagerCopyBackgroundClientNames(WiFiManager* m) {
    std::string text;
    if (m)
        for (const auto& c : m->backgroundClients) text += nameText(c.get()) + " ";
    return prim::str(text).detach();
}
