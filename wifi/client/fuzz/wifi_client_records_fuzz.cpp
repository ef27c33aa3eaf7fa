// The dictionaries skeind sends to the client framework, as any bytes: the
// first byte picks how they arrive (0 a scan's result list, 1 a link-quality
// report, 2 a join's record, 3 one network record), the rest is the property
// list. Each goes through the callback handling of a manager client with
// every registration in place, and every record through the readers the
// shell uses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/wifi_client_internal.h"
#include "wifi/client/wifi_manager_client.h"

namespace prim = tessel::prim;

namespace {

void readRecord(skein::WiFiNetwork* network) {
    if (!network) return;
    (void)skein::WiFiNetworkGetSSID(network);
    (void)skein::WiFiNetworkCopyRecord(network);
    (void)skein::WiFiNetworkIsWEP(network);
    (void)skein::WiFiNetworkIsWPA(network);
    (void)skein::WiFiNetworkIsEAP(network);
    (void)skein::WiFiNetworkIsWAPIPSK(network);
    (void)skein::WiFiNetworkIsWAPICERT(network);
    (void)skein::WiFiNetworkRequiresPassword(network);
    (void)skein::WiFiNetworkIsAdHoc(network);
    (void)skein::WiFiNetworkIsHidden(network);
    (void)skein::WiFiNetworkIsCorvexPersonalHotspot(network);
    uint8_t mac[6];
    (void)skein::WiFiNetworkGetBtMacFromIe(network, mac);
    (void)skein::WiFiNetworkGetProperty(network, "RSSI");
    (void)skein::WiFiNetworkIsEnabled(network);
    (void)skein::WiFiNetworkGetNetworkOfInterestType(network);
}

void onScan(skein::WiFiDeviceClient*, const prim::Array* results, int32_t, void*) {
    if (!results) return;
    for (const auto& item : *results) readRecord(skein::WiFiNetworkFromValue(item.get()));
    (void)skein::WiFiNetworkSortNetworksByLastUsedDate(results);
}

void onJoin(skein::WiFiDeviceClient*, skein::WiFiNetwork* network, const prim::Value*, int32_t, void*) {
    readRecord(network);
}

void onLinkQuality(skein::WiFiDeviceClient*, const prim::Dictionary* lqm, void*) {
    (void)lqm->getInt(skein::kWiFiLQMRSSIKey);
    (void)lqm->getDouble(skein::kWiFiLQMScaledRSSIKey);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto parsed = prim::readPlist(std::span<const uint8_t>(data + 1, size - 1));
    if (!parsed) return 0;
    prim::Ref<prim::Value> value = *parsed;

    auto client = skein::WiFiManagerClientCreateWithoutSession(0);
    client->runLoop = &tessel::runloop::RunLoop::current();
    skein::WiFiDeviceClient* device = skein::WiFiManagerClientDeviceNamed(client.get(), "en0");
    skein::WiFiDeviceClientRegisterLQMCallback(device, onLinkQuality, nullptr);
    skein::Callback cb;
    switch (data[0] % 4) {
    case 0:
        device->scanRunning = true;
        device->scan = {onScan, nullptr};
        cb = {96961, {prim::str("en0"), value}, {0}};
        break;
    case 1:
        cb = {96965, {prim::str("en0"), value}, {skein::kDeviceEventLinkQuality}};
        break;
    case 2:
        device->associationRunning = true;
        device->association = {onJoin, nullptr};
        cb = {96962, {prim::str("en0"), value, nullptr}, {0}};
        break;
    default:
        readRecord(skein::WiFiNetworkCreate(nullptr, value.get()).get());
        return 0;
    }
    skein::WiFiManagerClientHandleCallback(client.get(), cb);
    return 0;
}
