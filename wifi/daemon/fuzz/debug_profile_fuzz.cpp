// The managed debug profile file: any bytes give one of its five answers.
#include <cstdint>
#include <cstdlib>

#include "wifi/daemon/manager/wifi_logging_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int asks = WiFiLoggingParseDebugProfile(data, size);
    if (asks < -3 || asks > 1) std::abort();
    return 0;
}
