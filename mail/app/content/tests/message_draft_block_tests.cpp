/*
 * Builds draft messages from raw header text, shows them in a draft header block and checks the
 * fields that come out: their order, titles, separators and positions. Expected prefixes go
 * through the same string lookup as the displayed ones, so the checks do not depend on the
 * language. Fields exist for a message only after it is displayed, and a second message replaces
 * those of the first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_draft_header_block.h"
#include "mail/app/content/separator_layer.h"
#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {
namespace {

// Every header line passed in must bring its own line end. The one added after them is the empty
// line that closes the headers; without it "Body" would be taken for a header.
mail::MFMailMessageRef draft(const std::string& headers) {
    const std::string text = "From: Me <me@example.com>\r\nSubject: Plans\r\n" + headers + "\r\nBody\r\n";
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
}

// A field without a prefix shows up as "?", so the list keeps one entry per field and a mismatch
// is readable.
std::vector<std::string> prefixes(const MFMessageDraftHeaderBlock& block) {
    std::vector<std::string> out;
    for (const auto& f : block.displayedFields()) out.push_back(f->prefixString().value_or("?"));
    return out;
}

std::vector<std::string> localized(std::vector<const char*> keys) {
    std::vector<std::string> out;
    for (auto k : keys) out.push_back(MFLocalizedString(k));
    return out;
}

// The machine has no sending accounts in the tests: one address at most.
TEST(DraftHeaderBlock, FieldsForADraftWithoutCopies) {
    ASSERT_FALSE(MFMessageDraftHeaderBlock::hasMultipleSendingAddresses());
    auto block = MFMessageDraftHeaderBlock::initWithFrame({0, 0, 375, 150});
    block->displayMessage(draft("To: Ann <ann@example.com>, bob@example.com\r\n"));
    EXPECT_EQ(prefixes(*block), localized({"TO", "CC/BCC", "SUBJECT"}));
    const auto& fields = block->displayedFields();
    // A recipient appears by name if there is one and by address otherwise.
    EXPECT_EQ(fields[0]->titleLabel()->text(), MFLocalizedString("TO") + " Ann, bob@example.com");
    // The combined field stays even with no copies; its title is the prefix and the joining space.
    EXPECT_EQ(fields[1]->titleLabel()->text(), MFLocalizedString("CC/BCC") + " ");
    EXPECT_EQ(fields[2]->titleLabel()->text(), MFLocalizedString("SUBJECT") + " Plans");
    // The length covers the prefix alone, without the space that follows it.
    EXPECT_EQ(fields[0]->prefixLength(), MFLocalizedString("TO").size());
    EXPECT_TRUE(fields[0]->titleLabel()->font().tightLeading);
}

TEST(DraftHeaderBlock, CopiesGetTheirOwnFieldsAndASecondMessageReplacesThem) {
    auto block = MFMessageDraftHeaderBlock::initWithFrame({0, 0, 375, 150});
    // A Bcc by itself is enough to split the combined field in two, so an empty CC field appears
    // as well. The comma inside the quotes belongs to the name and does not separate two
    // recipients.
    block->displayMessage(draft("To: ann@example.com\r\nBcc: \"Carl, Jr\" <carl@example.com>\r\n"));
    EXPECT_EQ(prefixes(*block), localized({"TO", "CC", "BCC", "SUBJECT"}));
    EXPECT_EQ(block->displayedFields()[2]->titleLabel()->text(), MFLocalizedString("BCC") + " Carl, Jr");
    block->displayMessage(draft("To: ann@example.com\r\nCc: dan@example.com\r\n"));
    ASSERT_EQ(block->displayedFields().size(), 4u);
    // Four and not eight: the fields of the first message have left the stack too.
    EXPECT_EQ(block->fieldStackView()->arrangedSubviews().size(), 4u);
    EXPECT_EQ(block->displayedFields()[1]->titleLabel()->text(), MFLocalizedString("CC") + " dan@example.com");
}

TEST(DraftHeaderBlock, TheBlocksSeparatorNeverShowsAndFieldsFollowItsTrailingEnd) {
    auto block = MFMessageDraftHeaderBlock::initWithFrame({0, 0, 375, 150});
    // Asking for the separator has no effect; the block still reports it hidden.
    block->setSeparatorIsHidden(false);
    EXPECT_TRUE(block->separatorIsHidden());
    block->displayMessage(draft("To: ann@example.com\r\n"));
    EXPECT_TRUE(block->displayedFields()[0]->separatorDrawsFlushWithTrailingEdge());
    // Set on the block after its fields exist, and passed on to those already shown.
    block->setSeparatorDrawsFlushWithTrailingEdge(false);
    for (const auto& f : block->displayedFields()) EXPECT_FALSE(f->separatorDrawsFlushWithTrailingEdge());
    block->setLayoutMargins({0, 16, 0, 16});
    block->layoutSubviews();
    const auto& field = block->displayedFields()[1];
    // The second field starts 47 points down, and its separator ends at 375 - 16 = 359, inside the
    // trailing margin. Label top plus font ascender is the text baseline, 27 points below the
    // field's top. Three fields ask for 46 + 2 * 47 = 140 points in height.
    EXPECT_DOUBLE_EQ(field->frame().minY(), 47);
    EXPECT_DOUBLE_EQ(field->separator()->frame().maxX(), 375 - 16);
    EXPECT_NEAR(field->titleLabel()->frame().minY() + field->titleLabel()->font().ascender(), 27, 1e-9);
    EXPECT_DOUBLE_EQ(block->intrinsicContentSize().height, 46 + 2 * 47);
}

TEST(DraftHeaderBlock, AddressListsAndTitles) {
    EXPECT_EQ(MFMessageDraftHeaderBlock::addressListText({}), "");
    EXPECT_EQ(MFMessageDraftHeaderBlock::addressListText({{"", "a@x.com"}, {"Bo", "b@x.com"}}), "a@x.com, Bo");
    // Without a prefix there is no leading space; without text the space after the prefix remains.
    EXPECT_EQ(_DraftHeaderBlockField::titleText(std::nullopt, "text"), "text");
    EXPECT_EQ(_DraftHeaderBlockField::titleText("To:", std::nullopt), "To: ");
}

} // namespace
} // namespace tessel::quillon
