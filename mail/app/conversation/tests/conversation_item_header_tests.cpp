// The message header block: options and their subject rules, the details
// preference of single messages, the date moving into the open details,
// taps, status icons, messages missing their parts, and the header as a
// screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_conversation_item_header_block.h"
#include "mail/app/conversation/tests/stand_in_atom_list.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

using testing::StandInAtomList;

// The headers passed in must end with their own line break: the one added here then makes the
// blank line that closes the header block. "Subject: Lunch\r\n" becomes "Subject:
// Lunch\r\n\r\nBody.\r\n"; without the first break the body would run on as part of the headers.
compose::MFMessageLoadingContextRef contextFor(const std::string& headers) {
    const std::string text = headers + "\r\nBody.\r\n";
    auto message = mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
    return std::make_shared<compose::MFMessageLoadingContext>(message);
}

// Stacked prefixes in the subject, a sender with a quoted display name in the atom, and recipients
// in both To and Cc: the subject, atom and caption checks each rest on one of these, so a change
// here changes their expected texts.
const std::string kReply =
    "From: Ann Example <ann@x.example>\r\n"
    "To: Bob <bob@x.example>, cy@x.example\r\n"
    "Cc: di@x.example\r\n"
    "Subject: Re: Fwd: Lunch on Friday\r\n"
    "Date: Tue, 29 Dec 2026 15:00:00 +0000\r\n"
    "Message-ID: <1@x.example>\r\n";

// The plain and the conversation value of each pair differ (30 and 26, 20 and 19, 14 and 12), so a
// layout that takes the wrong one of a pair lands on a different number.
const MFConversationItemHeaderMetrics kMetrics = {
    .topToSenderBaseline = 30,
    .topToSenderBaselineInConversation = 26,
    .baselineToBaselineSpacing = 20,
    .baselineToBaselineSpacingInConversation = 19,
    .recipientBaselineToFirstSeparator = 14,
    .recipientBaselineToFirstSeparatorInConversation = 12,
    .minHorizontalSpacing = 8,
    .avatarDiameter = 36,
};

// Counts the header taps and keeps the atom taps apart from them, each with its text and whether
// it came from the sender, so a test can tell which of the two a touch was taken for.
struct Delegate final : MFConversationItemHeaderBlockDelegate {
    int taps = 0;
    std::vector<std::pair<std::string, bool>> atoms;
    tv::TVViewControllerPtr viewControllerForPresentationsFromConversationItemHeader(MFConversationItemHeaderBlock&) override {
        return nullptr;
    }
    void conversationItemHeaderWasTapped(MFConversationItemHeaderBlock&) override { ++taps; }
    std::string conversationItemHeaderDisplayNameForEmailAddressAbbreviated(MFConversationItemHeaderBlock&,
                                                                           const std::string& address, bool) override {
        const auto lt = address.find('<');
        const std::string bare = lt == std::string::npos ? address : address.substr(lt + 1);
        return bare.substr(0, bare.find('@'));
    }
    void conversationItemHeaderDidSelectAddressAtomForSender(MFConversationItemHeaderBlock&, tv::TVView& atom,
                                                             bool forSender) override {
        atoms.emplace_back(atom.dumpText(), forSender);
    }
};

