// The network record's classification, known access points, join, home,
// origin and share state, and the policies of the preference file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_policy.h"

namespace {

namespace prim = tessel::prim;
using prim::Array;
using prim::Data;
using prim::Dictionary;
using prim::Ref;
using prim::String;
using prim::Value;

// `adopt` takes over the reference that the create call returns, so the record goes away with its
// Ref. Passing `make(...).get()` straight into a call is fine because the temporary lives until
// the end of that full expression.
Ref<WiFiNetwork> make(const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }
// Builds only the selector list of an RSN element. In the 802.11 numbering, 1 is 802.1X and 2 is a
// pre-shared key, so `rsn({2, 1})` describes a network offering both. An empty vector still yields
// the key, with an empty list.
Ref<Dictionary> rsn(std::vector<int64_t> selectors) {
    auto list = Array::make();
    for (auto s : selectors) list->append(s);
    return prim::dict({{"IE_KEY_RSN_AUTHSELS", list}});
}
// Wraps the EAP method numbers in the nesting the record expects: profile, then
// `EAPClientConfiguration`, then `AcceptEAPTypes`. The numbers are the registered EAP types: 13 is
// TLS, 18 is SIM and 25 is PEAP.
Ref<Dictionary> profile(std::vector<int64_t> types) {
    auto list = Array::make();
    for (auto t : types) list->append(t);
    return prim::dict({{"EAPClientConfiguration", prim::dict({{"AcceptEAPTypes", list}})}});
}
// Searches the whole buffer text, so a line logged by an earlier step matches as well. A check
// that must prove a particular call logged something needs `WiFiLoggingResetBuffer` before that
// call.
bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }
// Built from an iterator pair, not from a C string, so zero bytes inside an element survive. The
// hotspot element below contains several.
std::string hex(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// Scan results as the driver-access library builds them.
TEST(WiFiNetworkClassification, ScanResults) {
    // Rows are filled by position, and seven neighbouring columns are plain bools. A field added
    // or moved here must be added or moved in each row, since swapped bools still compile.
    struct Case {
        const char* name;
        Ref<Dictionary> scan;
        // A set of bits: 1 for WEP, 2 for a pre-shared key, 4 for 802.1X. A network with both
        // selectors therefore expects 2 + 4 = 6. WAPI has no bit of its own: the WAPI PSK row
        // expects 0.
        int security;
        // These do not simply follow from `security`. The WAPI certificate row has flag 4 yet is
        // not EAP, and the EAP-TLS row is EAP yet needs neither password nor user name.
        bool wpa, eap, wapi, requiresPassword, requiresUsername, hidden, hotspot;
        // 3 for Hotspot 2.0, 1 for an in-car network, 2 for an in-car network that also has a
        // `lastJoined` date, and 0 for the other rows.
        int kind;
    };
    // Several rows pin a precedence. An RSN selector list that is present but empty stops the
    // lookup, so the WPA list beside it is not consulted. Type 13 in the profile removes the need
    // for credentials even when 25 is listed too. A pre-shared key selector plus a profile counts
    // as both kinds, 6. A blank SSID is treated like a directed scan, as hidden.
    const Case cases[] = {
        {"open", prim::dict({{"SSID_STR", "Guest"}}), 0, false, false, false, false, false, false, false, 0},
        {"WEP", prim::dict({{"SSID_STR", "Old"}, {"WEP", true}}), 1, false, false, false, true, false, false, false, 0},
        {"WPA2 personal", prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn({2})}}), 2, true, false, false, true, false,
         false, false, 0},
        {"WPA personal", prim::dict({{"SSID_STR", "Home"}, {"WPA_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array({2})}})}}),
         2, true, false, false, true, false, false, false, 0},
        {"802.1X", prim::dict({{"SSID_STR", "Corp"}, {"RSN_IE", rsn({1})}}), 4, false, true, false, true, true, false,
         false, 0},
        {"both selectors", prim::dict({{"SSID_STR", "Mixed"}, {"RSN_IE", rsn({2, 1})}}), 6, true, true, false, true,
         true, false, false, 0},
        {"PSK with a profile", prim::dict({{"SSID_STR", "P"}, {"RSN_IE", rsn({2})}, {"EnterpriseProfile", profile({25})}}),
         6, true, true, false, true, true, false, false, 0},
        {"empty RSN list hides the WPA one",
         prim::dict({{"SSID_STR", "X"},
                     {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", Array::make()}, {"IE_KEY_WPA_AUTHSELS", prim::array({2})}})}}),
         0, false, false, false, false, false, false, false, 0},
        {"WAPI PSK", prim::dict({{"SSID_STR", "W"}, {"WAPI", 7}}), 0, false, false, true, true, false, false, false, 0},
        {"WAPI cert with a profile", prim::dict({{"SSID_STR", "W"}, {"WAPI", 11}, {"EnterpriseProfile", profile({13})}}),
         4, false, false, true, true, false, false, false, 0},
        {"WAPI 3 is none", prim::dict({{"SSID_STR", "W"}, {"WAPI", 3}}), 0, false, false, false, false, false, false,
         false, 0},
        {"EAP-TLS", prim::dict({{"SSID_STR", "T"}, {"EnterpriseProfile", profile({13, 25})}}), 4, false, true, false,
         false, false, false, false, 0},
        {"EAP-SIM hotspot", prim::dict({{"SSID_STR", "Carrier"}, {"EnterpriseProfile", profile({18})}}), 4, false, true,
         false, false, false, false, true, 0},
        {"directed scan", prim::dict({{"SSID_STR", "Named"}, {"scanWasDirected", true}}), 0, false, false, false, false,
         false, true, false, 0},
        {"one blank", prim::dict({{"SSID_STR", " "}}), 0, false, false, false, false, false, true, false, 0},
        {"Hotspot 2.0", prim::dict({{"SSID_STR", "Op"}, {"HOTSPOT20_IE", true}, {"RSN_IE", rsn({1})}}), 4, false, true,
         false, true, true, false, true, 3},
        {"public (free)", prim::dict({{"SSID_STR", "Free"}, {"11U_INTERWORKING_IE", prim::dict({{"INTERWORKING_ACCESS_NETWORK_TYPE", 3}})}}),
         0, false, false, false, false, false, false, true, 0},
        {"in-car, joined", prim::dict({{"SSID_STR", "Car"}, {"DASHLINK_NETWORK", true}, {"lastJoined", prim::Date::now()}}),
         0, false, false, false, false, false, false, false, 2},
        {"in-car", prim::dict({{"SSID_STR", "Car"}, {"DASHLINK_NETWORK", true}}), 0, false, false, false, false, false,
         false, false, 1},
    };
    for (const auto& c : cases) {
        // All rows share the same assertion lines, so the row's name in the trace is what tells
        // which one failed.
        SCOPED_TRACE(c.name);
        auto n = make(c.scan);
        // An ASSERT leaves the whole test, so a record that cannot be created also ends the run of
        // the remaining rows.
        ASSERT_TRUE(n);
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(n.get()), c.security);
        EXPECT_EQ(WiFiNetworkIsWPA(n.get()), c.wpa);
        EXPECT_EQ(WiFiNetworkIsEAP(n.get()), c.eap);
        EXPECT_EQ(WiFiNetworkIsWAPI(n.get()), c.wapi);
        EXPECT_EQ(WiFiNetworkRequiresPassword(n.get()), c.requiresPassword);
        EXPECT_EQ(WiFiNetworkRequiresUsername(n.get()), c.requiresUsername);
        EXPECT_EQ(WiFiNetworkIsHidden(n.get()), c.hidden);
        EXPECT_EQ(WiFiNetworkIsLikelyHotspot(n.get()), c.hotspot);
        EXPECT_EQ(WiFiNetworkGetKind(n.get()), c.kind);
    }
}

// The first half is one sequence on a single record. Each expectation depends on the state the
// previous setter left, so the steps cannot be reordered on their own.
TEST(WiFiNetworkClassification, SecuritySettersAndTheProfile) {
    auto n = make(prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn({2})}}));
    WiFiNetworkSetProperty(n.get(), "EnterpriseProfile", profile({25}).get());
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(n.get()), 4) << "the elements follow the profile: selector 0";
    // Removing the profile does not bring back selector 2, because setting the profile had already
    // rewritten the element. The 4 now comes from the element alone. Contrast the empty list in
    // the scan table, which gives 0.
    WiFiNetworkSetProperty(n.get(), "EnterpriseProfile", nullptr);
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(n.get()), 4) << "selector-0 elements stay";
    // The setters replace the kind of security and do not add to it: the result is 2, not 2 + 4 =
    // 6. `SetEAP(true)` then swaps it back to 4, and `SetEAP(false)` leaves an open network
    // without restoring WPA.
    WiFiNetworkSetWPA(n.get(), true);
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(n.get()), 2);
    WiFiNetworkSetEAP(n.get(), true);
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(n.get()), 4);
    WiFiNetworkSetEAP(n.get(), false);
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(n.get()), 0);
    WiFiNetworkSetWEP(n.get(), true);
    EXPECT_TRUE(WiFiNetworkIsWEP(n.get()));

    // EAP secrets go into the profile's configuration, never the top level.
    auto plain = make(prim::dict({{"SSID_STR", "P"}, {"UserName", "top"}}));
    // With no profile there is no place for the secret, so the value is dropped. The caller gets
    // no stored copy anywhere in the top-level dictionary.
    WiFiNetworkSetProperty(plain.get(), "UserPassword", prim::str("x").get());
    EXPECT_FALSE(plain->properties->contains("UserPassword"));
    EXPECT_FALSE(WiFiNetworkGetProperty(plain.get(), "UserName")) << "a top-level entry is never read";
    auto corp = make(prim::dict({{"SSID_STR", "Corp"}, {"EnterpriseProfile", profile({25})}}));
    WiFiNetworkSetProperty(corp.get(), "UserName", prim::str("ann").get());
    EXPECT_EQ(corp->properties->getDict("EnterpriseProfile")->getDict("EAPClientConfiguration")->getString("UserName"), "ann");
    // A profile that lacks `EAPClientConfiguration` is not given one by the setter. The user name
    // is dropped here, whereas `corp` above had the nested dictionary and kept it.
    auto bare = make(prim::dict({{"SSID_STR", "B"}, {"EnterpriseProfile", prim::dict({{"Other", 1}})}}));
    WiFiNetworkSetProperty(bare.get(), "UserName", prim::str("ann").get());
    EXPECT_FALSE(bare->properties->getDict("EnterpriseProfile")->contains("EAPClientConfiguration"));
}

