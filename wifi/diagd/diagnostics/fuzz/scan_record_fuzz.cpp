// A scan or known-network record (a property list, as the driver-access
// library and the Wi-Fi daemon hand them over) read by the scan-result and
// known-network models: every question the environment tests ask of it
// answers without crashing, and the answers agree with each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/primlib/plist.h"
#include "wifi/diagd/engine/wb_wifi_preferred_network.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/status/status_manager.h"

namespace prim = tessel::prim;
using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto record = prim::cast<prim::Dictionary>(value.value());
    if (!record) return 0;
    auto result = ::brisance::status::WBWiFiScanResultWithScanRecord(record);
    if (!result) __builtin_trap();
    const int64_t strongest = result->strongestSupportedSecurity();
    // The strongest type is one the network supports (WEP also as dynamic
    // WEP), unless its element names none.
    if (!result->supportsSecurity(strongest) && strongest != 6 && strongest != kWBSecurityUnknown) __builtin_trap();
    for (int64_t t = 0; t <= 10; ++t) (void)result->supportsSecurity(t);
    const int64_t fastest = result->fastestSupportedPHYMode();
    if (fastest != 0 && !result->supportsPHYMode(fastest)) __builtin_trap();
    std::optional<std::string> model;
    (void)result->isQuaysideBaseStationModelID(&model);
    (void)result->isPersonalHotspot();
    (void)result->isPasspoint();
    (void)result->isLeakyAP();
    (void)result->countryCode();
    auto known = WBWiFiPreferredNetworkWithRecord(record);
    if (!known || known->security() != WBScanRecordStrongestSecurity(*record)) __builtin_trap();
    (void)WBWiFiPreferredNetworksOfList(prim::array({record, known}));
    return 0;
}
