// WBPingResult: the outcome of one ping run.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBPingResult final : public WBModelObject {
public:
    explicit WBPingResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPingResult> make();

    std::optional<std::string> address() const { return text("address"); }
    void setAddress(std::optional<std::string> v) { setText("address", std::move(v)); }
    std::optional<int64_t> packetsSent() const { return integer("packetsSent"); }
    void setPacketsSent(std::optional<int64_t> v) { setInteger("packetsSent", v); }
    std::optional<int64_t> packetsReceived() const { return integer("packetsReceived"); }
    void setPacketsReceived(std::optional<int64_t> v) { setInteger("packetsReceived", v); }
    std::optional<double> minRoundTrip() const { return real("minRoundTrip"); }
    void setMinRoundTrip(std::optional<double> v) { setReal("minRoundTrip", v); }
    std::optional<double> avgRoundTrip() const { return real("avgRoundTrip"); }
    void setAvgRoundTrip(std::optional<double> v) { setReal("avgRoundTrip", v); }
    std::optional<double> maxRoundTrip() const { return real("maxRoundTrip"); }
    void setMaxRoundTrip(std::optional<double> v) { setReal("maxRoundTrip", v); }
    prim::Ref<prim::Dictionary> info() const { return dictionary("info"); }
    void setInfo(prim::Ref<prim::Dictionary> v) { setValue("info", std::move(v)); }
};

using WBPingResultRef = prim::Ref<WBPingResult>;

} // namespace tessel::brisance
