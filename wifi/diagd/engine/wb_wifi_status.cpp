#include "wifi/diagd/engine/wb_wifi_status.h"

#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"

namespace tessel::brisance {

const WBModelClass& WBWiFiStatus::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBWiFiStatus>("WBWiFiStatus", {
        {"macAddress", WBPropertyKind::Text},
        {"interfaceName", WBPropertyKind::Text},
        {"powerOn", WBPropertyKind::Boolean},
        {"opMode", WBPropertyKind::Integer},
        {"ssid", WBPropertyKind::Data},
        {"ssidString", WBPropertyKind::Text},
        {"bssid", WBPropertyKind::Text},
        {"security", WBPropertyKind::Integer},
        {"txRate", WBPropertyKind::Double},
        {"rssi", WBPropertyKind::Integer},
        {"noise", WBPropertyKind::Integer},
        {"phyMode", WBPropertyKind::Integer},
        {"channel", WBPropertyKind::Object, [] { return &WBWiFiChannel::modelClass(); }},
        {"linkQualityUpdates", WBPropertyKind::Array},
        {"supportedChannels", WBPropertyKind::Array},
        {"countryCode", WBPropertyKind::Text},
        {"mcsIndex", WBPropertyKind::Integer},
        {"guardInterval", WBPropertyKind::Integer},
        {"numberOfSpacialStreams", WBPropertyKind::Integer},
        {"power", WBPropertyKind::Data},
        {"btcMode", WBPropertyKind::Data},
        // Driver byte blocks the status report prints (32-bit little-endian words).
        {"chainAck", WBPropertyKind::Data},
        {"desense", WBPropertyKind::Data},
        {"desenseLevel", WBPropertyKind::Data},
        {"txChainPower", WBPropertyKind::Data},
        {"btcConfig", WBPropertyKind::Data},
        {"btcProfiles2GHz", WBPropertyKind::Data},
        {"btcProfiles5GHz", WBPropertyKind::Data},
        {"eapolControlMode", WBPropertyKind::Integer},
        {"eapolSupplicantState", WBPropertyKind::Integer},
        {"networkServiceID", WBPropertyKind::Text},
        {"ipv4ConfigMethod", WBPropertyKind::Integer},
        {"ipv6ConfigMethod", WBPropertyKind::Integer},
        {"ipv4Addresses", WBPropertyKind::Array},
        {"ipv6Addresses", WBPropertyKind::Array},
        {"dnsAddresses", WBPropertyKind::Array},
        {"ipv4RouterAddress", WBPropertyKind::Text},
        {"ipv6RouterAddress", WBPropertyKind::Text},
        {"lastJoinedScanResult", WBPropertyKind::Object, [] { return &WBWiFiScanResult::modelClass(); }},
        {"cachedScanResults", WBPropertyKind::Array},
    });
    return cls;
}

prim::Ref<WBWiFiStatus> WBWiFiStatus::make() { return prim::Ref<WBWiFiStatus>::adopt(new WBWiFiStatus(modelClass())); }

prim::Ref<WBWiFiChannel> WBWiFiStatus::channel() const { return object<WBWiFiChannel>("channel"); }
void WBWiFiStatus::setChannel(prim::Ref<WBWiFiChannel> v) { setValue("channel", std::move(v)); }
prim::Ref<WBWiFiScanResult> WBWiFiStatus::lastJoinedScanResult() const { return object<WBWiFiScanResult>("lastJoinedScanResult"); }
void WBWiFiStatus::setLastJoinedScanResult(prim::Ref<WBWiFiScanResult> v) { setValue("lastJoinedScanResult", std::move(v)); }

} // namespace tessel::brisance
