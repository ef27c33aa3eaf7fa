/*
 * Supplies the table that ties each property name of a Bluetooth device record to a value kind,
 * and the factory that builds an instance bound to that table.
 */
#include "wifi/diagd/engine/wb_bluetooth_device.h"

namespace tessel::brisance {

const WBModelClass& WBBluetoothDevice::modelClass() {
    // A function-local static is built on the first call, and C++ guards that step when several
    // threads arrive together. The returned reference then stays valid until static destruction.
    // Names are plain strings, so renaming one here also means changing the accessor that passes
    // it.
    static const WBModelClass cls = WBMakeModelClass<WBBluetoothDevice>("WBBluetoothDevice", {
        {"name", WBPropertyKind::Text},
        {"address", WBPropertyKind::Text},
        {"isPaired", WBPropertyKind::Boolean},
        {"isCloudPaired", WBPropertyKind::Boolean},
        {"isConnected", WBPropertyKind::Boolean},
        // What a connected device reports of its link.
        {"majorClass", WBPropertyKind::Integer},
        {"minorClass", WBPropertyKind::Integer},
        {"rssi", WBPropertyKind::Integer},
        {"manufacturer", WBPropertyKind::Integer},
        {"lmpVersion", WBPropertyKind::Integer},
        {"lmpSubversion", WBPropertyKind::Integer},
        {"role", WBPropertyKind::Integer},
        {"connectionMode", WBPropertyKind::Integer},
        {"connectionModeInterval", WBPropertyKind::Integer},
        {"afhMap", WBPropertyKind::Text},
        {"isLowEnergy", WBPropertyKind::Boolean},
        {"isCorvexDevice", WBPropertyKind::Boolean},
    });
    return cls;
}

prim::Ref<WBBluetoothDevice> WBBluetoothDevice::make() { return prim::Ref<WBBluetoothDevice>::adopt(new WBBluetoothDevice(modelClass())); }

} // namespace tessel::brisance
