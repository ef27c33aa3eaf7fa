// The scan list made the quick way (each network's record read once, the
// record made with room for its keys, names folded once for the sort) is
// the list the plain way gives: every record, key order, value and place
// the same, over scans of every kind of network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/primlib/values.h"
#include "wifi/client/wifi_manager_client.h"

namespace gantry {
namespace {

namespace prim = tessel::prim;

// ---- The plain way: each classification asked of the network on its own --------

prim::Ref<prim::Dictionary> plainRecord(const prim::Ref<prim::Value>& value) {
    // A value that is not a network gives a null record, which plainLookup leaves out.
    auto* network = skein::WiFiNetworkFromValue(value.get());
    if (!network) return nullptr;
    auto record = skein::WiFiNetworkCopyRecord(network);
    if (!record) return nullptr;
    // WEP is tested before WPA when the type is chosen, so a network that is both is listed as
    // WEP. One that is secure by EAP or WAPI alone falls through to GNTWiFiSecurityWPA, while a
    // WPA match gives GNTWiFiSecurityWPA2.
    bool wep = skein::WiFiNetworkIsWEP(network), wpa = skein::WiFiNetworkIsWPA(network);
    bool secure = wep || wpa || skein::WiFiNetworkIsEAP(network) || skein::WiFiNetworkIsWAPICERT(network) ||
                  skein::WiFiNetworkIsWAPIPSK(network);
    int32_t type = !secure ? GNTWiFiSecurityNone : wep ? GNTWiFiSecurityWEP : wpa ? GNTWiFiSecurityWPA2 : GNTWiFiSecurityWPA;
    // A WAPI certificate network counts as secure and still asks for no password. The order of the
    // set calls from here on matters, because the comparison checks the order of keys as well as
    // their values.
    record->set(WiFiManagerNetworkRequiresPassword,
                skein::WiFiNetworkRequiresPassword(network) && !skein::WiFiNetworkIsWAPICERT(network));
    record->set(WiFiManagerNetworkIsSecure, secure);
    auto* ssid = skein::WiFiNetworkGetSSID(network);
    // A network without an SSID still gets the key, with an empty string, so the record's shape
    // does not depend on it.
    record->set(WiFiManagerNetworkName, ssid ? ssid->value() : std::string());
    record->set(WiFiManagerNetworkSecurityType, prim::num(type));
    record->set(WiFiManagerNetworkIsTessel, skein::WiFiNetworkIsCorvexPersonalHotspot(network));
    record->set(WiFiManagerNetworkReference, value);
    uint8_t a[6] = {};
    // The address key is present only when the network's information elements yield an address; it
    // is never stored empty.
    if (skein::WiFiNetworkGetBtMacFromIe(network, a)) {
        // Six pairs of hex digits, five colons and the terminator make 12 + 5 + 1 = 18 bytes.
        char text[18];
        std::snprintf(text, sizeof text, "%02hhX:%02hhX:%02hhX:%02hhX:%02hhX:%02hhX", a[0], a[1], a[2], a[3], a[4], a[5]);
        record->set(WiFiManagerBluetoothAddress, std::string(text));
    }
    return record;
}

// Keeps one record per SSID, the strongest. Networks without an SSID, or with one that is not
// listable, are dropped before a record is made.
prim::Ref<prim::Dictionary> plainLookup(const prim::Array& results) {
    auto lookup = prim::Dictionary::make();
    for (const auto& item : results) {
        auto* network = skein::WiFiNetworkFromValue(item.get());
        auto* ssid = network ? skein::WiFiNetworkGetSSID(network) : nullptr;
        if (!ssid || !GNTWiFiManager::isListableSSID(ssid->value())) continue;
        auto mode = prim::cast<prim::Number>(prim::Ref<prim::Value>::retain(skein::WiFiNetworkGetProperty(network, "AP_MODE")));
        // A network without AP_MODE passes. When the key is present it must be a number equal to
        // 2, so a value of 1 or a value of another type drops the network.
        if (skein::WiFiNetworkGetProperty(network, "AP_MODE") && (!mode || mode->int64Value() != 2)) continue;
        auto record = plainRecord(item);
        if (!record) continue;
        auto stored = lookup->get<prim::Dictionary>(ssid->value());
        // A missing or non-numeric RSSI reads as 0, which ranks above every negative strength.
        auto rssiOf = [](const prim::Ref<prim::Value>& v) {
            auto n = prim::cast<prim::Number>(v);
            return n ? n->int64Value() : 0;
        };
        // The comparison is strict, so on a tie the network seen first stays. With -45 stored, a
        // later -30 replaces it and a later -45 does not.
        if (!stored || rssiOf(record->get("RSSI")) > rssiOf(stored->get("RSSI"))) lookup->set(ssid->value(), record);
    }
    return lookup;
}

std::vector<prim::Ref<prim::Value>> plainSorted(const prim::Dictionary& lookup) {
    std::vector<std::pair<std::string, prim::Ref<prim::Value>>> rows;
    for (const auto& e : lookup) {
        auto record = prim::cast<prim::Dictionary>(e.value);
        // The sort name is SSID_STR, then the manager's own name key, then an empty string, so a
        // record without either still gets a place.
        rows.emplace_back(record->getString("SSID_STR").value_or(record->getString(WiFiManagerNetworkName).value_or("")),
                          e.value);
    }
    // Names that compare equal must keep their order from the lookup. An unstable sort could swap
    // them, and the place by place check would then fail on lists that are equally well sorted.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return GNTWiFiManager::compareNetworkNames(a.first, b.first) < 0;
    });
    std::vector<prim::Ref<prim::Value>> out;
    for (auto& r : rows) out.push_back(r.second);
    return out;
}

