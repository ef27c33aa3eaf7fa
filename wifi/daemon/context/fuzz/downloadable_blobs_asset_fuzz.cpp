// The downloadable behaviour asset ("wifiBehavior.plist") as the asset
// manager reads it: any bytes, the health-monitor verdict for a build.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto behavior = WiFiDownloadableBlobsParseBehavior(bytes);
    const std::string build = "21A100";
    (void)WiFiDownloadableBlobsIsHealthMonitorDisabled(behavior.get(), &build);
    return 0;
}
