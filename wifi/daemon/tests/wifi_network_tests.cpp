// The network record: creation checks, equality (the rule every list
// lookup uses), secrets kept out of stored records, and the password in
// Credstore.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/credstore/credstore.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using tessel::prim::Array;
using tessel::prim::Data;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;

// Returns an empty Ref when the dictionary is refused, so tests that dereference the result check
// it first.
Ref<WiFiNetwork> make(const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }

// Selector 2 gives a network that reads as WPA with security flags 2. Other tests swap in selector
// 1 to get an element that no longer equals it.
Ref<Dictionary> rsn(int64_t selector) {
    return tessel::prim::dict({{"IE_KEY_RSN_AUTHSELS", tessel::prim::array({selector})}});
}

TEST(WiFiNetworkRecord, CreationChecksTheDictionary) {
    // Both ways of making a record from a dictionary check it the same way.
    struct Creator {
        const char* name;
        // A plain function pointer, so a lambda that captures nothing can stand beside a named
        // function in the table.
        WiFiNetwork* (*create)(const tessel::prim::Value*);
    } creators[] = {
        {"own record", [](const tessel::prim::Value* v) { return WiFiNetworkCreate(nullptr, v); }},
        {"shared record", WiFiNetworkCreateFromSharedRecord},
    };
    for (const auto& c : creators) {
        SCOPED_TRACE(c.name);
        auto create = [&](const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(c.create(d.get())); };
        // The raw pointer is not adopted because null is expected and there would be nothing to
        // release.
        EXPECT_FALSE(c.create(Array::make().get()));
        // The two SSID keys have different types: SSID_STR must be text and SSID must be bytes. A
        // wrong type refuses the whole record instead of dropping the key.
        EXPECT_FALSE(create(tessel::prim::dict({{"SSID_STR", 5}})));
        EXPECT_FALSE(create(tessel::prim::dict({{"SSID", "text, not bytes"}})));

        // A null dictionary is not a refusal. It gives a network with no properties, unlike the
        // array above, which is the wrong type.
        auto empty = Ref<WiFiNetwork>::adopt(c.create(nullptr));
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->properties->empty());

        // A true HIDDEN_NETWORK is rewritten at creation: the key goes away and UserDirected
        // becomes true. The false one below is left as it is.
        auto hidden = create(tessel::prim::dict({{"SSID_STR", "H"}, {"HIDDEN_NETWORK", true}}));
        ASSERT_TRUE(hidden);
        EXPECT_FALSE(hidden->properties->contains("HIDDEN_NETWORK"));
        EXPECT_EQ(hidden->properties->getBool("UserDirected"), true);
        auto notHidden = create(tessel::prim::dict({{"SSID_STR", "H"}, {"HIDDEN_NETWORK", false}}));
        EXPECT_TRUE(notHidden->properties->contains("HIDDEN_NETWORK"));

        // The record owns its dictionary: later changes to the source stay out.
        auto source = tessel::prim::dict({{"SSID_STR", "A"}});
        auto n = create(source);
        // This holds for the shared creator too: its record has a top level of its own, so
        // replacing a key in the source does not show through, even though the values themselves
        // are shared.
        source->set("SSID_STR", "B");
        EXPECT_EQ(WiFiNetworkGetSSID(n.get())->value(), "A");
    }
}

// Records made from shared records (a preference file's cached contents)
// change their nested values in place without reaching the source: the
// known BSS list takes disconnect counts and new access points in place.
TEST(WiFiNetworkRecord, RecordsFromSharedRecordsShareNothingMutable) {
    // Two of the four entries are usable. The nested element and BSS list of the first are there
    // because they are containers, which a shallow copy would still share with the source.
    auto records = tessel::prim::array(
        {tessel::prim::dict({{"SSID_STR", "Home"},
                             {"RSN_IE", rsn(2)},
                             {"networkKnownBSSListKey",
                              tessel::prim::array({tessel::prim::dict({{"BSSID", "2:11:22:33:44:55"}, {"CHANNEL", 6}})})}}),
         tessel::prim::dict({{"SSID_STR", 7}}), tessel::prim::dict({{"SSID_STR", "Cafe"}}), "not a record"});
    // Taken before any network is made, so the final comparison would catch a change made by
    // loading as well as one made later.
    auto pristine = tessel::prim::deepCopy(records);
    auto networks = Ref<Array>::adopt(WiFiNetworkCreateArrayFromSharedRecords(records.get()));
    ASSERT_EQ(networks->size(), 2u); // the invalid SSID and the string are skipped, the order kept
    // A borrowed pointer: the network belongs to the array, which has to outlive it.
    auto* home = WiFiNetworkFromValue(networks->at(0).get());
    EXPECT_EQ(WiFiNetworkGetSSID(home)->value(), "Home");
    EXPECT_EQ(WiFiNetworkGetSSID(WiFiNetworkFromValue(networks->at(1).get()))->value(), "Cafe");
    EXPECT_TRUE(home->properties->isEqual(*records->get<Dictionary>(0)));

    // Two disconnects of one access point: the entry is found by its address, so the list stays at
    // one entry. The count is expected to be 1 after both calls.
    WiFiNetworkSetBssDisconnectReason(home, String::make("2:11:22:33:44:55").get(), 3);
    WiFiNetworkSetBssDisconnectReason(home, String::make("2:11:22:33:44:55").get(), 4);
    ASSERT_EQ(WiFiNetworkGetKnownBssList(home)->get<Dictionary>(0)->getInt("trigDisconnectCount"), 1);
    ASSERT_EQ(WiFiNetworkGetKnownBssList(home)->size(), 1u);
    // Changes an element nested in the record directly, not through a network function, to show
    // that nested containers are separate as well.
    home->properties->getDict("RSN_IE")->set("IE_KEY_RSN_VERSION", 9);
    EXPECT_TRUE(records->isEqual(*pristine));
    // A null array gives null, not an empty array.
    EXPECT_FALSE(WiFiNetworkCreateArrayFromSharedRecords(nullptr));
}

