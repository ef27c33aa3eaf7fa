// The cloud's store as another device left it: a property list whose
// entries should be sync records keyed by their network's name. Whatever
// the bytes hold, an entry the daemon takes gives a network of the record's
// name whose own record names it again; anything else gives nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/fuzz_check.h"
#include "wifi/daemon/manager/wifi_cloud_sync.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

namespace {

void takeEntry(const prim::Value* entry, WiFiManager* manager) {
    static const knownnetrelay::KnownNetRelayCallbacks table = CloudSyncCallbacks();
    auto record = entry && entry->typeID() == prim::Dictionary::staticTypeID()
                      ? prim::Ref<prim::Dictionary>::retain(static_cast<prim::Dictionary*>(const_cast<prim::Value*>(entry)))
                      : nullptr;
    if (!record) return;
    auto network = prim::Ref<prim::Object>::adopt(table.createNetwork(record.get()));
    if (!network) return;
    const auto ssid = record->getString(kWiFiSyncKeySSID);
    testing::fuzzCheck(ssid.has_value() && network->typeID() == WiFiNetworkGetTypeID());
    auto again = prim::Ref<prim::Dictionary>::adopt(table.createSyncableRecord(network.get(), manager));
    testing::fuzzCheck(again && again->getString(kWiFiSyncKeySSID) == ssid);
    testing::fuzzCheck(!again->contains(kWiFiSyncKeyPassword));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* manager = new WiFiManager;
    auto parsed = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    const prim::Ref<prim::Value>& root = parsed.value();
    if (auto store = prim::cast<prim::Dictionary>(root)) {
        for (const auto& key : store->keys()) takeEntry(store->get(*key).get(), manager);
    }
    takeEntry(root.get(), manager);
    return 0;
}
