// The message list cell: what it takes from the message and the list model
// (subjects, summaries, flags, badges, chevrons, search matches) and where
// its layout puts every subview, left to right, right to left and with
// large text.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_cell_layout_values.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/conversation/mf_ui_state_captor.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

using tv::TVRect;
using Values = MailboxContentViewCellLayoutValues;

// Builds the message as raw RFC 822 text and has the mail parser read it, so the tests see headers
// as a delivered mail would give them. The Cc line is left out when cc is empty, and the blank
// line after Content-Type ends the headers. The flags word is set after parsing: the tests use bit
// 0 for read, 4 for replied, 16 for flagged, bits 10 to 15 for the attachment count and bit 24 for
// VIP.
mail::MFMailMessageRef message(const std::string& subject, uint64_t flags = 0, const std::string& cc = "",
                               const std::string& body = "Hello there.") {
    // Numbers the Message-IDs across the whole run, so two messages with the same subject and body
    // still differ in their ID.
    static int serial = 0;
    std::string m = "From: Ann Example <ann@example.com>\r\nTo: me@example.com\r\n" +
                    (cc.empty() ? std::string() : "Cc: " + cc + "\r\n") + "Subject: " + subject +
                    "\r\nDate: Mon, 01 Jun 2026 09:00:00 +0000\r\nMessage-ID: <" + std::to_string(++serial) +
                    "@x>\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
    auto msg = mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
    msg->setMessageFlags(flags);
    return msg;
}

class MessageListCellTest : public ::testing::Test {
protected:
    // The thread that runs the test is declared the main thread, which the test that posts from
    // another thread depends on. At scale 2 a point is two pixels, so edges may fall on half
    // points; many frame checks therefore allow 0.5.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setScale(2);
        // The lambda reads the fixture's previewLines at each call, so a test can change the
        // number later. It must then invalidate the shared values, because these are kept between
        // uses.
        Values::setPreviewLinesProvider([this] { return previewLines; });
        Values::invalidateSharedInstances();
    }
    // Large text, the provider and the shared values outlive a single test. The provider captures
    // this fixture, so it has to be removed before the fixture is destroyed. Invalidation comes
    // last, so the next values are built from the restored settings.
    void TearDown() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        Values::setPreviewLinesProvider(nullptr);
        Values::invalidateSharedInstances();
    }
    // Makes a row 375 points wide with side margins of 16, the numbers behind the 15, 16 and 17
    // point checks in the layout tests. The height comes from the shared values at the time of the
    // call, so a test that changes previewLines or the text size must invalidate them before
    // calling this. No layout pass is run here; tests ask for it themselves.
    std::shared_ptr<MailboxContentViewCell> cell(const mail::MFMailMessageRef& m, uint64_t style = 1) {
        auto c = std::make_shared<MailboxContentViewCell>();
        c->setMessageEntryStyle(m, style);
        // Unread is the absence of bit 0, so a message with flags 0 gives an unread row and one
        // with flags 1 a read row.
        c->updateFlagsFromMessageIsUnreadIsFlagged(m, !(m->messageFlags() & 1), (m->messageFlags() & 16) != 0);
        c->setAddress("Ann Example");
        c->setFrame(TVRect(0, 0, 375, Values::sharedDefaultInstance().defaultRowHeight()));
        c->contentWrapperView();
        c->setLayoutMargins({0, 16, 0, 16});
        return c;
    }
    int64_t previewLines = 2;
};