// A record made from a shared record reads it in place: the record's own
// readers (name, equality, flags, leaf properties, stored copies) take no
// copy, and whatever reaches the dictionary or a container in it first
// gives the record a copy of its own, so the source never changes.
TEST(WiFiNetworkRecord, SharedRecordsAreReadInPlaceUntilReached) {
    // Mixes leaf values with nested containers, because the two are treated differently: leaves
    // are handed out in place, while handing out a container first gives the record its own copy.
    auto source = tessel::prim::dict(
        {{"SSID_STR", "Home"},
         {"BSSID", "2:11:22:33:44:55"},
         {"RSN_IE", rsn(2)},
         {"enabled", false},
         {"networkKnownBSSListKey",
          tessel::prim::array({tessel::prim::dict({{"BSSID", "2:11:22:33:44:55"}, {"CHANNEL", 6}})})}});
    auto pristine = tessel::prim::deepCopy(source);
    // Each call makes a new record on the same source, so the cases below start from a shared
    // state and still test one common dictionary.
    auto shared = [&] { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreateFromSharedRecord(source.get())); };

    auto home = shared();
    ASSERT_TRUE(home);
    // From here to the isShared check there are reads only. If one of them took a copy, that check
    // would fail.
    EXPECT_EQ(WiFiNetworkGetSSID(home.get())->value(), "Home");
    EXPECT_TRUE(WiFiNetworkIsWPA(home.get()));
    EXPECT_FALSE(WiFiNetworkIsEnabled(home.get()));
    EXPECT_FALSE(WiFiNetworkIsHidden(home.get()));
    // Compares a shared record with one that owns its dictionary; where the values live must not
    // affect equality.
    EXPECT_TRUE(WiFiNetworkIsEqual(home.get(), make(pristine).get()));
    // Comparing pointers, not values, proves that no copy was made.
    EXPECT_EQ(WiFiNetworkGetProperty(home.get(), "BSSID"), source->get("BSSID").get()); // a leaf, read in place
    EXPECT_FALSE(WiFiNetworkIsEdgeBss(home.get(), String::make("2:11:22:33:44:55").get()));
    // The result equals the source because this record holds nothing that the filter removes.
    auto stored = Ref<Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(home.get()));
    EXPECT_TRUE(stored->isEqual(*source));
    EXPECT_TRUE(home->properties.isShared());

    // A copy of it reads the same record; changing the copy leaves both.
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, home.get()));
    EXPECT_TRUE(copy->properties.isShared());
    // Changing a property of the copy must not show in the record it was made from, nor end that
    // record's sharing.
    WiFiNetworkSetProperty(copy.get(), "enabled", tessel::prim::boolean(true).get());
    EXPECT_TRUE(WiFiNetworkIsEnabled(copy.get()));
    EXPECT_FALSE(WiFiNetworkIsEnabled(home.get()));
    EXPECT_TRUE(home->properties.isShared());

    // Each way of reaching the dictionary or a container in it.
    struct Case {
        const char* name;
        // Each function changes a nested container by a different route. If the route forgot to
        // take a copy first, the change would land in the source.
        void (*reach)(WiFiNetwork*);
    } cases[] = {
        {"->", [](WiFiNetwork* n) { n->properties->getDict("RSN_IE")->set("IE_KEY_RSN_VERSION", 9); }},
        {"*", [](WiFiNetwork* n) { (*n->properties).getDict("RSN_IE")->set("IE_KEY_RSN_VERSION", 9); }},
        {"get()", [](WiFiNetwork* n) { n->properties.get()->getDict("RSN_IE")->remove("IE_KEY_RSN_AUTHSELS"); }},
        {"a container property",
         [](WiFiNetwork* n) {
             // The cast relies on RSN_IE being a dictionary in the source above. Asking for a
             // container property is itself what ends the sharing, since the caller could change
             // it.
             static_cast<Dictionary*>(WiFiNetworkGetProperty(n, "RSN_IE"))->set("IE_KEY_RSN_VERSION", 9);
         }},
        {"the known BSS list", [](WiFiNetwork* n) { WiFiNetworkGetKnownBssList(n)->clear(); }},
        {"a mutable record",
         [](WiFiNetwork* n) {
             // The temporary Ref holds the mutable record until the end of the statement, long
             // enough for its nested list to be cleared.
             Ref<Dictionary>::adopt(WiFiNetworkCopyMutableRecord(n))->getArray("networkKnownBSSListKey")->clear();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = shared();
        c.reach(n.get());
        // Two separate checks: the record stopped sharing, and the source kept its contents.
        // Either could fail without the other.
        EXPECT_FALSE(n->properties.isShared());
        EXPECT_TRUE(source->isEqual(*pristine));
    }
    // This record was made from the same source before the cases ran. Its list still has one
    // entry, although two of the cases cleared theirs.
    EXPECT_EQ(WiFiNetworkGetKnownBssList(home.get())->size(), 1u);

    // The load's rewrite of a hidden network changes the record's own top level.
    auto hiddenSource = tessel::prim::dict({{"SSID_STR", "H"}, {"HIDDEN_NETWORK", true}});
    // UserDirected and HIDDEN_NETWORK are changed at creation, yet the record still counts as
    // shared: only its own top level differs, and the source keeps the original key.
    auto hidden = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateFromSharedRecord(hiddenSource.get()));
    EXPECT_TRUE(WiFiNetworkIsDirected(hidden.get()));
    EXPECT_FALSE(WiFiNetworkGetProperty(hidden.get(), "HIDDEN_NETWORK"));
    EXPECT_TRUE(hidden->properties.isShared());
    EXPECT_TRUE(hiddenSource->contains("HIDDEN_NETWORK"));
}

// A Hotspot 2.0 scan result of an account whose ANQP answer lists `domain` first.
Ref<Dictionary> hs20(const char* ssid, const char* account, const char* domain) {
    // The record carries no "DomainName" key; the domain comes from the ANQP list. The two
    // accounts also have different SSIDs, so a match can come only from the domain.
    return tessel::prim::dict(
        {{"SSID_STR", ssid},
         {"HOTSPOT20_IE", true},
         {"HS20AccountName", account},
         {"HS20GasResponse", tessel::prim::dict({{"ANQP_DOMAIN_NAME_LIST", tessel::prim::array({domain})}})}});
}

