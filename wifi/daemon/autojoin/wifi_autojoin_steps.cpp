// The steps of the machine's other states, in the least form that lets an
// attempt run from start to end: hidden candidates are passed over.
// The bodies that do the work replace these one by one.
#include "wifi/daemon/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

void __WiFiDeviceManagerResetTemporarilyDisabledNetworks(WiFiDeviceManager* dm) {
    auto* set = dm->problematicNetworks.get();
    if (!set) return;
    std::vector<Ref<WiFiNetwork>> expired;
    for (const auto& item : *set)
        if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()); n && __WiFiDeviceManagerResetDisabledNetworkApplier(n))
            expired.push_back(Ref<WiFiNetwork>::retain(n));
    for (const auto& n : expired) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unblacklisting %@\n", __func__, WiFiNetworkGetSSID(n.get()));
        __WiFiDeviceManagerSetRemoveNetwork(set, n.get());
    }
}

int32_t __WiFiDeviceManagerProcessHiddenScanResults(WiFiDeviceManager* dm) {
    return WiFiDeviceManagerDetermineNextAction(dm, dm->aj.scan.error);
}

// No directed scan yet: the hidden candidate is passed over.
int32_t __WiFiDeviceManagerScanNextHiddenNetwork(WiFiDeviceManager* dm, prim::Value*) {
    ++dm->aj.scan.candidates.index;
    return __WiFiDeviceManagerProcessCandidates(dm);
}