TEST(WiFiNetworkClassification, IdentityExposureHotspotAndAdvertisedType) {
    // Makes an EAP-SIM record whose privacy flag is 1, 0 or, for a null argument, absent
    // altogether. Absent and 0 are separate cases because only the first is expected to log the
    // missing key.
    auto sim = [](Ref<Value> privacy) {
        auto config = prim::dict({{"AcceptEAPTypes", prim::array({18})}});
        if (privacy) config->set("EAPSIMAKAEncryptedIdentityEnabled", privacy);
        return make(prim::dict({{"SSID_STR", "S"}, {"EnterpriseProfile", prim::dict({{"EAPClientConfiguration", config}})}}));
    };
    // The identity counts as exposed unless encryption is switched on explicitly: a missing flag
    // and 0 both give true, 1 gives false. The last case uses EAP-TLS, which sends no SIM
    // identity, so it is false without any flag.
    EXPECT_TRUE(WiFiNetworkCanExposeIMSI(sim(nullptr).get()));
    EXPECT_TRUE(logged("missing encrypted identity key"));
    EXPECT_FALSE(WiFiNetworkCanExposeIMSI(sim(prim::num(1)).get()));
    EXPECT_TRUE(WiFiNetworkCanExposeIMSI(sim(prim::num(0)).get()));
    EXPECT_FALSE(WiFiNetworkCanExposeIMSI(make(prim::dict({{"SSID_STR", "T"}, {"EnterpriseProfile", profile({13})}})).get()));

    // The low values are shifted up by one, 0 to 1 and 5 to 6, which keeps 0 free to mean "no
    // known type". 16 and 17 continue the sequence as 7 and 8. 6 and 255 fall outside and give 0,
    // the same result as a record with no interworking element.
    struct Type {
        Ref<Value> value;
        int advertised;
    } types[] = {{prim::num(255), 0}, {prim::num(0), 1}, {prim::num(5), 6}, {prim::num(16), 7}, {prim::num(17), 8}, {prim::num(6), 0}};
    for (const auto& t : types) {
        auto n = make(prim::dict({{"SSID_STR", "I"}, {"11U_INTERWORKING_IE", prim::dict({{"INTERWORKING_ACCESS_NETWORK_TYPE", t.value}})}}));
        EXPECT_EQ(WiFiNetworkGetAdvertisedNetworkType(n.get()), t.advertised) << t.value->description();
    }
    EXPECT_EQ(WiFiNetworkGetAdvertisedNetworkType(make(prim::dict({{"SSID_STR", "I"}})).get()), 0);

    // The operator is "Op" here and "Operator" in the record below, so the badge check shows which
    // of the two sources was read: the response, not the record's displayed name.
    auto gas = prim::dict({{"ANQP_OPERATOR_NAMES_LIST", prim::array({prim::dict({{"ANQP_OPERATOR_NAME", "Op"}})})},
                           {"ANQP_DOMAIN_NAME_LIST", prim::array({"op.example"})}});
    auto hs = make(prim::dict({{"SSID_STR", "HS"}, {"DomainName", "op.example"}, {"NaiRealmName", prim::array({"a", "b"})},
                               {"DisplayedOperatorName", "Operator"}}));
    WiFiNetworkSetHS20GasResponse(hs.get(), gas.get());
    EXPECT_EQ(WiFiNetworkGetHS2NetworkBadge(hs.get())->value(), "Op");
    EXPECT_EQ(WiFiNetworkGetANQPDomainName(hs.get())->value(), "op.example");
    // The description is appended to the caller's string and each part opens with its own newline.
    // Each realm name is followed by a blank, which is why the expected text has one after "b"
    // before the line break.
    std::string text;
    WiFiNetworkAppendHS20Description(hs.get(), &text);
    EXPECT_EQ(text, "\nDomain name op.example\nNAI Realm Name a b \nFriendly Operator Name Operator");
    // The copy call hands over ownership, hence `adopt`. The three entries do not include the
    // SSID, which the record also holds.
    EXPECT_EQ(Ref<Dictionary>::adopt(WiFiNetworkCopyHS20Properties(hs.get()))->size(), 3u);
}