// Each pair is compared in both directions, because list lookups may put either record first.
TEST(WiFiNetworkRecord, Equality) {
    struct Case {
        const char* name;
        Ref<Dictionary> a, b;
        bool equal;
    };
    // A BSSID counts only in special cases. "Home" matches across BSSIDs, while the common name
    // "default" does not, since unrelated access points share it. The forceBGScanParamsCompare key
    // on one side is enough to make the BSSIDs count.
    const Case cases[] = {
        {"same open", tessel::prim::dict({{"SSID_STR", "Home"}}), tessel::prim::dict({{"SSID_STR", "Home"}}), true},
        {"other ssid", tessel::prim::dict({{"SSID_STR", "Home"}}), tessel::prim::dict({{"SSID_STR", "Work"}}), false},
        {"open vs wep", tessel::prim::dict({{"SSID_STR", "Home"}}),
         tessel::prim::dict({{"SSID_STR", "Home"}, {"WEP", true}}), false},
        {"wpa vs wpa+eap", tessel::prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}}),
         tessel::prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}, {"EnterpriseProfile", tessel::prim::dict({})}}),
         true},
        {"wep vs wpa", tessel::prim::dict({{"SSID_STR", "Home"}, {"WEP", true}}),
         tessel::prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}}), false},
        {"ap mode", tessel::prim::dict({{"SSID_STR", "Home"}, {"AP_MODE", 2}}),
         tessel::prim::dict({{"SSID_STR", "Home"}, {"AP_MODE", 1}}), false},
        {"plain ssid other bssid", tessel::prim::dict({{"SSID_STR", "Home"}, {"BSSID", "0:1:2:3:4:5"}}),
         tessel::prim::dict({{"SSID_STR", "Home"}, {"BSSID", "0:1:2:3:4:6"}}), true},
        {"common ssid other bssid", tessel::prim::dict({{"SSID_STR", "default"}, {"BSSID", "0:1:2:3:4:5"}}),
         tessel::prim::dict({{"SSID_STR", "default"}, {"BSSID", "0:1:2:3:4:6"}}), false},
        {"common ssid same bssid", tessel::prim::dict({{"SSID_STR", "default"}, {"BSSID", "0:1:2:3:4:5"}}),
         tessel::prim::dict({{"SSID_STR", "default"}, {"BSSID", "0:1:2:3:4:5"}}), true},
        {"forced bssid compare",
         tessel::prim::dict({{"SSID_STR", "Home"}, {"BSSID", "a"}, {"forceBGScanParamsCompare", true}}),
         tessel::prim::dict({{"SSID_STR", "Home"}, {"BSSID", "b"}}), false},
        {"hs20 account", tessel::prim::dict({{"SSID_STR", "Op"}, {"DomainName", "op.example"}}),
         tessel::prim::dict({{"SSID_STR", "Op-2"}, {"DomainName", "x"}, {"HS20AccountName", "Op"}}), true},
        {"hs20 unrelated", tessel::prim::dict({{"SSID_STR", "Op"}, {"DomainName", "op.example"}}),
         tessel::prim::dict({{"SSID_STR", "Other"}, {"DomainName", "x"}}), false},
        {"hs20 accounts of one domain", hs20("Op-A", "AccountA", "op.example"), hs20("Op-B", "AccountB", "op.example"),
         true},
        {"hs20 accounts of two domains", hs20("Op-A", "AccountA", "op.example"),
         hs20("Op-B", "AccountB", "other.example"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = make(c.a), b = make(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(WiFiNetworkIsEqual(a.get(), b.get()), c.equal);
        EXPECT_EQ(WiFiNetworkIsEqual(b.get(), a.get()), c.equal);
    }
    // Two null networks are not equal, so a failed lookup can never match another failed lookup.
    EXPECT_FALSE(WiFiNetworkIsEqual(nullptr, nullptr));

    // A match by domain names the domain and both accounts.
    wifi_core_test::ShownPrivateValues shown;
    // The table above already compared two accounts of one domain and so may have logged the same
    // line. Without the reset the search could find that older line.
    WiFiLoggingResetBuffer();
    // The names in the message follow the order of the arguments: AccountA belongs to the first
    // network, AccountB to the second.
    auto a = make(hs20("Op-A", "AccountA", "op.example")), b = make(hs20("Op-B", "AccountB", "op.example"));
    ASSERT_TRUE(WiFiNetworkIsEqual(a.get(), b.get()));
    EXPECT_NE(wifi_core_test::logText().find(
                  "__WiFiNetworkEqual: found matching domain op.example on two accounts. Accounts are AccountA and AccountB"),
              std::string::npos)
        << wifi_core_test::logText();
}

// A record without "AP_MODE" is an infrastructure network (2) to equality
// and to the same-SSID-and-mode test, read so on either side: known networks
// stored without the key still match the daemon's scan results of mode 2.
TEST(WiFiNetworkRecord, MissingAPModeReadsAsInfrastructure) {
    // A row with nullopt builds a record that lacks the key, which is different from a record
    // holding some default number.
    struct Case {
        const char* name;
        std::optional<int> a, b; // "AP_MODE", none for a record without it
        bool equal;
    };
    // Missing matches 2 and another missing, but not 1. Reading a missing mode as "matches
    // anything" would fail the ad hoc row.
    const Case cases[] = {
        {"both infrastructure", 2, 2, true},
        {"infrastructure and ad hoc", 2, 1, false},
        {"both ad hoc", 1, 1, true},
        {"missing and infrastructure", std::nullopt, 2, true},
        {"missing and ad hoc", std::nullopt, 1, false},
        {"both missing", std::nullopt, std::nullopt, true},
    };
    // Builds one record per call. The same RSN element is used on both sides when secured, so the
    // mode is the only thing that can differ.
    auto record = [](std::optional<int> mode, bool secured) {
        auto d = tessel::prim::dict({{"SSID_STR", "Home"}});
        if (mode) d->set("AP_MODE", tessel::prim::Number::fromInt(*mode));
        if (secured) d->set("RSN_IE", tessel::prim::dict({{"IE_KEY_RSN_AUTHSELS", tessel::prim::array({2})}}));
        return make(d);
    };
    for (const auto& c : cases) {
        // Each pair runs open and then secured, because the mode rule must give the same answer
        // for both kinds of network.
        for (bool secured : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (secured ? ", both WPA2" : ", both open"));
            auto a = record(c.a, secured), b = record(c.b, secured);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(WiFiNetworkIsEqual(a.get(), b.get()), c.equal);
            EXPECT_EQ(WiFiNetworkIsEqual(b.get(), a.get()), c.equal);
            // This second function has its own reading of the mode and has to agree with equality
            // in both directions.
            EXPECT_EQ(WiFiNetworkIsSameSSIDAndMode(a.get(), b.get()), c.equal);
            EXPECT_EQ(WiFiNetworkIsSameSSIDAndMode(b.get(), a.get()), c.equal);
        }
        // The mode read as infrastructure does not make other security equal.
        SCOPED_TRACE(std::string(c.name) + ", open and WPA2");
        // One side is open and the other WPA2, so the expected answer is false in each row,
        // including those whose modes match.
        EXPECT_FALSE(WiFiNetworkIsEqual(record(c.a, false).get(), record(c.b, true).get()));
    }
    // Nothing is written into a record that lacks the key.
    auto bare = record(std::nullopt, false);
    // The comparison comes first because it is the step that could have stored the default. The
    // next line then shows that the key is still absent.
    ASSERT_TRUE(WiFiNetworkIsEqual(bare.get(), record(2, false).get()));
    EXPECT_FALSE(WiFiNetworkGetProperty(bare.get(), "AP_MODE"));
}

// The record's failure lines are copied to the system log too.
TEST(WiFiNetworkRecord, FailureLinesReachTheSystemLog) {
    // The line is only the start of the message, so values printed after it do not matter. Each
    // provoke function also checks the answer given on failure: creation gives null, and the Wake
    // on Wireless test answers true when it cannot tell.
    struct Case {
        const char* line;
        void (*provoke)();
    } cases[] = {
        {"__WiFiNetworkIsRecordValid: record is of type",
         [] { EXPECT_FALSE(WiFiNetworkCreate(nullptr, Array::make().get())); }},
        {"__WiFiNetworkIsWoWAllowed: bad ieList type",
         [] { EXPECT_TRUE(WiFiNetworkIsWoWAllowed(make(tessel::prim::dict({{"IE", "not bytes"}})).get())); }},
        {"WiFiNetworkIsWoWAllowed: null network.", [] { EXPECT_TRUE(WiFiNetworkIsWoWAllowed(nullptr)); }},
        {"WiFiNetworkIsCorvexPersonalHotspot: null network.",
         [] { EXPECT_FALSE(WiFiNetworkIsCorvexPersonalHotspot(nullptr)); }},
    };
    wifi_core_test::ShownPrivateValues shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The leading "]: " ties the match to the start of a message, right after the log's own
        // prefix, so the same words inside another message do not count.
        const std::string copy = std::string("]: ") + c.line;
        // Counted before and after, since earlier tests may have logged the same line. Exactly one
        // more is expected, which would also catch a line written twice.
        const size_t before = wifi_core_test::systemLogCount(copy);
        c.provoke();
        EXPECT_EQ(wifi_core_test::systemLogCount(copy), before + 1);
    }
}

