#include "wifi/diagd/engine/wb_wifi_scan_result.h"

#include "wifi/diagd/engine/wb_wifi_channel.h"

namespace tessel::brisance {

const WBModelClass& WBWiFiScanResult::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBWiFiScanResult>("WBWiFiScanResult", {
        {"ssid", WBPropertyKind::Data},
        {"ssidString", WBPropertyKind::Text},
        {"bssid", WBPropertyKind::Text},
        {"channel", WBPropertyKind::Object, [] { return &WBWiFiChannel::modelClass(); }},
        {"rssi", WBPropertyKind::Integer},
        {"noise", WBPropertyKind::Integer},
        {"security", WBPropertyKind::Integer},
        {"phyMode", WBPropertyKind::Integer},
        {"beaconInterval", WBPropertyKind::Integer},
        {"countryCode", WBPropertyKind::Text},
        {"scanRecord", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBWiFiScanResult> WBWiFiScanResult::make() { return prim::Ref<WBWiFiScanResult>::adopt(new WBWiFiScanResult(modelClass())); }

prim::Ref<WBWiFiChannel> WBWiFiScanResult::channel() const { return object<WBWiFiChannel>("channel"); }
void WBWiFiScanResult::setChannel(prim::Ref<WBWiFiChannel> v) { setValue("channel", std::move(v)); }

} // namespace tessel::brisance
