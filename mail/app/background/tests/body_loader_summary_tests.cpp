// The summary a body loader makes of a text body for the message list.
#include <gtest/gtest.h>

#include <string>

#include "mail/app/background/message_body_loader.h"

namespace tessel::quillon {
namespace {

TEST(BodyLoaderSummaryTest, QuotesSignaturesAndWhiteSpaceAreLeftOutAndTheLengthIsBounded) {
    struct Case {
        const char* name;
        std::string text, summary;
    } cases[] = {
        {"lines joined", "Noon works.\r\nSee you there.\r\n", "Noon works. See you there."},
        {"quoted reply left out", "Yes.\n> Lunch on Friday?\n>> earlier\nThanks", "Yes. Thanks"},
        {"signature ends it", "Done.\n-- \nAnn\nExample Corp", "Done."},
        {"control characters are spaces", "a\tb\x01\x1b" "c\x7f" "d", "a b c d"},
        {"blank", "\n\n  \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MBLSummaryFromText(c.text), c.summary) << c.name;
    // 400 bytes at most, never inside a character.
    std::string euros;
    for (int i = 0; i < 300; ++i) euros += "\xE2\x82\xAC";
    std::string summary = MBLSummaryFromText(euros);
    EXPECT_LE(summary.size(), 400u);
    EXPECT_EQ(summary.size() % 3, 0u);
    EXPECT_EQ(MBLSummaryFromText(std::string(1000, 'x')).size(), 400u);
}

} // namespace
} // namespace tessel::quillon
