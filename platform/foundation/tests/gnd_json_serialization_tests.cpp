#include <gtest/gtest.h>

#include "platform/foundation/gnd_json_serialization.h"

namespace tessel::gnd {
namespace {

TEST(GndJSONSerializationTest, WritesSortedKeysAndReadsBack) {
    auto d = prim::dict({{"zeta", 1}, {"alpha", prim::array({true, "x", 2.5})}, {"mid", prim::dict({{"b", 1}, {"a", 2}})}});
    auto text = GndJSONSerialization::dataWithJSONObject(*d, kGndJSONWritingSortedKeys);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"alpha":[true,"x",2.5],"mid":{"a":2,"b":1},"zeta":1})");
    auto back = GndJSONSerialization::JSONObjectWithData(*text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*d));
    auto big = prim::dict({{"u", prim::Number::fromUInt(UINT64_MAX)}});
    EXPECT_EQ(*GndJSONSerialization::dataWithJSONObject(*big), R"({"u":18446744073709551615})");
}

TEST(GndJSONSerializationTest, RefusesValuesWithoutAJSONForm) {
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

} // namespace
} // namespace tessel::gnd