// A record keeps its security flags and Hotspot 2.0 test between
// comparisons: every way of changing what they are worked out from is
// followed by equality and by the answers themselves.
TEST(WiFiNetworkRecord, KeptSecurityAnswersFollowEveryChange) {
    using Change = std::function<void(WiFiNetwork * a, WiFiNetwork * b)>;
    // The change gets both networks: some rows alter b, and some compare the two in the middle of
    // the change. equalBefore and equalAfter may be the same, where a change must leave the answer
    // alone.
    struct Case {
        const char* name;
        Ref<Dictionary> a, b;
        Change change;
        bool equalBefore, equalAfter;
    };
    // Each call builds new dictionaries, so a row that alters an element in place does not affect
    // the next row.
    auto wpa = [] { return tessel::prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}}); };
    auto open = [] { return tessel::prim::dict({{"SSID_STR", "Home"}}); };
    // b names a's SSID as its account: equal once both are Hotspot 2.0 records.
    auto operatorNetwork = [] { return tessel::prim::dict({{"SSID_STR", "Op"}, {"DomainName", "op.example"}}); };
    // This record has neither a domain name nor a Hotspot 2.0 element yet, so its account name
    // does not count until a row adds one of them.
    auto account = [] { return tessel::prim::dict({{"SSID_STR", "Op-2"}, {"HS20AccountName", "Op"}}); };
    // Rows in which the answer must not move matter as much as the others: the integer setter
    // stores the number 1 under WEP, which is not a boolean true, so the networks stay equal.
    const Case cases[] = {
        {"set WEP", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetProperty(a, "WEP", tessel::prim::Boolean::get(true).get()); },
         true, false},
        {"WEP setter", open(), open(), [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetWEP(a, true); }, true, false},
        {"remove the element", wpa(), wpa(),
         [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetProperty(a, "RSN_IE", nullptr); }, true, false},
        {"replace the element", wpa(), wpa(),
         [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetProperty(a, "RSN_IE", rsn(1).get()); }, true, false},
        {"WPA setter off", wpa(), wpa(), [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetWPA(a, false); }, true,
         false},
        {"WPA setter on", open(), wpa(), [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetWPA(a, true); }, false, true},
        {"EAP setter on", wpa(), wpa(), [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetEAP(a, true); }, true, false},
        {"EAP setter off", wpa(), open(), [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetEAP(a, false); }, false,
         true},
        {"set a profile", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetProperty(a, "EnterpriseProfile", Dictionary::make().get()); },
         true, false},
        {"integer setter", open(), open(), [](WiFiNetwork* a, WiFiNetwork*) { WiFiNetworkSetIntProperty(a, "WEP", 1); },
         true, true},
        {"merge properties", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork*) {
             // The dictionary is a temporary that is gone after the call, so the network must have
             // taken what it needs by then.
             WiFiNetworkMergeProperties(a, tessel::prim::dict({{"WEP", true}}).get());
         },
         true, false},
        {"merge a record", open(), wpa(), [](WiFiNetwork* a, WiFiNetwork* b) { WiFiNetworkMerge(a, b); }, false, true},
        {"add missing properties", open(), wpa(),
         [](WiFiNetwork* a, WiFiNetwork* b) { WiFiNetworkAddMissingProperties(a, b->properties.peek()); }, false, true},
        {"change through the dictionary", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork*) { a->properties->set("WEP", true); }, true, false},
        {"dictionary kept and changed later", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork* b) {
             // The kept reference outlives the access that gave it out. The comparison in between
             // lets the network work out its answers again, and then the change goes in without
             // passing through any network function. Answers kept after the dictionary was handed
             // out would be stale here.
             Ref<Dictionary> kept = a->properties;
             EXPECT_TRUE(WiFiNetworkIsEqual(a, b));
             kept->set("WEP", true);
         },
         true, false},
        {"element changed in place", wpa(), wpa(),
         [](WiFiNetwork* a, WiFiNetwork* b) {
             // The same pattern one level down: the element pointer is fetched first, the networks
             // are compared, and only then is the selector changed through the old pointer.
             auto* element = static_cast<Dictionary*>(WiFiNetworkGetProperty(a, "RSN_IE"));
             EXPECT_TRUE(WiFiNetworkIsEqual(a, b));
             element->set("IE_KEY_RSN_AUTHSELS", tessel::prim::array({1}));
         },
         true, false},
        {"mutable copy's element changed in place", wpa(), wpa(),
         [](WiFiNetwork* a, WiFiNetwork* b) {
             // The top level of the mutable record is separate, but its nested containers are the
             // network's own, so changing the copy's element changes the network. That is why the
             // pair is no longer equal afterwards.
             auto copy = Ref<Dictionary>::adopt(WiFiNetworkCopyMutableRecord(a));
             EXPECT_TRUE(WiFiNetworkIsEqual(a, b));
             copy->getDict("RSN_IE")->set("IE_KEY_RSN_AUTHSELS", tessel::prim::array({1}));
         },
         true, false},
        {"dictionary replaced", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork*) {
             // Assigning a whole new dictionary has to drop the kept answers too: the old one said
             // open, the new one says WEP.
             a->properties = tessel::prim::dict({{"SSID_STR", "Home"}, {"WEP", true}});
         },
         true, false},
        {"shared dictionary loaded", open(), open(),
         [](WiFiNetwork* a, WiFiNetwork*) {
             // Loading a shared dictionary follows the same rule as assigning one, by a separate
             // route.
             a->properties.share(tessel::prim::dict({{"SSID_STR", "Home"}, {"WEP", true}}));
         },
         true, false},
        {"other keys keep the answers", wpa(), wpa(),
         [](WiFiNetwork* a, WiFiNetwork*) {
             // None of these changes touches security or Hotspot 2.0, so equality must hold before
             // and after.
             WiFiNetworkSetIntProperty(a, "AJFoundOnDualBand", 1);
             WiFiNetworkSetEnabled(a, false);
             WiFiNetworkRemoveInternalProperties(a);
         },
         true, true},
        {"domain name set", operatorNetwork(), account(),
         [](WiFiNetwork*, WiFiNetwork* b) { WiFiNetworkSetProperty(b, "DomainName", String::make("x").get()); }, false,
         true},
        {"Hotspot 2.0 element added", operatorNetwork(), account(),
         [](WiFiNetwork*, WiFiNetwork* b) {
             // Either a domain name or this element is enough to make b a Hotspot 2.0 record; the
             // row above uses the name, this one the element.
             WiFiNetworkAddMissingProperties(b, tessel::prim::dict({{"HOTSPOT20_IE", true}}).get());
         },
         false, true},
        {"domain name removed", operatorNetwork(), account(),
         [](WiFiNetwork* a, WiFiNetwork* b) {
             // Setting the name first makes the pair equal for a moment, which the next line
             // checks. Removing a's name then ends the match, showing that both sides have to be
             // Hotspot 2.0 records.
             WiFiNetworkSetProperty(b, "DomainName", String::make("x").get());
             EXPECT_TRUE(WiFiNetworkIsEqual(a, b));
             WiFiNetworkSetProperty(a, "DomainName", nullptr);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = make(c.a), b = make(c.b);
        ASSERT_TRUE(a && b);
        // Asked once, so that both records keep their answers.
        EXPECT_EQ(WiFiNetworkIsEqual(a.get(), b.get()), c.equalBefore);
        // The results are thrown away: the calls make sure both answers have been worked out for
        // both networks, whatever the comparison itself happened to ask for. Without them a stale
        // answer might not exist to be caught.
        for (auto* n : {a.get(), b.get()}) {
            WiFiNetworkGetSecurityFlags(n);
            WiFiNetworkIsHotspot20(n);
        }
        c.change(a.get(), b.get());
        EXPECT_EQ(WiFiNetworkIsEqual(a.get(), b.get()), c.equalAfter);
        EXPECT_EQ(WiFiNetworkIsEqual(b.get(), a.get()), c.equalAfter);
        // Compares each network with one that has had no time to keep anything. Equality alone
        // could hide a stale flag on both sides.
        for (auto* n : {a.get(), b.get()}) {
            // peek() reads the dictionary without counting as reaching it, so the check does not
            // itself make the network drop its answers. The cast only serves the helper's
            // parameter type.
            auto fresh = make(Ref<Dictionary>::retain(const_cast<Dictionary*>(n->properties.peek())));
            // The function on the right works the flags out from the dictionary, with nothing kept
            // in between.
            EXPECT_EQ(WiFiNetworkGetSecurityFlags(n), __WiFiNetworkGetSecurityFlags(n->properties.peek()));
            EXPECT_EQ(WiFiNetworkIsHotspot20(n), WiFiNetworkIsHotspot20(fresh.get()));
            EXPECT_EQ(WiFiNetworkIsWEP(n), WiFiNetworkIsWEP(fresh.get()));
            EXPECT_EQ(WiFiNetworkIsWPA(n), WiFiNetworkIsWPA(fresh.get()));
            EXPECT_EQ(WiFiNetworkIsEAP(n), WiFiNetworkIsEAP(fresh.get()));
        }
    }
}

