// Sync records both ways: what a known network's record holds, which
// records may leave the daemon, their security class, the network rebuilt
// from one, and the guessed 2.4 GHz BSSIDs of 5 GHz networks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using tessel::prim::array;
using tessel::prim::Dictionary;
using tessel::prim::dict;
using tessel::prim::Ref;

// A network or record carrying this element is expected to read as WPA and to get the RSN security
// class, with no password needed.
Ref<Dictionary> rsnPSK() { return dict({{"IE_KEY_RSN_AUTHSELS", array({2})}}); }

// The reference returned by the create call is adopted, so tests release nothing by hand. A
// refused dictionary would give an empty Ref.
Ref<WiFiNetwork> network(const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }

// gtest builds a new fixture for each test, so no test sees a manager changed by another.
class SyncRecords : public ::testing::Test {
protected:
    // The custom settings are keyed by SSID. This one entry is what makes the "custom" row below
    // expect IS_NETWORK_CUSTOMIZED to be true for the SSID "Custom" and false for "A".
    void SetUp() override {
        manager = Ref<WiFiManager>::adopt(new WiFiManager);
        manager->customNetworkSettings = dict({{"Custom", dict({{"ProxyEnabled", 1}})}});
    }
    // Goes through a real WiFiNetwork, so the properties pass the creation checks first and the
    // record shows what the helper reads from the network, not from the test's dictionary. The
    // caller owns the result.
    Ref<Dictionary> recordOf(const Ref<Dictionary>& properties) {
        auto n = network(properties);
        return Ref<Dictionary>::adopt(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(n.get(), manager.get()));
    }
    Ref<WiFiManager> manager;
};

// An absent key gives an empty optional, which compares unequal to any text, so a missing key
// fails the comparison instead of reading as an empty string.
std::optional<std::string> text(const Ref<Dictionary>& d, const char* key) { return d->getString(key); }

// The guesses are the BSSID with its last part changed by -1, -2, +1 and +2, in that order. For
// "...:10" (hexadecimal) that is f, e, 11 and 12.
TEST_F(SyncRecords, GuessesOfFiveGigahertzNetworks) {
    struct Case {
        const char* bssid;
        int channel; // 0: none
        // A row written as {} leaves four null pointers, which stands for no guesses.
        const char* guesses[4];
    };
    // Channels 14 and 15 mark the border: 15 gets guesses, 14 and a missing channel get none. The
    // last part is printed as plain hexadecimal without leading zeros and is not held to one byte,
    // so 0 minus 1 is expected as ffffffff and ff plus 1 as 100.
    const Case cases[] = {
        {"0:1b:2c:3d:4e:10", 36, {"0:1b:2c:3d:4e:f", "0:1b:2c:3d:4e:e", "0:1b:2c:3d:4e:11", "0:1b:2c:3d:4e:12"}},
        {"0:1b:2c:3d:4e:0", 149, {"0:1b:2c:3d:4e:ffffffff", "0:1b:2c:3d:4e:fffffffe", "0:1b:2c:3d:4e:1",
                                  "0:1b:2c:3d:4e:2"}},
        {"0:1b:2c:3d:4e:ff", 15, {"0:1b:2c:3d:4e:fe", "0:1b:2c:3d:4e:fd", "0:1b:2c:3d:4e:100", "0:1b:2c:3d:4e:101"}},
        {"0:1b:2c:3d:4e:10", 14, {}},
        {"0:1b:2c:3d:4e:10", 0, {}},
        {"0:1b:2c:3d", 36, {}},    // not six parts: no guesses, no crash
        {"0:1b:2c:3d:4e:zz", 36, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bssid) + " ch " + std::to_string(c.channel));
        auto props = dict({{"SSID_STR", "Five"}, {"AP_MODE", 2}, {"BSSID", c.bssid}});
        // The key is left out for channel 0 instead of being stored as zero, so that row tests a
        // network without a channel.
        if (c.channel) props->set("CHANNEL", c.channel);
        auto r = recordOf(props);
        // ASSERT ends the test here, since the lines below dereference the record.
        ASSERT_TRUE(r);
        // The BSSID is copied as it stands, even where it is malformed and gives no guesses.
        EXPECT_EQ(text(r, "BSSID"), c.bssid);
        for (int i = 0; i < 4; ++i) {
            // The first guess decides for the whole row. It also keeps a null pointer out of the
            // string comparison, which would be undefined behaviour.
            if (c.guesses[0])
                EXPECT_EQ(text(r, kWiFiSyncKeyGuessedBSSID[i]), c.guesses[i]);
            else
                EXPECT_FALSE(r->contains(kWiFiSyncKeyGuessedBSSID[i]));
        }
    }
}

