// WBBluetoothDevice: one Bluetooth device.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Adds no fields of its own: the accessors reach values through the base class by property name,
// so a misspelled name still compiles. Some table entries, such as rssi and afhMap, have no typed
// accessor here.
class WBBluetoothDevice final : public WBModelObject {
public:
    explicit WBBluetoothDevice(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    // Goes through modelClass(), so asking for the type can be what first builds the table.
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBBluetoothDevice> make();

    std::optional<std::string> name() const { return text("name"); }
    void setName(std::optional<std::string> v) { setText("name", std::move(v)); }
    std::optional<std::string> address() const { return text("address"); }
    void setAddress(std::optional<std::string> v) { setText("address", std::move(v)); }
    // A plain bool has no third state, so this getter cannot report "not set" the way name() can.
    bool isPaired() const { return boolean("isPaired"); }
    void setIsPaired(bool v) { setBoolean("isPaired", v); }
    bool isCloudPaired() const { return boolean("isCloudPaired"); }
    void setIsCloudPaired(bool v) { setBoolean("isCloudPaired", v); }
    bool isConnected() const { return boolean("isConnected"); }
    void setIsConnected(bool v) { setBoolean("isConnected", v); }
};

using WBBluetoothDeviceRef = prim::Ref<WBBluetoothDevice>;

} // namespace tessel::brisance
