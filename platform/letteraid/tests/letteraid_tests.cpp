// Features are on only when the setting lists them; anything else in its
// place switches nothing on, and a change applies to the next question.
#include <gtest/gtest.h>

#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::letteraid {
namespace {

void setFeatures(prim::ValueArg value) {
    auto domain = prefs::Domain::open(kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(kLetterAidEnabledFeaturesKey, value).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

TEST(LetterAid, FeaturesAreOnOnlyWhenListed) {
    EXPECT_FALSE(mf_isFeatureEnabled(2)) << "nothing is set";
    setFeatures(prim::array({1, 2}));
    EXPECT_TRUE(mf_isFeatureEnabled(2));
    EXPECT_TRUE(mf_isFeatureEnabled(1));
    EXPECT_FALSE(mf_isFeatureEnabled(3));
    setFeatures(prim::array({"2", 7}));
    EXPECT_FALSE(mf_isFeatureEnabled(2)) << "a number written as text is not one";
    EXPECT_TRUE(mf_isFeatureEnabled(7));
    setFeatures(prim::Number::fromInt(2));
    EXPECT_FALSE(mf_isFeatureEnabled(2)) << "not a list";
}

// Only a stored true marks a development device; a value of another kind
// in its place, even one that reads as true, does not.
TEST(LetterAid, OnlyATrueSettingMarksAnInternalDevice) {
    auto set = [](prim::ValueArg value) {
        auto domain = prefs::Domain::open(kLetterAidDomain);
        ASSERT_TRUE(domain.ok());
        ASSERT_TRUE((*domain)->setValue(kLetterAidInternalDeviceKey, value).ok());
        ASSERT_TRUE((*domain)->synchronize().ok());
    };
    EXPECT_FALSE(MFIsInternalDevice()) << "nothing is set";
    set(true);
    EXPECT_TRUE(MFIsInternalDevice());
    set(false);
    EXPECT_FALSE(MFIsInternalDevice()) << "the change applies to the next question";
    set(prim::Number::fromInt(1));
    EXPECT_FALSE(MFIsInternalDevice()) << "a number";
    set("YES");
    EXPECT_FALSE(MFIsInternalDevice()) << "text";
}

} // namespace
} // namespace tessel::letteraid