TEST(WiFiNetworkClassification, InformationElements) {
    const uint8_t oui[3] = {kCorvexOUI[0], kCorvexOUI[1], kCorvexOUI[2]};
    // Puts an SSID element (id 0, length 2, "ab") in front, so the parser has to step over it to
    // reach the vendor element, id 221. The written body is 3 OUI bytes plus 7 more, matching
    // length 10.
    auto hotspot = [&](uint8_t length, uint8_t flags) {
        std::string ie = hex({0, 2, 'a', 'b', 221, length, oui[0], oui[1], oui[2], 6, 1, 1, 3, flags, 0, 0});
        // Makes the buffer agree with the declared length: 4 + 2 + 10 = 16 bytes is what was
        // written, and length 11 adds one zero byte. The second case is thus refused for its
        // length and not for being cut short.
        ie.resize(4 + 2 + length, '\0');
        return make(prim::dict({{"SSID_STR", "Phone"}, {"IE", Data::make(ie.data(), ie.size())}}));
    };
    EXPECT_TRUE(WiFiNetworkIsCorvexPersonalHotspot(hotspot(10, 3).get()));
    EXPECT_FALSE(WiFiNetworkIsWoWAllowed(hotspot(10, 3).get()));
    EXPECT_FALSE(WiFiNetworkIsCorvexPersonalHotspot(hotspot(11, 3).get())) << "length 11 is no such element";
    // Flags 2 and 3 differ only in the lowest bit, so that bit is what marks a personal hotspot.
    EXPECT_FALSE(WiFiNetworkIsCorvexPersonalHotspot(hotspot(10, 2).get()));

    // Length 13 covers 3 OUI bytes, 4 bytes of header and the 6 address bytes, so the element ends
    // at 0xA6. The country element, id 7, starts right after it. Its length says 2 although a
    // third byte follows in the buffer.
    const std::string bt = hex({221, 13, oui[0], oui[1], oui[2], 6, 2, 1, 6, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 7, 2, 'D', 'E', ' '});
    auto n = make(prim::dict({{"SSID_STR", "N"}, {"IE", Data::make(bt.data(), bt.size())}}));
    uint8_t mac[6] = {};
    ASSERT_TRUE(__WiFiNetworkGetBtMacFromIe(n.get(), mac));
    EXPECT_EQ(mac[0], 0xA1);
    EXPECT_EQ(mac[5], 0xA6);
    uint8_t country[3] = {};
    // Capacity of `country`, passed by pointer. It has to hold at least the three bytes of a
    // country code; the call with 2 at the end fails for that reason.
    size_t size = 3;
    EXPECT_FALSE(WiFiNetworkGetCountryCodeFromIe(n.get(), country, &size)) << "a country element of length 2";
    // The country element comes first and is followed by an element that claims 200 bytes but has
    // only one. The broken tail must not spoil the valid element before it.
    const std::string cc = hex({7, 3, 'D', 'E', ' ', 221, 200, 1});
    auto withCountry = make(prim::dict({{"SSID_STR", "N"}, {"IE", Data::make(cc.data(), cc.size())}}));
    ASSERT_TRUE(WiFiNetworkGetCountryCodeFromIe(withCountry.get(), country, &size));
    EXPECT_EQ(std::string(country, country + 3), "DE ");
    size = 2;
    EXPECT_FALSE(WiFiNetworkGetCountryCodeFromIe(withCountry.get(), country, &size));
}

