// The Wi-Fi driver's "ModuleInfo" text, as the vendor lookup parses it. The
// input is copied into a string of exactly its size.
#include <cstdint>
#include <string>

#include "bluetooth/stack/bringup/zb_oem_bringup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string info(reinterpret_cast<const char*>(data), size);
    const std::string vendor = ZB_ParseWifiModuleVendor(info);
    if (!vendor.empty() && vendor.size() != 2) __builtin_trap();
    return 0;
}
