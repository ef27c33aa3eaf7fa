// The content view's footer states, edit actions and data detectors,
// without a web engine: the footer per message kind and attribution and
// its two buttons; select-all without the reader's focus in a page;
// detector links handed to the detectors, never navigated, and refused
// when the detectors do not act; upcoming events among detector results;
// a double tap on the message taken by the view.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/app/content/mf_message_view_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// The context comes back not yet loaded; a caller attaches it to a view first and then calls load.
// The empty line before the body ends the headers, so body text cannot be read as a header.
compose::MFMessageLoadingContextRef contextWithBody(const std::string& body) {
    const std::string text = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Re: Lunch\r\n"
                             "Content-Type: text/plain\r\n\r\n" + body + "\r\n";
    return std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
}

// Serves as delegate and data source at once. A case sets answers and attribution before handing
// it to the view, then reads the recorded calls.
class FooterDelegate : public MFMessageContentViewDelegate, public MFMessageContentViewDataSource {
public:
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) override {
        return nullptr;
    }
    // A bit set of the calls this delegate wants to receive. With 0 the view must make neither the
    // expand nor the reveal call, though both methods exist here.
    uint32_t messageContentViewDelegateCalls() const override { return answers; }
    void messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(MFMessageContentView&, tv::TVPoint c,
                                                                      tv::TVPoint e) override {
        expands.push_back({c, e});
    }
    void messageContentViewDidTapRevealActionsButton(MFMessageContentView&) override { ++reveals; }
    MFQuotedContentAttributionRef messageContentViewQuotedContentAttributionForMessage(
        MFMessageContentView&, const mail::MFMailMessageRef&) override {
        return attribution;
    }
    uint32_t answers = MFMessageContentViewDelegateAllCalls;
    // Starts as "nobody to name", which is a different answer from "not determined yet": the first
    // still shows see-more, the second keeps it hidden.
    MFQuotedContentAttributionRef attribution = MFQuotedContentAttribution::noAttribution();
    std::vector<std::pair<tv::TVPoint, tv::TVPoint>> expands;
    int reveals = 0;
};