// Style 1 is a single message row and style 2 a conversation row. An attachment count of 1 is 1
// shifted left by 10, while 63 fills all six bits of the count and is expected to show no
// attachment.
TEST_F(MessageListCellTest, SubjectSummaryAndFlagsFromTheMessage) {
    struct Case {
        const char* name;
        std::string subject;
        uint64_t style;
        uint64_t flags;
        std::string shownSubject;
        bool replied, attachments, vip;
    } cases[] = {
        {"plain", "Lunch", 1, 1, "Lunch", false, false, false},
        {"replied and forwarded", "Re: Lunch", 1, 1 | 4 | 256, "Re: Lunch", true, false, false},
        // A conversation row drops the reply prefix.
        {"threaded", "Re: Fwd: Lunch", 2, 1, "Lunch", false, false, false},
        // A single row shows the prefixes in the user's language.
        {"foreign reply", "AW: Lunch", 1, 1, MFLocalizedString("REPLY_SUBJECT_PREFIX") + " Lunch", false, false, false},
        {"foreign forward of a reply", "WG:SV: Lunch", 1, 1,
         MFLocalizedString("FORWARD_SUBJECT_PREFIX") + " " + MFLocalizedString("REPLY_SUBJECT_PREFIX") + " Lunch", false,
         false, false},
        {"upper case", "RE: Lunch", 1, 1, MFLocalizedString("REPLY_SUBJECT_PREFIX") + " Lunch", false, false, false},
        {"one attachment, VIP", "Files", 1, (1ull << 10) | (1ull << 24), "Files", false, true, true},
        // 63 in the attachment count means none.
        {"count 63", "Files", 1, 63ull << 10, "Files", false, false, false},
        {"no subject", "", 1, 1, MFLocalizedString("NO_SUBJECT"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = message(c.subject, c.flags);
        auto cl = cell(m, c.style);
        EXPECT_EQ(cl->subject(), c.shownSubject);
        // The placeholder for a missing subject is display text only: subject() returns the
        // localized string, yet subjectIsPresent() stays false.
        EXPECT_EQ(cl->subjectIsPresent(), !c.subject.empty());
        // The conversation case checks just its subject and isThreaded(); the state of such rows
        // comes through a setter of its own, tested next.
        if (c.style == 1) {
            EXPECT_EQ(cl->isReplied(), c.replied);
            EXPECT_EQ(cl->hasAttachments(), c.attachments);
            EXPECT_EQ(cl->isVIP(), c.vip);
        }
        EXPECT_EQ(cl->isThreaded(), c.style == 2);
    }
}

TEST_F(MessageListCellTest, AThreadedRowLosesRepliedThroughTheSingleMessageSetterButKeepsItsConversationState) {
    auto m = message("Lunch", 1 | 4);
    auto c = std::make_shared<MailboxContentViewCell>();
    c->setMessageEntryStyle(m, 2);
    EXPECT_TRUE(c->isReplied());
    // Hands over the state of the whole conversation at once. It has no replied argument, so the
    // value taken from the message's flag 4 must survive the call.
    c->setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(true, true, false, false, true,
                                                                                          false, 1000000000);
    EXPECT_TRUE(c->isReplied());
    EXPECT_TRUE(c->isUnread() && c->hasAttachments() && c->isNotify());
    // The cell stores the time shifted by 978307200 seconds: 1000000000 goes in and 21692800 comes
    // out.
    EXPECT_DOUBLE_EQ(c->interval(), 1000000000 - 978307200.0);
    // Passes unread false and flagged true although the message has flag 4 set. Replied is
    // cleared, but the unread state set for the conversation is not overwritten.
    c->updateFlagsFromMessageIsUnreadIsFlagged(m, false, true);
    EXPECT_FALSE(c->isReplied());
    EXPECT_TRUE(c->isUnread()) << "a conversation row keeps its own state";
}

TEST_F(MessageListCellTest, TheSameMessageKeepsItsTextsButRefreshesRepliedAndTheSummaryCheck) {
    auto m = message("Lunch", 1);
    // An empty summary differs from one that was never set: empty means the body is known to have
    // no text, unset means nobody has looked yet. The second half of the test covers the unset
    // case.
    m->setSummary(std::string());
    auto c = cell(m);
    // Known to be empty, with headers: the localized no-body text.
    EXPECT_EQ(c->summary(), MFLocalizedString("NO_BODY"));
    // The row already shows this message, so the subject need not be worked out again, but the
    // flags may have changed in the meantime and have to be read anew.
    m->setMessageFlags(1 | 4);
    c->setMessageEntryStyle(m, 1);
    EXPECT_TRUE(c->isReplied());
    EXPECT_EQ(c->subject(), "Lunch");

    // A summary not known yet is not made up; the body loader's answer fills it.
    auto unknown = message("Later", 1);
    auto d = cell(unknown);
    EXPECT_FALSE(d->summary());
    d->notifyContentsAvailableForMessage("See you at noon.", unknown);
    EXPECT_EQ(d->summary(), "See you at noon.");
    // The loader's text is stored on the message as well as in the row, so it is there for later
    // use of the same message.
    EXPECT_EQ(unknown->summary(), "See you at noon.");
    // An answer for a message the row no longer shows changes nothing.
    d->notifyContentsAvailableForMessage("Stale", m);
    EXPECT_EQ(d->summary(), "See you at noon.");
}

TEST_F(MessageListCellTest, NoPreviewLinesMeansNoSummaryAndACompactDefaultRowHasNone) {
    // Setting the member alone is not enough; the shared values have to be dropped before the cell
    // is built, or it could still work with two preview lines.
    previewLines = 0;
    Values::invalidateSharedInstances();
    auto m = message("Lunch", 1);
    m->setSummary(std::string("Body"));
    auto c = cell(m);
    c->layoutSubviews();
    // The message does have a summary here, so the missing text and label follow from the line
    // count alone.
    EXPECT_FALSE(c->summary());
    EXPECT_FALSE(c->summaryLabel());
    previewLines = 2;
    Values::invalidateSharedInstances();
    auto d = cell(m);
    d->layoutSubviews();
    ASSERT_TRUE(d->summaryLabel());
    EXPECT_EQ(d->summaryLabel()->alpha(), 1);
    // Turning compact on takes away the summary text at once, but the label made by the earlier
    // layout stays and is hidden through its alpha. Code that looks for a visible summary has to
    // check alpha, not just whether the label exists.
    d->setCompact(true);
    d->layoutSubviews();
    EXPECT_FALSE(d->summary());
    EXPECT_EQ(d->summaryLabel()->alpha(), 0);
    // Rows of an expanded conversation keep one line when compact.
    auto e = std::make_shared<MailboxContentViewCell>();
    e->setMessageEntryStyle(m, 3);
    e->setCompact(true);
    EXPECT_EQ(e->summary(), "Body");
}

// A style 1 row has chevron type 1, or 0 while its detail is showing. A style 2 row has type 2 if
// the accessory is shown and 0 if not. A style 3 row keeps type 3 either way.
TEST_F(MessageListCellTest, ChevronTypesAndBadges) {
    auto m = message("Lunch", 1 | (1ull << 40));
    auto c = cell(m);
    struct Case {
        uint64_t style;
        bool shows, detail;
        int64_t type;
    } cases[] = {{1, true, false, 1}, {1, true, true, 0}, {2, true, false, 2}, {2, false, false, 0},
                 {3, false, false, 3}, {3, true, false, 3}};
    // The same cell goes through all the cases, so each one also checks that nothing of the
    // previous style's chevron is left behind.
    for (const auto& k : cases) {
        c->setMessageEntryStyle(m, k.style);
        c->setShowsAccessorySvcIsShowingDetail(k.shows, k.detail);
        EXPECT_EQ(c->chevronType(), k.type) << k.style << k.shows << k.detail;
    }
    c->setMessageEntryStyle(m, 1);
    c->setShowsAccessory(true);
    EXPECT_EQ(c->chevronType(), 0) << "the one-argument form always passes NO";
    c->updateRecipientToCc(true);
    EXPECT_EQ(c->recipientLabelType(), kMailboxContentViewCellLabelCc);
    c->updateRecipientToCc(false);
    EXPECT_EQ(c->recipientLabelType(), kMailboxContentViewCellLabelNone);
}

// A touched or selected row lays its texts and badges out highlighted;
// let go, they are plain again.
TEST_F(MessageListCellTest, TheRowsHighlightReachesItsLabelsAndBadges) {
    auto c = cell(message("Lunch"));
    c->setShowsAccessory(true);
    c->updateRecipientToCc(true);
    // Runs a fresh layout pass and then reads the highlight of each view that exists. The summary
    // label and chevron are optional, so the length varies with the row; comparing whole vectors
    // also fails if one of them appears or vanishes between two states.
    auto shown = [&] {
        // The highlight reaches the subviews during layout, so without marking the cell dirty
        // layoutIfNeeded could leave the old state in place.
        c->setNeedsLayout();
        c->layoutIfNeeded();
        std::vector<bool> out{c->dateLabel()->isHighlighted(), c->addressLabel()->isHighlighted(),
                              c->subjectLabel()->isHighlighted()};
        if (c->summaryLabel()) out.push_back(c->summaryLabel()->isHighlighted());
        if (c->chevronView()) out.push_back(c->chevronView()->isHighlighted());
        return out;
    };
    const auto plain = shown();
    ASSERT_GE(plain.size(), 4u) << "a summary line and a chevron";
    EXPECT_EQ(plain, std::vector<bool>(plain.size(), false));
    c->setHighlightedAnimated(true, false);
    EXPECT_EQ(shown(), std::vector<bool>(plain.size(), true));
    // The highlight is taken off before the row is selected, so the last check sees the effect of
    // selection alone.
    c->setHighlightedAnimated(false, false);
    EXPECT_EQ(shown(), plain);
    c->setSelectedAnimated(true, false);
    EXPECT_EQ(shown(), std::vector<bool>(plain.size(), true)) << "selected counts as highlighted";
}

TEST_F(MessageListCellTest, SearchShowsTheMatchingListWithItsBadgeOrTheSendersWithout) {
    auto m = message("Lunch", 1, "Zed Searched <zed@example.com>");
    auto c = cell(m);
    c->setHighlightedTerms({"zed"});
    c->setShowsBestMatchedAddress(true);
    std::vector<tv::TVTextRange> ranges;
    // Starting from -1 shows that the call really writes the label type, also when the answer is
    // that there is no label.
    int64_t type = -1;
    EXPECT_EQ(c->bestRecipientStringWithMatchedRangesLabelType(&ranges, &type), "Zed Searched");
    EXPECT_EQ(type, kMailboxContentViewCellLabelCc);
    // A range is a start and a length: "zed" covers the first three bytes of "Zed Searched",
    // whatever the letter case.
    EXPECT_EQ(ranges, (std::vector<tv::TVTextRange>{{0, 3}}));
    c->layoutSubviews();
    ASSERT_TRUE(c->bestMatchLabelImageView());
    EXPECT_EQ(c->bestMatchLabelImageView()->alpha(), 1);
    // The badge pushes the sender text by its width plus 2.5.
    const TVRect B = tv::TVEdgeInsetsInsetRect(c->contentView()->bounds(), c->edgeInsets());
    EXPECT_NEAR(c->addressLabel()->frame().minX() - B.minX(), c->rectForBestMatchLabelWithBounds(B).width() + 2.5, 0.5);
    const auto* text = c->addressLabel()->attributedText();
    ASSERT_TRUE(text);
    // Index 0 lies in the matched "Zed" and is drawn dark; index 5 lies in "Searched", outside the
    // range, and keeps the gray text colour.
    EXPECT_EQ(text->colorAtIndex(0), MFBlackColorTowardWhite(0));
    EXPECT_EQ(text->colorAtIndex(5), MFDefaultGrayTextColor());

    // The search terms stay set, but without best matching the sender is shown, the label type
    // goes back to none and the ranges of the earlier call are cleared.
    c->setShowsBestMatchedAddress(false);
    type = -1;
    EXPECT_EQ(c->bestRecipientStringWithMatchedRangesLabelType(&ranges, &type), "Ann Example");
    EXPECT_EQ(type, kMailboxContentViewCellLabelNone);
    EXPECT_TRUE(ranges.empty());
    c->setPrefersToOverFrom(true);
    // The To recipient has no display name, so the plain address is shown.
    EXPECT_EQ(c->bestRecipientStringWithMatchedRangesLabelType(&ranges, &type), "me@example.com");
}

// The highlighted ranges (bytes) of the subject and summary lines: words a
// term begins, letter case and accents aside, with option 2 merging matches
// that only white space separates.
TEST(MessageListSearchHighlightTest, SubjectAndSummaryRangesMarkTheWordsATermBegins) {
    using R = std::vector<tv::TVTextRange>;
    // Ranges are start and length in UTF-8 bytes. In "Zoë Ärger" the ë takes two bytes, so the
    // second word starts at 5, and its Ä makes it 6 long. In "New   York Times" the matches are 0
    // to 3 and 6 to 10; option 2 joins them across the spaces into one range of 10. A comma
    // between the words prevents the joining.
    const struct {
        std::vector<std::string> terms;
        std::string text;
        uint64_t options;
        R ranges;
    } cases[] = {
        {{"new"}, "Renewal notice", 2, {}},                    // not inside a word
        {{"new"}, "Newsletter renewal", 2, {{0, 3}}},          // the start of a word
        {{"cafe"}, "Caf\u00e9 au lait", 2, {{0, 5}}},          // accents aside, in bytes
        {{"\u00e4rger"}, "Zo\u00eb \u00c4rger", 2, {{5, 6}}}, // after and of letters past ASCII
        {{"new", "york"}, "New   York Times", 2, {{0, 10}}},
        {{"new", "york"}, "New   York Times", 0, {{0, 3}, {6, 4}}},
        {{"new", "york"}, "New, York", 2, {{0, 3}, {5, 4}}},
        {{}, "New York", 2, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFCopyRangesOfSearchTermsInString(c.terms, c.text, c.options), c.ranges) << c.text << " " << c.options;
}

// The address line puts the addresses with the most matches first (list
// order among equals), then the others, with the ranges moved along.
TEST(MessageListSearchHighlightTest, TheAddressLineLeadsWithTheBestMatchedAddresses) {
    const std::vector<mail::MFAddress> list = {
        {"Ann Lee", "ann@example.com"}, {"Bob Stone", "bob@example.com"}, {"Ray Bob", "ray@example.com"}};
    std::vector<tv::TVTextRange> ranges;
    // "Ray Bob" matches both terms, "Bob Stone" one and "Ann Lee" none, which gives the order.
    // Option value 3 includes 2, so the two matches in "Ray Bob" join into {0, 7}. The separator
    // takes two bytes, so the next "Bob" starts at 9.
    EXPECT_EQ(MFCopyAddressListStringWithSearchTermRanges(list, {"ray", "bob"}, 3, &ranges),
              "Ray Bob, Bob Stone, Ann Lee");
    EXPECT_EQ(ranges, (std::vector<tv::TVTextRange>{{0, 7}, {9, 3}}));
    // With no match the list keeps its given order, and the ranges left over from the previous
    // call must be emptied rather than added to.
    EXPECT_EQ(MFCopyAddressListStringWithSearchTermRanges(list, {"zed"}, 3, &ranges), "Ann Lee, Bob Stone, Ray Bob");
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(MFCopyAddressListStringWithSearchTermRanges({}, {"bob"}, 3, &ranges), "");
    EXPECT_TRUE(ranges.empty());
}

TEST_F(MessageListCellTest, NotificationsFromAnotherThreadRebuildTheDateLabelOnTheMainThread) {
    using namespace std::chrono_literals;
    auto c = cell(message("Lunch", 0));
    // The address of the cell's own layout values tells the handler whose values changed.
    const void* ownValues = &c->layoutValues();
    struct Case {
        const char* name;
        std::function<void()> post;
    } cases[] = {
        {"significant time change", [&] { c->_significantTimeChange(); }},
        {"layout values changed", [&] { c->_layoutValuesDidChange(ownValues); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The first case ends with the date label gone, so this layout builds a new one before
        // each post.
        c->layoutSubviews();
        ASSERT_TRUE(c->dateLabel());
        // The join makes sure the post has returned before the main loop starts to turn and keeps
        // the captured references valid. The test then waits up to five seconds for the label to
        // be dropped; the next layout makes a new one.
        std::thread(k.post).join();
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !c->dateLabel(); }, 5s));
    }
}

TEST_F(MessageListCellTest, AZeroHighCellLaysOutNothing) {
    auto c = cell(message("Lunch", 0));
    // The height is half a point, not exactly zero, so the layout must also give up on a row too
    // low to show anything. The cell has not been laid out before, so a missing date label means
    // that none was created.
    c->setFrame(TVRect(0, 0, 375, 0.5));
    c->layoutSubviews();
    EXPECT_FALSE(c->dateLabel());
    EXPECT_TRUE(c->statusIndicatorLayoutManager()->statusIndicatorViews().empty());
}

TEST_F(MessageListCellTest, LeftToRightLayoutPutsTheDateOnTheSenderLineAndTheDotBeforeIt) {
    // Flags hold one attachment and no read bit, so the row is unread and has its dot.
    auto m = message("Lunch", 0 | (1ull << 10));
    m->setSummary(std::string("See you at noon."));
    auto c = cell(m);
    c->layoutSubviews();
    const TVRect C = c->contentView()->bounds();
    const TVRect address = c->addressLabel()->frame(), date = c->dateLabel()->frame(), subject = c->subjectLabel()->frame();
    EXPECT_NEAR(address.minX(), 15, 0.5); // the left margin less one
    // At least 8 points stay free between the sender and the date, so a long name is cut before it
    // can touch the date.
    EXPECT_LE(address.maxX(), date.minX() - 8 + 0.5);
    EXPECT_NEAR(date.maxX(), C.maxX() - 15, 0.5);
    EXPECT_GT(subject.minY(), address.minY());
    ASSERT_TRUE(c->summaryLabel());
    EXPECT_GT(c->summaryLabel()->frame().minY(), subject.minY());
    EXPECT_LE(c->summaryLabel()->frame().maxY(), C.maxY());
    auto views = c->statusIndicatorLayoutManager()->statusIndicatorViews();
    // The unread dot sits in the leading column, centred on the sender's cap band.
    EXPECT_EQ(views[0]->alpha(), 1);
    EXPECT_LE(views[0]->frame().maxX(), address.minX());
    // The baseline lies one ascender below the top of the label, and capitals reach up from it by
    // the cap height. Half the cap height above the baseline is therefore the middle of the
    // sender's capital letters.
    const double baseline = address.minY() + Values::sharedDefaultInstance().addressFont().ascender();
    const double cap = Values::sharedDefaultInstance().addressFont().capHeight();
    EXPECT_NEAR(views[0]->frame().midY(), baseline - cap / 2, 0.6);
    // A chevron moves the date 17 points from the trailing edge (whose
    // inset is the full margin once there is a chevron type).
    c->setShowsAccessorySvcIsShowingDetail(true, false);
    c->layoutSubviews();
    // With content 375 wide, the date's trailing edge goes from 360 (375 - 15) to 342 (375 - 16 -
    // 17).
    EXPECT_NEAR(c->dateLabel()->frame().maxX(), C.maxX() - 16 - 17, 0.5);
    EXPECT_GT(c->chevronView()->frame().minX(), c->dateLabel()->frame().maxX());
}

TEST_F(MessageListCellTest, RightToLeftMirrorsTheRow) {
    // The layout direction is taken from the key window's traits, so the test needs an application
    // with a visible key window that is set to right to left.
    tv::TVScreen::mainScreen().setBounds(TVRect(0, 0, 375, 667));
    auto app = tv::TVApplication::create();
    auto window = std::make_shared<tv::TVWindow>(TVRect(0, 0, 375, 667));
    tv::TVTraitCollection traits;
    traits.layoutDirection = tv::TVUserInterfaceLayoutDirection::RightToLeft;
    window->setTraitCollection(traits);
    window->makeKeyAndVisible();
    ASSERT_EQ(app->keyWindow(), window);
    // The direction preference is remembered once it has been read. It has to be forgotten after
    // the window becomes key and before the cell is built, and again at the end, so that later
    // tests are laid out left to right.
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    auto c = cell(message("Lunch", 0));
    c->layoutSubviews();
    const TVRect C = c->contentView()->bounds();
    // The same 15 points as in the left to right test, now with the date on the left edge and the
    // sender on the right.
    EXPECT_NEAR(c->dateLabel()->frame().minX(), 15, 0.5);
    EXPECT_GE(c->addressLabel()->frame().minX(), c->dateLabel()->frame().maxX() + 8 - 0.5);
    EXPECT_NEAR(c->addressLabel()->frame().maxX(), C.maxX() - 15, 0.5);
    auto dot = c->statusIndicatorLayoutManager()->statusIndicatorViews()[0];
    EXPECT_GE(dot->frame().minX(), c->addressLabel()->frame().maxX());
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    tv::TVApplication::setSharedApplication(nullptr);
}

TEST_F(MessageListCellTest, LargeTextPutsTheDateUnderTheSummaryAndTheOtherIndicatorsInARow) {
    compose::MFSetAccessibilityLargeTextEnabled(true);
    // The values depend on the text size, so they are dropped after the switch and before the cell
    // takes its height from them.
    Values::invalidateSharedInstances();
    auto m = message("Lunch", 0 | (1ull << 24));
    m->setSummary(std::string("Short."));
    auto c = cell(m);
    // Replaces the default row height by a larger one, so that the extra line with the date and
    // indicators has room.
    c->setFrame(TVRect(0, 0, 375, 200));
    c->layoutSubviews();
    const TVRect date = c->dateLabel()->frame();
    EXPECT_EQ(date.minX(), 16);
    EXPECT_GE(date.minY(), c->summaryLabel()->frame().minY());
    auto views = c->statusIndicatorLayoutManager()->statusIndicatorViews();
    // VIP (tier 1) moves to the row at the trailing edge, level with the date.
    EXPECT_EQ(views[1]->alpha(), 1);
    // 200 is past the middle of the 375 point row, which is enough to tell the trailing edge from
    // the leading column.
    EXPECT_GT(views[1]->frame().minX(), 200);
    EXPECT_NEAR(views[1]->frame().midY(), date.midY(), 3);
    // Unread or flagged: the sender line starts 20 further in.
    EXPECT_NEAR(c->addressLabel()->frame().minX(), 15 + 20, 0.5);
}

TEST_F(MessageListCellTest, EditModeWidensTheLeadingInsetAndASwipeOfReadPreviewsTheDotFading) {
    auto table = std::make_shared<tv::TVTableView>(TVRect(0, 0, 375, 600));
    auto c = cell(message("Lunch", 0));
    // The cell takes the editing state from the table that holds it, so it must be a subview
    // before editing is switched on.
    table->addSubview(c);
    const double before = c->leadingInset();
    table->setEditingAnimated(true, false);
    EXPECT_EQ(c->leadingInset(), before + 18);
    table->setEditingAnimated(false, false);
    c->layoutSubviews();
    // Springs run on the indicator views' layers, for as long as the
    // (dragged) durations say: hiding d, showing 3d, the others moving d.
    const double drag = tv::TVView::animationDragCoefficient();
    tv::TVView::setAnimationDragCoefficient(2);
    struct Case {
        const char* name;
        double from, to, duration, damping;
    } cases[] = {
        {"read hides the dot", 1, 0, 2, 25},
        {"unread shows it again", 0, 1, 6, 14},
    };
    // The order of the cases matters: action 2 flips the read state. The first call turns the
    // unread row to read and fades the dot out; the second starts from that result and brings the
    // dot back.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c->previewNewIndicatorAfterTriageAction(2);
        auto views = c->statusIndicatorLayoutManager()->statusIndicatorViews();
        ASSERT_GE(views.size(), 2u);
        auto layer = c->indicatorLayerForView(*views[0]);
        ASSERT_TRUE(layer);
        for (const char* keyPath : {"opacity", "transform.scale.xy"}) {
            // The animations are stored under their key path, and the cast also fails if a plain
            // animation was added in place of a spring.
            auto spring = std::dynamic_pointer_cast<compose::MFSpringAnimation>(layer->animationForKey(keyPath));
            ASSERT_TRUE(spring) << keyPath;
            EXPECT_EQ(spring->fromValue(), k.from);
            EXPECT_EQ(spring->toValue(), k.to);
            EXPECT_DOUBLE_EQ(spring->duration(), k.duration);
            EXPECT_EQ(spring->damping, k.damping);
            EXPECT_EQ(spring->stiffness, 300);
            EXPECT_EQ(spring->mass, 1);
            EXPECT_FALSE(spring->additive);
        }
        auto other = c->indicatorLayerForView(*views[1]);
        ASSERT_TRUE(other);
        auto move = std::dynamic_pointer_cast<compose::MFSpringAnimation>(other->animationForKey("position.y"));
        ASSERT_TRUE(move);
        EXPECT_DOUBLE_EQ(move->duration(), 2);
        EXPECT_EQ(move->damping, 25);
        // The move ends where the view already is: the layout has set the final position and the
        // spring only animates the way there.
        EXPECT_EQ(move->toValue(), views[1]->center().y);
    }
    tv::TVView::setAnimationDragCoefficient(drag);
    // Two flips have brought the row back to unread, which is also the starting state for the
    // check of the other action.
    EXPECT_TRUE(c->isUnread());
    // Another action has no indicator and changes nothing.
    c->previewNewIndicatorAfterTriageAction(5);
    EXPECT_TRUE(c->isUnread());
}

TEST_F(MessageListCellTest, OverlongControlAndBidiSubjectsStayOnTheirLine) {
    // The literals are split after a hex escape because such an escape takes in every hex digit
    // that follows; without the split, the first "e" of "evil" would become part of the last byte.
    for (std::string subject : {std::string(600, 'x'), std::string("a\x01\x02\x1b" "[31mb"), std::string("\xE2\x80\xAE" "evil")}) {
        auto c = cell(message(subject, 0));
        c->layoutSubviews();
        ASSERT_FALSE(c->subject().empty());
        const TVRect subjectFrame = c->subjectLabel()->frame();
        EXPECT_LE(subjectFrame.maxX(), c->contentView()->bounds().maxX());
        // Less than two line heights means the subject was not wrapped to a second line, however
        // long it is.
        EXPECT_LT(subjectFrame.height(), 2 * Values::sharedDefaultInstance().subjectFont().lineHeight());
    }
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

TEST_F(MessageListCellTest, TheDescriptionRedactsTheSubjectWhileTheUIStateIsCaptured) {
    auto c = cell(message("Salary review", 0));
    EXPECT_NE(c->description().find("subject = 'Salary review'"), std::string::npos);
    // The captor is shared, so capturing is switched off again after the check. The cell stays the
    // same throughout, which shows that description() asks for the state at each call and does not
    // keep an earlier text.
    MFUIStateCaptor::sharedCaptor().setIsCapturingUIState(true);
    EXPECT_EQ(c->description().find("Salary review"), std::string::npos) << c->description();
    MFUIStateCaptor::sharedCaptor().setIsCapturingUIState(false);
    EXPECT_EQ(c->_scriptingInfo().at("ID"), "Ann Example (Salary review)");
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// One object answers both as the table's delegate and for the disclosure button, so the cell can
// reach the disclosure method through the delegate of the table it sits in.
class DisclosureDelegate : public tv::TVTableViewDelegate, public MFDisclosureSelectionTableViewDelegate {
public:
    bool tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(tv::TVTableView&, MailboxContentViewCell& cell,
                                                                const tv::TVIndexPath& p) override {
        rows.push_back(p.row());
        // The answer is the opposite of the cell's present state, and the cell takes it as its new
        // state: a tap on a closed row returns true and opens it.
        return !cell.disclosureEnabled();
    }
    std::vector<int64_t> rows;
};

// Hands out the same cell for its single row, so the test can hold on to the very cell the table
// shows.
class OneRow : public tv::TVTableViewDataSource {
public:
    explicit OneRow(std::shared_ptr<MailboxContentViewCell> c) : cell(std::move(c)) {}
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override { return 1; }
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override { return cell; }
    std::shared_ptr<MailboxContentViewCell> cell;
};

TEST_F(MessageListCellTest, TheDisclosureControlOfAConversationRowAsksTheTablesDelegate) {
    auto c = cell(message("Lunch", 1), MailboxContentEntryStyleThreaded);
    c->setShowsAccessorySvcIsShowingDetail(true, false);
    auto table = std::make_shared<tv::TVTableView>(TVRect(0, 0, 375, 600));
    auto delegate = std::make_shared<DisclosureDelegate>();
    auto source = std::make_shared<OneRow>(c);
    table->setDataSource(source);
    table->setDelegate(delegate);
    table->setRowHeight(Values::sharedDefaultInstance().defaultRowHeight());
    // The table loads its row here, which ties the cell to index path 0, the row the delegate is
    // told about later.
    table->layoutIfNeeded();
    c->layoutSubviews();
    ASSERT_TRUE(c->chevronBoxView());
    const TVRect box = c->chevronBoxView()->frame();
    EXPECT_EQ(box.width(), 19);
    EXPECT_EQ(box.height(), 19);
    EXPECT_EQ(*c->chevronBoxView()->backgroundColor(), TVColorQuillon::mailChevronBoxColor());
    // The button reaches from the box to the row's top and trailing edges.
    const TVRect button = c->disclosureButton()->frame();
    EXPECT_EQ(button.minY(), 0);
    EXPECT_DOUBLE_EQ(button.maxX(), c->contentView()->bounds().maxX());
    // The box is centred in the button's height: a box 10 points from the top would give 10 + 19 +
    // 10 = 39.
    EXPECT_DOUBLE_EQ(button.height(), 2 * box.minY() + box.height());

    c->disclosureButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(delegate->rows, (std::vector<int64_t>{0}));
    EXPECT_TRUE(c->disclosureEnabled());
    EXPECT_TRUE(c->disclosureButton()->isSelected());
    // The colour of the box follows the new state in the next layout pass, not in the tap itself.
    c->layoutSubviews();
    EXPECT_EQ(*c->chevronBoxView()->backgroundColor(), TVColorQuillon::mailExpandedChevronBoxColor());

    // Outside a table a tap does nothing.
    auto loose = cell(message("Alone", 1), MailboxContentEntryStyleThreaded);
    // This cell has no table and so no delegate to ask, and the state must stay as it was.
    loose->disclosureButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_FALSE(loose->disclosureEnabled());
}

} // namespace
} // namespace tessel::quillon
