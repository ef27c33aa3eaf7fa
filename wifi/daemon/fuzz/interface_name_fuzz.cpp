// Interface names from the dynamic store: the Latin-1 conversion never
// reads past its input and never yields more than 15 bytes or a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wifi/daemon/manager/wifi_manager_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto name = WiFiInterfaceCNameFromString(input);
    if (name.size() > 15 || name.find('\0') != std::string::npos) std::abort();
    return 0;
}
