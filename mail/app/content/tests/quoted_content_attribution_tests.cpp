/*
 * Checks an immutable-looking pair of a type and an optional sender name by how its objects are
 * made, compared, described and refused. The unknown and none values are each one shared object,
 * while every sender call tried here gives a new one. The factories supply valid pairs; the death
 * test calls the constructor directly to give it pairs it must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mail/app/content/mf_quoted_content_attribution.h"

namespace tessel::quillon {
namespace {

TEST(QuotedContentAttribution, TheSharedValuesAreOneObjectEachFromAnyThread) {
    // Raw pointers are kept because the test is about identity, not equal contents. The vectors
    // have their full size before the threads start and each thread writes only its own slot, so
    // no lock is needed.
    std::vector<const MFQuotedContentAttribution*> unknown(4), none(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            unknown[i] = MFQuotedContentAttribution::unknownAttribution().get();
            none[i] = MFQuotedContentAttribution::noAttribution().get();
        });
    // All threads must be joined before the slots are read.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(unknown[i], MFQuotedContentAttribution::unknownAttribution().get());
        EXPECT_EQ(none[i], MFQuotedContentAttribution::noAttribution().get());
    }
    EXPECT_NE(unknown[0], none[0]);
    EXPECT_EQ(MFQuotedContentAttribution::unknownAttribution()->type(), MFQuotedContentAttributionTypeUnknown);
    EXPECT_EQ(MFQuotedContentAttribution::noAttribution()->type(), MFQuotedContentAttributionTypeNone);
    EXPECT_FALSE(MFQuotedContentAttribution::unknownAttribution()->senderName());
    EXPECT_FALSE(MFQuotedContentAttribution::noAttribution()->senderName());
}

TEST(QuotedContentAttribution, ASenderAttributionHoldsACopyOfItsName) {
    std::string name = "Ann Example";
    auto ann = MFQuotedContentAttribution::attributionWithSenderName(name);
    name = "Bob";
    EXPECT_EQ(ann->type(), MFQuotedContentAttributionTypeSender);
    EXPECT_EQ(ann->senderName(), "Ann Example");
    // Senders are not shared: the same name twice gives two different objects.
    EXPECT_NE(ann, MFQuotedContentAttribution::attributionWithSenderName("Ann Example"));
    // A sender without a name is valid.
    auto nameless = MFQuotedContentAttribution::attributionWithSenderName(std::nullopt);
    EXPECT_EQ(nameless->type(), MFQuotedContentAttributionTypeSender);
    EXPECT_FALSE(nameless->senderName());
}

TEST(QuotedContentAttribution, DebugDescriptionNamesTheTypeAndSender) {
    struct Case {
        MFQuotedContentAttributionRef attribution;
        std::string tail;
    } cases[] = {
        {MFQuotedContentAttribution::unknownAttribution(),
         " (Type: MFQuotedContentAttributionTypeUnknown, Sender Name: (null)>"},
        {MFQuotedContentAttribution::noAttribution(), " (Type: MFQuotedContentAttributionTypeNone, Sender Name: (null)>"},
        {MFQuotedContentAttribution::attributionWithSenderName("Ann"),
         " (Type: MFQuotedContentAttributionTypeSender, Sender Name: Ann>"},
    };
    for (const auto& c : cases) {
        const std::string d = c.attribution->debugDescription();
        // The address after 0x differs between runs, so only the start and the tail are compared.
        // Searching backwards from 0 can match only at the very start.
        EXPECT_EQ(d.rfind("<MFQuotedContentAttribution:0x", 0), 0u) << d;
        // Stops here on a too short text, since the unsigned subtraction below would wrap around.
        ASSERT_GE(d.size(), c.tail.size());
        EXPECT_EQ(d.substr(d.size() - c.tail.size()), c.tail) << d;
    }
}

TEST(QuotedContentAttributionDeathTest, ANameOnAnotherTypeOrAnUnknownTypeIsRefused) {
    // A regular expression, hence the escaped parentheses and bars.
    const char* expected = "Invalid parameter not satisfying: \\(type == MFQuotedContentAttributionTypeUnknown && "
                           "senderName == nil\\) \\|\\| \\(type == MFQuotedContentAttributionTypeNone && senderName == "
                           "nil\\) \\|\\| \\(type == MFQuotedContentAttributionTypeSender\\)";
    EXPECT_DEATH(MFQuotedContentAttribution(MFQuotedContentAttributionTypeUnknown, "Ann"), expected);
    EXPECT_DEATH(MFQuotedContentAttribution(MFQuotedContentAttributionTypeNone, ""), expected);
    // 3 and -1 match none of the three types, so they are refused even without a name.
    EXPECT_DEATH(MFQuotedContentAttribution(3, std::nullopt), expected);
    EXPECT_DEATH(MFQuotedContentAttribution(-1, std::nullopt), expected);
}

} // namespace
} // namespace tessel::quillon
