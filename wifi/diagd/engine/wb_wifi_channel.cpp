/*
 * Defines the two-entry property table of a channel record, built on first use, and the factory
 * for records that use it.
 */
#include "wifi/diagd/engine/wb_wifi_channel.h"

namespace tessel::brisance {

const WBModelClass& WBWiFiChannel::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBWiFiChannel>("WBWiFiChannel", {
        {"channel", WBPropertyKind::Integer},
        {"flags", WBPropertyKind::Integer},
    });
    return cls;
}

prim::Ref<WBWiFiChannel> WBWiFiChannel::make() { return prim::Ref<WBWiFiChannel>::adopt(new WBWiFiChannel(modelClass())); }

} // namespace tessel::brisance
