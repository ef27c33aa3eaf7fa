// Driver answers: scan result records into network dictionaries (merging,
// PHY mode, security, channel width), the element dispatcher, ANQP operator
// names, and the get answers decoded against a fake driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_ie.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/tests/element_bytes.h"
#include "wifi/driverapi/tests/fake_driver_support.h"

namespace prim = tessel::prim;
using corvex_test::Bytes;
using corvex_test::cat;
using corvex_test::element;
using corvex_test::FakeDriver;

namespace {

// Capability bits of an 802.11 beacon. In the expectations below kESS gives AP_MODE 2 and kIBSS
// gives 1, and without kPrivacy neither RSN_IE nor WEP appears, whatever elements came along.
constexpr uint16_t kESS = 0x0001, kIBSS = 0x0002, kPrivacy = 0x0010;
// Band bits of the channel flags. They choose the branch of the PHY mode decision; a record with
// neither bit gets mode 0.
constexpr uint32_t k2GHz = 1 << 3, k5GHz = 1 << 4;

// Version 1, group cipher 00-0F-AC type 4 (CCMP), one pairwise suite of type 4, one key management
// suite of type 2 (PSK), then two capability bytes. The counts are little-endian. The second
// element below differs in its group type and stops before the capabilities, which are optional.
const Bytes kRSNCCMP = element(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01,
                                    0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00});
// RSN whose group cipher is type 5 (WEP-104).
const Bytes kRSNGroup5 = element(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x05, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01,
                                      0x00, 0x00, 0x0F, 0xAC, 0x02});

// An HT Operation body has 22 bytes: the primary channel comes first, and 0x05 in the next byte is
// secondary channel above (1) plus the any-width bit (4). With that byte at zero the network stays
// at 20 MHz even if its capabilities allow 40.
Bytes htOperation(bool anyWidth) {
    Bytes body(22, 0);
    body[0] = 36;
    body[1] = anyWidth ? 0x05 : 0x00;
    return element(61, body);
}
// The capability word goes in little-endian. Bit 1 (0x0002) says that 40 MHz is supported, which
// the width cases need together with the any-width bit of htOperation.
Bytes htCapabilities(uint16_t caps) {
    Bytes body(26, 0);
    body[0] = static_cast<uint8_t>(caps), body[1] = static_cast<uint8_t>(caps >> 8);
    return element(45, body);
}
const Bytes kVHTCaps = element(191, Bytes(12, 0x11));
// The bytes are the width code, the two centre channels and the MCS map. The second centre is 0
// here; the cases that need one spell the element out themselves.
Bytes vhtOperation(uint8_t width) { return element(192, {width, 42, 0, 0xFC, 0xFF}); }

struct Record {
    Corvex80211ScanResultRecord r{};
    Bytes elements;
};

// Builds a plausible 5 GHz record in which a test varies just what it is about. BSSIDs differ in
// their last byte alone, so a test that needs two access points must pass two values for it.
Record makeRecord(const std::string& ssid, uint8_t lastBSSIDByte, int16_t rssi, uint16_t caps = kESS,
                  std::vector<uint32_t> rates = {6, 12, 24}, uint32_t flags = k5GHz) {
    Record rec;
    rec.r.version = 1;
    rec.r.channel = 36;
    rec.r.channelFlags = flags;
    rec.r.rssi = rssi;
    rec.r.beaconInterval = 100;
    rec.r.capabilities = caps;
    const uint8_t bssid[6] = {0x00, 0x12, 0x34, 0x0A, 0x0C, lastBSSIDByte};
    std::memcpy(rec.r.bssid, bssid, 6);
    // The count is taken from the argument before the loop cuts it at the record's 15 slots, and
    // ssidLength likewise before the copy stops at 32 bytes. Keep arguments within those limits,
    // or the record claims more than was filled in.
    rec.r.rateCount = static_cast<uint8_t>(rates.size());
    for (size_t i = 0; i < rates.size() && i < 15; ++i) rec.r.rates[i] = rates[i];
    rec.r.ssidLength = static_cast<uint8_t>(ssid.size());
    std::memcpy(rec.r.ssid, ssid.data(), std::min<size_t>(ssid.size(), 32));
    rec.r.age = 7;
    return rec;
}

// Goes through the array path: the null after results is the target dictionary and the literal
// false is the flag that yields SCAN_DIRECTED. Mind the order: this helper takes trim before qbss,
// while the function under test takes qbss before trim, and the compiler cannot tell two bools
// apart.
int32_t add(const Record& rec, prim::Array* results, bool merge = true, CorvexSession* session = nullptr,
            bool trim = false, bool qbss = false) {
    return _addScanResultWithElements(session, &rec.r, rec.elements.data(), rec.elements.size(), results, nullptr,
                                      merge, false, qbss, trim);
}

// A new array and no merging mean that one record must come out as exactly one dictionary, so the
// tests of single keys do not depend on the merge rules.
prim::Ref<prim::Dictionary> decode(const Record& rec, CorvexSession* session = nullptr, bool trim = false) {
    auto results = prim::Array::make();
    EXPECT_EQ(add(rec, results.get(), false, session, trim), 0);
    EXPECT_EQ(results->size(), 1u);
    return results->get<prim::Dictionary>(0);
}

// The signal strength serves as the fingerprint of a record: the merge tests give their steps
// different values where it matters and read from this list which ones survived and in what order.
// An entry without RSSI would dereference an empty optional.
std::vector<int64_t> rssis(const prim::Ref<prim::Array>& results) {
    std::vector<int64_t> out;
    for (const auto& v : *results) out.push_back(*prim::cast<prim::Dictionary>(v)->getInt("RSSI"));
    return out;
}

} // namespace

// --- Network dictionary of a scan record -----------------------------------------

TEST(ScanResult, KeysOfARecord) {
    Record rec = makeRecord("Home", 0xFF, -52);
    rec.r.noiseValid = 1;
    rec.r.noise = -92;
    rec.r.snr = 40;
    // Bit 0 of the record's flags is what comes back as SCAN_RESULT_FROM_PROBE_RSP.
    rec.r.flags = 1;
    rec.elements = element(0, {'H', 'o', 'm', 'e'});
    auto n = decode(rec);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->getInt("CHANNEL"), 36);
    EXPECT_EQ(n->getInt("CHANNEL_FLAGS"), k5GHz);
    EXPECT_EQ(n->getInt("NOISE"), -92);
    EXPECT_EQ(n->getInt("SNR"), 40);
    EXPECT_EQ(n->getInt("RSSI"), -52);
    EXPECT_EQ(n->getInt("BEACON_INT"), 100);
    EXPECT_EQ(n->getInt("AP_MODE"), 2);
    EXPECT_EQ(n->getInt("CAPABILITIES"), kESS);
    // Address text drops leading zeros, so 0x00 prints as "0" and 0x0A as "a". Comparing such text
    // with the padded form of the same address fails.
    EXPECT_EQ(n->getString("BSSID"), "0:12:34:a:c:ff");
    EXPECT_EQ(n->getData("SSID")->vector(), (Bytes{'H', 'o', 'm', 'e'}));
    EXPECT_EQ(n->getString("SSID_STR"), "Home");
    EXPECT_EQ(n->getArray("RATES")->size(), 3u);
    EXPECT_EQ(n->getInt("AGE"), 7);
    EXPECT_EQ(n->getBool("SCAN_RESULT_FROM_PROBE_RSP"), true);
    EXPECT_EQ(n->getData("IE")->vector(), rec.elements);
    EXPECT_EQ(n->getInt("CHANNEL_WIDTH"), 20);
    EXPECT_FALSE(n->contains("WEP")); // no privacy bit
    EXPECT_FALSE(n->contains("SCAN_DIRECTED"));

    // Noise not valid; an SSID that is no UTF-8 is data only; IBSS.
    Record other = makeRecord("\xFF\xFE", 1, -60, kIBSS);
    auto m = decode(other);
    EXPECT_FALSE(m->contains("NOISE"));
    EXPECT_TRUE(m->contains("SSID"));
    EXPECT_FALSE(m->contains("SSID_STR"));
    EXPECT_EQ(m->getInt("AP_MODE"), 1);
}

