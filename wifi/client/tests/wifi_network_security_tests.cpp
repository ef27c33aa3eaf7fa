// A network's security read once (WiFiNetworkGetSecurity) and asked of it
// one question at a time both say what the plain reading of its elements
// says: the RSN or WPA element's authentication selectors, WEP, WAPI and
// the enterprise profile's EAP types, in every combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/client/wifi_manager_client.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Missing values and other types read as 0, so text such as "yes" counts as not set, while a
// boolean true counts as 1.
int64_t intOf(const Ref<prim::Value>& v) {
    if (auto n = prim::cast<prim::Number>(v)) return n->int64Value();
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? 1 : 0;
    return 0;
}

// The element's RSN selector list, or only when that is absent its WPA
// list, names one of `selectors`.
bool plainLists(const prim::Dictionary& d, const char* element, std::initializer_list<int64_t> selectors) {
    auto ie = d.getDict(element);
    if (!ie) return false;
    auto entry = ie->get("IE_KEY_RSN_AUTHSELS");
    // The fallback hangs on absence, not on type. An RSN entry that is present but no array blocks
    // it, and the answer is then no.
    if (!entry) entry = ie->get("IE_KEY_WPA_AUTHSELS");
    auto list = prim::cast<prim::Array>(entry);
    if (!list) return false;
    // Entries that are not numbers are passed over, so a list holding the text "2" names nothing.
    for (const auto& v : *list)
        if (auto n = prim::cast<prim::Number>(v))
            if (std::find(selectors.begin(), selectors.end(), n->int64Value()) != selectors.end()) return true;
    return false;
}

bool plainAcceptsType(const prim::Dictionary& d, int64_t type) {
    auto profile = d.getDict("EnterpriseProfile");
    // A level that is missing or of the wrong type ends the search with null, and so with false.
    auto eap = profile ? profile->getDict("EAPClientConfiguration") : nullptr;
    auto types = eap ? eap->getArray("AcceptEAPTypes") : nullptr;
    // The number check comes before intOf, which would also turn a boolean into 1.
    if (types)
        for (const auto& t : *types)
            if (prim::cast<prim::Number>(t) && intOf(t) == type) return true;
    return false;
}

skein::WiFiNetworkSecurity plainSecurity(const prim::Dictionary& d) {
    skein::WiFiNetworkSecurity s;
    s.wep = intOf(d.get("WEP")) != 0;
    // Selectors 4 and 6 count as personal in the RSN element alone.
    s.wpa = plainLists(d, "WPA_IE", {2}) || plainLists(d, "RSN_IE", {2, 4, 6});
    const int64_t wapi = intOf(d.get("WAPI"));
    // Each kind needs all its bits: 7 is 0111 and 11 is 1011. So 15 sets both, and 3, which has
    // only the two bits they share, sets neither.
    s.wapiPSK = (wapi & 7) == 7;
    s.wapiCERT = (wapi & 11) == 11;
    const bool anyWAPI = s.wapiPSK || s.wapiCERT;
    // WAPI rules out EAP whatever the elements say. Otherwise the mere presence of a profile is
    // enough, even one with no types in it.
    s.eap = !anyWAPI && (plainLists(d, "WPA_IE", {1, 0}) || plainLists(d, "RSN_IE", {1, 0, 3, 5}) ||
                         d.contains("EnterpriseProfile"));
    // EAP is asked first. With personal selector 2 and a profile of type 13, wpa and eap are both
    // true and no password is needed.
    s.requiresPassword = s.eap ? !plainAcceptsType(d, 13) && !plainAcceptsType(d, 18) : s.wpa || s.wep || anyWAPI;
    return s;
}

