#include "wifi/diagd/tools/wb_syslogs_texts.h"

#include <ctime>
#include <filesystem>

#include "wifi/diagd/tools/wb_description_texts.h"
#include "wifi/diagd/tools/wb_text_format.h"

namespace tessel::brisance {

namespace {

using prim::Ref;
using prim::Value;

// An object in a text place: its description, "(null)" when missing.
std::string objectText(const Ref<Value>& value) { return value ? value->description() : "(null)"; }
std::string objectText(const std::optional<std::string>& value) { return value ? *value : "(null)"; }

// The first element of an array, as text.
std::string firstText(const Ref<prim::Array>& array) {
    return objectText(array && array->size() > 0 ? array->items().front() : nullptr);
}

// Numbers of an event's info; 0 when missing or of another kind.
struct Info {
    Ref<prim::Dictionary> d;
    Ref<Value> get(const char* key) const { return d ? d->get(key) : nullptr; }
    std::string text(const char* key) const { return objectText(get(key)); }
    double real(const char* key) const {
        auto n = prim::cast<prim::Number>(get(key));
        return n ? n->doubleValue() : 0;
    }
    int64_t integer(const char* key) const {
        auto n = prim::cast<prim::Number>(get(key));
        return n ? n->int64Value() : 0;
    }
    uint32_t unsignedInt(const char* key) const {
        auto n = prim::cast<prim::Number>(get(key));
        return n ? uint32_t(n->uint64Value()) : 0;
    }
    bool flag(const char* key) const {
        const auto v = get(key);
        if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
        if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue() != 0;
        return false;
    }
};

std::string networkStatusText(const Info& info) {
    auto status = prim::cast<WBNetworkStatus>(info.get("NetworkStatus"));
    const int64_t flags = status ? status->isCorvexReachable().value_or(0) : 0;
    const bool reachable = (flags & 2) != 0 && (flags & 4) == 0;
    auto field = [&](std::optional<std::string> (WBNetworkStatus::*get)() const) {
        return status ? objectText(((*status).*get)()) : objectText(std::nullopt);
    };
    auto first = [&](Ref<prim::Array> (WBNetworkStatus::*get)() const) {
        return status ? firstText(((*status).*get)()) : objectText(std::nullopt);
    };
    return WBTextFormat("Network Status: ipv4[if=%s ip=%s router=%s] ipv6[if=%s ip=%s router=%s] dns=%s reach=%s",
                        field(&WBNetworkStatus::primaryIPv4InterfaceName).c_str(),
                        first(&WBNetworkStatus::primaryIPv4Addresses).c_str(),
                        field(&WBNetworkStatus::primaryIPv4Router).c_str(),
                        field(&WBNetworkStatus::primaryIPv6InterfaceName).c_str(),
                        first(&WBNetworkStatus::primaryIPv6Addresses).c_str(),
                        field(&WBNetworkStatus::primaryIPv6Router).c_str(),
                        first(&WBNetworkStatus::primaryDNSAddresses).c_str(), reachable ? "yes" : "no");
}

std::string powerSourceText(const char* title, const Info& info) {
    return WBTextFormat("%s: ps=%s est=%.3fs lvl=%.1f%% warn=%s", title,
                        WBDescriptionForPowerSourceType(info.integer("PowerSourceType")).c_str(),
                        info.real("BatteryEstimatedTime"), info.real("BatteryLevel"),
                        WBDescriptionForBatteryWarningLevel(info.unsignedInt("BatteryWarningLevel")).c_str());
}

// The link-quality sample: the model object, or the dictionary the Wi-Fi
// interface records ("RSSI", "TXRATE", "CCA").
std::string linkQualityText(const Info& info) {
    int64_t rssi = 0, txRate = 0;
    float cca = 0;
    const auto value = info.get("WiFiLinkQualityUpdate");
    if (auto update = prim::cast<WBWiFiLinkQualityUpdate>(value)) {
        rssi = update->rssi().value_or(0);
        txRate = int64_t(update->txRate().value_or(0));
        cca = float(update->cca().value_or(0));
    } else if (auto d = prim::cast<prim::Dictionary>(value)) {
        const Info sample{d};
        rssi = sample.integer("RSSI");
        txRate = int64_t(sample.real("TXRATE"));
        cca = float(sample.real("CCA"));
    }
    return WBTextFormat("Wi-Fi Link Quality: if=%s rssi=%lddBm txrate=%ldMbps cca=%.1f%%", info.text("InterfaceName").c_str(),
                        long(rssi), long(txRate), double(cca));
}

// The channel: the model object, or the dictionary the Wi-Fi interface
// records ("CHANNEL", "CHANNEL_FLAGS").
std::string channelText(const Info& info) {
    const auto value = info.get("WiFiChannel");
    auto channel = prim::cast<WBWiFiChannel>(value);
    if (auto d = prim::cast<prim::Dictionary>(value)) {
        channel = WBWiFiChannel::make();
        channel->setChannel(d->getInt("CHANNEL"));
        channel->setFlags(d->getInt("CHANNEL_FLAGS"));
    }
    return WBTextFormat("Wi-Fi Channel Switch: if=%s ch=%s", info.text("InterfaceName").c_str(),
                        objectText(WBDescriptionForChannel(channel.get())).c_str());
}

std::string pingText(const Info& info) {
    auto ping = prim::cast<WBPingResult>(info.get("PingResult"));
    auto text = [&](std::optional<std::string> (WBPingResult::*get)() const) {
        return objectText(ping ? ((*ping).*get)() : std::nullopt);
    };
    auto real = [&](std::optional<double> (WBPingResult::*get)() const) {
        return ping ? ((*ping).*get)().value_or(0) : 0.0;
    };
    return WBTextFormat("Ping: if=%s addr=%s min=%.2fms max=%.2fms loss=%.2f%%",
                        text(&WBPingResult::interfaceName).c_str(), text(&WBPingResult::address).c_str(),
                        real(&WBPingResult::min), real(&WBPingResult::max), real(&WBPingResult::packetLoss));
}

// "<title>: if=<interface>", the form of most Wi-Fi events.
std::string interfaceText(const char* title, const Info& info) {
    return WBTextFormat("%s: if=%s", title, info.text("InterfaceName").c_str());
}

} // namespace

std::optional<std::string> WBEventHistoryText(const WBEvent& event) {
    const Info info{event.info()};
    const auto ifName = [&] { return info.text("InterfaceName"); };
    switch (event.eventID().value_or(0)) {
    case 4: return networkStatusText(info);
    case 12: return std::string("BT Paging Start");
    case 13: return std::string("BT Paging End");
    case 14:
        return WBTextFormat("EAP8021X: %s if=%s mode=%s supp=%s status=%u",
                            WBDescriptionForEAPOLControlState(int32_t(info.unsignedInt("EAPControlState"))).c_str(),
                            ifName().c_str(),
                            WBDescriptionForEAPOLControlMode(int32_t(info.unsignedInt("EAPControlMode"))).c_str(),
                            WBDescriptionForSupplicantState(int32_t(info.unsignedInt("EAPSupplicantState"))).c_str(),
                            info.unsignedInt("EAPClientStatus"));
    case 15: return powerSourceText("Power Source", info);
    case 16:
        return WBTextFormat("Power State: %s",
                            objectText(WBDescriptionForPowerCapabilities(info.unsignedInt("SystemPowerStateCaps"))).c_str());
    case 17: return powerSourceText("Low Battery", info);
    case 18:
        return WBTextFormat("Wi-Fi Power: if=%s state=%s", ifName().c_str(), info.flag("WiFiPowerOn") ? "ON" : "OFF");
    case 19: return WBTextFormat("Wi-Fi SSID: if=%s ssid=%s", ifName().c_str(), info.text("WiFiSSIDString").c_str());
    case 20: return WBTextFormat("Wi-Fi BSSID: if=%s bssid=%s", ifName().c_str(), info.text("WiFiBSSID").c_str());
    case 21: return interfaceText("Wi-Fi RSN Handshake", info);
    case 22:
        return WBTextFormat("Wi-Fi Link: if=%s link=%s reason=%ld subreason=%ld involuntary=%d", ifName().c_str(),
                            info.flag("WiFiLinkUp") ? "UP" : "DOWN", long(info.integer("WiFiLinkChangeReason")),
                            long(info.integer("WiFiLinkChangeSubreason")),
                            info.flag("WiFiLinkChangeInvoluntary") ? 1 : 0);
    case 23:
        return WBTextFormat("Wi-Fi Mode: if=%s mode=%s", ifName().c_str(),
                            WBDescriptionForInterfaceOpMode(info.unsignedInt("WiFiMode")).c_str());
    case 24:
        return WBTextFormat("Wi-Fi Country Code: if=%s cc=%s", ifName().c_str(), info.text("WiFiCountryCode").c_str());
    case 25: return linkQualityText(info);
    case 26: return interfaceText("Wi-Fi Deauth", info);
    case 27: return interfaceText("Wi-Fi Reset", info);
    case 28: return interfaceText("Wi-Fi Availabe", info);
    case 29: return channelText(info);
    case 30: return interfaceText("Wi-Fi Roam Start", info);
    case 31: return interfaceText("Wi-Fi Roam End", info);
    case 32: return interfaceText("Pairlane RTM Start", info);
    case 33: return interfaceText("Pairlane RTM End", info);
    case 34: return pingText(info);
    case 35:
        return WBTextFormat("Wi-Fi Drop: if=%s reason=%s", ifName().c_str(),
                            WBDescriptionForWiFiDropReason(info.integer("WiFiDropReason")).c_str());
    default: return std::nullopt;
    }
}

std::string WBEventHistoryReport(const std::vector<WBEventRef>& events,
                                 const std::function<std::string(double)>& timeText) {
    std::string report;
    for (const auto& event : events) {
        if (!event) continue;
        auto text = WBEventHistoryText(*event);
        if (!text) continue;
        report += timeText(event->timestamp().value_or(0));
        report += ' ';
        report += *text;
        report += '\n';
    }
    return report;
}

std::optional<std::string_view> WBCrashReportBody(std::string_view report) {
    const size_t lineFeed = report.find('\n');
    if (lineFeed == std::string_view::npos) return std::nullopt;
    return report.substr(lineFeed + 1);
}

std::string WBCrashReportName(const std::string& name) {
    return std::filesystem::path(name).replace_extension("crash").string();
}

std::string WBLogArchiveStartDate(double secondsSince1970) {
    const std::time_t t = std::time_t(secondsSince1970 - kWBSecondsPerDay);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

} // namespace tessel::brisance