class HeaderBlock : public ::testing::Test {
protected:
    // The details preference lives in the user defaults and outlasts the block that saved it, so
    // it is cleared before a block is made. Otherwise a test that left it on would open the
    // details in the next one.
    void SetUp() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, kMFShowMessageHeaderDetailsKey);
        block = make();
    }
    void TearDown() override { compose::MFSetAccessibilityLargeTextEnabled(false); }

    MFConversationItemHeaderBlockRef make() {
        auto b = std::make_shared<MFConversationItemHeaderBlock>();
        MFConversationItemHeaderParts parts;
        parts.atomListMaker = StandInAtomList::maker(&lists);
        parts.makeAvatarView = [] {
            auto avatar = std::make_shared<tv::TVView>();
            avatar->setBackgroundColor(tv::TVColor::lightGrayColor());
            avatar->setCornerRadius(18);
            return avatar;
        };
        // Recorded as an optional, so that a message without a sender shows up as a call without
        // an address and not as no call at all.
        parts.showAvatarForAddress = [this](tv::TVView&, const std::optional<std::string>& address) {
            avatarAddresses.push_back(address);
        };
        b->initWithFrameContactStore({0, 0, 375, 0}, parts);
        b->setLayoutMargins({0, 20, 0, 16});
        b->setDelegate(&delegate);
        b->setDisplayMetrics(kMetrics);
        return b;
    }
    StandInAtomList& sender() { return static_cast<StandInAtomList&>(*block->primaryAtomList()); }
    // The subject can be missing in three ways: no view was ever made, the view is out of the
    // hierarchy, or it is there but faded out. All three count as not shown.
    bool subjectShown() {
        const auto& s = block->subjectTextView();
        return s && s->superview() && s->alpha() > 0;
    }
    // The height depends on what is open at the moment, so a test that opens or closes the details
    // has to call this again before it reads frames.
    void layout() {
        block->setFrame({0, 0, 375, block->sizeThatFits({375, 0}).height});
        block->layoutIfNeeded();
    }

    Delegate delegate;
    std::vector<std::shared_ptr<StandInAtomList>> lists;
    std::vector<std::optional<std::string>> avatarAddresses;
    // The last member is destroyed first, so the block goes before the delegate and the records it
    // points to.
    MFConversationItemHeaderBlockRef block;
};

// The options are bits. 0x2 is the conversation layout, 0x4 shows the subject even with the
// details closed, and 0x8 drops its prefixes. So 7 shows the subject throughout, 3 shows it only
// while the details are open, 0xB does the same with "Re: Lunch" cut to "Lunch", and 1 never shows
// it. An empty subject stays hidden under 3 even with the details open.
TEST_F(HeaderBlock, SubjectByOptionsAndDetails) {
    struct Case {
        int64_t options;
        std::string subject;
        bool shownClosed;
        bool shownOpen;
        std::string text;
    } cases[] = {
        {7, "Subject: Re: Fwd: Lunch on Friday\r\n", true, true, "Re: Fwd: Lunch on Friday"},
        {0xF, "Subject: Re: Fwd: Lunch on Friday\r\n", true, true, "Lunch on Friday"},
        {3, "Subject: Re: Lunch\r\n", false, true, "Re: Lunch"},
        {0xB, "Subject: Re: Lunch\r\n", false, true, "Lunch"},
        {3, "", false, false, ""},
        {1, "Subject: Lunch\r\n", false, false, ""},
    };
    for (const auto& c : cases) {
        block = make();
        block->setDisplayOptions(c.options);
        block->displayMessage(contextFor("From: ann@x.example\r\nTo: bob@x.example\r\n" + c.subject));
        EXPECT_EQ(subjectShown(), c.shownClosed) << c.options << " " << c.subject;
        block->captionView()->setExpandedAnimatedForce(true, true, false);
        EXPECT_EQ(subjectShown(), c.shownOpen) << c.options << " " << c.subject;
        if (c.shownOpen) {
            EXPECT_EQ(block->subjectTextView()->text(), c.text);
            // Between the sender and the caption, and in front once the details are open.
            EXPECT_LT(block->subjectTextView()->frame().minY(), block->captionView()->frame().minY());
            ASSERT_TRUE(block->subjectTextView()->superview());
            // The last subview is the front one, so this checks the stacking order.
            EXPECT_EQ(block->subjectTextView()->superview()->subviews().back().get(), block->subjectTextView().get());
        }
        block->captionView()->setExpandedAnimatedForce(false, true, false);
        // Closing must bring back the first state exactly, so a subject that appeared with the
        // details goes away with them.
        EXPECT_EQ(subjectShown(), c.shownClosed) << c.options << " " << c.subject;
        if (c.shownClosed) {
            ASSERT_TRUE(block->subjectTextView()->superview());
            EXPECT_EQ(block->subjectTextView()->superview()->subviews().back().get(), block->subjectTextView().get());
        }
    }
}

