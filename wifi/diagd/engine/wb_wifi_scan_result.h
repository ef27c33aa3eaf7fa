// WBWiFiScanResult: one network of a scan.
#pragma once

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
};

using WBWiFiScanResultRef = prim::Ref<WBWiFiScanResult>;

} // namespace tessel::brisance
