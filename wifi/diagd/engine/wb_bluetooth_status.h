// WBBluetoothStatus: the Bluetooth part of a status snapshot.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// A typed face over named values kept by the base class. The strings passed below must match the
// table in modelClass() exactly, because the compiler does not compare them.
class WBBluetoothStatus final : public WBModelObject {
public:
    explicit WBBluetoothStatus(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBBluetoothStatus> make();

    // Optional, so a status without an address can be told apart from one whose address is an
    // empty text. The flags below return plain bool and cannot make that distinction.
    std::optional<std::string> address() const { return text("address"); }
    void setAddress(std::optional<std::string> v) { setText("address", std::move(v)); }
    bool powerOn() const { return boolean("powerOn"); }
    void setPowerOn(bool v) { setBoolean("powerOn", v); }
    bool isDiscoverable() const { return boolean("isDiscoverable"); }
    void setIsDiscoverable(bool v) { setBoolean("isDiscoverable", v); }
    bool isConnectable() const { return boolean("isConnectable"); }
    void setIsConnectable(bool v) { setBoolean("isConnectable", v); }
    bool isScanning() const { return boolean("isScanning"); }
    void setIsScanning(bool v) { setBoolean("isScanning", v); }
    prim::Ref<prim::Array> devices() const { return array("devices"); }
    // Stored through the general setter, and neither the signature nor this method checks what the
    // array holds.
    void setDevices(prim::Ref<prim::Array> v) { setValue("devices", std::move(v)); }
};

using WBBluetoothStatusRef = prim::Ref<WBBluetoothStatus>;

} // namespace tessel::brisance
