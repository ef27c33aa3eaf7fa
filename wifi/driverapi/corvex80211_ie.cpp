// Information-element parsers. Every read of an element byte is preceded by
// a check that the element lies inside the block and is long enough: the
// bytes come from any access point in radio range.

#include "wifi/driverapi/corvex80211_ie.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

using tessel::prim::Array;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
namespace prim = tessel::prim;
using namespace tessel::prim::literals;

namespace {

// Element identifier shared by all vendor-specific elements. The three OUI bytes, and often a type
// byte after them, tell one vendor element from another, so the vendor matchers here test those as
// well.
constexpr uint8_t kVendorElement = 221;
// Longest block, in bytes, that boundedWalk and _parseMobilityDomainIE accept. A block of 1024
// bytes is still parsed; one of 1025 is a parameter error before any element is read.
constexpr size_t kBoundedBlockLimit = 1024;

// Multi-byte fields inside elements are little-endian: bytes 34 12 give 0x1234. The caller must
// already know that both bytes lie inside the element.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before its shift. Left as a promoted int, a top byte of 0x80 or
// more shifted by 24 would reach the sign bit.
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// WPS attribute headers and numbers are big-endian, unlike the element fields around them, so the
// WPS code uses this reader and the rest uses le16. Bytes 10 4A give 0x104A.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Element octets, bitmaps and counts are unsigned: an octet of 200 stays 200.
inline Ref<prim::Number> uint8Number(uint8_t v) { return prim::num(v); }
inline Ref<prim::Number> uint16Number(uint16_t v) { return prim::num(v); }
inline Ref<prim::Number> uint32Number(uint32_t v) { return prim::num(v); }

inline bool bit(uint8_t byte, int n) { return (byte >> n) & 1; }

// Bytes an element takes up in the block: its body length plus the identifier and length bytes, so
// 2 to 257. It reads e[1], so at least two bytes must remain at e.
inline size_t elementSize(const uint8_t* e) { return static_cast<size_t>(e[1]) + 2; }

// The length test comes before the OUI bytes are read, and && stops at the first failure. An
// element with a body of one or two bytes is therefore refused without touching e[3] or e[4].
bool isVendor(const uint8_t* e, uint8_t o0, uint8_t o1, uint8_t o2) {
    return e[0] == kVendorElement && e[1] >= 3 && e[2] == o0 && e[3] == o1 && e[4] == o2;
}

// The type byte follows the OUI, so it exists once the body has four bytes. A matcher that needs
// bytes beyond e[5] must ask for a larger e[1] itself.
bool isVendorType(const uint8_t* e, uint8_t o0, uint8_t o1, uint8_t o2, uint8_t type) {
    return isVendor(e, o0, o1, o2) && e[1] >= 4 && e[5] == type;
}

// The walks. `match` sees only elements that lie wholly inside the block, so
// it may read any byte up to the element's own length.
template <class Match>
const uint8_t* strictWalk(const uint8_t* block, size_t length, Match match) {
    // The first element is held to the block like the others: one that
    // claims more bytes than the block has is taken as absent.
    if (length < 2 || elementSize(block) > length) return nullptr;
    const uint8_t* e = block;
    // The remaining byte count is kept signed, so that the subtractions in the walks can be
    // compared with small limits without wrapping round to a huge value.
    long r = static_cast<long>(length);
    for (;;) {
        if (match(e)) return e;
        r -= static_cast<long>(elementSize(e));
        // Fewer than two bytes cannot hold an identifier and a length, so the walk ends here
        // before elementSize reads e[1] of the next element.
        if (r < 2) return nullptr;
        e += elementSize(e);
        // The next element is measured before the loop hands it to match. With 10 bytes and a
        // first element of 5, a second one claiming a 4-byte body needs 6 of the 5 left, so the
        // walk ends and the element counts as absent.
        if (static_cast<long>(elementSize(e)) > r) return nullptr;
    }
}

// Treats an element that overruns the block as absent, never as an error. It differs from
// strictWalk at the tail: a last element of exactly two bytes, with an empty body, is not offered
// to match. An empty block gives nullptr without a read.
template <class Match>
const uint8_t* lenientWalk(const uint8_t* block, size_t length, Match match) {
    const uint8_t* e = block;
    long r = static_cast<long>(length);
    while (r > 2) {
        // The fit test must stand before match, because match reads body bytes. An element that
        // does not fit is not matched; subtracting its size then makes r negative, which ends the
        // loop.
        if (e[1] <= r - 2 && match(e)) return e;
        r -= static_cast<long>(elementSize(e));
        e += elementSize(e);
    }
    return nullptr;
}

// Bounded: an element that does not fit the block is an error, not absent.
template <class Match>
int32_t boundedWalk(const uint8_t* block, size_t length, Match match, const uint8_t** found) {
    *found = nullptr;
    // An oversized block is refused before the first read, with *found already cleared, so callers
    // can test the return code and the pointer in either order.
    if (length > kBoundedBlockLimit) return kCorvex80211ErrParameter;
    const uint8_t* e = block;
    long r = static_cast<long>(length);
    while (r > 2) {
        // Its length must leave room for its own two header bytes too, or
        // the body would be read past the block.
        if (static_cast<long>(elementSize(e)) > r) return kCorvex80211ErrParameter;
        // The walk stops at the first match, so a malformed element behind it goes unnoticed. Only
        // a misfit in front of the match, or in a block without one, gives the error.
        if (match(e)) {
            *found = e;
            return 0;
        }
        r -= static_cast<long>(elementSize(e));
        e += elementSize(e);
    }
    // Success with *found still null means that the block is well formed but has no such element.
    // Callers return that 0 unchanged and leave the network dictionary as it was.
    return 0;
}

// Same rules as strictWalk, with the fit test at the head of the loop, so the first element needs
// no check of its own. An overrunning element ends the search with nullptr.
template <class Match>
const uint8_t* vendorWalk(const uint8_t* block, size_t length, Match match) {
    const uint8_t* e = block;
    long r = static_cast<long>(length);
    while (r >= 2) {
        if (static_cast<long>(elementSize(e)) > r) return nullptr;
        if (match(e)) return e;
        r -= static_cast<long>(elementSize(e));
        e += elementSize(e);
    }
    return nullptr;
}

// Every element that fits, in block order.
template <class Visit>
int32_t eachElement(const uint8_t* block, size_t length, Visit visit) {
    const uint8_t* e = block;
    long r = static_cast<long>(length);
    // A truncated tail ends the visit quietly with 0, and the elements seen before it still count.
    // Both conditions are needed in this order, since elementSize reads the length byte.
    while (r >= 2 && static_cast<long>(elementSize(e)) <= r) {
        // A nonzero code from the visitor stops the walk at once and becomes the result, which
        // lets a malformed sub-entry make the whole parser fail.
        if (int32_t rc = visit(e); rc != 0) return rc;
        r -= static_cast<long>(elementSize(e));
        e += elementSize(e);
    }
    return 0;
}

// The suite types of one list of a security element, kept on the stack:
// a list of 4-byte suites fits an element of at most 255 bytes 63 times.
struct SuiteTypes {
    uint8_t types[64];
    // A new list already holds one entry, the default given to the constructor. A parser that
    // finds a real list must call clear() first, or the default would stay in front of the parsed
    // types.
    size_t count = 1;
    explicit SuiteTypes(uint8_t only) : types{only} {}
    void clear() { count = 0; }
    void push_back(uint8_t t) {
        // A type beyond the 64th is dropped instead of being written past the array.
        if (count < sizeof types) types[count++] = t;
    }
};

// Widens each suite type from a byte to a signed 32-bit number, the form _authFieldsFromNetwork
// later reads back through largestSelector. A list that was present but had a count of zero
// becomes an empty array, not the default.
Ref<Array> int32Array(const SuiteTypes& suites) {
    auto a = Array::make(suites.count);
    for (size_t i = 0; i < suites.count; ++i) a->append(prim::num(static_cast<int32_t>(suites.types[i])));
    return a;
}

} // namespace

