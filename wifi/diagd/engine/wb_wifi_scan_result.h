// WBWiFiScanResult: one network of a scan.
#pragma once

#include <cstdint>

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBWiFiChannel;

class WBWiFiScanResult final : public WBModelObject {
public:
    explicit WBWiFiScanResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBWiFiScanResult> make();

    prim::Ref<prim::Data> ssid() const { return data("ssid"); }
    void setSsid(prim::Ref<prim::Data> v) { setValue("ssid", std::move(v)); }
    std::optional<std::string> ssidString() const { return text("ssidString"); }
    void setSsidString(std::optional<std::string> v) { setText("ssidString", std::move(v)); }
    std::optional<std::string> bssid() const { return text("bssid"); }
    void setBssid(std::optional<std::string> v) { setText("bssid", std::move(v)); }
    prim::Ref<WBWiFiChannel> channel() const;
    void setChannel(prim::Ref<WBWiFiChannel> v);
    std::optional<int64_t> rssi() const { return integer("rssi"); }
    void setRssi(std::optional<int64_t> v) { setInteger("rssi", v); }
    std::optional<int64_t> noise() const { return integer("noise"); }
    void setNoise(std::optional<int64_t> v) { setInteger("noise", v); }
    std::optional<int64_t> security() const { return integer("security"); }
    void setSecurity(std::optional<int64_t> v) { setInteger("security", v); }
    std::optional<int64_t> phyMode() const { return integer("phyMode"); }
    void setPhyMode(std::optional<int64_t> v) { setInteger("phyMode", v); }
    std::optional<int64_t> beaconInterval() const { return integer("beaconInterval"); }
    void setBeaconInterval(std::optional<int64_t> v) { setInteger("beaconInterval", v); }
    std::optional<std::string> countryCode() const { return text("countryCode"); }
    void setCountryCode(std::optional<std::string> v) { setText("countryCode", std::move(v)); }
    prim::Ref<prim::Dictionary> scanRecord() const { return dictionary("scanRecord"); }
    void setScanRecord(prim::Ref<prim::Dictionary> v) { setValue("scanRecord", std::move(v)); }

    // What the network advertises, read from its scan record (without one,
    // from the `security` and `phyMode` properties).
    // Security types: 0 None, 1 WEP, 2 WPA Personal, 3 WPA/WPA2 Personal,
    // 4 WPA2 Personal, 6 Dynamic WEP, 7 WPA Enterprise, 8 WPA/WPA2
    // Enterprise, 9 WPA2 Enterprise; kWBSecurityUnknown for a security
    // element without a known key management.
    bool supportsSecurity(int64_t security) const;
    int64_t strongestSupportedSecurity() const;
    // PHY-mode bits: 2 802.11a, 4 802.11b, 8 802.11g, 0x10 802.11n,
    // 0x80 802.11ac. The fastest is a single bit, 0 when none is known.
    bool supportsPHYMode(int64_t phyMode) const;
    int64_t fastestSupportedPHYMode() const;
    // One of the maker's base stations (its vendor element); the model
    // text is the element's product id, when it gives one.
    bool isQuaysideBaseStationModelID(std::optional<std::string>* modelID) const;
    // A personal hotspot of one of the maker's devices: the device element
    // without the base-station element.
    bool isPersonalHotspot() const;
    // Advertises Hotspot 2.0.
    bool isPasspoint() const;
    // The Wi-Fi daemon has learned leaky-access-point data for this BSSID.
    bool isLeakyAP() const;
};

using WBWiFiScanResultRef = prim::Ref<WBWiFiScanResult>;

// A security element that names none of the types.
inline constexpr int64_t kWBSecurityUnknown = INT64_MAX;

// Security of a scan or known-network record (the Wi-Fi daemon's keys
// "WEP", "WPA_IE", "RSN_IE" and their authentication selectors).
bool WBScanRecordSupportsSecurity(const prim::Dictionary& record, int64_t security);
int64_t WBScanRecordStrongestSecurity(const prim::Dictionary& record);

} // namespace tessel::brisance
