#include "wifi/daemon/manager/wifi_cloud_sync.h"

#include <string>

#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using tessel::knownnetrelay::KnownNetRelay;
using tessel::knownnetrelay::KnownNetRelayCallbacks;
using tessel::prim::Dictionary;
using tessel::prim::Object;
using tessel::prim::Ref;
using tessel::prim::String;

namespace {

// The engine passes our records back as plain objects.
WiFiNetwork* networkOf(Object* object) {
    return object && object->typeID() == WiFiNetworkGetTypeID() ? static_cast<WiFiNetwork*>(object) : nullptr;
}

bool __CloudSyncIsPasswordPresent(Object* object, void*) {
    WiFiNetwork* network = networkOf(object);
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networkRef\n", __func__);
        return false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s - for network %@\n", __func__, WiFiNetworkGetSSID(network));
    return WiFiNetworkHasPassword(network);
}

void __CloudSyncSetPasswordSyncState(Object* object, bool syncable) {
    WiFiNetwork* network = networkOf(object);
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networkRef\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s - for network %@\n", __func__, WiFiNetworkGetSSID(network));
    (void)WiFiNetworkSetPasswordSyncable(network, syncable);
}

tessel::prim::Array* __CloudSyncCopyAllNetworks(void* context) {
    if (!context) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return nullptr;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
    return WiFiManagerCopyNetworks(static_cast<WiFiManager*>(context));
}

// The engine hands over one reference with each message.
void __CloudSyncLog(String* message) {
    auto owned = Ref<String>::adopt(message);
    WiFiLoggingPrint(kWiFiLogNotice, "%@\n", owned);
}

// A cloud record is taken only whole and well typed, as the watch's are.
Object* __CloudSyncCreateNetworkRef(const Dictionary* record) {
    std::string why;
    if (!WiFiNetworkSyncHelperIsWellFormedRecord(record, &why)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: cloud record ignored: %s\n", __func__, why);
        return nullptr;
    }
    return WiFiNetworkSyncHelperCreateNetworkRef(record);
}

bool refused(const char* fn, const KnownNetRelay* engine, const WiFiNetwork* network) {
    if (!engine) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null syncEngine\n", fn);
        return true;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
        return true;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", fn);
    return false;
}

} // namespace

KnownNetRelayCallbacks CloudSyncCallbacks() {
    KnownNetRelayCallbacks table;
    table.version = 0;
    table.addNetwork = [](Object* n, void* c) {
        return WiFiNetworkSyncHelperAddNetworkToPlist(networkOf(n), static_cast<WiFiManager*>(c));
    };
    table.removeNetwork = [](Object* n, void* c) {
        WiFiNetworkSyncHelperRemoveNetworkFromPlist(networkOf(n), static_cast<WiFiManager*>(c));
    };
    table.isPasswordPresent = __CloudSyncIsPasswordPresent;
    table.setPasswordSyncState = __CloudSyncSetPasswordSyncState;
    table.createNetwork = __CloudSyncCreateNetworkRef;
    table.createSyncableRecord = [](Object* n, void* c) -> Dictionary* {
        return WiFiNetworkSyncHelperCreateSyncableNetworkRecord(networkOf(n), static_cast<WiFiManager*>(c));
    };
    table.copyAllNetworks = __CloudSyncCopyAllNetworks;
    table.log = __CloudSyncLog;
    return table;
}

void CloudSyncInitSyncEngine(WiFiManager* manager, KnownNetRelay* engine) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return;
    }
    if (!engine) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null syncEngine\n", __func__);
        return;
    }
    const KnownNetRelayCallbacks table = CloudSyncCallbacks();
    tessel::knownnetrelay::KnownNetRelayRegisterCallbacks(engine, &table, manager, kWiFiCloudSyncClientName);
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
}

void CloudSyncAddNetworkToCloud(KnownNetRelay* engine, WiFiNetwork* network) {
    if (refused(__func__, engine, network)) return;
    tessel::knownnetrelay::KnownNetRelayAddNetworkToCloud(engine, network);
}

void CloudSyncRemoveNetworkFromCloud(KnownNetRelay* engine, WiFiNetwork* network) {
    if (refused(__func__, engine, network)) return;
    tessel::knownnetrelay::KnownNetRelayRemoveNetworkFromCloud(engine, network);
}
