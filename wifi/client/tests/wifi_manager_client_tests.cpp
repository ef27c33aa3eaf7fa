// The client framework's network records and its handling of skeind's
// callback messages, without a daemon: records are built from the
// dictionaries skeind sends, and callbacks are handed to a manager client
// that has no session.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/wifi_client_internal.h"
#include "wifi/client/wifi_manager_client.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// The result may be null, since WiFiNetworkCreate refuses some dictionaries. Tests that go on to
// use the record assert it first.
Ref<skein::WiFiNetwork> record(const Ref<prim::Dictionary>& properties) {
    return skein::WiFiNetworkCreate(nullptr, properties.get());
}

// Nests the selectors the way a scan record does, RSN_IE holding IE_KEY_RSN_AUTHSELS. ValueArg
// lets a row pass text as easily as numbers, which the "selectors not numbers" row needs.
Ref<prim::Dictionary> rsn(std::initializer_list<prim::ValueArg> selectors) {
    return prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array(selectors)}})}});
}

// Sets no WPA or RSN element, so a row built with this shows EAP being read from the profile
// alone.
Ref<prim::Dictionary> enterprise(std::initializer_list<prim::ValueArg> types) {
    return prim::dict({{"EnterpriseProfile",
                        prim::dict({{"EAPClientConfiguration", prim::dict({{"AcceptEAPTypes", prim::array(types)}})}})}});
}

// The rows are filled by position, so the order of the six flags is the order of the table's
// columns. Swapping two of them here would still compile and would quietly change what the rows
// expect.
struct SecurityRow {
    const char* name;
    Ref<prim::Dictionary> properties;
    bool wep, wpa, eap, wapiPSK, wapiCert, password;
};

// Every row checks all six answers, so a key that also sets a flag it should not fails as surely
// as one that sets none. WAPI shows the bit patterns: 7 is 0111 and reads as PSK, 11 is 1011 and
// reads as certificate. The profile in the last WAPI row would give EAP if WAPI did not come
// first.
TEST(WiFiNetworkRecord, SecurityIsReadFromTheScanKeys) {
    const SecurityRow rows[] = {
        {"open", prim::dict(), false, false, false, false, false, false},
        {"wep", prim::dict({{"WEP", true}}), true, false, false, false, false, true},
        {"wpa2 personal", rsn({2}), false, true, false, false, false, true},
        {"wpa2 personal sha256", rsn({6}), false, true, false, false, false, true},
        {"wpa personal", prim::dict({{"WPA_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array({2})}})}}), false,
         true, false, false, false, true},
        // Without its RSN list the element's WPA list counts.
        {"rsn element with a wpa list", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array({2})}})}}),
         false, true, false, false, false, true},
        {"wpa2 enterprise", rsn({1}), false, false, true, false, false, true},
        {"mixed personal and enterprise", rsn({1, 2}), false, true, true, false, false, true},
        {"eap with a password", enterprise({25}), false, false, true, false, false, true},
        {"eap-tls needs no password", enterprise({13}), false, false, true, false, false, false},
        {"eap-sim needs no password", enterprise({18}), false, false, true, false, false, false},
        {"wapi psk", prim::dict({{"WAPI", 7}}), false, false, false, true, false, true},
        {"wapi certificate", prim::dict({{"WAPI", 11}}), false, false, false, false, true, true},
        {"wapi is not eap", prim::dict({{"WAPI", 11}, {"EnterpriseProfile", prim::dict()}}), false, false, false,
         false, true, true},
        // Values of the wrong type say nothing.
        {"rsn element not a dictionary", prim::dict({{"RSN_IE", "2"}}), false, false, false, false, false, false},
        {"selectors not numbers", rsn({"2"}), false, false, false, false, false, false},
        {"selector list not an array",
         prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", 2}})}}), false, false, false, false, false, false},
        {"wep as text", prim::dict({{"WEP", "yes"}}), false, false, false, false, false, false},
        {"wapi as text", prim::dict({{"WAPI", "7"}}), false, false, false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = record(row.properties);
        // Without this stop, a record that failed to build would go unnoticed in rows such as
        // "open": the questions answer false for null, which is just what those rows expect.
        ASSERT_TRUE(network);
        EXPECT_EQ(skein::WiFiNetworkIsWEP(network.get()), row.wep);
        EXPECT_EQ(skein::WiFiNetworkIsWPA(network.get()), row.wpa);
        EXPECT_EQ(skein::WiFiNetworkIsEAP(network.get()), row.eap);
        EXPECT_EQ(skein::WiFiNetworkIsWAPIPSK(network.get()), row.wapiPSK);
        EXPECT_EQ(skein::WiFiNetworkIsWAPICERT(network.get()), row.wapiCert);
        EXPECT_EQ(skein::WiFiNetworkRequiresPassword(network.get()), row.password);
    }
}

