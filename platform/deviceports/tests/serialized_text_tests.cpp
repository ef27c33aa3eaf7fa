// The drivers' serialised property-list text: what reads, what is refused,
// and a round trip.
#include <gtest/gtest.h>

#include <string>

#include "platform/deviceports/serialized_text.h"
#include "platform/primlib/values.h"

namespace tessel::deviceports {
namespace {

TEST(SerializedText, ReadsAndRefuses) {
    struct Case {
        std::string text;
        const char* secondString; // the array's second element, when given
    } cases[] = {
        {"<array ID=\"0\"><integer size=\"32\" ID=\"1\">0x1f</integer><string>a &lt;b&gt; &amp;</string></array>",
         "a <b> &"},
        {" <dict><key>k</key><integer size=\"64\">18446744073709551615</integer><key>n</key><integer>-2</integer></dict> ",
         nullptr},
        {"<array><string ID=\"4\">x</string><string IDREF=\"4\"/><true/><false/><array/></array>", nullptr},
        {"<data>AAEC</data>", nullptr},
        {"<array><dict ID=\"0\"></dict><dict IDREF=\"0\"/></array>", nullptr},
        // Refused.
        {"<array ID=\"0\"><array IDREF=\"0\"/></array>", nullptr},
        {"<integer>0x11112222333344445</integer>", nullptr},
        {"<integer>12a</integer>", nullptr},
        {"<integer></integer>", nullptr},
        {"<string>&bogus;</string>", nullptr},
        {"<data>AAE</data>", nullptr},
        {"<array><string>x</string>", nullptr},
        {"<array></dict>", nullptr},
        {"<string>x</string> tail", nullptr},
        {"<float>1</float>", nullptr},
        {"<dict><string>k</string></dict>", nullptr},
        {"<dict><string/><true/></dict>", nullptr},
        {std::string(100, '<'), nullptr},
        {"", nullptr},
    };
    const bool readable[] = {true,  true,  true,  true,  true,  false, false, false, false, false,
                             false, false, false, false, false, false, false, false, false};
    static_assert(std::size(readable) == std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        std::string error;
        auto v = unserializeText(cases[i].text, &error);
        EXPECT_EQ(bool(v), readable[i]) << error;
        if (!v) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        if (cases[i].secondString) {
            auto a = prim::cast<prim::Array>(v);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->get<prim::Number>(0)->uint64Value(), 31u);
            EXPECT_EQ(a->get<prim::String>(1)->value(), cases[i].secondString);
        }
        // What reads writes back as text that reads to an equal value.
        auto again = unserializeText(serializeText(*v), &error);
        ASSERT_TRUE(again) << error << "\n" << serializeText(*v);
        EXPECT_TRUE(again->isEqual(*v)) << serializeText(*v);
    }
}

// Integers at the ends of their ranges read as the numbers they are, one
// past an end is refused; entities decode to their characters.
TEST(SerializedText, IntegersAtTheirLimitsAndEntities) {
    struct Case {
        const char* text;
        prim::Ref<prim::Value> value; // null: refused
    } cases[] = {
        {"<integer>-2</integer>", prim::num(-2)},
        {"<integer>-9223372036854775808</integer>", prim::num(INT64_MIN)},
        {"<integer>-9223372036854775809</integer>", nullptr},
        {"<integer>18446744073709551615</integer>", prim::num(UINT64_MAX)},
        {"<integer>18446744073709551616</integer>", nullptr},
        {"<integer>0xffffffffffffffff</integer>", prim::num(UINT64_MAX)},
        {"<string>&lt;&gt;&amp;&quot;&apos;</string>", prim::str("<>&\"'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto v = unserializeText(c.text, &error);
        if (!c.value) {
            EXPECT_FALSE(v);
            EXPECT_NE(error.find("out of range"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(v) << error;
        EXPECT_TRUE(v->isEqual(*c.value)) << v->description();
    }
}

TEST(SerializedText, NestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "<array>";
    for (int i = 0; i < 70; ++i) deep += "</array>";
    std::string error;
    EXPECT_FALSE(unserializeText(deep, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos);
}

TEST(SerializedText, DataKeepsItsBytes) {
    auto v = unserializeText("<data>AAEC\n/w==</data>", nullptr);
    auto data = prim::cast<prim::Data>(v);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->bytes().size(), 4u);
    EXPECT_EQ(data->bytes()[3], 0xff);
}

} // namespace
} // namespace tessel::deviceports