TEST(ScanResult, Merging) {
    struct Step {
        std::string ssid;
        uint8_t bssid;
        int16_t rssi;
        uint16_t caps;
    };
    struct Case {
        const char* name;
        bool merge;
        std::vector<Step> steps;
        std::vector<int64_t> rssis; // what the array holds at the end
    };
    // The BSSID is looked at before the strength: with merging on, BSSID 1 at -70 followed by
    // BSSID 1 at -40 keeps -70, although -40 is stronger. Two BSSIDs under one SSID compete by
    // strength, and a tie keeps the earlier entry. With merging off, a record is dropped just when
    // both BSSID and SSID are already there.
    const Case cases[] = {
        {"stronger replaces", true, {{"A", 1, -70, kESS}, {"A", 2, -50, kESS}}, {-50}},
        {"weaker dropped", true, {{"A", 1, -50, kESS}, {"A", 2, -70, kESS}}, {-50}},
        {"equal keeps the first", true, {{"A", 1, -60, kESS}, {"A", 2, -60, kESS}}, {-60}},
        {"same BSSID dropped", true, {{"A", 1, -70, kESS}, {"A", 1, -40, kESS}}, {-70}},
        {"other SSIDs kept", true, {{"A", 1, -70, kESS}, {"B", 2, -50, kESS}}, {-70, -50}},
        {"ESS entry and IBSS record kept apart", true, {{"A", 1, -70, kESS}, {"A", 2, -50, kIBSS}}, {-70, -50}},
        // An SSID starting with a zero byte counts as none: merged only by
        // BSSID.
        {"hidden SSIDs by BSSID", true,
         {{std::string("\0x", 2), 1, -70, kESS}, {std::string("\0y", 2), 2, -50, kESS},
          {std::string("\0z", 2), 1, -40, kESS}},
         {-70, -50}},
        {"no merge: same BSSID and SSID dropped", false, {{"A", 1, -70, kESS}, {"A", 1, -40, kESS}}, {-70}},
        {"no merge: same SSID kept", false, {{"A", 1, -70, kESS}, {"A", 2, -40, kESS}}, {-70, -40}},
        {"no merge: same BSSID, other SSID kept", false, {{"A", 1, -70, kESS}, {"B", 1, -40, kESS}}, {-70, -40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto results = prim::Array::make();
        for (const auto& s : c.steps) EXPECT_EQ(add(makeRecord(s.ssid, s.bssid, s.rssi, s.caps), results.get(), c.merge), 0);
        EXPECT_EQ(rssis(results), c.rssis);
        // A hidden network must not carry an SSID key holding zero bytes, since a reader would
        // take it for a real name.
        for (const auto& v : *results)
            EXPECT_FALSE(prim::cast<prim::Dictionary>(v)->contains("SSID") &&
                         prim::cast<prim::Dictionary>(v)->getData("SSID")->vector()[0] == 0);
    }
}

// One index carried through a whole scan merges as a fresh look at the
// array does for every record: replacements, entries of one SSID kept
// apart by mode or by the BSS load, hidden networks merged by BSSID, and
// an array changed by another caller between two records.
TEST(ScanResult, AnIndexCarriedThroughAScanMergesAsEachRecordAlone) {
    struct Step {
        std::string ssid;
        uint8_t bssid;
        int16_t rssi;
        uint16_t caps = kESS;
        bool merge = true;
        bool loadSkips = false;
    };
    // Station count 0xFFFF together with extended capability bit 19 (octet 3, 0x08) is the
    // combination that keeps a record from merging with others of its SSID.
    const Bytes skippingLoad = cat({element(11, {0xFF, 0xFF, 0x10, 0x00, 0x00}), element(127, {0x00, 0x00, 0x08})});
    const std::vector<Step> steps = {
        {"A", 1, -70},         {"B", 2, -60},        {"A", 3, -50},           {"A", 4, -80},
        {"A", 5, -40, kIBSS},  {"A", 6, -30, kIBSS}, {"A", 7, -20, kESS, true, true},
        {"A", 8, -10},         {std::string("\0h", 2), 1, -55},              {std::string("\0h", 2), 1, -45},
        {"B", 2, -20},         {"C", 9, -70, kESS, false},                    {"C", 9, -60, kESS, false},
        {"C", 10, -50, kESS, false}, {"B", 11, -10},
    };
    const auto record = [&](const Step& step) {
        Record rec = makeRecord(step.ssid, step.bssid, step.rssi, step.caps);
        if (step.loadSkips) rec.elements = skippingLoad;
        return rec;
    };
    // The QBSS flag is on for the whole scan, so the step with loadSkips really takes the skipping
    // path. The last argument is the index; null makes the function look at the array afresh.
    const auto addTo = [&](const Record& rec, const Step& step, prim::Array* results, Corvex80211ScanIndex* index) {
        return _addScanResultWithElements(nullptr, &rec.r, rec.elements.data(), rec.elements.size(), results, nullptr,
                                          step.merge, false, true, false, index);
    };
    // Both arrays get the same records and the same outside changes, so the index is the sole
    // difference between them. The array without one serves as the reference.
    auto alone = prim::Array::make();
    auto indexed = prim::Array::make();
    Corvex80211ScanIndex index;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Record rec = record(steps[i]);
        ASSERT_EQ(addTo(rec, steps[i], alone.get(), nullptr), 0);
        ASSERT_EQ(addTo(rec, steps[i], indexed.get(), &index), 0);
        // Another caller changes the array between two records: once merging
        // in an entry that replaces one, once putting another network in
        // the last one's place (same size).
        if (i == 4 || i == 9) {
            // Both changes leave the size as it was. After step 4 the array holds three entries,
            // and "A" at -5 takes the place of "A" at -50, so there are still three. An index that
            // judged its freshness by the size alone would go on using stale positions.
            for (prim::Array* a : {alone.get(), indexed.get()}) {
                if (i == 4) {
                    ASSERT_EQ(add(makeRecord("A", 0xEE, -5), a), 0);
                } else {
                    a->removeAt(a->size() - 1);
                    ASSERT_EQ(add(makeRecord("D", 0xDD, -5), a, false), 0);
                }
            }
        }
        // The descriptions are compared after each step, which covers the other keys and the order
        // too and names the step at which the two first part ways.
        ASSERT_EQ(indexed->description(), alone->description());
    }
    // A replacement removes the old entry and appends the new one, so order shows history. "B" at
    // -60 stood first until the last step; "B" at -10 removes it and lands at the end. "A" at -10
    // in step 7 is missing because it met the outside "A" at -5, and the hidden network was the
    // entry removed after step 9.
    EXPECT_EQ(rssis(indexed), (std::vector<int64_t>{-5, -30, -20, -5, -70, -50, -10}));
}

TEST(ScanResult, QBSSLoadSkipsCandidates) {
    // A record whose BSS load has no station count while advertising BSS
    // transition is not merged with an entry of its SSID.
    const Bytes load = element(11, {0xFF, 0xFF, 0x10, 0x00, 0x00});
    // Bit 19 is in octet 3: an element of three octets carries it too.
    for (const Bytes& transition : {element(127, {0x00, 0x00, 0x08, 0x00}), element(127, {0x00, 0x00, 0x08})}) {
        SCOPED_TRACE(transition.size());
        auto results = prim::Array::make();
        ASSERT_EQ(add(makeRecord("A", 1, -70), results.get()), 0);
        Record rec = makeRecord("A", 2, -50);
        rec.elements = cat({load, transition});
        ASSERT_EQ(add(rec, results.get(), true, nullptr, false, true), 0);
        // The stronger -50 would have replaced -70 in a plain merge. Here both remain, with the
        // new record appended.
        EXPECT_EQ(rssis(results), (std::vector<int64_t>{-70, -50}));
        // Without the QBSS flag the usual merge applies.
        auto plain = prim::Array::make();
        ASSERT_EQ(add(makeRecord("A", 1, -70), plain.get()), 0);
        ASSERT_EQ(add(rec, plain.get(), true, nullptr, false, false), 0);
        EXPECT_EQ(rssis(plain), (std::vector<int64_t>{-50}));
    }
}

TEST(ScanResult, Security) {
    FakeDriver driver;
    CorvexSession* keeps5 = corvex_test::makeSession(driver);
    // Capabilities are a bit array, eight to a byte with the lowest bit first: number 21 would be
    // byte 2, mask 0x20. The bit has to be set in the session before decoding, as the decision on
    // the group cipher reads it there.
    keeps5->capabilities[kCorvex80211CapKeepGroupCipher5 / 8] |= 1 << (kCorvex80211CapKeepGroupCipher5 % 8);
    const Bytes wapi = element(68, {0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, 0x02, 0x00, 0x00});
    struct Case {
        const char* name;
        uint16_t caps;
        Bytes elements;
        CorvexSession* session;
        bool trim;
        bool rsn, wep;
        std::optional<int64_t> wapi;
    };
    // Without the privacy bit no security key appears. With it, a usable RSN or WAPI element
    // decides, and if neither is left the network counts as WEP. That is why an RSN element that
    // is dropped, for its group cipher or for a count past its end, turns the expectation to WEP.
    // Trimming leaves out both RSN_IE and WEP.
    const Case cases[] = {
        {"WPA2", kESS | kPrivacy, kRSNCCMP, nullptr, false, true, false, std::nullopt},
        {"group cipher 5 is WEP", kESS | kPrivacy, kRSNGroup5, nullptr, false, false, true, std::nullopt},
        {"group cipher 5 kept with capability 21", kESS | kPrivacy, kRSNGroup5, keeps5, false, true, false,
         std::nullopt},
        {"privacy without elements", kESS | kPrivacy, {}, nullptr, false, false, true, std::nullopt},
        {"WAPI", kESS | kPrivacy, wapi, nullptr, false, false, false, 7},
        {"no privacy bit", kESS, kRSNCCMP, nullptr, false, false, false, std::nullopt},
        // RSN fields after the version are optional: these are WPA2, not WEP.
        {"RSN version only", kESS | kPrivacy, element(48, {0x01, 0x00}), nullptr, false, true, false, std::nullopt},
        {"RSN version and group", kESS | kPrivacy, element(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04}), nullptr, false,
         true, false, std::nullopt},
        // A pairwise count of 2 with one suite drops the element, as before.
        {"RSN count past the element", kESS | kPrivacy,
         element(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x02, 0x00, 0x00, 0x0F, 0xAC, 0x04}), nullptr, false, false,
         true, std::nullopt},
        {"trimmed", kESS | kPrivacy, kRSNCCMP, nullptr, true, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec = makeRecord("Net", 1, -50, c.caps);
        rec.elements = c.elements;
        auto n = decode(rec, c.session, c.trim);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->contains("RSN_IE"), c.rsn);
        // A missing WEP key and a false one count the same here. The WAPI line below is stricter:
        // it compares optionals, so nullopt demands that the key be absent.
        EXPECT_EQ(n->getBool("WEP").value_or(false), c.wep);
        EXPECT_EQ(n->getInt("WAPI"), c.wapi);
    }
    corvex_test::destroySession(keeps5);
}