// Predicates answer false and getters null when there is no record, so the result of a refused
// create can be asked about without a check in between.
TEST(WiFiNetworkRecord, NullRecordsAnswerNo) {
    EXPECT_FALSE(skein::WiFiNetworkIsWEP(nullptr));
    EXPECT_FALSE(skein::WiFiNetworkIsWPA(nullptr));
    EXPECT_FALSE(skein::WiFiNetworkIsEAP(nullptr));
    EXPECT_FALSE(skein::WiFiNetworkRequiresPassword(nullptr));
    EXPECT_FALSE(skein::WiFiNetworkIsCorvexPersonalHotspot(nullptr));
    EXPECT_EQ(skein::WiFiNetworkGetSSID(nullptr), nullptr);
    EXPECT_EQ(skein::WiFiNetworkCopyRecord(nullptr), nullptr);
    // Left unfilled on purpose: the call has to return false, and nothing reads the bytes
    // afterwards.
    uint8_t mac[6];
    EXPECT_FALSE(skein::WiFiNetworkGetBtMacFromIe(nullptr, mac));
}

// hasName keeps a missing name apart from an empty one. "empty bytes" must give a string of length
// zero, while "no name" must give a null pointer.
struct NameRow {
    const char* name;
    Ref<prim::Dictionary> properties;
    bool hasName;
    std::string ssid;
};

