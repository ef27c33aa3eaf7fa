// Device traits read from the description's "Traits".
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"

namespace tessel::devicetraits {
namespace {

void describe(prim::Ref<prim::Dictionary> traits) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", traits}})).ok());
}

TEST(DeviceTraitsTest, TypedQueries) {
    describe(prim::dict({{"InternalBuild", true},
                         {"ProductType", "Phone9,1"},
                         {"HardwareModel", "D10AP"},
                         {"DeviceClass", "Kestrel"},
                         {"DeviceClassNumber", 1},
                         {"ProductHash", prim::Data::make(std::vector<uint8_t>(20, 0xab))}}));
    EXPECT_TRUE(isInternalBuild());
    EXPECT_EQ(productType(), "Phone9,1");
    EXPECT_EQ(hardwareModel(), "D10AP");
    EXPECT_EQ(deviceClass(), "Kestrel");
    EXPECT_EQ(int32Trait("DeviceClassNumber", -1), 1);
    ASSERT_TRUE(dataTrait("ProductHash"));
    EXPECT_EQ(dataTrait("ProductHash")->size(), 20u);
    EXPECT_TRUE(prim::equal(copyTrait("ProductType"), prim::str("Phone9,1")));
}

TEST(DeviceTraitsTest, AnswersOfTheWrongTypeOrMissing) {
    describe(prim::dict({{"ProductType", 7}, {"DeviceClassNumber", "not a number"}, {"Big", int64_t(1) << 40}}));
    EXPECT_FALSE(isInternalBuild());
    EXPECT_FALSE(productType());
    EXPECT_FALSE(hardwareModel());
    EXPECT_EQ(int32Trait("DeviceClassNumber", -1), -1);
    EXPECT_EQ(int32Trait("Big", -1), -1); // out of 32-bit range
    EXPECT_EQ(intTrait("Big"), int64_t(1) << 40);
    // Numbers written as text: the whole text, and the 32-bit range on both sides.
    describe(prim::dict({{"Text", "-42"}, {"Partly", "12abc"}, {"Low", -(int64_t(1) << 31) - 1},
                         {"Lowest", -(int64_t(1) << 31)}}));
    EXPECT_EQ(intTrait("Text"), -42);
    EXPECT_EQ(intTrait("Partly"), std::nullopt);
    EXPECT_EQ(int32Trait("Low", 7), 7);
    EXPECT_EQ(int32Trait("Lowest", 7), std::numeric_limits<int32_t>::min());
    EXPECT_FALSE(dataTrait("ProductType"));
    EXPECT_FALSE(copyTrait("Missing"));
}

TEST(DeviceTraitsTest, BooleanForms) {
    struct Case {
        prim::ValueArg value;
        bool expected; // with fallback false
        bool answered; // with fallback true, the answer is still `expected`
    };
    const Case cases[] = {
        {true, true, true},   {false, false, true},  {1, true, true},      {0, false, true},
        {2.5, true, true},    {"YES", true, true},   {"true", true, true}, {"1", true, true},
        {"No", false, true},  {"FALSE", false, true}, {"maybe", false, false},
        {prim::array({}), false, false},
    };
    for (const auto& c : cases) {
        describe(prim::dict({{"wapi", c.value}}));
        SCOPED_TRACE(deviceports::copyTraits()->description());
        EXPECT_EQ(boolTrait("wapi"), c.expected);
        EXPECT_EQ(boolTrait("wapi", true), c.answered ? c.expected : true);
    }
    EXPECT_FALSE(boolTrait("absent"));
    EXPECT_TRUE(boolTrait("absent", true));
}

TEST(DeviceTraitsTest, FollowsTheFileAndReadsEmptyWhenCorrupt) {
    describe(prim::dict({{"InternalBuild", true}}));
    EXPECT_TRUE(isInternalBuild());
    describe(prim::dict({{"InternalBuild", false}}));
    EXPECT_FALSE(isInternalBuild());
    describe(prim::dict({{"InternalBuild", true}}));
    std::ofstream(deviceports::descriptionPath(), std::fstream::trunc) << "<plist><dict><key>Traits";
    reload();
    EXPECT_FALSE(isInternalBuild());
    EXPECT_FALSE(copyTrait("InternalBuild"));
}

} // namespace
} // namespace tessel::devicetraits