// A copy keeps its source's answers, and each follows its own changes.
TEST(WiFiNetworkRecord, CopiesKeepTheirOwnSecurityAnswers) {
    // Runs once on a shared record and once on an owned one, because the copy is made differently
    // for the two.
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared record" : "own record");
        auto d = tessel::prim::dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}});
        auto source = Ref<WiFiNetwork>::adopt(shared ? WiFiNetworkCreateFromSharedRecord(d.get())
                                                     : WiFiNetworkCreate(nullptr, d.get()));
        ASSERT_EQ(WiFiNetworkGetSecurityFlags(source.get()), 2);
        // Made after the source has answered once, so the copy has an answer to take over.
        auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, source.get()));
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(copy.get()), 2);
        WiFiNetworkSetWEP(copy.get(), true);
        // WEP adds 1 to the 2 from the RSN element, giving 3. The source stays at 2.
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(copy.get()), 3);
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(source.get()), 2);
        // Switching EAP off clears the element that gave the 2, so the source drops to 0 while the
        // copy keeps 3.
        WiFiNetworkSetEAP(source.get(), false);
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(source.get()), 0);
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(copy.get()), 3);
        EXPECT_FALSE(WiFiNetworkIsEqual(source.get(), copy.get()));
    }
}

// Arrays of records compare and search by network equality.
TEST(WiFiNetworkRecord, ArraysUseNetworkEquality) {
    // The 7 is skipped, not refused: one bad entry does not lose the others.
    auto records = tessel::prim::array({tessel::prim::dict({{"SSID_STR", "A"}}),
                                        tessel::prim::dict({{"SSID_STR", "B"}, {"WEP", true}}), 7});
    auto networks = Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecords(records.get()));
    ASSERT_EQ(networks->size(), 2u);  // the number is not a record
    // Has an extra "lastJoined" key, which equality ignores, so it still finds the stored network.
    auto wepB = make(tessel::prim::dict({{"SSID_STR", "B"}, {"WEP", true}, {"lastJoined", 1}}));
    auto openB = make(tessel::prim::dict({{"SSID_STR", "B"}}));
    EXPECT_EQ(networks->indexOf(*wepB), 1u);
    // Same SSID but open, so equality finds nothing, and the optional index is empty.
    EXPECT_FALSE(networks->indexOf(*openB));
    // Searching by SSID alone finds index 1 for the very network that indexOf did not find. The
    // two searches are not interchangeable.
    EXPECT_EQ(WiFiNetworkGetIndexInArray(networks.get(), openB.get()), 1);  // SSID only

    // Turns the networks back into plain records in the same order.
    auto back = Ref<Array>::adopt(WiFiNetworkCopyRecordArray(networks.get()));
    ASSERT_EQ(back->size(), 2u);
    EXPECT_TRUE(back->at(0)->isEqual(*records->at(0)));
    // A null array gives null here; the policy version at the end of the tests gives an empty
    // array.
    EXPECT_FALSE(WiFiNetworkCreateArrayFromRecords(nullptr));
}

TEST(WiFiNetworkRecord, FilteredRecordHasNoSecrets) {
    // Kept in its own variable so that the test can look at the original after filtering and see
    // that the secrets were removed from the copy only.
    auto eap = tessel::prim::dict({{"UserName", "u"},
                                   {"UserPassword", "secret"},
                                   {"TLSSaveTrustExceptions", true},
                                   {"TLSUserTrustProceedCertificateChain", tessel::prim::array({1})}});
    auto n = make(tessel::prim::dict({{"SSID_STR", "Corp"},
                                      {"EnterpriseProfile", tessel::prim::dict({{"EAPClientConfiguration", eap}})},
                                      {"WiFiNetworkPasswordString", "plain"}}));
    auto filtered = Ref<Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(n.get()));
    ASSERT_TRUE(filtered);
    // Follows the nesting to the EAP configuration, where three of the secret or per-user keys
    // are. Filtering the top level alone would miss them.
    auto conf = filtered->getDict("EnterpriseProfile")->getDict("EAPClientConfiguration");
    EXPECT_EQ(conf->getString("UserName"), "u");
    EXPECT_FALSE(conf->contains("UserPassword"));
    EXPECT_FALSE(conf->contains("TLSSaveTrustExceptions"));
    EXPECT_FALSE(conf->contains("TLSUserTrustProceedCertificateChain"));
    // The plain password sits at the top level and is removed there.
    EXPECT_FALSE(filtered->contains("WiFiNetworkPasswordString"));
    // The record itself keeps its configuration.
    EXPECT_TRUE(eap->contains("UserPassword"));
    // Searches the whole record as text, so a password left under some other key would be found as
    // well.
    EXPECT_EQ(filtered->description().find("secret"), std::string::npos);

    // A configuration at the top of the record, where a client may put one.
    auto top = make(tessel::prim::dict({{"SSID_STR", "Corp"}, {"EAPClientConfiguration", tessel::prim::deepCopy(eap)}}));
    auto topFiltered = Ref<Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(top.get()));
    ASSERT_TRUE(topFiltered);
    EXPECT_EQ(topFiltered->getDict("EAPClientConfiguration")->getString("UserName"), "u");
    EXPECT_EQ(topFiltered->description().find("secret"), std::string::npos);

    // Only the bytes of the SSID are present, and a filtered record needs the text: the first call
    // gives null.
    auto noSsidStr = make(tessel::prim::dict({{"SSID", Data::make("abc", 3)}}));
    EXPECT_FALSE(WiFiNetworkCopyFilteredRecord(noSsidStr.get()));
    // Called for its side effect: reading the SSID works out the text from the bytes and stores it
    // in the record, so the next filtered copy succeeds.
    WiFiNetworkGetSSID(noSsidStr.get());
    EXPECT_TRUE(Ref<Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(noSsidStr.get())));
}

