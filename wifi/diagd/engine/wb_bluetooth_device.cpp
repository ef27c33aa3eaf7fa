#include "wifi/diagd/engine/wb_bluetooth_device.h"

namespace tessel::brisance {

const WBModelClass& WBBluetoothDevice::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBBluetoothDevice>("WBBluetoothDevice", {
        {"name", WBPropertyKind::Text},
        {"address", WBPropertyKind::Text},
        {"isPaired", WBPropertyKind::Boolean},
        {"isCloudPaired", WBPropertyKind::Boolean},
        {"isConnected", WBPropertyKind::Boolean},
    });
    return cls;
}

prim::Ref<WBBluetoothDevice> WBBluetoothDevice::make() { return prim::Ref<WBBluetoothDevice>::adopt(new WBBluetoothDevice(modelClass())); }

} // namespace tessel::brisance
