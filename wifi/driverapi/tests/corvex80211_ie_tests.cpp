// Information-element parsers against element bytes laid out as IEEE 802.11
// and the Wi-Fi Alliance formats give them, including truncated and
// over-long elements.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_ie.h"
#include "wifi/driverapi/tests/element_bytes.h"

namespace prim = tessel::prim;
using corvex_test::Bytes;
using corvex_test::cat;
using corvex_test::element;
using corvex_test::text;
using corvex_test::wpsElement;

namespace {

using Parser = int32_t (*)(const uint8_t*, size_t, prim::Dictionary*);

// A null array comes back as an empty vector, so a key the parser never wrote compares equal to {}
// and unequal to a non-empty expectation. Each element has to be a Number, because the result of
// the cast is used at once. Order is kept, which lets the suite tables check sequence as well as
// content.
std::vector<int64_t> ints(const prim::Ref<prim::Array>& a) {
    std::vector<int64_t> out;
    if (a)
        for (const auto& v : *a) out.push_back(prim::cast<prim::Number>(v)->int64Value());
    return out;
}

// Return code and dictionary travel together so that a test can look at what a parser left behind
// after an error as well as after success. Callers unpack it by position, so the code must stay
// first and the dictionary second.
struct Parsed {
    int32_t rc;
    prim::Ref<prim::Dictionary> network;
};

// Every call gets a new dictionary, so nothing stored by one row can satisfy the checks of the
// next. Tests that need values to build up, or a key present beforehand, call the parser directly
// with a dictionary of their own.
Parsed run(Parser parse, const Bytes& block) {
    auto network = prim::Dictionary::make();
    int32_t rc = parse(block.data(), block.size(), network.get());
    return {rc, network};
}

// 802.11 suites: 00-0F-AC (RSN) and 00-50-F2 (WPA).
Bytes rsnSuite(uint8_t type) { return {0x00, 0x0F, 0xAC, type}; }
// The meaning of the type byte depends on where the suite stands. As a cipher, 2 is TKIP and 4 is
// CCMP; as a key-management selector, 1 is 802.1X and 2 is PSK. One helper can therefore build the
// group, unicast and selector fields alike.
Bytes wpaSuite(uint8_t type) { return {0x00, 0x50, 0xF2, type}; }

// Drops bytes from the end and leaves the element's length octet alone, so the element then claims
// more than the block holds. n must not exceed the size of b: the subtraction is unsigned and
// would wrap to a huge resize.
Bytes chopped(Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
}

// Placed ahead of the element under test so that a parser has to step over a foreign element by
// its length before it reaches its own. A parser that looked only at the start of the block would
// fail these tests.
const Bytes kSSIDElement = element(0, {'h', 'o', 'm', 'e'});
const Bytes kRatesElement = element(1, {0x82, 0x84, 0x8B, 0x96});

} // namespace

// --- WPA ------------------------------------------------------------------------

TEST(WPAElement, DecodesSuitesAndDefaults) {
    // The fields after rc count only when rc is 0. The loop leaves a failing row as soon as it has
    // seen that WPA_IE is absent, so the zeros and empty lists in those rows are fillers.
    struct Case {
        const char* name;
        Bytes body;
        int32_t rc;
        int64_t version, group;
        std::vector<int64_t> unicast, selectors;
    };
    // Four bytes of OUI and type plus version 1, low byte first, make 6 bytes. The "length 5" row
    // is this head without its last byte and is refused, while the group suite brings the body to
    // 10.
    const Bytes head = cat({{0x00, 0x50, 0xF2, 0x01}, {0x01, 0x00}});
    // Counts are two bytes, low byte first, and each suite takes four. In "two unicast" the lists
    // must come back as sent, {4, 2} and {1, 2}, not sorted. A body that stops before a field gets
    // the default for it: TKIP (2) for unicast, 802.1X (1) for selectors. A count that promises
    // more suites than follow is an error instead: "selector cut" announces 2 and carries 1.
    const Case cases[] = {
        {"TKIP+PSK", cat({head, wpaSuite(2), {1, 0}, wpaSuite(2), {1, 0}, wpaSuite(2)}), 0, 1, 2, {2}, {2}},
        {"two unicast, 802.1X and PSK",
         cat({head, wpaSuite(2), {2, 0}, wpaSuite(4), wpaSuite(2), {2, 0}, wpaSuite(1), wpaSuite(2)}), 0, 1, 2,
         {4, 2}, {1, 2}},
        // Ends after the group suite (L 10): unicast [2], selectors [1].
        {"group only", cat({head, wpaSuite(4)}), 0, 1, 4, {2}, {1}},
        {"group plus one stray byte", cat({head, wpaSuite(4), {0}}), 0, 1, 4, {2}, {1}},
        {"no selector count", cat({head, wpaSuite(2), {1, 0}, wpaSuite(4)}), 0, 1, 2, {4}, {1}},
        {"unicast count 9", cat({head, wpaSuite(2), {9, 0}, wpaSuite(4)}), kCorvex80211ErrParameter, 0, 0, {}, {}},
        {"unicast suite cut", cat({head, wpaSuite(2), {2, 0}, wpaSuite(4), {0, 0x50}}), kCorvex80211ErrParameter, 0,
         0, {}, {}},
        {"selector count 9", cat({head, wpaSuite(2), {1, 0}, wpaSuite(4), {9, 0}, wpaSuite(2)}),
         kCorvex80211ErrParameter, 0, 0, {}, {}},
        {"selector cut", cat({head, wpaSuite(2), {1, 0}, wpaSuite(4), {2, 0}, wpaSuite(2)}),
         kCorvex80211ErrParameter, 0, 0, {}, {}},
        {"length 5", {0x00, 0x50, 0xF2, 0x01, 0x01}, kCorvex80211ErrParameter, 0, 0, {}, {}},
    };
    // Each row stands behind an SSID element. A failed ASSERT returns from the whole test and so
    // skips the remaining rows, whereas a failed EXPECT lets them run; SCOPED_TRACE puts the row's
    // name into either message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(_parseWPAIE, cat({kSSIDElement, element(221, c.body)}));
        EXPECT_EQ(rc, c.rc);
        auto wpa = network->getDict("WPA_IE");
        // An error must leave no WPA_IE at all, not a dictionary holding the fields read before
        // the fault. A caller that looks only for the key then never sees half an element.
        if (c.rc != 0) {
            EXPECT_FALSE(wpa);
            continue;
        }
        ASSERT_TRUE(wpa);
        EXPECT_EQ(wpa->getInt("IE_KEY_WPA_VERSION"), c.version);
        EXPECT_EQ(wpa->getInt("IE_KEY_WPA_MCIPHER"), c.group);
        EXPECT_EQ(ints(wpa->getArray("IE_KEY_WPA_UCIPHERS")), c.unicast);
        EXPECT_EQ(ints(wpa->getArray("IE_KEY_WPA_AUTHSELS")), c.selectors);
    }
}

// The version here is 2, and a whole group suite follows it. Size 1 proves that the suite was
// neither decoded nor replaced by a default. An unknown version still counts as success, so
// callers have to check the version before they expect cipher keys.
TEST(WPAElement, OtherVersionKeepsOnlyTheVersion) {
    auto [rc, network] = run(_parseWPAIE, element(221, cat({{0x00, 0x50, 0xF2, 0x01, 0x02, 0x00}, wpaSuite(2)})));
    EXPECT_EQ(rc, 0);
    auto wpa = network->getDict("WPA_IE");
    ASSERT_TRUE(wpa);
    EXPECT_EQ(wpa->size(), 1u);
    EXPECT_EQ(wpa->getInt("IE_KEY_WPA_VERSION"), 2);
}

// For this parser "nothing there" is one result, whatever the reason: no WPA element, a length of
// zero and a null block all give Unsupported. Only a missing dictionary is a parameter error.
TEST(WPAElement, AbsentOrMissingInput) {
    // A WPS element shares the OUI but not the type.
    const Bytes wps = element(221, {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10});
    EXPECT_EQ(run(_parseWPAIE, cat({kSSIDElement, wps})).rc, kCorvex80211ErrUnsupported);
    // The pointer is valid here and only the length is zero, so the result has to come from the
    // length.
    uint8_t byte = 0;
    EXPECT_EQ(_parseWPAIE(&byte, 0, prim::Dictionary::make().get()), kCorvex80211ErrUnsupported);
    EXPECT_EQ(_parseWPAIE(nullptr, 4, prim::Dictionary::make().get()), kCorvex80211ErrUnsupported);
    // This block holds no WPA element and would give Unsupported with a real dictionary. Getting
    // the parameter error shows that the null dictionary takes precedence over the outcome of the
    // search.
    EXPECT_EQ(_parseWPAIE(wps.data(), wps.size(), nullptr), kCorvex80211ErrParameter);
}

// --- RSN ------------------------------------------------------------------------

