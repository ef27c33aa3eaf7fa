// The recipients line and its details: which lists open and in what
// order, the toggle, forced and repeated opening, large text, taps, the
// delegate's coordinator, and the caption as a screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_expandable_caption_view.h"
#include "mail/app/conversation/tests/stand_in_atom_list.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {
namespace {

using testing::StandInAtomList;

// Records what the caption tells its delegate. State that lasts only during a callback, such as
// the transparent lists, has to be read inside the callback, since it is gone by the time the
// setter returns to the test.
struct Delegate final : MFExpandableCaptionViewDelegate {
    std::vector<bool> willExpand;
    std::vector<bool> animated;
    std::vector<std::pair<std::string, bool>> taps;
    bool listsExistDuringOpening = false;
    std::string expandableCaptionViewDisplayNameForEmailAddressAbbreviated(MFExpandableCaptionView&,
                                                                           const std::string& address,
                                                                           bool) override {
        return address.substr(0, address.find('@'));
    }
    void expandableCaptionViewWillBecomeExpandedWithAnimationCoordinator(
        MFExpandableCaptionView& caption, bool expanded, compose::MFSimpleAnimationCoordinator& coordinator) override {
        willExpand.push_back(expanded);
        animated.push_back(coordinator.isAnimated());
        // The lists exist (still transparent) before the change animates.
        if (expanded) listsExistDuringOpening = caption.atomListStackView() && caption.atomListStackView()->alpha() == 0;
        // expanded is captured by value because the completion may run after this call has
        // returned; the caption is captured by reference and so must still be alive then. By that
        // time its state has to match what was announced.
        coordinator.addCompletion([&caption, expanded](bool finished) {
            EXPECT_TRUE(finished);
            EXPECT_EQ(caption.expanded(), expanded);
        });
    }
    void expandableCaptionViewDidTapAtomForSender(MFExpandableCaptionView&, tv::TVView& atom, bool forSender) override {
        taps.emplace_back(atom.dumpText(), forSender);
    }
};

class ExpandableCaption : public ::testing::Test {
protected:
    void SetUp() override {
        // The large text setting lies outside the fixture and would carry over between tests. It
        // is cleared here and again in TearDown, which also runs when a test stops early at a
        // fatal assertion.
        compose::MFSetAccessibilityLargeTextEnabled(false);
        caption = std::make_shared<MFExpandableCaptionView>();
        caption->initWithFrame({0, 0, 320, 0}, StandInAtomList::maker(&made));
        caption->setDelegate(&delegate);
        holder = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 360, 200});
        holder->setBackgroundColor(tv::TVColor::whiteColor());
        caption->setFrame({16, 8, 320, 20});
        holder->addSubview(caption);
        // The owner puts the toggle beside the caption line.
        auto toggle = caption->toggleButton();
        holder->addSubview(toggle);
        // The caption spans 16 to 336 in the holder, so subtracting the toggle's width from 336
        // lines up both right edges.
        toggle->setFrame({336 - toggle->intrinsicContentSize().width, 8, toggle->intrinsicContentSize().width, 18});
    }
    void TearDown() override { compose::MFSetAccessibilityLargeTextEnabled(false); }

    // Gives the lists' labels from top to bottom. A closed caption has no stack view, so the
    // result is empty then, just as it is for an open caption with nothing to show.
    std::vector<std::string> openLabels() {
        std::vector<std::string> labels;
        if (!caption->atomListStackView()) return labels;
        for (const auto& view : caption->atomListStackView()->arrangedSubviews()) labels.push_back(view->dumpText());
        return labels;
    }

    // Members are destroyed in reverse order, so holder and caption go first, while the delegate
    // and the vector they were given pointers to still exist.
    Delegate delegate;
    std::vector<std::shared_ptr<StandInAtomList>> made;
    MFExpandableCaptionViewRef caption;
    tv::TVViewPtr holder;
};

// One sender and four recipients: opening gives three lists (To, Cc, Bcc), and the summary counts
// the four recipients only.
const MFExpandableCaptionView::Participants kEveryone = {
    {kMFFromAtomsKey, {"ann@x.example"}},
    {kMFToAtomsKey, {"bob@x.example", "cy@x.example"}},
    {kMFCcAtomsKey, {"di@x.example"}},
    {kMFBccAtomsKey, {"ed@x.example"}},
};

