#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::prim;
namespace fs = std::filesystem;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than isEqual: same types, number kinds and container order, so
// that a round trip that turns 5.0 into 5 or reorders a dictionary shows.
bool identical(const Value& a, const Value& b) {
    if (a.typeID() != b.typeID()) return false;
    if (a.typeID() == Number::staticTypeID()) {
        const auto& x = static_cast<const Number&>(a);
        const auto& y = static_cast<const Number&>(b);
        return x.kind() == y.kind() && x.isEqual(y);
    }
    if (a.typeID() == Array::staticTypeID()) {
        const auto& x = static_cast<const Array&>(a);
        const auto& y = static_cast<const Array&>(b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!identical(*x.at(i), *y.at(i))) return false;
        return true;
    }
    if (a.typeID() == Dictionary::staticTypeID()) {
        const auto& x = static_cast<const Dictionary&>(a);
        const auto& y = static_cast<const Dictionary&>(b);
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (!identical(*i->key, *j->key) || !identical(*i->value, *j->value)) return false;
        return true;
    }
    if (a.typeID() == Set::staticTypeID()) {
        const auto& x = static_cast<const Set&>(a);
        const auto& y = static_cast<const Set&>(b);
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (!identical(**i, **j)) return false;
        return true;
    }
    return a.isEqual(b);
}

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

Ref<Value> nested(size_t depth) {
    Ref<Value> v = num(1);
    for (size_t i = 0; i < depth; ++i) v = array({v});
    return v;
}

struct NamedValue {
    const char* name;
    Ref<Value> value;
};

