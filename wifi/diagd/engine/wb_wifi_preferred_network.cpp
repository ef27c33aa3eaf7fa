#include "wifi/diagd/engine/wb_wifi_preferred_network.h"

#include <mutex>

namespace tessel::brisance {

const WBModelClass& WBWiFiPreferredNetwork::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBWiFiPreferredNetwork>("WBWiFiPreferredNetwork", {
        {"ssid", WBPropertyKind::Data},
        {"ssidString", WBPropertyKind::Text},
        {"security", WBPropertyKind::Integer},
        {"isHidden", WBPropertyKind::Boolean},
        {"isCaptive", WBPropertyKind::Boolean},
        {"lastJoined", WBPropertyKind::Double},
    });
    return cls;
}

prim::Ref<WBWiFiPreferredNetwork> WBWiFiPreferredNetwork::make() { return prim::Ref<WBWiFiPreferredNetwork>::adopt(new WBWiFiPreferredNetwork(modelClass())); }

namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

std::function<prim::Ref<prim::Array>()>& provider() {
    static std::function<prim::Ref<prim::Array>()> p;
    return p;
}

} // namespace

prim::Ref<prim::Array> WBWiFiPreferredNetwork::preferredNetworksList() {
    std::function<prim::Ref<prim::Array>()> read;
    {
        std::lock_guard lock(providerMutex());
        read = provider();
    }
    if (!read) return nullptr;
    auto list = read();
    if (!list) return nullptr;
    // Only known networks: anything else the provider hands back is left out.
    auto out = prim::Array::make(list->size());
    for (const auto& item : *list)
        if (item->typeID() == staticTypeID()) out->append(item);
    return out;
}

void WBWiFiPreferredNetwork::setPreferredNetworksListProvider(std::function<prim::Ref<prim::Array>()> p) {
    std::lock_guard lock(providerMutex());
    provider() = std::move(p);
}

} // namespace tessel::brisance
