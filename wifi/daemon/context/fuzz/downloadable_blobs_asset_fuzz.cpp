// The downloadable behaviour asset ("wifiBehavior.plist") as the asset
// manager reads it: any bytes, the health-monitor verdict for a build.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/primlib/plist.h"
#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The manager reads the file with readPlistFile, which parses its bytes so.
    auto parsed = tessel::prim::readPlist(std::span<const uint8_t>(data, size));
    auto behavior = parsed ? tessel::prim::cast<tessel::prim::Dictionary>(parsed.value()) : nullptr;
    const std::string build = "21A100";
    (void)WiFiDownloadableBlobsIsHealthMonitorDisabled(behavior.get(), &build);
    return 0;
}
