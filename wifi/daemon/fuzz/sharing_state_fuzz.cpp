// The internet-sharing service's state as the dynamic store hands it over
// (a property list): anything but a dictionary with a number "State" must
// read as "not sharing", and the client counts must stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const auto state = __WiFiDeviceManagerParseTHQSharingState(parsed.value().get());
    if (!state.valid && (state.on || state.wifiClients || state.btClients || state.usbClients)) std::abort();
    return 0;
}