TEST(WiFiNetworkRecord, SsidTextAndBytes) {
    // The byte E9 alone is not valid UTF-8, so the name is read as Latin-1. The expected text
    // holds the same letter as the two UTF-8 bytes C3 A9.
    const unsigned char latin[] = {'C', 'a', 'f', 0xE9};
    auto n = make(tessel::prim::dict({{"SSID", Data::make(latin, sizeof latin)}}));
    EXPECT_EQ(WiFiNetworkGetSSID(n.get())->value(), "Caf\xc3\xa9");
    // The text is written back into the record, so later readers of SSID_STR see it without
    // converting again.
    EXPECT_EQ(n->properties->getString("SSID_STR"), "Caf\xc3\xa9");

    // Valid UTF-8 is kept as it is. The length is 5 because the last letter takes two bytes.
    auto utf8 = make(tessel::prim::dict({{"SSID", Data::make("Caf\xc3\xa9", 5)}}));
    EXPECT_EQ(WiFiNetworkGetSSID(utf8.get())->value(), "Caf\xc3\xa9");

    // The other direction: a record with only text gives its bytes on request.
    auto text = make(tessel::prim::dict({{"SSID_STR", "Home"}}));
    // A borrowed pointer, used while the network is alive and not released here.
    Data* bytes = WiFiNetworkGetSSIDData(text.get());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->bytes().begin(), bytes->bytes().end()), "Home");

    // A network without any SSID gives an empty text, while a null network gives null.
    auto none = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, nullptr));
    EXPECT_EQ(WiFiNetworkGetSSID(none.get())->value(), "");
    EXPECT_FALSE(WiFiNetworkGetSSID(nullptr));
}

TEST(WiFiNetworkRecord, MergeRules) {
    // Holds one key for each rule tested below, plus "keep", which no merge touches.
    auto target = make(tessel::prim::dict({{"SSID_STR", "A"},
                                           {"LEAKY_AP_LEARNED_DATA", Data::make("x", 1)},
                                           {"BEACON_PROBE_INFO_PER_BSSID_LIST", 1},
                                           {"keep", 1}}));
    WiFiNetworkMergeProperties(target.get(), tessel::prim::dict({}).get());
    EXPECT_TRUE(target->properties->contains("LEAKY_AP_LEARNED_DATA"));  // empty source: nothing

    // One merge, four outcomes: the learned data is dropped although the source does not mention
    // it, the beacon list keeps its own 1 instead of taking 2, the channel is added, and "keep"
    // stays.
    WiFiNetworkMergeProperties(target.get(),
                               tessel::prim::dict({{"BEACON_PROBE_INFO_PER_BSSID_LIST", 2}, {"CHANNEL", 6}}).get());
    EXPECT_FALSE(target->properties->contains("LEAKY_AP_LEARNED_DATA"));
    EXPECT_EQ(target->properties->getInt("BEACON_PROBE_INFO_PER_BSSID_LIST"), 1);
    EXPECT_EQ(target->properties->getInt("CHANNEL"), 6);
    EXPECT_EQ(target->properties->getInt("keep"), 1);

    // The domain name makes this a Hotspot 2.0 record, and such a record keeps its own SSID in a
    // merge.
    auto hs20 = make(tessel::prim::dict({{"SSID_STR", "Op"}, {"DomainName", "d"}}));
    WiFiNetworkMergeProperties(hs20.get(), tessel::prim::dict({{"SSID_STR", "Other"}}).get());
    EXPECT_EQ(hs20->properties->getString("SSID_STR"), "Op");
}

// A known record's settings fill in what a scanned record lacks: plain
// properties as deep copies, never over the record's own; an 802.1X secret
// into the record's EAP configuration, where the record reads it; the
// profile's security elements as setting the profile sets them.
TEST(WiFiNetworkRecord, MissingPropertiesAreAddedAsSettingThemAddsThem) {
    // Kept in a variable so that its address can be compared with what ends up in the network.
    auto nested = tessel::prim::dict({{"inner", 1}});
    // Each key takes a different path: the SSID is already there and is skipped, the flag is
    // added, the nested dictionary is copied, and the user name goes into the EAP configuration.
    auto source = tessel::prim::dict({{"SSID_STR", "Other"}, {"enabled", true}, {"nested", nested}, {"UserName", "u"}});
    auto scanned = make(tessel::prim::dict(
        {{"SSID_STR", "Corp"},
         {"EnterpriseProfile", tessel::prim::dict({{"EAPClientConfiguration", tessel::prim::dict({{"A", 1}})}})}}));
    WiFiNetworkAddMissingProperties(scanned.get(), source.get());
    EXPECT_EQ(WiFiNetworkGetSSID(scanned.get())->value(), "Corp") << "the record's own value stays";
    // The property comes back as a borrowed Value, so it is retained before the cast, which takes
    // a Ref.
    EXPECT_TRUE(tessel::prim::cast<tessel::prim::Boolean>(
                    tessel::prim::Ref<tessel::prim::Value>::retain(WiFiNetworkGetProperty(scanned.get(), "enabled")))
                    ->value());
    auto* copied = WiFiNetworkGetProperty(scanned.get(), "nested");
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, nested.get()) << "a container is copied, not shared";
    EXPECT_TRUE(copied->isEqual(*nested));
    // Reading the property looks in the EAP configuration, which is why it is found although the
    // top level does not have it.
    auto* user = WiFiNetworkGetProperty(scanned.get(), "UserName");
    ASSERT_NE(user, nullptr) << "the secret went into the EAP configuration";
    EXPECT_EQ(user->description(), "u");
    EXPECT_EQ(scanned->properties->get("UserName"), nullptr) << "never among the top-level properties";

    // A profile added to a personal record turns its security elements to
    // 802.1X ones (selector 0 in both), as setting the profile does.
    auto personal = make(tessel::prim::dict({{"SSID_STR", "Corp"}, {"RSN_IE", rsn(2)}}));
    // Neither the source nor the target has a WPA element, yet the loop expects both elements:
    // adding the profile creates the missing one and replaces selector 2 in the other.
    auto profileSource = tessel::prim::dict({{"EnterpriseProfile", tessel::prim::dict({{"X", 1}})}});
    WiFiNetworkAddMissingProperties(personal.get(), profileSource.get());
    for (const char* element : {"RSN_IE", "WPA_IE"}) {
        auto ie = personal->properties->getDict(element);
        ASSERT_TRUE(ie) << element;
        // The two elements store their selectors under different keys, so the key has to match the
        // element.
        auto selectors = ie->getArray(element == std::string("RSN_IE") ? "IE_KEY_RSN_AUTHSELS" : "IE_KEY_WPA_AUTHSELS");
        ASSERT_TRUE(selectors && selectors->size() == 1) << element;
        EXPECT_EQ(selectors->at(0)->description(), "0") << element;
    }
    // Null arguments do nothing; the check is only that the calls return.
    WiFiNetworkAddMissingProperties(nullptr, source.get());
    WiFiNetworkAddMissingProperties(personal.get(), nullptr);
}