TEST(ScanResult, PhyMode) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> rates;
        Bytes elements;
        int64_t mode;
    };
    const Bytes ht = htOperation(false);
    Bytes cutHT = element(61, Bytes(22, 0));
    cutHT.resize(cutHT.size() - 2); // its length says two bytes more than the block holds
    // At 5 GHz OFDM rates give 2, HT operation adds 16 for 18, and VHT on top gives 144, which is
    // 128 + 16 without the 2. VHT capabilities count just when a valid HT operation is there, so
    // alone they leave 2. One DSSS rate at 5 GHz, or an unknown rate such as 7 at 2.4 GHz, spoils
    // the mode to 0.
    const Case cases[] = {
        {"5 GHz OFDM, HT and VHT", k5GHz, {6, 12, 24, 54}, cat({ht, kVHTCaps}), 144},
        {"5 GHz OFDM and HT", k5GHz, {6, 12, 24, 54}, ht, 18},
        {"5 GHz OFDM", k5GHz, {6, 9, 12}, {}, 2},
        {"5 GHz with a DSSS rate", k5GHz, {1, 6, 12}, {}, 0},
        {"2.4 GHz DSSS only", k2GHz, {1, 2, 5, 11}, {}, 4},
        {"2.4 GHz DSSS and OFDM", k2GHz, {1, 2, 5, 11, 6, 12, 24}, {}, 8},
        {"2.4 GHz OFDM only", k2GHz, {6, 12, 24}, {}, 8},
        {"2.4 GHz PBCC", k2GHz, {22, 33}, {}, 8},
        {"2.4 GHz with HT", k2GHz, {1, 2, 5, 11, 6}, ht, 16},
        {"2.4 GHz other rate", k2GHz, {1, 2, 7}, {}, 0},
        {"no band", 0, {6, 12}, ht, 0},
        {"VHT without HT", k5GHz, {6, 12}, kVHTCaps, 2},
        {"HT operation too short", k5GHz, {6, 12}, element(61, Bytes(21, 0)), 2},
        {"HT operation running past the elements", k5GHz, {6, 12}, cutHT, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec = makeRecord("P", 1, -50, kESS, c.rates, c.flags);
        rec.elements = c.elements;
        EXPECT_EQ(decode(rec)->getInt("PHY_MODE"), c.mode);
    }
}