namespace {

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when there is
// none; then `*bad` is the length of the maximal ill-formed subpart, the
// bytes one replacement character stands for.
size_t utf8Sequence(const uint8_t* s, size_t n, size_t* bad) {
    // The first byte is read unconditionally, so n must be at least 1. Both callers ensure this by
    // looping only while bytes remain.
    const uint8_t c = s[0];
    *bad = 1;
    if (c < 0x80) return 1;
    size_t extra;
    // Only the second byte has a range that depends on the lead byte; later ones must lie in 0x80
    // to 0xBF. Narrowing it here excludes overlong forms, surrogates and values above U+10FFFF
    // without decoding the character.
    uint8_t low = 0x80, high = 0xBF; // range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They reach
    // the last branch, like a stray continuation byte, and count as one bad byte.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) low = 0xA0;      // no overlong forms
        else if (c == 0xED) high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) low = 0x90;
        else if (c == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // *bad grows with each continuation byte accepted. For E2 82 41 the byte 82 passes and sets it
    // to 2, then 41 fails, so the result is 0 with a two-byte ill-formed part and 41 is examined
    // afresh as the next character.
    for (size_t k = 1; k <= extra; ++k) {
        if (k >= n) return 0;
        const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (s[k] < lo || s[k] > hi) return 0;
        *bad = k + 1;
    }
    return extra + 1;
}

} // namespace

// Accepts the bytes only if they split completely into well-formed sequences. A sequence cut off
// at the end makes the whole text invalid; an empty range is valid and is never dereferenced, so a
// null pointer with n of 0 is allowed.
bool _corvexIsValidUTF8(const uint8_t* s, size_t n) {
    size_t bad;
    for (size_t i = 0; i < n;) {
        const size_t k = utf8Sequence(s + i, n - i, &bad);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

// The strict variant: one ill-formed byte yields a null string. Callers that must always show
// something for bytes received by radio use _corvexCreateTextReplacingInvalid instead.
Ref<String> _corvexCreateUTF8String(const uint8_t* bytes, size_t length) {
    if (length && !bytes) return nullptr;
    if (!_corvexIsValidUTF8(bytes, length)) return nullptr;
    return String::make(std::string(reinterpret_cast<const char*>(bytes), length));
}

// Returns a string for every input except a null pointer with a nonzero length. The bytes 41 E2 82
// 42 become "A", one replacement character and "B", because E2 82 is a single ill-formed part.
Ref<String> _corvexCreateTextReplacingInvalid(const uint8_t* bytes, size_t length) {
    if (length && !bytes) return nullptr;
    static constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    std::string text;
    // A starting size, not a limit: each replacement takes three bytes and may stand for a single
    // input byte, so the text can outgrow it.
    text.reserve(length);
    size_t bad;
    for (size_t i = 0; i < length;) {
        const size_t k = utf8Sequence(bytes + i, length - i, &bad);
        if (k == 0) {
            text += kReplacement;
            // utf8Sequence sets bad to at least 1, so the loop moves on even over bytes that
            // decode to nothing.
            i += bad;
        } else {
            text.append(reinterpret_cast<const char*>(bytes + i), k);
            i += k;
        }
    }
    return String::make(std::move(text));
}

// --- Security elements --------------------------------------------------------

int32_t _parseWPAIE(const uint8_t* block, size_t length, Dictionary* network) {
    // A missing dictionary is a caller error, while an empty block only means there is nothing to
    // parse. The RSN and WAPI parsers draw the same line; the vendor and standard parsers below
    // treat a null block as a caller error too.
    if (!network) return kCorvex80211ErrParameter;
    if (!block || length == 0) return kCorvex80211ErrUnsupported;
    // Takes the first vendor element with OUI 00-50-F2 and type 1. The body layout from here on is
    // OUI and type at e[2] to e[5], version at e[6], group suite at e[8], then the counted unicast
    // and key management lists.
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) {
        return x[1] >= 5 && isVendorType(x, 0x00, 0x50, 0xF2, 1);
    });
    // The three security parsers report an absent element as unsupported, whereas most parsers
    // below return 0 for it. A caller must not take this code for a malformed block.
    if (!e) return kCorvex80211ErrUnsupported;
    const size_t L = e[1];
    // The matcher lets a body of five bytes through, which holds only one byte of the version. It
    // is reported as malformed here, before le16 would read past the element.
    if (L < 6) return kCorvex80211ErrParameter;

    auto wpa = Dictionary::make(4);
    const uint16_t version = le16(e + 6);
    wpa->set("IE_KEY_WPA_VERSION"_key, uint16Number(version));
    // The fields after the version are laid out as known only for version 1. Any other version is
    // recorded alone, with success, so the dictionary has no selector list and
    // _authFieldsFromNetwork finds the network unusable.
    if (version != 1) {
        network->set("WPA_IE"_key, std::move(wpa));
        return 0;
    }
    // These values stand when the element ends before the matching field. A list that is present
    // replaces its default, even if its count is zero.
    uint8_t group = 2;
    SuiteTypes unicast(2);
    SuiteTypes selectors(1);
    // Each suite is three OUI bytes and one type byte, and only the type is kept. The group suite
    // fills e[8] to e[11], so a body of 10 bytes is the least that contains it.
    if (L - 6 >= 4) group = e[11];
    if (L >= 12) {
        const size_t n = le16(e + 12);
        if (n > 8) return kCorvex80211ErrParameter;
        // L - 12 is what remains behind the count field. With L = 22 and one unicast suite, 4 of
        // 10 bytes are used and 6 are left: a second count and one selector, whose type is e[23],
        // the last byte of the element.
        if (4 * n > L - 12) return kCorvex80211ErrParameter;
        unicast.clear();
        for (size_t i = 0; i < n; ++i) unicast.push_back(e[17 + 4 * i]);
        const size_t left = L - 12 - 4 * n;
        if (left >= 2) {
            const size_t m = le16(e + 14 + 4 * n);
            if (m > 8) return kCorvex80211ErrParameter;
            if (4 * m > left - 2) return kCorvex80211ErrParameter;
            selectors.clear();
            for (size_t j = 0; j < m; ++j) selectors.push_back(e[19 + 4 * n + 4 * j]);
        }
    }
    // Entries are stored only after both lists have passed their checks, so each error return
    // above leaves the network dictionary untouched.
    wpa->set("IE_KEY_WPA_MCIPHER"_key, prim::num(static_cast<int32_t>(group)));
    wpa->set("IE_KEY_WPA_UCIPHERS"_key, int32Array(unicast));
    wpa->set("IE_KEY_WPA_AUTHSELS"_key, int32Array(selectors));
    network->set("WPA_IE"_key, std::move(wpa));
    return 0;
}

