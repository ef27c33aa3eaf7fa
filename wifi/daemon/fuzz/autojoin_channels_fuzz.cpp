// Channel lists of the auto-join scans from outside: the driver's
// supported channels and the stored known-BSS list of a network, as a
// property list. Malformed entries are skipped; the lists built from them
// hold only channel dictionaries, each channel once per attempt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto list = prim::cast<prim::Array>(parsed.value());
    auto scanned = prim::Array::make();
    for (int32_t band : {1, 2}) {
        auto out = prim::Array::make();
        WiFiAutoJoinSelectBandChannels(list.get(), band, out.get());
    }
    auto remaining = prim::Array::make();
    WiFiAutoJoinAppendUnscannedChannels(list.get(), scanned.get(), remaining.get());
    WiFiAutoJoinAppendUnscannedChannels(list.get(), scanned.get(), remaining.get());
    // Every channel once: a second pass adds nothing.
    if (remaining->size() != scanned->size()) std::abort();

    // The same bytes as a stored known-BSS list of the recently joined
    // networks, for stage 2 (no device: the scan does not start).
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "N"}}).get()));
    WiFiNetworkSetProperty(network.get(), "networkKnownBSSListKey", parsed.value().get());
    auto dm = prim::make<WiFiDeviceManager>();
    dm->autoJoinCandidates = prim::array({network});
    dm->askToJoinScanResults = prim::Array::make();
    for (int32_t last : {6, 7}) {
        dm->aj.scannedChannels = prim::Array::make();
        dm->aj.multiStageLastState = last;
        dm->aj.topNetwork = network;
        (void)__WiFiDeviceManagerScanMRUNetworkChannels(dm.get());
        // Stage 2 adds at most four; stage 3 finds no device and adds none.
        if (dm->aj.scannedChannels->size() > 4) std::abort();
    }
    return 0;
}