TEST(WiFiNetworkRecord, TheNameComesFromTextOrBytesAndIsAlwaysValidText) {
    // 0xE9 opens a three-byte UTF-8 sequence, but nothing follows it, so these bytes are not
    // UTF-8. Read as Latin-1, the byte is U+00E9, which is written C3 A9, so this row and the
    // UTF-8 row expect the same text.
    const uint8_t latin[] = {'C', 'a', 'f', 0xE9};
    const uint8_t utf8[] = {'C', 'a', 'f', 0xC3, 0xA9};
    // E2 82 begins a three-byte sequence whose last byte is missing. The whole name is then read
    // as Latin-1: A stays, E2 becomes C3 A2 and 82 becomes C2 82. Nothing is dropped, and the
    // result is valid UTF-8.
    const uint8_t truncated[] = {'A', 0xE2, 0x82};
    const NameRow rows[] = {
        {"text", prim::dict({{"SSID_STR", "TesselGuest"}}), true, "TesselGuest"},
        {"text wins over bytes", prim::dict({{"SSID_STR", "A"}, {"SSID", prim::bytes("B")}}), true, "A"},
        {"utf-8 bytes", prim::dict({{"SSID", prim::bytes(std::span<const uint8_t>(utf8))}}), true, "Caf\xC3\xA9"},
        {"latin-1 bytes", prim::dict({{"SSID", prim::bytes(std::span<const uint8_t>(latin))}}), true, "Caf\xC3\xA9"},
        {"a cut-off sequence", prim::dict({{"SSID", prim::bytes(std::span<const uint8_t>(truncated))}}), true,
         "A\xC3\xA2\xC2\x82"},
        {"empty bytes", prim::dict({{"SSID", prim::bytes("")}}), true, ""},
        {"blank", prim::dict({{"SSID_STR", " "}}), true, " "},
        {"no name", prim::dict({{"RSSI", -50}}), false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = record(row.properties);
        ASSERT_TRUE(network);
        prim::String* ssid = skein::WiFiNetworkGetSSID(network.get());
        // Compares presence first. In the row without a name the pointer is null and the text
        // check below is skipped.
        ASSERT_EQ(ssid != nullptr, row.hasName);
        if (ssid) EXPECT_EQ(ssid->value(), row.ssid);
    }
}

TEST(WiFiNetworkRecord, RecordsAreMadeOnlyFromDictionariesWithNamesOfTheirType) {
    // Null properties still make a record. What is refused is a value that is not a dictionary, or
    // a name key of the wrong type: SSID_STR has to be text and SSID has to be bytes.
    EXPECT_TRUE(skein::WiFiNetworkCreate(nullptr, nullptr));
    EXPECT_FALSE(skein::WiFiNetworkCreate(nullptr, prim::str("TesselGuest").get()));
    EXPECT_FALSE(record(prim::dict({{"SSID_STR", 5}})));
    EXPECT_FALSE(record(prim::dict({{"SSID", "text"}})));

    // Two of the four entries are no records: the plain string and the dictionary whose name is a
    // number. They are left out without failing the list, so "B" moves from index 3 to index 1.
    auto list = prim::array({prim::dict({{"SSID_STR", "A"}}), "not a record", prim::dict({{"SSID_STR", 1}}),
                             prim::dict({{"SSID_STR", "B"}})});
    auto records = skein::WiFiNetworkCreateArrayFromRecords(list.get());
    ASSERT_TRUE(records);
    // Has to stop the test on a mismatch, because at(1) below needs two entries.
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(skein::WiFiNetworkGetSSID(skein::WiFiNetworkFromValue(records->at(1).get()))->value(), "B");
    // An input that is no array gives null, not an empty array.
    EXPECT_FALSE(skein::WiFiNetworkCreateArrayFromRecords(prim::dict().get()));
    EXPECT_FALSE(skein::WiFiNetworkCreateArrayFromRecords(nullptr));
}

// The copy is checked in both directions: a change to the source dictionary after creation, and a
// change to a dictionary handed out, must both leave the record's RSSI at -44.
TEST(WiFiNetworkRecord, TheRecordIsACopyOfItsOwn) {
    auto properties = prim::dict({{"SSID_STR", "TesselHome"}, {"RSSI", -44}});
    auto network = record(properties);
    properties->set("RSSI", -90);
    auto copy = skein::WiFiNetworkCopyRecord(network.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getInt("RSSI"), -44);
    copy->set("RSSI", -10);
    // The getter returns a plain pointer while cast works on a Ref, so the value is retained for
    // the length of this expression.
    EXPECT_EQ(prim::cast<prim::Number>(Ref<prim::Value>::retain(skein::WiFiNetworkGetProperty(network.get(), "RSSI")))
                  ->int64Value(),
              -44);
    // Setting a property to null removes it, and the getter then answers null as for a key that
    // was not there.
    skein::WiFiNetworkSetProperty(network.get(), "RSSI", nullptr);
    EXPECT_EQ(skein::WiFiNetworkGetProperty(network.get(), "RSSI"), nullptr);
}

// A network made from skeind's record holds the framework's shared keys for
// the keys every scan record carries (its elements' keys too), which count on
// nothing, and the record's own strings for the others; the copies it hands
// out are the same record.
TEST(WiFiNetworkRecord, ANetworkHoldsTheSharedScanKeys) {
    // "Custom" here and "IE_KEY_Custom" inside the element are the two keys outside the shared
    // set, one at each level.
    auto properties = prim::dict({{"SSID_STR", "TesselHome"}, {"RSSI", -44}, {"CHANNEL", 6}, {"Custom", "x"}});
    properties->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}, {"IE_KEY_Custom", 1}}));
    auto network = record(properties);
    auto copy = skein::WiFiNetworkCopyRecord(network.get());
    ASSERT_TRUE(copy);
    // Swapping in shared keys must not change the content: the copy still equals the dictionary
    // the record came from.
    EXPECT_TRUE(copy->isEqual(*properties));
    const std::set<std::string> shared = {"SSID_STR", "RSSI", "CHANNEL", "RSN_IE", "IE_KEY_RSN_AUTHSELS"};
    // Checks both directions at once. A key in the list must have the immortal count, and a key
    // outside it must be an ordinary counted string, so making every key immortal would fail on
    // "Custom".
    auto expectKeys = [&](const prim::Dictionary& d) {
        for (const auto& e : d) {
            const std::string key = e.key->description();
            EXPECT_EQ(e.key->retainCount() == prim::Object::kImmortalCount, shared.count(key) == 1) << key;
        }
    };
    expectKeys(*copy);
    expectKeys(*copy->getDict("RSN_IE"));
    // Only the keys are shared. The nested element is a dictionary of its own, so later changes to
    // the source's element do not reach the record.
    EXPECT_NE(copy->getDict("RSN_IE").get(), properties->getDict("RSN_IE").get());
    EXPECT_TRUE(skein::WiFiNetworkIsWPA(network.get()));
    EXPECT_EQ(skein::WiFiNetworkGetSSID(network.get())->value(), "TesselHome");
    // A property read by a key made once is the one read by its text.
    using namespace prim::literals;
    // Compares pointers, so both ways of reading must find the very same value object. For
    // "Missing" both are null.
    for (const auto* key : {&"RSSI"_key, &"Custom"_key, &"Missing"_key})
        EXPECT_EQ(skein::WiFiNetworkGetProperty(network.get(), *key),
                  skein::WiFiNetworkGetProperty(network.get(), (*key)->view()))
            << (*key)->view();
    // Needed beside the loop above, which would also pass if both lookups gave null for every key.
    EXPECT_TRUE(skein::WiFiNetworkGetProperty(network.get(), "Custom"_key));
    EXPECT_FALSE(skein::WiFiNetworkGetProperty(network.get(), "Missing"_key));
    EXPECT_FALSE(skein::WiFiNetworkGetProperty(network.get(), Ref<prim::String>()));
    EXPECT_FALSE(skein::WiFiNetworkGetProperty(nullptr, "RSSI"_key));
}

TEST(WiFiNetworkRecord, ADescriptionNeverShowsAJoinPassword) {
    auto network = record(prim::dict({{"SSID_STR", "TesselHome"}, {skein::kWiFiNetworkPasswordKey, "tessel-home-2026"}}));
    const std::string text = network->description();
    // Guards the next check: an empty description would leave out the password too and prove
    // nothing.
    EXPECT_NE(text.find("TesselHome"), std::string::npos);
    EXPECT_EQ(text.find("tessel-home-2026"), std::string::npos);
}