// ---- Scans of every kind --------------------------------------------------------------

struct Random {
    // The whole state is this one number, so a seed produces the same scan on every run and a
    // failing seed can be replayed.
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The high bits are used because the low bits of such a generator repeat after short
        // periods. n must not be zero.
        return uint32_t(state >> 33) % n;
    }
};

// A vendor element of the maker: its OUI, a subtype and `rest`.
std::string corvexElement(std::initializer_list<uint8_t> subtype, std::string rest) {
    std::string body = "\x0A\xC0\x5E";
    for (uint8_t b : subtype) body += char(b);
    body += rest;
    // The length byte counts everything after itself. Three maker bytes, four subtype bytes and a
    // six byte rest give 13. The body must stay within 255 bytes to fit. The braces make a string
    // of these two characters; parentheses would mean a repeat count and a character.
    return std::string{char(221), char(body.size())} + body;
}

prim::Ref<prim::Dictionary> properties(Random& r, int i) {
    // The names differ by case and by accent, and include an empty one, a single space and byte
    // sequences that are not valid UTF-8. Literals are split where a following letter would
    // otherwise be read as part of the hex escape.
    static const char* const kNames[] = {"Home", "home", "HOME", "Caf\xc3\xa9", "CAF\xc3\x89", "caf\xc3\xa9 2",
                                         "Stra\xc3\x9f" "e", "\xc3\x85" "B", "a", "ab", "Ab", "",
                                         " ", "\xff\xfe", "x\xe2\x82", "Office_7", "office_7", "\xe2\x82\xac uro"};
    const std::string name = kNames[r.below(sizeof kNames / sizeof *kNames)];
    // The BSSID is built from the index, so it is unique within a scan and identifies a network
    // even when names repeat. RSSI takes one of eight values from -30 down to -65, which makes
    // ties between networks of one name likely.
    auto p = prim::dict({{"SSID", prim::bytes(std::string_view(name))},
                         {"BSSID", "02:00:00:00:" + std::to_string(i / 256) + ":" + std::to_string(i % 256)},
                         {"RSSI", -30 - int(r.below(8)) * 5},
                         {"CHANNEL", int(1 + r.below(11))}});
    if (r.below(4) != 0) p->set("SSID_STR", name); // else only the bytes name it
    // Draws of 0, 1 and 2 give AP_MODE 1, 2 and 2, and draws of 3 and 4 leave the key out, so
    // about a fifth of the networks are filtered away for their mode.
    if (uint32_t mode = r.below(5); mode < 3) p->set("AP_MODE", mode == 0 ? 1 : 2);
    auto selectors = [&r] {
        auto list = prim::Array::make();
        for (uint32_t n = r.below(3) + 1; n > 0; --n) {
            // Draws 0 to 8 become numbers and 9 becomes the string "2", so that both ways also
            // meet a selector of the wrong type.
            uint32_t s = r.below(10);
            list->append(s == 9 ? prim::Ref<prim::Value>(prim::str("2")) : prim::Ref<prim::Value>(prim::num(int(s))));
        }
        return list;
    };
    if (r.below(4) == 0) p->set("WEP", r.below(2) == 0);
    if (r.below(3) == 0) p->set("WPA_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", selectors()}}));
    // In about a quarter of these the selectors sit under the WPA key inside the RSN dictionary,
    // where a reader looking for the RSN key does not find them.
    if (r.below(2) == 0)
        p->set("RSN_IE", prim::dict({{r.below(4) ? "IE_KEY_RSN_AUTHSELS" : "IE_KEY_WPA_AUTHSELS", selectors()},
                                     {"IE_KEY_RSN_MCIPHER", 4}}));
    if (r.below(5) == 0) p->set("WAPI", int(r.below(16)));
    if (r.below(5) == 0) {
        static const int kTypes[] = {13, 18, 25, 21};
        auto types = prim::array({kTypes[r.below(4)]});
        p->set("EnterpriseProfile", prim::dict({{"EAPClientConfiguration", prim::dict({{"AcceptEAPTypes", types}})}}));
    }
    if (r.below(3) == 0) {
        std::string ie;
        if (r.below(2)) ie += corvexElement({0x06, 0x01, 0x01, 0x03}, std::string("\x00\x00\x00", 3) + char(r.below(2)) + "\x00\x00");
        // The last address byte comes from the index, so networks of one scan carry different
        // addresses.
        if (r.below(2)) ie += corvexElement({0x06, 0x02, 0x01, 0x06}, "\x11\x22\x33\x44\x55" + std::string(1, char(i)));
        if (r.below(4) == 0) ie += "\xdd\x40\x0A"; // runs past the end
        p->set("IE", prim::bytes(std::string_view(ie)));
    }
    return p;
}

