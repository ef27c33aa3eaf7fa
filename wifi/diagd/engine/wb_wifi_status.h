// WBWiFiStatus: the Wi-Fi part of a status snapshot.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBWiFiChannel;
class WBWiFiScanResult;

class WBWiFiStatus final : public WBModelObject {
public:
    explicit WBWiFiStatus(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBWiFiStatus> make();

    std::optional<std::string> macAddress() const { return text("macAddress"); }
    void setMacAddress(std::optional<std::string> v) { setText("macAddress", std::move(v)); }
    std::optional<std::string> interfaceName() const { return text("interfaceName"); }
    void setInterfaceName(std::optional<std::string> v) { setText("interfaceName", std::move(v)); }
    bool powerOn() const { return boolean("powerOn"); }
    void setPowerOn(bool v) { setBoolean("powerOn", v); }
    std::optional<int64_t> opMode() const { return integer("opMode"); }
    void setOpMode(std::optional<int64_t> v) { setInteger("opMode", v); }
    prim::Ref<prim::Data> ssid() const { return data("ssid"); }
    void setSsid(prim::Ref<prim::Data> v) { setValue("ssid", std::move(v)); }
    std::optional<std::string> ssidString() const { return text("ssidString"); }
    void setSsidString(std::optional<std::string> v) { setText("ssidString", std::move(v)); }
    std::optional<std::string> bssid() const { return text("bssid"); }
    void setBssid(std::optional<std::string> v) { setText("bssid", std::move(v)); }
    std::optional<int64_t> security() const { return integer("security"); }
    void setSecurity(std::optional<int64_t> v) { setInteger("security", v); }
    std::optional<double> txRate() const { return real("txRate"); }
    void setTxRate(std::optional<double> v) { setReal("txRate", v); }
    std::optional<int64_t> rssi() const { return integer("rssi"); }
    void setRssi(std::optional<int64_t> v) { setInteger("rssi", v); }
    std::optional<int64_t> noise() const { return integer("noise"); }
    void setNoise(std::optional<int64_t> v) { setInteger("noise", v); }
    std::optional<int64_t> phyMode() const { return integer("phyMode"); }
    void setPhyMode(std::optional<int64_t> v) { setInteger("phyMode", v); }
    prim::Ref<WBWiFiChannel> channel() const;
    void setChannel(prim::Ref<WBWiFiChannel> v);
    prim::Ref<prim::Array> linkQualityUpdates() const { return array("linkQualityUpdates"); }
    void setLinkQualityUpdates(prim::Ref<prim::Array> v) { setValue("linkQualityUpdates", std::move(v)); }
    prim::Ref<prim::Array> supportedChannels() const { return array("supportedChannels"); }
    void setSupportedChannels(prim::Ref<prim::Array> v) { setValue("supportedChannels", std::move(v)); }
    std::optional<std::string> countryCode() const { return text("countryCode"); }
    void setCountryCode(std::optional<std::string> v) { setText("countryCode", std::move(v)); }
    std::optional<int64_t> mcsIndex() const { return integer("mcsIndex"); }
    void setMcsIndex(std::optional<int64_t> v) { setInteger("mcsIndex", v); }
    std::optional<int64_t> guardInterval() const { return integer("guardInterval"); }
    void setGuardInterval(std::optional<int64_t> v) { setInteger("guardInterval", v); }
    std::optional<int64_t> numberOfSpacialStreams() const { return integer("numberOfSpacialStreams"); }
    void setNumberOfSpacialStreams(std::optional<int64_t> v) { setInteger("numberOfSpacialStreams", v); }
    prim::Ref<prim::Data> power() const { return data("power"); }
    void setPower(prim::Ref<prim::Data> v) { setValue("power", std::move(v)); }
    prim::Ref<prim::Data> btcMode() const { return data("btcMode"); }
    void setBtcMode(prim::Ref<prim::Data> v) { setValue("btcMode", std::move(v)); }
    std::optional<int64_t> eapolControlMode() const { return integer("eapolControlMode"); }
    void setEapolControlMode(std::optional<int64_t> v) { setInteger("eapolControlMode", v); }
    std::optional<int64_t> eapolSupplicantState() const { return integer("eapolSupplicantState"); }
    void setEapolSupplicantState(std::optional<int64_t> v) { setInteger("eapolSupplicantState", v); }
    std::optional<std::string> networkServiceID() const { return text("networkServiceID"); }
    void setNetworkServiceID(std::optional<std::string> v) { setText("networkServiceID", std::move(v)); }
    std::optional<int64_t> ipv4ConfigMethod() const { return integer("ipv4ConfigMethod"); }
    void setIpv4ConfigMethod(std::optional<int64_t> v) { setInteger("ipv4ConfigMethod", v); }
    std::optional<int64_t> ipv6ConfigMethod() const { return integer("ipv6ConfigMethod"); }
    void setIpv6ConfigMethod(std::optional<int64_t> v) { setInteger("ipv6ConfigMethod", v); }
    prim::Ref<prim::Array> ipv4Addresses() const { return array("ipv4Addresses"); }
    void setIpv4Addresses(prim::Ref<prim::Array> v) { setValue("ipv4Addresses", std::move(v)); }
    prim::Ref<prim::Array> ipv6Addresses() const { return array("ipv6Addresses"); }
    void setIpv6Addresses(prim::Ref<prim::Array> v) { setValue("ipv6Addresses", std::move(v)); }
    prim::Ref<prim::Array> dnsAddresses() const { return array("dnsAddresses"); }
    void setDnsAddresses(prim::Ref<prim::Array> v) { setValue("dnsAddresses", std::move(v)); }
    std::optional<std::string> ipv4RouterAddress() const { return text("ipv4RouterAddress"); }
    void setIpv4RouterAddress(std::optional<std::string> v) { setText("ipv4RouterAddress", std::move(v)); }
    std::optional<std::string> ipv6RouterAddress() const { return text("ipv6RouterAddress"); }
    void setIpv6RouterAddress(std::optional<std::string> v) { setText("ipv6RouterAddress", std::move(v)); }
    prim::Ref<WBWiFiScanResult> lastJoinedScanResult() const;
    void setLastJoinedScanResult(prim::Ref<WBWiFiScanResult> v);
    prim::Ref<prim::Array> cachedScanResults() const { return array("cachedScanResults"); }
    void setCachedScanResults(prim::Ref<prim::Array> v) { setValue("cachedScanResults", std::move(v)); }
};

using WBWiFiStatusRef = prim::Ref<WBWiFiStatus>;

} // namespace tessel::brisance
