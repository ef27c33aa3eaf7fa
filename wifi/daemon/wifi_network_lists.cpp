#include "wifi/daemon/wifi_network_lists.h"

#include <cmath>

#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

float WiFiGetScaledRSSI(int32_t rssi) {
    const float e = static_cast<float>(rssi) + 77.5f;
    return e / (2.0f * std::fabs(std::sqrt(e * e + 450.0f))) + 0.5f;
}

prim::Array* WiFiNetworkCreateArrayFromRecordsWithScaling(const prim::Array* records, int32_t a, int32_t b) {
    auto out = prim::Array::make();
    if (!records) return out.detach();
    for (const auto& item : *records) {
        if (!item || item->typeID() == prim::Null::staticTypeID()) continue;
        auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, item.get()));
        if (!network) continue;
        if (a != b) {
            const auto rssi = network->properties ? network->properties.peek()->getInt("RSSI") : std::nullopt;
            const double s = WiFiGetScaledRSSI(static_cast<int32_t>(rssi.value_or(0)));
            WiFiNetworkSetDoubleProperty(network.get(), "ScaledRSSI", s);
            WiFiNetworkSetDoubleProperty(network.get(), "ScaledRate", 1.0);
            WiFiNetworkSetDoubleProperty(network.get(), "Strength", s);
        }
        out->append(network);
    }
    return out.detach();
}

prim::Array* WiFiCopyRecordsFromNetworks(const prim::Array* networks, int32_t kind) {
    auto out = prim::Array::make();
    if (!networks || (kind != 0 && kind != 1)) return out.detach();
    for (const auto& item : *networks) {
        WiFiNetwork* network = WiFiNetworkFromValue(item.get());
        if (!network) continue;
        prim::Ref<prim::Dictionary> record = prim::Ref<prim::Dictionary>::adopt(
            kind == 0 ? WiFiNetworkCopyRecord(network) : WiFiNetworkCopyFilteredRecord(network));
        if (record) out->append(record);
    }
    return out.detach();
}

prim::Array* WiFiCopyRecordArray(const prim::Array* networks) { return WiFiCopyRecordsFromNetworks(networks, 0); }

prim::Array* WiFiCopyEnabledNetworks(const prim::Array* networks) {
    if (!networks) return nullptr;
    auto out = prim::Array::make();
    for (const auto& item : *networks) {
        WiFiNetwork* network = WiFiNetworkFromValue(item.get());
        if (network && WiFiNetworkIsEnabled(network)) out->append(item);
    }
    if (out->empty()) return nullptr;
    return out.detach();
}