// Each row looks at one key and tells three outcomes apart: true, false and absent. UserDirected
// is written as false when unset, while the captive key is left out.
TEST_F(SyncRecords, RecordKeysFromTheNetwork) {
    struct Case {
        const char* name;
        Ref<Dictionary> properties;
        const char* key;
        std::optional<bool> expected; // nullopt: the key is absent
    };
    // Two rows show one property silencing another: a network marked as formerly captive loses
    // IS_NETWORK_CAPTIVE even with the captive key set, and "lastJoined" removes the in-car flag.
    // The last row shows that a network without AP_MODE gets no IS_NETWORK_EAP key, not a false
    // one.
    const Case cases[] = {
        {"enabled absent", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}}), "enabled", true},
        {"enabled false", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"enabled", false}}), "enabled", false},
        {"directed absent", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}}), "UserDirected", false},
        {"directed", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"UserDirected", true}}), "UserDirected", true},
        {"profile", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"PayloadUUID", "u"}}), "IS_NETWORK_CONFIGURED", true},
        {"custom", dict({{"SSID_STR", "Custom"}, {"AP_MODE", 2}}), "IS_NETWORK_CUSTOMIZED", true},
        {"not custom", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}}), "IS_NETWORK_CUSTOMIZED", false},
        {"app", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"BundleIdentifier", "b"}}), "IS_NETWORK_APPBASED", true},
        {"captive", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {kWiFiNetworkCaptiveKey, true}}), "IS_NETWORK_CAPTIVE",
         true},
        {"no captive key", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}}), "IS_NETWORK_CAPTIVE", std::nullopt},
        {"whitelisted", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {kWiFiNetworkWasCaptiveKey, true},
                              {kWiFiNetworkCaptiveKey, true}}),
         "IS_NETWORK_CAPTIVE", std::nullopt},
        {"whitelisted flag", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {kWiFiNetworkWasCaptiveKey, true}}),
         "IS_NETWORK_WHITELISTING_CAPTIVE", true},
        {"in-car only", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"DASHLINK_NETWORK", true}}),
         "IS_NETWORK_DASHLINK_ONLY", true},
        {"in-car joined", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"DASHLINK_NETWORK", true}, {"lastJoined", 1}}),
         "IS_NETWORK_DASHLINK_ONLY", std::nullopt},
        {"wep", dict({{"SSID_STR", "A"}, {"AP_MODE", 2}, {"WEP", true}}), "WEP", true},
        {"no mode: no flags", dict({{"SSID_STR", "A"}}), "IS_NETWORK_EAP", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = recordOf(c.properties);
        ASSERT_TRUE(r);
        // Both sides are optionals, so an expected nullopt matches only an absent or unreadable
        // value and never a stored false.
        EXPECT_EQ(r->getBool(c.key), c.expected);
    }
}

// Both networks carry WEPType and RSN_IE, and the WEP flag decides whether WEPType reaches the
// record.
TEST_F(SyncRecords, SecurityElementsTravelOnlyWithTheirSecurity) {
    auto wpa = recordOf(dict({{"SSID_STR", "W"}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}, {"WEPType", 1}}));
    EXPECT_TRUE(wpa->contains("RSN_IE"));
    EXPECT_FALSE(wpa->contains("WEPType"));
    EXPECT_EQ(WiFiNetworkSyncHelperGetNetworkSecurity(wpa.get()), kWiFiSyncSecurityRSN);
    // With both kinds of security present the class is WEP, because the WEP flag is looked at
    // before the elements.
    auto wep = recordOf(dict({{"SSID_STR", "W"}, {"AP_MODE", 2}, {"WEP", true}, {"WEPType", 1}, {"RSN_IE", rsnPSK()}}));
    EXPECT_EQ(wep->getInt("WEPType"), 1);
    EXPECT_EQ(WiFiNetworkSyncHelperGetNetworkSecurity(wep.get()), kWiFiSyncSecurityWEP);
    EXPECT_FALSE(recordOf(dict({{"SSID_STR", "A"}, {"AP_MODE", 2}}))->contains("RSN_IE"));
}