TEST(MessageContentViewFooter, TheFooterFollowsItsSwitchTheAttributionAndTheDelegatesAnswers) {
    struct Case {
        const char* name;
        bool showFooter;
        MFQuotedContentAttributionRef attribution;
        uint32_t answers;
        bool seeMoreShown;
        size_t expands;
        int reveals;
    };
    // The values follow the order of the struct: name, footer switch, attribution, answers, then
    // whether see-more shows and how many expand and reveal calls come. In the fourth case
    // see-more is hidden and not pressed, while the other button still works, hence 0 and 1.
    const Case cases[] = {
        {"a message alone has none", false, MFQuotedContentAttribution::attributionWithSenderName("Ann"),
         MFMessageContentViewDelegateAllCalls, false, 0, 0},
        {"in a conversation, the sender's see-more", true, MFQuotedContentAttribution::attributionWithSenderName("Ann"),
         MFMessageContentViewDelegateAllCalls, true, 1, 1},
        {"nobody to name: the plain see-more", true, MFQuotedContentAttribution::noAttribution(),
         MFMessageContentViewDelegateAllCalls, true, 1, 1},
        {"not determined: see-more stays hidden", true, MFQuotedContentAttribution::unknownAttribution(),
         MFMessageContentViewDelegateAllCalls, false, 0, 1},
        {"a delegate that answers neither hears nothing", true,
         MFQuotedContentAttribution::attributionWithSenderName("Ann"), 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view and delegate for each case, so the counts start from zero.
        auto view = MFMessageContentView::create({0, 0, 375, 600});
        FooterDelegate delegate;
        delegate.answers = c.answers;
        delegate.attribution = c.attribution;
        // Delegate and data source go in before the loading context, so they are there to be asked
        // once the message has loaded.
        view->setDelegate(&delegate);
        view->setDataSource(&delegate);
        view->setShowMessageFooter(c.showFooter);
        auto ctx = contextWithBody("See you.");
        view->setLoadingContext(ctx);
        ctx->load(true);
        // The footer is looked at only once the content is visible; before that its state would
        // say nothing about the case.
        ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
        auto footer = view->footerView();
        if (!c.showFooter) {
            // With the switch off the footer may not exist at all or may merely be outside the
            // view tree; either is accepted.
            EXPECT_TRUE(!footer || !footer->superview());
            EXPECT_EQ(view->footerHeight(), 0);
            continue;
        }
        ASSERT_TRUE(footer);
        EXPECT_EQ(footer->superview().get(), view.get());
        // The button's state may settle after the content shows, so it is waited for. The negation
        // binds before the comparison: this reads "visible equals expected". For the hidden case
        // it holds as soon as the button is hidden.
        ASSERT_TRUE(runUntil([&] { return !footer->seeMoreButton()->isHidden() == c.seeMoreShown; }));
        if (c.attribution->type() == MFQuotedContentAttributionTypeSender)
            EXPECT_EQ(footer->senderName().value_or(""), "Ann");
        // Only a visible see-more is pressed, as a reader could not press a hidden one. The reveal
        // button is pressed whenever there is a footer.
        if (c.seeMoreShown) footer->seeMoreButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
        footer->revealActionsButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
        ASSERT_EQ(delegate.expands.size(), c.expands);
        if (c.expands) {
            // The body has no quoted text, and both the collapsed and the expanded offset are the
            // origin.
            EXPECT_EQ(delegate.expands[0].first, (tv::TVPoint{0, 0}));
            EXPECT_EQ(delegate.expands[0].second, (tv::TVPoint{0, 0}));
        }
        EXPECT_EQ(delegate.reveals, c.reveals);
        // Off again: the footer leaves and takes no room.
        view->setShowMessageFooter(false);
        // The local pointer still holds the footer, so its absence from the view tree can be
        // checked after the view has let it go.
        EXPECT_FALSE(footer->superview());
        EXPECT_EQ(view->footerHeight(), 0);
        view->setDelegate(nullptr);
        view->setDataSource(nullptr);
    }
}

// Nothing is loaded here, so no page can hold the focus. The question whether the action is
// possible and the action itself must both answer no.
TEST(MessageContentViewActions, SelectAllNeedsTheReadersFocusInThePage) {
    auto view = MFMessageContentView::create({0, 0, 375, 600});
    EXPECT_FALSE(view->canPerformActionWithSender("selectAll:")) << "no page has the focus";
    EXPECT_FALSE(view->selectAll());
    EXPECT_FALSE(view->canPerformActionWithSender("copy:")) << "other actions are not the view's";
    EXPECT_FALSE(view->bodyPictureView()->canBecomeFirstResponder()) << "no page shown";
}

TEST(MessageContentViewActions, DetectorLinksGoToTheDetectorsAndNeverNavigate) {
    auto view = MFMessageContentView::create({0, 0, 375, 600});
    // This controller is shared by the whole process, and its request count carries over from
    // other cases. Only the difference around a single call is compared.
    auto& detectors = patternspotter::PSDataDetectorController::sharedController();
    struct Case {
        const char* url;
        bool toDetectors;
    };
    // The upper-case TEL case shows that the scheme is matched without regard to case. The mailto
    // link is refused like the rest but does not count as a detector link.
    const Case cases[] = {
        {"tel:+15555550100", true},
        {"vistacall:ann@example.com", true},
        {"x-corvex-data-detectors:0", true},
        {"TEL:+15555550100", true},
        {"https://example.com/", false},
        {"mailto:ann@example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto before = detectors.defaultActionRequestCount();
        EXPECT_FALSE(view->decidePolicyForNavigation(c.url, true)) << "the view never goes there";
        // For a tel link the count goes up by exactly one; for the https link it stays, giving a
        // difference of 0.
        EXPECT_EQ(detectors.defaultActionRequestCount() - before, c.toDetectors ? 1u : 0u);
    }
    // No engine: the detectors did not act, and the link counts as not handled.
    EXPECT_FALSE(view->_performDataDetectorDefaultActionForURL("tel:+15555550100"));
}

TEST(MessageContentViewActions, OnlyEventsWithDatesNotInThePastCount) {
    using patternspotter::PSDetectionResult;
    // A fixed moment is passed in as the present, so the results do not depend on the clock of the
    // machine.
    const int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        std::vector<PSDetectionResult> results;
        uint64_t count;
    };
    // The limit includes the present: an event at now counts, one at now - 1 does not. Category
    // and date must both fit, so a phone number with a future date gives 0. Seven equal events
    // give 7: duplicates are neither merged nor capped at a lower number.
    const Case cases[] = {
        {"none", {}, 0},
        {"an upcoming event", {{patternspotter::PSCategoryCalendarEvent, "Lunch", now + 3600}}, 1},
        {"an event now", {{patternspotter::PSCategoryCalendarEvent, "Now", now}}, 1},
        {"a past event", {{patternspotter::PSCategoryCalendarEvent, "Then", now - 1}}, 0},
        {"an event without a date", {{patternspotter::PSCategoryCalendarEvent, "Someday", std::nullopt}}, 0},
        {"a phone number with a date", {{patternspotter::PSCategoryPhoneNumber, "555", now + 10}}, 0},
        {"seven upcoming", std::vector<PSDetectionResult>(7, {patternspotter::PSCategoryCalendarEvent, "E", now + 1}), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MFMessageContentView::upcomingEventCount(c.results, now), c.count);
    }
    auto view = MFMessageContentView::create({0, 0, 375, 600});
    EXPECT_EQ(view->_reportShownDataDetectorEvents(), 0u) << "no page, no results";
}

// What lies in the message sees a single tap whole; a double tap is the
// view's own, so the second tap never ends there.
class TouchProbe : public tv::TVView {
public:
    // Counts calls and not touches, and the totals run on through the whole case.
    void touchesEnded(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) override { ++ended; }
    void touchesCancelled(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) override { ++cancelled; }
    int ended = 0;
    int cancelled = 0;
};

TEST(MessageContentViewActions, ADoubleTapOnTheMessageIsTakenByTheView) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 375, 600});
    window->makeKeyAndVisible();
    auto view = MFMessageContentView::create({0, 0, 375, 600});
    window->addSubview(view);
    auto probe = std::make_shared<TouchProbe>();
    // Covers y from 100 to 400, so the taps at (180, 250) land on the probe and not on bare
    // message view.
    probe->setFrame({0, 100, 375, 300});
    view->addSubview(probe);
    tv::TVEventInjector inject(window);
    inject.tap({180, 250});
    // Delivers the queued touches; the counts are read only after this.
    inject.flush();
    EXPECT_EQ(probe->ended, 1);
    EXPECT_EQ(probe->cancelled, 0);
    // Two taps in quick succession. The first ends in the probe and brings ended from 1 to 2; the
    // second is cancelled there because the view's own double tap has recognized it, so cancelled
    // becomes 1.
    inject.tap({180, 250}, 2);
    inject.flush();
    EXPECT_EQ(probe->ended, 2);
    EXPECT_EQ(probe->cancelled, 1);
}

} // namespace
} // namespace tessel::quillon
