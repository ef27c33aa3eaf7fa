// A lookup of one list of networks for the steps that look up every scan
// result or candidate in it: the first member equal to the network (network
// equality, as __WiFiDeviceManagerSetMemberOf walks it), without walking
// the whole list each time. Equal records share their "SSID_STR", apart from
// Hotspot 2.0 records matched by account or domain, so only the members of
// the network's SSID and the Hotspot 2.0 members are compared. Valid while
// the list only grows at its end (`appended`) or has members replaced by
// equal records, so it lives only for the step that builds it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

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
    explicit WiFiAutoJoinKnownIndex(const tessel::prim::Array* list) : list_(list) {
        if (list) bySSID_.reserve(list->size());
        for (size_t i = 0; list && i < list->size(); ++i) appended(WiFiNetworkFromValue(list->at(i).get()), i);
    }
    // Records the member now at `index` (the list's last).
    void appended(const WiFiNetwork* member, size_t index) {
        if (!member) return;
        if (auto* text = ssidText(WiFiNetworkGetProperty(member, "SSID_STR")))
            bySSID_[text->value()].push_back(index);
        else
            withoutTextSSID_.push_back(index); // no SSID, or one that is not text: compared one by one
        if (WiFiNetworkIsHotspot20(member)) hotspot_.push_back(index);
    }
    // The position of the first equal member, or -1.
    long position(const WiFiNetwork* network) const {
        if (!network || !list_) return -1;
        long first = -1;
        if (auto* text = ssidText(WiFiNetworkGetProperty(network, "SSID_STR"))) {
            if (auto found = bySSID_.find(text->value()); found != bySSID_.end()) firstEqual(found->second, network, &first);
        }
        firstEqual(withoutTextSSID_, network, &first);
        if (WiFiNetworkIsHotspot20(network)) firstEqual(hotspot_, network, &first);
        return first;
    }
    WiFiNetwork* find(const WiFiNetwork* network) const {
        const long at = position(network);
        return at < 0 ? nullptr : WiFiNetworkFromValue(list_->at(size_t(at)).get());
    }

private:
    // Lowers `first` to the first position of `positions` (ascending) whose
    // member equals the network.
    void firstEqual(const std::vector<size_t>& positions, const WiFiNetwork* network, long* first) const {
        for (size_t at : positions) {
            if (*first >= 0 && long(at) >= *first) return;
            auto* member = at < list_->size() ? WiFiNetworkFromValue(list_->at(at).get()) : nullptr;
            if (member && WiFiNetworkIsEqual(member, network)) {
                *first = long(at);
                return;
            }
        }
    }

    const tessel::prim::Array* list_;
    std::unordered_map<std::string, std::vector<size_t>> bySSID_;
    std::vector<size_t> withoutTextSSID_, hotspot_;
};
