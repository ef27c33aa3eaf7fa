// Stored "bgScanBlackListingHistory" arrays of a blacklisted network, and
// the blacklist commands a client sends: records of any type must be
// skipped, and expiry, unblacklisting, recording and the history dump must
// stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto dm = prim::make<WiFiDeviceManager>();
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->userCanceledNetworks,
                       &dm->bgScanBlacklist, &dm->potentialBgScanBlacklist, &dm->broadcastNetworks,
                       &dm->directedNetworks, &dm->disabledNetworks, &dm->bgScanExtraNetworks,
                       &dm->backgroundScanNetworks, &dm->bgScanTrgDiscNetworks, &dm->bgScanHotspotNetworks})
        *list = prim::Array::make();
    WiFiDeviceManagerSetBGScanBlacklistThresholds(dm.get());
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "N"}}).get()));
    WiFiNetworkSetProperty(network.get(), "bgScanBlackListingHistory", parsed.value().get());
    WiFiNetworkSetProperty(network.get(), "problematicState", parsed.value().get());
    dm->bgScanBlacklist->append(network);
    dm->broadcastNetworks->append(network);
    __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(dm.get());
    dm->bgScanBlacklist->append(network);
    prim::Ref<prim::Array>::adopt(__WiFiDeviceManagerCopyBGScanBlacklistingHistory(dm.get()));
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm.get(), network.get(), true, 4, 0, nullptr);
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm.get(), network.get(), false, 9, 0, nullptr);
    // The same bytes as a client's command request.
    if (auto* request = dynamic_cast<prim::Dictionary*>(parsed.value().get()))
        prim::Ref<prim::Value>::adopt(WiFiDeviceManagerProcessBGScanBlacklistCommandsAndCopyResponse(dm.get(), request));
    return 0;
}
