#include "wifi/diagd/engine/wb_wifi_link_quality_update.h"

namespace tessel::brisance {

const WBModelClass& WBWiFiLinkQualityUpdate::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBWiFiLinkQualityUpdate>("WBWiFiLinkQualityUpdate", {
        {"cca", WBPropertyKind::Double},
        {"rssi", WBPropertyKind::Integer},
        {"noise", WBPropertyKind::Integer},
        {"txRate", WBPropertyKind::Double},
        {"timestamp", WBPropertyKind::Double},
    });
    return cls;
}

prim::Ref<WBWiFiLinkQualityUpdate> WBWiFiLinkQualityUpdate::make() { return prim::Ref<WBWiFiLinkQualityUpdate>::adopt(new WBWiFiLinkQualityUpdate(modelClass())); }

} // namespace tessel::brisance