// Consumes the element as a shrinking window: p points at the next field and left counts the body
// bytes behind it. The group suite, the two suite lists and the capabilities must be taken in that
// order, since each position depends on the list lengths before it.
int32_t _parseRSNIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!network) return kCorvex80211ErrParameter;
    if (!block || length == 0) return kCorvex80211ErrUnsupported;
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) { return x[0] == 48; });
    if (!e) return kCorvex80211ErrUnsupported;
    const size_t L = e[1];
    if (L < 2) return kCorvex80211ErrFormat;

    auto rsn = Dictionary::make(5);
    const uint16_t version = le16(e + 2);
    rsn->set("IE_KEY_RSN_VERSION"_key, uint16Number(version));
    if (version != 1) {
        network->set("RSN_IE"_key, std::move(rsn));
        return 0;
    }
    // Every field after the version may be left out, and with it all that
    // follow; absent fields take their defaults (CCMP-128 group and pairwise
    // ciphers, 802.1X key management). A field cut short is malformed, and a
    // count of suites that do not fit drops the element.
    const uint8_t* p = e + 4;
    size_t left = L - 2;
    uint8_t group = 4;
    SuiteTypes pairwise(4);
    SuiteTypes selectors(1);
    if (left > 0) {
        if (left < 4) return kCorvex80211ErrFormat;
        group = p[3];
        p += 4;
        left -= 4;
    }
    // Reads a two-byte count and that many four-byte suites, then moves p and left past them. With
    // nothing left it succeeds and keeps the default, so both lists may be missing. On an error p
    // and left stay where they were, and the parser returns.
    const auto suiteList = [&](SuiteTypes* types) -> int32_t {
        if (left == 0) return 0;
        if (left < 2) return kCorvex80211ErrFormat;
        const size_t n = le16(p);
        // left is at least 2 here, so the subtraction cannot wrap. The check also bounds the loop
        // below: p[5 + 4 * i] is the type byte of suite i, behind the count and three OUI bytes.
        if (4 * n > left - 2) return kCorvex80211ErrParameter;
        types->clear();
        for (size_t i = 0; i < n; ++i) types->push_back(p[5 + 4 * i]);
        p += 2 + 4 * n;
        left -= 2 + 4 * n;
        return 0;
    };
    // For a 20-byte body, 18 bytes follow the version: the group suite leaves 14, one pairwise
    // suite leaves 8, one selector leaves 2, and these are the capabilities.
    if (int32_t rc = suiteList(&pairwise); rc != 0) return rc;
    if (int32_t rc = suiteList(&selectors); rc != 0) return rc;
    uint16_t caps = 0;
    // Data after the capabilities is ignored.
    if (left >= 2) caps = le16(p);

    rsn->set("IE_KEY_RSN_MCIPHER"_key, prim::num(static_cast<int32_t>(group)));
    rsn->set("IE_KEY_RSN_UCIPHERS"_key, int32Array(pairwise));
    rsn->set("IE_KEY_RSN_AUTHSELS"_key, int32Array(selectors));
    // The capabilities entry is left out when the field is absent and also when it is zero, so a
    // reader of the dictionary cannot tell these two apart.
    if (caps != 0) {
        // The two-bit fields are codes for a number of counters, not the number itself.
        // Capabilities of 0x00CC have bits 6 and 7 set, code 3 in bits 2 and 3, hence 16 PTKSA
        // counters, and code 0 in bits 4 and 5, hence 1 GTKSA counter.
        static constexpr int16_t kReplayCounters[] = {1, 2, 4, 16};
        const uint8_t low = static_cast<uint8_t>(caps & 0xFF);
        rsn->set("IE_KEY_RSN_CAPS"_key, prim::compactDict({
                                        {"PRE_AUTH"_key, bit(low, 0)},
                                        {"NO_PAIRWISE"_key, bit(low, 1)},
                                        {"MFP_REQUIRED"_key, bit(low, 6)},
                                        {"MFP_CAPABLE"_key, bit(low, 7)},
                                        {"PTKSA_REPLAY_COUNTERS"_key, kReplayCounters[(caps >> 2) & 3]},
                                        {"GTKSA_REPLAY_COUNTERS"_key, kReplayCounters[(caps >> 4) & 3]},
                                        {"RSN_CAPABILITIES"_key, uint16Number(caps)},
                                    }));
    }
    network->set("RSN_IE"_key, std::move(rsn));
    return 0;
}

// Unlike the WPA and RSN parsers, this one stores a single number under "WAPI", made by adding a
// value for each recognized suite to what the dictionary already holds.
int32_t _parseWAPIIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!network) return kCorvex80211ErrParameter;
    if (!block || length == 0) return kCorvex80211ErrUnsupported;
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) { return x[0] == 68 && x[1] >= 5 && x[2] == 1; });
    if (!e) return kCorvex80211ErrUnsupported;
    const size_t L = e[1];
    const size_t count = e[4];
    // The list starts at body offset 4, and the test asks for two more body bytes behind it. One
    // suite therefore needs a body of at least 10 bytes, and a count of zero is treated as no
    // usable element.
    if (count == 0 || 4 * count + 6 > L) return kCorvex80211ErrUnsupported;
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = e + 6 + 4 * i;
        if (s[0] != 0x00 || s[1] != 0x14 || s[2] != 0x72) continue;
        // The sum starts at 3 when nothing is stored yet. One suite of type 2 makes 7, one of type
        // 1 makes 11, and one of each makes 15. The value is read again in each round because the
        // previous round may have stored a new one.
        int64_t value = network->getInt("WAPI").value_or(3);
        if (s[3] == 2) {
            value += 4;
            found = true;
        } else if (s[3] == 1) {
            value += 8;
            found = true;
        }
        // With nothing stored before, a suite of another type leaves the value at 3, which is not
        // written. Such an element ends in the unsupported result unless another suite is
        // recognized.
        if (value >= 4) network->set("WAPI"_key, prim::num(value));
    }
    return found ? 0 : kCorvex80211ErrUnsupported;
}

// --- Vendor elements ------------------------------------------------------------

int32_t _parseCorvexIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network || length == 0) return kCorvex80211ErrParameter;
    // A body of seven bytes puts e[8], the flag byte, last in the element, so every read below is
    // covered by the matcher.
    const uint8_t* e = vendorWalk(block, length, [](const uint8_t* x) {
        return x[1] >= 7 && isVendor(x, 0x02, 0x5C, 0x11);
    });
    if (!e) return 0;
    // The argument matches the number of entries set below: version and product ID, one for each
    // set bit of e[8], and one for bit 0 of e[7]. With e[8] = 0x21 and that bit set it is 2 + 2 +
    // 1 = 5; for a version other than 1 just the version is stored.
    auto ie = Dictionary::make(e[5] == 1 ? 2 + std::popcount(e[8]) + bit(e[7], 0) : 1);
    ie->set("CORVEX_IE_VERSION"_key, uint8Number(e[5]));
    if (e[5] == 1) {
        ie->set("CORVEX_IE_PRODUCT_ID"_key, uint8Number(e[6]));
        static const Ref<String>* const kFlags8[] = {
            &"CORVEX_IE_INT_MIT"_key,       &"CORVEX_IE_UNCONFIGURED"_key, &"CORVEX_IE_FOUND_PPPOE"_key,
            &"CORVEX_IE_GUEST_NETWORK"_key, &"CORVEX_IE_LEGACY_WDS"_key,   &"CORVEX_IE_WSC_CAP"_key,
            &"CORVEX_IE_WSC_ACTIVE"_key,    &"CORVEX_IE_WSC_SOLICITABLE"_key,
        };
        // Bit b of e[8] selects name b of the table, so the order of the names is part of the
        // format. A clear bit adds no entry; readers see a missing key, not false.
        for (int b = 0; b < 8; ++b)
            if (bit(e[8], b)) ie->set(*kFlags8[b], true);
        if (bit(e[7], 0)) ie->set("CORVEX_IE_WOW_SUPPORTED"_key, true);
    }
    network->set("CORVEX_IE"_key, std::move(ie));
    return 0;
}