using HeaderBlockDeathTest = HeaderBlock;
// 0x5 is 0x4 with 0x1 and 0x9 is 0x8 with 0x1, both lacking the conversation bit 0x2. Each
// statement runs in a child process, so the block here is untouched by the abort. The expected
// text is a regular expression, hence the escaped dots.
TEST_F(HeaderBlockDeathTest, SubjectOptionsNeedTheConversationLayout) {
    EXPECT_DEATH(block->setDisplayOptions(0x5), "\\.ShowSubject requires \\.ConversationLayout");
    EXPECT_DEATH(block->setDisplayOptions(0x9), "\\.SupressSubjectPrefix requires \\.ConversationLayout");
}

// A tap on the toggle of a single message saves the preference, and blocks made later open or stay
// closed by it. The steps build on each other: the preference saved by the first tap stays on
// until the last tap of the same block turns it off.
TEST_F(HeaderBlock, SingleMessagesRememberTheDetailsAndOptionsOverrideIt) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    block->setDisplayOptions(1);
    block->displayMessage(contextFor(kReply));
    EXPECT_FALSE(block->captionView()->expanded());
    block->captionView()->_toggleButtonTapped();
    EXPECT_TRUE(defaults.boolForKey(kMFShowMessageHeaderDetailsKey));
    EXPECT_TRUE(MFConversationItemHeaderBlock::processShowDetailsValue());

    struct Case {
        int64_t options;
        bool opens;
    } cases[] = {{1, true}, {0x11, true}, {3, false}, {0x30, false}};
    // Each row gets a new block, so its state can only come from the saved preference and the
    // options. The preference is on throughout: 1 and 0x11 follow it, while 3, in the conversation
    // layout, and 0x30, without the 0x1 bit, stay closed.
    for (const auto& c : cases) {
        auto later = make();
        later->setDisplayOptions(c.options);
        later->displayMessage(contextFor(kReply));
        EXPECT_EQ(later->captionView()->expanded(), c.opens) << c.options;
    }

    // The hidden toggle neither shows nor saves.
    auto hidden = make();
    hidden->setDisplayOptions(0x11);
    hidden->displayMessage(contextFor(kReply));
    EXPECT_EQ(hidden->captionView()->toggleButton()->alpha(), 0);
    // Closing is the telling direction: the preference is on, so a block that saved here would
    // turn it off.
    hidden->captionView()->setExpandedAnimatedForce(false, true, false);
    EXPECT_TRUE(defaults.boolForKey(kMFShowMessageHeaderDetailsKey));
    // Nor does the conversation layout.
    auto conversation = make();
    conversation->setDisplayOptions(3);
    conversation->displayMessage(contextFor(kReply));
    // The block starts closed, so the first tap opens it and the second closes it. Only the second
    // would change the saved value, which is already on.
    conversation->captionView()->_toggleButtonTapped();
    conversation->captionView()->_toggleButtonTapped();
    EXPECT_TRUE(defaults.boolForKey(kMFShowMessageHeaderDetailsKey));

    // This block has been open since the first tap, so the tap closes it and saves that.
    block->captionView()->_toggleButtonTapped();
    EXPECT_FALSE(defaults.boolForKey(kMFShowMessageHeaderDetailsKey));
    EXPECT_FALSE(block->showDetailsPreference());
}

