// A lookup of one list of known networks by SSID for the steps that look
// up every scan result or candidate in it: the member at
// WiFiNetworkGetIndexInArray (the first whose "SSID_STR" equals the
// network's), without walking the list each time. Valid while the list is
// unchanged, so it lives only for the step that builds it.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"

// An SSID value as text, when it is one (String is final: its type tag
// answers what a dynamic_cast would, without the cast's cost per lookup).
inline const tessel::prim::String* ssidText(const tessel::prim::Value* ssid) {
    return ssid && ssid->typeID() == tessel::prim::String::staticTypeID()
               ? static_cast<const tessel::prim::String*>(ssid)
               : nullptr;
}

class WiFiAutoJoinKnownIndex {
public:
    explicit WiFiAutoJoinKnownIndex(const tessel::prim::Array* known) : known_(known) {
        if (known) bySSID_.reserve(known->size());
        for (size_t i = 0; known && i < known->size(); ++i) {
            auto* member = WiFiNetworkFromValue(known->at(i).get());
            auto* ssid = member ? WiFiNetworkGetProperty(member, "SSID_STR") : nullptr;
            if (auto* text = ssidText(ssid))
                bySSID_.emplace(text->value(), member); // the first one stays
            else if (!ssid && member && !withoutSSID_)
                withoutSSID_ = member;
        }
    }
    WiFiNetwork* find(const WiFiNetwork* network) const {
        if (!network || !known_) return nullptr;
        auto* ssid = WiFiNetworkGetProperty(network, "SSID_STR");
        if (!ssid) return withoutSSID_;
        auto* text = ssidText(ssid);
        if (!text) {
            const long at = WiFiNetworkGetIndexInArray(known_, network);
            return at < 0 ? nullptr : WiFiNetworkFromValue(known_->at(size_t(at)).get());
        }
        auto found = bySSID_.find(text->value());
        return found == bySSID_.end() ? nullptr : found->second;
    }

private:
    const tessel::prim::Array* known_;
    std::unordered_map<std::string, WiFiNetwork*> bySSID_;
    WiFiNetwork* withoutSSID_ = nullptr;
};

// The position in a list that grows only at its end (members replaced in
// place keep their SSID) of the first member equal by SSID to a network:
// WiFiNetworkGetIndexInArray for the candidate list a scan's handling
// builds.
class WiFiAutoJoinPositionIndex {
public:
    explicit WiFiAutoJoinPositionIndex(const tessel::prim::Array* list) : list_(list) {
        for (size_t i = 0; list && i < list->size(); ++i) appended(WiFiNetworkFromValue(list->at(i).get()), i);
    }
    // Records the member now at `index` (the list's last).
    void appended(const WiFiNetwork* member, size_t index) {
        auto* ssid = member ? WiFiNetworkGetProperty(member, "SSID_STR") : nullptr;
        if (auto* text = ssidText(ssid))
            bySSID_.emplace(text->value(), long(index));
        else if (!ssid && member && withoutSSID_ < 0)
            withoutSSID_ = long(index);
    }
    long find(const WiFiNetwork* network) const {
        if (!network || !list_) return -1;
        auto* ssid = WiFiNetworkGetProperty(network, "SSID_STR");
        if (!ssid) return withoutSSID_;
        auto* text = ssidText(ssid);
        if (!text) return WiFiNetworkGetIndexInArray(list_, network);
        auto found = bySSID_.find(text->value());
        return found == bySSID_.end() ? -1 : found->second;
    }

private:
    const tessel::prim::Array* list_;
    std::unordered_map<std::string, long> bySSID_;
    long withoutSSID_ = -1;
};
