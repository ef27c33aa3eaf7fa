// Scan results as skeind hands them to the shell (a property list of network
// dictionaries) through the Wi-Fi manager's list: records only for names
// that can be listed, one per name, in name order, with a security type the
// join form knows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/fuzz_check.h"
#include "wifi/client/wifi_manager_client.h"

namespace prim = tessel::prim;
using gantry::GNTWiFiManager;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value.ok()) return 0;
    auto networks = skein::WiFiNetworkCreateArrayFromRecords(value->get());
    if (!networks) return 0;
    auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(networks.get());
    fuzzCheck(lookup->size() <= networks->size());
    auto sorted = GNTWiFiManager::sortedNetworkRecords(*lookup);
    fuzzCheck(sorted->size() == lookup->size());
    std::unordered_set<std::string> names;
    std::string previous;
    for (size_t i = 0; i < sorted->size(); ++i) {
        auto record = sorted->get<prim::Dictionary>(i);
        fuzzCheck(bool(record));
        auto name = record->getString(gantry::WiFiManagerNetworkName);
        fuzzCheck(name && GNTWiFiManager::isListableSSID(*name) && names.insert(*name).second);
        auto type = record->getInt(gantry::WiFiManagerNetworkSecurityType);
        fuzzCheck(type == 0 || type == 1 || type == 6 || type == 7);
        fuzzCheck(record->get(gantry::WiFiManagerNetworkReference)->typeID() == skein::WiFiNetworkGetTypeID());
        std::string key = record->getString("SSID_STR").value_or(*name);
        if (i > 0) fuzzCheck(GNTWiFiManager::compareNetworkNames(previous, key) <= 0);
        previous = key;
    }
    return 0;
}