TEST(ScanResult, ChannelWidthAndElementRemoval) {
    struct Case {
        const char* name;
        Bytes elements;
        int64_t width;
    };
    // VHT operation is asked first: width codes 2 and 3 settle on 160 even with no HT elements
    // around. Code 0 leaves the choice to HT, where 40 needs both the capability bit and the
    // any-width bit. For code 1 the distance of the centres decides: 42 and 50 are 8 apart and
    // give 160, while 42 and 54 are 12 apart, match neither rule and stay at 80.
    const Case cases[] = {
        {"VHT 80", cat({htOperation(true), htCapabilities(0x0002), vhtOperation(1)}), 80},
        {"VHT 160", cat({htOperation(true), vhtOperation(2)}), 160},
        {"VHT 80+80", vhtOperation(3), 160},
        // Width 1 with a second centre: 160 MHz when the centres are 8
        // channels apart, 80+80 MHz (given as 160) when more than 16.
        {"VHT 160 as width 1, centres 42 and 50", element(192, {1, 42, 50, 0xFC, 0xFF}), 160},
        {"VHT 160 as width 1, upper primary 80", element(192, {1, 58, 50, 0xFC, 0xFF}), 160},
        {"VHT 80+80 as width 1, centres 42 and 155", element(192, {1, 42, 155, 0xFC, 0xFF}), 160},
        {"VHT 80 on channels 149-161", element(192, {1, 155, 0, 0xFC, 0xFF}), 80},
        {"VHT width 1, centres overlapping", element(192, {1, 42, 54, 0xFC, 0xFF}), 80},
        {"HT 40", cat({htCapabilities(0x0002), htOperation(true), vhtOperation(0)}), 40},
        {"HT capabilities without 40 MHz", cat({htCapabilities(0x0000), htOperation(true)}), 20},
        {"HT operation at 20 MHz", cat({htCapabilities(0x0002), htOperation(false)}), 20},
        {"nothing", {}, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec = makeRecord("W", 1, -50);
        rec.elements = c.elements;
        auto n = decode(rec);
        EXPECT_EQ(n->getInt("CHANNEL_WIDTH"), c.width);
        // The width is worked out from these dictionaries, and they are then taken out of the
        // array entry. A reader of scan results has to use CHANNEL_WIDTH or the raw bytes under
        // IE.
        for (const char* key : {"HT_IE", "VHT_IE", "HT_CAPS_IE", "VHT_CAPS_IE"}) EXPECT_FALSE(n->contains(key));
    }
    // Into a target dictionary the capability elements stay.
    Record rec = makeRecord("W", 1, -50);
    rec.elements = cat({htCapabilities(0x0002), htOperation(true), kVHTCaps});
    auto target = prim::Dictionary::make();
    // With a null array and a target dictionary the same function fills the target in place. This
    // is the form to use when the capabilities must survive, though HT_IE is still removed once
    // the width is known.
    ASSERT_EQ(_addScanResultWithElements(nullptr, &rec.r, rec.elements.data(), rec.elements.size(), nullptr,
                                         target.get(), false, true, false, false),
              0);
    EXPECT_TRUE(target->contains("HT_CAPS_IE"));
    EXPECT_TRUE(target->contains("VHT_CAPS_IE"));
    EXPECT_FALSE(target->contains("HT_IE"));
    EXPECT_EQ(target->getBool("SCAN_DIRECTED"), true);
}

// _addScanResult is the variant that finds the elements through the address and length stored in
// the record itself, as a driver would leave them.
TEST(ScanResult, ElementsThroughTheRecordAddress) {
    Record rec = makeRecord("Addr", 1, -50, kESS | kPrivacy);
    rec.elements = kRSNCCMP;
    // The address is that of the vector's buffer, so rec.elements must neither change nor go away
    // before the call below returns.
    rec.r.elements = reinterpret_cast<uintptr_t>(rec.elements.data());
    rec.r.elementsLength = static_cast<uint16_t>(rec.elements.size());
    auto results = prim::Array::make();
    ASSERT_EQ(_addScanResult(nullptr, &rec.r, results.get(), nullptr, true, false, false, false), 0);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_TRUE(results->get<prim::Dictionary>(0)->contains("RSN_IE"));
    EXPECT_EQ(_addScanResult(nullptr, nullptr, results.get(), nullptr, true, false, false, false),
              kCorvex80211ErrParameter);
}

// A malformed element leaves out only its own keys: the access point is
// listed with the rest of what it sent.
TEST(ScanResult, AMalformedElementLeavesOutOnlyItsKeys) {
    const Bytes country = element(7, {'D', 'E', ' ', 36, 4, 23});
    // Little-endian fields: 0x012C = 300 stations, channel use 0xC8 = 200 and admission capacity
    // 0x9C40 = 40000. The 200 is looked up at the end to show that this element was decoded and
    // not merely kept.
    const Bytes load = element(11, {0x2C, 0x01, 0xC8, 0x40, 0x9C});
    struct Case {
        const char* name;
        Bytes bad;
        const char* missing; // the key left out, or null
    };
    const Case cases[] = {
        // The maker's device element with an entry longer than the element.
        {"device entry past its element", element(221, {0x02, 0x5C, 0x13, 0x00, 0x01, 0x09, 'x'}),
         "CORVEX_DEVICE_IE"},
        // WPS probe response that stops after Response Type.
        {"WPS without its mandatory attributes",
         element(221, {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x3B, 0x00, 0x01, 0x03, 0x10, 0x47,
                       0x00, 0x02, 0xAB, 0xAB}),
         "WPS_PROB_RESP_IE"},
        // A last element claiming more bytes than the block has.
        {"element past the block", {0xDD, 0x28, 0x00, 0x50}, nullptr},
        {"BSS load past the block", {0x0B, 0x05, 0x01}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto results = prim::Array::make();
        ASSERT_EQ(add(makeRecord("A", 1, -70), results.get()), 0);
        Record bad = makeRecord("A", 2, -40, kESS | kPrivacy);
        // The bad element goes last because a walk cannot find its way past an element that
        // overruns the block. Whatever stands before it has to be decoded as usual.
        bad.elements = cat({country, kRSNCCMP, load, c.bad});
        EXPECT_EQ(add(bad, results.get()), 0);
        // The stronger record took the weaker one's place.
        ASSERT_EQ(rssis(results), (std::vector<int64_t>{-40}));
        auto n = results->get<prim::Dictionary>(0);
        if (c.missing) EXPECT_FALSE(n->contains(c.missing));
        EXPECT_TRUE(n->contains("RSN_IE"));
        EXPECT_FALSE(n->contains("WEP"));
        ASSERT_TRUE(n->getDict("80211D_IE") && n->getDict("QBSS_LOAD_IE") && n->getData("IE"));
        EXPECT_EQ(n->getDict("80211D_IE")->getString("IE_KEY_80211D_COUNTRY_CODE"), "DE");
        EXPECT_EQ(n->getDict("QBSS_LOAD_IE")->getInt("QBSS_CHAN_UTIL"), 200);
        // The raw copy keeps the malformed bytes as well, so IE is the full block and not just the
        // part that could be parsed.
        EXPECT_EQ(n->getData("IE")->vector(), bad.elements);
    }
}

// --- Element dispatcher and ANQP names ------------------------------------------------

TEST(InformationElements, DispatcherStoresRawBytesAndSkipsMalformedElements) {
    auto network = prim::Dictionary::make();
    // No block counts as success with nothing stored, not even an IE entry, whatever the length
    // says.
    EXPECT_EQ(_parseInformationElements(nullptr, 3, network.get()), 0);
    EXPECT_TRUE(network->empty());
    const Bytes good = cat({element(7, {'U', 'S', ' ', 1, 11, 30}), element(11, {1, 0, 2, 3, 0})});
    ASSERT_EQ(_parseInformationElements(good.data(), good.size(), network.get()), 0);
    EXPECT_TRUE(network->contains("80211D_IE"));
    EXPECT_TRUE(network->contains("QBSS_LOAD_IE"));
    EXPECT_EQ(network->getData("IE")->vector(), good);

    // A BSS load element running past the block: the bounded walks give up
    // on it, the country before it and the raw bytes are kept.
    auto other = prim::Dictionary::make();
    // The second element claims 0x20 = 32 bytes and has one. The call still succeeds, so its
    // return code does not tell that something was left out.
    const Bytes cut = cat({element(7, {'U', 'S', ' ', 1, 11, 30}), {0x0B, 0x20, 0x00}});
    EXPECT_EQ(_parseInformationElements(cut.data(), cut.size(), other.get()), 0);
    EXPECT_TRUE(other->contains("80211D_IE"));
    EXPECT_FALSE(other->contains("QBSS_LOAD_IE"));
    ASSERT_TRUE(other->getData("IE"));
    EXPECT_EQ(other->getData("IE")->vector(), cut);
}

// The dispatcher passes over the parsers whose element is not in the
// block: what it stores must be what all of them, run one after another,
// store, for every element kind and for the block cut anywhere.
TEST(InformationElements, DispatcherStoresWhatEveryParserStores) {
    Bytes wps{0x00, 0x50, 0xF2, 0x04};
    for (const Bytes& a : {corvex_test::wpsAttribute(0x104A, {0x10}), corvex_test::wpsAttribute(0x1044, {0x02}),
                           corvex_test::wpsAttribute(0x1041, {0x01})})
        wps = cat({wps, a});
    // One element for each parser in the list below. The ones with id 221 are told apart by their
    // first bytes, the vendor's OUI and the type after it, so a dispatcher that looked at the id
    // alone could not choose a parser for them.
    const Bytes block = cat({
        element(0, {'R', 'e', 'e', 'f'}),
        element(7, {'U', 'S', ' ', 36, 4, 23}),
        element(11, {0x05, 0x00, 0x30, 0x00, 0x00}),
        element(45, Bytes(26, 0x02)),
        element(54, {0x34, 0x12, 0x03}),
        element(61, Bytes(22, 0x04)),
        element(107, {0x12, 0x02, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
        element(127, {0x04, 0x00, 0x08}),
        element(191, Bytes(12, 0x01)),
        element(192, {0x01, 42, 0x00, 0xFC, 0xFF}),
        element(221, {0x02, 0x5C, 0x11, 0x01, 0x05, 0x01, 0x81}),
        element(221, {0x02, 0x5C, 0x13, 0x00, 0x00, 0x01, 0x03}),
        element(221, {0x00, 0x90, 0x4C, 0x01, 0x01, 0x00, 0x00, 16, 0x03}),
        element(221, {0x50, 0x6F, 0x9A, 0x10, 0x14}),
        element(221, {0x00, 0x40, 0x96, 0x0B, 0x40}),
        element(221, wps),
    });
    using Parser = int32_t (*)(const uint8_t*, size_t, prim::Dictionary*);
    const Parser inOrder[] = {_parseCorvexIE,       _parseCorvexDeviceIE, _parse80211dIE,     _parseSESIE,
                              _parseHTCapsIE,       _parseHTOpIE,         _parseVHTCapsIE,    _parseVHTOpIE,
                              _parseInterworkingIE, _parseHotspot20IE,    _parseQBSSLoadIE,   _parseMobilityDomainIE,
                              _parseExtCapsIE,      _parseFastEnterpriseIE, _parseWPSIE};
    // Cutting after each byte puts the end in headers, in vendor prefixes and in bodies. At such
    // places a quick look for the element and the parser itself could disagree about whether it is
    // there.
    for (size_t length = 1; length <= block.size(); ++length) {
        SCOPED_TRACE(length);
        auto dispatched = prim::Dictionary::make();
        ASSERT_EQ(_parseInformationElements(block.data(), length, dispatched.get()), 0);
        auto each = prim::Dictionary::make();
        // The return codes are ignored on purpose: a parser may refuse a block that is cut short,
        // and what counts is the keys it stored.
        for (Parser parse : inOrder) parse(block.data(), length, each.get());
        // The raw bytes come from the dispatcher itself and not from a parser, so they are added
        // by hand before the two are compared.
        each->set("IE", prim::bytes(std::span<const uint8_t>(block.data(), length)));
        EXPECT_EQ(dispatched->description(), each->description());
    }
    // The whole block reaches every parser.
    auto whole = prim::Dictionary::make();
    ASSERT_EQ(_parseInformationElements(block.data(), block.size(), whole.get()), 0);
    // Without this check the comparison above would also pass if both sides missed an element, say
    // because the block had been built wrongly. A new parser needs an element in the block, a
    // place in inOrder and its key here.
    for (const char* key : {"CORVEX_IE", "CORVEX_DEVICE_IE", "80211D_IE", "SES_IE", "HT_CAPS_IE", "HT_IE",
                            "VHT_CAPS_IE", "VHT_IE", "11U_INTERWORKING_IE", "HOTSPOT20_IE", "QBSS_LOAD_IE",
                            "MOBILITY_DOMAIN_IE", "EXT_CAPS", "FAST_ENTERPRISE_NETWORK", "WPS_BEACON_IE"})
        EXPECT_TRUE(whole->contains(key)) << key;
}

TEST(OperatorNames, Duples) {
    // Info id 0xDDDD, OI 50:6F:9A, type 0x11, subtype 3, reserved.
    auto anqp = [](const Bytes& duples, int lengthDelta = 0) {
        // The length field counts what follows the first four bytes: six bytes of fixed header
        // plus the duples. The two duples below have 8 + 10 bytes, so it says 24. lengthDelta
        // makes it lie while the bytes stay the same.
        Bytes e{0xDD, 0xDD, 0, 0, 0x50, 0x6F, 0x9A, 0x11, 0x03, 0x00};
        const size_t length = 6 + duples.size() + lengthDelta;
        e[2] = static_cast<uint8_t>(length), e[3] = static_cast<uint8_t>(length >> 8);
        e.insert(e.end(), duples.begin(), duples.end());
        return e;
    };
    // A duple's length byte covers the three-byte language code and the name: 7 = 3 + 4 for "eng"
    // and "Reef". The second is 9 = 3 + 3 + 3: "de" padded with a zero, a UTF-8 byte order mark,
    // and "Rif". Both the padding and the mark must be gone from the result.
    const Bytes two = cat({{7, 'e', 'n', 'g', 'R', 'e', 'e', 'f'}, {9, 'd', 'e', 0, 0xEF, 0xBB, 0xBF, 'R', 'i', 'f'}});
    auto d = prim::Dictionary::make();
    const Bytes e = anqp(two);
    ASSERT_TRUE(_copyOperatorNameList(e.data(), e.size(), d.get()));
    auto list = d->getArray("ANQP_OPERATOR_NAMES_LIST");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->get<prim::Dictionary>(0)->getString("ANQP_LANG_CODE"), "eng");
    EXPECT_EQ(list->get<prim::Dictionary>(0)->getString("ANQP_OPERATOR_NAME"), "Reef");
    EXPECT_EQ(list->get<prim::Dictionary>(1)->getString("ANQP_LANG_CODE"), "de");
    EXPECT_EQ(list->get<prim::Dictionary>(1)->getString("ANQP_OPERATOR_NAME"), "Rif");

    struct Bad {
        const char* name;
        Bytes element;
    };
    // One bad duple refuses the whole list. Length 9 with 4 bytes left runs over the end, length 2
    // cannot hold the language code, and 0xC3 opens a two-byte sequence that 0x28 does not
    // continue.
    const Bad bad[] = {
        {"length beyond the bytes", anqp(two, 5)},
        {"duple beyond the element", anqp({9, 'e', 'n', 'g', 'x'})},
        {"duple shorter than its language code", anqp({2, 'e', 'n'})},
        {"name that is no UTF-8", anqp({5, 'e', 'n', 'g', 0xC3, 0x28})},
        {"too short for the header", {0xDD, 0xDD, 2, 0, 0x50}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        auto out = prim::Dictionary::make();
        EXPECT_FALSE(_copyOperatorNameList(b.element.data(), b.element.size(), out.get()));
        // The dictionary must not hold a partial list after a refusal, so a caller can go on using
        // it.
        EXPECT_TRUE(out->empty());
    }
}

// --- Get answers over a fake driver --------------------------------------------------

namespace {

// Runs the get calls against a fake driver whose handlers are looked up by request type. A test
// installs a handler, makes the call, and checks the decoded value and, where it matters, what was
// sent.
class Answers : public ::testing::Test {
protected:
    void SetUp() override { session = corvex_test::makeSession(driver); }
    void TearDown() override { corvex_test::destroySession(session); }

    // Answers request `type` by filling its record with `fill`.
    void answer(uint32_t type, std::function<void(Corvex80211Request&, uint8_t*)> fill) {
        // The callback is copied into the handler, which stays installed until the same type is
        // answered or failed again. Anything it captures by reference must live that long, or at
        // least until the last call that reaches it. Returning 0 reports success; request and data
        // can be changed in place.
        driver.handlers[type] = [fill](uint32_t, Corvex80211Request& r, uint8_t* data) {
            fill(r, data);
            return 0;
        };
    }
    // Takes the place of an earlier answer for that type and writes no data, so the caller sees
    // just the error number.
    void fail(uint32_t type, int32_t error) {
        driver.handlers[type] = [error](uint32_t, Corvex80211Request&, uint8_t*) { return error; };
    }

    // The call hands its reference to the caller, so it is adopted and not retained a second time.
    // On an error the tests expect an empty reference along with the code.
    prim::Ref<prim::Value> copy(uint32_t type, int32_t expected = 0, const prim::Dictionary* argument = nullptr) {
        prim::Value* value = nullptr;
        EXPECT_EQ(Corvex80211GetValueCopy(session, type, argument, &value), expected);
        return prim::Ref<prim::Value>::adopt(value);
    }

    FakeDriver driver;
    CorvexSession* session = nullptr;
};

// These copy bytes instead of storing through a cast pointer, since record offsets need not be
// aligned: the 64-bit signal strength of a pairlane station sits at 100, which 8 does not divide.
// Values go in with the host's byte order.
void set32(uint8_t* d, size_t o, uint32_t v) { std::memcpy(d + o, &v, 4); }
void set16(uint8_t* d, size_t o, uint16_t v) { std::memcpy(d + o, &v, 2); }
void set64(uint8_t* d, size_t o, uint64_t v) { std::memcpy(d + o, &v, 8); }

} // namespace

TEST_F(Answers, SmallDictionaries) {
    answer(CORVEX80211_IOC_AUTH_TYPE, [](auto&, uint8_t* d) { set32(d, 4, 1); });
    auto auth = prim::cast<prim::Dictionary>(copy(CORVEX80211_IOC_AUTH_TYPE));
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->getInt("AUTH_LOWER"), 1);
    EXPECT_FALSE(auth->contains("AUTH_UPPER"));

    // Channel and flags sit at 8 and 12, after the version word and another word. The record that
    // went out is checked as well, because the driver is given its length and version by the
    // library.
    answer(CORVEX80211_IOC_CHANNEL, [](auto&, uint8_t* d) {
        set32(d, 8, 149);
        set32(d, 12, 0x410);
    });
    auto channel = prim::cast<prim::Dictionary>(copy(CORVEX80211_IOC_CHANNEL));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getInt("CHANNEL"), 149);
    EXPECT_EQ(channel->getInt("CHANNEL_FLAGS"), 0x410);
    ASSERT_FALSE(driver.sent.empty());
    EXPECT_EQ(driver.sent.back().length, 16u);
    EXPECT_EQ(driver.sent.back().data[0], 1); // version 1 sent

    // The flags are single bytes, and any value but zero is true: 9 gives CCBA true, while the
    // untouched byte between gives a key that is present and false.
    answer(CORVEX80211_IOC_BLOCK_ACK, [](auto&, uint8_t* d) { d[4] = 1, d[6] = 9; });
    auto ba = prim::cast<prim::Dictionary>(copy(CORVEX80211_IOC_BLOCK_ACK));
    EXPECT_EQ(ba->getBool("BA"), true);
    EXPECT_EQ(ba->getBool("IMMEDIATE_BA"), false);
    EXPECT_EQ(ba->getBool("CCBA"), true);

    answer(CORVEX80211_IOC_DEAUTH, [](auto&, uint8_t* d) {
        set32(d, 4, 7);
        const uint8_t a[6] = {0xAA, 0x00, 0x01, 0x02, 0x0F, 0x10};
        std::memcpy(d + 8, a, 6);
    });
    auto deauth = prim::cast<prim::Dictionary>(copy(CORVEX80211_IOC_DEAUTH));
    EXPECT_EQ(deauth->getInt("DEAUTH_REASON"), 7);
    EXPECT_EQ(deauth->getString("DEAUTH_EA"), "aa:0:1:2:f:10");
}

TEST_F(Answers, RSSIChains) {
    struct Case {
        uint32_t chains;
        int32_t rc;
        size_t listSize; // 0: no lists
    };
    // No chains is an error even though the driver reported success. One chain gives no lists, and
    // its aggregate is the chain's own -40, not the aggregate word's -38. From two chains on the
    // lists appear beside the aggregate words, and a count of 9 is cut to the four slots.
    for (const Case c : {Case{0, kCorvex80211ErrUnknown, 0}, Case{1, 0, 0}, Case{3, 0, 3}, Case{9, 0, 4}}) {
        SCOPED_TRACE(c.chains);
        answer(CORVEX80211_IOC_RSSI, [c](auto&, uint8_t* d) {
            set32(d, 4, c.chains);
            set32(d, 8, 1);
            // Four control values start at 12 with their aggregate at 28, and four extension
            // values at 32 with theirs at 48. The numbers all differ, so a read from the wrong
            // slot shows.
            for (int i = 0; i < 4; ++i) set32(d, 12 + 4 * i, static_cast<uint32_t>(-40 - i));
            set32(d, 28, static_cast<uint32_t>(-38));
            for (int i = 0; i < 4; ++i) set32(d, 32 + 4 * i, static_cast<uint32_t>(-60 - i));
            set32(d, 48, static_cast<uint32_t>(-58));
        });
        auto v = copy(CORVEX80211_IOC_RSSI, c.rc);
        if (c.rc != 0) {
            EXPECT_FALSE(v);
            continue;
        }
        auto d = prim::cast<prim::Dictionary>(v);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->getInt("RSSI_UNIT"), 1);
        if (c.listSize == 0) {
            EXPECT_EQ(d->getInt("RSSI_CTL_AGR"), -40);
            EXPECT_FALSE(d->contains("RSSI_CTL_LIST"));
        } else {
            EXPECT_EQ(d->getArray("RSSI_CTL_LIST")->size(), c.listSize);
            EXPECT_EQ(d->getArray("RSSI_EXT_LIST")->size(), c.listSize);
            EXPECT_EQ(d->getInt("RSSI_CTL_AGR"), -38);
            EXPECT_EQ(d->getInt("RSSI_EXT_AGR"), -58);
        }
    }
}

TEST_F(Answers, ArraysAndTexts) {
    // The answer lists the numbers of the set bits, byte times 8 plus bit: 0x60 in byte 2 gives 16
    // + 5 and 16 + 6. Byte 9 has all its bits set to show that the list ends at 73.
    answer(CORVEX80211_IOC_CARD_CAPABILITIES, [](auto&, uint8_t* d) {
        d[0] = 0x0B;    // 0, 1, 3
        d[2] = 0x60;    // 21, 22
        d[9] = 0xFF;    // 72, 73 (74..79 beyond the known bits)
    });
    auto caps = prim::cast<prim::Array>(copy(CORVEX80211_IOC_CARD_CAPABILITIES));
    ASSERT_TRUE(caps);
    std::vector<int64_t> bits;
    for (const auto& v : *caps) bits.push_back(prim::cast<prim::Number>(v)->int64Value());
    EXPECT_EQ(bits, (std::vector<int64_t>{0, 1, 3, 21, 22, 72, 73}));

    // A driver count beyond the record is cut to the record's 128 entries.
    answer(CORVEX80211_IOC_STATION_LIST, [](auto&, uint8_t* d) {
        set32(d, 4, 100000);
        d[8 + 4] = 0x02;
        set32(d, 8 + 12, static_cast<uint32_t>(-61));
    });
    auto stations = prim::cast<prim::Array>(copy(CORVEX80211_IOC_STATION_LIST));
    ASSERT_TRUE(stations);
    EXPECT_EQ(stations->size(), 128u);
    EXPECT_EQ(stations->get<prim::Dictionary>(0)->getString("STATION_MAC"), "2:0:0:0:0:0");
    EXPECT_EQ(stations->get<prim::Dictionary>(0)->getInt("STATION_RSSI"), -61);

    answer(CORVEX80211_IOC_BSSID, [](auto&, uint8_t* d) {
        const uint8_t a[6] = {0x00, 0x12, 0x34, 0x0A, 0x0C, 0xFF};
        std::memcpy(d, a, 6);
    });
    EXPECT_EQ(prim::cast<prim::String>(copy(CORVEX80211_IOC_BSSID))->value(), "0:12:34:a:c:ff");
    uint8_t raw[6] = {};
    // The same request through the raw call gives the six bytes themselves, not the text that the
    // copying call makes of them.
    ASSERT_EQ(Corvex80211Get(session, CORVEX80211_IOC_BSSID, 0, raw, 6), 0);
    EXPECT_EQ(raw[5], 0xFF);

    answer(CORVEX80211_IOC_SSID, [](Corvex80211Request& r, uint8_t* d) {
        std::memcpy(d, "Reef", 4);
        // The driver shortens the request to what it wrote. The answer takes its size from here,
        // as the SSID has no terminator of its own.
        r.length = 4;
    });
    EXPECT_EQ(prim::cast<prim::Data>(copy(CORVEX80211_IOC_SSID))->vector(), (Bytes{'R', 'e', 'e', 'f'}));

    answer(CORVEX80211_IOC_COUNTRY_CODE, [](auto&, uint8_t* d) { std::memcpy(d, "DE", 2); });
    EXPECT_EQ(prim::cast<prim::String>(copy(CORVEX80211_IOC_COUNTRY_CODE))->value(), "DE");
    answer(43, [](auto&, uint8_t* d) { std::memset(d, 'x', 256); }); // no NUL: cut at the record
    EXPECT_EQ(prim::cast<prim::String>(copy(43))->value().size(), 256u);
    // A text that is no valid UTF-8 cannot become a string, and that comes back as the
    // out-of-memory error with no value, although the driver call itself went well.
    answer(44, [](auto&, uint8_t* d) { d[0] = 0xC3, d[1] = 0x28; });
    EXPECT_FALSE(copy(44, kCorvex80211ErrNoMemory));
}

TEST_F(Answers, InputKeysAndErrorMapping) {
    // Requests whose container must carry an input key send nothing without it.
    struct Case {
        uint32_t type;
        prim::Ref<prim::Dictionary> container;
    };
    // Missing keys and unusable values are refused alike. 2049 bytes is one more than the 2048 the
    // custom element buffer holds, and profile index 4 is refused while 2 is used with success
    // elsewhere.
    const Case cases[] = {
        {CORVEX80211_IOC_STA_IE_LIST, prim::dict()},
        {CORVEX80211_IOC_STA_IE_LIST, prim::dict({{"STA_MAC", "not an address"}})},
        {CORVEX80211_IOC_CUSTOM_IE, prim::dict()},
        {CORVEX80211_IOC_CUSTOM_IE, prim::dict({{"CUSTOM_IE_DATA", prim::bytes(Bytes(2049, 0))}})},
        {CORVEX80211_IOC_COEX_PROFILE, prim::dict({{"UCM_PROFILE_INDEX", 4}})},
        {CORVEX80211_IOC_COEX_PROFILE, prim::dict()},
        {CORVEX80211_IOC_TRAP_INFO, prim::dict()},
        {CORVEX80211_IOC_PHY_SUB_MODE, prim::dict()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Corvex80211Get(session, c.type, 0, c.container.get(), 8), kCorvex80211ErrParameter);
    }
    // Checked once for the whole loop: the input keys are validated before the driver is asked, so
    // a refused call has no effect on it.
    EXPECT_TRUE(driver.sent.empty());

    // Standard mapping, except 255 and 260 which pass the number through.
    fail(CORVEX80211_IOC_STATS, 102);
    EXPECT_FALSE(copy(CORVEX80211_IOC_STATS, kCorvex80211ErrUnsupported));
    // 102 was translated above and 16 comes through as it is, so a returned number may be either
    // the library's own code or the driver's.
    fail(CORVEX80211_IOC_STATS, 16);
    EXPECT_FALSE(copy(CORVEX80211_IOC_STATS, 16));
    fail(CORVEX80211_IOC_COEX_PROFILE, 22);
    auto coex = prim::dict({{"UCM_PROFILE_INDEX", 2}});
    EXPECT_EQ(Corvex80211Get(session, CORVEX80211_IOC_COEX_PROFILE, 0, coex.get(), 8), 22);
    fail(CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE, 102);
    auto chain = prim::Dictionary::make();
    // The same 102 that became "unsupported" for the statistics comes back unchanged from this
    // request.
    EXPECT_EQ(Corvex80211Get(session, CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE, 0, chain.get(), 8), 102);
    EXPECT_EQ(Corvex80211Get(session, 9999, 0, chain.get(), 8), kCorvex80211ErrUnsupported);
}

TEST_F(Answers, TrapInformation) {
    struct Case {
        const char* name;
        Bytes tagged;
        uint16_t length;
        int32_t rc;
        size_t tags;
    };
    // An entry is a tag byte, a length byte and that many bytes of 32-bit words. The first has tag
    // 1 and 8 bytes, so two words; the second has tag 0xF0 and one word with all bits set.
    // Together they are 10 + 6 = 16 bytes.
    const Bytes entries = cat({{0x01, 0x08, 1, 0, 0, 0, 2, 0, 0, 0}, {0xF0, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}});
    const Case cases[] = {
        {"two tags", entries, static_cast<uint16_t>(entries.size()), 0, 2},
        {"one spare byte", cat({entries, {0}}), static_cast<uint16_t>(entries.size() + 1), 0, 2},
        {"length below 2", {0x01}, 1, 0, 0},
        {"entry length not a multiple of 4", {0x01, 0x03, 1, 2, 3}, 5, kCorvex80211ErrParameter, 0},
        {"entry beyond the length", {0x01, 0x08, 1, 0, 0, 0}, 6, kCorvex80211ErrParameter, 0},
        {"length above 512", entries, 513, kCorvex80211ErrParameter, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(CORVEX80211_IOC_TRAP_INFO, [c](Corvex80211Request& r, uint8_t* d) {
            // The trap type from the container travels in the request's value field, not in the
            // record.
            EXPECT_EQ(r.value, 3u);
            set32(d, 8, 77);
            set16(d, 14, c.length);
            std::memcpy(d + 16, c.tagged.data(), c.tagged.size());
        });
        auto container = prim::dict({{"CORVEX80211KEY_QRM_TRAP_TYPE", 3}});
        EXPECT_EQ(Corvex80211Get(session, CORVEX80211_IOC_TRAP_INFO, 0, container.get(), 8), c.rc);
        if (c.rc != 0) {
            // Entries have to be checked before anything is stored. In the case of an entry beyond
            // the length, a decoder that wrote as it went could leave a half-filled container
            // behind.
            EXPECT_EQ(container->size(), 1u); // left as it was
            continue;
        }
        EXPECT_EQ(container->getInt("TRAP_SEQUENECE_NUM"), 77);
        // The 2 stands for the caller's own input key and the sequence number; each tag adds one
        // entry.
        EXPECT_EQ(container->size(), 2 + c.tags);
        if (c.tags) {
            auto first = prim::cast<prim::Array>(container->get(*prim::num(1)));
            ASSERT_TRUE(first);
            EXPECT_EQ(first->size(), 2u);
            // Tags are signed 8-bit numbers when used as keys, so 0xF0 is found under -16 and not
            // under 240. The words are signed too, which makes 0xFFFFFFFF read as -1.
            auto last = prim::cast<prim::Array>(container->get(*prim::num(static_cast<int8_t>(0xF0))));
            ASSERT_TRUE(last);
            EXPECT_EQ(prim::cast<prim::Number>(last->at(0))->int64Value(), -1);
        }
    }
}

TEST_F(Answers, WakeOnWirelessPatternsComeFromOurBuffers) {
    answer(CORVEX80211_IOC_WOW_PARAMETERS, [](auto&, uint8_t* d) {
        set32(d, 4, 0x25); // conditions 0, 2, 5
        set32(d, 12, 40);  // more than the twelve slots
        for (int i = 0; i < 12; ++i) {
            const size_t b = 16 + 16 * i;
            uint64_t address;
            // The library puts the address of one of its own buffers into each slot before the
            // call. It has to be read here, ahead of the line that overwrites it with a bogus one;
            // the decoder must then take the pattern from the buffer it kept and not from the
            // address returned.
            std::memcpy(&address, d + b + 8, 8);
            auto* slot = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
            slot[0] = static_cast<uint8_t>(i);
            set32(d, b, i == 3 ? 5000 : 2);          // slot 3 claims too much
            set64(d, b + 8, 0xDEADBEEF);              // a bogus address back
        }
    });
    auto container = prim::Dictionary::make();
    ASSERT_EQ(Corvex80211Get(session, CORVEX80211_IOC_WOW_PARAMETERS, 0, container.get(), 8), 0);
    auto conditions = container->getArray("WOW_WAKE_CONDITIONS");
    ASSERT_TRUE(conditions);
    EXPECT_EQ(conditions->size(), 3u);
    EXPECT_FALSE(container->contains("WOW_BEACON_LOSS_TIME"));
    auto patterns = container->getArray("WOW_PATTERNS");
    ASSERT_TRUE(patterns);
    // The count of 40 is cut to twelve slots, and slot 3 falls out because its length of 5000
    // cannot fit. The rest move up, so index 3 holds slot 4: its number 4, then a zero that the
    // handler left alone.
    EXPECT_EQ(patterns->size(), 11u);
    EXPECT_EQ(patterns->get<prim::Data>(3)->vector(), (Bytes{4, 0})); // slot 3 left out
}

TEST_F(Answers, PairlaneStations) {
    answer(CORVEX80211_IOC_PAIRLANE_STATIONS, [](Corvex80211Request& r, uint8_t* d) {
        EXPECT_EQ(r.length, 204816u);
        set32(d, 4, 5000);
        std::memset(d + 8, 'h', 40); // host name without its NUL
        // Must come after the memset, whose 40 bytes from offset 8 run through 47. Byte 40 is the
        // first of the address, so the host name has 32 bytes, and 31 characters remain beside its
        // terminator.
        d[40] = 0xAA;
        set64(d, 100, static_cast<uint64_t>(-55));
        // The count of names is a single byte and they follow in fields of 64 bytes. The claim of
        // 200 has to come down to the nine that are filled in below.
        d[1412] = 200; // more names than the station holds
        for (int k = 0; k < 9; ++k) std::memcpy(d + 1413 + 64 * k, "_svc._tcp", 9);
    });
    auto stations = prim::cast<prim::Array>(copy(CORVEX80211_IOC_PAIRLANE_STATIONS));
    ASSERT_TRUE(stations);
    EXPECT_EQ(stations->size(), 100u);
    auto first = stations->get<prim::Dictionary>(0);
    EXPECT_EQ(first->getString("STATION_HOSTNAME"), std::string(31, 'h'));
    EXPECT_EQ(first->getData("STATION_MAC")->vector()[0], 0xAA);
    EXPECT_EQ(first->getInt("STATION_RSSI"), -55);
    EXPECT_EQ(first->getArray("STATION_PAIRLANE_SERVICES")->size(), 9u);
    // A station that reports no services has no such key at all, so a reader must allow for a
    // missing array and not expect an empty one.
    EXPECT_FALSE(stations->get<prim::Dictionary>(1)->contains("STATION_PAIRLANE_SERVICES"));
}

TEST_F(Answers, PairlaneStatisticsAreReadAndReset) {
    answer(CORVEX80211_IOC_PAIRLANE_STATISTICS, [](auto&, uint8_t* d) {
        set32(d, 8, 0xFFFFFFFF);
        d[22] = 0x80;
        set64(d, 88 + 16, 42);      // first hop-count bin value
        // States take 16 bytes each from offset 352, so number 28, the last one read back below,
        // is at 352 + 448 = 800.
        set32(d, 352 + 16 * 28, 9); // last state count
        d[1216 + 32] = 5;           // first browse-add service id
        d[2392] = 149;
    });
    auto stats = prim::cast<prim::Dictionary>(copy(CORVEX80211_IOC_PAIRLANE_STATISTICS));
    ASSERT_TRUE(stats);
    // Signed reading applies to the narrow fields too: 0x80 in one byte gives -128, and the
    // channel 149 comes out as 149 - 256 = -107. Callers that want the channel number must undo
    // this themselves.
    EXPECT_EQ(stats->getInt("PAIRLANE_STATS_RXBYTES"), -1); // unsigned in the driver, signed here
    EXPECT_EQ(stats->getInt("PAIRLANE_STATS_NUM_PEERS"), -128);
    EXPECT_EQ(stats->getArray("PAIRLANE_STATS_HOPCOUNT")->size(), 6u);
    EXPECT_EQ(stats->getArray("PAIRLANE_STATS_HOPCOUNT")
                  ->get<prim::Dictionary>(0)
                  ->getInt("PAIRLANE_STATS_HISTOGRAM_BIN_VALUE"),
              42);
    EXPECT_EQ(stats->getArray("PAIRLANE_STATS_PARENTRSSI")->size(), 3u);
    EXPECT_EQ(stats->getArray("PAIRLANE_STATS_STATES")->get<prim::Dictionary>(28)->getInt("PAIRLANE_STATS_STATE_COUNT"),
              9);
    auto services = stats->getArray("PAIRLANE_STATS_SERVICES");
    ASSERT_EQ(services->size(), 32u);
    auto browseAdd = services->get<prim::Dictionary>(0);
    EXPECT_EQ(browseAdd->getInt("PAIRLANE_STATS_SERVICE_ID"), 5);
    EXPECT_EQ(browseAdd->getInt("PAIRLANE_STATS_SERVICE_TYPE"), 1);
    EXPECT_EQ(browseAdd->getInt("PAIRLANE_STATS_SERVICE_OPCODE"), 0);
    EXPECT_EQ(services->get<prim::Dictionary>(31)->getInt("PAIRLANE_STATS_SERVICE_OPCODE"), 1);
    EXPECT_EQ(services->get<prim::Dictionary>(31)->getInt("PAIRLANE_STATS_SERVICE_TYPE"), 0);
    EXPECT_EQ(stats->getDict("D2D_MIGRATION_STATISTICS")->getInt("D2D_MIGRATION_ACTIVE_CHANNEL"), -107);
    // A read is followed by a set of the same type, which resets the counters in the driver. Two
    // callers asking in turn therefore share the counts between them, and a second read does not
    // repeat the first.
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[1].command, kCorvex80211SetCommand);
    EXPECT_EQ(driver.sent[1].type, CORVEX80211_IOC_PAIRLANE_STATISTICS);
}

TEST_F(Answers, DriverTextRetriesOnceAfterAllocationFailure) {
    int calls = 0;
    driver.handlers[CORVEX80211_IOC_DRIVER_TEXT] = [&calls](uint32_t, Corvex80211Request&, uint8_t* d) -> int32_t {
        // Just the out-of-memory error earns a second try. Error 5 further down is returned at
        // once, so the driver sees 2 + 1 = 3 requests in total.
        if (++calls == 1) return kCorvex80211ErrNoMemory;
        std::memset(d, 'z', 8192); // no NUL: the last byte is forced to 0
        return 0;
    };
    auto text = prim::cast<prim::String>(copy(CORVEX80211_IOC_DRIVER_TEXT));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value().size(), 8191u);
    EXPECT_EQ(calls, 2);
    fail(CORVEX80211_IOC_DRIVER_TEXT, 5);
    EXPECT_FALSE(copy(CORVEX80211_IOC_DRIVER_TEXT, 5));
    EXPECT_EQ(driver.countOf(CORVEX80211_IOC_DRIVER_TEXT), 3u);
}

