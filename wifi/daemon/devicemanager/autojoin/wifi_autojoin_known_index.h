// A lookup of one list of known networks by SSID for the steps that look
// up every scan result or candidate in it: the same member as
// __WiFiDeviceManagerSetMemberOf (the first whose "SSID_STR" equals the
// network's), without walking the list each time. Valid while the list is
// unchanged, so it lives only for the step that builds it.
#pragma once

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

// The indexes' table: SSID texts (each member's own string, held) to
// values, open-addressed and probed by the hash the string keeps (taken
// once for all the tables and dictionaries that look it up), compared by
// text. Looked up with the network's own string, so neither a lookup nor
// an entry copies the text, and a table built for each scan's handling
// costs one allocation, not one per member.
template <class V>
class WiFiAutoJoinSSIDTable {
public:
    void reserve(size_t count) {
        if (count * 2 > slots_.size()) rehash(count * 2);
    }
    // The first value of a text stays: false, and nothing changes, when the
    // text is there already.
    bool insert(const tessel::prim::String& key, V value) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        Slot& slot = probe(key);
        if (slot.key) return false;
        slot.key = tessel::prim::Ref<tessel::prim::String>::retain(const_cast<tessel::prim::String*>(&key));
        slot.value = value;
        ++used_;
        return true;
    }
    const V* find(const tessel::prim::String& key) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = const_cast<WiFiAutoJoinSSIDTable*>(this)->probe(key);
        return slot.key ? &slot.value : nullptr;
    }

private:
    struct Slot {
        tessel::prim::Ref<tessel::prim::String> key;
        V value{};
    };
    // The slot holding `key`, else the free one where it would go.
    Slot& probe(const tessel::prim::String& key) {
        const size_t mask = slots_.size() - 1, hash = key.hash();
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.key || slot.key.get() == &key || (slot.key->hash() == hash && slot.key->view() == key.view()))
                return slot;
        }
    }
    void rehash(size_t wanted) {
        size_t count = 16;
        while (count < wanted) count *= 2;
        std::vector<Slot> old(count);
        old.swap(slots_);
        for (Slot& slot : old)
            if (slot.key) probe(*slot.key) = std::move(slot);
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

class WiFiAutoJoinKnownIndex {
public:
    explicit WiFiAutoJoinKnownIndex(const tessel::prim::Array* known) : known_(known) {
        if (known) bySSID_.reserve(known->size());
        for (size_t i = 0; known && i < known->size(); ++i) {
            auto* member = WiFiNetworkFromValue(known->at(i).get());
            auto* ssid = member ? WiFiNetworkGetProperty(member, "SSID_STR") : nullptr;
            if (auto* text = ssidText(ssid))
                bySSID_.insert(*text, member); // the first one stays
            else if (!ssid && member && !withoutSSID_)
                withoutSSID_ = member;
        }
    }
    WiFiNetwork* find(const WiFiNetwork* network) const {
        if (!network || !known_) return nullptr;
        auto* ssid = WiFiNetworkGetProperty(network, "SSID_STR");
        if (!ssid) return withoutSSID_;
        auto* text = ssidText(ssid);
        if (!text) return __WiFiDeviceManagerSetMemberOf(known_, network);
        auto* found = bySSID_.find(*text);
        return found ? *found : nullptr;
    }

private:
    const tessel::prim::Array* known_;
    WiFiAutoJoinSSIDTable<WiFiNetwork*> bySSID_;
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
            bySSID_.insert(*text, long(index));
        else if (!ssid && member && withoutSSID_ < 0)
            withoutSSID_ = long(index);
    }
    long find(const WiFiNetwork* network) const {
        if (!network || !list_) return -1;
        auto* ssid = WiFiNetworkGetProperty(network, "SSID_STR");
        if (!ssid) return withoutSSID_;
        auto* text = ssidText(ssid);
        if (!text) return WiFiNetworkGetIndexInArray(list_, network);
        auto* found = bySSID_.find(*text);
        return found ? *found : -1;
    }

private:
    const tessel::prim::Array* list_;
    WiFiAutoJoinSSIDTable<long> bySSID_;
    long withoutSSID_ = -1;
};
