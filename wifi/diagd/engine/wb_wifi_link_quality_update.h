// WBWiFiLinkQualityUpdate: one link-quality sample.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBWiFiLinkQualityUpdate final : public WBModelObject {
public:
    explicit WBWiFiLinkQualityUpdate(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBWiFiLinkQualityUpdate> make();

    std::optional<double> cca() const { return real("cca"); }
    void setCca(std::optional<double> v) { setReal("cca", v); }
    std::optional<int64_t> rssi() const { return integer("rssi"); }
    void setRssi(std::optional<int64_t> v) { setInteger("rssi", v); }
    std::optional<int64_t> noise() const { return integer("noise"); }
    void setNoise(std::optional<int64_t> v) { setInteger("noise", v); }
    std::optional<double> txRate() const { return real("txRate"); }
    void setTxRate(std::optional<double> v) { setReal("txRate", v); }
    std::optional<double> timestamp() const { return real("timestamp"); }
    void setTimestamp(std::optional<double> v) { setReal("timestamp", v); }
};

using WBWiFiLinkQualityUpdateRef = prim::Ref<WBWiFiLinkQualityUpdate>;

} // namespace tessel::brisance
