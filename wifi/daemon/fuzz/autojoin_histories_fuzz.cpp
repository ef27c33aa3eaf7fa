// A known network's stored histories as the auto-join checks read them:
// the same property list as its "problematicState", its
// "bgScanBlackListingHistory" and its RSSI at blacklisting. Entries of any
// type must be skipped one by one, every test must stay in bounds, and the
// bounds of both histories must hold after an append.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto* value = parsed.value().get();
    auto dm = prim::make<WiFiDeviceManager>();
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->userCanceledNetworks,
                       &dm->bgScanBlacklist, &dm->potentialBgScanBlacklist})
        *list = prim::Array::make();
    dm->missingPasswordNetworks = prim::Dictionary::make();
    dm->lqaManager = prim::make<WiFiLQAMgr>();
    dm->wakeMode = 2;
    dm->signalStrengthThreshold = -80;
    dm->device = prim::Ref<WiFiDevice>::adopt(new WiFiDevice);
    dm->device->controllerProperties = prim::dict({{"deviceCapabilities", prim::array({68})}});
    WiFiDeviceManagerSetBGScanBlacklistThresholds(dm.get());

    auto stored = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "N"}, {"RSSI", -70}}).get()));
    WiFiNetworkSetProperty(stored.get(), "problematicState", value);
    WiFiNetworkSetProperty(stored.get(), "bgScanBlackListingHistory", value);
    dm->problematicNetworks->append(stored);
    dm->bgScanBlacklist->append(stored);
    if (auto* missing = dynamic_cast<prim::Dictionary*>(value)) dm->missingPasswordNetworks = prim::Ref<prim::Dictionary>::retain(missing);
    auto scanned = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "N"}, {"RSSI", -62}}).get()));

    // The verdict without filtering is the one the counting is given.
    int32_t suitable = 0;
    for (bool filtering : {true, false})
        suitable = __WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm.get(), scanned.get(), filtering);
    __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(dm.get(), scanned.get(), suitable);
    (void)__WiFiDeviceManagerIsNetworkDueForBGScanUnBlacklistingApplier(dm.get(), stored.get());
    for (int32_t mode : {0, 1, 2}) (void)__WiFiDeviceManagerUnblacklistApplier(dm.get(), stored.get(), mode);
    (void)__WiFiDeviceManagerResetDisabledNetworkApplier(stored.get());

    __WiFiDeviceManagerUpdateNetworkProblematicState(stored.get(), 0, 0, nullptr);
    __WiFiDeviceManagerRecordBGScanBlacklistingInstance(stored.get(), 4, prim::Date::now()->secondsSinceReferenceDate());
    auto* entries = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(stored.get(), "problematicState"));
    auto* records = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(stored.get(), "bgScanBlackListingHistory"));
    if (!entries || entries->size() > kWiFiProblematicStateMaxEntries || !records || records->size() > 5) std::abort();
    return 0;
}