TEST_F(ExpandableCaption, OpenListsByParticipantsInTheirFixedOrderThenTheDate) {
    const std::string to = MFLocalizedString("TO_HEADER"), cc = MFLocalizedString("CC_HEADER"),
                      bcc = MFLocalizedString("BCC_HEADER"), others = MFLocalizedString("OTHER_SIGNERS_HEADER");
    // The second case has Cc and Bcc keys with empty lists, which must open nothing. The third
    // writes Bcc before Cc and still expects Cc first. The last has neither people nor date and
    // expects no row at all.
    struct Case {
        MFExpandableCaptionView::Participants participants;
        std::vector<std::string> signers;
        bool timestamp;
        std::vector<std::string> labels;
    } cases[] = {
        {{{kMFToAtomsKey, {"bob@x.example"}}}, {}, false, {to}},
        {{{kMFToAtomsKey, {"bob@x.example"}}, {kMFCcAtomsKey, {}}, {kMFBccAtomsKey, {}}}, {}, false, {to}},
        {{{kMFBccAtomsKey, {"ed@x.example"}}, {kMFCcAtomsKey, {"di@x.example"}}}, {}, false, {cc, bcc}},
        {kEveryone, {"ca@x.example"}, false, {to, cc, bcc, others}},
        {kEveryone, {}, true, {to, cc, bcc, "January 1, 2001 at 12:00 AM"}},
        {{}, {}, true, {"January 1, 2001 at 12:00 AM"}},
        {{}, {}, false, {}},
    };
    // The date is formatted in the local time zone, so the zone is fixed to keep the expected text
    // the same on every machine. tzset makes the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    for (const auto& c : cases) {
        // All cases share one caption. Without closing it first, the setExpanded(true) below would
        // find it open already and change nothing.
        caption->setExpanded(false);
        caption->setShowsTimestampWhenExpanded(c.timestamp);
        // Zero is the start of 2001 in UTC, hence "January 1, 2001 at 12:00 AM" in the cases that
        // show the date.
        caption->setDateSent(0.0);
        caption->setParticipants(c.participants);
        // The fourth case sets a signer and the fifth expects no signers list, so signers must not
        // survive into the next message. Passing the empty list here would hide a leftover.
        if (!c.signers.empty()) caption->setOtherSigners(c.signers);
        caption->setExpanded(true);
        EXPECT_EQ(openLabels(), c.labels);
        // The sender list is the header's, never the caption's.
        caption->iterateAtomListsWithBlock([&](MFHeaderAtomList& list) {
            EXPECT_NE(list.dumpText(), MFLocalizedString("FROM_HEADER"));
        });
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(ExpandableCaption, ForcingOpenWhileOpenOrReloadingShowsEachListOnce) {
    caption->setParticipants(kEveryone);
    caption->setExpandedAnimatedForce(true, false, true);
    caption->setExpandedAnimatedForce(true, false, true);
    EXPECT_EQ(openLabels().size(), 3u);
    // Subviews are counted as well as arranged views, because a list dropped from the arrangement
    // but still attached as a subview would pass the check above.
    EXPECT_EQ(caption->atomListStackView()->subviews().size(), 3u);
    // A new message while open: the lists come from its participants.
    caption->setParticipants({{kMFToAtomsKey, {"zoe@x.example"}}});
    ASSERT_EQ(openLabels().size(), 1u);
    std::vector<std::string> addresses;
    // The block overwrites addresses on each call, which is enough only because the assertion
    // above has established that there is a single list.
    caption->iterateAtomListsWithBlock([&](MFHeaderAtomList& list) { addresses = list.addresses(); });
    EXPECT_EQ(addresses, std::vector<std::string>{"zoe@x.example"});
    EXPECT_EQ(caption->captionLabel()->text(), "To: zoe");
    // Unforced, the same state changes nothing.
    const size_t lists = made.size();
    caption->setExpanded(true);
    EXPECT_EQ(made.size(), lists);
}

TEST_F(ExpandableCaption, TheToggleOpensAndClosesAndTheDelegateHearsFirst) {
    caption->setParticipants(kEveryone);
    auto toggle = caption->toggleButton();
    EXPECT_EQ(toggle->dumpText(), MFLocalizedString("DETAILS"));
    // The touch takes the animated path, yet the end values are checked straight afterwards
    // without running the run loop, so they must be in place when the call returns.
    toggle->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_TRUE(caption->expanded());
    EXPECT_TRUE(delegate.listsExistDuringOpening);
    EXPECT_EQ(toggle->dumpText(), MFLocalizedString("HIDE_DETAILS"));
    EXPECT_EQ(caption->captionLabel()->alpha(), 0);
    EXPECT_EQ(caption->atomListStackView()->alpha(), 1);
    EXPECT_TRUE(toggle->isUserInteractionEnabled());
    toggle->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_FALSE(caption->expanded());
    // Closing discards the stack view instead of hiding it, and openLabels relies on that.
    EXPECT_EQ(caption->atomListStackView(), nullptr);
    EXPECT_EQ(caption->captionLabel()->alpha(), 1);
    EXPECT_EQ(toggle->dumpText(), MFLocalizedString("DETAILS"));
    EXPECT_EQ(delegate.willExpand, (std::vector<bool>{true, false}));
    EXPECT_EQ(delegate.animated, (std::vector<bool>{true, true}));
    // Opening through the plain setter is reported as not animated, unlike the two touches before
    // it.
    caption->setExpanded(true);
    EXPECT_EQ(delegate.animated.back(), false);
}

TEST_F(ExpandableCaption, AHiddenToggleStaysInvisibleButTheOwnerCanOpen) {
    caption->setParticipants(kEveryone);
    caption->setHideDetailsButton(true);
    // The arguments are expanded, animated and force. Opening changes alphas along the way, and it
    // must not bring back a toggle that the owner has hidden.
    caption->setExpandedAnimatedForce(true, true, false);
    EXPECT_TRUE(caption->expanded());
    EXPECT_EQ(caption->toggleButton()->alpha(), 0);
    caption->setHideDetailsButton(false);
    caption->setExpanded(false);
    EXPECT_EQ(caption->toggleButton()->alpha(), 1);
}

TEST_F(ExpandableCaption, AtomTapsReportRecipientsAndListsTakeTheCaptionsFontAndSpacing) {
    const tv::TVFont font = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline);
    caption->setFont(font);
    caption->setListSpacing(21);
    caption->setParticipants(kEveryone);
    caption->setExpanded(true);
    // The sender gets no list, so made holds To, Cc and Bcc in that order. Atom 1 of made[0] is
    // therefore cy, and atom 0 of made[2] is ed.
    ASSERT_EQ(made.size(), 3u);
    made[0]->tapAtom(1);
    made[2]->tapAtom(0);
    EXPECT_EQ(delegate.taps, (std::vector<std::pair<std::string, bool>>{{"cy@x.example", false}, {"ed@x.example", false}}));
    holder->layoutIfNeeded();
    for (const auto& list : made) {
        EXPECT_EQ(list->labelFont(), font);
        EXPECT_EQ(list->lineSpacing, 21);
        // Each list has to flow round exactly one view, the toggle that the owner placed over the
        // caption's right end.
        ASSERT_EQ(list->dodged.size(), 1u);
        EXPECT_EQ(list->dodged[0].lock(), caption->toggleButton());
    }
    EXPECT_EQ(caption->atomListStackView()->spacing(), 21);
    EXPECT_EQ(caption->toggleButton()->font(), font);
    EXPECT_EQ(caption->captionLabel()->font(), font);
}