// A fully loaded access point: BSS transition management advertised (its
// 8-bit field non-zero) and a load element with a channel use and a station
// count of 0xFFFF.
TEST(WiFiNetworkClassification, FullyLoadedAccessPoint) {
    auto caps = [](Ref<Value> btm) { return prim::dict({{"BSS_TRANS_MGMT", btm}}); };
    // Without `utilisation` the channel-use key is left out entirely, not set to 0. That lets the
    // table test absence separately from a low value.
    auto load = [](Ref<Value> stations, bool utilisation) {
        auto d = prim::dict({{"QBSS_STA_COUNT", stations}});
        if (utilisation) d->set("QBSS_CHAN_UTIL", 200);
        return d;
    };
    // Each "not loaded" row takes the full row and spoils one condition. The width rows rely on
    // truncation: -1 cut to 16 bits is 0xFFFF = 65535, 256 cut to 8 bits is 0, and 257 cut to 8
    // bits is 1.
    struct Case {
        const char* name;
        Ref<Dictionary> extCaps, qbss;
        bool loaded;
    } cases[] = {
        {"full", caps(prim::num(1)), load(prim::num(65535), true), true},
        {"count read as 16 bits", caps(prim::num(1)), load(prim::num(-1), true), true},
        {"room left", caps(prim::num(1)), load(prim::num(65534), true), false},
        {"no transition management", caps(prim::num(0)), load(prim::num(65535), true), false},
        {"transition field is 8 bits: 256 reads as 0", caps(prim::num(256)), load(prim::num(65535), true), false},
        {"transition field 257 reads as 1", caps(prim::num(257)), load(prim::num(65535), true), true},
        {"no channel use", caps(prim::num(1)), load(prim::num(65535), false), false},
        {"no load element", caps(prim::num(1)), nullptr, false},
        {"no capabilities", nullptr, load(prim::num(65535), true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scan = prim::dict({{"SSID_STR", "Busy"}});
        // A null in the row means the key is missing from the scan result, which is how an access
        // point that does not send the element looks.
        if (c.extCaps) scan->set("EXT_CAPS", c.extCaps);
        if (c.qbss) scan->set("QBSS_LOAD_IE", c.qbss);
        EXPECT_EQ(WiFiNetworkIsFullyLoaded(make(scan).get()), c.loaded);
    }
    EXPECT_FALSE(WiFiNetworkIsFullyLoaded(nullptr));
}

TEST(WiFiNetworkClassification, CandidateOrder) {
    // Strengths are chosen against the expected order: the open network is stronger, 0.5 against
    // 0.2, and must still come after the secured one.
    auto open = make(prim::dict({{"SSID_STR", "Open"}, {"Strength", 0.5}}));
    auto wpa = make(prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn({2})}, {"Strength", 0.2}}));
    // Has the same security as `wpa`, yet is expected behind both Hotspot 2.0 networks, so the
    // hotspot mark outweighs the security.
    auto hotspot = make(prim::dict({{"SSID_STR", "Cafe"}, {"RSN_IE", rsn({2})}, {"IsHotspot", true}}));
    auto hs20 = make(prim::dict({{"SSID_STR", "Op"}, {"HOTSPOT20_IE", true}}));
    // Differs from `hs20` in the home-operator mark, which places it ahead.
    auto home = make(prim::dict({{"SSID_STR", "Op2"}, {"HOTSPOT20_IE", true}, {"HS20HomeOperatorNetwork", true}}));
    // Includes a null because the comparator has to order one, after every network. Without a
    // consistent place for null, the sort's ordering requirement would be broken.
    std::vector<Ref<WiFiNetwork>> list = {hotspot, hs20, open, home, nullptr, wpa};
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return WiFiNetworkCompareCandidates(a.get(), b.get()) < 0; });
    std::string order;
    for (const auto& n : list) order += (n ? WiFiNetworkGetSSID(n.get())->value() : std::string("null")) + ",";
    EXPECT_EQ(order, "Home,Open,Op2,Op,Cafe,null,");
    // Two open networks of equal strength tie. The SSID does not break the tie, so callers who
    // want the original order kept need a stable sort.
    EXPECT_EQ(WiFiNetworkCompareCandidates(open.get(), make(prim::dict({{"SSID_STR", "O2"}, {"Strength", 0.5}})).get()), 0);
}