// One vendor element of the maker: id 221, the OUI, four subtype bytes, then `rest`.
std::vector<uint8_t> corvexElement(std::array<uint8_t, 4> subtype, std::vector<uint8_t> rest) {
    // OUI and subtype belong to the body, so they count towards the element's length.
    std::vector<uint8_t> body = {0x0A, 0xC0, 0x5E, subtype[0], subtype[1], subtype[2], subtype[3]};
    body.insert(body.end(), rest.begin(), rest.end());
    // The length covers the body but not the id and length bytes. Three bytes of rest give a
    // length of 10 and an element of 12 bytes; six give 13 and 15. The length is one byte, so rest
    // can hold at most 248 bytes before the cast wraps.
    std::vector<uint8_t> element = {221, uint8_t(body.size())};
    element.insert(element.end(), body.begin(), body.end());
    return element;
}

// Elements are joined without separators, so a reader can find the next one only through the
// length byte of the one before. An empty list gives an "IE" value of no bytes, not a missing key.
Ref<skein::WiFiNetwork> withElements(std::vector<std::vector<uint8_t>> elements) {
    std::vector<uint8_t> ie;
    for (const auto& e : elements) ie.insert(ie.end(), e.begin(), e.end());
    return record(prim::dict({{"SSID_STR", "X"}, {"IE", prim::bytes(std::span<const uint8_t>(ie))}}));
}

// The two answers are independent: an element list can give either, both or neither.
struct ElementRow {
    const char* name;
    std::vector<std::vector<uint8_t>> elements;
    bool hotspot;
    bool hasMac;
};

