/*
 * Checks the JSON writer and reader against each other. Values are written to text, the text is
 * compared with an exact expected string, and what is read back must equal the original value.
 * Values and texts that have no valid counterpart must come back as a failed result.
 */
#include <gtest/gtest.h>

#include "platform/foundation/gnd_json_serialization.h"

namespace tessel::gnd {
namespace {

TEST(GndJSONSerializationTest, WritesSortedKeysAndReadsBack) {
    auto d = prim::dict({{"zeta", 1}, {"alpha", prim::array({true, "x", 2.5})}, {"mid", prim::dict({{"b", 1}, {"a", 2}})}});
    auto text = GndJSONSerialization::dataWithJSONObject(*d, kGndJSONWritingSortedKeys);
    ASSERT_TRUE(text.ok());
    // Sorting reaches nested dictionaries as well: "mid" was built as b, a and is written as a, b.
    // The array keeps its order.
    EXPECT_EQ(*text, R"({"alpha":[true,"x",2.5],"mid":{"a":2,"b":1},"zeta":1})");
    auto back = GndJSONSerialization::JSONObjectWithData(*text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*d));
    // This value is above INT64_MAX, so a writer going through a signed integer would print -1
    // instead.
    auto big = prim::dict({{"u", prim::Number::fromUInt(UINT64_MAX)}});
    EXPECT_EQ(*GndJSONSerialization::dataWithJSONObject(*big), R"({"u":18446744073709551615})");
}

TEST(GndJSONSerializationTest, RefusesValuesWithoutAJSONForm) {
    // In order: a date, raw bytes, an infinity made by dividing by zero, and a string whose bytes
    // 0xff 0xfe are not valid UTF-8.
    const prim::Ref<prim::Value> bad[] = {
        prim::dict({{"when", prim::Date::now()}}),
        prim::array({prim::Data::make("ab", 2)}),
        prim::dict({{"inf", 1.0 / 0.0}}),
        prim::dict({{"s", std::string("\xff\xfe")}}),
    };
    for (const auto& v : bad) EXPECT_FALSE(GndJSONSerialization::dataWithJSONObject(*v).ok()) << v->description();
    EXPECT_FALSE(GndJSONSerialization::JSONObjectWithData("{\"a\":"));
    EXPECT_FALSE(GndJSONSerialization::JSONObjectWithData(""));
    // Nesting: 512 levels are read, deeper text is refused.
    EXPECT_TRUE(GndJSONSerialization::JSONObjectWithData(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(GndJSONSerialization::JSONObjectWithData(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(GndJSONSerializationTest, WritesEachValueAsItsJSON) {
    struct Case {
        const char* name;
        prim::Ref<prim::Value> value;
        unsigned options;
        const char* text;
    };
    // The expected texts are mostly raw strings, so the escaped case expects a backslash followed
    // by n, not a line break. INT64_MIN has no positive counterpart in 64 bits, so a writer that
    // negates before printing would overflow.
    const Case cases[] = {
        // Unsorted, keys keep the order they were set in.
        {"insertion order", prim::dict({{"zeta", 1}, {"alpha", 2}, {"mid", 3}}), 0, R"({"zeta":1,"alpha":2,"mid":3})"},
        {"negative and zero", prim::array({-5, 0, INT64_MIN}), 0, "[-5,0,-9223372036854775808]"},
        {"null member", prim::array({nullptr, "x"}), 0, R"([null,"x"])"},
        {"false", prim::array({false}), 0, "[false]"},
        {"escaped text", prim::array({"a\"b\\c\n"}), 0, R"(["a\"b\\c\n"])"},
        {"pretty", prim::dict({{"a", prim::array({1})}}), kGndJSONWritingPrettyPrinted, "{\n  \"a\": [\n    1\n  ]\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = GndJSONSerialization::dataWithJSONObject(*c.value, c.options);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, c.text);
        auto back = GndJSONSerialization::JSONObjectWithData(*text);
        ASSERT_TRUE(back);
        // Equality holds whatever the options were, since key order and white space are not part
        // of the value.
        EXPECT_TRUE(back->isEqual(*c.value)) << back->description();
    }
}

} // namespace
} // namespace tessel::gnd
