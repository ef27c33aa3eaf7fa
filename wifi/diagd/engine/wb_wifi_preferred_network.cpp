#include "wifi/diagd/engine/wb_wifi_preferred_network.h"

namespace tessel::brisance {

const WBModelClass& WBWiFiPreferredNetwork::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBWiFiPreferredNetwork>("WBWiFiPreferredNetwork", {
        {"ssid", WBPropertyKind::Data},
        {"ssidString", WBPropertyKind::Text},
        {"security", WBPropertyKind::Integer},
        {"isHidden", WBPropertyKind::Boolean},
        {"lastJoined", WBPropertyKind::Double},
    });
    return cls;
}

prim::Ref<WBWiFiPreferredNetwork> WBWiFiPreferredNetwork::make() { return prim::Ref<WBWiFiPreferredNetwork>::adopt(new WBWiFiPreferredNetwork(modelClass())); }

} // namespace tessel::brisance