std::vector<NamedValue> roundTripCases() {
    auto all = std::vector<uint8_t>(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    return {
        {"null", null()},
        {"true", boolean(true)},
        {"false", boolean(false)},
        {"zero", num(0)},
        {"negative", num(-1)},
        {"int64 max", num(INT64_MAX)},
        {"int64 min", num(INT64_MIN)},
        {"uint64 max", num(UINT64_MAX)},
        {"2^63", num(uint64_t{1} << 63)},
        {"negative beside uint64 max", array({num(-5), num(UINT64_MAX), num(INT64_MIN)})},
        {"byte edges", array({255, 256, 65535, 65536, 4294967296})},
        {"integral double", num(3.0)},
        {"negative zero", num(-0.0)},
        {"tenth", num(0.1)},
        {"huge double", num(1e300)},
        {"denormal", num(5e-324)},
        {"infinities", array({kInf, -kInf})},
        {"nan", num(kNaN)},
        {"empty string", str("")},
        {"unicode", str("caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x8e\x89")},
        {"markup", str("<key> & \"quotes\" 'apos' ]]> &amp;")},
        {"whitespace", str(" tab\there\nnewline  ")},
        {"control characters", str("cr\r\ncrlf \x01\x1f\x7f")},
        {"tag-like string", str("$null")},
        {"empty data", bytes(std::string_view())},
        {"all bytes", bytes(all)},
        {"reference date", date(0)},
        {"before 2001", date(-1)},
        {"fraction", date(1.5)},
        {"1970", date(-978307200)},
        {"2101", date(3155760000.0)},
        {"year 400", date(-50000000000.0)},
        {"now-ish", date(7.3e8 + 0.123456)},
        {"uuid", UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
        {"empty array", array()},
        {"empty dict", dict()},
        {"empty set", set()},
        {"set", set({1, "one", 2.5, null()})},
        {"dict keys", dict({{"", 1}, {"caf\xc3\xa9", 2}, {"with space", 3}, {"z", 4}, {"a", 5}})},
        {"tag collisions", array({dict({{"$null", true}}), dict({{"$dict", 1}}), dict({{"$set", array({1})}}),
                                  dict({{"$uuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}),
                                  dict({{"$date", 5.0}}), dict({{"$dict", dict({{"$null", true}})}}),
                                  dict({{"$null", true}, {"other", 1}})})},
        {"nested", dict({{"networks", array({dict({{"ssid", "Home"},
                                                    {"channels", set({1, 6, 11})},
                                                    {"lastJoined", date(7.2e8 + 0.5)},
                                                    {"id", UUID::random()},
                                                    {"password", nullptr}}),
                                              dict({{"ssid", "Cafe"}, {"rates", array({1, 2, 5.5, 11})}})})},
                         {"enabled", true},
                         {"blob", bytes(std::string_view("\x00\x01", 2))}})},
        {"deepest allowed", nested(kPlistMaxDepth)},
        // Dates are read all at once: many of them, equal ones (written
        // once), nanosecond fractions, and dates inside sets and tagged
        // dictionaries keep their exact values and places.
        {"many dates", [] {
             auto list = array();
             for (int i = 0; i < 300; ++i) list->append(date(7.3e8 + i * 0.000000123 - (i % 7) * 86400.25));
             list->append(date(7.3e8));
             list->append(date(7.3e8));
             list->append(set({date(-1.000000001), date(1e-9)}));
             list->append(dict({{"$dict", dict({{"lastJoined", date(123.456789012)}})}}));
             list->append(dict({{"last", date(-50000000000.5)}, {"first", date(3155760000.000001)}}));
             return list;
         }()},
    };
}

class PrimPlistRoundTrip : public ::testing::TestWithParam<PlistFormat> {};

} // namespace

TEST_P(PrimPlistRoundTrip, EveryValueTypeSurvives) {
    PlistFormat format = GetParam();
    for (const auto& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        auto written = writePlist(*c.value, format);
        ASSERT_TRUE(written) << written.error()->description();
        PlistFormat detected{};
        auto back = readPlist(std::span<const uint8_t>(*written), &detected);
        ASSERT_TRUE(back) << back.error()->description() << "\n" << text(*written);
        EXPECT_EQ(detected, format);
        EXPECT_TRUE(identical(*c.value, **back)) << c.value->description() << "\nread back as\n"
                                                 << (*back)->description();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PrimPlistRoundTrip, ::testing::Values(PlistFormat::XML, PlistFormat::Binary),
                         [](const auto& info) { return info.param == PlistFormat::XML ? "XML" : "Binary"; });

TEST(PrimPlist, NativeFormsWhereThePlistHasThem) {
    // What other readers see: plain plist types, tags only where needed.
    auto v = dict({{"n", num(UINT64_MAX)}, {"d", date(0)}, {"f", date(0.5)}, {"far", date(3155760000.0)},
                   {"i", num(-5)}, {"s", set({1})}});
    auto xml = text(*writePlist(*v, PlistFormat::XML));
    EXPECT_NE(xml.find("<integer>18446744073709551615</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<integer>-5</integer>"), std::string::npos);
    EXPECT_NE(xml.find("<date>2001-01-01T00:00:00Z</date>"), std::string::npos);
    EXPECT_NE(xml.find("<date>2101-01-02T00:00:00Z</date>"), std::string::npos);
    EXPECT_NE(xml.find("<key>$date</key>"), std::string::npos); // only the fractional one
    EXPECT_EQ(xml.find("<key>$date</key>"), xml.rfind("<key>$date</key>"));
    EXPECT_NE(xml.find("<key>$set</key>"), std::string::npos);

    // Binary keeps the sign of zero; libplist writes XML zero as 0.0.
    auto negativeZero = readPlist(std::span<const uint8_t>(*writePlist(*num(-0.0), PlistFormat::Binary)));
    EXPECT_TRUE(std::signbit(cast<Number>(*negativeZero)->doubleValue()));
}

TEST(PrimPlist, DatesIgnoreTheLocalTimeZone) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    const std::string doc = "<plist><date>2020-07-01T12:00:00Z</date></plist>";
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(tz);
        ::setenv("TZ", tz, 1);
        ::tzset();
        auto v = readPlist(doc);
        ASSERT_TRUE(v);
        // 2020-07-01T12:00:00Z is Unix 1593604800.
        EXPECT_EQ(cast<Date>(*v)->secondsSinceReferenceDate(), 1593604800.0 - Date::kReferenceToUnix);
        auto xml = text(*writePlist(*date(0), PlistFormat::XML));
        EXPECT_NE(xml.find("2001-01-01T00:00:00Z"), std::string::npos);
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(PrimPlist, LenientButWellFormedXmlReads) {
    struct Case {
        const char* name;
        std::string doc;
        Ref<Value> expected;
    };
    const Case cases[] = {
        {"byte order mark", "\xef\xbb\xbf<plist><string>x</string></plist>", str("x")},
        {"prolog and comments",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<!-- c --><plist version='1.0'><dict><!-- k -->"
         "<key>a</key><!-- v --><integer>1</integer></dict></plist>\n<!-- end -->\n",
         dict({{"a", 1}})},
        {"no plist element", "<array><true/><false/></array>", array({true, false})},
        {"cdata", "<plist><string><![CDATA[a<b]]>&amp;c</string></plist>", str("a<b&c")},
        {"entities", "<plist><string>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x1F389;</string></plist>",
         str("<>&\"'AB\xf0\x9f\x8e\x89")},
        {"spaced integer", "<plist><integer> 12\n</integer></plist>", num(12)},
        {"hex integer", "<plist><integer>0x1F</integer></plist>", num(31)},
        {"signed integers", "<plist><array><integer>+7</integer><integer>-0</integer></array></plist>",
         array({7, 0})},
        {"reals", "<plist><array><real>+infinity</real><real>-1.5e3</real><real>.5</real><real>2</real></array></plist>",
         array({kInf, -1500.0, 0.5, 2.0})},
        {"empty elements", "<plist><array><string/><data/><dict/><array/></array></plist>",
         array({"", bytes(std::string_view()), dict(), array()})},
        {"duplicate key: last wins", "<plist><dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer>"
                                     "</dict></plist>",
         dict({{"a", 2}})},
        {"foreign tag-like dictionary", "<plist><dict><key>$uuid</key><string>nope</string></dict></plist>",
         dict({{"$uuid", "nope"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = readPlist(c.doc);
        ASSERT_TRUE(v) << v.error()->description();
        EXPECT_TRUE(identical(*c.expected, **v)) << (*v)->description();
    }
}

TEST(PrimPlist, MalformedXmlIsAnError) {
    struct Case {
        const char* doc;
        int64_t code;
    };
    std::string deep, deepOk;
    for (size_t i = 0; i <= kPlistMaxDepth; ++i) deep += "<array>";
    for (size_t i = 0; i < kPlistMaxDepth; ++i) deepOk += "<array>";
    deepOk += "<true/>";
    for (size_t i = 0; i < kPlistMaxDepth; ++i) deepOk += "</array>";
    const Case cases[] = {
        {"", kPlistCorrupt},
        {"  \n\t", kPlistCorrupt},
        {"hello", kPlistCorrupt},
        {"<plist>", kPlistCorrupt},
        {"<plist></plist>", kPlistCorrupt},
        {"<plist/>", kPlistCorrupt},
        {"<plist><string>a</string><string>b</string></plist>", kPlistCorrupt},
        {"<string>a</string><string>b</string>", kPlistCorrupt},
        {"<plist><string>a</string></plist>trailing", kPlistCorrupt},
        {"<plist><string>unterminated</plist>", kPlistCorrupt},
        {"<plist><array></dict></plist>", kPlistCorrupt},
        {"<plist><foo/></plist>", kPlistCorrupt},
        {"<plist><plist><true/></plist></plist>", kPlistCorrupt},
        {"<plist><integer>010</integer></plist>", kPlistCorrupt},
        {"<plist><integer>12abc</integer></plist>", kPlistCorrupt},
        {"<plist><integer></integer></plist>", kPlistCorrupt},
        {"<plist><integer/></plist>", kPlistCorrupt},
        {"<plist><integer>1.5</integer></plist>", kPlistCorrupt},
        {"<plist><integer>18446744073709551616</integer></plist>", kPlistCorrupt},
        {"<plist><integer>-9223372036854775809</integer></plist>", kPlistCorrupt},
        {"<plist><real>abc</real></plist>", kPlistCorrupt},
        {"<plist><real>0x1p3</real></plist>", kPlistCorrupt},
        {"<plist><real>1,5</real></plist>", kPlistCorrupt},
        {"<plist><date>garbage</date></plist>", kPlistCorrupt},
        {"<plist><date>2020-13-01T00:00:00Z</date></plist>", kPlistCorrupt},
        {"<plist><data>!!!!</data></plist>", kPlistCorrupt},
        {"<plist><data>AAE</data></plist>", kPlistCorrupt},
        {"<plist><data>AA==AA==</data></plist>", kPlistCorrupt},
        {"<plist><true>x</true></plist>", kPlistCorrupt},
        {"<plist><dict><key>a</key></dict></plist>", kPlistCorrupt},
        {"<plist><dict><string>x</string></dict></plist>", kPlistCorrupt},
        {"<plist><dict><key>a</key><key>b</key></dict></plist>", kPlistCorrupt},
        {"<plist><array><key>k</key></array></plist>", kPlistCorrupt},
        {"<plist><string>&bogus;</string></plist>", kPlistCorrupt},
        {"<plist><string>&#xD800;</string></plist>", kPlistCorrupt},
        {"<plist><string>&#0;</string></plist>", kPlistCorrupt},
        {"<plist><string>&#x110000;</string></plist>", kPlistCorrupt},
        {"<plist><string>a & b</string></plist>", kPlistCorrupt},
        {"<plist><string>bad \xff utf-8</string></plist>", kPlistCorrupt},
        {"<plist><dict><key>\xc3\x28</key><true/></dict></plist>", kPlistCorrupt},
        {"<!DOCTYPE plist [ <!ENTITY x \"boom\"> ]><plist><string>&x;</string></plist>", kPlistCorrupt},
        {"<plist><string><!-- c --></string></plist>", kPlistCorrupt},
        {"<plist><array>text<true/></array></plist>", kPlistCorrupt},
        {"<plist version=\"1.0><string>x</string></plist>", kPlistCorrupt},
        {deep.c_str(), kPlistTooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.doc).substr(0, 80));
        auto v = readPlist(std::string_view(c.doc));
        ASSERT_FALSE(v) << (*v)->description();
        EXPECT_EQ(v.error()->domain(), kPlistErrorDomain);
        EXPECT_EQ(v.error()->code(), c.code) << v.error()->description();
    }
    EXPECT_TRUE(readPlist(deepOk));
}

namespace {

// Assembles a binary plist from raw objects with the given trailer fields.
struct BinaryBuilder {
    std::vector<std::vector<uint8_t>> objects;
    uint8_t offsetSize = 1, refSize = 1;
    uint64_t top = 0;
    std::optional<uint64_t> count, tableOffset;

    size_t add(std::vector<uint8_t> o) {
        objects.push_back(std::move(o));
        return objects.size() - 1;
    }
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(b.size());
            b.insert(b.end(), o.begin(), o.end());
        }
        uint64_t table = b.size();
        for (uint64_t off : offsets)
            for (int i = offsetSize - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(off >> (8 * i)));
        uint8_t trailer[32] = {};
        trailer[6] = offsetSize;
        trailer[7] = refSize;
        auto put = [&](int at, uint64_t v) {
            for (int i = 0; i < 8; ++i) trailer[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
        };
        put(8, count.value_or(objects.size()));
        put(16, top);
        put(24, tableOffset.value_or(table));
        b.insert(b.end(), trailer, trailer + 32);
        return b;
    }
};

Result<Ref<Value>> readBytes(const std::vector<uint8_t>& b) { return readPlist(std::span<const uint8_t>(b)); }

} // namespace

TEST(PrimPlist, MalformedBinaryIsAnError) {
    struct Case {
        const char* name;
        std::function<void(BinaryBuilder&)> make;
        int64_t code;
    };
    const Case cases[] = {
        {"array refers to itself", [](BinaryBuilder& b) { b.add({0xa1, 0}); }, kPlistCorrupt},
        {"two-object cycle", [](BinaryBuilder& b) { b.add({0xa1, 1}); b.add({0xa1, 0}); }, kPlistCorrupt},
        {"reference out of range", [](BinaryBuilder& b) { b.add({0xa1, 5}); }, kPlistCorrupt},
        {"dictionary key not a string",
         [](BinaryBuilder& b) { b.add({0xd1, 1, 2}); b.add({0x10, 1}); b.add({0x09}); }, kPlistCorrupt},
        {"unknown marker", [](BinaryBuilder& b) { b.add({0x70}); }, kPlistCorrupt},
        {"null marker", [](BinaryBuilder& b) { b.add({0x00}); }, kPlistCorrupt},
        {"set marker", [](BinaryBuilder& b) { b.add({0xc0}); }, kPlistCorrupt},
        {"integer wider than 64 bits",
         [](BinaryBuilder& b) { b.add({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}); }, kPlistCorrupt},
        {"string longer than the file", [](BinaryBuilder& b) { b.add({0x5f, 0x10, 200, 'a'}); }, kPlistCorrupt},
        {"lone UTF-16 surrogate", [](BinaryBuilder& b) { b.add({0x61, 0xd8, 0x00}); }, kPlistCorrupt},
        {"NUL in string", [](BinaryBuilder& b) { b.add({0x53, 'a', 0, 'b'}); }, kPlistUnsupported},
        {"non-ASCII in ASCII string", [](BinaryBuilder& b) { b.add({0x51, 0xe9}); }, kPlistCorrupt},
        {"empty UTF-16 string", [](BinaryBuilder& b) { b.add({0x60}); }, kPlistCorrupt},
        {"UID beyond 32 bits", [](BinaryBuilder& b) { b.add({0x87, 0x10, 0, 0, 0, 0, 0, 0, 1}); }, kPlistCorrupt},
        {"zero objects", [](BinaryBuilder& b) { b.add({0x09}); b.count = 0; }, kPlistCorrupt},
        {"top object out of range", [](BinaryBuilder& b) { b.add({0x09}); b.top = 1; }, kPlistCorrupt},
        {"offset size zero", [](BinaryBuilder& b) { b.add({0x09}); b.offsetSize = 0; }, kPlistCorrupt},
        {"table past the end", [](BinaryBuilder& b) { b.add({0x09}); b.tableOffset = 1000; }, kPlistCorrupt},
        {"huge object count", [](BinaryBuilder& b) { b.add({0x09}); b.count = ~0ull; }, kPlistCorrupt},
        {"nesting too deep",
         [](BinaryBuilder& b) {
             b.refSize = 2;
             b.offsetSize = 2;
             for (size_t i = 0; i <= kPlistMaxDepth; ++i)
                 b.add({0xa1, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1)});
             b.add({0x09});
         },
         kPlistTooDeep},
        {"shared references expand exponentially",
         [](BinaryBuilder& b) {
             for (uint8_t i = 0; i < 60; ++i) b.add({0xa2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
             b.add({0x09});
         },
         kPlistTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryBuilder b;
        c.make(b);
        auto v = readBytes(b.build());
        ASSERT_FALSE(v) << (*v)->description();
        EXPECT_EQ(v.error()->code(), c.code) << v.error()->description();
    }
    // The builder itself makes readable plists: sharing within bounds is fine.
    BinaryBuilder ok;
    for (uint8_t i = 0; i < 8; ++i) ok.add({0xa2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    ok.add({0x09});
    auto v = readBytes(ok.build());
    ASSERT_TRUE(v) << v.error()->description();
    EXPECT_EQ(cast<Array>(*v)->size(), 2u);

    // A keyed-archive UID reads as {"CF$UID": n}.
    BinaryBuilder uid;
    uid.add({0x80, 0x2a});
    v = readBytes(uid.build());
    ASSERT_TRUE(v) << v.error()->description();
    EXPECT_TRUE(identical(*dict({{"CF$UID", 42}}), **v)) << (*v)->description();
}

// The reading that shares UIDs gives one PlistUID per value, and what
// readPlist gives for everything else, errors included.
TEST(PrimPlist, SharingUIDsGivesOneValuePerUIDAndOtherwiseWhatReadPlistGives) {
    // [UID 1, UID 1, UID 2, {"k": UID 1}, "x", UID 200]: 200 is beyond the object count.
    BinaryBuilder b;
    b.add({0xa6, 1, 2, 3, 4, 6, 7});
    b.add({0x80, 0x01});
    b.add({0x80, 0x01});
    b.add({0x80, 0x02});
    b.add({0xd1, 5, 1});
    b.add({0x51, 'k'});
    b.add({0x51, 'x'});
    b.add({0x80, 0xc8});
    const auto bytes = b.build();
    auto shared = readPlistSharingUIDs(bytes);
    ASSERT_TRUE(shared) << shared.error()->description();
    auto list = cast<Array>(*shared);
    ASSERT_TRUE(list && list->size() == 6) << (*shared)->description();
    auto uidAt = [&](const Ref<Value>& v) { return cast<PlistUID>(v); };
    ASSERT_TRUE(uidAt(list->at(0)) && uidAt(list->at(2)) && uidAt(list->at(5)));
    EXPECT_EQ(uidAt(list->at(0))->value(), 1u);
    EXPECT_EQ(list->at(0).get(), list->at(1).get());
    EXPECT_EQ(uidAt(list->at(2))->value(), 2u);
    auto inner = cast<Dictionary>(list->at(3));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->get("k").get(), list->at(0).get());
    EXPECT_TRUE(identical(*str("x"), *list->at(4)));
    EXPECT_EQ(uidAt(list->at(5))->value(), 200u);
    EXPECT_TRUE(list->at(0)->isEqual(*PlistUID::make(1)));
    EXPECT_FALSE(list->at(0)->isEqual(*list->at(2)));

    auto plain = readBytes(bytes);
    ASSERT_TRUE(plain) << plain.error()->description();
    EXPECT_TRUE(identical(*array({dict({{"CF$UID", 1}}), dict({{"CF$UID", 1}}), dict({{"CF$UID", 2}}),
                                  dict({{"k", dict({{"CF$UID", 1}})}}), "x", dict({{"CF$UID", 200}})}),
                          **plain))
        << (*plain)->description();

    // Input read through libplist (here for its date) keeps the dictionaries.
    BinaryBuilder dated;
    dated.add({0xa2, 1, 2});
    dated.add({0x80, 0x01});
    dated.add({0x33, 0x41, 0xc0, 0, 0, 0, 0, 0, 0});
    auto viaLibplist = readPlistSharingUIDs(dated.build());
    ASSERT_TRUE(viaLibplist) << viaLibplist.error()->description();
    auto datedList = cast<Array>(*viaLibplist);
    ASSERT_TRUE(datedList && datedList->size() == 2);
    EXPECT_TRUE(identical(*dict({{"CF$UID", 1}}), *datedList->at(0))) << datedList->at(0)->description();

    // Damage gives readPlist's error.
    auto truncated = std::vector<uint8_t>(bytes.begin(), bytes.end() - 1);
    auto damaged = readPlistSharingUIDs(truncated);
    auto damagedPlain = readBytes(truncated);
    ASSERT_FALSE(damaged);
    ASSERT_FALSE(damagedPlain);
    EXPECT_EQ(damaged.error()->code(), damagedPlain.error()->code());
    EXPECT_EQ(damaged.error()->message(), damagedPlain.error()->message());
}

// Binary input reads to the same values whether it is read from its bytes
// directly or, for what that does not cover, through libplist.
TEST(PrimPlist, BinaryObjectsReadAsTheyAre) {
    struct Case {
        const char* name;
        std::function<void(BinaryBuilder&)> make;
        Ref<Value> expected;
    };
    const Case cases[] = {
        {"UTF-16 text with a surrogate pair",
         [](BinaryBuilder& b) { b.add({0x63, 0x00, 'a', 0xd8, 0x3d, 0xde, 0x00}); }, str("a\xf0\x9f\x98\x80")},
        {"four-byte real", [](BinaryBuilder& b) { b.add({0x22, 0x40, 0x20, 0x00, 0x00}); }, num(2.5)},
        {"eight-byte integer is signed", [](BinaryBuilder& b) { b.add({0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf9}); },
         num(-7)},
        {"two-byte UID", [](BinaryBuilder& b) { b.add({0x81, 0x01, 0x00}); }, dict({{"CF$UID", 256}})},
        {"tag in a one-key dictionary",
         [](BinaryBuilder& b) { b.add({0xd1, 1, 2}); b.add({0x55, '$', 'n', 'u', 'l', 'l'}); b.add({0x09}); },
         Null::get()},
        {"a key met twice: the last value",
         [](BinaryBuilder& b) { b.add({0xd2, 1, 1, 2, 3}); b.add({0x51, 'k'}); b.add({0x08}); b.add({0x09}); },
         dict({{"k", true}})},
        {"shared members are values of their own",
         [](BinaryBuilder& b) { b.add({0xa2, 1, 1}); b.add({0xa1, 2}); b.add({0x51, 'x'}); },
         array({array({"x"}), array({"x"})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryBuilder b;
        c.make(b);
        auto v = readBytes(b.build());
        ASSERT_TRUE(v) << v.error()->description();
        EXPECT_TRUE(identical(*c.expected, **v)) << (*v)->description();
    }
    // Members met twice are not one value: changing one leaves the other.
    BinaryBuilder shared;
    shared.add({0xa2, 1, 1});
    shared.add({0xa0});
    auto v = readBytes(shared.build());
    ASSERT_TRUE(v) << v.error()->description();
    auto list = cast<Array>(*v);
    ASSERT_TRUE(list && list->size() == 2);
    cast<Array>(list->at(0))->append(num(1));
    EXPECT_EQ(cast<Array>(list->at(1))->size(), 0u);
}

TEST(PrimPlist, TruncatedAndDamagedInputNeverCrashes) {
    Ref<Value> value;
    for (const auto& c : roundTripCases())
        if (std::string_view(c.name) == "nested") value = c.value;
    ASSERT_TRUE(cast<Dictionary>(value));
    auto bin = *writePlist(*value, PlistFormat::Binary);
    auto xml = *writePlist(*value, PlistFormat::XML);

    for (size_t n = 0; n < bin.size(); ++n) {
        auto v = readPlist(std::span<const uint8_t>(bin.data(), n));
        EXPECT_FALSE(v) << "binary prefix of " << n << " bytes read";
    }
    size_t end = text(xml).rfind("</plist>");
    for (size_t n = 0; n < end; ++n) {
        auto v = readPlist(std::span<const uint8_t>(xml.data(), n));
        EXPECT_FALSE(v) << "XML prefix of " << n << " bytes read";
    }
    // Random damage: whatever reads must be a usable value.
    std::mt19937 rng(12345);
    for (const auto* original : {&bin, &xml}) {
        for (int round = 0; round < 1500; ++round) {
            auto damaged = *original;
            int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
            auto v = readPlist(std::span<const uint8_t>(damaged));
            if (v) {
                EXPECT_FALSE((*v)->description().empty());
                (void)writePlist(**v, PlistFormat::Binary);
            } else {
                EXPECT_EQ(v.error()->domain(), kPlistErrorDomain);
            }
        }
    }
}

namespace {
// A value type property lists know nothing of.
class Opaque final : public Value {
public:
    static TypeID staticTypeID() {
        static const TypeID id = registerType("Opaque");
        return id;
    }
    TypeID typeID() const override { return staticTypeID(); }
    Ref<Value> deepCopy() const override { return Ref<Value>::retain(const_cast<Opaque*>(this)); }
};
} // namespace

TEST(PrimPlist, UnwritableValuesAreErrors) {
    Ref<Value> deepSets = num(1);
    for (size_t i = 0; i < kPlistMaxDepth / 2 + 1; ++i) deepSets = set({deepSets});
    auto numberKey = Dictionary::make();
    numberKey->set(num(1), "one");
    struct Case {
        const char* name;
        Ref<Value> value;
        int64_t code;
    };
    const Case cases[] = {
        {"non-string key", numberKey, kPlistUnsupported},
        {"nested non-string key", array({dict({{"ok", numberKey}})}), kPlistUnsupported},
        {"NUL in string", str(std::string("a\0b", 3)), kPlistUnsupported},
        {"NUL in key", dict({{std::string_view("k\0", 2), 1}}), kPlistUnsupported},
        {"invalid UTF-8", str("\xc3\x28"), kPlistUnsupported},
        {"overlong UTF-8", str("\xc0\xaf"), kPlistUnsupported},
        {"UTF-8 surrogate", str("\xed\xa0\x80"), kPlistUnsupported},
        {"unknown value type", array({make<Opaque>()}), kPlistUnsupported},
        {"too deep", nested(kPlistMaxDepth + 1), kPlistTooDeep},
        {"too deep once sets are tagged", deepSets, kPlistTooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto format : {PlistFormat::XML, PlistFormat::Binary}) {
            auto r = writePlist(*c.value, format);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error()->domain(), kPlistErrorDomain);
            EXPECT_EQ(r.error()->code(), c.code) << r.error()->description();
        }
    }
}

TEST(PrimPlist, FilesAreWrittenAtomically) {
    fs::path dir = paths::resolve("Library/Preferences");
    ASSERT_TRUE(paths::ensureDirectory(dir));
    fs::path file = dir / "com.corvex.test.plist";
    auto v1 = dict({{"version", 1}});
    auto v2 = dict({{"version", 2}, {"extra", array({1, 2, 3})}});

    ASSERT_TRUE(writePlistFile(file, *v1, PlistFormat::XML, 0600));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ino_t firstInode = st.st_ino;

    ASSERT_TRUE(writePlistFile(file, *v2, PlistFormat::Binary));
    PlistFormat format{};
    auto back = readPlistFile(file, &format);
    ASSERT_TRUE(back) << back.error()->description();
    EXPECT_EQ(format, PlistFormat::Binary);
    EXPECT_TRUE((*back)->isEqual(*v2));
    // Replaced by rename, not rewritten in place, and nothing left behind.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, firstInode);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        ++entries;
        EXPECT_EQ(e.path(), file);
    }
    EXPECT_EQ(entries, 1u);

    // A value that cannot be written leaves the old file alone.
    auto bad = Dictionary::make();
    bad->set(num(1), 1);
    EXPECT_FALSE(writePlistFile(file, *bad, PlistFormat::XML));
    EXPECT_TRUE((*readPlistFile(file))->isEqual(*v2));
}

// One byte past the size limit is refused as too large before it is
// parsed, in memory and from a file (a sparse one: its size is what counts).
TEST(PrimPlist, InputPastTheSizeLimitIsTooLarge) {
    const std::string over(kPlistMaxBytes + 1, ' ');
    auto inMemory = readPlist(std::string_view(over));
    ASSERT_FALSE(inMemory);
    EXPECT_EQ(inMemory.error()->code(), kPlistTooLarge);

    const fs::path big = paths::resolve("big.plist");
    std::ofstream(big).close();
    fs::resize_file(big, kPlistMaxBytes + 1);
    auto fromFile = readPlistFile(big);
    ASSERT_FALSE(fromFile);
    EXPECT_EQ(fromFile.error()->code(), kPlistTooLarge);
}

TEST(PrimPlist, FileErrors) {
    auto missing = readPlistFile(paths::resolve("no/such.plist"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()->code(), kPlistFileNotFound);
    EXPECT_EQ(missing.error()->userInfo()->getString("path"), paths::resolve("no/such.plist").string());

    auto dirRead = readPlistFile(paths::root());
    ASSERT_FALSE(dirRead);
    EXPECT_EQ(dirRead.error()->code(), kPlistFileError);

    auto noDir = writePlistFile(paths::resolve("no/such/dir/x.plist"), *dict(), PlistFormat::XML);
    ASSERT_FALSE(noDir);
    EXPECT_EQ(noDir.error()->code(), kPlistFileError);
    EXPECT_EQ(noDir.error()->userInfo()->getInt("errno"), ENOENT);

    fs::path empty = paths::resolve("empty.plist");
    std::ofstream(empty).close();
    auto e = readPlistFile(empty);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error()->code(), kPlistCorrupt);
}