// Decodes a vendor element whose body, after OUI and type, is a chain of type, length, value
// entries. The dictionary is stored once the whole chain has been read, so one malformed entry
// discards the element.
int32_t _parseCorvexDeviceIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network || length == 0) return kCorvex80211ErrParameter;
    const uint8_t* e = vendorWalk(block, length, [](const uint8_t* x) {
        return x[1] >= 4 && isVendorType(x, 0x02, 0x5C, 0x13, 0);
    });
    if (!e) return 0;
    auto ie = Dictionary::make();
    const uint8_t* p = e + 6;
    size_t left = e[1] - 4;
    // Four body bytes are OUI and type, and an entry header takes two more. A shorter body still
    // produces an empty dictionary, which tells readers that the element was there.
    if (e[1] > 5) {
        while (left > 1) {
            const uint8_t type = p[0];
            const size_t n = p[1];
            // left is at least 2 inside the loop, so this cannot wrap. With 9 bytes left, a 6-byte
            // value fits the 7 behind the header; one byte then remains, too few for another
            // header, and is ignored.
            if (n > left - 2) return kCorvex80211ErrUnknown;
            const uint8_t* v = p + 2;
            // Least value length for types 0 to 7, indexed by type. The cases below read v at
            // fixed offsets and rely on it, so a new case that reads its value needs an entry here
            // and a higher bound in the type test.
            static constexpr size_t kMinimum[] = {1, 1, 1, 1, 3, 2, 6, 6};
            if (type < 8 && n < kMinimum[type]) return kCorvex80211ErrUnknown;
            switch (type) {
            case 0: {
                // The raw flag bytes are kept beside the decoded names, so bits without a name
                // here are still available to readers.
                ie->set("CORVEX_DEVICE_IE_FEATURE_FLAGS"_key, prim::bytes(std::span<const uint8_t>(v, n)));
                static constexpr const char* kByte0[] = {
                    "WPS_ACTIVE", "SUPPORTS_WPS", "REMOTE_PPPOE_SERVER", "INTERFERENCE_ROBUSTNESS",
                    "SUPPORTS_WOW", "SUPPORTS_CERTACC_CONFIG_V1", "UNCONFIGURED", "SUPPORTS_BEAMCAST",
                };
                static constexpr const char* kByte1[] = {
                    "SUPPORTS_5GHZ_WIFI_NETWORKS", "SUPPORTS_24GHZ_WIFI_NETWORKS", "RECENT_PHYSICAL_CONTACT",
                    "SUPPORTS_BSCP_CONFIG_V1", "PROVIDES_INTERNET_ACCESS", "SUPPORTS_DASHLINK",
                    "SUPPORTS_QLINK_OVER_WIFI", "SUPPORTS_SHEETCAST",
                };
                const std::string prefix = "CORVEX_DEVICE_IE_FEATURE_";
                for (int b = 0; b < 8; ++b)
                    if (bit(v[0], b)) ie->set(prefix + kByte0[b], true);
                // The flag field may have any length from one byte up, so the second and third
                // bytes are tested for before they are read.
                if (n >= 2)
                    for (int b = 0; b < 8; ++b)
                        if (bit(v[1], b)) ie->set(prefix + kByte1[b], true);
                if (n >= 3 && bit(v[2], 6)) ie->set(prefix + "SUPPORTS_DWELLNET", true);
                break;
            }
            case 1:
            case 2:
            case 3: {
                static constexpr const char* kNames[] = {"CORVEX_DEVICE_IE_FRIENDLY_NAME",
                                                         "CORVEX_DEVICE_IE_MANUFACTURER_NAME",
                                                         "CORVEX_DEVICE_IE_MODEL_NAME"};
                // Types 1 to 3 map to names 0 to 2. The text comes from the other device and need
                // not be valid UTF-8, hence the replacing conversion, which returns a string since
                // v is not null.
                ie->set(kNames[type - 1], _corvexCreateTextReplacingInvalid(v, n));
                break;
            }
            case 4:
                ie->set("CORVEX_DEVICE_IE_OUI"_key, prim::bytes(std::span<const uint8_t>(v, 3)));
                break;
            case 5:
                ie->set("CORVEX_DEVICE_IE_DWDS_ROLE"_key, uint8Number(v[0]));
                ie->set("CORVEX_DEVICE_IE_DWDS_FLAGS"_key, uint8Number(v[1]));
                break;
            case 6:
                ie->set("CORVEX_DEVICE_IE_BLUETOOTH_MAC"_key, prim::bytes(std::span<const uint8_t>(v, 6)));
                break;
            case 7:
                ie->set("CORVEX_DEVICE_IE_DEVICE_ID"_key, prim::bytes(std::span<const uint8_t>(v, 6)));
                break;
            // Unknown types are skipped by their length, so an element with newer entries can
            // still be read.
            default:
                break;
            }
            p += 2 + n;
            left -= 2 + n;
        }
    }
    network->set("CORVEX_DEVICE_IE"_key, std::move(ie));
    return 0;
}

namespace {

// Sub-entries (type, version, length, value) of the platform's vendor
// elements after their OUI and type. `use` sees version-1 entries only.
template <class Use>
int32_t walkSubEntries(const uint8_t* e, Use use) {
    // Four bytes of OUI and type plus a three-byte entry header make seven. A shorter body holds
    // no entry and is accepted as empty.
    if (e[1] < 7) return 0;
    const uint8_t* p = e + 6;
    size_t left = e[1] - 4;
    while (left > 2) {
        const uint8_t type = p[0];
        const uint8_t version = p[1];
        const size_t n = p[2];
        // The length is checked for every entry, whatever its version, because the position of the
        // next entry depends on it. Entries of another version are then stepped over without
        // calling use.
        if (n > left - 3) return kCorvex80211ErrUnknown;
        if (version == 1)
            if (int32_t rc = use(type, version, p + 3, n); rc != 0) return rc;
        p += 3 + n;
        left -= 3 + n;
    }
    return 0;
}

} // namespace

int32_t _parseTesselIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network || length == 0) return kCorvex80211ErrParameter;
    if (length <= 2) return 0;
    Ref<Dictionary> ie;
    int32_t rc = eachElement(block, length, [&](const uint8_t* e) -> int32_t {
        if (!(e[1] >= 4 && isVendorType(e, 0x02, 0x5C, 0x12, 6))) return 0;
        // Created at the first matching element and kept for later ones, so entries spread over
        // several elements are collected in one dictionary. An element without known entries still
        // leaves an empty dictionary to be stored.
        if (!ie) ie = Dictionary::make();
        return walkSubEntries(e, [&](uint8_t type, uint8_t version, const uint8_t* v, size_t n) -> int32_t {
            if (type == 1) {
                if (n < 1) return kCorvex80211ErrUnknown;
                ie->set("TESSEL_IE_FEATURE_VERSION"_key, uint8Number(version));
                ie->set("TESSEL_IE_FEATURES"_key, prim::bytes(std::span<const uint8_t>(v, n)));
                if (bit(v[0], 0)) ie->set("TESSEL_IE_FEATURE_WOW_DISALLOWED"_key, true);
            } else if (type == 2) {
                if (n < 6) return kCorvex80211ErrUnknown;
                ie->set("TESSEL_IE_BTMAC_VERSION"_key, uint8Number(version));
                ie->set("TESSEL_IE_BTMAC"_key, prim::bytes(std::span<const uint8_t>(v, 6)));
            }
            return 0;
        });
    });
    // One bad sub-entry in any matching element discards what was gathered from the others too;
    // the network dictionary is changed only after the full walk.
    if (rc != 0) return rc;
    if (ie) network->set("TESSEL_IE"_key, std::move(ie));
    return 0;
}

// Shares the walk and the sub-entry format with _parseTesselIE but matches type 9 and does not
// merge: each matching element is decoded into a dictionary of its own.
int32_t _parseSwapIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network || length == 0) return kCorvex80211ErrParameter;
    if (length <= 1) return 0;
    Ref<Dictionary> ie;
    int32_t rc = eachElement(block, length, [&](const uint8_t* e) -> int32_t {
        if (!(e[1] >= 4 && isVendorType(e, 0x02, 0x5C, 0x12, 9))) return 0;
        // Of several elements the last one counts.
        auto current = Dictionary::make();
        int32_t r = walkSubEntries(e, [&](uint8_t type, uint8_t version, const uint8_t* v, size_t n) -> int32_t {
            if (type == 0) {
                if (n < 1) return kCorvex80211ErrUnknown;
                current->set("SWAP_IE_MODEL_IDENTIFIER_VERSION"_key, uint8Number(version));
                current->set("SWAP_IE_MODEL_IDENTIFIER"_key, _corvexCreateTextReplacingInvalid(v, n));
            } else if (type == 1) {
                if (n < 1) return kCorvex80211ErrUnknown;
                current->set("SWAP_IE_FEATURE_VERSION"_key, uint8Number(version));
                current->set("SWAP_IE_FEATURES"_key, prim::bytes(std::span<const uint8_t>(v, n)));
                if (bit(v[0], 0)) current->set("SWAP_IE_FEATURE_INTERNET_CONNECTION_SHARING_ENABLED"_key, true);
            }
            return 0;
        });
        // The whole dictionary is replaced, so an entry found only in an earlier element does not
        // survive a later one. An element that fails ends the walk through r, and nothing is
        // stored at all.
        if (r == 0) ie = current;
        return r;
    });
    if (rc != 0) return rc;
    if (ie) network->set("CORVEX_SWAP_IE"_key, std::move(ie));
    return 0;
}