TEST(WiFiNetworkRecordState, CopyMergeAndCompare) {
    auto source = prim::dict({{"SSID_STR", "Home"}, {"HIDDEN_NETWORK", true}, {"LEAKY_AP_LEARNED_DATA", Data::make("12345", 5)}});
    auto n = make(source);
    // Creation translates the old key: `HIDDEN_NETWORK` disappears and the fact is kept as
    // `UserDirected` = 1.
    EXPECT_FALSE(n->properties->contains("HIDDEN_NETWORK"));
    EXPECT_EQ(WiFiNetworkGetIntProperty(n.get(), "UserDirected"), 1);
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, n.get()));
    EXPECT_TRUE(copy->isEqual(*n));
    EXPECT_EQ(copy->hash(), n->hash());
    WiFiNetworkMergeProperties(copy.get(), Dictionary::make().get());
    EXPECT_TRUE(copy->properties->contains("LEAKY_AP_LEARNED_DATA")) << "an empty merge changes nothing";
    // Any real merge drops the learned data, even one that only touches the channel. The empty
    // merge before it is the exception.
    WiFiNetworkMergeProperties(copy.get(), prim::dict({{"CHANNEL", 6}}).get());
    EXPECT_FALSE(copy->properties->contains("LEAKY_AP_LEARNED_DATA"));
    EXPECT_TRUE(n->properties->contains("LEAKY_AP_LEARNED_DATA")) << "the copy has its own dictionary";

    // The SSID rule: common SSIDs need the same BSSID too.
    auto def = [](const char* bssid) { return make(prim::dict({{"SSID_STR", "default"}, {"BSSID", bssid}})); };
    // "default" is one of the common names, so two records with it are the same network only when
    // the access point matches as well. Here the last octet differs, 5 against 6.
    EXPECT_FALSE(def("0:1:2:3:4:5")->isEqual(*def("0:1:2:3:4:6")));
    EXPECT_TRUE(def("0:1:2:3:4:5")->isEqual(*def("0:1:2:3:4:5")));
    EXPECT_TRUE(WiFiNetworkIsSameSSIDAndMode(def("a").get(), def("a").get()));
    // Octets written with a single digit are accepted, so the last part "5" becomes byte 5. Seven
    // octets are refused with a null result instead of being cut to six.
    auto bssid = Ref<Data>::adopt(WiFiNetworkCopyBSSIDData(def("0:1:2:3:4:5").get()));
    ASSERT_TRUE(bssid);
    EXPECT_EQ(bssid->bytes()[5], 5);
    EXPECT_FALSE(WiFiNetworkCopyBSSIDData(def("00:01:02:03:04:05:06").get()));
    EXPECT_TRUE(WiFiNetworkHasNoMapSuffix(make(prim::dict({{"SSID_STR", "Home_nomap"}})).get()));
}

