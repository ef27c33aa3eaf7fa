#include "wifi/diagd/engine/wb_wifi_scan_result.h"

#include <initializer_list>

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
        {"isIBSS", WBPropertyKind::Boolean},
        {"isCorvexSWAP", WBPropertyKind::Boolean},
    });
    return cls;
}

prim::Ref<WBWiFiScanResult> WBWiFiScanResult::make() { return prim::Ref<WBWiFiScanResult>::adopt(new WBWiFiScanResult(modelClass())); }

prim::Ref<WBWiFiChannel> WBWiFiScanResult::channel() const { return object<WBWiFiChannel>("channel"); }
void WBWiFiScanResult::setChannel(prim::Ref<WBWiFiChannel> v) { setValue("channel", std::move(v)); }

namespace {

// Whether the element `element` of the record lists one of `selectors`
// among its authentication selectors `key`.
bool listsSelector(const prim::Dictionary& record, const char* element, const char* key,
                   std::initializer_list<int64_t> selectors) {
    auto ie = record.getDict(element);
    auto list = ie ? ie->getArray(key) : nullptr;
    if (!list) return false;
    for (const auto& item : *list) {
        auto number = prim::cast<prim::Number>(item);
        auto value = number ? number->exactInt64() : std::nullopt;
        if (!value) continue;
        for (int64_t s : selectors)
            if (*value == s) return true;
    }
    return false;
}

// The key management a record advertises. 802.1X selectors: RSN 1, 3, 5
// (plain, fast transition, SHA-256) and 11, 12, 13 (suite B), WPA 1;
// pre-shared key or password: RSN 2, 4, 6 and 8, 9 (SAE), WPA 2.
struct RecordSecurity {
    bool wep = false;
    bool wpaPSK = false, rsnPSK = false;
    bool wpaEAP = false, rsnEAP = false;
    bool elements = false; // a WPA or RSN element is there at all
};

RecordSecurity securityOf(const prim::Dictionary& record) {
    RecordSecurity s;
    s.elements = record.getDict("WPA_IE") || record.getDict("RSN_IE");
    s.wep = !s.elements && record.getBool("WEP").value_or(false);
    s.wpaPSK = listsSelector(record, "WPA_IE", "IE_KEY_WPA_AUTHSELS", {2});
    s.wpaEAP = listsSelector(record, "WPA_IE", "IE_KEY_WPA_AUTHSELS", {1});
    s.rsnPSK = listsSelector(record, "RSN_IE", "IE_KEY_RSN_AUTHSELS", {2, 4, 6, 8, 9});
    s.rsnEAP = listsSelector(record, "RSN_IE", "IE_KEY_RSN_AUTHSELS", {1, 3, 5, 11, 12, 13});
    return s;
}

constexpr int64_t kPHYModes[] = {0x80, 0x10, 0x8, 0x2, 0x4}; // fastest first

} // namespace

bool WBScanRecordSupportsSecurity(const prim::Dictionary& record, int64_t security) {
    const RecordSecurity s = securityOf(record);
    switch (security) {
    case 0: return !s.wep && !s.elements;
    case 1:
    case 6: return s.wep; // beacons do not tell static from dynamic keys
    case 2: return s.wpaPSK;
    case 3: return s.wpaPSK || s.rsnPSK;
    case 4: return s.rsnPSK;
    case 7: return s.wpaEAP;
    case 8: return s.wpaEAP || s.rsnEAP;
    case 9: return s.rsnEAP;
    default: return false;
    }
}

int64_t WBScanRecordStrongestSecurity(const prim::Dictionary& record) {
    const RecordSecurity s = securityOf(record);
    if (s.rsnEAP) return s.wpaEAP ? 8 : 9;
    if (s.wpaEAP) return 7;
    if (s.rsnPSK) return s.wpaPSK ? 3 : 4;
    if (s.wpaPSK) return 2;
    if (s.wep) return record.get("EnterpriseProfile") ? 6 : 1;
    // A security element that lists no key management known here is
    // neither open nor one of the types.
    return s.elements ? kWBSecurityUnknown : 0;
}

bool WBWiFiScanResult::supportsSecurity(int64_t security) const {
    if (auto record = scanRecord()) return WBScanRecordSupportsSecurity(*record, security);
    return this->security() == security;
}

int64_t WBWiFiScanResult::strongestSupportedSecurity() const {
    if (auto record = scanRecord()) return WBScanRecordStrongestSecurity(*record);
    return security().value_or(0);
}

bool WBWiFiScanResult::supportsPHYMode(int64_t mode) const {
    auto record = scanRecord();
    auto modes = record ? record->getInt("PHY_MODE") : phyMode();
    return (modes.value_or(0) & mode) != 0;
}

int64_t WBWiFiScanResult::fastestSupportedPHYMode() const {
    for (int64_t mode : kPHYModes)
        if (supportsPHYMode(mode)) return mode;
    return 0;
}

bool WBWiFiScanResult::isQuaysideBaseStationModelID(std::optional<std::string>* modelID) const {
    if (modelID) modelID->reset();
    auto record = scanRecord();
    auto element = record ? record->getDict("CORVEX_IE") : nullptr;
    if (!element) return false;
    if (auto product = element->getInt("CORVEX_IE_PRODUCT_ID"); product && modelID) *modelID = std::to_string(*product);
    return true;
}

bool WBWiFiScanResult::isPersonalHotspot() const {
    auto record = scanRecord();
    return record && record->getDict("CORVEX_DEVICE_IE") && !record->getDict("CORVEX_IE");
}

bool WBWiFiScanResult::isPasspoint() const {
    auto record = scanRecord();
    return record && record->get("HOTSPOT20_IE");
}

bool WBWiFiScanResult::isLeakyAP() const {
    auto record = scanRecord();
    if (!record) return false;
    auto learned = [](const prim::Dictionary& d) {
        auto data = d.getData("LEAKY_AP_LEARNED_DATA");
        return data && data->size() != 0;
    };
    if (learned(*record)) return true;
    // Known networks keep the learned data per access point.
    auto bss = record->getArray("networkKnownBSSListKey");
    auto own = bssid();
    if (!bss || !own) return false;
    for (const auto& item : *bss) {
        auto entry = prim::cast<prim::Dictionary>(item);
        if (entry && entry->getString("BSSID") == own && learned(*entry)) return true;
    }
    return false;
}

} // namespace tessel::brisance
