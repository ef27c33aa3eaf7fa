// WBPowerStatus: the power part of a status snapshot.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Each value is optional and set on its own, so a reader has to treat an empty one as unknown
// rather than as zero.
class WBPowerStatus final : public WBModelObject {
public:
    explicit WBPowerStatus(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    // Goes through modelClass(), so the type stays the one held by the table that make() uses.
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPowerStatus> make();

    // Kept as a plain integer: no enumeration is applied and no range is checked here, so an
    // unfamiliar value reaches the reader unchanged.
    std::optional<int64_t> powerSourceType() const { return integer("powerSourceType"); }
    void setPowerSourceType(std::optional<int64_t> v) { setInteger("powerSourceType", v); }
    std::optional<int64_t> batteryWarningLevel() const { return integer("batteryWarningLevel"); }
    void setBatteryWarningLevel(std::optional<int64_t> v) { setInteger("batteryWarningLevel", v); }
    // A real number, so a fractional level is kept.
    std::optional<double> internalBatteryLevel() const { return real("internalBatteryLevel"); }
    void setInternalBatteryLevel(std::optional<double> v) { setReal("internalBatteryLevel", v); }
    std::optional<int64_t> powerStateCaps() const { return integer("powerStateCaps"); }
    void setPowerStateCaps(std::optional<int64_t> v) { setInteger("powerStateCaps", v); }
};

using WBPowerStatusRef = prim::Ref<WBPowerStatus>;

} // namespace tessel::brisance