TEST(WiFiNetworkKnownBss, ListUpdatesAndQueries) {
    auto known = make(prim::dict({{"SSID_STR", "Home"}, {"BSSID", "00:00:00:00:00:00"}, {"CHANNEL", 1}, {"CHANNEL_FLAGS", 8},
                                  {"LEAKY_AP_LEARNED_DATA", Data::make(hex({1, 2, 3, 4, 2}).data(), 5)}}));
    // Builds the list from the record's own address and channel and moves the learned data into
    // that entry. The two leakiness checks below depend on this move.
    WiFiNetworkPrepareKnownBssList(known.get());
    ASSERT_EQ(WiFiNetworkGetKnownBssList(known.get())->size(), 1u);
    EXPECT_FALSE(known->properties->contains("LEAKY_AP_LEARNED_DATA")) << "moved into the entry";
    auto first = prim::str("00:00:00:00:00:00");
    EXPECT_FALSE(WiFiNetworkIsAPLeaky(known.get(), first.get())) << "the record's own access point: its own data";
    // Giving the record another address makes `first` a foreign access point, so the lookup goes
    // to its list entry. The answer flips from false to true with the stored data unchanged.
    known->properties->set("BSSID", "00:00:00:00:00:99");
    EXPECT_TRUE(WiFiNetworkIsAPLeaky(known.get(), first.get())) << "another one: its entry's data";
    known->properties->remove("BSSID");
    known->properties->remove("CHANNEL");
    // One entry exists already, so twenty more would make 21. The limit is 20, and the entry
    // ending in `:00` goes first. Odd numbers use channel 6 and even ones 36, giving two channels
    // in total.
    for (int i = 1; i <= 20; ++i) {
        // An address takes 17 characters plus the terminator. The last octet is printed in
        // hexadecimal, so the twentieth ends in `:14`, the value expected below.
        char text[18];
        std::snprintf(text, sizeof text, "00:00:00:00:00:%02x", i);
        auto current = make(prim::dict({{"SSID_STR", "Home"}, {"BSSID", std::string(text)}, {"CHANNEL", i % 2 ? 6 : 36}}));
        WiFiNetworkSetKnownBssUsageData(known.get(), current.get());
        // Compares the list pointers themselves: after the update both records refer to one list,
        // so a change made through one is visible through the other.
        EXPECT_EQ(WiFiNetworkGetKnownBssList(current.get()), WiFiNetworkGetKnownBssList(known.get()));
    }
    auto* list = WiFiNetworkGetKnownBssList(known.get());
    ASSERT_EQ(list->size(), 20u) << "the oldest left for the twentieth";
    EXPECT_EQ(list->get<Dictionary>(0)->getString("BSSID"), "00:00:00:00:00:01");
    EXPECT_EQ(WiFiNetworkGetLastBSSID(known.get())->value(), "00:00:00:00:00:14");
    EXPECT_EQ(WiFiNetworkGetLastChannel(known.get())->int64Value(), 36);
    // Moving back moves the entry to the end and keeps what it had.
    list->get<Dictionary>(0)->set("trigDisconnectCount", 2);
    auto back = make(prim::dict({{"SSID_STR", "Home"}, {"BSSID", "00:00:00:00:00:01"}, {"CHANNEL", 6}}));
    WiFiNetworkSetKnownBssUsageData(known.get(), back.get());
    // Fetched again because the pointer is borrowed from the record, and the update may have put
    // another list in place.
    list = WiFiNetworkGetKnownBssList(known.get());
    EXPECT_EQ(list->size(), 20u);
    // The entry went from index 0 to index 19 with its counter intact, so an access point seen
    // again is moved and not rebuilt. The size stays 20, with no duplicate and no eviction.
    EXPECT_EQ(list->get<Dictionary>(19)->getInt("trigDisconnectCount"), 2);
    EXPECT_EQ(Ref<Dictionary>::adopt(WiFiNetworkCopyKnownBssByChannel(known.get()))->size(), 2u);

    // "nope" matches nothing and is passed over without disturbing the other removal. The log
    // names index 19 because the entry had just been moved to the end.
    WiFiNetworkRemoveBssFromKnownList(known.get(), prim::array({"00:00:00:00:00:01", "nope"}).get());
    EXPECT_EQ(WiFiNetworkGetKnownBssList(known.get())->size(), 19u);
    EXPECT_TRUE(logged("Removed known BSS from index 19"));
}

TEST(WiFiNetworkKnownBss, MultiAccessPointAndBands) {
    // Writes the stored list key directly, so these records skip the list preparation and the
    // checks see exactly the given addresses and channels.
    auto with = [](std::vector<std::pair<const char*, int>> aps) {
        auto list = Array::make();
        for (auto [b, c] : aps) list->append(prim::dict({{"BSSID", b}, {"CHANNEL", c}}));
        return make(prim::dict({{"SSID_STR", "M"}, {"networkKnownBSSListKey", list}}));
    };
    // Two access points count only when they sit on different channels of the same band. Channels
    // 1 and 6 qualify; 36 twice is a single channel; 6 and 36 are different bands, as one
    // dual-band access point would show.
    EXPECT_TRUE(WiFiNetworkIsMultiAP(with({{"a", 1}, {"b", 6}}).get()));
    EXPECT_FALSE(WiFiNetworkIsMultiAP(with({{"a", 36}, {"b", 36}}).get()));
    EXPECT_FALSE(WiFiNetworkIsMultiAP(with({{"a", 6}, {"b", 36}}).get()));
    // 1 stands for the 2.4 GHz band, 2 for 5 GHz and 0 for neither. The upper range has gaps: 36,
    // 149 and 216 give 2 but 144 and 165 give 0, so a number above 14 is not enough to mean 5 GHz.
    struct Band {
        int64_t channel;
        int band;
    } bands[] = {{1, 1}, {14, 1}, {15, 0}, {36, 2}, {144, 0}, {149, 2}, {165, 0}, {216, 2}, {0, 0}};
    for (const auto& b : bands) EXPECT_EQ(WiFiNetworkGetBandOfChannel(b.channel), b.band) << b.channel;
    // Despite its name the call returns a band, so channel 11 gives 1. It accepts a number or a
    // whole network record, whose `CHANNEL` it reads. Text such as "6" is not converted and gives
    // 0, like null.
    EXPECT_EQ(WiFiNetworkGetChannelValue(prim::num(11).get()), 1);
    EXPECT_EQ(WiFiNetworkGetChannelValue(prim::num(165).get()), 0);
    EXPECT_EQ(WiFiNetworkGetChannelValue(make(prim::dict({{"CHANNEL", 149}})).get()), 2);
    EXPECT_EQ(WiFiNetworkGetChannelValue(prim::str("6").get()), 0);
    EXPECT_EQ(WiFiNetworkGetChannelValue(nullptr), 0);
}