TEST_F(Answers, CurrentNetwork) {
    const Bytes elements = cat({element(0, {'R', 'e', 'e', 'f'}), kRSNCCMP, htCapabilities(0x0002),
                                htOperation(true)});
    answer(CORVEX80211_IOC_CURRENT_NETWORK, [&elements](Corvex80211Request& r, uint8_t* d) {
        EXPECT_EQ(r.length, sizeof(Corvex80211ScanResultRecord));
        // The record is copied out, changed and copied back, as the raw bytes need not be aligned
        // for its type. The address it carries points to the library's own element buffer of 1024
        // bytes, which the handler fills like a driver would.
        Corvex80211ScanResultRecord rec;
        std::memcpy(&rec, d, sizeof rec);
        EXPECT_EQ(rec.version, 0u);
        EXPECT_EQ(rec.elementsLength, 1024u);
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(rec.elements)), elements.data(), elements.size());
        rec.elementsLength = static_cast<uint16_t>(elements.size());
        rec.elements = 0x1000; // whatever the driver writes back is not followed
        rec.channel = 6;
        rec.channelFlags = k2GHz;
        rec.capabilities = kESS | kPrivacy;
        rec.ssidLength = 4;
        std::memcpy(rec.ssid, "Reef", 4);
        rec.rssi = -45;
        std::memcpy(d, &rec, sizeof rec);
    });
    prim::Dictionary* raw = nullptr;
    ASSERT_EQ(Corvex80211CopyCurrentNetwork(session, &raw), 0);
    auto network = prim::Ref<prim::Dictionary>::adopt(raw);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->getString("SSID_STR"), "Reef");
    EXPECT_EQ(network->getInt("CHANNEL"), 6);
    EXPECT_TRUE(network->contains("RSN_IE"));
    // The network is built in a target dictionary, so the HT capabilities stay while HT_IE goes.
    // The width of 40 still comes from both elements, because it is worked out before the removal.
    EXPECT_TRUE(network->contains("HT_CAPS_IE"));
    EXPECT_FALSE(network->contains("HT_IE"));
    EXPECT_EQ(network->getInt("CHANNEL_WIDTH"), 40);

    fail(CORVEX80211_IOC_CURRENT_NETWORK, 6);
    // Cleared first, as it still holds the earlier dictionary, which the Ref now owns. Otherwise
    // the null check below would say nothing about the failing call.
    raw = nullptr;
    EXPECT_EQ(Corvex80211CopyCurrentNetwork(session, &raw), kCorvex80211ErrUnsupported);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(Answers, PowerStatisticsKeys) {
    // The record holds an instant and a cached set of the same kind of counters, told apart by the
    // key's prefix. The cached fields are addressed from 396 on.
    answer(CORVEX80211_IOC_POWER_STATS, [](auto&, uint8_t* d) {
        set32(d, 148, 11);       // instant PCIE_D3_SUSPEND_CT
        set16(d, 396 + 390, 2);  // cached BAND_TYPE
        set32(d, 396 + 392, 99); // cached PSBW_ENABLED_DURATION
    });
    auto stats = prim::cast<prim::Dictionary>(copy(CORVEX80211_IOC_POWER_STATS));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->getInt("INSTANT_PCIE_D3_SUSPEND_CT "), 11); // the key ends in a blank
    EXPECT_EQ(stats->getInt("CACHED_BAND_TYPE"), 2);
    EXPECT_EQ(stats->getInt("CACHED_PSBW_ENABLED_DURATION"), 99);
    // Each set gives 93 keys, 186 together. Counters that are zero are stored as well, so the
    // number of keys does not depend on the answer.
    EXPECT_EQ(stats->size(), 2u * 93u);
}