TEST(WiFiNetworkRecord, TheMakersVendorElementsAreFoundOnlyWhereTheyAreWhole) {
    // This and hotspotOff differ in a single bit of the first byte after the subtype. Finding the
    // element is therefore not enough; its flag has to be read.
    const std::vector<uint8_t> hotspotOn = corvexElement({0x06, 0x01, 0x01, 0x03}, {0x01, 0x00, 0x00});
    const std::vector<uint8_t> hotspotOff = corvexElement({0x06, 0x01, 0x01, 0x03}, {0x00, 0x00, 0x00});
    const std::vector<uint8_t> mac = corvexElement({0x06, 0x02, 0x01, 0x06}, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
    // Placed before the vendor elements in some rows, so that the walk has to step over six bytes
    // of another id before it reaches them.
    const std::vector<uint8_t> ssidElement = {0, 4, 'T', 'e', 's', 't'};
    // The whole element is 15 bytes with a length of 13. Two bytes shorter, it still claims 13
    // body bytes but has 11, so accepting it would read the address past the end of the data.
    std::vector<uint8_t> cut = mac;
    cut.resize(cut.size() - 2); // its length byte now runs past the end
    // Unlike the cut element, this one is well formed: its length of 9 matches its body. It is
    // refused because two bytes cannot make a six-byte address.
    std::vector<uint8_t> shortMac = corvexElement({0x06, 0x02, 0x01, 0x06}, {0xA1, 0xB2});
    // The last row has an id with no length byte after it, so a walk must check that two bytes
    // remain before reading the second.
    const ElementRow rows[] = {
        {"none", {}, false, false},
        {"hotspot bit set", {ssidElement, hotspotOn}, true, false},
        {"hotspot bit clear", {hotspotOff}, false, false},
        {"bluetooth address", {ssidElement, mac}, false, true},
        {"both", {hotspotOn, mac}, true, true},
        {"a cut-off element ends the walk", {cut}, false, false},
        {"an element of another length", {shortMac}, false, false},
        {"a lone id byte", {{221}}, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = withElements(row.elements);
        ASSERT_TRUE(network);
        EXPECT_EQ(skein::WiFiNetworkIsCorvexPersonalHotspot(network.get()), row.hotspot);
        uint8_t out[6] = {};
        // Stops on a mismatch, so the address is compared only when the call reported that it
        // filled the buffer.
        ASSERT_EQ(skein::WiFiNetworkGetBtMacFromIe(network.get(), out), row.hasMac);
        if (row.hasMac) EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
    }
    // "IE" of another type is no element list.
    EXPECT_FALSE(skein::WiFiNetworkIsCorvexPersonalHotspot(record(prim::dict({{"IE", "bytes"}})).get()));
}

TEST(WiFiNetworkRecord, KnownNetworkAttributes) {
    auto network = record(prim::dict({{"SSID_STR", "A"}}));
    // A record that has had no state set counts as enabled. Only after state 0 is set does it
    // answer no, and state 1 brings it back.
    EXPECT_TRUE(skein::WiFiNetworkIsEnabled(network.get()));
    skein::WiFiNetworkSetState(network.get(), 0);
    EXPECT_FALSE(skein::WiFiNetworkIsEnabled(network.get()));
    skein::WiFiNetworkSetState(network.get(), 1);
    EXPECT_TRUE(skein::WiFiNetworkIsEnabled(network.get()));
    EXPECT_FALSE(skein::WiFiNetworkGetDirectedState(network.get()));
    skein::WiFiNetworkSetDirectedState(network.get(), true);
    EXPECT_TRUE(skein::WiFiNetworkGetDirectedState(network.get()));
    EXPECT_FALSE(skein::WiFiNetworkIsProfileBased(network.get()));
    // The temporary record lives until the end of the full expression, so the pointer from get()
    // holds for the length of the call. The checks below rely on the same rule.
    EXPECT_TRUE(skein::WiFiNetworkIsProfileBased(record(prim::dict({{"PayloadUUID", "X"}})).get()));
    EXPECT_TRUE(skein::WiFiNetworkIsCarrierBundleBased(record(prim::dict({{"NetworkOriginator", 2}})).get()));
    // A value in range is returned as it is, while 5 is no known type and comes back as 0.
    EXPECT_EQ(skein::WiFiNetworkGetNetworkOfInterestType(record(prim::dict({{"NetworkOfInterestHomeState", 1}})).get()), 1);
    EXPECT_EQ(skein::WiFiNetworkGetNetworkOfInterestType(record(prim::dict({{"NetworkOfInterestHomeState", 5}})).get()), 0);
    EXPECT_TRUE(skein::WiFiNetworkIsAdHoc(record(prim::dict({{"AP_MODE", 1}})).get()));
    EXPECT_FALSE(skein::WiFiNetworkIsAdHoc(record(prim::dict({{"AP_MODE", 2}})).get()));
    // A name that is present but empty marks a hidden network.
    EXPECT_TRUE(skein::WiFiNetworkIsHidden(record(prim::dict({{"SSID_STR", ""}})).get()));
    EXPECT_FALSE(skein::WiFiNetworkIsHidden(network.get()));
}

TEST(WiFiNetworkRecord, SortingByLastUseKeepsUndatedRecordsLastInTheirOrder) {
    // A date that is not given leaves its key out altogether, so an undated record is one without
    // either key, not one with a date of zero.
    auto named = [](const char* name, std::optional<double> joined, std::optional<double> autoJoined) {
        auto d = prim::dict({{"SSID_STR", name}});
        if (joined) d->set("lastJoined", prim::date(*joined));
        if (autoJoined) d->set("lastAutoJoined", prim::date(*autoJoined));
        return Ref<prim::Value>(record(d));
    };
    // The undated records sit at positions 0 and 3 with dated ones between them, so keeping their
    // order takes a stable sort. "new" carries 50 and 20 and must be judged by 50: by 20 it would
    // fall behind "auto" with 30.
    auto list = prim::array({named("undated1", {}, {}), named("old", 10, {}), named("auto", {}, 30),
                             named("undated2", {}, {}), named("new", 50, 20)});
    auto sorted = skein::WiFiNetworkSortNetworksByLastUsedDate(list.get());
    ASSERT_TRUE(sorted);
    std::vector<std::string> order;
    for (const auto& item : *sorted) order.push_back(skein::WiFiNetworkGetSSID(skein::WiFiNetworkFromValue(item.get()))->value());
    EXPECT_EQ(order, (std::vector<std::string>{"new", "auto", "old", "undated1", "undated2"}));
    EXPECT_FALSE(skein::WiFiNetworkSortNetworksByLastUsedDate(nullptr));
}

// ---- Callback messages ----------------------------------------------------------------

struct Heard {
    int scans = 0;
    // Starts at -1 because 0 means success, so a callback that did not run cannot pass for one
    // that succeeded. joinError does the same.
    int32_t scanError = -1;
    bool scanHadResults = false;
    std::vector<std::string> scanned;
    int joins = 0;
    int32_t joinError = -1;
    std::string joinedName;
    int power = 0;
    int linkQuality = 0;
    int64_t lastRssi = 0;
    int link = 0;
    int attached = 0;
    skein::WiFiDeviceClient* attachedDevice = nullptr;
    int serviceEvents = 0;
};

// The tests look at heard_ as soon as deliver returns and do not turn the run loop, so they count
// on the handler calling back before it returns. Static functions serve as callbacks, and the
// Heard object travels as their context pointer.
class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = skein::WiFiManagerClientCreateWithoutSession(0);
        // As scheduling does, without the daemon's notification.
        client_->runLoop = &tessel::runloop::RunLoop::current();
        // A plain pointer, so a test that drops client_ must retain the device first if it goes on
        // using it.
        device_ = skein::WiFiManagerClientDeviceNamed(client_.get(), "en0");
    }

    // Sets by hand the state of a running scan. WiFiDeviceClientScanAsync cannot be used for this,
    // because without a session it returns an error and leaves scanRunning false.
    void startScan() {
        device_->scanRunning = true;
        device_->scan = {&CallbackTest::onScan, &heard_};
    }
    // One call covers one outcome: a join result clears the running state, so a test that expects
    // a second result has to call this again.
    void startJoin() {
        device_->associationRunning = true;
        device_->association = {&CallbackTest::onJoin, &heard_};
    }

    // Position carries the meaning. For scans and joins the interface name is the first object and
    // the status the first integer, and an absent object is still passed as null so that the count
    // stays right.
    void deliver(int32_t id, std::vector<Ref<prim::Value>> objects, std::vector<int32_t> integers) {
        skein::Callback cb;
        cb.id = id;
        cb.objects = std::move(objects);
        cb.integers = std::move(integers);
        skein::WiFiManagerClientHandleCallback(client_.get(), cb);
    }

    static void onScan(skein::WiFiDeviceClient*, const prim::Array* results, int32_t error, void* context) {
        auto* h = static_cast<Heard*>(context);
        ++h->scans;
        h->scanError = error;
        h->scanHadResults = results != nullptr;
        // Keeps the names of the latest scan only, while the counter runs on.
        h->scanned.clear();
        // Relies on every item being a record with a name, since the result is dereferenced
        // unchecked. The scan test's stray number has to be filtered out before this point.
        if (results)
            for (const auto& item : *results)
                h->scanned.push_back(skein::WiFiNetworkGetSSID(skein::WiFiNetworkFromValue(item.get()))->value());
    }
    static void onJoin(skein::WiFiDeviceClient*, skein::WiFiNetwork* network, const prim::Value*, int32_t error,
                       void* context) {
        auto* h = static_cast<Heard*>(context);
        ++h->joins;
        h->joinError = error;
        // Without a network the name of an earlier join stays in place, so joinedName says
        // something only about joins that brought a record.
        if (network) h->joinedName = skein::WiFiNetworkGetSSID(network)->value();
    }

    Ref<skein::WiFiManagerClient> client_;
    skein::WiFiDeviceClient* device_ = nullptr;
    Heard heard_;
};

