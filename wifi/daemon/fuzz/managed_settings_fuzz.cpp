// The managed device settings file as a device-management service installs
// it: whatever parses to a dictionary is handed on unchanged, so it must
// serialize again for the driver property it becomes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/primlib/plist.h"
#include "wifi/daemon/manager/wifi_manager_managed.h"

namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool notDictionary = false;
    auto profile = prim::Ref<prim::Dictionary>::adopt(WiFiManagerParseManagedDeviceSettings(data, size, &notDictionary));
    if (profile && notDictionary) std::abort();
    if (!profile) return 0;
    if (!prim::writePlist(*profile, prim::PlistFormat::Binary)) {
        std::fprintf(stderr, "an accepted profile did not serialize\n");
        std::abort();
    }
    return 0;
}