int32_t _parseSESIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    if (length == 0) return 0;
    // The search ends at the first element with these bytes and a body of seven or more. If that
    // one is too short for the version byte, no later element is tried.
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) {
        return x[1] >= 7 && isVendor(x, 0x00, 0x90, 0x4C) && x[5] == 0x01 && x[6] == 0x01;
    });
    // The version (byte 9) must lie inside the element; an element too short
    // to carry it is not taken.
    if (!e || e[1] < 8) return 0;
    auto ses = Dictionary::make(3);
    ses->set("IE_KEY_SES_VERSION"_key, prim::num(static_cast<int32_t>(e[9])));
    // The two flags are read only for version value 16, and e[10] exists only from a body of nine
    // bytes. Otherwise the version is stored without them.
    if (e[9] == 16 && e[1] >= 9) {
        ses->set("IE_KEY_SES_RWO"_key, bit(e[10], 0));
        ses->set("IE_KEY_SES_WDS_RWO"_key, bit(e[10], 1));
    }
    network->set("SES_IE"_key, std::move(ses));
    return 0;
}

int32_t _parseFastEnterpriseIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    if (length == 0) return 0;
    const uint8_t* e = nullptr;
    // With boundedWalk, an oversized block or an element that overruns it is passed on as an
    // error; a block without the element gives 0.
    int32_t rc = boundedWalk(
        block, length, [](const uint8_t* x) { return x[1] >= 4 && isVendor(x, 0x00, 0x40, 0x96); }, &e);
    if (rc != 0 || !e) return rc;
    // The state byte (byte 6) needs a body of at least five bytes.
    if (e[5] != 11 || e[1] < 5) return 0;
    // Both states come from one byte: 0x60 has bits 6 and 5 set and makes both true. Both keys are
    // given for the element even when the bits are clear.
    network->set("FAST_ENTERPRISE_NETWORK"_key, prim::compactDict({{"FT_STATE"_key, bit(e[6], 6)}, {"FASTLANE_STATE"_key, bit(e[6], 5)}}));
    return 0;
}

// --- Standard elements ---------------------------------------------------------

int32_t _parse80211dIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    if (length == 0) return 0;
    // Six bytes are a three-byte country string and one three-byte channel entry, the smallest
    // complete element. Only the first two bytes of the string, the country letters, are stored.
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) { return x[0] == 7 && x[1] >= 6; });
    if (!e) return 0;
    network->set("80211D_IE"_key,
                 prim::compactDict({{"IE_KEY_80211D_COUNTRY_CODE"_key, _corvexCreateTextReplacingInvalid(e + 2, 2)}}));
    return 0;
}

int32_t _parseHTCapsIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    // A body of 26 bytes ends at e[27], the last byte read below. lenientWalk returns nullptr for
    // a length of zero, so no separate test is needed.
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 45 && x[1] >= 26; });
    if (!e) return 0;
    network->set("HT_CAPS_IE"_key, prim::compactDict({
                                   {"CAPS"_key, uint16Number(le16(e + 2))},
                                   {"AMPDU_PARAMS"_key, uint8Number(e[4])},
                                   {"MCS_SET"_key, prim::bytes(std::span<const uint8_t>(e + 5, 16))},
                                   {"EXT_CAPS"_key, uint16Number(le16(e + 21))},
                                   {"TXBF_CAPS"_key, uint32Number(le32(e + 23))},
                                   {"ASEL_CAPS"_key, uint8Number(e[27])},
                               }));
    return 0;
}

int32_t _parseHTOpIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    // The 22-byte body is the primary channel, five bytes of operation information and the 16-byte
    // MCS set, which ends at e[23].
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 61 && x[1] >= 22; });
    if (!e) return 0;
    // Several settings share a byte. With e[3] = 0x05 the secondary channel offset is 1 and the
    // channel width bit is true, while the other bits and the service interval, its top three
    // bits, are 0.
    network->set("HT_IE"_key, prim::compactDict({
                              {"HT_PRIMARY_CHAN"_key, uint8Number(e[2])},
                              {"HT_SECONDARY_CHAN_OFFSET"_key, uint8Number(e[3] & 3)},
                              {"HT_STA_CHAN_WIDTH"_key, bit(e[3], 2)},
                              {"HT_RIFS_MODE"_key, bit(e[3], 3)},
                              {"HT_PSMP_STAS_ONLY"_key, bit(e[3], 4)},
                              {"HT_SERVICE_INT"_key, uint8Number(e[3] >> 5)},
                              {"HT_OP_MODE"_key, uint8Number(e[4] & 3)},
                              {"HT_NON_GF_STAS_PRESENT"_key, bit(e[4], 2)},
                              {"HT_TX_BURST_LIMIT"_key, bit(e[4], 3)},
                              {"HT_OBSS_NON_HT_STAS_PRESENT"_key, bit(e[4], 4)},
                              {"HT_DUAL_BEACON"_key, bit(e[6], 6)},
                              {"HT_DUAL_CTS_PROT"_key, bit(e[6], 7)},
                              {"HT_SECONDARY_BEACON"_key, bit(e[7], 0)},
                              {"HT_LSIG_TXOP_PROT_FULL"_key, bit(e[7], 1)},
                              {"HT_PCO_ACTIVE"_key, bit(e[7], 2)},
                              {"HT_PCO_PHASE"_key, bit(e[7], 3)},
                              {"HT_BASIC_MCS_SET"_key, prim::bytes(std::span<const uint8_t>(e + 8, 16))},
                          }));
    return 0;
}

int32_t _parseVHTCapsIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    // Twelve bytes are the four-byte capability word and the eight-byte MCS set at e[6] to e[13].
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 191 && x[1] >= 12; });
    if (!e) return 0;
    network->set("VHT_CAPS_IE"_key, prim::compactDict({{"VHT_CAPS"_key, uint32Number(le32(e + 2))},
                                            {"VHT_SUPPORTED_MCS_SET"_key, prim::bytes(std::span<const uint8_t>(e + 6, 8))}}));
    return 0;
}

// Reads the same element as _parseVHTCapsIE and stores it under the same outer key, but with
// different inner names. On one network dictionary the two are alternatives: a reader must know
// which of them filled it.
int32_t _parseVHTCapsInfo(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 191 && x[1] >= 12; });
    if (!e) return 0;
    network->set("VHT_CAPS_IE"_key, prim::compactDict({{"INFO"_key, uint32Number(le32(e + 2))},
                                            {"SUPPORTED_MCS_SET"_key, prim::bytes(std::span<const uint8_t>(e + 6, 8))}}));
    return 0;
}

int32_t _parseVHTOpIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    // Five bytes are enough: width, two channel segments and the two-byte MCS map that ends at
    // e[6].
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 192 && x[1] >= 5; });
    if (!e) return 0;
    network->set("VHT_IE"_key, prim::compactDict({{"VHT_CHAN_WIDTH"_key, uint8Number(e[2])},
                                       {"VHT_CENTER_CHAN_SEGMENT0"_key, uint8Number(e[3])},
                                       {"VHT_CENTER_CHAN_SEGMENT1"_key, uint8Number(e[4])},
                                       {"VHT_BASIC_MCS_SET"_key, uint16Number(le16(e + 5))}}));
    return 0;
}

// Extracts just the bytes needed to work out a channel width, without building dictionaries. The
// three elements are looked up independently, and a missing one leaves its fields as
// CorvexWidthElements initializes them.
CorvexWidthElements _corvexWidthElements(const uint8_t* block, size_t length) {
    CorvexWidthElements w;
    if (!block) return w;
    // The identifiers and least lengths equal those of _parseVHTOpIE, _parseHTOpIE and
    // _parseHTCapsIE, so an element counts as present here exactly when those parsers accept it.
    // Change them together.
    if (const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 192 && x[1] >= 5; })) {
        w.vhtWidth = e[2];
        w.vhtSegment0 = e[3];
        w.vhtSegment1 = e[4];
    }
    if (const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 61 && x[1] >= 22; }))
        w.htAnyWidth = bit(e[3], 2);
    if (const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 45 && x[1] >= 26; }))
        w.htCaps = le16(e + 2);
    return w;
}