TEST_F(CallbackTest, AScanResultEndsTheRunningScanOnce) {
    startScan();
    // The 7 in the middle is no record. It must be skipped without failing the scan or disturbing
    // the order of the other two.
    auto results = prim::array({prim::dict({{"SSID_STR", "TesselGuest"}}), 7, prim::dict({{"SSID_STR", "TesselHome"}})});
    // The same message is sent twice. The first clears scanRunning, so the second finds no scan
    // waiting and must not call back again.
    deliver(96961, {prim::str("en0"), results}, {0});
    deliver(96961, {prim::str("en0"), results}, {0});
    EXPECT_EQ(heard_.scans, 1);
    EXPECT_EQ(heard_.scanError, 0);
    EXPECT_EQ(heard_.scanned, (std::vector<std::string>{"TesselGuest", "TesselHome"}));
    EXPECT_FALSE(device_->scanRunning);
}

TEST_F(CallbackTest, AFailedScanReportsItsCodeWithoutResults) {
    startScan();
    // The results are null but still take their place among the objects. The status reaches the
    // callback unchanged.
    deliver(96961, {prim::str("en0"), nullptr}, {-3930});
    EXPECT_EQ(heard_.scans, 1);
    EXPECT_EQ(heard_.scanError, -3930);
    EXPECT_FALSE(heard_.scanHadResults);
}

TEST_F(CallbackTest, MessagesUnlikeSkeindsAreDropped) {
    startScan();
    // Each row departs in one way from the accepted form, which is interface text, results and one
    // integer. The "en9" row is well formed, but the running scan belongs to en0.
    struct Bad {
        const char* name;
        int32_t id;
        std::vector<Ref<prim::Value>> objects;
        std::vector<int32_t> integers;
    } bad[] = {
        {"no status", 96961, {prim::str("en0"), prim::array()}, {}},
        {"an object too many", 96961, {prim::str("en0"), prim::array(), prim::array()}, {0}},
        {"interface not text", 96961, {prim::num(0), prim::array()}, {0}},
        {"empty interface", 96961, {prim::str(""), prim::array()}, {0}},
        {"another interface", 96961, {prim::str("en9"), prim::array()}, {0}},
        {"unknown id", 96999, {prim::str("en0"), prim::array()}, {0}},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.name);
        deliver(b.id, b.objects, b.integers);
        EXPECT_EQ(heard_.scans, 0);
    }
    // The counter alone would not show this: a message can end a scan without any callback, as
    // happens while the client is unscheduled.
    EXPECT_TRUE(device_->scanRunning);
}

TEST_F(CallbackTest, NothingReachesTheCallerWhileUnscheduled) {
    startScan();
    // The run loop is what marks the client as scheduled. Clearing it holds back the callback but
    // not the bookkeeping on the device.
    client_->runLoop = nullptr;
    deliver(96961, {prim::str("en0"), prim::array()}, {0});
    EXPECT_EQ(heard_.scans, 0);
    // The result still ended the scan: the next one may start.
    EXPECT_FALSE(device_->scanRunning);
}