TEST_F(ExpandableCaption, TheSummaryLineStopsBeforeTheToggleOrFivePointsFromTheEdgeWithLargeText) {
    caption->setParticipants(kEveryone);
    holder->layoutIfNeeded();
    // The toggle's frame is in the holder's coordinates and the label's in the caption's, so the
    // caption's left edge is subtracted. For a toggle of width w this is 336 - w - 16 = 320 - w,
    // and the label has to end at 315 - w.
    const double toggleLeft = caption->toggleButton()->frame().minX() - caption->frame().minX();
    EXPECT_DOUBLE_EQ(caption->captionLabel()->frame().maxX(), toggleLeft - 5);

    compose::MFSetAccessibilityLargeTextEnabled(true);
    // Changing the setting does not alter a frame, so the caption is marked by hand;
    // layoutIfNeeded acts only on views that need layout.
    caption->setNeedsLayout();
    holder->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(caption->captionLabel()->frame().maxX(), 320 - 5);
    caption->setShowsTimestampWhenExpanded(true);
    caption->setExpanded(true);
    // With large text the lists take the full width, so there is no view for them to avoid.
    for (const auto& list : made) EXPECT_TRUE(list->dodged.empty());
    ASSERT_NE(caption->timestampLabel(), nullptr);
    // Zero means no limit, so a long date may wrap when the text is large.
    EXPECT_EQ(caption->timestampLabel()->numberOfLines(), 0);
    // The user's size change reaches the caption.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    compose::MFSetAccessibilityLargeTextEnabled(false);
    // The category has to differ from the Large set just before, so that a change is announced
    // after the setting was cleared. The label then goes from unlimited lines to one.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraLarge);
    EXPECT_EQ(caption->timestampLabel()->numberOfLines(), 1);
    // The category is shared by the whole process, so it is left at Large for the tests that
    // follow.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
}

