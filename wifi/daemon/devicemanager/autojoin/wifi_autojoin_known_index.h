// A lookup of one list of networks for the steps that look up every scan
// result or candidate in it: the first member equal to the network (network
// equality, as __WiFiDeviceManagerSetMemberOf walks it), without walking
// the whole list each time. Equal records share their "SSID_STR", apart from
// Hotspot 2.0 records matched by account or domain, so only the members of
// the network's SSID and the Hotspot 2.0 members are compared. Valid while
// the list only grows at its end (`appended`) or has members replaced by
// equal records, so it lives only for the step that builds it.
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
    // The value of a text, made (value-initialised) when the text is new.
    // Valid until the next call that adds a text.
    V& findOrInsert(const tessel::prim::String& key) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        Slot& slot = probe(key);
        if (!slot.key) {
            slot.key = tessel::prim::Ref<tessel::prim::String>::retain(const_cast<tessel::prim::String*>(&key));
            ++used_;
        }
        return slot.value;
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
    explicit WiFiAutoJoinKnownIndex(const tessel::prim::Array* list) : list_(list) {
        if (list) {
            bySSID_.reserve(list->size());
            next_.reserve(list->size());
        }
        for (size_t i = 0; list && i < list->size(); ++i) appended(WiFiNetworkFromValue(list->at(i).get()), i);
    }
    // Records the member now at `index` (the list's last).
    void appended(const WiFiNetwork* member, size_t index) {
        if (next_.size() <= index) next_.resize(index + 1, -1);
        if (!member) return;
        if (auto* text = ssidText(WiFiNetworkGetProperty(member, "SSID_STR"))) {
            // The members of one SSID are chained in list order.
            Chain& chain = bySSID_.findOrInsert(*text);
            if (chain.head < 0)
                chain.head = long(index);
            else
                next_[size_t(chain.tail)] = long(index);
            chain.tail = long(index);
        } else {
            withoutTextSSID_.push_back(index); // no SSID, or one that is not text: compared one by one
        }
        if (WiFiNetworkIsHotspot20(member)) hotspot_.push_back(index);
    }
    // The position of the first equal member, or -1.
    long position(const WiFiNetwork* network) const {
        if (!network || !list_) return -1;
        long first = -1;
        if (auto* text = ssidText(WiFiNetworkGetProperty(network, "SSID_STR")))
            if (const Chain* chain = bySSID_.find(*text))
                for (long at = chain->head; at >= 0 && first < 0; at = next_[size_t(at)])
                    if (equalAt(size_t(at), network)) first = at;
        firstEqual(withoutTextSSID_, network, &first);
        if (WiFiNetworkIsHotspot20(network)) firstEqual(hotspot_, network, &first);
        return first;
    }
    WiFiNetwork* find(const WiFiNetwork* network) const {
        const long at = position(network);
        return at < 0 ? nullptr : WiFiNetworkFromValue(list_->at(size_t(at)).get());
    }

private:
    struct Chain {
        long head = -1, tail = -1;
    };
    bool equalAt(size_t at, const WiFiNetwork* network) const {
        auto* member = at < list_->size() ? WiFiNetworkFromValue(list_->at(at).get()) : nullptr;
        return member && WiFiNetworkIsEqual(member, network);
    }
    // Lowers `first` to the first position of `positions` (ascending) whose
    // member equals the network.
    void firstEqual(const std::vector<size_t>& positions, const WiFiNetwork* network, long* first) const {
        for (size_t at : positions) {
            if (*first >= 0 && long(at) >= *first) return;
            if (equalAt(at, network)) {
                *first = long(at);
                return;
            }
        }
    }

    const tessel::prim::Array* list_;
    WiFiAutoJoinSSIDTable<Chain> bySSID_;
    std::vector<long> next_; // per position: the next member of its SSID, or -1
    std::vector<size_t> withoutTextSSID_, hotspot_;
};