int32_t _parseVHTOperation(const uint8_t* block, size_t length, Dictionary* network) {
    // Callers outside the dispatcher may hand anything: a null block must
    // not be read.
    if (!block || !network) return kCorvex80211ErrParameter;
    // Same element and same checks as _parseVHTOpIE; the result goes under its own key, "VHT_OP",
    // so both forms can stand in one network dictionary.
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 192 && x[1] >= 5; });
    if (!e) return 0;
    network->set("VHT_OP"_key, prim::compactDict({{"CHANNEL_WIDTH"_key, uint8Number(e[2])},
                                       {"CHANNEL_CENTER_FREQUENCY_SEG0"_key, uint8Number(e[3])},
                                       {"CHANNEL_CENTER_FREQUENCY_SEG1"_key, uint8Number(e[4])},
                                       {"BASIC_MCS_SET"_key, uint16Number(le16(e + 5))}}));
    return 0;
}

int32_t _parseInterworkingIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    if (length == 0) return 0;
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) { return x[0] == 107 && x[1] >= 1; });
    if (!e) return 0;
    const size_t L = e[1];
    const uint8_t options = e[2];
    // The optional parts are recognized by the body length alone: 1 byte is the options, 3 adds
    // two venue bytes, 7 adds a six-byte HESSID, and 9 has both. For any other length only the
    // options are decoded.
    const bool venue = L == 3 || L == 9;
    auto ie = Dictionary::make(5 + (venue ? 2 : 0) + (L == 7 || L == 9 ? 1 : 0));
    // The options byte packs the network type in its low four bits and four flags above: 0x12 is
    // type 2 with internet access set.
    ie->set("INTERWORKING_ACCESS_NETWORK_TYPE"_key, uint8Number(options & 0x0F));
    ie->set("INTERWORKING_ACCESS_INTERNET"_key, bit(options, 4));
    ie->set("INTERWORKING_ACCESS_ASRA"_key, bit(options, 5));
    ie->set("INTERWORKING_ACCESS_ESR"_key, bit(options, 6));
    ie->set("INTERWORKING_ACCESS_UESA"_key, bit(options, 7));
    if (venue) {
        ie->set("INTERWORKING_ACCESS_VENTURE_GRP"_key, uint8Number(e[3]));
        ie->set("INTERWORKING_ACCESS_VENTURE_TYPE"_key, uint8Number(e[4]));
    }
    if (L == 7 || L == 9) {
        // The HESSID comes after the venue bytes when they are there. For a body of 9 it fills
        // e[5] to e[10], for a body of 7 e[3] to e[8]; both end on the last byte of the element.
        ie->set("INTERWORKING_ACCESS_HESSID"_key, _addressText(e + (venue ? 5 : 3), true));
    }
    network->set("11U_INTERWORKING_IE"_key, std::move(ie));
    return 0;
}

int32_t _parseHotspot20IE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    if (length == 0) return 0;
    // OUI and type take four bytes, so a body of five is the least that contains the configuration
    // byte e[6].
    const uint8_t* e = strictWalk(block, length, [](const uint8_t* x) {
        return x[1] >= 5 && isVendorType(x, 0x50, 0x6F, 0x9A, 16);
    });
    if (!e) return 0;
    network->set("HOTSPOT20_IE"_key, prim::compactDict({{"HOTSPOT20_CONFIGURATION"_key, uint8Number(e[6])}}));
    return 0;
}

int32_t _parseExtCapsIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    const uint8_t* e = nullptr;
    // The element may stop after any octet; bit 19 (BSS transition
    // management, octet 3 bit 3) is there once it has three.
    int32_t rc = boundedWalk(block, length, [](const uint8_t* x) { return x[0] == 127 && x[1] >= 3; }, &e);
    if (rc != 0 || !e) return rc;
    // The entry is made only when the bit is set. A missing "EXT_CAPS" can therefore mean a clear
    // bit, an element shorter than three octets or no element.
    if (bit(e[4], 3)) network->set("EXT_CAPS"_key, prim::compactDict({{"BSS_TRANS_MGMT"_key, static_cast<int8_t>(1)}}));
    return 0;
}

int32_t _parseQBSSLoadIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    const uint8_t* e = nullptr;
    // Five bytes hold a two-byte station count, one byte of channel use and a two-byte admission
    // capacity. A malformed block is an error here, as boundedWalk reports it.
    int32_t rc = boundedWalk(block, length, [](const uint8_t* x) { return x[0] == 11 && x[1] >= 5; }, &e);
    if (rc != 0 || !e) return rc;
    network->set("QBSS_LOAD_IE"_key, prim::compactDict({{"QBSS_STA_COUNT"_key, uint16Number(le16(e + 2))},
                                             {"QBSS_CHAN_UTIL"_key, uint8Number(e[4])},
                                             {"QBSS_AAC"_key, uint16Number(le16(e + 5))}}));
    return 0;
}

int32_t _parseMobilityDomainIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    // Applies the size limit of boundedWalk but then searches with lenientWalk. An oversized block
    // is an error, while an element that overruns the block is merely absent.
    if (length > kBoundedBlockLimit) return kCorvex80211ErrParameter;
    const uint8_t* e = lenientWalk(block, length, [](const uint8_t* x) { return x[0] == 54 && x[1] >= 3; });
    if (!e) return 0;
    network->set("MOBILITY_DOMAIN_IE"_key, prim::compactDict({{"MOBILITY_DOMAIN_IDENTIFIER"_key, uint16Number(le16(e + 2))},
                                                   {"MOBILITY_DOMAIN_FT_OVER_DS"_key, bit(e[4], 0)},
                                                   {"MOBILITY_DOMAIN_RESOURCE_REQ_PROTO"_key, bit(e[4], 1)}}));
    return 0;
}

// --- WPS ---------------------------------------------------------------------------