TEST_F(CallbackTest, AJoinResultCarriesTheRecordAndTheCode) {
    startJoin();
    // The second message brings code 5 after the join has ended. It must be dropped, so the count
    // stays at 1 and the error at 0.
    deliver(96962, {prim::str("en0"), prim::dict({{"SSID_STR", "TesselGuest"}}), nullptr}, {0});
    deliver(96962, {prim::str("en0"), prim::dict({{"SSID_STR", "TesselGuest"}}), nullptr}, {5});
    EXPECT_EQ(heard_.joins, 1);
    EXPECT_EQ(heard_.joinError, 0);
    EXPECT_EQ(heard_.joinedName, "TesselGuest");

    startJoin();
    // Waiting for 802.1X input is no outcome yet.
    deliver(96962, {prim::str("en0"), prim::dict({{"SSID_STR", "Corp"}}), nullptr}, {skein::kWiFiAssociationEapPending});
    // The pending code neither calls back nor clears the running flag. If it did, the real outcome
    // that follows would find no join to end.
    EXPECT_EQ(heard_.joins, 1);
    EXPECT_TRUE(device_->associationRunning);
    // A record that is not a dictionary still ends the join with its code.
    deliver(96962, {prim::str("en0"), prim::str("junk"), nullptr}, {-3924});
    EXPECT_EQ(heard_.joins, 2);
    EXPECT_EQ(heard_.joinError, -3924);
}

TEST_F(CallbackTest, DeviceEventsReachTheirRegistrations) {
    // A lambda without captures converts to a plain function pointer, so everything it needs has
    // to come through the context argument.
    skein::WiFiDeviceClientRegisterPowerCallback(
        device_, [](skein::WiFiDeviceClient*, void* c) { ++static_cast<Heard*>(c)->power; }, &heard_);
    skein::WiFiDeviceClientRegisterLQMCallback(
        device_,
        [](skein::WiFiDeviceClient*, const prim::Dictionary* lqm, void* c) {
            auto* h = static_cast<Heard*>(c);
            ++h->linkQuality;
            // A report without an RSSI would be noted as 0, which the check for -61 below would
            // catch.
            h->lastRssi = lqm->getInt(skein::kWiFiLQMRSSIKey).value_or(0);
        },
        &heard_);
    skein::WiFiDeviceClientRegisterExtendedLinkCallback(
        device_, [](skein::WiFiDeviceClient*, const prim::Dictionary*, void* c) { ++static_cast<Heard*>(c)->link; },
        &heard_);
    // The mask has one bit for each registered event: power is bit 0, and link quality and link
    // take bits 1 and 14, so the value is 1 + 2 + 16384 = 16387.
    EXPECT_EQ(skein::WiFiDeviceClientGetEventMask(device_), (1u << 0) | (1u << 1) | (1u << 14));

    deliver(96965, {prim::str("en0"), nullptr}, {skein::kDeviceEventPower});
    deliver(96965, {prim::str("en0"), prim::dict({{"RSSI", -61}, {"SCALED_RSSI", 0.6}})}, {skein::kDeviceEventLinkQuality});
    // A link-quality report without its dictionary says nothing.
    deliver(96965, {prim::str("en0"), prim::str("junk")}, {skein::kDeviceEventLinkQuality});
    // A link event is passed on even with a null dictionary, unlike a link-quality report, which
    // is dropped without one.
    deliver(96965, {prim::str("en0"), nullptr}, {skein::kDeviceEventLink});
    // Nothing is registered for kind 23, so it must leave the counters alone.
    deliver(96965, {prim::str("en0"), nullptr}, {23});
    EXPECT_EQ(heard_.power, 1);
    EXPECT_EQ(heard_.linkQuality, 1);
    EXPECT_EQ(heard_.lastRssi, -61);
    EXPECT_EQ(heard_.link, 1);

    // Registering null takes the registration back. Only bit 0 leaves the mask, and the power
    // event that follows reaches nobody.
    skein::WiFiDeviceClientRegisterPowerCallback(device_, nullptr, &heard_);
    deliver(96965, {prim::str("en0"), nullptr}, {skein::kDeviceEventPower});
    EXPECT_EQ(heard_.power, 1);
    EXPECT_EQ(skein::WiFiDeviceClientGetEventMask(device_), (1u << 1) | (1u << 14));
}

TEST_F(CallbackTest, AnAttachedDeviceIsHandedOverAsItsDeviceClient) {
    skein::WiFiManagerClientRegisterDeviceAttachmentCallback(
        client_.get(),
        [](skein::WiFiManagerClient*, skein::WiFiDeviceClient* device, void* c) {
            auto* h = static_cast<Heard*>(c);
            ++h->attached;
            h->attachedDevice = device;
        },
        &heard_);
    // SetUp asked only for en0, so the client has to make the device for en1 while it handles this
    // event.
    deliver(96965, {prim::str("en1"), nullptr}, {skein::kDeviceEventAttached});
    EXPECT_EQ(heard_.attached, 1);
    // The device handed over is the client's own one for that interface.
    ASSERT_NE(heard_.attachedDevice, nullptr);
    // Looking the name up afterwards must find the same object. A second one would split the
    // device's callbacks and running flags between two clients.
    EXPECT_EQ(heard_.attachedDevice, skein::WiFiManagerClientDeviceNamed(client_.get(), "en1"));
}

