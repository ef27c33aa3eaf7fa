// WBWiFiPreferredNetwork: one known network.
#pragma once

#include <functional>

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBWiFiPreferredNetwork final : public WBModelObject {
public:
    explicit WBWiFiPreferredNetwork(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBWiFiPreferredNetwork> make();

    // The device's known networks, from the provider the daemon installs
    // over the Wi-Fi client; none without one or when it cannot read them.
    static prim::Ref<prim::Array> preferredNetworksList();
    static void setPreferredNetworksListProvider(std::function<prim::Ref<prim::Array>()> provider);

    prim::Ref<prim::Data> ssid() const { return data("ssid"); }
    void setSsid(prim::Ref<prim::Data> v) { setValue("ssid", std::move(v)); }
    std::optional<std::string> ssidString() const { return text("ssidString"); }
    void setSsidString(std::optional<std::string> v) { setText("ssidString", std::move(v)); }
    std::optional<int64_t> security() const { return integer("security"); }
    void setSecurity(std::optional<int64_t> v) { setInteger("security", v); }
    bool isHidden() const { return boolean("isHidden"); }
    void setIsHidden(bool v) { setBoolean("isHidden", v); }
    bool isCaptive() const { return boolean("isCaptive"); }
    void setIsCaptive(bool v) { setBoolean("isCaptive", v); }
    std::optional<double> lastJoined() const { return real("lastJoined"); }
    void setLastJoined(std::optional<double> v) { setReal("lastJoined", v); }
};

using WBWiFiPreferredNetworkRef = prim::Ref<WBWiFiPreferredNetwork>;

// A known network of the model from the Wi-Fi daemon's known-network
// record ("SSID", "SSID_STR", "HIDDEN_NETWORK", "CaptiveNetwork" and the
// security elements); null for no record.
WBWiFiPreferredNetworkRef WBWiFiPreferredNetworkWithRecord(const prim::Ref<prim::Dictionary>& record);
// The known networks of a list that holds model objects or records (each
// record converted); null for no list.
prim::Ref<prim::Array> WBWiFiPreferredNetworksOfList(const prim::Ref<prim::Array>& list);

} // namespace tessel::brisance