// Null arguments give a null record, while an incomplete network gives a short record. Callers
// have to tell the two apart.
TEST_F(SyncRecords, RefusedArgumentsAndIncompleteNetworks) {
    auto n = network(dict({{"SSID_STR", "A"}, {"AP_MODE", 2}}));
    EXPECT_EQ(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(nullptr, manager.get()), nullptr);
    EXPECT_EQ(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(n.get(), nullptr), nullptr);
    // A network without an SSID gives an empty dictionary, not null.
    EXPECT_TRUE(recordOf(dict({{"AP_MODE", 2}}))->empty());
    // Without AP_MODE the record stops at two entries. It is then not syncable because the
    // required flags are missing; a missing mode alone would pass, as the "no mode" row of
    // Syncable shows.
    auto noMode = recordOf(dict({{"SSID_STR", "A"}, {"BSSID", "0:1:2:3:4:5"}}));
    EXPECT_EQ(noMode->size(), 2u);
    EXPECT_FALSE(WiFiNetworkSyncHelperIsNetworkSyncable(noMode.get()));
    EXPECT_EQ(WiFiNetworkSyncHelperAddNetworkToPlist(nullptr, manager.get()), 0);
    WiFiNetworkSyncHelperRemoveNetworkFromPlist(n.get(), nullptr); // refused, no crash
}