TEST_F(HeaderBlock, InTheConversationTheDateMovesIntoTheOpenDetails) {
    block->setDisplayOptions(3);
    block->displayMessage(contextFor(kReply));
    layout();
    ASSERT_EQ(block->timestampLabel()->superview(), block);
    EXPECT_EQ(block->timestampLabel()->alpha(), 1);
    EXPECT_TRUE(block->captionView()->showsTimestampWhenExpanded());
    // In the ordinary layout the header's own date is only faded to 0 and stays in the block,
    // while the caption shows a date of its own. The sender's list brings out its label and
    // changes its separator in the same step, with one cross-fade.
    block->captionView()->_toggleButtonTapped();
    EXPECT_EQ(block->timestampLabel()->alpha(), 0);
    EXPECT_NE(block->captionView()->timestampLabel(), nullptr);
    EXPECT_FALSE(sender().isLabelHidden());
    EXPECT_EQ(sender().atomSeparatorStyle(), 1);
    EXPECT_EQ(sender().crossFades, 1);
    block->captionView()->_toggleButtonTapped();
    EXPECT_EQ(block->timestampLabel()->alpha(), 1);
    EXPECT_TRUE(sender().isLabelHidden());
    EXPECT_EQ(sender().atomSeparatorStyle(), 2);

    // With large text the date is a row of the stack, taken out while open.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    // The block is told of the change by hand; from here on the date is found in the stack instead
    // of directly in the block.
    block->traitCollectionDidChange(nullptr);
    auto arranged = [&] {
        std::vector<const tv::TVView*> views;
        for (const auto& v : block->primaryStackView()->subviews()) views.push_back(v.get());
        return views;
    };
    EXPECT_EQ(block->timestampLabel()->superview(), block->primaryStackView());
    block->captionView()->_toggleButtonTapped();
    EXPECT_EQ(block->timestampLabel()->superview(), nullptr);
    block->captionView()->_toggleButtonTapped();
    EXPECT_EQ(block->timestampLabel()->superview(), block->primaryStackView());
    EXPECT_GE(arranged().size(), 3u);
}

// The caption's callback is called directly with a coordinator of the test's own, so the three
// phases can be looked at one by one: prepared, animating, completed. A right-to-left subject
// holds to the top right and a left-to-right one to the top left, whether the details open or
// close and whether the subject is shown throughout (7) or only with the details (3).
TEST_F(HeaderBlock, WhileTheDetailsMoveTheSubjectHoldsTheCornerItsTextStartsFrom) {
    using Mode = tv::TVViewContentMode;
    const std::string hebrew = "Subject: =?UTF-8?B?16nXnNeV150g16LXnNeZ15vXnQ==?=\r\n";
    struct Case {
        int64_t options;
        std::string subject;
        Mode during;
    } cases[] = {
        {3, hebrew, Mode::TopRight},
        {7, hebrew, Mode::TopRight},
        {3, "Subject: Lunch on Friday\r\n", Mode::TopLeft},
        {7, "Subject: Lunch on Friday\r\n", Mode::TopLeft},
    };
    for (const auto& c : cases) {
        block = make();
        block->setDisplayOptions(c.options);
        block->displayMessage(contextFor("From: ann@x.example\r\nTo: bob@x.example\r\n" + c.subject));
        layout();
        for (const bool expanded : {true, false}) {
            compose::MFSimpleAnimationCoordinator coordinator(true);
            block->expandableCaptionViewWillBecomeExpandedWithAnimationCoordinator(*block->captionView(), expanded,
                                                                                  coordinator);
            ASSERT_TRUE(block->subjectTextView()) << c.options;
            const auto subject = block->subjectTextView();
            EXPECT_EQ(subject->contentMode(), c.during) << c.options << " " << c.subject << " " << expanded;
            EXPECT_TRUE(block->clipsToBounds());
            // No row expects this value, so the check below also fails if the animation block
            // never runs.
            Mode seenWhileMoving = Mode::ScaleToFill;
            coordinator.addAnimations([&] { seenWhileMoving = subject->contentMode(); });
            coordinator.performAnimations();
            EXPECT_EQ(seenWhileMoving, c.during);
            coordinator.performCompletionsFinished(true);
            // Redraw and no clipping are the state at rest, and they return once the completions
            // have run.
            EXPECT_EQ(subject->contentMode(), Mode::Redraw) << c.options << " " << c.subject << " " << expanded;
            EXPECT_FALSE(block->clipsToBounds());
        }
    }

    // Without any subject view the clipping still ends with the move.
    block = make();
    block->setDisplayOptions(1);
    block->displayMessage(contextFor(kReply));
    layout();
    // Option 1 makes no subject view, so the callbacks must get through the whole move without
    // one.
    ASSERT_FALSE(block->subjectTextView());
    block->captionView()->setExpandedAnimatedForce(true, true, false);
    EXPECT_FALSE(block->clipsToBounds());
}

