// Driver events into a device without a driver session: byte 0 is the
// event number, byte 1 the status, the rest the payload (a property list
// for the events the library decodes, raw bytes for the others). Any event,
// with any keys of any type, is handled without a crash; the device keeps
// its invariants (histories within their rings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_scan.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static bool once = [] {
        WiFiDeviceSetRetrySleepForTesting([](double) {});
        return true;
    }();
    (void)once;
    const uint32_t event = data[0] % 98;
    if (event == 79) return 0; // writes the log buffer to a file: nothing to parse
    const int32_t status = static_cast<int8_t>(data[1]);
    auto device = prim::make<WiFiDevice>();
    device->bsdName = prim::str("en0");
    device->interfaces = prim::dict({{"en0", prim::null()}});
    device->commandQueue = prim::Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
    device->scanCache = prim::Array::make();
    device->supportedChannels = prim::Array::make();
    std::span<const uint8_t> payload(data + 2, size - 2);
    if (__WiFiDeviceEventCarriesValue(event)) {
        // Decoded events come as a value or not at all.
        auto value = prim::readPlist(payload);
        prim::Value* v = value ? value.value().get() : nullptr;
        __WiFiDeviceEventCallback(status, nullptr, event, v, v ? 8 : 0, device.get());
    } else {
        __WiFiDeviceEventCallback(status, nullptr, event, payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data()),
                                  static_cast<uint32_t>(payload.size()), device.get());
    }
    const auto& lq = device->lq;
    if (lq.rssiIndex.count < 0 || lq.rssiIndex.count > kWiFiLQHistorySlots || lq.ccaIndex.count > kWiFiLQHistorySlots)
        std::abort();
    return 0;
}