TEST(WiFiNetworkRecord, ClassificationAndKnownBss) {
    // Starts without a last association date, which is what makes it an in-car network of kind 1
    // and not 2.
    auto n = make(tessel::prim::dict({{"SSID_STR", "Car"},
                                      {"DASHLINK_NETWORK", true},
                                      {"BSSID", "0:1:2:3:4:5"},
                                      {"CHANNEL", 36},
                                      {"CHANNEL_FLAGS", 16},
                                      {"LEAKY_AP_LEARNED_DATA", Data::make("l", 1)}}));
    EXPECT_EQ(WiFiNetworkGetKind(n.get()), 1);
    // Joining the network once changes its kind from 1 to 2, even though the in-car key is still
    // set.
    WiFiNetworkSetLastAssociationDate(n.get(), false, tessel::prim::Date::now().get());
    EXPECT_EQ(WiFiNetworkGetKind(n.get()), 2);
    EXPECT_TRUE(WiFiNetworkIsOpen(n.get()));
    // The record has no "enabled" key, so a missing key reads as enabled.
    EXPECT_TRUE(WiFiNetworkIsEnabled(n.get()));
    WiFiNetworkSetEnabled(n.get(), false);
    EXPECT_FALSE(WiFiNetworkIsEnabled(n.get()));

    // Builds the list from the network's own BSSID and channel, giving the single entry checked
    // below.
    WiFiNetworkPrepareKnownBssList(n.get());
    Array* list = WiFiNetworkGetKnownBssList(n.get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    auto entry = list->get<Dictionary>(0);
    EXPECT_EQ(entry->getInt("CHANNEL"), 36);
    EXPECT_TRUE(entry->contains("lastRoamed"));
    EXPECT_TRUE(entry->contains("LEAKY_AP_LEARNED_DATA"));
    // The learned data was moved, not copied: it is now in the entry for the access point and no
    // longer at the top level.
    EXPECT_FALSE(n->properties->contains("LEAKY_AP_LEARNED_DATA"));

    // WAPI takes precedence: the enterprise profile does not make this network EAP, and it is not
    // open either.
    auto wapi = make(tessel::prim::dict({{"SSID_STR", "W"}, {"WAPI", 11}, {"EnterpriseProfile", tessel::prim::dict({})}}));
    EXPECT_TRUE(WiFiNetworkIsWAPI(wapi.get()));
    EXPECT_FALSE(WiFiNetworkIsEAP(wapi.get()));
    EXPECT_FALSE(WiFiNetworkIsOpen(wapi.get()));
}

TEST(WiFiNetworkRecord, PersonalHotspotElement) {
    // Wraps raw element bytes into a network. The vector is moved in, so the caller keeps nothing.
    auto withIE = [](std::vector<uint8_t> ie) {
        return make(tessel::prim::dict({{"SSID_STR", "P"}, {"IE", Data::make(std::move(ie))}}));
    };
    // A complete element of one byte placed before the hotspot element, so the search has to step
    // over it by its length to find the next one.
    const std::vector<uint8_t> ssidElement = {0, 1, 'P'};
    // Builds an element as id, length and body. With flags 1 that is 3 bytes of SSID, then 221, 10
    // and 10 bytes of body, 15 in all. The flags are the eighth byte of the body.
    auto hotspot = [&](uint8_t flags, uint8_t length = 10) {
        std::vector<uint8_t> ie = ssidElement;
        std::vector<uint8_t> body = {kCorvexOUI[0], kCorvexOUI[1], kCorvexOUI[2], 6, 1, 1, 3, flags, 0, 0};
        // Length 11 adds one zero byte, so the element stays well formed and differs only in its
        // length. That row therefore tests the length rule, not a broken element.
        body.resize(length);
        ie.push_back(221);
        ie.push_back(length);
        ie.insert(ie.end(), body.begin(), body.end());
        return ie;
    };
    // Only the first row is a hotspot. The last two have no element bytes to read, once because
    // the key is missing and once because it holds text.
    struct Case {
        const char* name;
        Ref<WiFiNetwork> network;
        bool hotspot;
    } cases[] = {
        {"flag set", withIE(hotspot(1)), true},
        {"flag clear", withIE(hotspot(0)), false},
        {"other length", withIE(hotspot(1, 11)), false},
        {"no IE", make(tessel::prim::dict({{"SSID_STR", "P"}})), false},
        {"IE not data", make(tessel::prim::dict({{"SSID_STR", "P"}, {"IE", "text"}})), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WiFiNetworkIsCorvexPersonalHotspot(c.network.get()), c.hotspot);
        // Wake on Wireless is the exact opposite in each row: a network is allowed unless it is a
        // personal hotspot, including when there are no elements to judge by.
        EXPECT_EQ(WiFiNetworkIsWoWAllowed(c.network.get()), !c.hotspot);
    }
    // An element whose body would pass the end is never read.
    std::vector<uint8_t> truncated = hotspot(1);
    // Drops the last byte, so the element still claims 10 bytes with 9 left. Apart from that it is
    // the "flag set" element, so only the bounds check can turn the answer to false.
    truncated.resize(truncated.size() - 1);
    EXPECT_FALSE(WiFiNetworkIsCorvexPersonalHotspot(withIE(truncated).get()));
    EXPECT_FALSE(WiFiNetworkIsCorvexPersonalHotspot(nullptr));
}

TEST(WiFiNetworkRecord, EapQueriesAndRates) {
    // A null array leaves AcceptEAPTypes out altogether, which is not the same as an empty list.
    auto eapNet = [](tessel::prim::Ref<Array> types) {
        auto conf = tessel::prim::dict({{"UserName", "u"}});
        if (types) conf->set("AcceptEAPTypes", types);
        return make(tessel::prim::dict(
            {{"SSID_STR", "Corp"}, {"EnterpriseProfile", tessel::prim::dict({{"EAPClientConfiguration", conf}})}}));
    };
    // Type 25 alone needs a user name, but adding 13 to the list removes the need. The test
    // therefore has to look at the whole list and not just its first entry.
    EXPECT_TRUE(WiFiNetworkRequiresUsername(eapNet(tessel::prim::array({25})).get()));
    EXPECT_FALSE(WiFiNetworkRequiresUsername(eapNet(tessel::prim::array({25, 13})).get()));
    EXPECT_TRUE(WiFiNetworkRequiresUsername(eapNet(nullptr).get())) << "no accepted types: ask";
    EXPECT_FALSE(WiFiNetworkRequiresUsername(make(tessel::prim::dict({{"SSID_STR", "Open"}})).get()));
    // Type 18 needs no password, type 25 does.
    EXPECT_FALSE(WiFiNetworkRequiresPassword(eapNet(tessel::prim::array({18})).get()));
    EXPECT_TRUE(WiFiNetworkRequiresPassword(eapNet(tessel::prim::array({25})).get()));

    // The supplicant's copy carries the stored password; the record never does.
    auto corp = eapNet(tessel::prim::array({25}));
    // The password goes to the credential store under the SSID, not into the network's dictionary.
    ASSERT_TRUE(WiFiNetworkSetPassword(corp.get(), String::make("eap-secret").get()));
    auto prepared = Ref<Dictionary>::adopt(WiFiNetworkCopyPreparedEAPProfile(corp.get()));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->getDict("EAPClientConfiguration")->getString("UserPassword"), "eap-secret");
    // Preparing the profile must work on a copy. Writing the password into the network's own
    // configuration would let it into stored records.
    EXPECT_FALSE(corp->properties->getDict("EnterpriseProfile")->getDict("EAPClientConfiguration")->contains("UserPassword"));
    // A network without an enterprise profile has nothing to prepare and gives null.
    EXPECT_FALSE(WiFiNetworkCopyPreparedEAPProfile(make(tessel::prim::dict({{"SSID_STR", "Open"}})).get()));

    int32_t high = 0;
    // The lower rate is not wanted, and null is accepted for it. Of 6, 54 and 12 the largest is
    // 54, which is then limited to 37.
    WiFiNetworkGetRates(make(tessel::prim::dict({{"SSID_STR", "R"}, {"RATES", tessel::prim::array({6, 54, 12})}})).get(),
                        nullptr, &high);
    EXPECT_EQ(high, 37); // the largest rate, at most 37
    // The variable still holds 37 from the call above, so the next check also shows that a network
    // without rates overwrites the result instead of leaving it.
    WiFiNetworkGetRates(make(tessel::prim::dict({{"SSID_STR", "R"}})).get(), nullptr, &high);
    EXPECT_EQ(high, INT32_MIN);
}