// Fixed-layout answers: a distinct value at each documented offset must come
// back under its key (and the version word is sent where the record has one).
TEST_F(Answers, FixedRecordOffsets) {
    // Describes one value of a record for both directions: the handler writes it at the offset,
    // and the test then expects it under the key.
    struct Field {
        const char* key;
        size_t offset;
        int width; // bytes; 6 = address text
    };
    struct Case {
        uint32_t type;
        uint32_t length;
        bool versioned;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {CORVEX80211_IOC_PROTMODE, 12, false, {{"PROTMODE", 4, 4}, {"PROTMODE_THRESHOLD", 8, 4}}},
        {CORVEX80211_IOC_TXPOWER, 12, false, {{"TX_POWER_UNIT", 4, 4}, {"TX_POWER", 8, 4}}},
        {CORVEX80211_IOC_PHY_MODE, 12, false, {{"PHYMODE_SUPPORTED", 4, 4}, {"PHYMODE_ACTIVE", 8, 4}}},
        {CORVEX80211_IOC_STATS, 20, false,
         {{"STATS_TX_FRAME_COUNT", 4, 4}, {"STATS_TX_ERRORS", 8, 4}, {"STATS_RX_FRAME_COUNT", 12, 4},
          {"STATS_RX_ERRORS", 16, 4}}},
        {CORVEX80211_IOC_LAST_RX_PKT_DATA, 24, true,
         {{"LAST_RX_RATE", 4, 4}, {"LAST_RX_RSSI", 8, 4}, {"LAST_RX_NUM_STREAMS", 12, 4}, {"LAST_RX_SA", 16, 6}}},
        {CORVEX80211_IOC_RADIO_INFO, 8, true, {{"COUNT", 4, 4}}},
        {CORVEX80211_IOC_AMPDU, 12, true, {{"MAX_FACTOR", 4, 4}, {"MAX_DENSITY", 8, 4}}},
        {CORVEX80211_IOC_ROAM_THRESH, 12, true, {{"ROAM_THRESH_RSSI", 4, 4}, {"ROAM_THRESH_RATE", 8, 4}}},
        {CORVEX80211_IOC_LINK_QUAL_EVENT_PARAMS, 20, true,
         {{"LQ_RSSI_DIVISOR", 4, 4}, {"LQ_TX_RATE_DIVISOR", 8, 4}, {"LQ_EVENT_MIN_INTERVAL", 12, 4}}},
        {CORVEX80211_IOC_RSSI_BOUNDS, 16, true, {{"RSSI_MIN", 4, 4}, {"RSSI_MAX", 8, 4}, {"RSSI_THRESHOLD", 12, 4}}},
        {CORVEX80211_IOC_PAIRLANE_MASTER, 20, true, {{"STATION_PAIRLANE_PAIRLANE_MASTER", 8, 6}}},
        {CORVEX80211_IOC_PAIRLANE_ELECTION, 56, true,
         {{"STATION_PAIRLANE_DISTANCE_TOP", 20, 1}, {"STATION_PAIRLANE_ELECTION_METRIC", 32, 4}}},
        {CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE, 8, true,
         {{"BTCOEX_2G_CHAIN_DISABLE", 4, 1}, {"BTCOEX_2G_CHAIN_DISABLE_REASSOC", 5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The log of sent requests grows from case to case; clearing it lets the check below
        // demand exactly one request and look at entry 0.
        driver.sent.clear();
        answer(c.type, [&c](Corvex80211Request& r, uint8_t* d) {
            ASSERT_EQ(r.length, c.length);
            for (size_t i = 0; i < c.fields.size(); ++i) {
                const auto& f = c.fields[i];
                // The values are 0x11, 0x22 and so on by position, so two swapped fields show up.
                // With four fields at most they end at 0x44, which stays positive when one byte is
                // read as signed. Address bytes count up from the value and need no leading zero.
                const uint8_t v = static_cast<uint8_t>(0x11 * (i + 1));
                if (f.width == 6)
                    for (int k = 0; k < 6; ++k) d[f.offset + k] = static_cast<uint8_t>(v + k);
                else if (f.width == 1)
                    d[f.offset] = v;
                else
                    set32(d, f.offset, v);
            }
        });
        auto container = prim::Dictionary::make();
        ASSERT_EQ(Corvex80211Get(session, c.type, 0, container.get(), 8), 0);
        ASSERT_EQ(driver.sent.size(), 1u);
        EXPECT_EQ(driver.sent[0].data[0], c.versioned ? 1 : 0);
        // Equal counts mean that the answer has no key beyond those listed, so a field added to a
        // decoder has to be added to its case too.
        EXPECT_EQ(container->size(), c.fields.size());
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const auto& f = c.fields[i];
            SCOPED_TRACE(f.key);
            const int v = 0x11 * static_cast<int>(i + 1);
            if (f.width == 6) {
                char text[32];
                std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", v, v + 1, v + 2, v + 3, v + 4, v + 5);
                EXPECT_EQ(container->getString(f.key), std::string(text));
            } else {
                EXPECT_EQ(container->getInt(f.key), v);
            }
        }
    }
}

TEST_F(Answers, ListRecords) {
    answer(CORVEX80211_IOC_SUPPORTED_CHANNELS, [](Corvex80211Request& r, uint8_t* d) {
        // The length follows from the layout: 8 bytes of head plus 128 entries of 12 bytes is
        // 1544. An entry has its channel at 4 and its flags at 8.
        EXPECT_EQ(r.length, 1544u);
        set32(d, 4, 2);
        set32(d, 8 + 4, 1), set32(d, 8 + 8, 0x8);
        set32(d, 20 + 4, 36), set32(d, 20 + 8, 0x10);
    });
    auto channels = prim::cast<prim::Array>(copy(CORVEX80211_IOC_SUPPORTED_CHANNELS));
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 2u);
    EXPECT_EQ(channels->get<prim::Dictionary>(1)->getInt("SUP_CHANNEL"), 36);
    EXPECT_EQ(channels->get<prim::Dictionary>(1)->getInt("SUP_CHANNEL_FLAGS"), 0x10);

    answer(CORVEX80211_IOC_RATE_SET, [](Corvex80211Request& r, uint8_t* d) {
        EXPECT_EQ(r.length, 188u);
        // The count of this record is 16 bits wide. 99 is cut to the 15 entries that 188 = 8 + 15
        // * 12 bytes hold, and the rate is put into the last of them to show that it is still
        // reached.
        set16(d, 4, 99); // beyond the fifteen entries
        set32(d, 8 + 12 * 14 + 4, 54);
    });
    auto rates = prim::cast<prim::Array>(copy(CORVEX80211_IOC_RATE_SET));
    ASSERT_EQ(rates->size(), 15u);
    EXPECT_EQ(rates->get<prim::Dictionary>(14)->getInt("RATESET_RATE"), 54);

    answer(CORVEX80211_IOC_PMKSA_CACHE, [](auto&, uint8_t* d) {
        set32(d, 4, 1);
        set32(d, 8, 300), set32(d, 12, 2);
        d[16] = 0xBB;
    });
    auto pmk = prim::cast<prim::Array>(copy(CORVEX80211_IOC_PMKSA_CACHE));
    ASSERT_EQ(pmk->size(), 1u);
    EXPECT_EQ(pmk->get<prim::Dictionary>(0)->getInt("PMKSA_AGE"), 300);
    EXPECT_EQ(pmk->get<prim::Dictionary>(0)->getString("PMKSA_AUTHENTICATOR"), "bb:0:0:0:0:0");

    answer(CORVEX80211_IOC_MCS_INDEX_SET, [](auto&, uint8_t* d) {
        // Bit numbers count from byte 4, so byte 13 starts at 72. All its bits end up set, but the
        // set stops at 76, which leaves 2 + 5 = 7 indexes.
        d[4] = 0x81;  // 0, 7
        d[13] = 0x1F; // 72..76; 77 and up are past the set
        d[13] |= 0xE0;
    });
    auto mcs = prim::cast<prim::Array>(copy(CORVEX80211_IOC_MCS_INDEX_SET));
    ASSERT_EQ(mcs->size(), 7u);
    EXPECT_EQ(prim::cast<prim::Number>(mcs->at(6))->int64Value(), 76);

    answer(CORVEX80211_IOC_POWER, [](auto&, uint8_t* d) {
        set32(d, 4, 7); // more than four chains
        for (int i = 0; i < 4; ++i) set32(d, 8 + 4 * i, 1);
    });
    EXPECT_EQ(prim::cast<prim::Array>(copy(CORVEX80211_IOC_POWER))->size(), 4u);
}

// A driver that reports more entries than its record can hold gets as many
// as the record holds, never a read past it.
TEST_F(Answers, ListCountsAreCutToTheRecord) {
    struct Case {
        const char* name;
        uint32_t request;
        size_t capacity;
    };
    const Case cases[] = {
        {"supported channels", CORVEX80211_IOC_SUPPORTED_CHANNELS, 128},
        {"station list", CORVEX80211_IOC_STATION_LIST, 128},
        {"PMKSA cache", CORVEX80211_IOC_PMKSA_CACHE, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the count is filled in. The entries are decoded as they stand, so the lists come
        // out at full capacity without regard to what an entry holds.
        answer(c.request, [](auto&, uint8_t* d) { set32(d, 4, 100000); });
        auto list = prim::cast<prim::Array>(copy(c.request));
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size(), c.capacity);
    }
}

TEST_F(Answers, ElementRecordsWithInputKeys) {
    answer(CORVEX80211_IOC_STA_IE_LIST, [](Corvex80211Request&, uint8_t* d) {
        // The address text has become six bytes from offset 4 to 9, with "2" read as 0x02 although
        // it has no leading zero.
        EXPECT_EQ(d[4], 0x02);
        EXPECT_EQ(d[9], 0x06);
        uint64_t address;
        std::memcpy(&address, d + 16, 8);
        // The element bytes go to the buffer whose address the library left at 16, and the length
        // the driver reports at 12 decides how much of it is returned.
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), "\x30\x02\x01\x00", 4);
        set32(d, 12, 4);
    });
    auto sta = prim::dict({{"STA_MAC", "2:1:2:3:4:6"}});
    ASSERT_EQ(Corvex80211Get(session, CORVEX80211_IOC_STA_IE_LIST, 0, sta.get(), 8), 0);
    EXPECT_EQ(sta->getData("STA_IE_LIST")->vector(), (Bytes{0x30, 0x02, 0x01, 0x00}));

    answer(CORVEX80211_IOC_CUSTOM_IE, [](Corvex80211Request&, uint8_t* d) {
        uint32_t given;
        std::memcpy(&given, d + 12, 4);
        // The word at 12 has two meanings: on the way in it is the length of the caller's data, on
        // the way out the signature length. The handler therefore has to read it before writing.
        EXPECT_EQ(given, 3u);
        set32(d, 12, 64);    // signature length
        set32(d, 16, 99999); // a data length beyond the buffer is cut to it
    });
    auto custom = prim::dict({{"CUSTOM_IE_DATA", prim::bytes(Bytes{1, 2, 3})}, {"CUSTOM_IE_FRAME_TYPE", 2}});
    ASSERT_EQ(Corvex80211Get(session, CORVEX80211_IOC_CUSTOM_IE, 0, custom.get(), 8), 0);
    EXPECT_EQ(custom->getInt("CUSTOM_IE_SIG_LEN"), 64);
    ASSERT_EQ(custom->getData("CUSTOM_IE_DATA")->size(), 2048u);
    // The handler leaves the data buffer alone, so the caller's own third byte is still there. The
    // answer replaces the three-byte input under the same key with all 2048 bytes.
    EXPECT_EQ(custom->getData("CUSTOM_IE_DATA")->vector()[2], 3);

    answer(CORVEX80211_IOC_COEX_PROFILE, [](Corvex80211Request& r, uint8_t* d) {
        EXPECT_EQ(r.length, 44u);
        EXPECT_EQ(d[4], 2);
        d[3] = 9; // at most five chain entries
        d[5] = 0xF0;
        d[18] = 7;
        // Chain entries take 5 bytes each from offset 19, so byte 4 of entry 4 is 19 + 20 + 4 =
        // 43, the last byte of the 44. The count of 9 has to be cut to five, or decoding would run
        // past the record.
        d[19 + 5 * 4 + 4] = 0x80;
    });
    auto coex = prim::dict({{"UCM_PROFILE_INDEX", 2}});
    ASSERT_EQ(Corvex80211Get(session, CORVEX80211_IOC_COEX_PROFILE, 0, coex.get(), 8), 0);
    EXPECT_EQ(coex->getInt("UCM_VERSION"), 1);
    EXPECT_EQ(coex->getInt("UCM_MODE_STRONG_WL_BT"), -16);
    EXPECT_EQ(coex->getInt("UCM_TX_PWR_WL_LO_HI_RSSI_THRESH"), 7);
    auto chains = coex->getArray("UCM_CHAIN_ATTR");
    ASSERT_TRUE(chains);
    ASSERT_EQ(chains->size(), 5u);
    EXPECT_EQ(chains->get<prim::Dictionary>(4)->getInt("UCM_TX_PWR_WEAK_RSSI"), -128);
}
