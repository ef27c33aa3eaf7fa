/*
 * Defines the property table behind a Bluetooth status record and the factory that creates
 * instances from it.
 */
#include "wifi/diagd/engine/wb_bluetooth_status.h"

namespace tessel::brisance {

const WBModelClass& WBBluetoothStatus::modelClass() {
    // Built once on first use and shared by later calls, so instances from make() refer to the
    // same table.
    static const WBModelClass cls = WBMakeModelClass<WBBluetoothStatus>("WBBluetoothStatus", {
        {"address", WBPropertyKind::Text},
        {"powerOn", WBPropertyKind::Boolean},
        {"isDiscoverable", WBPropertyKind::Boolean},
        {"isConnectable", WBPropertyKind::Boolean},
        {"isScanning", WBPropertyKind::Boolean},
        {"devices", WBPropertyKind::Array},
    });
    return cls;
}

prim::Ref<WBBluetoothStatus> WBBluetoothStatus::make() { return prim::Ref<WBBluetoothStatus>::adopt(new WBBluetoothStatus(modelClass())); }

} // namespace tessel::brisance
