// WBWiFiChannel: one channel: its number and flags.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Two independent integers; neither setter checks or changes the other value.
class WBWiFiChannel final : public WBModelObject {
public:
    explicit WBWiFiChannel(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBWiFiChannel> make();

    // The number alone does not name a frequency: Wi-Fi numbers repeat between bands, channel 1
    // being found at both 2.4 GHz and 6 GHz.
    std::optional<int64_t> channel() const { return integer("channel"); }
    void setChannel(std::optional<int64_t> v) { setInteger("channel", v); }
    std::optional<int64_t> flags() const { return integer("flags"); }
    void setFlags(std::optional<int64_t> v) { setInteger("flags", v); }
};

using WBWiFiChannelRef = prim::Ref<WBWiFiChannel>;

} // namespace tessel::brisance