// The recognizer follows the conversation bit: off with 1, on with 3. Atom taps come in with their
// text and a flag that is true for the sender and false for a recipient.
TEST_F(HeaderBlock, TapsReachTheDelegateOnlyInTheConversationAndNeverFromAnAtom) {
    block->setDisplayOptions(1);
    EXPECT_FALSE(block->tapRecognizer()->isEnabled());
    block->setDisplayOptions(3);
    EXPECT_TRUE(block->tapRecognizer()->isEnabled());
    block->displayMessage(contextFor(kReply));
    sender().tapAtom(0);
    EXPECT_EQ(delegate.atoms, (std::vector<std::pair<std::string, bool>>{{"\"Ann Example\" <ann@x.example>", true}}));
    block->captionView()->setExpanded(true);
    layout();
    ASSERT_FALSE(lists.empty());
    // Open details: a touch on a recipient atom is the atom's.
    auto& to = *lists.back();
    ASSERT_FALSE(to.atomViews().empty());
    EXPECT_TRUE(to.isAtomView(*to.atomViews()[0]));
    lists.back()->tapAtom(0);
    EXPECT_EQ(delegate.atoms.back().second, false);
    block->_tappedHeader();
    // The count is 1 after two atom taps and one header tap, so neither atom tap was passed on as
    // a tap on the header.
    EXPECT_EQ(delegate.taps, 1);
}

TEST_F(HeaderBlock, StatusIconsOnlyInTheConversationStackedOneSpacingApart) {
    block->setDisplayOptions(3);
    // Unread, in a notified thread.
    block->displayMessage(contextFor(kReply));
    block->setMessageFlagsConversationFlags(0, 0x1);
    layout();
    auto icons = block->statusIndicatorViews();
    ASSERT_GE(icons.size(), 2u);
    EXPECT_EQ(icons[0]->superview(), block);
    // The centres lie 20 + 1 = 21 points apart. This is the plain baseline spacing even though the
    // block is in the conversation layout; the conversation's own 19 would give 20.
    EXPECT_DOUBLE_EQ(icons[1]->frame().midY() - icons[0]->frame().midY(), kMetrics.baselineToBaselineSpacing + 1);
    block->setDisplayOptions(1);
    layout();
    // The icons may still be listed after the switch to a single message, but none of them may be
    // left in a view.
    for (const auto& icon : block->statusIndicatorViews()) EXPECT_EQ(icon->superview(), nullptr);
}

// The missing parts turn into empty texts instead of missing views: the subject view exists
// because the options ask for it, and the caption falls back to its wording for no recipients. The
// avatar is still asked for, once and without an address.
TEST_F(HeaderBlock, AMessageWithoutSenderSubjectOrDateStillGetsItsHeader) {
    block->setDisplayOptions(7);
    block->displayMessage(contextFor("Message-ID: <bare@x.example>\r\n"));
    layout();
    ASSERT_EQ(avatarAddresses.size(), 1u);
    EXPECT_FALSE(avatarAddresses[0].has_value());
    EXPECT_EQ(sender().atomCount(), 0u);
    EXPECT_EQ(block->timestampLabel()->text(), "");
    EXPECT_EQ(block->subjectTextView()->text(), "");
    EXPECT_EQ(block->captionView()->captionLabel()->text(), "No Recipients");
    EXPECT_GT(block->frame().size.height, kMetrics.topToSenderBaselineInConversation);
    block->captionView()->setExpanded(true);
    EXPECT_TRUE(block->captionView()->atomListStackView() != nullptr);
    // A null context keeps the header in one piece.
    block->displayMessage(nullptr);
    layout();
    EXPECT_EQ(block->messageLoadingContext(), nullptr);
}

