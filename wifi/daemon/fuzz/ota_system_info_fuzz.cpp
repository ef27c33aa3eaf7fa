// The controller's beacon record of an access point (a u32 length, then the
// received frame) as the over-the-air system information scrubs and submits
// it. Byte 0 picks the kind (bit 0: beacon plus probe response) and whether
// the network carries a probe response element (bit 1); the rest is the
// record. Whatever the length field says, nothing is read or written past
// the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_metrics_link.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool combined = data[0] & 1;
    auto properties = prim::dict({{"SSID_STR", "TesselHome"}, {"BSSID", "0a:1b:2c:3d:4e:5f"}});
    if (data[0] & 2)
        properties->set("WPS_PROB_RESP_IE", prim::dict({{"IE_KEY_WPS_MODEL_NAME", "M"}, {"IE_KEY_WPS_RESP_TYPE", 3}}));
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
    // The record is the caller's copy, as the Wi-Fi manager makes one.
    auto record = prim::bytes(std::vector<uint8_t>(data + 1, data + size));
    static char manager = 0; // only tested for null
    WiFiMetricsManagerSubmitWiFiOtaSystemInfo(reinterpret_cast<WiFiManager*>(&manager), network.get(), combined ? 1 : 0,
                                              record.get());
    return 0;
}
