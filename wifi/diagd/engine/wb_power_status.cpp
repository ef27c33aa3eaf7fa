/*
 * Supplies the shared property table of the power record and the factory that ties new records to
 * it.
 */
#include "wifi/diagd/engine/wb_power_status.h"

namespace tessel::brisance {

const WBModelClass& WBPowerStatus::modelClass() {
    // Only the battery level is Double; the other entries are whole numbers and use the integer
    // accessors.
    static const WBModelClass cls = WBMakeModelClass<WBPowerStatus>("WBPowerStatus", {
        {"powerSourceType", WBPropertyKind::Integer},
        {"batteryWarningLevel", WBPropertyKind::Integer},
        {"internalBatteryLevel", WBPropertyKind::Double},
        {"powerStateCaps", WBPropertyKind::Integer},
    });
    return cls;
}

prim::Ref<WBPowerStatus> WBPowerStatus::make() { return prim::Ref<WBPowerStatus>::adopt(new WBPowerStatus(modelClass())); }

} // namespace tessel::brisance