TEST(RSNElement, DecodesSuitesAndCapabilities) {
    // As in the WPA table, group and the two lists matter only when rc is 0.
    struct Case {
        const char* name;
        Bytes body;
        int32_t rc;
        int64_t group;
        std::vector<int64_t> pairwise, selectors;
        int64_t caps; // -1: no IE_KEY_RSN_CAPS
    };
    const Bytes v1{0x01, 0x00};
    // Two error codes are kept apart. A count whose suites do not fit gives ErrParameter, as with
    // count 2 and one suite. A count field that is itself cut to one byte gives ErrFormat, as in
    // the last row. The first row ends in a capabilities word of 0 and expects no capabilities
    // dictionary, the same result as the mixed row, which has no such word.
    const Case cases[] = {
        {"WPA2-PSK CCMP", cat({v1, rsnSuite(4), {1, 0}, rsnSuite(4), {1, 0}, rsnSuite(2), {0, 0}}), 0, 4, {4}, {2}, -1},
        {"WPA3 SAE with MFP required",
         cat({v1, rsnSuite(4), {1, 0}, rsnSuite(4), {1, 0}, rsnSuite(8), {0xC0, 0x00}}), 0, 4, {4}, {8}, 0xC0},
        {"mixed TKIP/CCMP, 802.1X and PSK, no caps",
         cat({v1, rsnSuite(2), {2, 0}, rsnSuite(4), rsnSuite(2), {2, 0}, rsnSuite(1), rsnSuite(2)}), 0, 2, {4, 2},
         {1, 2}, -1},
        {"replay counters", cat({v1, rsnSuite(4), {1, 0}, rsnSuite(4), {1, 0}, rsnSuite(2), {0x3C, 0x00}}), 0, 4, {4},
         {2}, 0x3C},
        {"pairwise count 9", cat({v1, rsnSuite(4), {9, 0}, rsnSuite(4), {1, 0}, rsnSuite(2)}),
         kCorvex80211ErrParameter, 0, {}, {}, -1},
        {"selector count 9", cat({v1, rsnSuite(4), {1, 0}, rsnSuite(4), {9, 0}, rsnSuite(2)}),
         kCorvex80211ErrParameter, 0, {}, {}, -1},
        {"selector suite cut", cat({v1, rsnSuite(4), {1, 0}, rsnSuite(4), {2, 0}, rsnSuite(2)}),
         kCorvex80211ErrParameter, 0, {}, {}, -1},
        {"pairwise suite cut", cat({v1, rsnSuite(4), {2, 0}, rsnSuite(4), {1}}), kCorvex80211ErrParameter, 0, {}, {},
         -1},
        // L 8: a pairwise count of one and no suite after it.
        {"pairwise count with no suite", cat({v1, rsnSuite(4), {1, 0}}), kCorvex80211ErrParameter, 0, {}, {}, -1},
        {"no room for a selector count", cat({v1, rsnSuite(4), {1, 0}, rsnSuite(4), {1}}), kCorvex80211ErrFormat, 0,
         {}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two foreign elements of different kinds come first, so the walk has to advance twice
        // before it meets id 48.
        auto [rc, network] = run(_parseRSNIE, cat({kSSIDElement, kRatesElement, element(48, c.body)}));
        EXPECT_EQ(rc, c.rc);
        auto rsn = network->getDict("RSN_IE");
        if (c.rc != 0) {
            EXPECT_FALSE(rsn);
            continue;
        }
        ASSERT_TRUE(rsn);
        EXPECT_EQ(rsn->getInt("IE_KEY_RSN_MCIPHER"), c.group);
        EXPECT_EQ(ints(rsn->getArray("IE_KEY_RSN_UCIPHERS")), c.pairwise);
        EXPECT_EQ(ints(rsn->getArray("IE_KEY_RSN_AUTHSELS")), c.selectors);
        auto caps = rsn->getDict("IE_KEY_RSN_CAPS");
        // The sentinel -1 can't collide with a real value, because the capabilities field is 16
        // bits and unsigned.
        if (c.caps < 0) {
            EXPECT_FALSE(caps);
        } else {
            ASSERT_TRUE(caps);
            EXPECT_EQ(caps->getInt("RSN_CAPABILITIES"), c.caps);
        }
    }
}

// Every field after the version is optional; absent ones take the defaults
// CCMP-128 (00-0F-AC:4) for group and pairwise ciphers and 802.1X
// (00-0F-AC:1) for key management, and nothing limits the suite counts.
TEST(RSNElement, OptionalFieldsTakeTheirDefaults) {
    // These rows hold the element byte for byte, with its own length octet, where the other RSN
    // tables give only the body. When a row changes, its second byte has to change too: nine
    // pairwise suites make 2 + 4 + 2 + 36 + 2 + 4 = 50, which is 0x32.
    struct Case {
        const char* name;
        Bytes element; // id and length included, as sent
        int32_t rc;
        int64_t group;
        std::vector<int64_t> pairwise, selectors;
    };
    // The long rows show that 9 is no upper limit as such: nine pairwise and ten key-management
    // suites pass because their bytes are present. Lists keep the order sent and types are taken
    // as plain numbers, so 0x12 is reported as 18. Further down, count 3 with two suites needs 12
    // bytes where 8 remain and fails with ErrParameter, while a group suite of three bytes is a
    // cut field and fails with ErrFormat.
    const Case cases[] = {
        {"version only", {0x30, 0x02, 0x01, 0x00}, 0, 4, {4}, {1}},
        {"version and group TKIP", {0x30, 0x06, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02}, 0, 2, {4}, {1}},
        {"version, group and one pairwise GCMP-256",
         {0x30, 0x0C, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x09}, 0, 4, {9}, {1}},
        {"nine pairwise suites",
         {0x30, 0x32, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x09, 0x00,
          0x00, 0x0F, 0xAC, 0x04, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x0F, 0xAC, 0x08, 0x00, 0x0F, 0xAC, 0x09,
          0x00, 0x0F, 0xAC, 0x0A, 0x00, 0x0F, 0xAC, 0x01, 0x00, 0x0F, 0xAC, 0x05, 0x00, 0x0F, 0xAC, 0x06,
          0x00, 0x0F, 0xAC, 0x07, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02},
         0, 4, {4, 2, 8, 9, 10, 1, 5, 6, 7}, {2}},
        {"ten key-management suites",
         {0x30, 0x36, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x0A, 0x00,
          0x00, 0x0F, 0xAC, 0x01, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x0F, 0xAC, 0x03, 0x00, 0x0F, 0xAC, 0x04,
          0x00, 0x0F, 0xAC, 0x05, 0x00, 0x0F, 0xAC, 0x06, 0x00, 0x0F, 0xAC, 0x08, 0x00, 0x0F, 0xAC, 0x09,
          0x00, 0x0F, 0xAC, 0x0C, 0x00, 0x0F, 0xAC, 0x12},
         0, 4, {4}, {1, 2, 3, 4, 5, 6, 8, 9, 12, 18}},
        // A count whose suites do not fit still drops the element.
        {"pairwise count 3 with two suites",
         {0x30, 0x10, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x03, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x00, 0x0F, 0xAC,
          0x02},
         kCorvex80211ErrParameter, 0, {}, {}},
        {"key-management count past the element",
         {0x30, 0x12, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x02, 0x00, 0x00,
          0x0F, 0xAC, 0x02},
         kCorvex80211ErrParameter, 0, {}, {}},
        // Fields are whole or absent: one cut short is malformed.
        {"group suite of three octets", {0x30, 0x05, 0x01, 0x00, 0x00, 0x0F, 0xAC}, kCorvex80211ErrFormat, 0, {}, {}},
        {"pairwise count of one octet", {0x30, 0x07, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01},
         kCorvex80211ErrFormat, 0, {}, {}},
        {"length 1", {0x30, 0x01, 0x01}, kCorvex80211ErrFormat, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(_parseRSNIE, cat({kSSIDElement, c.element}));
        EXPECT_EQ(rc, c.rc);
        auto rsn = network->getDict("RSN_IE");
        if (c.rc != 0) {
            EXPECT_FALSE(rsn);
            continue;
        }
        ASSERT_TRUE(rsn);
        EXPECT_EQ(rsn->getInt("IE_KEY_RSN_VERSION"), 1);
        EXPECT_EQ(rsn->getInt("IE_KEY_RSN_MCIPHER"), c.group);
        EXPECT_EQ(ints(rsn->getArray("IE_KEY_RSN_UCIPHERS")), c.pairwise);
        EXPECT_EQ(ints(rsn->getArray("IE_KEY_RSN_AUTHSELS")), c.selectors);
        // None of the accepted rows carries a capabilities word. The key must then be missing
        // altogether, not present with zero values.
        EXPECT_FALSE(rsn->contains("IE_KEY_RSN_CAPS"));
    }
}

// The word splits into pre-authentication (bit 0), no pairwise (bit 1), two 2-bit replay-counter
// fields (bits 2-3 and 4-5), MFP required (bit 6) and MFP capable (bit 7). The counter fields are
// codes, not numbers: 0, 1, 2 and 3 stand for 1, 2, 4 and 16 counters, so the last step is not a
// doubling.
TEST(RSNElement, CapabilityFields) {
    struct Case {
        uint16_t caps;
        bool mfpRequired, mfpCapable, preAuth, noPairwise;
        int64_t ptksa, gtksa;
    };
    // Worked through, 0x0016 is binary 01 01 10: bit 1 sets NO_PAIRWISE and both counter fields
    // hold code 1, giving 2 and 2. 0x0028 puts code 2 in both fields, giving 4 and 4, and 0x003C
    // puts code 3 in both, giving 16 and 16.
    const Case cases[] = {
        {0x003C, false, false, false, false, 16, 16},
        {0x00C0, true, true, false, false, 1, 1},
        {0x0001, false, false, true, false, 1, 1},
        {0x0016, false, false, false, true, 2, 2},
        {0x0028, false, false, false, false, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        // The capabilities word goes out low byte first, so the cast keeps the low eight bits and
        // the shift supplies the high ones. Swapping the two would move MFP bits 6 and 7 into the
        // upper byte.
        const Bytes body = cat({{0x01, 0x00}, rsnSuite(4), {1, 0}, rsnSuite(4), {1, 0}, rsnSuite(2),
                                {static_cast<uint8_t>(c.caps), static_cast<uint8_t>(c.caps >> 8)}});
        auto [rc, network] = run(_parseRSNIE, element(48, body));
        ASSERT_EQ(rc, 0);
        auto caps = network->getDict("RSN_IE")->getDict("IE_KEY_RSN_CAPS");
        ASSERT_TRUE(caps);
        EXPECT_EQ(caps->getBool("MFP_REQUIRED"), c.mfpRequired);
        EXPECT_EQ(caps->getBool("MFP_CAPABLE"), c.mfpCapable);
        EXPECT_EQ(caps->getBool("PRE_AUTH"), c.preAuth);
        EXPECT_EQ(caps->getBool("NO_PAIRWISE"), c.noPairwise);
        EXPECT_EQ(caps->getInt("PTKSA_REPLAY_COUNTERS"), c.ptksa);
        EXPECT_EQ(caps->getInt("GTKSA_REPLAY_COUNTERS"), c.gtksa);
    }
}

// Another RSN version is treated as in the WPA parser: success, with the version as the only key,
// even though a group suite follows in the element.
TEST(RSNElement, VersionAndTruncatedBlocks) {
    auto [rc, network] = run(_parseRSNIE, element(48, cat({{0x02, 0x00}, rsnSuite(4)})));
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(network->getDict("RSN_IE"));
    EXPECT_EQ(network->getDict("RSN_IE")->size(), 1u);
    EXPECT_EQ(network->getDict("RSN_IE")->getInt("IE_KEY_RSN_VERSION"), 2);

    // An RSN element whose length runs past the block is not read.
    Bytes cut = cat({kSSIDElement, element(48, cat({{0x01, 0x00}, rsnSuite(4), {1, 0}, rsnSuite(4), {1, 0},
                                                    rsnSuite(2)}))});
    // Taking three bytes off the block leaves the length octet at 18 with 15 bytes behind it. The
    // parser reports the element as not found instead of decoding the fields that are still
    // complete.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(run(_parseRSNIE, cut).rc, kCorvex80211ErrUnsupported);
    // So is a first element that claims more than the block.
    EXPECT_EQ(run(_parseRSNIE, Bytes{48, 40, 1, 0}).rc, kCorvex80211ErrUnsupported);
}

// --- WAPI ------------------------------------------------------------------------

TEST(WAPIElement, AddsSuiteValues) {
    // The first three bytes are the OUI and the fourth the suite type. The foreign suite has the
    // same type byte as PSK, 2, so only the OUI can tell them apart.
    const Bytes psk{0x00, 0x14, 0x72, 0x02};
    const Bytes cert{0x00, 0x14, 0x72, 0x01};
    const Bytes foreign{0x00, 0x0F, 0xAC, 0x02};
    struct Case {
        const char* name;
        Bytes body;
        // A WAPI value already in the dictionary before the call, which the result builds on.
        // Empty means the key does not exist yet.
        std::optional<int64_t> before;
        int32_t rc;
        // The value expected afterwards. Empty means that the key must still be absent, which is
        // how the failing rows show that nothing was written.
        std::optional<int64_t> after;
    };
    // The body is version, count, suites and two more bytes. PSK contributes 7 and the certificate
    // suite 8, so both give 15, whether they come in one element or the certificate meets a stored
    // 7. Unlike WPA and RSN, a version other than 1 is Unsupported here instead of a success with
    // only the version. A count of 0 leaves the suite after it unread.
    const Case cases[] = {
        {"PSK", cat({{0x01, 0x00, 0x01, 0x00}, psk, {0, 0}}), std::nullopt, 0, 7},
        {"PSK and certificate", cat({{0x01, 0x00, 0x02, 0x00}, psk, cert, {0, 0}}), std::nullopt, 0, 15},
        {"certificate on top of 7", cat({{0x01, 0x00, 0x01, 0x00}, cert, {0, 0}}), 7, 0, 15},
        {"foreign OUI only", cat({{0x01, 0x00, 0x01, 0x00}, foreign, {0, 0}}), std::nullopt,
         kCorvex80211ErrUnsupported, std::nullopt},
        {"count 0", cat({{0x01, 0x00, 0x00, 0x00}, psk}), std::nullopt, kCorvex80211ErrUnsupported, std::nullopt},
        // The suites must leave two bytes after them.
        {"suites reaching the element's end", cat({{0x01, 0x00, 0x02, 0x00}, psk, cert}), std::nullopt,
         kCorvex80211ErrUnsupported, std::nullopt},
        {"version 2", cat({{0x02, 0x00, 0x01, 0x00}, psk, {0, 0}}), std::nullopt, kCorvex80211ErrUnsupported,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // run() would supply an empty dictionary, so the call is made directly to allow a starting
        // value.
        auto network = prim::Dictionary::make();
        if (c.before) network->set("WAPI", *c.before);
        const Bytes block = cat({kSSIDElement, element(68, c.body)});
        EXPECT_EQ(_parseWAPIIE(block.data(), block.size(), network.get()), c.rc);
        EXPECT_EQ(network->getInt("WAPI"), c.after);
    }
}

// --- Radio capability and operation elements --------------------------------------

TEST(RadioElements, HTAndVHT) {
    // The 26 bytes are capabilities (0-1), A-MPDU parameters (2), MCS set (3-18), extended
    // capabilities (19-20), beamforming (21-24) and antenna selection (25). Fields wider than a
    // byte are low byte first, so a 1 at offset 21 reads as 1.
    Bytes htCaps(26, 0);
    htCaps[0] = 0xEF, htCaps[1] = 0x01; // CAPS 0x01EF: 40 MHz supported (bit 1)
    htCaps[2] = 0x17;                   // A-MPDU parameters
    htCaps[3] = 0xFF, htCaps[4] = 0xFF; // MCS 0-15
    htCaps[21] = 0x01;                  // TXBF
    htCaps[25] = 0x80;                  // ASEL
    // One byte of primary channel, five of operation information and sixteen of basic MCS set make
    // the 22 bytes. The bytes set below pack several fields each: 0x05 is offset 1 in the low two
    // bits plus the width flag in bit 2, and 0x06 is protection mode 2 plus the non-greenfield
    // flag in bit 2.
    Bytes htOp(22, 0);
    htOp[0] = 36;         // primary channel
    htOp[1] = 0x05;       // secondary above, STA channel width any
    htOp[2] = 0x06;       // HT protection 2, non-greenfield present
    htOp[4] = 0xC0;       // dual beacon, dual CTS
    htOp[5] = 0x0F;       // PCO bits
    // The first four bytes, low byte first, give 0x03807192, and the remaining eight are the
    // supported MCS and rate fields.
    const Bytes vhtCaps{0x92, 0x71, 0x80, 0x03, 0xAA, 0xFF, 0x00, 0x00, 0xAA, 0xFF, 0x00, 0x00};
    const Bytes vhtOp{0x01, 42, 0, 0xFC, 0xFF};
    // All four elements share one block, so each parser has to pick its own by id and pass over
    // the others, whether they come before or after it.
    const Bytes block = cat({kSSIDElement, element(45, htCaps), element(61, htOp), element(191, vhtCaps),
                             element(192, vhtOp)});
    auto network = prim::Dictionary::make();
    // The five parsers write into one dictionary, each under its own key. Two of them,
    // _parseVHTOpIE and _parseVHTOperation, read the same element 192 and store it as VHT_IE and
    // VHT_OP with different field names, so neither result disturbs the other.
    for (Parser p : {_parseHTCapsIE, _parseHTOpIE, _parseVHTCapsIE, _parseVHTOpIE, _parseVHTOperation})
        ASSERT_EQ(p(block.data(), block.size(), network.get()), 0);

    auto caps = network->getDict("HT_CAPS_IE");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->getInt("CAPS"), 0x01EF);
    EXPECT_EQ(caps->getInt("AMPDU_PARAMS"), 0x17);
    EXPECT_EQ(caps->getData("MCS_SET")->size(), 16u);
    EXPECT_EQ(caps->getInt("TXBF_CAPS"), 1);
    EXPECT_EQ(caps->getInt("ASEL_CAPS"), 128);

    auto op = network->getDict("HT_IE");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->getInt("HT_PRIMARY_CHAN"), 36);
    EXPECT_EQ(op->getInt("HT_SECONDARY_CHAN_OFFSET"), 1);
    EXPECT_EQ(op->getBool("HT_STA_CHAN_WIDTH"), true);
    EXPECT_EQ(op->getInt("HT_OP_MODE"), 2);
    EXPECT_EQ(op->getBool("HT_NON_GF_STAS_PRESENT"), true);
    EXPECT_EQ(op->getBool("HT_DUAL_BEACON"), true);
    EXPECT_EQ(op->getBool("HT_DUAL_CTS_PROT"), true);
    EXPECT_EQ(op->getBool("HT_PCO_PHASE"), true);
    EXPECT_EQ(op->getData("HT_BASIC_MCS_SET")->size(), 16u);

    auto vht = network->getDict("VHT_CAPS_IE");
    ASSERT_TRUE(vht);
    EXPECT_EQ(vht->getInt("VHT_CAPS"), 0x03807192);
    EXPECT_EQ(network->getDict("VHT_IE")->getInt("VHT_CHAN_WIDTH"), 1);
    EXPECT_EQ(network->getDict("VHT_IE")->getInt("VHT_CENTER_CHAN_SEGMENT0"), 42);
    EXPECT_EQ(network->getDict("VHT_IE")->getInt("VHT_BASIC_MCS_SET"), 0xFFFC);
    EXPECT_EQ(network->getDict("VHT_OP")->getInt("CHANNEL_WIDTH"), 1);
    EXPECT_EQ(network->getDict("VHT_OP")->getInt("CHANNEL_CENTER_FREQUENCY_SEG0"), 42);

    // The second capabilities decoder writes its own names under the same key.
    ASSERT_EQ(_parseVHTCapsInfo(block.data(), block.size(), network.get()), 0);
    EXPECT_EQ(network->getDict("VHT_CAPS_IE")->getInt("INFO"), 0x03807192);
    // The missing VHT_CAPS shows that the entry was replaced, not merged. Whichever of the two
    // capability parsers runs last decides which field names a reader finds under VHT_CAPS_IE.
    EXPECT_FALSE(network->getDict("VHT_CAPS_IE")->contains("VHT_CAPS"));
}

// Octets, bitmaps and counts that 802.11 and the Wi-Fi Alliance define as
// unsigned keep their value, whatever their top bit.
TEST(UnsignedFields, KeepTheirValue) {
    // Each row names the parser, the dictionary it stores and one integer inside it, so fields of
    // quite different elements go through one loop.
    struct Case {
        const char* name;
        Parser parse;
        Bytes block;
        const char* key;
        const char* field;
        // Wide enough to hold 0xFFFFFFFF as a positive number. If a field were sign-extended on
        // its way into the dictionary, a byte of 200 would arrive as -56 and a 16-bit 40000 as
        // -25536, and the comparison would fail.
        int64_t value;
    };
    // VHT operation on channels 149-161: width 1, centre 155, basic MCS map 0xFFFC.
    const Bytes vhtOp{0xC0, 0x05, 0x01, 0x9B, 0x00, 0xFC, 0xFF};
    // BSS load: 300 stations, utilisation 200/255, admission capacity 40000.
    const Bytes load{0x0B, 0x05, 0x2C, 0x01, 0xC8, 0x40, 0x9C};
    const Bytes htCaps = element(45, Bytes(26, 0xFF));
    Bytes htOpBody(22, 0);
    // 165 is 0xA5, a real 5 GHz channel with the top bit set; read as a signed byte it would be
    // -91.
    htOpBody[0] = 165;  // primary channel
    // The granularity is in the top three bits: 0xE0 >> 5 is 7. Sign extension before the shift
    // would give -1, so this row checks a shifted field and not just a whole byte.
    htOpBody[1] = 0xE0; // service interval granularity 7
    const Bytes htOp = element(61, htOpBody);
    const Bytes vhtCaps = element(191, Bytes(12, 0xFF));
    // WPS beacon: Version 1.0, State configured, Device Password ID 0xFFFF.
    const Bytes wpsBeacon{0xDD, 0x14, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10,
                          0x44, 0x00, 0x01, 0x02, 0x10, 0x12, 0x00, 0x02, 0xFF, 0xFF};
    // Multi-byte fields in 802.11 elements are low byte first: 2C 01 is 300, 40 9C is 40000 and CD
    // AB is 0xABCD. WPS attributes are high byte first, a difference 0xFFFF cannot show. The RSN
    // and WPA version rows use versions other than 1, which those parsers store by themselves and
    // report as success.
    const Case cases[] = {
        {"VHT width", _parseVHTOpIE, vhtOp, "VHT_IE", "VHT_CHAN_WIDTH", 1},
        {"VHT centre segment 0", _parseVHTOpIE, vhtOp, "VHT_IE", "VHT_CENTER_CHAN_SEGMENT0", 155},
        {"VHT centre segment 1", _parseVHTOpIE, vhtOp, "VHT_IE", "VHT_CENTER_CHAN_SEGMENT1", 0},
        {"VHT basic MCS map", _parseVHTOpIE, vhtOp, "VHT_IE", "VHT_BASIC_MCS_SET", 0xFFFC},
        {"VHT_OP centre segment 0", _parseVHTOperation, vhtOp, "VHT_OP", "CHANNEL_CENTER_FREQUENCY_SEG0", 155},
        {"VHT_OP basic MCS map", _parseVHTOperation, vhtOp, "VHT_OP", "BASIC_MCS_SET", 0xFFFC},
        {"BSS load stations", _parseQBSSLoadIE, load, "QBSS_LOAD_IE", "QBSS_STA_COUNT", 300},
        {"BSS load utilisation", _parseQBSSLoadIE, load, "QBSS_LOAD_IE", "QBSS_CHAN_UTIL", 200},
        {"BSS load admission capacity", _parseQBSSLoadIE, load, "QBSS_LOAD_IE", "QBSS_AAC", 40000},
        {"mobility domain", _parseMobilityDomainIE, {0x36, 0x03, 0xCD, 0xAB, 0x00}, "MOBILITY_DOMAIN_IE",
         "MOBILITY_DOMAIN_IDENTIFIER", 0xABCD},
        {"HT capabilities info", _parseHTCapsIE, htCaps, "HT_CAPS_IE", "CAPS", 0xFFFF},
        {"HT A-MPDU parameters", _parseHTCapsIE, htCaps, "HT_CAPS_IE", "AMPDU_PARAMS", 0xFF},
        {"HT extended capabilities", _parseHTCapsIE, htCaps, "HT_CAPS_IE", "EXT_CAPS", 0xFFFF},
        {"HT beamforming", _parseHTCapsIE, htCaps, "HT_CAPS_IE", "TXBF_CAPS", 0xFFFFFFFF},
        {"HT antenna selection", _parseHTCapsIE, htCaps, "HT_CAPS_IE", "ASEL_CAPS", 0xFF},
        {"HT primary channel", _parseHTOpIE, htOp, "HT_IE", "HT_PRIMARY_CHAN", 165},
        {"HT service interval", _parseHTOpIE, htOp, "HT_IE", "HT_SERVICE_INT", 7},
        {"VHT capabilities", _parseVHTCapsIE, vhtCaps, "VHT_CAPS_IE", "VHT_CAPS", 0xFFFFFFFF},
        {"VHT capabilities info", _parseVHTCapsInfo, vhtCaps, "VHT_CAPS_IE", "INFO", 0xFFFFFFFF},
        {"interworking venue group", _parseInterworkingIE, {0x6B, 0x03, 0x00, 0xFE, 0xFD}, "11U_INTERWORKING_IE",
         "INTERWORKING_ACCESS_VENTURE_GRP", 0xFE},
        {"Hotspot 2.0 configuration", _parseHotspot20IE, {0xDD, 0x05, 0x50, 0x6F, 0x9A, 0x10, 0x90}, "HOTSPOT20_IE",
         "HOTSPOT20_CONFIGURATION", 0x90},
        {"RSN version", _parseRSNIE, {0x30, 0x02, 0xFF, 0xFF}, "RSN_IE", "IE_KEY_RSN_VERSION", 0xFFFF},
        {"WPA version", _parseWPAIE, {0xDD, 0x06, 0x00, 0x50, 0xF2, 0x01, 0x00, 0x80}, "WPA_IE",
         "IE_KEY_WPA_VERSION", 0x8000},
        {"WPS device password ID", _parseWPSIE, wpsBeacon, "WPS_BEACON_IE", "IE_KEY_WPS_DEV_PW_ID", 0xFFFF},
        {"maker's product id", _parseCorvexIE, {0xDD, 0x07, 0x02, 0x5C, 0x11, 0x01, 0xC8, 0x00, 0x00}, "CORVEX_IE",
         "CORVEX_IE_PRODUCT_ID", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(c.parse, c.block);
        ASSERT_EQ(rc, 0);
        auto d = network->getDict(c.key);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->getInt(c.field), c.value);
    }
    // The whole RSN capabilities word, bit 15 included.
    const Bytes rsn{0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC,
                    0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0xC0, 0x80};
    auto [rc, network] = run(_parseRSNIE, rsn);
    ASSERT_EQ(rc, 0);
    // The && stops at a missing RSN_IE, so the inner lookup is never made through a null
    // reference, and the line below can chain both lookups freely.
    ASSERT_TRUE(network->getDict("RSN_IE") && network->getDict("RSN_IE")->getDict("IE_KEY_RSN_CAPS"));
    EXPECT_EQ(network->getDict("RSN_IE")->getDict("IE_KEY_RSN_CAPS")->getInt("RSN_CAPABILITIES"), 0x80C0);
}

// Bit 19 (BSS transition management) is octet 3, bit 3: an element of three
// octets holds it; the element may stop after any octet.
TEST(ExtendedCapabilities, ShortElementsGiveTheBitsTheyHold) {
    struct Case {
        const char* name;
        Bytes element;
        // False means that the EXT_CAPS key must not exist. The parser does not record a clear bit
        // as 0.
        bool transition;
    };
    // Bits count from the lowest bit of the first octet, so 19 is 2 * 8 + 3, the 0x08 in the third
    // octet. The row FF FF F7 sets every bit except that one, which catches a parser looking at
    // the wrong place. Elements of two octets or fewer cannot hold the bit and count as not
    // supporting it, with no error.
    const Case cases[] = {
        {"three octets, bit 19 set", {0x7F, 0x03, 0x00, 0x00, 0x08}, true},
        {"three octets, bit 19 clear", {0x7F, 0x03, 0xFF, 0xFF, 0xF7}, false},
        {"eight octets, bit 19 set", {0x7F, 0x08, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40}, true},
        {"two octets", {0x7F, 0x02, 0xFF, 0xFF}, false},
        {"one octet", {0x7F, 0x01, 0xFF}, false},
        {"empty", {0x7F, 0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rates element behind it means that the end of a short element is not the end of the
        // block, so the parser has to respect the element's own length.
        auto [rc, network] = run(_parseExtCapsIE, cat({kSSIDElement, c.element, kRatesElement}));
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(network->contains("EXT_CAPS"), c.transition);
        if (c.transition) EXPECT_EQ(network->getDict("EXT_CAPS")->getInt("BSS_TRANS_MGMT"), 1);
    }
}

TEST(RadioElements, TooShortElementsAreSkipped) {
    struct Case {
        const char* name;
        Parser parse;
        Bytes block;
        const char* key;
    };
    // Apart from the cut element, each body is exactly one byte under what its parser needs: 22
    // for HT operation, 26 for HT capabilities, 12 for VHT capabilities, 5 for VHT operation and
    // BSS load, 3 for mobility domain and 6 for country, which is three characters plus one
    // triplet.
    const Case cases[] = {
        {"HT operation of 21", _parseHTOpIE, element(61, Bytes(21, 0)), "HT_IE"},
        {"HT capabilities of 25", _parseHTCapsIE, element(45, Bytes(25, 0)), "HT_CAPS_IE"},
        {"VHT capabilities of 11", _parseVHTCapsIE, element(191, Bytes(11, 0)), "VHT_CAPS_IE"},
        {"VHT operation of 4", _parseVHTOpIE, element(192, Bytes(4, 0)), "VHT_IE"},
        // An element that would overrun the block: lenient walks skip it.
        {"HT operation cut by the block", _parseHTOpIE,
         chopped(element(61, Bytes(22, 0)), 1), "HT_IE"},
        {"BSS load of 4", _parseQBSSLoadIE, element(11, {1, 0, 2, 3}), "QBSS_LOAD_IE"},
        {"mobility domain of 2", _parseMobilityDomainIE, element(54, {1, 2}), "MOBILITY_DOMAIN_IE"},
        {"country of 5", _parse80211dIE, element(7, {'U', 'S', ' ', 1, 11}), "80211D_IE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(c.parse, c.block);
        // A short element is no error. The parser returns 0 and leaves the key out, so callers
        // must test for the key and not rely on the return code.
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(network->contains(c.key));
    }
}

TEST(RadioElements, SmallStandardElements) {
    // Country "DE " with one triplet: the code is the two letters.
    auto country = run(_parse80211dIE, element(7, {'D', 'E', ' ', 1, 13, 20}));
    ASSERT_EQ(country.rc, 0);
    // The country string in the element has three characters; the third, a blank here, is not part
    // of the stored code.
    EXPECT_EQ(country.network->getDict("80211D_IE")->getString("IE_KEY_80211D_COUNTRY_CODE"), "DE");

    auto load = run(_parseQBSSLoadIE, cat({kSSIDElement, element(11, {0x03, 0x00, 0x40, 0x10, 0x00})}));
    ASSERT_EQ(load.rc, 0);
    auto qbss = load.network->getDict("QBSS_LOAD_IE");
    // Station count and admission capacity are 16 bits, low byte first, with the one-byte
    // utilisation between them: 03 00, 40, 10 00 reads as 3, 64 and 16.
    EXPECT_EQ(qbss->getInt("QBSS_STA_COUNT"), 3);
    EXPECT_EQ(qbss->getInt("QBSS_CHAN_UTIL"), 64);
    EXPECT_EQ(qbss->getInt("QBSS_AAC"), 16);

    auto md = run(_parseMobilityDomainIE, element(54, {0x34, 0x12, 0x01}));
    ASSERT_EQ(md.rc, 0);
    EXPECT_EQ(md.network->getDict("MOBILITY_DOMAIN_IE")->getInt("MOBILITY_DOMAIN_IDENTIFIER"), 0x1234);
    // The third byte carries the flags. 0x01 sets bit 0, fast transition over the distribution
    // system, and leaves bit 1, the resource request protocol, clear.
    EXPECT_EQ(md.network->getDict("MOBILITY_DOMAIN_IE")->getBool("MOBILITY_DOMAIN_FT_OVER_DS"), true);
    EXPECT_EQ(md.network->getDict("MOBILITY_DOMAIN_IE")->getBool("MOBILITY_DOMAIN_RESOURCE_REQ_PROTO"), false);

    // Extended capability bit 19 (BSS transition) is byte 2, bit 3.
    auto ext = run(_parseExtCapsIE, element(127, {0x00, 0x00, 0x08, 0x00}));
    ASSERT_EQ(ext.rc, 0);
    EXPECT_EQ(ext.network->getDict("EXT_CAPS")->getInt("BSS_TRANS_MGMT"), 1);
    auto noTransition = run(_parseExtCapsIE, element(127, {0x04, 0x00, 0x00, 0x00}));
    EXPECT_EQ(noTransition.rc, 0);
    EXPECT_FALSE(noTransition.network->contains("EXT_CAPS"));

    // The body is OUI 50-6F-9A, type 0x10 and one configuration byte, which is stored whole and
    // not split into its bits.
    auto hs20 = run(_parseHotspot20IE, element(221, {0x50, 0x6F, 0x9A, 0x10, 0x14}));
    ASSERT_EQ(hs20.rc, 0);
    EXPECT_EQ(hs20.network->getDict("HOTSPOT20_IE")->getInt("HOTSPOT20_CONFIGURATION"), 0x14);
}

// Nothing in the element says which optional parts are present, so its length has to decide: 1
// byte is the options alone, 3 adds the venue, 7 adds the HESSID and 9 has both. The options byte
// 0x12 holds network type 2 in its low four bits and the internet flag in bit 4, while bit 5,
// ASRA, is clear.
TEST(RadioElements, Interworking) {
    struct Case {
        Bytes body;
        std::optional<int64_t> venueGroup;
        std::optional<std::string> hessid;
    };
    const Case cases[] = {
        {{0x12}, std::nullopt, std::nullopt},
        {{0x12, 0x02, 0x03}, 2, std::nullopt},
        {{0x12, 0x00, 0x11, 0x22, 0x0A, 0xBC, 0xFF}, std::nullopt, "00:11:22:0a:bc:ff"},
        {{0x12, 0x02, 0x03, 0x00, 0x11, 0x22, 0x0A, 0xBC, 0xFF}, 2, "00:11:22:0a:bc:ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        auto [rc, network] = run(_parseInterworkingIE, cat({kSSIDElement, element(107, c.body)}));
        ASSERT_EQ(rc, 0);
        auto ie = network->getDict("11U_INTERWORKING_IE");
        ASSERT_TRUE(ie);
        EXPECT_EQ(ie->getInt("INTERWORKING_ACCESS_NETWORK_TYPE"), 2);
        EXPECT_EQ(ie->getBool("INTERWORKING_ACCESS_INTERNET"), true);
        EXPECT_EQ(ie->getBool("INTERWORKING_ACCESS_ASRA"), false);
        // An empty expectation demands that the key is absent, so the same comparison covers rows
        // with and without the venue. The HESSID below works likewise; its text is lower-case hex
        // with two digits per byte, so 0x0A must appear as "0a".
        EXPECT_EQ(ie->getInt("INTERWORKING_ACCESS_VENTURE_GRP"), c.venueGroup);
        EXPECT_EQ(ie->getString("INTERWORKING_ACCESS_HESSID"), c.hessid);
    }
}

TEST(BoundedWalks, RejectOverlongBlocksAndElements) {
    // The zero bytes read as empty elements with id 0, which is none of the ids these four parsers
    // look for. The refusal therefore does not come from the contents of their own elements.
    const Bytes big(1025, 0);
    for (Parser p : {_parseExtCapsIE, _parseQBSSLoadIE, _parseMobilityDomainIE, _parseFastEnterpriseIE})
        EXPECT_EQ(run(p, big).rc, kCorvex80211ErrParameter);
    // An element running past the block is an error for bounded walks
    // (also when it overruns by only its header bytes).
    for (uint8_t claimed : {10, 4}) {
        SCOPED_TRACE(claimed);
        // The second element starts at offset 4 of 9, with two header bytes and three of body. A
        // claim of 10 is plainly too long. A claim of 4 is the finer case: it is below the 5 bytes
        // left from the element's start, and only counting the header, 4 + 2 = 6, shows that it
        // does not fit.
        const Bytes cut{0x00, 0x02, 'a', 'b', 0x0B, claimed, 1, 0, 0};
        EXPECT_EQ(run(_parseQBSSLoadIE, cut).rc, kCorvex80211ErrParameter);
        // The broken element has id 11, which is not the one this parser wants. It still fails, so
        // the walk checks each length it passes and not just that of its own element. The HT
        // operation parser, by contrast, returns 0 for an element cut by the block.
        EXPECT_EQ(run(_parseExtCapsIE, cut).rc, kCorvex80211ErrParameter);
    }
}

// --- Vendor elements ---------------------------------------------------------------

TEST(VendorElements, MakersElement) {
    // After the OUI come version 1, product id 5 and two flag bytes. 0x01 and 0x81 have three bits
    // set between them, matching the three true flags checked below.
    auto [rc, network] = run(_parseCorvexIE, cat({kSSIDElement, element(221, {0x02, 0x5C, 0x11, 0x01, 0x05, 0x01,
                                                                              0x81})}));
    ASSERT_EQ(rc, 0);
    auto ie = network->getDict("CORVEX_IE");
    ASSERT_TRUE(ie);
    EXPECT_EQ(ie->getInt("CORVEX_IE_VERSION"), 1);
    EXPECT_EQ(ie->getInt("CORVEX_IE_PRODUCT_ID"), 5);
    EXPECT_EQ(ie->getBool("CORVEX_IE_WOW_SUPPORTED"), true);
    EXPECT_EQ(ie->getBool("CORVEX_IE_INT_MIT"), true);
    EXPECT_EQ(ie->getBool("CORVEX_IE_WSC_SOLICITABLE"), true);
    EXPECT_FALSE(ie->contains("CORVEX_IE_GUEST_NETWORK")); // clear bits store nothing

    auto v2 = run(_parseCorvexIE, element(221, {0x02, 0x5C, 0x11, 0x02, 0x05, 0xFF, 0xFF}));
    ASSERT_EQ(v2.rc, 0);
    // Version 2 gives a dictionary with a single key although every flag bit is set, so product id
    // and flags are read only for a version the parser knows.
    EXPECT_EQ(v2.network->getDict("CORVEX_IE")->size(), 1u);
    uint8_t none = 0;
    // A zero length is a parameter error here, whereas _parseWPAIE answers the same input with
    // Unsupported.
    EXPECT_EQ(_parseCorvexIE(&none, 0, prim::Dictionary::make().get()), kCorvex80211ErrParameter);
}

TEST(VendorElements, DeviceElement) {
    const Bytes head{0x02, 0x5C, 0x13, 0x00};
    struct Case {
        const char* name;
        Bytes entries;
        int32_t rc;
        // The number of keys in the whole dictionary, so a key added or lost anywhere in the
        // parser shows up here even if no assertion names it.
        size_t keys; // when stored
    };
    // Entries are type, length and value. With no entry, or one stray byte, the dictionary is
    // still stored but empty. An unknown type is stepped over by its length, so {9, 1, 0} does not
    // hide the entry of type 4 behind it. A wrong size for a known type, or a length past the
    // element, as with 9 claimed and 1 present, fails the parse and stores nothing.
    const Case cases[] = {
        {"length 4", {}, 0, 0},
        {"length 5", {0x01}, 0, 0},
        {"name and features", cat({{1, 4, 'D', 'e', 'n', '1'}, {0, 3, 0x82, 0x11, 0x40}}), 0, 7},
        {"bluetooth address of 5", {6, 5, 1, 2, 3, 4, 5}, kCorvex80211ErrUnknown, 0},
        {"entry longer than the element", {1, 9, 'a'}, kCorvex80211ErrUnknown, 0},
        {"name that is no UTF-8", {2, 2, 0xC3, 0x28}, 0, 1},
        {"unknown type skipped", {9, 1, 0, 4, 3, 1, 2, 3}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(_parseCorvexDeviceIE, element(221, cat({head, c.entries})));
        EXPECT_EQ(rc, c.rc);
        auto ie = network->getDict("CORVEX_DEVICE_IE");
        if (c.rc != 0) {
            EXPECT_FALSE(ie);
            continue;
        }
        ASSERT_TRUE(ie);
        EXPECT_EQ(ie->size(), c.keys);
    }
    auto [rc, network] = run(_parseCorvexDeviceIE, element(221, cat({head, {1, 4, 'D', 'e', 'n', '1'},
                                                                          {0, 3, 0x82, 0x11, 0x40}})));
    auto ie = network->getDict("CORVEX_DEVICE_IE");
    // The table above checks only how many keys there are; this second run of the same bytes
    // checks their values. The three feature bytes 0x82, 0x11 and 0x40 have five bits set, one for
    // each flag below.
    EXPECT_EQ(ie->getString("CORVEX_DEVICE_IE_FRIENDLY_NAME"), "Den1");
    EXPECT_EQ(ie->getBool("CORVEX_DEVICE_IE_FEATURE_SUPPORTS_BEAMCAST"), true);
    EXPECT_EQ(ie->getBool("CORVEX_DEVICE_IE_FEATURE_SUPPORTS_WPS"), true);
    EXPECT_EQ(ie->getBool("CORVEX_DEVICE_IE_FEATURE_PROVIDES_INTERNET_ACCESS"), true);
    EXPECT_EQ(ie->getBool("CORVEX_DEVICE_IE_FEATURE_SUPPORTS_5GHZ_WIFI_NETWORKS"), true);
    EXPECT_EQ(ie->getBool("CORVEX_DEVICE_IE_FEATURE_SUPPORTS_DWELLNET"), true);
}

TEST(VendorElements, PlatformAndSwapElements) {
    // Both kinds share the OUI and differ in the fourth byte, 6 or 9. Each parser has to compare
    // all four bytes, or it would take the other's elements.
    const Bytes os{0x02, 0x5C, 0x12, 0x06};
    const Bytes swap{0x02, 0x5C, 0x12, 0x09};
    // Each sub-entry is type, version, length and value. The second element carries the address
    // twice, once as version 1 and once as version 2 with other bytes, so that it is visible which
    // of them was kept.
    const Bytes block = cat({kSSIDElement, element(221, cat({os, {1, 1, 1, 0x01}})),
                             element(221, cat({os, {2, 1, 6, 1, 2, 3, 4, 5, 6, 2, 2, 6, 9, 9, 9, 9, 9, 9}})),
                             element(221, cat({swap, {0, 1, 3, 'A', '1', 'x'}})),
                             element(221, cat({swap, {0, 1, 3, 'B', '2', 'y', 1, 1, 1, 0x01}}))});
    auto network = prim::Dictionary::make();
    ASSERT_EQ(_parseTesselIE(block.data(), block.size(), network.get()), 0);
    ASSERT_EQ(_parseSwapIE(block.data(), block.size(), network.get()), 0);
    auto ie = network->getDict("TESSEL_IE");
    ASSERT_TRUE(ie);
    // Both elements add to one dictionary; version-2 entries are ignored.
    EXPECT_EQ(ie->getBool("TESSEL_IE_FEATURE_WOW_DISALLOWED"), true);
    // Had the version-2 entry been taken, these bytes would all be 9.
    EXPECT_EQ(ie->getData("TESSEL_IE_BTMAC")->vector(), (Bytes{1, 2, 3, 4, 5, 6}));
    auto sw = network->getDict("CORVEX_SWAP_IE");
    ASSERT_TRUE(sw);
    // Both swap elements carry a model at version 1, so the order of elements in the block decides
    // the result.
    EXPECT_EQ(sw->getString("SWAP_IE_MODEL_IDENTIFIER"), "B2y"); // the last element wins
    EXPECT_EQ(sw->getBool("SWAP_IE_FEATURE_INTERNET_CONNECTION_SHARING_ENABLED"), true);

    auto shortMac = run(_parseTesselIE, element(221, cat({os, {2, 1, 5, 1, 2, 3, 4, 5}})));
    EXPECT_EQ(shortMac.rc, kCorvex80211ErrUnknown);
    // An address of five bytes fails the parse before anything is published, so the key itself is
    // missing and not merely the address inside it.
    EXPECT_FALSE(shortMac.network->contains("TESSEL_IE"));
    auto overlong = run(_parseSwapIE, element(221, cat({swap, {0, 1, 9, 'A'}})));
    EXPECT_EQ(overlong.rc, kCorvex80211ErrUnknown);
    // A matching element too short for sub-entries still stores the key.
    auto empty = run(_parseTesselIE, element(221, cat({os, {0, 0}})));
    // Two bytes are fewer than the three-byte header of a sub-entry, so there is nothing to read
    // and also nothing wrong.
    EXPECT_EQ(empty.rc, 0);
    ASSERT_TRUE(empty.network->getDict("TESSEL_IE"));
    EXPECT_TRUE(empty.network->getDict("TESSEL_IE")->empty());
}

TEST(VendorElements, SESAndFastTransition) {
    auto ses = run(_parseSESIE, element(221, {0x00, 0x90, 0x4C, 0x01, 0x01, 0, 0, 16, 0x03}));
    ASSERT_EQ(ses.rc, 0);
    // The version stands at offset 7 of the body and the flags at offset 8; 0x03 turns on both
    // flags checked below. The shorter element that follows ends at offset 6 and so has neither.
    EXPECT_EQ(ses.network->getDict("SES_IE")->getInt("IE_KEY_SES_VERSION"), 16);
    EXPECT_EQ(ses.network->getDict("SES_IE")->getBool("IE_KEY_SES_RWO"), true);
    EXPECT_EQ(ses.network->getDict("SES_IE")->getBool("IE_KEY_SES_WDS_RWO"), true);
    // Version byte beyond the element (L of 7): not taken.
    auto shortSes = run(_parseSESIE, element(221, {0x00, 0x90, 0x4C, 0x01, 0x01, 0, 0}));
    EXPECT_EQ(shortSes.rc, 0);
    EXPECT_FALSE(shortSes.network->contains("SES_IE"));

    auto ft = run(_parseFastEnterpriseIE, element(221, {0x00, 0x40, 0x96, 0x0B, 0x40}));
    ASSERT_EQ(ft.rc, 0);
    // The state byte follows the OUI and type 0x0B. 0x40 turns on FT_STATE alone, so the two flags
    // must come from different bits.
    EXPECT_EQ(ft.network->getDict("FAST_ENTERPRISE_NETWORK")->getBool("FT_STATE"), true);
    EXPECT_EQ(ft.network->getDict("FAST_ENTERPRISE_NETWORK")->getBool("FASTLANE_STATE"), false);
    // The first 00:40:96 element ends the walk even with another type.
    auto other = run(_parseFastEnterpriseIE,
                     cat({element(221, {0x00, 0x40, 0x96, 0x03, 0x00}), element(221, {0x00, 0x40, 0x96, 0x0B, 0x60})}));
    EXPECT_EQ(other.rc, 0);
    // The second element is complete and of the right type, so a walk that went on would have
    // stored the key. A device that sends several elements with this OUI is judged by the first.
    EXPECT_FALSE(other.network->contains("FAST_ENTERPRISE_NETWORK"));
    // Type 11 without its state byte stores nothing.
    auto noState = run(_parseFastEnterpriseIE, element(221, {0x00, 0x40, 0x96, 0x0B}));
    EXPECT_EQ(noState.rc, 0);
    EXPECT_FALSE(noState.network->contains("FAST_ENTERPRISE_NETWORK"));
}

// --- WPS -----------------------------------------------------------------------------

namespace {

// A short name for the shared helper, which takes the attribute id and its value. On the wire WPS
// attributes have a two-byte id and a two-byte length, both high byte first, unlike the
// low-byte-first fields of ordinary elements.
constexpr auto attr = corvex_test::wpsAttribute;

// Version 1.0, which has to be the first attribute: the rows in MalformedAttributes with version
// 0x20, or with the State ahead of it, store nothing.
const Bytes kVersion = attr(0x104A, {0x10});
// Sixteen bytes, the size the UUID attribute has to have; 15 is refused below.
const Bytes kUUID(16, 0xAB);

// Builds the attributes of a probe response in the order the parser expects for layout A. The
// order is part of the input, so new attributes can't go just anywhere. Passing false leaves out
// Selected Registrar and Device Password ID, which turns the result into a malformed response. The
// three texts can be replaced to test how they are decoded.
Bytes probeResponseA(bool withSelectedRegistrar, const Bytes& manufacturer = text("Corvex"),
                     const Bytes& modelName = text("Reef"), const Bytes& deviceName = text("Reef AP")) {
    // The values are chosen to be recognisable later. The primary device type is category 6, a
    // four-byte OUI and subcategory 1, high byte first, and the config methods 01 88 come out as
    // 0x0188.
    Bytes a = cat({kVersion, attr(0x103B, {0x03}), attr(0x1047, kUUID), attr(0x1044, {0x02}),
                   attr(0x1021, manufacturer), attr(0x1023, modelName), attr(0x1024, text("R1")),
                   attr(0x1042, text("0001")), attr(0x1054, {0x00, 0x06, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01}),
                   attr(0x1011, deviceName), attr(0x1008, {0x01, 0x88})});
    if (withSelectedRegistrar) a = cat({a, attr(0x1041, {0x01}), attr(0x1012, {0x00, 0x04})});
    return a;
}

} // namespace

TEST(WPSElement, Layouts) {
    // Beacon with only Version and State.
    auto beacon = run(_parseWPSIE, cat({kSSIDElement, wpsElement(cat({kVersion, attr(0x1044, {0x02})}))}));
    ASSERT_EQ(beacon.rc, 0);
    // With no Response Type attribute the message counts as a beacon and goes under WPS_BEACON_IE;
    // a probe response gets a key of its own.
    ASSERT_TRUE(beacon.network->getDict("WPS_BEACON_IE"));
    EXPECT_EQ(beacon.network->getDict("WPS_BEACON_IE")->getInt("IE_KEY_WPS_SC_STATE"), 2);

    // A full beacon with its optional attributes.
    auto full = run(_parseWPSIE, wpsElement(cat({kVersion, attr(0x1044, {0x02}), attr(0x1057, {0x01}),
                                                 attr(0x1041, {0x01}), attr(0x1012, {0x00, 0x04}),
                                                 attr(0x1053, {0x42, 0x88}), attr(0x1047, kUUID),
                                                 attr(0x103C, {0x03})})));
    ASSERT_EQ(full.rc, 0);
    auto b = full.network->getDict("WPS_BEACON_IE");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getBool("IE_KEY_WPS_AP_SETUP_LOCKED"), true);
    EXPECT_EQ(b->getBool("IE_KEY_WPS_SEL_REG"), true);
    EXPECT_EQ(b->getInt("IE_KEY_WPS_DEV_PW_ID"), 4);
    // High byte first: 42 88 is 0x4288. Read in the order of ordinary 802.11 fields it would be
    // 0x8842.
    EXPECT_EQ(b->getInt("IE_KEY_WPS_REG_CFG_METHODS"), 0x4288);
    EXPECT_EQ(b->getData("IE_KEY_WPS_UUID_E")->vector(), kUUID);
    EXPECT_EQ(b->getInt("IE_KEY_WPS_RF_BANDS"), 3);

    // Probe response, layout A, split over two vendor elements.
    const Bytes a = probeResponseA(true);
    // WPS data may be spread over several vendor elements whose bodies, without OUI and type, form
    // one stream. The rates element between the halves checks that the parser collects the pieces
    // across a foreign element and joins them in order before it reads attributes.
    const size_t half = a.size() / 2;
    auto probe = run(_parseWPSIE, cat({wpsElement(Bytes(a.begin(), a.begin() + half)), kRatesElement,
                                       wpsElement(Bytes(a.begin() + half, a.end()))}));
    ASSERT_EQ(probe.rc, 0);
    auto p = probe.network->getDict("WPS_PROB_RESP_IE");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getInt("IE_KEY_WPS_RESP_TYPE"), 3);
    EXPECT_EQ(p->getString("IE_KEY_WPS_MANUFACTURER"), "Corvex");
    EXPECT_EQ(p->getString("IE_KEY_WPS_DEV_NAME"), "Reef AP");
    EXPECT_EQ(p->getInt("IE_KEY_WPS_CFG_METHODS"), 0x0188);
    EXPECT_EQ(p->getDict("IE_KEY_WPS_PRIMARY_DEV_TYPE")->getInt("WPS_DEV_TYPE_CAT"), 6);
    EXPECT_EQ(p->getDict("IE_KEY_WPS_PRIMARY_DEV_TYPE")->getInt("WPS_DEV_TYPE_SUB_CAT"), 1);
    EXPECT_EQ(p->getBool("IE_KEY_WPS_SEL_REG"), true);
    EXPECT_EQ(p->getInt("IE_KEY_WPS_DEV_PW_ID"), 4);

    // Beacon head continued as a probe response (layout C).
    auto c = run(_parseWPSIE, wpsElement(cat({kVersion, attr(0x1044, {0x01}), attr(0x103B, {0x03}),
                                              attr(0x1047, kUUID), attr(0x1021, text("M")), attr(0x1023, text("N")),
                                              attr(0x1024, text("1")), attr(0x1042, text("2")),
                                              attr(0x1054, Bytes(8, 1)), attr(0x1011, text("D")),
                                              attr(0x1008, {0, 8}), attr(0x103C, {1})})));
    ASSERT_EQ(c.rc, 0);
    ASSERT_TRUE(c.network->getDict("WPS_PROB_RESP_IE"));
    // The State came before the Response Type here, as in a beacon, but has to end up with the
    // probe response. This layout also goes from Config Methods straight to RF Bands with no
    // Selected Registrar, which layout A does not permit.
    EXPECT_EQ(c.network->getDict("WPS_PROB_RESP_IE")->getInt("IE_KEY_WPS_SC_STATE"), 1);
    EXPECT_EQ(c.network->getDict("WPS_PROB_RESP_IE")->getInt("IE_KEY_WPS_RF_BANDS"), 1);
}

TEST(WPSElement, MalformedAttributes) {
    struct Case {
        const char* name;
        Bytes attributes;
        int32_t rc;
        bool beacon = false; // a beacon with what came before the fault
    };
    // Three outcomes are possible. A missing or wrongly sized attribute inside a recognised layout
    // gives ErrParameter. Data that matches no layout, such as version 0x20 or a manufacturer
    // right after the version, returns 0 and stores nothing. An attribute that claims 64 bytes
    // with 1 present ends the reading quietly, and the version and state before it are kept as a
    // beacon.
    const Case cases[] = {
        {"no Selected Registrar after Config Methods", probeResponseA(false), kCorvex80211ErrParameter},
        {"manufacturer over 64 bytes",
         cat({kVersion, attr(0x103B, {3}), attr(0x1047, kUUID), attr(0x1044, {2}), attr(0x1021, Bytes(65, 'x'))}),
         kCorvex80211ErrParameter},
        {"short UUID", cat({kVersion, attr(0x103B, {3}), attr(0x1047, Bytes(15, 0))}), kCorvex80211ErrParameter},
        {"state of zero length", cat({kVersion, attr(0x1044, {}), attr(0x1041, {1})}), kCorvex80211ErrParameter},
        {"attribute longer than the buffer", cat({kVersion, attr(0x1044, {2}), {0x10, 0x41, 0x00, 0x40, 0x01}}), 0,
         true},
        {"version 2.0 byte", cat({attr(0x104A, {0x20}), attr(0x1044, {2})}), 0},
        {"no version first", cat({attr(0x1044, {2}), kVersion}), 0},
        {"other layout", cat({kVersion, attr(0x1021, text("x"))}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(_parseWPSIE, wpsElement(c.attributes));
        EXPECT_EQ(rc, c.rc);
        // No row may produce a probe response, not even those that got as far as the UUID or the
        // config methods before the fault.
        EXPECT_FALSE(network->contains("WPS_PROB_RESP_IE"));
        EXPECT_EQ(network->contains("WPS_BEACON_IE"), c.beacon);
    }
}

// Text an access point sends that is no valid UTF-8 is kept, each
// ill-formed sequence (its maximal subpart) shown as U+FFFD, and the parse
// goes on; valid UTF-8 is kept as it is.
TEST(ElementText, InvalidUTF8IsReplacedNotRefused) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    const Bytes deviceHead{0x02, 0x5C, 0x13, 0x00};
    const Bytes swapHead{0x02, 0x5C, 0x12, 0x09};
    struct Case {
        const char* name;
        Parser parse;
        Bytes block;
        const char* key;
        const char* field;
        std::string text;
    };
    // How many U+FFFD appear depends on where a sequence stops being valid. C3 expects a
    // continuation, so in C3 28 only C3 is replaced and "(" survives. ED may not be followed by
    // A0, so ED, A0 and 80 each fail alone and give three. F0 9F 98 is a proper start that merely
    // ends too soon, so the three bytes give one. E0 80 gives two, since 80 is not allowed after
    // E0.
    const Case cases[] = {
        {"country C3 28", _parse80211dIE, {0x07, 0x06, 0xC3, 0x28, 0x20, 0x01, 0x0B, 0x14}, "80211D_IE",
         "IE_KEY_80211D_COUNTRY_CODE", R + "("},
        {"country of two continuation bytes", _parse80211dIE, {0x07, 0x06, 0x80, 0xBF, 0x20, 0x01, 0x0B, 0x14},
         "80211D_IE", "IE_KEY_80211D_COUNTRY_CODE", R + R},
        {"WPS device name FF FE", _parseWPSIE, wpsElement(probeResponseA(true, text("Corvex"), text("Reef"), {0xFF, 0xFE})),
         "WPS_PROB_RESP_IE", "IE_KEY_WPS_DEV_NAME", R + R},
        {"WPS manufacturer with a surrogate", _parseWPSIE,
         wpsElement(probeResponseA(true, {'A', 0xED, 0xA0, 0x80, 'B'})), "WPS_PROB_RESP_IE",
         "IE_KEY_WPS_MANUFACTURER", "A" + R + R + R + "B"},
        {"WPS model name ending in a cut sequence", _parseWPSIE,
         wpsElement(probeResponseA(true, text("Corvex"), {'o', 'k', 0xF0, 0x9F, 0x98})), "WPS_PROB_RESP_IE",
         "IE_KEY_WPS_MODEL_NAME", "ok" + R},
        {"WPS device name in UTF-8", _parseWPSIE,
         wpsElement(probeResponseA(true, text("Corvex"), text("Reef"), text("Caf\xC3\xA9"))), "WPS_PROB_RESP_IE",
         "IE_KEY_WPS_DEV_NAME", "Caf\xC3\xA9"},
        {"maker's friendly name C3 28", _parseCorvexDeviceIE, element(221, cat({deviceHead, {1, 2, 0xC3, 0x28}})),
         "CORVEX_DEVICE_IE", "CORVEX_DEVICE_IE_FRIENDLY_NAME", R + "("},
        {"SWAP model with an overlong lead", _parseSwapIE, element(221, cat({swapHead, {0, 1, 3, 0xE0, 0x80, 'A'}})),
         "CORVEX_SWAP_IE", "SWAP_IE_MODEL_IDENTIFIER", R + R + "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, network] = run(c.parse, c.block);
        ASSERT_EQ(rc, 0);
        auto d = network->getDict(c.key);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->getString(c.field), c.text);
    }
    // The parse went on past the bad name: the attributes after it are there.
    auto [rc, network] =
        run(_parseWPSIE, wpsElement(probeResponseA(true, text("Corvex"), text("Reef"), {0xFF, 0xFE})));
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(network->getDict("WPS_PROB_RESP_IE"));
    // Config Methods comes directly after the device name in probeResponseA, and Selected
    // Registrar after that, so both would be missing if the bad name had ended the parse.
    EXPECT_EQ(network->getDict("WPS_PROB_RESP_IE")->getInt("IE_KEY_WPS_CFG_METHODS"), 0x0188);
    EXPECT_EQ(network->getDict("WPS_PROB_RESP_IE")->getBool("IE_KEY_WPS_SEL_REG"), true);
}

// --- Directed-scan security words -----------------------------------------------------

TEST(AuthFields, FromNetworkKeys) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> network;
        uint16_t authentication;
        int32_t cipher;
    };
    // The dictionary contains nothing but the selector list, so the expected cipher value follows
    // from the selectors and not from any stored cipher suite.
    auto rsn = [](std::initializer_list<prim::ValueArg> sels) {
        return prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array(sels)}});
    };
    auto wpa = [](std::initializer_list<prim::ValueArg> sels) {
        return prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array(sels)}});
    };
    // RSN is looked at before WPA. RSN {2} alone gives 8 and 6, but {2, 4} gives 16, so 4 prevails
    // there. An AUTH_SEL_OVERRIDE takes the place of the listed selectors: 3 turns RSN {2} into
    // 128 and 0, yet has no counterpart for WPA. A selector or override with no mapping gives
    // 0xFFFF and -1, while WEP stored as 0 counts as open.
    const Case cases[] = {
        {"open", prim::dict(), 0, 0},
        {"WEP without flags", prim::dict({{"WEP", true}}), 0, 1},
        {"WEP as number, 104-bit", prim::dict({{"WEP", 1}, {"WEP_AUTH_Flags", 2}}), 0, 2},
        {"WEP 40-bit", prim::dict({{"WEP", true}, {"WEP_AUTH_Flags", 1}}), 0, 1},
        {"WEP false", prim::dict({{"WEP", 0}}), 0, 0},
        {"RSN 2 and 4", prim::dict({{"RSN_IE", rsn({2, 4})}}), 16, 6},
        {"RSN 802.1X", prim::dict({{"RSN_IE", rsn({1})}}), 4, 0},
        {"RSN 6", prim::dict({{"RSN_IE", rsn({6})}}), 1024, 6},
        {"RSN SAE (8) only", prim::dict({{"RSN_IE", rsn({8})}}), 0xFFFF, -1},
        {"RSN no selectors", prim::dict({{"RSN_IE", rsn({})}}), 0xFFFF, -1},
        {"RSN override 7", prim::dict({{"RSN_IE", rsn({2})}, {"AUTH_SEL_OVERRIDE", 7}}), 0xFFFF, -1},
        {"RSN override 3", prim::dict({{"RSN_IE", rsn({2})}, {"AUTH_SEL_OVERRIDE", 3}}), 128, 0},
        {"RSN wins over WPA", prim::dict({{"RSN_IE", rsn({2})}, {"WPA_IE", wpa({1})}}), 8, 6},
        {"WPA PSK", prim::dict({{"WPA_IE", wpa({1, 2})}}), 2, 6},
        {"WPA 802.1X", prim::dict({{"WPA_IE", wpa({1})}}), 1, 0},
        {"WPA override 3", prim::dict({{"WPA_IE", wpa({2})}, {"AUTH_SEL_OVERRIDE", 3}}), 0xFFFF, -1},
        {"WPA selector 5", prim::dict({{"WPA_IE", wpa({5})}}), 0xFFFF, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that occur in no row. An output the function forgot to write would
        // otherwise pass unnoticed in rows that expect 0.
        uint16_t authentication = 0x1234;
        int32_t cipher = 99;
        // The call succeeds even for combinations it cannot map. Callers have to look for 0xFFFF
        // and -1 in the outputs, because the return code does not tell them.
        ASSERT_EQ(_authFieldsFromNetwork(c.network.get(), &authentication, &cipher), 0);
        EXPECT_EQ(authentication, c.authentication);
        EXPECT_EQ(cipher, c.cipher);
    }
    // Left without values because only the return code is examined below.
    uint16_t a;
    int32_t ci;
    EXPECT_EQ(_authFieldsFromNetwork(nullptr, &a, &ci), kCorvex80211ErrParameter);
}