// Passwords live in the process's credential store: each case starts and
// ends with none.
class WiFiNetworkPassword : public ::testing::Test {
protected:
    // Cleared before as well as after, because tests outside this fixture also store passwords in
    // the same process.
    void SetUp() override { wifi_core_test::clearWiFiPasswords(); }
    void TearDown() override { wifi_core_test::clearWiFiPasswords(); }
};

// The SSID holds a quote and a piece of SQL, so it has to reach the store as a plain value and
// match only itself.
TEST_F(WiFiNetworkPassword, LivesInCredstoreUnderTheSsid) {
    auto n = make(tessel::prim::dict({{"SSID_STR", "Home' OR 1=1"}, {"RSN_IE", rsn(2)}}));
    EXPECT_FALSE(WiFiNetworkCopyPassword(n.get()));
    ASSERT_TRUE(WiFiNetworkSetPassword(n.get(), String::make("hunter22").get()));
    auto copy = Ref<String>::adopt(WiFiNetworkCopyPassword(n.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->value(), "hunter22");
    // Reads the store directly, without the network functions, to show that the password is filed
    // under the service name and the exact SSID.
    EXPECT_EQ(tessel::credstore::copyPassword(kWiFiSecurityService, "Home' OR 1=1").value_or(""), "hunter22");
    EXPECT_FALSE(n->properties->description().find("hunter22") != std::string::npos);

    EXPECT_TRUE(WiFiNetworkRemovePassword(n.get()));
    EXPECT_FALSE(WiFiNetworkCopyPassword(n.get()));
    // Removing it again reports false, since there is nothing left to remove.
    EXPECT_FALSE(WiFiNetworkRemovePassword(n.get()));

    // The SSID is the key in the store, so a network without one has nowhere to put a password and
    // the call fails.
    auto noSsid = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, nullptr));
    EXPECT_FALSE(WiFiNetworkSetPassword(noSsid.get(), String::make("x").get()));
}

TEST_F(WiFiNetworkPassword, AJoinsPassphraseIsTheRecordsAloneAndNeverStored) {
    auto n = make(tessel::prim::dict({{"SSID_STR", "Cafe"}, {"RSN_IE", rsn(2)}, {"WiFiNetworkPasswordString", "for-now-1"}}));
    // Moves the passphrase out of the dictionary into the network itself. Until this runs, it
    // would show up in copies of the record.
    WiFiNetworkTakeJoinPassword(n.get());
    EXPECT_FALSE(n->properties->contains("WiFiNetworkPasswordString"));
    EXPECT_EQ(Ref<String>::adopt(WiFiNetworkCopyJoinPassword(n.get()))->value(), "for-now-1");
    EXPECT_FALSE(WiFiNetworkCopyPassword(n.get())) << "nothing stored";
    // Copies, records and descriptions do not carry it.
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, n.get()));
    // The copy has neither the passphrase nor a stored password at this point, so there is nothing
    // to return.
    EXPECT_FALSE(WiFiNetworkCopyJoinPassword(copy.get()));
    // The deep copy is held by a temporary until the end of the statement, which keeps the
    // borrowed network alive for the call.
    EXPECT_FALSE(WiFiNetworkCopyJoinPassword(WiFiNetworkFromValue(n->deepCopy().get())));
    EXPECT_EQ(Ref<Dictionary>::adopt(WiFiNetworkCopyRecord(n.get()))->description().find("for-now-1"), std::string::npos);
    EXPECT_EQ(n->description().find("for-now-1"), std::string::npos);

    // It goes before a stored password; without it the stored one is used.
    ASSERT_TRUE(WiFiNetworkSetPassword(n.get(), String::make("stored-22").get()));
    EXPECT_EQ(Ref<String>::adopt(WiFiNetworkCopyJoinPassword(n.get()))->value(), "for-now-1");
    // The copy has the same SSID and so finds the stored password, while the network itself still
    // prefers its own passphrase.
    EXPECT_EQ(Ref<String>::adopt(WiFiNetworkCopyJoinPassword(copy.get()))->value(), "stored-22");
    EXPECT_TRUE(WiFiNetworkRemovePassword(n.get()));

    // A value that is not text leaves the record and gives no passphrase.
    auto odd = make(tessel::prim::dict({{"SSID_STR", "Cafe"}, {"WiFiNetworkPasswordString", 12345678}}));
    // The key is removed even though its value cannot be used, so a wrong type does not stay
    // behind in the record.
    WiFiNetworkTakeJoinPassword(odd.get());
    EXPECT_FALSE(odd->properties->contains("WiFiNetworkPasswordString"));
    EXPECT_FALSE(WiFiNetworkCopyJoinPassword(odd.get()));
}

TEST(WiFiPolicyRecord, CreateAndCopy) {
    // The type must be a number; the text "1" is refused, not converted.
    EXPECT_FALSE(WiFiPolicyCreate(nullptr, tessel::prim::dict({{"PolicyType", "1"}}).get()));
    // The second record is dropped for its type. The empty one is accepted, because a missing type
    // is allowed and reads as -1.
    auto records = tessel::prim::array({tessel::prim::dict({{"PolicyType", 1}, {"PolicyUUID", "U1"}}),
                                        tessel::prim::dict({{"PolicyType", "bad"}}), tessel::prim::dict({})});
    auto policies = Ref<Array>::adopt(WiFiPolicyCreateArrayFromRecords(records.get()));
    ASSERT_EQ(policies->size(), 2u);
    auto* first = static_cast<WiFiPolicy*>(policies->at(0).get());
    EXPECT_EQ(WiFiPolicyGetType(first), 1);
    EXPECT_EQ(WiFiPolicyGetUUID(first)->value(), "U1");
    EXPECT_EQ(WiFiPolicyGetType(static_cast<WiFiPolicy*>(policies->at(1).get())), -1);

    auto back = Ref<Array>::adopt(WiFiPolicyCopyRecordArray(policies.get()));
    ASSERT_EQ(back->size(), 2u);
    // The first record comes back with the same contents, so making a policy from it loses
    // nothing.
    EXPECT_TRUE(back->at(0)->isEqual(*records->at(0)));

    // No UUID is passed, so one is generated; 36 is the length of a UUID written as text with its
    // hyphens.
    auto made = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), nullptr, nullptr));
    ASSERT_TRUE(WiFiPolicyGetUUID(made.get()));
    EXPECT_EQ(WiFiPolicyGetUUID(made.get())->value().size(), 36u);
    // A null array gives an empty array here, so the result can be used without a null check.
    EXPECT_EQ(Ref<Array>::adopt(WiFiPolicyCreateArrayFromRecords(nullptr))->size(), 0u);
}

} // namespace
