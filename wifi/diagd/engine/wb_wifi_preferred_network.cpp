#include "wifi/diagd/engine/wb_wifi_preferred_network.h"

#include <mutex>

#include "wifi/diagd/engine/wb_wifi_scan_result.h"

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
bool isTrue(const prim::Ref<prim::Value>& value) {
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    return false;
}
} // namespace

WBWiFiPreferredNetworkRef WBWiFiPreferredNetworkWithRecord(const prim::Ref<prim::Dictionary>& record) {
    if (!record) return nullptr;
    auto network = WBWiFiPreferredNetwork::make();
    network->setSsid(record->getData("SSID"));
    network->setSsidString(record->getString("SSID_STR"));
    network->setSecurity(WBScanRecordStrongestSecurity(*record));
    // The Wi-Fi daemon keeps a known network's hidden mark as "UserDirected"
    // (it turns a true "HIDDEN_NETWORK" into it); records made elsewhere
    // may still carry the scan's key, a boolean or a number.
    network->setIsHidden(isTrue(record->get("HIDDEN_NETWORK")) || isTrue(record->get("UserDirected")));
    network->setIsCaptive(record->getBool("CaptiveNetwork").value_or(false));
    return network;
}

prim::Ref<prim::Array> WBWiFiPreferredNetworksOfList(const prim::Ref<prim::Array>& list) {
    if (!list) return nullptr;
    auto out = prim::Array::make(list->size());
    for (const auto& item : *list) {
        if (!item) continue;
        if (item->typeID() == WBWiFiPreferredNetwork::staticTypeID())
            out->append(item);
        else if (auto network = WBWiFiPreferredNetworkWithRecord(prim::cast<prim::Dictionary>(item)))
            out->append(network);
    }
    return out;
}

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
