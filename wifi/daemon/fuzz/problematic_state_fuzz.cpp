// Stored "problematicState" arrays: a known network's problematic history
// as a property list. Entries of any type must be skipped one by one, and
// every test and unblacklisting over them must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "N"}}).get()));
    WiFiNetworkSetProperty(network.get(), "problematicState", parsed.value().get());
    int32_t reason = 0;
    (void)__WiFiDeviceManagerIsNetworkProblematic(network.get(), &reason);

    auto dm = prim::make<WiFiDeviceManager>();
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->userCanceledNetworks,
                       &dm->bgScanBlacklist, &dm->potentialBgScanBlacklist, &dm->broadcastNetworks,
                       &dm->bgScanExtraNetworks, &dm->backgroundScanNetworks})
        *list = prim::Array::make();
    dm->problematicNetworks->append(network);
    int32_t rssi = 0;
    double when = 0;
    (void)__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm.get(), network.get(), &rssi, &when);
    __WiFiDeviceManagerManageProblematicNetworks(dm.get(), network.get(), true, 4, 15);
    for (int32_t kind : {4, 3, 1}) WiFiDeviceManagerUnblacklist(dm.get(), kind);
    return 0;
}