// Null leaves the element out. Some lists mean different things in the two elements: {0, 6} is EAP
// and personal in RSN but only EAP in WPA, and {7, 3} is EAP in RSN but nothing in WPA. 9 is known
// to neither.
Ref<prim::Value> selectors(int which) {
    switch (which) {
        case 0: return nullptr;
        case 1: return prim::array({1});
        case 2: return prim::array({2});
        case 3: return prim::array({"2"});
        case 4: return prim::array({7, 3});
        case 5: return prim::array({0, 6});
        case 6: return prim::array({4});
        case 7: return prim::array({5, -1, 64});
        default: return prim::array({9});
    }
}

TEST(WiFiNetworkSecurityTest, OneReadingSaysWhatEachQuestionAndThePlainReadingSay) {
    // The four cases are absent, true, false and a number; 2 counts as set because it is not zero.
    const Ref<prim::Value> weps[] = {nullptr, prim::Boolean::get(true), prim::Boolean::get(false), prim::num(2)};
    // Here and in eapTypes, -1 leaves the key out.
    const int wapis[] = {-1, 7, 11, 15, 3};
    const int eapTypes[] = {-1, 13, 18, 25};
    int checked = 0;
    for (const auto& wep : weps)
        for (int wpaIE = 0; wpaIE < 9; ++wpaIE)
            for (int rsnIE = 0; rsnIE < 10; ++rsnIE)
                for (int wapi : wapis)
                    for (int eapType : eapTypes) {
                        auto d = prim::dict({{"SSID_STR", "Net"}});
                        if (wep) d->set("WEP", wep);
                        if (auto s = selectors(wpaIE)) d->set("WPA_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", s}}));
                        // 9: the RSN element that carries only a WPA list.
                        if (rsnIE == 9)
                            d->set("RSN_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array({2})}}));
                        else if (auto s = selectors(rsnIE))
                            d->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", s}}));
                        if (wapi >= 0) d->set("WAPI", wapi);
                        if (eapType >= 0)
                            d->set("EnterpriseProfile",
                                   prim::dict({{"EAPClientConfiguration",
                                                prim::dict({{"AcceptEAPTypes", prim::array({eapType})}})}}));
                        auto network = skein::WiFiNetworkCreate(nullptr, d.get());
                        ASSERT_TRUE(network);
                        // Read from the dictionary itself, not from the record, so the expected
                        // answers do not pass through the code being tested.
                        const auto want = plainSecurity(*d);
                        const auto once = skein::WiFiNetworkGetSecurity(network.get());
                        // A failure prints the whole dictionary, as the loop counters alone would
                        // not say which combination it was.
                        SCOPED_TRACE(d->description());
                        EXPECT_EQ(once.wep, want.wep);
                        EXPECT_EQ(once.wpa, want.wpa);
                        EXPECT_EQ(once.eap, want.eap);
                        EXPECT_EQ(once.wapiPSK, want.wapiPSK);
                        EXPECT_EQ(once.wapiCERT, want.wapiCERT);
                        EXPECT_EQ(once.requiresPassword, want.requiresPassword);
                        EXPECT_EQ(skein::WiFiNetworkIsWEP(network.get()), want.wep);
                        EXPECT_EQ(skein::WiFiNetworkIsWPA(network.get()), want.wpa);
                        EXPECT_EQ(skein::WiFiNetworkIsEAP(network.get()), want.eap);
                        EXPECT_EQ(skein::WiFiNetworkIsWAPIPSK(network.get()), want.wapiPSK);
                        EXPECT_EQ(skein::WiFiNetworkIsWAPICERT(network.get()), want.wapiCERT);
                        EXPECT_EQ(skein::WiFiNetworkRequiresPassword(network.get()), want.requiresPassword);
                        ++checked;
                    }
    // Shows that no combination was skipped: 4 * 9 * 10 * 5 * 4 is 7200.
    EXPECT_EQ(checked, 4 * 9 * 10 * 5 * 4);
    // No record gives a reading with every flag false.
    const auto none = skein::WiFiNetworkGetSecurity(nullptr);
    EXPECT_FALSE(none.wep || none.wpa || none.eap || none.wapiPSK || none.wapiCERT || none.requiresPassword);
}

} // namespace