// The same scan twice over: each way may add a name to its networks.
std::pair<prim::Ref<prim::Array>, prim::Ref<prim::Array>> scans(uint64_t seed, int count) {
    Random r{seed};
    auto a = prim::Array::make(), b = prim::Array::make();
    for (int i = 0; i < count; ++i) {
        auto p = properties(r, i);
        a->append(prim::Ref<prim::Value>(skein::WiFiNetworkCreate(nullptr, p.get())));
        b->append(prim::Ref<prim::Value>(skein::WiFiNetworkCreate(nullptr, p.get())));
    }
    return {a, b};
}

// Same keys in the same order, equal values; records inside alike.
void expectSameInOrder(const prim::Dictionary& quick, const prim::Dictionary& plain) {
    // The equal sizes are what allow p to advance beside q without an end check of its own.
    ASSERT_EQ(quick.size(), plain.size());
    auto p = plain.begin();
    for (auto q = quick.begin(); q != quick.end(); ++q, ++p) {
        ASSERT_TRUE(prim::equal(q->key, p->key)) << q->key->description() << " / " << p->key->description();
        auto qd = prim::cast<prim::Dictionary>(q->value), pd = prim::cast<prim::Dictionary>(p->value);
        // The references are two separately created networks, so they are compared as whole values
        // and not key by key.
        if (qd && pd && q->key->description() != WiFiManagerNetworkReference) {
            SCOPED_TRACE(q->key->description());
            expectSameInOrder(*qd, *pd);
        } else {
            EXPECT_TRUE(prim::equal(q->value, p->value)) << q->key->description() << ": " << q->value->description()
                                                          << " / " << p->value->description();
        }
    }
}

TEST(WiFiManagerScanListTest, TheQuickListIsThePlainOne) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Seeds divisible by 7 give scans of two networks. The others give 60 + 3 * seed, from 63
        // for seed 1 to 180 for seed 40. With only 18 names to draw from, those larger scans must
        // contain duplicates.
        auto [quickScan, plainScan] = scans(seed, int(seed % 7 == 0 ? 2 : 60 + seed * 3));
        auto quick = GNTWiFiManager::filteredNetworksFromScanResults(quickScan.get());
        auto plain = plainLookup(*plainScan);
        expectSameInOrder(*quick, *plain);
        auto sorted = GNTWiFiManager::sortedNetworkRecords(*quick);
        auto plainOrder = plainSorted(*plain);
        ASSERT_EQ(sorted->size(), plainOrder.size());
        for (size_t i = 0; i < sorted->size(); ++i) {
            auto q = prim::cast<prim::Dictionary>(sorted->at(i)), p = prim::cast<prim::Dictionary>(plainOrder[i]);
            ASSERT_TRUE(q && p);
            // Comparing the BSSID shows that the same network won its name and landed in the same
            // place, which names alone could not show when several compare equal.
            EXPECT_EQ(q->getString("BSSID"), p->getString("BSSID")) << "place " << i;
        }
    }
}

} // namespace
} // namespace gantry
