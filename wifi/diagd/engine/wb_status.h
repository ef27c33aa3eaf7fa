// WBStatus: a status snapshot of its five parts.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Forward declarations keep the parts' headers out of this one; code that uses the members of a
// part includes that part's header itself.
class WBBluetoothStatus;
class WBNetworkStatus;
class WBPairlaneStatus;
class WBPowerStatus;
class WBWiFiStatus;

// The parts are set independently, so a snapshot may be partly filled: check a part for null
// before reading from it.
class WBStatus final : public WBModelObject {
public:
    explicit WBStatus(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBStatus> make();

    prim::Ref<WBWiFiStatus> wifi() const;
    void setWifi(prim::Ref<WBWiFiStatus> v);
    prim::Ref<WBPairlaneStatus> pairlane() const;
    void setPairlane(prim::Ref<WBPairlaneStatus> v);
    prim::Ref<WBNetworkStatus> network() const;
    void setNetwork(prim::Ref<WBNetworkStatus> v);
    prim::Ref<WBBluetoothStatus> bluetooth() const;
    void setBluetooth(prim::Ref<WBBluetoothStatus> v);
    prim::Ref<WBPowerStatus> power() const;
    void setPower(prim::Ref<WBPowerStatus> v);
};

using WBStatusRef = prim::Ref<WBStatus>;

} // namespace tessel::brisance
