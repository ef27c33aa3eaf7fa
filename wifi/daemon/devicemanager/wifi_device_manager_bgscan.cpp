// The request that programs the chip's background scan (preferred-network
// offload): one entry per network with the restrictions the chip must honour,
// the channels of the access points listed by BSSID, and the scan cache
// settings. Also refills the two sets the background-scan programming compares
// against to notice a network whose treatment changed.
#include <string>

#include "wifi/client/wifi_preference_keys.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// Link-quality defaults the trigger-disconnect threshold starts from.

bool propertyTrue(const WiFiNetwork* network, const char* key) {
    auto* value = WiFiNetworkGetProperty(network, key);
    if (auto* b = dynamic_cast<const prim::Boolean*>(value)) return b->value();
    auto* n = dynamic_cast<const prim::Number*>(value);
    return n && n->int64Value() != 0;
}

bool captiveBypassed(const WiFiNetwork* network) { return propertyTrue(network, skein::kWiFiCaptiveBypassKey); }

std::string text(const prim::Value* value) {
    if (auto s = dynamic_cast<const prim::String*>(value)) return s->value();
    if (auto n = dynamic_cast<const prim::Number*>(value)) return std::to_string(n->int64Value());
    return "NULL";
}

// The entry for one network; null when its record cannot be copied.
Ref<prim::Dictionary> entryFor(WiFiDeviceManager* dm, WiFiNetwork* network, prim::Array* channels,
                               std::string& log) {
    const char* fn = "CreateBGScanRequest";
    auto entry = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyMutableRecord(network));
    if (!entry) return nullptr;
    entry->set("HIDDEN_NETWORK", static_cast<int64_t>(WiFiNetworkIsDirected(network) ? 1 : 0));
    // A record without any SSID is named "NULL" and brings no channel.
    const bool hasSSID = WiFiNetworkGetProperty(network, "SSID_STR") || WiFiNetworkGetProperty(network, "SSID");
    auto* ssid = hasSSID ? WiFiNetworkGetSSID(network) : nullptr;
    Ref<prim::Value> name = ssid ? Ref<prim::Value>::retain(ssid) : Ref<prim::Value>(prim::str("NULL"));
    if (__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, network)) {
        const int32_t threshold = WiFiLQAMgrTrgDiscPnoRssiThres(dm->lqaManager.get());
        __WiFiDeviceManagerSetAddNetwork(dm->bgScanTrgDiscNetworks.get(), network);
        entry->set("BGSCANRSSITHRES", static_cast<int64_t>(threshold));
        WiFiLoggingPrint(kWiFiLogNotice, "%s LQAMgr enforced RssiThres %d for trgDisc network %@\n", fn, threshold,
                         name.get());
    }
    if (__WiFiDeviceManagerIsBGScanOffloadBarred(dm, network)) {
        __WiFiDeviceManagerSetAddNetwork(dm->bgScanHotspotNetworks.get(), network);
        entry->set("DISALLOW_PNO", true);
        if (captiveBypassed(network) || WiFiNetworkIsHotspot20(network)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s Captive %@ added to BGScan List \n", fn, name.get());
        } else {
            entry->set("HOTSPOT", true);
            WiFiLoggingPrint(kWiFiLogNotice, "%s Hotspot %@ added to BGScan List \n", fn, name.get());
        }
    }
    if (WiFiNetworkHasCommonSSID(network)) {
        entry->set("DISALLOW_PNO", true);
        WiFiLoggingPrint(kWiFiLogNotice, "%s Ambiguous ssid %@ added to BGScan List \n", fn, name.get());
    }
    if (ssid && !ssid->value().empty()) {
        log += "\"" + ssid->value() + "\" ";
    } else if (auto* bssid = ssid ? WiFiNetworkGetProperty(network, "BSSID") : nullptr) {
        // An access point listed by address: the chip must visit its channel.
        if (auto* channel = WiFiNetworkGetProperty(network, "CHANNEL")) {
            auto dict = prim::Dictionary::make();
            dict->set("CHANNEL", Ref<prim::Value>::retain(channel));
            if (auto* flags = WiFiNetworkGetProperty(network, "CHANNEL_FLAGS"))
                dict->set("CHANNEL_FLAGS", Ref<prim::Value>::retain(flags));
            if (!channels->contains(*dict)) channels->append(dict);
        }
        log += "\"" + text(bssid) + " ~";
        if (entry->get("ENTRY_NETWORK")) log += " EN";
        if (entry->get("EXIT_NETWORK")) log += " EX";
        log += "\" ";
    }
    return entry;
}

} // namespace

bool __WiFiDeviceManagerIsBGScanOffloadBarred(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm || !network) return false;
    return __WiFiDeviceManagerIsKnownCaptive(dm, network) || WiFiNetworkIsLikelyHotspot(network);
}

prim::Dictionary* CreateBGScanRequest(WiFiDeviceManager* dm, const prim::Array* networks) {
    if (!dm) return nullptr;
    auto request = prim::Dictionary::make();
    auto channels = prim::Array::make();
    std::string log;
    if (auto* s = dm->bgScanTrgDiscNetworks.get()) s->clear();
    if (auto* s = dm->bgScanHotspotNetworks.get()) s->clear();
    if (networks && !networks->empty()) {
        log += "Preparing background scan request for ";
        auto entries = prim::Array::make();
        for (const auto& item : *networks) {
            // The client's extra entries come as bare records.
            Ref<WiFiNetwork> network = Ref<WiFiNetwork>::retain(dynamic_cast<WiFiNetwork*>(item.get()));
            if (!network && prim::cast<prim::Dictionary>(item))
                network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, item.get()));
            if (!network) continue;
            if (auto entry = entryFor(dm, network.get(), channels.get(), log)) entries->append(entry);
        }
        if (!entries->empty()) request->set("SCAN_SSID_LIST", entries);
    }
    if (dm->bgScanCacheEnabled && dm->bgScanCacheChannels)
        for (const auto& channel : *dm->bgScanCacheChannels)
            if (channel && !channels->contains(*channel)) channels->append(channel);
    if (!channels->empty()) {
        log += "on channels: ";
        for (const auto& channel : *channels) {
            auto dict = prim::cast<prim::Dictionary>(channel);
            log += text(dict ? dict->get("CHANNEL").get() : nullptr) + " ";
        }
    }
    request->set("SCAN_CHANNELS", channels);
    // 1 or 0: the driver's record carries the cache switch as a number.
    request->set("BGSCAN_CACHE", static_cast<int64_t>(dm->bgScanCacheEnabled ? 1 : 0));
    if (dm->bgScanCacheEnabled) {
        request->set("BGSCAN_CACHE_WSB_ROLLOVER", dm->bgScanCacheWsbRollover != 0);
        log += "Background Scan Caching is Enabled";
    } else {
        log += "Background Scan Caching is Disabled";
    }
    dm->programmedBGScanCacheState = dm->bgScanCacheEnabled;
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", log.c_str());
    return request.detach();
}