TEST_F(ExpandableCaption, TheLastBaselineIsTheSummaryLinesWhenClosedAndTheLastListsWhenOpen) {
    caption->setParticipants(kEveryone);
    holder->layoutIfNeeded();
    // Measured before opening, to compare with the open height further down.
    const double closedHeight = caption->sizeThatFits({320, 0}).height;
    EXPECT_DOUBLE_EQ(caption->lastBaselineOffset(), caption->firstBaselineOffset());
    caption->setExpanded(true);
    holder->layoutIfNeeded();
    const auto& last = caption->atomListStackView()->arrangedSubviews().back();
    // The baseline must lie inside the last list, below its top edge and no lower than its bottom
    // edge, which rules out both the summary line and an earlier list.
    EXPECT_GT(caption->lastBaselineOffset(), last->frame().minY());
    EXPECT_LE(caption->lastBaselineOffset(), last->frame().maxY());
    EXPECT_GT(caption->sizeThatFits({320, 0}).height, closedHeight);
    EXPECT_DOUBLE_EQ(caption->lastBaseLineDeceptionLabel()->frame().minY(), caption->lastBaselineOffset());
}

TEST(ExpandableCaptionToggle, HighlightDimsTheLabelInViewAndAlignmentAlignsBothLabels) {
    auto toggle = std::make_shared<_MFExpandableCaptionViewDetailToggleButton>();
    toggle->initWithFrame({});
    toggle->setHighlighted(true);
    EXPECT_EQ(toggle->showDetailsLabel()->alpha(), 0.5);
    toggle->setHighlighted(false);
    EXPECT_EQ(toggle->showDetailsLabel()->alpha(), 1);
    toggle->setDetailsVisible(true);
    toggle->setHighlighted(true);
    EXPECT_EQ(toggle->hideDetailsLabel()->alpha(), 0.5);
    // Highlighting may touch only the label in view. Dimming both would make the other one show
    // through at half strength.
    EXPECT_EQ(toggle->showDetailsLabel()->alpha(), 0);
    // The button's width follows the label in view, so it changes when the details open.
    EXPECT_DOUBLE_EQ(toggle->intrinsicContentSize().width, toggle->hideDetailsLabel()->frame().size.width);
    // The button's own titles never show.
    toggle->setTitleForState("ignored", tv::TVControlStateNormal);
    EXPECT_EQ(toggle->currentTitle(), "");
    EXPECT_EQ(toggle->hideDetailsLabel()->textColor(), TVColorQuillon::mailInteractiveColor());

    // The setter takes a plain number: 1 must come out as left and 2 as right.
    toggle->setContentHorizontalAlignment(1);
    EXPECT_EQ(toggle->showDetailsLabel()->textAlignment(), tv::TVTextAlignment::Left);
    toggle->setContentHorizontalAlignment(2);
    EXPECT_EQ(toggle->showDetailsLabel()->textAlignment(), tv::TVTextAlignment::Right);
}

TEST_F(ExpandableCaption, Screen) {
    setenv("TZ", "UTC", 1);
    tzset();
    caption->setShowsTimestampWhenExpanded(true);
    // The first number is seconds since 1970 and the second is the span from 1970 to the start of
    // 2001, which is the date's origin here. The difference, 820249200, is December 29, 2026 at
    // 15:00 UTC, the text expected once the caption is open.
    caption->setDateSent(1798556400.0 - 978307200.0);
    caption->setListSpacing(20);
    caption->setParticipants(kEveryone);
    holder->layoutIfNeeded();
    const std::string closed = tv::TVViewTreeDump(*holder);
    EXPECT_NE(closed.find("MFCaptionLabel"), std::string::npos) << closed;
    // Two of the four recipients are named and the other two counted; the sender is left out.
    EXPECT_NE(closed.find("text=\"To: bob, cy & 2 more\""), std::string::npos) << closed;
    EXPECT_EQ(closed.find("StandInAtomList"), std::string::npos) << closed;

    caption->setExpanded(true);
    // The caption does not resize itself, so the owner's part is played here: it takes the fitting
    // height for its width, and the lists then lie inside its frame.
    caption->setFrame({16, 8, 320, caption->sizeThatFits({320, 0}).height});
    holder->layoutIfNeeded();
    const std::string open = tv::TVViewTreeDump(*holder);
    EXPECT_NE(open.find("text=\"December 29, 2026 at 3:00 PM\""), std::string::npos) << open;
    EXPECT_NE(open.find("text=\"" + MFLocalizedString("HIDE_DETAILS") + "\""), std::string::npos) << open;
    const std::string png = tv::TVViewTreePNG(*holder, 2);
    // A rough lower bound which shows that an image was encoded; its content is not compared.
    EXPECT_GT(png.size(), 1000u);
    // The picture is written only when the variable is set. A file that cannot be opened is
    // skipped without failing the test.
    if (const char* out = std::getenv("QUILLON_CAPTION_PNG")) {
        FILE* f = std::fopen(out, "wb");
        if (f) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
    }
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace tessel::quillon