// Hiding the separator is ignored outright. The flush setting is kept for a single message, but
// under the conversation layout it reads true even right after being set to false.
TEST_F(HeaderBlock, TheSeparatorStaysAndRunsFlushInTheConversation) {
    block->setSeparatorIsHidden(true);
    EXPECT_FALSE(block->separatorIsHidden());
    block->setDisplayOptions(1);
    block->setSeparatorDrawsFlushWithTrailingEdge(false);
    EXPECT_FALSE(block->separatorDrawsFlushWithTrailingEdge());
    block->setDisplayOptions(3);
    block->setSeparatorDrawsFlushWithTrailingEdge(false);
    EXPECT_TRUE(block->separatorDrawsFlushWithTrailingEdge());
}

// The time zone and the clock are set for the whole process and put back in the last lines. The
// checks between are all EXPECTs, which carry on after a failure, so those lines are still
// reached; an ASSERT here would skip them.
TEST_F(HeaderBlock, Screen) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The provider counts from the reference date, so the seconds since 1970 are shifted by its
    // offset. The moment is 16:00 UTC on 29 December 2026, one hour after the date in the message,
    // so the date label reads the same on each run.
    tv::TVDateLabel::setNowProviderForTesting([] { return 1798560000.0 - tv::TVTimeIntervalSince1970OfReferenceDate; });
    block->setDisplayOptions(7);
    block->displayMessage(contextFor(kReply));
    block->setMessageFlagsConversationFlags(0x10, 0);
    layout();
    const std::string closed = tv::TVViewTreeDump(*block);
    EXPECT_NE(closed.find("text=\"Re: Fwd: Lunch on Friday\""), std::string::npos) << closed;
    // The names are the delegate's short forms, the part of each address before the '@', with the
    // Cc recipient joined to the two from To.
    EXPECT_NE(closed.find("text=\"To: bob, cy & di\""), std::string::npos) << closed;
    EXPECT_NE(closed.find("text=\"" + MFLocalizedString("DETAILS") + "\""), std::string::npos) << closed;
    // The sender's line, the subject and the caption go down the page in that order.
    EXPECT_LT(block->primaryAtomList()->frame().minY(), block->subjectTextView()->frame().minY());
    EXPECT_LT(block->subjectTextView()->frame().minY(), block->captionView()->frame().minY());
    // The date and the toggle stop before the avatar.
    EXPECT_LE(block->timestampLabel()->frame().maxX(), block->avatarView()->frame().minX());
    EXPECT_LE(block->captionView()->toggleButton()->frame().maxX(), block->avatarView()->frame().minX());
    const std::string png = tv::TVViewTreePNG(*block, 2);
    EXPECT_GT(png.size(), 1000u);
    block->captionView()->_toggleButtonTapped();
    // The open details need more height, so the block is measured again before the second picture
    // is taken.
    layout();
    const std::string openPng = tv::TVViewTreePNG(*block, 2);
    if (const char* out = std::getenv("QUILLON_HEADER_PNG")) {
        // The variable holds the start of a path: "out" gives "out-closed.png" and "out-open.png".
        // If one cannot be opened, the other is still tried.
        for (const auto& [suffix, bytes] : {std::pair{"closed", png}, std::pair{"open", openPng}}) {
            FILE* f = std::fopen((std::string(out) + "-" + suffix + ".png").c_str(), "wb");
            if (!f) continue;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    tv::TVDateLabel::setNowProviderForTesting(nullptr);
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace tessel::quillon