TEST(WiFiNetworkJoinState, EnabledDatesAndComparators) {
    auto n = make(prim::dict({{"SSID_STR", "Home"}}));
    // With nothing stored the network counts as enabled, and the second check shows that this is a
    // default and not a saved state.
    EXPECT_TRUE(WiFiNetworkIsEnabled(n.get()));
    EXPECT_FALSE(WiFiNetworkHasEnabledState(n.get()));
    WiFiNetworkSetDisabledUntilDate(n.get(), prim::Date::now().get());
    // Cleared so that the messages checked next can only come from the calls after this point.
    WiFiLoggingResetBuffer();
    // Enabling also lifts a temporary block: the disabled-until date is removed, not merely
    // ignored.
    WiFiNetworkSetEnabled(n.get(), true);
    EXPECT_FALSE(WiFiNetworkGetDisabledUntilDate(n.get()));
    EXPECT_TRUE(logged("null disabled until date, removing property"));
    EXPECT_FALSE(WiFiNetworkGetLastAssociationDate(n.get()));
    EXPECT_TRUE(logged("Network Home Both autojoin and user join dates are NULL"));

    auto at = [](double s) { return prim::Date::make(s); };
    // A zero time means "no such date" and leaves the property unset. In the setter, type 0 is the
    // user's join and type 1 the automatic one.
    auto joined = [&](const char* ssid, double user, double automatic, double usage = 0) {
        auto r = make(prim::dict({{"SSID_STR", ssid}, {"networkUsage", usage}}));
        if (user) WiFiNetworkSetLastAssociationDate(r.get(), 0, at(user).get());
        if (automatic) WiFiNetworkSetLastAssociationDate(r.get(), 1, at(automatic).get());
        return r;
    };
    auto same = joined("Same", 100, 100);
    EXPECT_EQ(WiFiNetworkGetLastAssociationDate(same.get()), WiFiNetworkGetLastAssociationDateOfType(same.get(), 1))
        << "equal dates give the automatic one";
    // "Used" has the oldest join date, 1, but the highest usage, 9, so the two comparators must
    // place it differently. "New" has only an automatic date and "Old" only a user one, so either
    // kind counts for the date order.
    std::vector<Ref<WiFiNetwork>> list = {joined("Never", 0, 0), joined("Old", 10, 0), nullptr, joined("New", 0, 50),
                                          joined("Used", 1, 0, 9)};
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return WiFiNetworkCompareLastAssociationDates(a.get(), b.get()) < 0;
    });
    auto names = [](const std::vector<Ref<WiFiNetwork>>& l) {
        std::string s;
        for (const auto& r : l) s += (r ? WiFiNetworkGetSSID(r.get())->value() : std::string("null")) + ",";
        return s;
    };
    EXPECT_EQ(names(list), "New,Old,Used,Never,null,");
    // Starts from the list as the date sort left it. The other three networks share usage 0 and
    // keep their date order: New, Old, Never.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return WiFiNetworkCompareNetworkUsage(a.get(), b.get()) < 0; });
    EXPECT_EQ(names(list), "Used,New,Old,Never,null,");
}

TEST(WiFiNetworkJoinState, HomeOriginAndSharing) {
    auto a = make(prim::dict({{"SSID_STR", "A"}}));
    auto b = make(prim::dict({{"SSID_STR", "B"}}));
    // 3 is not an accepted type. It is stored as 0 and logged as unknown instead of being kept as
    // given.
    WiFiNetworkSetNetworkOfInterestType(a.get(), 3);
    EXPECT_TRUE(logged("Setting NOI home-state for 'A' to 'Unknown'"));
    EXPECT_EQ(WiFiNetworkGetNetworkOfInterestType(a.get()), 0);
    WiFiNetworkSetNetworkOfInterestType(a.get(), 1);
    WiFiNetworkSetNetworkOfInterestType(b.get(), 1);
    WiFiNetworkSetForcedHomeFix(a.get(), true);
    EXPECT_TRUE(WiFiNetworkGetLastHomeForceFixDate(a.get())) << "forcing stamps the date";
    EXPECT_EQ(WiFiNetworkCompareNetworksOfInterest(a.get(), b.get(), nullptr), -1) << "forced fix wins";
    WiFiNetworkSetForcedHomeFix(b.get(), true);
    // Starts as false so the later check proves the comparison wrote it. The result is set even
    // when the networks tie, and callers that do not need it may pass null.
    bool aHome = false;
    EXPECT_EQ(WiFiNetworkCompareNetworksOfInterest(a.get(), b.get(), &aHome), 0);
    EXPECT_TRUE(aHome);
    // A positive result puts the missing network after the real one.
    EXPECT_EQ(WiFiNetworkCompareNetworksOfInterest(nullptr, b.get(), nullptr), 1);

    // An earlier record's location type is read until the next set.
    auto loi = make(prim::dict({{"SSID_STR", "L"}, {"NetworkLocationOfInterestType", 2}}));
    EXPECT_EQ(WiFiNetworkGetLOIType(loi.get()), 2);
    // Setting the type also removes the earlier key, so the old value of 2 cannot come back on the
    // next read.
    WiFiNetworkSetLOIType(loi.get(), 1);
    EXPECT_EQ(WiFiNetworkGetLOIType(loi.get()), 1);
    EXPECT_FALSE(loi->properties->contains("NetworkLocationOfInterestType"));

    EXPECT_EQ(WiFiNetworkGetUserRole(a.get()), 1);
    WiFiNetworkAddOriginator(a.get(), 2);
    EXPECT_TRUE(WiFiNetworkIsCarrierBundleBased(a.get()));
    EXPECT_TRUE(WiFiNetworkIsShareable(a.get()));
    // A stored mode wins over the derived one, 2 instead of 3. Without one, only a personal WPA
    // network the user added gets 3. A `PayloadUUID`, an open network, 802.1X and a null network
    // all lead to 1.
    struct Share {
        const char* name;
        Ref<Dictionary> d;
        int64_t mode;
    } shares[] = {
        {"user WPA", prim::dict({{"SSID_STR", "S"}, {"RSN_IE", rsn({2})}}), 3},
        {"stored mode", prim::dict({{"SSID_STR", "S"}, {"RSN_IE", rsn({2})}, {"ShareMode", 2}}), 2},
        {"profile WPA", prim::dict({{"SSID_STR", "S"}, {"RSN_IE", rsn({2})}, {"PayloadUUID", "u"}}), 1},
        {"open", prim::dict({{"SSID_STR", "S"}}), 1},
        {"802.1X", prim::dict({{"SSID_STR", "S"}, {"RSN_IE", rsn({1})}}), 1},
    };
    for (const auto& s : shares) EXPECT_EQ(WiFiNetworkGetShareMode(make(s.d).get()), s.mode) << s.name;
    EXPECT_EQ(WiFiNetworkGetShareMode(nullptr), 1);

    auto expiring = make(prim::dict({{"SSID_STR", "E"}}));
    // The date lies ten seconds in the past, so the remaining time must come out negative and is
    // not held at 0.
    WiFiNetworkSetExpireDate(expiring.get(), prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - 10).get());
    EXPECT_TRUE(WiFiNetworkIsExpirable(expiring.get()));
    EXPECT_LT(WiFiNetworkGetTimeToExpire(expiring.get()), 0);
}

