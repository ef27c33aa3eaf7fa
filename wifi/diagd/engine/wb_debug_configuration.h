// WBDebugConfiguration: debug logging per area.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Keeps its values in the base class under the names listed in modelClass(), with one integer for
// each area rather than a simple on/off flag.
class WBDebugConfiguration final : public WBModelObject {
public:
    explicit WBDebugConfiguration(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBDebugConfiguration> make();

    // None means that no value is given for the area, which is different from an explicit 0.
    // Callers should test the optional before reading it.
    std::optional<int64_t> wifi() const { return integer("wifi"); }
    void setWifi(std::optional<int64_t> v) { setInteger("wifi", v); }
    std::optional<int64_t> eapol() const { return integer("eapol"); }
    void setEapol(std::optional<int64_t> v) { setInteger("eapol", v); }
    std::optional<int64_t> bluetooth() const { return integer("bluetooth"); }
    void setBluetooth(std::optional<int64_t> v) { setInteger("bluetooth", v); }
};

using WBDebugConfigurationRef = prim::Ref<WBDebugConfiguration>;

} // namespace tessel::brisance