TEST_F(CallbackTest, PeerServiceEventsReachTheServiceCallback) {
    skein::WiFiManagerClientRegisterServiceEventCallback(
        client_.get(),
        [](skein::WiFiManagerClient*, const prim::Dictionary* event, const prim::Value*, void* c) {
            // Counting only when the dictionary arrives means that a message whose objects were
            // taken in the wrong order does not count as heard.
            if (event) ++static_cast<Heard*>(c)->serviceEvents;
        },
        &heard_);
    // The event dictionary may come first, as here, or after an interface name, as in the next
    // message. The handler has to find it in both places.
    deliver(96967, {prim::dict({{"ServiceType", "_tessel._tcp"}}), nullptr}, {1});
    EXPECT_EQ(heard_.serviceEvents, 1);
    // As skeind sends it: the peer-link interface, then the event.
    deliver(96967, {prim::str("p2p0"), prim::dict({{"service_key", prim::Data::make("k", 1)}})}, {0});
    EXPECT_EQ(heard_.serviceEvents, 2);
    // With the callback taken back, the event below must leave the count at 2.
    skein::WiFiManagerClientRegisterServiceEventCallback(client_.get(), nullptr, nullptr);
    deliver(96967, {prim::dict(), nullptr}, {1});
    EXPECT_EQ(heard_.serviceEvents, 2);
}

TEST(NetworkRecordRemovals, ARemovedPropertyIsRememberedUntilItIsSetAgain) {
    auto network = skein::WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}, {"CaptiveBypass", true}}).get());
    ASSERT_TRUE(network);
    skein::WiFiNetworkSetProperty(network.get(), "CaptiveBypass", nullptr);
    // This key was not in the record, yet its removal is remembered as well.
    skein::WiFiNetworkSetProperty(network.get(), "networkChannelListKey", nullptr);
    EXPECT_EQ(skein::WiFiNetworkGetProperty(network.get(), "CaptiveBypass"), nullptr);
    EXPECT_EQ(network->removedProperties, (std::set<std::string>{"CaptiveBypass", "networkChannelListKey"}));
    // False is a value, not a removal, so setting it takes the key off the removed list again.
    skein::WiFiNetworkSetProperty(network.get(), "CaptiveBypass", prim::boolean(false).get());
    EXPECT_EQ(network->removedProperties, (std::set<std::string>{"networkChannelListKey"}));
    // A copy carries the removals it would have to send.
    auto copied = network->deepCopy();
    // A plain pointer into the object that `copied` owns, so `copied` has to stay in scope while
    // it is used.
    auto* copy = skein::WiFiNetworkFromValue(copied.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->removedProperties, network->removedProperties);
}

TEST_F(CallbackTest, WithoutASessionNothingStartsAndNothingIsAnsweredAsDone) {
    // Calls that start or change something return the no-session error, while those that read
    // return 0 or null.
    EXPECT_EQ(skein::WiFiManagerClientSetPower(client_.get(), true), skein::kWiFiClientErrorNoSession);
    EXPECT_EQ(skein::WiFiManagerClientGetPower(client_.get()), 0);
    EXPECT_EQ(skein::WiFiManagerClientCopyDevices(client_.get()), nullptr);
    EXPECT_EQ(skein::WiFiManagerClientStartBrowsingForService(client_.get(), prim::str("k").get()),
              skein::kWiFiClientErrorNoSession);
    EXPECT_EQ(skein::WiFiDeviceClientScanAsync(device_, *prim::dict(), &CallbackTest::onScan, &heard_),
              skein::kWiFiClientErrorNoSession);
    auto network = skein::WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "A"}}).get());
    EXPECT_EQ(skein::WiFiDeviceClientAssociateAsync(device_, network.get(), &CallbackTest::onJoin, &heard_),
              skein::kWiFiClientErrorNoSession);
    EXPECT_EQ(skein::WiFiDeviceClientCopyCurrentNetwork(device_), nullptr);
    // A refused start must leave no flag set, or a later message would be taken as the outcome of
    // a scan or join that did not begin.
    EXPECT_FALSE(device_->scanRunning || device_->associationRunning);
}

TEST_F(CallbackTest, DeviceClientsOutliveTheirManagerSafely) {
    // Has to come before the reset: device_ itself holds no reference and may dangle afterwards,
    // so the rest of the test uses keep.
    auto keep = Ref<skein::WiFiDeviceClient>::retain(device_);
    client_.reset();
    // The manager clears the device's pointer back to it as it goes. The calls below depend on
    // that and answer as they do without a session.
    EXPECT_EQ(keep->manager, nullptr);
    EXPECT_EQ(skein::WiFiDeviceClientGetPower(keep.get()), 0);
    EXPECT_EQ(skein::WiFiDeviceClientScanAsync(keep.get(), *prim::dict(), &CallbackTest::onScan, &heard_),
              skein::kWiFiClientErrorNoSession);
}

} // namespace
