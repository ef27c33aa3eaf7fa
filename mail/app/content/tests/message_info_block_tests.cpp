/*
 * Drives one message header block through its setters and checks what it then shows: status
 * indicators for message flags, subject and date text, data detector context, an optional mailbox
 * label and layout constants. The fixture gives each test a fresh block, 375 points wide, with
 * phone metrics. Tests feed it either raw flag words or a loading context wrapped around a small
 * RFC 822 message. Those that read indicator frames run layoutSubviews first, since placement
 * belongs to the layout pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/model/mf_strings.h"
#include "platform/mailengine/mf_library.h"
#include "platform/patternspotter/ps_data_detectors.h"

namespace tessel::quillon {
namespace {

// Sender, recipient, date and body are fixed, so two messages differ in their subject alone. An
// empty subject still leaves a Subject header, just with no value.
std::shared_ptr<mail::MFMailMessage> message(const std::string& subject) {
    const std::string text = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
                             "\r\nDate: Tue, 29 Dec 2026 15:10:00 +0000\r\n\r\nHello\r\n";
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
}

// Only the idiom varies; size class, text size and margins are constant, so any difference between
// two results comes from the idiom.
MFMessageDisplayMetricsRef metrics(tv::TVUserInterfaceIdiom idiom) {
    tv::TVTraitCollection t;
    t.userInterfaceIdiom = idiom;
    t.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    t.preferredContentSizeCategory = tv::TVContentSizeCategory::Large;
    return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(t, {0, 16, 0, 16});
}

class InfoBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        block = MFMessageHeaderViewBlock::make<MFMessageHeaderMessageInfoBlock>({0, 0, 375, 100});
        // These margins repeat the ones metrics() passes; change both together or the block and
        // its metrics disagree.
        block->setLayoutMargins({0, 16, 0, 16});
        block->setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Phone));
    }
    std::shared_ptr<MFMessageHeaderMessageInfoBlock> block;
};

TEST_F(InfoBlockTest, FlagsBecomeIndicatorOptions) {
    // The read bit works in reverse: a clear 0x1 yields the unread option 0x1. The last row,
    // flagged and VIP but not read with conversation 0x3, gives 0x1 + 0x2 + 0x4 + 0x40 + 0x80 =
    // 0xC7, five options shown by three views.
    constexpr uint64_t kRead = 0x1, kFlagged = 0x10, kVIP = 1u << 24;
    struct Case {
        uint64_t flags, conversation;
        MessageStatusIndicatorOptions options;
        size_t views; // the VIP indicator is hidden in a header; unread and flagged share one in the colour style
    } cases[] = {
        {kRead, 0, 0, 0},
        {0, 0, 0x1, 1},
        {kRead | kFlagged, 0, 0x4, 1},
        {kRead | kVIP, 0, 0x2, 0},
        {kRead, 0x1, 0x40, 1},
        {kRead, 0x2, 0x80, 1},
        {kFlagged | kVIP, 0x3, 0x1 | 0x2 | 0x4 | 0x40 | 0x80, 3},
    };
    // One block runs through all rows, so each row also checks that indicators of the row before
    // are gone, as when flagged (one view) is followed by read and VIP (none).
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << "/" << c.conversation);
        block->setMessageFlagsConversationFlags(c.flags, c.conversation);
        EXPECT_EQ(block->indicatorOptions(), c.options);
        // Asked before layout, and about visible indicators rather than options: the VIP row has
        // option 0x2 set yet must answer false.
        EXPECT_EQ(block->isDisplayingStatusIndicators(), c.views > 0);
        block->layoutSubviews();
        size_t attached = 0;
        for (const auto& v : block->statusIndicatorManager().statusIndicatorImageViews())
            if (v->superview().get() == block.get() && !v->isHidden()) ++attached;
        EXPECT_EQ(attached, c.views);
    }
}

TEST_F(InfoBlockTest, IndicatorsStackBelowThenBeside) {
    block->setMessageFlagsConversationFlags(0x10, 0x3); // unread and flagged, notify, mute
    block->layoutSubviews();
    // This is the test's own copy of the list, so the loop at the end can still reach these three
    // views after the flags have changed.
    const auto views = block->statusIndicatorManager().statusIndicatorImageViews();
    ASSERT_EQ(views.size(), 3u);
    const auto guide = block->statusIndicatorLayoutGuide();
    const double v = metrics(tv::TVUserInterfaceIdiom::Phone)->statusIndicatorVerticalSpacing();
    auto f = [&](size_t i) { return views[i]->frame(); };
    EXPECT_NEAR(f(0).maxY(), guide.maxY(), 0.5);
    EXPECT_NEAR(f(0).midX(), guide.midX(), 0.5);
    EXPECT_NEAR(f(1).maxY(), guide.maxY() + v, 0.5);
    // The third beside the second, one spacing and its own width toward the leading side.
    EXPECT_NEAR(f(2).maxY(), guide.maxY() + v, 0.5);
    // With a guide centred on 320 and a third view 16 wide, its centre is expected at 320 - 8 - 16
    // = 296.
    EXPECT_NEAR(f(2).midX(), guide.midX() - 8 - f(2).width(), 0.5);
    // Twice the avatar wide, centred on the accessory column.
    EXPECT_DOUBLE_EQ(guide.width(), 2 * 32);
    EXPECT_DOUBLE_EQ(guide.midX(), block->trailingAccessoryViewLayoutGuide().midX());
    // Read again: every indicator leaves the view tree.
    block->setMessageFlagsConversationFlags(0x1, 0);
    // No layout runs between the flag change and this check, so the setter itself has to take the
    // views out.
    EXPECT_TRUE(block->placedIndicatorViews().empty());
    for (const auto& view : views) EXPECT_FALSE(view->superview());
}

TEST_F(InfoBlockTest, SubjectDateAndFlagsComeFromTheMessage) {
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message("Lunch on Friday?"));
    // The context is never loaded and the run loop never turns here: subject and date must be
    // filled at once from the message the context was built with.
    block->displayMessage(context);
    EXPECT_EQ(block->subjectTextView()->text(), "Lunch on Friday?");
    EXPECT_FALSE(block->timestampLabel()->text().empty());
    EXPECT_EQ(block->timestampLabel()->accessibilityIdentifier(), "MessageDateLabel");
    EXPECT_TRUE(block->markedAsUnread()); // a new message is not read
    auto empty = std::make_shared<compose::MFMessageLoadingContext>(message(""));
    block->displayMessage(empty);
    EXPECT_EQ(block->subjectTextView()->text(), MFLocalizedString("NO_SUBJECT"));
}

// The subject's reply and forward prefixes show in the reader's language,
// as the list shows them; an empty subject shows the "no subject" text.
TEST_F(InfoBlockTest, TheSubjectsPrefixesShowInTheReadersLanguage) {
    const std::string re = MFLocalizedString("REPLY_SUBJECT_PREFIX");
    const std::string fwd = MFLocalizedString("FORWARD_SUBJECT_PREFIX");
    // Each prefix is translated by itself and their order is kept. Were the localized strings
    // "Re:" and "Fwd:", the second row would show "Fwd: Re: Lunch".
    const struct {
        const char* subject;
        std::string shown;
    } cases[] = {
        {"AW: Lunch", re + " Lunch"},
        {"WG: AW: Lunch", fwd + " " + re + " Lunch"},
        {"Lunch", "Lunch"},
        {"", MFLocalizedString("NO_SUBJECT")},
    };
    for (const auto& c : cases) {
        block->displayMessage(std::make_shared<compose::MFMessageLoadingContext>(message(c.subject)));
        EXPECT_EQ(block->subjectTextView()->text(), c.shown) << c.subject;
    }
}

// The subject's detectors are told the event's title (the subject without
// its reply and forward prefixes) and the date the message was sent; a
// block shown again for a message without a subject keeps nothing.
TEST_F(InfoBlockTest, TheSubjectsDetectorsGetTheMessagesTitleAndDate) {
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    // The shared controller finds a context by the view's address. The block is reused, so every
    // row reads the same entry.
    const void* subjectView = block->subjectTextView().get();
    struct Case {
        const char* subject;
        const char* title;
        bool context;
    };
    // The row without a subject must stay after the others: it shows that the title and date left
    // by "Dinner" are cleared.
    const Case cases[] = {
        {"Re: Fwd: Lunch on Friday?", "Lunch on Friday?", true},
        {"Dinner", "Dinner", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        auto m = message(c.subject);
        block->displayMessage(std::make_shared<compose::MFMessageLoadingContext>(m));
        const auto context = detectors.detectionContextForView(subjectView);
        EXPECT_EQ(context.eventTitle, c.title);
        // Even the message without a subject carries a Date header, so its missing reference date
        // follows from the empty subject.
        EXPECT_EQ(context.referenceDate.has_value(), c.context);
        if (c.context) EXPECT_EQ(context.referenceDate, std::optional<int64_t>(m->dateSent()));
    }
}

TEST_F(InfoBlockTest, TheMailboxLabelComesAndGoes) {
    EXPECT_FALSE(block->mailboxLabel());
    block->setShowsSourceMailbox(true);
    ASSERT_TRUE(block->mailboxLabel());
    EXPECT_EQ(block->mailboxLabel()->accessibilityIdentifier(), "MessageMailboxLabel");
    EXPECT_EQ(block->labelStackView()->arrangedSubviews().back(), block->mailboxLabel());
    EXPECT_EQ(block->mailboxLabel()->text(), "");
    block->setMailboxDescription("Found in Archive");
    EXPECT_EQ(block->mailboxLabel()->text(), "Found in Archive");
    block->setShowsSourceMailbox(false);
    // The label is taken out of the view tree but still dereferenced here, so the block has to
    // keep the object after hiding it.
    EXPECT_FALSE(block->mailboxLabel()->superview());
    EXPECT_EQ(block->labelStackView()->arrangedSubviews().size(), 2u);
}

TEST_F(InfoBlockTest, ConstantsFollowTheMetrics) {
    block->layoutSubviews();
    auto compact = metrics(tv::TVUserInterfaceIdiom::Phone);
    EXPECT_DOUBLE_EQ(block->subjectTextViewFirstBaseline(), compact->firstSeparatorToSubjectBaseline());
    EXPECT_DOUBLE_EQ(block->bottomConstraint(), compact->headerBottomPadding());
    EXPECT_DOUBLE_EQ(block->labelStackView()->spacing(), compact->baselineToBaselineSpacing());
    EXPECT_TRUE(block->subjectTextView()->font().tightLeading);
    block->setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Pad));
    block->layoutSubviews();
    // The Pad figures are literals and must be edited when those values change; the phone checks
    // above compare with the metrics object and follow it.
    EXPECT_DOUBLE_EQ(block->subjectTextViewFirstBaseline(), 56);
    EXPECT_TRUE(block->subjectTextView()->font().bold);
    EXPECT_DOUBLE_EQ(block->statusIndicatorGuideWidth(), 36);
}

} // namespace
} // namespace tessel::quillon
