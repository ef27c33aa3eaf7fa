/*
 * Joins the five parts of a status snapshot into one record. Each part is a model object with its
 * own property table, and the table here refers to those tables, so the snapshot's structure can
 * be followed from the top down. The accessors pass each part through the generic value store
 * under its name and get it back with its concrete type.
 */
#include "wifi/diagd/engine/wb_status.h"

#include "wifi/diagd/engine/wb_bluetooth_status.h"
#include "wifi/diagd/engine/wb_network_status.h"
#include "wifi/diagd/engine/wb_pairlane_status.h"
#include "wifi/diagd/engine/wb_power_status.h"
#include "wifi/diagd/engine/wb_wifi_status.h"

namespace tessel::brisance {

const WBModelClass& WBStatus::modelClass() {
    // The nested classes are given as functions, not as addresses taken on the spot, so listing a
    // part does not by itself build that part's table.
    static const WBModelClass cls = WBMakeModelClass<WBStatus>("WBStatus", {
        {"wifi", WBPropertyKind::Object, [] { return &WBWiFiStatus::modelClass(); }},
        {"pairlane", WBPropertyKind::Object, [] { return &WBPairlaneStatus::modelClass(); }},
        {"network", WBPropertyKind::Object, [] { return &WBNetworkStatus::modelClass(); }},
        {"bluetooth", WBPropertyKind::Object, [] { return &WBBluetoothStatus::modelClass(); }},
        {"power", WBPropertyKind::Object, [] { return &WBPowerStatus::modelClass(); }},
    });
    return cls;
}

prim::Ref<WBStatus> WBStatus::make() { return prim::Ref<WBStatus>::adopt(new WBStatus(modelClass())); }

// The part accessors are defined here, where the includes above make the five types complete. The
// type in object<...>() must be the class named for the same key in the table; a new part needs an
// include, a table entry and both accessors.
prim::Ref<WBWiFiStatus> WBStatus::wifi() const { return object<WBWiFiStatus>("wifi"); }
void WBStatus::setWifi(prim::Ref<WBWiFiStatus> v) { setValue("wifi", std::move(v)); }
prim::Ref<WBPairlaneStatus> WBStatus::pairlane() const { return object<WBPairlaneStatus>("pairlane"); }
void WBStatus::setPairlane(prim::Ref<WBPairlaneStatus> v) { setValue("pairlane", std::move(v)); }
prim::Ref<WBNetworkStatus> WBStatus::network() const { return object<WBNetworkStatus>("network"); }
void WBStatus::setNetwork(prim::Ref<WBNetworkStatus> v) { setValue("network", std::move(v)); }
prim::Ref<WBBluetoothStatus> WBStatus::bluetooth() const { return object<WBBluetoothStatus>("bluetooth"); }
void WBStatus::setBluetooth(prim::Ref<WBBluetoothStatus> v) { setValue("bluetooth", std::move(v)); }
prim::Ref<WBPowerStatus> WBStatus::power() const { return object<WBPowerStatus>("power"); }
void WBStatus::setPower(prim::Ref<WBPowerStatus> v) { setValue("power", std::move(v)); }

} // namespace tessel::brisance