TEST(NullArguments, EveryParserRefusesThem) {
    // The WPA, RSN and WAPI parsers are not in this list. _parseWPAIE at least answers a null
    // block with Unsupported, so adding it here would fail.
    const Parser parsers[] = {_parseCorvexIE,    _parseCorvexDeviceIE, _parseTesselIE,         _parseSwapIE,
                              _parseSESIE,       _parseFastEnterpriseIE, _parse80211dIE,       _parseWPSIE,
                              _parseHTCapsIE,    _parseHTOpIE,         _parseVHTCapsIE,        _parseVHTOpIE,
                              _parseVHTCapsInfo, _parseVHTOperation,   _parseInterworkingIE,   _parseHotspot20IE,
                              _parseExtCapsIE,   _parseQBSSLoadIE,     _parseMobilityDomainIE};
    const Bytes block = kSSIDElement;
    for (Parser p : parsers) {
        // The length is 4, not 0, so that the null pointer alone has to cause the refusal. The
        // line below does the reverse, with a well-formed block and no dictionary.
        EXPECT_EQ(p(nullptr, 4, prim::Dictionary::make().get()), kCorvex80211ErrParameter);
        EXPECT_EQ(p(block.data(), block.size(), nullptr), kCorvex80211ErrParameter);
    }
}