// A network shared with another device gets the key, never a passphrase of
// a form that cannot be one.
TEST(WiFiNetworkJoinState, ShareableKey) {
    // The SSID is an input to the WPA key derivation along with the passphrase. The expected 64
    // hex digits hold only for this exact pair, "IEEE" and "password", so changing either one
    // changes the key.
    auto n = make(prim::dict({{"SSID_STR", "IEEE"}, {"RSN_IE", rsn({2})}}));
    ASSERT_TRUE(WiFiNetworkSetPassword(n.get(), prim::str("password").get()));
    auto key = Ref<String>::adopt(WiFiNetworkCopyShareablePreSharedKey(n.get()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value(), "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
    // A WPA passphrase has 8 to 63 characters. Storing 64 succeeds, but the value is then not run
    // through the derivation, and the share call returns null.
    ASSERT_TRUE(WiFiNetworkSetPassword(n.get(), String::make(std::string(64, 'a')).get()));
    EXPECT_FALSE(WiFiNetworkCopyShareablePreSharedKey(n.get())) << "64 characters are no passphrase to share";
    EXPECT_TRUE(WiFiNetworkRemovePassword(n.get()));
}

TEST(WiFiPolicies, RecordsRoundTrip) {
    auto typed = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, prim::num(1).get(), prim::str("U1").get(),
                                                                 prim::dict({{"k", "v"}}).get()));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->description(), "1 U1");
    WiFiPolicySetProperty(typed.get(), "k2", prim::num(2).get());
    // The getter returns a borrowed pointer, so `retain` takes a reference of its own before the
    // cast. Using `adopt` here would release one the policy still owns.
    EXPECT_EQ(tessel::prim::cast<prim::Number>(Ref<prim::Value>::retain(WiFiPolicyGetProperty(typed.get(), "k2")))->int64Value(), 2);
    // A missing UUID is filled in by the create call, while a missing type makes it return null,
    // as the check two lines down shows.
    auto generated = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, prim::num(1).get(), nullptr, nullptr));
    ASSERT_TRUE(WiFiPolicyGetUUID(generated.get()));
    EXPECT_FALSE(WiFiPolicyCreateWithType(nullptr, nullptr, nullptr, nullptr));
    WiFiPolicySetProperty(generated.get(), "k", prim::num(1).get());
    EXPECT_FALSE(WiFiPolicyGetProperty(generated.get(), "k")) << "no properties dictionary: nothing stored";

    auto records = Ref<Array>::adopt(WiFiPolicyCopyRecordArray(prim::array({typed, generated}).get()));
    // Has the right key but a text value, so it tests the type check and not just the key's
    // presence. The bad record is skipped and the two good ones still come back.
    records->append(prim::dict({{"PolicyType", "1"}}));
    auto back = Ref<Array>::adopt(WiFiPolicyCreateArrayFromRecords(records.get()));
    ASSERT_EQ(back->size(), 2u) << "the text type is refused";
    EXPECT_TRUE(back->at(0)->isEqual(*typed));
    // Policy equality looks only at the UUID, so `isEqual` alone would miss a lost type or
    // property. Comparing the record arrays covers the full contents.
    EXPECT_TRUE(tessel::prim::equal(Ref<Array>::adopt(WiFiPolicyCopyRecordArray(back.get())),
                                    Ref<Array>::adopt(WiFiPolicyCopyRecordArray(prim::array({typed, generated}).get()))));
    EXPECT_EQ(Ref<Array>::adopt(WiFiPolicyCopyRecordArray(nullptr))->size(), 0u);

    // Equality is the UUID's.
    auto sameUUID = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, prim::num(2).get(), prim::str("U1").get(), nullptr));
    EXPECT_TRUE(sameUUID->isEqual(*typed));
    // Same contents but no UUID given: these two must not be equal, so missing UUIDs do not match
    // each other.
    auto none1 = Ref<WiFiPolicy>::adopt(WiFiPolicyCreate(nullptr, prim::dict({{"PolicyType", 1}}).get()));
    auto none2 = Ref<WiFiPolicy>::adopt(WiFiPolicyCreate(nullptr, prim::dict({{"PolicyType", 1}}).get()));
    EXPECT_FALSE(none1->isEqual(*none2));
    // A policy created without a dictionary reports type -1, which keeps "no type" apart from a
    // stored 0.
    EXPECT_EQ(WiFiPolicyGetType(Ref<WiFiPolicy>::adopt(WiFiPolicyCreate(nullptr, nullptr)).get()), -1);
}

} // namespace