// The base record passes, and each row changes one key of it, so a failing row points at a single
// rule. EAP, customized and configured must be present and false. The app, expirable and in-car
// flags may be missing and refuse the record when true. AP_MODE may be missing, but if present it
// must be the number 2.
TEST(SyncRecordRules, Syncable) {
    // A lambda, so that each row starts from a new dictionary and keeps its change to itself.
    auto base = [] {
        return dict({{"SSID_STR", "A"}, {"IS_NETWORK_EAP", false}, {"IS_NETWORK_CUSTOMIZED", false},
                     {"IS_NETWORK_CONFIGURED", false}});
    };
    struct Case {
        const char* name;
        const char* key;
        tessel::prim::ValueArg value; // null removes the key
        bool syncable;
    };
    const Case cases[] = {
        {"no mode", "AP_MODE", nullptr, true},
        {"infrastructure", "AP_MODE", 2, true},
        {"ad hoc", "AP_MODE", 1, false},
        {"mode not a number", "AP_MODE", "2", false},
        {"EAP", "IS_NETWORK_EAP", true, false},
        {"EAP missing", "IS_NETWORK_EAP", nullptr, false},
        {"customized", "IS_NETWORK_CUSTOMIZED", true, false},
        {"customized missing", "IS_NETWORK_CUSTOMIZED", nullptr, false},
        {"configured", "IS_NETWORK_CONFIGURED", true, false},
        {"configured missing", "IS_NETWORK_CONFIGURED", nullptr, false},
        {"app", "IS_NETWORK_APPBASED", true, false},
        {"expirable", "IS_NETWORK_EXPIRABLE", true, false},
        {"in-car", "IS_NETWORK_DASHLINK_ONLY", true, false},
        {"app false", "IS_NETWORK_APPBASED", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = base();
        // The nullptr of a row arrives as a Null value, so it is recognised by type. Storing it
        // would test a null entry instead of a missing key.
        if (c.value.get()->typeID() == tessel::prim::Null::staticTypeID())
            r->remove(c.key);
        else
            r->set(c.key, c.value);
        EXPECT_EQ(WiFiNetworkSyncHelperIsNetworkSyncable(r.get()), c.syncable);
    }
    EXPECT_FALSE(WiFiNetworkSyncHelperIsNetworkSyncable(nullptr));
}

// The order is WEP, then RSN, then WPA: a record with both elements gives 3, and one with WEP and
// RSN gives 1. The elements count by presence, so the number 1 is enough, but WEP must be a
// boolean true: "yes" and false do not count.
TEST(SyncRecordRules, SecurityClass) {
    struct Case {
        Ref<Dictionary> record;
        int security;
    };
    const Case cases[] = {
        {dict({{"SSID_STR", "A"}}), 0},
        {dict({{"SSID_STR", "A"}, {"WEP", true}, {"RSN_IE", 1}}), 1},
        {dict({{"SSID_STR", "A"}, {"WEP", false}, {"RSN_IE", 1}, {"WPA_IE", 1}}), 3},
        {dict({{"SSID_STR", "A"}, {"WPA_IE", 1}}), 2},
        {dict({{"SSID_STR", "A"}, {"WEP", "yes"}}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(WiFiNetworkSyncHelperGetNetworkSecurity(c.record.get()), c.security);
    EXPECT_EQ(WiFiNetworkSyncHelperGetNetworkSecurity(nullptr), 0);
}

// Some keys are renamed on the way in: SHARE_MODE becomes "ShareMode" and USER_ROLE becomes
// "UserRole". Renaming one side only would lose the value on the round trip checked at the end.
TEST_F(SyncRecords, NetworkBackFromARecord) {
    auto r = dict({{"SSID_STR", "Back"}, {"BSSID", "0:1:2:3:4:5"}, {"AP_MODE", 2}, {"UserDirected", true},
                   {"enabled", false}, {"SHARE_MODE", 2u}, {"USER_ROLE", 4u}, {"RSN_IE", rsnPSK()},
                   {"IS_NETWORK_CAPTIVE", true}, {"GUESSED_2ghzBSSID1", "0:1:2:3:4:4"}, {"WEP", false},
                   {"WEPType", 1}});
    auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkSyncHelperCreateNetworkRef(r.get()));
    ASSERT_TRUE(n);
    EXPECT_EQ(WiFiNetworkGetSSID(n.get())->value(), "Back");
    EXPECT_EQ(WiFiNetworkGetIntProperty(n.get(), "ShareMode"), 2);
    EXPECT_EQ(WiFiNetworkGetIntProperty(n.get(), "UserRole"), 4);
    // The record says enabled is false, yet the rebuilt network has no such property. The guesses
    // stay out in the same way, and WEPType stays out because WEP is false.
    EXPECT_EQ(WiFiNetworkGetProperty(n.get(), "enabled"), nullptr);
    EXPECT_EQ(WiFiNetworkGetProperty(n.get(), "GUESSED_2ghzBSSID1"), nullptr);
    EXPECT_EQ(WiFiNetworkGetProperty(n.get(), "WEPType"), nullptr);
    EXPECT_TRUE(WiFiNetworkIsWPA(n.get()));
    EXPECT_TRUE(WiFiNetworkIsCaptive(n.get()));
    EXPECT_TRUE(WiFiNetworkIsDirected(n.get()));
    // An SSID that is missing or is not text gives no network. The temporary dictionary lives
    // until the end of the statement, so the raw pointer is valid for the call.
    EXPECT_EQ(WiFiNetworkSyncHelperCreateNetworkRef(dict({{"BSSID", "x"}}).get()), nullptr);
    EXPECT_EQ(WiFiNetworkSyncHelperCreateNetworkRef(dict({{"SSID_STR", 5}}).get()), nullptr);
    EXPECT_EQ(WiFiNetworkSyncHelperCreateNetworkRef(nullptr), nullptr);

    // And out again: the round trip keeps what the record says of the network.
    auto again = Ref<Dictionary>::adopt(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(n.get(), manager.get()));
    EXPECT_EQ(again->getString("SSID_STR"), "Back");
    EXPECT_EQ(again->getBool("UserDirected"), true);
    EXPECT_EQ(again->getInt("SHARE_MODE"), 2);
    EXPECT_EQ(again->getInt("USER_ROLE"), 4);
    EXPECT_EQ(again->getBool("IS_NETWORK_CAPTIVE"), true);
    // The RSN element has to survive both directions for the class to come out the same.
    EXPECT_EQ(WiFiNetworkSyncHelperGetNetworkSecurity(again.get()), kWiFiSyncSecurityRSN);
}

// The result is a zero-based index while the keys are numbered from 1, so a match with
// GUESSED_2ghzBSSID3 gives 2. The 2.4 GHz network is the first argument, the 5 GHz one the second.
TEST(SyncRecordRules, GuessedBSSIDMatch) {
    auto five = network(dict({{"SSID_STR", "5"}, {"GUESSED_2ghzBSSID1", "0:1b:2c:3d:4e:f"},
                              {"GUESSED_2ghzBSSID2", "0:1b:2c:3d:4e:e"}, {"GUESSED_2ghzBSSID3", "0:1b:2c:3d:4e:11"},
                              {"GUESSED_2ghzBSSID4", "0:1b:2c:3d:4e:12"}}));
    struct Case {
        const char* bssid;
        int index;
    };
    // The first row is in upper case and still matches a lower-case guess. The last row lies
    // between the guesses, at none of them, and gives -1.
    const Case cases[] = {{"0:1B:2C:3D:4E:11", 2}, {"0:1b:2c:3d:4e:f", 0}, {"0:1b:2c:3d:4e:12", 3},
                          {"0:1b:2c:3d:4e:10", -1}};
    for (const Case& c : cases) {
        auto two = network(dict({{"SSID_STR", "2"}, {"BSSID", c.bssid}}));
        EXPECT_EQ(WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(two.get(), five.get()),
                  c.index)
            << c.bssid;
    }
    // Without a BSSID there is nothing to compare, which gives the same -1 as no match or a null
    // network.
    auto noBssid = network(dict({{"SSID_STR", "2"}}));
    EXPECT_EQ(WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(noBssid.get(), five.get()), -1);
    EXPECT_EQ(WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(nullptr, five.get()), -1);
    EXPECT_EQ(WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(noBssid.get(), nullptr), -1);
}

} // namespace
