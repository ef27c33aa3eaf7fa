// The broker's records, guidance and the reading of purge requests.
#include <gtest/gtest.h>

#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"

namespace tessel::purgebroker {
namespace {

TEST(PurgeBrokerTest, KeepsOnlyWellFormedPurgeableAmounts) {
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(nullptr));
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, ""}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, 1}}).get()));
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, "a"}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, -1}}).get()));
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, "a"}, {kPurgeBrokerAmount, 5}}).get()));
    EXPECT_EQ(PurgeBrokerPurgeableAmount("a"), std::nullopt);
    ASSERT_TRUE(PurgeBrokerUpdatePurgeable(
        prim::dict({{kPurgeBrokerID, "a"}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, 5}, {kPurgeBrokerUrgency, 3}}).get()));
    EXPECT_EQ(PurgeBrokerPurgeableAmount("a"), 5u);
    EXPECT_EQ(PurgeBrokerCopyPurgeableInfo("a")->getInt(kPurgeBrokerUrgency), 3);
}

TEST(PurgeBrokerTest, GuidanceFollowsTheVolumesFreeSpace) {
    PurgeBrokerSetGuidanceForTesting(std::nullopt);
    auto small = PurgeBrokerRequestCacheableSpaceGuidance("a", "/", 2, 1);
    EXPECT_TRUE(small->getString(kPurgeBrokerGuidance).has_value());
    EXPECT_EQ(PurgeBrokerLastGuidanceUrgency(), 2);
    // Growth beyond any disk never expands; an unreadable volume neither.
    EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance("a", "/", 1, INT64_MAX)->getString(kPurgeBrokerGuidance),
              std::string(kPurgeBrokerGuidanceDoNotExpandCache));
    EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance("a", "/no/such/volume", 1, 1)->getString(kPurgeBrokerGuidance),
              std::string(kPurgeBrokerGuidanceDoNotExpandCache));
    PurgeBrokerSetGuidanceForTesting(kPurgeBrokerGuidanceWillEvictLowerPriority);
    EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance("a", "/", 1, 1)->getString(kPurgeBrokerGuidance),
              std::string(kPurgeBrokerGuidanceWillEvictLowerPriority));
    PurgeBrokerSetGuidanceForTesting(std::nullopt);
}

TEST(PurgeBrokerTest, ReadsRequestsAndRefusesMalformedOnes) {
    struct Case {
        const char* name;
        prim::Ref<prim::Value> value;
        bool ok;
    };
    const Case cases[] = {
        {"whole", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, 100}, {kPurgeBrokerTarget, 7}, {kPurgeBrokerPeriodic, true}}), true},
        {"identifier only", prim::dict({{kPurgeBrokerID, "s"}}), true},
        {"date object", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, prim::date(0)}}), true},
        {"no identifier", prim::dict({{kPurgeBrokerTarget, 7}}), false},
        {"text target", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerTarget, "7"}}), false},
        {"fractional target", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerTarget, 1.5}}), false},
        {"number as flag", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerPeriodic, 1}}), false},
        {"not a dictionary", prim::Ref<prim::Value>(prim::String::make("s")), false},
    };
    for (const auto& c : cases) {
        auto bytes = prim::writePlist(*c.value, prim::PlistFormat::Binary);
        ASSERT_TRUE(bytes) << c.name;
        auto request = PurgeBrokerParseRequest(*bytes);
        EXPECT_EQ(request.has_value(), c.ok) << c.name;
    }
    auto whole = PurgeBrokerParseRequest(*prim::writePlist(*cases[0].value, prim::PlistFormat::XML));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->service, "s");
    EXPECT_EQ(whole->cutoffDate, 100);
    EXPECT_EQ(whole->target, 7);
    EXPECT_TRUE(whole->periodic);
    const uint8_t junk[] = {'b', 'p', 'l', 'i', 's', 't'};
    EXPECT_FALSE(PurgeBrokerParseRequest(junk));
}

TEST(PurgeBrokerTest, RequestsGoToTheHandlerOfTheirService) {
    PurgeRequest seen;
    int token = PurgeBrokerRegisterPurgeHandler("svc", [&](const PurgeRequest& r) {
        seen = r;
        return int64_t(42);
    });
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"other", 0, 0, false}), std::nullopt);
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"svc", 5, 9, true}), 42);
    EXPECT_EQ(seen.target, 9);
    EXPECT_TRUE(seen.periodic);
    PurgeBrokerUnregisterPurgeHandler(token);
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"svc", 5, 9, true}), std::nullopt);
}

} // namespace
} // namespace tessel::purgebroker

namespace tessel::purgebroker {
namespace {

TEST(PurgeBrokerExtensionTest, RegistrationNeedsANameTheTwoAmountCallbacksAndAFreeName) {
    auto amount = [](int32_t, const prim::Ref<prim::Dictionary>&) { return prim::Dictionary::make(); };
    PurgeBrokerExtensionCallbacks full{amount, amount, nullptr, nullptr, nullptr};
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"", {}}, full), -1);
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"s", {}}, {amount, nullptr, nullptr, nullptr, nullptr}), -1);
    EXPECT_FALSE(PurgeBrokerExtensionCallbacksForService("s"));
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"s", {}}, full), 0);
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"s", {}}, full), -1);
    EXPECT_TRUE(PurgeBrokerExtensionCallbacksForService("s"));
    PurgeBrokerUnregisterExtensionCallbacks("s");
    EXPECT_FALSE(PurgeBrokerExtensionCallbacksForService("s"));
}

TEST(PurgeBrokerExtensionTest, RequestsAndRepliesAreReadOnlyAsTheirDictionaries) {
    auto bytesOf = [](const prim::Value& v) { return prim::writePlist(v, prim::PlistFormat::Binary).value(); };
    const std::vector<uint8_t> none;
    auto empty = PurgeBrokerReadRequest(none);
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->size(), 0u);
    EXPECT_FALSE(PurgeBrokerReadRequest(bytesOf(*prim::String::make("x"))));
    const std::string junk = "not a property list";
    EXPECT_FALSE(PurgeBrokerReadRequest(std::vector<uint8_t>(junk.begin(), junk.end())));
    auto request = PurgeBrokerReadRequest(bytesOf(*prim::dict({{kPurgeBrokerAmount, 7}})));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)->getInt(kPurgeBrokerAmount), 7);

    struct Row {
        const char* what;
        prim::Ref<prim::Value> reply;
        bool read;
    };
    const Row rows[] = {
        {"amount and volume", prim::dict({{kPurgeBrokerAmount, 5}, {kPurgeBrokerVolume, "/"}}), true},
        {"empty dictionary", prim::Dictionary::make(), true},
        {"negative amount", prim::dict({{kPurgeBrokerAmount, -5}}), false},
        {"amount a text", prim::dict({{kPurgeBrokerAmount, "5"}}), false},
        {"volume a number", prim::dict({{kPurgeBrokerVolume, 1}}), false},
        {"an array", prim::Array::make(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(PurgeBrokerReadReply(bytesOf(*row.reply)).has_value(), row.read) << row.what;
    EXPECT_FALSE(PurgeBrokerReadReply(none));
}

} // namespace
} // namespace tessel::purgebroker