namespace {

constexpr uint16_t kWpsVersion = 0x104A;
constexpr uint16_t kWpsResponseType = 0x103B;
constexpr uint16_t kWpsState = 0x1044;
constexpr uint16_t kWpsUUIDE = 0x1047;
constexpr uint16_t kWpsUUIDR = 0x1048;
constexpr uint16_t kWpsManufacturer = 0x1021;
constexpr uint16_t kWpsModelName = 0x1023;
constexpr uint16_t kWpsModelNumber = 0x1024;
constexpr uint16_t kWpsSerialNumber = 0x1042;
constexpr uint16_t kWpsPrimaryDeviceType = 0x1054;
constexpr uint16_t kWpsDeviceName = 0x1011;
constexpr uint16_t kWpsConfigMethods = 0x1008;
constexpr uint16_t kWpsSelectedRegistrar = 0x1041;
constexpr uint16_t kWpsAPSetupLocked = 0x1057;
constexpr uint16_t kWpsSelRegConfigMethods = 0x1053;
constexpr uint16_t kWpsSelRegConfigMethodsAlt = 0x0153;
constexpr uint16_t kWpsDevicePasswordID = 0x1012;
constexpr uint16_t kWpsEnrolleeNonce = 0x101A;
constexpr uint16_t kWpsRFBands = 0x103C;

struct WpsAttribute {
    uint16_t type;
    size_t length;
    const uint8_t* value;
};

// Cursor over big-endian WPS attributes (type, length, value).
class WpsCursor {
public:
    WpsCursor(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    size_t left() const { return left_; }
    // The attribute at the cursor when its header and value fit.
    bool peek(WpsAttribute* a) const {
        // With fewer than four bytes left *a is not written. With at least four, the type and
        // length are filled in even if the value does not fit, so a false result does not mean an
        // untouched attribute; value may be read only after true.
        if (left_ < 4) return false;
        a->type = be16(p_);
        a->length = be16(p_ + 2);
        a->value = p_ + 4;
        return a->length <= left_ - 4;
    }
    // Call this only with the attribute that the last successful peek returned. The fit checked
    // there keeps left_ from wrapping below zero.
    void advance(const WpsAttribute& a) {
        p_ += 4 + a.length;
        left_ -= 4 + a.length;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

constexpr int32_t kMissing = kCorvex80211ErrParameter;

// A mandatory attribute of `type` (or `alt`) whose length lies in
// [minimum, maximum]; false when it is missing.
bool takeMandatory(WpsCursor& c, uint16_t type, size_t minimum, size_t maximum, WpsAttribute* a,
                   uint16_t alt = 0) {
    // A different type fails without moving the cursor, and nothing is skipped to find the wanted
    // attribute. The layouts must therefore ask for attributes in the order in which they are
    // sent. An alt of 0 means that no second type is accepted.
    if (!c.peek(a) || (a->type != type && (alt == 0 || a->type != alt))) return false;
    // Zero length is refused separately, so the callers may read value[0] whatever minimum they
    // pass.
    if (a->length == 0 || a->length < minimum || a->length > maximum) return false;
    c.advance(*a);
    return true;
}

// Like takeMandatory without an upper limit. False means that the attribute is absent, too short
// or cut off; the cursor stays put, so the next call examines the same attribute against another
// type.
bool takeOptional(WpsCursor& c, uint16_t type, size_t minimum, WpsAttribute* a, uint16_t alt = 0) {
    if (!c.peek(a) || (a->type != type && (alt == 0 || a->type != alt))) return false;
    if (a->length < minimum || a->length == 0) return false;
    c.advance(*a);
    return true;
}

// Stores a mandatory text of 1 to maximum bytes. A longer text is rejected, not shortened, and
// makes the layout fail.
int32_t takeText(WpsCursor& c, uint16_t type, size_t maximum, const Ref<String>& key, Dictionary* d) {
    WpsAttribute a;
    if (!takeMandatory(c, type, 1, maximum, &a)) return kMissing;
    d->set(key, _corvexCreateTextReplacingInvalid(a.value, a.length));
    return 0;
}

// Manufacturer to Config Methods, shared by the probe-response layouts.
int32_t takeDeviceDescription(WpsCursor& c, Dictionary* d) {
    if (int32_t rc = takeText(c, kWpsManufacturer, 64, "IE_KEY_WPS_MANUFACTURER"_key, d); rc) return rc;
    if (int32_t rc = takeText(c, kWpsModelName, 32, "IE_KEY_WPS_MODEL_NAME"_key, d); rc) return rc;
    if (int32_t rc = takeText(c, kWpsModelNumber, 32, "IE_KEY_WPS_MODEL_NUM"_key, d); rc) return rc;
    if (int32_t rc = takeText(c, kWpsSerialNumber, 32, "IE_KEY_WPS_SERIAL_NUM"_key, d); rc) return rc;
    WpsAttribute a;
    // Eight bytes are needed for the two-byte category, the four-byte OUI and the two-byte
    // subcategory read below. A longer value is accepted and its rest ignored.
    if (!takeMandatory(c, kWpsPrimaryDeviceType, 8, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_PRIMARY_DEV_TYPE"_key,
           prim::compactDict({{"WPS_DEV_TYPE_CAT"_key, uint16Number(be16(a.value))},
                       {"WPS_DEV_TYPE_OUI"_key, prim::bytes(std::span<const uint8_t>(a.value + 2, 4))},
                       {"WPS_DEV_TYPE_SUB_CAT"_key, uint16Number(be16(a.value + 6))}}));
    if (int32_t rc = takeText(c, kWpsDeviceName, 32, "IE_KEY_WPS_DEV_NAME"_key, d); rc) return rc;
    if (!takeMandatory(c, kWpsConfigMethods, 2, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_CFG_METHODS"_key, uint16Number(be16(a.value)));
    return 0;
}

// Layout A: a probe response led by Response Type.
int32_t wpsLayoutA(WpsCursor& c, Dictionary* d) {
    WpsAttribute a;
    if (!takeMandatory(c, kWpsResponseType, 1, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_RESP_TYPE"_key, uint8Number(a.value[0]));
    // Either kind of UUID is accepted in this place. The type left in a tells which one came and
    // chooses the key.
    if (!takeMandatory(c, kWpsUUIDE, 16, 0xFFFF, &a, kWpsUUIDR)) return kMissing;
    d->set(a.type == kWpsUUIDE ? "IE_KEY_WPS_UUID_E"_key : "IE_KEY_WPS_UUID_R"_key,
           prim::bytes(std::span<const uint8_t>(a.value, 16)));
    if (!takeMandatory(c, kWpsState, 1, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_SC_STATE"_key, uint8Number(a.value[0]));
    if (int32_t rc = takeDeviceDescription(c, d); rc) return rc;
    // Five bytes are a four-byte header and a one-byte value, the least this attribute can take.
    // The limits of 6 and 20 below are formed the same way, for values of 2 and 16 bytes.
    if (c.left() < 5 || !takeMandatory(c, kWpsSelectedRegistrar, 1, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_SEL_REG"_key, a.value[0] != 0);
    if (c.left() >= 5 && takeOptional(c, kWpsAPSetupLocked, 1, &a)) d->set("IE_KEY_WPS_AP_SETUP_LOCKED"_key, a.value[0] != 0);
    if (c.left() >= 6 && takeOptional(c, kWpsSelRegConfigMethods, 2, &a, kWpsSelRegConfigMethodsAlt)) {
        d->set("IE_KEY_WPS_REG_CFG_METHODS"_key, uint16Number(be16(a.value)));
        // What remains cannot hold another attribute with a two-byte value, and the ones after
        // this need at least that, so the layout is complete.
        if (c.left() < 6) return 0;
    }
    if (takeOptional(c, kWpsDevicePasswordID, 2, &a)) d->set("IE_KEY_WPS_DEV_PW_ID"_key, uint16Number(be16(a.value)));
    if (c.left() >= 20 && takeOptional(c, kWpsEnrolleeNonce, 16, &a))
        d->set("IE_KEY_WPS_ENRL_NONCE"_key, prim::bytes(std::span<const uint8_t>(a.value, 16)));
    return 0;
}

// Layout C: the probe-response tail after a beacon-style head.
int32_t wpsLayoutC(WpsCursor& c, Dictionary* d) {
    WpsAttribute a;
    if (!takeMandatory(c, kWpsResponseType, 1, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_RESP_TYPE"_key, uint8Number(a.value[0]));
    // Checks that another attribute header can follow before the UUID is asked for. Only the
    // enrollee form of the UUID is accepted in this layout.
    if (c.left() < 4) return kMissing;
    if (!takeMandatory(c, kWpsUUIDE, 16, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_UUID_E"_key, prim::bytes(std::span<const uint8_t>(a.value, 16)));
    if (int32_t rc = takeDeviceDescription(c, d); rc) return rc;
    if (takeOptional(c, kWpsRFBands, 1, &a)) d->set("IE_KEY_WPS_RF_BANDS"_key, uint8Number(a.value[0]));
    return 0;
}

// Layout B: a beacon led by the setup state. `*probeResponse` turns true
// when it continues as layout C.
int32_t wpsLayoutB(WpsCursor& c, Dictionary* d, bool* probeResponse) {
    WpsAttribute a;
    if (!takeMandatory(c, kWpsState, 1, 0xFFFF, &a)) return kMissing;
    d->set("IE_KEY_WPS_SC_STATE"_key, uint8Number(a.value[0]));
    // Only the setup state is mandatory in this layout. From here on, running out of room for a
    // header is a normal end and gives success with what has been read.
    if (c.left() < 4) return 0;
    // Each optional attribute is tried once, in a fixed order. One that is absent leaves the
    // cursor in place for the next test.
    if (takeOptional(c, kWpsAPSetupLocked, 1, &a)) {
        d->set("IE_KEY_WPS_AP_SETUP_LOCKED"_key, a.value[0] != 0);
        if (c.left() < 4) return 0;
    }
    if (takeOptional(c, kWpsSelectedRegistrar, 1, &a)) {
        d->set("IE_KEY_WPS_SEL_REG"_key, a.value[0] != 0);
        if (c.left() < 4) return 0;
    }
    if (takeOptional(c, kWpsDevicePasswordID, 2, &a)) {
        d->set("IE_KEY_WPS_DEV_PW_ID"_key, uint16Number(be16(a.value)));
        if (c.left() < 4) return 0;
    }
    if (takeOptional(c, kWpsSelRegConfigMethods, 2, &a, kWpsSelRegConfigMethodsAlt)) {
        d->set("IE_KEY_WPS_REG_CFG_METHODS"_key, uint16Number(be16(a.value)));
        if (c.left() < 4) return 0;
    }
    // The type is inspected without taking the attribute, because wpsLayoutC reads Response Type
    // itself as its first mandatory step.
    if (c.peek(&a) && a.type == kWpsResponseType) {
        *probeResponse = true;
        return wpsLayoutC(c, d);
    }
    // The UUID and the nonce can both stand here and both need 16 bytes. A nonce ends the layout;
    // after a UUID, the RF bands may still follow.
    if (takeOptional(c, kWpsUUIDE, 16, &a, kWpsEnrolleeNonce)) {
        if (a.type == kWpsEnrolleeNonce) {
            d->set("IE_KEY_WPS_ENRL_NONCE"_key, prim::bytes(std::span<const uint8_t>(a.value, 16)));
            return 0;
        }
        d->set("IE_KEY_WPS_UUID_E"_key, prim::bytes(std::span<const uint8_t>(a.value, 16)));
        if (c.left() < 4) return 0;
    }
    if (takeOptional(c, kWpsRFBands, 1, &a)) d->set("IE_KEY_WPS_RF_BANDS"_key, uint8Number(a.value[0]));
    return 0;
}

} // namespace

int32_t _parseWPSIE(const uint8_t* block, size_t length, Dictionary* network) {
    if (!block || !network) return kCorvex80211ErrParameter;
    // The payloads of all matching elements are joined before parsing, since WPS data may be split
    // over several elements and an attribute may begin in one and end in the next.
    std::vector<uint8_t> joined;
    {
        const uint8_t* e = block;
        long r = static_cast<long>(length);
        while (r > 2) {
            const size_t size = elementSize(e);
            // r > 5 ensures that e[2] to e[5] lie inside the block before they are read, and the
            // last condition ensures that the whole body does before it is copied.
            if (e[0] == kVendorElement && r > 5 && e[1] > 3 && e[2] == 0x00 && e[3] == 0x50 && e[4] == 0xF2 &&
                e[5] == 4 && static_cast<long>(size) <= r) {
                try {
                    // Copies the bytes behind OUI and type. An element with a 20-byte body adds 16
                    // bytes, from e[6] up to but not including e[22].
                    joined.insert(joined.end(), e + 6, e + 2 + e[1]);
                } catch (const std::bad_alloc&) {
                    return kCorvex80211ErrNoMemory;
                }
            }
            // An element that overruns the block sets r to 0 and ends the loop; the fragments
            // gathered before it are still parsed.
            r = static_cast<long>(size) > r ? 0 : r - static_cast<long>(size);
            e += size;
        }
    }
    // Less than one attribute header and a one-byte value is the same as no WPS data: success, and
    // nothing stored.
    if (joined.size() < 5) return 0;
    WpsCursor c(joined.data(), joined.size());
    WpsAttribute version;
    // The version must come first and its first byte must be 0x10. Anything else is ignored with
    // success, not reported as malformed.
    if (!c.peek(&version) || version.type != kWpsVersion || version.length == 0 || version.value[0] != 0x10) return 0;
    c.advance(version);
    if (c.left() < 5) return 0;
    WpsAttribute next;
    // The result may be dropped: five bytes remain, so peek fills in the type, and only the type
    // is used here. The layout peeks again and rejects the attribute if its value does not fit.
    c.peek(&next);
    auto wps = Dictionary::make();
    int32_t rc;
    const Ref<String>* key;
    if (next.type == kWpsResponseType) {
        rc = wpsLayoutA(c, wps.get());
        key = &"WPS_PROB_RESP_IE"_key;
    } else if (next.type == kWpsState) {
        bool probeResponse = false;
        rc = wpsLayoutB(c, wps.get(), &probeResponse);
        // wpsLayoutB sets the flag when the data goes on as a probe response, so the key is chosen
        // after the call. Data starting with the setup state can end up under either key.
        key = probeResponse ? &"WPS_PROB_RESP_IE"_key : &"WPS_BEACON_IE"_key;
    } else {
        return 0;
    }
    // A failed layout may have filled part of wps. It is dropped here, so the network never
    // carries a half-read entry.
    if (rc != 0) return rc;
    network->set(*key, std::move(wps));
    return 0;
}

// --- Directed-scan security words -----------------------------------------------------

namespace {

bool truthy(const Ref<prim::Value>& v) {
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    // A flag may be stored as a boolean or as a number, and any nonzero number counts as set.
    // Other types count as not set.
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue() != 0;
    return false;
}

// The largest selector of an array, compared unsigned; false for none.
bool largestSelector(const Ref<Array>& selectors, uint64_t* largest) {
    if (!selectors) return false;
    bool any = false;
    for (const auto& item : *selectors) {
        auto n = prim::cast<prim::Number>(item);
        if (!n) continue;
        // A negative number turns into a very large unsigned one and so wins the comparison. The
        // caller's range check then refuses it, instead of a smaller selector being picked in its
        // place.
        uint64_t v = static_cast<uint64_t>(n->int64Value());
        if (!any || v > *largest) *largest = v;
        any = true;
    }
    return any;
}

} // namespace

// Turns the dictionaries stored by _parseWPAIE and _parseRSNIE, or the WEP entries, into one
// authentication value and one cipher value. RSN is used when both elements are present. 0 is
// returned for an unusable network too, so callers must also look at the two results.
int32_t _authFieldsFromNetwork(const Dictionary* network, uint16_t* authentication, int32_t* cipher) {
    if (!network || !authentication || !cipher) return kCorvex80211ErrParameter;
    auto wpa = network->getDict("WPA_IE");
    auto rsn = network->getDict("RSN_IE");
    if (!wpa && !rsn) {
        *authentication = 0;
        if (truthy(network->get("WEP"))) {
            // Without flags, or with bit 0 set, the cipher value is 1; with flags present and bit
            // 0 clear it is 2. Flags of 3 give 1 and flags of 2 give 2. With no WEP the network is
            // open and both values are 0.
            auto flags = network->getInt("WEP_AUTH_Flags");
            *cipher = !flags ? 1 : ((*flags & 1) ? 1 : 2);
        } else {
            *cipher = 0;
        }
        return 0;
    }
    // Marks the network as unusable with values no other path here produces, 0xFFFF and -1, while
    // the call itself still succeeds.
    const auto unusable = [&] {
        *authentication = 0xFFFF;
        *cipher = -1;
        return 0;
    };
    *cipher = 6;
    // An override replaces the selectors advertised by the network, even if it is not among them.
    // It must lie in 1 to 6 for RSN and be 1 or 2 for WPA.
    auto override = network->getInt("AUTH_SEL_OVERRIDE");
    uint64_t selector = 0;
    if (rsn) {
        if (override) {
            if (*override < 1 || *override > 6) return unusable();
            selector = static_cast<uint64_t>(*override);
        } else if (!largestSelector(rsn->getArray("IE_KEY_RSN_AUTHSELS"), &selector)) {
            return unusable();
        }
        // Indexed by selector minus 1. Advertised selectors 1 and 2 have 2 as the largest, which
        // is entry 1: authentication 8 and cipher 6. The range check before the lookup keeps the
        // index inside the six entries.
        static constexpr struct {
            uint16_t authentication;
            int32_t cipher;
        } kRSN[] = {{4, 0}, {8, 6}, {128, 0}, {16, 6}, {2048, 0}, {1024, 6}};
        if (selector < 1 || selector > 6) return unusable();
        *authentication = kRSN[selector - 1].authentication;
        *cipher = kRSN[selector - 1].cipher;
        return 0;
    }
    if (override) {
        if (*override != 1 && *override != 2) return unusable();
        // In the WPA case the override or the largest advertised selector is compared with 1 and 2
        // directly, and any other value makes the network unusable.
        selector = static_cast<uint64_t>(*override);
    } else if (!largestSelector(wpa->getArray("IE_KEY_WPA_AUTHSELS"), &selector)) {
        return unusable();
    }
    if (selector == 1) {
        *authentication = 1;
        *cipher = 0;
    } else if (selector == 2) {
        *authentication = 2;
        *cipher = 6;
    } else {
        return unusable();
    }
    return 0;
}
