// WBWiFiPreferredNetwork: one known network.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBWiFiPreferredNetwork final : public WBModelObject {
public:
    explicit WBWiFiPreferredNetwork(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBWiFiPreferredNetwork> make();

    prim::Ref<prim::Data> ssid() const { return data("ssid"); }
    void setSsid(prim::Ref<prim::Data> v) { setValue("ssid", std::move(v)); }
    std::optional<std::string> ssidString() const { return text("ssidString"); }
    void setSsidString(std::optional<std::string> v) { setText("ssidString", std::move(v)); }
    std::optional<int64_t> security() const { return integer("security"); }
    void setSecurity(std::optional<int64_t> v) { setInteger("security", v); }
    bool isHidden() const { return boolean("isHidden"); }
    void setIsHidden(bool v) { setBoolean("isHidden", v); }
    std::optional<double> lastJoined() const { return real("lastJoined"); }
    void setLastJoined(std::optional<double> v) { setReal("lastJoined", v); }
};

using WBWiFiPreferredNetworkRef = prim::Ref<WBWiFiPreferredNetwork>;

} // namespace tessel::brisance
